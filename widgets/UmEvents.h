#pragma once
#include <QEvent>

// The window's own messages, posted by the controls and by the window itself
// for the session's reports. Grouped by hundreds (controls, hover, drawing,
// task results), all inside Qt's user event range.
enum UmType : int {
    UM_CONTROL_NOTIFY = 1024 + 5400,
    UM_BUTTON_HOVER = 1024 + 5502,
    UM_BUTTON_LEAVE = 1024 + 5503,
    UM_REDRAW = 1024 + 5600,
    UM_PLAY_POSITION = 1024 + 5602,
    UM_LOAD_DONE = 1024 + 5700,
    UM_LOAD_FAILED = 1024 + 5701,
    UM_SAVE_DONE = 1024 + 5702,
    UM_SAVE_FAILED = 1024 + 5703,
    UM_PROCESS_DONE = 1024 + 5704,
    UM_PROCESS_FAILED = 1024 + 5705,
};

// A window message: its type plus the first parameter (the sending control,
// or the chunk of a position report). The second parameter is always 0.
class UmEvent : public QEvent {
public:
    explicit UmEvent(UmType type, void* param = nullptr)
        : QEvent(static_cast<QEvent::Type>(type)), param_(param) {}
    UmType umType() const { return static_cast<UmType>(type()); }
    void* param() const { return param_; }

    static bool isUm(const QEvent* e)
    {
        const int t = e->type();
        return t >= UM_CONTROL_NOTIFY && t <= UM_PROCESS_FAILED;
    }

private:
    void* param_;
};
