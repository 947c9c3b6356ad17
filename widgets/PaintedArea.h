#pragma once
#include <QAccessible>
#include <QString>
#include <QWidget>

#include <functional>

// A part of a window that the window paints itself (a graph on its back
// buffer) and so has no widget of its own: an empty child over that part that
// gives assistive technology something to find there. It draws nothing and
// lets the mouse through, so the window looks and behaves as without it. The
// owner places and shows it, and says what it shows when asked.
class PaintedArea : public QWidget {
    Q_OBJECT
public:
    // Asked for one of the texts (name, description, value); empty for none.
    using TextSource = std::function<QString(QAccessible::Text)>;

    PaintedArea(QWidget* parent, QAccessible::Role role);

    QAccessible::Role role() const { return role_; }
    void setTextSource(TextSource source) { source_ = std::move(source); }
    QString text(QAccessible::Text t) const { return source_ ? source_(t) : QString(); }
    // Tells assistive technology to read the name or the description again.
    void textChanged(QAccessible::Text which);

private:
    QAccessible::Role role_;
    TextSource source_;
};
