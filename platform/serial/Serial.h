// Stand-in for the serial communications of the system over termios.
//
// Usage:
//   HANDLE h = CreateCommHandle("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, FILE_FLAG_OVERLAPPED);
//   SetupComm(h, 17400, 300); GetCommState(h, &dcb); dcb.BaudRate = 9600; SetCommState(h, &dcb);
//   OVERLAPPED ov{}; ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
//   if (!ReadComm(h, buf, n, &got, &ov) && GetLastError() == ERROR_IO_PENDING)
//       ...WaitForMultipleObjects(... ov.hEvent ...); GetOverlappedResult(h, &ov, &got, FALSE);
//   CloseHandle(h);
// Port names: "COMn" (with or without "\\.\") map to a device by the setting
// CORVANE_COM_MAP ("COM1=/dev/pts/4;COM2=/dev/ttyUSB0"), else to
// /dev/ttyS(n-1); any other name is taken as a device path.  The device is
// opened in raw mode and exclusively: a second open of a device in use,
// from this process or another, fails with ERROR_ACCESS_DENIED; a device that
// does not exist with ERROR_FILE_NOT_FOUND.
// Overlapped reads complete when the count has arrived, when the total read
// time-out passed (with what has arrived, possibly nothing) or, with a read
// interval, when the line was silent that long after the first byte; writes
// complete when every byte went out or the total write time-out passed (with
// the count sent).  A handle serves one read and one write at a time.
// On a pseudo-terminal the modem-control lines (DTR, RTS) do not exist; the
// calls that set them succeed there without effect.
#pragma once

#include "platform/win32/Errors.h"
#include "platform/win32/Events.h"
#include "platform/win32/FileShare.h"
#include "platform/win32/Handles.h"

#include <cstdint>
#include <string>
#include <vector>

#define FILE_FLAG_OVERLAPPED 0x40000000u
#define STATUS_PENDING 0x00000103u

struct OVERLAPPED {
    uintptr_t Internal;
    uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

#define DTR_CONTROL_DISABLE 0x00
#define DTR_CONTROL_ENABLE 0x01
#define DTR_CONTROL_HANDSHAKE 0x02
#define RTS_CONTROL_DISABLE 0x00
#define RTS_CONTROL_ENABLE 0x01
#define RTS_CONTROL_HANDSHAKE 0x02
#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define ONESTOPBIT 0
#define TWOSTOPBITS 2

#pragma pack(push, 1)
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
static_assert(sizeof(DCB) == 28, "DCB record");

struct COMMPROP {
    WORD wPacketLength;
    WORD wPacketVersion;
    DWORD dwServiceMask;
    DWORD dwReserved1;
    DWORD dwMaxTxQueue;
    DWORD dwMaxRxQueue;
    DWORD dwMaxBaud;
    DWORD dwProvSubType;
    DWORD dwProvCapabilities;
    DWORD dwSettableParams;
    DWORD dwSettableBaud;
    WORD wSettableData;
    WORD wSettableStopParity;
    DWORD dwCurrentTxQueue;
    DWORD dwCurrentRxQueue;
    DWORD dwProvSpec1;
    DWORD dwProvSpec2;
    WORD wcProvChar[1];
    WORD wPad;
};
static_assert(sizeof(COMMPROP) == 64, "COMMPROP record");

struct COMSTAT {
    DWORD fFlags;
    DWORD cbInQue;
    DWORD cbOutQue;
};
static_assert(sizeof(COMSTAT) == 12, "COMSTAT record");

struct COMMCONFIG {
    DWORD dwSize;
    WORD wVersion;
    WORD wReserved;
    DCB dcb;
    DWORD dwProviderSubType;
    DWORD dwProviderOffset;
    DWORD dwProviderSize;
    WORD wcProviderData[1];
};

// The modem settings in the provider data of a modem line's configuration.
struct MODEMSETTINGS {
    DWORD dwActualSize;
    DWORD dwRequiredSize;
    DWORD dwDevSpecificOffset;
    DWORD dwDevSpecificSize;
    DWORD dwCallSetupFailTimer;
    DWORD dwInactivityTimeout;
    DWORD dwSpeakerVolume;
    DWORD dwSpeakerMode;
    DWORD dwPreferredModemOptions;
    DWORD dwNegotiatedModemOptions;
    DWORD dwNegotiatedDCERate;
};
#pragma pack(pop)

#define MDM_COMPRESSION 0x00000001u
#define MDM_ERROR_CONTROL 0x00000002u
#define PST_RS232 0x00000001u
#define PST_MODEM 0x00000006u

#define PURGE_TXABORT 0x0001u
#define PURGE_RXABORT 0x0002u
#define PURGE_TXCLEAR 0x0004u
#define PURGE_RXCLEAR 0x0008u

#define CE_RXOVER 0x0001u
#define CE_OVERRUN 0x0002u
#define CE_RXPARITY 0x0004u
#define CE_FRAME 0x0008u
#define CE_BREAK 0x0010u

#define SETRTS 3u
#define CLRRTS 4u
#define SETDTR 5u
#define CLRDTR 6u

#define MAXDWORD 0xFFFFFFFFu

HANDLE CreateCommHandle(LPCSTR name, DWORD access, DWORD shareMode, DWORD flags);
// With an OVERLAPPED: TRUE when done at once (*count set, event set), else
// FALSE with ERROR_IO_PENDING (the event is reset and set at the end).
// Without: waits for the end.
BOOL ReadComm(HANDLE comm, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteComm(HANDLE comm, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
// FALSE with ERROR_IO_INCOMPLETE while pending (wait FALSE), with
// ERROR_OPERATION_ABORTED for a cancelled operation.
BOOL GetOverlappedResult(HANDLE comm, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
BOOL CancelIo(HANDLE comm);
BOOL PurgeComm(HANDLE comm, DWORD flags);
BOOL ClearCommError(HANDLE comm, LPDWORD errors, COMSTAT* status);
BOOL GetCommProperties(HANDLE comm, COMMPROP* properties);
BOOL GetCommState(HANDLE comm, DCB* dcb);
BOOL SetCommState(HANDLE comm, DCB* dcb);
BOOL SetupComm(HANDLE comm, DWORD inQueue, DWORD outQueue);
BOOL GetCommTimeouts(HANDLE comm, COMMTIMEOUTS* timeouts);
BOOL SetCommTimeouts(HANDLE comm, COMMTIMEOUTS* timeouts);
BOOL EscapeCommFunction(HANDLE comm, DWORD function);
// *size in: the buffer's size; out: the size needed (ERROR_INSUFFICIENT_BUFFER
// when the buffer is too small).
BOOL GetCommConfig(HANDLE comm, COMMCONFIG* config, LPDWORD size);

namespace platform::serial {

// The device path of a port name ("COM3", "\\.\COM3", or a path).
std::string ComDevicePath(const std::string& name);
// Opens a device in raw mode (8N1, the given rate, no flow control) and
// exclusively: the descriptor, or -1 with the last error set.
int OpenRawDevice(const std::string& path, uint32_t baudRate);
// Makes a COM handle over an open descriptor (owned from now on) of a modem
// line; its configuration carries the negotiated modem options.
HANDLE AttachCommHandle(int fd, const std::string& deviceName, DWORD negotiatedModemOptions, DWORD rate);
// The descriptor under a COM handle (raw, non-blocking), or -1: for a port
// that waits on its line through one poll with its abort event, and reads
// what has arrived without an overlapped read.  The handle keeps owning it.
int CommDescriptor(HANDLE comm);
// The termios speed constant of a rate, or 0 when there is none.
unsigned SpeedOfRate(uint32_t rate);
// The rates a line takes (those SpeedOfRate knows), from the slowest.
std::vector<uint32_t> LineRates();
// Drops DTR for the time given (speed 0 on the line, DTR cleared where the
// line has one) and raises it again.
void PulseDtrLow(int fd, unsigned milliseconds);

} // namespace platform::serial
