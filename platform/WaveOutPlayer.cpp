#include "platform/WaveOutPlayer.h"

#include "platform/LogCategories.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// SDL's subsystem start and stop are not thread-safe; SDL counts the
// references itself, we only serialize the calls.
std::mutex& sdlAudioInitLock()
{
    static std::mutex lock;
    return lock;
}

bool acquireSdlAudio()
{
    std::lock_guard<std::mutex> g(sdlAudioInitLock());
    // The window owns the signals; SDL must not turn Ctrl+C into a quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        qCWarning(lcPlayback) << "SDL audio does not start:" << SDL_GetError();
        return false;
    }
    return true;
}

void releaseSdlAudio()
{
    std::lock_guard<std::mutex> g(sdlAudioInitLock());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Device buffer in frames: small enough that a reset is heard at once.
constexpr Uint16 kDeviceFrames = 2048;

// How often a drain looks at its interruption while the tail plays.
constexpr auto kDrainCheck = std::chrono::milliseconds(20);

} // namespace

WaveOutPlayer::~WaveOutPlayer()
{
    close();
}

bool WaveOutPlayer::open(const WAVEFORMATEX& format)
{
    close();
    if ((format.wBitsPerSample != 8 && format.wBitsPerSample != 16) || format.nChannels == 0 || format.nChannels > 255
        || format.nSamplesPerSec == 0 || format.nSamplesPerSec > static_cast<uint32_t>(INT32_MAX)) {
        qCWarning(lcPlayback) << "cannot play" << format.nChannels << "channels of" << format.wBitsPerSample
                              << "bits at" << format.nSamplesPerSec << "Hz";
        return false;
    }
    if (!acquireSdlAudio())
        return false;

    // Fresh state: both blocks free, nothing queued.
    current_ = 0;
    mustWait_ = true;
    for (Block& b : blocks_)
        b.fill = b.length = 0;
    queueHead_ = queued_ = readOffset_ = 0;
    while (freeBlocks_.try_acquire()) {
    }
    freeBlocks_.release(kBlockCount);

    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = static_cast<int>(format.nSamplesPerSec);
    want.format = format.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(format.nChannels);
    want.samples = kDeviceFrames;
    want.callback = &WaveOutPlayer::deviceCallback;
    want.userdata = this;
    silence_ = format.wBitsPerSample == 8 ? 0x80 : 0x00;
    SDL_AudioSpec have;
    // No changes allowed: SDL converts to whatever the hardware takes.
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        qCWarning(lcPlayback) << "no sound device for" << format.nChannels << "channels at" << format.nSamplesPerSec
                              << "Hz:" << SDL_GetError();
        releaseSdlAudio();
        return false;
    }
    device_ = dev;
    SDL_PauseAudioDevice(dev, 0);
    return true;
}

void WaveOutPlayer::deviceCallback(void* self, uint8_t* stream, int len)
{
    static_cast<WaveOutPlayer*>(self)->fillFromQueue(stream, len);
}

void WaveOutPlayer::fillFromQueue(uint8_t* stream, int len)
{
    int released = 0;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        while (len > 0 && queued_ > 0) {
            const Block& b = blocks_[static_cast<size_t>(queueHead_)];
            const int n = std::min(len, b.length - readOffset_);
            std::memcpy(stream, b.bytes.data() + readOffset_, static_cast<size_t>(n));
            stream += n;
            len -= n;
            readOffset_ += n;
            if (readOffset_ == b.length) {
                readOffset_ = 0;
                queueHead_ = (queueHead_ + 1) % kBlockCount;
                --queued_;
                ++released;
            }
        }
    }
    if (len > 0)
        std::memset(stream, silence_, static_cast<size_t>(len));
    if (released > 0)
        freeBlocks_.release(released);
}

void WaveOutPlayer::queueCurrent(int length)
{
    Block& b = blocks_[static_cast<size_t>(current_)];
    b.fill = 0;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        b.length = length;
        ++queued_;
    }
    mustWait_ = true;
    current_ = (current_ + 1) % kBlockCount;
}

void WaveOutPlayer::write(const uint8_t* data, size_t size)
{
    if (!isOpen())
        return;
    while (size > 0) {
        if (mustWait_) {
            freeBlocks_.acquire();
            mustWait_ = false;
        }
        Block& b = blocks_[static_cast<size_t>(current_)];
        const size_t n = std::min(static_cast<size_t>(kBlockBytes - b.fill), size);
        std::memcpy(b.bytes.data() + b.fill, data, n);
        b.fill += static_cast<int>(n);
        data += n;
        size -= n;
        if (b.fill < kBlockBytes)
            return;
        queueCurrent(kBlockBytes);
    }
}

bool WaveOutPlayer::drain(const std::function<bool()>& interrupted)
{
    if (!isOpen())
        return true;
    // A partly filled block always holds a free-block token (taken before its first byte).
    const int fill = blocks_[static_cast<size_t>(current_)].fill;
    if (fill > 0)
        queueCurrent(fill);
    // Every queued block returns its token when played: owning all of them
    // means the device has taken every byte.
    int owned = 0;
    bool done = true;
    while (owned < kBlockCount) {
        if (!interrupted) {
            freeBlocks_.acquire();
            ++owned;
        } else if (freeBlocks_.try_acquire_for(kDrainCheck)) {
            ++owned;
        } else if (interrupted()) {
            done = false;
            break;
        }
    }
    freeBlocks_.release(owned);
    return done;
}

void WaveOutPlayer::reset()
{
    if (!isOpen())
        return;
    int dropped = 0;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        dropped = queued_;
        queued_ = 0;
        readOffset_ = 0;
        // The next block queued is the one being filled.
        queueHead_ = current_;
    }
    Block& b = blocks_[static_cast<size_t>(current_)];
    if (!mustWait_) {
        ++dropped;  // the token of the partly filled block
        mustWait_ = true;
    }
    b.fill = 0;
    if (dropped > 0)
        freeBlocks_.release(dropped);
}

void WaveOutPlayer::close()
{
    if (!isOpen())
        return;
    reset();
    // Joins the callback thread: nothing touches this object afterwards.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    releaseSdlAudio();
}
