#pragma once
#include <QRgb>
#include <QString>

class QImage;
class ScreenHost;
class QPainter;

// One screen of the main window. The window keeps seven slots of these and
// talks to the current one only through this interface.
class CStatus {
public:
    virtual ~CStatus() = default;

    // Called once while the screen table is built.
    virtual bool create(ScreenHost& host);
    // Called for every screen on every size change of the window.
    virtual void layout(int clientWidth, int clientHeight);
    // Called once during the window's teardown, before the screen is deleted.
    virtual void release();
    // Shows or hides the screen's own controls.
    virtual bool show(bool visible);
    // Every 100 ms while the screen is current and the screen timer runs.
    virtual void tick();
    // Paints into the back buffer, which already holds the background colour.
    virtual void draw(int clientWidth, int clientHeight, QImage& backBuffer);
    // The controls' notifications; sender is the control itself.
    virtual void controlNotify(void* sender);
    virtual void hoverNotify(void* sender);
    virtual void leaveNotify(void* sender);

    // The text routine of the screens.
    QString drawText(int boxWidth, const QString& text, int size, bool bold, QRgb color, int align, int hint,
                     QPainter& g, double left, double top);

protected:
    ScreenHost* host_ = nullptr;
};
