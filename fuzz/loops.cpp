// Feeds arbitrary bytes to the kept-loops reader. An input it takes must
// survive a round trip: written out and read again it is the same, and it
// keeps to the limits the reader promises.
#include "sound/session/SavedLoops.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString reason;
    const auto loops = SavedLoops::parse(QByteArrayView(data, static_cast<qsizetype>(size)), &reason);
    if (!loops) {
        if (reason.isEmpty())
            __builtin_trap();  // every refusal says why
        return 0;
    }
    for (const auto& [identity, entry] : loops->files()) {
        if (entry.loops.empty() || entry.loops.size() > SavedLoops::kMaxLoops)
            __builtin_trap();
        for (const ChunkRange& r : entry.loops)
            if (r.first < 0 || r.last < r.first)
                __builtin_trap();
    }
    const auto again = SavedLoops::parse(loops->toJson());
    if (!again || !(*again == *loops))
        __builtin_trap();
    return 0;
}
