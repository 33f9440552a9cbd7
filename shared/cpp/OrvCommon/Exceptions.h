// The numbered exception family.
//
// Every failure reported to the operator or the event log travels as one of
// these classes, thrown by value and caught by reference.  The message text is
// never given by the thrower: the concrete class makes it from the error code
// (GetCodeText), so that one code always reads the same.
//
//   EAException              category, reserved word, error code, detail text
//   +- EEventLog             the event log's own failures (10200-10205)
//   +- EOrv32Exception       number (where it was raised), text kind, text
//      +- EOrv32FileException     short file name, operating-system error
//      +- EOrv32LogException      log kind (how the event log reports it), log code
//      +- EOrv32ParsingException  a recorder data file cannot be parsed
#pragma once

#include "platform/vcl/Exception.h"

#include <cstdint>
#include <string>

namespace OrvCommon {

// Size of the short texts (30 characters and a terminator).
constexpr int kShortTextSize = 31;

// The category of an error code: 0x1000000 for 0x1000000..0x10000FF (by
// absolute value), else the largest multiple of 100 not above |code|.
int32_t Category(int32_t code);

// The error text of a code (string resources 16000 + code, 17290 for -9998,
// "Tracking code only" when there is none).
std::string GetErrorText(int32_t code);

// "..." and the last 27 characters of a text of 31 characters or more, else
// the whole text.
std::string ShortenText(const std::string& text);

// The text of a failure to make or write a file in a folder, for a response:
// the code's text, and, when the operating-system error (errno) is one a
// user mends (a read-only folder, access denied, a full disk, no such
// folder), the folder (its end) and that reason with the error's number:
// "Bad path: /srv/data/ is read-only (OS error 30)".  The text is whole: the
// field of a response that holds it cuts it (FitResponseText).
std::string FolderErrorText(const std::string& text, const std::string& folder, int osError);

// The text of a failure on a file (a full path) whose system error
// (a Win32 code, as GetLastError gives it) is one a user mends, as
// FolderErrorText gives it: "File write error: /srv/data/: disk full (OS
// error 28)"; for a file that is not there the first of its folders that
// is missing ("... /srv/data/ does not exist (OS error 2)").  Another error,
// and a file missing from a folder that is there, keep the text alone.
std::string FileErrorText(const std::string& text, const std::string& path, unsigned long win32Error);

// The last failure of this thread to open, write or close a file (its path
// and Win32 error), as the file wrappers note it.  An exception with code 16
// ("File write error") made while the thread's last error is that of the
// noted failure names its cause (FileErrorText), and the note is used up.
void NoteFileFailure(const std::string& path, unsigned long win32Error);

// head, the folder (its end, after "...", when the whole does not fit) and
// tail, in at most 79 characters; head and tail alone when even a folder
// of four characters leaves no room.
std::string FitFolderText(const std::string& head, const std::string& folder, const std::string& tail);

// prefix and text in at most 79 characters: when they do not fit, the
// folder the text names (from its first "/", after a "..." that shortened
// it already, to its last "/") keeps only its end, after "...", so that
// what comes before and after it stays whole ("Request1: Bad path:
// ...w/data/ is read-only (OS error 30)").  A text without a folder, or one
// that does not fit even so, is cut at its end.
std::string FitTextAfter(const std::string& prefix, const std::string& text);

// The room of a response file's error text: 79 bytes and a NUL.
constexpr size_t kResponseTextRoom = 79;

// A whole text as the error field of a response holds it, in at most 79
// bytes: the text itself when it fits; else, first, the text of the codes
// that have none of their own ("Tracking code only: ") gives way; then a
// folder it names gives up its
// beginning (".../m/nofolder"), when the words before and after it then
// fit whole; else the text's middle gives way to "..." (three bytes, the
// same in every code page the field may be read in), so that its beginning
// and its end (a recorder's answer, a record's number, a cause) stay.  A
// UTF-8 text keeps its characters whole.
std::string FitResponseText(const std::string& text);

} // namespace OrvCommon

class EAException : public Sysutils::Exception {
public:
    int32_t GetErrorCode() const { return m_ErrorCode; }
    int32_t GetCategory() const { return m_Category; }
    int32_t GetReserved() const { return m_Reserved; }
    const std::string& GetDetail() const { return m_Detail; }

    // The message text of a code, supplied by every concrete class.
    virtual std::string GetCodeText(int32_t code) const = 0;

protected:
    // The concrete class passes its message text (its GetCodeText of the
    // code, which cannot be called virtually from this constructor).
    EAException(int32_t category, int32_t reserved, int32_t code, const std::string& detail,
                const std::string& message);
    EAException(const EAException&) = default;

    int32_t m_Category;
    int32_t m_Reserved;
    int32_t m_ErrorCode;
    std::string m_Detail;
};

class EEventLog : public EAException {
public:
    explicit EEventLog(int code);
    EEventLog(int code, int osError);
    EEventLog(const EEventLog&) = default;

    std::string GetCodeText(int32_t code) const override;
    static std::string CodeText(int32_t code);
};

class EOrv32Exception : public EAException {
public:
    // Text kinds.
    static constexpr int32_t kTextPlain = 0;
    static constexpr int32_t kTextFileName = 60;
    static constexpr int32_t kTextFileNameOsError = 61;

    EOrv32Exception(int number, int code);
    EOrv32Exception(int number, int code, const std::string& detail);
    EOrv32Exception(const EOrv32Exception&) = default;

    std::string GetCodeText(int32_t code) const override;
    int32_t GetNumber() const { return m_Number; }
    int32_t GetTextKind() const { return m_TextKind; }
    const char* GetText() const { return m_Text; }

protected:
    void SetText(const std::string& text);

    int32_t m_Number;
    int32_t m_TextKind;
    char m_Text[OrvCommon::kShortTextSize];
};

class EOrv32FileException : public EOrv32Exception {
public:
    EOrv32FileException(const char* fileName, int number, int code, int osError);
    EOrv32FileException(const EOrv32FileException&) = default;

    const char* GetFileName() const { return m_FileName; }
    int32_t GetOsError() const { return m_OsError; }

private:
    void FillFileText();

    char m_FileName[OrvCommon::kShortTextSize];
    int32_t m_OsError;
};

class EOrv32LogException : public EOrv32Exception {
public:
    EOrv32LogException(int logKind, int number, int code);
    EOrv32LogException(const EOrv32LogException&) = default;

    int32_t GetLogKind() const { return m_LogKind; }
    int32_t GetLogCode() const { return m_LogCode; }
    // The operating-system error of the thread when the exception was made,
    // which log kind 3 reports (the last error may change before logging).
    int32_t GetOsError() const { return m_OsError; }

private:
    int32_t m_LogKind;

public:
    // The error code that the event log records; callers read and adjust it.
    int32_t m_LogCode;

private:
    int32_t m_OsError;
};

class EOrv32ParsingException : public EOrv32Exception {
public:
    EOrv32ParsingException(int number, int code);
    EOrv32ParsingException(const EOrv32ParsingException&) = default;
};
