#include "screens/CStatusProgress.h"

#include "screens/ScreenHost.h"
#include "widgets/DrawHelpers.h"

#include <QPainter>

void CStatusProgress::draw(int cw, int ch, QImage& backBuffer)
{
    if (overEditScreen_ && host_) {
        if (CStatus* edit = host_->screen(ScreenId::Edit))
            edit->draw(cw, ch, backBuffer);
    }
    QPainter g(&backBuffer);
    if (overEditScreen_)
        draw::fillRectangle(g, 0, 0, cw, ch, 0x64000000);
    drawText(cw, text(), 12, false, color_, draw::AlignCenter, draw::HintSingleBitPerPixelGridFit, g, 0, ch / 2);
}
