// Configuration-set queries answered by the channel, hardware, circuit,
// sensor and PQ readers.  Each worker makes the checks that need no reader
// (record sizes, arguments, open flag, the set's file-use flags); the reader
// work joins where a worker records "reader not created" while its reader
// has no case in ConfigReaderFactory.cpp.
#include <cstring>

#include "quillset/DeviceId.h"
#include "quillset/OrvConfig.h"
#include "quillset/Worker.h"

namespace quillset {

namespace {

enum { ID_CIRCUIT_FIRST = 30000, ID_CIRCUIT_LAST = 30399, ID_PQ_FIRST = 40000, ID_PQ_LAST = 43999 };

bool IsPqQuantityId(uint32_t id) { return id >= ID_PQ_FIRST && id <= ID_PQ_LAST; }
bool IsCircuitId(uint32_t id) { return id >= ID_CIRCUIT_FIRST && id <= ID_CIRCUIT_LAST; }

}  // namespace

int TOrvConfig::EnumCircuit(uint32_t* cursor, uint16_t /*filter*/, OrvKiteCircuitInfo_t* info, int32_t size)
{
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61230, 54, nullptr);
        return -1;
    }
    if (cursor == nullptr || info == nullptr || size < 1) {
        SetError(ORVKITE_LOG_CALL, 61228, 101, nullptr);
        return -1;
    }
    return RunWorker(61228, -1, [&] {
        uint8_t used = 0;
        if (IsConfigFileUsed(4, &used) != 0)
            return -1;
        if (!used) {
            *cursor = 0;
            return 0;
        }
        SetError(ORVKITE_LOG_CALL, 61229, 1, nullptr);
        return -1;
    });
}

int TOrvConfig::GetChannelName(uint32_t id, uint32_t expectedVersion, char* buffer, int32_t size)
{
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61235, 54, nullptr);
        return 0;
    }
    ReaderSlot slot;
    if (DeviceIdIsChannelRange(id))
        slot = SLOT_CHANNEL;
    else if (DeviceIdIsSensorRange(id))
        slot = SLOT_SENSOR;
    else if (IsPqQuantityId(id))
        slot = SLOT_PQ;
    else if (IsCircuitId(id))
        slot = SLOT_CIRCUIT;
    else {
        SetError(ORVKITE_LOG_CALL, 61231, 101, nullptr);
        return 0;
    }
    if (buffer == nullptr || size < 1) {
        SetError(ORVKITE_LOG_CALL, 61231, 101, nullptr);
        return 0;
    }
    return RunWorker(61233, 0, [&] {
        TConfigFile* reader = UseReader(slot);
        if (reader == nullptr) {
            SetError(ORVKITE_LOG_CALL, 61234, 1, nullptr);
            return 0;
        }
        const uint16_t major = static_cast<uint16_t>(expectedVersion & 0xFFFF);
        const uint16_t minor = static_cast<uint16_t>(expectedVersion >> 16);
        if (major != 0 || minor != 0) {
            const int c = reader->CompareVersion(major, minor);
            if (c == 3 || c == 4) {
                SetError(ORVKITE_LOG_WARNING, 61232, 26, nullptr);
                return 0;
            }
        }
        return reader->GetName(id, buffer, size);
    });
}

int TOrvConfig::GetChannelInfo(uint32_t id, OrvKiteChannelInfo_t* info)
{
    if (info == nullptr) {
        if (id >= 10000 && id <= 10383)
            return 90;
        if (id >= 11000 && id <= 11767)
            return 46;
        if (id >= 12000 && id <= 12511)
            return 192;
        if (id >= 13000 && id <= 13399)
            return 102;
        SetError(ORVKITE_LOG_CALL, 61236, 502, nullptr);
        return 0;
    }
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61240, 54, nullptr);
        return 0;
    }
    SetError(ORVKITE_LOG_CALL, 61239, 1, nullptr);
    return 0;
}

int TOrvConfig::GetPhysicalChannelInfo(uint16_t terminalCode, OrvKiteChannelInfo_t* info)
{
    if ((terminalCode & 0xC000) == 0xC000) {
        SetError(ORVKITE_LOG_CALL, 61241, 101, nullptr);
        return 0;
    }
    if (info == nullptr)
        return (terminalCode & 0x80) ? 46 : 90;
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61245, 54, nullptr);
        return 0;
    }
    SetError(ORVKITE_LOG_CALL, 61244, 1, nullptr);
    return 0;
}

int TOrvConfig::GetPqCalculatedQuantityInfo(uint32_t id, OrvKitePqCalcQtyInfo_t* info)
{
    if (info == nullptr) {
        if (IsPqQuantityId(id))
            return ORVKITE_SIZE_PQ_CALC_QTY_INFO;
        SetError(ORVKITE_LOG_CALL, 61246, 502, nullptr);
        return 0;
    }
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61250, 54, nullptr);
        return 0;
    }
    return RunWorker(61247, 0, [&] {
        uint8_t used = 0;
        if (IsConfigFileUsed(7, &used) != 0)
            return 0;
        if (!used) {
            SetError(ORVKITE_LOG_CALL, 61249, 502, nullptr);
            return 0;
        }
        SetError(ORVKITE_LOG_CALL, 61248, 1, nullptr);
        return 0;
    });
}

int TOrvConfig::GetPqInfo(OrvKitePqInfo_t* info)
{
    if (info == nullptr) {
        SetError(ORVKITE_LOG_CALL, 61215, 101, nullptr);
        return 1;
    }
    std::memset(info, 0, ORVKITE_SIZE_PQ_INFO);
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61214, 54, nullptr);
        return 1;
    }
    return RunWorker(61212, 1, [&] {
        uint8_t used = 0;
        if (IsConfigFileUsed(7, &used) != 0)
            return 1;
        if (!used)
            return 0;
        SetError(ORVKITE_LOG_CALL, 61213, 1, nullptr);
        return 1;
    });
}

int TOrvConfig::GetSensorsOnChannel(uint32_t id, uint32_t* /*ids*/, int32_t /*size*/)
{
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61255, 54, nullptr);
        return -1;
    }
    if (!DeviceIdIsChannelRange(id) && !DeviceIdIsSensorRange(id) && !IsPqQuantityId(id)) {
        SetError(ORVKITE_LOG_CALL, 61251, 101, nullptr);
        return -1;
    }
    SetError(ORVKITE_LOG_CALL, 61254, 1, nullptr);
    return -1;
}

int TOrvConfig::GetCardNumberForPqStarter(uint32_t /*sensorId*/, int32_t* /*cardNumber*/)
{
    // Answered only from a loaded sensor reader; without one the value stays
    // as the caller set it.
    return 0;
}

int TOrvConfig::GetCalcTypeForPqStarter(uint32_t /*sensorId*/, int16_t* /*calcType*/)
{
    return 0;
}

}  // namespace quillset
