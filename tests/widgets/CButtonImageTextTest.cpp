#include "widgets/CButtonImageText.h"

#include "WidgetTestSupport.h"
#include "widgets/ControlTooltip.h"

#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::RecordingParent;

namespace {

class ButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pack.ok) << "the build puts img_ZEL.cab beside zel";
        button = new CButtonImageText(&parent);
        ASSERT_TRUE(button->setImages("img_ZEL\\btn_save_N.tif", "img_ZEL\\btn_save_D.tif", "img_ZEL\\btn_save_O.tif",
                                      "img_ZEL\\btn_save_C.tif"));
        button->setBackBufferSlot(&parent.backBuffer);
        button->setGeometry(40, 30, 57, 20);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        // Start from the pointer outside the button.
        QTest::mouseMove(&parent, QPoint(5, 5));
        QApplication::processEvents();
        parent.notes.clear();
    }

    // The picture compose would show now, to compare with the state images.
    QImage expected(const char* name) const
    {
        QImage out = parent.backBuffer.copy(button->geometry()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter p(&out);
        p.drawImage(0, 0, ImagePack::shared().loadImage(name));
        return out;
    }

    testsupport::SharedPackFromBuild pack;
    RecordingParent parent;
    CButtonImageText* button = nullptr;
    const QPoint inside{20, 10};
};

} // namespace

TEST_F(ButtonTest, HoverIsSentAtOnceAndComposeDrawsOverTheBackBuffer)
{
    button->compose();
    EXPECT_EQ(button->buffer(), expected("img_ZEL\\btn_save_D.tif"));
    // A transparent corner shows the back buffer under the button.
    EXPECT_EQ(button->buffer().pixel(0, 0), parent.backBuffer.pixel(40, 30));

    QTest::mouseMove(button, inside);
    // Sent, not posted: it has arrived before anything else runs.
    ASSERT_GE(parent.count(UM_BUTTON_HOVER), 1);
    EXPECT_EQ(parent.notes.back().param, static_cast<void*>(button));
    EXPECT_TRUE(button->isHovered());
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    button->compose();
    EXPECT_EQ(button->buffer(), expected("img_ZEL\\btn_save_O.tif"));

    const int before = parent.count(UM_BUTTON_HOVER);
    QTest::mouseMove(button, inside + QPoint(3, 1));
    EXPECT_EQ(parent.count(UM_BUTTON_HOVER), before + 1) << "every move over the button";

    // A moved back buffer is followed through the slot.
    parent.backBuffer = QImage(parent.size(), QImage::Format_ARGB32_Premultiplied);
    parent.backBuffer.fill(Qt::yellow);
    button->compose();
    EXPECT_EQ(button->buffer().pixel(0, 0), QColor(Qt::yellow).rgba());
}

TEST_F(ButtonTest, ClickWithoutMovingIsPostedAndImageStaysUntilCompose)
{
    QTest::mouseMove(button, inside);
    button->compose();
    const QImage hovered = button->buffer();
    QTest::mousePress(button, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(button->isPressed());
    EXPECT_TRUE(button->hasFocus());
    QTest::mouseRelease(button, Qt::LeftButton, {}, inside);
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(parent.count(UM_CONTROL_NOTIFY), 0) << "posted, so not yet delivered";
    EXPECT_EQ(button->buffer(), hovered) << "the button never redraws itself";
    QApplication::processEvents();
    ASSERT_EQ(parent.count(UM_CONTROL_NOTIFY), 1);
    for (const auto& note : parent.notes)
        EXPECT_EQ(note.param, static_cast<void*>(button));
}

TEST_F(ButtonTest, MoveWhilePressedShowsPressedImageThenClicks)
{
    QTest::mouseMove(button, inside);
    QTest::mousePress(button, Qt::LeftButton, {}, inside);
    QTest::mouseMove(button, inside + QPoint(5, 2));
    button->compose();
    EXPECT_EQ(button->buffer(), expected("img_ZEL\\btn_save_C.tif"));
    QTest::mouseRelease(button, Qt::LeftButton, {}, inside + QPoint(5, 2));
    QApplication::processEvents();
    EXPECT_EQ(parent.count(UM_CONTROL_NOTIFY), 1);
}

TEST_F(ButtonTest, PressMovedOffTheButtonGivesNoClick)
{
    QTest::mouseMove(button, inside);
    QTest::mousePress(button, Qt::LeftButton, {}, inside);
    const QPoint outside = QPoint(-20, 5);
    QTest::mouseMove(button, outside);
    EXPECT_FALSE(button->isPressed());
    EXPECT_FALSE(button->isHovered());
    QTest::mouseRelease(button, Qt::LeftButton, {}, outside);
    QTest::mouseMove(&parent, QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_EQ(parent.count(UM_CONTROL_NOTIFY), 0);
    EXPECT_EQ(parent.count(UM_BUTTON_LEAVE), 1) << "one leave for one visit";

    // Coming back and releasing there is no click either: the press was forgotten.
    QTest::mouseMove(button, inside);
    QTest::mouseRelease(button, Qt::LeftButton, {}, inside);
    QApplication::processEvents();
    EXPECT_EQ(parent.count(UM_CONTROL_NOTIFY), 0);
}

TEST_F(ButtonTest, ReleaseOutsideWithoutAMoveIsNoClick)
{
    QTest::mouseMove(button, inside);
    QTest::mousePress(button, Qt::LeftButton, {}, inside);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(200, 100));
    QApplication::processEvents();
    EXPECT_EQ(parent.count(UM_CONTROL_NOTIFY), 0);
}

TEST_F(ButtonTest, LeavePostsOnceAndClearsState)
{
    QTest::mouseMove(button, inside);
    QTest::mousePress(button, Qt::LeftButton, {}, inside);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_FALSE(button->isHovered());
    EXPECT_FALSE(button->isPressed());
    QApplication::sendEvent(button, &leave);
    QApplication::processEvents();
    EXPECT_EQ(parent.count(UM_BUTTON_LEAVE), 1);
    button->compose();
    EXPECT_EQ(button->buffer(), expected("img_ZEL\\btn_save_D.tif"));
}

TEST_F(ButtonTest, DisabledShowsTheDisabledImageAndMissingImagesShowBackground)
{
    button->setDisabledFlag(true);
    QTest::mouseMove(button, inside);
    button->compose();
    EXPECT_EQ(button->buffer(), expected("img_ZEL\\btn_save_N.tif"));

    EXPECT_FALSE(button->setImages("img_ZEL\\nothing_N.tif", "x", "y", "z"));
    button->compose();
    EXPECT_EQ(button->buffer(), parent.backBuffer.copy(button->geometry()).convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

TEST(CButtonImageText, ComposeWithoutBackBufferSlotDoesNothing)
{
    RecordingParent parent;
    CButtonImageText button(&parent);
    button.setGeometry(0, 0, 57, 20);
    const QImage before = button.buffer();
    button.compose();
    EXPECT_EQ(button.buffer(), before);
}

TEST(CButtonImageText, ShorteningTurnsWholeCharactersIntoDots)
{
    struct Case {
        const char* what;
        QString text;
        QStringList passes;  // results of successive passes
    };
    const Case cases[] = {
        {"latin ends in two dots", QStringLiteral("abcdefgh"),
         {"abcde..", "abcd..", "abc..", "ab..", "a.."}},
        {"korean keeps whole characters", QStringLiteral("가나다라"),
         {QStringLiteral("가나다."), QStringLiteral("가나.."), QStringLiteral("가..."), QStringLiteral("가.."),
          QStringLiteral("...")}},
        {"latin before korean", QStringLiteral("ab가"), {QStringLiteral("ab.")}},
        {"korean before latin pair", QStringLiteral("가나ab"), {QStringLiteral("가..."), QStringLiteral("가..")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray text = c.text.toUtf8();
        for (const QString& expected : c.passes) {
            const QByteArray next = CButtonImageText::shortenOnce(text);
            EXPECT_LT(next.size(), text.size());
            EXPECT_EQ(QString::fromUtf8(next), expected);
            EXPECT_TRUE(QString::fromUtf8(next).toUtf8() == next) << "valid UTF-8";
            text = next;
        }
        if (text.size() < 4) {
            EXPECT_EQ(CButtonImageText::shortenOnce(text), text) << "short texts stay";
        }
    }
}

TEST(CButtonImageText, CaptionStyleFitsShortensAndUnderlinesOnHover)
{
    testsupport::SharedPackFromBuild pack;
    RecordingParent parent;
    parent.backBuffer.fill(Qt::white);
    CButtonImageText button(&parent);
    button.setButtonStyle(CButtonImageText::CaptionStyle);
    button.setBackBufferSlot(&parent.backBuffer);
    button.setGeometry(10, 10, 80, 20);
    button.setCaption(QStringLiteral("돌아가기"));
    button.compose();
    EXPECT_EQ(button.drawnCaption(), QStringLiteral("돌아가기"));
    const QImage normal = button.buffer();
    int darkest = 255;
    for (int x = 0; x < normal.width(); ++x)
        for (int y = 0; y < normal.height(); ++y)
            darkest = std::min(darkest, qGray(normal.pixel(x, y)));
    EXPECT_LT(darkest, 40) << "black text";

    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    QTest::mouseMove(&button, QPoint(5, 5));
    button.compose();
    EXPECT_NE(button.buffer(), normal) << "underlined while hovered";

    button.setGeometry(10, 10, 30, 20);
    button.setCaption(QStringLiteral("abcdefghijkl"));
    button.compose();
    EXPECT_TRUE(button.drawnCaption().endsWith(QStringLiteral("..")));
    EXPECT_FALSE(button.drawnCaption().endsWith(QStringLiteral("...")));
    button.setCaption(QStringLiteral("가나다라마바사아"));
    button.compose();
    const QString korean = button.drawnCaption();
    EXPECT_TRUE(korean.endsWith(QLatin1Char('.')));
    EXPECT_EQ(QString::fromUtf8(korean.toUtf8()), korean);
    for (QChar ch : korean)
        EXPECT_TRUE(ch == QLatin1Char('.') || QStringLiteral("가나다라마바사아").contains(ch));
}
