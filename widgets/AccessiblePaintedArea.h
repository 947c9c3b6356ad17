#pragma once
#include <QAccessibleWidget>

class PaintedArea;

// What assistive technology learns of a painted area: the role and the texts
// its owner gives, asked afresh each time.
class AccessiblePaintedArea : public QAccessibleWidget {
public:
    explicit AccessiblePaintedArea(PaintedArea* area);

    QString text(QAccessible::Text t) const override;

private:
    PaintedArea* area() const;
};
