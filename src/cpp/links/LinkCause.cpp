// What a failure of a Lark or Wren link names beyond its code: the unit of
// the recorder's work that was awaited (the login, the directory, record n,
// ...), how far it came (the bytes received of how many), how long the link
// was silent or how slowly it still received when the exchange's deadline
// ended it, and the line's own word (the modem's "NO CARRIER").  The texts
// follow the result code's text in the response: "Communication timeout:
// record 3 stopped at 16384 of 30005 bytes, silent 8 s".
#include "src/cpp/links/ConnectionMgr.h"
#include "src/cpp/ports/LinkText.h"
#include "src/cpp/ports/SerialLink.h"

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

// A wait or a duration in whole seconds, rounded.
long Seconds(Clock::duration d)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return static_cast<long>(ms < 0 ? 0 : (ms + 500) / 1000);
}

// A rate: whole bytes a second, or below one byte a second one byte in
// whole seconds.
std::string Rate(uint32_t bytes, int64_t ms)
{
    const int64_t msPerByte = bytes > 0 ? ms / bytes : ms;
    if (msPerByte >= 1500)
        return Printf("1 byte in %lld s", static_cast<long long>((msPerByte + 500) / 1000));
    const long rate =
        std::max(1L, static_cast<long>((static_cast<int64_t>(bytes) * 1000 + ms / 2) / (ms > 0 ? ms : 1)));
    return Printf("%ld byte%s a second", rate, rate == 1 ? "" : "s");
}

bool IsPoll(int id)
{
    return id == IDS_POLL_EVEN || id == IDS_POLL_ODD || id == IDS_BLOCK_EVEN || id == IDS_BLOCK_ODD;
}

bool IsClosing(int id)
{
    return id == IDS_SEND_DISCONNECT || id == IDS_SEND_RESET_ACQUIS || id == IDS_ACK_AUTOCALL;
}

} // namespace

void TConnectionMgr::BeginUnit(int id, uint8_t p1, uint8_t p2)
{
    // A closing instruction belongs to the unit it closes; one sent with no
    // unit under way (a Lark's session reset) is its own.
    if (IsPoll(id) || (IsClosing(id) && m_UnitId != 0))
        return;
    m_UnitId = id;
    m_wUnitRecord = static_cast<uint16_t>(p1 | p2 << 8);
    m_UnitStart = Clock::now();
    m_bUnitTransfer = false;
    m_dwBytesInFlight = 0;
    m_sLinkCause.clear();
}

std::string TConnectionMgr::UnitText() const
{
    switch (m_UnitId) {
    case 0: return "the exchange";
    case IDS_OPEN_SESSION: return "the login";
    case IDS_SEND_RESET_ACQUIS: return "the session reset";
    case IDS_ASK_AQUIS: return "record " + std::to_string(m_wUnitRecord);
    case IDS_ASK_PARAMS:
    case IDS_ASK_PARAMS_REV: return "the parameter file";
    case IDS_ASK_DIRECTORY: return "the directory";
    case IDS_INIT_ORIGIN:
    case IDS_SET_SAMPLES_LIMITS:
    case IDS_SET_DATE_LIMITS:
    case IDS_SET_GROUPS: return "the record request";
    case IDS_ASK_SOFT_VERSION: return "the firmware versions";
    case IDS_ASK_DATE_TIME: return "the clock";
    default: break;
    }
    // Any other: the instruction's own text, without its colon.
    std::string text = m_Tc57.GetInstructionText(m_UnitId);
    while (!text.empty() && (text.back() == ':' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    if (text.empty() && Tc57Row(m_UnitId))
        text = Printf("instruction %02X", static_cast<unsigned>(Tc57Row(m_UnitId)->Code & 0xFF));
    return text;
}

std::string TConnectionMgr::LinkCause(int result)
{
    const bool lost = result == PORT_DISCONNECTED || result == TC57_RC_DISCONNECTED;
    const bool timeout = result == PORT_TIMEOUT || result == TC57_RC_TIMEOUT;
    if ((!lost && !timeout) || m_ConnectionParams.OrvType == ORV_TYPE_KITE)
        return std::string();
    TAbstractPort* port = m_pComPort.get();
    const std::string unit = UnitText();
    // How far the unit's transfer came, of the size it has where it is known.
    const uint32_t reached = m_dwFileBytes + m_dwBytesInFlight;
    int64_t size = m_dwFileSize != 0 ? static_cast<int64_t>(m_dwFileSize) : m_Zmodem.FileLength();
    if (size < 0 && m_UnitId == IDS_ASK_AQUIS && m_Progress.nFileNumber == m_wUnitRecord &&
        m_Progress.byCompression == 0 && m_Progress.dwFileSize != 0 && !m_Zmodem.CountsUncompressed())
        size = m_Progress.dwFileSize;
    const std::string of = size >= 0 ? Printf("%lu of %lld bytes", static_cast<unsigned long>(reached),
                                              static_cast<long long>(size))
                                     : Printf("%lu bytes", static_cast<unsigned long>(reached));
    const bool came = m_bUnitTransfer && reached > 0;
    if (lost) {
        std::string what;
        if (m_ConnectionParams.AccessType == ACCESS_MODEM) {
            auto* line = dynamic_cast<TSerialLink*>(port);
            const std::string word = line ? line->LineWord(500) : std::string();
            // The modem's own word ("NO CARRIER") says it was the modem.
            what = word.empty() ? "carrier lost" : word;
        } else {
            what = m_ConnectionParams.AccessType == ACCESS_TCP ? "closed" : "line lost";
        }
        return what + " in " + unit + (came ? " at " + of : std::string());
    }
    if (!port)
        return std::string();
    const Clock::time_point now = Clock::now();
    const Clock::time_point last = port->LastByteAt() > m_UnitStart ? port->LastByteAt() : m_UnitStart;
    // A peer whose last byte came within the wait a silent link is given is
    // still sending: the exchange's deadline ended it, and it is slow.
    const TAbstractPort::TPace pace = port->Pace();
    if (port->LastByteAt() > m_UnitStart && now - last < std::chrono::milliseconds(SILENT_LINK_MS) &&
        pace.Bytes > 0) {
        const std::string slow = unit + " slow, " + Rate(pace.Bytes, pace.Ms) + ": ";
        const long in = Seconds(now - m_UnitStart);
        if (came)
            return slow + Printf("%lu", static_cast<unsigned long>(reached)) +
                   (size >= 0 ? Printf(" of %lld", static_cast<long long>(size)) : std::string(" bytes")) +
                   Printf(" in %ld s", in);
        return slow + Printf("no %s in %ld s", m_bUnitTransfer ? "data" : "answer", in);
    }
    // Silent since its last byte, or since the unit was asked.
    const long silent = Seconds(now - last);
    if (came)
        return unit + " stopped at " + of + Printf(", silent %ld s", silent);
    return "no answer to " + unit + Printf(" in %ld s", silent);
}

void TConnectionMgr::NoteLinkFailure(int result)
{
    const std::string cause = LinkCause(result);
    if (!cause.empty())
        m_sLinkCause = cause;
}

void TConnectionMgr::EndTransferCause(int result)
{
    if (result == 0)
        return;
    if (!m_TransferFault.empty()) {
        m_sLinkCause = m_TransferFault;
        return;
    }
    m_sLinkCause = LinkCause(result);
    m_TransferFault = m_sLinkCause;
    if (!m_TransferFault.empty())
        Display(DISPLAY_COMMANDS, "  " + m_TransferFault);
}
