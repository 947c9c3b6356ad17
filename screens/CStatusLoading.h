#pragma once
#include "screens/CStatusProgress.h"

// Shown while a dropped file is decoded: red label on the plain background.
class CStatusLoading : public CStatusProgress {
public:
    CStatusLoading() : CStatusProgress(QStringLiteral("로딩중"), 0xFFFF0000, false) {}
};
