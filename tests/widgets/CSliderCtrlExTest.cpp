/*
 * Drives the slider with real pictures from the image pack, placed inside a parent that records
 * the messages it receives. Positions become pixels through computeGeometry(), and positionOf()
 * turns pixels back into positions, so the tests check both directions along with the drawn
 * buffer. User input by wheel, key or mouse must move the position and notify the parent, while
 * setPosition() called from outside must stay silent. The fixture brings each test to the same
 * start: range and bounds 0 to 100, position 0, parent shown and its notes empty.
 */
#include "widgets/CSliderCtrlEx.h"

#include "WidgetTestSupport.h"
#include "widgets/ControlTooltip.h"

#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using testsupport::RecordingParent;

namespace {

class SliderTest : public ::testing::Test {
protected:
    // The pack has to be ready before setPictures() can load from it, and the geometry needs both
    // the pictures and the widget's size. The notes are cleared last, so that the counts in the
    // tests start from zero whatever the setup caused. A failed ASSERT here also skips the test
    // body.
    void SetUp() override
    {
        ASSERT_TRUE(pack.ok);
        slider = new CSliderCtrlEx(&parent);
        ASSERT_TRUE(slider->setPictures("img_ZEL\\slider_bar.bmp", "img_ZEL\\slider_tick_D.bmp",
                                        "img_ZEL\\slider_tick_C.bmp"));
        slider->setBackBufferSlot(&parent.backBuffer);
        slider->setRange(0, 100);
        slider->setBounds(0, 100);
        slider->setKeyboardStepping(true);
        slider->setPosition(0, true);
        slider->setGeometry(100, 90, 100, 20);
        slider->computeGeometry();
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        parent.notes.clear();
    }

    // Sends one wheel event straight to the slider and returns once it is handled. Only the angle
    // delta is set; a negative deltaY means the wheel turned toward the user.
    void wheel(int deltaY)
    {
        const QPointF at(50, 10);
        QWheelEvent e(at, slider->mapToGlobal(at), QPoint(), QPoint(0, deltaY), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &e);
    }

    int notifies() const { return parent.count(UM_CONTROL_NOTIFY); }

    testsupport::SharedPackFromBuild pack;
    RecordingParent parent;
    // Owned by parent through Qt's parent-child relation, so the fixture does not delete it.
    CSliderCtrlEx* slider = nullptr;
};

} // namespace

TEST_F(SliderTest, GeometryAtStartMiddleAndEnd)
{
    // Integer half of the thumb: 15 / 2 = 7. The channel is inset by that much on both sides, so
    // it runs from 7 to 93 and is 86 pixels wide.
    const int half = slider->thumbWidth() / 2;
    ASSERT_EQ(slider->thumbWidth(), 15);
    EXPECT_EQ(slider->channelRect().left(), half);
    EXPECT_EQ(slider->channelRect().x() + slider->channelRect().width(), 100 - half);
    // The channel keeps its picture's height, centred.
    const QImage bar = ImagePack::shared().loadImage("img_ZEL\\slider_bar.bmp");
    EXPECT_EQ(slider->channelRect().height(), bar.height());
    EXPECT_EQ(slider->channelRect().top(), (20 - bar.height()) / 2);

    EXPECT_EQ(slider->thumbRect().left(), 0) << "at 0 the thumb starts at the client's left";
    EXPECT_EQ(slider->thumbRect().width(), 15);

    // setPosition() is followed by computeGeometry() wherever a rectangle is read back, so that
    // the rectangle belongs to the new position.
    slider->setPosition(50, false);
    slider->computeGeometry();
    EXPECT_EQ(slider->thumbRect().left(), 43);  // 0.5 x 86 + 7 - 7

    // At the end the thumb starts at 86 + 7 - 7 = 86, and 86 + 15 = 101 exceeds the client width
    // of 100. The drawn rectangle ends at 100, so column 99 holds the picture's last column, 14.
    slider->setPosition(100, false);
    slider->computeGeometry();
    EXPECT_EQ(slider->thumbRect().x() + slider->thumbRect().width(), 101) << "computed one pixel beyond";
    EXPECT_EQ(slider->drawnThumbRect().x() + slider->drawnThumbRect().width(), 100) << "drawn inside";
    slider->redraw();
    // The dragged and normal thumbs are opaque: the last column shows the thumb.
    const QImage thumb = ImagePack::shared().loadImage("img_ZEL\\slider_tick_D.bmp");
    EXPECT_EQ(slider->buffer().pixel(99, 10), thumb.pixel(14, 10));

    // Mapping points back.
    slider->computeGeometry();
    // Points beyond the channel are clamped: x = 0 lies left of 7 and x = 99 right of 93. In
    // between, (50 - 7) / 86 is exactly one half, which gives 50.
    EXPECT_EQ(slider->positionOf(0), 0);
    EXPECT_EQ(slider->positionOf(99), 100);
    EXPECT_EQ(slider->positionOf(50), 50);
}

TEST_F(SliderTest, ChannelIsStretchedFromTheBarsCornerOverTheBackBuffer)
{
    // Moves the thumb to the right end, away from columns 2 and 20 that are sampled below.
    slider->setPosition(100, false);
    slider->redraw();
    const QImage& buffer = slider->buffer();
    const QRect channel = slider->channelRect();
    const QImage bar = ImagePack::shared().loadImage("img_ZEL\\slider_bar.bmp");
    // Every channel column repeats the picture's first column, row for row.
    for (int y = channel.top(); y < channel.top() + channel.height(); ++y) {
        // Four source rows are spread over the channel's height. With a height of 8, for example,
        // destination rows 0 and 1 show source row 0, and rows 6 and 7 show row 3.
        const int sourceRow = (y - channel.top()) * 4 / channel.height();
        EXPECT_EQ(buffer.pixel(20, y), bar.pixel(0, sourceRow)) << "row " << y;
    }
    // Outside channel and thumb the parent's back buffer shows.
    EXPECT_EQ(buffer.pixel(2, 1), parent.backBuffer.pixel(102, 91));
}

TEST(CSliderCtrlEx, LowControlUsesItsWholeHeight)
{
    testsupport::SharedPackFromBuild pack;
    RecordingParent parent;
    // Declared after parent and therefore destroyed first. In the other order the parent would
    // delete an object that lives on the stack.
    CSliderCtrlEx slider(&parent);
    slider.setPictures("img_ZEL\\slider_bar.bmp", "img_ZEL\\slider_tick_D.bmp", "img_ZEL\\slider_tick_C.bmp");
    slider.setGeometry(0, 0, 100, 3);
    slider.computeGeometry();
    EXPECT_EQ(slider.channelRect().top(), 0);
    EXPECT_EQ(slider.channelRect().height(), 3);
    EXPECT_EQ(slider.thumbRect().height(), 3);

    // A range of a single value must not divide by zero.
    slider.setRange(5, 5);
    slider.setPosition(5, false);
    slider.computeGeometry();
    EXPECT_EQ(slider.thumbRect().left(), 0);
}

TEST_F(SliderTest, WheelAndArrowsStopAtTheBoundsAndAlwaysNotify)
{
    // Bounds narrower than the range, so that a single step from 11 already reaches a limit.
    slider->setBounds(10, 12);
    slider->setPosition(11, false);
    wheel(-120);  // toward the user: forward
    EXPECT_EQ(slider->position(), 12);
    EXPECT_EQ(notifies(), 1) << "sent, so already there";
    wheel(-120);
    EXPECT_EQ(slider->position(), 12);
    EXPECT_EQ(notifies(), 2);
    // Goes 12, 11, 10 and then stays at 10. The third turn changes nothing but still adds a
    // notification, giving 2 + 3 = 5.
    wheel(120);
    wheel(120);
    wheel(120);
    EXPECT_EQ(slider->position(), 10);
    EXPECT_EQ(notifies(), 5);

    // Right and Down step forward, Left and Up step back. Six key presses, two of them against a
    // bound, raise the count from 5 to 11.
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->position(), 11);
    QTest::keyClick(slider, Qt::Key_Down);
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->position(), 12);
    QTest::keyClick(slider, Qt::Key_Up);
    QTest::keyClick(slider, Qt::Key_Left);
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(slider->position(), 10);
    EXPECT_EQ(notifies(), 11);
    for (const auto& note : parent.notes)
        EXPECT_EQ(note.param, static_cast<void*>(slider));

    slider->setKeyboardStepping(false);
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->position(), 10);
    EXPECT_EQ(notifies(), 11);
}

TEST_F(SliderTest, ClicksOnChannelThumbAndElsewhere)
{
    const int channelY = slider->channelRect().center().y();
    // On the channel: jump there, notify, drag.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(50, channelY));
    EXPECT_EQ(slider->position(), 50);
    EXPECT_TRUE(slider->isDragging());
    EXPECT_EQ(notifies(), 1);
    // x = 93 is the channel's right end and gives 100; x = -40 is outside the widget and is
    // clamped to 0. Each move adds one notification to the one from the press.
    QTest::mouseMove(slider, QPoint(93, channelY));
    EXPECT_EQ(slider->position(), 100);
    QTest::mouseMove(slider, QPoint(-40, channelY));
    EXPECT_EQ(slider->position(), 0);
    EXPECT_EQ(notifies(), 3);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(-40, channelY));
    EXPECT_FALSE(slider->isDragging());

    // On the thumb: a drag without a jump.
    slider->setPosition(50, false);
    slider->computeGeometry();
    // Two pixels inside the thumb's left edge, at x = 45. A jump to that point would give about
    // 44, so a position still at 50 proves there was none.
    const QPoint onThumb(slider->thumbRect().left() + 2, 1);
    QTest::mousePress(slider, Qt::LeftButton, {}, onThumb);
    EXPECT_TRUE(slider->isDragging());
    EXPECT_EQ(slider->position(), 50);
    EXPECT_EQ(notifies(), 3);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, onThumb);

    // Outside the bounds the channel click does nothing.
    slider->setBounds(0, 40);
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(80, channelY));
    EXPECT_FALSE(slider->isDragging());
    EXPECT_EQ(slider->position(), 50);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(80, channelY));
    EXPECT_EQ(notifies(), 3);
}

TEST_F(SliderTest, FocusLossEndsTheDrag)
{
    const int channelY = slider->channelRect().center().y();
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(30, channelY));
    ASSERT_TRUE(slider->isDragging());
    const int at = slider->position();
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(slider, &out);
    EXPECT_FALSE(slider->isDragging());
    const int before = notifies();
    // x = 80 would change the position if the drag were still active.
    QTest::mouseMove(slider, QPoint(80, channelY));
    EXPECT_EQ(slider->position(), at);
    EXPECT_EQ(notifies(), before);
}

TEST_F(SliderTest, OutsidePositionChangesNotifyNobody)
{
    slider->setPosition(70, true);
    slider->setPosition(500, true);
    EXPECT_EQ(slider->position(), 100) << "kept inside the range";
    EXPECT_EQ(notifies(), 0);
}
