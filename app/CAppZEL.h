#pragma once
#include <QString>

// The application object: prepares the platform services, reads the image
// pack's directory, runs the main window and releases everything afterwards.
class CAppZEL {
public:
    int run(int argc, char** argv);

    // The folder of the running program, ending in a separator.
    static QString programFolder();
};
