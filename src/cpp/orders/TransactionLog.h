// TTransactionLog: the results of one order (one request file) and of each of
// its requests, written at the end as the response file "corvane.rsp" in the
// working directory, which the suite reads.
//
// Usage (the link thread):
//   log.BeginTransaction();
//   if (log.BeginRequest(type)) { ... log.SetRequestError(e, abort, -1); ... log.EndRequest(); }
//   log.SetTransactionError(e);              // the whole order failed
//   log.EndTransaction(orvNumber);           // writes, signals, posts WM_APP+3
// The response file is the 136-byte TransactionResult_t followed by NbResult
// RequestResult_t of 124 bytes, little-endian, packed on 4 bytes.  It is
// written to a temporary file of the working directory and renamed into
// place, so the suite sees the whole file or none; when writing fails the
// posted result is the failure's error code.  With the command line's /Event
// the named event "Event<pid>" (the POSIX named semaphore "/Event<pid>",
// which the suite opens or creates) is posted after the file is in place.
// Every operation takes the log's lock.
#pragma once

#include "OrvCommon/Exceptions.h"
#include "com/sys/CriticalSection.h"
#include "platform/vcl/DateTime.h"
#include "platform/window/Window.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Exception numbers of the response file.
constexpr int RSP_FILE_OPEN = 50500;
constexpr int RSP_FILE_TOO_MANY = 50501;
constexpr int RSP_FILE_HEADER = 50502;
constexpr int RSP_FILE_RECORD = 50503;

// The most request results of one order.
constexpr int MAX_REQUEST_RESULTS = 100;
// The length of the error texts (79 characters and a NUL).
constexpr size_t RSP_ERROR_TEXT_SIZE = 80;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the response file is little-endian and written as it is held");

#pragma pack(push, 4)
struct TransactionResult_t {
    char Text[20]; // "link Result"
    int32_t Always1;
    int32_t OrvNumber; // DeviceSN, 0 .. 65535
    int32_t Duration;  // whole seconds
    int32_t Error;     // 1 when the transaction failed as a whole
    int32_t ErrorCode;
    int32_t ErrorNumber;
    char ErrorText[RSP_ERROR_TEXT_SIZE];
    int32_t SessionRights;
    int32_t ConfigVersion; // -1 when the recorder reported none
    int32_t NbResult;
};

struct RequestResult_t {
    int32_t Index; // position in the file, from 0
    int32_t RequestType;
    int32_t Error;
    int32_t ErrorCode;
    int32_t ErrorNumber;
    char ErrorText[RSP_ERROR_TEXT_SIZE];
    double Duration; // seconds, with fraction
    double Value;
    int32_t Info1;
    int32_t Info2;
};
#pragma pack(pop)

static_assert(sizeof(TransactionResult_t) == 136, "the response header is 136 bytes");
static_assert(offsetof(TransactionResult_t, ErrorText) == 44, "header layout");
static_assert(offsetof(TransactionResult_t, SessionRights) == 124, "header layout");
static_assert(offsetof(TransactionResult_t, NbResult) == 132, "header layout");
static_assert(sizeof(RequestResult_t) == 124, "a request result is 124 bytes");
static_assert(offsetof(RequestResult_t, Duration) == 100, "request result layout");
static_assert(offsetof(RequestResult_t, Value) == 108, "request result layout");
static_assert(offsetof(RequestResult_t, Info2) == 120, "request result layout");

// Exit statuses of the program after its orders (those of the main job,
// scripts/main-job.sh): 0 when the last order and every request of it
// succeeded; else the number of the first request that failed or, when the
// order failed as a whole, of the first request without a result (1 when
// the link or the request file failed); ORDER_NO_RESPONSE when no response
// file could be written.
constexpr int ORDER_NO_RESPONSE = 101;

// What the last order of the process came to: its exit status and, unless
// it succeeded, one line that says why ("request 2 of DIR/corvane.req
// failed: ...").
struct TOrderOutcome {
    int Status = 0;
    std::string Line;
};
TOrderOutcome GetLastOrderOutcome();
// The exit status of the last order; without an IPC (a program started by
// hand) its line goes to the standard error as well.
int ReportLastOrderOutcome();

class TTransactionLog {
public:
    TTransactionLog();
    ~TTransactionLog();
    TTransactionLog(const TTransactionLog&) = delete;
    TTransactionLog& operator=(const TTransactionLog&) = delete;

    void BeginTransaction();
    // False (and no result opened) when the transaction was aborted (the
    // header then takes the last request's error, its text headed by the
    // request's name, "Request2: ..."), when a request is still
    // open, outside a transaction, or with MAX_REQUEST_RESULTS results.
    bool BeginRequest(int requestType);
    void EndRequest();
    // Index: a result's position, or -1 for the last one.  An error with the
    // abort flag, or with the code of a lost link (1005) or of an abort
    // (1007), stops the transaction: no further request begins, and the
    // header carries the stop even when no request follows.
    void SetRequestError(const EAException& e, bool abortTransaction, int index);
    // A request's error has stopped the order (no further request begins).
    bool Stopped();
    // Replaces the error text of a failed result.
    void SetRequestErrorText(const std::string& text, int index);
    // The whole error text of a result (-1: the last one) and of the header:
    // the file's field holds it cut in its middle when it is longer than 79
    // bytes (OrvCommon::FitResponseText); the order's outcome line, the
    // trace and the event log carry it whole.
    std::string GetRequestErrorText(int index);
    std::string GetHeaderErrorText();
    // Slot 1 or 2: information word 1 or 2.
    void SetRequestInfo(int slot, int value, int index);
    void SetRequestValue(const double* value, int index);
    void SetTransactionError(const EAException& e);
    void SetSessionRights(int rights);
    void SetConfigVersion(uint16_t version);
    void EndTransaction(uint16_t orvNumber);
    // The working folder is another program's (it holds the folder's lock):
    // EndTransaction then writes no response file and sets no event; the
    // result still goes to the main window.  Until the next BeginTransaction.
    void LeaveResponseFile() { m_bLeaveResponseFile = true; }
    // The header's error code when its error flag is set, else 0.
    int GetResultCode();
    // Writes the response file; false when it could not be written whole
    // (the failure is logged, no file is left).
    bool WriteResponseFile();
    void ClearResults();
    // A copy of the result at the index (-1: the last one).
    RequestResult_t GetRequestResult(int index);
    TransactionResult_t GetHeader();

    // Where the result is posted: the main window unless set.
    void SetResultWindow(HWND window) { m_hResultWindow = window; }
    // The clock of the durations (the local time unless set).
    void SetClock(std::function<System::TDateTime()> clock) { m_Clock = std::move(clock); }

    static constexpr const char* ResponseFileName = "corvane.rsp";

private:
    System::TDateTime Now() const;
    RequestResult_t& Result(int index);
    // The whole text of the result at the index (-1: the last one).
    std::string& TextOf(int index);
    void SignalEvent();
    void PostResult(int resultCode);
    void KeepOutcome(bool written);
    // The header of an order stopped by its last result's error (under the
    // lock).
    void MarkStopped();

    int m_bRequestInProgress = 0;
    int m_bAborted = 0;
    System::TDateTime m_TransactionStart;
    System::TDateTime m_RequestStart;
    TransactionResult_t m_Result{};
    std::unique_ptr<std::vector<RequestResult_t>> m_pRequestResults;
    // The whole error texts of the results, in their order, and of the header.
    std::vector<std::string> m_RequestTexts;
    std::string m_HeaderText;
    // The header's error is the order's own (SetTransactionError), not a
    // request's that stopped it.
    bool m_bOrderError = false;
    com::sys::CriticalSection m_Lock;
    // Error code of the last failed write of the response file, else 0.
    int m_iWriteError = 0;
    // Why the last response file could not be written: the error's text and
    // the system's cause, for the order's outcome line.
    std::string m_WriteFailure;
    bool m_bLeaveResponseFile = false;
    HWND m_hResultWindow = 0;
    std::function<System::TDateTime()> m_Clock;
};
