#pragma once
#include "screens/CStatusProgress.h"

// Shown while the MP3 is written, over the darkened edit screen.
class CStatusSave : public CStatusProgress {
public:
    CStatusSave() : CStatusProgress(QStringLiteral("저장중"), 0xFFFFFFFF, true) {}
};
