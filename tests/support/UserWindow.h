#pragma once
// A main window driven through its own input, as a user would: mouse clicks on
// the graph and on the edit screen's buttons.
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "sound/session/ProcessingFolder.h"
#include "sound/session/ProcessingWorker.h"
#include "screens/CStatusEdit.h"
#include "widgets/CButtonImageText.h"

#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// A 16-bit stereo sine WAV in the scratch folder.
inline QString sineWav(const std::string& name, double hz, double seconds, uint32_t rate = 44100)
{
    const WAVEFORMATEX f = makePcmFormat(2, rate, 16);
    const auto path = media::scratchDir() / name;
    media::writeFile(path, media::wavBytes(f, testsupport::sine16(hz, seconds, rate, 2)));
    return QString::fromStdString(path.string());
}

// A window driven through its own input: mouse clicks on the graph and on the
// edit screen's buttons, each click's notification delivered before the next.
struct UserWindow : EditWindow {
    using EditWindow::EditWindow;

    void press(CStatusEdit::Button b, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            QTest::mouseClick(edit()->button(b), Qt::LeftButton);
            QCoreApplication::sendPostedEvents(window.get());
        }
    }
    void clickGraph(Qt::MouseButton button, int chunk)
    {
        // Chunk i spans x 10 + 10 i ... + 9 while the graph is scrolled to 0.
        QTest::mouseClick(window.get(), button, Qt::NoModifier, QPoint(10 + 10 * chunk + 5, 55));
        QCoreApplication::sendPostedEvents(window.get());
    }
    bool waitForScreen(ScreenId screen) const
    {
        return QTest::qWaitFor([&] { return window->currentScreen() == screen; }, 120000);
    }
    bool waitForMessage() const
    {
        return QTest::qWaitFor([&] { return !prompter->messages.isEmpty(); }, 120000);
    }
    // Drops the file and waits for the edit screen.
    bool load(const QString& path)
    {
        window->openNativeFiles({QFile::encodeName(path)});
        return window->currentScreen() == ScreenId::Loading && waitForScreen(ScreenId::Edit) && prompter->messages.isEmpty();
    }
    // Saves the marked range through the dialog; the message shown afterwards.
    QString save(const QString& answer)
    {
        prompter->messages.clear();
        prompter->saveAnswers.push_back(answer);
        press(CStatusEdit::Save);
        EXPECT_EQ(window->currentScreen(), ScreenId::Saving);
        if (!waitForMessage())
            return QStringLiteral("(no message)");
        EXPECT_EQ(window->currentScreen(), ScreenId::Edit);
        return prompter->messages.join(QLatin1Char('|'));
    }
    // The working samples of the marked range, in order.
    std::vector<uint8_t> rangeWorking() const
    {
        std::vector<uint8_t> out;
        for (const auto& c : window->session().chunks()) {
            if (!session().range().contains(c->chunkIndex()))
                continue;
            std::lock_guard<std::mutex> g(c->lock());
            out.insert(out.end(), c->workingSamples(), c->workingSamples() + c->workingSize());
        }
        return out;
    }
    std::vector<bool> changedFlags() const
    {
        std::vector<bool> out;
        for (const auto& c : window->session().chunks()) {
            std::lock_guard<std::mutex> g(c->lock());
            out.push_back(c->changed());
        }
        return out;
    }
};

inline std::vector<bool> flagsFor(int count, int first, int last)
{
    std::vector<bool> out(static_cast<size_t>(count));
    for (int i = first; i <= last; ++i)
        out[static_cast<size_t>(i)] = true;
    return out;
}

inline bool tempFilesGone()
{
    const QString folder = processingFolder();
    return !QFileInfo::exists(selectionFilePath(folder)) && !QFileInfo::exists(resultFilePath(folder));
}

} // namespace testsupport
