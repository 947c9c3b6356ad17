#pragma once
#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

// A control's two-line popup: title, then description, in grey on a background
// shaded from white through a middle colour into an end colour. It watches its
// control: resting the mouse there for the delay shows it; leaving, pressing
// or hiding the control hides it. The popup is owned by the control (it is a
// top-level child of it). Window's thread only.
class ControlTooltip : public QWidget {
    Q_OBJECT
public:
    struct Look {
        int delayMs = 500;
        int maxWidth = 500;
        QColor middle = Qt::white;
        QColor end = Qt::white;
    };

    ControlTooltip(QWidget* control, const QString& title, const QString& description, const Look& look);
    ~ControlTooltip() override;

    // 0x00BBGGRR, as the colour tables are written.
    static QColor fromBgr(uint32_t bgr);
    // Each channel doubled, limited to 0xFF.
    static QColor doubledMiddle(const QColor& end);
    // End colour of a button colour scheme (0 light blue, 1 light pink, 2 light
    // violet); an unknown scheme gets scheme 0.
    static QColor schemeEnd(int scheme);

    QWidget* control() const { return control_; }
    const QString& title() const { return title_; }
    const QString& description() const { return description_; }
    int delay() const { return look_.delayMs; }
    int maxWidth() const { return look_.maxWidth; }
    QColor beginColour() const { return Qt::white; }
    QColor middleColour() const { return look_.middle; }
    QColor endColour() const { return look_.end; }
    static QColor textColour() { return QColor(0x66, 0x66, 0x66); }
    // True while the delay runs.
    bool isPending() const { return timer_.isActive(); }

    // Shows the popup below the given global point.
    void popUpAt(const QPoint& global);

    // For a control whose parts tell different things: asked with a point in
    // the control, says whether anything shows there and what. The texts are
    // taken when the mouse comes to rest; moving to other texts hides the
    // popup until the mouse rests again.
    using TextSource = std::function<bool(const QPoint& local, QString& title, QString& description)>;
    void setTextSource(TextSource source) { source_ = std::move(source); }
    void setTexts(const QString& title, const QString& description);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void dismiss();
    void fitToText();
    // Rest timer for the point, or dismissal where the source shows nothing.
    void mouseAt(const QPoint& global);
    QFont textFont() const;

    QPointer<QWidget> control_;
    QString title_;
    QString description_;
    Look look_;
    QTimer timer_;
    QPoint lastGlobal_;
    TextSource source_;
};
