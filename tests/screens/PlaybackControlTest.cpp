#include "DiskAudio.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "screens/CStatusEdit.h"

#include <QTest>
#include <gtest/gtest.h>

using testsupport::EditWindow;

namespace {

// A window holding n chunks of a counting pattern, each byte known.
struct PlayWindow : EditWindow {
    std::vector<uint8_t> pcm;
    explicit PlayWindow(int chunks) : pcm(diskaudio::pattern(static_cast<size_t>(chunks) * CMusicStream::kBlockBytes, 0, 7))
    {
        hold(pcm, makePcmFormat(2, 44100, 16));
    }
    std::vector<uint8_t> range(int first, int last) const
    {
        return {pcm.begin() + first * CMusicStream::kBlockBytes, pcm.begin() + (last + 1) * CMusicStream::kBlockBytes};
    }
};

} // namespace

// Space plays and P previews the marked range to its end; the cursor follows
// to the range's last cell and the yellow background goes.
TEST(PlaybackControl, SpaceAndPPlayTheMarkedRangeAndTheCursorFollows)
{
    for (bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "preview" : "play");
        diskaudio::Capture capture;
        PlayWindow w(8);
        w.session().setRange({2, 5});
        w.key(preview ? Qt::Key_P : Qt::Key_Space);
        EXPECT_TRUE(w.playing());
        EXPECT_EQ(w.session().previewing(), preview);
        ASSERT_TRUE(w.waitIdle());
        QTest::qWait(1);   // the worker's closing redraw
        const auto played = diskaudio::split(capture.bytes(), 0);
        if (preview)   // through the stretch engine: about the range's length
            EXPECT_GT(played.payload.size(), 3u * CMusicStream::kBlockBytes);
        else
            EXPECT_EQ(played.payload, w.range(2, 5));
        EXPECT_EQ(w.edit()->playCursor(), 50);
        EXPECT_EQ(w.pixel(w->width() - 2, w->height() - 2), 0xFFFFFFFFu);
    }
}

TEST(PlaybackControl, SecondSpaceStopsAfterTheCurrentChunk)
{
    diskaudio::Capture capture;
    PlayWindow w(40);
    QTest::keyClick(w.window.get(), Qt::Key_Space);
    QTest::keyClick(w.window.get(), Qt::Key_Space);
    ASSERT_TRUE(w.waitIdle());
    const auto played = diskaudio::split(capture.bytes(), 0);
    const auto all = w.range(0, 39);
    ASSERT_LT(played.payload.size(), all.size());
    EXPECT_TRUE(std::equal(played.payload.begin(), played.payload.end(), all.begin()));
}

TEST(PlaybackControl, PlayWhilePlayingChangesNothingAndStopWhileIdleIsForgotten)
{
    diskaudio::Capture capture;
    PlayWindow w(6);
    w.edit()->stopPlayback();   // while idle: the next playback is not cut short
    w.edit()->startPlayback();
    w.edit()->startPlayback();
    ASSERT_TRUE(w.waitIdle());
    EXPECT_EQ(diskaudio::split(capture.bytes(), 0).payload, w.range(0, 5));
}
