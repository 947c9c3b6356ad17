/*
 * Gives screens their neutral defaults: the handlers do nothing, show() reports success, and text
 * drawing is passed on to the shared helper.
 */
#include "app/CStatus.h"

#include "widgets/DrawHelpers.h"

bool CStatus::create(int& chunkWidth, CDlgZEL& window)
{
    // Keeps the address, not the value, so the caller's variable must outlive the screen.
    chunkWidth_ = &chunkWidth;
    window_ = &window;
    return true;
}

void CStatus::layout(int, int) {}
void CStatus::release() {}
bool CStatus::show(bool) { return true; }
void CStatus::tick() {}
void CStatus::draw(int, int, QImage&) {}
void CStatus::controlNotify(void*) {}
void CStatus::hoverNotify(void*) {}
void CStatus::leaveNotify(void*) {}

QString CStatus::drawText(int boxWidth, const QString& text, int size, bool bold, QRgb color, int align, int hint,
                          QPainter& g, double left, double top)
{
    textScratch_ = draw::fontFamily();
    return draw::drawText(g, boxWidth, text, size, bold, color, align, hint, left, top);
}
