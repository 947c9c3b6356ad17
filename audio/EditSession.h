#pragma once
#include "audio/CMusicStream.h"
#include "audio/PlaybackState.h"
#include "audio/WorkerThread.h"
#include "platform/WaveFormat.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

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

// One editing session: the decoded sound and its format, the marked range, the
// tempo and pitch steps, the playback state, the closing flag and the four
// workers (load, process, save, play) that work on it. It knows nothing of
// windows; every outcome goes to one reporter, called on the worker's thread
// (or on the caller's, when a worker cannot start).
//
// Threads: the methods are for one owning thread. Workers read the range and
// the steps (atomics), append chunks (load, while nothing else runs) and share
// the playing flag, stop request and playback rate through playbackState().
class EditSession {
public:
    enum class Task { Load, Process, Save, Play };
    using Reporter = std::function<void(SessionReport)>;

    static constexpr int kTempoMin = -9;
    static constexpr int kTempoMax = 500;
    static constexpr int kPitchMin = -60;
    static constexpr int kPitchMax = 60;
    // Graph width of one chunk: chunk i lies at graph position i x this.
    static constexpr int kChunkWidth = 10;

    explicit EditSession(Reporter reporter = {});
    ~EditSession();
    EditSession(const EditSession&) = delete;
    EditSession& operator=(const EditSession&) = delete;

    // Set before the first task starts.
    void setReporter(Reporter reporter) { reporter_ = std::move(reporter); }

    // Decodes the file at `nativePath` (the file-system path as the system's
    // bytes, which need not be UTF-8) into the chunk list, marking the whole
    // sound as it grows. False when a load is still held or no worker starts.
    bool load(const QByteArray& nativePath);
    // Applies both steps to the range, always from the loaded sound. False
    // when a run is still held; a worker that cannot start reports ProcessFailed.
    bool process();
    // The range back to the loaded sound, both steps back to 0, playback stopped.
    void restore();
    void resetSteps();
    // Plays the range; nothing happens while playback is starting or playing.
    // A worker that cannot start ends as a playback that failed at once
    // (flags cleared, PlayEnded reported).
    void play();
    void stopPlayback();
    // Encodes the range into `path` as MP3; stops playback first. False when
    // a save is still held or no worker starts.
    bool save(const QString& path);
    // Sets the closing flag, wakes a waiting position report, asks playback to
    // stop and joins every worker. The session takes no task afterwards.
    void stopEverything();

    bool held(Task task) const;
    // Waits for the task's worker and forgets it; call after its report.
    void join(Task task);

    // The synchronous position report of the playback worker: returns once the
    // report is handled or the session stops.
    void reportPosition(CMusicStream* chunk);

    bool isClosing() const { return closing_.load(); }

    ChunkList& chunks() { return chunks_; }
    const ChunkList& chunks() const { return chunks_; }
    // Only while no worker runs.
    void freeChunks() { chunks_.freeAll(); }
    const WAVEFORMATEX& format() const { return format_; }
    void setFormat(const WAVEFORMATEX& format) { format_ = format; }
    int chunkWidth() const { return kChunkWidth; }
    // A decoded block becomes the next chunk; the whole sound is marked.
    void appendChunk(const uint8_t* block);

    int selectionStart() const { return selectionStart_.load(); }
    int selectionEnd() const { return selectionEnd_.load(); }
    void setSelection(int start, int end)
    {
        selectionStart_ = start;
        selectionEnd_ = end;
    }
    int tempoStep() const { return tempoStep_.load(); }
    int pitchStep() const { return pitchStep_.load(); }
    void stepTempo(int delta);
    void stepPitch(int delta);

    PlaybackState& playbackState() { return playback_; }
    bool isPlaying() { return playback_.isPlaying(); }

    const QString& loadPath() const { return loadPath_; }
    const QByteArray& nativeLoadPath() const { return nativeLoadPath_; }
    const QString& savePath() const { return savePath_; }

private:
    struct SyncChannel {
        std::mutex mutex;
        std::condition_variable cv;
        bool closing = false;   // guarded by mutex
    };

    void report(SessionEvent event);
    void report(SessionReport report);
    WorkerThread& worker(Task task);

    Reporter reporter_;
    std::atomic<bool> closing_{false};
    // Shared with the tokens of position reports, which may outlive the session.
    std::shared_ptr<SyncChannel> sync_ = std::make_shared<SyncChannel>();
    ChunkList chunks_;
    WAVEFORMATEX format_{};
    std::atomic<int> selectionStart_{0};
    std::atomic<int> selectionEnd_{0};
    std::atomic<int> tempoStep_{0};
    std::atomic<int> pitchStep_{0};
    PlaybackState playback_;
    QString loadPath_;
    QByteArray nativeLoadPath_;   // what the decoder opens
    QString savePath_;
    WorkerThread loadWorker_;
    WorkerThread processWorker_;
    WorkerThread saveWorker_;
    WorkerThread playWorker_;
};
