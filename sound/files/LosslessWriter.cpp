/*
 * Saves sound through FFmpeg's encoder into the temporary file of the save. Samples go from
 * encode() to the encoder, whose output comes back through FileSink into file_. The steps run
 * open(), encode(), finish(); release() may come at any point and drops whatever was not
 * committed.
 */
#include "sound/files/LosslessWriter.h"

// The encoder's bytes go into the temporary file of the save.
class LosslessWriter::FileSink final : public EncodedSink {
public:
    explicit FileSink(SoundFile& file) : file_(file) {}
    bool write(const uint8_t* bytes, size_t n) override
    {
        // A short write counts as a failure, not as partial progress.
        return file_.write(reinterpret_cast<const char*>(bytes), static_cast<qint64>(n)) == static_cast<qint64>(n);
    }
    bool seek(int64_t position) override { return file_.seek(position); }
    int64_t position() const override { return file_.pos(); }
    int64_t size() const override { return file_.size(); }
    bool seekable() const override { return !file_.isSequential(); }
    int errorCode() const override { return file_.errorNumber(); }

private:
    SoundFile& file_;
};

LosslessWriter::LosslessWriter(const QString& path, FfmpegEncoder::Container container)
    : SoundWriter(path), container_(container)
{
}

LosslessWriter::~LosslessWriter()
{
    // Members are destroyed in reverse order, sink_ before encoder_, so the encoder has to be
    // closed here while its sink still exists.
    release();
}

bool LosslessWriter::open(const WAVEFORMATEX& format)
{
    // The file is also checked because an open() that failed in the encoder leaves it open until
    // release().
    if (open_ || file_.isOpen())
        return false;
    if (format.wBitsPerSample != 16 || (format.nChannels != 1 && format.nChannels != 2))
        return fail(QStringLiteral("unsupported sound format"));
    if (!createFile())
        return false;
    sink_ = std::make_unique<FileSink>(file_);
    if (!encoder_.open(container_, format.nChannels, format.nSamplesPerSec, *sink_, tags_))
        return encoderFailed();
    open_ = true;
    return true;
}

bool LosslessWriter::encode(const uint8_t* bytes, size_t n)
{
    if (!open_)
        return false;
    return encoder_.encode(bytes, n) || encoderFailed();
}

bool LosslessWriter::finish()
{
    if (!open_)
        return false;
    // Cleared first, so that after a failed finish further encode() and finish() calls are
    // refused.
    open_ = false;
    if (!encoder_.finish())
        return encoderFailed();
    return commitFile();
}

void LosslessWriter::release()
{
    open_ = false;
    // The encoder goes first, as it holds a reference to the sink, and the sink one to the file.
    encoder_.close();
    discardFile();
    sink_.reset();
}

bool LosslessWriter::encoderFailed()
{
    // A write error of the file says more than the library's "I/O error".
    if (!file_.errorString().isEmpty())
        return fail(file_.errorString());
    return fail(QString::fromStdString(encoder_.error()));
}
