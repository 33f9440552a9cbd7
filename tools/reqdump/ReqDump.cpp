// corvane_reqdump <request file>
//
// Prints what the program reads from a request file ("corvane.req"): the
// data directory, the recorder's identity, the keys of its link, and for
// each request every key its kind uses, as written (or its default when the
// key is missing) with what the value means; the measurement points, and
// whether the protected password checks (never the password itself).  A
// value that the program would refuse is printed as "error <number> code
// <code> (<the code's text>): <what was wrong>" in its place, or marked
// "refused" in the brackets of its meaning.  Exit status: 0 when the file
// was read and no value is refused, 1 when it is refused as a whole (no such
// file, signature, data directory), 2 for a bad command line, 3 when it was
// read and a value in it is refused or a key in it is read by no request
// (listed under "Read by no request").
#include "src/cpp/base/RequestPassword.h"
#include "src/cpp/control/RemoteControl.h"
#include "src/cpp/orders/RequestCheck.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/pq/PQDataMgr.h"
#include "src/cpp/records/DfrDirectory.h"
#include "src/cpp/records/RecordRequests.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/DateTime.h"
#include "com/util/Guid.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

#include <sys/stat.h>

namespace {

// Turns a TRequestFile into a listing on standard output, with each refusal passing through one
// counter. main opens the file, prints the device and link parts, then walks the numbered
// requests, selecting each one before anything that depends on the current section is read. Keys
// described by a Key entry go through PrintKey, typed reads that can throw go through Show, and
// results of the program's own checks go through PrintRefusal. These paths report a bad value by
// calling Refused, which raises g_Refused, and main turns that count into the exit status at the
// end. An exception that is not caught around a single read ends the listing in main's outer
// handlers.
constexpr const char* kUsageLine = "usage: corvane_reqdump FILE (corvane_reqdump --help)";

// The values printed as refused.
int g_Refused = 0;

// Prints a refusal in the brackets of a value's meaning, and counts it.
std::string Refused(const std::string& text)
{
    // Hands the text back unchanged so that the call can sit inside a stream expression. It must
    // be reached only when the value really is refused, hence the conditional expressions around
    // its callers. One bad value may be counted twice, by its key line and by a later
    // PrintRefusal, which does no harm because main only tests the count for being above 0.
    ++g_Refused;
    return text;
}

// What was wrong, by the request file's error numbers.
std::string WhatWasWrong(int number)
{
    // An empty result means that this table has no words for the number, and ErrorOf then falls
    // back on the file name or the exception's own message. Number 0, which ErrorOf uses for an
    // exception that is not an EOrv32Exception, is meant to end there too.
    switch (number) {
    case REQ_FILE_BAD_TYPE: return "[Signature] FileType is not \"Request\"";
    case REQ_FILE_BAD_VERSION: return "[Signature] FileVersion is not 1";
    case REQ_FILE_BAD_FOLDER: return "the folder does not exist";
    case REQ_FILE_BAD_GUID: return "EquipmentGUIDString is not a GUID";
    case REQ_FILE_BAD_SERIAL: return "DeviceSN is missing or outside 1..65535";
    case REQ_FILE_BAD_DEVICE_TYPE: return "DeviceType is not 1 (Lark), 2 (Wren) or 3 (Kite)";
    case REQ_FILE_BAD_PASSWORD:
        return "the protected password does not check (its passphrase, device name, "
               "serial number or requests differ from those it was made for)";
    default: return std::string();
    }
}

std::string ErrorOf(const EAException& e)
{
    std::ostringstream out;
    // Only an EOrv32Exception carries a number. For any other EAException n is null, the number is
    // printed as 0 and the exception's message stands in the brackets in place of the code's text.
    const EOrv32Exception* n = dynamic_cast<const EOrv32Exception*>(&e);
    const int number = n ? n->GetNumber() : 0;
    // The code's own text: what was wrong is told after it.
    out << "error " << number << " code " << e.GetErrorCode() << " ("
        << (n ? OrvCommon::GetErrorText(e.GetErrorCode()) : e.Message) << ")";
    // Starts with the table's words; the branches below replace them where the message knows more,
    // or fill them in where the table has none.
    std::string what = WhatWasWrong(number);
    if (const EOrv32FileException* f = dynamic_cast<const EOrv32FileException*>(&e)) {
        // A folder, its rule or the encoding, as the program tells it (the
        // code's own text is told before it already).
        if (number == REQ_FILE_BAD_FOLDER || number == REQ_FILE_LONG_PATH ||
            (number == REQ_FILE_BAD_TYPE && e.Message.find("UTF-16") != std::string::npos)) {
            // One number can cover several causes: REQ_FILE_BAD_TYPE is also raised with a message
            // about UTF-16, where the table's words about FileType would mislead, so the message
            // wins. The code's text and ": " are cut off its front because they are already
            // printed in the brackets; a message that does not begin with them is kept whole.
            const std::string own = OrvCommon::GetErrorText(e.GetErrorCode()) + std::string(": ");
            what = e.Message.compare(0, own.size(), own) == 0 ? e.Message.substr(own.size()) : e.Message;
        } else if (what.empty())
            what = std::string("file ") + f->GetFileName();
    } else if (what.empty() && n && e.Message != OrvCommon::GetErrorText(e.GetErrorCode())) {
        // Taken only when the message differs from the code's text, since otherwise the line would
        // say the same thing twice.
        what = e.Message; // the request's own text: its key and value
    }
    // With nothing to add, the line ends after the closing bracket, without a dangling colon.
    if (!what.empty())
        out << ": " << what;
    return out.str();
}

// Runs a read and prints its value, or the error it raises.
void Show(const std::string& label, const std::function<std::string()>& read)
{
    // The label goes out before the read runs, so a refusal raised by the read lands on the same
    // line, where the value would have been.
    std::cout << label << " = ";
    try {
        // read() builds its whole text before returning, so a read that throws leaves no
        // half-printed value behind the label. The handlers keep the listing going with the next
        // key; an exception of another type passes on to the caller.
        std::cout << read() << "\n";
    } catch (const EAException& e) {
        std::cout << Refused(ErrorOf(e)) << "\n";
    } catch (const Sysutils::Exception& e) {
        std::cout << Refused("not a date or number: " + e.Message) << "\n";
    }
}

// A refusal of the program's checks before the link or the download, as
// the error it gives.
void PrintRefusal(const std::string& label, const TRequestRefusal& r)
{
    // An empty refusal means the check found nothing: no line is printed and nothing is counted,
    // so callers can pass a check's result on without testing it.
    if (!r)
        return;
    std::cout << label << " = "
              << Refused("error " + std::to_string(r.Number) + " code " + std::to_string(r.Code) + " (" +
                         OrvCommon::GetErrorText(r.Code) + "): " + r.Text +
                         (r.Detail.empty() ? std::string() : "; " + r.Detail))
              << "\n";
}

std::string GuidText(const GUID& g)
{
    std::ostringstream out;
    out << g;
    return out.str();
}

std::string DateText(TRequestFile& rf, bool from)
{
    // The read functions return false when there is no date, and date then keeps this placeholder,
    // which is not printed. Text that cannot be converted raises an exception instead, which is
    // left to the caller because the error number depends on the request kind.
    System::TDateTime date(-1.0);
    const bool present = from ? rf.ReadFromDate(date) : rf.ReadToDate(date);
    // Both cases mean "no date", but the listing tells an empty key from an absent one. The lookup
    // uses the current section, so SelectRequest must have been called for this request.
    if (!present)
        return rf.ValueExists(rf.GetCurrentSection(), from ? "FromDate" : "ToDate")
                   ? std::string("(empty: none)  [") + REQ_FILE_DATE_FORM + "]"
                   : std::string("(missing: none)  [") + REQ_FILE_DATE_FORM + "]";
    return com::util::FormatDateTime(date, "%0%%1%-%2%-%3% %4%:%5%:%6%.%7%") + "  [" + REQ_FILE_DATE_FORM +
           "]";
}

long Number(const std::string& text, bool& ok)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    // Base 0 takes the notation from the prefix: "255" is decimal, "0xFFFF" gives 65535, and a
    // leading 0 means octal, so "010" gives 8.
    const long v = std::strtol(text.c_str(), &end, 0);
    // The whole text must be used up: "12x" stops at the x and fails. The empty test is needed as
    // well, because for "" strtol stops at once on the terminating null, which would otherwise
    // pass as a complete number.
    ok = !text.empty() && end && *end == '\0' && errno == 0;
    return v;
}

// What a coded value means: the value's text (as written) to words.
using Meaning = std::function<std::string(long)>;

// The numbers (from 1) of the bits set, after the singular or plural word.
std::string Bits(long v, int count, const char* one, const char* many)
{
    std::string out;
    int n = 0;
    // Bits at or above count are ignored. With count 8, v = 5 has bits 0 and 2 set and gives
    // "sub-recorders 1, 3"; v = 4 gives "sub-recorder 3"; v = 0 or 0x100 gives "no sub-recorders".
    for (int i = 0; i < count; ++i)
        if (v & (1L << i)) {
            out += (out.empty() ? "" : ", ") + std::to_string(i + 1);
            ++n;
        }
    return n == 0 ? std::string("no ") + many : std::string(n == 1 ? one : many) + " " + out;
}

const char* Series(int type)
{
    switch (type) {
    case 1: return "Lark";
    case 2: return "Wren";
    case 3: return "Kite";
    default: return "not a recorder type";
    }
}

// What is wrong with a value as written, or empty.
using Check = std::function<std::string(const std::string&)>;

// One row of the key tables. def does two jobs: PrintKey prints it for a missing key, and when
// decode is set it also parses it as the default number, so a row with a decoder needs a plain
// number there. The word "refused" counts as a refusal when decode returns it, but not when it
// merely stands in def or meaning. check gets the raw text and is left out of most rows, which
// then take the null default.
struct Key {
    const char* name;
    const char* def;     // the default when the key is missing
    const char* meaning; // what the key is
    Meaning decode;      // what a value means, or none
    Check check = nullptr;
};

// Prints one key of a section: its value as written, or its default, and
// what it means.
void PrintKey(const TRequestFile& rf, const std::string& section, const Key& k, const char* indent = "  ")
{
    const bool present = rf.ValueExists(section, k.name);
    // The call is qualified to get TIniFile's own read of a named section, giving the text as it
    // stands in the file. A missing key and an empty one both yield "", which is why presence is
    // asked for separately.
    const std::string text = rf.TIniFile::ReadString(section, k.name, "");
    std::cout << indent << k.name << " = ";
    if (present)
        std::cout << text;
    else
        std::cout << "(missing: " << k.def << ")";
    std::cout << "  [" << k.meaning;
    if (k.decode) {
        // The value as the program reads it; a missing or empty one is the
        // default.
        bool ok = false;
        // For a def in words, ok is false and v is 0; the test below then keeps that 0 from being
        // explained as if it were a real default.
        long v = Number(k.def, ok);
        int32_t read = 0;
        // The number is read again by ReadIntegerKey rather than taken from Number, so that the
        // meaning describes the value the program would use.
        const bool number = ReadIntegerKey(rf, section, k.name, static_cast<int32_t>(v), read);
        // A meaning needs a real number behind it: either def is numeric, or the file holds some
        // text. For a missing RecordNum, def "-1" parses, so decode(-1) runs and the line shows
        // the default's meaning, here a refusal.
        if (number && (ok || (present && !text.empty()))) {
            const std::string meaning = k.decode(read);
            // The word "refused" in the decoder's text is the signal to count it. A decoder added
            // to the tables must use that word for values the program refuses, and avoid it for
            // the others, or the exit status will be wrong.
            std::cout << ": " << (meaning.find("refused") != std::string::npos ? Refused(meaning) : meaning);
        } else if (!number) {
            std::cout << ": " << Refused("not a number, refused");
        }
    }
    // Runs only for a key that is in the file; a missing key is never checked here, even when its
    // default could fail.
    if (k.check && present) {
        const std::string wrong = k.check(text);
        if (!wrong.empty())
            std::cout << ": " << Refused("refused: " + wrong);
    }
    std::cout << "]\n";
}

Meaning SubRecorder()
{
    // The file counts sub-recorders from 0 and the listing from 1: a written 0 prints
    // "sub-recorder 1" and 5 prints "sub-recorder 6". A missing SubOrvNum has the default -1,
    // which falls outside the range and is therefore counted as refused.
    return [](long v) {
        return v >= 0 && v <= 5 ? "sub-recorder " + std::to_string(v + 1)
                                : std::string("outside 0..5, refused");
    };
}

Meaning SubRecorderMask()
{
    // Looks at the low 8 bits only, so the default 255 lists sub-recorders 1 to 8.
    return [](long v) { return Bits(v, 8, "sub-recorder", "sub-recorders"); };
}

const std::vector<Key>& KeysOfKind(int kind)
{
    // The tables are built once and returned by reference, so they are shared by all requests of a
    // kind; a caller that adjusts a row must work on a copy, as main does. Row order is print
    // order. Kinds without a table, such as the two PQ kinds, get this empty one, and main prints
    // their Option itself.
    static const std::vector<Key> none;
    static const std::vector<Key> directory = {
        {"Origin", "1", "where the records lie",
         [](long v) {
             // An unlisted origin is shown by its number without the word "refused", so this row
             // alone does not affect the exit status.
             return v == 1   ? std::string("memory (Lark, Wren)")
                    : v == 3 ? std::string("hard disk (Lark, Wren)")
                             : "origin " + std::to_string(v);
         }},
        {"SubOrvs", "255", "sub-recorders to list", SubRecorderMask()},
        {"Filters", "7", "record classes listed (0 only with the pipe IPC or /Event+)", nullptr},
    };
    static const std::vector<Key> record = {
        {"RecordNum", "-1", "record number",
         [](long v) {
             // The default -1 is itself negative, so leaving the key out is reported as a refusal
             // just like writing a negative number.
             return v < 0 ? std::string("negative, refused (56002)") : "record " + std::to_string(v);
         }},
        {"SubOrvNum", "-1", "sub-recorder of a Lark or Wren, 0 to 5", SubRecorder()},
        {"Origin", "1", "where the record lies",
         [](long v) {
             switch (v) {
             case 1: return std::string("memory (Lark, Wren)");
             case 3: return std::string("hard disk, with its own parameter file (Lark, Wren)");
             case 5: return std::string("directory Orvdir (Kite)");
             case 6: return std::string("second directory Orvdir_c (Kite)");
             default: return "origin " + std::to_string(v) + " (a Kite takes only 5 or 6)";
             }
         }},
        {"Groups", "0", "channel groups, 0 to 3 (1: those of GroupsSelected)", nullptr},
        {"GroupsSelected", "-1", "group mask, read when Groups is 1", nullptr},
        {"FirstSample", "0", "first sample (0: from the start)", nullptr},
        {"LastSample", "0", "last sample (0: to the end)", nullptr},
        {"OptionFlags", "0", "output",
         [](long v) {
             // main reads this key again to decide on related keys: 1 and 2 make it check
             // FileName, and 3 makes it print ExportPath. Values outside 0 to 3 are counted as
             // refused through the wording.
             switch (v) {
             case 0: return std::string("the raw download only");
             case 1: return std::string("COMTRADE, text data file");
             case 2: return std::string("COMTRADE, binary data file");
             case 3: return std::string("PQDIF into [PQDIF] ExportPath");
             default: return std::string("refused (56008)");
             }
         }},
        {"FileName", "the record number", "name of the COMTRADE pair (OptionFlags 1 and 2)", nullptr},
    };
    static const std::vector<Key> remoteStart = {
        {"SubOrvs", "0", "sub-recorders to start (bits 0 to 3)", SubRecorderMask()},
        {"Duration", "0", "length of the recording in ms, above 0", nullptr},
        {"GetRecord", "0", "bit 0: wait for the record", nullptr},
    };
    static const std::vector<Key> configSend = {
        {"ConfigFiles", "0xFFFF", "files sent (Wren bits: 0 system and sub-recorders, 1-4, 6, 7 item files)",
         nullptr},
        {"ClearFlags", "0", "sub-recorders cleared in idle mode (bit 0 only in technician mode)", nullptr},
        {"OptionFlags", "0", "bits 0 and 1", nullptr},
    };
    static const std::vector<Key> configGet = {
        {"ConfigFiles", "0xFFFF",
         "files fetched (Wren bits: 0 system and sub-recorders, 1-4, 6, 7 item files, "
         "8 the PQ code)",
         nullptr},
        {"OptionFlags", "0",
         "Wren bit 0: parameters first; Kite bit 0 every code file, bit 1 the status file", nullptr},
    };
    static const std::vector<Key> status = {
        {"SubOrvs", "255", "sub-recorders (not for a Kite)", SubRecorderMask()},
        {"Statuses", "0xFFFF", "status sections collected (not for a Kite)", nullptr},
    };
    static const std::vector<Key> params = {
        {"SubOrvsToUpdate", "none, refused (53411)",
         "hex, 8 bytes a sub-recorder from the first, at most 6: byte 1 the letter A-Z (41-5A) of its "
         "file MODIF.<n><letter> (n the sub-recorder from 0), 00 for none; byte 2 flags (bit 1 or 2: "
         "the speed and prefault command after the file, bytes 2 to 8 its data)",
         nullptr},
        {"PqCardsToUpdate", "0", "PQ cards sent their MODIFPQ.n file",
         [](long v) { return Bits(v, 8, "card", "cards"); }},
        {"ConfigFiles", "0", "configuration files sent after the parameters (bit 0 refused)", nullptr},
        {"OptionFlags", "0", "bit 3: idle mode around the send", nullptr},
    };
    static const std::vector<Key> checkDisk = {
        {"CommandCode", "0",
         "disk check operation, not 0; bit 7 an option (2 needs technician mode on a Wren)", nullptr},
    };
    static const std::vector<Key> eraseDates = {
        {"SubOrvNum", "-1", "sub-recorder, 0 to 5 (Wren only)", SubRecorder()},
    };
    static const std::vector<Key> release = {
        {"RecordNum", "-1", "record number (Wren only)", nullptr},
        {"SubOrvNum", "-1", "sub-recorder, 0 to 5", SubRecorder()},
        {"Origin", "1", "1 release in memory, 3 erase from the disk", nullptr},
    };
    static const std::vector<Key> reset = {
        {"CommandCode", "0", "Kite only",
         [](long v) {
             // The default 0 is neither of the two commands, so a reset request without
             // CommandCode is shown as refused.
             return v == 1   ? std::string("warm reset")
                    : v == 2 ? std::string("back up the current configuration")
                             : std::string("refused (52511)");
         }},
    };
    // A kind added here may also need an entry in KindUsesFolder, KindUsesDates and
    // DateErrorNumber, since DataPath and the dates are printed by main and not from these tables.
    switch (kind) {
    case REQ_GET_DIRECTORY: return directory;
    case REQ_GET_DFR_RECORD: return record;
    case REQ_REMOTE_START: return remoteStart;
    case REQ_SEND_CONFIG: return configSend;
    case REQ_GET_CONFIG: return configGet;
    case REQ_GET_STATUS: return status;
    case REQ_SEND_PARAMS: return params;
    case REQ_CHECK_HDU: return checkDisk;
    case REQ_DELETE_HDU_BETWEEN_DATES: return eraseDates;
    case REQ_RELEASE_DFR_RECORD: return release;
    case REQ_RESET_ORV: return reset;
    default: return none;
    }
}

std::string KindText(int kind)
{
    // -1 is the default main uses when RequestType is absent, so it is told as missing. main
    // searches the returned text for "refused" to count it, so the refusing cases must keep that
    // word.
    switch (kind) {
    case REQ_RESET_ORV: return RequestKindName(kind) + " (Kite)";
    case -1: return "missing, refused (52012)";
    default: {
        const std::string name = RequestKindName(kind);
        return name.empty() ? "unknown kind, refused (52012)" : name;
    }
    }
}

bool KindUsesFolder(int kind)
{
    // Decides whether main prints DataPath for the request; for other kinds the key is left out of
    // the listing.
    return kind == REQ_GET_DIRECTORY || kind == REQ_GET_DFR_RECORD || kind == REQ_SEND_CONFIG ||
           kind == REQ_GET_CONFIG || kind == REQ_SEND_PARAMS || kind == REQ_GET_PQPERIODIC ||
           kind == REQ_GET_PQEVENTS;
}

// The number a kind's request fails with when its date is wrong.
int DateErrorNumber(int kind, bool from)
{
    // Erasing and listing have separate numbers for the start and the end date; the other kinds
    // share one number for both, so from makes no difference to them.
    switch (kind) {
    case REQ_GET_DIRECTORY: return from ? DIR_KITE_FROM_DATE : DIR_KITE_TO_DATE;
    case REQ_DELETE_HDU_BETWEEN_DATES: return from ? CTRL_DELETE_FROM : CTRL_DELETE_TO;
    default: return PQ_DIR_TIME_INVALID;
    }
}

bool KindUsesDates(int kind)
{
    // For these kinds main prints both FromDate and ToDate, even when they are absent, because a
    // missing date has a meaning of its own (no limit given).
    return kind == REQ_GET_DIRECTORY || kind == REQ_DELETE_HDU_BETWEEN_DATES || kind == REQ_GET_PQPERIODIC ||
           kind == REQ_GET_PQEVENTS;
}

void PrintConnection(const TRequestFile& rf, int type)
{
    const char* s = "ConnectionParam";
    std::cout << "[ConnectionParam]\n";
    // Chooses which link keys are worth printing below. A missing AccessType counts as 0, so
    // IPAddress is shown; a value outside 0 to 3 is refused on its own line and leaves only the
    // keys common to the links.
    const long access = rf.TIniFile::ReadInteger(s, "AccessType", 0);
    PrintKey(rf, s, {"AccessType", "0", "link", [](long v) {
                         switch (v) {
                         case 0: return std::string("TCP/IP to IPAddress, port CORVANE_ORV_TCP_PORT (20000)");
                         case 1: return std::string("serial line COM<ComPort> at BaudRate");
                         case 2: return std::string("modem line TapiLineID dialling PhoneNbr");
                         case 3: return std::string("dial-up entry RasEntryName");
                         default: return std::string("refused (52002)");
                         }
                     }});
    if (access == 0)
        PrintKey(rf, s,
                 {"IPAddress", "empty", "the recorder's address, at most 64 characters", nullptr,
                  [type](const std::string& v) {
                      // An empty address is passed over here rather than judged, and v itself
                      // serves as the empty "nothing wrong" text. For a non-empty one, type
                      // decides the flag given to AddressRefusal; it is captured by value, so the
                      // check does not depend on this call's parameter staying alive.
                      const std::string wrong = v.empty() ? v : AddressRefusal(v, type != ORV_TYPE_KITE);
                      return wrong.empty() ? wrong : wrong + " (52006)";
                  }});
    if (access == 1 || access == 3)
        PrintKey(rf, s, {"ComPort", "1", "COM port (CORVANE_COM_MAP maps it to a device)", nullptr});
    if (access == 1 || access == 3)
        PrintKey(rf, s, {"BaudRate", "19200", "line speed in bit/s", nullptr});
    if (access == 2)
        PrintKey(rf, s, {"TapiLineID", "1", "modem line (CORVANE_TAPI_LINES)", nullptr});
    // The number is shown for the serial, modem and dial-up links alike, not just for those that
    // dial by their description.
    if (access >= 1 && access <= 3)
        PrintKey(rf, s, {"PhoneNbr", "empty", "telephone number, at most 64 characters", nullptr});
    if (access == 2)
        PrintKey(rf, s, {"ModemConfig", "none", "the modem's configuration block in hex", nullptr});
    if (access == 3)
        PrintKey(rf, s, {"RasEntryName", "empty, refused (52007)", "dial-up phone-book entry", nullptr});
    PrintKey(rf, s, {"CommAddress", "1", "link address of the recorder in TC57 frames", nullptr});
    PrintKey(rf, s, {"UserName", "empty", "login, at most 16 characters", nullptr});
    // type is 0 when the device identity could not be read; neither this key nor Protocol is then
    // printed.
    if (type == 3) // Kite
        PrintKey(rf, s,
                 {"IEDname", "empty", "IEC 61850 name of the recorder, at most 16 characters", nullptr});
    PrintKey(rf, s, {"HangupTimeout", "0", "seconds the line stays open for a new order", nullptr});
    PrintKey(rf, s, {"Compression", "0", "record download compression, 0 to 4", nullptr});
    if (type == 2)
        PrintKey(rf, s,
                 {"Protocol", "0", "record download of a Wren: above 0 the other file transfer", nullptr});
}

int Help()
{
    std::cout << "usage: corvane_reqdump FILE\n\n"
                 "Prints what Corvane reads from the request file FILE (\"corvane.req\"): the data\n"
                 "directory, the recorder's identity, the keys of its link, and for each request\n"
                 "every key its kind uses, as written (or \"(missing: default)\") with what the\n"
                 "value means in brackets; the measurement points, and whether the protected\n"
                 "password checks (never the password).  A value the program would refuse is\n"
                 "shown as \"error N code C (text): what was wrong\".\n"
                 "Keys that no request reads are listed under \"Read by no request\".\n"
                 "Exit status: 0 read, 1 refused as a whole (no such file, signature, data\n"
                 "directory), 2 a wrong command line, 3 read with a value refused or a key\n"
                 "that no request reads.\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string arg = argc > 1 ? argv[1] : "";
    if (argc == 2 && (arg == "--help" || arg == "-h"))
        return Help();
    // A lone "-" is accepted as a file name because only longer arguments are tested for the dash;
    // "-x" is reported as an unknown option.
    if (argc != 2 || (arg.size() > 1 && arg[0] == '-')) {
        std::cerr << "corvane_reqdump: "
                  << (argc != 2 ? std::string("one request file expected") : "unknown option " + arg) << "; "
                  << kUsageLine << "\n";
        return 2;
    }
    // A file that cannot be read is not a request file of the wrong type.
    struct stat st;
    if (::stat(arg.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        const int e = errno;
        std::cout << "refused: " << arg << ": "
                  << (S_ISDIR(st.st_mode) && e == 0 ? "a folder, not a request file"
                      : e == ENOENT                 ? "no such file"
                                                    : std::strerror(e))
                  << "\n";
        return 1;
    }
    try {
        // If the constructor throws, control goes straight to the handlers at the end, so the
        // output is a single "refused" line and the status is 1.
        TRequestFile rf(arg);
        std::cout << "File = " << rf.FileName() << "\n";
        std::cout << "DataDirectory = " << rf.GetDataDirectory() << "\n";
        std::cout << "[Device]\n";
        // Stays 0 if reading the identity fails. Show prints that refusal and the listing goes on,
        // so the code below must cope with a type that is none of 1 to 3.
        int type = 0;
        Show("  DeviceSN, DeviceType", [&] {
            uint16_t sn = 0;
            uint8_t t = 0;
            rf.ReadDeviceId(sn, t);
            // Passed out through the capture, because the read hands back only text while the type
            // steers the link keys, the SubOrvNum row and the request checks.
            type = t;
            return "recorder " + std::to_string(sn) + ", type " + std::to_string(t) + " (" + Series(t) + ")";
        });
        // Read outside Show, so an exception here is not a refused value but ends the listing with
        // status 1. The same holds for the other bare reads below, such as the measurement points.
        const HarlVontar::vtq_Device_t device = rf.ReadDevice();
        std::cout << "  DeviceName = " << device.DeviceName << "\n";
        std::cout << "  SerialNumber = " << device.SerialNumber << "\n";
        std::cout << "  Firmware = " << device.Firmware << "\n";
        std::cout << "  EquipmentGUID = " << GuidText(device.EquipmentGuid) << "\n";
        std::cout << "  VendorGUID = " << GuidText(device.VendorGuid) << "\n";
        std::cout << "  NominalFrequency = " << rf.ReadNominalFrequency() << " Hz\n";
        std::cout << "  TimeBias = " << rf.ReadTimeBias() << " minutes\n";
        PrintConnection(rf, type);
        PrintRefusal("  refused before the link", LinkKeyRefusal(rf));
        Show("  Password", [&] {
            std::string password = rf.ReadPassword();
            const std::string text = password.empty()
                                         ? std::string("(none)")
                                         : "checked, " + std::to_string(password.size()) + " characters";
            // The text is built first because it needs the length, and the password is wiped
            // before the lambda returns. Only the length goes into the output; keep it that way
            // when changing this text.
            WipeString(password);
            return text;
        });
        // The circuits the file names; the last point read is the
        // recorder's own (no name, the ratios of Circuit0).
        const TMpInfo mp = rf.ReadMpInfo();
        // The empty test matters because size() is unsigned: 0 - 1 would wrap to a huge count.
        // With 3 points named is 2, so indexes 0 and 1 print with their names and index 2 as the
        // recorder's own.
        const size_t named = mp.Points.empty() ? 0 : mp.Points.size() - 1;
        std::cout << "MeasurementPoints = "
                  << (mp.FromConfiguration ? std::string("from configuration") : std::to_string(named))
                  << "\n";
        for (size_t i = 0; i < mp.Points.size(); ++i) {
            if (i < named)
                std::cout << "  [" << i << "] \"" << mp.Points[i].Name << "\"";
            else
                std::cout << "  recorder's own";
            for (float r : mp.Points[i].Ratios)
                std::cout << " " << r;
            std::cout << "\n";
        }
        // A missing NbRequest reads as -1, which fails the range test below and also keeps the
        // request loop from running.
        const int count = rf.TIniFile::ReadInteger("General", "NbRequest", -1);
        std::cout << "NbRequest = " << count
                  << (count < 1 || count > 100 ? Refused("  [refused: 1 to 100 (52010)]") : std::string())
                  << "\n";
        PrintRefusal("Structure", StructureRefusal(rf));
        // The loop has its own upper limit because a refused count does not stop the listing: with
        // NbRequest = 250 the first 100 requests are still printed, with 0 or -1 none.
        for (int n = 1; n <= count && n <= 100; ++n) {
            // Must come before the reads that name no section, such as ReadInteger("RequestType"),
            // ReadDirectory, ReadOptions and the dates, which work on the selected request.
            rf.SelectRequest(static_cast<unsigned>(n));
            const std::string section = "Request" + std::to_string(n);
            const int kind = rf.ReadInteger("RequestType", -1);
            std::cout << "[" << section << "]\n";
            const std::string kindText =
                rf.SectionExists(section) ? KindText(kind) : "[" + section + "] is missing, refused (52012)";
            // A missing section takes precedence over the kind's text, so it is counted once as a
            // missing section and not also as a missing RequestType.
            std::cout << "  RequestType = " << kind << "  ["
                      << (kindText.find("refused") != std::string::npos ? Refused(kindText) : kindText)
                      << "]\n";
            if (KindUsesFolder(kind))
                Show("  DataPath", [&] { return rf.ReadDirectory("DataPath"); });
            if (KindUsesDates(kind))
                for (const bool from : {true, false})
                    Show(from ? "  FromDate" : "  ToDate", [&] {
                        // Gives a badly written date the error number of its request kind. Without
                        // this, Show would catch the conversion error and print only "not a date
                        // or number".
                        try {
                            return DateText(rf, from);
                        } catch (const Sysutils::EConvertError& c) {
                            throw RequestDateError(DateErrorNumber(kind, from), c);
                        }
                    });
            const int output = rf.TIniFile::ReadInteger(section, "OptionFlags", 0);
            // k is a copy on purpose: the changes below suit this request alone, and writing into
            // the shared table would carry them over to later requests of the same kind.
            for (Key k : KeysOfKind(kind)) {
                // The COMTRADE pair's name, read for those outputs only.
                // An empty one is the record number, as a missing one.
                if (kind == REQ_GET_DFR_RECORD && std::string(k.name) == "FileName" &&
                    (output == 1 || output == 2))
                    k.check = [&](const std::string& v) {
                        // An empty name is checked as the number that replaces it: with RecordNum
                        // = 12 the text given to FileNameRefusal is "12". The captured references
                        // are sound because the check runs within this pass of the loop, in
                        // PrintKey.
                        const std::string name =
                            v.empty() ? std::to_string(rf.TIniFile::ReadInteger(section, "RecordNum", -1))
                                      : v;
                        const std::string wrong = FileNameRefusal("FileName", name, 4);
                        return wrong.empty() ? wrong : wrong + " (56009)";
                    };
                // A Kite's record is named by its number and origin alone.
                if (kind == REQ_GET_DFR_RECORD && std::string(k.name) == "SubOrvNum" &&
                    type == ORV_TYPE_KITE) {
                    // The decoder has to go along with the wording: a Kite request normally has no
                    // SubOrvNum, and the default -1 would decode to "outside 0..5, refused" and
                    // turn the exit status to 3 for a key that is not read.
                    k.meaning = "sub-recorder of a Lark or Wren, not read for a Kite";
                    k.decode = nullptr;
                }
                PrintKey(rf, section, k);
            }
            if (kind == REQ_GET_DFR_RECORD && rf.TIniFile::ReadInteger(section, "OptionFlags", 0) == 3)
                PrintKey(rf, "PQDIF",
                         {"ExportPath", "empty", "folder of the PQDIF files, section PQDIF", nullptr});
            // In the program's order: its checks, then the download's own.
            TRequestRefusal before = RequestRefusal(rf, static_cast<unsigned>(n), type);
            // The second check runs only when the first finds nothing, so at most one refusal is
            // printed for the request, the one the program would meet first.
            if (!before)
                before = RecordKeysRefusal(rf, static_cast<unsigned>(n), type);
            PrintRefusal("  refused before the download", before);
            if (kind == REQ_GET_PQPERIODIC || kind == REQ_GET_PQEVENTS) {
                // The decoded bits give the words, while the line itself shows Option as written.
                // Three of the bits leave a file out, so no bit set means that every PQDIF file is
                // made; with two bits set the words are joined by a comma.
                const int options = rf.ReadOptions();
                std::string words;
                for (const auto& w : {std::make_pair(PQ_OPTION_NO_REC, "no Record.pqd"),
                                      std::make_pair(PQ_OPTION_NO_HIST, "no Histogram.pqd"),
                                      std::make_pair(PQ_OPTION_NO_IEC, "no IEC6100036.Pqd"),
                                      std::make_pair(PQ_OPTION_PQDIF_POF, "the device export (PQDIF-POF)")})
                    if (options & w.first)
                        words += (words.empty() ? "" : ", ") + std::string(w.second);
                std::cout << "  Option = " << rf.TIniFile::ReadString(section, "Option", "") << "  ["
                          << (words.empty() ? std::string("every PQDIF file") : words) << "]\n";
            }
        }
        // The program warns of these and runs; a key misspelt is one no
        // request reads, so its value is not the one used.
        const std::vector<std::string> unread = UnreadKeys(rf);
        // The heading appears only when there is something under it. Each line goes through
        // Refused although the program would still run, which is what makes an unread key alone
        // give status 3.
        if (!unread.empty()) {
            std::cout << "Read by no request:\n";
            for (const std::string& line : unread)
                std::cout << "  " << Refused(line) << "\n";
        }
    } catch (const EAException& e) {
        // Whatever was printed before the exception stays on the output. The error is not passed
        // through Refused, since status 1 is returned whatever the count is.
        std::cout << "refused: " << ErrorOf(e) << "\n";
        return 1;
    } catch (const Sysutils::Exception& e) {
        std::cout << "refused: " << e.Message << "\n";
        return 1;
    }
    // Reached only when the listing ran to its end; the count covers device, link and request
    // lines alike.
    return g_Refused > 0 ? 3 : 0;
}
