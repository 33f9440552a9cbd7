/*
 * Loads the RAS library at run time and turns its C calls into C++ values and exceptions. A
 * TRasLoader holds the module, a TRasDll looks up the entry points in it and forwards calls to
 * them, and a TRasMgr uses that TRasDll to list phone-book entries and copy out their properties.
 * The loader has to be made first and destroyed last, because TRasDll keeps addresses inside the
 * module, and SetRasDll must come before the manager's reads. Both reads first try a buffer of one
 * record and repeat the call with a larger one when the library asks for it.
 */
#include "com/io/ras/RasDll.h"

#include "com/sys/ErrorText.h"
#include "com/util/Assert.h"

#include "platform/win32/Errors.h"

#include <cstring>
#include <algorithm>
#include <memory>

namespace com::io::ras {

namespace {

constexpr const char* kLibraryName = "RASAPI32.DLL";
// Taken, like ERROR_BUFFER_TOO_SMALL, as a request for a larger buffer: both reads of TRasMgr
// retry on either code.
constexpr DWORD kNotEnoughMemory = 8;

// Copies a fixed-size character field. The scan stops at the first NUL or at the field's end, so a
// field filled to its last byte without a terminator is not read past.
std::string Text(const char* p, size_t size)
{
    return std::string(p, strnlen(p, size));
}

DWORD Ip(const RASIPADDR& a)
{
    return static_cast<DWORD>(a.a) | static_cast<DWORD>(a.b) << 8 | static_cast<DWORD>(a.c) << 16 |
           static_cast<DWORD>(a.d) << 24;
}

} // namespace

// A failed LoadLibraryA leaves a null module, which TRasDll::IsLoaded reports later; nothing is
// raised here.
TRasLoader::TRasLoader() : m_hModule(LoadLibraryA(kLibraryName)), m_sName(kLibraryName) {}

// Unloading the library makes the addresses held by a TRasDll invalid, so no TRasDll built on this
// loader may be called afterwards.
TRasLoader::~TRasLoader()
{
    if (m_hModule != nullptr)
        FreeLibrary(m_hModule);
}

// Without a loaded module the pointers stay null, the object is still usable for IsLoaded, and
// CheckLoaded keeps the null pointers from being called. With a module, the first name that cannot
// be found raises out of the constructor, so a loaded TRasDll that exists has its entry points
// set.
TRasDll::TRasDll(TRasLoader* loader)
    : m_pLoader(loader), m_pRasEnumEntries(nullptr), m_pRasGetEntryProperties(nullptr),
      m_pRasGetErrorString(nullptr), m_pRasGetConnectStatus(nullptr), m_pRasDial(nullptr),
      m_pRasHangUp(nullptr), m_pRasGetConnectionStatistics(nullptr)
{
    if (!IsLoaded())
        return;
    m_pRasEnumEntries = reinterpret_cast<PFN_RasEnumEntriesA>(Resolve("RasEnumEntriesA"));
    m_pRasGetEntryProperties =
        reinterpret_cast<PFN_RasGetEntryPropertiesA>(Resolve("RasGetEntryPropertiesA"));
    m_pRasGetErrorString = reinterpret_cast<PFN_RasGetErrorStringA>(Resolve("RasGetErrorStringA"));
    m_pRasGetConnectStatus = reinterpret_cast<PFN_RasGetConnectStatusA>(Resolve("RasGetConnectStatusA"));
    m_pRasDial = reinterpret_cast<PFN_RasDialA>(Resolve("RasDialA"));
    m_pRasGetConnectionStatistics =
        reinterpret_cast<PFN_RasGetConnectionStatistics>(Resolve("RasGetConnectionStatistics"));
    m_pRasHangUp = reinterpret_cast<PFN_RasHangUpA>(Resolve("RasHangUpA"));
}

// Needs a loaded module. The result is an untyped address, and the caller's cast has to match the
// entry point's real signature because nothing checks it.
void* TRasDll::Resolve(const char* name)
{
    FARPROC p = GetProcAddress(m_pLoader->GetModule(), name);
    if (p == nullptr) {
        throw std::runtime_error(
            std::string("ERROR: Function ") + name + " is not present in DLL " + m_pLoader->GetName() +
            ".\nExplanation: " + com::sys::GetErrorText(static_cast<int>(GetLastError())));
    }
    return reinterpret_cast<void*>(p);
}

bool TRasDll::IsLoaded() const
{
    return m_pLoader != nullptr && m_pLoader->GetModule() != nullptr;
}

// Called first by each forwarding method, before the function pointer is used, since that pointer
// is null when the library is missing.
void TRasDll::CheckLoaded() const
{
    if (!IsLoaded())
        throw std::runtime_error("RAS is not installed on this PC");
}

DWORD TRasDll::RasEnumEntries(LPCSTR reserved, LPCSTR phonebook, RASENTRYNAMEA* entries, LPDWORD bytes,
                              LPDWORD count)
{
    CheckLoaded();
    return m_pRasEnumEntries(reserved, phonebook, entries, bytes, count);
}

DWORD TRasDll::RasGetEntryProperties(LPCSTR phonebook, LPCSTR entry, RASENTRYA* record, LPDWORD bytes,
                                     LPBYTE deviceInfo, LPDWORD deviceInfoSize)
{
    CheckLoaded();
    return m_pRasGetEntryProperties(phonebook, entry, record, bytes, deviceInfo, deviceInfoSize);
}

DWORD TRasDll::RasGetErrorString(UINT error, LPSTR buffer, DWORD size)
{
    CheckLoaded();
    return m_pRasGetErrorString(error, buffer, size);
}

DWORD TRasDll::RasGetConnectStatus(HRASCONN connection, RASCONNSTATUSA* status)
{
    CheckLoaded();
    return m_pRasGetConnectStatus(connection, status);
}

DWORD TRasDll::RasDial(LPVOID extensions, LPCSTR phonebook, RASDIALPARAMSA* params, DWORD notifierType,
                       LPVOID notifier, HRASCONN* connection)
{
    CheckLoaded();
    return m_pRasDial(extensions, phonebook, params, notifierType, notifier, connection);
}

DWORD TRasDll::RasHangUp(HRASCONN connection)
{
    CheckLoaded();
    return m_pRasHangUp(connection);
}

DWORD TRasDll::RasGetConnectionStatistics(HRASCONN connection, RAS_STATS* statistics)
{
    CheckLoaded();
    return m_pRasGetConnectionStatistics(connection, statistics);
}

// Asks the library for the text of the code; when that lookup fails the text is left empty, so the
// exception still carries the number, as in "623 : ". Without the library RasGetErrorString raises
// its own runtime_error first.
void TRasDll::ThrowRasError(DWORD code)
{
    char text[1000] = {0};
    if (RasGetErrorString(code, text, sizeof text) != 0)
        text[0] = '\0';
    // Guarantees a terminator in the last byte even if the library filled the whole buffer.
    text[999] = '\0';
    throw ras_exception(code, text);
}

ras_exception::ras_exception(DWORD code, const std::string& rasText)
    : m_sText(std::to_string(code) + " : " + rasText), m_Code(code)
{}

// Only the pointer is kept, so the TRasDll must outlive its use by the manager. Null is reported
// as a failed assertion.
void TRasMgr::SetRasDll(TRasDll* rasDll)
{
    if (rasDll == nullptr)
        com::lang::AssertionFailed("RasDllPtr!=NULL", __FILE__, __LINE__);
    m_pRasDll = rasDll;
}

// Tries with room for one entry, then once more with the reported count. If the phone book grows
// between the two calls, the second one fails too and its code is raised.
std::vector<std::string> TRasMgr::GetEntryNames()
{
    COM_ASSERT(m_pRasDll != nullptr);
    std::vector<RASENTRYNAMEA> records(1);
    std::memset(records.data(), 0, sizeof(RASENTRYNAMEA));
    records[0].dwSize = sizeof(RASENTRYNAMEA);
    DWORD bytes = sizeof(RASENTRYNAMEA);
    DWORD count = 1;
    DWORD result = m_pRasDll->RasEnumEntries(nullptr, nullptr, records.data(), &bytes, &count);
    if (result == kNotEnoughMemory || result == ERROR_BUFFER_TOO_SMALL) {
        // A second call with a record for exactly each reported entry.
        records.assign(count == 0 ? 1 : count, RASENTRYNAMEA{});
        // RAS reads the structure size from the first record only, to learn which layout the
        // caller uses.
        records[0].dwSize = sizeof(RASENTRYNAMEA);
        bytes = static_cast<DWORD>(count * sizeof(RASENTRYNAMEA));
        result = m_pRasDll->RasEnumEntries(nullptr, nullptr, records.data(), &bytes, &count);
    }
    if (result != 0)
        m_pRasDll->ThrowRasError(result);
    std::vector<std::string> names;
    // Never more than the records there are, whatever count came back.
    const size_t n = std::min<size_t>(count, records.size());
    for (size_t i = 0; i < n; ++i)
        names.push_back(Text(records[i].szEntryName, sizeof records[i].szEntryName));
    return names;
}

// Uses the same two-step read as GetEntryNames, but sized in bytes, because data of variable
// length can follow the fixed RASENTRYA part.
TRasEntryProperties TRasMgr::GetEntryProperties(const std::string& entryName)
{
    COM_ASSERT(m_pRasDll != nullptr);
    std::vector<uint8_t> buffer(sizeof(RASENTRYA), 0);
    reinterpret_cast<RASENTRYA*>(buffer.data())->dwSize = sizeof(RASENTRYA);
    DWORD bytes = sizeof(RASENTRYA);
    DWORD result = m_pRasDll->RasGetEntryProperties(
        nullptr, entryName.c_str(), reinterpret_cast<RASENTRYA*>(buffer.data()), &bytes, nullptr, nullptr);
    // A reported size below the fixed part is not used for a retry, since the buffer is read as a
    // full RASENTRYA further down; the error is raised instead.
    if ((result == kNotEnoughMemory || result == ERROR_BUFFER_TOO_SMALL) && bytes >= sizeof(RASENTRYA)) {
        buffer.assign(bytes, 0);
        reinterpret_cast<RASENTRYA*>(buffer.data())->dwSize = bytes;
        result = m_pRasDll->RasGetEntryProperties(nullptr, entryName.c_str(),
                                                  reinterpret_cast<RASENTRYA*>(buffer.data()), &bytes,
                                                  nullptr, nullptr);
    }
    if (result != 0)
        m_pRasDll->ThrowRasError(result);
    // The record lives in the local buffer, so its texts are copied into strings before the buffer
    // goes away on return.
    const RASENTRYA& e = *reinterpret_cast<const RASENTRYA*>(buffer.data());
    TRasEntryProperties p;
    p.Options = e.dwfOptions;
    p.CountryId = e.dwCountryID;
    p.CountryCode = e.dwCountryCode;
    p.AreaCode = Text(e.szAreaCode, sizeof e.szAreaCode);
    p.LocalPhoneNumber = Text(e.szLocalPhoneNumber, sizeof e.szLocalPhoneNumber);
    p.AlternateOffset = e.dwAlternateOffset;
    p.IpAddress = Ip(e.ipaddr);
    p.DnsAddress = Ip(e.ipaddrDns);
    p.AltDnsAddress = Ip(e.ipaddrDnsAlt);
    p.WinsAddress = Ip(e.ipaddrWins);
    p.AltWinsAddress = Ip(e.ipaddrWinsAlt);
    p.FrameSize = e.dwFrameSize;
    p.NetProtocols = e.dwfNetProtocols;
    p.FramingProtocol = e.dwFramingProtocol;
    p.Script = Text(e.szScript, sizeof e.szScript);
    p.AutodialDll = Text(e.szAutodialDll, sizeof e.szAutodialDll);
    p.AutodialFunc = Text(e.szAutodialFunc, sizeof e.szAutodialFunc);
    p.DeviceType = Text(e.szDeviceType, sizeof e.szDeviceType);
    p.DeviceName = Text(e.szDeviceName, sizeof e.szDeviceName);
    p.X25PadType = Text(e.szX25PadType, sizeof e.szX25PadType);
    p.X25Address = Text(e.szX25Address, sizeof e.szX25Address);
    p.X25Facilities = Text(e.szX25Facilities, sizeof e.szX25Facilities);
    p.X25UserData = Text(e.szX25UserData, sizeof e.szX25UserData);
    p.Channels = e.dwChannels;
    p.SubEntries = e.dwSubEntries;
    p.DialMode = e.dwDialMode;
    p.DialExtraPercent = e.dwDialExtraPercent;
    p.DialExtraSampleSeconds = e.dwDialExtraSampleSeconds;
    p.HangUpExtraPercent = e.dwHangUpExtraPercent;
    p.HangUpExtraSampleSeconds = e.dwHangUpExtraSampleSeconds;
    p.IdleDisconnectSeconds = e.dwIdleDisconnectSeconds;
    p.EntryType = e.dwType;
    p.EncryptionType = e.dwEncryptionType;
    p.CustomAuthKey = e.dwCustomAuthKey;
    std::memcpy(p.Guid, e.guidId, sizeof p.Guid);
    p.CustomDialDll = Text(e.szCustomDialDll, sizeof e.szCustomDialDll);
    p.VpnStrategy = e.dwVpnStrategy;
    return p;
}

} // namespace com::io::ras
