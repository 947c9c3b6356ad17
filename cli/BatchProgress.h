#pragma once
#include <QString>
#include <cstdio>
#include <functional>
#include <vector>

// What the command line shows while a batch runs. Results (written and
// skipped files, the summary) go to `out`, errors to `err`. On a terminal,
// standard error also gets one progress bar per running file (percent and
// name), redrawn in place below the lines printed so far, fitted to the
// terminal's width as it is at each redraw. Elsewhere: plain lines only.
// Quiet: errors only. Used from one thread.
class BatchProgress {
public:
    // `columns` tells the terminal's width now (default: standard error's).
    BatchProgress(std::FILE* out, std::FILE* err, bool terminal, bool quiet = false,
                  std::function<int()> columns = {});

    // Standard error is a terminal that understands cursor movement.
    static bool stderrIsTerminal();
    static int terminalColumns();

    void started(int id, const QString& name);
    void progress(int id, int percent);
    void written(int id, const QString& name, const QString& output);
    void skipped(int id, const QString& name, const QString& reason);
    void failed(int id, const QString& name, const QString& reason);
    // The last line of a run.
    void summary(const QString& text);
    // Redraws the bars if something changed, or the width did, since the last time.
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
    QString barText(const Bar& bar, int columns) const;

    std::FILE* out_;
    std::FILE* err_;
    bool terminal_;
    bool quiet_;
    std::function<int()> columns_;
    std::vector<Bar> bars_;
    std::vector<int> drawn_;  // terminal columns of each bar line on the screen
    int drawnColumns_ = 0;    // the width they were drawn for
    bool dirty_ = false;
};
