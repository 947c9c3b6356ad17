#include "app/CAppZEL.h"
#include "app/Version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Answered before any window system is touched, so it works without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zel %s\n", ZEL_VERSION);
        return 0;
    }
    CAppZEL app;
    return app.run(argc, argv);
}
