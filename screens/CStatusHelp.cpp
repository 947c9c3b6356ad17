/*
 * Paints a fixed list of mouse and key hints into the window's back buffer and offers one button
 * that leads back to the edit screen. create() makes the button, and layout(), show(), draw() and
 * the two hover handlers use it without a check, so create() has to come first. draw() puts the
 * text down before the button composes itself, as the button takes its background from the host's
 * back buffer slot.
 */
#include "screens/CStatusHelp.h"

#include "screens/ScreenHost.h"
#include "widgets/CButtonImageText.h"
#include "widgets/DrawHelpers.h"

#include <QPainter>

CStatusHelp::CStatusHelp() = default;
CStatusHelp::~CStatusHelp() = default;

bool CStatusHelp::create(ScreenHost& host)
{
    back_ = std::make_unique<CButtonImageText>(host.widget());
    back_->setObjectName(QStringLiteral("back100"));
    back_->setButtonStyle(CButtonImageText::CaptionStyle);
    back_->setCaption(QStringLiteral("돌아가기"));
    back_->setBackBufferSlot(host.backBufferSlot());
    back_->setTooltipDelay(2000);
    back_->setTooltip(QStringLiteral("돌아가기"), QStringLiteral("편집화면으로 돌아갑니다."), 0);
    return CStatus::create(host);
}

void CStatusHelp::layout(int cw, int)
{
    // The right edge stays 13 from the window's: at a width of 500 the button spans 430 to 487.
    back_->setGeometry(cw - 70, 5, 57, 20);
}

bool CStatusHelp::show(bool visible)
{
    back_->setVisible(visible);
    return true;
}

void CStatusHelp::hoverNotify(void*)
{
    back_->compose();
    back_->update();
}

void CStatusHelp::leaveNotify(void*)
{
    back_->compose();
    back_->update();
}

void CStatusHelp::draw(int cw, int, QImage& backBuffer)
{
    struct Line { const char* text; int left; int top; bool heading; };
    // Rows of a block lie 15 apart, so a new hint needs a free top value in its column.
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
        // Keys beyond the first ones in a second column beside them.
        {"P : 미리듣기", 230, 45, false},
        {"L : 구간반복", 230, 60, false},
        {"Q : 고음질", 230, 75, false},
        {"F : 포먼트 유지", 230, 90, false},
        {"V : 보컬 줄이기", 230, 105, false},
        {"+,-로 왔다갔다하면 음질이 손상될 수 있습니다.", 10, 130, true},
        {"그때는 원래대로버튼으로 복원하여 다시 작업을 하시면 됩니다.", 10, 145, true},
        // The practice tools, in two columns below the note.
        {"] / [ : 속도 +1% / −1%", 10, 160, false},
        {". / , : 음높이 +5 / −5센트", 10, 175, false},
        {"T : 속도 연습", 10, 190, false},
        {"CTRL+O : 파일 열기", 10, 205, false},
        {"M : 지금 구간 저장(1~9번)", 200, 160, false},
        {"1~9 : 저장한 구간 선택", 200, 175, false},
        {"SHIFT+M : 저장한 구간 지우기", 200, 190, false},
    };
    {
        // The inner block ends the painter before the button composes itself, so it is no longer
        // active on the buffer by then.
        QPainter g(&backBuffer);
        for (const Line& l : lines)
            drawText(cw - 10, QString::fromUtf8(l.text), 12, false, l.heading ? 0xFFFF0000 : 0xFF424242,
                     draw::AlignNear, draw::HintSingleBitPerPixelGridFit, g, l.left, l.top);
    }
    back_->compose();
    back_->update();
}

void CStatusHelp::controlNotify(void*)
{
    // The sender is not looked at: the back button is the only control made here.
    host_->switchScreen(ScreenId::Edit);
}
