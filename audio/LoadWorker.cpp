#include "audio/LoadWorker.h"

bool loadMultimedia(const std::string&, LoadTarget&, const std::atomic<bool>&)
{
    return false;
}
