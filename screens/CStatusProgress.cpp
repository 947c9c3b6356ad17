/*
 * Draws the progress label, for some screens over a darkened picture of the edit screen that is
 * kept in under_ between timer draws. tick() marks the next draw as dots only; show() and layout()
 * drop the picture, so the following draw builds it anew.
 */
#include "screens/CStatusProgress.h"

#include "screens/ScreenHost.h"
#include "widgets/DrawHelpers.h"

#include <QPainter>
#include <utility>

bool CStatusProgress::show(bool visible)
{
    under_ = QImage();
    dotsOnly_ = false;
    return CStatus::show(visible);
}

void CStatusProgress::layout(int clientWidth, int clientHeight)
{
    under_ = QImage();
    CStatus::layout(clientWidth, clientHeight);
}

void CStatusProgress::draw(int cw, int ch, QImage& backBuffer)
{
    // The mark serves one draw: a second draw without a tick between them paints the edit screen
    // again.
    const bool dotsOnly = std::exchange(dotsOnly_, false);
    if (overEditScreen_ && !backBuffer.isNull()) {
        // The window has just filled the buffer with the background.
        const QRgb background = backBuffer.pixel(0, 0);
        if (dotsOnly && !under_.isNull() && background == underBackground_ && under_.size() == backBuffer.size()
            && under_.format() == backBuffer.format() && under_.devicePixelRatio() == backBuffer.devicePixelRatio()) {
            backBuffer = under_;
        } else {
            if (CStatus* edit = host_ ? host_->screen(ScreenId::Edit) : nullptr)
                edit->draw(cw, ch, backBuffer);
            QPainter g(&backBuffer);
            draw::fillRectangle(g, 0, 0, cw, ch, 0x64000000);
            g.end();
            // Saved before the label is drawn, so a reused picture carries no old dots.
            under_ = backBuffer.copy();
            underBackground_ = background;
        }
    }
    QPainter g(&backBuffer);
    drawText(cw, text(), 12, false, color_, draw::AlignCenter, draw::HintSingleBitPerPixelGridFit, g, 0, ch / 2);
}
