/*
 * Shows a small text window near the pointer once the mouse has rested on a control. An event
 * filter on the control feeds enter and move events to mouseAt(), which restarts a one-shot timer;
 * when it runs out, popUpAt() places and shows the window. Leaving, pressing, turning the wheel or
 * hiding the control ends it through dismiss(). If source_ is set, it is asked for the texts at
 * each move and again at the timeout, and can refuse to show anything.
 */
#include "widgets/ControlTooltip.h"

#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace {
constexpr int kPadding = 8;
constexpr int kLineGap = 4;
constexpr int kCursorGap = 20;
} // namespace

ControlTooltip::ControlTooltip(QWidget* control, const QString& title, const QString& description, const Look& look)
    : QWidget(control, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , control_(control)
    , title_(title)
    , description_(description)
    , look_(look)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setSingleShot(true);
    timer_.setInterval(look_.delayMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // What shows may have changed while the mouse rested.
        QString title = title_;
        QString description = description_;
        if (source_ && control_ && !source_(control_->mapFromGlobal(lastGlobal_), title, description))
            return;
        // The texts set the window's size, which popUpAt() needs for placing, so they go first.
        if (title != title_ || description != description_)
            setTexts(title, description);
        popUpAt(lastGlobal_);
    });
    fitToText();

    if (control_)
        control_->installEventFilter(this);
}

void ControlTooltip::setTexts(const QString& title, const QString& description)
{
    title_ = title;
    description_ = description;
    fitToText();
    update();
}

// A longest line of 100 pixels gives a width of 100 + 16 + 2 = 118. With a maximum of 200, a line
// of 300 gets 200 and wraps within 184. The limit is never taken below 17, which leaves the text
// at least one pixel.
void ControlTooltip::fitToText()
{
    const QFontMetrics fm(textFont());
    const int textWidth = std::max(fm.horizontalAdvance(title_), fm.horizontalAdvance(description_));
    // Two pixels of slack so that measured text never wraps by rounding.
    const int width = std::min(textWidth + 2 * kPadding + 2, std::max(look_.maxWidth, 2 * kPadding + 1));
    const int inner = width - 2 * kPadding;
    const int titleHeight = fm.boundingRect(QRect(0, 0, inner, 10000), Qt::TextWordWrap, title_).height();
    const int descHeight = fm.boundingRect(QRect(0, 0, inner, 10000), Qt::TextWordWrap, description_).height();
    resize(width, titleHeight + kLineGap + descHeight + 2 * kPadding);
}

ControlTooltip::~ControlTooltip()
{
    if (control_)
        control_->removeEventFilter(this);
}

// The lowest byte is red: 0xE7D7F1 gives red 0xF1, green 0xD7 and blue 0xE7.
QColor ControlTooltip::fromBgr(uint32_t bgr)
{
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF), static_cast<int>((bgr >> 16) & 0xFF));
}

// Each part is doubled and capped at 255, so 0x50 becomes 0xA0 and anything from 0x80 up becomes
// 0xFF.
QColor ControlTooltip::doubledMiddle(const QColor& end)
{
    return QColor(std::min(end.red() * 2, 0xFF), std::min(end.green() * 2, 0xFF), std::min(end.blue() * 2, 0xFF));
}

QColor ControlTooltip::schemeEnd(int scheme)
{
    static const uint32_t ends[] = {0xEFDACA, 0xE7D7F1, 0xFADDE7};
    if (scheme < 0 || scheme > 2)
        scheme = 0;
    return fromBgr(ends[scheme]);
}

QFont ControlTooltip::textFont() const
{
    QFont font(QStringLiteral("돋움"));
    font.setPixelSize(12);
    return font;
}

void ControlTooltip::popUpAt(const QPoint& global)
{
    timer_.stop();
    QPoint at = global + QPoint(0, kCursorGap);
    if (const QScreen* screen = control_ ? control_->screen() : nullptr) {
        const QRect area = screen->availableGeometry();
        // The inner max keeps the clamp valid for a window wider than the screen, which then
        // starts at the left edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width() + 1)));
        // On a screen 1080 high with the pointer at 1050, a window 62 high would end at 1132, so
        // it moves to 1050 - 20 - 62 = 968, above the pointer.
        if (at.y() + height() > area.bottom() + 1)
            at.setY(global.y() - kCursorGap - height());
    }
    move(at);
    show();
}

void ControlTooltip::mouseAt(const QPoint& global)
{
    lastGlobal_ = global;
    if (source_ && control_) {
        QString title;
        QString description;
        if (!source_(control_->mapFromGlobal(global), title, description)) {
            dismiss();
            return;
        }
        // Hiding first makes the new text wait its own delay instead of replacing the old in
        // place.
        if (title != title_ || description != description_) {
            dismiss();
            setTexts(title, description);
        }
    }
    // The mouse has to rest for the delay.
    if (!isVisible())
        timer_.start();
}

void ControlTooltip::dismiss()
{
    timer_.stop();
    hide();
}

bool ControlTooltip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != control_)
        return false;
    switch (event->type()) {
    case QEvent::Enter:
        mouseAt(QCursor::pos());
        break;
    case QEvent::MouseMove:
        mouseAt(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        break;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::Hide:
        dismiss();
        break;
    default:
        break;
    }
    // The control still gets the event; the filter only listens.
    return false;
}

void ControlTooltip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Half a pixel inward puts the one pixel outline on pixel centres, so all four sides stay
    // inside the window.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient shade(box.topLeft(), box.bottomLeft());
    shade.setColorAt(0.0, beginColour());
    shade.setColorAt(0.5, look_.middle);
    shade.setColorAt(1.0, look_.end);
    p.fillRect(rect(), shade);
    p.setPen(look_.end.darker(150));
    p.drawRect(box);

    p.setFont(textFont());
    p.setPen(textColour());
    const QFontMetrics fm(textFont());
    // The same inner width as in fitToText(), so the lines break where they were measured.
    const int inner = width() - 2 * kPadding;
    const QRect titleBox = fm.boundingRect(QRect(kPadding, kPadding, inner, 10000), Qt::TextWordWrap, title_);
    p.drawText(QRect(kPadding, kPadding, inner, titleBox.height()), Qt::TextWordWrap, title_);
    p.drawText(QRect(kPadding, kPadding + titleBox.height() + kLineGap, inner, height()), Qt::TextWordWrap, description_);
}
