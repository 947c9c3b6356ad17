#include "screens/CStatusProgress.h"

#include "screens/ScreenHost.h"
#include "widgets/DrawHelpers.h"

#include <QPainter>

bool CStatusProgress::show(bool visible)
{
    under_ = QImage();
    return CStatus::show(visible);
}

void CStatusProgress::layout(int clientWidth, int clientHeight)
{
    under_ = QImage();
    CStatus::layout(clientWidth, clientHeight);
}

void CStatusProgress::draw(int cw, int ch, QImage& backBuffer)
{
    if (overEditScreen_) {
        if (under_.isNull() || under_.size() != backBuffer.size() || under_.format() != backBuffer.format()) {
            if (CStatus* edit = host_ ? host_->screen(ScreenId::Edit) : nullptr)
                edit->draw(cw, ch, backBuffer);
            QPainter g(&backBuffer);
            draw::fillRectangle(g, 0, 0, cw, ch, 0x64000000);
            g.end();
            under_ = backBuffer.copy();
        } else {
            backBuffer = under_;
        }
    }
    QPainter g(&backBuffer);
    drawText(cw, text(), 12, false, color_, draw::AlignCenter, draw::HintSingleBitPerPixelGridFit, g, 0, ch / 2);
}
