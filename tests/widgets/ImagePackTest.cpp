/*
 * Builds pack files byte by byte, many of them damaged, and checks what ImagePack makes of them. A
 * pack holds the packed data first, then the directory, and in its last four bytes the offset of
 * that directory. readDirectory() follows this trailer and collects the entries; loadBytes() and
 * loadImage() then find an entry by name and unpack its data from the file. The helpers here write
 * that layout, with room for false offsets and sizes. The last test reads the pack produced by the
 * build and checks the pictures in it.
 */
#include "widgets/ImagePack.h"
#include "widgets/ImagePackKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the lowest byte first, whatever the machine's own byte order: 0x0102 becomes 02 01 00 00.
void putU32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

QByteArray literal(const QByteArray& raw)
{
    // Raw bytes as literal runs.
    QByteArray out;
    // A control byte below 0x80 announces that many plus one plain bytes, so a run holds at most
    // 128. 300 bytes become runs of 128, 128 and 44, with control bytes 127, 127 and 43.
    for (qsizetype at = 0; at < raw.size(); at += 128) {
        const QByteArray part = raw.mid(at, 128);
        out.append(static_cast<char>(part.size() - 1));
        out.append(part);
    }
    return out;
}

// One entry as it will stand in the directory. unpackedSize is written as given, even if packed
// yields another length. offsetOverride replaces the true data offset unless it is negative; 64
// bits let it hold 0x80000000 as a positive number.
struct RawEntry {
    QByteArray name;
    QByteArray packed;
    uint32_t unpackedSize;
    int64_t offsetOverride = -1;
};

// A pack laid out as the builder lays it out, but with every field under the
// test's control.
QByteArray makePack(const std::vector<RawEntry>& entries, int32_t countOverride = -1)
{
    QByteArray file;
    QByteArray dir;
    putU32(dir, static_cast<uint32_t>(countOverride >= 0 ? countOverride : static_cast<int32_t>(entries.size())));
    for (const RawEntry& e : entries) {
        putU32(dir, static_cast<uint32_t>(e.name.size()));
        // Each byte of the name is XORed with the same key, so applying the key again restores it.
        for (char c : e.name)
            dir.append(static_cast<char>(static_cast<uint8_t>(c) ^ kImagePackNameKey));
        // The current size of file is the offset where this entry's data will start, so it must be
        // taken before the data is appended.
        putU32(dir, static_cast<uint32_t>(e.offsetOverride >= 0 ? e.offsetOverride : file.size()));
        putU32(dir, e.unpackedSize);
        putU32(dir, static_cast<uint32_t>(e.packed.size()));
        file.append(e.packed);
    }
    // Taken once all the data is in place and before the directory is added, so it points at the
    // entry count.
    const auto dirOffset = static_cast<uint32_t>(file.size());
    file.append(dir);
    putU32(file, dirOffset);
    return file;
}

class PackFile : public ::testing::Test {
protected:
    // Returns the full path. The file is closed when f goes out of scope, so its bytes are on disk
    // before the caller reads them. Calls with the same name overwrite the earlier file.
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("img_ZEL.cab"))
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // Removed with its contents when the fixture is destroyed, so each test starts with an empty
    // folder.
    QTemporaryDir dir;
    ImagePack pack;
};

} // namespace

TEST(ImagePackUnpack, RunsAndFaults)
{
    struct Case {
        const char* what;
        Bytes packed;
        uint32_t capacity;
        bool ok;
        Bytes expected;
    };
    // Control byte 0x7F followed by 128 bytes, the longest literal run. The copy made below lacks
    // the last byte, so its run promises more than the input holds.
    Bytes literal128 = {0x7F};
    Bytes out128;
    for (int i = 0; i < 128; ++i) {
        literal128.push_back(static_cast<uint8_t>(i * 7));
        out128.push_back(static_cast<uint8_t>(i * 7));
    }
    Bytes literalShort(literal128.begin(), literal128.end() - 1);
    // A control byte from 0x80 up repeats the next byte (value - 0x80) + 2 times: 0x80 gives 2
    // copies, 0x81 gives 3 and 0xFF gives 129. Output that exactly reaches the capacity succeeds,
    // and one byte more fails.
    const Case cases[] = {
        {"shortest repeat", {0x80, 0x41}, 16, true, {0x41, 0x41}},
        {"longest repeat", {0xFF, 0x00}, 200, true, Bytes(129, 0x00)},
        {"one literal byte", {0x00, 0x41}, 16, true, {0x41}},
        {"longest literal", literal128, 128, true, out128},
        {"literal cut short", literalShort, 200, false, {}},
        {"repeat without its byte", {0x85}, 200, false, {}},
        {"mixed runs", {0x01, 'a', 'b', 0x81, 'c'}, 16, true, {'a', 'b', 'c', 'c', 'c'}},
        {"nothing packed", {}, 16, true, {}},
        {"exactly fills the output", {0x81, 'x'}, 3, true, {'x', 'x', 'x'}},
        {"one byte too many for the output", {0x82, 'x'}, 3, false, {}},
        {"literal too long for the output", {0x03, 'a', 'b', 'c', 'd'}, 3, false, {}},
        {"no room at all", {0x00, 'a'}, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The guard lies directly behind the stated capacity, so a write that runs over by one
        // byte changes it.
        Bytes out(c.capacity + 1, 0xEE);  // one guard byte
        // Goes in as the room available and comes back as the number of bytes produced, but only
        // on success.
        uint32_t size = c.capacity;
        const bool ok = ImagePack::unpack(c.packed.data(), c.packed.size(), out.data(), size);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(out.back(), 0xEE) << "wrote past the stated output size";
        if (c.ok) {
            EXPECT_EQ(size, c.expected.size());
            EXPECT_EQ(Bytes(out.begin(), out.begin() + size), c.expected);
        } else {
            EXPECT_EQ(size, c.capacity) << "a failure leaves the size alone";
        }
    }
}

TEST_F(PackFile, EmptyDirectoryReadsAndFindsNothing)
{
    // Without entries the file is just a count of zero and a trailer of zero, eight bytes in all.
    // This is a valid pack, unlike the broken ones in the next test.
    const QString path = write(makePack({}));
    EXPECT_TRUE(pack.readDirectory(path));
    EXPECT_TRUE(pack.entries().empty());
    EXPECT_TRUE(pack.loadImage("img_ZEL\\btn_save_C.tif").isNull());
    EXPECT_TRUE(pack.loadBytes("").isEmpty());
}

TEST_F(PackFile, BrokenTrailersGiveEmptyDirectory)
{
    QByteArray pointsPastEnd = makePack({{"a", literal("x"), 1}});
    // Replaces the correct trailer with an offset 100 bytes beyond the data and directory.
    pointsPastEnd.chop(4);
    putU32(pointsPastEnd, static_cast<uint32_t>(pointsPastEnd.size() + 100));
    QByteArray pointsAtTrailer;
    putU32(pointsAtTrailer, 0);
    putU32(pointsAtTrailer, 4);  // the count would overlap the trailer itself
    QByteArray huge;
    // The largest 32-bit offset. Adding the four bytes of the count in 32 bits would wrap around
    // to 3 and look as if it were inside the file.
    putU32(huge, 0xFFFFFFFFu);
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty file", QByteArray()},
        {"three bytes", QByteArray("abc")},
        {"trailer beyond the end", pointsPastEnd},
        {"trailer at itself", pointsAtTrailer},
        {"trailer of all ones", huge},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        // A fresh pack for each case, so that entries from an earlier one cannot hide a failure.
        ImagePack p;
        EXPECT_FALSE(p.readDirectory(write(bytes)));
        EXPECT_TRUE(p.entries().empty());
    }
}

TEST_F(PackFile, DirectoryCutInTheMiddleKeepsCompleteEntries)
{
    QByteArray bytes = makePack({{"first", literal("11"), 2}, {"second", literal("222"), 3}, {"third", literal("3"), 1}});
    // Cut the third entry after its name, then put a trailer back.
    const uint32_t dirOffset = 3 + 4 + 2;  // the three packed entries
    bytes.chop(4);
    // Skips the count and two entries, each with 4 bytes of name length and 12 of numbers besides
    // its name of 5 or 6 letters: 9 + 4 + 32 + 11 = 56.
    const qsizetype thirdStart = dirOffset + 4 + 2 * (4 + 12) + 5 + 6;
    bytes.truncate(thirdStart + 4 + 5 + 4);  // name length, name, data offset
    putU32(bytes, dirOffset);
    // The result is false because the third entry is incomplete, yet the two entries read before
    // it stay usable.
    EXPECT_FALSE(pack.readDirectory(write(bytes)));
    ASSERT_EQ(pack.entries().size(), 2u);
    EXPECT_EQ(pack.loadBytes("first"), QByteArray("11"));
    EXPECT_EQ(pack.loadBytes("second"), QByteArray("222"));
    EXPECT_TRUE(pack.loadBytes("third").isEmpty());
}

TEST_F(PackFile, OverlongNameStopsTheDirectory)
{
    // One byte over the limit, against a name exactly at the limit that must still be accepted.
    // The directory reports failure but keeps the entry in front of the bad one.
    const QByteArray longName(ImagePack::kMaxNameLength + 1, 'n');
    const QByteArray limitName(ImagePack::kMaxNameLength, 'm');
    EXPECT_FALSE(pack.readDirectory(write(makePack({{limitName, literal("ok"), 2}, {longName, literal("no"), 2}}))));
    ASSERT_EQ(pack.entries().size(), 1u);
    EXPECT_EQ(pack.loadBytes(limitName), QByteArray("ok"));
}

TEST_F(PackFile, LookupIgnoresCaseAndFirstEntryWins)
{
    // The first two names differ only in case, so the later one can never be reached by name. The
    // third is a prefix of both and must be found only by its own full name.
    ASSERT_TRUE(pack.readDirectory(write(makePack({
        {"img_ZEL\\btn_save_C.tif", literal("one"), 3},
        {"IMG_zel\\BTN_SAVE_c.TIF", literal("two"), 3},
        {"img_ZEL\\btn_save", literal("pre"), 3},
    }))));
    EXPECT_EQ(pack.loadBytes("IMG_ZEL\\BTN_SAVE_C.TIF"), QByteArray("one"));
    EXPECT_EQ(pack.loadBytes("img_zel\\btn_save_c.tif"), QByteArray("one"));
    EXPECT_EQ(pack.findEntry("IMG_zel\\BTN_SAVE_c.TIF"), pack.entries()[0].get());
    EXPECT_EQ(pack.loadBytes("img_ZEL\\btn_save"), QByteArray("pre"));
    EXPECT_EQ(pack.findEntry("img_ZEL\\btn_sav"), nullptr) << "no prefix matching";
    // Slash and backslash are different characters in a name; only case is ignored.
    EXPECT_EQ(pack.findEntry("img_ZEL/btn_save_C.tif"), nullptr);
}

TEST_F(PackFile, NameEndsAtFirstZeroAfterUnscrambling)
{
    // The explicit size of 8 keeps the zero and the bytes after it. The stored name length is 8
    // too, so the reader has to step over all eight bytes to find the numbers behind the name,
    // although the name it keeps has only three.
    ASSERT_TRUE(pack.readDirectory(write(makePack({{QByteArray("pic\0junk", 8), literal("p"), 1}}))));
    EXPECT_EQ(pack.entries()[0]->name, QByteArray("pic"));
    EXPECT_EQ(pack.loadBytes("pic"), QByteArray("p"));
}

TEST_F(PackFile, EntriesThatDoNotFitTheFileLoadNothing)
{
    QByteArray more = literal("abcdef");
    // Reading the directory succeeds despite the false numbers; their effect shows only when an
    // entry is loaded.
    ASSERT_TRUE(pack.readDirectory(write(makePack({
        {"short", literal("abc"), 10},             // produces fewer than stated
        {"long", more, 3},                         // would produce more than stated
        {"past end", literal("x"), 1, 1000000},    // offset beyond the file
        {"high offset", literal("x"), 1, 0x80000000LL},
        {"huge claim", {"\x80" "z", 2}, 0xFFFFFFF0u},  // stated size far beyond the file
    }))));
    EXPECT_EQ(pack.loadBytes("short"), QByteArray("abc"));
    // The entry stated 10 and holds 3 after the load, so loadBytes() corrects the size as it
    // unpacks. For "long" the load fails and the stated 3 stays as it was.
    EXPECT_EQ(pack.findEntry("short")->unpackedSize, 3u) << "the count actually produced";
    EXPECT_TRUE(pack.loadBytes("long").isEmpty());
    EXPECT_EQ(pack.findEntry("long")->unpackedSize, 3u);
    EXPECT_TRUE(pack.loadBytes("past end").isEmpty());
    // 0x80000000 is the first offset that would turn negative in a signed 32-bit number.
    EXPECT_TRUE(pack.loadBytes("high offset").isEmpty());
    // The stated size is close to 4 GiB, but the data is one repeat run of two bytes, and those
    // two are returned.
    EXPECT_EQ(pack.loadBytes("huge claim"), QByteArray("zz"));
    // Bytes that are no picture give a null image, not a failure elsewhere.
    EXPECT_TRUE(pack.loadImage("short").isNull());
}

TEST_F(PackFile, MissingOrDeletedPackIsNeverCreated)
{
    const QString missing = dir.filePath(QStringLiteral("nothing.cab"));
    // Opening a file for writing would create it, so the file's absence is checked after the
    // directory read and again after a load.
    EXPECT_FALSE(pack.readDirectory(missing));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_TRUE(pack.loadImage("x").isNull());
    EXPECT_FALSE(QFileInfo::exists(missing));

    ImagePack later;
    const QString path = write(makePack({{"x", literal("data"), 4}}));
    ASSERT_TRUE(later.readDirectory(path));
    EXPECT_EQ(later.loadBytes("x"), QByteArray("data"));
    // The directory was read while the file existed. The load after the removal comes back empty,
    // which shows that the data is read from the file on each load and not kept from the earlier
    // one.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(later.loadBytes("x").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path)) << "a load must not create the pack";
    later.releaseDirectory();
    EXPECT_TRUE(later.entries().empty());
}

TEST(ImagePackBuilt, AllPicturesOfTheProgramLoad)
{
    const QString path = QStringLiteral(ZEL_BUILD_DIR "/img_ZEL.cab");
    ASSERT_TRUE(QFileInfo::exists(path)) << "build the zel target first: " << path.toStdString();
    ImagePack pack;
    ASSERT_TRUE(pack.readDirectory(path));
    // Eight buttons with four states make 32 pictures; the slider bar, two thumbs and the drop
    // picture bring it to 36.
    EXPECT_EQ(pack.entries().size(), 36u);

    const char* bases[] = {"btn_save", "btn_init", "btn_add", "btn_sub", "btn_play", "btn_stop", "btn_help", "btn_change"};
    for (const char* base : bases) {
        // btn_change is the only button of double size, 114 by 40 instead of 57 by 20.
        const bool large = std::string(base) == "btn_change";
        for (const char* state : {"_C", "_O", "_D", "_N"}) {
            const QByteArray name = QByteArray("img_ZEL\\") + base + state + ".tif";
            SCOPED_TRACE(name.toStdString());
            const QImage image = pack.loadImage(name);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), large ? QSize(114, 40) : QSize(57, 20));
            EXPECT_TRUE(image.hasAlphaChannel());
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "corners show what lies beneath";
            EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
        }
    }
    const QImage bar = pack.loadImage("img_ZEL\\slider_bar.bmp");
    ASSERT_FALSE(bar.isNull());
    // The slider's channel test samples four rows of this picture, so it needs at least that many.
    EXPECT_GE(bar.height(), 4);
    for (const char* tick : {"img_ZEL\\slider_tick_C.bmp", "img_ZEL\\slider_tick_D.bmp"}) {
        const QImage thumb = pack.loadImage(tick);
        ASSERT_FALSE(thumb.isNull()) << tick;
        // The slider geometry tests calculate with this width: half of it, 7, is the inset of the
        // channel.
        EXPECT_EQ(thumb.width(), 15);
    }
    EXPECT_NE(pack.loadImage("img_ZEL\\slider_tick_C.bmp"), pack.loadImage("img_ZEL\\slider_tick_D.bmp"));
    EXPECT_FALSE(pack.loadPixmap("img_ZEL\\slider_bar.bmp").isNull());
    const QImage drop = pack.loadImage("img_ZEL\\dragdrop.tif");
    ASSERT_FALSE(drop.isNull());
    EXPECT_EQ(drop.size(), QSize(200, 150));

    // The four states of a button differ from one another.
    const QImage c = pack.loadImage("img_ZEL\\btn_play_C.tif");
    const QImage o = pack.loadImage("img_ZEL\\btn_play_O.tif");
    const QImage d = pack.loadImage("img_ZEL\\btn_play_D.tif");
    const QImage n = pack.loadImage("img_ZEL\\btn_play_N.tif");
    EXPECT_NE(c, o);
    EXPECT_NE(o, d);
    EXPECT_NE(d, n);
    EXPECT_NE(c, n);
}
