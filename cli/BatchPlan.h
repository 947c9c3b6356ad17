#pragma once
#include "cli/BatchInputs.h"
#include "cli/BatchOptions.h"

#include <QByteArray>
#include <QString>
#include <vector>

// What the command line will do with each file, decided before anything runs.
struct BatchItem {
    enum Action {
        Convert,
        Keep,   // the output exists (an error unless --skip-existing)
        Skip,   // the output exists and --skip-existing says that is fine
        Refuse, // never written: a clash, or a folder that gave no file
    } action = Convert;
    QByteArray input;       // bytes the system takes
    QString displayName;    // the input for messages
    QByteArray output;      // absolute path bytes, or "-" for standard output
    QString displayOutput;  // the output for messages
    QString reason;         // for Keep, Skip and Refuse
};

// The output name for an input: its name without the last extension, the
// steps and the type's extension, e.g. "song.tempo+3.pitch-2.mp3", byte for
// byte (a CP949 name stays CP949). It always differs from the input's name.
// Standard input is named "stdin".
QByteArray batchOutputName(const QByteArray& input, int tempoStep, int pitchStep, SaveFormat format);
// The same for exact amounts: a speed with a fine percent is named by its
// percent ("song.speed75.pitch+0.mp3"), cents follow the pitch
// ("song.tempo+0.pitch-1.cents+30.mp3").
QByteArray batchOutputName(const QByteArray& input, const Stretch& amounts, SaveFormat format);

// One item per input, in order; a walked file's output goes into its
// subfolder below the output folder. An existing output is kept unless
// `force` (or skipped, with `skipExisting`); an output that another file of
// the batch already claims, or that is one of the inputs, is refused even
// with `force`.
std::vector<BatchItem> planBatch(const BatchOptions& options, const std::vector<BatchInput>& inputs);
