/*
 * Reads the circuits of a recorder and their channels from its configuration, in one of two ways.
 * The Wren reader walks a binary file front to back with its own position, so header, titles,
 * event groups, circuits and input structures have to be taken in that order. The Kite reader asks
 * the OrvKite library for one circuit after another and then for the details of its members. Both
 * do the work in the constructor and fill two parallel lists, circuit names and channel entries,
 * which the getters look up by index.
 */
#include "src/pqdif/orvparamfile.h"

#include "OrvCommon/KiteLastError.h"
#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/Assert.h"
#include "com/util/Trace.h"
#include "quillset/OrvKite.h"

#include <cctype>
#include <cstring>
#include <memory>

namespace HarlVontar {

namespace {

uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

float F32(const uint8_t* p)
{
    float f;
    // Copied because p need not be aligned for a float; unlike U16 and U32 this takes the host's
    // byte order.
    std::memcpy(&f, p, sizeof f);
    return f;
}

// Characters up to the first NUL within size bytes.
std::string Text(const uint8_t* p, size_t size)
{
    size_t n = 0;
    while (n < size && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

const char* StructName(uint8_t kind)
{
    switch (kind) {
    case 0: return "STRUCT_FILE_PARAM_INDEX";
    case 1: return "STRUCT_FILE_PARAM_ANAIN_D";
    case 2: return "STRUCT_FILE_PARAM_DIGIN";
    case 4: return "STRUCT_FILE_PARAM_SENSOR_C";
    case 5: return "STRUCT_FILE_PARAM_SENSDIG";
    case 6: return "STRUCT_FILE_PARAM_SENSANA_D";
    case 8: return "STRUCT_FILE_PARAM_CALCANAIN";
    default: return nullptr;
    }
}

bool IsUnitLetter(char c)
{
    return std::strchr("VvAaWwH", c) != nullptr;
}

} // namespace

// ---------------------------------------------------------------- Wren

TOrvWrenParamFileWaveform::TOrvWrenParamFileWaveform(const std::string& paramFileName)
    : IOrvConfigurationFile(paramFileName, true)
{
    // ReadBody depends on the counts and on the file position that ReadHeader leaves.
    ReadHeader();
    ReadBody();
}

void TOrvWrenParamFileWaveform::Read(void* buffer, size_t size, const std::string& text)
{
    ReadAt(m_Position, buffer, size, text);
    m_Position += size;
}

void TOrvWrenParamFileWaveform::Skip(uint64_t size)
{
    // Nothing is read here, so a skip beyond the end of the file shows at the next Read.
    m_Position += size;
}

void TOrvWrenParamFileWaveform::ReadFileHeader()
{
    uint8_t h[8];
    m_Position = 0;
    Read(h, sizeof h, "Reading header failed");
    // Byte 4 selects the coding: 22 means one filler byte ahead of the contents found by SeekTag,
    // 40 and 41 mean none, and other values are refused.
    if (h[4] == 22)
        m_Filler = true;
    else if (h[4] != 40 && h[4] != 41)
        throw std::runtime_error("Bad file coding");
    if (!SeekTag(70, 111))
        throw std::runtime_error("Tag not found");
    if (m_Filler)
        Skip(1);
}

bool TOrvWrenParamFileWaveform::SeekTag(uint16_t wanted, uint16_t endTag)
{
    // An object is a 2-byte tag, a 2-byte size and that many bytes: with size 10 the next tag lies
    // 14 bytes on. The end tag is tested before a size is read. On a match the position is at the
    // first byte of the contents; a file that ends without either tag throws in Read.
    for (;;) {
        uint8_t w[2];
        Read(w, 2, "Reading tag failed");
        const uint16_t tag = U16(w);
        if (tag == endTag)
            return false;
        Read(w, 2, "Reading object size failed");
        if (tag == wanted)
            return true;
        Skip(U16(w));
    }
}

void TOrvWrenParamFileWaveform::ReadHeader()
{
    ReadFileHeader();
    uint8_t h[46];
    Read(h, sizeof h, "Reading SORV5 header failed");
    const uint8_t version = h[1];
    if (!std::isalpha(version))
        throw std::runtime_error("Invalid file format");
    if (version <= 'C')
        throw UnsupportedFileVersion(m_FileName, static_cast<char>(version));
    m_CircuitCount = h[19];
    m_TitleCount = h[28];
    m_EventGroupCount = h[29];
    const uint8_t kind = h[0];
    // Versions D and E carry an extra block after the header, 36 bytes for kind Q and 8 for kind
    // S. It is passed over so that the position reaches the titles.
    const bool infoVersion = version == 'D' || version == 'E';
    if (kind == 'Q') {
        if (infoVersion) {
            uint8_t info[36];
            Read(info, sizeof info, "Reading SORV5_INFO_C failed");
        }
    } else if (kind == 'S') {
        if (infoVersion)
            Skip(8);
    } else {
        throw std::runtime_error("Invalid file format");
    }
    m_Version = version;
}

uint32_t TOrvWrenParamFileWaveform::GetStructLength(uint8_t kind)
{
    // The lengths include the type byte. 0 stands for an unknown kind, on which ReadBody gives up,
    // since the start of the next structure cannot be found without a length.
    uint32_t length = 0;
    switch (kind) {
    case 0: length = 4; break;
    case 1: length = 56; break;
    case 2: length = 22; break;
    case 4: length = 36; break;
    case 5: length = 24; break;
    case 6: length = 56; break;
    case 8: length = 50; break;
    default: return 0;
    }
    CORVANE_TRACE('d') << "GetStructLength (" << StructName(kind) << ") : " << length;
    return length;
}

void TOrvWrenParamFileWaveform::ReadBody()
{
    for (uint16_t i = 0; i < m_TitleCount; ++i) {
        uint8_t t[129];
        Read(t, sizeof t, "Reading title failed");
    }
    for (uint16_t i = 0; i < m_EventGroupCount; ++i) {
        uint8_t g[20];
        Read(g, sizeof g, "Reading eventgroup failed");
    }
    for (uint16_t i = 0; i < m_CircuitCount; ++i) {
        uint8_t c[22];
        Read(c, sizeof c, "Reading circuit failed");
        CircuitNames.emplace_back(reinterpret_cast<const char*>(c + 6), 16);
        // One empty list per circuit keeps both vectors at the same index; AddChannel relies on
        // the lists being there before the first channel.
        ChannelInfoPerCircuit.emplace_back();
        CORVANE_TRACE('d') << "Circuit (" << (i + 1) << "): " << CircuitNames.back();
    }
    for (;;) {
        // The first control byte is read alone, because 0xFF ends the body and may be the last
        // byte of the file.
        uint8_t ram[2];
        Read(ram, 1, "Reading RamCtrl byte failed");
        if (ram[0] == 0xFF)
            return;
        Read(ram + 1, 1, "Reading RamCtrl byte failed");
        for (;;) {
            uint8_t type;
            Read(&type, 1, "Reading Input structure failed");
            // The top bit is masked off, so 0x01 and 0x81 are the same kind; 127 ends the group.
            const uint8_t kind = type & 0x7F;
            if (kind == 127)
                break;
            const uint32_t length = GetStructLength(kind);
            if (length == 0) {
                CORVANE_TRACE('E') << "ReadInputStruct (default)-unknown stucture type: " << unsigned(kind);
                throw FileReadFailed("Unknown input structure type " + std::to_string(kind) + " in " +
                                     m_FileName);
            }
            std::vector<uint8_t> s(length);
            // Steps back over the type byte, as offsets and lengths count from it. A type at
            // position 100 with kind 1 is read from 100 to 155, and the next one is at 156.
            m_Position -= 1;
            CORVANE_TRACE('d') << "File position before read:" << m_Position << " length to read:" << length;
            Read(s.data(), length, "Reading raw byte structure failed");
            // A kind 0 structure gives the channel number for the channels behind it, so it has to
            // precede them. Kinds other than 0, 1 and 6 are read and dropped.
            if (kind == 0)
                m_ChannelNumber = U16(s.data() + 2);
            else if (kind == 1 || kind == 6)
                AddChannel(s.data(), kind == 6);
        }
    }
}

float TOrvWrenParamFileWaveform::GetUnitFactor(const std::string& text)
{
    // A kilo prefix counts only in front of a unit ("kV", "kVA").
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i + 1 < text.size() && (text[i] == 'k' || text[i] == 'K') && IsUnitLetter(text[i + 1]))
        return 1000.0f;
    return 1.0f;
}

TUnitInfo TOrvWrenParamFileWaveform::ParseUnitText(const std::string& text)
{
    TUnitInfo u;
    u.QuantityCharacteristicID = ID_QC_INSTANTANEOUS;
    auto has = [&text](const char* s) { return text.find(s) != std::string::npos; };
    // The order of the tests matters because they look for parts of the text: "kVAR" also contains
    // VA, V and A, and "kVA" contains V. A text without a match keeps the default unit and
    // quantity of TUnitInfo.
    if (has("VAR") || has("var")) {
        u.QuantityUnitsID = ID_QU_VARS;
        u.QuantityMeasuredID = ID_QM_POWER;
    } else if (has("VA")) {
        // Apparent power, before the volts it would otherwise be taken for.
        u.QuantityUnitsID = ID_QU_VA;
        u.QuantityMeasuredID = ID_QM_POWER;
    } else if (has("v") || has("V")) {
        u.QuantityUnitsID = ID_QU_VOLTS;
        u.QuantityMeasuredID = ID_QM_VOLTAGE;
    } else if (has("a") || has("A")) {
        u.QuantityUnitsID = ID_QU_AMPS;
        u.QuantityMeasuredID = ID_QM_CURRENT;
    } else if (has("w") || has("W")) {
        u.QuantityUnitsID = ID_QU_WATTS;
        u.QuantityMeasuredID = ID_QM_POWER;
    } else if (has("Hz")) {
        u.QuantityUnitsID = ID_QU_HERTZ;
        u.QuantityCharacteristicID = ID_QC_FREQUENCY;
    }
    // A prefix counts only in front of a unit: "mA", "MW", not "m".
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i + 1 < text.size() && IsUnitLetter(text[i + 1])) {
        // A kilo prefix is left to GetUnitFactor, whose result AddChannel multiplies with this
        // one. Both look at the first letter after the spaces, so no text gets both factors.
        if (text[i] == 'm')
            u.PrefixFactor = 0.001f;
        else if (text[i] == 'M')
            u.PrefixFactor = 1000000.0f;
    }
    return u;
}

void TOrvWrenParamFileWaveform::AddChannel(const uint8_t* s, bool sensor)
{
    // The flags sit one byte later in a sensor structure; in the other kind that byte is the
    // phase.
    const uint8_t flags = sensor ? s[5] : s[4];
    const std::string name = Text(s + 8, 16);
    const std::string unit = Text(s + 24, 8);
    const float kilo = GetUnitFactor(unit);
    TLocalChannelInfo e;
    e.ChannelName = name;
    e.ObservationName = "Waveform";
    e.QuantityCharacteristicID = ID_QC_INSTANTANEOUS;
    e.ValueTypeID = ID_SERIES_VALUE_TYPE_VAL;
    e.ChannelNumber = m_ChannelNumber;
    if (!sensor) {
        const uint8_t phase = s[5];
        e.PhaseID = phase >= 1 && phase <= 4 ? phase : 0;
        // Bits 2 and 3 hold the quantity: flags 4 give 1, current, while 2 and 3 leave quantity
        // and unit at 0.
        const uint8_t quantity = (flags >> 2) & 3;
        e.QuantityMeasuredID = quantity == 0 ? ID_QM_VOLTAGE : quantity == 1 ? ID_QM_CURRENT : 0;
        e.QuantityUnitsID = quantity == 0 ? ID_QU_VOLTS : quantity == 1 ? ID_QU_AMPS : 0;
        // The sixteenth applies to the scale and not to the offset: a stored 2.0 with "kV" gives 2
        // x 1000 x 0.0625 = 125.
        e.Scale = F32(s + 32) * kilo * 0.0625f;
        e.Offset = F32(s + 36) * kilo;
    } else {
        const TUnitInfo u = ParseUnitText(unit);
        e.QuantityMeasuredID = u.QuantityMeasuredID;
        e.QuantityUnitsID = u.QuantityUnitsID;
        e.QuantityCharacteristicID = u.QuantityCharacteristicID;
        // A stored 1.6 with "mA" gives 1.6 x 1 x 0.0625 x 0.001 = 0.0001.
        e.Scale = F32(s + 32) * kilo * 0.0625f * u.PrefixFactor;
        e.Offset = F32(s + 36) * kilo * u.PrefixFactor;
    }
    e.Nominal = 0.0;
    // Rule 2 keeps TOrvChannel from applying the root of two. The flags travel along because it
    // also tests their bits 0 and 1.
    e.ScaleRule = (flags & 2) != 0 ? 2 : 1;
    e.Flags = flags;
    // Mask 5 puts a copy of the entry into circuits 0 and 2.
    const uint32_t mask = U32(s + 48);
    // The mask has a bit for each of the first 32 circuits only.
    for (uint32_t i = 0; i < ChannelInfoPerCircuit.size() && i < 32; ++i)
        if ((mask >> i) & 1u)
            ChannelInfoPerCircuit[i].push_back(e);
}

std::string TOrvWrenParamFileWaveform::GetCircuitName(uint32_t index)
{
    COM_ASSERT(index < CircuitNames.size());
    return CircuitNames[index];
}

ChannelInfoList_t TOrvWrenParamFileWaveform::GetCircuitChannelInfo(uint32_t index)
{
    COM_ASSERT(index < ChannelInfoPerCircuit.size());
    return ChannelInfoPerCircuit[index];
}

// ---------------------------------------------------------------- Kite

namespace {

std::string WithDelimiter(const std::string& folder)
{
    // An empty folder stays empty, since a lone delimiter would mean the root.
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
        return folder + "\\";
    return folder;
}

} // namespace

TOrvKiteParamFileWaveform::TOrvKiteParamFileWaveform(const std::string& configFolder, uint16_t unit)
    : IOrvConfigurationFile(WithDelimiter(configFolder), false), m_Unit(unit)
{
    if (_OrvKiteOpenOrvConfig(configFolder.c_str(), unit) != 0)
        throw std::runtime_error("Could not open configuration file " +
                                 OrvCommon::KiteSetFailure(m_FileName, unit));
    try {
        EnumerateCircuits();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the configuration
        // is closed here.
        _OrvKiteCloseOrvConfig();
        throw;
    }
}

TOrvKiteParamFileWaveform::~TOrvKiteParamFileWaveform()
{
    _OrvKiteCloseOrvConfig();
}

std::string TOrvKiteParamFileWaveform::GetLastErrorText()
{
    // The null call asks for the size. A size outside 1 to 292 or a failed second call gives the
    // fixed text instead of an error.
    int size = _OrvKiteGetLastError(nullptr);
    if (size < 1 || size > 292)
        return "No additional Info ";
    OrvKiteLastError_t e{};
    if (_OrvKiteGetLastError(&e) <= 0)
        return "No additional Info ";
    return " Addittional Info: LogType=" + std::to_string(e.LogType) + " Cause=" + std::to_string(e.Cause) +
           " LocCode=" + std::to_string(e.LocCode) + " OsError=" + std::to_string(e.OsError) +
           " FileName=" + Text(reinterpret_cast<const uint8_t*>(e.FileName), sizeof e.FileName);
}

void TOrvKiteParamFileWaveform::EnumerateCircuits()
{
    uint32_t cursor = 0;
    for (;;) {
        // Each record is read by its own size: asking for it moves the
        // cursor on, so the query starts from a copy.
        uint32_t probe = cursor;
        const int size = _OrvKiteConfigEnumCircuit(&probe, 1, nullptr, 0);
        if (size == 0)
            break;
        // The fixed part ends at byte 48, where the member ids start; negative results are caught
        // here too.
        if (size < 48) {
            const std::string failure = OrvCommon::KiteSetFailure(m_FileName, m_Unit);
            CORVANE_TRACE('d') << GetLastErrorText();
            throw std::runtime_error(failure);
        }
        // Words rather than bytes give the ids their 4-byte alignment. The size is rounded up with
        // one word to spare: 50 bytes need 13 words, and 14 are taken.
        std::vector<uint32_t> buffer((static_cast<size_t>(size) + 3) / 4 + 1);
        auto* info = reinterpret_cast<OrvKiteCircuitInfo_t*>(buffer.data());
        const int result = _OrvKiteConfigEnumCircuit(&cursor, 1, info, size);
        if (result <= 0) {
            const std::string failure = OrvCommon::KiteSetFailure(m_FileName, m_Unit);
            CORVANE_TRACE('d') << GetLastErrorText();
            throw std::runtime_error(failure);
        }
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(buffer.data());
        std::string name = Text(raw + 5, 33);
        if (name.empty())
            name = "Circuit " + std::to_string(CircuitNames.size() + 1);
        const uint16_t count = U16(raw + 46);
        // Three members need 48 + 12 = 60 bytes; a count that reaches past what was returned is
        // refused before the ids are read.
        if (48 + 4 * static_cast<int>(count) > result)
            throw std::runtime_error("Reading the circuits of " + m_FileName + " failed");
        const uint32_t* members = reinterpret_cast<const uint32_t*>(raw + 48);
        // The members are split by device type into three lists, joined as physical, calculated,
        // virtual. TOrvCircuit takes its channels in that order.
        ChannelInfoList_t list =
            GetInfoList(GetIds(count, members, 25, "GetPhysicalChannelIds"), 25, "GetPhyChannelInfoList");
        ChannelInfoList_t calculated = GetInfoList(GetIds(count, members, 33, "GetCalculatedChannelIds"), 33,
                                                   "GetCalculatedChannelInfoList");
        ChannelInfoList_t virtuals =
            GetInfoList(GetIds(count, members, 27, "GetVirtualChannelIds"), 27, "GetVirtualChannelInfoList");
        list.splice(list.end(), calculated);
        list.splice(list.end(), virtuals);
        CircuitNames.push_back(name);
        ChannelInfoPerCircuit.push_back(std::move(list));
    }
}

std::vector<TOrvKiteParamFileWaveform::TId>
TOrvKiteParamFileWaveform::GetIds(uint16_t count, const uint32_t* members, int kind, const char* name)
{
    std::vector<TId> ids;
    CORVANE_TRACE('d') << name << " Kite";
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t id;
        std::memcpy(&id, members + i, sizeof id);
        // Members of another type are passed over, so one of none of the three types asked for
        // appears in no list.
        if (_OrvKiteGetDeviceType(id, nullptr) != kind)
            continue;
        ids.push_back({id, i});
        if (kind != 27)
            CORVANE_TRACE('d') << name << " Kite :" << id;
    }
    CORVANE_TRACE('d') << name << " size=" << ids.size();
    return ids;
}

uint32_t TOrvKiteParamFileWaveform::UnitsOfCode(uint8_t unitCode)
{
    // Codes 38 and 62 both give watts, and a code without an entry gives ID_QU_NONE instead of an
    // error.
    switch (unitCode) {
    case 1: return ID_QU_PERUNIT;
    case 5: return ID_QU_AMPS;
    case 29: return ID_QU_VOLTS;
    case 33: return ID_QU_HERTZ;
    case 38:
    case 62: return ID_QU_WATTS;
    case 61: return ID_QU_VA;
    case 63: return ID_QU_VARS;
    case 72: return ID_QU_WATTHOURS;
    case 73: return ID_QU_VARHOURS;
    default: return ID_QU_NONE;
    }
}

ChannelInfoList_t TOrvKiteParamFileWaveform::GetInfoList(const std::vector<TId>& ids, int kind,
                                                         const char* name)
{
    ChannelInfoList_t list;
    CORVANE_TRACE('d') << name << " Kite";
    for (const TId& id : ids) {
        // Zeroed beforehand, so fields the library leaves unwritten read as 0.
        uint8_t record[320] = {};
        int result =
            kind == 33 ? _OrvKiteConfigGetPqCalculatedQuantityInfo(
                             id.Id, reinterpret_cast<OrvKitePqCalcQtyInfo_t*>(record))
                       : _OrvKiteConfigGetChannelInfo(id.Id, reinterpret_cast<OrvKiteChannelInfo_t*>(record));
        // One unreadable channel ends the whole construction; the constructor's handler then
        // closes the configuration.
        if (result < 1)
            throw InvalidFile("Cannot open file " + m_FileName);
        // A physical channel has signal, quantity, phase and unit at 40 to 43 and scale, offset
        // and nominal at 48, 52 and 56. For the two other kinds these are 38 to 41 and 44, 48 and
        // 52.
        const size_t at = kind == 25 ? 40 : 38; // signal kind; the other fields follow
        const size_t values = kind == 25 ? 48 : 44;
        TLocalChannelInfo e;
        e.ChannelName = Text(record + 5, 33);
        e.ObservationName = "Waveform";
        const uint8_t signal = record[at], quantity = record[at + 1], phase = record[at + 2],
                      unit = record[at + 3];
        e.PhaseID = phase >= 1 && phase <= 4 ? phase : 0;
        e.QuantityMeasuredID = quantity == 1 ? ID_QM_VOLTAGE : quantity == 2 ? ID_QM_CURRENT : 0;
        e.QuantityUnitsID = UnitsOfCode(unit);
        e.QuantityCharacteristicID = ID_QC_INSTANTANEOUS;
        e.ValueTypeID = ID_SERIES_VALUE_TYPE_VAL;
        // The low 16 bits of the id are the number used to ask the temporary file for the channel:
        // 0x00020007 gives 7.
        e.ChannelNumber = static_cast<uint16_t>(id.Id);
        e.Scale = F32(record + values);
        e.Offset = F32(record + values + 4);
        e.Nominal = F32(record + values + 8);
        e.ScaleRule = signal == 2 ? 2 : 1;
        // Bit 0 set keeps the root of two away in TOrvChannel, and bit 1 clear asks for the first
        // cycle's peak and RMS.
        e.Flags = 1;
        list.push_back(e);
    }
    return list;
}

std::string TOrvKiteParamFileWaveform::GetCircuitName(uint32_t index)
{
    COM_ASSERT(index < CircuitNames.size());
    return CircuitNames[index];
}

ChannelInfoList_t TOrvKiteParamFileWaveform::GetCircuitChannelInfo(uint32_t index)
{
    // index is the place in the order of enumeration, the same as for GetCircuitName, because
    // EnumerateCircuits adds to both lists together. The list is returned by value, so a caller's
    // changes do not reach the stored one.
    COM_ASSERT(index < ChannelInfoPerCircuit.size());
    return ChannelInfoPerCircuit[index];
}

} // namespace HarlVontar
