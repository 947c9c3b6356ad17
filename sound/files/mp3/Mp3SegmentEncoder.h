#pragma once
#include "sound/files/mp3/Mp3Encoder.h"

#include <QString>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

// Encodes the segments of one sound on several threads at once, each with an
// encoder stream of its own, and hands back each segment's frames in the
// order the segments came. A segment's first frames (warm-up, which the
// encoder made without the sound before them) and its last ones (post-roll,
// which lack the sound after them) are dropped here, as many as it says.
class Mp3SegmentEncoder {
public:
    struct Segment {
        std::vector<int16_t> samples; // interleaved, whole sample frames
        uint32_t dropFrames = 0; // warm-up frames at the start
        uint32_t keepFrames = 0; // frames kept after them; 0: all (the sound's last segment)
    };

    // Starts `threads` threads; `config` is every stream's configuration.
    // A stop request on `stop` stops everything as stop() does.
    Mp3SegmentEncoder(const Mp3EncoderApi& encoder, const BE_CONFIG& config, unsigned threads,
                      std::stop_token stop = {});
    // Stops the streams after their current call and waits for the threads.
    ~Mp3SegmentEncoder();
    Mp3SegmentEncoder(const Mp3SegmentEncoder&) = delete;
    Mp3SegmentEncoder& operator=(const Mp3SegmentEncoder&) = delete;

    void add(Segment segment);
    // Segments added and not yet taken.
    size_t pending() const;

    // A segment's kept frames, one after another, and the segment itself
    // (to encode it again some other way).
    struct Encoded {
        std::vector<uint8_t> frames;
        Segment segment;
    };
    enum class Outcome { Frames, NotYet, Failed, Nothing };
    // The oldest pending segment, encoded. With `wait`, waits until it is
    // encoded; without, NotYet while it is not. Failed: this or an
    // earlier-running segment failed (see error()); every later call fails
    // too. Nothing: no segment pending.
    Outcome takeOldest(Encoded& encoded, bool wait);

    // Encodes one segment on the calling thread with a stream configured by
    // `config`; false with `why` set when it fails or `stop` is requested.
    static bool encode(const Mp3EncoderApi& encoder, const BE_CONFIG& config, const Segment& segment,
                       std::stop_token stop, std::vector<uint8_t>& frames, QString& why);

    // Makes every stream stop after its current call and fail; any thread.
    void stop();
    // Why a segment failed.
    QString error() const;

private:
    struct Slot;
    void work(std::stop_token stop);

    const Mp3EncoderApi& encoder_;
    const BE_CONFIG config_;
    mutable std::mutex lock_;
    std::condition_variable_any queued_; // a slot waits for a thread
    std::condition_variable finished_; // a slot is done
    std::deque<std::shared_ptr<Slot>> slots_; // in order; the threads take the first queued one
    bool failed_ = false;
    QString error_;
    std::stop_source stop_;
    struct StopAll {
        Mp3SegmentEncoder* self;
        void operator()() const { self->stop(); }
    };
    std::optional<std::stop_callback<StopAll>> outerStop_;
    std::vector<std::jthread> threads_; // last: they go first
};
