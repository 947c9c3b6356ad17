#pragma once
#include "screens/CStatus.h"

#include <QImage>
#include <QRgb>
#include <QString>

// A progress screen: a label with 0 to 9 growing dots, advanced by the
// window's 100 ms screen timer; optionally over the darkened edit screen.
class CStatusProgress : public CStatus {
public:
    CStatusProgress(QString label, QRgb color, bool overEditScreen)
        : label_(std::move(label)), color_(color), overEditScreen_(overEditScreen) {}

    void tick() override
    {
        frame_ = (frame_ + 1) % 10;
        dotsOnly_ = true;
    }
    bool show(bool visible) override;
    void layout(int clientWidth, int clientHeight) override;
    void draw(int clientWidth, int clientHeight, QImage& backBuffer) override;

    unsigned frame() const { return frame_; }
    QString text() const { return label_ + QString(static_cast<int>(frame_), QLatin1Char('.')); }

private:
    const QString label_;
    const QRgb color_;
    const bool overEditScreen_;
    unsigned frame_ = 0;
    // The darkened edit screen of the last full draw and the background it
    // was drawn on. Drawing the edit screen ten times a second took a core's
    // fifth away from the work this screen waits for, so the timer's draws
    // (a tick, then a draw), which only move the dots, reuse it while the background stays the same
    // (playback neither began nor ended). Every other draw is a repaint
    // request (a switch, a position report, a redraw asked for) and draws the
    // edit screen as it is now.
    QImage under_;
    QRgb underBackground_ = 0;
    bool dotsOnly_ = false;
};
