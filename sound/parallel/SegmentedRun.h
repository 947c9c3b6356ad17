#pragma once
#include "sound/base/SegmentPlan.h"
#include "sound/parallel/SegmentSink.h"
#include "sound/path/SoundStage.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

// The stages one piece of sound goes through; made afresh for every segment.
using ChainFactory = std::function<std::vector<std::unique_ptr<SoundStage>>(FrameFormat format)>;

struct SegmentedOutcome {
    enum Kind { Done, Stopped, Failed } kind = Failed;
    std::string reason;
    SegmentPlan plan;
    std::vector<SegmentEdges> edges;
};

// Stretches a WAV file into another on several cores: the input is cut as
// planSegments says, each segment reads its part of the input file through
// its own chain on its own thread and writes its region of the result file,
// whose header is complete when the run is done. The joins are made when
// the result is read back (JoinedResult). The first failure stops the other
// segments; so does a stop request. `checkpoint` is called, on the
// segment's thread, at every point where the stop is looked at.
SegmentedOutcome runSegments(const std::string& inputPath, const std::string& resultPath, const ChainFactory& chain,
                             int threads, std::stop_token stop, const std::function<void()>& checkpoint = {});

// The plan of a result file written in one piece: one segment over all of it.
SegmentPlan wholeFilePlan(int64_t frames);
