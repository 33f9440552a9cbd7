/*
 * Drives one serial connection, either a COM port opened directly or the data channel of a modem
 * call, through the same COM handle. Open, or WaitForCall followed by Answer, obtains the handle,
 * and SetupComPort then configures it the same way for both. Reads poll the port's descriptor
 * together with an abort event, so another thread can end a wait. Writes are overlapped: one may
 * still be running when Write returns, and its outcome is collected by the next operation. Close
 * ends pending I/O first, then the call, then the events they used.
 */
#include "src/cpp/ports/SerialLink.h"

#include "src/cpp/ports/LinkText.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "com/util/Assert.h"

#include "platform/win32/Process.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Driver queues of the line.
constexpr DWORD kInQueue = 17400;
// Larger writes are not limited by this size, since the bytes stay in m_WriteBuffer while the
// driver works through them.
constexpr DWORD kOutQueue = 300;
// A pending write is given this long to end before the next operation.
constexpr DWORD kWriteSettleMs = 1000;
constexpr DWORD kDialTimeoutSeconds = 300;

// Both values mean "no handle": events use nullptr for it, COM handles INVALID_HANDLE_VALUE.
bool IsValid(HANDLE h)
{
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

} // namespace

// --------------------------------------------------------- TLinkThreadTapiItf

void TLinkThreadTapiItf::Trace(uint16_t displayClass, const std::string& text)
{
    DisplayLinkMessage(m_pCommThread, displayClass, text);
}

// Texts are numbered by their position in the entry. The first one the event refuses ends the
// loop, and the event is still logged with the texts set so far.
void TLinkThreadTapiItf::Error(com::io::tapi::TapiErrorEntry entry)
{
    TLogEvent event(55);
    for (size_t i = 0; i < entry.Texts.size(); ++i) {
        if (!event.SetText(static_cast<uint16_t>(i), entry.Texts[i]))
            break;
    }
    event.LogSystemError(static_cast<uint8_t>(entry.Level), entry.Number, entry.Error, entry.MessageId, 0);
}

// The event is null until WaitForCall sets it, so on a dialled-out line an offered call changes
// nothing here.
void TLinkThreadTapiItf::CallOffered()
{
    if (m_hConnectEvent != nullptr)
        SetEvent(m_hConnectEvent);
}

// ---------------------------------------------------------------- TSerialLink

TSerialLink::TSerialLink(int accessType, ILinkDisplay* commThread)
    : TAbstractPort(accessType, commThread), m_bWritePending(false), m_nBytesWritten(0), m_nBytesToWrite(0),
      m_hCom(INVALID_HANDLE_VALUE), m_hRxEvent{nullptr, nullptr},
      m_TapiItf(commThread), m_ReadOverlapped{}, m_WriteOverlapped{}, m_bReadPending(false)
{}

// The qualified name makes plain that this class's Close runs: virtual dispatch in a destructor
// does not reach a derived class.
TSerialLink::~TSerialLink()
{
    TSerialLink::Close();
}

// Shared by Open and Answer, and needed before either hands m_hRxEvent[0] to the line. The event
// is manual-reset, so a reused one is reset here; otherwise an abort from an earlier connection
// would end the first read at once.
int TSerialLink::PrepareOpen()
{
    if (m_bOpen)
        return PORT_ERR_IN_USE;
    if (!AllocateCache())
        return PORT_ERR_BUFFER;
    if (m_hRxEvent[0] == nullptr)
        m_hRxEvent[0] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    else
        ResetEvent(m_hRxEvent[0]);
    if (m_hRxEvent[0] == nullptr)
        return PORT_ERR_SYNC;
    // Read polls this descriptor beside the port's, which is how setting the event wakes it.
    m_AbortWaitFd = platform::win32::GetEventFd(m_hRxEvent[0]);
    return 0;
}

// Returns 0 or an error code. A modem ignores baudRate and takes the rate the line reports; a
// serial line ignores phoneNumber.
int TSerialLink::Open(int lineNumber, const std::string& phoneNumber, uint32_t baudRate)
{
    int result = PrepareOpen();
    if (result != 0)
        return result;
    if (m_AccessType == ACCESS_MODEM) {
        COM_ASSERT(m_pCommThread != nullptr);
        m_pTapi = std::make_unique<com::io::tapi::TTapiComm>();
        // A line that failed to initialise fails the open that follows.
        m_pTapi->Initialize("corvane", &m_TapiItf);
        // The && chain dials only on an opened line and asks for the handle only after a
        // successful call. In the other cases m_hCom keeps its invalid value, which the test below
        // turns into an error.
        DWORD rate = 0;
        if (m_pTapi->OpenLine(static_cast<DWORD>(lineNumber), m_hRxEvent[0], nullptr, false) &&
            m_pTapi->MakeCall(phoneNumber.c_str(), kDialTimeoutSeconds))
            m_hCom = m_pTapi->GetCommHandle(rate);
        if (!IsValid(m_hCom)) {
            m_hCom = INVALID_HANDLE_VALUE;
            const int code = m_pTapi->GetErrorCode();
            // A failure always has a code, even when the line left none.
            return code != 0 ? code : com::io::tapi::TAPI_ERR_NO_MODEM_LINK;
        }
        m_BaudRate = rate;
    } else {
        result = OpenComPort(lineNumber, baudRate);
        if (result != 0)
            return result;
        if (!IsValid(m_hCom)) {
            m_hCom = INVALID_HANDLE_VALUE;
            // A port that another program holds is in use, not missing.
            return GetLastError() == ERROR_ACCESS_DENIED ? PORT_ERR_IN_USE : PORT_ERR_OPEN;
        }
    }
    // A line at 2400 loses the short pause, one at 9600 keeps the setting it had. For a modem this
    // tests the connected rate, so it has to follow the call.
    if (m_BaudRate < 3000)
        m_bShortPause = false;
    return SetupComPort();
}

// Handles the queued line messages, checks the call state, then sleeps on the line's event until
// more arrive or the deadline passes. With waitMs 500 and a message after 200 ms, the next wait
// lasts at most 300 ms.
std::string TSerialLink::LineWord(int waitMs)
{
    if (!m_pTapi || m_pTapi->GetCall() == 0)
        return std::string();
    // The line tells of the call's end with a message that may follow the
    // end of its data by a moment.
    const com::io::Deadline deadline(waitMs);
    for (;;) {
        while (m_pTapi->GetLineMessage() == 0) {
        }
        const DWORD state = m_pTapi->GetCallState();
        if (state == LINECALLSTATE_DISCONNECTED || state == LINECALLSTATE_IDLE || deadline.Passed())
            break;
        const int left = deadline.RemainingMs();
        // A negative remainder must become 0: cast to DWORD, -1 would be INFINITE and the wait
        // might not end.
        WaitForSingleObject(m_pTapi->GetEventHandle(), left < 0 ? 0 : static_cast<DWORD>(left));
    }
    return m_pTapi->GetModemAnswer();
}

int TSerialLink::OpenComPort(int portNumber, uint32_t baudRate)
{
    m_BaudRate = baudRate;
    Display(DISPLAY_LINE_CONNECTION, Printf("Open COM%d, %u bauds", portNumber, baudRate));
    const std::string name = Printf("\\\\.\\COM%d", portNumber);
    m_hCom = CreateCommHandle(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, FILE_FLAG_OVERLAPPED);
    // A failed open still returns 0. Open tests the handle itself and reads GetLastError to tell a
    // port in use from one that cannot be opened, so no call that changes the last error may come
    // in between.
    if (!IsValid(m_hCom))
        return 0;
    COMMPROP properties{};
    if (!GetCommProperties(m_hCom, &properties))
        return PORT_ERR_CONFIG;
    if (HexFlag())
        DisplayHex(DISPLAY_LINE_CONNECTION, &properties, sizeof properties);
    return 0;
}

int TSerialLink::SetupComPort()
{
    COM_ASSERT(IsValid(m_hCom));
    m_bWritePending = false;
    m_bReadPending = false;
    if (m_hRxEvent[1] == nullptr)
        m_hRxEvent[1] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (m_WriteOverlapped.hEvent == nullptr)
        m_WriteOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (m_hRxEvent[1] == nullptr || m_WriteOverlapped.hEvent == nullptr)
        return PORT_ERR_SYNC;
    // The write event is kept across the clearing of the structure; without this copy its handle
    // would be lost and leak.
    HANDLE writeEvent = m_WriteOverlapped.hEvent;
    m_ReadOverlapped = OVERLAPPED{};
    m_ReadOverlapped.hEvent = m_hRxEvent[1];
    m_WriteOverlapped = OVERLAPPED{};
    m_WriteOverlapped.hEvent = writeEvent;

    if (!SetupComm(m_hCom, kInQueue, kOutQueue))
        return PORT_ERR_BUFFER;
    // The current state is read first so that fields not set below keep the driver's values.
    DCB dcb{};
    if (!GetCommState(m_hCom, &dcb))
        return PORT_ERR_CONFIG;
    // On a modem line the rate and CTS flow control stay as the line set them up.
    if (m_AccessType == ACCESS_SERIAL) {
        dcb.BaudRate = m_BaudRate;
        dcb.fOutxCtsFlow = 0;
    }
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // Both limits must fit kInQueue. XoffLim counts free bytes, so it is reached at 17400 - 290 =
    // 17110 queued bytes; XonLim counts queued bytes, so sending may resume once they fall below
    // 14400.
    dcb.XonLim = 14400;
    dcb.XoffLim = 290;
    if (HexFlag())
        DisplayHex(DISPLAY_LINE_CONNECTION, &dcb, sizeof dcb);
    if (!SetCommState(m_hCom, &dcb))
        return PORT_ERR_CONFIG;
    // In order: read interval, read multiplier, read constant (10 s), write multiplier, write
    // constant (1 s). SetTimeouts later replaces only the read interval and the read constant.
    COMMTIMEOUTS timeouts{0, 0, 10000, 0, 1000};
    if (!SetCommTimeouts(m_hCom, &timeouts))
        return PORT_ERR_CONFIG;
    return 0;
}

bool TSerialLink::SettleWrite()
{
    if (!m_bWritePending)
        return true;
    // Cleared before the wait, so a failed write is reported once and not again by the next
    // operation.
    m_bWritePending = false;
    bool ok = WaitForSingleObject(m_WriteOverlapped.hEvent, kWriteSettleMs) == WAIT_OBJECT_0;
    if (!ok) {
        // It did not end in time: take it back before its buffer is reused.
        PurgeComm(m_hCom, PURGE_TXABORT);
    }
    DWORD written = 0;
    // Waits (TRUE) even after the purge, because the driver must have let go of the buffer and the
    // OVERLAPPED before they are reused. A write that overran its time counts as failed even if
    // its bytes all went out.
    const BOOL result = GetOverlappedResult(m_hCom, &m_WriteOverlapped, &written, TRUE);
    m_nBytesWritten = written;
    ok = ok && result && written == m_nBytesToWrite;
    if (!ok)
        Display(DISPLAY_INTERNAL_DEBUG,
                Printf("Write ComPort failed: %u of %u bytes sent", written, m_nBytesToWrite));
    return ok;
}

void TSerialLink::CancelPendingRead()
{
    if (!m_bReadPending)
        return;
    PurgeComm(m_hCom, PURGE_RXABORT);
    DWORD n = 0;
    GetOverlappedResult(m_hCom, &m_ReadOverlapped, &n, TRUE);
    m_bReadPending = false;
}

// Returns the number of bytes placed in the cache buffer, which may be fewer than count, 0 on a
// time-out, or a PORT_ code. The count must fit the cache.
int32_t TSerialLink::Read(int32_t count)
{
    if (!IsValid(m_hCom))
        return PORT_DISCONNECTED;
    // The write before this read has to be out: a failed one is a failed exchange.
    if (m_bWritePending && !SettleWrite())
        return PORT_READ_ERROR;
    CancelPendingRead();
    const int fd = platform::serial::CommDescriptor(m_hCom);
    if (fd < 0)
        return PORT_DISCONNECTED;
    // What the line has (up to the count) is taken in one read as soon as
    // it is there; the wait ends at the read's deadline or the abort event.
    const com::io::Deadline deadline = ReadDeadline();
    // The deadline is fixed before the loop, so an interrupted or empty read that goes round again
    // does not lengthen the wait.
    for (;;) {
        switch (com::io::WaitForPeer(fd, POLLIN, m_AbortWaitFd, deadline)) {
        case com::io::PeerAborted: {
            // The event is manual-reset: left set, it would end the next read as well.
            ResetEvent(m_hRxEvent[0]);
            const int32_t state = m_State.load();
            // Without an abort the modem line closed or went out of service.
            return state != PORT_OK ? state : PORT_DISCONNECTED;
        }
        case com::io::PeerTimedOut:
            // Nothing within the time-out: the read completes with no data.
            Display(DISPLAY_PROTOCOL_DEBUG, "Read ComPort: timeout");
            return 0;
        case com::io::PeerFailed:
            if (ProtocolDebug())
                Display(DISPLAY_PROTOCOL_DEBUG, Printf("Read ComPort: wait failed OS error %d", errno));
            return PORT_TIMEOUT;
        case com::io::PeerReady: break;
        }
        const ssize_t r = ::read(fd, CacheBuffer(), static_cast<size_t>(count));
        if (r > 0)
            return static_cast<int32_t>(r);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        // Readable with nothing to read, or EIO: the line hung up (the other
        // side of a pseudo-terminal closed).
        if (r == 0 || errno == EIO)
            return PORT_DISCONNECTED;
        Display(DISPLAY_PROTOCOL_DEBUG, "Read ComPort failed!");
        return PORT_READ_ERROR;
    }
}

// True means sent or still pending. If 100 bytes are pending and only 60 go out, this call has
// returned true and the next Read or Write reports the failure.
bool TSerialLink::Write(const void* buffer, uint32_t count)
{
    if (!IsValid(m_hCom))
        return false;
    if (m_bWritePending && !SettleWrite())
        return false;
    // The driver works on the bytes after this call returns: they are kept here.
    m_WriteBuffer.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + count);
    m_nBytesToWrite = count;
    DWORD written = 0;
    if (WriteComm(m_hCom, m_WriteBuffer.data(), count, &written, &m_WriteOverlapped)) {
        m_nBytesWritten = written;
        return written == count;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
        m_bWritePending = true;
        return true;
    }
    Display(DISPLAY_PROTOCOL_DEBUG, "Write ComPort failed!");
    return false;
}

void TSerialLink::Abort()
{
    // The state is set before the event, so a read woken by it finds PORT_ABORTED and does not
    // report a disconnection.
    m_State = PORT_ABORTED;
    if (m_hRxEvent[0] != nullptr)
        SetEvent(m_hRxEvent[0]);
}

// Discards received data in the driver and in the cache, and may wait for a pending write. With
// reset it also lifts an abort; other states stay as they are.
void TSerialLink::Purge(bool reset)
{
    if (IsValid(m_hCom)) {
        CancelPendingRead();
        PurgeComm(m_hCom, PURGE_RXCLEAR);
    }
    EmptyCache();
    ClearLineErrors();
    if (reset && m_State.load() == PORT_ABORTED) {
        if (m_hRxEvent[0] != nullptr)
            ResetEvent(m_hRxEvent[0]);
        m_State = PORT_OK;
    }
}

void TSerialLink::ClearLineErrors()
{
    if (!IsValid(m_hCom))
        return;
    DWORD errors = 0;
    COMSTAT status{};
    ClearCommError(m_hCom, &errors, &status);
    // A write still pending ends here, and its failure is told.
    SettleWrite();
    m_bWritePending = false;
    if (ProtocolDebug()) {
        int32_t value = static_cast<int32_t>(errors);
        // The first byte of COMSTAT holds its flag bits, such as a transmission held by XOFF. With
        // no error code but a flag set, the display shows -1.
        if (value == 0 && reinterpret_cast<const uint8_t*>(&status)[0] != 0)
            value = -1;
        if (value != 0) {
            Display(DISPLAY_PROTOCOL_DEBUG, Printf("Port error %d", value));
            if (HexFlag())
                DisplayHex(DISPLAY_PROTOCOL_DEBUG, &status, sizeof status);
        }
    }
}

bool TSerialLink::SetTimeouts(int32_t totalMs, int32_t intervalMs)
{
    // Kept even when no port is open, though the result is then false. SetupComPort writes its own
    // driver time-outs, so call this after opening for the driver to get these values.
    m_Timeout = totalMs;
    m_Interval = intervalMs;
    if (!IsValid(m_hCom))
        return false;
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(m_hCom, &timeouts))
        return false;
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(totalMs);
    timeouts.ReadIntervalTimeout = static_cast<DWORD>(intervalMs);
    return SetCommTimeouts(m_hCom, &timeouts) != FALSE;
}

// Opens the line for incoming calls and returns without waiting; the connect event tells of a
// call, which Answer then takes. No receive event exists yet, so Answer supplies it.
int TSerialLink::WaitForCall(HANDLE connectEvent, int lineId)
{
    COM_ASSERT(m_AccessType == ACCESS_MODEM);
    COM_ASSERT(m_pCommThread != nullptr);
    Sleep(100);
    m_pTapi = std::make_unique<com::io::tapi::TTapiComm>();
    // Set before the line opens, so that a call offered at once still signals the event.
    m_TapiItf.SetConnectEvent(connectEvent);
    m_pTapi->Initialize("corvane", &m_TapiItf);
    if (!m_pTapi->OpenLine(static_cast<DWORD>(lineId), nullptr, nullptr, true)) {
        const int code = m_pTapi->GetErrorCode();
        return code != 0 ? code : com::io::tapi::TAPI_ERR_NO_MODEM_LINK;
    }
    return 0;
}

// Needs a prior WaitForCall. Each failing step throws to the handler below, which logs it and
// returns false; m_pTapi stays until Close.
bool TSerialLink::Answer()
{
    COM_ASSERT(m_pTapi);
    try {
        const int prepared = PrepareOpen();
        if (prepared != 0)
            throw EOrv32LogException(4, 54300, prepared);
        if (!m_pTapi->AnswerLine(m_hRxEvent[0]))
            throw EOrv32LogException(6, 54301, 1);
        DWORD rate = 0;
        m_hCom = m_pTapi->GetCommHandle(rate);
        if (!IsValid(m_hCom)) {
            m_hCom = INVALID_HANDLE_VALUE;
            throw EOrv32LogException(4, 54302, m_pTapi->GetErrorCode());
        }
        m_BaudRate = rate;
        const int setup = SetupComPort();
        if (setup != 0)
            throw EOrv32LogException(4, 54303, setup);
    } catch (EOrv32LogException& e) {
        TLogEvent event(56);
        event.LogException(e, 0, LOG_LEVEL_DEFAULT);
        return false;
    }
    return true;
}

// Handles are nulled so that a second Close does nothing and the next open creates new ones. The
// read OVERLAPPED only borrows m_hRxEvent[1], so its copy is cleared, not closed.
void TSerialLink::CloseEvents()
{
    for (HANDLE* h : {&m_hRxEvent[0], &m_hRxEvent[1], &m_WriteOverlapped.hEvent}) {
        if (*h != nullptr)
            CloseHandle(*h);
        *h = nullptr;
    }
    m_ReadOverlapped.hEvent = nullptr;
    m_AbortWaitFd = -1;
}

// Can be called repeatedly, as the destructor does after an explicit Close. Pending I/O ends
// before the handle closes because the driver still uses this object's OVERLAPPED structures and
// buffer.
void TSerialLink::Close()
{
    if (IsValid(m_hCom)) {
        CancelPendingRead();
        if (m_bWritePending)
            SettleWrite();
        PurgeComm(m_hCom, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        CloseHandle(m_hCom);
    }
    m_hCom = INVALID_HANDLE_VALUE;
    m_bWritePending = false;
    // The line goes before the events, since it was given m_hRxEvent[0] to signal. Closing a modem
    // port therefore takes at least a second.
    if (m_pTapi) {
        m_pTapi->HangUp();
        Sleep(1000);
        m_pTapi.reset();
    }
    CloseEvents();
    TAbstractPort::Close();
}
