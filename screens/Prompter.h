#pragma once
#include "sound/files/SaveFormat.h"
#include "sound/session/SpeedTrainer.h"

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
    // The save dialog: MP3 (first, the default), WAV and FLAC filters; asks
    // before overwriting the name as chosen. `type` receives the chosen
    // filter's type. Empty when cancelled.
    virtual std::optional<QString> saveFileName(QWidget* parent, const QString& proposed, SaveFormat& type);
    // Asks before overwriting a file the user did not name exactly.
    virtual bool confirmOverwrite(QWidget* parent, const QString& path);
    // The about box.
    virtual void about(QWidget* parent);
    // A yes-or-no question; no is the default answer.
    virtual bool confirm(QWidget* parent, const QString& question);
    // The open dialog: audio and video files, or all files, starting in
    // `folder`. A local file; empty when cancelled.
    virtual std::optional<QString> openFileName(QWidget* parent, const QString& folder);
    // The speed trainer's dialog "속도 연습", filled with `initial`. Empty
    // when cancelled.
    virtual std::optional<SpeedPlan> speedPlan(QWidget* parent, const SpeedPlan& initial);
};
