// Exports of the logging family.  The logging object is not part of this
// build yet: opens fail with Cause 1, other calls find it not open.
#include "quillset/OrvKite.h"
#include "quillset/Pending.h"

using namespace quillset;

namespace {
const uint16_t kLoggingLoc = 61400;
}

extern "C" {

int _OrvKiteOpenOrvLogging(const char*, uint16_t, int32_t*) { return PendingOpen(kLoggingLoc); }
int _OrvKiteCloseOrvLogging(void) { return -1; }
int _OrvKiteGetOrvLoggingTime(int32_t*) { return PendingNotOpen(kLoggingLoc, 1); }

int _OrvKiteGetOrvLoggingInfo(void* info)
{
    return info == nullptr ? ORVKITE_SIZE_LOGGING_INFO : PendingNotOpen(kLoggingLoc, 0);
}

int _OrvKiteGetOrvLoggingEntry(void* entries, int32_t wanted)
{
    if (entries == nullptr)
        return wanted > 0 ? ORVKITE_SIZE_LOGGING_ENTRY * wanted : 0;
    return PendingNotOpen(kLoggingLoc, 0);
}

}  // extern "C"
