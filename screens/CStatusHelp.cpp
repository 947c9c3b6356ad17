#include "screens/CStatusHelp.h"

#include "app/CDlgZEL.h"
#include "widgets/DrawHelpers.h"

#include <QPainter>

void CStatusHelp::draw(int cw, int, QImage& backBuffer)
{
    struct Line { const char* text; int left; int top; bool heading; };
    static const Line lines[] = {
        {"마우스", 10, 5, true},
        {"왼쪽클릭(그래프) : 구간설정(시작)", 60, 5, false},
        {"오른쪽클릭(그래프) : 구간설정(끝)", 60, 20, false},
        {"단축키", 10, 45, true},
        {"SPACE : 재생 및 정지", 60, 45, false},
        {"CTRL+A : 전구간선택", 60, 60, false},
        {"HOME : 시작위치 보기", 60, 75, false},
        {"END : 끝위치 보기", 60, 90, false},
        {"F1 : 도움말 보기", 60, 105, false},
        {"+,-로 왔다갔다하면 음질이 손상될 수 있습니다.", 10, 130, true},
        {"그때는 원래대로버튼으로 복원하여 다시 작업을 하시면 됩니다.", 10, 145, true},
    };
    QPainter g(&backBuffer);
    for (const Line& l : lines)
        drawText(cw - 10, QString::fromUtf8(l.text), 12, false, l.heading ? 0xFFFF0000 : 0xFF424242, draw::AlignNear,
                 draw::HintSingleBitPerPixelGridFit, g, l.left, l.top);
}

void CStatusHelp::controlNotify(void*)
{
    window_->switchScreen(2);
}
