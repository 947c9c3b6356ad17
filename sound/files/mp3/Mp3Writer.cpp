#include "sound/files/mp3/Mp3Writer.h"

#include "sound/files/mp3/Mp3FrameSplice.h"
#include "sound/base/SegmentPlan.h"
#include "platform/LogCategories.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// Long enough that the warm-up (about 4 % of a segment) costs little,
// short enough that a few segments in flight stay small and finish soon.
constexpr double kSegmentSeconds = 16.0;
constexpr unsigned kMaxThreads = 16;

// MP3 writers open in this process (the command line runs several at once).
std::atomic<unsigned> openWriters{0};

// The cores are shared among the writers open at once: with as many files
// converting as there are cores, each file keeps to one stream.
unsigned encoderThreads(unsigned asked, unsigned writers)
{
    if (asked == 0)
        asked = static_cast<unsigned>(processingThreads()) / std::max(writers, 1u);
    return std::clamp(asked, 1u, kMaxThreads);
}

void toSamples(const uint8_t* bytes, size_t values, std::vector<int16_t>& out)
{
    out.resize(values);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data(), bytes, 2 * values);
    } else {
        for (size_t i = 0; i < values; ++i)
            out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
}

} // namespace

Mp3Writer::Mp3Writer(const QString& path, const Mp3EncoderApi& encoder, Mp3SegmentOptions options)
    : SoundWriter(path), encoder_(encoder), options_(std::move(options))
{
}

Mp3Writer::~Mp3Writer()
{
    release();
}

bool Mp3Writer::open(const WAVEFORMATEX& format)
{
    if (streamOpen_ || file_.isOpen())
        return false;
    if (format.wBitsPerSample != 16 || (format.nChannels != 1 && format.nChannels != 2))
        return false;

    config_ = BE_CONFIG{};
    config_.dwConfig = BE_CONFIG_MP3;
    config_.dwSampleRate = format.nSamplesPerSec;
    config_.byMode = format.nChannels == 1 ? BE_MP3_MODE_MONO : BE_MP3_MODE_STEREO;
    config_.wBitrate = 128;
    // Standard output cannot be patched once the length is known.
    config_.bNoInfoTag = file_.isSequential() ? 1 : 0;

    if (const BE_ERR e = encoder_.beInitStream(config_, &samplesPerChunk_, &outputBufferSize_, &stream_);
        e != BE_ERR_SUCCESSFUL) {
        return fail(QStringLiteral("the encoder does not start for %1 channels at %2 Hz: %3")
                        .arg(format.nChannels).arg(format.nSamplesPerSec).arg(QLatin1String(mp3ErrorText(e))));
    }
    streamOpen_ = true;
    if (samplesPerChunk_ == 0 || outputBufferSize_ == 0)
        return false;

    output_.assign(outputBufferSize_, 0);
    input_.assign(samplesPerChunk_, 0);
    capacity_ = 2 * static_cast<size_t>(samplesPerChunk_);
    fill_ = 0;
    valuesEncoded_ = 0;

    // Segments only where their frames line up with one stream's.
    mode_ = Mode::Stream;
    if (!counted_) {
        counted_ = true;
        ++openWriters;
    }
    threads_ = encoderThreads(options_.threads, openWriters);
    if (threads_ > 1 && encoder_.beFrameGrid(stream_, &grid_) == BE_ERR_SUCCESSFUL && grid_.inputFrames > 0
        && grid_.outputFrames > 0) {
        const double outputRate =
            static_cast<double>(format.nSamplesPerSec) * grid_.outputFrames / grid_.inputFrames;
        // Whole padding cycles, so that every stream starts where the
        // file's pattern of padded frames starts again.
        const uint32_t cycle = std::max(grid_.paddingCycle, 1u);
        const double cycles = std::round(kSegmentSeconds * outputRate / grid_.outputFrames / cycle);
        segmentFrames_ = options_.segmentFrames > 0 ? options_.segmentFrames
                                                   : cycle * static_cast<uint32_t>(std::max(1.0, cycles));
        sampleFrameBytes_ = 2 * static_cast<size_t>(format.nChannels);
        gathered_.assign((kWarmUpFrames + segmentFrames_ + kPostRollFrames) * grid_.inputFrames * sampleFrameBytes_, 0);
        gatheredBytes_ = 0;
        bytesIn_ = 0;
        segmentsSent_ = 0;
        segmentsTaken_ = 0;
        info_ = Mp3InfoFrame{};
        placeholderWritten_ = false;
        held_.clear();
        heldFirst_ = 0;
        joins_.clear();
        mode_ = Mode::Gathering;
    }

    if (mode_ == Mode::Gathering)
        qCDebug(lcSave) << "saving" << file_.fileName() << "in segments of" << segmentFrames_ << "frames if longer";
    else
        qCDebug(lcSave) << "saving" << file_.fileName() << "as one stream";
    // Last, so that no file appears unless the encoder is ready.
    return createFile();
}

bool Mp3Writer::encode(const uint8_t* bytes, size_t n)
{
    if (!file_.isOpen() || stopped())
        return false;
    if (mode_ == Mode::Stream)
        return streamEncode(bytes, n);

    // A full segment is sent only when a further byte arrives, so that the
    // sound's last segment is never empty.
    bytesIn_ += n;
    while (n > 0) {
        if (gatheredBytes_ == gathered_.size()) {
            // Long enough for segments; are there cores for them? Other
            // saves may have started since this one opened.
            if (mode_ == Mode::Gathering) {
                threads_ = encoderThreads(options_.threads, openWriters);
                if (threads_ < 2)
                    return leaveGathering() && streamEncode(bytes, n);
            }
            if (!sendSegment(false))
                return false;
        }
        const size_t take = std::min(n, gathered_.size() - gatheredBytes_);
        std::memcpy(gathered_.data() + gatheredBytes_, bytes, take);
        gatheredBytes_ += take;
        bytes += take;
        n -= take;
    }
    // Whatever is done goes to the file now, not all at the end.
    while (mode_ == Mode::Segments) {
        Mp3SegmentEncoder::Encoded encoded;
        const Mp3SegmentEncoder::Outcome o = segments_->takeOldest(encoded, false);
        if (o == Mp3SegmentEncoder::Outcome::Failed)
            return fail(segments_->error());
        if (o != Mp3SegmentEncoder::Outcome::Frames)
            break;
        if (!takeSegment(encoded))
            return false;
    }
    return true;
}

bool Mp3Writer::finish()
{
    if (!file_.isOpen() || stopped())
        return false;
    if (mode_ == Mode::Segments)
        return segmentsFinish();
    // Shorter than one segment: one stream after all.
    if (mode_ == Mode::Gathering && !leaveGathering())
        return false;
    return streamFinish();
}

void Mp3Writer::release()
{
    segments_.reset(); // stops and joins its threads
    if (counted_) {
        counted_ = false;
        --openWriters;
    }
    closeStream();
    discardFile();
    std::vector<uint8_t>().swap(output_);
    std::vector<int16_t>().swap(input_);
    std::vector<uint8_t>().swap(gathered_);
    std::vector<uint8_t>().swap(held_);
    fill_ = 0;
    capacity_ = 0;
    gatheredBytes_ = 0;
}

bool Mp3Writer::leaveGathering()
{
    mode_ = Mode::Stream;
    const bool ok = streamEncode(gathered_.data(), gatheredBytes_);
    std::vector<uint8_t>().swap(gathered_);
    gatheredBytes_ = 0;
    return ok;
}

bool Mp3Writer::stopped()
{
    if (!options_.stop.stop_requested())
        return false;
    fail(QStringLiteral("stopped"));
    return true;
}

// One stream.

bool Mp3Writer::streamEncode(const uint8_t* bytes, size_t n)
{
    if (!streamOpen_)
        return false;
    auto* gathered = reinterpret_cast<uint8_t*>(input_.data());
    while (n > 0) {
        if (fill_ == capacity_) {
            fill_ = 0;
            if (!encodeGathered(samplesPerChunk_))
                return false;
        }
        const size_t take = std::min(n, capacity_ - fill_);
        std::memcpy(gathered + fill_, bytes, take);
        fill_ += take;
        bytes += take;
        n -= take;
    }
    return true;
}

bool Mp3Writer::streamFinish()
{
    if (!streamOpen_)
        return false;
    const auto last = static_cast<uint32_t>(fill_ / 2);
    fill_ = 0;
    if (last > 0 && !encodeGathered(last))
        return false;
    const unsigned channels = config_.byMode == BE_MP3_MODE_MONO ? 1 : 2;
    if (valuesEncoded_ < channels) {
        return fail(QStringLiteral("nothing to encode"));
    }

    uint32_t bytes = 0;
    if (const BE_ERR e = encoder_.beDeinitStream(stream_, output_.data(), &bytes); e != BE_ERR_SUCCESSFUL) {
        return fail(QStringLiteral("flushing the encoder failed: ") + QLatin1String(mp3ErrorText(e)));
    }
    if (!writeOutput(bytes))
        return false;

    // The encoder's first frame held only room for the info tag; now that the
    // length is known, the real tag goes over it.
    uint32_t tag = 0;
    if (const BE_ERR e = encoder_.beInfoTag(stream_, output_.data(), outputBufferSize_, &tag); e != BE_ERR_SUCCESSFUL) {
        return fail(QStringLiteral("the encoder gives no info frame: ") + QLatin1String(mp3ErrorText(e)));
    }
    if (tag > 0) {
        if (tag > outputBufferSize_ || static_cast<qint64>(tag) > file_.size()) {
            return fail(QStringLiteral("the info frame of %1 bytes does not fit").arg(tag));
        }
        const qint64 end = file_.pos();
        if (!file_.seek(0) || file_.write(reinterpret_cast<const char*>(output_.data()), tag) != static_cast<qint64>(tag)
            || !file_.seek(end)) {
            return fail(QStringLiteral("cannot write the info frame: ") + file_.errorString());
        }
    }

    streamOpen_ = false;
    if (const BE_ERR e = encoder_.beCloseStream(stream_); e != BE_ERR_SUCCESSFUL) {
        return fail(QStringLiteral("closing the encoder failed: ") + QLatin1String(mp3ErrorText(e)));
    }
    qCDebug(lcSave) << "encoded" << file_.fileName() << "as one stream";
    const bool committed = commitFile();
    qCDebug(lcSave) << "the file is in place:" << committed;
    return committed;
}

bool Mp3Writer::encodeGathered(uint32_t sampleCount)
{
    if constexpr (std::endian::native == std::endian::big) {
        for (uint32_t i = 0; i < sampleCount; ++i)
        {
            const auto v = static_cast<uint16_t>(input_[i]);
            input_[i] = static_cast<int16_t>(static_cast<uint16_t>((v >> 8) | (v << 8)));
        }
    }
    uint32_t bytes = 0;
    if (const BE_ERR e = encoder_.beEncodeChunk(stream_, sampleCount, input_.data(), output_.data(), &bytes);
        e != BE_ERR_SUCCESSFUL) {
        return fail(QStringLiteral("encoding failed: ") + QLatin1String(mp3ErrorText(e)));
    }
    valuesEncoded_ += sampleCount;
    return writeOutput(bytes);
}

bool Mp3Writer::writeOutput(uint32_t bytes)
{
    if (bytes > outputBufferSize_) {
        return fail(QStringLiteral("the encoder gave %1 bytes for a buffer of %2").arg(bytes).arg(outputBufferSize_));
    }
    if (bytes == 0)
        return true;
    if (file_.write(reinterpret_cast<const char*>(output_.data()), bytes) != static_cast<qint64>(bytes)) {
        return fail(file_.errorString());
    }
    return true;
}

void Mp3Writer::closeStream()
{
    if (streamOpen_) {
        streamOpen_ = false;
        encoder_.beCloseStream(stream_);
    }
}

// Segments.

bool Mp3Writer::sendSegment(bool last)
{
    if (mode_ == Mode::Gathering) {
        // Long enough for segments: every one gets a stream of its own
        // without an info tag, and the first stream is not needed.
        closeStream();
        std::vector<int16_t>().swap(input_);
        segmentConfig_ = config_;
        segmentConfig_.bNoInfoTag = 1;
        segments_ = std::make_unique<Mp3SegmentEncoder>(encoder_, segmentConfig_, threads_, options_.stop);
        mode_ = Mode::Segments;
        qCDebug(lcSave) << "encoding" << file_.fileName() << "in segments of" << segmentFrames_ << "frames on"
                        << threads_ << "threads";
    }

    Mp3SegmentEncoder::Segment segment;
    const size_t sampleFrames = gatheredBytes_ / sampleFrameBytes_;
    toSamples(gathered_.data(), sampleFrames * sampleFrameBytes_ / 2, segment.samples);
    // Stream k starts at frame k x segmentFrames and stands for the
    // segmentFrames frames after its warm-up (the first stream has no sound
    // before it and stands for its warm-up frames too). It keeps the last
    // warm-up frames, whose payload holds the bytes its first frames borrow,
    // and the frames where the next segment may take over.
    segment.dropFrames = segmentsSent_ == 0 ? 0 : kWarmUpFrames - kReservoirFrames;
    segment.keepFrames = last ? 0 : segmentFrames_ + kWarmUpFrames - segment.dropFrames + kJoinFrames;
    if (!last) {
        // The next stream starts where this one's share ends, less the
        // warm-up: the inputs overlap by the warm-up and the post-roll.
        const size_t overlap = (kWarmUpFrames + kPostRollFrames) * grid_.inputFrames * sampleFrameBytes_;
        std::memmove(gathered_.data(), gathered_.data() + gatheredBytes_ - overlap, overlap);
        gatheredBytes_ = overlap;
    } else {
        gatheredBytes_ = 0;
    }

    // Bounded memory: the oldest segments go to the file first.
    while (segments_->pending() > threads_) {
        if (!writeOldestSegment(true))
            return false;
    }
    segments_->add(std::move(segment));
    ++segmentsSent_;
    return true;
}

bool Mp3Writer::writeOldestSegment(bool wait)
{
    Mp3SegmentEncoder::Encoded encoded;
    switch (segments_->takeOldest(encoded, wait)) {
    case Mp3SegmentEncoder::Outcome::Frames: return takeSegment(encoded);
    case Mp3SegmentEncoder::Outcome::Failed: return fail(segments_->error());
    case Mp3SegmentEncoder::Outcome::NotYet:
    case Mp3SegmentEncoder::Outcome::Nothing: break;
    }
    return true;
}

uint64_t Mp3Writer::shareStart(uint64_t k) const
{
    return k == 0 ? 0 : k * segmentFrames_ + kWarmUpFrames;
}

const char* Mp3Writer::joinName(JoinKind kind)
{
    switch (kind) {
    case JoinKind::Identical: return "identical";
    case JoinKind::Fits: return "fits";
    case JoinKind::Shifted: return "shifted";
    case JoinKind::WithoutReservoir: return "without reservoir";
    }
    return "?";
}

bool Mp3Writer::takeSegment(Mp3SegmentEncoder::Encoded& encoded)
{
    const uint64_t k = segmentsTaken_++;
    const bool last = encoded.segment.keepFrames == 0;
    std::vector<uint8_t> run; // from heldFirst_ on
    if (k == 0) {
        run = std::move(encoded.frames);
        heldFirst_ = 0;
    } else {
        const uint64_t from = shareStart(k);
        const uint64_t first = from - kReservoirFrames;
        const uint64_t to = from + kJoinFrames - 1;
        Mp3FrameSplice::Result joined = Mp3FrameSplice::join(held_, heldFirst_, encoded.frames, first, from, to);
        JoinKind kind = JoinKind::Fits;
        switch (joined.join) {
        case Mp3FrameSplice::Join::Identical: kind = JoinKind::Identical; break;
        case Mp3FrameSplice::Join::Fits: kind = JoinKind::Fits; break;
        case Mp3FrameSplice::Join::Shifted: kind = JoinKind::Shifted; break;
        case Mp3FrameSplice::Join::None: {
            // Frames without the reservoir borrow nothing: they join anywhere.
            qCDebug(lcSave) << "segment" << k << "does not join: encoding it again without the bit reservoir";
            BE_CONFIG config = segmentConfig_;
            config.bNoRes = 1;
            std::vector<uint8_t> frames;
            QString why;
            if (!Mp3SegmentEncoder::encode(encoder_, config, encoded.segment, options_.stop, frames, why))
                return fail(why);
            joined = Mp3FrameSplice::join(held_, heldFirst_, frames, first, from, to);
            if (joined.join == Mp3FrameSplice::Join::None)
                return fail(QStringLiteral("the segments' frames do not join"));
            kind = JoinKind::WithoutReservoir;
            break;
        }
        }
        qCDebug(lcSave) << "segment" << k << "joined at frame" << joined.frame << "(" << joinName(kind) << ")";
        joins_.push_back({joined.frame, kind});
        run = std::move(joined.frames);
    }
    std::vector<int16_t>().swap(encoded.segment.samples);
    std::vector<uint8_t>().swap(encoded.frames);

    // The frames from the next join's reservoir frames on wait for it.
    size_t cut = run.size();
    uint64_t holdFrom = heldFirst_;
    if (!last) {
        holdFrom = shareStart(k + 1) - kReservoirFrames;
        cut = 0;
        for (uint64_t i = heldFirst_; i < holdFrom; ++i) {
            const std::optional<Mp3FrameHeader> h =
                cut + 4 <= run.size() ? Mp3FrameHeader::parse(run.data() + cut) : std::nullopt;
            if (!h || h->length > run.size() - cut)
                return fail(QStringLiteral("segment %1 has too few frames").arg(k));
            cut += h->length;
        }
    }
    std::vector<uint8_t> rest(run.begin() + static_cast<std::ptrdiff_t>(cut), run.end());
    run.resize(cut);
    if (!writeFrames(run))
        return false;
    held_ = std::move(rest);
    heldFirst_ = holdFrom;
    return true;
}

bool Mp3Writer::writeFrames(const std::vector<uint8_t>& frames)
{
    for (size_t at = 0; at < frames.size();) {
        const uint32_t length = Mp3FrameHeader::parse(frames.data() + at)->length;
        if (!info_.addFrame(frames.data() + at, length))
            return fail(QStringLiteral("the segments' frames do not match"));
        at += length;
    }
    // Standard output cannot be patched once the length is known: the
    // frames go out without an info frame, as one stream's would.
    if (!placeholderWritten_ && info_.size() > 0 && !file_.isSequential()) {
        // Room for the info frame, written once the whole file is known.
        const std::vector<uint8_t> room(info_.size(), 0);
        if (file_.write(reinterpret_cast<const char*>(room.data()), static_cast<qint64>(room.size()))
            != static_cast<qint64>(room.size()))
            return fail(file_.errorString());
        placeholderWritten_ = true;
    }
    const auto n = static_cast<qint64>(frames.size());
    if (n > 0 && file_.write(reinterpret_cast<const char*>(frames.data()), n) != n)
        return fail(file_.errorString());
    return true;
}

bool Mp3Writer::segmentsFinish()
{
    if (!sendSegment(true))
        return false;
    while (segments_->pending() > 0) {
        if (!writeOldestSegment(true))
            return false;
    }
    if (stopped())
        return false;
    if (!held_.empty())
        return fail(QStringLiteral("the last segment did not end the file"));

    // Exactly the samples given, at the output rate (resampling by a whole
    // ratio gives a whole number of output samples per input one, or one
    // per so many, rounded up as the encoder does).
    if (file_.isSequential())
        return commitSegments();
    const uint64_t sampleFrames = bytesIn_ / sampleFrameBytes_;
    Mp3InfoFrame::Facts facts;
    facts.encoderName = grid_.encoderName;
    facts.encoderDelay = grid_.encoderDelay;
    facts.decodedSamples = (sampleFrames * grid_.outputFrames + grid_.inputFrames - 1) / grid_.inputFrames;
    facts.sourceRate = config_.dwSampleRate;
    const std::vector<uint8_t> tag = info_.build(facts);
    if (tag.empty() || tag.size() != info_.size())
        return fail(QStringLiteral("no info frame fits %1 frames for %2 samples").arg(info_.frames()).arg(facts.decodedSamples));
    const qint64 end = file_.pos();
    if (!file_.seek(0) || file_.write(reinterpret_cast<const char*>(tag.data()), static_cast<qint64>(tag.size()))
                              != static_cast<qint64>(tag.size())
        || !file_.seek(end)) {
        return fail(QStringLiteral("cannot write the info frame: ") + file_.errorString());
    }
    return commitSegments();
}

bool Mp3Writer::commitSegments()
{
    segments_.reset();
    int kinds[4] = {};
    for (const SegmentJoin& j : joins_)
        ++kinds[static_cast<int>(j.kind)];
    qCDebug(lcSave) << "encoded" << info_.frames() << "frames in" << segmentsSent_ << "segments to" << file_.fileName()
                    << "; joins: identical" << kinds[0] << "fits" << kinds[1] << "shifted" << kinds[2]
                    << "without reservoir" << kinds[3];
    const bool committed = commitFile();
    qCDebug(lcSave) << "the file is in place:" << committed;
    return committed;
}
