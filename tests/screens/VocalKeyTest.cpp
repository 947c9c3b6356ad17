// V on the edit screen: it switches the session's vocal reduction, the line
// at the bottom left says so (and why it does nothing on mono sound), and a
// save with it on reduces the voice.
#include "TestSupport.h"
#include "UserWindow.h"
#include "WidgetTestSupport.h"

#include "sound/session/EditSession.h"
#include "sound/files/WavInFile.h"
#include "screens/CStatusEdit.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using testsupport::UserWindow;

namespace {

struct VocalWindow : UserWindow {
    VocalWindow(int channels, int width, int height)
        : UserWindow(testsupport::Tone{.channels = static_cast<uint16_t>(channels), .hz = 700}, width, height)
    {
    }
    // Pixels of the text colour in the line at the bottom left.
    int notePixels() const
    {
        window->redrawNow();
        const QImage& picture = *window->backBufferSlot();
        const int bottom = window->height() - 22;
        int n = 0;
        for (int y = bottom - 12; y <= bottom + 3; ++y)
            for (int x = 10; x < 200; ++x)
                n += picture.pixel(x, y) == 0xFF424242 ? 1 : 0;
        return n;
    }
};

} // namespace

TEST(VocalKey, VSwitchesTheReductionAndTheLineSaysSo)
{
    struct Case {
        int channels;
        const char* note;
    };
    const Case cases[] = {{2, "보컬 줄이기"}, {1, "보컬 줄이기(스테레오 전용)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        VocalWindow w(c.channels, 396, 226);
        EXPECT_FALSE(w.session().reducingVocals());
        EXPECT_TRUE(w.edit()->modeNotes().isEmpty());
        EXPECT_EQ(w.notePixels(), 0);
        w.key(Qt::Key_V);
        EXPECT_TRUE(w.session().reducingVocals());
        EXPECT_EQ(w.edit()->modeNotes(), QStringList{QString::fromUtf8(c.note)});
        EXPECT_GT(w.notePixels(), 20);
        // The choice holds through restore and the help screen.
        w.press(CStatusEdit::Restore);
        w.key(Qt::Key_F1);
        w.key(Qt::Key_Escape);
        EXPECT_TRUE(w.session().reducingVocals());
        EXPECT_EQ(w.session().vocals(), (VocalReduction{true, 100}));
        // Ctrl+V is not V.
        QTest::keyClick(w.window.get(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(w.session().reducingVocals());
        w.key(Qt::Key_V);
        EXPECT_FALSE(w.session().reducingVocals());
        EXPECT_EQ(w.session().vocals().percent(), 0);
        EXPECT_EQ(w.notePixels(), 0);
    }
}

// Saved with V on, an unprocessed stereo range has its middle taken out.
TEST(VocalKey, SaveWithVReducesTheMiddle)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    VocalWindow w(2, 640, 300);
    w.key(Qt::Key_V);
    w.prompter->saveTypes.push_back(SaveFormat::Wav);
    EXPECT_EQ(w.save(dir.filePath("sung.wav")), QStringLiteral("저장성공"));
    WavInFile in(dir.filePath("sung.wav").toStdString());
    std::vector<short> values(in.dataLength() / 2);
    values.resize(static_cast<size_t>(in.read(values.data(), static_cast<int>(values.size()))));
    ASSERT_GT(values.size(), 44100u);
    double power = 0;
    for (size_t i = values.size() / 4; i < values.size() * 3 / 4; ++i)
        power += double(values[i]) * values[i];
    const double rms = std::sqrt(power / double(values.size() / 2)) / 32768;
    EXPECT_LT(rms, 0.5 / std::sqrt(2.0) / 10);  // at least 20 dB below the tone
}
