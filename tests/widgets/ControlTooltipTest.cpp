/*
 * Checks the tooltip's colour arithmetic, the settings it receives from the button and from the
 * slider, and when it appears and disappears. A control creates its tip in setTooltip() and hands
 * over its own delay, colour scheme and maximum width, so the same class is tested with two sets
 * of values. The last test runs the timing for real: a mouse move starts the wait, and a press or
 * a leave event ends the display.
 */
#include "widgets/ControlTooltip.h"

#include "WidgetTestSupport.h"
#include "widgets/CButtonImageText.h"
#include "widgets/CSliderCtrlEx.h"

#include <QTest>
#include <gtest/gtest.h>

using testsupport::RecordingParent;

TEST(ControlTooltip, ColourConversions)
{
    // The lowest byte is red and the highest blue, so 0xEFDACA splits into red CA, green DA and
    // blue EF.
    EXPECT_EQ(ControlTooltip::fromBgr(0xEFDACA), QColor(0xCA, 0xDA, 0xEF));
    EXPECT_EQ(ControlTooltip::schemeEnd(0), QColor(0xCA, 0xDA, 0xEF));
    EXPECT_EQ(ControlTooltip::schemeEnd(1), QColor(0xF1, 0xD7, 0xE7));
    EXPECT_EQ(ControlTooltip::schemeEnd(2), QColor(0xE7, 0xDD, 0xFA));
    // Every channel of the three end colours is at least 0x80, so doubling saturates them all and
    // the middle becomes white.
    for (int scheme = 0; scheme < 3; ++scheme)
        EXPECT_EQ(ControlTooltip::doubledMiddle(ControlTooltip::schemeEnd(scheme)), QColor(Qt::white));
    // Each channel is doubled and capped at 255: 0x7F gives 0xFE, while 0x80 would give 0x100 and
    // stops at 0xFF.
    EXPECT_EQ(ControlTooltip::doubledMiddle(QColor(0x10, 0x7F, 0x80)), QColor(0x20, 0xFE, 0xFF));
}

TEST(ControlTooltip, ButtonTooltipTextsColoursAndDelays)
{
    RecordingParent parent;
    CButtonImageText button(&parent);
    EXPECT_EQ(button.tooltip(), nullptr);
    button.setTooltip(QStringLiteral("first"), QStringLiteral("one"), 1);
    ASSERT_NE(button.tooltip(), nullptr);
    EXPECT_EQ(button.tooltip()->delay(), 500) << "the button's own default";

    // The delay is set before the second setTooltip(), and the tip read after that call must carry
    // it.
    button.setTooltipDelay(2000);
    button.setTooltip(QStringLiteral("저장하기"), QStringLiteral("선택된 구간을 저장합니다.(mp3)"), 0);
    const ControlTooltip* tip = button.tooltip();
    ASSERT_NE(tip, nullptr);
    // No event loop runs between the two calls, so a first tip merely scheduled for deletion would
    // still be counted here.
    EXPECT_EQ(button.findChildren<ControlTooltip*>().size(), 1) << "the second replaces the first";
    EXPECT_EQ(tip->title(), QStringLiteral("저장하기"));
    EXPECT_EQ(tip->description(), QStringLiteral("선택된 구간을 저장합니다.(mp3)"));
    EXPECT_EQ(tip->delay(), 2000);
    EXPECT_EQ(tip->textColour(), QColor(0x66, 0x66, 0x66));
    EXPECT_EQ(tip->beginColour(), QColor(Qt::white));
    EXPECT_EQ(tip->middleColour(), QColor(Qt::white));
    EXPECT_EQ(tip->endColour(), QColor(0xCA, 0xDA, 0xEF));
    EXPECT_EQ(tip->maxWidth(), 500);
}

TEST(ControlTooltip, SliderTooltip)
{
    RecordingParent parent;
    CSliderCtrlEx slider(&parent);
    slider.setTooltip(QStringLiteral("x"), QStringLiteral("y"));
    slider.setTooltip(QStringLiteral("위치조절"), QStringLiteral("재생위치를 조절합니다."));
    EXPECT_EQ(slider.findChildren<ControlTooltip*>().size(), 1);
    const ControlTooltip* tip = slider.tooltip();
    EXPECT_EQ(tip->title(), QStringLiteral("위치조절"));
    EXPECT_EQ(tip->description(), QStringLiteral("재생위치를 조절합니다."));
    // The slider passes no delay or scheme here, so these are its own values: 1500 ms, the end
    // colour of scheme 1, and a width of 200 where the button has 500.
    EXPECT_EQ(tip->delay(), 1500);
    EXPECT_EQ(tip->middleColour(), QColor(Qt::white));
    EXPECT_EQ(tip->endColour(), QColor(0xF1, 0xD7, 0xE7));
    EXPECT_EQ(tip->maxWidth(), 200);
}

TEST(ControlTooltip, ShowsAfterRestingAndHidesOnLeaveAndPress)
{
    RecordingParent parent;
    CButtonImageText button(&parent);
    button.setGeometry(20, 20, 57, 20);
    // A short delay keeps the test quick, yet leaves the tip pending and not visible right after
    // the move.
    button.setTooltipDelay(50);
    button.setTooltip(QStringLiteral("듣기"), QStringLiteral("선택된 구간을 재생시킵니다."), 0);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    ControlTooltip* tip = button.tooltip();

    QTest::mouseMove(&button, QPoint(10, 10));
    EXPECT_FALSE(tip->isVisible());
    EXPECT_TRUE(tip->isPending());
    ASSERT_TRUE(testsupport::waitFor([&] { return tip->isVisible(); }));
    // Two lines of grey text on the shaded background: the top is white, the
    // bottom close to the end colour.
    const QImage shot = tip->grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 1), QColor(Qt::white));
    const QColor bottom = shot.pixelColor(shot.width() - 3, shot.height() - 2);
    // The sampled row lies just above the bottom, where the shading has not quite reached its end.
    // Red falls from FF to CA, 53 steps, and blue only from FF to EF, 16 steps, hence the wider
    // tolerance for red.
    EXPECT_NEAR(bottom.blue(), 0xEF, 6);
    EXPECT_NEAR(bottom.red(), 0xCA, 12);

    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(tip->isVisible());
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(10, 10));

    // A slightly different point, so that the pointer really moves and the wait starts again after
    // the press.
    QTest::mouseMove(&button, QPoint(12, 10));
    ASSERT_TRUE(testsupport::waitFor([&] { return tip->isVisible(); }));
    // The leave event is sent directly, so the result does not depend on where the real pointer
    // is.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(tip->isVisible());
    EXPECT_FALSE(tip->isPending());
}
