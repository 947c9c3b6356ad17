#pragma once
#include <QLoggingCategory>

// One category per area. Warnings (a failure and its reason, logged where the
// failure is decided) are on by default; QT_LOGGING_RULES turns them on or
// off, e.g. QT_LOGGING_RULES="zel.*.debug=true" or "zel.load.warning=false".
Q_DECLARE_LOGGING_CATEGORY(lcLoad)
Q_DECLARE_LOGGING_CATEGORY(lcProcessing)
Q_DECLARE_LOGGING_CATEGORY(lcPlayback)
Q_DECLARE_LOGGING_CATEGORY(lcSave)
Q_DECLARE_LOGGING_CATEGORY(lcPack)
Q_DECLARE_LOGGING_CATEGORY(lcLoops)
