#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The application object: prepares the platform services, reads the image
// pack's directory, runs the main window and releases everything afterwards.
class CAppZEL {
public:
    int run(int argc, char** argv);

    // The folder of the running program, ending in a separator.
    static QString programFolder();
    // The image pack beside the program, or where an installation puts it.
    static QString imagePackPath();
    // Files named on the command line, as absolute, cleaned paths, keeping
    // each name's bytes as the system gave them (they need not be UTF-8).
    static QList<QByteArray> nativeFilesFromArguments(int argc, const char* const* argv);
};
