/*
 * Presents a picture slider to assistive technology as a widget and as a value. Texts come from
 * the widget first and the tooltip second, while numbers are read from the slider at each request,
 * so nothing here can go stale.
 */
#include "widgets/AccessibleSlider.h"

#include "widgets/CSliderCtrlEx.h"
#include "widgets/ControlTooltip.h"

AccessibleSlider::AccessibleSlider(CSliderCtrlEx* slider)
    : QAccessibleWidget(slider, QAccessible::Slider)
{
}

CSliderCtrlEx* AccessibleSlider::slider() const
{
    return static_cast<CSliderCtrlEx*>(widget());
}

QString AccessibleSlider::text(QAccessible::Text t) const
{
    const CSliderCtrlEx* s = slider();
    const ControlTooltip* tip = s->tooltip();
    switch (t) {
    case QAccessible::Name:
        if (!s->accessibleName().isEmpty())
            return s->accessibleName();
        return tip ? tip->title() : QString();
    case QAccessible::Description:
        if (!s->accessibleDescription().isEmpty())
            return s->accessibleDescription();
        return tip ? tip->description() : QString();
    case QAccessible::Value:
        return QString::number(s->position());
    default:
        return QAccessibleWidget::text(t);
    }
}

void* AccessibleSlider::interface_cast(QAccessible::InterfaceType t)
{
    // The value interface is a second base class at its own address within the object. The
    // static_cast adjusts the pointer; a plain this turned into void* would point at the wrong
    // base.
    if (t == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

QVariant AccessibleSlider::currentValue() const
{
    return slider()->position();
}

void AccessibleSlider::setCurrentValue(const QVariant& value)
{
    // A value that does not convert, such as the text "abc", is ignored, as is a change to a
    // hidden or disabled slider.
    bool ok = false;
    const int position = value.toInt(&ok);
    if (ok && slider()->isVisible() && slider()->isEnabled())
        slider()->moveByUser(position);
}

QVariant AccessibleSlider::maximumValue() const
{
    return slider()->maximum();
}

QVariant AccessibleSlider::minimumValue() const
{
    return slider()->minimum();
}

QVariant AccessibleSlider::minimumStepSize() const
{
    return 1;
}
