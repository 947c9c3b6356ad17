/*
 * Maps a whole-number position to a thumb on a horizontal channel, and a pointer x back to a
 * position. Drags, wheel steps and keys pass through userSet(), which stores the value, redraws
 * the buffer and tells the parent; a press on the channel does these steps itself. redraw() works
 * out the rectangles and draws, and paintEvent() copies the result. Hit tests use the rectangles
 * last computed. Code that calls setRange() or setPosition() has to call redraw() afterwards for
 * the thumb to move on screen.
 */
#include "widgets/CSliderCtrlEx.h"

#include "widgets/AccessibleControls.h"
#include "widgets/ArtworkPainter.h"
#include "widgets/UmEvents.h"
#include "widgets/ControlTooltip.h"
#include "widgets/DrawHelpers.h"
#include "widgets/ImagePack.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace {

QRect fromEdges(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}

int rightOf(const QRect& r)
{
    return r.x() + r.width();
}

} // namespace

CSliderCtrlEx::CSliderCtrlEx(QWidget* parent)
    : QWidget(parent)
{
    installAccessibleControls();
    setFocusPolicy(Qt::ClickFocus);
}

CSliderCtrlEx::~CSliderCtrlEx()
{
    delete tooltip_;
}

bool CSliderCtrlEx::setPictures(const QByteArray& bar, const QByteArray& tickNormal, const QByteArray& tickDragged)
{
    ImagePack& pack = ImagePack::shared();
    channelPicture_ = pack.loadPixmap(bar);
    thumbNames_[0] = tickNormal;
    thumbNames_[1] = tickDragged;
    packThumbs_[0] = thumbNormal_ = pack.loadImage(tickNormal);
    packThumbs_[1] = thumbDragged_ = pack.loadImage(tickDragged);
    thumbsRatio_ = 1;
    return !channelPicture_.isNull() && !thumbNormal_.isNull() && !thumbDragged_.isNull();
}

void CSliderCtrlEx::setRange(int minimum, int maximum)
{
    minimum_ = minimum;
    // A reversed range collapses to the minimum, because std::clamp needs its low limit not above
    // its high one.
    maximum_ = std::max(minimum, maximum);
    const int before = position_;
    position_ = std::clamp(position_, minimum_, maximum_);
    if (position_ != before)
        valueChanged();
}

// Stored as given and not applied to the current position. Both start at 0, so with the default
// range drags and wheel steps land on 0 until this is called.
void CSliderCtrlEx::setBounds(int low, int high)
{
    low_ = low;
    high_ = high;
}

void CSliderCtrlEx::setPosition(int position, bool repaint)
{
    const int before = position_;
    position_ = std::clamp(position, minimum_, maximum_);
    if (repaint)
        update();
    if (position_ != before)
        valueChanged();
}

void CSliderCtrlEx::moveByUser(int position)
{
    userSet(std::clamp(position, low_, std::max(low_, high_)));
}

void CSliderCtrlEx::valueChanged()
{
    if (!QAccessible::isActive())
        return;
    QAccessibleValueChangeEvent event(this, position_);
    QAccessible::updateAccessibility(&event);
}

void CSliderCtrlEx::setTooltip(const QString& title, const QString& description)
{
    delete tooltip_;
    ControlTooltip::Look look;
    look.delayMs = 1500;
    look.maxWidth = 200;
    look.middle = Qt::white;
    look.end = ControlTooltip::fromBgr(0xE7D7F1);
    tooltip_ = new ControlTooltip(this, title, description, look);
}

// A thumb 15 wide has a half of 7, so in a 200 pixel control the channel runs from 7 to 193. With
// a range of 0 to 100, position 50 puts the thumb's left edge at 93 + 7 - 7 = 93, and position 100
// at 186.
void CSliderCtrlEx::computeGeometry()
{
    client_ = rect();
    const int h = client_.height();
    const int half = thumbWidth_ / 2;
    const int channelLeft = client_.left() + half;
    const int channelRight = rightOf(client_) - half;

    const int b = channelPicture_.height();
    const int channelTop = h < b ? client_.top() : client_.top() + (h - b) / 2;
    const int channelBottom = h < b ? client_.top() + h : channelTop + b;
    channel_ = fromEdges(channelLeft, channelTop, channelRight, channelBottom);

    // A range of one value has nowhere to go: the thumb stays at the start.
    const int span = maximum_ - minimum_;
    const double share = span > 0 ? static_cast<double>(position_) / span : 0.0;
    const int thumbLeft = static_cast<int>(share * (channelRight - channelLeft) + channelLeft) - half;

    // Logical height, so a denser thumb picture keeps its place. The dragged picture sets the
    // height for both, and a control lower than it squeezes the thumb to its own height.
    const int t = static_cast<int>(thumbDragged_.deviceIndependentSize().height());
    const int thumbTop = h < t ? client_.top() : client_.top() + (h - t) / 2;
    const int thumbBottom = h < t ? client_.top() + h : thumbTop + t;
    thumb_ = fromEdges(thumbLeft, thumbTop, thumbLeft + thumbWidth_, thumbBottom);
}

// Needs the channel of an earlier computeGeometry(). With a channel from 7 to 193 and a range of 0
// to 100, x = 101 gives 94 / 186 * 100 = 50.5, cut to 50.
int CSliderCtrlEx::positionOf(int x) const
{
    const int left = channel_.left();
    const int right = rightOf(channel_);
    if (x < left)
        return minimum_;
    if (x > right)
        return maximum_;
    // A control 14 pixels wide has a channel from 7 to 7, which would divide by zero below.
    if (right == left)
        return minimum_;
    return static_cast<int>(static_cast<double>(x - left) / (right - left) * (maximum_ - minimum_) + minimum_);
}

// At position 100 of 0 to 100 in a 200 pixel control the thumb covers 186 to 201, one pixel too
// far, as half of 15 rounds down; it is drawn from 185 instead.
QRect CSliderCtrlEx::drawnThumbRect() const
{
    QRect r = thumb_;
    if (rightOf(r) > rightOf(client_))
        r.moveRight(client_.right());
    return r;
}

void CSliderCtrlEx::redraw()
{
    // A hidden widget gets its resize event only when shown. The buffer
    // takes the ratio of the window's picture it starts from.
    const bool behind = backBufferSlot_ && !backBufferSlot_->isNull();
    const double ratio = behind ? backBufferSlot_->devicePixelRatio() : devicePixelRatioF();
    if (width() > 0 && height() > 0
        && (buffer_.size() != draw::deviceSize(size(), ratio) || buffer_.devicePixelRatio() != ratio))
        buffer_ = draw::deviceImage(size(), ratio);
    if (buffer_.isNull())
        return;
    // Has to come before computeGeometry(), which reads the thumb picture's size.
    if (thumbsRatio_ != ratio) {
        thumbsRatio_ = ratio;
        thumbNormal_ = ArtworkPainter::forRatio(packThumbs_[0], thumbNames_[0], ratio);
        thumbDragged_ = ArtworkPainter::forRatio(packThumbs_[1], thumbNames_[1], ratio);
    }
    computeGeometry();
    buffer_.fill(Qt::transparent);
    QPainter p(&buffer_);
    if (behind)
        draw::copyBackground(p, *backBufferSlot_, pos());
    // The channel is the picture's top-left 1 x 4 pixels stretched.
    if (!channelPicture_.isNull() && channel_.isValid())
        p.drawPixmap(channel_, channelPicture_, QRect(0, 0, 1, std::min(4, channelPicture_.height())));
    const QImage& thumb = dragging_ ? thumbDragged_ : thumbNormal_;
    if (!thumb.isNull())
        p.drawImage(drawnThumbRect(), thumb);
    p.end();
    update();
}

void CSliderCtrlEx::paintEvent(QPaintEvent*)
{
    if (buffer_.isNull())
        return;
    QPainter p(this);
    p.drawImage(QPoint(0, 0), buffer_);
}

void CSliderCtrlEx::resizeEvent(QResizeEvent*)
{
    if (width() > 0 && height() > 0)
        redraw();
}

void CSliderCtrlEx::notifyParent()
{
    if (QWidget* parent = parentWidget()) {
        UmEvent notify(UM_CONTROL_NOTIFY, static_cast<void*>(this));
        QCoreApplication::sendEvent(parent, &notify);
    }
}

// The parent is told last, so its handler finds the new position and the finished buffer. It is
// told even when clamping left the position unchanged.
void CSliderCtrlEx::userSet(int position)
{
    setPosition(position, true);
    redraw();
    notifyParent();
}

void CSliderCtrlEx::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Qt's implicit grab keeps the following moves here, as a capture would.
    setFocus(Qt::MouseFocusReason);
    const QPoint at = event->position().toPoint();
    // Grabbing the thumb leaves the position alone until the first move, which then takes the one
    // under the pointer.
    if (thumb_.contains(at)) {
        dragging_ = true;
    } else if (channel_.contains(at)) {
        const int p = positionOf(at.x());
        // A channel press outside the bounds is dropped, not clamped as a drag is.
        if (p >= low_ && p <= high_) {
            dragging_ = true;
            setPosition(p, true);
            notifyParent();
        }
    }
    redraw();
}

void CSliderCtrlEx::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return;
    moveByUser(positionOf(event->position().toPoint().x()));
}

void CSliderCtrlEx::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    redraw();
}

void CSliderCtrlEx::wheelEvent(QWheelEvent* event)
{
    // One step per event whatever the size of the turn: deltas of -120 and -240 both add 1.
    const int step = event->angleDelta().y() < 0 ? 1 : -1;
    moveByUser(position_ + step);
    event->accept();
}

void CSliderCtrlEx::keyPressEvent(QKeyEvent* event)
{
    // An ignored key goes on to the parent widget.
    if (!keyboardStepping_) {
        event->ignore();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        userSet(std::max(position_ - 1, low_));
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        userSet(std::min(position_ + 1, high_));
        break;
    default:
        event->ignore();
        return;
    }
    event->accept();
}

void CSliderCtrlEx::focusOutEvent(QFocusEvent* event)
{
    // Losing the focus ends a drag, so later moves with the button still held no longer change the
    // position.
    dragging_ = false;
    QWidget::focusOutEvent(event);
}
