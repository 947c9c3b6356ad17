/*
 * Drives sound in blocks from a source through stages into a sink, on one thread. run() checks the
 * formats and sizes the buffers, lets study() read the source once if a stage needs that, and then
 * process() reads it for the result. After each block put into the first stage, drain() empties
 * the stages one after another towards the sink. A false from these helpers means stopped, while
 * failures travel as exceptions up to run(), which turns both into a PathResult.
 */
#include "sound/path/SoundPath.h"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>

SoundPath::SoundPath(SoundSource& source, std::vector<SoundStage*> stages, SoundSink& sink)
    : source_(source), stages_(std::move(stages)), sink_(sink),
      channels_(static_cast<size_t>(std::max(1, source.format().channels)))
{
}

// At least one frame must fit: a buffer of no frames would make a read or take return 0, which
// counts as the end.
void SoundPath::setBlockValues(int readValues, int takeValues)
{
    readValues_ = std::max(readValues, static_cast<int>(channels_));
    takeValues_ = std::max(takeValues, static_cast<int>(channels_));
}

bool SoundPath::stopHere(std::stop_token& stop)
{
    // The hook comes first, so a stop it requests takes effect at this same point.
    if (checkpoint_)
        checkpoint_();
    return stop.stop_requested();
}

PathResult SoundPath::run(std::stop_token stop)
{
    try {
        for (SoundStage* stage : stages_)
            if (stage->format() != source_.format())
                throw std::logic_error("a stage of another format than its source");
        // Rounded down to whole frames: 16384 values in 6 channels become 2730 frames, or 16380
        // values.
        in_.resize(static_cast<size_t>(readValues_) / channels_ * channels_);
        between_.assign(stages_.size(), std::vector<float>(static_cast<size_t>(takeValues_) / channels_ * channels_));
        if (!study(stop) || !process(stop))
            return {PathResult::Stopped, {}};
        return {PathResult::Done, {}};
    } catch (const std::bad_alloc&) {
        return {PathResult::Failed, "out of memory"};
    } catch (const std::exception& e) {
        // An end that gave up because of the stop (a writer whose encoder
        // threads follow the token) was stopped, not failing.
        if (stop.stop_requested())
            return {PathResult::Stopped, {}};
        return {PathResult::Failed, e.what()};
    } catch (...) {
        return {PathResult::Failed, "unknown failure"};
    }
}

// Engines that study see the source's own frames: only stages that keep the
// length (filters) may stand before them, and those change nothing the study
// looks at that matters for the plan of a stretch.
bool SoundPath::study(std::stop_token& stop)
{
    std::vector<SoundStage*> studying;
    for (SoundStage* stage : stages_)
        if (stage->studies())
            studying.push_back(stage);
    // Without a studying stage the source is read only once and need not be able to rewind.
    if (studying.empty())
        return true;
    for (;;) {
        const int frames = source_.read(in_);
        const std::span<const float> block(in_.data(), static_cast<size_t>(frames) * channels_);
        // The final call brings an empty block with `last` set, which tells the stage that it has
        // seen everything.
        for (SoundStage* stage : studying)
            stage->study(block, frames == 0);
        if (frames == 0)
            break;
        if (stopHere(stop))
            return false;
    }
    if (!source_.rewind())
        throw std::runtime_error("the sound cannot be read a second time");
    return true;
}

bool SoundPath::process(std::stop_token& stop)
{
    for (;;) {
        if (stop.stop_requested())
            return false;
        if (beforeRead_)
            beforeRead_();
        const int frames = source_.read(in_);
        if (frames == 0) {
            // A source that ended because of the stop gives no tail.
            if (stop.stop_requested())
                return false;
            break;
        }
        const std::span<const float> block(in_.data(), static_cast<size_t>(frames) * channels_);
        if (stages_.empty())
            sink_.write(block);
        else
            stages_.front()->put(block);
        if (!drain(0, stop) || stopHere(stop))
            return false;
    }
    // The order matters: stage i's tail must pass into stage i + 1 before that one is flushed, or
    // it would arrive after the end of its input.
    for (size_t i = 0; i < stages_.size(); ++i) {
        stages_[i]->flush();
        if (!drain(i, stop))
            return false;
    }
    // Reached only when nothing was stopped, so a sink never finishes a partial result.
    sink_.finish();
    return true;
}

bool SoundPath::drain(size_t from, std::stop_token& stop)
{
    // Each stage is emptied before the next one is asked, so one pass is enough. Only blocks that
    // reach the sink are followed by a look at the stop token.
    for (size_t i = from; i < stages_.size(); ++i) {
        std::vector<float>& out = between_[i];
        const bool last = i + 1 == stages_.size();
        for (;;) {
            const int frames = stages_[i]->take(out);
            if (frames == 0)
                break;
            const std::span<const float> block(out.data(), static_cast<size_t>(frames) * channels_);
            if (!last) {
                stages_[i + 1]->put(block);
                continue;
            }
            sink_.write(block);
            if (stopHere(stop))
                return false;
        }
    }
    return true;
}
