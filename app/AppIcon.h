#pragma once
#include <QIcon>

// The window icon: the same picture as the desktop icon, drawn in code so the
// program needs no file for it.
QIcon appIcon();
