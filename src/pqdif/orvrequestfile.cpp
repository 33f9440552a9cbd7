/*
 * Reads device, request and export settings from an order's ini file and turns its date texts into
 * VCL day numbers. The getters go through ReadText or ReadUnsigned, which open the ini file again
 * on every call, so only the file name is kept between calls. Keys of a single request are looked
 * up in a section whose number GetRequestSection first checks against the request count. Dates
 * pass from ReadText to ParseDate, which walks the text field by field with ParseField.
 */
#include "src/pqdif/orvrequestfile.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/Guid.h"
#include "com/util/Trace.h"
#include "platform/vcl/DateTime.h"
#include "platform/vcl/IniFile.h"

#include <cctype>

namespace HarlVontar {

namespace {

// Digits of one field at s[i]; EConvertError when there are none.
unsigned ParseField(const std::string& s, size_t& i, const std::string& text)
{
    size_t begin = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i;
    // Nine digits give at most 999999999, which fits an unsigned int, so stoul cannot overflow and
    // the cast loses nothing.
    if (i == begin || i - begin > 9)
        throw Sysutils::EConvertError("'" + text + "' is not a valid date");
    std::string field = TOrvRequestFile::StripLeadingZeros(s.substr(begin, i - begin));
    return static_cast<unsigned>(std::stoul(field));
}

// Clamps instead of wrapping: a year of 67543 goes on as 65535, where a plain cast would turn it
// into 2007.
unsigned short Narrow(unsigned v)
{
    return v > 0xFFFF ? 0xFFFF : static_cast<unsigned short>(v);
}

} // namespace

TOrvRequestFile::TOrvRequestFile(const std::string& fileName) : m_FileName(fileName)
{
    if (m_FileName.empty())
        throw EmptyFileName();
}

std::string TOrvRequestFile::ReadText(const std::string& section, const std::string& key) const
{
    TIniFile ini(m_FileName);
    std::string value = ini.ReadString(section, key, std::string());
    // The profile reader cuts values at its limit: a value that reaches it
    // may have lost its end and is refused rather than used cut.
    if (value.size() >= TIniFile::MaxValueLength)
        throw ValueTooLong(section + "/" + key);
    return value;
}

uint32_t TOrvRequestFile::ReadUnsigned(const std::string& section, const std::string& key, uint32_t def) const
{
    TIniFile ini(m_FileName);
    int32_t v = ini.ReadInteger(section, key, static_cast<int32_t>(def));
    // A negative number in the file gives def as well; the cast would make 4294967295 of -1.
    return v < 0 ? def : static_cast<uint32_t>(v);
}

GUID TOrvRequestFile::GetEquipmentGUID() const
{
    return com::util::StringToGUID(ReadText("Device", "EquipmentGUIDString"));
}

uint32_t TOrvRequestFile::GetNominalFrequency() const
{
    return ReadUnsigned("Device", "NominalFrequency", 50);
}

uint32_t TOrvRequestFile::GetDeviceSN() const
{
    return ReadUnsigned("Device", "DeviceSN", 0);
}

uint32_t TOrvRequestFile::GetNbRequest() const
{
    return ReadUnsigned("General", "NbRequest", 0);
}

std::string TOrvRequestFile::GetRequestSection(uint32_t n) const
{
    // The count is read from the file on each call and is 0 without an NbRequest key, so then no
    // number is accepted.
    if (n == 0 || n > GetNbRequest())
        throw InvalidRequestNumber(n);
    return "Request" + std::to_string(n);
}

uint32_t TOrvRequestFile::GetRequestType(uint32_t n) const
{
    return ReadUnsigned(GetRequestSection(n), "RequestType", 0);
}

GUID TOrvRequestFile::GetQuantityType(uint32_t n) const
{
    uint32_t type = GetRequestType(n);
    if (type == 2)
        return ID_QT_WAVEFORM;
    if (type == 100)
        return ID_QT_VALUELOG;
    // Also reached when the RequestType key is missing, because GetRequestType then gives 0.
    throw UnsupportedRequestType(type);
}

double TOrvRequestFile::GetFromDate(uint32_t n) const
{
    std::string text = ReadText(GetRequestSection(n), "FromDate");
    // Without a start date the range begins at day 36526, which is 2000-01-01 in the VCL day
    // count.
    if (text.empty())
        return 36526.0;
    CORVANE_TRACE('d') << "GetFromDate:" << text;
    return ParseDate(text);
}

double TOrvRequestFile::GetToDate(uint32_t n) const
{
    std::string text = ReadText(GetRequestSection(n), "ToDate");
    // A day number counts days, so an open end lies 24 hours after the present moment.
    if (text.empty())
        return static_cast<double>(Sysutils::Now()) + 1.0;
    CORVANE_TRACE('d') << "GetToDate:" << text;
    return ParseDate(text);
}

std::string TOrvRequestFile::GetExportPath() const
{
    return ReadText("PQDIF", "ExportPath");
}

std::string TOrvRequestFile::StripLeadingZeros(const std::string& text)
{
    size_t n = 0;
    while (n < text.size() && text[n] == '0')
        ++n;
    // "007" becomes "7" but "000" stays whole, so a field of zeros does not become an empty text
    // that stoul would refuse.
    return n < text.size() ? text.substr(n) : text;
}

double TOrvRequestFile::ParseDate(const std::string& text)
{
    const std::string bad = "'" + text + "' is not a valid date";
    size_t b = 0, e = text.size();
    // Trimmed first, so that a trailing blank is not taken for the start of a time of day.
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    const std::string s = text.substr(b, e - b);
    size_t i = 0;
    unsigned year = ParseField(s, i, text);
    if (i >= s.size() || s[i] != '-')
        throw Sysutils::EConvertError(bad);
    ++i;
    unsigned month = ParseField(s, i, text);
    if (i >= s.size() || s[i] != '-')
        throw Sysutils::EConvertError(bad);
    ++i;
    unsigned day = ParseField(s, i, text);
    double result = Sysutils::EncodeDate(Narrow(year), Narrow(month), Narrow(day));
    if (i == s.size())
        return result;
    // A time of day after the date.
    if (s[i] != ' ' && s[i] != 'T' && s[i] != '\t')
        throw Sysutils::EConvertError(bad);
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == 'T'))
        ++i;
    // After a separator the hour and minute are required; seconds and milliseconds stay 0 when
    // absent.
    unsigned hour = ParseField(s, i, text), minute = 0, second = 0, ms = 0;
    if (i >= s.size() || s[i] != ':')
        throw Sysutils::EConvertError(bad);
    ++i;
    minute = ParseField(s, i, text);
    if (i < s.size() && s[i] == ':') {
        ++i;
        second = ParseField(s, i, text);
        if (i < s.size() && s[i] == '.') {
            ++i;
            size_t begin = i;
            ms = ParseField(s, i, text);
            size_t digits = i - begin;
            if (digits > 3)
                throw Sysutils::EConvertError(bad);
            // The digits are a decimal fraction of a second: ".5" is read as 5 and scaled to 500,
            // ".05" to 50.
            for (; digits < 3; ++digits)
                ms *= 10;
        }
    }
    if (i != s.size())
        throw Sysutils::EConvertError(bad);
    // EncodeTime gives a fraction of a day, so 12:00 adds 0.5 to the day number.
    return result + static_cast<double>(
                        Sysutils::EncodeTime(Narrow(hour), Narrow(minute), Narrow(second), Narrow(ms)));
}

} // namespace HarlVontar
