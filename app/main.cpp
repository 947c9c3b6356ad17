#include "cli/BatchCommand.h"
#include "cli/BatchOptions.h"
#include "app/CAppZEL.h"

int main(int argc, char** argv)
{
    // Decided before any window system is touched: the command-line mode
    // (and with it --version and --help) runs without a display.
    if (wantsBatch(argc, argv))
        return runBatch(argc, argv);
    CAppZEL app;
    return app.run(argc, argv);
}
