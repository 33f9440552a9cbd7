/*
 * Shared receive side of a link port: it turns a subclass's block reads into single bytes and
 * decides how long each read may wait. ReadByte serves bytes from the cache and calls the virtual
 * Read only when the cache is empty, then records arrivals for Pace and the silence flags.
 * ReadDeadline combines the port time-out, the silent-link cap and the current exchange, which
 * TPortExchange installs on the port and removes again. AllocateCache must succeed before ReadByte
 * can fetch anything.
 */
#include "src/cpp/ports/Ports.h"

#include "src/cpp/shell/DebugDialog.h"

#include "com/util/Assert.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

TAbstractPort::TAbstractPort(int accessType, ILinkDisplay* commThread)
    : m_BaudRate(9600), m_CacheCount(0), m_CacheReadPos(-1), m_Timeout(10000), m_State(PORT_OK),
      m_bOpen(false), m_bShortPause(true), m_AccessType(accessType), m_pCommThread(commThread)
{}

TAbstractPort::~TAbstractPort() = default;

void TAbstractPort::Close()
{
    m_pCache.reset();
    EmptyCache();
    m_bOpen = false;
}

int TAbstractPort::WaitForCall(HANDLE, int)
{
    return -1;
}

bool TAbstractPort::Answer()
{
    return false;
}

bool TAbstractPort::AllocateCache()
{
    m_pCache.reset(new (std::nothrow) uint8_t[SERIAL_IN_CACHE_SIZE]);
    if (!m_pCache)
        return false;
    m_State = PORT_OK;
    m_bShortPause = true;
    EmptyCache();
    m_Timeout = 10000;
    m_bSilent = false;
    m_bOpen = true;
    return true;
}

int TAbstractPort::ReadByte(int count)
{
    // A non-zero state wins over cached bytes, so after an abort or a disconnect nothing still in
    // the cache is handed out.
    const int32_t state = m_State.load();
    if (state != PORT_OK)
        return state;
    if (m_CacheReadPos < 0) {
        COM_ASSERT(count >= 1 && count <= SERIAL_IN_CACHE_SIZE);
        // A port that is not open (or was closed) has no link to read.
        if (!m_bOpen || !m_pCache)
            return PORT_DISCONNECTED;
        // The deadline is checked only when a new read is needed; bytes already cached are still
        // delivered after it has passed.
        if (m_pExchange && m_pExchange->Passed()) {
            Display(DISPLAY_PROTOCOL_DEBUG, "ML: readline -> exchange time-out");
            return PORT_TIMEOUT;
        }
        // Whether this wait, as long as the cap of a silent link or longer,
        // brings nothing (LastWaitWasSilent).
        const int waitMs = ReadDeadline().RemainingMs();
        const int32_t result = Read(count);
        m_bLastWaitSilent =
            (result == 0 || result == PORT_TIMEOUT) && (waitMs < 0 || waitMs >= SilentLinkMs());
        if (result < 0) {
            // Storing the state makes the disconnect stick: later calls return at the top without
            // reaching Read. A time-out or read error leaves the state alone, so the caller may
            // try again.
            if (result == PORT_DISCONNECTED)
                m_State = PORT_DISCONNECTED;
            if (result == PORT_READ_ERROR && m_AccessType != ACCESS_TCP) {
                PauseAfterError();
                Purge(false);
            }
            return result;
        }
        if (result == 0) {
            Display(DISPLAY_PROTOCOL_DEBUG, "ML: readline -> No data");
            return PORT_TIMEOUT;
        }
        m_bSilent = false;
        m_LastByteAt = std::chrono::steady_clock::now();
        // The reads of the last seconds, for the pace (the newest of them,
        // as many as one a millisecond).
        const auto since = m_LastByteAt - std::chrono::milliseconds(kPaceWindowMs);
        // Entries are in time order, so trimming from the front is enough. The size limit keeps
        // the queue at 5000 entries at most, even when bytes are fetched one by one.
        while (!m_RecentReads.empty() && (m_RecentReads.front().first < since ||
                                          m_RecentReads.size() >= static_cast<size_t>(kPaceWindowMs)))
            m_RecentReads.pop_front();
        m_RecentReads.emplace_back(m_LastByteAt, static_cast<uint32_t>(result));
        if (m_pExchange)
            m_bExchangeReceived = true;
        m_CacheCount = result > SERIAL_IN_CACHE_SIZE ? SERIAL_IN_CACHE_SIZE : result;
        m_CacheReadPos = 0;
    }
    const uint8_t b = m_pCache[m_CacheReadPos++];
    // Emptying sets the read position to -1, which is what makes the next call fetch again.
    if (m_CacheReadPos >= m_CacheCount)
        EmptyCache();
    return b;
}

TAbstractPort::TPace TAbstractPort::Pace() const
{
    const auto now = std::chrono::steady_clock::now();
    TPace slowest;
    slowest.Ms = kPaceWindowMs;
    // Tries spans of 2, 3, 4 and 5 seconds, all ending now. Rates are compared by
    // cross-multiplying, which avoids division: with 100 bytes in the last 2 s and 110 in the last
    // 5 s, 110 * 2000 is less than 100 * 5000, so 110 bytes in 5000 ms is returned.
    for (int64_t windowMs = 2000; windowMs <= kPaceWindowMs; windowMs += 1000) {
        const auto since = now - std::chrono::milliseconds(windowMs);
        uint32_t bytes = 0;
        for (const auto& read : m_RecentReads)
            if (read.first >= since)
                bytes += read.second;
        if (bytes > 0 && (slowest.Bytes == 0 || static_cast<int64_t>(bytes) * slowest.Ms <
                                                    static_cast<int64_t>(slowest.Bytes) * windowMs)) {
            slowest.Bytes = bytes;
            slowest.Ms = windowMs;
        }
    }
    return slowest;
}

void TAbstractPort::MarkSilent()
{
    if (!m_bSilent)
        Display(DISPLAY_PROTOCOL_DEBUG, "ML: readline -> the link is silent");
    m_bSilent = true;
}

int64_t ShortenedByTestSetting(const char* name, int64_t ms)
{
    if (const char* v = std::getenv(name); v && *v) {
        char* end = nullptr;
        const long long shorter = std::strtoll(v, &end, 10);
        // The whole text must be a number, and it can only shorten the wait; a negative ms counts
        // as unlimited. For ms 3000, "500" gives 500, while "5000" and "500ms" leave 3000.
        if (end != v && *end == '\0' && shorter >= 1 && (ms < 0 || shorter < ms))
            return shorter;
    }
    return ms;
}

int32_t TAbstractPort::SilentLinkMs()
{
    return static_cast<int32_t>(ShortenedByTestSetting("CORVANE_TEST_SILENT_LINK_MS", SILENT_LINK_MS));
}

int32_t TAbstractPort::Held(const uint8_t** bytes) const
{
    if (m_CacheReadPos < 0 || m_State.load() != PORT_OK) {
        *bytes = nullptr;
        return 0;
    }
    *bytes = m_pCache.get() + m_CacheReadPos;
    return m_CacheCount - m_CacheReadPos;
}

void TAbstractPort::TakeHeld(int32_t n)
{
    if (m_CacheReadPos < 0)
        return;
    COM_ASSERT(n >= 0 && n <= m_CacheCount - m_CacheReadPos);
    m_CacheReadPos += n;
    if (m_CacheReadPos >= m_CacheCount)
        EmptyCache();
}

void TAbstractPort::PauseAfterError()
{
    // An abort ends the pause: the next read returns the aborted state anyway.
    if (m_State.load() == PORT_ABORTED)
        return;
    com::io::PauseUnlessAborted(m_AbortWaitFd, com::io::Deadline(m_bShortPause ? 1000 : 3000));
}

uint32_t TAbstractPort::SlowestRate() const
{
    uint32_t slowest = 9600;
    if (const char* v = std::getenv("CORVANE_LINK_SLOWEST_BAUD"); v && *v) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(v, &end, 10);
        if (end != v && *end == '\0' && n >= 50 && n <= 100000000)
            slowest = static_cast<uint32_t>(n);
    }
    // A rate of 0 counts as unknown and falls back to the setting. The floor of 50 also keeps the
    // divisor in ExchangeBudgetMs from being zero.
    const uint32_t rate = m_BaudRate != 0 && m_BaudRate < slowest ? m_BaudRate : slowest;
    return rate < 50 ? 50 : rate;
}

int64_t TAbstractPort::ExchangeBudgetMs(uint32_t bytes) const
{
    // Ten bits a byte on the line, four times the time the bytes need.
    constexpr int64_t kMargin = 4;
    // Widened to 64 bits before multiplying, so large counts do not overflow. At 9600 bit/s, 265
    // bytes give 10600000 / 9600 = 1104 ms, and with a time-out of 10000 the budget is 11104 ms.
    const int64_t lineMs = static_cast<int64_t>(bytes) * 10 * 1000 * kMargin / SlowestRate();
    return (m_Timeout > 0 ? m_Timeout : 0) + lineMs;
}

com::io::Deadline TAbstractPort::ReadDeadline() const
{
    // Each step below can only shorten the wait, and a negative value means no limit so far. With
    // a time-out of 10000, an interval of 500 that applies and 200 ms left in the exchange, the
    // result is 200.
    int64_t ms = m_Timeout;
    if (m_bSilent) {
        const int32_t cap = SilentLinkMs();
        if (ms < 0 || ms > cap)
            ms = cap;
    }
    if (m_pExchange) {
        if (m_bExchangeReceived && m_bExchangeInterval && m_Interval > 0 && (ms < 0 || m_Interval < ms))
            ms = m_Interval;
        const int left = m_pExchange->RemainingMs();
        if (left >= 0 && (ms < 0 || left < ms))
            ms = left;
    }
    return com::io::Deadline(ms);
}

// ------------------------------------------------------------- TPortExchange

int64_t TPortExchange::Nearer(const TAbstractPort* port, int64_t budgetMs)
{
    if (port && port->m_pExchange) {
        const int left = port->m_pExchange->RemainingMs();
        if (left >= 0 && (budgetMs < 0 || left < budgetMs))
            return left;
    }
    return budgetMs;
}

// The initialisers save the outer exchange's state and compute the nearer deadline while the port
// still points to the outer one; the body replaces it only afterwards.
TPortExchange::TPortExchange(TAbstractPort* port, int64_t budgetMs, bool interval)
    : m_pPort(port), m_pOuter(port ? port->m_pExchange : nullptr),
      m_bOuterReceived(port ? port->m_bExchangeReceived : false),
      m_bOuterInterval(port ? port->m_bExchangeInterval : false), m_Deadline(Nearer(port, budgetMs))
{
    if (!m_pPort)
        return;
    // The port keeps a pointer into this object, so nested exchanges must end in reverse order of
    // their creation, as scoped locals do.
    m_pPort->m_pExchange = &m_Deadline;
    m_pPort->m_bExchangeReceived = false;
    m_pPort->m_bExchangeInterval = interval;
}

TPortExchange::~TPortExchange()
{
    if (!m_pPort)
        return;
    m_pPort->m_pExchange = m_pOuter;
    // Bytes received in the nested exchange count for the outer one too, so its read interval
    // applies from then on.
    m_pPort->m_bExchangeReceived = m_bOuterReceived || m_pPort->m_bExchangeReceived;
    m_pPort->m_bExchangeInterval = m_bOuterInterval;
}

void TAbstractPort::Reset()
{
    Purge(true);
    SetTimeouts(10000, 0);
}

void TAbstractPort::Display(uint16_t displayClass, const std::string& text)
{
    DisplayLinkMessage(m_pCommThread, displayClass, text);
}

bool TAbstractPort::ProtocolDebug()
{
    return (g_DebugMask & DISPLAY_PROTOCOL_DEBUG) != 0;
}

bool TAbstractPort::HexFlag()
{
    return g_HexCommands;
}

void TAbstractPort::DisplayHex(uint16_t displayClass, const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::string line = "  ";
    for (size_t i = 0; i < size; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", p[i]);
        line += hex;
        // Each byte adds three characters to the two blanks, so a line is shown after 20 bytes, at
        // 62 characters.
        if (line.size() > 59) {
            Display(displayClass, line);
            line = "  ";
        }
    }
    if (line.size() > 2)
        Display(displayClass, line);
}
