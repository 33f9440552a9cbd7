// The checks of a request file that come before anything is sent: the
// program runs them before the link opens (the file's structure, the keys of
// the device and the link) and before each request (the keys of its kind,
// its window, the names it gives, the series that takes it: the rules that
// its kind's unit gives, RequestKinds.h), and corvane_reqdump runs the same
// ones to mark what the program would refuse.
//
// Usage:
//   TRequestFile rf(path);
//   if (const TRequestRefusal r = StructureRefusal(rf)) r.Raise(rf);
//   if (const TRequestRefusal r = LinkKeyRefusal(rf)) r.Raise(rf);
//   rf.SelectRequest(n);
//   if (const TRequestRefusal r = RequestRefusal(rf, n, type)) r.Raise(rf);
//   for (const std::string& line : UnreadKeys(rf)) ...   // "DataDirectry: not a key of [Device]"
//
// An integer key is read as TIniFile reads one (decimal, or hexadecimal after
// "0x" or "$"); a key that is missing or empty keeps its default, a text that
// is no such number is refused by key ('OptionFlags "2 ; binary" is not a
// number'), with the key's own error number where its request kind has one
// and REQ_FILE_NOT_A_NUMBER otherwise.
#pragma once

#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/orders/RequestKinds.h"

#include <string>
#include <vector>

// A key whose text is no number and that has no error number of its own.
constexpr int REQ_FILE_NOT_A_NUMBER = 50811;
// A BaudRate that the serial line cannot take.
constexpr int REQ_FILE_BAD_BAUD_RATE = 50812;
// The warning event of keys that no request reads.
constexpr int REQ_FILE_UNREAD_KEYS = 50813;
// A value that holds a NUL or another control character.
constexpr int REQ_FILE_CONTROL_CHARACTER = 50814;

// What the program refuses, and how: a file exception (File) or a log
// exception of the kind given, its number, code and text.  Number 0: none.
struct TRequestRefusal {
    int Number = 0;
    int Code = 0;
    int Kind = 5;
    bool File = false;
    std::string Text;   // the response's text, whole (its field cuts it)
    std::string Detail; // what the text leaves out (the trace, the dump tool)

    explicit operator bool() const { return Number != 0; }
    // Raises the refusal; a file exception names the request file.
    [[noreturn]] void Raise(const TRequestFile& requestFile) const;

    // For the rules of the kinds: a refusal with the text given; a key's
    // range refusal with the program's own text ("...: RecordNum=-1"); an
    // integer key that is no number, refused with its number (0:
    // REQ_FILE_NOT_A_NUMBER), or none when it is one.
    static TRequestRefusal Of(int number, int code, int kind, const std::string& text, bool file = false);
    static TRequestRefusal ForKey(const TRequestFile& rf, int kind, int number, const std::string& key,
                                  const std::string& section);
    static TRequestRefusal IfNotANumber(const TRequestFile& rf, const std::string& section,
                                        const std::string& key, int number, int kind);
};

// The integer a key holds as the program reads it, def when it holds none.
int32_t RequestInteger(const TRequestFile& rf, const std::string& section, const std::string& key,
                       int32_t def);
// The section of request n ("Request3").
std::string RequestSection(unsigned n);

// The integer value of a key, as the program reads it, when it is a number:
// true with the value, or with def when the key is missing or empty; false
// (and *refusal the key's text) when it holds another text.
bool ReadIntegerKey(const TIniFile& file, const std::string& section, const std::string& key, int32_t def,
                    int32_t& value, std::string* refusal = nullptr);

// The first mistake of the file's structure: a value of any key that holds a
// NUL or another control character (a tab aside), which the readers of
// numbers and names would cut there (50814, named by section and key), then
// [General] NbRequest (missing,
// no number, outside 1 to 100: 52010), then for each request its section
// (missing: a gap or a count beyond the sections) and its RequestType
// (missing, no number, no kind: 52012).  Named by section and key.
TRequestRefusal StructureRefusal(const TRequestFile& requestFile);

// The first refused key of [Device], [ConnectionParam] and [PQDIF] that the
// program reads before the link opens or for every request: an integer that
// is no number, a BaudRate of a serial line that it cannot take, a dial-up
// link (AccessType=3) of a recorder that is no Kite (53017) or without its
// RasEntryName (52007).
TRequestRefusal LinkKeyRefusal(const TRequestFile& requestFile);

// The first refusal of request n (its section selected or not) before
// anything is sent for it: an integer key of its kind that is no number, a
// window whose FirstSample is after its LastSample, a name the export or the
// COMTRADE pair cannot take, a kind or an output that the series has not,
// an erase between dates without both dates (52524, 52525), a parameter
// send's SubOrvsToUpdate that is no list of entries (53411) or ConfigFiles
// with bit 0 (53412).
// An unknown kind gives none here (StructureRefusal names it), nor the
// record's own keys that the download checks first (RecordKeysRefusal,
// records/RecordRequests.h).
TRequestRefusal RequestRefusal(const TRequestFile& requestFile, unsigned n, int orvType);

// Every key of the file that no request reads, in file order, as
// "DataDirectry: not a key of [Device]" (a request's section names its kind:
// "[Request1] (clock read)"), and every section the program does not read
// ("[Devices]: not a section of a request file").
std::vector<std::string> UnreadKeys(const TRequestFile& requestFile);

// The words of a request kind ("clock read"), empty for a number that is no kind.
std::string RequestKindName(int kind);

// The rates a serial line takes, in bit/s, from the slowest.
std::string LineRatesText();
