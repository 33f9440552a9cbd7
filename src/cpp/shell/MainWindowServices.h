// What the main window needs of the link thread and of the IPC dispatcher,
// as narrow interfaces.  The link thread of the recorder transactions and the
// IPC dispatcher implement them; tests drive the main window with doubles.
#pragma once

#include "platform/window/Window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TCommandLine;
class TfoMain;

// Link states, read by the main window under the thread's lock.
enum {
    LINK_IDLE = 0,
    LINK_CONNECTING = 1,
    LINK_CONNECTED = 2,
    LINK_WAIT_REQUEST = 3,
    LINK_HANGUP = 4,
    LINK_LISTEN = 5
};

// Recorder type codes.
enum { ORV_TYPE_LARK = 1, ORV_TYPE_WREN = 2, ORV_TYPE_KITE = 3 };

// The series' name of a recorder type ("Lark", "Wren", "Kite").
inline const char* SeriesName(int orvType)
{
    switch (orvType) {
    case ORV_TYPE_LARK: return "Lark";
    case ORV_TYPE_WREN: return "Wren";
    case ORV_TYPE_KITE: return "Kite";
    default: return "recorder";
    }
}

// The window messages of the main window (WM_APP = 32768).
enum : UINT {
    WM_CORVANE_IPC_DATA = WM_APP + 1,            // sent: wParam 2 + payload length, lParam order
    WM_CORVANE_DISPLAY_LINE = WM_APP + 2,        // posted after a display line was queued
    WM_CORVANE_TRANSACTION_RESULT = WM_APP + 3,  // posted: lParam result code
    WM_CORVANE_END_SESSION = WM_APP + 4,         // posted: wParam end code
    WM_CORVANE_RECORD_PROGRESS = WM_APP + 5,     // posted: wParam progress word, lParam record
    WM_CORVANE_ABORT_CONNECTION = WM_APP + 6,    // no sender
    WM_CORVANE_TRANSFER_STATISTICS = WM_APP + 7, // posted after a record was queued
    WM_CORVANE_REMOTE_STATUS = WM_APP + 8,       // sent: lParam 106-byte status block
    WM_CORVANE_CONNECTION_TEXT = WM_APP + 9,     // posted after the texts were stored
    WM_CORVANE_INBOUND_CALL = WM_APP + 10,       // posted: wParam recorder, lParam accept result
    WM_CORVANE_CLOSE_PROGRAM = WM_APP + 11,      // posted
    WM_CORVANE_TRAY_CALLBACK = WM_APP + 12,      // tray icon: lParam mouse message
    // sent: an order to start a transaction that the transport could not
    // carry; wParam the characters of its working directory, lParam the
    // most the transport carries
    WM_CORVANE_ORDER_TOO_LONG = WM_APP + 13
};

// End codes of the link thread (wParam of WM_APP+4).
enum {
    LINK_END_SESSION = 0,
    LINK_END_NO_CALL = 1,
    LINK_END_SYNC_ERROR = 4,
    LINK_END_CALL_BEFORE_REQUEST = 5
};

// Size of the connection manager's transfer-statistics record.
constexpr size_t kTransferStatisticsSize = 32;
// Size of the remote-control status block of WM_APP+8.
constexpr size_t kRemoteStatusSize = 106;

// The worker thread of one connection.  Its constructor starts the thread;
// its destructor closes the line, aborts the connection and waits until the
// thread body has ended.
class ILinkThread {
public:
    virtual ~ILinkThread() = default;
    virtual int GetLinkState() = 0;
    // In LINK_WAIT_REQUEST: read the request file again and run it.
    virtual void TriggerNewRequest() = 0;
    // Sets LINK_HANGUP; in answer mode also stops the listening.
    virtual void CloseLine() = 0;
    virtual void AbortConnection() = 0;
    // 0 when the body's end event was set, 1 on time-out, 2 without event.
    virtual int WaitForExecuteEnd(uint32_t milliseconds) = 0;
    // Written by the thread under the main window's lock.
    virtual std::string GetDataDirectory() = 0;
    virtual uint16_t GetOrvNumber() = 0;
    virtual int GetOrvType() = 0;
    // The connection manager's auto-call answer (suite order 47).
    virtual void SetAutoCallAnswer(uint8_t answer) = 0;
    // What lets go of the folders of the thread's orders once the suite has
    // the last order's end (or no end is sent), the thread being gone by
    // then; empty when the thread holds none.
    virtual std::function<void()> OrderFoldersRelease() { return nullptr; }
};

// Makes and starts a link thread: in answer mode it waits for a call on the
// line (0 or more: that TAPI line; negative: the TCP listener), otherwise it
// reads the request file of the working directory and calls the recorder.
typedef std::function<std::unique_ptr<ILinkThread>(bool answerMode, int16_t line)> TLinkThreadFactory;

// The dispatcher between the program and the suite.
class ICorvaneIPC {
public:
    virtual ~ICorvaneIPC() = default;
    // Starts the transport of the command line's IPC method.  May throw when
    // the transport cannot be made; false when it could not start.
    virtual bool Init(TfoMain* mainWindow, const TCommandLine& params) = 0;
    virtual void ProcessMessage(uint16_t code, const uint8_t* payload, ILinkThread* link, int length) = 0;
    virtual void ProcessPloverMessage(const std::string& text, ILinkThread* link) = 0;
    virtual void SendAlive(uint32_t value, bool started) = 0;
    virtual void SendActionResponse(uint32_t value, bool result) = 0;
    // Waits (a little while at most) until what was sent has left the
    // program: the order's end is with the suite.
    virtual void Flush() {}
    // Takes no more orders from the suite; one already read is handed to
    // the main window first (served while this waits).
    virtual void StopReading() {}
    // WM_APP+5: wParam progress word, lParam record number.
    virtual void SendProgress(const MSG& msg) = 0;
    // WM_APP+10: wParam recorder number, lParam call value.
    virtual void SignalInboundCall(const MSG& msg, uint8_t orvType) = 0;
    // WM_APP+7 (lParam: the 32-byte record) or WM_APP+8 (lParam: the
    // 106-byte block); the pointed-to bytes are valid during the call.
    virtual void ForwardRecord(const MSG& msg) = 0;
};

typedef std::function<std::unique_ptr<ICorvaneIPC>()> TCorvaneIPCFactory;
