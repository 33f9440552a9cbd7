// The device-file library's pending error, supplied by the tests: a test
// sets g_KitePending to make _OrvKiteGetLastError report a record.
#include "KiteLastErrorStub.h"

#include <cstring>

bool g_KitePending = false;
OrvKiteLastError_t g_KiteRecord;

extern "C" int _OrvKiteGetLastError(OrvKiteLastError_t* record)
{
    if (!record)
        return static_cast<int>(sizeof(OrvKiteLastError_t));
    if (!g_KitePending)
        return 0;
    std::memcpy(record, &g_KiteRecord, sizeof g_KiteRecord);
    return static_cast<int>(sizeof(OrvKiteLastError_t));
}
