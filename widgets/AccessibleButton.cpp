/*
 * Translates a picture button's state into Qt's accessibility terms. Texts are looked up from the
 * most specific source to the least: what was set on the widget, then the caption (for the name
 * only), then the tooltip. State and press action both take account of the button's own disabled
 * flag besides Qt's enabled state.
 */
#include "widgets/AccessibleButton.h"

#include "widgets/CButtonImageText.h"
#include "widgets/ControlTooltip.h"

AccessibleButton::AccessibleButton(CButtonImageText* button)
    : QAccessibleWidget(button, QAccessible::Button)
{
}

CButtonImageText* AccessibleButton::button() const
{
    // The cast holds because the constructor accepts nothing but a CButtonImageText.
    return static_cast<CButtonImageText*>(widget());
}

QString AccessibleButton::text(QAccessible::Text t) const
{
    const CButtonImageText* b = button();
    // May be null, in which case the texts that depend on it come out empty.
    const ControlTooltip* tip = b->tooltip();
    switch (t) {
    case QAccessible::Name:
        if (!b->accessibleName().isEmpty())
            return b->accessibleName();
        if (b->buttonStyle() == CButtonImageText::CaptionStyle && !b->caption().isEmpty())
            return b->caption();
        return tip ? tip->title() : QString();
    case QAccessible::Description:
        if (!b->accessibleDescription().isEmpty())
            return b->accessibleDescription();
        return tip ? tip->description() : QString();
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State AccessibleButton::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    const CButtonImageText* b = button();
    // The base class knows only Qt's enabled state, so a button disabled by its own flag has to be
    // corrected here.
    if (b->disabledFlag()) {
        s.disabled = true;
        s.focusable = false;
    }
    s.pressed = b->isPressed();
    s.hotTracked = b->isHovered();
    return s;
}

QStringList AccessibleButton::actionNames() const
{
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void AccessibleButton::doAction(const QString& action)
{
    if (action != pressAction()) {
        QAccessibleWidget::doAction(action);
        return;
    }
    // As a mouse can reach only what is shown and active.
    const CButtonImageText* b = button();
    if (b->isVisible() && b->isEnabled() && !b->disabledFlag())
        button()->click();
}
