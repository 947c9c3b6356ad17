/*
 * Draws the centred drop picture with hint, version and credit lines over it. The picture is kept
 * twice: as loaded from the image pack, and as last fitted to a device pixel ratio, which draw()
 * renews when the buffer's ratio differs.
 */
#include "screens/CStatusWait.h"

#include "widgets/ArtworkPainter.h"
#include "widgets/DrawHelpers.h"
#include "widgets/ImagePack.h"

#include <QPainter>

namespace {
const QByteArray kPicture = "img_ZEL\\dragdrop.tif";
}

// picture_ starts as a copy of packPicture_, which is declared first and therefore already
// initialised.
CStatusWait::CStatusWait() : packPicture_(ImagePack::shared().loadImage(kPicture)), picture_(packPicture_) {}

void CStatusWait::release()
{
    packPicture_ = QImage();
    picture_ = QImage();
}

void CStatusWait::draw(int cw, int ch, QImage& backBuffer)
{
    if (picture_.devicePixelRatio() != backBuffer.devicePixelRatio())
        picture_ = ArtworkPainter::forRatio(packPicture_, kPicture, backBuffer.devicePixelRatio());
    QPainter g(&backBuffer);
    if (!picture_.isNull()) {
        // Centring uses the logical size: 400 pixels at ratio 2 count as 200, so a width of 500
        // gives a left edge of 150.
        const QSize size = picture_.deviceIndependentSize().toSize();
        g.drawImage((cw - size.width()) / 2, (ch - size.height()) / 2, picture_);
    }
    const int hint = draw::HintSingleBitPerPixelGridFit;
    drawText(cw, QStringLiteral("음악 및 동영상파일을 끌어오기( wav, avi, mov, mpg, mp3... )"), 12, false, 0x96FF0000,
             draw::AlignCenter, hint, g, 0, (ch - 40) / 2);
    drawText(cw, QStringLiteral("* 동영상 불러오기 실패시 통합코덱을 깔고 다시 시도해주세요 *"), 12, false, 0x96FF0000,
             draw::AlignCenter, hint, g, 0, ch / 2);
    drawText(cw - 10, QStringLiteral("Ver %1").arg(QStringLiteral("0.03")), 12, false, 0xFF424242, draw::AlignFar, hint,
             g, 0, 5);
    drawText(cw - 10, QStringLiteral("- 080621 : 특정파일에서 저장 안되는 문제를 수정하였습니다."), 12, false,
             0xFF424242, draw::AlignNear, hint, g, 0, ch - 35);
    drawText(cw - 10, creditLine(), 12, false, 0xFF424242, draw::AlignFar, hint, g, 0, ch - 20);
}
