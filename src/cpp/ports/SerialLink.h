// The serial port: a direct serial line (a COM port, overlapped I/O) or a
// modem line dialled out or answered through the TAPI line, whose data
// channel is again a COM handle.
//
// Usage (direct line):
//   TSerialLink port(ACCESS_SERIAL, linkThread);
//   int rc = port.Open(comPort, "", 9600);   // 0, 1021 (no such port), 1023,
//                                            // 1024 (in use), 1025
// Usage (modem):
//   TSerialLink port(ACCESS_MODEM, linkThread);
//   int rc = port.Open(tapiLineId, "5551234", 0);  // 0 or the line's error code
// or, answering: port.WaitForCall(connectEvent, tapiLineId); wait on the
// connect event (and port.GetTapiComm()->GetEventHandle(), letting the line
// handle its messages); port.Answer().
// A read waits at most the time-out (SetTimeouts): no data gives -2 with the
// port still usable; Abort from another thread ends a blocked read at once.
#pragma once

#include "src/cpp/ports/Ports.h"

#include "com/io/tapi/TapiComm.h"
#include "platform/serial/Serial.h"

#include <memory>
#include <vector>

// The TAPI line's callbacks of a serial port: display texts and event-log
// entries go to the link thread and the event log, an offered call sets the
// connect event.
class TLinkThreadTapiItf : public com::io::tapi::TapiInterface {
public:
    explicit TLinkThreadTapiItf(ILinkDisplay* commThread)
        : m_pCommThread(commThread), m_hConnectEvent(nullptr)
    {}

    void Trace(uint16_t displayClass, const std::string& text) override;
    // Event with function 55 ("TAPI modem driver"), the entry's texts as
    // texts 0 to 3, logged as a system error without the text log.
    void Error(com::io::tapi::TapiErrorEntry entry) override;
    void CallOffered() override;

    void SetConnectEvent(HANDLE connectEvent) { m_hConnectEvent = connectEvent; }

private:
    ILinkDisplay* m_pCommThread;
    HANDLE m_hConnectEvent;
};

class TSerialLink : public TAbstractPort {
public:
    TSerialLink(int accessType, ILinkDisplay* commThread);
    ~TSerialLink() override;

    void Close() override;
    bool Write(const void* buffer, uint32_t count) override;
    void Abort() override;
    void Purge(bool reset) override;
    bool SetTimeouts(int32_t totalMs, int32_t intervalMs) override;
    int WaitForCall(HANDLE connectEvent, int lineId) override;
    bool Answer() override;
    int32_t Read(int32_t count) override;

    // Line number: the COM port of a serial line, the TAPI line id of a
    // modem; the phone number serves a modem, the baud rate a serial line.
    int Open(int lineNumber, const std::string& phoneNumber, uint32_t baudRate);
    com::io::tapi::TTapiComm* GetTapiComm() { return m_pTapi.get(); }
    // The modem's own word for a call that has ended ("NO CARRIER"), from
    // the line's messages, which are read within waitMs for the end of the
    // call; "" on a serial line or when the modem gave none.
    std::string LineWord(int waitMs);

private:
    int PrepareOpen();
    int OpenComPort(int portNumber, uint32_t baudRate);
    int SetupComPort();
    void ClearLineErrors();
    // Waits for a pending write: false when it failed or did not end.
    bool SettleWrite();
    // Cancels a read still pending in the driver and waits for its end.
    void CancelPendingRead();
    void CloseEvents();

    bool m_bWritePending;
    DWORD m_nBytesWritten;
    DWORD m_nBytesToWrite;
    HANDLE m_hCom;
    HANDLE m_hRxEvent[2];
    std::unique_ptr<com::io::tapi::TTapiComm> m_pTapi;
    TLinkThreadTapiItf m_TapiItf;
    OVERLAPPED m_ReadOverlapped;
    OVERLAPPED m_WriteOverlapped;
    bool m_bReadPending;
    std::vector<uint8_t> m_WriteBuffer;
};
