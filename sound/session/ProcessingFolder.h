#pragma once
#include <QString>

// Where a processing run keeps its two temporary WAV files.

// The per-user application data folder, created when missing; the system's
// temporary folder when that one cannot be created or written.
QString processingFolder();

// The two temporary files of this program inside `folder`. Their names start
// with a dot (hidden) and carry the process id, so that two running copies of
// the program never share them.
QString selectionFilePath(const QString& folder);
QString resultFilePath(const QString& folder);

// Deletes the temporary files in `folder` left by programs that ended without
// cleaning up: those whose process id names no running process, or a process
// that is not this program. Files of another running copy stay. Returns how
// many were deleted.
int removeStaleTemporaryFiles(const QString& folder);
