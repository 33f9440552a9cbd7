/*
 * Checks a request file before its order runs and words each refusal. The checks return a
 * TRequestRefusal, an empty one meaning nothing to refuse, and stop at the first fault found.
 * StructureRefusal belongs first: it proves the request count, the numbered sections and their
 * kinds, which LinkKeyRefusal and RequestRefusal then read with plain defaults and without a
 * complaint of their own. Raise turns a refusal into the exception that carries it. UnreadKeys
 * stands apart: it refuses nothing and lists the sections and keys that no table here knows. The
 * key tables of the request kinds drive most of this.
 */
#include "src/cpp/orders/RequestCheck.h"

#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/ports/Ports.h"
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

std::string Lower(std::string s)
{
    // The cast to unsigned char is needed: std::tolower is undefined for a negative value, which a
    // byte above 0x7F would be where char is signed.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Section and key names are compared without regard to case, so "nbrequest" and "NbRequest" are
// one name.
bool SameName(const std::string& a, const std::string& b)
{
    return Lower(a) == Lower(b);
}

// The head and the tail whole, the middle (a value or a name as written)
// whole up to a length no request file needs.
std::string Fit(const std::string& head, const std::string& middle, const std::string& tail)
{
    // The limit applies to the middle alone, so the head and tail, which say what is wrong, are
    // never cut.
    if (middle.size() <= kValueRoom)
        return head + middle + tail;
    // The three dots count towards the room: a value of 600 characters keeps its first 509 and
    // comes out as 512.
    return head + middle.substr(0, kValueRoom - 3) + "..." + tail;
}

// A structure key of the section that holds no number, after the prefix.
std::string NotANumber(const std::string& prefix, const TRequestFile& rf, const std::string& section,
                       const std::string& key)
{
    // The value is read as a string, so that the refusal shows what was written and not the
    // default a number read would give.
    return Fit(prefix + key + " \"", rf.TIniFile::ReadString(section, key, ""), "\" is not a number");
}

// The keys of the sections every order has, and which of them are integers.
struct SectionKeys {
    const char* section;
    // The split follows how the values are read; UnreadKeys joins both lists, since either makes a
    // key known.
    std::vector<const char*> integers;
    std::vector<const char*> others;
};

const std::vector<SectionKeys>& FixedSections()
{
    // Built on the first call and kept, so the returned reference stays valid. A key missing from
    // this table is reported by UnreadKeys.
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
    if (SameName(key, "RequestType"))
        return true;
    // The tables of all kinds are searched, because the caller asks about a section whose own kind
    // is not known.
    for (const TRequestKind* k : RequestKinds()) {
        for (const TIntegerKey& i : k->Integers)
            if (SameName(key, i.Name))
                return true;
        for (const char* other : k->Others)
            if (SameName(key, other))
                return true;
    }
    return false;
}

std::string Section(unsigned n)
{
    return "Request" + std::to_string(n);
}

// The kind becomes the first argument of the log exception in Raise; a true file flag makes Raise
// throw the file exception instead, which does not carry the kind.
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
    // A missing or blank key counts as readable and takes the default, so only text that is
    // present and no number is refused.
    if (ReadIntegerKey(rf, section, key, 0, value, &text))
        return TRequestRefusal();
    // A key without a failure number of its own passes 0 and gets the general
    // REQ_FILE_NOT_A_NUMBER.
    return Refusal(number ? number : REQ_FILE_NOT_A_NUMBER, ERR_REQ_FILE_KEY, kind, text);
}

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
TRequestRefusal SeriesRefusal(const TRequestKind& k, int orvType)
{
    const TSeriesRule& r = k.Series;
    // Takers holds one bit per recorder series, at the position of its type number, and 0 means
    // that the kind is not limited. A type of 2, for example, is tested with the mask 4.
    if (r.Takers == 0 || (r.Takers & (1 << orvType)) != 0)
        return TRequestRefusal();
    std::string takers;
    // The series that do take the kind are listed with commas, so the refusal also tells which
    // recorder the request would suit.
    for (int t : {ORV_TYPE_LARK, ORV_TYPE_WREN, ORV_TYPE_KITE})
        if (r.Takers & (1 << t))
            takers += (takers.empty() ? "" : ", ") + std::string(SeriesName(t));
    const std::string what = RequestKindName(k.Kind) + " (RequestType=" + std::to_string(k.Kind) +
                             ") is not for a " + SeriesName(orvType) + " (" + takers + ")";
    const std::string head = OrvCommon::GetErrorText(r.Code) + ": ";
    return Refusal(r.Number, r.Code, r.LogKind, head + what);
}

} // namespace

// Gives other code the builder that the checks here use.
TRequestRefusal TRequestRefusal::Of(int number, int code, int kind, const std::string& text, bool file)
{
    return Refusal(number, code, kind, text, file);
}

TRequestRefusal TRequestRefusal::ForKey(const TRequestFile& rf, int kind, int number, const std::string& key,
                                        const std::string& section)
{
    return KeyRefusal(rf, kind, number, key, section);
}

TRequestRefusal TRequestRefusal::IfNotANumber(const TRequestFile& rf, const std::string& section,
                                              const std::string& key, int number, int kind)
{
    return NumberRefusal(rf, section, key, number, kind);
}

// Reads without complaint: text that is no number gives the default, so a key whose faults matter
// has to pass a number check first.
int32_t RequestInteger(const TRequestFile& rf, const std::string& section, const std::string& key,
                       int32_t def)
{
    return Integer(rf, section, key, def);
}

std::string RequestSection(unsigned n)
{
    return Section(n);
}

// Throws on every path, even for an empty refusal, so the caller tests the refusal first. Detail
// goes to the trace alone; the exception carries only Text.
void TRequestRefusal::Raise(const TRequestFile& requestFile) const
{
    CORVANE_TRACE('W') << "Request file " << requestFile.FileName() << " refused: " << Text
                       << (Detail.empty() ? std::string() : "; " + Detail);
    if (File) {
        // Message is replaced after construction in both branches, so the wording of the check,
        // which names key and value, is what the catcher sees.
        EOrv32FileException e(requestFile.FileName().c_str(), Number, Code, 0);
        e.Message = Text;
        throw e;
    }
    EOrv32LogException e(Kind, Number, Code);
    e.Message = Text;
    throw e;
}

// Returns false only for text that is present and no number. The value is set in either case, to
// the default on a refusal, and the refusal text is written only where the caller passes a string
// for it.
bool ReadIntegerKey(const TIniFile& file, const std::string& section, const std::string& key, int32_t def,
                    int32_t& value, std::string* refusal)
{
    // The profile reader gives the default for a text that is no number:
    // two defaults that differ tell it from a number.
    const int32_t a = file.ReadInteger(section, key, 0);
    const int32_t b = file.ReadInteger(section, key, 1);
    const std::string text = file.ReadString(section, key, "");
    // For "7" both reads give 7 and the value is 7. For "abc" they give 0 and 1, which is the
    // refusal. A missing or blank value also gives 0 and 1, and the search for a character other
    // than space or tab tells it apart, so the caller's default is used.
    if (a == b || text.find_first_not_of(" \t") == std::string::npos) {
        value = a == b ? a : def;
        return true;
    }
    if (refusal)
        *refusal = KeyValueText(key, text, " is not a number");
    value = def;
    return false;
}

std::string RequestKindName(int kind)
{
    const TRequestKind* k = FindRequestKind(kind);
    return k ? std::string(k->Name) : std::string();
}

namespace {

// A value of the file that holds a NUL or another control character: the
// readers of numbers and names would end it there ("RecordNum=5<NUL>7"
// would be record 5).
TRequestRefusal ControlCharacterRefusal(const TRequestFile& rf)
{
    std::vector<std::string> sections;
    rf.ReadSections(sections);
    for (const std::string& section : sections) {
        std::vector<std::string> keys;
        rf.ReadSection(section, keys);
        for (const std::string& key : keys) {
            const std::string value = rf.TIniFile::ReadString(section, key, "");
            for (size_t i = 0; i < value.size(); ++i) {
                // Without the unsigned type, bytes from 0x80 up could be negative and fall below
                // 0x20, and accented text would be refused.
                const unsigned char ch = static_cast<unsigned char>(value[i]);
                // Tab is allowed; the other bytes below 0x20, and 0x7F, are refused.
                if ((ch >= 0x20 && ch != 0x7F) || ch == '\t')
                    continue;
                char code[8];
                std::snprintf(code, sizeof code, "%02X", ch);
                // The position counts from 1: a byte 01 right after "5" is reported as "byte 01"
                // at character 2. The last argument marks this as a fault of the file.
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

TRequestRefusal StructureRefusal(const TRequestFile& rf)
{
    // This runs before any number is read, since the checks below would otherwise judge a value
    // cut short at the control character.
    if (const TRequestRefusal r = ControlCharacterRefusal(rf))
        return r;
    // The faults of the request count share one number and are refusals of the file, as no single
    // request can be blamed.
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
    // The default of -1 matters for a value of blanks only: it is not refused as text, but would
    // come out as -1 and fail the range check that follows.
    if (!ReadIntegerKey(rf, "General", "NbRequest", -1, requests))
        return count(NotANumber("[General] ", rf, "General", "NbRequest"));
    // The upper bound also limits the loop below. The refusal quotes the value as written, not as
    // converted.
    if (requests < 1 || requests > MAX_REQUEST_RESULTS)
        return count(Fit(OrvCommon::GetErrorText(ERR_REQ_FILE_KEY) + ": NbRequest=",
                         rf.TIniFile::ReadString("General", "NbRequest", ""),
                         " (1 to " + std::to_string(MAX_REQUEST_RESULTS) + ")"));
    // With NbRequest=3 the sections Request1 to Request3 must all be there. A Request4 is not
    // refused here; UnreadKeys reports it.
    for (int32_t n = 1; n <= requests; ++n) {
        const std::string section = Section(static_cast<unsigned>(n));
        // Faults of one request's section are log refusals with kind 0, not refusals of the file.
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
            const auto other = std::find_if(keys.begin(), keys.end(),
                                            [](const std::string& key) { return !IsRequestKey(key); });
            // When every key present belongs to some kind, there is no suspect to name and the
            // plain text is used.
            if (other == keys.end())
                return kind("RequestType missing");
            // The key name comes from the file and may be of any length, so it goes through Fit.
            return Refusal(LINK_BAD_REQUEST_KIND, ERR_BAD_COMMAND, 0,
                           Fit("[" + section + "] RequestType missing (it has ", *other, ")"));
        }
        int32_t type = 0;
        if (!ReadIntegerKey(rf, section, "RequestType", -1, type))
            return Refusal(LINK_BAD_REQUEST_KIND, ERR_BAD_COMMAND, 0,
                           NotANumber("[" + section + "] ", rf, section, "RequestType"));
        // Past this point each counted request has a kind in the table, which the later checks
        // rely on when they skip unknown kinds in silence.
        if (!FindRequestKind(type))
            return kind("RequestType=" + std::to_string(type) + " is no kind of request");
    }
    return TRequestRefusal();
}

namespace {

// An unknown kind reads nothing, so it answers false.
bool ReadsPqdif(int32_t kind)
{
    const TRequestKind* k = FindRequestKind(kind);
    return k && k->ReadsPqdif;
}

// Some request of the order is one that reads the key.
bool OrderReads(const TRequestFile& rf, bool (*reads)(const TRequestFile&, const std::string&, int32_t))
{
    // The test is a plain function pointer, so the lambdas passed in can capture nothing; they get
    // the file, the section and the kind as arguments. The loop is held to MAX_REQUEST_RESULTS
    // even if the count was not checked before.
    const int32_t requests = Integer(rf, "General", "NbRequest", 0);
    for (int32_t n = 1; n <= requests && n <= MAX_REQUEST_RESULTS; ++n) {
        const std::string s = Section(static_cast<unsigned>(n));
        if (reads(rf, s, Integer(rf, s, "RequestType", -1)))
            return true;
    }
    return false;
}

} // namespace

// Checks only the keys that this order will use, so a bad value in a key that no request or link
// type reads does not stop it. AccessType is settled first, as it decides which of the other link
// keys count.
TRequestRefusal LinkKeyRefusal(const TRequestFile& rf)
{
    // The nominal frequency is read by the PQ requests and by the record
    // conversions to COMTRADE; the PQDIF keys by the PQ requests.
    const bool pq = OrderReads(
        rf, [](const TRequestFile&, const std::string&, int32_t kind) { return ReadsPqdif(kind); });
    const bool frequency =
        pq || OrderReads(rf, [](const TRequestFile& f, const std::string& s, int32_t kind) {
            // ReadsFrequency is given the request's section, so the answer may depend on its keys
            // and not on the kind alone. A kind without this function does not read the frequency.
            const TRequestKind* k = FindRequestKind(kind);
            return k && k->ReadsFrequency && k->ReadsFrequency(f, s);
        });
    if (frequency)
        if (const TRequestRefusal r = NumberRefusal(rf, "Device", "NominalFrequency", 0, 5))
            return r;
    const std::string c = "ConnectionParam";
    if (const TRequestRefusal r = NumberRefusal(rf, c, "AccessType", LINK_BAD_ACCESS_TYPE, 5)) {
        // The number check leaves the file flag unset; the copy is made to set it, so that a bad
        // AccessType raises the file exception.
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
        const std::string entry = rf.TIniFile::ReadString(c, "RasEntryName", "");
        // The entry name must have 1 to 256 characters; a missing key reads as empty and is
        // refused too.
        if (entry.empty() || entry.size() > 256)
            return KeyRefusal(rf, 5, LINK_BAD_RAS_ENTRY, "RasEntryName", c);
    }
    std::vector<const char*> keys = {"HangupTimeout", "CommAddress"};
    // Serial and dial-up links have their BaudRate and ComPort checked, other links their
    // TapiLineID; a bad value in the keys of the other group is ignored.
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
        // A missing BaudRate is judged as 19200.
        const int32_t rate = Integer(rf, c, "BaudRate", 19200);
        // The sign is tested before the cast, since a negative rate would turn into a large
        // unsigned number.
        if (rate <= 0 || platform::serial::SpeedOfRate(static_cast<uint32_t>(rate)) == 0) {
            // The response's text names the line's rates nearest the value;
            // the whole list follows it in the trace and the dump tool.
            const std::vector<uint32_t> rates = platform::serial::LineRates();
            const std::string value = rf.TIniFile::ReadString(c, "BaudRate", "");
            // Finds the first rate above the value, which needs the rates in ascending order. A
            // negative value is raised to 0, so it lands before the first rate and gets the text
            // about the lowest one.
            const auto above =
                std::upper_bound(rates.begin(), rates.end(), static_cast<uint32_t>(std::max(rate, 0)));
            // If 9600 and 19200 are neighbours in the list, a value of 10000 names both. The two
            // end cases come first because there is no rate before the first or after the last to
            // read.
            const std::string rule =
                above == rates.begin() ? ": no line rate; the lowest is " + std::to_string(rates.front())
                : above == rates.end() ? ": no line rate; the highest is " + std::to_string(rates.back())
                                       : ": no line rate; the nearest are " + std::to_string(*(above - 1)) +
                                             " and " + std::to_string(*above);
            TRequestRefusal r =
                Refusal(REQ_FILE_BAD_BAUD_RATE, ERR_REQ_FILE_KEY, 5, Fit("BaudRate=", value, rule));
            // The full list is kept out of Text, so the exception message stays short.
            r.Detail = "the line takes " + LineRatesText();
            return r;
        }
    }
    // The PQDIF keys matter only when some request reads them; otherwise a bad value there passes.
    for (const char* key : {"NbOfMP", "Time Bias"})
        if (pq)
            if (const TRequestRefusal r = NumberRefusal(rf, "PQDIF", key, 0, 5))
                return r;
    return TRequestRefusal();
}

TRequestRefusal RequestRefusal(const TRequestFile& rf, unsigned n, int orvType)
{
    const std::string s = Section(n);
    const int32_t kind = Integer(rf, s, "RequestType", -1);
    const TRequestKind* keys = FindRequestKind(kind);
    // An unknown kind gives no refusal here, because StructureRefusal is the check that names it.
    if (!keys)
        return TRequestRefusal();
    // The series comes first: if the recorder cannot take the request at all, its keys are beside
    // the point.
    if (const TRequestRefusal r = SeriesRefusal(*keys, orvType))
        return r;
    for (const TIntegerKey& k : keys->Integers) {
        // A kind may say that this request does not read a certain integer on this series, and the
        // key is then left unchecked. Without such a function all its integers are checked.
        if (keys->ReadsInteger && !keys->ReadsInteger(rf, s, k.Name, orvType))
            continue;
        if (const TRequestRefusal r = NumberRefusal(rf, s, k.Name, k.Number, keys->LogKind))
            return r;
    }
    // The kind's own check runs last, so the integers this request reads are known to be numbers,
    // or blank, by then.
    return keys->OwnRefusal ? keys->OwnRefusal(rf, s, orvType) : TRequestRefusal();
}

// Returns one line of text per unknown section or key, in file order, and an empty list when
// everything is known. It helps to spot misspelt names, which the readers would silently replace
// with defaults.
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
        // Accepts the stem followed by one to four digits without a leading zero: "request12"
        // gives 12, while "request", "request012" and "request12345" do not match. The limit of
        // four digits also keeps std::stoi within range.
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
        // Circuit sections are accepted under any number of that form, whereas a request section
        // must also lie within NbRequest.
        if (!isKnown && numbered("circuit", k)) {
            isKnown = true;
            known.push_back("CircuitName");
            for (const char* ratio : HarlVontar::MpRatioKeys)
                known.push_back(ratio);
        } else if (!isKnown && numbered("request", k) && k >= 1 && k <= requests) {
            const int32_t kind = Integer(rf, section, "RequestType", -1);
            const TRequestKind* keys = FindRequestKind(kind);
            if (!keys)
                continue; // the kind's own refusal names it
            isKnown = true;
            // The password check and the record conversion read the dates of
            // every request.
            known.insert(known.end(), {"RequestType", "FromDate", "ToDate"});
            // Integer and other keys of the kind are both known here, even those that this
            // particular request would not read.
            for (const TIntegerKey& i : keys->Integers)
                known.push_back(i.Name);
            known.insert(known.end(), keys->Others.begin(), keys->Others.end());
            where += " (" + RequestKindName(kind) + ")";
        }
        if (!isKnown) {
            // With NbRequest=3 a section Request4 gets the count added, which shows why it is not
            // used.
            out.push_back("[" + section + "]: not a section of a request file" +
                          (numbered("request", k) ? " (NbRequest=" + std::to_string(requests) + ")" : ""));
            // The keys of an unknown section are not listed as well; the line for the section
            // covers them.
            continue;
        }
        std::vector<std::string> present;
        rf.ReadSection(section, present);
        for (const std::string& key : present) {
            const bool read = std::any_of(known.begin(), known.end(),
                                          [&](const char* name) { return SameName(key, name); });
            if (!read)
                out.push_back(key + ": not a key of " + where);
        }
    }
    return out;
}

// Joins the rates with single spaces, in the order the serial layer gives them.
std::string LineRatesText()
{
    std::string out;
    for (uint32_t rate : platform::serial::LineRates())
        out += (out.empty() ? "" : " ") + std::to_string(rate);
    return out;
}
