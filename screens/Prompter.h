#pragma once
#include <QString>
#include <optional>

class QWidget;

// Every question and message the window puts to the user goes through here,
// so tests can answer without a person.
class Prompter {
public:
    virtual ~Prompter() = default;
    // A message box with an OK button.
    virtual void message(QWidget* parent, const QString& text);
    // The save dialog: MP3 filter, asks before overwriting the name as chosen.
    // Empty when cancelled.
    virtual std::optional<QString> saveFileName(QWidget* parent, const QString& proposed);
    // Asks before overwriting a file the user did not name exactly.
    virtual bool confirmOverwrite(QWidget* parent, const QString& path);
    // The about box.
    virtual void about(QWidget* parent);
};
