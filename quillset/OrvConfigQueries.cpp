// Configuration-set queries answered by the channel, hardware, circuit,
// sensor and PQ readers.  Each worker makes the checks that need no reader
// (record sizes, arguments, open flag, the set's file-use flags), then uses
// the reader of its slot (created and loaded on first use) inside RunWorker.
// Records are built in full-size local copies and only the size the export
// documents is copied to the caller's buffer.
#include <cstring>

#include "quillset/ConfigFileChannel.h"
#include "quillset/ConfigFileCircuit.h"
#include "quillset/ConfigFilePq.h"
#include "quillset/DeviceId.h"
#include "quillset/OrvConfig.h"
#include "quillset/Worker.h"

namespace quillset {

namespace {

// Both ends belong to their range: 30399 is still a circuit id and 30400 is not.
enum { ID_CIRCUIT_FIRST = 30000, ID_CIRCUIT_LAST = 30399, ID_PQ_FIRST = 40000, ID_PQ_LAST = 43999 };
// Compared with ucDeviceType to decide whether the Analog member of the record's union may be used
// and completed from the hardware file.
enum { DEVICE_TYPE_ANALOG = 25 };

bool IsPqQuantityId(uint32_t id)
{
    return id >= ID_PQ_FIRST && id <= ID_PQ_LAST;
}
bool IsCircuitId(uint32_t id)
{
    return id >= ID_CIRCUIT_FIRST && id <= ID_CIRCUIT_LAST;
}

// Location codes of the PQ-starter queries: not open, reader not created,
// no output, unexpected exception.
struct StarterLocs {
    uint16_t notOpen, notCreated, noOutput, catchAll;
};
// These initialisers are positional. Reordering the fields of StarterLocs would compile without
// complaint and attach the codes to the wrong failures.
const StarterLocs kCardLocs = {61256, 61257, 61258, 61259};
const StarterLocs kCalcTypeLocs = {61260, 61261, 61262, 61263};

} // namespace

// Failure is -1 here, because 0 is a regular answer meaning that there is no circuit to report.
int TOrvConfig::EnumCircuit(uint32_t* cursor, uint16_t filter, OrvKiteCircuitInfo_t* info, int32_t size)
{
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61230, 54, nullptr);
        return -1;
    }
    return RunWorker(61228, -1, [&] {
        uint8_t used = 0;
        // IsConfigFileUsed has already recorded its own error when it fails, so the worker only
        // passes the failure on. Another SetError here would overwrite the more exact cause.
        if (IsConfigFileUsed(4, &used) != 0)
            return -1;
        // A set without a circuit file is an empty enumeration, not an error. The cursor is reset
        // as well, so that the caller does not go on with an old position.
        if (!used) {
            if (cursor != nullptr)
                *cursor = 0;
            return 0;
        }
        auto* circuits = Use<TConfigFileCircuit>(SLOT_CIRCUIT);
        if (circuits == nullptr) {
            SetError(ORVKITE_LOG_CALL, 61229, 1, nullptr);
            return -1;
        }
        return circuits->EnumCircuit(cursor, filter, info, size);
    });
}

int TOrvConfig::GetChannelName(uint32_t id, uint32_t expectedVersion, char* buffer, int32_t size)
{
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61235, 54, nullptr);
        return 0;
    }
    // The id alone selects the reader, and the first matching range wins. This happens before any
    // file is touched, so an id outside the four ranges costs no load.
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
        // The expected version carries the major number in its low half and the minor in its high
        // half: 0x00020001 means major 1, minor 2. Passing 0 skips the comparison.
        const uint16_t major = static_cast<uint16_t>(expectedVersion & 0xFFFF);
        const uint16_t minor = static_cast<uint16_t>(expectedVersion >> 16);
        if (major != 0 || minor != 0) {
            const int c = reader->CompareVersion(major, minor);
            // Only the results 3 and 4 stop the query, and they are recorded as a warning rather
            // than a call error. The comparison has to follow UseReader, which loads the file.
            if (c == 3 || c == 4) {
                SetError(ORVKITE_LOG_WARNING, 61232, 26, nullptr);
                return 0;
            }
        }
        return reader->GetName(id, buffer, size);
    });
}

// Adds the hardware part of a physical analog channel.  A hardware reader
// that cannot be created is recorded (the channel is still answered); a
// failed load of its file throws to the worker; a failed lookup only leaves
// ucHwValid 0.
void TOrvConfig::AddHardwarePart(uint16_t terminalCode, OrvKiteChannelInfo_t* info, uint16_t notCreatedLoc)
{
    auto* hw = static_cast<TConfigFileHardware*>(CreateReader(SLOT_HARDWARE));
    if (hw == nullptr) {
        SetError(ORVKITE_LOG_CALL, notCreatedLoc, 1, nullptr);
        return;
    }
    // Load stays outside the try block on purpose: inside it, an unreadable hardware file would be
    // swallowed like a failed lookup.
    if (!hw->IsLoaded())
        hw->Load(m_usUnit);
    try {
        hw->GetChannelLocation(terminalCode, info);
    } catch (...) {
        // The lookup may have filled some fields before it threw, so all four are reset together.
        // No error is recorded on this path; ucHwValid is the caller's only sign.
        OrvKiteChannelAnalog_t& a = info->u.Analog;
        a.ucHwValid = 0;
        a.ucHwByte = 0;
        a.ulHwValue1 = 0;
        a.ulHwValue2 = 0;
    }
}

int TOrvConfig::GetChannelInfo(uint32_t id, OrvKiteChannelInfo_t* info)
{
    // The size query depends on the id alone and works on a closed set. A size of 0 means that the
    // id has no layout.
    if (info == nullptr) {
        const int size = TConfigFileChannel::LayoutSize(id);
        if (size == 0)
            SetError(ORVKITE_LOG_CALL, 61236, 502, nullptr);
        return size;
    }
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61240, 54, nullptr);
        return 0;
    }
    return RunWorker(61238, 0, [&] {
        auto* channels = Use<TConfigFileChannel>(SLOT_CHANNEL);
        if (channels == nullptr) {
            SetError(ORVKITE_LOG_CALL, 61239, 1, nullptr);
            return 0;
        }
        OrvKiteChannelInfo_t local;
        const int size = channels->GetChannelInfo(id, &local);
        // The terminal code comes from the record just read, since the caller gave only an id. The
        // hardware part must be added before the copy below, or the caller would not get it.
        if (local.ucDeviceType == DEVICE_TYPE_ANALOG)
            AddHardwarePart(local.u.Analog.usTerminalCode, &local, 61237);
        // Only size bytes go out, so a caller who allocated the smaller layout is not overrun. An
        // exception before this point leaves the caller's record as it was.
        std::memcpy(info, &local, static_cast<size_t>(size));
        return size;
    });
}

int TOrvConfig::GetPhysicalChannelInfo(uint16_t terminalCode, OrvKiteChannelInfo_t* info)
{
    // Codes with both top bits set are refused: 0xC005 fails, while 0x8005 and 0x4005 pass.
    if ((terminalCode & 0xC000) == 0xC000) {
        SetError(ORVKITE_LOG_CALL, 61241, 101, nullptr);
        return 0;
    }
    // Bit 0x80 separates the two layouts: 0x0085 gets the digital size and 0x0005 the analog one.
    // No open set is needed for this.
    if (info == nullptr)
        return (terminalCode & 0x80) ? ORVKITE_SIZE_CHANNEL_DIGITAL : ORVKITE_SIZE_CHANNEL_ANALOG;
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61245, 54, nullptr);
        return 0;
    }
    return RunWorker(61243, 0, [&] {
        auto* channels = Use<TConfigFileChannel>(SLOT_CHANNEL);
        if (channels == nullptr) {
            SetError(ORVKITE_LOG_CALL, 61244, 1, nullptr);
            return 0;
        }
        OrvKiteChannelInfo_t local;
        const int size = channels->GetPhysicalChannelInfo(terminalCode, &local);
        if (local.ucDeviceType == DEVICE_TYPE_ANALOG)
            AddHardwarePart(terminalCode, &local, 61242);
        std::memcpy(info, &local, static_cast<size_t>(size));
        return size;
    });
}

int TOrvConfig::GetPqCalculatedQuantityInfo(uint32_t id, OrvKitePqCalcQtyInfo_t* info)
{
    // With a null record only the id range is checked, so the size can be asked for without an
    // open set.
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
        // A particular quantity was asked for, so a set without a PQ file is an error here,
        // whereas GetPqInfo answers it with an empty record.
        if (!used) {
            SetError(ORVKITE_LOG_CALL, 61249, 502, nullptr);
            return 0;
        }
        auto* pq = Use<TConfigFilePq>(SLOT_PQ);
        if (pq == nullptr) {
            SetError(ORVKITE_LOG_CALL, 61248, 1, nullptr);
            return 0;
        }
        OrvKitePqCalcQtyInfo_t local;
        const int size = pq->GetPqCalculatedQuantityInfo(id, &local);
        CopyBytes(info, &local, sizeof local);
        return size;
    });
}

int TOrvConfig::GetPqInfo(OrvKitePqInfo_t* info)
{
    if (info == nullptr) {
        SetError(ORVKITE_LOG_CALL, 61215, 101, nullptr);
        return 1;
    }
    // Cleared before the remaining checks, so the caller holds zeros after a later failure. For a
    // set without a PQ file these zeros are the answer itself.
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
        auto* pq = Use<TConfigFilePq>(SLOT_PQ);
        if (pq == nullptr) {
            SetError(ORVKITE_LOG_CALL, 61213, 1, nullptr);
            return 1;
        }
        OrvKitePqInfo_t local;
        // Fields that the reader does not set must reach the caller as 0, not as leftover stack
        // bytes.
        std::memset(&local, 0, sizeof local);
        pq->GetPqInfo(&local);
        std::memcpy(info, &local, sizeof local);
        return 0;
    });
}

int TOrvConfig::GetSensorsOnChannel(uint32_t id, uint32_t* ids, int32_t size)
{
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61255, 54, nullptr);
        return -1;
    }
    // Circuit ids are not accepted here, although GetChannelName takes them.
    ReaderSlot slot;
    if (DeviceIdIsChannelRange(id))
        slot = SLOT_CHANNEL;
    else if (DeviceIdIsSensorRange(id))
        slot = SLOT_SENSOR;
    else if (IsPqQuantityId(id))
        slot = SLOT_PQ;
    else {
        SetError(ORVKITE_LOG_CALL, 61251, 101, nullptr);
        return -1;
    }
    return RunWorker(61253, -1, [&] {
        TConfigFile* reader = UseReader(slot);
        if (reader == nullptr) {
            SetError(ORVKITE_LOG_CALL, 61254, 1, nullptr);
            return -1;
        }
        // The search has two steps: the reader that owns the id translates it into a key, then the
        // sensor reader looks for sensors with that key. For a sensor id the same reader serves
        // both steps.
        const uint16_t key = reader->GetSensorKey(id);
        // 0xFFFF marks an id without a key. The answer is then 0 sensors, and the file-use flag is
        // not consulted.
        if (key == 0xFFFF)
            return 0;
        uint8_t used = 0;
        if (IsConfigFileUsed(3, &used) != 0)
            return -1;
        if (!used)
            return 0;
        auto* sensors = Use<TConfigFileSensor>(SLOT_SENSOR);
        if (sensors == nullptr) {
            SetError(ORVKITE_LOG_CALL, 61252, 1, nullptr);
            return -1;
        }
        return sensors->GetSensorsOnChannel(id, key, ids, size);
    });
}

// The PQ-starter queries need an open set and load the sensor file like the
// other queries, so that they never report success without having looked.
template <class T, class F>
static int StarterQuery(TOrvConfig& set, const StarterLocs& locs, T* out, F&& lookup)
{
    if (!set.IsOpen()) {
        set.SetError(ORVKITE_LOG_CALL, locs.notOpen, 54, nullptr);
        return 1;
    }
    if (out == nullptr) {
        set.SetError(ORVKITE_LOG_CALL, locs.noOutput, 101, nullptr);
        return 1;
    }
    return RunWorker(locs.catchAll, 1, [&] {
        uint8_t used = 0;
        if (set.IsConfigFileUsed(3, &used) != 0)
            return 1;
        if (!used)
            return 0; // a set without sensor file has no PQ starters
        auto* sensors = set.Use<TConfigFileSensor>(TOrvConfig::SLOT_SENSOR);
        if (sensors == nullptr) {
            set.SetError(ORVKITE_LOG_CALL, locs.notCreated, 1, nullptr);
            return 1;
        }
        return lookup(*sensors);
    });
}

int TOrvConfig::GetCardNumberForPqStarter(uint32_t sensorId, int32_t* cardNumber)
{
    // The lambda's result becomes the result of the whole query, so the reader's method has to
    // follow the same convention of 0 for success.
    return StarterQuery(*this, kCardLocs, cardNumber, [&](TConfigFileSensor& s) {
        return s.GetCardNumberForPqStarter(sensorId, cardNumber);
    });
}

int TOrvConfig::GetCalcTypeForPqStarter(uint32_t sensorId, int16_t* calcType)
{
    return StarterQuery(*this, kCalcTypeLocs, calcType,
                        [&](TConfigFileSensor& s) { return s.GetCalcTypeForPqStarter(sensorId, calcType); });
}

} // namespace quillset
