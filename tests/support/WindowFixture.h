#pragma once
// A main window whose questions and messages are answered by the test.
#include "TestSupport.h"

#include "app/CDlgZEL.h"
#include "screens/CStatusEdit.h"
#include "screens/Prompter.h"

#include <QStringList>
#include <QTest>
#include <memory>
#include <optional>
#include <ostream>

// Failure messages name screens by their slot.
inline void PrintTo(ScreenId id, std::ostream* os)
{
    *os << "screen " << slotOf(id);
}

namespace testsupport {

class RecordingPrompter : public Prompter {
public:
    QStringList messages;
    QStringList saveAnswers;   // next answers of the save dialog; none left: cancelled
    QList<SaveFormat> saveTypes; // the types chosen with them; none left: MP3
    bool overwriteAnswer = true;
    QStringList overwriteQuestions;
    int saveDialogs = 0;

    void message(QWidget*, const QString& text) override { messages << text; }
    std::optional<QString> saveFileName(QWidget*, const QString&, SaveFormat& type) override
    {
        ++saveDialogs;
        if (saveAnswers.isEmpty())
            return std::nullopt;
        type = saveTypes.isEmpty() ? SaveFormat::Mp3 : saveTypes.takeFirst();
        return saveAnswers.takeFirst();
    }
    bool confirmOverwrite(QWidget*, const QString& path) override
    {
        overwriteQuestions << path;
        return overwriteAnswer;
    }
    void about(QWidget*) override { messages << QStringLiteral("about"); }

    QStringList questions;          // every yes-or-no question asked
    QList<bool> confirmAnswers;     // next answers; none left: no
    bool confirm(QWidget*, const QString& question) override
    {
        questions << question;
        return !confirmAnswers.isEmpty() && confirmAnswers.takeFirst();
    }

    QStringList openAnswers;        // next files chosen in the open dialog; none left: cancelled
    QStringList openFolders;        // where each open dialog started
    std::optional<QString> openFileName(QWidget*, const QString& folder) override
    {
        openFolders << folder;
        if (openAnswers.isEmpty())
            return std::nullopt;
        return openAnswers.takeFirst();
    }

    QList<SpeedPlan> planAnswers;   // next answers of the trainer's dialog; none left: cancelled
    QList<SpeedPlan> planOffers;    // what each trainer dialog was filled with
    std::optional<SpeedPlan> speedPlan(QWidget*, const SpeedPlan& initial) override
    {
        planOffers << initial;
        if (planAnswers.isEmpty())
            return std::nullopt;
        return planAnswers.takeFirst();
    }
};

// A shown window of a fixed client size with a recording prompter.
struct TestWindow {
    std::unique_ptr<CDlgZEL> window = std::make_unique<CDlgZEL>();
    RecordingPrompter* prompter = nullptr;

    explicit TestWindow(int width = 640, int height = 300)
    {
        auto p = std::make_unique<RecordingPrompter>();
        prompter = p.get();
        window->setPrompter(std::move(p));
        window->resize(width, height);
        window->show();
    }
    CDlgZEL* operator->() const { return window.get(); }
    EditSession& session() const { return window->session(); }
};

// The sine an edit window holds: `chunks` whole blocks, or else `seconds`.
struct Tone {
    double seconds = 1.0;
    int chunks = 0;
    uint16_t channels = 2;
    uint16_t bits = 16;
    double hz = 440;
    double amplitude = 0.5;
};

// A test window that puts sound on the edit screen as a load would, all
// marked, without decoding a file.
struct EditWindow : TestWindow {
    using TestWindow::TestWindow;
    explicit EditWindow(const Tone& tone, int width = 640, int height = 300) : TestWindow(width, height) { hold(tone); }

    void hold(const Tone& tone)
    {
        const WAVEFORMATEX f = makePcmFormat(tone.channels, 44100, tone.bits);
        const double seconds = tone.chunks > 0 ? tone.chunks * double(CMusicStream::kBlockBytes) / f.nAvgBytesPerSec : tone.seconds;
        hold(tone.bits == 8 ? sine8(tone.hz, seconds, 44100, tone.channels, tone.amplitude)
                            : sine16(tone.hz, seconds, 44100, tone.channels, tone.amplitude),
             f);
    }
    void hold(const std::vector<uint8_t>& pcm, const WAVEFORMATEX& f)
    {
        session().setFormat(f);
        appendChunks(session().chunks(), pcm, f);
        session().playbackState().setSampleRate(f.nSamplesPerSec);
        session().setRange({0, session().chunks().count() - 1});
        window->switchScreen(ScreenId::Edit);
    }

    CStatusEdit* edit() const { return window->editScreen(); }
    // The graph position of the last chunk.
    int last() const { return CStatusEdit::graphPosition(*session().chunks().last()); }
    bool playing() const { return session().playbackState().isPlaying(); }
    bool waitIdle() const
    {
        return QTest::qWaitFor([&] { return !playing(); }, 60000);
    }
    QRgb pixel(int x, int y) const { return window->backBufferSlot()->pixel(x, y); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(window.get(), k, m); }
};

} // namespace testsupport
