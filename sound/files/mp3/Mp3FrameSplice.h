#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Joins the frames of two MPEG audio layer III encoder streams that encoded
// the same sound on the same frame grid, where both have frames, so that the
// file has the earlier stream's frames up to a join frame and the later
// stream's from it on, each decoding exactly as in its own stream.
//
// With the bit reservoir a frame's main data starts up to 511 bytes (255
// below 32 kHz) before its header, in the payload of earlier frames. The
// later stream's join frame needs that many bytes, which must go where the
// earlier stream's frames before the join leave room: after the main data
// of the frame before the join (anything there is ancillary, which decoders
// ignore). Main data follows the frames' order, so later frames need nothing
// from before the join frame's own data.
class Mp3FrameSplice {
public:
    enum class Join {
        // The streams have converged: the later one's frames from the join
        // on, and the bytes the join frame reaches back to, are the earlier's.
        Identical,
        // The join frame's reservoir bytes fit in the room the earlier stream leaves.
        Fits,
        // They do not, so the join frame's main data starts where the room
        // starts and the later frames' main data moves on by as much, until
        // a gap in the later stream takes the difference up (the main data
        // of every frame stays the same bytes).
        Shifted,
        // No frame between from and to joins.
        None,
    };
    static const char* name(Join join);

    struct Result {
        Join join = Join::None;
        uint64_t frame = 0; // the join frame on the grid
        // The earlier run's frames before it and the later run's from it on.
        std::vector<uint8_t> frames;
    };

    // `earlier`: whole frames of one stream, the first at grid frame
    // `earlierFirst`; `later`: frames of another stream of the same format,
    // the first at `laterFirst`. Tries join frames from `from` to `to`
    // (inclusive): first any where the streams are identical, then the first
    // where the reservoir fits, then the first where a shift fits. None also
    // when a run is not whole frames of one format with a valid main-data layout.
    static Result join(const std::vector<uint8_t>& earlier, uint64_t earlierFirst, const std::vector<uint8_t>& later,
                       uint64_t laterFirst, uint64_t from, uint64_t to);

    // Frames of the format of `frame` whose payloads hold the most bytes a
    // frame's main data can start before its header.
    static uint32_t reservoirFrames(const uint8_t* frame);

    // Whether `frames` are whole frames of one format whose main data lies
    // in order, each frame's within the payloads up to its own (the first
    // frames' may start before the run).
    static bool valid(const std::vector<uint8_t>& frames);

    // The CRC-16 (polynomial 0x8005, starting at 0xFFFF) that protects a
    // frame's header and side information, as it goes after the header.
    static uint16_t protectionCrc(const uint8_t* frame);
};
