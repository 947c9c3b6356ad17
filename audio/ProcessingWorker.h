#pragma once
#include "audio/CMusicStream.h"
#include "platform/WaveFormat.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <vector>

// One tempo and pitch run over the marked range. The values are those of the
// session at the moment the run starts.
struct ProcessingJob {
    const ChunkList* chunks = nullptr;
    WAVEFORMATEX format{};
    int selectionStart = 0;                     // graph positions, both included
    int selectionEnd = 0;
    int tempoStep = 0;                          // -9 ... 500, 10 percent each
    int pitchStep = 0;                          // -60 ... 60, semitones
    QString tempFolder;                         // where the two WAV files go
    const std::atomic<bool>* closing = nullptr; // the session's closing flag
};

enum class ProcessingResult { Done, Failed };

// Runs on a worker thread: writes the range's loaded samples to the selection
// file, lets SoundTouch turn it into the result file and spreads the result
// over the range's chunks as their working samples. All or nothing: a failed
// run leaves every chunk as it was. The caller reports done (unless closing)
// or failed.
ProcessingResult runProcessing(const ProcessingJob& job);

// The per-user application data folder, created when missing.
QString processingFolder();

// The two temporary files of this program inside `folder`. Their names start
// with a dot (hidden) and carry the process id, so that two running copies of
// the program never share them.
QString selectionFilePath(const QString& folder);
QString resultFilePath(const QString& folder);

// Bytes of a result of `dataLength` bytes that each of `chunkCount` chunks
// receives: equal shares cut to whole frames, the last chunk taking the rest.
std::vector<uint32_t> resultShares(uint32_t dataLength, int chunkCount, int blockAlign);

// The read-back step on its own: spreads the result file over the range,
// swapping the new samples in only once all of them have been read. Buffers
// made ahead (one per chunk of the range, any size) are used where given.
bool spreadResult(const QString& resultPath, const ProcessingJob& job,
                  std::vector<std::vector<uint8_t>> buffers = {});
