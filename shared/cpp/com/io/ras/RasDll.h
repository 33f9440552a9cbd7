// Dial-up networking without linking it: the library "RASAPI32.DLL" is
// loaded when a loader is made, its seven entry points are looked up by name.
//
// Usage:
//   com::io::ras::TRasLoader loader;                 // a missing library is no error here
//   com::io::ras::TRasDll dll(&loader);              // a missing entry point raises
//   com::sys::ScopedSingleton<com::io::ras::TRasMgr> mgr;
//   mgr.SetRasDll(&dll);
//   if (dll.IsLoaded()) {
//       for (const std::string& name : mgr.GetEntryNames()) ...
//       com::io::ras::TRasEntryProperties p = mgr.GetEntryProperties("Kite north");
//   }
// Every forwarding operation of TRasDll raises std::runtime_error
// "RAS is not installed on this PC" when the library is missing; failures of
// the listing and the properties read raise ras_exception ("623 : <text>").
#pragma once

#include "platform/ras/Ras.h"
#include "platform/win32/Modules.h"

#include "com/sys/Singleton.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace com::io::ras {

class TRasLoader {
public:
    TRasLoader();
    ~TRasLoader();
    TRasLoader(const TRasLoader&) = delete;
    TRasLoader& operator=(const TRasLoader&) = delete;

    HMODULE GetModule() const { return m_hModule; }
    const std::string& GetName() const { return m_sName; }

private:
    HMODULE m_hModule;
    std::string m_sName;
};

class TRasDll {
public:
    explicit TRasDll(TRasLoader* loader);

    bool IsLoaded() const;

    DWORD RasEnumEntries(LPCSTR reserved, LPCSTR phonebook, RASENTRYNAMEA* entries, LPDWORD bytes,
                         LPDWORD count);
    DWORD RasGetEntryProperties(LPCSTR phonebook, LPCSTR entry, RASENTRYA* record, LPDWORD bytes,
                                LPBYTE deviceInfo, LPDWORD deviceInfoSize);
    DWORD RasGetErrorString(UINT error, LPSTR buffer, DWORD size);
    DWORD RasGetConnectStatus(HRASCONN connection, RASCONNSTATUSA* status);
    DWORD RasDial(LPVOID extensions, LPCSTR phonebook, RASDIALPARAMSA* params, DWORD notifierType,
                  LPVOID notifier, HRASCONN* connection);
    DWORD RasHangUp(HRASCONN connection);
    DWORD RasGetConnectionStatistics(HRASCONN connection, RAS_STATS* statistics);

    // Raises ras_exception with the code and the library's text for it.
    [[noreturn]] void ThrowRasError(DWORD code);

private:
    void CheckLoaded() const;
    void* Resolve(const char* name);

    TRasLoader* m_pLoader;
    PFN_RasEnumEntriesA m_pRasEnumEntries;
    PFN_RasGetEntryPropertiesA m_pRasGetEntryProperties;
    PFN_RasGetErrorStringA m_pRasGetErrorString;
    PFN_RasGetConnectStatusA m_pRasGetConnectStatus;
    PFN_RasDialA m_pRasDial;
    PFN_RasHangUpA m_pRasHangUp;
    PFN_RasGetConnectionStatistics m_pRasGetConnectionStatistics;
};

// A RAS failure: "<code> : <RAS text>".
class ras_exception : public std::exception {
public:
    ras_exception(DWORD code, const std::string& rasText);
    const char* what() const noexcept override { return m_sText.c_str(); }
    DWORD GetCode() const { return m_Code; }

private:
    std::string m_sText;
    DWORD m_Code;
};

// A copy of one phone-book entry.
struct TRasEntryProperties {
    DWORD Options = 0;
    DWORD CountryId = 0;
    DWORD CountryCode = 0;
    std::string AreaCode;
    std::string LocalPhoneNumber;
    DWORD AlternateOffset = 0;
    DWORD IpAddress = 0;
    DWORD DnsAddress = 0;
    DWORD AltDnsAddress = 0;
    DWORD WinsAddress = 0;
    DWORD AltWinsAddress = 0;
    DWORD FrameSize = 0;
    DWORD NetProtocols = 0;
    DWORD FramingProtocol = 0;
    std::string Script;
    std::string AutodialDll;
    std::string AutodialFunc;
    std::string DeviceType;
    std::string DeviceName;
    std::string X25PadType;
    std::string X25Address;
    std::string X25Facilities;
    std::string X25UserData;
    DWORD Channels = 0;
    DWORD SubEntries = 0;
    DWORD DialMode = 0;
    DWORD DialExtraPercent = 0;
    DWORD DialExtraSampleSeconds = 0;
    DWORD HangUpExtraPercent = 0;
    DWORD HangUpExtraSampleSeconds = 0;
    DWORD IdleDisconnectSeconds = 0;
    DWORD EntryType = 0;
    DWORD EncryptionType = 0;
    DWORD CustomAuthKey = 0;
    uint8_t Guid[16] = {0};
    std::string CustomDialDll;
    DWORD VpnStrategy = 0;

    // A cable to the recorder instead of a phone line.
    bool IsDirectConnection() const { return EntryType == RASET_Direct; }
};

// The one manager of the phone book; hold it in a com::sys::ScopedSingleton.
class TRasMgr {
public:
    void SetRasDll(TRasDll* rasDll);
    // The default phone book's entry names, in the system's order.
    std::vector<std::string> GetEntryNames();
    TRasEntryProperties GetEntryProperties(const std::string& entryName);

private:
    TRasDll* m_pRasDll = nullptr;
};

} // namespace com::io::ras
