/*
 * Checks the text of an order's request file and describes the first thing wrong as a refusal
 * value, where an empty refusal means nothing was found. StructureRefusal covers the request count
 * and kinds, LinkKeyRefusal the keys shared by the order, RequestRefusal and RecordKeysRefusal a
 * single request. The later checks lean on the structure check, since they pass over an unknown
 * kind. One table of kinds and their keys drives the number checks, the search for misspelt keys
 * and UnreadKeys, which reports without refusing. Raise turns a refusal into an exception.
 */
#include "src/cpp/dispatch/RequestCheck.h"

#include "src/cpp/control/OrvConfig.h"
#include "src/cpp/links/ConnectionMgr.h"
#include "src/cpp/control/RemoteControl.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/ports/Ports.h"
#include "src/cpp/records/DfrDirectory.h"
#include "src/cpp/records/DfrRecord.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Trace.h"
#include "platform/serial/Serial.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// The longest value a refusal names whole (the response's field cuts the
// text in its middle where it is longer than the field).
constexpr size_t kValueRoom = 512;
// The code of a link that the series has not.
constexpr int kCodeNoDialUp = 1026;

// Works on its own copy of the text. The cast to unsigned char is needed because tolower is
// undefined for negative values, which bytes from 0x80 up would be where char is signed.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Section and key names are matched without regard to case, so "recordnum" in a file counts as
// RecordNum.
bool SameName(const std::string& a, const std::string& b)
{
    return Lower(a) == Lower(b);
}

// The head and the tail whole, the middle (a value or a name as written)
// whole up to a length no request file needs.
std::string Fit(const std::string& head, const std::string& middle, const std::string& tail)
{
    // A middle of 512 characters is kept whole; one of 513 is cut to its first 509 plus "...",
    // which is 512 again. The head and tail are not counted.
    if (middle.size() <= kValueRoom)
        return head + middle + tail;
    return head + middle.substr(0, kValueRoom - 3) + "..." + tail;
}

// A structure key of the section that holds no number, after the prefix.
std::string NotANumber(const std::string& prefix, const TRequestFile& rf, const std::string& section,
                       const std::string& key)
{
    // The qualified TIniFile call reads the raw text through the base class, not through a
    // ReadString that TRequestFile may have of its own.
    return Fit(prefix + key + " \"", rf.TIniFile::ReadString(section, key, ""), "\" is not a number");
}

// An integer key of a request kind and the number its refusal carries (0:
// REQ_FILE_NOT_A_NUMBER).
struct IntegerKey {
    const char* name;
    int number;
};

// One row of the kind table. RequestRefusal tests the integers in the order listed, so that order
// decides which bad key is named first; the others serve only to recognise key names.
struct KindKeys {
    int kind;
    int logKind; // of the kind's key refusals: 5 key checks, 1 commands
    std::vector<IntegerKey> integers;
    std::vector<const char*> others; // the kind's keys that are no integers
};

// The table is built at the first call and shared afterwards. A request kind without a row is
// refused by StructureRefusal, so a new kind needs a row here, a name in RequestKindName and, if
// some series lacks it, a rule in SeriesRefusal.
const std::vector<KindKeys>& Kinds()
{
    static const std::vector<KindKeys> kinds = {
        {REQ_GET_DIRECTORY,
         5,
         {{"Origin", 0}, {"SubOrvs", DIR_NO_SUBORVS}, {"Filters", DIR_NO_FILTERS}},
         {"FromDate", "ToDate", "DataPath"}},
        {REQ_GET_DFR_RECORD,
         5,
         {{"RecordNum", REC_NO_NUMBER},
          {"SubOrvNum", REC_BAD_SUBORV},
          {"Origin", REC_BAD_ORIGIN},
          {"Groups", REC_BAD_GROUPS},
          {"GroupsSelected", 0},
          {"FirstSample", REC_BAD_SAMPLES},
          {"LastSample", REC_BAD_SAMPLES},
          {"OptionFlags", REC_BAD_OPTION}},
         {"DataPath", "FileName"}},
        {REQ_REMOTE_START,
         1,
         {{"SubOrvs", CTRL_REMOTE_MASK}, {"Duration", CTRL_REMOTE_DURATION}, {"GetRecord", 0}},
         {}},
        {REQ_SEND_CONFIG, 5, {{"ConfigFiles", 0}, {"ClearFlags", 0}, {"OptionFlags", 0}}, {"DataPath"}},
        {REQ_GET_CONFIG, 5, {{"ConfigFiles", 0}, {"ClearFlags", 0}, {"OptionFlags", 0}}, {"DataPath"}},
        {REQ_GET_STATUS, 5, {{"SubOrvs", 0}, {"Statuses", 0}}, {}},
        {REQ_GET_DATETIME, 5, {}, {}},
        {REQ_SEND_DATETIME, 5, {}, {}},
        {REQ_SEND_PARAMS,
         5,
         {{"PqCardsToUpdate", 0}, {"ConfigFiles", CFG_PARAMS_SYSTEM}, {"OptionFlags", 0}},
         {"SubOrvsToUpdate", "DataPath"}},
        {REQ_CHECK_HDU, 1, {{"CommandCode", CTRL_HDU_CODE}}, {}},
        {REQ_DELETE_HDU_BETWEEN_DATES, 5, {{"SubOrvNum", CTRL_DELETE_SUBORV}}, {"FromDate", "ToDate"}},
        {REQ_RELEASE_DFR_RECORD,
         5,
         {{"RecordNum", CTRL_RELEASE_RECORD},
          {"SubOrvNum", CTRL_RELEASE_SUBORV},
          {"Origin", CTRL_RELEASE_ORIGIN_KEY}},
         {}},
        {REQ_RESET_ORV, 1, {{"CommandCode", CTRL_RESET_CODE}}, {}},
        {REQ_GET_PQPERIODIC, 5, {}, {"DataPath", "FromDate", "ToDate", "Option"}},
        {REQ_GET_PQEVENTS, 5, {}, {"DataPath", "FromDate", "ToDate", "Option"}},
        {REQ_GET_PQCONFIG, 5, {}, {}},
    };
    return kinds;
}

// The pointer leads into the static table and stays valid; null means the kind has no row.
const KindKeys* FindKind(int kind)
{
    for (const KindKeys& k : Kinds())
        if (k.kind == kind)
            return &k;
    return nullptr;
}

// The keys of the sections every order has, and which of them are integers.
struct SectionKeys {
    const char* section;
    std::vector<const char*> integers;
    std::vector<const char*> others;
};

// Used by UnreadKeys to recognise names, where both lists are joined. Listing a key as an integer
// here does not get its number checked: LinkKeyRefusal, RecordRefusal and StructureRefusal do that
// by name.
const std::vector<SectionKeys>& FixedSections()
{
    static const std::vector<SectionKeys> sections = {
        {"Signature", {"FileVersion"}, {"FileType"}},
        {"Device",
         {"DeviceSN", "DeviceType", "NominalFrequency"},
         {"DataDirectory", "DeviceName", "EquipmentGUIDString", "Firmware"}},
        {"ConnectionParam",
         {"HangupTimeout", "AccessType", "CommAddress", "BaudRate", "ComPort", "TapiLineID", "Compression",
          "Protocol"},
         {"UserName", "Password", "IEDname", "IPAddress", "PhoneNbr", "RasEntryName", "ModemConfig"}},
        {"General", {"NbRequest"}, {}},
        {"PQDIF", {"NbOfMP", "Time Bias"}, {"ExportPath"}},
    };
    return sections;
}

// A key of some request kind.
bool IsRequestKey(const std::string& key)
{
    // RequestType is in no row of the table, so it is tested apart. The search then goes through
    // all kinds, because the caller asks when a section's kind is still unknown.
    if (SameName(key, "RequestType"))
        return true;
    for (const KindKeys& k : Kinds()) {
        for (const IntegerKey& i : k.integers)
            if (SameName(key, i.name))
                return true;
        for (const char* other : k.others)
            if (SameName(key, other))
                return true;
    }
    return false;
}

// Requests are numbered from 1: the first section is "Request1".
std::string Section(unsigned n)
{
    return "Request" + std::to_string(n);
}

// The file flag decides which exception Raise throws later: set, it is the file exception,
// otherwise the log exception that carries the kind.
TRequestRefusal Refusal(int number, int code, int kind, const std::string& text, bool file = false)
{
    TRequestRefusal r;
    r.Number = number;
    r.Code = code;
    r.Kind = kind;
    r.File = file;
    r.Text = text;
    return r;
}

// An integer key that is no number, refused with its number.
TRequestRefusal NumberRefusal(const TRequestFile& rf, const std::string& section, const std::string& key,
                              int number, int kind)
{
    int32_t value = 0;
    std::string text;
    // A missing or blank key passes here, since its default applies; the number read is dropped,
    // as callers read it again with their own default.
    if (ReadIntegerKey(rf, section, key, 0, value, &text))
        return TRequestRefusal();
    return Refusal(number ? number : REQ_FILE_NOT_A_NUMBER, ERR_REQ_FILE_KEY, kind, text);
}

// A text that is no number gives the default just as a missing key does. Where that difference
// matters, NumberRefusal has to run first, or "abc" would pass as the default.
int32_t Integer(const TRequestFile& rf, const std::string& section, const std::string& key, int32_t def)
{
    return rf.TIniFile::ReadInteger(section, key, def);
}

// A key's range refusal with the program's own text ("...: RecordNum=-1").
TRequestRefusal KeyRefusal(const TRequestFile& rf, int kind, int number, const std::string& key,
                           const std::string& section)
{
    return Refusal(number, ERR_REQ_FILE_KEY, kind,
                   rf.KeyErrorText(OrvCommon::GetErrorText(ERR_REQ_FILE_KEY), key, section));
}

// A request kind that the series has not: its number and code, or none.
TRequestRefusal SeriesRefusal(int kind, int orvType)
{
    // A series is taken when its bit is set in takers. For a reset only the Kite bit is set, so a
    // Wren's bit masks to 0 and the request is refused. Kinds without a rule are open to all
    // series.
    struct Rule {
        int kind;
        int takers; // bit (1 << type) of each series that takes it
        int number;
        int code;
        int logKind;
    };
    // No Lark bit is defined because no rule below admits a Lark; the kinds a Lark takes are those
    // without a rule.
    constexpr int wren = 1 << ORV_TYPE_WREN, kite = 1 << ORV_TYPE_KITE;
    static const Rule rules[] = {
        {REQ_SEND_CONFIG, wren | kite, LINK_BAD_REQUEST_KIND, CTRL_RC_BAD_SERIES, 0},
        {REQ_GET_CONFIG, wren | kite, LINK_BAD_REQUEST_KIND, CTRL_RC_BAD_SERIES, 0},
        {REQ_GET_DATETIME, wren | kite, CTRL_TIME_SERIES, CTRL_RC_BAD_SERIES, 1},
        {REQ_SEND_DATETIME, wren | kite, CTRL_SET_TIME_SERIES, CTRL_RC_BAD_SERIES, 1},
        {REQ_SEND_PARAMS, wren | kite, LINK_BAD_REQUEST_KIND, CTRL_RC_BAD_SERIES, 0},
        {REQ_CHECK_HDU, wren | kite, CTRL_HDU_SERIES, CTRL_RC_BAD_SERIES, 1},
        {REQ_DELETE_HDU_BETWEEN_DATES, wren, CTRL_DELETE_SERIES, CTRL_RC_BAD_SERIES, 1},
        {REQ_RELEASE_DFR_RECORD, wren, CTRL_RELEASE_SERIES, CTRL_RC_BAD_SERIES, 1},
        {REQ_RESET_ORV, kite, CTRL_RESET_SERIES, CTRL_RC_BAD_SERIES, 1},
        {REQ_GET_PQPERIODIC, wren | kite, LINK_BAD_REQUEST_KIND, ERR_BAD_COMMAND, 0},
        {REQ_GET_PQEVENTS, wren | kite, LINK_BAD_REQUEST_KIND, ERR_BAD_COMMAND, 0},
        {REQ_GET_PQCONFIG, wren | kite, LINK_BAD_REQUEST_KIND, ERR_BAD_COMMAND, 0},
    };
    for (const Rule& r : rules) {
        // A rule is passed over when it is for another kind or when its mask holds the recorder's
        // series; what remains is a refusal.
        if (r.kind != kind || (r.takers & (1 << orvType)) != 0)
            continue;
        // Lists the series that do take the request, separated by commas, so that the refusal also
        // says where it would be valid.
        std::string takers;
        for (int t : {ORV_TYPE_LARK, ORV_TYPE_WREN, ORV_TYPE_KITE})
            if (r.takers & (1 << t))
                takers += (takers.empty() ? "" : ", ") + std::string(SeriesName(t));
        const std::string what = RequestKindName(kind) + " (RequestType=" + std::to_string(kind) +
                                 ") is not for a " + SeriesName(orvType) + " (" + takers + ")";
        const std::string head = OrvCommon::GetErrorText(r.code) + ": ";
        return Refusal(r.number, r.code, r.logKind, head + what);
    }
    return TRequestRefusal();
}

// Range and combination checks of a record request, ending at the first failure. RequestRefusal
// has already refused section keys that are no numbers, so a default read here stands for a
// missing or blank key. The ranges of RecordNum, SubOrvNum and Origin are left to
// RecordKeysRefusal.
TRequestRefusal RecordRefusal(const TRequestFile& rf, const std::string& s, int orvType)
{
    const int32_t groups = Integer(rf, s, "Groups", 0);
    if (groups < 0 || groups > 3)
        return KeyRefusal(rf, 5, REC_BAD_GROUPS, "Groups", s);
    // Negative samples are refused before the two are compared. FirstSample=500 with LastSample=0
    // passes, 500 with 500 passes too, and 500 with 400 is refused.
    const int32_t first = Integer(rf, s, "FirstSample", 0);
    const int32_t last = Integer(rf, s, "LastSample", 0);
    if (first < 0)
        return KeyRefusal(rf, 5, REC_BAD_SAMPLES, "FirstSample", s);
    if (last < 0)
        return KeyRefusal(rf, 5, REC_BAD_SAMPLES, "LastSample", s);
    // A last sample of 0 is the end of the record.
    if (last != 0 && first > last)
        return Refusal(REC_BAD_SAMPLES, ERR_REQ_FILE_KEY, 5,
                       "FirstSample=" + std::to_string(first) +
                           " is after LastSample=" + std::to_string(last));
    // These two keys belong to the link section, but LinkKeyRefusal does not test them. The number
    // check must come before the range check below, where a Compression that is no number would
    // read as 0 and pass.
    for (const char* key : {"Compression", "Protocol"})
        if (const TRequestRefusal r = NumberRefusal(
                rf, "ConnectionParam", key, std::string(key) == "Compression" ? REC_BAD_COMPRESSION : 0, 5))
            return r;
    const int32_t compression = Integer(rf, "ConnectionParam", "Compression", 0);
    if (compression < 0 || compression > 4)
        return KeyRefusal(rf, 5, REC_BAD_COMPRESSION, "Compression", "ConnectionParam");
    // 0 asks for no conversion check below, 1 and 2 lead to the file name check, and 3 to the
    // PQDIF checks of the series and the folder names.
    const int32_t options = Integer(rf, s, "OptionFlags", 0);
    if (options < 0 || options > 3)
        return KeyRefusal(rf, 5, REC_BAD_OPTION, "OptionFlags", s);
    if (options == 3 && orvType == ORV_TYPE_LARK)
        return Refusal(REC_BAD_OPTION, ERR_REQ_FILE_KEY, 5,
                       "OptionFlags=3: a Lark record has no PQDIF conversion (Wren, Kite records)");
    // Adapts the name checks, which answer with a text, to a refusal: an empty text means the name
    // may be used.
    const auto named = [](const std::string& refusal) {
        return refusal.empty() ? TRequestRefusal() : Refusal(REC_BAD_FILE_NAME, ERR_REQ_FILE_KEY, 5, refusal);
    };
    if (options == 3) {
        // The export's folders are named after the device and its circuits:
        // none may be taken for a temporary by the sweep.
        const auto folder = OrvCommon::NameUse::FolderName;
        if (const TRequestRefusal r = named(ReservedNameRefusal(
                "DeviceName", rf.TIniFile::ReadString("Device", "DeviceName", ""), folder)))
            return r;
        // Circuits are numbered from Circuit0, and the first one without a name ends the list; the
        // loop has no other bound.
        for (unsigned k = 0;; ++k) {
            const std::string circuit =
                rf.TIniFile::ReadString("Circuit" + std::to_string(k), "CircuitName", "");
            if (circuit.empty())
                break;
            if (const TRequestRefusal r = named(ReservedNameRefusal("CircuitName", circuit, folder)))
                return r;
        }
    }
    if (options == 1 || options == 2) {
        // Without a FileName the record number serves as the name, so RecordNum=12 is checked as
        // "12". The same check then applies to both sources.
        std::string name = rf.TIniFile::ReadString(s, "FileName", "");
        if (name.empty())
            name = std::to_string(Integer(rf, s, "RecordNum", -1));
        // A plain file name with room for the extension of the pair.
        if (const TRequestRefusal r = named(FileNameRefusal("FileName", name, 4)))
            return r;
    }
    return TRequestRefusal();
}

// What is wrong with a parameter send's SubOrvsToUpdate (after its key and
// value), "-" when nothing is: at most six entries of 8 bytes in hex, one a
// sub-recorder from the first; byte 1 the letter (A to Z) of its file
// "MODIF.<n><letter>" (n the sub-recorder from 0), 0 for none; byte 2 its
// flags; then 6 bytes.
std::string SubOrvsToUpdateRefusal(const std::string& text)
{
    // The entry size comes from the structure itself, so the text limit follows it: 2 digits times
    // 8 bytes times 6 entries is 96 characters.
    constexpr size_t kEntry = sizeof(SubOrvUpdateEntry), kEntries = 6;
    // The empty answer differs from "-": it still means refused, and the caller's key and value
    // text stands without an addition. A missing SubOrvsToUpdate is therefore refused.
    if (text.empty())
        return std::string();
    const bool hex = text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    // The length has to be even but need not be a multiple of 16, so the last entry may hold fewer
    // than 8 bytes. The even length also ensures that the loop below finds two digits at each
    // entry's start.
    if (!hex || text.size() % 2 != 0 || text.size() > 2 * kEntry * kEntries)
        return " (two hex digits a byte, 8 bytes a sub-recorder, at most 6)";
    // Each entry spans 16 digits, so sub-recorder 2 starts at digit 16. If the two digits there
    // are "42", the letter is B and its file is MODIF.1B. The hex test above keeps stoul from
    // throwing.
    for (size_t i = 0; 2 * i * kEntry < text.size(); ++i) {
        const unsigned letter =
            static_cast<unsigned>(std::stoul(text.substr(2 * i * kEntry, 2), nullptr, 16));
        if (letter != 0 && (letter < 'A' || letter > 'Z')) {
            char hexText[16];
            std::snprintf(hexText, sizeof hexText, "%02X", letter & 0xFFu);
            // The text counts sub-recorders from 1, while the file name carries the index from 0,
            // hence both i + 1 and i.
            return ": sub-recorder " + std::to_string(i + 1) + "'s first byte " + hexText +
                   " is no letter A to Z (41 to 5A) of its file MODIF." + std::to_string(i) +
                   "<letter>, nor 00";
        }
    }
    return "-";
}

// Value checks of the kinds other than the record download. A kind without a case here has no rule
// beyond its series and its numbers, which RequestRefusal tests before this call.
TRequestRefusal CommandRefusal(const TRequestFile& rf, int kind, const std::string& s, int orvType)
{
    switch (kind) {
    case REQ_REMOTE_START: {
        // Only the low four bits select sub-recorders: SubOrvs=16 selects none and is refused,
        // while 17 passes through its lowest bit.
        if ((Integer(rf, s, "SubOrvs", 0) & 15) == 0)
            return KeyRefusal(rf, 1, CTRL_REMOTE_MASK, "SubOrvs", s);
        // The TC57 command carries the duration in hundredths on 16 bits.
        const int32_t duration = Integer(rf, s, "Duration", 0);
        // Dividing by 10 turns the key's value into hundredths. 655359 gives 65535 and still fits
        // 16 bits, 655360 gives 65536 and is refused. A Kite has no upper limit here; zero and
        // negative values are refused for all series.
        if (duration <= 0 || (orvType != ORV_TYPE_KITE && duration / 10 > 0xFFFF))
            return KeyRefusal(rf, 1, CTRL_REMOTE_DURATION, "Duration", s);
        break;
    }
    case REQ_RELEASE_DFR_RECORD: {
        // The default of -1 makes a missing record number fail the same test as a negative one.
        if (Integer(rf, s, "RecordNum", -1) < 0)
            return KeyRefusal(rf, 5, CTRL_RELEASE_RECORD, "RecordNum", s);
        const int32_t sub = Integer(rf, s, "SubOrvNum", -1);
        if (sub < 0 || sub > 5)
            return KeyRefusal(rf, 5, CTRL_RELEASE_SUBORV, "SubOrvNum", s);
        // Origin may be left out, since its default of 1 is one of the two accepted values.
        const int32_t origin = Integer(rf, s, "Origin", 1);
        if (origin != 1 && origin != 3)
            return KeyRefusal(rf, 5, CTRL_RELEASE_ORIGIN_KEY, "Origin", s);
        break;
    }
    case REQ_DELETE_HDU_BETWEEN_DATES: {
        // As with a release, the default of -1 refuses a missing sub-recorder, so an erase does
        // not fall back to sub-recorder 0.
        const int32_t sub = Integer(rf, s, "SubOrvNum", -1);
        if (sub < 0 || sub > 5)
            return KeyRefusal(rf, 5, CTRL_DELETE_SUBORV, "SubOrvNum", s);
        // The erase needs both dates: none is no range.
        if (rf.TIniFile::ReadString(s, "FromDate", "").empty())
            return KeyRefusal(rf, 5, CTRL_DELETE_FROM, "FromDate", s);
        if (rf.TIniFile::ReadString(s, "ToDate", "").empty())
            return KeyRefusal(rf, 5, CTRL_DELETE_TO, "ToDate", s);
        break;
    }
    case REQ_SEND_PARAMS: {
        // Anything but "-" is a refusal, the empty text included, so the comparison must not
        // become a test for an empty string.
        if (const std::string wrong =
                SubOrvsToUpdateRefusal(rf.TIniFile::ReadString(s, "SubOrvsToUpdate", ""));
            wrong != "-") {
            TRequestRefusal r = KeyRefusal(rf, 5, CFG_SUBORVS_KEY, "SubOrvsToUpdate", s);
            r.Text += wrong;
            return r;
        }
        // Bit 0 of ConfigFiles is not allowed in a parameter send; the other bits are not judged
        // here.
        if (Integer(rf, s, "ConfigFiles", 0) & 1)
            return KeyRefusal(rf, 5, CFG_PARAMS_SYSTEM, "ConfigFiles", s);
        break;
    }
    case REQ_RESET_ORV: {
        // The default of 0 is neither accepted code, so a missing CommandCode is refused along
        // with values outside 1 and 2.
        const int32_t code = Integer(rf, s, "CommandCode", 0);
        if (code != 1 && code != 2)
            return KeyRefusal(rf, 1, CTRL_RESET_CODE, "CommandCode", s);
        break;
    }
    default: break;
    }
    return TRequestRefusal();
}

} // namespace

// Tests the keys that identify a record; requests of other kinds pass at once. A Kite is held to
// its origin and not to a sub-recorder number, the other series to a sub-recorder from 0 to 5 and
// not to an origin.
TRequestRefusal RecordKeysRefusal(const TRequestFile& rf, unsigned n, int orvType)
{
    const std::string s = Section(n);
    if (Integer(rf, s, "RequestType", -1) != REQ_GET_DFR_RECORD)
        return TRequestRefusal();
    const bool kite = orvType == ORV_TYPE_KITE;
    if (Integer(rf, s, "RecordNum", -1) < 0)
        return KeyRefusal(rf, 5, REC_NO_NUMBER, "RecordNum", s);
    const int32_t sub = Integer(rf, s, "SubOrvNum", -1);
    if (!kite && (sub < 0 || sub > 5))
        return KeyRefusal(rf, 5, REC_BAD_SUBORV, "SubOrvNum", s);
    // The default of 1 is not valid for a Kite, so a Kite request has to name Origin 5 or 6
    // itself.
    const int32_t origin = Integer(rf, s, "Origin", 1);
    if (kite && origin != 5 && origin != 6)
        return KeyRefusal(rf, 5, REC_BAD_ORIGIN, "Origin", s);
    return TRequestRefusal();
}

// Always throws, so it is to be called only for a refusal that is set. The trace is written first
// and is the one place here where Detail appears; the exception's message holds Text alone.
void TRequestRefusal::Raise(const TRequestFile& requestFile) const
{
    CORVANE_TRACE('W') << "Request file " << requestFile.FileName() << " refused: " << Text
                       << (Detail.empty() ? std::string() : "; " + Detail);
    // The file exception takes the file name and a last argument of 0; Kind is used only by the
    // log exception below.
    if (File) {
        EOrv32FileException e(requestFile.FileName().c_str(), Number, Code, 0);
        e.Message = Text;
        throw e;
    }
    EOrv32LogException e(Kind, Number, Code);
    e.Message = Text;
    throw e;
}

// Sets value in all cases and returns false only for a text that is no number. A missing or blank
// key gives the default and true. The refusal pointer may be null when the caller needs no text.
bool ReadIntegerKey(const TIniFile& file, const std::string& section, const std::string& key, int32_t def,
                    int32_t& value, std::string* refusal)
{
    // The profile reader gives the default for a text that is no number:
    // two defaults that differ tell it from a number.
    const int32_t a = file.ReadInteger(section, key, 0);
    const int32_t b = file.ReadInteger(section, key, 1);
    const std::string text = file.ReadString(section, key, "");
    // "12" reads as 12 both times and is taken. "abc" reads as 0 and then 1, so it is refused. A
    // missing key also reads as 0 and 1, but its empty text turns it into the default.
    if (a == b || text.find_first_not_of(" \t") == std::string::npos) {
        value = a == b ? a : def;
        return true;
    }
    if (refusal)
        *refusal = KeyValueText(key, text, " is not a number");
    value = def;
    return false;
}

// The names are lower-case phrases because they are set into the middle of messages. A kind
// without a name gives an empty text.
std::string RequestKindName(int kind)
{
    switch (kind) {
    case REQ_GET_DIRECTORY: return "record directory";
    case REQ_GET_DFR_RECORD: return "record";
    case REQ_REMOTE_START: return "remote start";
    case REQ_SEND_CONFIG: return "configuration send";
    case REQ_GET_CONFIG: return "configuration get";
    case REQ_GET_STATUS: return "recorder status";
    case REQ_GET_DATETIME: return "clock read";
    case REQ_SEND_DATETIME: return "clock set";
    case REQ_SEND_PARAMS: return "parameter send";
    case REQ_CHECK_HDU: return "disk check";
    case REQ_DELETE_HDU_BETWEEN_DATES: return "erase records between dates";
    case REQ_RELEASE_DFR_RECORD: return "record release";
    case REQ_RESET_ORV: return "recorder reset";
    case REQ_GET_PQPERIODIC: return "PQ periodic data";
    case REQ_GET_PQEVENTS: return "PQ events";
    case REQ_GET_PQCONFIG: return "PQ configuration";
    default: return std::string();
    }
}

namespace {

// A value of the file that holds a NUL or another control character: the
// readers of numbers and names would end it there ("RecordNum=5<NUL>7"
// would be record 5).
TRequestRefusal ControlCharacterRefusal(const TRequestFile& rf)
{
    // Looks at the values of all sections, known or not, and stops at the first hit. Section and
    // key names themselves are not tested.
    std::vector<std::string> sections;
    rf.ReadSections(sections);
    for (const std::string& section : sections) {
        std::vector<std::string> keys;
        rf.ReadSection(section, keys);
        for (const std::string& key : keys) {
            const std::string value = rf.TIniFile::ReadString(section, key, "");
            // The loop runs over the string's full size, so it sees what follows a NUL. "5<NUL>7"
            // is reported at character 2, counted in bytes from 1.
            for (size_t i = 0; i < value.size(); ++i) {
                // Taken as unsigned, bytes from 0x80 up pass, so accented names are accepted; as
                // negative chars they would fall below 0x20. The tab is the one control character
                // allowed.
                const unsigned char ch = static_cast<unsigned char>(value[i]);
                if ((ch >= 0x20 && ch != 0x7F) || ch == '\t')
                    continue;
                char code[8];
                std::snprintf(code, sizeof code, "%02X", ch);
                return Refusal(REQ_FILE_CONTROL_CHARACTER, ERR_REQ_FILE_KEY, 5,
                               "[" + section + "] " + key + ": its value holds a control character (" +
                                   (ch == 0 ? std::string("NUL") : "byte " + std::string(code)) +
                                   ") at character " + std::to_string(i + 1),
                               true);
            }
        }
    }
    return TRequestRefusal();
}

} // namespace

// Control characters come first because the steps after them read numbers and names that such a
// byte could cut short. Then the count is settled, as the walk over the request sections depends
// on it.
TRequestRefusal StructureRefusal(const TRequestFile& rf)
{
    if (const TRequestRefusal r = ControlCharacterRefusal(rf))
        return r;
    // Count errors are marked as file refusals: without a valid count the file as a whole cannot
    // be used.
    const auto count = [](const std::string& text) {
        return Refusal(LINK_BAD_REQUEST_COUNT, ERR_REQ_FILE_KEY, 5, text, true);
    };
    if (!rf.SectionExists("General"))
        return count("[General] is missing: its NbRequest counts the requests (1 to " +
                     std::to_string(MAX_REQUEST_RESULTS) + ")");
    int32_t requests = 0;
    if (!rf.ValueExists("General", "NbRequest") ||
        rf.TIniFile::ReadString("General", "NbRequest", "").empty())
        return count("[General] NbRequest missing (1 to " + std::to_string(MAX_REQUEST_RESULTS) + ")");
    // The default of -1 lies outside the range, so a value of blanks, which counts as no text, is
    // caught by the range test below.
    if (!ReadIntegerKey(rf, "General", "NbRequest", -1, requests))
        return count(NotANumber("[General] ", rf, "General", "NbRequest"));
    if (requests < 1 || requests > MAX_REQUEST_RESULTS)
        return count(Fit(OrvCommon::GetErrorText(ERR_REQ_FILE_KEY) + ": NbRequest=",
                         rf.TIniFile::ReadString("General", "NbRequest", ""),
                         " (1 to " + std::to_string(MAX_REQUEST_RESULTS) + ")"));
    // Requests are visited in order and the first bad one is reported. Sections numbered above
    // NbRequest are not looked at here; UnreadKeys reports them.
    for (int32_t n = 1; n <= requests; ++n) {
        const std::string section = Section(static_cast<unsigned>(n));
        const auto kind = [&](const std::string& what) {
            return Refusal(LINK_BAD_REQUEST_KIND, ERR_BAD_COMMAND, 0, "[" + section + "] " + what);
        };
        if (!rf.SectionExists(section))
            return kind("is missing (NbRequest=" + std::to_string(requests) + ")");
        if (!rf.ValueExists(section, "RequestType") ||
            rf.TIniFile::ReadString(section, "RequestType", "").empty()) {
            // A misspelt key is the likely cause: the section's first key
            // that is none of its kind's is named.
            std::vector<std::string> keys;
            rf.ReadSection(section, keys);
            // A key that belongs to some other kind is not named, only one that no kind has, such
            // as "RequestTyp".
            const auto other = std::find_if(keys.begin(), keys.end(),
                                            [](const std::string& key) { return !IsRequestKey(key); });
            if (other == keys.end())
                return kind("RequestType missing");
            // The key name comes from the file and can have any length, so it goes through Fit.
            return Refusal(LINK_BAD_REQUEST_KIND, ERR_BAD_COMMAND, 0,
                           Fit("[" + section + "] RequestType missing (it has ", *other, ")"));
        }
        int32_t type = 0;
        if (!ReadIntegerKey(rf, section, "RequestType", -1, type))
            return Refusal(LINK_BAD_REQUEST_KIND, ERR_BAD_COMMAND, 0,
                           NotANumber("[" + section + "] ", rf, section, "RequestType"));
        // A RequestType of blanks reads as -1 and ends here too, because -1 has no row in the
        // table.
        if (!FindKind(type))
            return kind("RequestType=" + std::to_string(type) + " is no kind of request");
    }
    return TRequestRefusal();
}

namespace {

bool IsPqKind(int32_t kind)
{
    return kind == REQ_GET_PQPERIODIC || kind == REQ_GET_PQEVENTS || kind == REQ_GET_PQCONFIG;
}

// Some request of the order is one that reads the key.
bool OrderReads(const TRequestFile& rf, bool (*reads)(const TRequestFile&, const std::string&, int32_t))
{
    // The test is a plain function pointer, so the lambdas passed in cannot capture; they get the
    // file, the section name and the kind instead.
    const int32_t requests = Integer(rf, "General", "NbRequest", 0);
    // The second bound keeps the walk short even if NbRequest holds a number above the accepted
    // maximum.
    for (int32_t n = 1; n <= requests && n <= MAX_REQUEST_RESULTS; ++n) {
        const std::string s = Section(static_cast<unsigned>(n));
        if (reads(rf, s, Integer(rf, s, "RequestType", -1)))
            return true;
    }
    return false;
}

} // namespace

// Checks the keys that all requests of an order share. A key is tested only if the chosen link or
// some request of the order reads it, so a bad leftover value of another link type does not stop
// the order.
TRequestRefusal LinkKeyRefusal(const TRequestFile& rf)
{
    // The nominal frequency is read by the PQ requests and by the record
    // conversions to COMTRADE; the PQDIF keys by the PQ requests.
    const bool pq =
        OrderReads(rf, [](const TRequestFile&, const std::string&, int32_t kind) { return IsPqKind(kind); });
    const bool frequency =
        pq || OrderReads(rf, [](const TRequestFile& f, const std::string& s, int32_t kind) {
            const int32_t options = Integer(f, s, "OptionFlags", 0);
            return kind == REQ_GET_DFR_RECORD && (options == 1 || options == 2);
        });
    if (frequency)
        if (const TRequestRefusal r = NumberRefusal(rf, "Device", "NominalFrequency", 0, 5))
            return r;
    const std::string c = "ConnectionParam";
    // A bad access type concerns the whole order, so the refusal is copied and marked as one of
    // the file. The copy is needed because r is const.
    if (const TRequestRefusal r = NumberRefusal(rf, c, "AccessType", LINK_BAD_ACCESS_TYPE, 5)) {
        TRequestRefusal file = r;
        file.File = true;
        return file;
    }
    const int32_t access = Integer(rf, c, "AccessType", 0);
    if (access == ACCESS_RAS) {
        // The dial-up link is a Kite's (its MMS over the dial-up line).
        if (Integer(rf, "Device", "DeviceType", 0) != ORV_TYPE_KITE)
            return Refusal(CONN_TC57_RAS, kCodeNoDialUp, 4,
                           OrvCommon::GetErrorText(kCodeNoDialUp) +
                               ": dial-up (AccessType=3) is for a Kite recorder only");
        // The entry name must have 1 to 256 characters; a missing one reads as empty and is
        // refused.
        const std::string entry = rf.TIniFile::ReadString(c, "RasEntryName", "");
        if (entry.empty() || entry.size() > 256)
            return KeyRefusal(rf, 5, LINK_BAD_RAS_ENTRY, "RasEntryName", c);
    }
    std::vector<const char*> keys = {"HangupTimeout", "CommAddress"};
    // The serial and dial-up links are tested for a port and a rate, the others for the telephone
    // line, so a ComPort that is no number does not hinder an order over the network.
    if (access == ACCESS_SERIAL || access == ACCESS_RAS) {
        keys.push_back("BaudRate");
        keys.push_back("ComPort");
    } else {
        keys.push_back("TapiLineID");
    }
    for (const char* key : keys)
        if (const TRequestRefusal r = NumberRefusal(rf, c, key, 0, 5))
            return r;
    if (access == ACCESS_SERIAL) {
        // A missing rate counts as 19200. Zero and negative rates are refused before the cast,
        // which would turn them into large unsigned values. The table lookup answers 0 for a rate
        // the line has not.
        const int32_t rate = Integer(rf, c, "BaudRate", 19200);
        if (rate <= 0 || platform::serial::SpeedOfRate(static_cast<uint32_t>(rate)) == 0) {
            // The response's text names the line's rates nearest the value;
            // the whole list follows it in the trace and the dump tool.
            const std::vector<uint32_t> rates = platform::serial::LineRates();
            const std::string value = rf.TIniFile::ReadString(c, "BaudRate", "");
            // Finds the first rate above the value, which needs the list in ascending order. With
            // neighbours 9600 and 19200, BaudRate=10000 stops at 19200 and the element before it
            // is 9600.
            const auto above =
                std::upper_bound(rates.begin(), rates.end(), static_cast<uint32_t>(std::max(rate, 0)));
            // The two end cases come first because there is no element before the first rate and
            // none at the end to read. A negative value was raised to 0 and so gets the lowest
            // rate.
            const std::string rule =
                above == rates.begin() ? ": no line rate; the lowest is " + std::to_string(rates.front())
                : above == rates.end() ? ": no line rate; the highest is " + std::to_string(rates.back())
                                       : ": no line rate; the nearest are " + std::to_string(*(above - 1)) +
                                             " and " + std::to_string(*above);
            TRequestRefusal r =
                Refusal(REQ_FILE_BAD_BAUD_RATE, ERR_REQ_FILE_KEY, 5, Fit("BaudRate=", value, rule));
            r.Detail = "the line takes " + LineRatesText();
            return r;
        }
    }
    // The PQDIF keys are tested for a number only when the order holds a PQ request.
    for (const char* key : {"NbOfMP", "Time Bias"})
        if (pq)
            if (const TRequestRefusal r = NumberRefusal(rf, "PQDIF", key, 0, 5))
                return r;
    return TRequestRefusal();
}

// The order of the steps matters: the series first, so that keys of a request the recorder cannot
// take are not discussed, then the numbers, and the ranges last, since those read a bad number as
// its default.
TRequestRefusal RequestRefusal(const TRequestFile& rf, unsigned n, int orvType)
{
    const std::string s = Section(n);
    const int32_t kind = Integer(rf, s, "RequestType", -1);
    const KindKeys* keys = FindKind(kind);
    // An unknown kind gives no refusal here, because StructureRefusal has already named it.
    if (!keys)
        return TRequestRefusal();
    if (const TRequestRefusal r = SeriesRefusal(kind, orvType))
        return r;
    for (const IntegerKey& k : keys->integers) {
        // The status selection of a Kite is not read.
        if (kind == REQ_GET_STATUS && orvType == ORV_TYPE_KITE)
            break;
        // The group mask is read when the groups are those it selects.
        if (kind == REQ_GET_DFR_RECORD && std::string(k.name) == "GroupsSelected" &&
            Integer(rf, s, "Groups", 0) != 1)
            continue;
        // The refusal takes the key's own number where the table has one, and the log kind of the
        // request's row.
        if (const TRequestRefusal r = NumberRefusal(rf, s, k.name, k.number, keys->logKind))
            return r;
    }
    if (kind == REQ_GET_DFR_RECORD)
        return RecordRefusal(rf, s, orvType);
    return CommandRefusal(rf, kind, s, orvType);
}

// Returns one line for each unknown section and for each key that its section's kind does not
// read. The result is a list of notes, not a refusal, so the caller decides what to do with it.
std::vector<std::string> UnreadKeys(const TRequestFile& rf)
{
    std::vector<std::string> out;
    std::vector<std::string> sections;
    rf.ReadSections(sections);
    const int32_t requests = Integer(rf, "General", "NbRequest", 0);
    for (const std::string& section : sections) {
        std::vector<const char*> known;
        std::string where = "[" + section + "]";
        bool isKnown = false;
        for (const SectionKeys& f : FixedSections())
            if (SameName(section, f.section)) {
                isKnown = true;
                known = f.integers;
                known.insert(known.end(), f.others.begin(), f.others.end());
            }
        const std::string lower = Lower(section);
        // Splits a name such as "request12" into its stem and 12. "request" alone, "request01" and
        // numbers of more than four digits do not match, the last so that stoi cannot overflow. On
        // failure k keeps its value.
        const auto numbered = [&](const std::string& stem, int32_t& k) {
            if (lower.compare(0, stem.size(), stem) != 0 || lower.size() == stem.size())
                return false;
            const std::string digits = lower.substr(stem.size());
            if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 4 ||
                (digits.size() > 1 && digits[0] == '0'))
                return false;
            k = std::stoi(digits);
            return true;
        };
        int32_t k = 0;
        // Circuit sections are accepted with any number from 0, while request sections below must
        // lie between 1 and NbRequest.
        if (!isKnown && numbered("circuit", k)) {
            isKnown = true;
            known.push_back("CircuitName");
            for (const char* ratio : HarlVontar::MpRatioKeys)
                known.push_back(ratio);
        } else if (!isKnown && numbered("request", k) && k >= 1 && k <= requests) {
            const int32_t kind = Integer(rf, section, "RequestType", -1);
            const KindKeys* keys = FindKind(kind);
            if (!keys)
                continue; // the kind's own refusal names it
            isKnown = true;
            // The password check and the record conversion read the dates of
            // every request.
            known.insert(known.end(), {"RequestType", "FromDate", "ToDate"});
            for (const IntegerKey& i : keys->integers)
                known.push_back(i.name);
            known.insert(known.end(), keys->others.begin(), keys->others.end());
            where += " (" + RequestKindName(kind) + ")";
        }
        if (!isKnown) {
            // The number is parsed again to tell a request beyond the count from a foreign
            // section: with NbRequest=3, a section Request5 gets the count added as a hint.
            out.push_back("[" + section + "]: not a section of a request file" +
                          (numbered("request", k) ? " (NbRequest=" + std::to_string(requests) + ")" : ""));
            continue;
        }
        std::vector<std::string> present;
        rf.ReadSection(section, present);
        // The keys are taken as present in the file and compared without case, so a different
        // spelling in capitals is not reported.
        for (const std::string& key : present) {
            const bool read = std::any_of(known.begin(), known.end(),
                                          [&](const char* name) { return SameName(key, name); });
            if (!read)
                out.push_back(key + ": not a key of " + where);
        }
    }
    return out;
}

// Joins the rates with single spaces in the order of the list; LinkKeyRefusal puts the result into
// a refusal's Detail.
std::string LineRatesText()
{
    std::string out;
    for (uint32_t rate : platform::serial::LineRates())
        out += (out.empty() ? "" : " ") + std::to_string(rate);
    return out;
}
