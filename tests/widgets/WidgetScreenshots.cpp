// Headless pictures of the widgets for a person to look at, written to
// ZEL_SCREENSHOT_DIR or else to screenshots/ in the build folder.
#include "WidgetTestSupport.h"
#include "widgets/CButtonImageText.h"
#include "widgets/CSliderCtrlEx.h"
#include "widgets/ControlTooltip.h"

#include <QDir>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QString screenshotDir()
{
    // A variable that is set but empty counts as unset. The fallback is joined at compile time, so
    // ZEL_BUILD_DIR must itself be a string literal.
    const QString dir = qEnvironmentVariable("ZEL_SCREENSHOT_DIR");
    return dir.isEmpty() ? QStringLiteral(ZEL_BUILD_DIR "/screenshots") : dir;
}

QImage zoom(const QImage& image, int factor)
{
    // Fast scaling takes the nearest pixel: with factor 2 each pixel becomes a sharp 2 x 2 block,
    // and a one-pixel border stays easy to judge.
    return image.scaled(image.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

} // namespace

TEST(WidgetScreenshots, ButtonsSliderAndDropPicture)
{
    const QString dir = screenshotDir();
    QDir().mkpath(dir);
    testsupport::SharedPackFromBuild pack;
    ASSERT_TRUE(pack.ok);

    const char* bases[] = {"btn_save", "btn_init", "btn_add", "btn_sub", "btn_play", "btn_stop", "btn_help", "btn_change"};
    // On white, a corner filled with white would look the same as a transparent one; yellow tells
    // them apart.
    for (const QColor background : {QColor(Qt::white), QColor(0xFF, 0xFF, 0x00)}) {
        testsupport::RecordingParent parent;
        parent.resize(560, 240);
        parent.backBuffer = QImage(parent.size(), QImage::Format_ARGB32_Premultiplied);
        parent.backBuffer.fill(background);
        QImage sheet(parent.size(), QImage::Format_ARGB32_Premultiplied);
        sheet.fill(background);
        QPainter sp(&sheet);
        // Columns: normal, hover, pressed, disabled.
        int y = 8;
        for (const char* base : bases) {
            // The sizes match what ArtworkPainter draws: 114 x 40 for btn_change, 57 x 20 for the
            // rest. Seven small rows of 24 start at y = 8, so the large one spans 176 to 216,
            // inside the sheet's 240.
            const bool large = QByteArray(base) == "btn_change";
            for (int state = 0; state < 4; ++state) {
                // A new button for each state, so no hover or press is carried over from the
                // column before.
                CButtonImageText button(&parent);
                const QByteArray b = QByteArray("img_ZEL\\") + base;
                // In ArtworkPainter's table _N is the disabled picture, _D the normal one, _O
                // hover and _C pressed, so the order here is not that of the columns.
                button.setImages(b + "_N.tif", b + "_D.tif", b + "_O.tif", b + "_C.tif");
                button.setBackBufferSlot(&parent.backBuffer);
                button.setGeometry(8 + state * 130, y, large ? 114 : 57, large ? 40 : 20);
                button.show();
                parent.show();
                // The window has to be exposed before mouse events are simulated on it.
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
                if (state == 1 || state == 2)
                    QTest::mouseMove(&button, QPoint(5, 5));
                if (state == 2) {
                    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
                    QTest::mouseMove(&button, QPoint(6, 5));
                }
                if (state == 1) {
                    EXPECT_TRUE(button.isHovered()) << base;
                }
                button.setDisabledFlag(state == 3);
                // Composes at once with the state just set, without waiting for a paint event.
                // Parent and sheet have the same size, so the button's position serves for both.
                button.compose();
                sp.drawImage(button.pos(), button.buffer());
                // Ends the press before the button is destroyed, so the next one does not start
                // with the mouse held.
                if (state == 2)
                    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(6, 5));
            }
            y += large ? 46 : 24;
        }
        sp.end();
        zoom(sheet, 2).save(dir + (background == Qt::white ? "/buttons_white.png" : "/buttons_yellow.png"));
    }

    {
        testsupport::RecordingParent parent;
        parent.resize(200, 160);
        parent.backBuffer = QImage(parent.size(), QImage::Format_ARGB32_Premultiplied);
        parent.backBuffer.fill(Qt::white);
        QImage sheet(parent.size(), QImage::Format_ARGB32_Premultiplied);
        sheet.fill(Qt::white);
        QPainter sp(&sheet);
        const int positions[] = {0, 50, 100};
        for (int i = 0; i < 3; ++i) {
            for (int dragged = 0; dragged < 2; ++dragged) {
                CSliderCtrlEx slider(&parent);
                slider.setPictures("img_ZEL\\slider_bar.bmp", "img_ZEL\\slider_tick_D.bmp", "img_ZEL\\slider_tick_C.bmp");
                slider.setBackBufferSlot(&parent.backBuffer);
                slider.setRange(0, 100);
                slider.setBounds(0, 100);
                slider.setPosition(positions[i], false);
                // Rows at rest and dragged alternate: position 50 while dragged has i = 1 and
                // dragged = 1, so it sits at y = 8 + 3 * 24 = 80.
                slider.setGeometry(50, 8 + (i * 2 + dragged) * 24, 100, 20);
                slider.show();
                parent.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
                if (dragged) {
                    // The geometry is computed before the thumb's rectangle is read, so the press
                    // lands on the thumb wherever the position set above puts it.
                    slider.computeGeometry();
                    const QPoint onThumb = slider.thumbRect().center();
                    QTest::mousePress(&slider, Qt::LeftButton, {}, onThumb);
                }
                slider.redraw();
                sp.drawImage(slider.pos(), slider.buffer());
            }
        }
        sp.end();
        zoom(sheet, 3).save(dir + "/slider.png");
    }

    {
        // The drop screen as it will look: picture centred, two red lines at
        // the middle.
        const QImage drop = ImagePack::shared().loadImage("img_ZEL\\dragdrop.tif");
        ASSERT_FALSE(drop.isNull());
        QImage screen(480, 320, QImage::Format_ARGB32_Premultiplied);
        screen.fill(Qt::white);
        QPainter p(&screen);
        p.drawImage((screen.width() - drop.width()) / 2, (screen.height() - drop.height()) / 2, drop);
        QFont font(QStringLiteral("돋움"));
        font.setPixelSize(12);
        p.setFont(font);
        // fromRgba() keeps the alpha, here 0x96 or 150 of 255; the QColor constructor taking a
        // QRgb would ignore it.
        p.setPen(QColor::fromRgba(0x96FF0000));
        const int ch = screen.height();
        // With ch = 320 the lines are centred at y = 152 and 172. A picture 150 high starts at y =
        // 85, so the band its dashed edge leaves free, rows 56 to 97, falls on 141 to 182, right
        // behind the text.
        p.drawText(QRect(0, (ch - 40) / 2, screen.width(), 24), Qt::AlignCenter,
                   QStringLiteral("음악 및 동영상파일을 끌어오기( wav, avi, mov, mpg, mp3... )"));
        p.drawText(QRect(0, ch / 2, screen.width(), 24), Qt::AlignCenter,
                   QStringLiteral("* 동영상 불러오기 실패시 통합코덱을 깔고 다시 시도해주세요 *"));
        p.end();
        zoom(screen, 2).save(dir + "/drop.png");
    }

    {
        testsupport::RecordingParent parent;
        CButtonImageText button(&parent);
        button.setTooltip(QStringLiteral("저장하기"), QStringLiteral("선택된 구간을 저장합니다.(mp3)"), 0);
        button.tooltip()->popUpAt(QPoint(10, 10));
        // grab() renders the widget itself, so there is no wait for exposure here.
        zoom(button.tooltip()->grab().toImage(), 3).save(dir + "/tooltip_button.png");
        CSliderCtrlEx slider(&parent);
        slider.setTooltip(QStringLiteral("위치조절"), QStringLiteral("재생위치를 조절합니다."));
        slider.tooltip()->popUpAt(QPoint(10, 10));
        zoom(slider.tooltip()->grab().toImage(), 3).save(dir + "/tooltip_slider.png");
    }
}
