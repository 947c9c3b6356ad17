#pragma once
#include <QAccessibleWidget>

class CSliderCtrlEx;

// What assistive technology learns of a picture slider: a slider named by its
// tooltip's title, with its position, range and step; a value set through the
// technology moves it as the user would, within the positions a user may set.
class AccessibleSlider : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleSlider(CSliderCtrlEx* slider);

    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType t) override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    CSliderCtrlEx* slider() const;
};
