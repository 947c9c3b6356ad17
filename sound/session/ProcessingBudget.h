#pragma once
#include "sound/path/StretchSettings.h"

#include <QString>

#include <cstdint>
#include <functional>

// Whether a processing run can finish at all, decided before anything is
// written: its result must fit a WAV file, the temporary folder and the
// memory the program can still get.

// Bytes the program can still use.
struct ProcessingRoom {
    uint64_t memory = 0;   // least of available memory, cgroup and address-space room
    uint64_t disk = 0;     // free to this user in the temporary folder
};

enum class ProcessingFit { Fits, BeyondWavLimit, BeyondDisk, BeyondMemory };

// Upper estimate of the result's bytes for a range of `rangeBytes` at a
// tempo step: the tempo factor 10 / (10 + step) with a few percent and the
// library's tail added. With amounts, their exact speed counts (fine percent
// included): 100 / speed percent.
uint64_t estimatedResultBytes(uint64_t rangeBytes, int tempoStep);
uint64_t estimatedResultBytes(uint64_t rangeBytes, const Stretch& amounts);

// The largest range (bytes) whose result still fits a WAV file at a tempo step.
uint64_t largestRangeBytes(int tempoStep);
uint64_t largestRangeBytes(const Stretch& amounts);

// Memory one stretch engine itself takes while it runs, beyond what every
// run takes.
uint64_t engineBytes(StretchEngine engine);

// `engines`: how many of the engine run at once (one per segment's thread).
ProcessingFit processingFit(uint64_t rangeBytes, int tempoStep, const ProcessingRoom& room);
ProcessingFit processingFit(uint64_t rangeBytes, const Stretch& amounts, const ProcessingRoom& room,
                            StretchEngine engine = StretchEngine::Standard, int engines = 1);

// What the system grants now, for a run whose files go to `folder`.
ProcessingRoom availableRoom(const QString& folder);

// Replaces what availableRoom() reports, so tests can stand in for a small
// machine; an empty function puts the system back.
void setRoomProbeForTesting(std::function<ProcessingRoom(const QString& folder)> probe);

const char* describe(ProcessingFit fit);
