/*
 * Carries one command-line conversion from the arguments to the exit status. The options are
 * parsed first, then the FILE arguments become inputs, standard input is copied if it is one of
 * them, and a plan is made that is either run or only shown. Checks that can refuse the whole call
 * come before standard input is read. An interrupt flag set by the signal handler is handed as a
 * function to the two long steps, the copy and the run. Both the run and the dry run end in a
 * tally, from which the summary and the status are made.
 */
#include "cli/BatchCommand.h"

#include "sound/base/FileNameBytes.h"
#include "cli/BatchInputs.h"
#include "cli/BatchOptions.h"
#include "cli/BatchPlan.h"
#include "cli/BatchProgress.h"
#include "cli/BatchRunner.h"
#include "cli/StandardInputCopy.h"
#include "cli/Version.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <signal.h>
#include <system_error>

namespace {

// Set by a signal and never cleared, so an interrupt during the copy of standard input is still
// seen by the run that follows.
std::atomic<bool> interruptSeen{false};

void onInterrupt(int) { interruptSeen.store(true); }

bool interrupted() { return interruptSeen.load(); }

// The zeroed sa_flags leave out SA_RESTART, so a blocking read comes back with EINTR instead of
// going on, and its caller gets the chance to ask interrupted().
void catchInterrupts()
{
    struct sigaction sa{};
    sa.sa_handler = &onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A reader that went away (`zel -o - ... | head`) is a failed write with
    // its reason, not a silent death that leaves temporary files behind.
    std::signal(SIGPIPE, SIG_IGN);
}

void print(std::FILE* stream, const QString& text)
{
    // The converted bytes are a temporary that lives to the end of this statement, long enough for
    // fputs.
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// An error that is not a usage error: one line, exit status 1.
int reportFailure(const QString& message)
{
    print(stderr, QStringLiteral("zel: ") + message + QLatin1Char('\n'));
    return 1;
}

// The output folder is there and takes files; a missing one is made (not on a
// dry run). The exit status when it cannot be used.
std::optional<int> prepareOutputFolder(const BatchOptions& options)
{
    const QByteArray& folder = options.outputFolder;
    const QString shown = fileNameForDisplay(folder);
    struct stat st{};
    // stat follows links, so a link to a folder is accepted as a folder.
    if (::stat(folder.constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return reportUsageError(QStringLiteral("--output %1 is a file, not a folder").arg(shown));
    } else if (errno != ENOENT) {
        // A path that exists in part but cannot be looked up, for instance below a folder without
        // search permission, ends here instead of being created.
        return reportFailure(QStringLiteral("cannot use the output folder %1: %2")
                                 .arg(shown, QString::fromStdString(std::generic_category().message(errno))));
    } else if (!options.dryRun) {
        // Missing parent folders are made as well, and the error code keeps a failure from being
        // thrown as an exception.
        std::error_code error;
        std::filesystem::create_directories(folder.toStdString(), error);
        if (error)
            return reportFailure(QStringLiteral("cannot make the output folder %1: %2")
                                     .arg(shown, QString::fromStdString(error.message())));
    }
    // New entries in a folder need both write and search permission. A dry run skips the test,
    // because the folder may not exist yet.
    if (!options.dryRun && ::access(folder.constData(), W_OK | X_OK) != 0)
        return reportFailure(QStringLiteral("cannot write in the output folder %1: %2")
                                 .arg(shown, QString::fromStdString(std::generic_category().message(errno))));
    return std::nullopt;
}

// What a dry run would do, shown as a run shows it.
BatchTally showPlan(const std::vector<BatchItem>& items, BatchProgress& display)
{
    BatchTally tally;
    tally.total = static_cast<int>(items.size());
    for (int i = 0; i < tally.total; ++i) {
        const BatchItem& item = items[static_cast<size_t>(i)];
        // Only items that tallyPassedOver does not claim are counted as written, though nothing is
        // created here.
        if (!tallyPassedOver(i, item, display, tally)) {
            display.written(i, item.displayName, item.displayOutput);
            ++tally.written;
        }
    }
    return tally;
}

} // namespace

// Status 2 lets a script tell a wrong call from a failed file, which gives 1.
int reportUsageError(const QString& message)
{
    print(stderr, QStringLiteral("zel: ") + message + QStringLiteral("\nTry 'zel --help' for more information.\n"));
    return 2;
}

int runBatch(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Name and version have to be set before the arguments are parsed, because the text for
    // --version is built from them there.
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
        print(stdout, parsed.text);
        return 0;
    case BatchParse::UsageError:
        return reportUsageError(parsed.message);
    case BatchParse::Run:
        break;
    }
    const BatchOptions& options = parsed.options;
    // Installed only now, so that help and usage errors end with the default signal handling.
    catchInterrupts();

    std::vector<BatchInput> inputs = expandBatchInputs(options.files);
    // This iterator is used again after the checks, so nothing may be added to or removed from
    // inputs until the path is set. The parser has already refused a second "-".
    const auto standardInput = std::find_if(inputs.begin(), inputs.end(), [](const BatchInput& i) { return i.standardInput; });
    if (standardInput != inputs.end() && ::isatty(STDIN_FILENO))
        return reportUsageError(QStringLiteral("standard input (-) is a terminal; send the sound through a pipe or from a file"));
    if (options.toStandardOutput) {
        // The count is taken after folders are walked: one folder with three sound files counts as
        // 3 and is refused.
        if (inputs.size() != 1)
            return reportUsageError(QStringLiteral("--output - writes one result, but %1 files are given").arg(inputs.size()));
        if (!options.dryRun && ::isatty(STDOUT_FILENO))
            return reportUsageError(QStringLiteral("--output -: standard output is a terminal; send it through a pipe or into a file"));
    } else if (const std::optional<int> status = prepareOutputFolder(options)) {
        return *status;
    }

    // Declared outside the block so that it lives until the run, which reads from its path, is
    // over.
    StandardInputCopy copy;
    if (standardInput != inputs.end() && !options.dryRun) {
        QString error;
        if (!copy.take(&interrupted, error)) {
            reportFailure(QStringLiteral("standard input: ") + error);
            // 130 is the shell's 128 + 2 for SIGINT; it is returned after SIGTERM too.
            return interrupted() ? 130 : 1;
        }
        // Must happen before planBatch, which would otherwise get "-" as the path. On a dry run it
        // does stay "-", as nothing is read.
        standardInput->path = copy.path();
    }

    const std::vector<BatchItem> items = planBatch(options, inputs);
    // With the sound on standard output, every message goes to standard error.
    BatchProgress display(options.toStandardOutput ? stderr : stdout, stderr, BatchProgress::stderrIsTerminal(),
                          options.quiet);
    const BatchTally tally = options.dryRun ? showPlan(items, display) : runBatchPlan(options, items, display, &interrupted);

    QString summary = QString::fromLatin1(options.dryRun ? "%1 of %2 files would be written" : "%1 of %2 files written")
                          .arg(tally.written)
                          .arg(tally.total);
    if (tally.skipped > 0)
        summary += QStringLiteral(", %1 skipped").arg(tally.skipped);
    if (tally.failed > 0)
        summary += QStringLiteral(", %1 failed").arg(tally.failed);
    if (tally.kept > 0)
        summary += QStringLiteral(", %1 kept").arg(tally.kept);
    if (tally.interrupted)
        summary += QStringLiteral(", interrupted");
    display.summary(summary);
    // Tested first, so an interrupted run gives 130 whatever its counts are.
    if (tally.interrupted)
        return 130;
    // Failed and kept files are missing from this sum. With 5 files, 3 written, 1 skipped and 1
    // kept, 3 + 1 is not 5 and the status is 1.
    return tally.written + tally.skipped == tally.total ? 0 : 1;
}
