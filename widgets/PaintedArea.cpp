/*
 * Sets up a child widget that mouse and keyboard focus pass by, and forwards changes of its texts
 * to assistive technology.
 */
#include "widgets/PaintedArea.h"

#include "widgets/AccessibleControls.h"

PaintedArea::PaintedArea(QWidget* parent, QAccessible::Role role)
    : QWidget(parent), role_(role)
{
    installAccessibleControls();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void PaintedArea::textChanged(QAccessible::Text which)
{
    // Only names and descriptions are announced, and nothing is sent while accessibility is
    // inactive.
    if (!QAccessible::isActive() || (which != QAccessible::Name && which != QAccessible::Description))
        return;
    QAccessibleEvent event(this, which == QAccessible::Name ? QAccessible::NameChanged : QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}
