#pragma once
// A low room reaching up: the include check must refuse this.
#include "sound/session/High.h"
