#pragma once
#include <QString>
#include <cstdio>
#include <vector>

// What the command line shows while a batch runs. On a terminal: one
// progress bar per running file (percent and name), redrawn in place, with
// finished files and errors printed above the bars. Elsewhere: plain lines
// only. Used from one thread.
class BatchProgress {
public:
    // Results go to `out`, errors to `err`; bars only when `terminal`.
    BatchProgress(std::FILE* out, std::FILE* err, bool terminal, int columns = 80);

    // Standard output is a terminal that understands cursor movement.
    static bool stdoutIsTerminal();
    static int terminalColumns();

    void started(int id, const QString& name);
    void progress(int id, int percent);
    void written(int id, const QString& name, const QString& output);
    void failed(int id, const QString& name, const QString& reason);
    // Redraws the bars if something changed since the last time.
    void refresh();

private:
    struct Bar {
        int id;
        QString name;
        int percent;
    };
    void line(std::FILE* stream, const QString& text);
    void drop(int id);
    void eraseBars();
    void drawBars();
    QString barText(const Bar& bar) const;

    std::FILE* out_;
    std::FILE* err_;
    bool terminal_;
    int columns_;
    std::vector<Bar> bars_;
    int drawn_ = 0;  // bar lines now on the screen
    bool dirty_ = false;
};
