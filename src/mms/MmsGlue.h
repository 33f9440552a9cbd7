// The MMS stack's few ties to the rest of the program: the trace of stack
// events into the link thread's log, the transport event trace, logical
// device names, file errors reported by the recorder, the file-transfer
// progress of the connection manager and a date to seconds since 1970.
#pragma once

#include <cstdint>
#include <string>

struct TpConnection;
struct TpProvider;

// The function number under which the session container logs its events
// (the communication transaction).
constexpr int kFunctionCommTransaction = 12;

// What the stack needs of the link thread and its connection manager.  The
// session container registers its link thread through this interface.
class IMmsLinkView {
public:
    virtual ~IMmsLinkView() = default;
    virtual void DisplayMessage(const char* text, uint16_t category) = 0;
    virtual uint16_t DisplayMask() const = 0; // bits of the debug dialog
    virtual bool HexCommands() const = 0;     // commands in hexadecimal
    virtual void SetTransferFile(uint32_t fileNumber, uint32_t size, int compression) = 0;
    virtual void BeginTransfer() = 0;
    virtual bool IsSlowLink() = 0;
    virtual void UpdateProgress(uint32_t octets, bool last) = 0;
};

extern IMmsLinkView* g_pMsgView;

// Trace categories (display-mask bits).
constexpr uint16_t MMS_TRACE_COMMANDS = 2;
constexpr uint16_t MMS_TRACE_DATA = 4;
constexpr uint16_t MMS_TRACE_SUMMARY = 8;
constexpr uint16_t MMS_TRACE_DEBUG = 128;

// Transport event kinds of TraceTransportEvent.
constexpr int TP_EVENT_CONNECT = 0;
constexpr int TP_EVENT_SENT = 1;
constexpr int TP_EVENT_RECEIVED = 2;
constexpr int TP_EVENT_DISCONNECT = 3;
constexpr int TP_EVENT_ABORT = 4;

void SetTraceThread(IMmsLinkView* linkThread);
void StackTrace(const char* text, uint16_t category);
void StackTraceHex(const uint8_t* data, int length);
void TraceTransportEvent(const uint8_t* data, int length, TpConnection* c, TpProvider* p, int kind);
void MakeDomainName(std::string& out, const char* iedName, int unit);
void MapFileError(uint32_t errorNumber, uint32_t* resultOut);
// Returns the slow-link flag; 0 without a registered link thread.
int FileTransferStarted(const uint8_t* fileHeader, uint32_t headerLength, uint32_t* timeoutOut);
void FileTransferProgress(uint32_t octets, bool last);
void TraceTransportDisconnect(void* connectionRecord, int origin, int reason);
// dateTime: days since 1899-12-30 (the class library's date-time value).
int DateTimeToUnixTime(double dateTime, bool isUtc);
