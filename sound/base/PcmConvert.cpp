/*
 * Converts whole runs of samples between stored PCM and floats with the one-sample helpers of the
 * header. A width other than 8 is handled as 16 bits, and the caller provides buffers of matching
 * size.
 */
#include "sound/base/PcmConvert.h"

namespace pcm {

void toFloats(const uint8_t* bytes, int bits, std::span<float> out)
{
    if (bits == 8) {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = toFloat(widen8(bytes[i]));
    } else {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = toFloat(read16(bytes + 2 * i));
    }
}

void fromFloats(std::span<const float> in, int bits, uint8_t* bytes)
{
    if (bits == 8) {
        for (size_t i = 0; i < in.size(); ++i)
            bytes[i] = narrow8(fromFloat(in[i]));
    } else {
        for (size_t i = 0; i < in.size(); ++i)
            write16(bytes + 2 * i, fromFloat(in[i]));
    }
}

void toPcm16(std::span<const float> in, int bits, uint8_t* bytes)
{
    for (size_t i = 0; i < in.size(); ++i) {
        short v = fromFloat(in[i]);
        // Goes through 8 bits to drop the low byte: 1000 becomes 131 and then 768.
        if (bits == 8)
            v = widen8(narrow8(v));
        write16(bytes + 2 * i, v);
    }
}

void widen8To16(const uint8_t* in, size_t n, uint8_t* out)
{
    for (size_t i = 0; i < n; ++i)
        write16(out + 2 * i, widen8(in[i]));
}

} // namespace pcm
