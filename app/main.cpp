#include "cli/BatchCommand.h"
#include "cli/BatchOptions.h"
#include "cli/DisplayCheck.h"
#include "app/CAppZEL.h"

#include <QCoreApplication>

#include <unistd.h>

namespace {

QtMessageHandler qtMessages = nullptr;

// A display that is named but does not answer makes Qt end the program with
// a fatal message while the application starts: one line of ours instead of
// an abort. Later fatal messages go their usual way.
void startupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && QCoreApplication::startingUp())
        _exit(reportUsageError(QStringLiteral("the window cannot start here: no display answers (%1)")
                                   .arg(message.section(QLatin1Char('\n'), 0, 0))));
    if (qtMessages)
        qtMessages(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
    // Decided before any window system is touched: the command-line mode
    // (and with it --version and --help) runs without a display.
    if (wantsBatch(argc, argv))
        return runBatch(argc, argv);
    if (const QString missing = missingDisplay(argc, argv); !missing.isEmpty())
        return reportUsageError(missing + QStringLiteral("; without a window, an option converts files (zel --tempo 2 FILE)"));
    qtMessages = qInstallMessageHandler(&startupMessages);
    CAppZEL app;
    return app.run(argc, argv);
}
