#pragma once
#include "cli/BatchOptions.h"
#include "cli/BatchPlan.h"
#include "cli/BatchProgress.h"

#include <stop_token>
#include <vector>

// What a batch did, for the summary and the exit status.
struct BatchTally {
    int written = 0;
    int failed = 0;
    int kept = 0;
    int skipped = 0;  // existing outputs passed over (--skip-existing)
    int total = 0;
    bool interrupted = false;
};

// Shows and counts an item that is not converted (skipped, kept or
// refused); false for an item to convert, which is left alone.
bool tallyPassedOver(int index, const BatchItem& item, BatchProgress& display, BatchTally& tally);

// Runs a planned batch: `options.jobs` files at a time on a pool of threads,
// each converted as a stream; what they report goes, on the caller's thread,
// to `display`. A stop request ends the files in progress (they leave
// nothing) and starts no more. `interrupted`, asked between refreshes of the
// display, turns into such a request (a signal handler cannot make one).
BatchTally runBatchPlan(const BatchOptions& options, const std::vector<BatchItem>& items, BatchProgress& display,
                        bool (*interrupted)());
