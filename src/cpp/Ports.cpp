/*
 * Shared base of the ports: it holds the read cache, the port state and the display helpers.
 * AllocateCache opens the port and Close drops the cache. ReadByte hands out cached bytes one at a
 * time and calls Read for the next batch when none are left. The state outlives Close;
 * AllocateCache sets it back to PORT_OK, so a disconnected port must be opened again before it
 * reads.
 */
#include "src/cpp/Ports.h"

#include "src/cpp/DebugDialog.h"

#include "com/util/Assert.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <thread>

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
    // With nothrow a failed allocation arrives as null, and the port is not marked open.
    m_pCache.reset(new (std::nothrow) uint8_t[SERIAL_IN_CACHE_SIZE]);
    if (!m_pCache)
        return false;
    m_State = PORT_OK;
    m_bShortPause = true;
    EmptyCache();
    m_Timeout = 10000;
    m_bOpen = true;
    return true;
}

int TAbstractPort::ReadByte(int count)
{
    const int32_t state = m_State.load();
    // A state other than PORT_OK wins over bytes still waiting in the cache.
    if (state != PORT_OK)
        return state;
    if (m_CacheReadPos < 0) {
        COM_ASSERT(count >= 1 && count <= SERIAL_IN_CACHE_SIZE);
        // A port that is not open (or was closed) has no link to read.
        if (!m_bOpen || !m_pCache)
            return PORT_DISCONNECTED;
        const int32_t result = Read(count);
        if (result < 0) {
            // Only a disconnection is remembered in the state; after other errors the next call
            // tries the link again.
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
        // Keeps the read position inside the buffer whatever count Read reports.
        m_CacheCount = result > SERIAL_IN_CACHE_SIZE ? SERIAL_IN_CACHE_SIZE : result;
        m_CacheReadPos = 0;
    }
    const uint8_t b = m_pCache[m_CacheReadPos++];
    if (m_CacheReadPos >= m_CacheCount)
        EmptyCache();
    return b;
}

void TAbstractPort::PauseAfterError()
{
    const auto pause = std::chrono::milliseconds(m_bShortPause ? 1000 : 3000);
    const auto end = std::chrono::steady_clock::now() + pause;
    // An abort ends the pause: the next read returns the aborted state anyway.
    while (m_State.load() != PORT_ABORTED) {
        // Sleeping in steps of at most 20 ms lets an abort be noticed long before the 1 or 3
        // seconds are over.
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            break;
        const auto step =
            std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20));
        std::this_thread::sleep_for(step);
    }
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
        // Two blanks plus three characters per byte pass 59 at the 20th byte (62), so 45 bytes
        // give lines of 20, 20 and 5.
        if (line.size() > 59) {
            Display(displayClass, line);
            line = "  ";
        }
    }
    // Holds more than the indent only if bytes are left over, so 40 bytes give no empty third
    // line.
    if (line.size() > 2)
        Display(displayClass, line);
}
