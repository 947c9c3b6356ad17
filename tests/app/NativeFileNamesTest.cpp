// File names that are not UTF-8 (CP949 names from archives made on Korean
// systems, Latin-1 names) open by command line and by drop, their bytes kept
// all the way to the decoder.
#include "MediaFixtures.h"
#include "UserWindow.h"

#include "app/CAppZEL.h"

#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <vector>

namespace {

// "노래.mp3" in CP949 and "café.mp3" in Latin-1: neither is valid UTF-8.
const QByteArray kCp949Name("\xb3\xeb\xb7\xa1.mp3");
const QByteArray kLatin1Name("caf\xe9.mp3");

// The same sound under an ASCII name and under both foreign names.
struct Fixtures {
    QTemporaryDir dir;
    QByteArray folder = QFile::encodeName(dir.path());

    Fixtures()
    {
        const media::fs::path mp3 = media::fixture("tone.mp3");
        std::vector<uint8_t> bytes;
        if (!mp3.empty())
            bytes = media::readFile(mp3);
        else   // without ffmpeg a WAV under an MP3 name: the decoder looks at the content
            bytes = media::wavBytes(makePcmFormat(2, 44100, 16), testsupport::sine16(440, 1.0, 44100, 2));
        for (const QByteArray& name : {QByteArray("plain.mp3"), kCp949Name, kLatin1Name})
            media::writeFile(media::fs::path((folder + '/' + name).toStdString()), bytes);
    }
    QByteArray path(const QByteArray& name) const { return folder + '/' + name; }
};

int chunksOf(const QList<QByteArray>& files)
{
    testsupport::UserWindow w;
    w->openNativeFiles(files);
    if (!w.waitForScreen(ScreenId::Edit) || !w.prompter->messages.isEmpty())
        return -1;
    return w->session().chunks().count();
}

void dropUriList(CDlgZEL* window, const QByteArray& uriList)
{
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), uriList);
    // As in a real drag: the window takes the drag on entering, then the drop.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
}

} // namespace

TEST(NativeFileNames, UrlPathsKeepTheirBytes)
{
    struct Case { const char* url; QByteArray path; };
    const Case cases[] = {
        {"file:///music/%B3%EB%B7%A1.mp3", QByteArray("/music/\xb3\xeb\xb7\xa1.mp3")},
        {"file:///music/caf%E9.mp3", QByteArray("/music/caf\xe9.mp3")},
        {"file:///music/%EB%85%B8%EB%9E%98%201.mp3", QByteArray("/music/노래 1.mp3")},
        {"file:///music/100%25.mp3", QByteArray("/music/100%.mp3")},
        {"file://localhost/music/a.mp3", QByteArray("/music/a.mp3")},
        {"file://server/share/a.mp3", QByteArray("//server/share/a.mp3")},
        {"http://example.com/a.mp3", QByteArray()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDlgZEL::nativePathOfUrl(QUrl::fromEncoded(c.url)), c.path) << c.url;
    // A name typed as Unicode goes out as UTF-8.
    EXPECT_EQ(CDlgZEL::nativePathOfUrl(QUrl(QStringLiteral("file:///music/노래.mp3"))), QByteArray("/music/노래.mp3"));
}

TEST(NativeFileNames, CommandLineNamesOpenWhateverTheirBytes)
{
    Fixtures fx;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(fx.dir.path()));
    const char* argv[] = {"zel", kCp949Name.constData(), kLatin1Name.constData(), "./sub/../plain.mp3", nullptr};
    const QList<QByteArray> files = CAppZEL::nativeFilesFromArguments(4, argv);
    QDir::setCurrent(previous);
    ASSERT_EQ(files, (QList<QByteArray>{fx.path(kCp949Name), fx.path(kLatin1Name), fx.path("plain.mp3")}));

    const int expected = chunksOf({fx.path("plain.mp3")});
    ASSERT_GT(expected, 0);
    for (const QByteArray& name : {kCp949Name, kLatin1Name}) {
        SCOPED_TRACE(name.toHex().toStdString());
        testsupport::UserWindow w;
        w->openNativeFiles({fx.path(name)});
        ASSERT_TRUE(w.waitForScreen(ScreenId::Edit));
        EXPECT_TRUE(w.prompter->messages.isEmpty()) << w.prompter->messages.join(',').toStdString();
        EXPECT_EQ(w->session().chunks().count(), expected);
        EXPECT_EQ(w->session().nativeLoadPath(), fx.path(name));
    }
}

TEST(NativeFileNames, DroppedNamesOpenWhateverTheirBytes)
{
    Fixtures fx;
    const int expected = chunksOf({fx.path("plain.mp3")});
    ASSERT_GT(expected, 0);
    for (const QByteArray& name : {kCp949Name, kLatin1Name}) {
        SCOPED_TRACE(name.toHex().toStdString());
        testsupport::UserWindow w;
        // What a file manager puts on the clipboard: the bytes percent-encoded.
        dropUriList(w.window.get(), "file://" + fx.path(name).toPercentEncoding("/") + "\r\n");
        EXPECT_EQ(w->currentScreen(), ScreenId::Loading);
        ASSERT_TRUE(w.waitForScreen(ScreenId::Edit));
        EXPECT_TRUE(w.prompter->messages.isEmpty()) << w.prompter->messages.join(',').toStdString();
        EXPECT_EQ(w->session().chunks().count(), expected);
        EXPECT_EQ(w->session().nativeLoadPath(), fx.path(name));
    }
    // A missing file with such a name still fails the usual way.
    testsupport::UserWindow w;
    dropUriList(w.window.get(), "file://" + fx.path("\xb3\xeb.mp3").toPercentEncoding("/") + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.prompter->messages.isEmpty(); }, 60000));
    EXPECT_EQ(w.prompter->messages, QStringList{QStringLiteral("LoadMultimedia FAIL")});
    EXPECT_EQ(w->currentScreen(), ScreenId::Drop);
}
