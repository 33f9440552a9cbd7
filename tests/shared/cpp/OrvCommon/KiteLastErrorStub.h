#pragma once

#include "OrvCommon/KiteLastError.h"

extern bool g_KitePending;
extern OrvKiteLastError_t g_KiteRecord;
