/*
 * Runs loading, processing, saving and playback of one sound on four worker threads and passes
 * their outcomes to a single reporter. A starting method refuses while the session closes or the
 * same task is still at work; process, save and play gather what they need into a job and hand the
 * thread a copy. The threads work on the session's own chunk list and end in finish(), while
 * playback also reports its position and waits for the answer. Since the threads use the session
 * itself, stopEverything() has to join them before it is destroyed.
 */
#include "audio/EditSession.h"

#include "audio/LoadWorker.h"
#include "audio/PlaybackWorker.h"
#include "audio/ProcessingFolder.h"
#include "audio/ProcessingWorker.h"
#include "audio/SaveWorker.h"
#include "platform/LogCategories.h"

#include <QFile>
#include <algorithm>
#include <exception>

namespace {

// What the load worker fills, on the worker's thread.
class SessionLoadTarget : public LoadTarget {
public:
    explicit SessionLoadTarget(EditSession& session) : session_(session) {}
    // The format has to arrive before the first block, because appendChunk() builds every chunk
    // with the format the session holds at that moment.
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

void EditSession::report(SessionReport r)
{
    // Without a reporter the report is dropped on return, and with it its token, so a waiting
    // reportPosition() still goes on.
    if (!reporter_)
        return;
    try {
        reporter_(std::move(r));
    } catch (const std::exception& e) {
        qCWarning(lcPlayback) << "a session report was lost:" << e.what();
    }
}

void EditSession::finish(WorkerThread& worker, SessionEvent event)
{
    // A reporter that answers LoadDone by calling load() again would be refused by held() if the
    // report went first.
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
    return const_cast<EditSession*>(this)->worker(task).held();
}

SoundRange EditSession::marked() const
{
    return SoundRange{&chunks_, format_, range()};
}

// --- load ------------------------------------------------------------------

bool EditSession::load(const QByteArray& nativePath)
{
    if (closing_ || loadWorker_.held())
        return false;
    nativeLoadPath_ = nativePath;
    loadPath_ = QFile::decodeName(nativePath);
    try {
        return loadWorker_.start([this](std::stop_token stop) {
            bool done = false;
            try {
                SessionLoadTarget target(*this);
                done = loadMultimedia(nativeLoadPath_.toStdString(), target, stop);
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

void EditSession::appendChunk(const uint8_t* block)
{
    // The count before appending is the new chunk's index: with two chunks present it is 2, and
    // the range becomes 0 to 2. The range grows after the append, so it does not name a chunk that
    // is not there yet.
    const int index = chunks_.count();
    chunks_.append(std::make_unique<CMusicStream>(index, block, format_));
    setRange({0, index});
}

// --- steps, processing and restore -------------------------------------------

void EditSession::stepTempo(int delta)
{
    tempoStep_ = std::clamp(tempoStep_ + delta, kTempoMin, kTempoMax);
}

void EditSession::stepPitch(int delta)
{
    pitchStep_ = std::clamp(pitchStep_ + delta, kPitchMin, kPitchMax);
}

void EditSession::resetSteps()
{
    tempoStep_ = 0;
    pitchStep_ = 0;
}

bool EditSession::process()
{
    if (closing_ || processWorker_.held())
        return false;
    stopPlayback();
    bool started = false;
    try {
        ProcessingJob job;
        job.sound = marked();
        // Read once: steps changed during the run do not affect it, unlike in a preview, which
        // asks again through a callback.
        job.amounts = stretch();
        job.engine = engine();
        job.vocals = vocals();
        job.tempFolder = processingFolder();
        started = processWorker_.start([this, job](std::stop_token stop) {
            const ProcessingResult result = runProcessing(job, stop);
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

void EditSession::startPlayback(bool preview)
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
    // The flag is cleared before the last playback's thread has returned, so that thread may still
    // be finishing its report.
    playWorker_.join();
    bool started = false;
    try {
        PlaybackJob job;
        job.state = &playback_;
        job.chunks = &chunks_;
        job.format = format_;
        job.range = [this] { return range(); };
        job.reportPosition = [this](CMusicStream* chunk, std::stop_token stop) { reportPosition(chunk, stop); };
        job.postRedraw = [this] { finish(playWorker_, SessionEvent::PlayEnded); };
        job.loop = &loop_;
        job.preview = preview;
        job.amounts = [this] { return stretch(); };
        job.engine = engine();
        job.vocalStrength = [this] { return vocals().percent(); };
        started = playWorker_.start([job](std::stop_token stop) { runPlayback(job, stop); });
    } catch (const std::exception& e) {
        qCWarning(lcPlayback) << "cannot start playback:" << e.what();
    }
    if (!started) {
        // Ends as a playback that failed at once.
        qCWarning(lcPlayback) << "no thread to play on";
        {
            std::lock_guard<std::mutex> g(playback_.lock);
            playback_.playing = false;
        }
        // Reported after the lock is released: the reporter runs on this thread, and a play() from
        // it would lock the same mutex again.
        report(SessionEvent::PlayEnded);
    }
}

void EditSession::stopPlayback()
{
    playWorker_.requestStop();
}

void EditSession::reportPosition(CMusicStream* chunk, std::stop_token stop)
{
    auto done = std::make_shared<bool>(false);
    std::shared_ptr<SyncChannel> sync = sync_;
    // The pointer is null, yet the deleter still runs when the last copy goes; that is the whole
    // use of this token. It owns the channel and the flag, so it may run after this call has
    // returned on a stop.
    std::shared_ptr<void> handled(nullptr, [sync, done](void*) {
        std::lock_guard<std::mutex> g(sync->mutex);
        *done = true;
        sync->cv.notify_all();
    });
    report(SessionReport{SessionEvent::PlayPosition, chunk, std::move(handled)});
    handled.reset();
    // Locked only after reporting, because the token may be dropped inside report() on this very
    // thread, and its deleter takes this mutex. If that has happened, the flag is already true and
    // the wait returns at once.
    std::unique_lock<std::mutex> lock(sync->mutex);
    sync->cv.wait(lock, stop, [&] { return *done; });
}

// --- save ------------------------------------------------------------------------

bool EditSession::save(const QString& path, SaveFormat type)
{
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
            finish(saveWorker_, runSave(job, stop) ? SessionEvent::SaveDone : SessionEvent::SaveFailed);
        });
    } catch (const std::exception& e) {
        qCWarning(lcSave) << "cannot start saving" << savePath_ << ":" << e.what();
    }
    if (!started)
        qCWarning(lcSave) << "no thread to save" << savePath_;
    // Unlike process(), a failed start is told by the return value alone, with no SaveFailed
    // report.
    return started;
}

// --- the end -----------------------------------------------------------------------

void EditSession::stopEverything()
{
    // Set first, so that no start is accepted after the requests below.
    closing_ = true;
    for (WorkerThread* w : {&loadWorker_, &saveWorker_, &playWorker_, &processWorker_})
        w->requestStop();
    // A second pass, so that the workers wind down together instead of one after another; reports
    // can still arrive while this waits.
    for (WorkerThread* w : {&loadWorker_, &saveWorker_, &playWorker_, &processWorker_})
        w->join();
}
