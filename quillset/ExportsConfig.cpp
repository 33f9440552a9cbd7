// Exports of the configuration-set family.
#include "quillset/OrvConfig.h"
#include "quillset/OrvKite.h"

using namespace quillset;

extern "C" {

// Adds no check and no catch of its own. Open must report failures through its return value, since
// an exception must not cross this C interface.
int _OrvKiteOpenOrvConfig(const char* configFolder, uint16_t unit)
{
    return TheOrvConfig().Open(configFolder, unit);
}

int _OrvKiteCloseOrvConfig(void)
{
    return TheOrvConfig().Close();
}

int _OrvKiteGetCreateConfigStatus(uint8_t* status)
{
    return TheOrvConfig().GetCreateConfigStatus(status);
}

// fileKind is not range-checked on the way, so the worker has to cope with any byte value.
int _OrvKiteIsConfigFileUsed(uint8_t fileKind, uint8_t* used)
{
    return TheOrvConfig().IsConfigFileUsed(fileKind, used);
}

// index is signed and goes on as given, so negative values reach the worker too.
int _OrvKiteGetSOrvName(int32_t index, char* buffer, int32_t size)
{
    return TheOrvConfig().GetSOrvName(index, buffer, size);
}

int _OrvKiteGetSOrvType(int32_t index, int16_t* type, int16_t* subType)
{
    return TheOrvConfig().GetSOrvType(index, type, subType);
}

int _OrvKiteGetSOrvAcqSpeed(int32_t index, int32_t* speed)
{
    return TheOrvConfig().GetSOrvAcqSpeed(index, speed);
}

// The cursor is passed by address, which lets the worker change the caller's variable. Nothing
// here resets it between calls.
int _OrvKiteConfigEnumCircuit(uint32_t* cursor, uint16_t filter, OrvKiteCircuitInfo_t* info, int32_t size)
{
    return TheOrvConfig().EnumCircuit(cursor, filter, info, size);
}

// The pointer carries no length, so size must not exceed the real room in buffer.
int _OrvKiteConfigGetChannelName(uint32_t id, uint32_t expectedVersion, char* buffer, int32_t size)
{
    return TheOrvConfig().GetChannelName(id, expectedVersion, buffer, size);
}

int _OrvKiteConfigGetChannelInfo(uint32_t id, OrvKiteChannelInfo_t* info)
{
    return TheOrvConfig().GetChannelInfo(id, info);
}

// Takes a 16-bit terminal code, not the 32-bit id of the export above, though both fill the same
// structure type. An id passed here by mistake would lose its upper bits: 70000 would arrive as
// 4464.
int _OrvKiteConfigGetPhysicalChannelInfo(uint16_t terminalCode, OrvKiteChannelInfo_t* info)
{
    return TheOrvConfig().GetPhysicalChannelInfo(terminalCode, info);
}

int _OrvKiteConfigGetPqCalculatedQuantityInfo(uint32_t id, OrvKitePqCalcQtyInfo_t* info)
{
    return TheOrvConfig().GetPqCalculatedQuantityInfo(id, info);
}

int _OrvKiteGetSystemInfo(OrvKiteSystemInfo_t* info)
{
    return TheOrvConfig().GetSystemInfo(info);
}

int _OrvKiteGetPqInfo(OrvKitePqInfo_t* info)
{
    return TheOrvConfig().GetPqInfo(info);
}

// size is handed on as it came, so its unit is whatever GetSensorsOnChannel takes it to be.
int _OrvKiteConfigGetSensorsOnChannel(uint32_t id, uint32_t* ids, int32_t size)
{
    return TheOrvConfig().GetSensorsOnChannel(id, ids, size);
}

int _OrvKiteGetCardNumberForPqStarter(uint32_t sensorId, int32_t* cardNumber)
{
    return TheOrvConfig().GetCardNumberForPqStarter(sensorId, cardNumber);
}

int _OrvKiteGetCalcTypeForPqStarter(uint32_t sensorId, int16_t* calcType)
{
    return TheOrvConfig().GetCalcTypeForPqStarter(sensorId, calcType);
}

} // extern "C"
