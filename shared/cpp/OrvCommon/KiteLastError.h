// The device-file library's pending error, which log kind 7 of
// EOrv32LogException takes over: _OrvKiteGetLastError (exported by Quillset)
// returns 292 and copies its 292-byte OrvKiteLastError_t record when an error
// is pending, 0 when none is (the record is left as it was), and 292 without
// copying for a null pointer.  Fields read here: Cause (i32 at offset 2) and
// FileName (280 characters at offset 12, zero-terminated).
#pragma once

#include "quillset/OrvKite.h"

#include <cstddef>

static_assert(offsetof(OrvKiteLastError_t, Cause) == 2, "Cause at offset 2");
static_assert(offsetof(OrvKiteLastError_t, FileName) == 12, "FileName at offset 12");
static_assert(sizeof(((OrvKiteLastError_t*)nullptr)->FileName) == 280, "FileName of 280 characters");
