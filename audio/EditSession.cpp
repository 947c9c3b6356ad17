#include "audio/EditSession.h"

#include "audio/LoadWorker.h"
#include "audio/PlaybackWorker.h"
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
    if (!reporter_)
        return;
    try {
        reporter_(std::move(r));
    } catch (const std::exception& e) {
        qWarning() << "a session report was lost:" << e.what();
    }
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

void EditSession::join(Task task)
{
    worker(task).join();
}

// --- load ------------------------------------------------------------------

bool EditSession::load(const QByteArray& nativePath)
{
    if (loadWorker_.held())
        return false;
    nativeLoadPath_ = nativePath;
    loadPath_ = QFile::decodeName(nativePath);
    try {
        return loadWorker_.start([this] {
            bool done = false;
            try {
                SessionLoadTarget target(*this);
                done = loadMultimedia(nativeLoadPath_.toStdString(), target, closing_);
            } catch (const std::exception& e) {
                qCWarning(lcLoad) << "cannot load" << nativeLoadPath_ << ":" << e.what();
            }
            report(done ? SessionEvent::LoadDone : SessionEvent::LoadFailed);
        });
    } catch (const std::exception& e) {
        qCWarning(lcLoad) << "cannot start loading" << nativeLoadPath_ << ":" << e.what();
    }
    return false;
}

void EditSession::appendChunk(const uint8_t* block)
{
    const int index = chunks_.count();
    const int position = kChunkWidth * index;
    chunks_.append(std::make_unique<CMusicStream>(index, position, block, format_));
    setSelection(0, position);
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
    if (processWorker_.held())
        return false;
    stopPlayback();
    bool started = false;
    try {
        ProcessingJob job;
        job.chunks = &chunks_;
        job.format = format_;
        job.selectionStart = selectionStart_;
        job.selectionEnd = selectionEnd_;
        job.tempoStep = tempoStep_;
        job.pitchStep = pitchStep_;
        job.tempFolder = processingFolder();
        job.closing = &closing_;
        started = processWorker_.start([this, job] {
            const ProcessingResult result = runProcessing(job);
            if (result == ProcessingResult::Failed)
                report(SessionEvent::ProcessFailed);
            else if (!closing_.load())
                report(SessionEvent::ProcessDone);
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
    const int start = selectionStart_;
    const int end = selectionEnd_;
    for (const auto& chunk : chunks_) {
        if (chunk->graphPosition() >= start && chunk->graphPosition() <= end)
            chunk->restore();
    }
}

// --- playback ------------------------------------------------------------------

void EditSession::play()
{
    {
        // Claiming the flag here serializes starts: a second start while a
        // worker is starting or playing does nothing. A stop given while idle
        // is forgotten; one given from now on ends this playback.
        std::lock_guard<std::mutex> g(playback_.lock);
        if (playback_.playing)
            return;
        playback_.playing = true;
        playback_.stopRequest = false;
    }
    playWorker_.join();
    bool started = false;
    try {
        PlaybackJob job;
        job.state = &playback_;
        job.chunks = &chunks_;
        job.format = format_;
        job.selectionStart = &selectionStart_;
        job.selectionEnd = &selectionEnd_;
        job.reportPosition = [this](CMusicStream* chunk) { reportPosition(chunk); };
        job.postRedraw = [this] { report(SessionEvent::PlayEnded); };
        started = playWorker_.start([job] { runPlayback(job); });
    } catch (const std::exception& e) {
        qCWarning(lcPlayback) << "cannot start playback:" << e.what();
    }
    if (!started) {
        // Ends as a playback that failed at once.
        qCWarning(lcPlayback) << "no thread to play on";
        {
            std::lock_guard<std::mutex> g(playback_.lock);
            playback_.playing = false;
            playback_.stopRequest = false;
        }
        report(SessionEvent::PlayEnded);
    }
}

void EditSession::stopPlayback()
{
    playback_.requestStop();
}

void EditSession::reportPosition(CMusicStream* chunk)
{
    auto done = std::make_shared<bool>(false);
    std::shared_ptr<SyncChannel> sync = sync_;
    std::shared_ptr<void> handled(nullptr, [sync, done](void*) {
        std::lock_guard<std::mutex> g(sync->mutex);
        *done = true;
        sync->cv.notify_all();
    });
    report(SessionReport{SessionEvent::PlayPosition, chunk, std::move(handled)});
    handled.reset();
    std::unique_lock<std::mutex> lock(sync->mutex);
    sync->cv.wait(lock, [&] { return *done || sync->closing; });
}

// --- save ------------------------------------------------------------------------

bool EditSession::save(const QString& path)
{
    if (saveWorker_.held())
        return false;
    stopPlayback();
    savePath_ = path;
    bool started = false;
    try {
        SaveJob job;
        job.chunks = &chunks_;
        job.format = format_;
        job.selectionStart = selectionStart_;
        job.selectionEnd = selectionEnd_;
        job.savePath = savePath_;
        job.closing = &closing_;
        started = saveWorker_.start([this, job] {
            report(runSave(job) ? SessionEvent::SaveDone : SessionEvent::SaveFailed);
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
    closing_ = true;
    {
        std::lock_guard<std::mutex> g(sync_->mutex);
        sync_->closing = true;
        sync_->cv.notify_all();
    }
    stopPlayback();
    loadWorker_.join();
    saveWorker_.join();
    playWorker_.join();
    processWorker_.join();
}
