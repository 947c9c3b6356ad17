/*
 * Offers the area's own text and falls back to Qt's answer where that is empty; the role is handed
 * over at construction.
 */
#include "widgets/AccessiblePaintedArea.h"

#include "widgets/PaintedArea.h"

AccessiblePaintedArea::AccessiblePaintedArea(PaintedArea* area)
    : QAccessibleWidget(area, area->role())
{
}

PaintedArea* AccessiblePaintedArea::area() const
{
    return static_cast<PaintedArea*>(widget());
}

QString AccessiblePaintedArea::text(QAccessible::Text t) const
{
    const QString own = area()->text(t);
    return own.isEmpty() ? QAccessibleWidget::text(t) : own;
}
