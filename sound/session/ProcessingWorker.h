#pragma once
#include "sound/session/ProcessingBudget.h"
#include "sound/chunks/SoundRange.h"
#include "sound/path/StretchSettings.h"
#include "sound/path/stages/VocalReduction.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

// One tempo and pitch run over the marked range. The values are those of the
// session at the moment the run starts.
struct ProcessingJob {
    SoundRange sound;
    Stretch amounts;
    StretchEngine engine = StretchEngine::Standard;
    VocalReduction vocals;  // before the stretch, on stereo sound
    QString tempFolder;   // where the two WAV files go
};

enum class ProcessingResult { Done, Failed };

// Runs on a worker thread: writes the range's loaded samples to the selection
// file, lets the stretch engine turn it into the result file and spreads the
// result over the range's chunks as their working samples. All or nothing: a
// failed run leaves every chunk as it was. A result that cannot fit
// (processingFit) fails before anything is written; a stop request ends a
// run within one block of work; no exception leaves it. The caller reports
// done (unless stopped) or failed.
ProcessingResult runProcessing(const ProcessingJob& job, std::stop_token stop);

// The points of a run where the stop token is looked at: after each chunk
// written to the selection file, after each block through the library, before
// each chunk's share of the result is read, after each chunk read back.
enum class ProcessingStep { SelectionChunk, EngineBlock, ResultAllocation, ResultChunk };

// Called at each of those points of every run, before the token is looked
// at; it may ask for a stop or throw as a failing allocation would. Tests only; an
// empty function removes it.
void setProcessingProbeForTesting(std::function<void(ProcessingStep)> probe);

// Bytes of a result of `dataLength` bytes that each of `chunkCount` chunks
// receives: equal shares cut to whole frames, the last chunk taking the rest.
std::vector<uint32_t> resultShares(uint32_t dataLength, int chunkCount, int blockAlign);

// The read-back step on its own: spreads the result file over the range,
// swapping the new samples in only once all of them have been read.
bool spreadResult(const QString& resultPath, const ProcessingJob& job, std::stop_token stop = {});
