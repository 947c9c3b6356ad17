/*
 * Defines the Qt logging categories; the QtWarningMsg threshold keeps debug and info messages off
 * until a rule enables them.
 */
#include "platform/LogCategories.h"

Q_LOGGING_CATEGORY(lcLoad, "zel.load", QtWarningMsg)
Q_LOGGING_CATEGORY(lcProcessing, "zel.processing", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlayback, "zel.playback", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSave, "zel.save", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPack, "zel.pack", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLoops, "zel.loops", QtWarningMsg)
