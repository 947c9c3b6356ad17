#pragma once
#include "app/CStatus.h"

// The help screen: mouse actions and shortcut keys, and a way back.
class CStatusHelp : public CStatus {
public:
    void draw(int clientWidth, int clientHeight, QImage& backBuffer) override;
    void controlNotify(void* sender) override;
};
