#include "screens/CStatusProgress.h"

#include "app/CDlgZEL.h"
#include "screens/CStatusEdit.h"
#include "widgets/DrawHelpers.h"

#include <QPainter>

void CStatusProgress::draw(int cw, int ch, QImage& backBuffer)
{
    if (overEditScreen_ && window_ && window_->editScreen())
        window_->editScreen()->draw(cw, ch, backBuffer);
    QPainter g(&backBuffer);
    if (overEditScreen_)
        draw::fillRectangle(g, 0, 0, cw, ch, 0x64000000);
    drawText(cw, text(), 12, false, color_, draw::AlignCenter, draw::HintSingleBitPerPixelGridFit, g, 0, ch / 2);
}
