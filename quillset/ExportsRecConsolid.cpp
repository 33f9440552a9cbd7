// Exports of the consolidated-record family.  The consolidated-record object
// is not part of this build yet: opens fail with Cause 1, other calls find it
// not open.
#include "quillset/OrvKite.h"
#include "quillset/Pending.h"

using namespace quillset;

namespace {
const uint16_t kConsolidLoc = 62600;
}

extern "C" {

int _OrvKiteOpenRecConsolidFile(const char*) { return PendingOpen(kConsolidLoc); }
int _OrvKiteCloseRecConsolidFile(void) { return -1; }
int _OrvKiteGetRecConsolidChannelName(int32_t, char*, int32_t) { return PendingNotOpen(kConsolidLoc, 0); }

int _OrvKiteGetRecConsolidChannel(int32_t, OrvKiteRecordChannel_t* channel)
{
    return channel == nullptr ? ORVKITE_SIZE_RECORD_CHANNEL : PendingNotOpen(kConsolidLoc, 0);
}

}  // extern "C"
