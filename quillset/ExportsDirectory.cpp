// Exports of the directory family.  The directory object is not part of
// this build yet: opens fail with Cause 1, other calls find it not open.
#include "quillset/OrvKite.h"
#include "quillset/Pending.h"

using namespace quillset;

namespace {
const uint16_t kDirLoc = 61300;
}

extern "C" {

int _OrvKiteOpenOrvDir(const char*, uint16_t, uint8_t, int32_t*) { return PendingOpen(kDirLoc); }
int _OrvKiteCloseOrvDir(void) { return -1; }
int _OrvKiteGetOrvDirTime(int32_t*) { return PendingNotOpen(kDirLoc, 1); }

int _OrvKiteGetOrvDirInfo(OrvKiteDirInfo_t* info)
{
    return info == nullptr ? ORVKITE_SIZE_DIR_INFO : PendingNotOpen(kDirLoc, 0);
}

int _OrvKiteGetOrvDirEntry(OrvKiteDirEntry_t* entry)
{
    return entry == nullptr ? ORVKITE_SIZE_DIR_ENTRY : PendingNotOpen(kDirLoc, 0);
}

}  // extern "C"
