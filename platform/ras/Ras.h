// The dial-up networking interface: records and entry points of the
// library "RASAPI32.DLL", which the program loads at run time (never links).
//
// The stand-in library (librasapi32.so, RasApi.cpp) serves the phone book
// "rasphone.pbk" of "Microsoft/Network/Connections/Pbk" in the common
// application-data folder (setting CORVANE_SHELL_FOLDER_35), else in the
// user's (CORVANE_SHELL_FOLDER_26), else beside the program; the program's
// link thread writes the same file.  One section per entry, in the file's
// order:
//   [Kite north]
//   PhoneNumber=5551234
//   DeviceType=modem
//   DeviceName=Simulated modem
//   EntryType=1               ; 1 phone line, 3 direct connection
//   AreaCode=, CountryCode=, CountryId=, Options=, FramingProtocol=,
//   IpAddress=a.b.c.d, DnsAddress=, AltDnsAddress=, WinsAddress=, AltWinsAddress=
//   DialStates=0,1,2,3,4,5,14,8192   ; states the dial reports, in order
//   DialError=0               ; a RAS error reported with the last state
//   StateDelayMs=50           ; pause before each state
//   Refuse=0                  ; a RAS error that RasDialA returns at once
//   Speed=33600               ; bits per second of the connection
//   Device=/dev/pts/7         ; a modem line: the dial sends ATDT<number> and
//                             ; the modem's CONNECT <speed>, BUSY (676), NO
//                             ; CARRIER (679), NO ANSWER (678), NO DIALTONE
//                             ; (680) or ERROR (666) ends it
//   CrcErrors=0, TimeoutErrors=0, FramingErrors=0
// A missing phone-book file is an empty phone book.
#pragma once

#include "platform/win32/Types.h"

#include <cstdint>

#define RAS_MaxEntryName 256
#define RAS_MaxPhoneNumber 128
#define RAS_MaxCallbackNumber 128
#define RAS_MaxDeviceType 16
#define RAS_MaxDeviceName 128
#define RAS_MaxAreaCode 10
#define UNLEN 256
#define PWLEN 256
#define DNLEN 15

#define RASCS_DONE 0x2000u
#define RASCS_Connected 0x2000u
#define RASCS_Disconnected 0x2001u
#define RASET_Direct 3u
#define WM_RASDIALEVENT 0xCCCDu

#define ERROR_BUFFER_TOO_SMALL 603
#define ERROR_CANNOT_OPEN_PHONEBOOK 621
#define ERROR_CANNOT_FIND_PHONEBOOK_ENTRY 623
#define ERROR_INVALID_SIZE 632

typedef HANDLE HRASCONN;
typedef DWORD RASCONNSTATE;

#pragma pack(push, 4)
struct RASENTRYNAMEA {
    DWORD dwSize;
    CHAR szEntryName[RAS_MaxEntryName + 1];
    DWORD dwFlags;
    CHAR szPhonebookPath[MAX_PATH + 1];
};
static_assert(sizeof(RASENTRYNAMEA) == 532, "entry-name record");

struct RASIPADDR {
    BYTE a, b, c, d;
};

struct RASENTRYA {
    DWORD dwSize;
    DWORD dwfOptions;
    DWORD dwCountryID;
    DWORD dwCountryCode;
    CHAR szAreaCode[RAS_MaxAreaCode + 1];
    CHAR szLocalPhoneNumber[RAS_MaxPhoneNumber + 1];
    DWORD dwAlternateOffset;
    RASIPADDR ipaddr;
    RASIPADDR ipaddrDns;
    RASIPADDR ipaddrDnsAlt;
    RASIPADDR ipaddrWins;
    RASIPADDR ipaddrWinsAlt;
    DWORD dwFrameSize;
    DWORD dwfNetProtocols;
    DWORD dwFramingProtocol;
    CHAR szScript[MAX_PATH];
    CHAR szAutodialDll[MAX_PATH];
    CHAR szAutodialFunc[MAX_PATH];
    CHAR szDeviceType[RAS_MaxDeviceType + 1];
    CHAR szDeviceName[RAS_MaxDeviceName + 1];
    CHAR szX25PadType[33];
    CHAR szX25Address[201];
    CHAR szX25Facilities[201];
    CHAR szX25UserData[201];
    DWORD dwChannels;
    DWORD dwReserved1;
    DWORD dwReserved2;
    DWORD dwSubEntries;
    DWORD dwDialMode;
    DWORD dwDialExtraPercent;
    DWORD dwDialExtraSampleSeconds;
    DWORD dwHangUpExtraPercent;
    DWORD dwHangUpExtraSampleSeconds;
    DWORD dwIdleDisconnectSeconds;
    DWORD dwType;
    DWORD dwEncryptionType;
    DWORD dwCustomAuthKey;
    BYTE guidId[16];
    CHAR szCustomDialDll[MAX_PATH];
    DWORD dwVpnStrategy;
};

struct RASDIALPARAMSA {
    DWORD dwSize;
    CHAR szEntryName[RAS_MaxEntryName + 1];
    CHAR szPhoneNumber[RAS_MaxPhoneNumber + 1];
    CHAR szCallbackNumber[RAS_MaxCallbackNumber + 1];
    CHAR szUserName[UNLEN + 1];
    CHAR szPassword[PWLEN + 1];
    CHAR szDomain[DNLEN + 1];
    DWORD dwSubEntry;
    DWORD dwCallbackId;
};

struct RASCONNSTATUSA {
    DWORD dwSize;
    RASCONNSTATE rasconnstate;
    DWORD dwError;
    CHAR szDeviceType[RAS_MaxDeviceType + 1];
    CHAR szDeviceName[RAS_MaxDeviceName + 1];
    CHAR szPhoneNumber[RAS_MaxPhoneNumber + 1];
};

struct RAS_STATS {
    DWORD dwSize;
    DWORD dwBytesXmited;
    DWORD dwBytesRcved;
    DWORD dwFramesXmited;
    DWORD dwFramesRcved;
    DWORD dwCrcErr;
    DWORD dwTimeoutErr;
    DWORD dwAlignmentErr;
    DWORD dwHardwareOverrunErr;
    DWORD dwFramingErr;
    DWORD dwBufferOverrunErr;
    DWORD dwCompressionRatioIn;
    DWORD dwCompressionRatioOut;
    DWORD dwBps;
    DWORD dwConnectDuration;
};
#pragma pack(pop)

static_assert(sizeof(RASENTRYA) == 2088, "entry record");
static_assert(sizeof(RASDIALPARAMSA) == 1060, "dial parameters");
static_assert(sizeof(RASCONNSTATUSA) == 288, "connection status");
static_assert(sizeof(RAS_STATS) == 60, "connection statistics");

// The notification of notifier type 0.
typedef void (*RASDIALFUNC)(UINT message, RASCONNSTATE state, DWORD error);

// The seven entry points.
typedef DWORD (*PFN_RasEnumEntriesA)(LPCSTR reserved, LPCSTR phonebook, RASENTRYNAMEA* entries, LPDWORD bytes,
                                     LPDWORD count);
typedef DWORD (*PFN_RasGetEntryPropertiesA)(LPCSTR phonebook, LPCSTR entry, RASENTRYA* record, LPDWORD bytes,
                                            LPBYTE deviceInfo, LPDWORD deviceInfoSize);
typedef DWORD (*PFN_RasGetErrorStringA)(UINT error, LPSTR buffer, DWORD size);
typedef DWORD (*PFN_RasGetConnectStatusA)(HRASCONN connection, RASCONNSTATUSA* status);
typedef DWORD (*PFN_RasDialA)(LPVOID extensions, LPCSTR phonebook, RASDIALPARAMSA* params, DWORD notifierType,
                              LPVOID notifier, HRASCONN* connection);
typedef DWORD (*PFN_RasHangUpA)(HRASCONN connection);
typedef DWORD (*PFN_RasGetConnectionStatistics)(HRASCONN connection, RAS_STATS* statistics);
