/*
 * Turns a stream of 16-bit samples into an MP3 file through a table of encoder functions. The
 * calls go open(), encode() as often as needed, then finish(); bytes gather in one input buffer, a
 * full buffer goes through the encoder into one output buffer, and that is written out before the
 * next encoder call reuses it. streamOpen_ tells whether an encoder stream still has to be closed,
 * which release() does after a failure or an early end.
 */
#include "audio/Mp3Writer.h"

#include "platform/LogCategories.h"

#include <algorithm>
#include <bit>
#include <cstring>

Mp3Writer::Mp3Writer(const QString& path, const Mp3EncoderApi& encoder)
    : SoundWriter(path), encoder_(encoder)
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
    // Set before the checks below, so that release() closes the stream even when one of them
    // fails.
    streamOpen_ = true;
    if (samplesPerChunk_ == 0 || outputBufferSize_ == 0)
        return false;

    output_.assign(outputBufferSize_, 0);
    input_.assign(samplesPerChunk_, 0);
    // In bytes, two per value: 2304 values per chunk make 4608 bytes.
    capacity_ = 2 * static_cast<size_t>(samplesPerChunk_);
    fill_ = 0;
    valuesEncoded_ = 0;

    // Last, so that no file appears unless the encoder is ready.
    return createFile();
}

bool Mp3Writer::encode(const uint8_t* bytes, size_t n)
{
    if (!streamOpen_ || !file_.isOpen())
        return false;
    auto* gathered = reinterpret_cast<uint8_t*>(input_.data());
    while (n > 0) {
        // With room for 4608 bytes, a first call with 5000 copies 4608, then encodes them here
        // because 392 remain, and leaves those 392 gathered.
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

bool Mp3Writer::finish()
{
    if (!streamOpen_ || !file_.isOpen())
        return false;

    const auto last = static_cast<uint32_t>(fill_ / 2);
    fill_ = 0;
    if (last > 0 && !encodeGathered(last))
        return false;
    // Values are counted across channels, so a stereo sound of one single value is not yet a frame
    // and is refused.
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
        // The tag overwrites bytes already written, so it may be no longer than the file, nor than
        // the buffer it was read into.
        if (tag > outputBufferSize_ || static_cast<qint64>(tag) > file_.size()) {
            return fail(QStringLiteral("the info frame of %1 bytes does not fit").arg(tag));
        }
        const qint64 end = file_.pos();
        if (!file_.seek(0) || file_.write(reinterpret_cast<const char*>(output_.data()), tag) != static_cast<qint64>(tag)
            || !file_.seek(end)) {
            return fail(QStringLiteral("cannot write the info frame: ") + file_.errorString());
        }
    }

    // Cleared before the call, so that a failed close is not tried again by release().
    streamOpen_ = false;
    if (const BE_ERR e = encoder_.beCloseStream(stream_); e != BE_ERR_SUCCESSFUL) {
        return fail(QStringLiteral("closing the encoder failed: ") + QLatin1String(mp3ErrorText(e)));
    }
    return commitFile();
}

void Mp3Writer::release()
{
    closeStream();
    discardFile();
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<uint8_t>().swap(output_);
    std::vector<int16_t>().swap(input_);
    fill_ = 0;
    capacity_ = 0;
}

bool Mp3Writer::encodeGathered(uint32_t sampleCount)
{
    // The bytes were copied in as little-endian. On a big-endian machine the bytes 34 12 read as
    // 0x3412 and are swapped here to 0x1234.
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
    // Checked before writing, since a larger count would read past the end of output_.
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
