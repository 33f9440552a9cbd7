/*
 * Runs one dial-up connection from phone-book entry to hang-up, turning an asynchronous dial into
 * a call that blocks. The calling thread starts the dial and waits on two events, while a thread
 * of the dial-up library reports each state through a static callback that finds the object
 * through a global pointer. The notification leaves its outcome in atomic members and then signals
 * the connect event; Abort signals the other one. An entry must be opened before a dial, because
 * opening loads the library and resets the figures of the previous connection. Failures of a dial
 * reach the caller as exceptions, with the dial-up layer's own words added where there are some.
 */
#include "src/cpp/links/OrvRasMgr.h"

#include "src/cpp/shell/DebugDialog.h"

#include "OrvCommon/Exceptions.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Events.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Path.h"
#include "src/cpp/orders/LinkThread.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// The one instance the notification reaches, and the lock that keeps a
// notification and the destruction apart.
std::mutex g_RasLock;
// Set by the constructor and cleared by the destructor, both under g_RasLock. The callback
// signature carries no context pointer, so this is its way to the object.
TOrvRasMgr* g_pRasOrvMgr = nullptr;

constexpr DWORD kDialWaitMs = 120000;
constexpr DWORD kRasDisconnectedState = RASCS_Disconnected;

DWORD DialWaitMs()
{
    // Values from 1 to 600000 are taken: "30000" waits 30 seconds. "0", "-5", "abc" and "700000"
    // all fall back to the two minutes of kDialWaitMs.
    if (const char* v = std::getenv("CORVANE_RAS_DIAL_WAIT_MS"); v && *v) {
        long ms = std::strtol(v, nullptr, 10);
        if (ms > 0 && ms <= 600000)
            return DWORD(ms);
    }
    return kDialWaitMs;
}

struct TStateText {
    RASCONNSTATE state;
    int id;
    const char* text;
};

// Rows are found by their state, not by their index, and the ids do not follow the states: state
// 18 has 46025 while 0x1000 has 46019.
const TStateText kStates[] = {
    {0, 46001, "Opening Port"},
    {1, 46002, "Port Opened"},
    {2, 46003, "Connecting Device"},
    {3, 46004, "Device Connected"},
    {4, 46005, "All Devices Connected"},
    {5, 46006, "Starting Authentication"},
    {6, 46007, "Authentication Notify"},
    {7, 46008, "Authentication Retry"},
    {8, 46009, "Callback Requested"},
    {9, 46010, "Change Password Requested"},
    {10, 46011, "Projection Phase Started"},
    {11, 46012, "Link Speed Calculation"},
    {12, 46013, "Authentication Acknowledged"},
    {13, 46014, "Reauthenticatation Started"},
    {14, 46015, "Authenticated"},
    {15, 46016, "Preparation For Callback"},
    {16, 46017, "Waiting For Modem Reset"},
    {17, 46018, "Waiting For Callback"},
    {18, 46025, "Projection done"},
    {0x1000, 46019, "Interactive"},
    {0x1001, 46020, "Retry Authentication"},
    {0x1002, 46021, "Callback Set By Caller"},
    {0x1003, 46022, "Password Expired"},
    {0x2000, 46023, "Connected"},
    {0x2001, 46024, "Disconnected"},
};

} // namespace

// The split is at the first colon, so "a:b:c" gives user "a" and password "b:c". A setting without
// a colon is ignored, which keeps the search below from coming back empty-handed.
void GetDialUpLogin(std::string& user, std::string& password)
{
    std::string login = "orvkite:vux";
    if (const char* v = std::getenv("CORVANE_DIALUP_LOGIN"); v && *v && std::strchr(v, ':'))
        login = v;
    const size_t colon = login.find(':');
    user = login.substr(0, colon);
    password = login.substr(colon + 1);
    std::fill(login.begin(), login.end(), '\0');
}

// A second instance throws before it registers. Its destructor then does not run, so the first
// instance stays the one that gets the notifications.
TOrvRasMgr::TOrvRasMgr(ILinkDisplay* linkThread) : m_pLinkThread(linkThread)
{
    std::lock_guard<std::mutex> g(g_RasLock);
    if (g_pRasOrvMgr != nullptr)
        throw EOrv32Exception(RAS_DIAL_WAIT_FAILED, 1029, "g_pRasOrvMgr == NULL");
    g_pRasOrvMgr = this;
}

// The order matters: the pointer is cleared first, and taking the lock for that also waits for a
// notification still inside OnDialEvent. Only then are the events it signals closed. The lock is
// free again before RasHangUp, so a notification raised by the hang-up can take it and leave.
TOrvRasMgr::~TOrvRasMgr()
{
    {
        // From here on a notification finds no instance and is dropped.
        std::lock_guard<std::mutex> g(g_RasLock);
        if (g_pRasOrvMgr == this)
            g_pRasOrvMgr = nullptr;
    }
    if (m_hConnection && m_pRasDll) {
        // An exception that left the destructor would end the program, so a failing hang-up is
        // swallowed here.
        try {
            m_pRasDll->RasHangUp(m_hConnection);
        } catch (const std::exception&) {
        }
        m_hConnection = nullptr;
    }
    for (HANDLE& h : m_hReplyEvent) {
        if (h)
            CloseHandle(h);
        h = nullptr;
    }
}

void TOrvRasMgr::Show(uint16_t displayClass, const std::string& text)
{
    if (m_pLinkThread)
        m_pLinkThread->DisplayMessage(displayClass, text);
}

// Returns an empty string when the library is not loaded, knows no text or throws. Callers test
// for that and put their own wording in its place.
std::string TOrvRasMgr::ErrorText(DWORD code)
{
    char text[512] = "";
    try {
        if (m_pRasDll && m_pRasDll->RasGetErrorString(code, text, sizeof(text)) == 0)
            return text;
    } catch (const std::exception&) {
    }
    return std::string();
}

std::string TOrvRasMgr::DialErrorText(DWORD code, const std::string& phoneNumber)
{
    std::string said = ErrorText(code);
    // The library's sentence goes into parentheses, so its closing period and blanks are cut: code
    // 676 with "The line is busy." and no number becomes "dial-up error 676 (The line is busy)".
    while (!said.empty() && (said.back() == '.' || said.back() == ' '))
        said.pop_back();
    const std::string error = "dial-up error " + std::to_string(code);
    // 608: the device of the entry is not there; 797: the modem was not found.
    if (code == 608 || code == 797)
        return "no modem \"" + m_sDeviceName + "\" for entry \"" + m_sEntryName + "\" (" + error + ")";
    std::string text = error;
    if (!phoneNumber.empty())
        text += " dialling " + phoneNumber;
    return said.empty() ? text : text + " (" + said + ")";
}

// An entry that cannot be read is only displayed, not thrown; the device name then stays empty and
// the connection counts as a phone line. The failure reaches the caller when Dial is refused.
void TOrvRasMgr::OpenEntry(const std::string& entryName)
{
    m_pLoader = std::make_unique<com::io::ras::TRasLoader>();
    m_pRasDll = std::make_unique<com::io::ras::TRasDll>(m_pLoader.get());
    // Dial does not clear this flag. After an Abort the notifications are ignored until an entry
    // is opened again, so OpenEntry has to come before the next Dial.
    m_bAborted = false;
    m_bDirect = false;
    m_sEntryName = entryName;
    // Stays the reported speed when Dial connects but cannot read the connection's statistics.
    m_dwSpeed = 3000;
    m_dwMaxCrc = m_dwMaxTimeout = m_dwMaxUart = 0;
    // A manual-reset event: once set it stays set until Dial resets it.
    if (!m_hReplyEvent[RAS_ABORT_EVENT])
        m_hReplyEvent[RAS_ABORT_EVENT] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::unique_ptr<RASENTRYA> entry(new RASENTRYA());
    std::memset(entry.get(), 0, sizeof(RASENTRYA));
    entry->dwSize = sizeof(RASENTRYA);
    DWORD bytes = sizeof(RASENTRYA);
    DWORD r =
        m_pRasDll->RasGetEntryProperties(nullptr, entryName.c_str(), entry.get(), &bytes, nullptr, nullptr);
    // The entry can be longer than its fixed structure, and the first call then reports the bytes
    // needed. The second call gets a buffer of that size, but only the fixed part is copied back,
    // since just the device name and the type are used.
    if (r == ERROR_BUFFER_TOO_SMALL && bytes >= sizeof(RASENTRYA)) {
        std::unique_ptr<uint8_t[]> big(new uint8_t[bytes]());
        RASENTRYA* e = reinterpret_cast<RASENTRYA*>(big.get());
        e->dwSize = sizeof(RASENTRYA);
        r = m_pRasDll->RasGetEntryProperties(nullptr, entryName.c_str(), e, &bytes, nullptr, nullptr);
        if (r == 0)
            std::memcpy(entry.get(), e, sizeof(RASENTRYA));
    }
    std::string text;
    m_sDeviceName.clear();
    if (r == 0) {
        m_sDeviceName = entry->szDeviceName;
        text = std::string(" Connect with ") + entry->szDeviceName;
    } else {
        text = ErrorText(r);
        if (text.empty()) {
            char t[64];
            std::snprintf(t, sizeof(t), "Undefined RasEnumEntries Error #%u", unsigned(r));
            text = t;
        }
    }
    Show(DISPLAY_LINE_CONNECTION, text);
    // For a direct connection Dial shows no "Dialing" line and leaves the number out of a notified
    // error's text.
    if (r == 0 && entry->dwType == RASET_Direct)
        m_bDirect = true;
    if (text.size() < 200)
        Show(DISPLAY_INTERNAL_DEBUG, m_bDirect ? "Direct connection" : "Phone line");
}

namespace {

// What is missing when the dial-up entry could not be read: the phone book
// of the common or the user's application-data folder (where the link
// thread looks for it too), or the entry in the one that is there.
std::string MissingEntryText(const std::string& entryName)
{
    // The first phone book that exists ends the search, and it is not opened: that the entry is
    // missing follows from the dial error that led here. With no book found, the first path tried
    // is named; if only folder 26 is set, that is the path under folder 26.
    std::string first;
    for (int folderId : {35, 26}) {
        const std::string folder = GetShellFolderPath(folderId);
        if (folder.empty())
            continue;
        const std::string book =
            platform::win32::ResolvePath(folder + "\\Microsoft\\Network\\Connections\\Pbk\\Rasphone.pbk");
        struct stat st;
        if (::stat(book.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return "no entry \"" + entryName + "\" in the phone book " + book;
        if (first.empty())
            first = book;
    }
    if (first.empty())
        return "no phone book: CORVANE_SHELL_FOLDER_35 and _26 are not set";
    return "no phone book (CORVANE_SHELL_FOLDER_35/26): " + first;
}

} // namespace

// Blocks until the dial connects, fails, is aborted or times out. A normal return means connected;
// the other outcomes throw. The dial state is 1 while dialling, 2 when connected and 0 otherwise,
// and Abort works only in state 1.
void TOrvRasMgr::Dial(const std::string& phoneNumber)
{
    m_nDialState = 1;
    if (!m_pRasDll)
        throw EOrv32LogException(4, RAS_DIAL_REFUSED, 1029);
    std::unique_ptr<RASDIALPARAMSA> params(new RASDIALPARAMSA());
    std::memset(params.get(), 0, sizeof(RASDIALPARAMSA));
    params->dwSize = sizeof(RASDIALPARAMSA);
    std::snprintf(params->szEntryName, sizeof(params->szEntryName), "%s", m_sEntryName.c_str());
    std::snprintf(params->szPhoneNumber, sizeof(params->szPhoneNumber), "%s", phoneNumber.c_str());
    std::string user, password;
    GetDialUpLogin(user, password);
    std::snprintf(params->szUserName, sizeof(params->szUserName), "%s", user.c_str());
    std::snprintf(params->szPassword, sizeof(params->szPassword), "%s", password.c_str());
    std::fill(password.begin(), password.end(), '\0');
    // Each dial gets a fresh connect event, so a signal left from an earlier dial cannot end this
    // wait.
    if (m_hReplyEvent[RAS_CONNECT_EVENT])
        CloseHandle(m_hReplyEvent[RAS_CONNECT_EVENT]);
    m_hReplyEvent[RAS_CONNECT_EVENT] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!m_hReplyEvent[RAS_ABORT_EVENT])
        m_hReplyEvent[RAS_ABORT_EVENT] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Cleared before RasDial, because a notification may store its result from the other thread
    // before RasDial returns.
    m_nResultCode = 0;
    m_dwRasError = 0;
    if (!m_bDirect) {
        Show(DISPLAY_LINE_CONNECTION, "Dialing " + phoneNumber + "...");
        Show(DISPLAY_LINE_CONNECTION, " ");
    }
    // With a callback given, RasDial returns once the dial is under way; a nonzero result means
    // that it did not start.
    DWORD r = m_pRasDll->RasDial(nullptr, nullptr, params.get(), 0,
                                 reinterpret_cast<LPVOID>(&TOrvRasMgr::RasDialCallback), &m_hConnection);
    std::memset(params->szPassword, 0, sizeof(params->szPassword));
    if (r != 0) {
        std::string text = ErrorText(r);
        if (text.empty()) {
            char t[64];
            std::snprintf(t, sizeof(t), "Undefined RAS Dial Error (%ld)", long(r));
            text = t;
        }
        Show(DISPLAY_LINE_CONNECTION, text);
        m_nDialState = 0;
        EOrv32LogException e(4, RAS_DIAL_REFUSED, 1029);
        // For these two errors the text names the phone book or entry that is missing, which helps
        // more than the library's sentence.
        if (r == ERROR_CANNOT_OPEN_PHONEBOOK || r == ERROR_CANNOT_FIND_PHONEBOOK_ENTRY)
            e.Message += ": " + MissingEntryText(m_sEntryName);
        else
            e.Message += ": " + DialErrorText(r, std::string());
        throw e;
    }
    DWORD w = WaitForMultipleObjects(2, m_hReplyEvent, FALSE, DialWaitMs());
    // The state is tested before the wait's result, so a connection that came up just as the wait
    // timed out or was aborted is kept.
    if (m_nDialState == 2) {
        RAS_STATS stats{};
        stats.dwSize = sizeof(stats);
        if (m_pRasDll->RasGetConnectionStatistics(m_hConnection, &stats) != 0)
            return;
        m_dwSpeed = stats.dwBps;
        char t[320];
        std::snprintf(t, sizeof(t), "%s: %u bauds", m_sEntryName.c_str(), unsigned(m_dwSpeed));
        Show(DISPLAY_LINE_CONNECTION, t);
        return;
    }
    m_nDialState = 0;
    // The dial did not stand: the library lets go of it.
    if (m_hConnection) {
        m_pRasDll->RasHangUp(m_hConnection);
        m_hConnection = nullptr;
    }
    if (w == WAIT_OBJECT_0 + RAS_ABORT_EVENT) {
        // Without this reset the next Dial would find the event still set and end as aborted at
        // once.
        ResetEvent(m_hReplyEvent[RAS_ABORT_EVENT]);
        throw EOrv32LogException(4, RAS_DIAL_ABORTED, 1007);
    }
    // The event was signalled without a connection: either an error was notified, and its mapped
    // code is thrown (676 gives 1266), or the dial ended disconnected with 1028 and no error text
    // to add.
    if (w == WAIT_OBJECT_0 + RAS_CONNECT_EVENT) {
        EOrv32LogException e(4, RAS_DIAL_ERROR, m_nResultCode ? m_nResultCode.load() : 1029);
        if (m_dwRasError)
            e.Message += ": " + DialErrorText(m_dwRasError, m_bDirect ? std::string() : phoneNumber);
        throw e;
    }
    if (w == WAIT_TIMEOUT)
        throw EOrv32LogException(4, RAS_DIAL_TIMEOUT, 1008);
    throw EOrv32LogException(3, RAS_DIAL_WAIT_FAILED, 1);
}

// Runs on the library's thread and holds the lock for the whole of OnDialEvent, so the object
// cannot be destroyed meanwhile.
void TOrvRasMgr::RasDialCallback(UINT message, RASCONNSTATE state, DWORD error)
{
    std::lock_guard<std::mutex> g(g_RasLock);
    if (g_pRasOrvMgr)
        g_pRasOrvMgr->OnDialEvent(message, state, error);
}

void TOrvRasMgr::OnDialEvent(UINT, RASCONNSTATE state, DWORD error)
{
    if (!m_pLinkThread || m_bAborted)
        return;
    if (g_DebugMask & DISPLAY_LINE_CONNECTION) {
        const char* text = StateText(state);
        if (text && *text)
            Show(DISPLAY_LINE_CONNECTION,
                 (g_DebugMask & DISPLAY_INTERNAL_DEBUG) ? std::string(text) : "\r" + std::string(text));
    }
    if (error) {
        m_nResultCode = MapRasError(error);
        m_dwRasError = error;
        // Numbers from 600 up are the dial-up layer's own. Smaller ones are system errors, which
        // get no line here but are recorded and end the dial all the same.
        if (error >= 600 && (g_DebugMask & DISPLAY_LINE_CONNECTION)) {
            std::string t = ErrorText(error);
            char line[400];
            std::snprintf(line, sizeof(line), "RAS error #%u: %s", unsigned(error),
                          t.empty() ? "Undefined RAS Error Code" : t.c_str());
            Show(DISPLAY_LINE_CONNECTION, line);
        }
        // Signalled last: Dial reads the two codes stored above as soon as it wakes.
        SetEvent(m_hReplyEvent[RAS_CONNECT_EVENT]);
        return;
    }
    if (state == 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The done bit is 0x2000, set in connected (0x2000) and disconnected (0x2001) but not in
    // interim states such as 0x1000, which leave Dial waiting.
    if (state & RASCS_DONE) {
        // Only the connected state stands; a dial that ends disconnected failed.
        if (state == kRasDisconnectedState)
            m_nResultCode = 1028;
        else
            m_nDialState = 2;
        SetEvent(m_hReplyEvent[RAS_CONNECT_EVENT]);
    }
}

void TOrvRasMgr::HangUp()
{
    if (m_hConnection && m_pRasDll) {
        m_pRasDll->RasHangUp(m_hConnection);
        RASCONNSTATUSA status{};
        // The hang-up goes on after RasHangUp returns. The status is polled until the handle is
        // invalid (error 6), at most 26 times 200 ms, about 5 seconds; then the handle is dropped
        // in either case.
        for (int i = 0; i < 26; ++i) {
            std::memset(&status, 0, sizeof(status));
            status.dwSize = sizeof(status);
            DWORD r = m_pRasDll->RasGetConnectStatus(m_hConnection, &status);
            if (r == ERROR_BUFFER_TOO_SMALL) {
                status.dwSize = sizeof(status);
                r = m_pRasDll->RasGetConnectStatus(m_hConnection, &status);
            }
            if (r == 6)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        m_hConnection = nullptr;
    }
    m_nDialState = 0;
    if (m_hReplyEvent[RAS_CONNECT_EVENT])
        CloseHandle(m_hReplyEvent[RAS_CONNECT_EVENT]);
    m_hReplyEvent[RAS_CONNECT_EVENT] = nullptr;
}

void TOrvRasMgr::Abort()
{
    if (m_nDialState != 1 || !m_hReplyEvent[RAS_ABORT_EVENT])
        return;
    // The flag goes first, so notifications that arrive while Dial is waking are ignored. Dial
    // itself hangs up and throws on its own thread.
    m_bAborted = true;
    SetEvent(m_hReplyEvent[RAS_ABORT_EVENT]);
}

// Returns CRC plus time-out errors; UART errors only appear in the debug display. A 0 can also
// mean no connection or unreadable statistics.
uint32_t TOrvRasMgr::GetLinkErrors()
{
    if (!m_pRasDll || !m_hConnection)
        return 0;
    RAS_STATS s{};
    s.dwSize = sizeof(s);
    try {
        if (m_pRasDll->RasGetConnectionStatistics(m_hConnection, &s) != 0)
            return 0;
    } catch (const std::exception&) {
        return 0;
    }
    if (g_DebugMask & DISPLAY_INTERNAL_DEBUG) {
        const uint32_t uart =
            s.dwAlignmentErr + s.dwHardwareOverrunErr + s.dwFramingErr + s.dwBufferOverrunErr;
        // Each kind is shown only when its count passes the highest seen: readings of 3, 3 and 5
        // give a line at the first and the third.
        if (s.dwCrcErr > m_dwMaxCrc) {
            Show(DISPLAY_INTERNAL_DEBUG, "CRC errors");
            m_dwMaxCrc = s.dwCrcErr;
        }
        if (s.dwTimeoutErr > m_dwMaxTimeout) {
            Show(DISPLAY_INTERNAL_DEBUG, "Timeout errors");
            m_dwMaxTimeout = s.dwTimeoutErr;
        }
        if (uart > m_dwMaxUart) {
            Show(DISPLAY_INTERNAL_DEBUG, "UART errors");
            m_dwMaxUart = uart;
        }
    }
    return s.dwCrcErr + s.dwTimeoutErr;
}

// Several errors may share a code: 718 and 721 give 1008, the code Dial also throws for its own
// time-out. Unlisted errors give 1029.
int TOrvRasMgr::MapRasError(DWORD error)
{
    switch (error) {
    case 602: return 1024;
    case 608:
    case 665:
    case 797: return 1026;
    case 615: return 1021;
    case 621:
    case 623: return 1028;
    case 650: return 1285;
    case 666: return 1263;
    case 676: return 1266;
    case 678:
    case 679: return 1267;
    case 680: return 1268;
    case 718:
    case 721: return 1008;
    default: return 1029;
    }
}

int TOrvRasMgr::StateTextId(RASCONNSTATE state)
{
    for (const TStateText& s : kStates)
        if (s.state == state)
            return s.id;
    return 46000;
}

// Never returns null: a state outside the table gets the fallback text, as StateTextId gives it
// 46000.
const char* TOrvRasMgr::StateText(RASCONNSTATE state)
{
    for (const TStateText& s : kStates)
        if (s.state == state)
            return s.text;
    return "Undefined RAS Error Code";
}
