// Stand-in for the telephony interface (TAPI 2, event mode) over Hayes AT
// modems on serial devices.
//
// Line devices come from the setting CORVANE_TAPI_LINES: device paths
// separated by ";" or ":" (line id 0 is the first), each optionally followed
// by "=name" ("/dev/pts/7=Simulated modem").  The modem is driven with AT
// commands; its answers become the line messages an application reads with
// lineGetMessage after the event of lineInitializeEx was signalled:
//   lineMakeCall   -> LINE_REPLY, then LINE_CALLSTATE DIALTONE, DIALING,
//                     PROCEEDING and CONNECTED ("CONNECT <rate>") or
//                     DISCONNECTED with the mode of the modem's answer
//                     (BUSY, NO ANSWER, NO DIALTONE, NO CARRIER), then IDLE
//   answer mode    -> "RING" gives LINE_CALLSTATE OFFERING with a new call;
//                     lineAnswer sends ATA, "CONNECT <rate>" gives CONNECTED
//   lineDrop       -> the modem hangs up: DTR drop, else "+++" and ATH
// lineGetID(..."comm/datamodem") hands out a COM handle of the connected
// line (platform/serial) followed by the device name; the caller owns it.
// Each line runs the modem dialog on a thread of its own, so that every
// call returns at once like the asynchronous requests of the interface.
#pragma once

#include "platform/win32/Handles.h"

#include <cstdint>

typedef DWORD HLINEAPP;
typedef DWORD HLINE;
typedef DWORD HCALL;
typedef uintptr_t DWORD_PTR;
typedef void* HINSTANCE;

#define TAPI_CURRENT_VERSION 0x00020002u

// Results: 0, a positive request id of an asynchronous request, or an error.
#define LINEERR_ALLOCATED ((LONG)0x80000001)
#define LINEERR_BADDEVICEID ((LONG)0x80000002)
#define LINEERR_CALLUNAVAIL ((LONG)0x80000005)
#define LINEERR_INCOMPATIBLEAPIVERSION ((LONG)0x8000000C)
#define LINEERR_INVALADDRESS ((LONG)0x80000015)
#define LINEERR_INVALAPPHANDLE ((LONG)0x80000016)
#define LINEERR_INVALCALLHANDLE ((LONG)0x80000018)
#define LINEERR_INVALLINEHANDLE ((LONG)0x8000002B)
#define LINEERR_INVALPARAM ((LONG)0x80000032)
#define LINEERR_INVALPOINTER ((LONG)0x80000035)
#define LINEERR_INVALREQUESTMODE ((LONG)0x80000039)
#define LINEERR_NOMEM ((LONG)0x80000044)
#define LINEERR_OPERATIONFAILED ((LONG)0x80000048)
#define LINEERR_OPERATIONUNAVAIL ((LONG)0x80000049)
#define LINEERR_RESOURCEUNAVAIL ((LONG)0x8000004B)
#define LINEERR_STRUCTURETOOSMALL ((LONG)0x8000004D)
#define LINEERR_UNINITIALIZED ((LONG)0x80000050)
#define LINEERR_INVALCALLSTATE ((LONG)0x8000001C)
#define LINEERR_REINIT ((LONG)0x80000052)
#define LINEERR_NODEVICE ((LONG)0x80000046)

// Messages (LINEMESSAGE::dwMessageID).
#define LINE_CALLSTATE 2u
#define LINE_CLOSE 3u
#define LINE_LINEDEVSTATE 8u
#define LINE_REPLY 12u

// Call states (LINE_CALLSTATE dwParam1, LINECALLSTATUS::dwCallState).
#define LINECALLSTATE_IDLE 0x00000001u
#define LINECALLSTATE_OFFERING 0x00000002u
#define LINECALLSTATE_ACCEPTED 0x00000004u
#define LINECALLSTATE_DIALTONE 0x00000008u
#define LINECALLSTATE_DIALING 0x00000010u
#define LINECALLSTATE_RINGBACK 0x00000020u
#define LINECALLSTATE_BUSY 0x00000040u
#define LINECALLSTATE_CONNECTED 0x00000100u
#define LINECALLSTATE_PROCEEDING 0x00000200u
#define LINECALLSTATE_DISCONNECTED 0x00004000u
#define LINECALLSTATE_UNKNOWN 0x00008000u

// Modes of DISCONNECTED (dwParam2).
#define LINEDISCONNECTMODE_NORMAL 0x00000001u
#define LINEDISCONNECTMODE_UNKNOWN 0x00000002u
#define LINEDISCONNECTMODE_REJECT 0x00000004u
#define LINEDISCONNECTMODE_BUSY 0x00000010u
#define LINEDISCONNECTMODE_NOANSWER 0x00000020u
#define LINEDISCONNECTMODE_NODIALTONE 0x00001000u
#define LINEDISCONNECTMODE_UNAVAIL 0x00000100u
// The modem gave no result to a dial or an answer within its wait.
#define LINEDISCONNECTMODE_NORESPONSE 0x00000200u

// Modes of DIALTONE (dwParam2).
#define LINEDIALTONEMODE_NORMAL 0x00000001u
#define LINEDIALTONEMODE_UNAVAIL 0x00000008u

// Line device states (LINE_LINEDEVSTATE dwParam1).
#define LINEDEVSTATE_RINGING 0x00000004u
#define LINEDEVSTATE_OUTOFSERVICE 0x00000040u
#define LINEDEVSTATE_OPEN 0x00000800u
#define LINEDEVSTATE_CLOSE 0x00001000u
#define LINEDEVSTATE_REINIT 0x00008000u

#define LINEMEDIAMODE_DATAMODEM 0x00000010u
#define LINEBEARERMODE_VOICE 0x00000001u
#define LINECALLPRIVILEGE_NONE 0x00000001u
#define LINECALLPRIVILEGE_OWNER 0x00000004u
#define LINECALLPARAMFLAGS_IDLE 0x00000010u
#define LINEADDRESSMODE_ADDRESSID 0x00000001u
#define LINEDEVCAPFLAGS_CLOSEDROP 0x00000020u
#define LINECALLFEATURE_ANSWER 0x00000004u
#define LINEADDRFEATURE_MAKECALL 0x00000004u
#define LINECALLSELECT_LINE 0x00000001u
#define LINECALLSELECT_CALL 0x00000004u
#define LINEINITIALIZEEXOPTION_USEEVENT 0x00000002u
#define STRINGFORMAT_ASCII 0x00000001u
#define STRINGFORMAT_BINARY 0x00000004u

struct LINEEXTENSIONID {
    DWORD dwExtensionID0, dwExtensionID1, dwExtensionID2, dwExtensionID3;
};

struct LINEINITIALIZEEXPARAMS {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwOptions;
    HANDLE hEvent;
    DWORD dwCompletionKey;
};

struct LINEMESSAGE {
    DWORD hDevice;
    DWORD dwMessageID;
    DWORD_PTR dwCallbackInstance;
    DWORD_PTR dwParam1;
    DWORD_PTR dwParam2;
    DWORD_PTR dwParam3;
};

// The variable-size records start with their total, needed and used sizes;
// the variable parts follow the fixed part at the offsets given.
struct VARSTRING {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwStringFormat;
    DWORD dwStringSize;
    DWORD dwStringOffset;
};

struct LINEDEVCAPS {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwProviderInfoSize;
    DWORD dwProviderInfoOffset;
    DWORD dwSwitchInfoSize;
    DWORD dwSwitchInfoOffset;
    DWORD dwPermanentLineID;
    DWORD dwLineNameSize;
    DWORD dwLineNameOffset;
    DWORD dwStringFormat;
    DWORD dwAddressModes;
    DWORD dwNumAddresses;
    DWORD dwBearerModes;
    DWORD dwMaxRate;
    DWORD dwMediaModes;
    DWORD dwDevCapFlags;
    DWORD dwLineStates;
    DWORD dwReserved[32];
};

struct LINEADDRESSCAPS {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwLineDeviceID;
    DWORD dwAddressStates;
    DWORD dwCallFeatures;
    DWORD dwReserved[20];
};

struct LINEADDRESSSTATUS {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwNumInUse;
    DWORD dwNumActiveCalls;
    DWORD dwAddressFeatures;
};

struct LINECALLPARAMS {
    DWORD dwTotalSize;
    DWORD dwBearerMode;
    DWORD dwMinRate;
    DWORD dwMaxRate;
    DWORD dwMediaMode;
    DWORD dwCallParamFlags;
    DWORD dwAddressMode;
    DWORD dwAddressID;
    DWORD dwDisplayableAddressSize;
    DWORD dwDisplayableAddressOffset;
};

struct LINECALLINFO {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    HLINE hLine;
    DWORD dwLineDeviceID;
    DWORD dwAddressID;
    DWORD dwBearerMode;
    DWORD dwRate;
    DWORD dwMediaMode;
    DWORD dwCallStates;
    DWORD dwOrigin;
    DWORD dwReason;
    DWORD dwDisplayableAddressSize;
    DWORD dwDisplayableAddressOffset;
    DWORD dwReserved[40];
};

struct LINECALLSTATUS {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwCallState;
    DWORD dwCallStateMode;
    DWORD dwCallPrivilege;
    DWORD dwCallFeatures;
};

LONG lineInitializeEx(HLINEAPP* lineApp, HINSTANCE instance, void* callback, LPCSTR friendlyAppName,
                      LPDWORD numDevs, LPDWORD apiVersion, LINEINITIALIZEEXPARAMS* params);
LONG lineShutdown(HLINEAPP lineApp);
LONG lineNegotiateAPIVersion(HLINEAPP lineApp, DWORD deviceId, DWORD lowVersion, DWORD highVersion,
                             LPDWORD apiVersion, LINEEXTENSIONID* extensionId);
LONG lineGetDevCaps(HLINEAPP lineApp, DWORD deviceId, DWORD apiVersion, DWORD extVersion, LINEDEVCAPS* caps);
LONG lineGetAddressCaps(HLINEAPP lineApp, DWORD deviceId, DWORD addressId, DWORD apiVersion, DWORD extVersion,
                        LINEADDRESSCAPS* caps);
LONG lineOpen(HLINEAPP lineApp, DWORD deviceId, HLINE* line, DWORD apiVersion, DWORD extVersion,
              DWORD_PTR callbackInstance, DWORD privileges, DWORD mediaModes, const LINECALLPARAMS* params);
LONG lineClose(HLINE line);
LONG lineGetAddressStatus(HLINE line, DWORD addressId, LINEADDRESSSTATUS* status);
LONG lineSetStatusMessages(HLINE line, DWORD lineStates, DWORD addressStates);
LONG lineSetDevConfig(DWORD deviceId, LPCVOID config, DWORD size, LPCSTR deviceClass);
LONG lineMakeCall(HLINE line, HCALL* call, LPCSTR destAddress, DWORD countryCode,
                  const LINECALLPARAMS* params);
LONG lineAnswer(HCALL call, LPCSTR userUserInfo, DWORD size);
LONG lineDrop(HCALL call, LPCSTR userUserInfo, DWORD size);
LONG lineDeallocateCall(HCALL call);
LONG lineGetID(HLINE line, DWORD addressId, HCALL call, DWORD select, VARSTRING* deviceId,
               LPCSTR deviceClass);
LONG lineGetCallInfo(HCALL call, LINECALLINFO* info);
LONG lineGetCallStatus(HCALL call, LINECALLSTATUS* status);
// Takes the next message without waiting (timeout 0) or within the time-out.
LONG lineGetMessage(HLINEAPP lineApp, LINEMESSAGE* message, DWORD timeout);

namespace platform::tapi {

// For tests: the next `count` initialisations answer LINEERR_REINIT.
void SimulateReinitialisation(int count);

} // namespace platform::tapi

namespace platform::tapi {

// For tests: queues a message for the application as the service would.
void PostTestMessage(HLINEAPP lineApp, const LINEMESSAGE& message);

} // namespace platform::tapi
