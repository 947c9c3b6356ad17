#pragma once
// A main window whose questions and messages are answered by the test.
#include "app/CDlgZEL.h"
#include "screens/Prompter.h"

#include <QStringList>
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

} // namespace testsupport
