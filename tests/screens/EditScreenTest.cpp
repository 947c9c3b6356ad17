/*
 * Drives the edit screen with mouse, wheel and key events and with direct command calls, then
 * checks the selection, scroll offset, steps, current screen, drawn pixels and written files.
 * Graph positions count in tens, so chunk i sits at position 10 * i and a sound of n chunks ends
 * at 10 * (n - 1). Tests that need a window build their own, so no selection or step carries over
 * between them. Prompter answers are queued before a command runs, and its messages and questions
 * are read back afterwards. Save and apply finish later, so their tests wait with the event loop
 * running before they look at results.
 */
#include "TestSupport.h"
#include "WindowFixture.h"

#include "screens/CStatusEdit.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using testsupport::EditWindow;
using testsupport::TestWindow;

namespace {

// Sends one wheel event straight to the widget. Qt gives the angle in eighths of a degree, so 120
// is one notch of a common mouse; in these tests a negative delta moves the graph towards the end
// of the sound.
void wheel(QWidget* w, int delta)
{
    QWheelEvent e(QPointF(100, 50), w->mapToGlobal(QPointF(100, 50)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers synchronously and does not take ownership, so the event can live on the
    // stack and callers can check the effect on the next line.
    QCoreApplication::sendEvent(w, &e);
}

} // namespace

// A click maps to the chunk under it: x = 55 is 45 pixels into the strip, which is chunk 4,
// position 40. The left button moves the start and the right button moves the end. A click that
// would put the start after the end, or the end before the start, is ignored, while landing on the
// same chunk is allowed. A right click past the sound takes the last chunk: x = 600 would be 590
// but gives 290.
TEST(EditScreen, ClickRules)
{
    struct Case { const char* name; Qt::MouseButton button; int x; int y; int start; int end; int wantStart; int wantEnd; };
    // 30 chunks: graph positions 0..290; the click area is x 10..629, y 30..79.
    const Case cases[] = {
        {"left at the area's left edge", Qt::LeftButton, 10, 30, 100, 200, 0, 200},
        {"left inside a chunk", Qt::LeftButton, 55, 60, 0, 200, 40, 200},
        {"left on the end chunk", Qt::LeftButton, 215, 60, 0, 200, 200, 200},
        {"left after the end", Qt::LeftButton, 225, 60, 0, 200, 0, 200},
        {"left at x = W - 10", Qt::LeftButton, 630, 60, 0, 200, 0, 200},
        {"left at y = 80", Qt::LeftButton, 55, 80, 0, 200, 0, 200},
        {"left above the strip", Qt::LeftButton, 55, 29, 0, 200, 0, 200},
        {"right inside", Qt::RightButton, 105, 31, 0, 200, 0, 90},
        {"right on the start chunk", Qt::RightButton, 55, 31, 40, 200, 40, 40},
        {"right before the start", Qt::RightButton, 25, 31, 40, 200, 40, 200},
        {"right past the last chunk", Qt::RightButton, 600, 79, 0, 100, 0, 290},
        {"right at the area's right edge", Qt::RightButton, 630, 50, 0, 100, 0, 100},
    };
    EditWindow w({.chunks = 30});
    ASSERT_EQ(w.last(), 290);
    for (const Case& c : cases) {
        // Both ends are set anew for each case, because all cases share one window and an earlier
        // click would otherwise change the next result.
        w.edit()->setSelection(c.start, c.end);
        QTest::mouseClick(w.window.get(), c.button, Qt::NoModifier, QPoint(c.x, c.y));
        EXPECT_EQ(w.edit()->selectionStart(), c.wantStart) << c.name;
        EXPECT_EQ(w.edit()->selectionEnd(), c.wantEnd) << c.name;
    }
}

// With no chunks there is no last position for a right click to fall back on, so the end has to
// stay 0 although the point lies inside the click area.
TEST(EditScreen, RightClickOnEmptyListChangesNothing)
{
    TestWindow w;
    w->switchScreen(ScreenId::Edit);
    QTest::mouseClick(w.window.get(), Qt::RightButton, Qt::NoModifier, QPoint(100, 50));
    EXPECT_EQ(w->editScreen()->selectionEnd(), 0);
}

TEST(EditScreen, WheelHomeEndAndSliderScrolling)
{
    EditWindow w({.chunks = 200});
    ASSERT_EQ(w.last(), 1990);
    wheel(w.window.get(), -120);
    EXPECT_EQ(w.edit()->scrollOffset(), 50);
    // Each notch is 50, or five chunks, so these turns ask for 50 + 5000 and the offset has to
    // stop at the last chunk's position.
    for (int i = 0; i < 100; ++i)
        wheel(w.window.get(), -120);
    EXPECT_EQ(w.edit()->scrollOffset(), 1990);   // the last chunk at the left edge
    wheel(w.window.get(), 120);
    EXPECT_EQ(w.edit()->scrollOffset(), 1940);
    QTest::keyClick(w.window.get(), Qt::Key_Home);
    EXPECT_EQ(w.edit()->scrollOffset(), 0);
    wheel(w.window.get(), 120);
    EXPECT_EQ(w.edit()->scrollOffset(), 0);
    QTest::keyClick(w.window.get(), Qt::Key_End);
    EXPECT_EQ(w.edit()->scrollOffset(), 1990 - 100);   // last chunk is the eleventh from the left

    // The slider's 0 to 100 is scaled to the last position and rounded down to a whole chunk: 50
    // gives 1990 * 50 / 100 = 995, which becomes 990, and 1 gives 19.9, which becomes 10.
    const struct { int position; int offset; } slider[] = {{0, 0}, {1, 10}, {50, 990}, {99, 1970}, {100, 1990}};
    for (const auto& s : slider) {
        w.edit()->scrollToSliderPosition(s.position);
        EXPECT_EQ(w.edit()->scrollOffset(), s.offset) << s.position;
    }
}

// The last position is 70, and 70 - 100 is negative, so End has to stop at 0. The wheel turn comes
// first so that 0 is a result of the key and not just the initial offset.
TEST(EditScreen, EndOnAShortSoundShowsTheStart)
{
    EditWindow w({.chunks = 8});
    wheel(w.window.get(), -120);
    QTest::keyClick(w.window.get(), Qt::Key_End);
    EXPECT_EQ(w.edit()->scrollOffset(), 0);
}

// Each loop asks for more steps than the range has, so the value must stick at the limit: 520
// steps down from 500 would reach -20 but stop at -9, and 130 down from 60 would reach -70 but
// stop at -60.
TEST(EditScreen, StepLimitsAndLabels)
{
    EditWindow w({.chunks = 3});
    for (int i = 0; i < 600; ++i)
        w.edit()->stepTempo(+1);
    EXPECT_EQ(w.session().tempoStep(), 500);
    for (int i = 0; i < 520; ++i)
        w.edit()->stepTempo(-1);
    EXPECT_EQ(w.session().tempoStep(), -9);
    for (int i = 0; i < 70; ++i)
        w.edit()->stepPitch(+1);
    EXPECT_EQ(w.session().pitchStep(), 60);
    for (int i = 0; i < 130; ++i)
        w.edit()->stepPitch(-1);
    EXPECT_EQ(w.session().pitchStep(), -60);

    // Zero is shown without a direction word; for a negative step the word changes and the number
    // is printed without its sign.
    const struct { int step; const char* tempo; const char* pitch; } labels[] = {
        {0, "박자(0)", "목소리(0)"},
        {3, "박자(빠르게3단계)", "목소리(고음3단계)"},
        {-2, "박자(느리게2단계)", "목소리(저음2단계)"},
        {500, "박자(빠르게500단계)", "목소리(고음500단계)"},
    };
    for (const auto& l : labels) {
        EXPECT_EQ(CStatusEdit::tempoLabel(l.step), QString::fromUtf8(l.tempo));
        EXPECT_EQ(CStatusEdit::pitchLabel(l.step), QString::fromUtf8(l.pitch));
    }
}

// The extension is added unless the name already ends in .mp3 in any letter case. Only the very
// end counts, so a dot in a folder name or an .mp3 in the middle makes no difference, and another
// extension is kept in front of the new one.
TEST(EditScreen, SavePathRule)
{
    const struct { const char* chosen; const char* path; } cases[] = {
        {"/home/u/song", "/home/u/song.mp3"},
        {"/home/u/song.mp3", "/home/u/song.mp3"},
        {"/home/u/song.MP3", "/home/u/song.MP3"},
        {"/home/u/song.Mp3", "/home/u/song.Mp3"},
        {"/home/u/song.wav", "/home/u/song.wav.mp3"},
        {"/home/u/a.b/song", "/home/u/a.b/song.mp3"},
        {"/home/u/노래", "/home/u/노래.mp3"},
        {"/home/u/song.mp3.bak", "/home/u/song.mp3.bak.mp3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CStatusEdit::savePathFor(QString::fromUtf8(c.chosen)), QString::fromUtf8(c.path)) << c.chosen;
}

TEST(EditScreen, CancellingTheSaveDialogChangesNothing)
{
    QTemporaryDir dir;
    const QString earlier = dir.filePath(QStringLiteral("earlier.mp3"));
    EditWindow w({.chunks = 3});
    w.prompter->saveAnswers.push_back(earlier);
    w.edit()->saveCommand();
    // The first save has to be over before the second command, so that the second one gets as far
    // as the dialog and is ended by the cancel alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.prompter->messages.isEmpty(); }, 60000));
    w.edit()->saveCommand();   // no answer left: cancelled
    EXPECT_EQ(w.prompter->saveDialogs, 2);
    EXPECT_EQ(w->session().savePath(), earlier);
    EXPECT_EQ(w->currentScreen(), ScreenId::Edit);
    EXPECT_FALSE(w->session().held(EditSession::Task::Save));
}

// The chosen name is "song" but the file to be written is "song.mp3", so the question must name
// the completed path. Answering no leaves the screen, the save path and the save task as they were
// before the command.
TEST(EditScreen, AppendedNameThatExistsIsConfirmedFirst)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("song.mp3"));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
    f.close();

    EditWindow w({.chunks = 3});
    w.prompter->overwriteAnswer = false;
    w.prompter->saveAnswers.push_back(dir.filePath(QStringLiteral("song")));
    w.edit()->saveCommand();
    EXPECT_EQ(w.prompter->overwriteQuestions, QStringList{existing});
    EXPECT_EQ(w->currentScreen(), ScreenId::Edit);
    EXPECT_FALSE(w->session().held(EditSession::Task::Save));
    EXPECT_TRUE(w->session().savePath().isEmpty());
}

TEST(EditScreen, RestoreResetsStepsAndChunks)
{
    EditWindow w({.chunks = 4});
    w.edit()->stepTempo(+3);
    w.edit()->stepPitch(-2);
    // Every chunk is marked as changed, so that the check below can tell restored chunks from
    // untouched ones. The chunk's lock is held around the replacement and released at the end of
    // each pass.
    for (const auto& c : w->session().chunks()) {
        std::lock_guard<std::mutex> g(c->lock());
        c->replaceWorkingLocked(std::vector<uint8_t>(100, 1));
    }
    w.edit()->setSelection(10, 20);
    w.edit()->restoreCommand();
    EXPECT_EQ(w.session().tempoStep(), 0);
    EXPECT_EQ(w.session().pitchStep(), 0);
    EXPECT_EQ(w->currentScreen(), ScreenId::Edit);
    // Selection 10 to 20 includes both ends, so chunks 1 and 2 are restored while 0 and 3 keep
    // their changed data. The steps go back to 0 whatever the range is.
    const bool expectChanged[] = {true, false, false, true};
    for (int i = 0; i < 4; ++i) {
        std::lock_guard<std::mutex> g(w->session().chunks().at(i).lock());
        EXPECT_EQ(w->session().chunks().at(i).changed(), expectChanged[i]) << i;
    }
}

TEST(EditScreen, Keys)
{
    EditWindow w({.chunks = 20});
    w.edit()->setSelection(50, 60);
    // A without Ctrl must leave the selection alone; only Ctrl+A selects from 0 to the last
    // position, 10 * 19 = 190.
    QTest::keyClick(w.window.get(), Qt::Key_A);
    EXPECT_EQ(w.edit()->selectionStart(), 50);
    QTest::keyClick(w.window.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(w.edit()->selectionStart(), 0);
    EXPECT_EQ(w.edit()->selectionEnd(), 190);
    QTest::keyClick(w.window.get(), Qt::Key_F1);
    EXPECT_EQ(w->currentScreen(), ScreenId::Help);
    QTest::keyClick(w.window.get(), Qt::Key_Escape);
    EXPECT_EQ(w->currentScreen(), ScreenId::Edit);
}

TEST(EditScreen, PositionReportFollowsPlayback)
{
    EditWindow w({.chunks = 200});   // strip of 620 pixels shows 62 chunks
    // The whole range in view: the graph stays, the cursor moves.
    w.edit()->setSelection(0, 300);
    w.edit()->positionReport(&w->session().chunks().at(20));
    EXPECT_EQ(w.edit()->playCursor(), 200);
    EXPECT_EQ(w.edit()->scrollOffset(), 0);
    // A range wider than the view: the playing chunk is kept near the middle.
    w.edit()->setSelection(0, 1990);
    w.edit()->positionReport(&w->session().chunks().at(100));
    EXPECT_EQ(w.edit()->playCursor(), 1000);
    // Half of the 62 visible chunks is 31, so the offset is 1000 - 310 = 690.
    EXPECT_EQ(w.edit()->scrollOffset(), 1000 - 10 * (620 / 10 / 2));
    w.edit()->positionReport(&w->session().chunks().at(5));
    // Chunk 5 would need 50 - 310 = -260 to be in the middle, so the view stops at the start.
    EXPECT_EQ(w.edit()->scrollOffset(), 0);
}

// The chosen type decides the extension: a name that already has it, in any case, is kept, and a
// name with another one gets it appended. The magic is the start of the written file, which shows
// that the contents match the type as well as the name. The last case points into a folder that
// does not exist and expects the failure message.
TEST(EditScreen, SaveCommandWritesTheRangeThroughTheSaveScreen)
{
    QTemporaryDir dir;
    struct Case { QString answer; SaveFormat type; QString file; const char* message; QByteArray magic; };
    const Case cases[] = {
        {dir.filePath(QStringLiteral("song")), SaveFormat::Mp3, dir.filePath(QStringLiteral("song.mp3")), "저장성공", "\xff"},
        {dir.filePath(QStringLiteral("song")), SaveFormat::Wav, dir.filePath(QStringLiteral("song.wav")), "저장성공", "RIFF"},
        {dir.filePath(QStringLiteral("song.mp3")), SaveFormat::Flac, dir.filePath(QStringLiteral("song.mp3.flac")), "저장성공", "fLaC"},
        {dir.filePath(QStringLiteral("take.FLAC")), SaveFormat::Flac, dir.filePath(QStringLiteral("take.FLAC")), "저장성공", "fLaC"},
        {dir.filePath(QStringLiteral("missing/folder/song.mp3")), SaveFormat::Mp3, dir.filePath(QStringLiteral("missing/folder/song.mp3")), "저장실패", ""},
    };
    for (const Case& c : cases) {
        EditWindow w({.chunks = 10});
        w.prompter->saveAnswers.push_back(c.answer);
        w.prompter->saveTypes.push_back(c.type);
        w.edit()->saveCommand();
        EXPECT_EQ(w->currentScreen(), ScreenId::Saving);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.prompter->messages.isEmpty(); }, 30000));
        EXPECT_EQ(w.prompter->messages, QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(w->currentScreen(), ScreenId::Edit);
        EXPECT_FALSE(w->session().held(EditSession::Task::Save));
        // QFileInfo reports size 0 for a file that does not exist, which covers the failed case.
        // Using std::string makes this a comparison of text and not of pointers.
        EXPECT_EQ(QFileInfo(c.file).size() > 0, c.message == std::string("저장성공")) << c.file.toStdString();
        QFile saved(c.file);
        if (saved.open(QIODevice::ReadOnly)) {
            EXPECT_TRUE(saved.read(c.magic.size()) == c.magic) << c.file.toStdString();
        }
    }
}

// Selection 50 to 140 covers ten chunks, both ends included. At double speed their 10 * 16384
// bytes shrink to about 81920, with a tolerance of a tenth of one chunk. Chunks outside the range
// must not be marked as changed.
TEST(EditScreen, ApplyProcessesTheRangeOnceAndOutlinesItInPink)
{
    EditWindow w({.chunks = 20});
    w.edit()->setSelection(50, 140);   // chunks 5..14
    for (int i = 0; i < 10; ++i)
        w.edit()->stepTempo(+1);   // twice as fast
    w.edit()->applyCommand();
    w.edit()->applyCommand();   // a second press while the first runs does nothing
    EXPECT_EQ(w->currentScreen(), ScreenId::Processing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->currentScreen() == ScreenId::Edit; }, 60000));
    // Success is silent: the return to the edit screen is the only sign, whereas a failure brings
    // up a message.
    EXPECT_TRUE(w.prompter->messages.isEmpty());
    EXPECT_FALSE(w.session().held(EditSession::Task::Process));
    long long rangeBytes = 0;
    for (const auto& c : w->session().chunks()) {
        std::lock_guard<std::mutex> g(c->lock());
        const bool inRange = c->chunkIndex() >= 5 && c->chunkIndex() <= 14;
        EXPECT_EQ(c->changed(), inRange) << c->chunkIndex();
        if (inRange)
            rangeBytes += c->workingSize();
    }
    EXPECT_NEAR(static_cast<double>(rangeBytes), 10 * 16384 / 2.0, 16384 * 0.1);
    // The changed chunks are outlined in pink.
    const QImage* bb = w->backBufferSlot();
    EXPECT_EQ(bb->pixel(10 + 100, 30 + 50), 0xFFFFC0CBu);   // bottom edge of chunk 10
    EXPECT_EQ(bb->pixel(10 + 200, 30 + 50), 0xFF808080u);   // chunk 20 keeps grey
}

// A failed run must leave every chunk unchanged and return to the edit screen. The wait is for the
// message, since that is what tells a failure from a success.
TEST(EditScreen, ApplyThatFailsSaysSoAndKeepsTheSound)
{
    EditWindow w({.chunks = 4});
    w->session().setFormat(makePcmFormat(3, 44100, 16));   // more channels than processing takes
    w.edit()->applyCommand();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.prompter->messages.isEmpty(); }, 60000));
    EXPECT_EQ(w.prompter->messages, QStringList{QStringLiteral("처리실패")});
    EXPECT_EQ(w->currentScreen(), ScreenId::Edit);
    for (const auto& c : w->session().chunks()) {
        std::lock_guard<std::mutex> g(c->lock());
        EXPECT_FALSE(c->changed());
    }
}
