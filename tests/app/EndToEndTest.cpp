// The whole program driven like a user: a file arrives as a drop, the range is
// marked with the mouse on the graph, the real buttons are clicked, and what
// comes out (the sound device's bytes, the saved MP3) is checked from outside.
#include "DecodedSound.h"
#include "DiskAudio.h"
#include "MediaFixtures.h"
#include "UserWindow.h"

#include "sound/session/ProcessingWorker.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using testsupport::UserWindow;
using testsupport::flagsFor;
using testsupport::sineWav;
using testsupport::tempFilesGone;

TEST(EndToEnd, DropMarkProcessPlaySaveRestoreAndSaveAgain)
{
    if (!media::haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg tool to decode the saved files";
    diskaudio::Capture capture;
    QTemporaryDir out;
    UserWindow w;

    // 3 s of 440 Hz: 529200 bytes, 33 chunks.
    ASSERT_TRUE(w.load(sineWav("e2e-tone.wav", 440, 3.0))) << w.prompter->messages.join(',').toStdString();
    // 529200 / 16384 is 32.3, and the rest takes a chunk of its own.
    ASSERT_EQ(w->session().chunks().count(), 33);
    EXPECT_EQ(w.edit()->selectionStart(), 0);
    // Marks count ten per chunk and name the start of the last chunk, not its end: chunk 32 gives
    // 320.
    EXPECT_EQ(w.edit()->selectionEnd(), 320);

    // Chunks 5..24: 20 chunks, 81920 frames.
    w.clickGraph(Qt::LeftButton, 5);
    w.clickGraph(Qt::RightButton, 24);
    ASSERT_EQ(w.edit()->selectionStart(), 50);
    ASSERT_EQ(w.edit()->selectionEnd(), 240);
    // A chunk holds 16384 bytes and a stereo 16-bit frame takes 4, which gives 81920 frames.
    constexpr double kRangeFrames = 20.0 * 16384 / 4;

    w.press(CStatusEdit::TempoUp, 2);
    w.press(CStatusEdit::PitchUp, 12);
    EXPECT_EQ(w.session().tempoStep(), 2);
    EXPECT_EQ(w.session().pitchStep(), 12);

    w.press(CStatusEdit::Apply);
    EXPECT_EQ(w->currentScreen(), ScreenId::Processing);
    ASSERT_TRUE(w.waitForScreen(ScreenId::Edit));
    EXPECT_TRUE(w.prompter->messages.isEmpty()) << w.prompter->messages.join(',').toStdString();
    EXPECT_TRUE(tempFilesGone());
    EXPECT_EQ(w.changedFlags(), flagsFor(33, 5, 24));
    // Kept as the reference for both the played bytes and the length of the saved file.
    const std::vector<uint8_t> processed = w.rangeWorking();
    // Two tempo steps make the sound 1.2 times as fast: about 68267 frames, give or take 1638. The
    // pitch steps must not change the length.
    EXPECT_NEAR(processed.size() / 4.0, kRangeFrames / 1.2, kRangeFrames * 0.02);

    // What reaches the device is exactly the processed range. A 16-bit sine has
    // zero bytes of its own, so both sides are compared without them; an
    // underrun's silence then cannot hide a wrong or missing byte either.
    w.press(CStatusEdit::Play);
    EXPECT_TRUE(w.session().playbackState().isPlaying());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.session().playbackState().isPlaying(); }, 120000));
    // The cursor comes to rest on the mark of the last chunk in the range, 24 * 10.
    EXPECT_EQ(w.edit()->playCursor(), 240);
    EXPECT_TRUE(diskaudio::split(capture.bytes(), 0).payload == diskaudio::split(processed, 0).payload)
        << "played bytes differ from the range's working samples";

    // The name is given without an extension; the file is looked for as faster.mp3 below.
    EXPECT_EQ(w.save(out.filePath("faster")), QStringLiteral("저장성공"));
    const auto faster = decoded::decodeFirstChannel(out.filePath("faster.mp3"), 2);
    // The count must match exactly, so no padding from the MP3 coding may be left in the decoded
    // sound.
    EXPECT_EQ(faster.size(), processed.size() / 4);
    EXPECT_NEAR(static_cast<double>(faster.size()), kRangeFrames / (1 + 2 / 10.0), kRangeFrames * 0.02);
    // Twelve steps are one octave: 440 Hz becomes 880, within 17.6.
    EXPECT_NEAR(decoded::toneFrequency(faster, 44100), 440 * std::pow(2.0, 12 / 12.0), 880 * 0.02);

    w.press(CStatusEdit::Restore);
    EXPECT_EQ(w->currentScreen(), ScreenId::Edit);
    EXPECT_EQ(w.session().tempoStep(), 0);
    EXPECT_EQ(w.session().pitchStep(), 0);
    EXPECT_EQ(w.changedFlags(), std::vector<bool>(33, false));
    EXPECT_EQ(w.save(out.filePath("restored.mp3")), QStringLiteral("저장성공"));
    const auto restored = decoded::decodeFirstChannel(out.filePath("restored.mp3"), 2);
    // Restoring brings back the original samples but keeps the range, so the second save again
    // holds just the 20 marked chunks.
    EXPECT_EQ(static_cast<double>(restored.size()), kRangeFrames);
    EXPECT_NEAR(decoded::toneFrequency(restored, 44100), 440, 440 * 0.02);
    EXPECT_EQ(decoded::entries(out.path()), (QStringList{"faster.mp3", "restored.mp3"}));
}

TEST(EndToEnd, SoundOfAVideoIsLoweredAnOctaveAndSaved)
{
    const media::fs::path clip = media::fixture("clip.mp4");   // 2 s, AAC 440 Hz stereo at 48 kHz
    if (clip.empty())
        GTEST_SKIP() << "ffmpeg cannot make the video fixture";
    QTemporaryDir out;
    UserWindow w;
    ASSERT_TRUE(w.load(QString::fromStdString(clip.string()))) << w.prompter->messages.join(',').toStdString();
    EXPECT_EQ(w->session().format().nSamplesPerSec, 48000u);
    const int count = w->session().chunks().count();
    // Two seconds at 48 kHz are 384000 bytes, or 23.4 chunks. The lower bound leaves room for a
    // decoder that returns slightly less.
    ASSERT_GE(count, 20);

    // The whole sound is marked after the load.
    const size_t loadedBytes = w.rangeWorking().size();
    w.press(CStatusEdit::PitchDown, 12);
    w.press(CStatusEdit::Apply);
    ASSERT_TRUE(w.waitForScreen(ScreenId::Edit));
    EXPECT_TRUE(w.prompter->messages.isEmpty());
    EXPECT_EQ(w.changedFlags(), flagsFor(count, 0, count - 1));
    const size_t processedBytes = w.rangeWorking().size();
    // Unlike a tempo step, a pitch step keeps the length, here within one percent.
    EXPECT_NEAR(static_cast<double>(processedBytes), static_cast<double>(loadedBytes), loadedBytes * 0.01);

    EXPECT_EQ(w.save(out.filePath("clip.mp3")), QStringLiteral("저장성공"));
    const auto lowered = decoded::decodeFirstChannel(out.filePath("clip.mp3"), 2);
    EXPECT_EQ(lowered.size(), processedBytes / 4);
    // Twelve steps down halve the 440 Hz. The file's own rate of 48000 has to be used, since 44100
    // would read the same samples as about 202 Hz.
    EXPECT_NEAR(decoded::toneFrequency(lowered, 48000), 220, 220 * 0.02);
}

TEST(EndToEnd, SavingAnEmptySoundFailsAndWritesNothing)
{
    QTemporaryDir out;
    const auto empty = media::scratchDir() / "e2e-empty.wav";
    // A WAV with a format but no samples. It loads without a complaint and gives no chunks, so the
    // failure belongs to the save.
    media::writeFile(empty, media::wavBytes(makePcmFormat(2, 44100, 16), {}));
    UserWindow w;
    ASSERT_TRUE(w.load(QString::fromStdString(empty.string()))) << w.prompter->messages.join(',').toStdString();
    EXPECT_EQ(w->session().chunks().count(), 0);

    EXPECT_EQ(w.save(out.filePath("empty.mp3")), QStringLiteral("저장실패"));
    EXPECT_TRUE(decoded::entries(out.path()).isEmpty());

    // Second round, with a file already at the target: the failed save must leave its contents
    // alone and add nothing beside it.
    QFile existing(out.filePath("kept.mp3"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("previous song");
    existing.close();
    EXPECT_EQ(w.save(out.filePath("kept.mp3")), QStringLiteral("저장실패"));
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("previous song"));
    EXPECT_EQ(decoded::entries(out.path()), QStringList{"kept.mp3"});
}
