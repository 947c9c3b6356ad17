#include "screens/CStatusWait.h"

#include "widgets/DrawHelpers.h"
#include "widgets/ImagePack.h"

#include <QPainter>

CStatusWait::CStatusWait() : picture_(ImagePack::shared().loadImage("img_ZEL\\dragdrop.tif")) {}

void CStatusWait::release()
{
    picture_ = QImage();
}

void CStatusWait::draw(int cw, int ch, QImage& backBuffer)
{
    QPainter g(&backBuffer);
    if (!picture_.isNull())
        g.drawImage((cw - picture_.width()) / 2, (ch - picture_.height()) / 2, picture_);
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
