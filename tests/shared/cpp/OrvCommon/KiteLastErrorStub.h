#pragma once

#include "OrvCommon/KiteLastError.h"
#include "quillset/OrvKite.h"

#include <cstddef>

// The library's record and the one read by the program agree.
static_assert(sizeof(OrvKiteLastError_t) == sizeof(OrvCommon::KiteLastErrorRecord), "record size");
static_assert(offsetof(OrvKiteLastError_t, Cause) == offsetof(OrvCommon::KiteLastErrorRecord, Cause),
              "Cause");
static_assert(offsetof(OrvKiteLastError_t, FileName) == offsetof(OrvCommon::KiteLastErrorRecord, FileName),
              "FileName");

extern bool g_KitePending;
extern OrvKiteLastError_t g_KiteRecord;
