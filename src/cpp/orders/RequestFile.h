// TRequestFile: the request file "corvane.req" of one order of the suite: an
// INI text naming the recorder, how to reach it and up to 100 requests.
//
// Usage:
//   TRequestFile rf(workingDirectory + "corvane.req");   // checks [Signature]
//   uint16_t sn; uint8_t type; rf.ReadDeviceId(sn, type);
//   int n = rf.TIniFile::ReadInteger("General", "NbRequest", -1);
//   rf.SelectRequest(1);
//   int kind = rf.ReadInteger("RequestType", -1);
//   std::string folder = rf.ReadDirectory("DataPath");
// Reads of the current section (ReadInteger, ReadString, ReadDirectory, the
// dates) remember the key's name for error reports (GetCurrentKey); the base
// class's reads with explicit sections do not.
//
// Errors (the numbered exception family):
//   50800  file exception, code 1042: [Signature] FileType is not "Request"
//   50801  file exception, code 1042: [Signature] FileVersion is not 1
//   50802  file exception naming the folder, code 1043: folder does not exist
//   50805  log exception kind 5, code 1042: DeviceSN missing or outside 1..65535
//   50806  log exception kind 5, code 1042: DeviceType not a recorder type
//   50807  file exception, code 2: there is no request file
//   50809  file exception, code 23: the protected password does not check
//   50803  event only, code 1042: EquipmentGUIDString is not a GUID
// A date that is not written "YYYY-MM-DD" with an optional "hh:mm:ss", or
// that names no possible day or time, raises Sysutils::EConvertError whose
// message names the key, its value and the form.
// The texts of the key errors name the key and its value (KeyErrorText), so
// that a refused request says which key of the file was wrong.
#pragma once

#include "OrvCommon/CleanName.h"
#include "platform/vcl/DateTime.h"
#include "platform/vcl/Exception.h"
#include "platform/vcl/IniFile.h"
#include "pq2pqdif/src/cpp/MPInfo.h"

#include <cstdint>
#include <string>

struct TLogEvent;
class EOrv32LogException;

// Event and exception numbers of the request file.
constexpr int REQ_FILE_BAD_TYPE = 50800;
constexpr int REQ_FILE_BAD_VERSION = 50801;
constexpr int REQ_FILE_BAD_FOLDER = 50802;
constexpr int REQ_FILE_BAD_GUID = 50803;
constexpr int REQ_FILE_BAD_SERIAL = 50805;
constexpr int REQ_FILE_BAD_DEVICE_TYPE = 50806;
constexpr int REQ_FILE_MISSING = 50807;
constexpr int REQ_FILE_BAD_PASSWORD = 50809;
constexpr int REQ_FILE_LONG_PATH = 50810;

// The longest folder a request may name (without its last delimiter): the
// delimiter and the program's file names (the longest 24 characters) must
// fit behind it in the 260 characters a path of the file wrapper may have.
constexpr size_t REQ_FILE_LONGEST_FOLDER = 235;

// Error codes carried by them.
constexpr int ERR_REQ_FILE_KEY = 1042;  // "Key missing or wrong value in request file"
constexpr int ERR_REQ_FILE_PATH = 1043; // "Invalid path in request file"
constexpr int ERR_BAD_DATA_FIELD = 23;  // "Bad data field in file"
constexpr int ERR_FILE_NOT_FOUND = 2;   // "File not found"

// The form of the date keys, as the key errors name it.
constexpr const char* REQ_FILE_DATE_FORM = "YYYY-MM-DD [hh:mm:ss]";

// Request kinds ([RequestN] RequestType).
enum {
    REQ_GET_DIRECTORY = 1,
    REQ_GET_DFR_RECORD = 2,
    REQ_REMOTE_START = 3,
    REQ_SEND_CONFIG = 4,
    REQ_GET_CONFIG = 5,
    REQ_GET_STATUS = 6,
    REQ_GET_DATETIME = 7,
    REQ_SEND_DATETIME = 8,
    REQ_SEND_PARAMS = 9,
    REQ_CHECK_HDU = 10,
    REQ_DELETE_HDU_BETWEEN_DATES = 11,
    REQ_RELEASE_DFR_RECORD = 12,
    REQ_RESET_ORV = 13,
    REQ_GET_PQPERIODIC = 100,
    REQ_GET_PQEVENTS = 101,
    REQ_GET_PQCONFIG = 102
};

// Option bits of a PQ request's "Option" words.
enum { PQ_OPTION_NO_REC = 1, PQ_OPTION_NO_HIST = 2, PQ_OPTION_NO_IEC = 4, PQ_OPTION_PQDIF_POF = 8 };

// Results of ReadHexBytes.
enum {
    HEX_BYTES_BAD_DIGITS = -2, // odd digit count or a character that is no hex digit
    HEX_BYTES_TOO_LONG = -1,   // more bytes than the buffer holds: ask with a larger one
    HEX_BYTES_MISSING = 0,     // key missing or empty
    HEX_BYTES_DECODED = 1
};

class TRequestFile : public TIniFile {
public:
    explicit TRequestFile(const std::string& fileName);

    using TIniFile::ReadFloat;
    using TIniFile::ReadInteger;
    using TIniFile::ReadString;

    // The current section becomes "Request" followed by n.
    void SelectRequest(unsigned n);

    int ReadInteger(const std::string& key, int def);
    // From the section given, or the current one when it is empty.
    std::string ReadString(const std::string& key, const std::string& section);
    // A folder of the current section (missing or empty: the data directory); it must
    // exist (50802); the result ends with a path separator.
    // A folder longer than REQ_FILE_LONGEST_FOLDER is refused (REQ_FILE_LONG_PATH, a text naming the key and
    // the limit).
    std::string ReadDirectory(const std::string& key);
    // FromDate / ToDate of the current section: a non-empty value is parsed
    // into date and true returned; a missing or empty key is no date (false),
    // date keeping the caller's value.
    bool ReadFromDate(System::TDateTime& date);
    bool ReadToDate(System::TDateTime& date);
    // The PQ_OPTION_ bits named in the current section's "Option".
    int ReadOptions();
    // Two hexadecimal digits per byte into buffer[0 .. size); at most size
    // bytes.  The buffer is untouched unless the result is HEX_BYTES_DECODED.
    // An empty section name means the current section.
    int ReadHexBytes(const std::string& key, uint8_t* buffer, unsigned size,
                     const std::string& section = std::string());
    void ReadDeviceId(uint16_t& serialNumber, uint8_t& type);
    HarlVontar::vtq_Device_t ReadDevice();
    int ReadNominalFrequency();
    int ReadTimeBias();
    TMpInfo ReadMpInfo();
    // The leading decimal number of the value; def when the key is missing
    // or the value does not begin with a number.
    float ReadFloat(const std::string& section, const std::string& key, const std::string& def);
    void ReadMpRatios(const std::string& section, float (&ratios)[HarlVontar::MP_RATIO_COUNT]);
    // The plain recorder password, or empty when the file carries none.
    std::string ReadPassword();

    // The error text of a key: the text, the key and its value as the
    // section holds it ("...: RecordNum=-1", "...: IPAddress missing"), at
    // most the 79 characters of a response's error text.  An empty section
    // is the current one.
    std::string KeyErrorText(const std::string& text, const std::string& key,
                             const std::string& section = std::string()) const;

    const std::string& GetDataDirectory() const { return m_sDataDirectory; }
    const std::string& GetCurrentKey() const { return m_sCurrentKey; }
    int GetRequestNumber() const { return m_iRequestNumber; }
    const std::string& GetCurrentSection() const { return m_sSection; }

private:
    bool ReadDate(const char* key, System::TDateTime& date);
    [[noreturn]] void RaiseFileError(int number, int code, const std::string& signatureKey) const;

    int m_iRequestNumber = 0;
    std::string m_sSection = "Device";
    std::string m_sDataDirectory;
    std::string m_sCurrentKey;
};

// Logs a failure met while reading a request (one of a missing or wrong key,
// kind 5, names the request file and the key) and raises it again as the
// request's failure (kind 6).  The raised text is the failure's own when it
// has one, else that of the key and its value in the section (an empty
// section is the current one).
[[noreturn]] void RaiseRequestReadFailure(TLogEvent& ev, const EOrv32LogException& e,
                                          const TRequestFile& requestFile, const std::string& key,
                                          const std::string& section = std::string());

// The exception of a request-file key whose text names the key and its value.
EOrv32LogException RequestKeyError(const TRequestFile& requestFile, int kind, int number, int code,
                                   const std::string& key, const std::string& section = std::string());

// A key and its value in a refusal's text: the key, the value in quotes
// (cut to leave room for the rule) and the rule ('OptionFlags "abc" is not a
// number'), at most the 79 characters of a response's error text.
std::string KeyValueText(const std::string& key, const std::string& value, const std::string& rule);

// What is wrong with the IPAddress of a call out over TCP, as the key's error
// text ('IPAddress "127.0.0.300" is no address: a.b.c.d or a host name'), or
// empty when it is an IPv4 address a.b.c.d (each part 0 to 255) or, where
// host names are taken, a host name (labels of letters, digits and "-"
// separated by ".", the last not of digits only).
std::string AddressRefusal(const std::string& address, bool hostNames);

// What is wrong with the name of a file the request names in its folder, as
// the key's error text ('FileName "../x": a file name, no folder'), or empty
// when the name is usable: no folder, no ":" or control character, no blank
// at either end, not "." or "..", and room for a suffix of suffixLength
// characters within the longest configuration file's name that a pair's
// hand-over takes, and no name the sweep takes for a temporary
// (ReservedNameRefusal).  The name is checked as it will be written (in
// UTF-8): one that is empty or begins with "." (a hidden file) is refused.
std::string FileNameRefusal(const std::string& key, const std::string& name, size_t suffixLength);

// What is wrong with a name the request gives a file or folder of the
// program (a file name followed by its extension, a folder's name) when it
// begins with the stem of the program's temporaries, which the sweep of a
// folder removes ('FileName "~cv-tmp.rec": begins as a temporary does
// ("~cv-tmp.")'), else empty.
std::string ReservedNameRefusal(const std::string& key, const std::string& name, OrvCommon::NameUse use);

// A date key's conversion error (TRequestFile::ReadFromDate, ReadToDate) as
// the request's key error: kind 5, code 1042, the number given, the text of
// the conversion error (key, value and form).
EOrv32LogException RequestDateError(int number, const Sysutils::Exception& conversion);
