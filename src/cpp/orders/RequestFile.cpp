#include "src/cpp/orders/RequestFile.h"

#include "src/cpp/base/LogFunctions.h"
#include "src/cpp/base/RequestPassword.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "OrvCommon/CleanName.h"
#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "com/util/DateTime.h"
#include "com/util/Trace.h"
#include "platform/win32/Guid.h"
#include "platform/win32/HandOver.h"
#include "platform/win32/Path.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool FolderExists(const std::string& folder)
{
    if (folder.empty())
        return false;
    struct stat st;
    return ::stat(platform::win32::ResolvePath(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The most requests an order may hold.
constexpr int32_t kMaxRequests = 100;

// The room of a response's error text (its field holds a terminator too).
// A value named in an error text is whole up to this length (a folder of
// the longest a request may give among them); the response's field cuts
// the text in its middle where it is longer than the field.
constexpr size_t kErrorTextRoom = 512;

// Digits from s[pos], from least to most of them; pos moves past them.
bool Digits(const std::string& s, size_t& pos, size_t least, size_t most)
{
    size_t n = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        ++pos;
        ++n;
    }
    return n >= least && n <= most;
}

// Three groups of digits separated by sep from s[pos]: the first of exactly
// first digits (0: one or two), the others of one or two.
bool Fields(const std::string& s, size_t& pos, char sep, size_t first)
{
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= s.size() || s[pos] != sep)
                return false;
            ++pos;
        }
        const bool ok = i == 0 && first > 0 ? Digits(s, pos, first, first) : Digits(s, pos, 1, 2);
        if (!ok)
            return false;
    }
    return true;
}

// A date written as the request file writes them: "YYYY-MM-DD", optionally a
// blank and "hh:mm:ss", optionally a point and the digits of a fraction.
bool IsDateForm(const std::string& text)
{
    size_t pos = 0;
    if (!Fields(text, pos, '-', 4))
        return false;
    if (pos == text.size())
        return true;
    if (text[pos] != ' ')
        return false;
    ++pos;
    if (!Fields(text, pos, ':', 0))
        return false;
    if (pos == text.size())
        return true;
    if (text[pos] != '.')
        return false;
    ++pos;
    size_t digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        ++pos;
        ++digits;
    }
    return digits > 0 && pos == text.size();
}

bool IsAscii(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// A value as an error text shows it: its start, cut with "..." to the room.
std::string Clip(const std::string& value, size_t room)
{
    if (value.size() <= room)
        return value;
    return room > 3 ? value.substr(0, room - 3) + "..." : value.substr(0, room);
}

std::string NamedValue(const std::string& key, const std::string& value, const std::string& rule);

// "UTF-16LE" or "UTF-16BE" when the file begins as a text of 16-bit units
// does (its byte-order mark, or an ASCII character with a zero byte beside
// it), else empty.
std::string Utf16Encoding(const std::string& fileName)
{
    FILE* f = std::fopen(platform::win32::ResolvePath(fileName).c_str(), "rb");
    if (!f)
        return std::string();
    unsigned char head[2] = {0, 0};
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (n < 2)
        return std::string();
    if ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] != 0 && head[0] < 0x80 && head[1] == 0))
        return "UTF-16LE";
    if ((head[0] == 0xFE && head[1] == 0xFF) || (head[0] == 0 && head[1] != 0 && head[1] < 0x80))
        return "UTF-16BE";
    return std::string();
}

} // namespace

TRequestFile::TRequestFile(const std::string& fileName) : TIniFile(fileName)
{
    // A file that is not there is no file of a wrong signature.
    struct stat st;
    if (::stat(platform::win32::ResolvePath(fileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        EOrv32FileException e(fileName.c_str(), REQ_FILE_MISSING, ERR_FILE_NOT_FOUND, 0);
        size_t name = fileName.size();
        while (name > 0 && !IsSeparator(fileName[name - 1]))
            --name;
        e.Message = e.Message + ": no request file " + Clip(fileName.substr(name), kErrorTextRoom);
        throw e;
    }
    if (TIniFile::ReadString("Signature", "FileType", "") != "Request") {
        // A text of 16-bit units reads as no key at all: its encoding is
        // the cause, not a missing FileType.
        const std::string encoding = Utf16Encoding(fileName);
        if (!encoding.empty()) {
            EOrv32FileException e(fileName.c_str(), REQ_FILE_BAD_TYPE, ERR_REQ_FILE_KEY, 0);
            e.Message = "Request file in " + encoding + ": save it in ANSI or UTF-8";
            throw e;
        }
        RaiseFileError(REQ_FILE_BAD_TYPE, ERR_REQ_FILE_KEY, "FileType");
    }
    if (TIniFile::ReadInteger("Signature", "FileVersion", -1) != 1)
        RaiseFileError(REQ_FILE_BAD_VERSION, ERR_REQ_FILE_KEY, "FileVersion");
    // The folder of the request file is the default data directory.
    size_t cut = fileName.size();
    while (cut > 0 && !IsSeparator(fileName[cut - 1]))
        --cut;
    m_sDataDirectory = cut > 0 ? fileName.substr(0, cut) : std::string(".\\");
    m_sSection = "Device";
    m_sDataDirectory = ReadDirectory("DataDirectory");
}

void TRequestFile::RaiseFileError(int number, int code, const std::string& signatureKey) const
{
    EOrv32FileException e(FileName().c_str(), number, code, 0);
    e.Message = KeyErrorText(e.Message, signatureKey, "Signature");
    throw e;
}

void TRequestFile::SelectRequest(unsigned n)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%u", "Request", n);
    m_sSection = name;
    m_iRequestNumber = static_cast<int>(n);
    m_sCurrentKey.clear();
}

int TRequestFile::ReadInteger(const std::string& key, int def)
{
    m_sCurrentKey = key;
    return TIniFile::ReadInteger(m_sSection, key, def);
}

std::string TRequestFile::ReadString(const std::string& key, const std::string& section)
{
    m_sCurrentKey = key;
    return TIniFile::ReadString(section.empty() ? m_sSection : section, key, "");
}

std::string TRequestFile::ReadDirectory(const std::string& key)
{
    m_sCurrentKey = key;
    // An empty folder key is a missing one: the data directory.
    std::string folder = TIniFile::ReadString(m_sSection, key, "");
    if (folder.empty())
        folder = m_sDataDirectory;
    if (!FolderExists(folder)) {
        EOrv32FileException e(folder.c_str(), REQ_FILE_BAD_FOLDER, ERR_REQ_FILE_PATH, 0);
        // A file named with the folder's last separator is that file too.
        std::string bare = folder;
        while (bare.size() > 1 && IsSeparator(bare.back()))
            bare.pop_back();
        struct stat st;
        if (!folder.empty() && ::stat(platform::win32::ResolvePath(bare).c_str(), &st) == 0)
            e.Message = NamedValue(key, folder, " is a file, not a folder");
        else if (!folder.empty())
            e.Message = e.Message + ": " + key + ": no such folder " + Clip(folder, kErrorTextRoom);
        else
            e.Message = KeyErrorText(e.Message, key);
        throw e;
    }
    const size_t length = IsSeparator(folder.back()) ? folder.size() - 1 : folder.size();
    if (length > REQ_FILE_LONGEST_FOLDER) {
        EOrv32FileException e(folder.c_str(), REQ_FILE_LONG_PATH, ERR_REQ_FILE_PATH, 0);
        e.Message = key + ": a path of " + std::to_string(length) + " characters, at most " +
                    std::to_string(REQ_FILE_LONGEST_FOLDER);
        throw e;
    }
    if (!IsSeparator(folder.back()))
        folder += '\\';
    return folder;
}

bool TRequestFile::ReadDate(const char* key, System::TDateTime& date)
{
    m_sCurrentKey = key;
    const std::string text = TIniFile::ReadString(m_sSection, key, "");
    if (!text.empty()) {
        // Another form (14.12.2026, 20261214, yesterday) would read as day 0,
        // 30 December 1899, and a request would run from then.
        const std::string form = std::string(" is not a date ") + REQ_FILE_DATE_FORM;
        const std::string head = std::string(key) + " \"";
        const std::string named = head + Clip(text, kErrorTextRoom) + "\"";
        if (!IsDateForm(text))
            throw Sysutils::EConvertError(named + form);
        try {
            date = com::util::ParseDateTime(text);
        } catch (const Sysutils::EConvertError&) {
            throw Sysutils::EConvertError(named + " names no day or time of the calendar");
        }
    }
    // An empty date is none.
    return !text.empty();
}

std::string TRequestFile::KeyErrorText(const std::string& text, const std::string& key,
                                       const std::string& section) const
{
    const std::string& where = section.empty() ? m_sSection : section;
    std::string out = text + ": " + key;
    if (!ValueExists(where, key)) {
        // Written in another section, the key is named where it stands.
        std::vector<std::string> sections;
        ReadSections(sections);
        for (const std::string& other : sections)
            if (::strcasecmp(other.c_str(), where.c_str()) != 0 && ValueExists(other, key))
                return key + " is in [" + other + "]; it belongs in [" + where + "]";
        return out + " missing";
    }
    const std::string value = TIniFile::ReadString(where, key, "");
    if (value.empty())
        return out + " empty";
    return out + "=" + Clip(value, kErrorTextRoom);
}

bool TRequestFile::ReadFromDate(System::TDateTime& date)
{
    return ReadDate("FromDate", date);
}

bool TRequestFile::ReadToDate(System::TDateTime& date)
{
    const bool present = ReadDate("ToDate", date);
    // A range that ends on a day before the one it starts on holds no day:
    // the days would be fetched and nothing exported from them.
    const std::string to = TIniFile::ReadString(m_sSection, "ToDate", "");
    const std::string from = TIniFile::ReadString(m_sSection, "FromDate", "");
    if (to.empty() || from.empty() || !IsDateForm(from))
        return present;
    double first = 0;
    try {
        first = static_cast<double>(com::util::ParseDateTime(from));
    } catch (const Sysutils::EConvertError&) {
        return present; // FromDate's own error, told where it is read
    }
    if (std::floor(static_cast<double>(date)) < std::floor(first)) {
        throw Sysutils::EConvertError("ToDate " + Clip(to, kErrorTextRoom) + " is before FromDate " +
                                      Clip(from, kErrorTextRoom));
    }
    return present;
}

int TRequestFile::ReadOptions()
{
    const std::string text = ReadString("Option", std::string());
    static const struct {
        const char* word;
        int bit;
    } words[] = {{"No-Rec", PQ_OPTION_NO_REC},
                 {"No-Hist", PQ_OPTION_NO_HIST},
                 {"No-IEC", PQ_OPTION_NO_IEC},
                 {"PQDIF-POF", PQ_OPTION_PQDIF_POF}};
    int options = 0;
    for (const auto& w : words) {
        if (text.find(w.word) != std::string::npos)
            options |= w.bit;
    }
    return options;
}

int TRequestFile::ReadHexBytes(const std::string& key, uint8_t* buffer, unsigned size,
                               const std::string& section)
{
    m_sCurrentKey = key;
    const std::string text = TIniFile::ReadString(section.empty() ? m_sSection : section, key, "");
    if (text.empty())
        return HEX_BYTES_MISSING;
    for (char c : text) {
        if (HexDigit(c) < 0)
            return HEX_BYTES_BAD_DIGITS;
    }
    if (text.size() % 2 != 0)
        return HEX_BYTES_BAD_DIGITS;
    if (text.size() / 2 > size)
        return HEX_BYTES_TOO_LONG;
    for (size_t i = 0; i < text.size() / 2; ++i)
        buffer[i] = static_cast<uint8_t>(16 * HexDigit(text[2 * i]) + HexDigit(text[2 * i + 1]));
    return HEX_BYTES_DECODED;
}

void TRequestFile::ReadDeviceId(uint16_t& serialNumber, uint8_t& type)
{
    m_sCurrentKey = "Device";
    // A number outside 16 bits would name another recorder once cut down.
    const int32_t sn = TIniFile::ReadInteger("Device", "DeviceSN", 0);
    if (sn < 1 || sn > 0xFFFF)
        throw RequestKeyError(*this, 5, REQ_FILE_BAD_SERIAL, ERR_REQ_FILE_KEY, "DeviceSN", "Device");
    const int32_t kind = TIniFile::ReadInteger("Device", "DeviceType", 0);
    if (kind < ORV_TYPE_LARK || kind > ORV_TYPE_KITE)
        throw RequestKeyError(*this, 5, REQ_FILE_BAD_DEVICE_TYPE, ERR_REQ_FILE_KEY, "DeviceType", "Device");
    serialNumber = static_cast<uint16_t>(sn);
    type = static_cast<uint8_t>(kind);
}

HarlVontar::vtq_Device_t TRequestFile::ReadDevice()
{
    HarlVontar::vtq_Device_t device;
    device.DeviceName = TIniFile::ReadString("Device", "DeviceName", "");
    device.Firmware = TIniFile::ReadString("Device", "Firmware", "");
    device.SerialNumber = TIniFile::ReadString("Device", "DeviceSN", "");
    const std::string guid = TIniFile::ReadString("Device", "EquipmentGUIDString", "");
    GUID equipment = GUID_NULL;
    if (CLSIDFromString(guid.c_str(), &equipment) != S_OK) {
        equipment = GUID_NULL;
        TLogEvent event(kFunctionTransaction);
        event.LogSystemError(33, REQ_FILE_BAD_GUID, ERR_REQ_FILE_KEY, 0, 0);
    }
    device.EquipmentGuid = equipment;
    device.VendorGuid = HarlVontar::VendorGuid;
    return device;
}

int TRequestFile::ReadNominalFrequency()
{
    return TIniFile::ReadInteger("Device", "NominalFrequency", 50);
}

int TRequestFile::ReadTimeBias()
{
    return TIniFile::ReadInteger("PQDIF", "Time Bias", 0);
}

float TRequestFile::ReadFloat(const std::string& section, const std::string& key, const std::string& def)
{
    const std::string text = TIniFile::ReadString(section, key, def);
    std::istringstream in(text);
    float value = 0;
    if (in >> value)
        return value;
    CORVANE_TRACE('W') << "Request file [" << section << "] " << key << ": \"" << text
                       << "\" is not a number, " << def << " is used";
    std::istringstream fallback(def);
    value = 0;
    fallback >> value;
    return value;
}

void TRequestFile::ReadMpRatios(const std::string& section, float (&ratios)[HarlVontar::MP_RATIO_COUNT])
{
    for (int i = 0; i < HarlVontar::MP_RATIO_COUNT; ++i)
        ratios[i] = ReadFloat(section, HarlVontar::MpRatioKeys[i], "1.0");
}

TMpInfo TRequestFile::ReadMpInfo()
{
    TMpInfo info;
    if (TIniFile::ReadInteger("PQDIF", "NbOfMP", -1) == -1) {
        info.FromConfiguration = true;
        return info;
    }
    for (unsigned k = 0;; ++k) {
        const std::string section = "Circuit" + std::to_string(k);
        HarlVontar::vtq_MeasurementPoint_t point;
        point.Name = TIniFile::ReadString(section, "CircuitName", "");
        if (point.Name.empty())
            break;
        ReadMpRatios(section, point.Ratios);
        info.Points.push_back(point);
    }
    // The recorder itself (circuit 0): no name, the ratios of Circuit0.
    HarlVontar::vtq_MeasurementPoint_t device;
    ReadMpRatios("Circuit0", device.Ratios);
    info.Points.push_back(device);
    return info;
}

std::string TRequestFile::ReadPassword()
{
    std::string password = TIniFile::ReadString("ConnectionParam", "Password", "");
    if (password.empty())
        return password;
    // The device name and serial number texts, as ReadDevice reads them (its
    // equipment-GUID event is of no concern to the password).
    const std::string deviceName = TIniFile::ReadString("Device", "DeviceName", "");
    const std::string deviceSerial = TIniFile::ReadString("Device", "DeviceSN", "");
    const int32_t count = TIniFile::ReadInteger("General", "NbRequest", 0);
    int32_t typeXor = 0;
    int32_t dateXor = 0;
    // An order holds at most kMaxRequests requests (the link thread refuses
    // more), so no count read from the file can make this loop long.
    for (int32_t n = 1; n <= count && n <= kMaxRequests; ++n) {
        char section[32];
        std::snprintf(section, sizeof section, "Request%d", static_cast<int>(n));
        typeXor ^= TIniFile::ReadInteger(section, "RequestType", 0);
        int32_t sectionXor = 0;
        for (char c : TIniFile::ReadString(section, "FromDate", ""))
            sectionXor ^= static_cast<int32_t>(static_cast<signed char>(c));
        dateXor ^= sectionXor;
    }
    std::string passphrase = GetRequestPassphrase();
    const bool ok =
        CheckRequestPassword(password, deviceName, deviceSerial, count, typeXor, dateXor, passphrase);
    WipeString(passphrase);
    if (!ok) {
        WipeString(password);
        EOrv32FileException e(FileName().c_str(), REQ_FILE_BAD_PASSWORD, ERR_BAD_DATA_FIELD, 0);
        // The name's bytes are compared as the file holds them: a password
        // made for the name in another encoding does not match.
        if (IsAscii(deviceName))
            e.Message += ": Password does not match the device and requests";
        else
            e.Message = std::string("Password does not match the device and requests; DeviceName ") +
                        (OrvCommon::IsUtf8(deviceName) ? "in UTF-8" : "not in UTF-8");
        throw e;
    }
    return password;
}

void RaiseRequestReadFailure(TLogEvent& ev, const EOrv32LogException& e, const TRequestFile& requestFile,
                             const std::string& key, const std::string& section)
{
    if (e.GetLogKind() == 5) {
        ev.SetText(0, requestFile.FileName());
        ev.SetText(1, key);
    }
    EOrv32LogException logged(e);
    ev.LogException(logged, 0, LOG_LEVEL_DEFAULT);
    EOrv32LogException again(6, e.GetNumber(), e.GetErrorCode());
    if (e.Message != again.Message)
        again.Message = e.Message;
    else if (e.GetLogKind() == 5 && !key.empty())
        again.Message = requestFile.KeyErrorText(e.Message, key, section);
    throw again;
}

EOrv32LogException RequestKeyError(const TRequestFile& requestFile, int kind, int number, int code,
                                   const std::string& key, const std::string& section)
{
    EOrv32LogException e(kind, number, code);
    e.Message = requestFile.KeyErrorText(e.Message, key, section);
    return e;
}

namespace {

// A value named in a key's error text: the key, the value in quotes and the
// rule.
std::string NamedValue(const std::string& key, const std::string& value, const std::string& rule)
{
    return key + " \"" + Clip(value, kErrorTextRoom) + "\"" + rule;
}

bool IsIpv4Address(const std::string& text)
{
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
        const size_t start = pos;
        if (!Digits(text, pos, 1, 3) || (pos - start > 1 && text[start] == '0') ||
            std::stoi(text.substr(start, pos - start)) > 255)
            return false;
    }
    return pos == text.size();
}

bool IsHostName(const std::string& text)
{
    std::string name = text;
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty() || name.size() > 253)
        return false;
    bool lastAllDigits = false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('.', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        lastAllDigits = true;
        for (char c : label) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (!std::isalnum(u) && c != '-')
                return false;
            lastAllDigits = lastAllDigits && std::isdigit(u);
        }
        start = end + 1;
    }
    // A name whose last label is a number is an address written wrong.
    return !lastAllDigits;
}

} // namespace

std::string KeyValueText(const std::string& key, const std::string& value, const std::string& rule)
{
    return NamedValue(key, value, rule);
}

std::string AddressRefusal(const std::string& address, bool hostNames)
{
    if (IsIpv4Address(address) || (hostNames && IsHostName(address)))
        return std::string();
    return NamedValue("IPAddress", address,
                      hostNames ? " is no address: a.b.c.d or a host name" : " is no address: a.b.c.d");
}

std::string FileNameRefusal(const std::string& key, const std::string& name, size_t suffixLength)
{
    // The configuration file's name, whole in the temporary of the pair's
    // hand-over.
    const size_t most = platform::win32::kLongestPairConfigName - suffixLength;
    if (name.find_first_of("/\\") != std::string::npos)
        return NamedValue(key, name, ": a file name, no folder");
    // The name is written in UTF-8, which may take more bytes than the
    // request file's code page.
    const std::string written = OrvCommon::EntryName(name, OrvCommon::NameUse::FileName);
    const size_t size = std::max(name.size(), written.size());
    if (size > most) {
        const char* unit = IsAscii(name) ? " characters" : " bytes";
        return key + ": a name of " + std::to_string(size) + unit + ", at most " + std::to_string(most);
    }
    for (char c : name)
        if (c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return NamedValue(key, name, ": no \":\" or control character in a file name");
    if (!name.empty() &&
        (name.front() == ' ' || name.back() == ' ' || name.front() == '\t' || name.back() == '\t'))
        return NamedValue(key, name, ": no blank at either end of a file name");
    if (!OrvCommon::IsUsableName(name) || written.empty())
        return NamedValue(key, name, ": names no file");
    if (written.front() == '.')
        return NamedValue(key, name, ": a name beginning with \".\" hides the file");
    return ReservedNameRefusal(key, name, OrvCommon::NameUse::FileName);
}

std::string ReservedNameRefusal(const std::string& key, const std::string& name, OrvCommon::NameUse use)
{
    // A file name is followed by its extension (".cfg", ".dat"), so "~cv-tmp"
    // would give "~cv-tmp.cfg".  The name the folder gets is looked at as
    // well as the request's.
    const std::string stem = platform::win32::kTemporaryStem;
    const std::string tail = use == OrvCommon::NameUse::FileName ? "." : "";
    for (const std::string& n : {name, OrvCommon::EntryName(name, use)})
        if ((n + tail).compare(0, stem.size(), stem) == 0)
            return NamedValue(key, name, ": begins as a temporary does (\"" + stem + "\")");
    return std::string();
}

EOrv32LogException RequestDateError(int number, const Sysutils::Exception& conversion)
{
    EOrv32LogException e(5, number, ERR_REQ_FILE_KEY);
    e.Message = conversion.Message;
    return e;
}
