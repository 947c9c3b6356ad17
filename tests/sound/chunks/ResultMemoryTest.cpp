#include "sound/chunks/CMusicStream.h"
#include "sound/chunks/ResultMemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return b;
}

// Pages of [from, to) the system holds for the process.
size_t residentPages(const uint8_t* from, const uint8_t* to)
{
    const auto start = reinterpret_cast<uintptr_t>(from) / kPage * kPage;
    const size_t pages = (reinterpret_cast<uintptr_t>(to) - start + kPage - 1) / kPage;
    std::vector<unsigned char> in(pages);
    if (::mincore(reinterpret_cast<void*>(start), pages * kPage, in.data()) != 0)
        return SIZE_MAX;
    return static_cast<size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

bool sameBytes(const SampleBytes& slice, const std::vector<uint8_t>& all, size_t offset)
{
    return slice.size() == 0 || std::equal(slice.data(), slice.data() + slice.size(), all.begin() + static_cast<long>(offset));
}

struct Backing {
    const char* name;
    ResultMemory::Backing backing;
};
const Backing kBackings[] = {{"memory file", ResultMemory::Backing::MemoryFile}, {"anonymous", ResultMemory::Backing::Anonymous}};

} // namespace

// Slices share pages at their edges: a page goes only when the last slice on
// it does, and the slices still held keep reading what was written.
TEST(ResultMemory, PagesGoWithTheirLastSliceAndTheRestStillReads)
{
    // Four slices over three and a half pages; the first ends inside page 1,
    // the second lies inside page 1, the third spans pages 1 to 3, the last is empty.
    const size_t size = 3 * kPage + kPage / 2;
    const std::vector<uint8_t> bytes = pattern(size, 11);
    const size_t cuts[] = {0, kPage + 100, kPage + 900, size, size};
    for (const Backing& b : kBackings) {
        SCOPED_TRACE(b.name);
        std::shared_ptr<ResultMemory> memory = ResultMemory::create(size, b.backing);
        ASSERT_TRUE(memory);
        EXPECT_EQ(memory->inMemoryFile(), b.backing == ResultMemory::Backing::MemoryFile);
        // Written in two halves from two threads, the later half first.
        std::thread later([&] { EXPECT_TRUE(memory->write(size / 2, bytes.data() + size / 2, size - size / 2)); });
        later.join();
        EXPECT_TRUE(memory->write(0, bytes.data(), size / 2));
        EXPECT_FALSE(memory->write(size - 10, bytes.data(), 11)) << "past the end";
        memory->finish();

        std::vector<SampleBytes> slices;
        for (size_t i = 0; i + 1 < std::size(cuts); ++i)
            slices.push_back(memory->slice(cuts[i], cuts[i + 1] - cuts[i]));
        EXPECT_TRUE(memory->slice(size - 1, 2).empty()) << "a slice past the end is empty";
        std::weak_ptr<ResultMemory> alive = memory;
        memory.reset();
        ResultMemory* m = alive.lock().get();
        EXPECT_EQ(m->heldPages(), 4u);
        for (size_t i = 0; i < slices.size(); ++i)
            EXPECT_TRUE(sameBytes(slices[i], bytes, cuts[i])) << "slice " << i;

        slices[1] = SampleBytes();
        EXPECT_EQ(m->heldPages(), 4u) << "page 1 is still under slices 0 and 2";
        slices[0] = SampleBytes(std::vector<uint8_t>{1, 2, 3});
        EXPECT_EQ(m->heldPages(), 3u) << "page 0 had slice 0 alone";
        EXPECT_TRUE(sameBytes(slices[2], bytes, cuts[2]));
        slices[3] = SampleBytes();
        EXPECT_EQ(m->heldPages(), 3u) << "an empty slice holds no page";
        SampleBytes moved = std::move(slices[2]);
        EXPECT_TRUE(slices[2].empty());
        EXPECT_EQ(m->heldPages(), 3u) << "a moved slice keeps its pages";
        moved = SampleBytes();
        EXPECT_TRUE(alive.expired()) << "the last slice takes the memory with it";
    }
}

// A range processed again gives up its slices one after another: their pages
// go back to the system in runs, while a slice still held keeps its bytes.
TEST(ResultMemory, PagesGiveUpInARowGoBackToTheSystem)
{
    // 150 slices of a page and a half: the last one shares its first page.
    const size_t share = kPage * 3 / 2;
    const size_t size = 150 * share;
    const size_t pages = (size + kPage - 1) / kPage;
    const std::vector<uint8_t> bytes = pattern(size, 5);
    for (const Backing& b : kBackings) {
        SCOPED_TRACE(b.name);
        std::shared_ptr<ResultMemory> memory = ResultMemory::create(size, b.backing);
        ASSERT_TRUE(memory && memory->write(0, bytes.data(), size));
        memory->finish();
        std::vector<SampleBytes> slices;
        for (size_t at = 0; at < size; at += share)
            slices.push_back(memory->slice(at, share));
        // Slice 101 begins in the middle of a page, which slice 100 shares.
        const size_t keep = 101;
        const uint8_t* base = slices.front().data();
        const uint8_t* kept = slices[keep].data();
        EXPECT_EQ(residentPages(base, base + size), pages);
        for (size_t i = 0; i < slices.size(); ++i) {
            if (i != keep)
                slices[i] = SampleBytes();
        }
        EXPECT_EQ(residentPages(base, kept), 1u) << "all before it gone but the shared page";
        EXPECT_EQ(residentPages(kept, kept + share), 2u);
        EXPECT_LE(residentPages(kept + share, base + size), 64u) << "at most one run waits to go back";
        EXPECT_TRUE(sameBytes(slices[keep], bytes, keep * share));
    }
}

// A chunk lets go of its slice when it is processed again or restored, so a
// range processed twice holds the second result only.
TEST(ResultMemory, AChunkProcessedAgainOrRestoredLetsGoOfItsResult)
{
    const WAVEFORMATEX format = makePcmFormat(2, 44100, 16);
    const std::vector<uint8_t> block = pattern(CMusicStream::kBlockBytes, 3);
    CMusicStream first(0, block.data(), format), second(1, block.data(), format);
    const size_t share = 5000;
    const std::vector<uint8_t> bytes = pattern(2 * share, 40);
    std::weak_ptr<ResultMemory> earlier;
    for (int run = 0; run < 2; ++run) {
        std::shared_ptr<ResultMemory> memory = ResultMemory::create(bytes.size());
        ASSERT_TRUE(memory && memory->write(0, bytes.data(), bytes.size()));
        memory->finish();
        for (CMusicStream* chunk : {&first, &second}) {
            const size_t at = chunk == &first ? 0 : share;
            std::lock_guard<std::mutex> guard(chunk->lock());
            chunk->replaceWorkingLocked(memory->slice(at, share));
            EXPECT_EQ(chunk->workingSize(), static_cast<int>(share));
            EXPECT_EQ(std::vector<uint8_t>(chunk->workingSamples(), chunk->workingSamples() + share),
                      std::vector<uint8_t>(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + share)));
        }
        EXPECT_TRUE(earlier.expired()) << "run " << run;
        earlier = memory;
    }
    first.restore();
    EXPECT_FALSE(earlier.expired()) << "the second chunk still holds its slice";
    EXPECT_EQ(first.workingSamples(), first.loadedSamples());
    second.restore();
    EXPECT_TRUE(earlier.expired());
}
