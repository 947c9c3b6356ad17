// Loops kept per file: the file's identity, the loops file's reading and
// writing, and a session keeping and finding them across runs.
#include "sound/session/EditSession.h"
#include "sound/base/FileIdentity.h"
#include "sound/session/LoopStore.h"
#include "sound/session/SavedLoops.h"

#include "DiskAudio.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>

namespace {

// Replaces whatever the file held and returns the path, so a call can stand directly inside
// fileIdentity(). A failure to open is reported without ending the test, since the fatal
// assertions cannot be used in a function that returns a value.
QString writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    f.write(bytes);
    return path;
}

// Returns empty bytes for a file that cannot be opened, so a missing file fails the content checks
// rather than stopping the test.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Fills `size` bytes that depend on position and seed. The first term alone repeats every 256
// bytes; i / 4096 shifts each 4 KiB block by one more, so with seed 1 byte 0 is 7 and byte 4096 is
// 8. Blocks read from the wrong place therefore differ.
QByteArray pattern(qsizetype size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 31 + seed * 7 + i / 4096) & 0xFF);
    return b;
}

} // namespace

TEST(SavedLoops, FileIdentityFollowsTheContentNotTheName)
{
    QTemporaryDir dir;
    // Longer than two MiB, so a stretch remains between the first and the last MiB, and not a
    // round size.
    const qsizetype big = 3 * 1024 * 1024 + 17;
    const QByteArray content = pattern(big, 1);
    const QString a = writeBytes(dir.filePath("a.mp3"), content);
    const QString id = fileIdentity(QFile::encodeName(a));
    ASSERT_FALSE(id.isEmpty());
    // The identity opens with the size in bytes, here "3145745-".
    EXPECT_TRUE(id.startsWith(QString::number(big) + '-')) << id.toStdString();

    // Renamed and moved: the same.
    QDir(dir.path()).mkdir("elsewhere");
    // The name has letters outside ASCII and a lone byte that is not valid UTF-8, which QString
    // turns into a replacement character.
    const QString moved = dir.filePath("elsewhere/노래 \xeb.mp3");
    ASSERT_TRUE(QFile::rename(a, moved));
    EXPECT_EQ(fileIdentity(QFile::encodeName(moved)), id);

    // A byte changed in the last MiB, or in the first, or one more byte: another file.
    for (qsizetype at : {qsizetype(0), big - 5}) {
        QByteArray other = content;
        other[at] = static_cast<char>(other[at] ^ 1);
        EXPECT_NE(fileIdentity(QFile::encodeName(writeBytes(dir.filePath("b.mp3"), other))), id) << at;
    }
    EXPECT_NE(fileIdentity(QFile::encodeName(writeBytes(dir.filePath("c.mp3"), content + 'x'))), id);
    // A change in the middle is not looked at.
    QByteArray middle = content;
    // Offset 1572872 is past the first MiB (1048576) and before the last one, which starts at
    // 2097169. Two files that differ only there count as the same.
    middle[big / 2] = static_cast<char>(middle[big / 2] ^ 1);
    EXPECT_EQ(fileIdentity(QFile::encodeName(writeBytes(dir.filePath("d.mp3"), middle))), id);

    // Small and empty files; what cannot be read has none.
    EXPECT_FALSE(fileIdentity(QFile::encodeName(writeBytes(dir.filePath("small.wav"), "RIFF"))).isEmpty());
    // An empty file still has an identity, so an empty string can stand for "could not be read".
    EXPECT_TRUE(fileIdentity(QFile::encodeName(writeBytes(dir.filePath("empty.wav"), ""))).startsWith("0-"));
    QString reason;
    EXPECT_TRUE(fileIdentity(QFile::encodeName(dir.filePath("missing.mp3")), &reason).isEmpty());
    EXPECT_FALSE(reason.isEmpty());
    const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
    // Opening a pipe for reading normally waits until somebody writes to it. A fileIdentity() that
    // did so without looking at the kind of file first could hang the test here.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    EXPECT_TRUE(fileIdentity(fifo, &reason).isEmpty());
    // `reason` still held the text for the missing file, so the comparison also shows that each
    // failure sets its own.
    EXPECT_EQ(reason, QStringLiteral("not a regular file"));
}

TEST(SavedLoops, DocumentRoundTrip)
{
    // Covers the ways set() alters what it is given: an empty list removes the entry, a list of
    // twelve is cut to nine, and ranges with a negative start or an end before the start are
    // dropped. The range {0, 0} is valid, a loop of one chunk.
    SavedLoops loops;
    loops.set("100-abc", "노래.mp3", {{12, 40}, {0, 0}, {7, 9}});
    loops.set("200-def", "other.wav", {{3, 5}});
    loops.set("300-gone", "x.wav", {{1, 2}});
    loops.set("300-gone", "x.wav", {});                            // forgotten
    loops.set("400-many", "many.wav", std::vector<ChunkRange>(12, ChunkRange{1, 1}));
    loops.set("500-bad", "bad.wav", {{-1, 3}, {5, 4}});             // nothing usable: not kept
    const QByteArray json = loops.toJson();
    EXPECT_TRUE(json.contains("\"first\": 12")) << json.toStdString();
    QString reason;
    const std::optional<SavedLoops> back = SavedLoops::parse(json, &reason);
    ASSERT_TRUE(back) << reason.toStdString();
    // Equality with the original shows that the cutting and dropping happened in set(), not only
    // while parsing.
    EXPECT_EQ(*back, loops);
    // The order is the order of keeping, not sorted by position, because a loop's number comes
    // from its place in the list.
    EXPECT_EQ(back->loops("100-abc"), (std::vector<ChunkRange>{{12, 40}, {0, 0}, {7, 9}}));
    EXPECT_TRUE(back->loops("300-gone").empty());
    EXPECT_EQ(back->loops("400-many").size(), 9u);
    EXPECT_EQ(back->files().count("500-bad"), 0u);
}

// Anything but exactly a loops document is refused with a reason, never a crash.
TEST(SavedLoops, DamagedOrForeignDocumentsAreRefused)
{
    // From text that is not JSON, through a wrong kind, version or type, to single bad values: a
    // fraction, a number too large for an int, an empty identity. The last document has ten loops,
    // one over the limit; set() shortens such a list, while parse() refuses the whole document.
    const char* const cases[] = {
        "",
        "{",
        "\xff\xfe\x00{",
        "[]",
        "{\"kind\": \"something else\", \"version\": 1, \"files\": {}}",
        "{\"version\": 1, \"files\": {}}",
        "{\"kind\": \"zel saved loops\", \"version\": 2, \"files\": {}}",
        "{\"kind\": \"zel saved loops\", \"version\": \"1\", \"files\": {}}",
        "{\"kind\": \"zel saved loops\", \"version\": 1}",
        "{\"kind\": \"zel saved loops\", \"version\": 1, \"files\": []}",
        "{\"kind\": \"zel saved loops\", \"version\": 1, \"files\": {\"a\": 3}}",
        "{\"kind\": \"zel saved loops\", \"version\": 1, \"files\": {\"a\": {\"loops\": []}}}",
        "{\"kind\": \"zel saved loops\", \"version\": 1, \"files\": {\"a\": {\"loops\": [{\"first\": 1}]}}}",
        "{\"kind\": \"zel saved loops\", \"version\": 1, \"files\": {\"a\": {\"loops\": [{\"first\": 5, \"last\": 4}]}}}",
        "{\"kind\": \"zel saved loops\", \"version\": 1, \"files\": {\"a\": {\"loops\": [{\"first\": -1, \"last\": 4}]}}}",
        "{\"kind\": \"zel saved loops\", \"version\": 1, \"files\": {\"a\": {\"loops\": [{\"first\": 1.5, \"last\": 4}]}}}",
        "{\"kind\": \"zel saved loops\", \"version\": 1, \"files\": {\"a\": {\"loops\": [{\"first\": 1, \"last\": 1e300}]}}}",
        "{\"kind\": \"zel saved loops\", \"version\": 1, \"files\": {\"a\": {\"loops\": [[1, 2]]}}}",
        "{\"kind\": \"zel saved loops\", \"version\": 1, \"files\": {\"a\": {\"name\": 7, \"loops\": [{\"first\": 1, \"last\": 2}]}}}",
        "{\"kind\": \"zel saved loops\", \"version\": 1, \"files\": {\"\": {\"loops\": [{\"first\": 1, \"last\": 2}]}}}",
        "{\"kind\": \"zel saved loops\", \"version\": 1, \"files\": {\"a\": {\"loops\": "
        "[{\"first\":1,\"last\":1},{\"first\":1,\"last\":1},{\"first\":1,\"last\":1},{\"first\":1,\"last\":1},"
        "{\"first\":1,\"last\":1},{\"first\":1,\"last\":1},{\"first\":1,\"last\":1},{\"first\":1,\"last\":1},"
        "{\"first\":1,\"last\":1},{\"first\":1,\"last\":1}]}}}",
    };
    for (const char* c : cases) {
        QString reason;
        EXPECT_FALSE(SavedLoops::parse(QByteArrayView(c, qstrlen(c)), &reason)) << c;
        EXPECT_FALSE(reason.isEmpty()) << c;
    }
    QString reason;
    // Ten thousand open brackets: nesting this deep has to end in a refusal, not in exhausted
    // stack space.
    EXPECT_FALSE(SavedLoops::parse(QByteArray(10000, '['), &reason));
    EXPECT_FALSE(SavedLoops::parse(QByteArray(SavedLoops::kMaxBytes + 1, ' '), &reason));
    // The counterpart to the refusals: a document without files is valid, and the reason may be
    // left out.
    EXPECT_TRUE(SavedLoops::parse(QByteArray("{\"kind\": \"zel saved loops\", \"version\": 1, \"files\": {}}")));
}

// The store reads the file afresh every time (another run, another window),
// changes only the one file's entry, and puts a damaged file aside before it
// writes a good one.
TEST(SavedLoops, StoreKeepsEachFilesLoopsAndSurvivesDamage)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("data/zel");   // made when first written
    {
        LoopStore store(folder);
        // No folder exists yet, so reading before the first write has to give an empty list.
        EXPECT_TRUE(store.loops("1-a").empty());
        ASSERT_TRUE(store.setLoops("1-a", "a.mp3", {{1, 2}, {5, 9}}));
        // Written through a second store while the first is still alive. Both entries can only
        // survive if a write starts from what is in the file, not from what a store remembers.
        ASSERT_TRUE(LoopStore(folder).setLoops("2-b", "b.mp3", {{3, 3}}));
    }
    LoopStore again(folder);
    EXPECT_EQ(again.loops("1-a"), (std::vector<ChunkRange>{{1, 2}, {5, 9}}));
    EXPECT_EQ(again.loops("2-b"), (std::vector<ChunkRange>{{3, 3}}));
    ASSERT_TRUE(again.setLoops("1-a", "a.mp3", {}));
    EXPECT_TRUE(again.loops("1-a").empty());
    // Clearing one file's loops must not touch the entry of the other.
    EXPECT_EQ(again.loops("2-b"), (std::vector<ChunkRange>{{3, 3}}));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"loops.json"}) << "no temporary left";

    // Damaged: nothing is found, and the next write keeps a copy of it.
    const QByteArray damaged = readBytes(again.path()).left(40);
    writeBytes(again.path(), damaged);
    EXPECT_TRUE(again.loops("2-b").empty());
    ASSERT_TRUE(again.setLoops("3-c", "c.mp3", {{0, 4}}));
    EXPECT_EQ(again.loops("3-c"), (std::vector<ChunkRange>{{0, 4}}));
    // The copy is compared byte for byte: it has to be the damaged file itself, not a rewritten
    // form of it.
    EXPECT_EQ(readBytes(again.path() + ".damaged"), damaged);

    // No folder to write in: false, nothing else.
    writeBytes(dir.filePath("file"), "x");
    // The path leads through a regular file, so the folder cannot be created, whatever rights the
    // test runs with.
    LoopStore nowhere(dir.filePath("file/zel"));
    EXPECT_FALSE(nowhere.setLoops("1-a", "a.mp3", {{1, 2}}));
    EXPECT_TRUE(nowhere.loops("1-a").empty());
}

// A session keeps the range as loop 1, 2, ... of its file; a session of a
// later run that loads the file under another name finds them.
TEST(SavedLoops, SessionFindsItsLoopsAfterARestartAndARename)
{
    QTemporaryDir data;
    // Has to be set before the first session, so that the loops go to the temporary folder and not
    // to the data of whoever runs the test. The check on the store's path below confirms it.
    diskaudio::ScopedEnv dataHome("XDG_DATA_HOME", data.path().toStdString());
    QTemporaryDir dir;
    const WAVEFORMATEX f = makePcmFormat(2, 44100, 16);
    const QString song = dir.filePath("song.wav");
    media::writeFile(QFile::encodeName(song).toStdString(), media::wavBytes(f, testsupport::sine16(440, 1.0, 44100, 2)));

    // Loads a file, waits for the load to end either way, and returns the number of chunks.
    // Success or failure both end the wait, so a failed load shows as a low count instead of a
    // minute's wait.
    auto loaded = [](EditSession& s, const QString& path) {
        bool done = false;
        std::mutex m;
        std::condition_variable cv;
        // Set before load(), or a fast load could end before anyone listens.
        s.setReporter([&](SessionReport r) {
            // The report and the waiting test share `done`, so it is changed under the mutex that
            // the wait uses; a change between the check and the sleep would otherwise be missed.
            std::lock_guard<std::mutex> g(m);
            done = done || r.event == SessionEvent::LoadDone || r.event == SessionEvent::LoadFailed;
            cv.notify_all();
        });
        EXPECT_TRUE(s.load(QFile::encodeName(path)));
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::minutes(1), [&] { return done; }));
        // Released before stopEverything(): the reporter takes the same mutex, and a worker still
        // waiting for it could never be joined.
        lock.unlock();
        s.stopEverything();   // the load worker is joined: its results are ours
        return s.chunks().count();
    };

    {
        EditSession first;
        // The ranges below reach chunk 5, so at least six chunks are needed.
        ASSERT_GT(loaded(first, song), 5);
        EXPECT_TRUE(first.savedLoops().empty());
        first.setRange({1, 3});
        // keepLoop() returns the loop's number, counted from 1. Keeping the same range again gives
        // the number it already has and adds nothing.
        EXPECT_EQ(first.keepLoop(), 1);
        first.setRange({4, 5});
        EXPECT_EQ(first.keepLoop(), 2);
        first.setRange({1, 3});
        EXPECT_EQ(first.keepLoop(), 1) << "kept already";
        EXPECT_EQ(first.savedLoops().size(), 2u);
    }
    const QString renamed = dir.filePath("renamed.wav");
    // Renamed between the two sessions, after the first one is gone, so only the content of the
    // file can lead the second to the loops.
    ASSERT_TRUE(QFile::rename(song, renamed));
    {
        EditSession second;
        loaded(second, renamed);
        EXPECT_EQ(second.savedLoops(), (std::vector<ChunkRange>{{1, 3}, {4, 5}}));
        const QString file = LoopStore().path();
        EXPECT_TRUE(file.startsWith(data.path())) << file.toStdString();
        const QByteArray json = readBytes(file);
        // The document still has the old name, as it was written when the loops were kept; the
        // name plays no part in finding them.
        EXPECT_TRUE(json.contains("song.wav")) << json.toStdString();
        second.forgetLoops();
        EXPECT_TRUE(second.savedLoops().empty());
    }
    // A further session has to read the loops from disk again, so this shows that forgetLoops()
    // changed the stored document and not just the second session's list.
    EditSession third;
    loaded(third, renamed);
    EXPECT_TRUE(third.savedLoops().empty());
}
