#pragma once
#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

class ControlTooltip;

// A horizontal slider drawn from pictures: a channel stretched along the
// control and a thumb moving on it, over a copy of the parent's back buffer.
// It keeps its own range and position and sends UM_CONTROL_NOTIFY to its
// parent (synchronously, parameter the slider) after every change the user
// makes. Rectangles are in client pixels; right and bottom are exclusive.
// Assistive technology reads it as a slider (AccessibleSlider).
class CSliderCtrlEx : public QWidget {
    Q_OBJECT
public:
    explicit CSliderCtrlEx(QWidget* parent);
    ~CSliderCtrlEx() override;

    // Channel as an opaque pixmap, thumbs as images; true when all three loaded.
    bool setPictures(const QByteArray& bar, const QByteArray& tickNormal, const QByteArray& tickDragged);

    void setRange(int minimum, int maximum);
    // The positions a user action may set.
    void setBounds(int low, int high);
    // Clamped to the range, like a slider control does.
    void setPosition(int position, bool repaint);
    // A position set as the user sets it: kept within the bounds, drawn, and
    // told to the parent.
    void moveByUser(int position);
    int position() const { return position_; }
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    void setKeyboardStepping(bool on) { keyboardStepping_ = on; }
    void setBackBufferSlot(const QImage* slot) { backBufferSlot_ = slot; }
    void setTooltip(const QString& title, const QString& description);

    void computeGeometry();
    // Position under client x, from the channel.
    int positionOf(int x) const;
    // Draws the own buffer and schedules a repaint; nothing before the first
    // non-empty size.
    void redraw();

    QRect channelRect() const { return channel_; }
    QRect thumbRect() const { return thumb_; }
    // Where the thumb is drawn: the thumb rectangle kept inside the client.
    QRect drawnThumbRect() const;
    bool isDragging() const { return dragging_; }
    int thumbWidth() const { return thumbWidth_; }
    const QImage& buffer() const { return buffer_; }
    ControlTooltip* tooltip() const { return tooltip_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void userSet(int position);
    void notifyParent();
    void valueChanged();

    int thumbWidth_ = 15;
    QRect client_;
    QRect channel_;
    QRect thumb_;
    int minimum_ = 0;
    int maximum_ = 100;
    int position_ = 0;
    int low_ = 0;
    int high_ = 0;
    bool dragging_ = false;
    bool keyboardStepping_ = false;
    const QImage* backBufferSlot_ = nullptr;
    QImage buffer_;
    QPixmap channelPicture_;
    QByteArray thumbNames_[2];        // normal, dragged
    QImage packThumbs_[2];
    double thumbsRatio_ = 1;
    QImage thumbNormal_;
    QImage thumbDragged_;
    ControlTooltip* tooltip_ = nullptr;
};
