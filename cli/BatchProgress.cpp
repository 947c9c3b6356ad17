#include "cli/BatchProgress.h"

#include <QList>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Terminal columns a character takes: two for the wide East Asian ones
// (Hangul, CJK, full-width forms), one otherwise.
int columnsOf(char32_t c)
{
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
        || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// The text cut to `columns` terminal columns, with "…" where it was cut;
// a bar line that wrapped would throw off the redrawing.
QString fitted(const QString& text, int columns)
{
    const QList<uint> points = text.toUcs4();
    int used = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        used += columnsOf(points[i]);
        if (used > columns) {
            QString cut;
            int room = columns - 1;
            for (qsizetype j = 0; j < i; ++j) {
                room -= columnsOf(points[j]);
                if (room < 0)
                    break;
                cut += QString::fromUcs4(reinterpret_cast<const char32_t*>(&points[j]), 1);
            }
            return cut + QStringLiteral("…");
        }
    }
    return text;
}

int widthOf(const QString& text)
{
    int used = 0;
    for (uint c : text.toUcs4())
        used += columnsOf(c);
    return used;
}

} // namespace

BatchProgress::BatchProgress(std::FILE* out, std::FILE* err, bool terminal, bool quiet, std::function<int()> columns)
    : out_(out), err_(err), terminal_(terminal && !quiet), quiet_(quiet),
      columns_(columns ? std::move(columns) : std::function<int()>(&BatchProgress::terminalColumns))
{
}

bool BatchProgress::stderrIsTerminal()
{
    const char* term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) && term && std::strcmp(term, "dumb") != 0;
}

int BatchProgress::terminalColumns()
{
    winsize w{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0)
        return w.ws_col;
    return 80;
}

void BatchProgress::started(int id, const QString& name)
{
    if (!terminal_)
        return;
    bars_.push_back(Bar{id, name, 0});
    dirty_ = true;
}

void BatchProgress::progress(int id, int percent)
{
    for (Bar& b : bars_)
        if (b.id == id && b.percent != percent) {
            b.percent = percent;
            dirty_ = true;
        }
}

void BatchProgress::written(int id, const QString& name, const QString& output)
{
    drop(id);
    if (!quiet_)
        line(out_, name + QStringLiteral(" -> ") + output);
}

void BatchProgress::skipped(int id, const QString& name, const QString& reason)
{
    drop(id);
    if (!quiet_)
        line(out_, name + QStringLiteral(": ") + reason);
}

void BatchProgress::failed(int id, const QString& name, const QString& reason)
{
    drop(id);
    line(err_, QStringLiteral("zel: ") + name + QStringLiteral(": ") + reason);
}

void BatchProgress::summary(const QString& text)
{
    bars_.clear();
    eraseBars();
    if (!quiet_)
        line(out_, text);
}

void BatchProgress::refresh()
{
    if (!terminal_ || (!dirty_ && columns_() == drawnColumns_))
        return;
    eraseBars();
    drawBars();
}

void BatchProgress::line(std::FILE* stream, const QString& text)
{
    eraseBars();
    std::fflush(stream == out_ ? err_ : out_);
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    if (terminal_)
        drawBars();
}

void BatchProgress::drop(int id)
{
    const auto gone = std::remove_if(bars_.begin(), bars_.end(), [id](const Bar& b) { return b.id == id; });
    dirty_ = dirty_ || gone != bars_.end();
    bars_.erase(gone, bars_.end());
}

void BatchProgress::eraseBars()
{
    if (!terminal_ || drawn_.empty())
        return;
    // A terminal made narrower since wraps each longer line onto more rows
    // (reflows it): count the rows at today's width, or the erase would leave
    // copies of the bars above.
    const int columns = std::max(1, columns_());
    int rows = 0;
    for (int width : drawn_)
        rows += std::max(1, (width + columns - 1) / columns);
    // Back to the first bar row, clearing each row on the way: clearing to
    // the end of the screen from its top left corner, where the bars may
    // stand, makes some terminals (tmux) keep the screen in the scrollback.
    std::fprintf(err_, "\x1b[%dA\r", rows);
    for (int row = 0; row < rows; ++row)
        std::fputs(row + 1 < rows ? "\x1b[2K\x1b[B" : "\x1b[2K", err_);
    if (rows > 1)
        std::fprintf(err_, "\x1b[%dA", rows - 1);
    drawn_.clear();
}

void BatchProgress::drawBars()
{
    const int columns = std::max(columns_(), 20);
    for (const Bar& b : bars_) {
        const QString text = barText(b, columns);
        std::fprintf(err_, "%s\n", text.toLocal8Bit().constData());
        drawn_.push_back(widthOf(text));
    }
    drawnColumns_ = columns_();
    std::fflush(err_);
    dirty_ = false;
}

QString BatchProgress::barText(const Bar& bar, int columns) const
{
    // "[#####-----] 42% name", cut to the terminal's width.
    const int width = std::clamp(columns / 3, 10, 40);
    const int done = bar.percent * width / 100;
    const QString text = QStringLiteral("[") + QString(done, QLatin1Char('#')) + QString(width - done, QLatin1Char('-'))
        + QStringLiteral("] ") + QStringLiteral("%1% ").arg(bar.percent, 3) + bar.name;
    return fitted(text, columns - 1);
}
