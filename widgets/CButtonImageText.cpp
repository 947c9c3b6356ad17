/*
 * Composes a picture or caption button into an off-screen buffer over a copy of the window behind
 * it, and turns mouse input into events for the parent. The mouse handlers change the hover and
 * press flags and notify; compose() reads the flags and fills the buffer, and paintEvent() merely
 * copies it to the screen. A changed flag, colour or caption therefore stays invisible until
 * compose() and a repaint follow. Hover is sent synchronously, while leave and click are posted
 * and arrive after the current handler has returned.
 */
#include "widgets/CButtonImageText.h"

#include "widgets/AccessibleControls.h"
#include "widgets/ArtworkPainter.h"
#include "widgets/UmEvents.h"
#include "widgets/ControlTooltip.h"
#include "widgets/DrawHelpers.h"
#include "widgets/ImagePack.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

namespace {

bool isMultibyte(char c)
{
    return static_cast<uint8_t>(c) >= 0x80;
}

// Start of the UTF-8 character whose last byte is at end - 1.
qsizetype charStart(const QByteArray& s, qsizetype end)
{
    qsizetype at = end - 1;
    // Continuation bytes have the form 10xxxxxx; a three-byte character ending at index 5 is
    // walked back from 5 to its lead byte at 3. The test on at stops malformed text at index 0.
    while (at > 0 && (static_cast<uint8_t>(s[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

} // namespace

CButtonImageText::CButtonImageText(QWidget* parent)
    : QWidget(parent)
{
    installAccessibleControls();
    // Without tracking Qt sends moves only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::ClickFocus);
}

CButtonImageText::~CButtonImageText()
{
    // Deleted here, while the QWidget base is still whole, because the tooltip's destructor calls
    // back into this widget to remove its event filter.
    delete tooltip_;
}

bool CButtonImageText::setImages(const QByteArray& disabled, const QByteArray& normal, const QByteArray& hover,
                                 const QByteArray& pressed)
{
    ImagePack& pack = ImagePack::shared();
    const QByteArray names[4] = {disabled, normal, hover, pressed};
    for (int i = 0; i < 4; ++i) {
        names_[i] = names[i];
        packImages_[i] = pack.loadImage(names[i]);
    }
    // The argument order holds: imageN_ is the disabled picture and imageD_ the normal one. The
    // set is back at ratio 1, so the next ensureBuffer() replaces it if the window's ratio
    // differs.
    imageN_ = packImages_[0];
    imageD_ = packImages_[1];
    imageO_ = packImages_[2];
    imageC_ = packImages_[3];
    imagesRatio_ = 1;
    return !imageN_.isNull() && !imageD_.isNull() && !imageO_.isNull() && !imageC_.isNull();
}

void CButtonImageText::pictureRatio(double ratio)
{
    if (ratio == imagesRatio_)
        return;
    imagesRatio_ = ratio;
    // Built from the pack pictures, not from the current set, so going from ratio 2 back to 1
    // gives the pack's own pictures again.
    imageN_ = ArtworkPainter::forRatio(packImages_[0], names_[0], ratio);
    imageD_ = ArtworkPainter::forRatio(packImages_[1], names_[1], ratio);
    imageO_ = ArtworkPainter::forRatio(packImages_[2], names_[2], ratio);
    imageC_ = ArtworkPainter::forRatio(packImages_[3], names_[3], ratio);
}

void CButtonImageText::setColours(uint32_t normal, uint32_t hover, uint32_t disabled, uint32_t pressed)
{
    normalColour_ = normal;
    hoverColour_ = hover;
    disabledColour_ = disabled;
    pressedColour_ = pressed;
}

void CButtonImageText::setCaption(const QString& caption)
{
    if (caption == caption_)
        return;
    caption_ = caption;
    textsChanged();
}

void CButtonImageText::setDisabledFlag(bool on)
{
    if (on == disabled_)
        return;
    disabled_ = on;
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.disabled = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void CButtonImageText::setPressed(bool on)
{
    if (on == pressed_)
        return;
    pressed_ = on;
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.pressed = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void CButtonImageText::textsChanged()
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent name(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&name);
    QAccessibleEvent description(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&description);
}

const QImage& CButtonImageText::currentImage() const
{
    // Disabled wins over everything, and a press shows only while the pointer is on the button:
    // pressed_ without hover_ gives the normal picture.
    if (disabled_)
        return imageN_;
    if (hover_)
        return pressed_ ? imageC_ : imageO_;
    return imageD_;
}

void CButtonImageText::compose()
{
    if (!backBufferSlot_)
        return;
    ensureBuffer();
    if (buffer_.isNull())
        return;
    buffer_.fill(Qt::transparent);
    QPainter p(&buffer_);
    // Start from what the main window shows under the button.
    if (!backBufferSlot_->isNull())
        draw::copyBackground(p, *backBufferSlot_, pos());
    if (style_ == CaptionStyle) {
        if (disabled_)
            drawCaption(p, disabledColour_, false);
        else if (hover_ && pressed_)
            drawCaption(p, pressedColour_, underline_);
        else if (hover_)
            drawCaption(p, hoverColour_, underline_);
        else
            drawCaption(p, normalColour_, false);
    } else {
        // The picture's top-left part the size of the button; a picture
        // made for a denser screen has more pixels for the same part.
        const QImage& image = currentImage();
        // A 100 pixel wide button takes 100 source pixels at ratio 1 and 200 at ratio 2, so a
        // picture larger than the button is cropped, not scaled down.
        const double r = image.devicePixelRatio();
        if (!image.isNull())
            p.drawImage(QRectF(0, 0, width(), height()), image, QRectF(0, 0, width() * r, height() * r));
    }
}

// Each pass removes more bytes than it appends. Plain "abcdef" becomes "abc..", then "ab..", then
// "a..", which is under 4 bytes and stays as it is. In "a가bc" the cut reaches the three-byte
// character, and "a..." is left.
QByteArray CButtonImageText::shortenOnce(const QByteArray& utf8)
{
    QByteArray s = utf8;
    if (s.size() < 4)
        return s;
    // A character the cut leaves incomplete turns into dots as a whole, so no
    // stray bytes of it are ever shown.
    const char b1 = s.back();
    if (isMultibyte(b1)) {
        // The rest of a cut character becomes one dot.
        s.truncate(charStart(s, s.size()));
        s.append('.');
        return s;
    }
    s.chop(1);
    if (isMultibyte(s.back())) {
        s.truncate(charStart(s, s.size()));
        s.append("..");
        return s;
    }
    s.chop(1);  // b2 becomes a dot
    QByteArray tail(".");
    if (isMultibyte(s.back())) {
        s.truncate(charStart(s, s.size()));
        tail.prepend("..");
    } else {
        s.chop(1);
        tail.prepend('.');
    }
    s.append(tail);
    return s;
}

void CButtonImageText::drawCaption(QPainter& p, uint32_t colour, bool underline)
{
    drawnCaption_.clear();
    if (caption_.isEmpty())
        return;
    if (fontFamily_.isEmpty())
        fontFamily_ = QStringLiteral("돋움");
    QFont font(fontFamily_);
    font.setPixelSize(fontSize_);
    font.setBold(bold_);
    font.setUnderline(underline);

    QByteArray text = caption_.toUtf8();
    if (shorten_) {
        const QFontMetricsF fm(font);
        // Text under 4 bytes ends the loop even if it is still too wide, because shortenOnce()
        // would return it unchanged and the loop would never finish.
        while (text.size() >= 4 && width() < fm.horizontalAdvance(QString::fromUtf8(text)))
            text = shortenOnce(text);
    }
    drawnCaption_ = QString::fromUtf8(text);

    int flags = Qt::AlignVCenter | Qt::TextDontClip | Qt::TextSingleLine;
    flags |= textAlign_ == AlignCentre ? Qt::AlignHCenter : textAlign_ == AlignFar ? Qt::AlignRight : Qt::AlignLeft;
    p.setFont(font);
    p.save();
    draw::setTextColour(p, colour);
    p.drawText(QRectF(0, 0, width(), height()), flags, drawnCaption_);
    p.restore();
}

void CButtonImageText::setTooltip(const QString& title, const QString& description, int scheme)
{
    // The old tooltip goes first, and its event filter with it, so that two never answer the same
    // mouse. The delay is read here, so setTooltipDelay() has to be called before this to count.
    delete tooltip_;
    ControlTooltip::Look look;
    look.delayMs = tooltipDelay_;
    look.maxWidth = 500;
    look.end = ControlTooltip::schemeEnd(scheme);
    look.middle = ControlTooltip::doubledMiddle(look.end);
    tooltip_ = new ControlTooltip(this, title, description, look);
    // The title names a button that shows only a picture.
    textsChanged();
}

void CButtonImageText::paintEvent(QPaintEvent*)
{
    if (buffer_.isNull())
        return;
    QPainter p(this);
    p.drawImage(QPoint(0, 0), buffer_);
}

void CButtonImageText::resizeEvent(QResizeEvent*)
{
    ensureBuffer();
}

void CButtonImageText::ensureBuffer()
{
    // A hidden widget gets its resize event only when shown; the owner may
    // compose before that. The buffer takes the ratio of the window's picture
    // it starts from.
    if (width() <= 0 || height() <= 0)
        return;
    const double ratio = backBufferSlot_ && !backBufferSlot_->isNull() ? backBufferSlot_->devicePixelRatio()
                                                                       : devicePixelRatioF();
    // A new buffer drops what was composed, so after a change of size or ratio compose() has to
    // run again.
    if (buffer_.isNull() || buffer_.size() != draw::deviceSize(size(), ratio) || buffer_.devicePixelRatio() != ratio)
        buffer_ = draw::deviceImage(size(), ratio);
    // Checked on every call and not only for a new buffer, since setImages() puts the pictures
    // back to ratio 1 without touching the buffer.
    pictureRatio(ratio);
}

void CButtonImageText::mouseMoveEvent(QMouseEvent* event)
{
    if (rect().contains(event->position().toPoint())) {
        tracking_ = true;
        hover_ = true;
        if (QWidget* parent = parentWidget()) {
            // Sent for every move inside, not just the first. sendEvent() returns after the parent
            // has handled it, so the event can live on the stack.
            UmEvent hover(UM_BUTTON_HOVER, static_cast<void*>(this));
            QCoreApplication::sendEvent(parent, &hover);
        }
    } else {
        // Qt keeps sending moves to the pressed widget; without a capture the
        // pointer has left, so the press is forgotten.
        hover_ = false;
        handleLeave();
    }
    QWidget::mouseMoveEvent(event);
}

void CButtonImageText::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        setPressed(true);
    }
    QWidget::mousePressEvent(event);
}

void CButtonImageText::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A release outside also leaves the button; a press begun on it still counts.
        if (!rect().contains(event->position().toPoint()))
            handleLeave();
        if (pressed_)
            click();
        setPressed(false);
    }
    QWidget::mouseReleaseEvent(event);
}

void CButtonImageText::click()
{
    if (QWidget* parent = parentWidget())
        QCoreApplication::postEvent(parent, new UmEvent(UM_CONTROL_NOTIFY, static_cast<void*>(this)));
}

void CButtonImageText::leaveEvent(QEvent* event)
{
    handleLeave();
    QWidget::leaveEvent(event);
}

// Clears both flags on every call but posts the leave once per visit: tracking_ is set by a move
// inside and used up here. Since the press is dropped too, dragging out and back in gives no click
// on release.
void CButtonImageText::handleLeave()
{
    hover_ = false;
    setPressed(false);
    if (!tracking_)
        return;
    tracking_ = false;
    if (QWidget* parent = parentWidget())
        QCoreApplication::postEvent(parent, new UmEvent(UM_BUTTON_LEAVE, static_cast<void*>(this)));
}
