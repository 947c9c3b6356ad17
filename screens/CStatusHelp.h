/*
 * Declares the screen that lists the controls and owns the button leading back to editing.
 */
#pragma once
#include "screens/CStatus.h"

#include <memory>

class CButtonImageText;

// The help screen: mouse actions and shortcut keys, and a way back.
class CStatusHelp : public CStatus {
public:
    CStatusHelp();
    // Defined in the .cpp file: deleting the button needs the full CButtonImageText, which is only
    // forward declared here.
    ~CStatusHelp() override;

    bool create(ScreenHost& host) override;
    void layout(int clientWidth, int clientHeight) override;
    bool show(bool visible) override;
    void draw(int clientWidth, int clientHeight, QImage& backBuffer) override;
    void controlNotify(void* sender) override;
    void hoverNotify(void* sender) override;
    void leaveNotify(void* sender) override;

    // Null until create() has run; the screen keeps ownership.
    CButtonImageText* backButton() const { return back_.get(); }

private:
    std::unique_ptr<CButtonImageText> back_;
};
