#pragma once
#include "cli/BatchOptions.h"

#include <QByteArray>
#include <QString>
#include <vector>

// What the command line will do with each file, decided before anything runs.
struct BatchItem {
    enum Action { Convert, Keep, Refuse } action = Convert;
    QByteArray input;     // as given
    QString displayName;  // the input for messages
    QString output;       // absolute path
    QString reason;       // for Keep and Refuse
};

// The output name for an input: its name without the last extension, the
// steps and the type's extension, e.g. "song.tempo+3.pitch-2.mp3". It always
// differs from the input's name. Bytes that are not UTF-8 become U+FFFD.
QString batchOutputName(const QByteArray& input, int tempoStep, int pitchStep, SaveFormat format);
// The same for exact amounts: a speed with a fine percent is named by its
// percent ("song.speed75.pitch+0.mp3"), cents follow the pitch
// ("song.tempo+0.pitch-1.cents+30.mp3").
QString batchOutputName(const QByteArray& input, const Stretch& amounts, SaveFormat format);

// One item per file, in order. An existing output is kept unless `force`;
// an output that another file of the batch already claims, or that is one of
// the inputs, is refused even with `force`.
std::vector<BatchItem> planBatch(const BatchOptions& options);
