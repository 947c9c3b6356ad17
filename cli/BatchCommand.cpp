#include "cli/BatchCommand.h"

#include "cli/BatchOptions.h"
#include "cli/BatchPlan.h"
#include "cli/BatchProgress.h"
#include "cli/BatchRunner.h"
#include "cli/Version.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <signal.h>

namespace {

std::atomic<bool> interruptSeen{false};

void onInterrupt(int) { interruptSeen.store(true); }

bool interrupted() { return interruptSeen.load(); }

void catchInterrupts()
{
    struct sigaction sa{};
    sa.sa_handler = &onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void printUsage(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

int runBatch(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZEL_VERSION));
    // One line per failed file says why; the library warnings would repeat it
    // between the progress bars. QT_LOGGING_RULES still turns them on.
    QLoggingCategory::setFilterRules(QStringLiteral("zel.*.warning=false"));

    const int cores = std::max(1, QThread::idealThreadCount());
    const BatchParse parsed = parseBatchArguments(argumentsToStrings(argc, argv), cores);
    switch (parsed.outcome) {
    case BatchParse::Help:
    case BatchParse::Version:
        printUsage(stdout, parsed.text);
        return 0;
    case BatchParse::UsageError:
        std::fprintf(stderr, "zel: %s\n\n", parsed.message.toLocal8Bit().constData());
        printUsage(stderr, parsed.text);
        return 2;
    case BatchParse::Run:
        break;
    }
    const BatchOptions& options = parsed.options;
    const std::vector<BatchItem> items = planBatch(options);

    const bool terminal = BatchProgress::stdoutIsTerminal();
    BatchProgress display(stdout, stderr, terminal, terminal ? BatchProgress::terminalColumns() : 80);
    catchInterrupts();
    const BatchTally tally = runBatchPlan(options, items, display, &interrupted);

    QString summary = QStringLiteral("%1 of %2 files written").arg(tally.written).arg(tally.total);
    if (tally.failed > 0)
        summary += QStringLiteral(", %1 failed").arg(tally.failed);
    if (tally.kept > 0)
        summary += QStringLiteral(", %1 kept").arg(tally.kept);
    if (tally.interrupted)
        summary += QStringLiteral(", interrupted");
    std::printf("%s\n", summary.toLocal8Bit().constData());
    std::fflush(stdout);
    if (tally.interrupted)
        return 130;
    return tally.written == tally.total ? 0 : 1;
}
