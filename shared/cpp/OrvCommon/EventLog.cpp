/*
 * Turns a reported problem into one text line and passes it to the debugger output and, depending
 * on the mode, to a text file or the binary event log. A TLogEvent gathers texts, recorder and
 * codes; its Log... operations settle the error code and message, and Write hands the record to
 * TEventLogging::Log. Log builds the line through FormatLine, which looks up the function, error
 * and message texts. The mode, the open file and the handles sit in one process-wide
 * EventLogState: the TEventLogging constructor fills it, the destructor releases it, and the
 * static functions read it. Events logged outside that lifetime still reach the debugger output.
 */
#include "OrvCommon/EventLog.h"

#include "OrvCommon/BinaryEventLog.h"
#include "OrvCommon/EventLogState.h"
#include "OrvCommon/Exceptions.h"
#include "OrvCommon/StringTable.h"
#include "com/util/Assert.h"
#include "com/util/Trace.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/Errors.h"
#include "platform/win32/NamedObjects.h"
#include "platform/win32/Path.h"
#include "platform/win32/Process.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace OrvCommon::detail {

EventLogState& LogState()
{
    // Built on the first call, so an event may be logged before a TEventLogging object exists.
    static EventLogState state;
    return state;
}

} // namespace OrvCommon::detail

using OrvCommon::detail::LogState;

std::string GetFunctionText(int functionId)
{
    std::string text;
    // The range check keeps the lookup within the 1000 string ids from the base on: id 5 reads
    // base + 5, while 1000 or -1 goes straight to the fallback.
    if (functionId >= 0 && functionId < 1000 &&
        OrvCommon::LoadResourceString(OrvCommon::IDS_FUNCTION_TEXT_BASE + functionId, text))
        return text;
    char buffer[48];
    // A negative id is printed as unsigned, so -1 shows as 4294967295; even that text, 31
    // characters, fits the buffer.
    std::snprintf(buffer, sizeof buffer, "(function[%u] text N/A)", static_cast<unsigned>(functionId));
    return buffer;
}

// ---------------------------------------------------------------- TLogEvent

namespace {

// An operating-system error as the record's text: signed decimal.
std::string OsErrorText(DWORD osError)
{
    // The cast makes codes with the top bit set negative: 0x80070005 becomes "-2147024891".
    return std::to_string(static_cast<int32_t>(osError));
}

} // namespace

// A record starts with error code 1, which a direct Write sends unchanged, and recorder number 0,
// for which Log prints no recorder line.
TLogEvent::TLogEvent(int functionId)
    : m_FunctionId(functionId), m_ErrorCode(1), m_OrvNumber(0), m_OrvType(0), m_SubOrvMask(0), m_MessageId(0),
      m_TextCount(0), m_Texts{}
{}

bool TLogEvent::SetText(uint16_t index, const char* text)
{
    if (index >= LOG_MAX_SUBSTRINGS)
        return false;
    // The count is the highest index set plus one and never shrinks: setting only text 1 gives a
    // count of 2, with text 0 empty.
    if (m_TextCount < index + 1)
        m_TextCount = static_cast<int16_t>(index + 1);
    // The copy below has no length check of its own; it relies on the shortened text being at most
    // 30 bytes, which leaves the last byte of the cleared slot as terminator.
    const std::string shortText = OrvCommon::ShortenText(text ? text : "");
    std::memset(m_Texts[index], 0, LOG_TEXT_SIZE);
    std::memcpy(m_Texts[index], shortText.data(), shortText.size());
    return true;
}

void TLogEvent::SetWholeText(const std::string& text)
{
    // Text 0 is stored as well because the binary log receives only the fixed slots. A later
    // SetText(0, ...) leaves the whole text in place, and the line goes on showing that.
    SetText(0, text);
    m_WholeText = text;
}

void TLogEvent::SetRecorder(uint16_t number, uint8_t type, uint8_t subOrvMask)
{
    m_OrvNumber = number;
    m_OrvType = type;
    m_SubOrvMask = subOrvMask;
}

void TLogEvent::Write(uint8_t level, int number)
{
    TEventLogging::Log(level, m_FunctionId, m_ErrorCode, number, m_OrvNumber, m_OrvType, m_SubOrvMask,
                       m_MessageId, m_TextCount, m_Texts, m_WholeText);
}

void TLogEvent::LogError(uint8_t level, int number, int code, int messageId, int textLogId)
{
    // The last error is read before the record is touched, so that no call made while filling it
    // can change the value.
    LogError(level, number, code, messageId, textLogId, GetLastError());
}

void TLogEvent::LogError(uint8_t level, int number, int code, int messageId, int textLogId, DWORD osError)
{
    (void)textLogId;
    m_ErrorCode = code;
    m_MessageId = messageId;
    if (messageId == OrvCommon::IDS_MSG_FILE_OS_ERROR) {
        SetText(1, OsErrorText(osError));
        // Only the general code 1 is refined; a specific code from the caller stays. With OS error
        // 32, code 1 becomes 11 but code 5 remains 5, and text 1 is "32" in both cases.
        if (m_ErrorCode == 1) {
            switch (osError) {
            case ERROR_FILE_NOT_FOUND: m_ErrorCode = 2; break;
            case ERROR_PATH_NOT_FOUND:
            case ERROR_DIRECTORY: m_ErrorCode = 3; break;
            case ERROR_SHARING_VIOLATION: m_ErrorCode = 11; break;
            case ERROR_DISK_FULL: m_ErrorCode = 13; break;
            default: break;
            }
        }
    }
    Write(level, number);
}

void TLogEvent::LogSystemError(uint8_t level, int number, int code, int messageId, int textLogId)
{
    LogSystemError(level, number, code, messageId, textLogId, GetLastError());
}

void TLogEvent::LogSystemError(uint8_t level, int number, int code, int messageId, int textLogId,
                               DWORD osError)
{
    (void)textLogId;
    m_ErrorCode = code;
    m_MessageId = messageId;
    if (messageId == OrvCommon::IDS_MSG_OS_ERROR)
        SetText(0, OsErrorText(osError));
    Write(level, number);
}

void TLogEvent::LogMemoryError(int number)
{
    m_ErrorCode = 100;
    m_MessageId = OrvCommon::IDS_MSG_MEMORY;
    Write(50, number);
}

void TLogEvent::LogFileException(const EOrv32FileException& e, int textLogId, uint8_t level)
{
    SetText(0, e.GetFileName());
    SetText(1, e.GetText());
    const DWORD osError = static_cast<DWORD>(e.GetOsError());
    // LogError gets the error as an argument; setting it here also leaves it as the thread's last
    // error. A zero does not overwrite what the thread holds.
    if (osError != 0)
        SetLastError(osError);
    LogError(level, e.GetNumber(), e.GetErrorCode(), OrvCommon::IDS_MSG_FILE_OS_ERROR, textLogId, osError);
}

// The log kind selects the message and the default level. The exception is taken by non-const
// reference because kind 2 changes its log code, which a later handler of the same object then
// sees.
void TLogEvent::LogException(EOrv32LogException& e, int textLogId, uint8_t level)
{
    auto pick = [level](uint8_t byDefault) { return level == LOG_LEVEL_DEFAULT ? byDefault : level; };
    switch (e.GetLogKind()) {
    case 7:
        SetText(0, e.GetText());
        LogError(pick(34), e.GetNumber(), e.m_LogCode, OrvCommon::IDS_MSG_FILE, textLogId);
        break;
    case 2:
        if (e.m_LogCode == 1)
            e.m_LogCode = 22;
        LogError(pick(34), e.GetNumber(), e.m_LogCode, OrvCommon::IDS_MSG_FILE, textLogId);
        break;
    case 1: LogError(pick(34), e.GetNumber(), e.m_LogCode, OrvCommon::IDS_MSG_FILE, textLogId); break;
    case 5: LogError(pick(34), e.GetNumber(), e.m_LogCode, OrvCommon::IDS_MSG_FILE_KEY, textLogId); break;
    // Uses the OS error kept in the exception, since the thread's last error may have changed on
    // the way to the handler.
    case 3:
        LogSystemError(pick(50), e.GetNumber(), e.m_LogCode, OrvCommon::IDS_MSG_OS_ERROR, textLogId,
                       static_cast<DWORD>(e.GetOsError()));
        break;
    // Message id 0 makes the line end after the error text, as it does for unknown kinds below,
    // which differ only in their default level.
    case 4:
        m_ErrorCode = e.m_LogCode;
        m_MessageId = 0;
        Write(pick(18), e.GetNumber());
        break;
    // Kind 6 is dropped without any output, the debugger's included.
    case 6: break;
    default:
        m_ErrorCode = e.m_LogCode;
        m_MessageId = 0;
        Write(pick(50), e.GetNumber());
        break;
    }
}

// ------------------------------------------------------------ TEventLogging

namespace {

// The words are padded to seven characters so that the codes after them line up. A level outside
// classes 1 to 3 or severities 0 to 2 gives an empty word, and the line then begins with "-[".
const char* LevelWord(uint8_t level)
{
    switch (level) {
    case 16:
    case 32:
    case 48: return "INFO   ";
    case 17:
    case 33:
    case 49: return "WARNING";
    case 18:
    case 34:
    case 50: return "ERROR  ";
    default: return "";
    }
}

// The local date and time of the line: short date, a blank, long time.
std::string LocalDateTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The result goes into a local structure, so threads that log at the same time do not share
    // it.
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%d/%m/%Y %H:%M:%S", &local);
    return buffer;
}

} // namespace

std::string ExpandLogMessage(const std::string& message, int16_t textCount,
                             const char (*texts)[LOG_TEXT_SIZE])
{
    // The limit applies to the expanded text: the loop stops once it is reached, and an inserted
    // text is cut to the room left.
    constexpr size_t kMax = 140;
    std::string out;
    for (size_t i = 0; i < message.size() && out.size() < kMax; ++i) {
        const char c = message[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 >= message.size())
            break; // a "%" at the very end is dropped
        const char next = message[i + 1];
        if (next >= '1' && next <= '9') {
            const int index = next - '1';
            ++i;
            if (index < textCount && index < LOG_MAX_SUBSTRINGS && texts) {
                // The length search is bounded by the slot size, so a slot without a terminator is
                // not read past its end.
                const size_t len = strnlen(texts[index], LOG_TEXT_SIZE);
                out.append(texts[index], len < kMax - out.size() ? len : kMax - out.size());
            }
        } else {
            // Only the "%" is consumed, and the next character is examined on its own. "%%" is
            // therefore no escape: "%%1" gives "%" followed by text 0, and "100%%" gives "100%".
            out += '%';
        }
    }
    if (out.size() > kMax)
        out.resize(kMax);
    return out;
}

std::string TEventLogging::FormatLine(uint8_t level, int functionId, int errorCode, int number, int messageId,
                                      int16_t textCount, const char (*texts)[LOG_TEXT_SIZE],
                                      const std::string& wholeText)
{
    char head[160];
    // The number is narrowed to 16 bits: -1 prints as 65535 and 70000 as 4464. A long function
    // text is cut to the buffer, and the number at its end is lost first.
    std::snprintf(head, sizeof head, "in %s:%u", GetFunctionText(functionId).c_str(),
                  static_cast<unsigned>(static_cast<uint16_t>(number)));
    std::string body = std::string(head) + " (" + OrvCommon::GetErrorText(errorCode) + ")";
    // A whole text appears only when there is a message id; with id 0 neither it nor a message is
    // added.
    if (messageId != 0 && !wholeText.empty()) {
        body += " " + wholeText;
    } else if (messageId != 0) {
        std::string message;
        if (OrvCommon::LoadResourceString(messageId, message)) {
            // The template is cut before expansion, so a placeholder beyond its 99th character is
            // lost.
            if (message.size() > 99)
                message.resize(99);
            if (!message.empty())
                body += " " + ExpandLogMessage(message, textCount, texts);
        }
    }
    // Outside binary mode the printed code is shifted by 8800, so error 11 reads " 8811"; in
    // binary mode it reads "   11". The error text above is looked up with the unshifted code.
    const int printed = errorCode + (LogState().mode != ModeBinaryFile ? 8800 : 0);
    char code[32];
    std::snprintf(code, sizeof code, "%5d", printed);
    return std::string(LevelWord(level)) + "-[" + code + "]- " + body;
}

void TEventLogging::Log(uint8_t level, int functionId, int errorCode, int number, uint16_t orvNumber,
                        uint8_t orvType, uint8_t subOrvMask, int messageId, int16_t textCount,
                        const char (*texts)[LOG_TEXT_SIZE], const std::string& wholeText)
{
    OrvCommon::detail::EventLogState& state = LogState();
    const std::string line =
        LocalDateTimeText() + ": " +
        FormatLine(level, functionId, errorCode, number, messageId, textCount, texts, wholeText);
    // The debugger output comes first, so the event shows there even when writing to the log
    // fails.
    OutputDebugStringA(line.c_str());
    if (orvNumber != 0) {
        char orv[96];
        std::snprintf(orv, sizeof orv, "          orv=%u, type=%u, sorvs=%xH\n",
                      static_cast<unsigned>(orvNumber), static_cast<unsigned>(orvType),
                      static_cast<unsigned>(subOrvMask));
        OutputDebugStringA(orv);
    }
    // This check also protects the file write below: after a failed open the text file is null and
    // the flag is still false.
    if (!state.constructed)
        return;
    try {
        if (state.mode == ModeTextFile) {
            // Flushing after each line hands it to the system at once, so it is not lost in the
            // buffer if the process ends abruptly.
            if (std::fprintf(state.textFile, "%s\n", line.c_str()) < 0 || std::fflush(state.textFile) != 0)
                throw EEventLog(10202);
        } else if (state.mode == ModeBinaryFile) {
            WriteBinaryLogEntry(level, functionId, errorCode, number, orvNumber, orvType, subOrvMask,
                                messageId, textCount, texts);
        }
    } catch (const EAException& e) {
        // Failures are told to the debugger output only; logging them as events would lead back
        // into this function.
        const std::string text = e.Message + " " + e.GetDetail() + "\n";
        OutputDebugStringA(text.c_str());
    }
}

int TEventLogging::GetMode()
{
    return LogState().mode;
}

bool TEventLogging::IsConstructed()
{
    return LogState().constructed;
}

TEventLogging::TEventLogging(int mode, const char* szFullLogFileName, const char* nameSuffix)
{
    OrvCommon::detail::EventLogState& state = LogState();
    bool& m_bConstructed = state.constructed;
    COM_ASSERT(m_bConstructed == FALSE);
    // Stored before anything is opened, so GetMode and the code shift in FormatLine follow the
    // requested mode even when opening fails.
    state.mode = mode;

    switch (mode) {
    case ModeTextFile: {
        COM_ASSERT(szFullLogFileName);
        // The name comes from the command line as the suite spells it: '\'
        // separators and letters in any case, like every other file the
        // program opens.
        const std::string path = platform::win32::ResolvePath(szFullLogFileName);
        // Append mode keeps the lines of earlier runs and creates the file when it does not exist.
        state.textFile = std::fopen(path.c_str(), "a+");
        if (!state.textFile) {
            // Saved first, because the trace calls may change errno.
            const int err = errno;
            CORVANE_TRACE('E') << "TEventLogging: cannot open the event-log file \"" << szFullLogFileName
                               << "\": " << std::strerror(err) << "; events go to the debugger output only";
            return;
        }
        break;
    }
    case ModeBinaryFile: {
        COM_ASSERT(szFullLogFileName);
        std::strncpy(state.logFileName, szFullLogFileName, sizeof state.logFileName - 1);
        // strncpy writes no terminator when the name fills the buffer; a longer name is cut.
        state.logFileName[sizeof state.logFileName - 1] = '\0';
        if (state.logFileName[0] == '\0')
            throw EEventLog(10201);
        const std::string suffix = nameSuffix ? nameSuffix : "";
        // Both objects are opened, not created, so the owner of the log must already have made
        // them under the same suffix.
        state.mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, (LOG_MUTEX_NAME + suffix).c_str());
        if (state.mutex)
            state.event = OpenEventA(EVENT_ALL_ACCESS, FALSE, (LOG_EVENT_NAME + suffix).c_str());
        if (!state.mutex || !state.event) {
            // The event is tried only after the mutex has opened, so this is the error of the call
            // that failed; it is read before CloseHandle can replace it.
            const DWORD err = GetLastError();
            CORVANE_TRACE('E') << "TEventLogging: cannot open the event-log objects " << LOG_MUTEX_NAME
                               << suffix << " / " << LOG_EVENT_NAME << suffix << ", error " << err;
            // The destructor does not run when the constructor throws, so the mutex is closed
            // here, and the shared state must not keep a stale handle.
            if (state.mutex)
                CloseHandle(state.mutex);
            state.mutex = nullptr;
            state.event = nullptr;
            throw EEventLog(10200);
        }
        break;
    }
    case ModeDebugViewer: AnnounceToDebugViewer(); break;
    default: break;
    }
    // Set last, so a throw or early return above leaves it false. In mode 3 it stays false and
    // IsConstructed reports false, although the object exists.
    if (mode != ModeNone)
        m_bConstructed = true;
}

TEventLogging::~TEventLogging()
{
    OrvCommon::detail::EventLogState& state = LogState();
    // Cleared before the file and handles are released, so that Log turns back before using them.
    // Each is then reset to null, which lets a later object start from a clean state.
    state.constructed = false;
    if (state.textFile) {
        std::fclose(state.textFile);
        state.textFile = nullptr;
    }
    if (state.mutex) {
        CloseHandle(state.mutex);
        state.mutex = nullptr;
    }
    if (state.event) {
        CloseHandle(state.event);
        state.event = nullptr;
    }
}

void TEventLogging::AnnounceToDebugViewer()
{
    // The debug viewer is found by its main window (class "TfoMain", title
    // "Vesko Win32 Debugger"); the windowing stand-in of this platform has no
    // lookup of other processes' windows by class and title, so no viewer is
    // ever found and only the pause remains.
    Sleep(100);
}
