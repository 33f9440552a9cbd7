// Exports of the status family.  The status object is not part of this
// build yet: opens fail with Cause 1, other calls find it not open.
#include "quillset/OrvKite.h"
#include "quillset/Pending.h"

using namespace quillset;

namespace {
const uint16_t kStatusLoc = 61500;

int SizeOrNotOpen(const void* buffer, int size)
{
    return buffer == nullptr ? size : PendingNotOpen(kStatusLoc, 0);
}
}  // namespace

extern "C" {

int _OrvKiteOpenOrvStatus(const char*, uint16_t) { return PendingOpen(kStatusLoc); }
int _OrvKiteCloseOrvStatus(void) { return -1; }
int _OrvKiteGetOrvStatusTime(int32_t*) { return PendingNotOpen(kStatusLoc, 1); }
int _OrvKiteGetOrvGenStatus(void* status) { return SizeOrNotOpen(status, ORVKITE_SIZE_GEN_STATUS); }
int _OrvKiteGetSubOrvStatus(void* status, uint32_t) { return SizeOrNotOpen(status, ORVKITE_SIZE_SUBORV_STATUS); }

int _OrvKiteGetAcqUnitStatus(void* status, uint32_t, int32_t*, int32_t*, int32_t*)
{
    return SizeOrNotOpen(status, ORVKITE_SIZE_ACQ_UNIT_STATUS);
}

int _OrvKiteGetNextDeviceStatusStruct(void*, int32_t) { return PendingNotOpen(kStatusLoc, 0); }
int _OrvKiteGetConfigStatus(void* status) { return SizeOrNotOpen(status, ORVKITE_SIZE_CONFIG_STATUS); }

int _OrvKiteGetConfigModuleStatus(void* status, int32_t)
{
    return SizeOrNotOpen(status, ORVKITE_SIZE_CONFIG_MODULE_STATUS);
}

int _OrvKiteGetErrorStatusInfo(void* info) { return SizeOrNotOpen(info, ORVKITE_SIZE_ERROR_STATUS_INFO); }

int _OrvKiteGetErrorStatusEntry(void* entries, int32_t count)
{
    if (entries == nullptr)
        return count > 0 ? ORVKITE_SIZE_ERROR_STATUS_ENTRY * count : 0;
    return PendingNotOpen(kStatusLoc, 0);
}

}  // extern "C"
