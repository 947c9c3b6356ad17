#pragma once
#include <QString>

// The command-line mode of the program (see BatchOptions.h): converts every
// file named, `--jobs` at a time, and returns the exit status: 0 when every
// file was written (or, with --skip-existing, was there already), 1 when one
// was not, 2 for a usage error, 130 when interrupted. Needs no display;
// creates its own QCoreApplication.
int runBatch(int argc, char** argv);

// A usage error on standard error: "zel: MESSAGE" and a line that points to
// --help. Returns the exit status for it, 2.
int reportUsageError(const QString& message);
