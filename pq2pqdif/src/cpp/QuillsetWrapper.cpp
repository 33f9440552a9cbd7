// Kite configuration access over the Quillset and Gaugebook exports.
#include "QuillsetWrapper.h"

#include "PqAssert.h"
#include "com/util/Assert.h"
#include "com/util/Trace.h"
#include "platform/vcl/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

namespace HarlVontar {
namespace {

const char kSource[] = "QuillsetWrapper";
const char kQuantityReadError[] =
    "OrvKite config was NOT opened,file error, or calculated quantity not found";

// Every thrown error of the functions in this namespace block ends here, so the trace entry and
// the exception carry the same text. The attribute lets callers such as GetTerminalBlockName end
// on a failure without returning a value.
[[noreturn]] void Fail(const std::string& message)
{
    CORVANE_TRACE('E') << message;
    throw eDllKite_invalid_argument(message);
}

// Takes the message by value because AppendLastError extends it in place. The library's last error
// is fetched at this point, so call this directly after the failing call, with no other library
// call in between.
[[noreturn]] void FailWithLastError(std::string message)
{
    AppendLastError(message);
    Fail(message);
}

// A name field of 33 characters whose last byte is forced to 0.
std::string Name33(const char* field)
{
    // The copy reads 33 bytes whatever the text length, so the source field must be at least that
    // long. A name that fills the whole field keeps its first 32 characters.
    char name[33];
    std::memcpy(name, field, sizeof name);
    name[32] = '\0';
    return name;
}

float Float(const void* p)
{
    // Copying the bytes instead of casting the pointer works at any offset in a raw record,
    // aligned or not, and for fields declared as integers.
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

// Fixes the order in which quantity types sort within a card: operator< compares these ranks, not
// the enumerator values. The map is built once, on the first call.
const std::map<TPqChannel::PqQuantityType, uint8_t>& RankTable()
{
    static const std::map<TPqChannel::PqQuantityType, uint8_t> ranks = {
        {TPqChannel::IDQ_FREQUENCY, 0}, {TPqChannel::IDQ_RMS, 1},       {TPqChannel::IDQ_HARM, 2},
        {TPqChannel::IDQ_THD, 3},       {TPqChannel::IDQ_TDD, 4},       {TPqChannel::IDQ_IHARM, 5},
        {TPqChannel::IDQ_SIGNAL, 6},    {TPqChannel::IDQ_SHRT_FLKR, 7}, {TPqChannel::IDQ_P, 8},
        {TPqChannel::IDQ_QPINTG, 9},    {TPqChannel::IDQ_Q, 10},        {TPqChannel::IDQ_PF, 11},
        {TPqChannel::IDQ_SPOS, 12},     {TPqChannel::IDQ_SNEG, 13},     {TPqChannel::IDQ_S0, 14},
        {TPqChannel::IDQ_S2S1, 15},
    };
    return ranks;
}

// Asks the getter twice: with null for the record size, then with a record to fill. The two
// library parts differ only in the getter, the word before the error number and the text used when
// there is nothing to report.
std::string FormatLastError(int (*getter)(OrvKiteLastError_t*), const char* errorWord, const char* none)
{
    const int size = getter(nullptr);
    OrvKiteLastError_t record;
    std::memset(&record, 0, sizeof record);
    // A record larger than the local one is not requested, since the getter would write past its
    // end. Such a size, a size below 1 and a failed second call all lead to the fallback text.
    if (size >= 1 && size <= static_cast<int>(sizeof record) && getter(&record) > 0) {
        // The name is streamed as a C string, so it needs a terminator even when the library
        // filled the whole field.
        record.FileName[sizeof record.FileName - 1] = '\0';
        std::ostringstream os;
        os << " Addittional Info: LogType=" << record.LogType << " Cause=" << record.Cause
           << " LocCode=" << record.LocCode << errorWord << record.OsError << " FileName=" << record.FileName;
        return os.str();
    }
    return none;
}

} // namespace

// ---- free operations -------------------------------------------------------

void AppendLastError(std::string& message)
{
    message += FormatLastError(&_OrvKiteGetLastError, " OsError=", "No additional Info ");
}

void AppendSensLastError(std::string& message)
{
    message += FormatLastError(&_OrvKiteSensGetLastError, " Error=", " No additional Info");
}

// Does not throw for an unknown id: it traces the error and returns kind 0. ReadCircuits files ids
// by kind, so such a member ends up in none of its lists.
DeviceType_t GetDeviceType(uint32_t id)
{
    DeviceType_t type;
    type.id = id;
    // Preset so that the index reads -1 if the library leaves it unwritten.
    type.index = -1;
    type.kind = _OrvKiteGetDeviceType(id, &type.index);
    if (type.kind == 0) {
        std::string message = "OrvKiteGetDeviceType failed: ";
        AppendLastError(message);
        CORVANE_TRACE('E') << message;
    }
    return type;
}

std::string GetTerminalBlockName(const DllChannelInfo& channel)
{
    // A null buffer asks for the size only; the second call fetches the text.
    const int size = _OrvKiteConfigGetTerminalBlockName(channel.m_wLocation, nullptr, 0);
    if (size > 0) {
        // One byte more than the size told to the library, so the terminator has room even if the
        // text uses all of it.
        std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
        const int result = _OrvKiteConfigGetTerminalBlockName(channel.m_wLocation, buffer.data(), size);
        if (result > 0) {
            PQ_ASSERT_TEXT(result == size, "result==size", kSource);
            buffer[static_cast<size_t>(size)] = '\0';
            return std::string(buffer.data());
        }
    }
    // Reached when the size query gives 0 or less and when the second call yields no text.
    FailWithLastError("OrvKite: Bad address of physical channel");
}

// Only the low byte selects the unit, so 0x13E is read as 0x3E, which is 62 and gives WATTS. The
// result 0 means unknown, and ReadCalculatedQuantities leaves a quantity out on it.
PqUnit ToPqUnit(uint32_t kiteUnit)
{
    switch (kiteUnit & 0xFF) {
    case 1: return PERUNIT;
    case 5: return AMPS;
    case 29: return VOLTS;
    case 33: return HERTZ;
    case 38:
    case 62: return WATTS;
    case 61: return VA;
    case 63: return VARS;
    case 72: return WATTHOURS;
    case 73: return VARHOURS;
    default:
        CORVANE_TRACE('E') << "Invalid Unit found in file:" << (kiteUnit & 0xFF) << " -> quantity skipped !";
        return static_cast<PqUnit>(0);
    }
}

// Drops everything above the low byte: 0x0102 becomes 2.
uint8_t ToPqPhase(const uint32_t& phase)
{
    return static_cast<uint8_t>(phase & 0xFF);
}

// ---- calculated quantities -------------------------------------------------

DllCalcultatedQuantitie::DllCalcultatedQuantitie() : m_Ranks(RankTable()) {}

// Several sensor types share one quantity type, and Rank works on the result, so types 4000 and
// 4017 sort as equals on that key. A type that is not listed gives 0.
TPqChannel::PqQuantityType DllCalcultatedQuantitie::GetQuantityType(uint16_t sensorType)
{
    switch (sensorType) {
    case 4000:
    case 4017:
    case 4018:
    case 4019: return TPqChannel::IDQ_RMS;
    case 4001: return TPqChannel::IDQ_FREQUENCY;
    case 4002:
    case 4020:
    case 4021:
    case 4022: return TPqChannel::IDQ_THD;
    case 4003: return TPqChannel::IDQ_TDD;
    case 4004:
    case 4029: return TPqChannel::IDQ_P;
    case 4005:
    case 4030: return TPqChannel::IDQ_Q;
    case 4006:
    case 4031: return TPqChannel::IDQ_PF;
    case 4007:
    case 4041: return TPqChannel::IDQ_SPOS;
    case 4008:
    case 4042: return TPqChannel::IDQ_SNEG;
    case 4009: return TPqChannel::IDQ_S0;
    case 4010: return TPqChannel::IDQ_S2S1;
    case 4012:
    case 4023:
    case 4024:
    case 4025: return TPqChannel::IDQ_HARM;
    case 4013:
    case 4026:
    case 4027:
    case 4028: return TPqChannel::IDQ_IHARM;
    case 4014:
    case 4032:
    case 4033:
    case 4034: return TPqChannel::IDQ_SHRT_FLKR;
    case 4015:
    case 4035:
    case 4036:
    case 4037: return TPqChannel::IDQ_SIGNAL;
    case 4038: return static_cast<TPqChannel::PqQuantityType>(28);
    case 4039: return static_cast<TPqChannel::PqQuantityType>(29);
    case 4040: return static_cast<TPqChannel::PqQuantityType>(30);
    default: return static_cast<TPqChannel::PqQuantityType>(0);
    }
}

// A quantity type without a table entry gets rank 0, the same as frequency, and the later keys of
// operator< then decide its place.
uint8_t DllCalcultatedQuantitie::Rank() const
{
    auto it = m_Ranks.find(GetQuantityType(m_wSensorType));
    return it == m_Ranks.end() ? 0 : it->second;
}

// Compares key by key and lets the first difference decide, which gives the consistent ordering a
// sort requires. On one card, type 4001 (rank 0) comes before type 4000 (rank 1) despite its
// higher number. The harmonic rank comes last, so the orders of one harmonic quantity stand next
// to each other.
bool operator<(const DllCalcultatedQuantitie& a, const DllCalcultatedQuantitie& b)
{
    if (a.m_dwCardId != b.m_dwCardId)
        return a.m_dwCardId < b.m_dwCardId;
    if (a.Rank() != b.Rank())
        return a.Rank() < b.Rank();
    if (a.m_wValueC != b.m_wValueC)
        return a.m_wValueC < b.m_wValueC;
    if (a.m_dwSignalKind != b.m_dwSignalKind)
        return a.m_dwSignalKind < b.m_dwSignalKind;
    if (a.m_dwPhase != b.m_dwPhase)
        return a.m_dwPhase < b.m_dwPhase;
    return a.m_byHarmonicRank < b.m_byHarmonicRank;
}

// ---- sensor descriptions and sub-devices -----------------------------------

SensorDescription::SensorDescription(const std::string& folder, const std::string& language)
{
    // An empty language is passed as null. Result 1 is a failure and throws; any other non-zero
    // result is only a warning, and the file counts as open.
    const int result =
        _OrvKiteSensOpenDescrFile(folder.c_str(), language.empty() ? nullptr : language.c_str());
    if (result == 1) {
        std::string message = "Cannot open Sensor Description file :";
        AppendSensLastError(message);
        // When the constructor throws, the destructor does not run, so a failed open is not
        // followed by a close.
        Fail(message);
    }
    if (result != 0) {
        std::string message = "Open Sensor Description file with warning:";
        AppendSensLastError(message);
        CORVANE_TRACE('W') << message;
    }
}

// Only traces a failed close, because an exception leaving a destructor would end the program. The
// scope of the object bounds the time the description file is open, also when an exception ends
// that scope.
SensorDescription::~SensorDescription()
{
    if (_OrvKiteSensCloseDescrFile() != 0) {
        std::string message = "Cannot Close Sensor Description file :";
        AppendSensLastError(message);
        CORVANE_TRACE('E') << message;
    }
}

// Returns false only when the library reports an error. A type without parameters is a success
// that leaves the output as it was, so pass an empty vector; otherwise its old content is
// replaced.
bool SensorDescription::GetSensorParameters(int32_t sensorType, std::vector<OrvKiteSensParamDescr_t>& out)
{
    const uint16_t type = static_cast<uint16_t>(sensorType);
    const int maxParams = _OrvKiteSensGetMultParamDescr(type, nullptr, 0);
    if (maxParams == 0) {
        CORVANE_TRACE('d') << "SensParam Got and maxParams=0";
        return true;
    }
    if (maxParams > 0) {
        std::vector<OrvKiteSensParamDescr_t> buffer(static_cast<size_t>(maxParams));
        const int returnNParam = _OrvKiteSensGetMultParamDescr(type, buffer.data(), maxParams);
        if (returnNParam >= 0) {
            PQ_ASSERT_TEXT(returnNParam <= maxParams, "returnNParam<=maxParams", kSource);
            // Takes over only the entries the second call reported, which may be fewer than the
            // first call announced. The range is valid only while that count does not exceed the
            // buffer, hence the assertion before it.
            out.assign(buffer.begin(), buffer.begin() + returnNParam);
            return true;
        }
    }
    std::string message = "Cannot Get Sensor Parameter";
    AppendSensLastError(message);
    CORVANE_TRACE('E') << message;
    return false;
}

SubOrv::SubOrv(int32_t deviceId)
{
    // An index of -1 marks a device that is not a sub-device; it is set again below in case the
    // library changed it, and no name is requested then.
    m_nIndex = -1;
    if (_OrvKiteIsSubOrv(static_cast<uint32_t>(deviceId), &m_nIndex) == 0) {
        m_nIndex = -1;
        return;
    }
    char name[256];
    std::memset(name, 0, sizeof name);
    if (_OrvKiteGetSOrvName(m_nIndex, name, sizeof name) != 1) {
        name[sizeof name - 1] = '\0';
        m_strName = name;
    }
}

// ---- the configuration -----------------------------------------------------

DllKiteConfig::DllKiteConfig()
{
    // These are plain records that the library fills during Load; zeroing them gives defined
    // content before that.
    std::memset(&m_SystemInfo, 0, sizeof m_SystemInfo);
    std::memset(&m_PqInfo, 0, sizeof m_PqInfo);
}

DllKiteConfig::~DllKiteConfig()
{
    CloseIfOpened();
}

// Opens the library's configuration and loads all of it into this object. If any step throws,
// whatever this call opened is closed again, the cause is traced and the same exception goes on to
// the caller.
void DllKiteConfig::Open(uint16_t deviceNumber, const std::string& configFolder,
                         const std::string& sensorFolder)
{
    try {
        // On an object with nothing open, this throw leaves m_bOpened false, so the handler below
        // does not close a configuration that belongs to another owner.
        if (_OrvKiteOpenOrvConfig(configFolder.c_str(), deviceNumber) != 0)
            throw eDllKite_invalid_argument("One OrvConfig is already opened");
        CORVANE_TRACE('T') << "OrvKite (Orv N\xB0" << deviceNumber << ") config (Pathname=" << configFolder
                           << ") Opened.";
        // Must be set before Load: if Load throws, CloseIfOpened acts only on this flag, and the
        // library would otherwise stay open.
        m_bOpened = true;
        // Load needs this folder, because ReadCalculatedQuantities opens the sensor descriptions
        // from it. Without a folder of its own it falls back to the configuration folder.
        m_strSensorFolder = sensorFolder.empty() ? configFolder : sensorFolder;
        m_wDeviceNumber = deviceNumber;
        Load();
    } catch (...) {
        CloseIfOpened();
        CORVANE_TRACE('x') << "Cannot Open OrvKite (Orv N\xB0" << deviceNumber
                           << ") config. (Pathname=" << configFolder << ") inf path:" << sensorFolder;
        try {
            // Rethrown only to find out its type, so that the text can be traced. VCL exceptions
            // have a handler of their own because their text is in Message.
            throw;
        } catch (const std::exception& e) {
            CORVANE_TRACE('x') << "Exception:" << e.what();
        } catch (const Sysutils::Exception& e) {
            CORVANE_TRACE('x') << "Exception:" << e.Message;
        } catch (...) {
            CORVANE_TRACE('x') << "Exception: No additional Info";
        }
        // The inner handlers have ended here, so this passes on the exception first caught, with
        // its type unchanged.
        throw;
    }
}

void DllKiteConfig::Close()
{
    if (!m_bOpened) {
        // Nothing of ours is open: another owner's set is left alone.
        CORVANE_TRACE('W') << "OrvKite config was NOT opened.";
        return;
    }
    CloseIfOpened();
}

void DllKiteConfig::CloseIfOpened()
{
    if (!m_bOpened)
        return;
    // Cleared before the library call, so a later Close or the destructor does not try again even
    // if closing failed.
    m_bOpened = false;
    if (_OrvKiteCloseOrvConfig() != 0)
        CORVANE_TRACE('W') << "OrvKite config was NOT opened.";
}

// The order matters: the check for PQ data needs the PQ info, and the last three steps walk the id
// lists that ReadCircuits fills. Run before it, they would find no ids or those of an earlier
// load.
void DllKiteConfig::Load()
{
    ReadSystemInfo();
    ReadPqInfo();
    // The first byte of the PQ info must be 1. Otherwise loading stops before any circuit is read,
    // and Open closes the configuration.
    if (reinterpret_cast<const uint8_t*>(&m_PqInfo)[0] != 1) {
        CORVANE_TRACE('E') << "PQ is NOT present !";
        throw eDllKite_invalid_argument("PQ is NOT present in Orv !");
    }
    ReadCircuits();
    ReadCalculatedQuantities();
    ReadChannels();
    ReadCircuitSensors();
}

void DllKiteConfig::ReadSystemInfo()
{
    if (_OrvKiteGetSystemInfo(&m_SystemInfo) != 0)
        FailWithLastError("OrvKiteGetSystemInfo failed: ");
}

void DllKiteConfig::ReadPqInfo()
{
    if (_OrvKiteGetPqInfo(&m_PqInfo) != 0)
        FailWithLastError("OrvKiteGetPQInfo failed: ");
}

// Walks the three-phase circuits with the library's cursor, two calls per circuit: one for the
// record size, one for the record. The cursor starts at 0, and 0 after a call means that there are
// no more.
void DllKiteConfig::ReadCircuits()
{
    static const char kNotOpened[] = "OrvKite config was NOT opened or file not found";
    m_Circuits.clear();
    uint32_t cursor = 0;
    do {
        // The size query works on a copy, because the library takes the cursor by pointer and may
        // advance it. With the real cursor, the second call could then fetch a different circuit.
        uint32_t probe = cursor;
        const int size = _OrvKiteConfigEnumCircuit(&probe, ORVKITE_CFG_TYPE_CIRCUIT_3PHASE, nullptr, 0);
        if (size < 0)
            FailWithLastError(kNotOpened);
        // The head of a record is 48 bytes; a smaller size still gets a
        // buffer that holds one.
        const size_t bufferSize = std::max<size_t>(static_cast<size_t>(size), ORVKITE_SIZE_CIRCUIT_INFO_HEAD);
        // Words instead of bytes give the record 4-byte alignment. The size is rounded up and one
        // spare word added: 48 bytes take 13 words, 50 bytes take 14.
        std::vector<uint32_t> storage((bufferSize + 3) / 4 + 1, 0);
        OrvKiteCircuitInfo_t* buf = reinterpret_cast<OrvKiteCircuitInfo_t*>(storage.data());
        const int result = _OrvKiteConfigEnumCircuit(&cursor, ORVKITE_CFG_TYPE_CIRCUIT_3PHASE, buf, size);
        if (result < 0)
            FailWithLastError(kNotOpened);
        // A result of 0 is the normal end of the enumeration, not an error.
        if (result < 1) {
            cursor = 0;
            break;
        }
        PQ_ASSERT_TEXT(buf->ucCircuitType == ORVKITE_CFG_TYPE_CIRCUIT_3PHASE,
                       "buf->ucCircuitType==ORVKITE_CFG_TYPE_CIRCUIT_3PHASE", kSource);
        // The members must lie in what the library wrote.
        const int written = std::min(result, size);
        const unsigned members = buf->usMemberCount;
        // The head is checked first; otherwise the subtraction could go negative and turn into a
        // huge unsigned limit. A record of 60 bytes leaves 12 after the head, so it may announce
        // at most 3 members.
        if (written < ORVKITE_SIZE_CIRCUIT_INFO_HEAD ||
            members > static_cast<unsigned>(written - ORVKITE_SIZE_CIRCUIT_INFO_HEAD) / 4) {
            std::ostringstream os;
            os << "OrvKite: circuit " << buf->ulId << " announces " << members << " members in a record of "
               << written << " bytes";
            Fail(os.str());
        }
        DllOrvCircuit circuit;
        circuit.m_dwId = buf->ulId;
        circuit.m_strName = Name33(buf->szName);
        circuit.m_wNumber = static_cast<int16_t>(buf->usValue38);
        circuit.m_dwValue = buf->ulValue40;
        const uint8_t* memberBytes = reinterpret_cast<const uint8_t*>(buf) + ORVKITE_SIZE_CIRCUIT_INFO_HEAD;
        for (unsigned i = 0; i < members; ++i) {
            uint32_t id;
            std::memcpy(&id, memberBytes + 4 * i, 4);
            // The kind decides which id list a member joins: 25 channels, 33 calculated
            // quantities, 32 sensors. Other kinds are dropped. Each list keeps the order of the
            // record.
            const DeviceType_t type = GetDeviceType(id);
            if (type.kind == 25)
                circuit.m_ChannelIds.push_back(id);
            else if (type.kind == 33)
                circuit.m_QuantityIds.push_back(id);
            else if (type.kind == 32)
                circuit.m_SensorIds.push_back(id);
        }
        m_Circuits.push_back(circuit);
    } while (cursor != 0);
}

// Reads each channel named by a circuit, in circuit order. Unlike a calculated quantity, a channel
// that cannot be read is not skipped: it ends the whole load with an exception. A channel listed
// by two circuits is stored twice.
void DllKiteConfig::ReadChannels()
{
    m_Channels.clear();
    for (const DllOrvCircuit& circuit : m_Circuits) {
        for (uint32_t id : circuit.m_ChannelIds) {
            // The worst case of every channel layout.
            OrvKiteChannelInfo_t info;
            // Fields beyond a shorter answer then read as zero rather than as leftover stack
            // content.
            std::memset(&info, 0, sizeof info);
            const int result = _OrvKiteConfigGetChannelInfo(id, &info);
            if (result < 1)
                FailWithLastError(kQuantityReadError);
            PQ_ASSERT_TEXT(result <= static_cast<int>(sizeof(OrvKiteChannelInfo_t)),
                           "result<=sizeof(OrvKiteChannelInfo_t)", kSource);
            // The analog fields below are read without further checks, so the answer must cover at
            // least the analog layout.
            if (result < ORVKITE_SIZE_CHANNEL_ANALOG) {
                std::ostringstream os;
                os << "OrvKite: channel " << id << " answered a record of " << result
                   << " bytes, not a physical analog channel";
                Fail(os.str());
            }
            const uint8_t* raw = reinterpret_cast<const uint8_t*>(&info);
            const OrvKiteChannelAnalog_t& a = info.u.Analog;
            DllChannelInfo c;
            c.m_strName = Name33(info.szName);
            c.m_dwId = info.ulId;
            c.m_wLocation = a.usTerminalCode;
            c.m_dwFlagKind = a.ucFlagCodeA;
            c.m_dwSignalKind = a.ucFlagCodeB;
            c.m_dwPhase = a.ucByte42;
            c.m_byUnit = a.ucByte43;
            c.m_chExponent = a.cExponent;
            c.m_fScale = Float(raw + 48);
            c.m_fOffset = Float(raw + 52);
            // The stored value is multiplied by 32766, so 0.01 gives about 327.66.
            // ReadCalculatedQuantities applies the same multiplier.
            c.m_fFullScale = Float(raw + 56) * 32766.0f;
            c.m_byHwValid = a.ucHwValid;
            int32_t hwValue;
            // Offset 78 is not a multiple of 4, so the value is copied bytewise instead of being
            // read through a pointer.
            std::memcpy(&hwValue, raw + 78, 4);
            c.m_nHwValue = hwValue;
            const double p = std::pow(10.0, static_cast<double>(c.m_chExponent));
            const float f60 = Float(raw + 60);
            const float f64 = Float(raw + 64);
            const float f68 = Float(raw + 68);
            const float f72 = Float(raw + 72);
            // The factor solves f68 * factor + offset = 10^exponent * f60. With exponent 3, f60 =
            // 2, offset 500 and f68 = 100 it is (2000 - 500) / 100 = 15. If f68 is 0, the pair f64
            // and f72 is used instead, and if both divisors are 0 the factor stays 1.
            double factor = 1.0;
            if (f68 != 0.0f)
                factor = (p * f60 - c.m_fOffset) / f68;
            else if (f72 != 0.0f)
                factor = (p * f64 - c.m_fOffset) / f72;
            c.m_fFactor = static_cast<float>(factor);
            c.m_Sensors = GetSensorsOnChannel(c.m_dwId);
            m_Channels.push_back(c);
        }
    }
}

// Joins the sensor ids of the circuits in circuit order. An id that occurs in two circuits occurs
// twice here.
void DllKiteConfig::ReadCircuitSensors()
{
    m_CircuitSensors.clear();
    for (const DllOrvCircuit& circuit : m_Circuits)
        m_CircuitSensors.insert(m_CircuitSensors.end(), circuit.m_SensorIds.begin(),
                                circuit.m_SensorIds.end());
}

// Reads the quantities of all circuits, fills in their sensor parameters, then sorts and numbers
// them. A failed library read of a quantity or its sensors throws, while an unknown unit or
// unusable parameters only leave that quantity out.
void DllKiteConfig::ReadCalculatedQuantities()
{
    m_Quantities.clear();
    // Descriptions are read afresh for every load: a description file that
    // changed, or a type that could not be read, is asked again.
    m_ParamDescrCache.clear();
    // Stays open for the whole loop, since ReadQuantityParameters asks it for each sensor type not
    // yet cached, and closes when the function is left, also by an exception.
    SensorDescription description(m_strSensorFolder, "");
    for (const DllOrvCircuit& circuit : m_Circuits) {
        for (uint32_t id : circuit.m_QuantityIds) {
            OrvKitePqCalcQtyInfo_t info;
            std::memset(&info, 0, sizeof info);
            const int result = _OrvKiteConfigGetPqCalculatedQuantityInfo(id, &info);
            if (result < 1)
                FailWithLastError(kQuantityReadError);
            PQ_ASSERT_TEXT(result == static_cast<int>(sizeof(OrvKitePqCalcQtyInfo_t)),
                           "result==sizeof(OrvKitePqCalcQtyInfo_t)", kSource);
            DllCalcultatedQuantitie q;
            q.m_dwId = info.ulId;
            q.m_dwKind = info.ucDeviceType;
            q.m_strName = Name33(info.szName);
            q.m_dwFlagKind = info.ucFlagCodeA;
            q.m_dwSignalKind = info.ucFlagCodeB;
            q.m_dwPhase = info.ucByte[0];
            q.m_byUnit = info.ucByte[1];
            q.m_byAux = info.ucByte[2];
            q.m_dwValueA = info.ulValue[0];
            q.m_dwValueB = info.ulValue[1];
            q.m_fFullScale = Float(&info.ulValue[2]) * 32766.0f;
            q.m_wSensorType = info.usValue56;
            q.m_wValueC = info.usValue58;
            q.m_dwCardId = info.ulValue60;
            q.m_ChannelNumbers.assign(info.usChannel,
                                      info.usChannel + ORVKITE_CFG_CHANNEL_PQCALC_NUM_PARAM_CHANNELS);
            q.m_FloatParams.assign(info.FloatParam,
                                   info.FloatParam + ORVKITE_CFG_CHANNEL_PQCALC_NUM_PARAM_FLOAT);
            q.m_IntParams.assign(info.IntParam, info.IntParam + ORVKITE_CFG_CHANNEL_PQCALC_NUM_PARAM_INT);
            q.m_wKind = info.ucDeviceType;
            // A quantity of a unit the PQ channels do not know is left out,
            // not labelled with a unit it does not have.
            if (ToPqUnit(q.m_byUnit) == 0)
                continue;
            const ParamResult params = ReadQuantityParameters(q, description);
            if (params == ParamResult::NoDescriptions) {
                CORVANE_TRACE('E') << "No Sensor parameters for Sensor type: " << q.m_wSensorType
                                   << " Calculated quantity skipped";
                continue;
            }
            // The reason has already been traced where the value was refused.
            if (params == ParamResult::Refused)
                continue;
            q.m_Sensors = GetSensorsOnChannel(q.m_dwId);
            m_Quantities.push_back(q);
        }
    }
    // The list sort is stable, so quantities equal in all keys keep the order in which they were
    // read.
    m_Quantities.sort(
        [](const DllCalcultatedQuantitie& a, const DllCalcultatedQuantitie& b) { return a < b; });
    // Numbered after skipping and sorting, so positions run from 0 without gaps and match the
    // place in m_Quantities.
    uint16_t position = 0;
    for (DllCalcultatedQuantitie& q : m_Quantities)
        q.m_wPosition = position++;
}

// Reduces the three outcomes to a yes or no: missing descriptions and a refused value both give
// false. It shares the cache of descriptions with the load.
bool DllKiteConfig::GetQuantityParameters(DllCalcultatedQuantitie& quantity, SensorDescription& description)
{
    return ReadQuantityParameters(quantity, description) == ParamResult::Ok;
}

// Finds where each wanted parameter lies through the descriptions of the sensor type, then takes
// its value from the quantity's own parameter arrays. Those arrays must therefore be filled before
// the call.
DllKiteConfig::ParamResult DllKiteConfig::ReadQuantityParameters(DllCalcultatedQuantitie& quantity,
                                                                 SensorDescription& description)
{
    const uint32_t type = quantity.m_wSensorType;
    auto entry = m_ParamDescrCache.find(type);
    if (entry == m_ParamDescrCache.end()) {
        std::vector<OrvKiteSensParamDescr_t> descriptions;
        if (!description.GetSensorParameters(static_cast<int32_t>(type), descriptions))
            return ParamResult::NoDescriptions; // not kept: the next quantity asks again
        // An empty list is kept as well, so a type without parameters is asked only once per load.
        // Its quantities still succeed, with the four values at 0.
        entry = m_ParamDescrCache.emplace(type, std::move(descriptions)).first;
    }
    // Reset first, because a parameter that is not described, has position 0 or lies out of bounds
    // is skipped below and must then read as 0.
    quantity.m_byHarmonicRank = 0;
    quantity.m_nClasses = 0;
    quantity.m_fClassMin = 0.0f;
    quantity.m_fClassMax = 0.0f;

    struct Wanted {
        uint8_t id;
        const char* text;
        bool integer;
    };
    static const Wanted wanted[] = {
        {62, "ORVKITE_SENS_PARAM_ID_HARMONIC_RANK index (", true},
        {73, "ORVKITE_SENS_PARAM_ID_NUMBER_CLASSES index (", true},
        {71, "ORVKITE_SENS_PARAM_ID_CLASS_MIN_VALUE index (", false},
        {72, "ORVKITE_SENS_PARAM_ID_CLASS_MAX_VALUE index (", false},
    };
    for (const Wanted& w : wanted) {
        const OrvKiteSensParamDescr_t* found = nullptr;
        for (const OrvKiteSensParamDescr_t& d : entry->second) {
            // Byte 2 of a description holds the parameter id and byte 1 its position; the first
            // description with the id wins.
            if (reinterpret_cast<const uint8_t*>(&d)[2] == w.id) {
                found = &d;
                break;
            }
        }
        if (found == nullptr)
            continue;
        const unsigned position = reinterpret_cast<const uint8_t*>(found)[1];
        // Positions count from 1, so 0 means that there is no value to fetch. Testing it first
        // also keeps the subtraction below from wrapping around.
        if (position == 0)
            continue;
        const size_t length = w.integer ? quantity.m_IntParams.size() : quantity.m_FloatParams.size();
        // With 4 entries, position 4 reads index 3, while position 5 is traced and the value stays
        // 0. The quantity itself is kept.
        if (position - 1 >= length) {
            CORVANE_TRACE('E') << w.text << position << ") for CQ id=" << quantity.m_dwId
                               << " is out of bound (max=" << length << ") : param set to 0";
            continue;
        }
        switch (w.id) {
        case 62: {
            const int32_t rank = quantity.m_IntParams[position - 1].lValue;
            // The rank is stored in one byte, where 256 would become 0. A described rank outside
            // the range therefore drops the quantity, whereas one that is not described just
            // leaves 0.
            if (rank < 1 || rank > 255) {
                CORVANE_TRACE('E') << "ORVKITE_SENS_PARAM_ID_HARMONIC_RANK value " << rank
                                   << " for CQ id=" << quantity.m_dwId
                                   << " is outside 1..255 : Calculated quantity skipped";
                return ParamResult::Refused;
            }
            quantity.m_byHarmonicRank = static_cast<uint8_t>(rank);
            break;
        }
        case 73: quantity.m_nClasses = quantity.m_IntParams[position - 1].lValue; break;
        case 71: quantity.m_fClassMin = quantity.m_FloatParams[position - 1].fValue; break;
        // Stands for id 72, the only one of the table without a case of its own. A new table entry
        // needs its own case, or its value would land in m_fClassMax.
        default: quantity.m_fClassMax = quantity.m_FloatParams[position - 1].fValue; break;
        }
    }
    return ParamResult::Ok;
}

// Asks for the number of sensors, then for their ids. No sensors is a valid answer and gives an
// empty list; a negative count or an empty second answer throws.
std::list<uint32_t> DllKiteConfig::GetSensorsOnChannel(uint32_t id) const
{
    static const char kFailure[] = "OrvKite config was NOT opened,file error";
    const int nbElement = _OrvKiteConfigGetSensorsOnChannel(id, nullptr, 0);
    if (nbElement == 0)
        return {};
    if (nbElement < 0)
        FailWithLastError(kFailure);
    std::vector<uint32_t> ids(static_cast<size_t>(nbElement), 0);
    // The library takes the buffer size in bytes but answers with a number of ids: for 3 sensors
    // 12 is passed and 3 expected.
    const int newNbElement = _OrvKiteConfigGetSensorsOnChannel(
        id, ids.data(), static_cast<int32_t>(ids.size() * sizeof(uint32_t)));
    if (newNbElement <= 0)
        FailWithLastError(kFailure);
    if (newNbElement != nbElement)
        com::lang::VerificationFailed("newNbElement==nbElement", kSource, __LINE__);
    // Only what the second answer wrote.
    const size_t kept = std::min(static_cast<size_t>(nbElement), static_cast<size_t>(newNbElement));
    return std::list<uint32_t>(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(kept));
}

// The library's result is not examined; the preset -1 is what the caller gets if no card number
// was written.
int32_t DllKiteConfig::GetCardNumberForPqStarter(uint32_t starterId) const
{
    int32_t card = -1;
    _OrvKiteGetCardNumberForPqStarter(starterId, &card);
    return card;
}

uint16_t DllKiteConfig::GetCalcTypeForPqStarter(uint32_t starterId) const
{
    int16_t type = 0;
    _OrvKiteGetCalcTypeForPqStarter(starterId, &type);
    // Changes only the signedness, so a stored -1 comes out as 65535.
    return static_cast<uint16_t>(type);
}

// Returns copies in the order of m_Channels, not in that of the circuit's id list. Ids without a
// loaded channel are passed over.
ChannelsInfo_t DllKiteConfig::GetChannelsOfCircuit(const DllOrvCircuit& circuit) const
{
    ChannelsInfo_t out;
    for (const DllChannelInfo& c : m_Channels) {
        if (std::find(circuit.m_ChannelIds.begin(), circuit.m_ChannelIds.end(), c.m_dwId) !=
            circuit.m_ChannelIds.end())
            out.push_back(c);
    }
    return out;
}

// Expects a quantity that one of the loaded circuits lists, because the result of the search is
// dereferenced. The circuit is returned as a copy.
DllOrvCircuit DllKiteConfig::GetCircuitOfQuantity(const DllCalcultatedQuantitie& quantity) const
{
    auto it = std::find_if(m_Circuits.begin(), m_Circuits.end(), [&](const DllOrvCircuit& c) {
        return std::find(c.m_QuantityIds.begin(), c.m_QuantityIds.end(), quantity.m_dwId) !=
               c.m_QuantityIds.end();
    });
    PQ_ASSERT_TEXT(it != m_Circuits.end(), "it!=OrvCircuits.end()", kSource);
    return *it;
}

// Has the same precondition as GetCircuitOfQuantity, but returns a reference into m_Circuits,
// which ends when ReadCircuits clears the list on a new load.
const DllOrvCircuit& DllKiteConfig::GetCircuitOfChannel(uint32_t channelId) const
{
    auto it = std::find_if(m_Circuits.begin(), m_Circuits.end(), [&](const DllOrvCircuit& c) {
        return std::find(c.m_ChannelIds.begin(), c.m_ChannelIds.end(), channelId) != c.m_ChannelIds.end();
    });
    PQ_ASSERT_TEXT(it != m_Circuits.end(), "it!=OrvCircuits.end()", kSource);
    return *it;
}

// Returns the first channel that lists the sensor, or null after tracing an error, so callers must
// test the result. The pointer refers into m_Channels and must not be kept across a new load.
const DllChannelInfo* DllKiteConfig::FindChannelBySensor(uint16_t sensorId) const
{
    for (const DllChannelInfo& c : m_Channels) {
        if (std::find(c.m_Sensors.begin(), c.m_Sensors.end(), static_cast<uint32_t>(sensorId)) !=
            c.m_Sensors.end())
            return &c;
    }
    CORVANE_TRACE('E') << "Cannot find a Channel using the sensor with id=" << sensorId;
    return nullptr;
}

// Works like FindChannelBySensor on the sorted quantities. A quantity skipped during loading is
// not found here, even if its sensor exists in the configuration.
const DllCalcultatedQuantitie* DllKiteConfig::FindQuantityBySensor(uint16_t sensorId) const
{
    for (const DllCalcultatedQuantitie& q : m_Quantities) {
        if (std::find(q.m_Sensors.begin(), q.m_Sensors.end(), static_cast<uint32_t>(sensorId)) !=
            q.m_Sensors.end())
            return &q;
    }
    CORVANE_TRACE('E') << "Cannot find a Calculated Quantity using the sensor with id=" << sensorId;
    return nullptr;
}

} // namespace HarlVontar
