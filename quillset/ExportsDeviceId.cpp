// Exports of the device identifier space (no open object needed).
#include "quillset/DeviceId.h"
#include "quillset/OrvKite.h"

using namespace quillset;

extern "C" {

// Reads nothing but constant tables, so concurrent calls do not disturb one another. A null index
// is accepted.
int _OrvKiteGetDeviceType(uint32_t id, int32_t* index)
{
    return GetDeviceType(id, index);
}
int _OrvKiteIsSubOrv(uint32_t id, int32_t* index)
{
    return IsSubOrvId(id, index);
}
// An answer of 1 can come with index -1, as for 5400.
int _OrvKiteIsHardwareBoard(uint32_t id, int32_t* index)
{
    return IsHardwareBoardId(id, index);
}
int _OrvKiteIsChannel(uint32_t id, int32_t* index)
{
    return IsChannelId(id, index);
}
// Narrower than the channel query above: 12000 answers 0 here but 1 there.
int _OrvKiteIsPhysicalChannel(uint32_t id, int32_t* index)
{
    return IsPhysicalChannelId(id, index);
}
int _OrvKiteIsAnalogChannel(uint32_t id, int32_t* index)
{
    return IsAnalogChannelId(id, index);
}
int _OrvKiteIsSensor(uint32_t id, int32_t* index)
{
    return IsSensorId(id, index);
}
int _OrvKiteIsPqCalculatedQuantity(uint32_t id, int32_t* index)
{
    return IsPqCalculatedQuantityId(id, index);
}
int _OrvKiteIsCircuit(uint32_t id, int32_t* index)
{
    return IsCircuitId(id, index);
}

// Call it first with a null buffer to learn the room needed, NUL included: 5 for "12D6".
int _OrvKiteConfigGetTerminalBlockName(uint16_t terminalCode, char* buffer, int32_t size)
{
    return GetTerminalBlockName(terminalCode, buffer, size);
}

} // extern "C"
