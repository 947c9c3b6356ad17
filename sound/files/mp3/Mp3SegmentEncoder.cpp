/*
 * Spreads segments over worker threads and returns their frames in the order they were added. add
 * appends a slot, work encodes the first queued one outside the lock, and takeOldest looks at the
 * front slot alone, so a segment finished early waits for those before it. lock_ guards the queue,
 * the slots' states and the error. The first failure or a stop sets failed_ for good, which wakes
 * waiting callers and ends the threads.
 */
#include "sound/files/mp3/Mp3SegmentEncoder.h"

#include "sound/files/mp3/Mp3InfoFrame.h"

#include <algorithm>
#include <exception>

// Held by the queue and by the thread working on it. While the state is Running, segment and
// frames belong to that thread and are used without the lock.
struct Mp3SegmentEncoder::Slot {
    enum class State { Queued, Running, Done, Failed };
    Segment segment;
    std::vector<uint8_t> frames;
    State state = State::Queued;
};

namespace {

QString encoderError(const char* what, BE_ERR e)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QLatin1String(mp3ErrorText(e)));
}

// Closes a started stream once, however encoding ends.
class StreamGuard {
public:
    StreamGuard(const Mp3EncoderApi& encoder, HBE_STREAM stream) : encoder_(encoder), stream_(stream) {}
    ~StreamGuard()
    {
        try {
            close();
        } catch (...) {
        }
    }
    StreamGuard(const StreamGuard&) = delete;
    StreamGuard& operator=(const StreamGuard&) = delete;

    BE_ERR close()
    {
        if (!open_)
            return BE_ERR_SUCCESSFUL;
        // Cleared before the call, so that a close that fails or throws is not tried again by the
        // destructor.
        open_ = false;
        return encoder_.beCloseStream(stream_);
    }

private:
    const Mp3EncoderApi& encoder_;
    HBE_STREAM stream_;
    bool open_ = true;
};

} // namespace

Mp3SegmentEncoder::Mp3SegmentEncoder(const Mp3EncoderApi& encoder, const BE_CONFIG& config, unsigned threads,
                                     std::stop_token outer)
    : encoder_(encoder), config_(config)
{
    // Runs stop() at once when the stop was requested already.
    outerStop_.emplace(std::move(outer), StopAll{this});
    try {
        threads_.reserve(std::max(threads, 1u));
        for (unsigned i = 0; i < std::max(threads, 1u); ++i)
            threads_.emplace_back([this, token = stop_.get_token()] { work(token); });
    } catch (...) {
        // The threads listen to stop_ and not to the jthreads' own stop source, so joining them
        // without this would wait forever.
        stop();
        threads_.clear();
        throw;
    }
}

Mp3SegmentEncoder::~Mp3SegmentEncoder()
{
    // Waits for a stop callback running on another thread, so that none reaches this object
    // afterwards.
    outerStop_.reset();
    stop();
    threads_.clear();
}

void Mp3SegmentEncoder::add(Segment segment)
{
    auto slot = std::make_shared<Slot>();
    slot->segment = std::move(segment);
    {
        std::lock_guard<std::mutex> guard(lock_);
        slots_.push_back(std::move(slot));
    }
    queued_.notify_one();
}

size_t Mp3SegmentEncoder::pending() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return slots_.size();
}

Mp3SegmentEncoder::Outcome Mp3SegmentEncoder::takeOldest(Encoded& encoded, bool wait)
{
    std::unique_lock<std::mutex> l(lock_);
    if (slots_.empty())
        return Outcome::Nothing;
    const std::shared_ptr<Slot> oldest = slots_.front();
    auto settled = [&] { return failed_ || oldest->state == Slot::State::Done || oldest->state == Slot::State::Failed; };
    if (wait)
        finished_.wait(l, settled);
    else if (!settled())
        return Outcome::NotYet;
    // A failure elsewhere also holds back a finished oldest segment. The slot stays in the queue,
    // so a loop that waits for pending() to reach 0 has to end on Failed.
    if (failed_ || oldest->state != Slot::State::Done)
        return Outcome::Failed;
    encoded.frames = std::move(oldest->frames);
    encoded.segment = std::move(oldest->segment);
    slots_.pop_front();
    return Outcome::Frames;
}

void Mp3SegmentEncoder::stop()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // An earlier error is kept, so error() names the cause and not the stop that followed it.
        if (!failed_) {
            failed_ = true;
            error_ = QStringLiteral("stopped");
        }
    }
    finished_.notify_all();
    stop_.request_stop();
}

QString Mp3SegmentEncoder::error() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return error_;
}

void Mp3SegmentEncoder::work(std::stop_token stop)
{
    std::unique_lock<std::mutex> l(lock_);
    for (;;) {
        // Fresh for each round, so that a waiting thread does not keep a finished segment's memory
        // alive.
        std::shared_ptr<Slot> slot;
        auto findQueued = [&] {
            for (const auto& s : slots_)
                if (s->state == Slot::State::Queued) {
                    slot = s;
                    return true;
                }
            return false;
        };
        // The wait can return true after a stop request when a slot is still queued, hence the
        // further checks.
        if (!queued_.wait(l, stop, findQueued) || stop.stop_requested() || failed_)
            return;
        slot->state = Slot::State::Running;
        l.unlock();

        QString why;
        bool ok;
        // An exception leaving a thread's function would end the process, so it becomes an
        // ordinary failure.
        try {
            ok = encode(encoder_, config_, slot->segment, stop, slot->frames, why);
        } catch (const std::exception& e) {
            ok = false;
            why = QStringLiteral("encoding failed: %1").arg(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            ok = false;
            why = QStringLiteral("encoding failed");
        }
        // The samples stay until the segment is taken, should it have to be
        // encoded again.
        if (!ok)
            std::vector<int16_t>().swap(slot->segment.samples);

        l.lock();
        slot->state = ok ? Slot::State::Done : Slot::State::Failed;
        // Streams cut short by this failure fail too, and their "stopped" must not replace its
        // reason.
        const bool firstFailure = !ok && !failed_;
        if (firstFailure) {
            failed_ = true;
            error_ = why;
        }
        finished_.notify_all();
        if (firstFailure) {
            // The whole sound fails: the other streams need not finish.
            l.unlock();
            stop_.request_stop();
            l.lock();
        }
    }
}

bool Mp3SegmentEncoder::encode(const Mp3EncoderApi& encoder, const BE_CONFIG& config, const Segment& s,
                               std::stop_token stop, std::vector<uint8_t>& frames, QString& why)
{
    uint32_t perCall = 0;
    uint32_t outputSize = 0;
    HBE_STREAM stream = nullptr;
    if (const BE_ERR e = encoder.beInitStream(config, &perCall, &outputSize, &stream); e != BE_ERR_SUCCESSFUL) {
        why = encoderError("the encoder does not start", e);
        return false;
    }
    StreamGuard guard(encoder, stream);
    const uint32_t channels = config.byMode == BE_MP3_MODE_MONO ? 1 : 2;
    // The count is in values over all channels, and a call should end on a whole sample frame, so
    // 2305 in stereo becomes 2304.
    perCall -= perCall % channels;
    if (perCall == 0 || outputSize == 0) {
        why = QStringLiteral("the encoder takes no samples");
        return false;
    }

    std::vector<uint8_t> output(outputSize);
    std::vector<uint8_t> streamBytes;
    const std::vector<int16_t>& in = s.samples;
    auto append = [&](uint32_t bytes) {
        // Checked first, as the copy would otherwise read past the end of output.
        if (bytes > outputSize) {
            why = QStringLiteral("the encoder gave %1 bytes for a buffer of %2").arg(bytes).arg(outputSize);
            return false;
        }
        streamBytes.insert(streamBytes.end(), output.begin(), output.begin() + bytes);
        return true;
    };
    for (size_t at = 0; at < in.size();) {
        if (stop.stop_requested()) {
            why = QStringLiteral("stopped");
            return false;
        }
        // With 2304 values per call, 5000 values go as 2304, 2304 and 392.
        const auto count = static_cast<uint32_t>(std::min<size_t>(perCall, in.size() - at));
        uint32_t bytes = 0;
        if (const BE_ERR e = encoder.beEncodeChunk(stream, count, in.data() + at, output.data(), &bytes);
            e != BE_ERR_SUCCESSFUL) {
            why = encoderError("encoding failed", e);
            return false;
        }
        if (!append(bytes))
            return false;
        at += count;
    }
    uint32_t bytes = 0;
    if (const BE_ERR e = encoder.beDeinitStream(stream, output.data(), &bytes); e != BE_ERR_SUCCESSFUL) {
        why = encoderError("flushing the encoder failed", e);
        return false;
    }
    if (!append(bytes))
        return false;
    // Closed here and not left to the guard, whose destructor would lose the error.
    if (const BE_ERR e = guard.close(); e != BE_ERR_SUCCESSFUL) {
        why = encoderError("closing the encoder failed", e);
        return false;
    }

    // Only the frames this segment stands for.
    size_t from = 0, to = 0;
    uint64_t index = 0;
    size_t at = 0;
    // Every frame counts, so config must keep the encoder from adding an info frame, or dropFrames
    // would be one off. With dropFrames 2 and keepFrames 3, from is the start of frame 2 and to
    // stops at the end of frame 4, whatever follows.
    while (at < streamBytes.size()) {
        const std::optional<Mp3FrameHeader> h =
            at + 4 <= streamBytes.size() ? Mp3FrameHeader::parse(streamBytes.data() + at) : std::nullopt;
        if (!h || at + h->length > streamBytes.size()) {
            why = QStringLiteral("the encoder gave something other than whole frames at byte %1").arg(at);
            return false;
        }
        if (index == s.dropFrames)
            from = at;
        at += h->length;
        ++index;
        if (s.keepFrames == 0 || index <= uint64_t{s.dropFrames} + s.keepFrames)
            to = at;
    }
    // With keepFrames 0 at least one frame must remain after the dropped ones: dropFrames 2 needs
    // 3 frames.
    if (index <= s.dropFrames || (s.keepFrames > 0 && index < uint64_t{s.dropFrames} + s.keepFrames)) {
        why = QStringLiteral("the encoder gave %1 frames, %2 were needed").arg(index).arg(s.dropFrames + std::max(s.keepFrames, 1u));
        return false;
    }
    frames.assign(streamBytes.begin() + static_cast<std::ptrdiff_t>(from),
                  streamBytes.begin() + static_cast<std::ptrdiff_t>(to));
    return true;
}
