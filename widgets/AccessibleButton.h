#pragma once
#include <QAccessibleWidget>

class CButtonImageText;

// What assistive technology learns of a picture button: a push button named
// by its caption, or by its tooltip's title when it shows only a picture,
// described by the tooltip's text, pressed while the mouse holds it, disabled
// while it shows so; pressing it through the technology clicks it.
class AccessibleButton : public QAccessibleWidget {
public:
    explicit AccessibleButton(CButtonImageText* button);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& action) override;

private:
    CButtonImageText* button() const;
};
