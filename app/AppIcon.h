#pragma once
#include <QIcon>
#include <QImage>

// The window icon: the same picture as the desktop icon, drawn in code so the
// program needs no file for it.
QIcon appIcon();

// The icon drawn at size x size pixels; the build also writes it as the
// desktop's PNG icon, so both always match the scalable one.
QImage appIconImage(int size);
