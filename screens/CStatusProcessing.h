#pragma once
#include "screens/CStatusProgress.h"

// Shown while tempo and pitch are applied (and during a restore).
class CStatusProcessing : public CStatusProgress {
public:
    CStatusProcessing() : CStatusProgress(QStringLiteral("처리중"), 0xFFFFFFFF, true) {}
};
