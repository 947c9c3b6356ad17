#include "app/BatchCommand.h"
#include "app/BatchOptions.h"
#include "app/CAppZEL.h"

int main(int argc, char** argv)
{
    // Decided before any application object exists: the command-line mode
    // must run without a display.
    if (wantsBatch(argc, argv))
        return runBatch(argc, argv);
    CAppZEL app;
    return app.run(argc, argv);
}
