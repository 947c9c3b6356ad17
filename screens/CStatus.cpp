/*
 * Default behaviour for a screen: the notifications do nothing and show() reports success, so a
 * screen overrides what it needs, while create() keeps the host pointer, not owned, for derived
 * screens to use.
 */
#include "screens/CStatus.h"

#include "widgets/DrawHelpers.h"

bool CStatus::create(ScreenHost& host)
{
    host_ = &host;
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
    return draw::drawText(g, boxWidth, text, size, bold, color, align, hint, left, top);
}
