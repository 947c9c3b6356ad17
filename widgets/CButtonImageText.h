#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>

class ControlTooltip;

// The push button of the screens: a child of the main window drawn from four
// state pictures of the image pack (image style) or from a caption (caption
// style) over a copy of the main window's back buffer, so that it looks
// transparent. It reports hover, leave and click to its parent with UmEvents
// whose parameter is the button itself. It never redraws itself on a state
// change: the owner answers the notifications by calling compose() and
// update(). Assistive technology reads it as a push button (AccessibleButton).
class CButtonImageText : public QWidget {
    Q_OBJECT
public:
    enum Style { ImageStyle = 0, CaptionStyle = 2 };
    enum Align { AlignNear = 0, AlignCentre = 1, AlignFar = 2 };

    explicit CButtonImageText(QWidget* parent);
    ~CButtonImageText() override;

    // Loads the four state pictures from the shared image pack; true when all
    // four were found. A missing one shows only the background.
    bool setImages(const QByteArray& disabled, const QByteArray& normal, const QByteArray& hover,
                   const QByteArray& pressed);
    // Redraws the own buffer from the back buffer under the button and the
    // current state.
    void compose();
    // A new tooltip replacing any earlier one. scheme: 0, 1 or 2.
    void setTooltip(const QString& title, const QString& description, int scheme);

    // Where the main window keeps its back buffer; a null image means none.
    void setBackBufferSlot(const QImage* slot) { backBufferSlot_ = slot; }
    void setTooltipDelay(int ms) { tooltipDelay_ = ms; }
    // Named apart from QWidget::setStyle and style(), which mean a QStyle.
    void setButtonStyle(int style) { style_ = style; }
    void setCaption(const QString& caption);
    // Shown as disabled; clicks are still reported, the owner decides.
    void setDisabledFlag(bool on);
    void setFontSize(int px) { fontSize_ = px; }
    void setBold(bool on) { bold_ = on; }
    void setShorten(bool on) { shorten_ = on; }
    void setUnderline(bool on) { underline_ = on; }
    void setTextAlignment(int align) { textAlign_ = align; }
    void setColours(uint32_t normal, uint32_t hover, uint32_t disabled, uint32_t pressed);

    int tooltipDelay() const { return tooltipDelay_; }
    int buttonStyle() const { return style_; }
    const QString& caption() const { return caption_; }
    bool isHovered() const { return hover_; }
    bool isPressed() const { return pressed_; }
    bool disabledFlag() const { return disabled_; }
    ControlTooltip* tooltip() const { return tooltip_; }
    const QImage& buffer() const { return buffer_; }
    // The state picture compose draws now (null for none).
    const QImage& currentImage() const;
    // The caption as the last compose drew it.
    const QString& drawnCaption() const { return drawnCaption_; }

    // One shortening pass over UTF-8 text of at least 4 bytes: one byte
    // shorter or more, whole characters turn into dots.
    static QByteArray shortenOnce(const QByteArray& utf8);

    // Tells the owner of a click (posted), as a mouse click on the button does.
    void click();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void handleLeave();
    void setPressed(bool on);
    // Tells assistive technology that the name or description changed.
    void textsChanged();
    void ensureBuffer();
    void drawCaption(QPainter& p, uint32_t colour, bool underline);

    int fontSize_ = 12;
    bool bold_ = false;
    bool disabled_ = false;
    bool hover_ = false;
    bool pressed_ = false;
    bool shorten_ = true;
    bool underline_ = true;
    bool tracking_ = false;  // a leave is owed to the parent
    int style_ = ImageStyle;
    QString fontFamily_ = QStringLiteral("돋움");
    QString caption_;
    QString drawnCaption_;
    int textAlign_ = AlignNear;
    uint32_t normalColour_ = 0xFF000000;
    uint32_t hoverColour_ = 0xFF000000;
    uint32_t disabledColour_ = 0xFF000000;
    uint32_t pressedColour_ = 0xFF000000;
    void pictureRatio(double ratio);

    QByteArray names_[4];             // disabled, normal, hover, pressed
    QImage packImages_[4];
    double imagesRatio_ = 1;
    QImage imageN_, imageD_, imageO_, imageC_;
    QImage buffer_;
    const QImage* backBufferSlot_ = nullptr;
    ControlTooltip* tooltip_ = nullptr;
    int tooltipDelay_ = 500;
};
