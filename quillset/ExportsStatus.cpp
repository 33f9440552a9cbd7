// Exports of the status family.
#include "quillset/OrvKite.h"
#include "quillset/OrvStatus.h"

using namespace quillset;

extern "C" {

// Like the other opens, this relies on the worker to keep exceptions inside the library.
int _OrvKiteOpenOrvStatus(const char* folder, uint16_t unit)
{
    return TheOrvStatus().Open(folder, unit);
}
int _OrvKiteCloseOrvStatus(void)
{
    return TheOrvStatus().Close();
}
int _OrvKiteGetOrvStatusTime(int32_t* fileTime)
{
    return TheOrvStatus().GetTime(fileTime);
}
int _OrvKiteGetOrvGenStatus(void* status)
{
    return TheOrvStatus().GetGenStatus(status);
}
// The output pointer comes before the id, the reverse of the order in the configuration exports.
int _OrvKiteGetSubOrvStatus(void* status, uint32_t subOrvId)
{
    return TheOrvStatus().GetSubOrvStatus(status, subOrvId);
}

// Besides the status block, the worker gets three pointers for position, board index and board
// count, passed on in the order declared.
int _OrvKiteGetAcqUnitStatus(void* status, uint32_t acqUnitId, int32_t* position, int32_t* boardIndex,
                             int32_t* boardCount)
{
    return TheOrvStatus().GetAcqUnitStatus(status, acqUnitId, position, boardIndex, boardCount);
}

// No cursor is passed, unlike in the enumerating exports, so the caller has no variable with which
// to choose or restart a position.
int _OrvKiteGetNextDeviceStatusStruct(void* buffer, int32_t size)
{
    return TheOrvStatus().GetNextDeviceStatusStruct(buffer, size);
}

int _OrvKiteGetConfigStatus(void* status)
{
    return TheOrvStatus().GetConfigStatus(status);
}

// module is signed and unchecked here, so negative numbers reach the worker.
int _OrvKiteGetConfigModuleStatus(void* status, int32_t module)
{
    return TheOrvStatus().GetConfigModuleStatus(status, module);
}

int _OrvKiteGetErrorStatusInfo(void* info)
{
    return TheOrvStatus().GetErrorStatusInfo(info);
}
// entries is untyped, so the compiler cannot relate count to the real size of the array.
int _OrvKiteGetErrorStatusEntry(void* entries, int32_t count)
{
    return TheOrvStatus().GetErrorStatusEntry(entries, count);
}

} // extern "C"
