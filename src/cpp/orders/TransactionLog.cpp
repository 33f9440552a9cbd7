/*
 * Gathers the outcome of one order in memory and hands it out at the end: a response file, a
 * summary kept for the process, a named event and a window message. An order runs from
 * BeginTransaction through pairs of BeginRequest and EndRequest to EndTransaction, and the setters
 * fill the request records or the header in between. The texts stand whole in m_RequestTexts and
 * m_HeaderText beside the fitted fields of the response. m_Lock guards this state and must be
 * re-entrant, as methods that hold it call others that take it again.
 */
#include "src/cpp/orders/TransactionLog.h"

#include "src/cpp/base/LogFunctions.h"
#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/shell/MainWindow.h"

#include "OrvCommon/CFile.h"
#include "OrvCommon/EventLog.h"
#include "OrvCommon/HandOverFile.h"
#include "OrvCommon/StringTable.h"
#include "com/util/Assert.h"
#include "com/util/Trace.h"
#include "platform/vcl/IniFile.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <semaphore.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The event-log function "Comm transaction".
// Error codes: "Communication aborted", "Execution of request(s) stopped due
// to fatal error", "File open error", "File write error".
constexpr int kCodeAborted = 1007;
// "Communication link disconnected".
constexpr int kCodeDisconnected = 1005;
// The header's code for an order that a request stopped for a cause other than an abort
// (MarkStopped).
constexpr int kCodeStopped = 1044;
constexpr int kCodeFileOpen = 15;
constexpr int kCodeFileWrite = 16;
// Date-times count in days, so a difference times this gives seconds.
constexpr double kSecondsPerDay = 86400.0;

// The field holds the text whole when it fits, else cut in its middle; the
// whole text is kept beside it.
void CopyErrorText(char (&field)[RSP_ERROR_TEXT_SIZE], std::string& whole, const std::string& text)
{
    whole = text;
    const std::string fitted = OrvCommon::FitResponseText(text);
    std::memset(field, 0, sizeof field);
    // One byte less than the field at most: the zeroes set above then end the text, whatever
    // length the fitting returned.
    std::memcpy(field, fitted.data(), std::min(fitted.size(), sizeof field - 1));
}

int32_t NumberOf(const EAException& e)
{
    // The pointer form of the cast gives null for an exception without a number, which then counts
    // as number 0.
    const EOrv32Exception* numbered = dynamic_cast<const EOrv32Exception*>(&e);
    return numbered ? numbered->GetNumber() : 0;
}

} // namespace

TTransactionLog::TTransactionLog()
{
    std::memset(&m_Result, 0, sizeof m_Result);
    // -1 stands for "no version yet" until SetConfigVersion stores one.
    m_Result.ConfigVersion = -1;
}

TTransactionLog::~TTransactionLog()
{
    ClearResults();
}

// The time source of all durations here: the clock set in m_Clock, else the system's. Start and
// end must come from the same one.
System::TDateTime TTransactionLog::Now() const
{
    return m_Clock ? m_Clock() : Sysutils::Now();
}

void TTransactionLog::BeginTransaction()
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    // The order before must have ended: EndTransaction or ClearResults drops its list, and a
    // second begin without them fails here.
    COM_ASSERT(m_pRequestResults == NULL);
    m_bRequestInProgress = 0;
    m_bAborted = 0;
    m_iWriteError = 0;
    m_bLeaveResponseFile = false;
    std::memset(&m_Result, 0, sizeof m_Result);
    m_Result.ConfigVersion = -1;
    m_TransactionStart = Now();
    m_pRequestResults.reset(new std::vector<RequestResult_t>());
    // BeginRequest refuses more than this number, so the list never moves in memory and a
    // reference from Result stays valid while requests are added.
    m_pRequestResults->reserve(MAX_REQUEST_RESULTS);
    m_RequestTexts.clear();
    m_HeaderText.clear();
    m_bOrderError = false;
}

// Puts the stop into the header from the last record; the caller holds the lock. An abort (1007)
// keeps its code, another one becomes 1044: a last record with Index 2 and code 1005 gives 1044
// and a text beginning "Request3: ". Whatever the header said before is replaced.
void TTransactionLog::MarkStopped()
{
    m_Result.Error = 1;
    // The request's failure was told by EndRequest; with the flag cleared, EndTransaction does not
    // log it a second time as the order's own.
    m_bOrderError = false;
    if (m_pRequestResults && !m_pRequestResults->empty()) {
        const RequestResult_t& last = m_pRequestResults->back();
        m_Result.ErrorCode = last.ErrorCode == kCodeAborted ? kCodeAborted : kCodeStopped;
        m_Result.ErrorNumber = last.ErrorNumber;
        // The header names the request that stopped the order, as the
        // request file does ("Request" and its number from 1).
        CopyErrorText(m_Result.ErrorText, m_HeaderText,
                      "Request" + std::to_string(last.Index + 1) + ": " + m_RequestTexts.back());
    } else {
        // With no request begun there is nothing to quote: the number and the text stay as they
        // were.
        m_Result.ErrorCode = kCodeStopped;
    }
}

// Opens the record of the next request. False means the request must not run, but only the stopped
// order marks the header; a request still open, no order begun or a full list leave it unchanged.
bool TTransactionLog::BeginRequest(int requestType)
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    if (m_bAborted) {
        MarkStopped();
        return false;
    }
    if (m_bRequestInProgress || !m_pRequestResults ||
        m_pRequestResults->size() >= static_cast<size_t>(MAX_REQUEST_RESULTS))
        return false;
    m_RequestStart = Now();
    RequestResult_t result{};
    // Clears the padding between the fields as well, since the record goes to the file as raw
    // bytes.
    std::memset(&result, 0, sizeof result);
    // The count before its increment is the record's place in the list, from 0.
    result.Index = m_Result.NbResult;
    result.RequestType = requestType;
    m_pRequestResults->push_back(result);
    // One text for each record, added together with it, so that one index serves both lists
    // (TextOf).
    m_RequestTexts.emplace_back();
    m_bRequestInProgress = 1;
    ++m_Result.NbResult;
    return true;
}

void TTransactionLog::EndRequest()
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    COM_ASSERT(m_bRequestInProgress);
    m_bRequestInProgress = 0;
    const double days = Now().Val - m_RequestStart.Val;
    // The last record is the open one, because BeginRequest refuses a second request before this
    // call.
    RequestResult_t& r = m_pRequestResults->back();
    r.Duration = days * kSecondsPerDay;
    if (r.Error) {
        // The request's whole text, as it stands at its end, for the trace
        // and the event log (the response's field may hold it cut).
        const std::string line =
            "Request" + std::to_string(r.Index + 1) + " failed: " + m_RequestTexts.back();
        CORVANE_TRACE('X') << line << " (error " << r.ErrorNumber << ", code " << r.ErrorCode << ")";
        TLogEvent event(kFunctionTransaction);
        event.SetWholeText(line);
        event.LogError(34, r.ErrorNumber, r.ErrorCode, OrvCommon::IDS_MSG_TEXT, 0);
    }
}

// The record at an index, -1 meaning the latest. It is a reference into the list, to be used only
// under the lock and before ClearResults.
RequestResult_t& TTransactionLog::Result(int index)
{
    COM_ASSERT(m_pRequestResults != NULL);
    if (index == -1) {
        COM_ASSERT(!m_pRequestResults->empty());
        return m_pRequestResults->back();
    }
    COM_ASSERT(index >= 0 && static_cast<size_t>(index) < m_pRequestResults->size());
    return (*m_pRequestResults)[static_cast<size_t>(index)];
}

// Marks one request as failed; the header is not touched. A stop only sets m_bAborted: the open
// request still needs its EndRequest, and the next BeginRequest is the one refused.
void TTransactionLog::SetRequestError(const EAException& e, bool abortTransaction, int index)
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    RequestResult_t& r = Result(index);
    r.Error = 1;
    r.ErrorCode = e.GetErrorCode();
    r.ErrorNumber = NumberOf(e);
    CopyErrorText(r.ErrorText, TextOf(index), e.Message);
    // A lost link or an abort stops the order whichever request meets it:
    // nothing more can run on that link.
    if (abortTransaction || r.ErrorCode == kCodeDisconnected || r.ErrorCode == kCodeAborted)
        m_bAborted = 1;
}

bool TTransactionLog::Stopped()
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    return m_bAborted != 0;
}

// Replaces the text alone, leaving the error flag, code and number. To reach the log it must come
// before EndRequest, which writes the text as it then stands.
void TTransactionLog::SetRequestErrorText(const std::string& text, int index)
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    RequestResult_t& r = Result(index);
    CopyErrorText(r.ErrorText, TextOf(index), text);
}

std::string TTransactionLog::GetRequestErrorText(int index)
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    // Called only for its checks of the list and the index, which TextOf does not make.
    Result(index);
    return TextOf(index);
}

std::string TTransactionLog::GetHeaderErrorText()
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    return m_HeaderText;
}

// Does no checking of its own: callers go through Result with the same index first.
std::string& TTransactionLog::TextOf(int index)
{
    return index == -1 ? m_RequestTexts.back() : m_RequestTexts[static_cast<size_t>(index)];
}

void TTransactionLog::SetRequestInfo(int slot, int value, int index)
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    COM_ASSERT(slot == 1 || slot == 2);
    RequestResult_t& r = Result(index);
    (slot == 1 ? r.Info1 : r.Info2) = value;
}

void TTransactionLog::SetRequestValue(const double* value, int index)
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    COM_ASSERT(value != NULL);
    Result(index).Value = *value;
}

// Records a failure of the order itself, not of a request. The flag makes EndTransaction log it;
// later requests are not stopped by it, and a later MarkStopped overwrites it.
void TTransactionLog::SetTransactionError(const EAException& e)
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    m_Result.Error = 1;
    m_Result.ErrorCode = e.GetErrorCode();
    m_Result.ErrorNumber = NumberOf(e);
    CopyErrorText(m_Result.ErrorText, m_HeaderText, e.Message);
    m_bOrderError = true;
}

void TTransactionLog::SetSessionRights(int rights)
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    m_Result.SessionRights = rights;
}

void TTransactionLog::SetConfigVersion(uint16_t version)
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    m_Result.ConfigVersion = version;
}

// The header's error comes before a failure to write the file. A failed request that did not stop
// the order is not in the header, so it alone yields 0 here.
int TTransactionLog::GetResultCode()
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    if (m_Result.Error)
        return m_Result.ErrorCode;
    return m_iWriteError;
}

RequestResult_t TTransactionLog::GetRequestResult(int index)
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    return Result(index);
}

TransactionResult_t TTransactionLog::GetHeader()
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    return m_Result;
}

// Drops the records but keeps the header and the write error, so GetHeader and GetResultCode still
// answer after the order.
void TTransactionLog::ClearResults()
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    m_pRequestResults.reset();
    m_bRequestInProgress = 0;
}

void TTransactionLog::EndTransaction(uint16_t orvNumber)
{
    {
        com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
        const double days = Now().Val - m_TransactionStart.Val;
        // Cut toward zero to whole seconds: 0.0005 days are 43.2 seconds and give 43.
        m_Result.Duration = static_cast<int32_t>(std::trunc(days * kSecondsPerDay));
        std::memset(m_Result.Text, 0, sizeof m_Result.Text);
        std::strcpy(m_Result.Text, "link Result");
        m_Result.Always1 = 1;
        m_Result.OrvNumber = orvNumber;
        // An order stopped in its last request says so as one stopped
        // before a next one does.
        if (m_bAborted && !m_Result.Error)
            MarkStopped();
        // The order's own failure, whole, for the trace and the event log
        // (a request's is told at its end).
        if (m_Result.Error && m_bOrderError) {
            const std::string line = "The order failed: " + m_HeaderText;
            CORVANE_TRACE('X') << line << " (error " << m_Result.ErrorNumber << ", code " << m_Result.ErrorCode
                               << ")";
            TLogEvent event(kFunctionTransaction);
            event.SetWholeText(line);
            event.LogError(34, m_Result.ErrorNumber, m_Result.ErrorCode, OrvCommon::IDS_MSG_TEXT, 0);
        }
        // The file is written under the lock too, so that no change lands
        // between the header and the records.
        if (!m_bLeaveResponseFile)
            KeepOutcome(WriteResponseFile());
    }
    // Comes after the file is in place, so that whoever waits for the event finds the outcome
    // settled. It is signalled after a failed write too, but not when the response file is to be
    // left alone.
    if (g_CorvaneParams.GetEventFlag() && !m_bLeaveResponseFile)
        SignalEvent();
    // The result is posted in every case, even when the file was left alone.
    PostResult(GetResultCode());
    ClearResults();
}

// Writes the header and then the records to a temporary, which takes the response's name only at
// the commit, so a reader does not meet a half-written file. Failures are logged and kept in
// m_iWriteError and m_WriteFailure for GetResultCode and KeepOutcome.
bool TTransactionLog::WriteResponseFile()
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    const std::string folder = g_CorvaneParams.GetWorkingDirectory();
    const std::string path = platform::win32::JoinPath(folder, ResponseFileName);
    CFile file;
    // Failures then come back as false, and each step can raise its own number with the system's
    // error.
    file.SetExceptions(false);
    bool written = false;
    m_WriteFailure.clear();
    try {
        THandOverFile handOver(path, platform::win32::FileReplacement::Kind::ByName, RSP_FILE_OPEN);
        if (!file.Open(handOver.Temporary().c_str(), false, false))
            throw EOrv32FileException(path.c_str(), RSP_FILE_OPEN, kCodeFileOpen,
                                      static_cast<int>(GetLastError()));
        const size_t count = m_pRequestResults ? m_pRequestResults->size() : 0;
        // A reader relies on NbResult to know how many records follow, so a header that disagrees
        // with the list is not written.
        if (count > static_cast<size_t>(MAX_REQUEST_RESULTS) ||
            m_Result.NbResult != static_cast<int32_t>(count))
            throw EOrv32LogException(0, RSP_FILE_TOO_MANY, 1);
        if (!file.Write(&m_Result, sizeof m_Result))
            throw EOrv32FileException(path.c_str(), RSP_FILE_HEADER, kCodeFileWrite,
                                      static_cast<int>(GetLastError()));
        for (size_t i = 0; i < count; ++i) {
            if (!file.Write(&(*m_pRequestResults)[i], sizeof(RequestResult_t)))
                throw EOrv32FileException(path.c_str(), RSP_FILE_RECORD, kCodeFileWrite,
                                          static_cast<int>(GetLastError()));
        }
        // Closed before the commit, so that an error showing up only at the close still prevents
        // the replacement.
        if (!file.Close())
            throw EOrv32FileException(path.c_str(), RSP_FILE_RECORD, kCodeFileWrite,
                                      static_cast<int>(GetLastError()));
        if (const DWORD error = handOver.Replacement().Commit())
            throw EOrv32FileException(path.c_str(), RSP_FILE_RECORD, kCodeFileWrite, static_cast<int>(error));
        written = true;
    } catch (EOrv32FileException& e) {
        TLogEvent event(kFunctionTransaction);
        event.LogFileException(e, 0, 34);
        m_iWriteError = e.GetErrorCode();
        const DWORD osError = static_cast<DWORD>(e.GetOsError());
        const std::string text = OrvCommon::GetErrorText(e.GetErrorCode());
        m_WriteFailure = OrvCommon::FileErrorText(text, platform::win32::ResolvePath(path), osError);
        // An unchanged text means that FileErrorText added no cause of its own.
        if (m_WriteFailure == text && osError != 0) {
            // A cause a user does not mend: the system's own text of it.
            std::string cause = platform::win32::Win32ErrorText(osError);
            // System texts may end in a line break, which would split the one-line message.
            while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r'))
                cause.pop_back();
            m_WriteFailure += ": " + cause + " (Win32 error " + std::to_string(osError) + ")";
        }
    } catch (EOrv32LogException& e) {
        TLogEvent event(kFunctionTransaction);
        event.LogException(e, 0, LOG_LEVEL_DEFAULT);
        m_iWriteError = e.GetErrorCode();
        m_WriteFailure = OrvCommon::GetErrorText(e.GetErrorCode());
    }
    if (!written) {
        // Still open when a write failed.
        if (file.IsOpen())
            file.Close();
        // A response of an earlier order must not pass for this one's.
        ::unlink(platform::win32::ResolvePath(path).c_str());
    } else {
        m_iWriteError = 0;
    }
    return written;
}

namespace {

// Guards the last outcome apart from any log's own lock, as it outlives the log and is read
// without one.
std::mutex g_OutcomeLock;
TOrderOutcome g_LastOutcome;

} // namespace

TOrderOutcome GetLastOrderOutcome()
{
    std::lock_guard<std::mutex> g(g_OutcomeLock);
    return g_LastOutcome;
}

// Prints a failure only when no IPC method is in use; the status is returned either way.
int ReportLastOrderOutcome()
{
    const TOrderOutcome outcome = GetLastOrderOutcome();
    if (outcome.Status != 0 && g_CorvaneParams.GetIPCMethod() == NO_IPC) {
        std::fprintf(stderr, "Corvane: %s\n", outcome.Line.c_str());
        std::fflush(stderr);
    }
    return outcome.Status;
}

// Sums the order up in one status and line. The first failed request wins, counted from 1: a
// failure at index 2 gives status 3.
void TTransactionLog::KeepOutcome(bool written)
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    const std::string order = platform::win32::ResolvePath(
        platform::win32::JoinPath(g_CorvaneParams.GetWorkingDirectory(), "corvane.req"));
    TOrderOutcome outcome;
    const size_t count = m_pRequestResults ? m_pRequestResults->size() : 0;
    for (size_t i = 0; i < count && outcome.Status == 0; ++i) {
        const RequestResult_t& r = (*m_pRequestResults)[i];
        if (r.Error) {
            outcome.Status = static_cast<int>(i) + 1;
            outcome.Line = "request " + std::to_string(i + 1) + " of " + order +
                           " failed: " + m_RequestTexts[i] + " (error " + std::to_string(r.ErrorNumber) +
                           ", code " + std::to_string(r.ErrorCode) + ")";
        }
    }
    if (outcome.Status == 0 && m_Result.Error) {
        // One past the requests tells the order's own failure from theirs: with 4 records the
        // status is 5.
        outcome.Status = static_cast<int>(count) + 1;
        outcome.Line = "the order " + order + " failed: " + m_HeaderText + " (error " +
                       std::to_string(m_Result.ErrorNumber) + ", code " + std::to_string(m_Result.ErrorCode) +
                       ")";
    }
    if (!written) {
        const std::string folder = platform::win32::ResolvePath(g_CorvaneParams.GetWorkingDirectory());
        struct stat st;
        const bool exists =
            ::stat(platform::win32::ResolvePath(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        // A missing response outranks the other failures in the status; their line is still
        // appended after the cause.
        outcome.Status = ORDER_NO_RESPONSE;
        const std::string cause = !exists                   ? std::string("the folder does not exist")
                                  : !m_WriteFailure.empty() ? m_WriteFailure
                                                            : std::string("see the event log");
        outcome.Line = "no response file written in " + folder + ": " + cause +
                       (outcome.Line.empty() ? std::string() : "; " + outcome.Line);
    }
    std::lock_guard<std::mutex> g(g_OutcomeLock);
    g_LastOutcome = outcome;
}

void TTransactionLog::SignalEvent()
{
    const std::string name = "Event" + std::to_string(::getpid());
    CORVANE_TRACE('D') << "Create Event " << name;
    // An auto-reset event that is set holds one signal: post only when the
    // count is 0.  The handle is closed at once; the count stays.
    int result = 0;
    // Opens the semaphore or creates it with count 0; one that exists keeps its count. The name
    // carries the process id, as in "/Event4711" for process 4711.
    sem_t* event = ::sem_open(("/" + name).c_str(), O_CREAT, 0600, 0);
    if (event != SEM_FAILED) {
        int value = 0;
        if (::sem_getvalue(event, &value) == 0 && value > 0)
            result = 1;
        else
            result = ::sem_post(event) == 0 ? 1 : 0;
        ::sem_close(event);
    }
    CORVANE_TRACE('D') << "Set Event " << result;
}

// Posts to the window set for results, else to the main window, and does nothing when there is
// neither. The message is queued, so the order does not wait for its handling.
void TTransactionLog::PostResult(int resultCode)
{
    HWND window = m_hResultWindow;
    if (window == 0 && foMain != nullptr)
        window = foMain->Handle();
    if (window != 0)
        PostMessage(window, WM_CORVANE_TRANSACTION_RESULT, 0, static_cast<LPARAM>(resultCode));
}
