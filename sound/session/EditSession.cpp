/*
 * Holds one sound's editing state and runs loading, processing, saving and playback on a worker
 * thread each. A public call checks that it may start, gathers a job from the current state and
 * hands it to its worker; the outcome comes back through the reporter, called on the worker's
 * thread. The jobs work on the session's own chunks and call back into it, so every worker must be
 * joined before the session goes. The stretch amounts are changed together under amountsLock_, and
 * the playing flag is claimed under the playback lock.
 */
#include "sound/session/EditSession.h"

#include "sound/base/FileIdentity.h"
#include "sound/session/LoadWorker.h"
#include "sound/session/LoopStore.h"
#include "sound/session/PlaybackWorker.h"
#include "sound/session/ProcessingFolder.h"
#include "sound/session/ProcessingWorker.h"
#include "sound/session/SavedLoops.h"
#include "sound/session/SaveWorker.h"
#include "platform/LogCategories.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <exception>

namespace {

// What the load worker fills, on the worker's thread.
class SessionLoadTarget : public LoadTarget {
public:
    explicit SessionLoadTarget(EditSession& session) : session_(session) {}
    void setStreamFormat(const WAVEFORMATEX& format) override { session_.setFormat(format); }
    void setPlaybackSampleRate(uint32_t rate) override { session_.playbackState().setSampleRate(rate); }
    void appendChunk(const uint8_t* block) override { session_.appendChunk(block); }

private:
    EditSession& session_;
};

} // namespace

EditSession::EditSession(Reporter reporter) : reporter_(std::move(reporter)) {}

EditSession::~EditSession()
{
    stopEverything();
}

void EditSession::report(SessionEvent event)
{
    report(SessionReport{event, nullptr, nullptr});
}

// An exception from the reporter must not end a worker's thread, so a std::exception is logged and
// the report dropped. Dropping it also releases its handled token, which lets a waiting
// reportPosition() go on.
void EditSession::report(SessionReport r)
{
    if (!reporter_)
        return;
    try {
        reporter_(std::move(r));
    } catch (const std::exception& e) {
        qCWarning(lcPlayback) << "a session report was lost:" << e.what();
    }
}

// The worker is marked finished before the report goes out, so a receiver that reacts by starting
// the same task again does not run ahead of that mark.
void EditSession::finish(WorkerThread& worker, SessionEvent event)
{
    worker.finished();
    report(event);
}

WorkerThread& EditSession::worker(Task task)
{
    switch (task) {
    case Task::Load: return loadWorker_;
    case Task::Process: return processWorker_;
    case Task::Save: return saveWorker_;
    case Task::Play: break;
    }
    return playWorker_;
}

bool EditSession::held(Task task) const
{
    // The cast only lets this const query share the task-to-worker mapping of worker().
    return const_cast<EditSession*>(this)->worker(task).held();
}

SoundRange EditSession::marked() const
{
    // The chunk list goes in by pointer, so a job works on the session's chunks themselves, while
    // the range is the one marked at this moment.
    return SoundRange{&chunks_, format_, range()};
}

// --- load ------------------------------------------------------------------

bool EditSession::load(const QByteArray& nativePath)
{
    if (closing_ || loadWorker_.held())
        return false;
    // The paths are members because the worker reads nativeLoadPath_ later. Identity and loops are
    // cleared first, so a load that fails does not leave those of the sound before.
    nativeLoadPath_ = nativePath;
    loadPath_ = QFile::decodeName(nativePath);
    identity_.clear();
    loops_.clear();
    try {
        return loadWorker_.start([this](std::stop_token stop) {
            bool done = false;
            try {
                SessionLoadTarget target(*this);
                // done is set before the loops are looked up, so an exception from findLoops() is
                // logged but the load still reports LoadDone.
                done = loadMultimedia(nativeLoadPath_.toStdString(), target, stop);
                if (done)
                    findLoops();
            } catch (const std::exception& e) {
                qCWarning(lcLoad) << "cannot load" << nativeLoadPath_ << ":" << e.what();
            }
            finish(loadWorker_, done ? SessionEvent::LoadDone : SessionEvent::LoadFailed);
        });
    } catch (const std::exception& e) {
        qCWarning(lcLoad) << "cannot start loading" << nativeLoadPath_ << ":" << e.what();
    }
    return false;
}

void EditSession::findLoops()
{
    QString reason;
    identity_ = ::fileIdentity(nativeLoadPath_, &reason);
    if (identity_.isEmpty()) {
        qCWarning(lcLoops) << "no loops kept for" << nativeLoadPath_ << ":" << reason;
        return;
    }
    loops_ = LoopStore().loops(identity_);
}

void EditSession::appendChunk(const uint8_t* block)
{
    const int index = chunks_.count();
    chunks_.append(std::make_unique<CMusicStream>(index, block, format_));
    // The marked range grows with each chunk to cover everything so far: after the chunk with
    // index 2 it is 0 to 2. A range marked while loading is therefore replaced by the next chunk.
    setRange({0, index});
}

// --- steps, processing and restore -------------------------------------------

Stretch EditSession::stretch() const
{
    // Each amount is atomic by itself; the lock makes the four one set, so no reader sees a new
    // tempo step with a fine percent not yet fitted to it.
    std::lock_guard<std::mutex> g(amountsLock_);
    return Stretch{tempoStep_.load(), pitchStep_.load(), speedFine_.load(), centsFine_.load()};
}

namespace {

// The fine percent kept within its bounds and above the slowest speed.
int fineWithin(int tempoStep, int fine)
{
    // The speed is 100 + 10 x tempoStep + fine percent and must not fall below kSpeedMinPercent.
    // At step -3 the coarse speed is 70, so fine may go down to kSpeedMinPercent - 70. std::clamp
    // needs its lower bound at or below the upper one, which limits how low kTempoMin may be set.
    const int lowest = stretch::kSpeedMinPercent - 100 - 10 * tempoStep;
    return std::clamp(fine, std::max(stretch::kSpeedFineMin, lowest), stretch::kSpeedFineMax);
}

} // namespace

void EditSession::stepTempo(int delta)
{
    std::lock_guard<std::mutex> g(amountsLock_);
    tempoStep_ = std::clamp(tempoStep_ + delta, kTempoMin, kTempoMax);
    // A slower step raises the lowest fine percent allowed by 10, so the old fine value has to be
    // fitted again.
    speedFine_ = fineWithin(tempoStep_, speedFine_);
}

void EditSession::stepPitch(int delta)
{
    std::lock_guard<std::mutex> g(amountsLock_);
    pitchStep_ = std::clamp(pitchStep_ + delta, kPitchMin, kPitchMax);
}

void EditSession::stepSpeedFine(int delta)
{
    std::lock_guard<std::mutex> g(amountsLock_);
    speedFine_ = fineWithin(tempoStep_, speedFine_ + delta);
}

void EditSession::stepCentsFine(int delta)
{
    std::lock_guard<std::mutex> g(amountsLock_);
    centsFine_ = std::clamp(centsFine_ + delta, stretch::kCentsFineMin, stretch::kCentsFineMax);
}

void EditSession::resetSteps()
{
    std::lock_guard<std::mutex> g(amountsLock_);
    tempoStep_ = 0;
    pitchStep_ = 0;
    speedFine_ = 0;
    centsFine_ = 0;
}

bool EditSession::process()
{
    // False means only that the request was refused. Once past this check the call returns true,
    // and a thread that could not start is told through ProcessFailed.
    if (closing_ || processWorker_.held())
        return false;
    // This asks playback to stop but does not wait for it.
    stopPlayback();
    bool started = false;
    try {
        ProcessingJob job;
        job.sound = marked();
        job.amounts = stretch();
        job.engine = engine();
        job.vocals = vocals();
        job.tempFolder = processingFolder();
        // The job is copied into the thread, so steps changed while it runs do not alter the
        // amounts it was given.
        started = processWorker_.start([this, job](std::stop_token stop) {
            const ProcessingResult result = runProcessing(job, stop);
            if (result == ProcessingResult::Done)
                unsaved_ = true;
            // A failure is reported even after a stop request. Any other result after a stop
            // request ends without a report. unsaved_ is set before ProcessDone goes out, so its
            // receiver already sees it.
            if (result == ProcessingResult::Failed)
                finish(processWorker_, SessionEvent::ProcessFailed);
            else if (!stop.stop_requested())
                finish(processWorker_, SessionEvent::ProcessDone);
        });
    } catch (const std::exception& e) {
        qCWarning(lcProcessing) << "cannot start processing:" << e.what();
    }
    if (!started)
        report(SessionEvent::ProcessFailed);
    return true;
}

void EditSession::restore()
{
    stopPlayback();
    resetSteps();
    // Only chunks in the marked range are put back. unsaved_ stays as it is, since chunks outside
    // the range may still be changed; hasUnsavedChanges() looks at the chunks themselves.
    const ChunkRange r = chunks_.within(range());
    for (int i = r.first; i <= r.last; ++i)
        chunks_.at(i).restore();
}

// --- playback ------------------------------------------------------------------

void EditSession::play()
{
    startPlayback(false);
}

void EditSession::preview()
{
    startPlayback(true);
}

void EditSession::train(const SpeedPlan& plan)
{
    if (closing_)
        return;
    // The trainer starts from its first pass, whatever played before.
    playWorker_.stopAndJoin();
    // A speed plan moves on as passes end, so playback has to repeat. This is the session's own
    // loop setting, and it is left on here when the training ends.
    loop_ = true;
    startPlayback(true, &plan);
}

void EditSession::startPlayback(bool preview, const SpeedPlan* plan)
{
    if (closing_)
        return;
    {
        // Claiming the flag here serializes starts: a second start while a
        // worker is starting or playing does nothing. A stop given while idle
        // reaches no thread and is forgotten; one given from now on ends
        // this playback.
        std::lock_guard<std::mutex> g(playback_.lock);
        if (playback_.playing)
            return;
        playback_.playing = true;
    }
    previewing_ = preview;
    // The last playback's thread may still be finishing after the flag was cleared. Its callbacks
    // read training_ and trainer_, so it must be gone before these are changed.
    playWorker_.join();
    training_ = plan != nullptr;
    if (plan)
        trainer_.start(*plan);
    bool started = false;
    try {
        // What is passed as a function (range, amounts, vocal strength) is asked for again during
        // playback, so changes can take effect while it runs. Format, engine and the preview
        // choice are settled at the start.
        PlaybackJob job;
        job.state = &playback_;
        job.chunks = &chunks_;
        job.format = format_;
        job.range = [this] { return range(); };
        job.reportPosition = [this](CMusicStream* chunk, std::stop_token stop) { reportPosition(chunk, stop); };
        job.postRedraw = [this] { finish(playWorker_, SessionEvent::PlayEnded); };
        job.loop = &loop_;
        job.preview = preview;
        job.amounts = [this] { return training_ ? trainer_.apply(stretch()) : stretch(); };
        job.passEnded = [this] {
            if (training_)
                trainer_.passEnded();
        };
        job.engine = engine();
        job.vocalStrength = [this] { return vocals().percent(); };
        started = playWorker_.start([job](std::stop_token stop) { runPlayback(job, stop); });
    } catch (const std::exception& e) {
        qCWarning(lcPlayback) << "cannot start playback:" << e.what();
    }
    // The flag claimed above has to be given back here, as no thread exists to do it; otherwise
    // every later start would return at once.
    if (!started) {
        // Ends as a playback that failed at once.
        qCWarning(lcPlayback) << "no thread to play on";
        {
            std::lock_guard<std::mutex> g(playback_.lock);
            playback_.playing = false;
        }
        report(SessionEvent::PlayEnded);
    }
}

void EditSession::stopPlayback()
{
    playWorker_.requestStop();
}

void EditSession::stopPlaybackAndWait()
{
    playWorker_.stopAndJoin();
}

void EditSession::reportPosition(CMusicStream* chunk, std::stop_token stop)
{
    // Holds the playing thread until the receiver is done with the chunk. The receiver says so by
    // letting go of the handled token: the deleter runs with the last copy, even though the
    // pointer is null. The deleter owns a share of sync, so a token released late still finds its
    // mutex.
    auto done = std::make_shared<bool>(false);
    std::shared_ptr<SyncChannel> sync = sync_;
    std::shared_ptr<void> handled(nullptr, [sync, done](void*) {
        std::lock_guard<std::mutex> g(sync->mutex);
        *done = true;
        sync->cv.notify_all();
    });
    report(SessionReport{SessionEvent::PlayPosition, chunk, std::move(handled)});
    // No copy may stay in this function, or the wait below could end only by a stop request.
    handled.reset();
    std::unique_lock<std::mutex> lock(sync->mutex);
    // A stop request ends the wait even if the receiver never handles the report, so joining this
    // thread cannot hang on it.
    sync->cv.wait(lock, stop, [&] { return *done; });
}

// --- changes and loops -----------------------------------------------------------

bool EditSession::hasUnsavedChanges() const
{
    // unsaved_ alone is not enough for a yes, and neither is a changed chunk: after a successful
    // save the chunks may still differ from the loaded sound, but the flag is clear.
    if (!unsaved_)
        return false;
    // "원래대로" may have put every changed chunk back since.
    for (const auto& chunk : chunks_) {
        std::lock_guard<std::mutex> g(chunk->lock());
        if (chunk->changed())
            return true;
    }
    return false;
}

int EditSession::keepLoop()
{
    // Returns the loop's number counted from 1, or 0 when nothing is kept because the range is
    // empty or the list is full. A range already in the list gives its old number and writes
    // nothing, so marking the second loop again returns 2.
    const ChunkRange r = chunks_.within(range());
    if (r.empty())
        return 0;
    const auto same = std::find(loops_.begin(), loops_.end(), r);
    if (same != loops_.end())
        return static_cast<int>(same - loops_.begin()) + 1;
    if (loops_.size() >= static_cast<size_t>(SavedLoops::kMaxLoops))
        return 0;
    loops_.push_back(r);
    writeLoops();
    return static_cast<int>(loops_.size());
}

void EditSession::forgetLoops()
{
    if (loops_.empty())
        return;
    loops_.clear();
    // Writing the empty list passes the removal on to the store, not just to this session.
    writeLoops();
}

void EditSession::writeLoops()
{
    // Without an identity they last as long as this sound.
    if (identity_.isEmpty())
        return;
    LoopStore().setLoops(identity_, QFileInfo(loadPath_).fileName(), loops_);
}

// --- save ------------------------------------------------------------------------

bool EditSession::save(const QString& path, SaveFormat type)
{
    // Unlike process(), a thread that cannot start is told by returning false, with no SaveFailed
    // report.
    if (closing_ || saveWorker_.held())
        return false;
    stopPlayback();
    savePath_ = path;
    bool started = false;
    try {
        SaveJob job;
        job.sound = marked();
        job.savePath = savePath_;
        job.type = type;
        job.vocals = vocals();
        started = saveWorker_.start([this, job](std::stop_token stop) {
            // unsaved_ is cleared only by a save that succeeded, and before SaveDone goes out.
            const bool saved = runSave(job, stop);
            if (saved)
                unsaved_ = false;
            finish(saveWorker_, saved ? SessionEvent::SaveDone : SessionEvent::SaveFailed);
        });
    } catch (const std::exception& e) {
        qCWarning(lcSave) << "cannot start saving" << savePath_ << ":" << e.what();
    }
    if (!started)
        qCWarning(lcSave) << "no thread to save" << savePath_;
    return started;
}

// --- the end -----------------------------------------------------------------------

void EditSession::stopEverything()
{
    // Set first, so that load, process, save and playback calls made from now on are refused.
    closing_ = true;
    // All workers are asked to stop before any is joined, so they wind down side by side and the
    // wait is about that of the slowest, not the sum.
    for (WorkerThread* w : {&loadWorker_, &saveWorker_, &playWorker_, &processWorker_})
        w->requestStop();
    for (WorkerThread* w : {&loadWorker_, &saveWorker_, &playWorker_, &processWorker_})
        w->join();
}
