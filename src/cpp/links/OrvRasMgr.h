// TOrvRasMgr: the dial-up networking connection that carries a Kite link.
// It reads the request's phone-book entry, dials it with the dial-up login,
// follows the dial through the RAS notification (on a thread of the dial-up
// library), reports the connect speed and hangs up.
//
//   TOrvRasMgr ras(linkThread);
//   ras.OpenEntry("Kite north");
//   ras.Dial("5551234");            // raises EOrv32LogException 54200..54204
//   uint32_t bps = ras.GetConnectSpeed();
//   ... ras.HangUp();
//
// Only one instance exists at a time (the notification finds it through a
// global guarded by a lock, so a late notification never meets a destroyed
// object).  Abort is called from the main thread.
#pragma once

#include "src/cpp/ports/LinkDisplay.h"

#include "com/io/ras/RasDll.h"
#include "platform/ras/Ras.h"
#include "platform/win32/Types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Error numbers of the dial-up link.
constexpr int RAS_DIAL_REFUSED = 54200;
constexpr int RAS_DIAL_ABORTED = 54201;
constexpr int RAS_DIAL_ERROR = 54202;
constexpr int RAS_DIAL_WAIT_FAILED = 54203;
constexpr int RAS_DIAL_TIMEOUT = 54204;

enum { RAS_ABORT_EVENT = 0, RAS_CONNECT_EVENT = 1 };

// The dial-up login: a setting (CORVANE_DIALUP_LOGIN, "user:password").
void GetDialUpLogin(std::string& user, std::string& password);

class TOrvRasMgr {
public:
    explicit TOrvRasMgr(ILinkDisplay* linkThread);
    ~TOrvRasMgr();
    TOrvRasMgr(const TOrvRasMgr&) = delete;
    TOrvRasMgr& operator=(const TOrvRasMgr&) = delete;

    void OpenEntry(const std::string& entryName);
    void Dial(const std::string& phoneNumber);
    void HangUp();
    void Abort();
    uint32_t GetConnectSpeed() const { return m_dwSpeed; }
    uint32_t GetLinkErrors();
    bool IsDirectConnection() const { return m_bDirect; }
    int GetDialState() const { return m_nDialState; }

    static void RasDialCallback(UINT message, RASCONNSTATE state, DWORD error);
    static int MapRasError(DWORD error);
    static int StateTextId(RASCONNSTATE state);
    static const char* StateText(RASCONNSTATE state);

private:
    void OnDialEvent(UINT message, RASCONNSTATE state, DWORD error);
    std::string ErrorText(DWORD code);
    // What the dial-up layer said of its error: "error 676 dialling 555
    // (The line is busy)", a missing modem by its name.
    std::string DialErrorText(DWORD code, const std::string& phoneNumber);
    void Show(uint16_t displayClass, const std::string& text);

    std::atomic<bool> m_bAborted{false};
    bool m_bDirect = false;
    uint32_t m_dwSpeed = 3000;
    std::atomic<int> m_nResultCode{0};
    // The dial-up layer's error that ended the last dial (0 none).
    std::atomic<DWORD> m_dwRasError{0};
    // The modem device of the entry, as the phone book names it.
    std::string m_sDeviceName;
    uint32_t m_dwMaxCrc = 0;
    uint32_t m_dwMaxTimeout = 0;
    uint32_t m_dwMaxUart = 0;
    std::string m_sEntryName;
    std::atomic<int> m_nDialState{0};
    HANDLE m_hReplyEvent[2] = {nullptr, nullptr};
    HRASCONN m_hConnection = nullptr;
    ILinkDisplay* m_pLinkThread;
    std::unique_ptr<com::io::ras::TRasLoader> m_pLoader;
    std::unique_ptr<com::io::ras::TRasDll> m_pRasDll;
};
