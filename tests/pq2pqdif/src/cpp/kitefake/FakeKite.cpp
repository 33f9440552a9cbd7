// The scripted stand-in of the two libraries' exports.
#include "FakeKite.h"

#include <algorithm>
#include <cstring>

namespace kitefake {

// One script for the whole process, built at the first call. Tests and exports get the same
// reference, so a change made by a test shows in the next library call, and it stays until Reset.
Script& S()
{
    static Script script;
    return script;
}

void Reset()
{
    // Replacing the whole script also clears the counters and the call list. The PQ record has no
    // default in the struct, so it is filled here with the 20 bytes that _OrvKiteGetPqInfo copies.
    S() = Script();
    S().pqInfo.assign(20, 0);
    S().pqInfo[0] = 1;
}

// Builds a circuit record of 48 bytes plus 4 for each member: id at 0, type at 4, name at 5,
// number at 38, value at 40, member count at 46 and member ids from 48. Two members make 56 bytes.
std::vector<uint8_t> Circuit(uint32_t id, const std::string& name, uint16_t number,
                             std::vector<uint32_t> members, uint8_t type)
{
    std::vector<uint8_t> r(48 + 4 * members.size(), 0);
    std::memcpy(&r[0], &id, 4);
    r[4] = type;
    // Names are cut at 32 bytes. Shorter ones end at the zeros already there; a full one has no
    // terminator and runs up to the 'Z'.
    std::memcpy(&r[5], name.data(), std::min<size_t>(name.size(), 32));
    r[37] = 'Z'; // the 33rd character is no part of the name
    std::memcpy(&r[38], &number, 2);
    const uint32_t value = 0xABCD0001;
    std::memcpy(&r[40], &value, 4);
    // These two bytes lie between the value and the count; a count read from here by mistake would
    // be 65535.
    r[44] = r[45] = 0xFF;
    const uint16_t n = static_cast<uint16_t>(members.size());
    // The count is stored apart from the record's length, so a test can make the two disagree by
    // changing byte 46.
    std::memcpy(&r[46], &n, 2);
    for (size_t i = 0; i < members.size(); ++i)
        std::memcpy(&r[48 + 4 * i], &members[i], 4);
    return r;
}

std::vector<uint8_t> Channel(const ChannelDesc& c)
{
    std::vector<uint8_t> r(90, 0);
    std::memcpy(&r[0], &c.id, 4);
    // The same kind that _OrvKiteGetDeviceType answers for ids from 10000 to 10383; quantities use
    // 33 in the same way.
    r[4] = 25;
    std::memcpy(&r[5], c.name.data(), std::min<size_t>(c.name.size(), 32));
    std::memcpy(&r[38], &c.location, 2);
    r[40] = c.flag;
    r[41] = c.signal;
    r[42] = c.phase;
    r[43] = c.unit;
    r[44] = static_cast<uint8_t>(c.exponent);
    // The seven floats fill bytes 48 to 75 without a gap, so their order here fixes their offsets:
    // scale 48, offset 52, then each of the others at the offset in its name.
    const float floats[7] = {c.scale, c.offset, c.f56, c.f60, c.f64, c.f68, c.f72};
    std::memcpy(&r[48], floats, sizeof floats);
    r[76] = c.hwValid;
    // Offset 78 is not a multiple of 4, so the value is copied by bytes and not stored through an
    // int pointer.
    std::memcpy(&r[78], &c.hwValue, 4);
    return r;
}

std::vector<uint8_t> Quantity(const QuantityDesc& q)
{
    std::vector<uint8_t> r(310, 0);
    std::memcpy(&r[0], &q.id, 4);
    r[4] = 33;
    std::memcpy(&r[5], q.name.data(), std::min<size_t>(q.name.size(), 32));
    r[38] = q.flag;
    r[39] = q.signal;
    r[40] = q.phase;
    r[41] = q.unit;
    r[42] = q.aux;
    std::memcpy(&r[44], &q.valueA, 4);
    std::memcpy(&r[48], &q.valueB, 4);
    std::memcpy(&r[52], &q.fullScale, 4);
    std::memcpy(&r[56], &q.sensorType, 2);
    std::memcpy(&r[58], &q.valueC, 2);
    std::memcpy(&r[60], &q.card, 4);
    // Twelve channel numbers, 10000 to 10011, in bytes 64 to 87.
    for (int i = 0; i < 12; ++i) {
        const uint16_t ch = static_cast<uint16_t>(10000 + i);
        std::memcpy(&r[64 + 2 * i], &ch, 2);
    }
    // Six float slots, 22 bytes apart, start at 88; six integer slots, 14 bytes apart, start at
    // 220. Further values are dropped and missing ones stay 0.
    for (size_t i = 0; i < q.floats.size() && i < 6; ++i)
        std::memcpy(&r[88 + 22 * i], &q.floats[i], 4);
    for (size_t i = 0; i < q.ints.size() && i < 6; ++i)
        std::memcpy(&r[220 + 14 * i], &q.ints[i], 4);
    return r;
}

// Sets just the position (byte 1) and the id (byte 2); the rest of the description is zero.
OrvKiteSensParamDescr_t Param(uint8_t id, uint8_t position)
{
    OrvKiteSensParamDescr_t d;
    std::memset(&d, 0, sizeof d);
    reinterpret_cast<uint8_t*>(&d)[1] = position;
    reinterpret_cast<uint8_t*>(&d)[2] = id;
    return d;
}

void SetLastError(uint16_t logType, int32_t cause, uint16_t locCode, int32_t osError, const char* file)
{
    OrvKiteLastError_t& e = S().lastError;
    std::memset(&e, 0, sizeof e);
    e.LogType = logType;
    e.Cause = cause;
    e.LocCode = locCode;
    e.OsError = osError;
    // One byte less than the field is copied, so the zero from memset remains as terminator for a
    // long name.
    std::strncpy(e.FileName, file, sizeof e.FileName - 1);
    // Without this flag _OrvKiteGetLastError answers 0 and the record filled above is not handed
    // out.
    S().errorPending = true;
}

} // namespace kitefake

using kitefake::S;

extern "C" {

int _OrvKiteOpenOrvConfig(const char* folder, uint16_t unit)
{
    S().calls.push_back("open");
    // Counted before the result is looked at, so refused attempts count too. Folder, unit and the
    // open state change on success alone.
    ++S().opens;
    if (S().openResult != 0)
        return S().openResult;
    S().openedFolder = folder;
    S().openedUnit = unit;
    S().setOpen = true;
    return 0;
}

int _OrvKiteCloseOrvConfig(void)
{
    S().calls.push_back("close");
    ++S().closes;
    // The set counts as closed whatever closeResult says.
    S().setOpen = false;
    return S().closeResult;
}

int _OrvKiteGetSystemInfo(OrvKiteSystemInfo_t* info)
{
    S().calls.push_back("system");
    if (S().systemResult != 0)
        return S().systemResult;
    std::memcpy(info, S().systemInfo.data(), 48);
    return 0;
}

int _OrvKiteGetPqInfo(OrvKitePqInfo_t* info)
{
    S().calls.push_back("pq");
    if (S().pqResult != 0)
        return S().pqResult;
    std::memcpy(info, S().pqInfo.data(), 20);
    return 0;
}

// Walks the circuits with the last id as cursor: 0 starts, and the end sets it back to 0 and
// answers 0. With circuits 30000 and 30001 it goes 0, 30000, 30001, 0. A sizing call with a null
// buffer moves the cursor as well, so reading the same record afterwards needs the old cursor
// again.
int _OrvKiteConfigEnumCircuit(uint32_t* cursor, uint16_t filter, OrvKiteCircuitInfo_t* info, int32_t size)
{
    S().calls.push_back("enum");
    if (filter != 1)
        return -1;
    // An id that is not in the list leaves this at 0, so the walk starts over at the first
    // circuit.
    size_t next = 0;
    if (*cursor != 0) {
        for (size_t i = 0; i < S().circuits.size(); ++i) {
            uint32_t id;
            std::memcpy(&id, S().circuits[i].data(), 4);
            if (id == *cursor)
                next = i + 1;
        }
    }
    if (next >= S().circuits.size()) {
        *cursor = 0;
        return 0;
    }
    // Fails before the cursor is moved. The default of -1 matches no index.
    if (static_cast<int>(next) == S().enumFailAt)
        return -1;
    const std::vector<uint8_t>& rec = S().circuits[next];
    if (info != nullptr) {
        // The fake writes what the buffer holds.
        std::memcpy(info, rec.data(), std::min<size_t>(rec.size(), static_cast<size_t>(size)));
    }
    std::memcpy(cursor, rec.data(), 4);
    // The full record size, even when the buffer took less; the caller can tell from it that its
    // buffer was too small.
    return static_cast<int>(rec.size());
}

int _OrvKiteConfigGetChannelInfo(uint32_t id, OrvKiteChannelInfo_t* info)
{
    S().calls.push_back("channel");
    auto it = S().channels.find(id);
    if (it == S().channels.end())
        return 0;
    // The data are those of the real record even when channelResult makes the call answer another
    // size.
    std::memcpy(info, it->second.data(), std::min<size_t>(it->second.size(), sizeof(OrvKiteChannelInfo_t)));
    auto r = S().channelResult.find(id);
    return r != S().channelResult.end() ? r->second : static_cast<int>(it->second.size());
}

int _OrvKiteConfigGetPqCalculatedQuantityInfo(uint32_t id, OrvKitePqCalcQtyInfo_t* info)
{
    S().calls.push_back("quantity");
    auto it = S().quantities.find(id);
    if (it == S().quantities.end())
        return 0;
    std::memcpy(info, it->second.data(), 310);
    return 310;
}

// A call without a buffer answers the true count; a call with one may answer sensorsSecondResult
// instead.
int _OrvKiteConfigGetSensorsOnChannel(uint32_t id, uint32_t* ids, int32_t size)
{
    S().calls.push_back("sensors");
    auto it = S().sensors.find(id);
    if (it == S().sensors.end())
        return 0;
    int n = static_cast<int>(it->second.size());
    if (ids != nullptr) {
        auto second = S().sensorsSecondResult.find(id);
        if (second != S().sensorsSecondResult.end())
            n = second->second;
        const int room = size / 4;
        // Three limits: the announced count, the room in the buffer (size is in bytes) and the ids
        // there are. With 3 ids and an announced 5, three are written and 5 is returned.
        for (int i = 0; i < n && i < room && i < static_cast<int>(it->second.size()); ++i)
            ids[i] = it->second[static_cast<size_t>(i)];
    }
    return n;
}

int _OrvKiteGetCardNumberForPqStarter(uint32_t id, int32_t* card)
{
    auto it = S().starters.find(id);
    // Failure is 1 and leaves the output as it was; the caller must give it a value of its own.
    if (it == S().starters.end())
        return 1;
    *card = it->second.first;
    return 0;
}

int _OrvKiteGetCalcTypeForPqStarter(uint32_t id, int16_t* type)
{
    auto it = S().starters.find(id);
    if (it == S().starters.end())
        return 1;
    *type = it->second.second;
    return 0;
}

int _OrvKiteGetDeviceType(uint32_t id, int32_t* index)
{
    S().calls.push_back("devicetype");
    struct Range {
        uint32_t first, last;
        int kind;
    } ranges[] = {
        {10000, 10383, 25}, {23000, 23599, 32}, {30000, 30399, 34}, {40000, 43999, 33}, {1006, 1011, 3}};
    for (const Range& r : ranges) {
        // Both ends belong to the range: 23010 gives kind 32 and index 10. An id outside the
        // ranges gives kind 0 and index -1.
        if (id >= r.first && id <= r.last) {
            *index = static_cast<int32_t>(id - r.first);
            return r.kind;
        }
    }
    *index = -1;
    return 0;
}

int _OrvKiteConfigGetTerminalBlockName(uint16_t code, char* buffer, int32_t size)
{
    auto it = S().terminals.find(code);
    if (it == S().terminals.end())
        return 0;
    // The size includes the terminator: "X1.3" answers 5, with or without a buffer.
    const int n = static_cast<int>(it->second.size()) + 1;
    if (buffer != nullptr && size > 0) {
        std::strncpy(buffer, it->second.c_str(), static_cast<size_t>(size));
        // strncpy writes no terminator when the name fills the buffer, so the last byte is forced
        // to zero.
        buffer[size - 1] = '\0';
    }
    return n;
}

int _OrvKiteIsSubOrv(uint32_t id, int32_t* index)
{
    if (id >= 1006 && id <= 1011) {
        if (index != nullptr)
            *index = static_cast<int32_t>(id - 1006);
        return 1;
    }
    if (index != nullptr)
        *index = -1;
    return 0;
}

int _OrvKiteGetSOrvName(int32_t index, char* buffer, int32_t size)
{
    // Names can be read while a set is open; the index from _OrvKiteIsSubOrv does not depend on
    // that.
    if (index < 0 || index > 5 || !S().setOpen || size < 1)
        return 1;
    std::strncpy(buffer, S().subOrvNames[static_cast<size_t>(index)].c_str(), static_cast<size_t>(size));
    buffer[size - 1] = '\0';
    return 0;
}

int _OrvKiteGetLastError(OrvKiteLastError_t* record)
{
    // The sizing call answers 292 even with no error pending; that shows up at the second call,
    // which then gives 0. Reading does not clear the error.
    if (record == nullptr)
        return S().lastErrorFails ? -1 : 292;
    if (!S().errorPending || S().lastErrorFails)
        return 0;
    std::memcpy(record, &S().lastError, sizeof *record);
    return 292;
}

int _OrvKiteSensOpenDescrFile(const char* folder, const char* language)
{
    S().calls.push_back("sensopen");
    ++S().sensOpens;
    S().sensFolder = folder;
    S().sensLanguageGiven = language != nullptr;
    return S().sensOpenResult;
}

int _OrvKiteSensCloseDescrFile(void)
{
    S().calls.push_back("sensclose");
    ++S().sensCloses;
    return 0;
}

int _OrvKiteSensGetMultParamDescr(uint16_t type, OrvKiteSensParamDescr_t* recs, int max)
{
    // Counts sizing calls alone, so reading a type's descriptions with a sizing and a filling call
    // counts once. Failed reads are counted too.
    if (recs == nullptr)
        ++S().paramReads[type];
    if (S().paramFails.count(type)) {
        S().sensErrorPending = true;
        return -1;
    }
    auto it = S().params.find(type);
    // A type without an entry answers 0, which is no failure; the -1 above is.
    if (it == S().params.end())
        return 0;
    const int n = static_cast<int>(it->second.size());
    if (recs != nullptr) {
        for (int i = 0; i < n && i < max; ++i)
            recs[i] = it->second[static_cast<size_t>(i)];
    }
    return n;
}

int _OrvKiteSensGetLastError(OrvKiteLastError_t* record)
{
    if (record == nullptr)
        return 292;
    if (!S().sensErrorPending)
        return 0;
    std::memcpy(record, &S().sensLastError, sizeof *record);
    return 292;
}

} // extern "C"
