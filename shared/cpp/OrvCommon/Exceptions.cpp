/*
 * Turns numeric error codes and system errors into the texts an operator reads, and builds the
 * exception objects that carry them. A constructor takes its message from the code through
 * GetErrorText or CodeText, then adds what its class needs: a short file name, a system error or
 * the device library's pending cause. A file wrapper leaves the path and error of a failure in a
 * per-thread note, which a later EOrv32LogException on that thread can turn into a named folder.
 * The Fit functions work on finished texts and shorten them to 79 bytes, giving up the folder's
 * beginning before other words.
 */
#include "OrvCommon/Exceptions.h"

#include "platform/win32/Path.h"

#include "OrvCommon/CleanName.h"
#include "OrvCommon/KiteLastError.h"
#include "OrvCommon/StringTable.h"
#include "platform/win32/Errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

// The device-file library is linked by the program; a binary without it
// (a tool, a test of another unit) sees no pending error.
#pragma weak _OrvKiteGetLastError

namespace OrvCommon {

int32_t Category(int32_t code)
{
    // The absolute value, computed without overflow for the smallest code.
    const uint32_t a = code < 0 ? 0u - static_cast<uint32_t>(code) : static_cast<uint32_t>(code);
    // Tested before the rounding, which would give a wrong category here: 0x1000010 is 16777232
    // and would round to 16777200, not to 0x1000000.
    if ((a & ~0xFFu) == 0x1000000u)
        return 0x1000000;
    // For example 10204 gives 10200 and -9998 gives 9900.
    return static_cast<int32_t>(a - a % 100u);
}

std::string GetErrorText(int32_t code)
{
    std::string text;
    if (code == -9998 && LoadResourceString(IDS_PARSING_ERROR, text))
        return text;
    // The cast makes a negative code a very large number, so one comparison refuses negative codes
    // and those from 2000 up, and the resource number stays within its block.
    if (static_cast<uint32_t>(code) < 2000u && LoadResourceString(IDS_ERROR_TEXT_BASE + code, text))
        return text;
    // Entry 1 is the common fallback. FitResponseText asks for the same entry by GetErrorText(1)
    // to find this text again and drop it.
    LoadResourceString(IDS_ERROR_TEXT_BASE + 1, text);
    return text;
}

std::string ShortenText(const std::string& text)
{
    // 3 + 27 gives 30 characters, which fill a short text field up to its terminator. A text
    // shortened once is thus below the limit and passes a second call unchanged.
    if (text.size() >= static_cast<size_t>(kShortTextSize))
        return "..." + text.substr(text.size() - 27);
    return text;
}

std::string FolderErrorText(const std::string& text, const std::string& folder, int osError)
{
    const char* reason = nullptr;
    // An error outside this list returns here with the text alone, so reason is set for the lines
    // below. A reason that begins with a colon is joined to the folder without a space.
    switch (osError) {
    case EROFS: reason = "is read-only"; break;
    case EACCES:
    case EPERM: reason = "refuses access"; break;
    case ENOSPC: reason = ": disk full"; break;
    case EDQUOT: reason = ": disk quota exceeded"; break;
    case ENOENT:
    case ENOTDIR: reason = "does not exist"; break;
    default: return text;
    }
    const std::string tail =
        (reason[0] == ':' ? "" : " ") + std::string(reason) + " (OS error " + std::to_string(osError) + ")";
    // Without a folder the reason is dropped too, as it would have nothing to refer to.
    return folder.empty() ? text : text + ": " + folder + tail;
}

namespace {

// The operating-system error behind a Win32 code of a file operation that
// a user mends, else 0.
int ErrnoOfFileError(unsigned long win32Error)
{
    // Several Win32 codes fall together into one errno, and that errno is the number the operator
    // sees: both disk-full codes read as ENOSPC. The 0 of the default makes FolderErrorText return
    // its text unchanged.
    switch (win32Error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_ACCESS_DENIED: return EACCES;
    default: return 0;
    }
}

bool Exists(const std::string& path)
{
    // Callers pass a folder with its trailing slash, so a plain file in that place fails the call
    // as well and counts as missing. So does a folder that cannot be reached for lack of access.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// "File write error".
constexpr int32_t kCodeFileWrite = 16;

struct TFileFailure {
    std::string path;
    unsigned long error = 0;
};
// One note per thread, so a failure on another thread cannot be taken for the cause of this one. A
// newer failure overwrites the older.
thread_local TFileFailure t_lastFileFailure;

} // namespace

std::string FileErrorText(const std::string& text, const std::string& path, unsigned long win32Error)
{
    const int osError = ErrnoOfFileError(win32Error);
    std::string p = path;
    for (char& c : p)
        if (c == '\\')
            c = '/';
    // Keeps the trailing slash. For a name without a slash npos + 1 is 0, the folder is empty and
    // the text is returned alone.
    std::string folder = p.substr(0, p.find_last_of('/') + 1);
    if (osError == ENOENT) {
        // The first missing folder from the root down; a file missing from
        // its folder is the caller's to name.
        folder.clear();
        // Starts at 1 to pass over the root's own slash. For /srv/data/x.bin it tests /srv/ and
        // then /srv/data/; when both exist, folder stays empty.
        for (size_t slash = p.find('/', 1); slash != std::string::npos; slash = p.find('/', slash + 1)) {
            if (!Exists(p.substr(0, slash + 1))) {
                folder = p.substr(0, slash + 1);
                break;
            }
        }
    }
    if (folder.empty())
        return text;
    return FolderErrorText(text, folder, osError);
}

void NoteFileFailure(const std::string& path, unsigned long win32Error)
{
    t_lastFileFailure.path = path;
    t_lastFileFailure.error = win32Error;
}

std::string FitFolderText(const std::string& head, const std::string& folder, const std::string& tail)
{
    constexpr size_t kRoom = 79;
    // The 4 stands for "..." and one character of the folder. Past this test room is at least 4,
    // so the unsigned room - 3 below cannot wrap around.
    if (head.size() + tail.size() + 4 > kRoom)
        return head + tail;
    // With a head of 20 and a tail of 30, room is 29: a folder of 40 bytes then starts at 14 and
    // keeps its last 26 after the dots.
    const size_t room = kRoom - head.size() - tail.size();
    if (folder.size() <= room)
        return head + folder + tail;
    // The end kept begins with a whole character of a UTF-8 folder.
    size_t start = folder.size() - (room - 3);
    // Moves forward over UTF-8 continuation bytes, which can only shorten the result, so the limit
    // still holds.
    if (IsUtf8(folder))
        while (start < folder.size() && (static_cast<unsigned char>(folder[start]) & 0xC0) == 0x80)
            ++start;
    return head + "..." + folder.substr(start) + tail;
}

std::string FitTextAfter(const std::string& prefix, const std::string& text)
{
    constexpr size_t kRoom = 79;
    const std::string whole = prefix + text;
    const size_t slash = text.find('/');
    if (whole.size() <= kRoom || slash == std::string::npos)
        return whole.substr(0, Utf8Cut(whole, kRoom));
    const size_t last = text.rfind('/');
    // A folder shortened already begins with its "...".
    const size_t dots = text.rfind("...", slash);
    // The dots belong to the folder when no space lies between them and the slash; npos also
    // counts as beyond it. In "Bad path: ...w/data/ is read-only" the dots are at 10, the slash at
    // 14 and the next space at 20, so the folder starts at 10. Starting at the slash would leave
    // "...w" in the head and put a second "..." behind it.
    const size_t start = dots != std::string::npos && text.find(' ', dots) > slash ? dots : slash;
    const std::string fitted = FitFolderText(prefix + text.substr(0, start),
                                             text.substr(start, last + 1 - start), text.substr(last + 1));
    // Still needed because FitFolderText returns head and tail uncut when they leave no room for a
    // folder.
    return fitted.substr(0, Utf8Cut(fitted, kRoom));
}

std::string FitResponseText(const std::string& whole)
{
    constexpr size_t kRoom = kResponseTextRoom;
    if (whole.size() <= kRoom)
        return whole;
    // The text of the codes that have none of their own tells nothing: it
    // gives way first.
    std::string text = whole;
    // The separator is removed with the text, so the words around it join without a stray colon.
    // This may free enough room to keep the folder whole.
    const std::string none = GetErrorText(1) + ": ";
    if (const size_t at = text.find(none); at != std::string::npos)
        text.erase(at, none.size());
    if (text.size() <= kRoom)
        return text;
    // A folder written either way.
    const size_t slash = text.find_first_of("/\\");
    const size_t last = text.find_last_of("/\\");
    // Two separators are needed to bound a folder. With a single one the text goes on to the cut
    // in the middle.
    if (slash != std::string::npos && last > slash) {
        // A folder shortened already begins with its "...".
        const size_t dots = text.rfind("...", slash);
        const size_t start = dots != std::string::npos && text.find(' ', dots) > slash ? dots : slash;
        const std::string head = text.substr(0, start);
        const std::string tail = text.substr(last + 1);
        // Asks for 7 bytes, the dots and four of the folder, where FitFolderText is content with
        // 4. This keeps it from dropping the folder; a tighter text loses its middle instead.
        if (head.size() + tail.size() + 7 <= kRoom)
            return FitFolderText(head, text.substr(start, last + 1 - start), tail);
    }
    // The beginning and the end, whole characters of a UTF-8 text each.
    const bool utf8 = IsUtf8(text);
    const auto continuation = [&](size_t at) {
        return utf8 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    // Gives 38, and the tail gets 79 - 3 - 38 = 38 too: a text of 100 single-byte characters keeps
    // bytes 0 to 37 and 62 to 99. When the head moves back to a character's start, the tail gains
    // those bytes.
    size_t headEnd = (kRoom - 3) / 2;
    while (headEnd > 0 && continuation(headEnd))
        --headEnd;
    size_t tailStart = text.size() - (kRoom - 3 - headEnd);
    while (tailStart < text.size() && continuation(tailStart))
        ++tailStart;
    return text.substr(0, headEnd) + "..." + text.substr(tailStart);
}

namespace {

void CopyShort(char (&field)[kShortTextSize], const std::string& text)
{
    // Copies at most 30 characters and zeroes the rest, so the field is terminated and nothing of
    // a longer earlier text remains.
    const size_t n = text.size() < kShortTextSize - 1 ? text.size() : kShortTextSize - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, kShortTextSize - n);
}

} // namespace

} // namespace OrvCommon

using OrvCommon::Category;
using OrvCommon::GetErrorText;

EAException::EAException(int32_t category, int32_t reserved, int32_t code, const std::string& detail,
                         const std::string& message)
    : Sysutils::Exception(message), m_Category(category), m_Reserved(reserved), m_ErrorCode(code),
      m_Detail(detail)
{}

// ---------------------------------------------------------------- EEventLog

EEventLog::EEventLog(int code) : EAException(8800, -1, code, std::string(), CodeText(code)) {}

// The system error goes into the detail text; the message stays the plain text of the code.
EEventLog::EEventLog(int code, int osError)
    : EAException(8800, -1, code, " OsError = " + std::to_string(osError), CodeText(code))
{}

// Static, so that the constructors can call it before the object exists; the virtual GetCodeText
// passes on to it. An unknown code gives an empty text.
std::string EEventLog::CodeText(int32_t code)
{
    switch (code) {
    case 10200: return "Cannot open log sync object";
    case 10201: return "Cannot open log file";
    case 10202: return "Cannot write to log file";
    case 10203: return "Seek error";
    case 10204: return "Read error";
    case 10205: return "Data error in log file header";
    default: return std::string();
    }
}

std::string EEventLog::GetCodeText(int32_t code) const
{
    return CodeText(code);
}

// ---------------------------------------------------------- EOrv32Exception

EOrv32Exception::EOrv32Exception(int number, int code) : EOrv32Exception(number, code, std::string()) {}

EOrv32Exception::EOrv32Exception(int number, int code, const std::string& detail)
    : EAException(Category(code), -1, code, detail, GetErrorText(code)), m_Number(number),
      m_TextKind(kTextPlain), m_Text{}
{}

std::string EOrv32Exception::GetCodeText(int32_t code) const
{
    return GetErrorText(code);
}

void EOrv32Exception::SetText(const std::string& text)
{
    OrvCommon::CopyShort(m_Text, text);
}

// ------------------------------------------------------ EOrv32FileException

EOrv32FileException::EOrv32FileException(const char* fileName, int number, int code, int osError)
    : EOrv32Exception(number, code, std::string("File...") + (fileName ? fileName : "")), m_FileName{},
      m_OsError(osError)
{
    // A null name counts as empty. The detail text keeps the full name, this field the short form.
    // It must be set before FillFileText, which reads it.
    OrvCommon::CopyShort(m_FileName, OrvCommon::ShortenText(fileName ? fileName : ""));
    FillFileText();
}

void EOrv32FileException::FillFileText()
{
    m_TextKind = m_OsError != 0 ? kTextFileNameOsError : kTextFileName;
    // With a system error the name gives up 8 of the 30 characters, enough for the two-character
    // separator and six digits.
    const size_t room = m_OsError != 0 ? 22 : 30;
    std::string name(m_FileName);
    std::string text = name.size() <= room ? name : name.substr(name.size() - room);
    if (m_OsError != 0) {
        // The separator is a backslash and the letter t, not a tab. A name of 30 characters with
        // error 32 becomes 22 + 2 + 2 = 26 characters; a longer number is cut at 30.
        text += "\\t" + std::to_string(m_OsError);
        if (text.size() > 30)
            text.resize(30);
    }
    SetText(text);
}

// ------------------------------------------------------- EOrv32LogException

EOrv32LogException::EOrv32LogException(int logKind, int number, int code)
    : EOrv32Exception(number, code), m_LogKind(logKind), m_LogCode(code),
      m_OsError(static_cast<int32_t>(GetLastError()))
{
    // A failed write that a file wrapper noted as this thread's last error
    // names its cause ("File write error: /srv/data/: disk full ...").
    OrvCommon::TFileFailure& noted = OrvCommon::t_lastFileFailure;
    // Both the code and the system error must match, so a note left by some other failure is not
    // blamed for this one.
    if (code == OrvCommon::kCodeFileWrite && noted.error != 0 &&
        noted.error == static_cast<unsigned long>(m_OsError)) {
        Message = OrvCommon::FileErrorText(Message, noted.path, noted.error);
        // Cleared at once, or a later exception with the same error would name this old path.
        noted = OrvCommon::TFileFailure();
    }
    if (logKind != 7)
        return;
    OrvCommon::KiteLastErrorRecord record{};
    std::memset(&record, 0, sizeof record);
    // The symbol is weak: its address is null in a program without the library, so it must be
    // tested before the call. In that case, or with nothing pending, the codes given by the
    // thrower stay.
    if (&_OrvKiteGetLastError == nullptr ||
        _OrvKiteGetLastError(reinterpret_cast<OrvKiteLastError_t*>(&record)) == 0)
        return;
    // Both codes now tell the library's cause, while the message and the category remain those of
    // the code passed in.
    m_LogCode = record.Cause;
    m_ErrorCode = record.Cause;
    // One byte longer than the field, so a name that fills all 280 characters is still terminated.
    char name[sizeof record.FileName + 1];
    std::memcpy(name, record.FileName, sizeof record.FileName);
    name[sizeof record.FileName] = '\0';
    if (name[0] != '\0')
        SetText(OrvCommon::ShortenText(name));
}

std::string OrvCommon::KiteLibraryFailure(const std::string& otherwise, int32_t* cause)
{
    // Set first, so that the early return below reports 0.
    if (cause)
        *cause = 0;
    OrvCommon::KiteLastErrorRecord record{};
    std::memset(&record, 0, sizeof record);
    if (&_OrvKiteGetLastError == nullptr ||
        _OrvKiteGetLastError(reinterpret_cast<OrvKiteLastError_t*>(&record)) == 0)
        return otherwise;
    if (cause)
        *cause = record.Cause;
    const std::string name(record.FileName, strnlen(record.FileName, sizeof record.FileName));
    // A record without a file name puts the caller's words in its place, still followed by the
    // text of the cause.
    return (name.empty() ? otherwise : name) + ": " + GetErrorText(record.Cause);
}

std::string OrvCommon::KiteSetFailure(const std::string& otherwise, unsigned unit)
{
    int32_t cause = 0;
    std::string failure = KiteLibraryFailure(otherwise, &cause);
    // "Bad Orv serial number": the file names another unit than the recorder.
    constexpr int32_t kCauseOtherUnit = 30;
    if (cause != kCauseOtherUnit)
        return failure;
    // Takes the text of the cause off again at the last ": ", which leaves the file name. This
    // relies on that text holding no ": " itself.
    const std::string file = failure.substr(0, failure.rfind(": "));
    std::ifstream in(platform::win32::ResolvePath(file), std::ios::binary);
    // Just long enough to reach the unit number, low byte first: 0x0B, 0x00 gives 11. A file that
    // cannot be opened or is shorter fails the read and is reported as not readable.
    unsigned char head[14] = {};
    // The unit number of a device file's common header (u16 at 12).
    const std::string of = in.read(reinterpret_cast<char*>(head), sizeof head)
                               ? "unit " + std::to_string(head[12] | head[13] << 8)
                               : std::string("a unit not readable");
    return file + ": " + of + ", not the recorder's " + std::to_string(unit);
}

// --------------------------------------------------- EOrv32ParsingException

EOrv32ParsingException::EOrv32ParsingException(int number, int code) : EOrv32Exception(number, code) {}
