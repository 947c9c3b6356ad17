// The practice tools through the window's own input: fine steps, the speed
// trainer's dialog, loops kept per file, and opening a file by dialog.
#include "DiskAudio.h"
#include "UserWindow.h"

#include "sound/session/EditSession.h"
#include "sound/session/LoopStore.h"
#include "screens/CStatusEdit.h"
#include "widgets/DrawHelpers.h"

#include <QDir>
#include <QFontMetricsF>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using testsupport::UserWindow;

namespace {

void key(UserWindow& w, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier, int times = 1)
{
    for (int i = 0; i < times; ++i)
        QTest::keyClick(w.window.get(), k, m);
    QCoreApplication::sendPostedEvents(w.window.get());
}

// Whether anything but the background is drawn in the box.
bool inked(const QImage& picture, const QRect& box)
{
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (qGray(picture.pixel(x, y)) < 160)
                return true;
    return false;
}

// The loops file and the remembered settings of these tests, in folders of
// their own.
struct PracticeData {
    QTemporaryDir data;
    diskaudio::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().toStdString()};
};

} // namespace

// ] and [ move the speed by a percent, . and , the pitch by five cents, on
// top of the steps; the buttons still move the steps only; "원래대로" puts
// both back.
TEST(PracticeTools, FineKeysGiveExactSpeedAndPitch)
{
    UserWindow w;
    w.hold({.seconds = 1.0});
    using Act = std::function<void(UserWindow&)>;
    const auto keys = [](Qt::Key k, int times, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return Act([=](UserWindow& uw) { key(uw, k, m, times); });
    };
    const auto press = [](CStatusEdit::Button b, int times) { return Act([=](UserWindow& uw) { uw.press(b, times); }); };
    struct Case {
        const char* name;
        std::vector<Act> acts;
        int tempoStep, speedFine, speed;   // speed in percent
        int pitchStep, centsFine;
    };
    const Case cases[] = {
        {"] once", {keys(Qt::Key_BracketRight, 1)}, 0, 1, 101, 0, 0},
        {"] up to its limit", {keys(Qt::Key_BracketRight, 12)}, 0, 9, 109, 0, 0},
        {"[ three times", {keys(Qt::Key_BracketLeft, 3)}, 0, -3, 97, 0, 0},
        {"[ down to its limit", {keys(Qt::Key_BracketLeft, 12)}, 0, -9, 91, 0, 0},
        {". once", {keys(Qt::Key_Period, 1)}, 0, 0, 100, 0, 5},
        {". up to its limit", {keys(Qt::Key_Period, 30)}, 0, 0, 100, 0, 95},
        {", down to its limit", {keys(Qt::Key_Comma, 30)}, 0, 0, 100, 0, -95},
        {"step up, then five percent less", {press(CStatusEdit::TempoUp, 1), keys(Qt::Key_BracketLeft, 5)}, 1, -5, 105, 0, 0},
        {"a button moves the step only", {keys(Qt::Key_BracketRight, 3), press(CStatusEdit::TempoUp, 2)}, 2, 3, 123, 0, 0},
        {"two semitones and thirty cents down", {press(CStatusEdit::PitchDown, 2), keys(Qt::Key_Comma, 6)}, 0, 0, 100, -2, -30},
        {"pitch buttons keep the cents", {keys(Qt::Key_Period, 2), press(CStatusEdit::PitchUp, 61)}, 0, 0, 100, 60, 10},
        {"the slowest step: not below 10 %", {press(CStatusEdit::TempoDown, 20), keys(Qt::Key_BracketLeft, 3)}, -9, 0, 10, 0, 0},
        {"the slowest step, then faster", {press(CStatusEdit::TempoDown, 9), keys(Qt::Key_BracketRight, 4)}, -9, 4, 14, 0, 0},
        {"11 % is as slow as a fine percent goes", {press(CStatusEdit::TempoDown, 8), keys(Qt::Key_BracketLeft, 12)}, -8, -9, 11, 0, 0},
        {"a step down to -9 lifts a negative fine part",
         {press(CStatusEdit::TempoDown, 8), keys(Qt::Key_BracketLeft, 4), press(CStatusEdit::TempoDown, 1)}, -9, 0, 10, 0, 0},
        {"with Control or Alt the keys do nothing",
         {keys(Qt::Key_BracketRight, 2, Qt::ControlModifier), keys(Qt::Key_Period, 2, Qt::AltModifier)}, 0, 0, 100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.session().resetSteps();
        for (const Act& a : c.acts)
            a(w);
        const Stretch s = w.session().stretch();
        EXPECT_EQ(s.tempoStep, c.tempoStep);
        EXPECT_EQ(s.speedFine, c.speedFine);
        EXPECT_EQ(s.speedPercent(), c.speed);
        EXPECT_EQ(s.pitchStep, c.pitchStep);
        EXPECT_EQ(s.centsFine, c.centsFine);
        EXPECT_DOUBLE_EQ(s.tempoFactor(), c.speed / 100.0);
        const double pitch = std::exp2((c.pitchStep * 100 + c.centsFine) / 1200.0);
        EXPECT_NEAR(s.pitchFactor(), pitch, 1e-6 * pitch);
    }

    // "원래대로" puts steps and fine amounts back.
    key(w, Qt::Key_BracketRight, {}, 2);
    key(w, Qt::Key_Comma, {}, 2);
    w.press(CStatusEdit::TempoUp, 1);
    w.press(CStatusEdit::Restore, 1);
    EXPECT_EQ(w.session().stretch(), Stretch{});
}

// The labels keep their texts; the fine part is drawn beside them while it
// is not zero, at the smallest window too.
TEST(PracticeTools, FinePartsShowBesideTheLabels)
{
    EXPECT_EQ(CStatusEdit::speedFineText(0), QString());
    EXPECT_EQ(CStatusEdit::speedFineText(3), QStringLiteral("+3%"));
    EXPECT_EQ(CStatusEdit::speedFineText(-9), QStringLiteral("\u22129%"));
    EXPECT_EQ(CStatusEdit::centsFineText(-30), QStringLiteral("\u221230\u00A2"));
    EXPECT_EQ(CStatusEdit::centsFineText(95), QStringLiteral("+95\u00A2"));

    for (QSize size : {QSize(640, 300), QSize(396, 226)}) {
        SCOPED_TRACE(size.width());
        UserWindow w;
        w->resize(size);
        w.hold({.seconds = 1.0});
        const QFontMetricsF metrics(draw::textFont(12, false, draw::HintSingleBitPerPixelGridFit));
        const int cw = w->width();
        const auto tempoBox = [&] {
            const int x = 10 + static_cast<int>(metrics.horizontalAdvance(CStatusEdit::tempoLabel(w.session().tempoStep()))) + 5;
            return QRect(x, 86, 16, 12);
        };
        const auto pitchBox = [&](bool after) {
            const double label = metrics.horizontalAdvance(CStatusEdit::pitchLabel(w.session().pitchStep()));
            return after ? QRect(cw - 130 + static_cast<int>(label) + 5, 86, 10, 12) : QRect(cw - 150, 86, 14, 12);
        };
        w->redrawNow();
        const QImage* picture = w->backBufferSlot();
        EXPECT_FALSE(inked(*picture, tempoBox()));
        EXPECT_FALSE(inked(*picture, pitchBox(true)));

        key(w, Qt::Key_BracketLeft, {}, 3);
        key(w, Qt::Key_Comma, {}, 6);
        w->redrawNow();
        EXPECT_TRUE(inked(*picture, tempoBox()));
        // Where it does not fit after the pitch label, it goes before it.
        const bool fitsAfter = cw - 130 + metrics.horizontalAdvance(CStatusEdit::pitchLabel(0)) + 4
                + metrics.horizontalAdvance(CStatusEdit::centsFineText(-30)) <= cw - 2;
        EXPECT_TRUE(inked(*picture, pitchBox(fitsAfter)));
        // The steps' labels keep their own texts.
        w.press(CStatusEdit::TempoDown, 2);
        EXPECT_EQ(CStatusEdit::tempoLabel(w.session().tempoStep()), QStringLiteral("박자(느리게2단계)"));
        w->redrawNow();
        EXPECT_TRUE(inked(*picture, tempoBox()));
    }
}

// "음성변조하기" applies the exact speed: the range then plays 100 / 75 of
// its length, which the graph's tooltip tells.
TEST(PracticeTools, ApplyUsesTheExactSpeed)
{
    UserWindow w;
    w.hold({.seconds = 4.0});
    w.session().setRange({0, 39});   // 40 chunks of 4096 frames: 3.7 s
    w.press(CStatusEdit::TempoDown, 2);
    key(w, Qt::Key_BracketLeft, {}, 5);
    ASSERT_EQ(w.session().stretch().speedPercent(), 75);
    w.press(CStatusEdit::Apply);
    ASSERT_TRUE(w.waitForScreen(ScreenId::Edit));
    const double frames = static_cast<double>(w.rangeWorking().size()) / 4;
    const double expected = 40.0 * 4096 * 100 / 75;
    EXPECT_NEAR(frames, expected, 0.005 * expected);
    EXPECT_TRUE(w.edit()->rangeText().endsWith(QStringLiteral("(길이 0:04.9)")) ||
                w.edit()->rangeText().endsWith(QStringLiteral("(길이 0:05.0)")))
        << w.edit()->rangeText().toStdString();
}

// T asks for the plan (the last one chosen, the defaults at first), then
// trains; the speed shows at the bottom left while it runs; Space, P and
// "중지" end it.
TEST(PracticeTools, TrainerDialogStartsItAndStopsLikeAPreview)
{
    diskaudio::Capture capture;
    UserWindow w;
    w.hold({.seconds = 2.0});

    // Cancelled: nothing plays, nothing is remembered.
    key(w, Qt::Key_T);
    ASSERT_EQ(w.prompter->planOffers.size(), 1);
    EXPECT_EQ(w.prompter->planOffers[0], SpeedPlan{});
    EXPECT_EQ((SpeedPlan{70, 5, 2, 100}), SpeedPlan{});
    EXPECT_FALSE(w.session().isPlaying());
    EXPECT_TRUE(w.edit()->modeNotes().isEmpty());

    struct Stopper { const char* name; std::function<void(UserWindow&)> stop; };
    const Stopper stoppers[] = {
        {"Space", [](UserWindow& uw) { key(uw, Qt::Key_Space); }},
        {"P", [](UserWindow& uw) { key(uw, Qt::Key_P); }},
        {"stop button", [](UserWindow& uw) { uw.press(CStatusEdit::Stop); }},
    };
    SpeedPlan plan{60, 10, 1, 90};
    for (const Stopper& s : stoppers) {
        SCOPED_TRACE(s.name);
        w.prompter->planAnswers << plan;
        key(w, Qt::Key_T);
        EXPECT_TRUE(w.session().training());
        EXPECT_TRUE(w.session().previewing());
        EXPECT_TRUE(w.session().looping());
        EXPECT_EQ(w.edit()->modeNotes(), QStringList{QStringLiteral("속도 연습 %1%").arg(plan.startPercent)});
        // Drawn at the bottom left, over nothing else.
        w->redrawNow();
        EXPECT_TRUE(inked(*w->backBufferSlot(), QRect(10, w->height() - 32, 60, 12)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.session().trainerSpeed() > plan.startPercent; }, 60000));
        s.stop(w);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.session().isPlaying(); }, 60000));
        EXPECT_FALSE(w.session().training());
        EXPECT_TRUE(w.edit()->modeNotes().isEmpty());
        w->redrawNow();
        EXPECT_FALSE(inked(*w->backBufferSlot(), QRect(10, w->height() - 32, 60, 12)));
        // The next dialog offers the plan just used.
        plan.startPercent += 5;
    }
    EXPECT_EQ(w.prompter->planOffers.last(), (SpeedPlan{65, 10, 1, 90}));
    // Remembered for the next run.
    EXPECT_EQ(CStatusEdit::rememberedPlan(), (SpeedPlan{70, 10, 1, 90}));
}

// M keeps the range as loop 1, 2, ...; 1 ... 9 mark one again and bring it
// into view; Shift+M forgets them after asking. A later run finds them for
// the renamed file; a damaged loops file is ignored.
TEST(PracticeTools, LoopsAreKeptPerFileAcrossRunsAndRenames)
{
    PracticeData data;
    const QString song = testsupport::sineWav("loops song.wav", 440, 12.0);   // 130 chunks
    {
        UserWindow w;
        ASSERT_TRUE(w.load(song));
        EXPECT_TRUE(w.session().savedLoops().empty());
        w.session().setRange({2, 6});
        key(w, Qt::Key_M);
        w.session().setRange({90, 100});
        key(w, Qt::Key_M);
        w.session().setRange({4, 5});
        key(w, Qt::Key_M);
        w.session().setRange({90, 100});
        EXPECT_EQ(w.session().savedLoops(), (std::vector<ChunkRange>{{2, 6}, {90, 100}, {4, 5}}));

        // The numbers on the band, small, at each loop's first cell.
        w->redrawNow();
        EXPECT_TRUE(inked(*w->backBufferSlot(), QRect(10 + 20 + 2, 32, 6, 7)));
        EXPECT_FALSE(inked(*w->backBufferSlot(), QRect(10 + 30 + 2, 32, 6, 7)));
        EXPECT_TRUE(inked(*w->backBufferSlot(), QRect(10 + 40 + 2, 32, 6, 7)));

        key(w, Qt::Key_1);
        EXPECT_EQ(w.session().range(), (ChunkRange{2, 6}));
        key(w, Qt::Key_2);
        EXPECT_EQ(w.session().range(), (ChunkRange{90, 100}));
        EXPECT_EQ(w.edit()->scrollOffset(), 890) << "brought into view";
        key(w, Qt::Key_4);
        EXPECT_EQ(w.session().range(), (ChunkRange{90, 100})) << "no loop 4";
        key(w, Qt::Key_3);
        EXPECT_EQ(w.session().range(), (ChunkRange{4, 5}));
        EXPECT_EQ(w.edit()->scrollOffset(), 30);

        // Shift+M asks; no keeps them.
        key(w, Qt::Key_M, Qt::ShiftModifier);
        EXPECT_EQ(w.prompter->questions, QStringList{QStringLiteral("이 파일의 저장된 구간을 모두 지울까요?")});
        EXPECT_EQ(w.session().savedLoops().size(), 3u);
    }

    const QString renamed = QFileInfo(song).dir().filePath("renamed.wav");
    ASSERT_TRUE(QFile::rename(song, renamed));
    {
        UserWindow w;
        ASSERT_TRUE(w.load(renamed));
        EXPECT_EQ(w.session().savedLoops(), (std::vector<ChunkRange>{{2, 6}, {90, 100}, {4, 5}}));
        key(w, Qt::Key_2);
        EXPECT_EQ(w.session().range(), (ChunkRange{90, 100}));
        // A tenth loop is refused with a message; nine are kept.
        for (int i = 0; i < 7; ++i) {
            w.session().setRange({10 + i, 10 + i});
            key(w, Qt::Key_M);
        }
        EXPECT_EQ(w.session().savedLoops().size(), 9u);
        EXPECT_EQ(w.prompter->messages, QStringList{QStringLiteral("구간은 9개까지 저장할 수 있습니다.")});
        key(w, Qt::Key_9);
        EXPECT_EQ(w.session().range(), (ChunkRange{15, 15}));
        // Yes forgets them, here and for the next run.
        w.prompter->confirmAnswers << true;
        key(w, Qt::Key_M, Qt::ShiftModifier);
        EXPECT_TRUE(w.session().savedLoops().empty());
        w.session().setRange({5, 8});
        key(w, Qt::Key_M);
    }

    // Damaged: ignored, the sound loads all the same, and M works again.
    const QString file = LoopStore().path();
    ASSERT_TRUE(file.startsWith(data.data.path())) << file.toStdString();
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{\"kind\": \"zel saved loops\", \"version\": 1, \"files\": {\"x\": ");
    }
    UserWindow w;
    ASSERT_TRUE(w.load(renamed));
    EXPECT_TRUE(w.session().savedLoops().empty());
    w.session().setRange({3, 4});
    key(w, Qt::Key_M);
    EXPECT_EQ(LoopStore().loops(w.session().fileIdentity()), (std::vector<ChunkRange>{{3, 4}}));
}

// On the drop screen a double click or Ctrl+O opens the dialog, and the file
// chosen loads as a dropped one; cancelling leaves the screen as it was.
TEST(PracticeTools, DropScreenOpensByDialog)
{
    PracticeData data;
    const QString song = testsupport::sineWav("open me.wav", 440, 1.0);
    struct Way { const char* name; std::function<void(UserWindow&)> open; };
    const Way ways[] = {
        {"Ctrl+O", [](UserWindow& uw) { key(uw, Qt::Key_O, Qt::ControlModifier); }},
        {"double click", [](UserWindow& uw) { QTest::mouseDClick(uw.window.get(), Qt::LeftButton, {}, QPoint(200, 150)); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        UserWindow w;
        ASSERT_EQ(w->currentScreen(), ScreenId::Drop);
        way.open(w);
        EXPECT_EQ(w.prompter->openFolders, QStringList{QDir::homePath()});
        EXPECT_EQ(w->currentScreen(), ScreenId::Drop) << "cancelled";
        w.prompter->openAnswers << song;
        way.open(w);
        EXPECT_EQ(w->currentScreen(), ScreenId::Loading);
        ASSERT_TRUE(w.waitForScreen(ScreenId::Edit));
        EXPECT_EQ(w.session().loadPath(), song);
        EXPECT_GT(w.session().chunks().count(), 5);
    }
    // A file that cannot be decoded is told as for a drop.
    UserWindow w;
    w.prompter->openAnswers << QDir(data.data.path()).filePath("missing.mp3");
    key(w, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(w.waitForMessage());
    EXPECT_EQ(w.prompter->messages, QStringList{QStringLiteral("LoadMultimedia FAIL")});
    EXPECT_EQ(w->currentScreen(), ScreenId::Drop);
}

// Ctrl+O on the edit screen: after asking when processed sound was not
// saved, the chosen file replaces the sound, also while it plays.
TEST(PracticeTools, EditScreenOpensAnotherFile)
{
    PracticeData data;
    diskaudio::Capture capture;
    const QString first = testsupport::sineWav("first.wav", 440, 6.0);
    const QString second = testsupport::sineWav("second.wav", 880, 2.0);
    UserWindow w;
    ASSERT_TRUE(w.load(first));
    const int firstChunks = w.session().chunks().count();

    // Nothing changed: no question; cancelling the dialog changes nothing.
    key(w, Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(w.prompter->questions.isEmpty());
    EXPECT_EQ(w.prompter->openFolders, QStringList{QFileInfo(first).absolutePath()});
    EXPECT_EQ(w->currentScreen(), ScreenId::Edit);
    EXPECT_EQ(w.session().chunks().count(), firstChunks);

    // Processed and not saved: asked first; no keeps everything.
    w.session().setRange({2, 10});
    w.press(CStatusEdit::TempoUp);
    w.press(CStatusEdit::Apply);
    ASSERT_TRUE(w.waitForScreen(ScreenId::Edit));
    key(w, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(w.prompter->questions, QStringList{QStringLiteral("현재 작업을 닫을까요?")});
    EXPECT_EQ(w.prompter->openFolders.size(), 1) << "no dialog after no";

    // Saved: no question.
    QTemporaryDir out;
    EXPECT_EQ(w.save(out.filePath("kept.mp3")), QStringLiteral("저장성공"));
    w.prompter->questions.clear();
    key(w, Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(w.prompter->questions.isEmpty());

    // Changed again, yes, while the loop plays scrolled away from the start.
    w.press(CStatusEdit::Apply);
    ASSERT_TRUE(w.waitForScreen(ScreenId::Edit));
    w.session().setRange({0, firstChunks - 1});
    key(w, Qt::Key_L);
    key(w, Qt::Key_P);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.edit()->scrollOffset() > 0; }, 60000));
    w.prompter->confirmAnswers << true;
    w.prompter->openAnswers << second;
    key(w, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(w.prompter->questions, QStringList{QStringLiteral("현재 작업을 닫을까요?")});
    EXPECT_FALSE(w.session().isPlaying());
    ASSERT_TRUE(w.waitForScreen(ScreenId::Edit));
    QTest::qWait(20);   // anything the old playback left in the queue
    EXPECT_EQ(w.session().loadPath(), second);
    EXPECT_LT(w.session().chunks().count(), firstChunks);
    EXPECT_EQ(w.session().range(), (ChunkRange{0, w.session().chunks().count() - 1}));
    EXPECT_EQ(w.edit()->scrollOffset(), 0);
    EXPECT_FALSE(w.session().hasUnsavedChanges());
    EXPECT_TRUE(w.prompter->messages.filter(QStringLiteral("FAIL")).isEmpty());
}
