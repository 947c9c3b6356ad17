#pragma once
#include "sound/chunks/CMusicStream.h"
#include "sound/session/PlaybackState.h"
#include "sound/files/SaveFormat.h"
#include "sound/chunks/SoundRange.h"
#include "sound/session/SpeedTrainer.h"
#include "sound/path/StretchSettings.h"
#include "sound/path/stages/VocalReduction.h"
#include "sound/base/WorkerThread.h"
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
    // The range back to the loaded sound, both steps and the fine amounts
    // back to 0, playback stopped.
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
    // The same, and waits until the worker has ended (its position reports
    // still posted are stale then).
    void stopPlaybackAndWait();
    // The speed trainer: whatever plays stops, the loop goes on, and the
    // range is previewed from the plan's start speed, faster after every few
    // passes (the pitch as set); a stop ends it like any playback.
    void train(const SpeedPlan& plan);
    // Whether the trainer plays now, and at which speed (percent).
    bool training() { return training_.load() && isPlaying(); }
    int trainerSpeed() const { return trainer_.speedPercent(); }
    const SpeedTrainer& trainer() const { return trainer_; }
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
    void freeChunks()
    {
        chunks_.freeAll();
        unsaved_ = false;
    }
    // Whether "음성변조하기" changed sound that no save has written since.
    bool hasUnsavedChanges() const;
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
    // The steps alone; a fine percent that the slower step would take below
    // the slowest speed becomes 0.
    void stepTempo(int delta);
    void stepPitch(int delta);
    // The fine amounts on top of the steps: percent of speed (-9 ... +9, the
    // speed never below stretch::kSpeedMinPercent) and cents (-95 ... +95).
    int speedFine() const { return speedFine_.load(); }
    int centsFine() const { return centsFine_.load(); }
    void stepSpeedFine(int delta);
    void stepCentsFine(int delta);
    // The amounts a run or the preview uses now, steps and fine amounts
    // together (taken at once: a worker never sees half a change).
    Stretch stretch() const;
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

    // Loops kept for the loaded file across runs, numbered from 1 (the first
    // is number 1), by the file's identity: found again after a rename or a
    // move. Set by a successful load; changed on the owning thread only.
    const std::vector<ChunkRange>& savedLoops() const { return loops_; }
    const QString& fileIdentity() const { return identity_; }
    // Keeps the range as the next loop and returns its number; a range kept
    // already gives its own number; 0 when all nine are taken (or there is
    // no sound).
    int keepLoop();
    // Forgets every loop of the loaded file.
    void forgetLoops();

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
    void startPlayback(bool preview, const SpeedPlan* plan = nullptr);
    // The load worker, after a load: the file's identity and its loops.
    void findLoops();
    void writeLoops();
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
    std::atomic<int> speedFine_{0};
    std::atomic<int> centsFine_{0};
    // Taken around every change of the amounts and by stretch().
    mutable std::mutex amountsLock_;
    std::atomic<StretchEngine> engine_{StretchEngine::Standard};
    std::atomic<bool> reducingVocals_{false};
    PlaybackState playback_;
    std::atomic<bool> loop_{false};
    std::atomic<bool> previewing_{false};
    std::atomic<bool> training_{false};
    SpeedTrainer trainer_;      // its plan changes only while no playback worker runs
    std::atomic<bool> unsaved_{false};
    QString identity_;                // written by the load worker
    std::vector<ChunkRange> loops_;   // written by the load worker
    QString loadPath_;
    QByteArray nativeLoadPath_;   // what the decoder opens
    QString savePath_;
    WorkerThread loadWorker_;
    WorkerThread processWorker_;
    WorkerThread saveWorker_;
    WorkerThread playWorker_;
};
