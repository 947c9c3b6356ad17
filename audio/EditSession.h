#pragma once
#include "audio/CMusicStream.h"
#include "audio/PlaybackState.h"
#include "audio/SaveFormat.h"
#include "audio/SoundRange.h"
#include "audio/StretchSettings.h"
#include "audio/VocalReduction.h"
#include "audio/WorkerThread.h"
#include "platform/WaveFormat.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

// What the session reports: the end of each task, and the position report of
// playback.
enum class SessionEvent { LoadDone, LoadFailed, ProcessDone, ProcessFailed, SaveDone, SaveFailed, PlayPosition, PlayEnded };

struct SessionReport {
    SessionEvent event;
    // PlayPosition: the chunk about to play.
    CMusicStream* chunk = nullptr;
    // PlayPosition: the playback worker waits until the last copy of this is
    // gone (the report handled or dropped), or until the session stops.
    std::shared_ptr<void> handled;
};

// One editing session: the decoded sound and its format, the marked range
// (whole chunks, by index), the tempo and pitch steps and the stretch engine,
// the playback state (with the loop and the preview mode) and the four
// workers (load, process, save, play) that work on it. It knows nothing of
// windows; every outcome goes to one reporter, called on the worker's thread
// (or on the caller's, when a worker cannot start).
//
// Threads: the methods are for one owning thread. Workers read the range,
// the steps and the loop flag (atomics), append chunks (load, while nothing
// else runs) and share the playing flag and playback rate through
// playbackState(). Workers stop only on a stop request to their thread:
// stopPlayback() asks the playback worker, stopEverything() (and the
// destructor) asks them all and waits for them.
class EditSession {
public:
    enum class Task { Load, Process, Save, Play };
    using Reporter = std::function<void(SessionReport)>;

    static constexpr int kTempoMin = stretch::kTempoMin;
    static constexpr int kTempoMax = stretch::kTempoMax;
    static constexpr int kPitchMin = stretch::kPitchMin;
    static constexpr int kPitchMax = stretch::kPitchMax;

    explicit EditSession(Reporter reporter = {});
    ~EditSession();
    EditSession(const EditSession&) = delete;
    EditSession& operator=(const EditSession&) = delete;

    // Set before the first task starts.
    void setReporter(Reporter reporter) { reporter_ = std::move(reporter); }

    // Decodes the file at `nativePath` (the file-system path as the system's
    // bytes, which need not be UTF-8) into the chunk list, marking the whole
    // sound as it grows. False when a load still runs or no worker starts.
    bool load(const QByteArray& nativePath);
    // Applies both steps to the range, always from the loaded sound. False
    // when a run is still working; a worker that cannot start reports
    // ProcessFailed.
    bool process();
    // The range back to the loaded sound, both steps back to 0, playback stopped.
    void restore();
    void resetSteps();
    // Plays the range; nothing happens while playback is starting or playing.
    // A worker that cannot start ends as a playback that failed at once
    // (flag cleared, PlayEnded reported).
    void play();
    // The same, but the range's loaded samples through the stretch engine
    // with the steps as they are while it plays: a step change is heard
    // without a restart, and nothing in the sound changes.
    void preview();
    void stopPlayback();
    // While on, play and preview go on from the range's start after its end,
    // without a pause; the worker looks at it at the end of every pass.
    void setLoop(bool on) { loop_ = on; }
    bool looping() const { return loop_.load(); }
    // Whether the playback last started (or running) is a preview.
    bool previewing() const { return previewing_.load(); }
    // Encodes the range into `path` as `type`; stops playback first. False when
    // a save still works or no worker starts.
    bool save(const QString& path, SaveFormat type = SaveFormat::Mp3);
    // Asks every worker to stop (which also frees a waiting position report)
    // and waits for them. The session takes no task afterwards.
    void stopEverything();

    // Whether the task's worker is still at work (until it has reported).
    bool held(Task task) const;

    // The synchronous position report of the playback worker: returns once the
    // report is handled or a stop is requested.
    void reportPosition(CMusicStream* chunk, std::stop_token stop);

    bool isClosing() const { return closing_.load(); }

    ChunkList& chunks() { return chunks_; }
    const ChunkList& chunks() const { return chunks_; }
    // Only while no worker runs.
    void freeChunks() { chunks_.freeAll(); }
    const WAVEFORMATEX& format() const { return format_; }
    void setFormat(const WAVEFORMATEX& format) { format_ = format; }
    // A decoded block becomes the next chunk; the whole sound is marked.
    void appendChunk(const uint8_t* block);

    ChunkRange range() const { return {first_.load(), last_.load()}; }
    void setRange(ChunkRange range)
    {
        first_ = range.first;
        last_ = range.last;
    }
    int tempoStep() const { return tempoStep_.load(); }
    int pitchStep() const { return pitchStep_.load(); }
    void stepTempo(int delta);
    void stepPitch(int delta);
    // The amounts a run or the preview uses now.
    Stretch stretch() const { return Stretch{tempoStep_.load(), pitchStep_.load()}; }
    StretchEngine engine() const { return engine_.load(); }
    void setEngine(StretchEngine engine) { engine_ = engine; }
    // V: the voice in the middle of stereo sound reduced, at full strength,
    // for the preview (heard at once), processing and the save. Kept by
    // restore. Mono sound is left as it is.
    bool reducingVocals() const { return reducingVocals_.load(); }
    void setReducingVocals(bool on) { reducingVocals_ = on; }
    VocalReduction vocals() const { return VocalReduction{reducingVocals_.load(), VocalReduction::kFull}; }

    PlaybackState& playbackState() { return playback_; }
    bool isPlaying() { return playback_.isPlaying(); }

    const QString& loadPath() const { return loadPath_; }
    const QByteArray& nativeLoadPath() const { return nativeLoadPath_; }
    const QString& savePath() const { return savePath_; }

private:
    // Where position reports wait; shared with their tokens, which may
    // outlive the session.
    struct SyncChannel {
        std::mutex mutex;
        std::condition_variable_any cv;
    };

    void report(SessionEvent event);
    void report(SessionReport report);
    // The worker's outcome is decided: it may start again, then the report goes.
    void finish(WorkerThread& worker, SessionEvent event);
    WorkerThread& worker(Task task);
    void startPlayback(bool preview);
    SoundRange marked() const;

    Reporter reporter_;
    std::atomic<bool> closing_{false};
    std::shared_ptr<SyncChannel> sync_ = std::make_shared<SyncChannel>();
    ChunkList chunks_;
    WAVEFORMATEX format_{};
    std::atomic<int> first_{0};
    std::atomic<int> last_{0};
    std::atomic<int> tempoStep_{0};
    std::atomic<int> pitchStep_{0};
    std::atomic<StretchEngine> engine_{StretchEngine::Standard};
    std::atomic<bool> reducingVocals_{false};
    PlaybackState playback_;
    std::atomic<bool> loop_{false};
    std::atomic<bool> previewing_{false};
    QString loadPath_;
    QByteArray nativeLoadPath_;   // what the decoder opens
    QString savePath_;
    WorkerThread loadWorker_;
    WorkerThread processWorker_;
    WorkerThread saveWorker_;
    WorkerThread playWorker_;
};
