// The operator's event log: the event record TLogEvent and the process-wide
// front end TEventLogging.
//
// Usage: at start-up create one TEventLogging(mode, logFileName, nullptr):
//   mode 0  append each event line to a text file
//   mode 1  write each event into the shared binary event-log file of the
//           event-log owner (see BinaryEventLog.h), under its named mutex
//   mode 2  announce the process to the debug viewer (the windowing stand-in
//           cannot find the viewer's window, so only the 100 ms pause remains)
//   mode 3  nothing but the debugger output
// Every event's line goes to the debugger output (OutputDebugStringA) in every
// mode.  Code that meets a problem builds a TLogEvent on the stack (usually in
// a handler of the exception family), sets texts and the recorder, and calls
// one of its Log... operations or Write.
#pragma once

#include "platform/win32/Types.h"

#include <cstdint>
#include <string>

class EOrv32FileException;
class EOrv32LogException;

// Texts of a record: four of at most 30 characters and a terminator.
constexpr int LOG_MAX_SUBSTRINGS = 4;
constexpr int LOG_TEXT_SIZE = 31;

// Event levels: the low four bits give the severity (0 information,
// 1 warning, 2 error), the high four bits a class that is passed on.
constexpr uint8_t LOG_LEVEL_DEFAULT = 255;

// The function text of an id (string resource 14000 + id), or
// "(function[<id>] text N/A)".
std::string GetFunctionText(int functionId);

// Expands an event message: "%1".."%9" stand for text (digit - 1) when it is
// below the count (else nothing), "%" before anything else stays, a "%" at
// the very end is dropped; the result holds at most 140 characters.
std::string ExpandLogMessage(const std::string& message, int16_t textCount,
                             const char (*texts)[LOG_TEXT_SIZE]);

struct TLogEvent {
    int32_t m_FunctionId;
    int32_t m_ErrorCode;
    uint16_t m_OrvNumber;
    uint8_t m_OrvType;
    uint8_t m_SubOrvMask;
    int32_t m_MessageId;
    int16_t m_TextCount;
    char m_Texts[LOG_MAX_SUBSTRINGS][LOG_TEXT_SIZE];
    // Text 0 whole, when set by SetWholeText: the text file and the debugger
    // output show it in place of the message (the binary log keeps text 0).
    std::string m_WholeText;

    explicit TLogEvent(int functionId);

    // Stores text `index` (0..3), a text of more than 30 characters as "..."
    // and its last 27; false for an index of 4 or more.
    bool SetText(uint16_t index, const char* text);
    bool SetText(uint16_t index, const std::string& text) { return SetText(index, text.c_str()); }
    // Text 0 as SetText stores it, and the whole text beside it.
    void SetWholeText(const std::string& text);
    void SetRecorder(uint16_t number, uint8_t type, uint8_t subOrvMask);

    // Hands the event to TEventLogging::Log.
    void Write(uint8_t level, int number);

    // Logs `code` with message `messageId`.  For message 10501 text 1 becomes
    // the operating-system error, and an error code of 1 is replaced by the
    // one matching that error (2->2, 3 and 267->3, 32->11, 112->13).  The
    // error is the thread's last error when the call starts, or the one given
    // (captured where the failure happened).  The text-log id asks for an
    // extra output that the system does not have; it is accepted and unused.
    void LogError(uint8_t level, int number, int code, int messageId, int textLogId);
    void LogError(uint8_t level, int number, int code, int messageId, int textLogId, DWORD osError);
    // Logs `code` with message `messageId`; for message 10503 text 0 becomes
    // the operating-system error (the last error, or the one given).
    void LogSystemError(uint8_t level, int number, int code, int messageId, int textLogId);
    void LogSystemError(uint8_t level, int number, int code, int messageId, int textLogId, DWORD osError);
    // Error 100 "Not enough memory" with message 10500 at level 50.
    void LogMemoryError(int number);
    // Text 0 = the short file name, text 1 = the exception's text, then
    // LogError with message 10501 and the exception's own OS error.
    void LogFileException(const EOrv32FileException& e, int textLogId, uint8_t level);
    // Logs by the exception's log kind; LOG_LEVEL_DEFAULT takes the kind's
    // default level.  Kind 2 changes a log code of 1 to 22 in the exception.
    void LogException(EOrv32LogException& e, int textLogId, uint8_t level);
};

class TEventLogging {
public:
    enum Mode { ModeTextFile = 0, ModeBinaryFile = 1, ModeDebugViewer = 2, ModeNone = 3 };

    // One front end per process.  Mode 0 without an openable file stays not
    // constructed (events reach only the debugger output; the failure is
    // traced at level E).  Mode 1 raises EEventLog 10201 for an empty name and
    // 10200 when the named mutex or event cannot be opened.
    TEventLogging(int mode, const char* logFileName, const char* nameSuffix);
    ~TEventLogging();
    TEventLogging(const TEventLogging&) = delete;
    TEventLogging& operator=(const TEventLogging&) = delete;

    // Builds the event's line and writes it; never reports failures.
    static void Log(uint8_t level, int functionId, int errorCode, int number, uint16_t orvNumber,
                    uint8_t orvType, uint8_t subOrvMask, int messageId, int16_t textCount,
                    const char (*texts)[LOG_TEXT_SIZE], const std::string& wholeText = std::string());
    static int GetMode();
    static bool IsConstructed();

    // The event's text line without the date, time and ": " in front (what
    // follows them in the line), as Log builds it for the current mode.  A
    // whole text, when given, stands for the expanded message, uncut.
    static std::string FormatLine(uint8_t level, int functionId, int errorCode, int number, int messageId,
                                  int16_t textCount, const char (*texts)[LOG_TEXT_SIZE],
                                  const std::string& wholeText = std::string());

    // Mode 1 (BinaryEventLog.cpp): the named mutex, taken for up to 10 s.
    static bool LockLogFile();
    static void UnlockLogFile();
    // Writes the step code of a failed write into the state byte (offset 26)
    // of the open log file; its own failures are ignored.
    static void MarkLogFileError(HANDLE file, uint8_t stepCode);

private:
    static void AnnounceToDebugViewer();
};
