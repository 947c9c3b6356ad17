// What a screen reader finds on the edit screen: the tree of accessible
// interfaces under the main window, walked as assistive technology walks it.
// Offscreen Qt never turns accessibility on (QAccessible::setActive and an
// update handler change nothing there), so no change is announced here: the
// tests read the tree afresh after each change, as a reader does when told.
// atspi_check.sh hears the announcements over a real accessibility bus.
#include "UserWindow.h"

#include "widgets/CSliderCtrlEx.h"
#include "widgets/PaintedArea.h"

#include <QAccessible>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <vector>

using testsupport::UserWindow;

namespace {

// Every interface under root, depth first, as child() and childCount() give them.
void collect(QAccessibleInterface* iface, std::vector<QAccessibleInterface*>& out)
{
    out.push_back(iface);
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        EXPECT_NE(child, nullptr) << "child " << i << " of " << iface->text(QAccessible::Name).toStdString();
        if (!child)
            continue;
        // The tree is consistent both ways, or a reader gets lost in it.
        EXPECT_EQ(child->parent(), iface);
        EXPECT_EQ(iface->indexOfChild(child), i);
        collect(child, out);
    }
}

std::vector<QAccessibleInterface*> treeOf(QWidget* window)
{
    std::vector<QAccessibleInterface*> out;
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
    EXPECT_NE(root, nullptr);
    if (root)
        collect(root, out);
    return out;
}

std::vector<QAccessibleInterface*> named(const std::vector<QAccessibleInterface*>& tree, const QString& name)
{
    std::vector<QAccessibleInterface*> out;
    for (QAccessibleInterface* iface : tree) {
        if (iface->text(QAccessible::Name) == name)
            out.push_back(iface);
    }
    return out;
}

QAccessibleInterface* withRole(const std::vector<QAccessibleInterface*>& tree, QAccessible::Role role)
{
    QAccessibleInterface* found = nullptr;
    for (QAccessibleInterface* iface : tree) {
        if (iface->role() == role) {
            EXPECT_EQ(found, nullptr) << "two of role " << role;
            found = iface;
        }
    }
    return found;
}

QAccessibleInterface* of(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// Delivers what the window posted to itself, and what that posted in turn.
void settle(QWidget* window)
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(window);
}

void wheel(QWidget* w, int delta)
{
    const QPointF at(50, 10);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}

struct EditButtonName {
    CStatusEdit::Button button;
    const char* name;
    const char* description;
};
const EditButtonName kEditButtons[] = {
    {CStatusEdit::Save, "저장하기", "선택된 구간을 저장합니다.(mp3)"},
    {CStatusEdit::Restore, "원래대로", "선택구간을 원래의 음으로 되돌립니다."},
    {CStatusEdit::TempoUp, "박자속도(+)", "박자를 빠르게 바꿉니다."},
    {CStatusEdit::TempoDown, "박자속도(-)", "박자를 느리게 바꿉니다."},
    {CStatusEdit::PitchUp, "목소리톤(+)", "목소리톤을 높게 바꿉니다."},
    {CStatusEdit::PitchDown, "목소리톤(-)", "목소리톤을 낮게 바꿉니다."},
    {CStatusEdit::Play, "듣기", "선택된 구간을 재생시킵니다."},
    {CStatusEdit::Stop, "중지", "재생을 중지시킵니다."},
    {CStatusEdit::Help, "도움말", "단축키등의 설명을 볼 수 있습니다."},
    {CStatusEdit::Apply, "음성변조하기", "선택된 구간을 음성변조합니다."},
};

} // namespace

TEST(Accessibility, EditScreenNamesEveryControl)
{
    UserWindow w;
    w.hold({.seconds = 3.0});
    const auto tree = treeOf(w.window.get());

    for (const EditButtonName& b : kEditButtons) {
        const auto found = named(tree, QString::fromUtf8(b.name));
        ASSERT_EQ(found.size(), 1u) << b.name;
        QAccessibleInterface* iface = found.front();
        EXPECT_EQ(iface->object(), w.edit()->button(b.button)) << b.name;
        EXPECT_EQ(iface->role(), QAccessible::Button) << b.name;
        EXPECT_EQ(iface->text(QAccessible::Description), QString::fromUtf8(b.description)) << b.name;
        EXPECT_FALSE(iface->state().invisible) << b.name;
        EXPECT_FALSE(iface->state().disabled) << b.name;
        EXPECT_TRUE(iface->state().focusable) << b.name;
        QWidget* button = w.edit()->button(b.button);
        EXPECT_EQ(iface->rect(), QRect(button->mapToGlobal(QPoint(0, 0)), button->size())) << b.name;
        ASSERT_NE(iface->actionInterface(), nullptr);
        EXPECT_TRUE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }

    const auto sliders = named(tree, QStringLiteral("위치조절"));
    ASSERT_EQ(sliders.size(), 1u);
    QAccessibleInterface* slider = sliders.front();
    EXPECT_EQ(slider->object(), w.edit()->slider());
    EXPECT_EQ(slider->role(), QAccessible::Slider);
    EXPECT_EQ(slider->text(QAccessible::Description), QStringLiteral("재생위치를 조절합니다."));
    EXPECT_EQ(withRole(tree, QAccessible::Slider), slider);
    ASSERT_NE(slider->valueInterface(), nullptr);
    EXPECT_EQ(slider->valueInterface()->minimumValue().toInt(), 0);
    EXPECT_EQ(slider->valueInterface()->maximumValue().toInt(), 100);
    EXPECT_EQ(slider->valueInterface()->currentValue().toInt(), 0);
    EXPECT_EQ(slider->valueInterface()->minimumStepSize().toInt(), 1);

    // The graph: 3 s of 44.1 kHz stereo in 33 chunks, all marked.
    QAccessibleInterface* graph = withRole(tree, QAccessible::Chart);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->object(), w.edit()->graphArea());
    EXPECT_EQ(graph->text(QAccessible::Name), QStringLiteral("구간 0:00.0 ~ 0:03.0 (길이 0:03.0)"));
    EXPECT_EQ(graph->text(QAccessible::Description), QStringLiteral("박자(0), 목소리(0)"));
    EXPECT_FALSE(graph->state().invisible);
    EXPECT_FALSE(graph->state().focusable);
    // It lies over the chunks, where a magnifier would look.
    const QRect chunks(w->mapToGlobal(QPoint(10, 30)), QSize(w->width() - 20, 50));
    EXPECT_EQ(graph->rect(), chunks);

    // Another screen's control is there too, hidden.
    const auto back = named(tree, QStringLiteral("돌아가기"));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.front()->role(), QAccessible::Button);
    EXPECT_TRUE(back.front()->state().invisible);
}

TEST(Accessibility, PaintedAreaLeavesTheWindowAsItWas)
{
    // Clicks, the wheel and the picture go to the window as without the area.
    UserWindow w;
    w.hold({.seconds = 3.0});
    QWidget* area = w.edit()->graphArea();
    ASSERT_TRUE(area->isVisible());
    EXPECT_EQ(w->childAt(QPoint(55, 55)), nullptr);
    w.clickGraph(Qt::LeftButton, 4);
    EXPECT_EQ(w.edit()->selectionStart(), 40);
    const QImage with = w->grab().toImage();
    area->hide();
    EXPECT_EQ(w->grab().toImage(), with);
}

TEST(Accessibility, StatesFollowTheScreens)
{
    UserWindow w;
    w.hold({.seconds = 3.0});
    CButtonImageText* save = w.edit()->button(CStatusEdit::Save);
    QAccessibleInterface* saveIface = of(save);
    QAccessibleInterface* slider = of(w.edit()->slider());
    QAccessibleInterface* graph = of(w.edit()->graphArea());
    auto tree = treeOf(w.window.get());
    QAccessibleInterface* back = named(tree, QStringLiteral("돌아가기")).front();

    // The help screen hides the edit screen's controls and shows its own.
    w.press(CStatusEdit::Help);
    ASSERT_EQ(w->currentScreen(), ScreenId::Help);
    EXPECT_TRUE(saveIface->state().invisible);
    EXPECT_TRUE(slider->state().invisible);
    EXPECT_TRUE(graph->state().invisible);
    EXPECT_FALSE(back->state().invisible);
    // Pressed through assistive technology, as a click would.
    back->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle(w.window.get());
    ASSERT_EQ(w->currentScreen(), ScreenId::Edit);
    EXPECT_FALSE(saveIface->state().invisible);
    EXPECT_TRUE(back->state().invisible);

    // Held down by the mouse: pressed until released.
    const QPoint inside(20, 10);
    QTest::mouseMove(save, inside);
    QTest::mousePress(save, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_TRUE(saveIface->state().pressed);
    QTest::mouseRelease(save, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_FALSE(saveIface->state().pressed);
    settle(w.window.get());   // the save dialog, cancelled
    EXPECT_EQ(w.prompter->saveDialogs, 1);

    // Shown disabled: a reader's press does nothing.
    save->setDisabledFlag(true);
    EXPECT_TRUE(saveIface->state().disabled);
    EXPECT_FALSE(saveIface->state().focusable);
    saveIface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle(w.window.get());
    EXPECT_EQ(w.prompter->saveDialogs, 1);
    save->setDisabledFlag(false);
    EXPECT_FALSE(saveIface->state().disabled);
    saveIface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle(w.window.get());
    EXPECT_EQ(w.prompter->saveDialogs, 2);
}

TEST(Accessibility, SliderValueFollowsScrollingAndPlayback)
{
    UserWindow w;
    w.hold({.seconds = 24.0});   // 259 chunks: graph positions 0 ... 2580
    const int last = CStatusEdit::graphPosition(*w.session().chunks().last());
    ASSERT_EQ(last, 2580);
    CSliderCtrlEx* s = w.edit()->slider();
    QAccessibleValueInterface* value = of(s)->valueInterface();
    ASSERT_NE(value, nullptr);

    // Scrolled with the wheel on the slider: the value and the graph follow.
    wheel(s, -120);
    wheel(s, -120);
    EXPECT_EQ(value->currentValue().toInt(), 2);
    EXPECT_EQ(of(s)->text(QAccessible::Value), QStringLiteral("2"));
    EXPECT_EQ(w.edit()->scrollOffset(), last * 2 / 100 / 10 * 10);
    wheel(s, 120);
    EXPECT_EQ(value->currentValue().toInt(), 1);

    // Set by a reader, as the user would move it: the graph scrolls there,
    // and a value outside the range stops at its end.
    const struct { int set; int want; } sets[] = {{50, 50}, {100, 100}, {250, 100}, {-3, 0}};
    for (const auto& c : sets) {
        value->setCurrentValue(c.set);
        EXPECT_EQ(s->position(), c.want) << c.set;
        EXPECT_EQ(w.edit()->scrollOffset(), last * c.want / 100 / 10 * 10) << c.set;
    }

    // Playback moves it too.
    w.edit()->positionReport(&w.session().chunks().at(129));
    EXPECT_EQ(value->currentValue().toInt(), 1290 * 100 / last);
}

TEST(Accessibility, GraphReadsTheRangeAndTheSteps)
{
    UserWindow w;
    w.hold({.seconds = 3.0});
    QAccessibleInterface* graph = of(w.edit()->graphArea());

    // A new start: chunk 10 begins at byte 163840, 0.93 s in.
    w.clickGraph(Qt::LeftButton, 10);
    settle(w.window.get());
    // The chunks are whole blocks: the last ends at byte 540672.
    EXPECT_EQ(graph->text(QAccessible::Name), QStringLiteral("구간 0:00.9 ~ 0:03.0 (길이 0:02.1)"));
    // A new end: chunk 20 ends at byte 344064.
    w.clickGraph(Qt::RightButton, 20);
    settle(w.window.get());
    EXPECT_EQ(graph->text(QAccessible::Name), QStringLiteral("구간 0:00.9 ~ 0:01.9 (길이 0:01.0)"));

    // The steps, pressed through assistive technology.
    QAccessibleInterface* faster = of(w.edit()->button(CStatusEdit::TempoUp));
    QAccessibleInterface* lower = of(w.edit()->button(CStatusEdit::PitchDown));
    faster->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle(w.window.get());
    lower->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    lower->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle(w.window.get());
    EXPECT_EQ(w.session().tempoStep(), 1);
    EXPECT_EQ(w.session().pitchStep(), -2);
    EXPECT_EQ(graph->text(QAccessible::Description), QStringLiteral("박자(빠르게1단계), 목소리(저음2단계)"));

    // The tooltip and the graph say the same of the range.
    QString title;
    QString description;
    ASSERT_TRUE(w.edit()->graphTimes(QPoint(55, 55), title, description));
    EXPECT_EQ(graph->text(QAccessible::Name), description);
}

TEST(Accessibility, ButtonNameRules)
{
    struct Case {
        const char* name;
        int style;
        const char* caption;
        const char* tooltipTitle;   // null: no tooltip
        const char* accessibleName;
        const char* want;
    };
    const Case cases[] = {
        {"picture with a tooltip", CButtonImageText::ImageStyle, "", "저장하기", "", "저장하기"},
        {"picture's caption is not shown", CButtonImageText::ImageStyle, "안보임", "듣기", "", "듣기"},
        {"caption", CButtonImageText::CaptionStyle, "돌아가기", nullptr, "", "돌아가기"},
        {"caption over the tooltip", CButtonImageText::CaptionStyle, "돌아가기", "뒤로", "", "돌아가기"},
        {"empty caption: the tooltip", CButtonImageText::CaptionStyle, "", "뒤로", "", "뒤로"},
        {"an own name first", CButtonImageText::ImageStyle, "", "저장하기", "파일로 저장", "파일로 저장"},
        {"nothing to tell", CButtonImageText::ImageStyle, "", nullptr, "", ""},
    };
    for (const Case& c : cases) {
        QWidget parent;
        auto* b = new CButtonImageText(&parent);
        b->setButtonStyle(c.style);
        b->setCaption(QString::fromUtf8(c.caption));
        if (c.tooltipTitle)
            b->setTooltip(QString::fromUtf8(c.tooltipTitle), QStringLiteral("설명"), 0);
        b->setAccessibleName(QString::fromUtf8(c.accessibleName));
        QAccessibleInterface* iface = of(b);
        ASSERT_NE(iface, nullptr) << c.name;
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(c.want)) << c.name;
        EXPECT_EQ(iface->text(QAccessible::Description), c.tooltipTitle ? QStringLiteral("설명") : QString()) << c.name;
        EXPECT_EQ(iface->role(), QAccessible::Button) << c.name;
    }
}
