// One modem line for the serial port: dialling out or answering, the COM
// handle of the data call, hang-up.
//
// Usage (dial out):
//   com::io::tapi::TTapiComm line;
//   line.Initialize("corvane", &callbacks);
//   if (line.OpenLine(lineId, abortEvent, nullptr, false) && line.MakeCall("5551234", 300)) {
//       DWORD rate; HANDLE com = line.GetCommHandle(rate);   // the caller owns it
//       ...
//   }
//   line.HangUp();                          // GetErrorCode() tells why it failed
// Usage (answer): OpenLine(lineId, nullptr, nullptr, true); wait on
// GetEventHandle() and call GetLineMessage() until the callbacks' CallOffered
// comes; AnswerLine(abortEvent); GetCommHandle(rate).
// The line works in event mode: every line message is read and handled by
// the line itself, inside its waits or in GetLineMessage.  Display texts and
// event-log entries go to the callback interface.  Every operation runs on
// the one thread that owns the line; the abort event may be set from another.
#pragma once

#include "platform/tapi/Tapi.h"
#include "platform/vcl/Exception.h"

#include "com/sys/CriticalSection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace com::io::tapi {

// Result codes of the line (response-code texts at 16000 + code).
enum : int32_t {
    TAPI_ERR_MEMORY = 100,
    TAPI_ERR_ABORTED = 1007,
    TAPI_ERR_UNKNOWN = 1260,
    TAPI_ERR_LINE_UNAVAILABLE = 1261,
    TAPI_ERR_NO_MODEM_LINK = 1262,
    TAPI_ERR_MODEM_UNAVAILABLE = 1263,
    TAPI_ERR_BAD_NUMBER = 1264,
    TAPI_ERR_FATAL = 1265,
    TAPI_ERR_BUSY = 1266,
    TAPI_ERR_NO_ANSWER = 1267,
    TAPI_ERR_NO_DIALTONE = 1268,
    TAPI_ERR_UNAVAILABLE = 1269,
    // The modem gave no result to the dial within its wait (it neither
    // connected nor reported busy, no answer or a lost carrier).
    TAPI_ERR_MODEM_SILENT = 1270
};

// Display classes of the line's texts.
enum : uint16_t { TAPI_DISPLAY_CONNECTION = 1, TAPI_DISPLAY_INTERNAL = 128, TAPI_DISPLAY_DETAIL = 256 };

// One event-log entry of the line.
struct TapiErrorEntry {
    std::vector<std::string> Texts;
    int32_t Level = 0;
    uint16_t Number = 0;
    int32_t Error = 0;
    int32_t MessageId = 0;
};

// The line's callbacks; the defaults do nothing.
class TapiInterface {
public:
    virtual ~TapiInterface() = default;
    virtual void Trace(uint16_t displayClass, const std::string& text);
    virtual void Error(TapiErrorEntry entry);
    virtual void Disconnected();
    virtual void CallOffered();
};

// The line's own exception; it never leaves the class.
class TapiException : public Sysutils::Exception {
public:
    TapiException(int kind, int number, int code)
        : Exception("TAPI Error"), Kind(kind), Number(number), Code(code)
    {}
    int Kind;
    int Number;
    int Code;
};

class TTapiComm {
public:
    TTapiComm();
    ~TTapiComm();
    TTapiComm(const TTapiComm&) = delete;
    TTapiComm& operator=(const TTapiComm&) = delete;

    bool Initialize(const std::string& appName, TapiInterface* callbacks);
    // configuration: a device configuration (VARSTRING) or null.
    bool OpenLine(DWORD lineId, HANDLE abortEvent, const VARSTRING* configuration, bool answerMode);
    bool MakeCall(const char* phoneNumber, DWORD timeoutSeconds);
    bool AnswerLine(HANDLE abortEvent);
    // The COM handle of the data call (the caller owns it), or
    // INVALID_HANDLE_VALUE; null without a line or a call.
    HANDLE GetCommHandle(DWORD& rate);
    void HangUp();
    void Shutdown();
    // Reads and handles one waiting line message: 0, or the reading's error.
    LONG GetLineMessage();
    HANDLE GetEventHandle() const { return m_hTapiEvent; }
    int32_t GetErrorCode() const { return m_ErrorCode; }
    // What the modem answered to the last dial that failed ("BUSY", "NO
    // ANSWER", "NO DIALTONE", "NO CARRIER", "ERROR"), "" when it gave no
    // answer or none failed.
    const std::string& GetModemAnswer() const { return m_ModemAnswer; }
    // The line devices the initialisation found.
    DWORD GetLineCount() const { return m_NumDevs; }

    // The state the tests look at.
    bool IsFatal() const { return m_bFatal; }
    bool IsWaitingForCall() const { return m_bWaitingForCall; }
    DWORD GetCallState() const { return m_CallState; }
    HCALL GetCall() const { return m_hCall; }
    HLINE GetLine() const { return m_hLine; }
    HLINEAPP GetApp() const { return m_hTapi; }

private:
    void* CheckAndReAllocBuffer(void* buffer, DWORD size);
    LONG WaitForReply(LONG requestId, DWORD timeoutMs);
    LONG WaitForCallState(DWORD wantedState, DWORD timeoutMs);
    void HandleError(LONG tapiError, int number);
    LONG CheckAddress(DWORD lineId, bool answerMode);
    // The records below come in buffers of CheckAndReAllocBuffer (free them
    // with FreeTapiBuffer), or null with the TAPI error in *error.
    LINEDEVCAPS* GetDevCaps(DWORD lineId, DWORD apiVersion, LONG* error);
    LINECALLINFO* GetCallInfo(LONG* error);
    LINECALLSTATUS* GetCallStatus(LONG* error);
    LINECALLPARAMS* BuildCallParams(const char* number);
    LONG SetDevConfig(DWORD lineId, const VARSTRING* configuration);
    VARSTRING* GetDeviceId(DWORD select, LONG* error);
    void OnCallState(DWORD call, DWORD state, DWORD detail, DWORD third, DWORD messageId);
    void OnLineClose();
    void OnLineReply(LONG requestId, LONG result);
    void OnLineDevState(DWORD state);

    void Display(uint16_t displayClass, const std::string& text);
    void ReportError(const std::string& text, int32_t level, int number, int32_t error, int32_t messageId);
    void ReportException(const TapiException& e);

    DWORD m_NumDevs;
    bool m_bInitialized;
    bool m_bShuttingDown;
    bool m_bFatal;
    bool m_bWaitingForCall;
    int32_t m_ErrorCode;
    int32_t m_ReplyResult;
    int32_t m_PendingRequest;
    DWORD m_CallState;
    DWORD m_ApiVersion;
    DWORD m_LineApiVersion;
    HANDLE m_hAbortEvent;
    HANDLE m_hTapiEvent;
    HLINE m_hLine;
    HCALL m_hCall;
    HLINEAPP m_hTapi;
    TapiInterface* m_pCallbacks;
    std::unique_ptr<com::sys::CriticalSection> m_pLock;
    std::string m_DeviceName;
    std::string m_ModemAnswer;
};

// Frees a buffer of CheckAndReAllocBuffer.
void FreeTapiBuffer(void* buffer);

} // namespace com::io::tapi
