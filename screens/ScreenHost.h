#pragma once
#include "screens/ScreenId.h"

class CStatus;
class EditSession;
class Prompter;
class QImage;
class QWidget;

// What a screen may ask of the window that shows it.
class ScreenHost {
public:
    virtual ~ScreenHost() = default;

    virtual void switchScreen(ScreenId screen) = 0;
    virtual ScreenId currentScreen() const = 0;
    virtual CStatus* screen(ScreenId screen) const = 0;
    // Fills the back buffer, lets the current screen draw and paints at once.
    virtual void redrawNow() = 0;
    // The widget that parents the screens' controls and dialogs and receives
    // their posted events.
    virtual QWidget* widget() = 0;
    // The picture the controls take their background from.
    virtual const QImage* backBufferSlot() const = 0;
    virtual Prompter& prompter() = 0;
    // The open dialog; the chosen file loads as a dropped one would, in
    // place of the sound there is. Nothing when cancelled.
    virtual void openFile() = 0;
    virtual EditSession& session() = 0;
};
