#pragma once
#include "sound/base/Low.h"
