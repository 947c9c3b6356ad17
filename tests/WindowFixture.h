#pragma once
// A main window whose questions and messages are answered by the test.
#include "app/CDlgZEL.h"
#include "app/Prompter.h"

#include <QStringList>
#include <deque>
#include <memory>
#include <optional>

namespace testsupport {

class RecordingPrompter : public Prompter {
public:
    QStringList messages;
    std::deque<std::optional<QString>> saveAnswers;   // next answers of the save dialog
    bool overwriteAnswer = true;
    QStringList overwriteQuestions;
    int saveDialogs = 0;

    void message(QWidget*, const QString& text) override { messages << text; }
    std::optional<QString> saveFileName(QWidget*, const QString&) override
    {
        ++saveDialogs;
        if (saveAnswers.empty())
            return std::nullopt;
        auto answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    bool confirmOverwrite(QWidget*, const QString& path) override
    {
        overwriteQuestions << path;
        return overwriteAnswer;
    }
    void about(QWidget*) override { messages << QStringLiteral("about"); }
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
};

} // namespace testsupport
