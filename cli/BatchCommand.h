#pragma once

// The command-line mode of the program (see BatchOptions.h): converts every
// file named, `--jobs` at a time, and returns the exit status: 0 when every
// file was written, 1 when one was not, 2 for a usage error, 130 when
// interrupted. Needs no display; creates its own QCoreApplication.
int runBatch(int argc, char** argv);
