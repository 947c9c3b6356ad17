#include "sound/session/EditSession.h"

#include "DecodedSound.h"
#include "DiskAudio.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

constexpr int kChunk = CMusicStream::kBlockBytes;

// What a session reported, in order; optionally keeps the position reports'
// tokens, so the playback worker waits until the test lets them go.
struct Reports {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<SessionEvent> events;
    std::vector<int> positions;
    bool keepTokens = false;
    std::vector<std::shared_ptr<void>> tokens;
    int mostTokensAtAReport = 0;

    EditSession::Reporter reporter()
    {
        return [this](SessionReport r) {
            std::lock_guard<std::mutex> g(mutex);
            events.push_back(r.event);
            if (r.event == SessionEvent::PlayPosition) {
                positions.push_back(r.chunk ? r.chunk->chunkIndex() : -1);
                if (keepTokens) {
                    const auto live = std::count_if(tokens.begin(), tokens.end(), [](const auto& t) { return t != nullptr; });
                    mostTokensAtAReport = std::max(mostTokensAtAReport, static_cast<int>(live));
                    tokens.push_back(std::move(r.handled));
                }
            }
            cv.notify_all();
        };
    }
    bool waitFor(SessionEvent e, int count = 1)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::minutes(2),
                           [&] { return std::count(events.begin(), events.end(), e) >= count; });
    }
    bool waitForPositions(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::minutes(2), [&] { return positions.size() >= count; });
    }
    void releaseToken(size_t i)
    {
        std::shared_ptr<void> token;
        {
            std::lock_guard<std::mutex> g(mutex);
            token = std::move(tokens.at(i));
        }
    }
    size_t count(SessionEvent e)
    {
        std::lock_guard<std::mutex> g(mutex);
        return static_cast<size_t>(std::count(events.begin(), events.end(), e));
    }
};

std::vector<uint8_t> rangeWorking(const EditSession& s)
{
    std::vector<uint8_t> out;
    for (const auto& c : s.chunks()) {
        if (!s.range().contains(c->chunkIndex()))
            continue;
        std::lock_guard<std::mutex> g(c->lock());
        out.insert(out.end(), c->workingSamples(), c->workingSamples() + c->workingSize());
    }
    return out;
}

int changedCount(const EditSession& s)
{
    int n = 0;
    for (const auto& c : s.chunks()) {
        std::lock_guard<std::mutex> g(c->lock());
        n += c->changed() ? 1 : 0;
    }
    return n;
}

// A session holding `chunks` never-silent chunks, all marked, as a load leaves it.
void hold(EditSession& s, int chunks)
{
    const WAVEFORMATEX f = makePcmFormat(2, 44100, 16);
    s.setFormat(f);
    testsupport::appendChunks(s.chunks(), diskaudio::pattern(static_cast<size_t>(chunks) * kChunk, 0, 3), f);
    s.playbackState().setSampleRate(f.nSamplesPerSec);
    s.setRange({0, s.chunks().count() - 1});
}

} // namespace

// The whole editing cycle with no window at all: every task through the
// session, every outcome through its one reporter.
TEST(EditSession, LoadProcessSaveRestoreAndPlayWithoutAWindow)
{
    const WAVEFORMATEX f = makePcmFormat(2, 44100, 16);
    // Eleven and a half chunks of bytes that are never 0, so that what the
    // disk device played can be told from its silence.
    const auto pcm = diskaudio::pattern(11 * kChunk + kChunk / 2, 0, 1);
    const auto wav = media::scratchDir() / "session.wav";
    media::writeFile(wav, media::wavBytes(f, pcm));

    Reports reports;
    EditSession session(reports.reporter());

    ASSERT_TRUE(session.load(QByteArray::fromStdString(wav.string())));
    ASSERT_TRUE(reports.waitFor(SessionEvent::LoadDone));
    ASSERT_EQ(session.chunks().count(), 12);
    EXPECT_EQ(session.format().nSamplesPerSec, 44100u);
    EXPECT_EQ(session.range(), (ChunkRange{0, 11}));
    EXPECT_EQ(session.playbackState().sampleRate, 44100u);
    const auto loaded = rangeWorking(session);
    ASSERT_TRUE(std::equal(pcm.begin(), pcm.end(), loaded.begin()));

    // Twice as fast: the range comes back about half as long, every chunk changed.
    session.stepTempo(+10);
    ASSERT_TRUE(session.process());
    ASSERT_TRUE(reports.waitFor(SessionEvent::ProcessDone));
    const auto processed = rangeWorking(session);
    EXPECT_NEAR(static_cast<double>(processed.size()), loaded.size() / 2.0, loaded.size() * 0.05);
    EXPECT_EQ(changedCount(session), 12);

    // The save encodes the working samples.
    QTemporaryDir out;
    const QString mp3 = out.filePath(QStringLiteral("session.mp3"));
    ASSERT_TRUE(session.save(mp3));
    ASSERT_TRUE(reports.waitFor(SessionEvent::SaveDone));
    EXPECT_EQ(session.savePath(), mp3);

    session.restore();
    EXPECT_EQ(session.tempoStep(), 0);
    EXPECT_EQ(changedCount(session), 0);
    EXPECT_EQ(rangeWorking(session), loaded);

    // Playback reports every chunk of the range in order, then its end; the
    // device received exactly the range.
    diskaudio::Capture capture;
    session.setRange({2, 6});
    session.play();
    ASSERT_TRUE(reports.waitFor(SessionEvent::PlayEnded));
    EXPECT_EQ(reports.positions, (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_FALSE(session.isPlaying());
    const auto played = diskaudio::split(capture.bytes(), 0);
    EXPECT_TRUE(played.payload == std::vector<uint8_t>(pcm.begin() + 2 * kChunk, pcm.begin() + 7 * kChunk));

    // Decoded last: the decoder runs as a child process, and the thread
    // sanitizer loses track of locks that workers share across a fork.
    EXPECT_EQ(decoded::decodeFirstChannel(mp3, 2).size(), processed.size() / 4);

    EXPECT_EQ(reports.count(SessionEvent::LoadFailed) + reports.count(SessionEvent::ProcessFailed) +
                  reports.count(SessionEvent::SaveFailed),
              0u);
}

// The playback worker goes on only once its position report is handled, and
// stopping everything releases it even while a report is still held.
TEST(EditSession, PositionReportWaitsForItsTokenUntilTheSessionStops)
{
    Reports reports;
    reports.keepTokens = true;
    EditSession session(reports.reporter());
    hold(session, 6);
    diskaudio::Capture capture;
    session.play();
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(reports.waitForPositions(i + 1));
        reports.releaseToken(i);
    }
    ASSERT_TRUE(reports.waitForPositions(4));
    // The fourth report stays held: only stopping the session lets the worker end.
    session.stopEverything();
    EXPECT_FALSE(session.held(EditSession::Task::Play));
    EXPECT_FALSE(session.isPlaying());
    EXPECT_EQ(reports.mostTokensAtAReport, 0);
    EXPECT_EQ(reports.positions, (std::vector<int>{0, 1, 2, 3}));
}

// The session hands its loop flag and its live steps to the playback worker:
// a looping preview goes round until the loop is turned off, plays the sound
// as loaded at the current steps and changes nothing; a plain play that
// follows is no preview.
TEST(EditSession, PreviewAndLoopRunThroughTheSession)
{
    Reports reports;
    EditSession session(reports.reporter());
    hold(session, 12);
    const auto loaded = rangeWorking(session);
    diskaudio::Capture capture;

    session.setRange({1, 3});
    session.setLoop(true);
    EXPECT_TRUE(session.looping());
    session.preview();
    EXPECT_TRUE(session.previewing());
    ASSERT_TRUE(reports.waitForPositions(7));   // into the third pass
    EXPECT_TRUE(session.isPlaying());
    session.setLoop(false);
    ASSERT_TRUE(reports.waitFor(SessionEvent::PlayEnded));
    {
        std::lock_guard<std::mutex> g(reports.mutex);
        ASSERT_GE(reports.positions.size(), 9u);
        EXPECT_EQ(std::vector<int>(reports.positions.begin(), reports.positions.begin() + 7),
                  (std::vector<int>{1, 2, 3, 1, 2, 3, 1}));
        EXPECT_EQ(reports.positions.size() % 3, 0u) << "the last pass is played to its end";
        EXPECT_EQ(reports.positions.back(), 3);
        reports.positions.clear();
    }
    session.setRange({0, session.chunks().count() - 1});
    EXPECT_EQ(changedCount(session), 0);
    EXPECT_EQ(rangeWorking(session), loaded);

    // Twice as fast: one pass of the whole sound comes out about half as long
    // (every start writes a fresh capture).
    session.stepTempo(+10);
    session.preview();
    ASSERT_TRUE(reports.waitFor(SessionEvent::PlayEnded, 2));
    const size_t heard = diskaudio::split(capture.bytes(), 0).payload.size();
    EXPECT_NEAR(static_cast<double>(heard), loaded.size() / 2.0, loaded.size() * 0.1);
    EXPECT_EQ(session.tempoStep(), 10);
    EXPECT_EQ(changedCount(session), 0);

    session.play();
    EXPECT_FALSE(session.previewing());
    ASSERT_TRUE(reports.waitFor(SessionEvent::PlayEnded, 3));
}

// A stop of playback reaches only a running playback: one given while idle
// is forgotten and the next playback plays to its end.
TEST(EditSession, StopWhileIdleDoesNotCutTheNextPlaybackShort)
{
    Reports reports;
    EditSession session(reports.reporter());
    hold(session, 4);
    diskaudio::Capture capture;
    session.stopPlayback();
    session.play();
    ASSERT_TRUE(reports.waitFor(SessionEvent::PlayEnded));
    EXPECT_EQ(reports.positions, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(diskaudio::split(capture.bytes(), 0).payload == rangeWorking(session));
}

TEST(EditSession, WorkersThatCannotStart)
{
    Reports reports;
    EditSession session(reports.reporter());
    hold(session, 2);
    WorkerThread::setStartFaultForTesting(WorkerThread::StartFault::NoThread);
    EXPECT_FALSE(session.load(QByteArrayLiteral("/tmp/none.wav")));
    EXPECT_FALSE(session.save(QStringLiteral("/tmp/none.mp3")));
    // A run that cannot start still ends with a report, so a progress screen
    // waiting for it is released.
    EXPECT_TRUE(session.process());
    session.play();
    WorkerThread::setStartFaultForTesting(WorkerThread::StartFault::None);
    // ...and so does a playback: its end lets the yellow background go.
    EXPECT_EQ(reports.events, (std::vector<SessionEvent>{SessionEvent::ProcessFailed, SessionEvent::PlayEnded}));
    EXPECT_FALSE(session.isPlaying());
    for (auto task : {EditSession::Task::Load, EditSession::Task::Process, EditSession::Task::Save, EditSession::Task::Play})
        EXPECT_FALSE(session.held(task));
}

TEST(EditSession, StepsStayInTheirRanges)
{
    EditSession session;
    const struct { int tempo; int pitch; int wantTempo; int wantPitch; } cases[] = {
        {+3, -2, 3, -2},
        {+1000, +1000, EditSession::kTempoMax, EditSession::kPitchMax},
        {-1000, -1000, EditSession::kTempoMin, EditSession::kPitchMin},
    };
    for (const auto& c : cases) {
        session.resetSteps();
        session.stepTempo(c.tempo);
        session.stepPitch(c.pitch);
        EXPECT_EQ(session.tempoStep(), c.wantTempo);
        EXPECT_EQ(session.pitchStep(), c.wantPitch);
    }
}
