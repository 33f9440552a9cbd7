// corvane_corvane_pqprobe kite-config: the Kite configuration access as JSON.
#include "KiteConfigProbe.h"

#include "pq2pqdif/src/cpp/QuillsetWrapper.h"

#include "com/sys/Singleton.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>

using namespace HarlVontar;

namespace {

// Unicode code points of the Windows-1252 bytes 0x80..0x9F.
const unsigned kHigh1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// A JSON string of a Windows-1252 text.
std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    // The bytes are taken as unsigned char; with a signed char the bytes from 0x80 up would be
    // negative, pass the test for control characters and index the table wrongly.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            const unsigned cp = c >= 0x80 && c < 0xA0 ? kHigh1252[c - 0x80] : c;
            // Backslash, u, four hex digits and the terminator take 7 bytes. No table entry is
            // above 0xFFFF, so four digits are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", cp);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The shortest text that reads back as the same float.
std::string JsonFloat(float value)
{
    char buf[32];
    // Nine significant digits tell any two finite floats apart, so the last pass is exact even
    // when the shorter ones are not. For 0.1f the first pass already writes 0.1, which reads back
    // equal, and the loop stops.
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(value));
        if (std::strtof(buf, nullptr) == value)
            break;
    }
    const std::string text = buf;
    // Among the texts %g can write, the letters i and n occur only in inf and nan, which JSON
    // can't hold. A NaN equals nothing, so it runs through all passes and still arrives here as
    // nan.
    if (text.find_first_of("in") != std::string::npos)
        return "null";
    return text;
}

// Works for any container whose elements convert to uint32_t; an empty one gives [].
template <class List>
std::string Ids(const List& ids)
{
    std::ostringstream os;
    os << "[";
    bool first = true;
    for (uint32_t id : ids) {
        os << (first ? "" : ", ") << id;
        first = false;
    }
    os << "]";
    return os.str();
}

std::string Json(const DllKiteConfig& kite, unsigned unit)
{
    std::ostringstream os;
    os << "{\n \"unit\": " << unit << ",\n \"circuits\": [";
    bool first = true;
    for (const DllOrvCircuit& c : kite.GetCircuits()) {
        os << (first ? "\n" : ",\n") << "  {\"id\": " << c.m_dwId << ", \"name\": " << JsonText(c.m_strName)
           << ", \"number\": " << c.m_wNumber << ", \"value\": " << c.m_dwValue
           << ", \"channels\": " << Ids(c.m_ChannelIds) << ", \"quantities\": " << Ids(c.m_QuantityIds)
           << ", \"sensors\": " << Ids(c.m_SensorIds) << "}";
        first = false;
    }
    os << "\n ],\n \"channels\": [";
    first = true;
    for (const DllChannelInfo& c : kite.m_Channels) {
        // The unit and the exponent are cast to int so that they print as numbers; a character
        // type would go into the stream as a character.
        os << (first ? "\n" : ",\n") << "  {\"id\": " << c.m_dwId << ", \"name\": " << JsonText(c.m_strName)
           << ", \"location\": " << c.m_wLocation << ", \"flag_kind\": " << c.m_dwFlagKind
           << ", \"signal_kind\": " << c.m_dwSignalKind << ", \"phase\": " << c.m_dwPhase
           << ", \"unit\": " << static_cast<int>(c.m_byUnit)
           << ", \"exponent\": " << static_cast<int>(c.m_chExponent)
           << ", \"scale\": " << JsonFloat(c.m_fScale) << ", \"offset\": " << JsonFloat(c.m_fOffset)
           << ", \"full_scale\": " << JsonFloat(c.m_fFullScale) << ", \"factor\": " << JsonFloat(c.m_fFactor)
           << ", \"sensors\": " << Ids(c.m_Sensors) << "}";
        first = false;
    }
    os << "\n ],\n \"quantities\": [";
    first = true;
    for (const DllCalcultatedQuantitie& q : kite.GetCalculatedQuantities()) {
        os << (first ? "\n" : ",\n") << "  {\"position\": " << q.m_wPosition << ", \"id\": " << q.m_dwId
           << ", \"name\": " << JsonText(q.m_strName) << ", \"sensor_type\": " << q.m_wSensorType
           << ", \"quantity_type\": "
           << static_cast<int>(DllCalcultatedQuantitie::GetQuantityType(q.m_wSensorType))
           << ", \"card\": " << q.m_dwCardId << ", \"value_c\": " << q.m_wValueC
           << ", \"flag_kind\": " << q.m_dwFlagKind << ", \"signal_kind\": " << q.m_dwSignalKind
           << ", \"phase\": " << q.m_dwPhase << ", \"unit\": " << static_cast<int>(q.m_byUnit)
           << ", \"pq_unit\": " << static_cast<int>(ToPqUnit(q.m_byUnit))
           << ", \"full_scale\": " << JsonFloat(q.m_fFullScale)
           << ", \"harmonic_rank\": " << static_cast<int>(q.m_byHarmonicRank)
           << ", \"classes\": " << q.m_nClasses << ", \"class_min\": " << JsonFloat(q.m_fClassMin)
           << ", \"class_max\": " << JsonFloat(q.m_fClassMax) << ", \"sensors\": " << Ids(q.m_Sensors) << "}";
        first = false;
    }
    os << "\n ]\n}\n";
    return os.str();
}

} // namespace

int KiteConfigCommand(const std::vector<std::string>& args)
{
    std::string folder;
    std::string sensors;
    unsigned long unit = 1;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--unit" && i + 1 < args.size()) {
            char* end = nullptr;
            // The end pointer must stand on the terminator, so 12x is refused. The limit 0xFFFF
            // keeps the later cast to uint16_t from losing bits, and it also catches -1, which
            // strtoul wraps to a huge value.
            unit = std::strtoul(args[++i].c_str(), &end, 10);
            if (*end != '\0' || unit > 0xFFFF) {
                std::fprintf(stderr, "corvane_pqprobe kite-config: bad unit number %s\n", args[i].c_str());
                return 2;
            }
        } else if (args[i] == "--sensors" && i + 1 < args.size()) {
            sensors = args[++i];
        } else if (folder.empty()) {
            folder = args[i];
        } else {
            std::fprintf(stderr, "corvane_pqprobe kite-config: unexpected argument %s\n", args[i].c_str());
            return 2;
        }
    }
    if (folder.empty()) {
        std::fprintf(stderr, "corvane_pqprobe kite-config: no folder; usage: corvane_pqprobe kite-config FOLDER "
                             "[--unit N] [--sensors DIR]\n");
        return 2;
    }
    if (folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    try {
        com::sys::ScopedSingleton<DllKiteConfig> kite;
        kite.Open(static_cast<uint16_t>(unit), folder, sensors);
        // The text is built while the configuration is open and printed only after Close. An
        // exception from any of these steps therefore leaves standard output empty, and the caller
        // sees just the message and status 1.
        const std::string json = Json(kite, static_cast<unsigned>(unit));
        kite.Close();
        std::fputs(json.c_str(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane_pqprobe kite-config: %s\n", e.what());
        return 1;
    }
}
