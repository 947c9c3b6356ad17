#pragma once
#include "sound/files/mp3/Mp3InfoFrame.h"
#include "sound/files/mp3/Mp3SegmentEncoder.h"
#include "sound/files/SoundWriter.h"
#include "sound/files/mp3/Mp3Encoder.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

// How an MP3 writer spreads a long sound over the machine's cores.
struct Mp3SegmentOptions {
    // Encoder threads: 0 for processingThreads() shared among the MP3
    // writers open when the first segment is complete. With one, every sound
    // is a single encoder stream.
    unsigned threads = 0;
    // MP3 frames per segment; 0 for about sixteen seconds of sound.
    uint32_t segmentFrames = 0;
    // The save's stop token: a stop request ends the segment streams after
    // their current encoder call, and the running and every later encode()
    // or finish() fail.
    std::stop_token stop;
};

// One MP3 export at 128 kbit/s, fed as a stream of 16-bit PCM bytes.
//
// A long sound is cut on the MP3 frame grid into segments that are encoded at
// the same time, each by an encoder stream of its own with the bit reservoir
// on, as one stream has it. Each stream starts kWarmUpFrames early and runs
// kPostRollFrames on; the warm-up frames, which lack the sound before them,
// are dropped. Where two segments meet, both streams have frames for the
// first kJoinFrames frames of the later segment: the file takes the earlier
// stream's frames up to a join frame among them and the later stream's from
// it on, the join frame chosen so that the bytes it borrows from the frames
// before it fit where the earlier stream leaves room, or fit once the later
// frames' main data moves on a little (Mp3FrameSplice). Where no frame
// joins, the later segment is encoded again without the reservoir, whose
// frames borrow nothing. One info frame for the whole file states the
// encoder delay and padding, so the file decodes gaplessly to exactly the
// samples given. Segments are whole cycles of the frames' padding, so the
// file pads its frames as one stream would. At most threads + 1 segments are
// in flight, and the last frames of the latest one written wait for the next
// join. Standard output, which cannot be sought back, gets the frames
// without the info frame.
//
// A sound shorter than one segment (or an encoder that reports no frame
// grid, or one thread) is encoded as one stream: input gathered into buffers
// of exactly the encoder's preferred size, each encode call's output written
// straight to the file, the encoder's own info tag written over its first frame.
class Mp3Writer final : public SoundWriter {
public:
    // A segment's stream starts this many frames before the frames it
    // stands for and runs this many past them. Two warm-up frames would do
    // for the filter bank and the transform, which reach back over more than
    // a frame; but the encoder's adaptive hearing threshold follows the
    // loudness with a memory of about half a second, and a stream whose
    // threshold has not caught up spends its bits differently for a while
    // after the join.
    static constexpr uint32_t kWarmUpFrames = 24;
    static constexpr uint32_t kPostRollFrames = 5;
    // The frames past a segment's share where the next one may take over:
    // all but the last post-roll frame, which lacks the sound after it. Most
    // joins are made at the first of them, and where none leaves room a
    // shift nearly always fits: more would cost encoding time for little.
    static constexpr uint32_t kJoinFrames = kPostRollFrames - 1;
    // Frames before a join whose payload the reservoir reaches into: the
    // main data starts at most 511 bytes before its frame's header, and a
    // 128 kbit/s frame has at least 348 bytes of payload.
    static constexpr uint32_t kReservoirFrames = 2;

    // How two segments were joined.
    enum class JoinKind {
        Identical, // the streams had converged: the file is as one stream
        Fits, // the later stream's borrowed bytes fit before the join frame
        Shifted, // they fit once the later frames' main data moved on a little
        WithoutReservoir, // no frame joined: the later segment encoded again without the reservoir
    };
    struct SegmentJoin {
        uint64_t frame; // the later segment's first frame in the file (not counting the info frame)
        JoinKind kind;
    };
    static const char* joinName(JoinKind kind);

    explicit Mp3Writer(const QString& path, const Mp3EncoderApi& encoder = lameMp3Encoder(),
                       Mp3SegmentOptions options = {});
    ~Mp3Writer() override;

    bool open(const WAVEFORMATEX& format) override;
    // In one stream, a full buffer is encoded only when a further byte
    // arrives, so the finishing call is never empty-handed while earlier ones
    // all get exactly the samples per chunk.
    bool encode(const uint8_t* bytes, size_t n) override;
    // Also completes the first frame (the info tag) before the file goes in
    // place. Fails, leaving no file, when not one whole sample frame was
    // encoded: such a file would hold the info frame alone, which players
    // refuse; and when any segment's stream failed.
    bool finish() override;
    // Stops the segment streams after their current call, waits for their
    // threads and discards the file.
    void release() override;

    uint32_t samplesPerChunk() const { return samplesPerChunk_; }
    // Whether the sound is being written as several segments, and how many
    // have been handed to the encoder threads so far.
    bool segmented() const { return mode_ == Mode::Segments; }
    uint64_t segmentsSent() const { return segmentsSent_; }
    // MP3 frames per segment (after open; 0 when segments are impossible).
    uint32_t segmentFrames() const { return mode_ == Mode::Stream ? 0 : segmentFrames_; }
    // The joins made so far, in file order.
    const std::vector<SegmentJoin>& joins() const { return joins_; }

private:
    enum class Mode { Stream, Gathering, Segments };

    // Encodes what was gathered for a first segment as one stream, and
    // every byte after it.
    bool leaveGathering();
    bool streamEncode(const uint8_t* bytes, size_t n);
    bool streamFinish();
    bool encodeGathered(uint32_t sampleCount);
    bool writeOutput(uint32_t bytes);
    void closeStream();

    bool sendSegment(bool last);
    bool writeOldestSegment(bool wait);
    // Joins a segment's frames to the held ones, writes what no later join
    // changes and holds the rest.
    bool takeSegment(Mp3SegmentEncoder::Encoded& encoded);
    bool writeFrames(const std::vector<uint8_t>& frames);
    // The first frame segment k stands for.
    uint64_t shareStart(uint64_t k) const;
    bool segmentsFinish();
    bool commitSegments();
    // True, the failure noted, once a stop is requested.
    bool stopped();

    const Mp3EncoderApi& encoder_;
    const Mp3SegmentOptions options_;
    BE_CONFIG config_;
    Mode mode_ = Mode::Stream;
    bool counted_ = false; // among the open writers

    // One stream.
    uint32_t samplesPerChunk_ = 0;
    uint32_t outputBufferSize_ = 0;
    HBE_STREAM stream_ = nullptr;
    bool streamOpen_ = false;
    std::vector<uint8_t> output_;
    std::vector<int16_t> input_;
    size_t fill_ = 0; // bytes gathered in input_
    size_t capacity_ = 0; // 2 x samples per chunk
    uint64_t valuesEncoded_ = 0; // 16-bit values handed to the encoder

    // Segments.
    BE_FRAME_GRID grid_;
    unsigned threads_ = 1;
    uint32_t segmentFrames_ = 0;
    size_t sampleFrameBytes_ = 0;
    std::vector<uint8_t> gathered_; // input of the segment being gathered
    size_t gatheredBytes_ = 0;
    uint64_t bytesIn_ = 0;
    uint64_t segmentsSent_ = 0;
    Mp3InfoFrame info_;
    bool placeholderWritten_ = false;
    BE_CONFIG segmentConfig_;
    std::unique_ptr<Mp3SegmentEncoder> segments_;
    uint64_t segmentsTaken_ = 0;
    std::vector<uint8_t> held_; // frames the next join may change
    uint64_t heldFirst_ = 0; // the first of them in the file
    std::vector<SegmentJoin> joins_;
};
