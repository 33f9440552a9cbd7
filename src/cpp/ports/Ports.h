// The port layer: one byte-stream link to a Lark or Wren recorder.
//
// TAbstractPort is the base of the TCP client (TOrvSocket, OrvSocket.h), the
// TCP listener (TAnswerSocket) and the serial or modem line (TSerialLink,
// SerialLink.h).  Reads pass through a receive cache of
// SERIAL_IN_CACHE_SIZE bytes that the open allocates:
//   int b = port->ReadByte(1);       // 0..255, or PORT_READ_ERROR (-1),
//                                    // PORT_TIMEOUT (-2), PORT_ABORTED (-3),
//                                    // PORT_DISCONNECTED (-5)
// ReadByte(n) fetches up to n bytes in one read when the cache is empty and
// hands them out one by one.  Writes go straight to the link.  Every
// operation runs on the link thread but Abort, which another thread may call
// while the link thread is blocked in a read: the read ends at once with -3,
// and every read returns -3 until Purge(true) (or Reset).
//
// Exchanges: a frame, a block, a record or a subpacket is one exchange,
// whose deadline is made once when it starts and bounds every read inside
// it (TPortExchange below).  A read waits for the first byte at most the
// port's time-out; once the exchange has received a byte, at most the read
// interval (when one is set); never past the exchange's deadline.  A peer
// that trickles bytes therefore cannot stretch an exchange: it ends with -2.
#pragma once

#include "src/cpp/ports/LinkDisplay.h"

#include "platform/win32/Types.h"

#include "platform/io/PeerWait.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

// Access types of the request file's AccessType.
enum { ACCESS_TCP = 0, ACCESS_SERIAL = 1, ACCESS_MODEM = 2, ACCESS_RAS = 3 };
// A dial-up link (ACCESS_RAS) asked of a recorder of the TC57 series: it is
// a Kite's only.
enum : int { CONN_TC57_RAS = 53017 };

constexpr int32_t SERIAL_IN_CACHE_SIZE = 16400;
// The longest wait for a byte on a link that has fallen silent (IsSilent).
constexpr int32_t SILENT_LINK_MS = 3000;

// Values of Read and ReadByte (and of the port's state).
enum : int32_t {
    PORT_OK = 0,
    PORT_READ_ERROR = -1,
    PORT_TIMEOUT = -2,
    PORT_ABORTED = -3,
    PORT_DISCONNECTED = -5
};

// Results of the open operations (response-code texts at 16000 + code).
enum : int {
    PORT_ERR_OPEN = 1021,   // "Unable to open communication port"
    PORT_ERR_BUFFER = 1022, // "Unable to create communication buffer"
    PORT_ERR_CONFIG = 1023, // "Error in communication port configuration"
    PORT_ERR_IN_USE = 1024, // "Communication port already in use"
    PORT_ERR_SYNC = 1025,   // "Unable to synchronize serial port access"
    PORT_ERR_NO_TCP = 1280  // "No TCP/IP connection to Orv"
};

// `ms`, or a shorter wait (1 ms and up) that the test setting `name` gives:
// a test of a bound that would wait a real time-out waits less.
int64_t ShortenedByTestSetting(const char* name, int64_t ms);

class TAbstractPort {
public:
    TAbstractPort(int accessType, ILinkDisplay* commThread);
    // Frees what Close would free; TConnectionMgr closes first.
    virtual ~TAbstractPort();
    TAbstractPort(const TAbstractPort&) = delete;
    TAbstractPort& operator=(const TAbstractPort&) = delete;

    // Frees the cache and clears the open flag.
    virtual void Close();
    // True when every byte went out.
    virtual bool Write(const void* buffer, uint32_t count) = 0;
    // State -3; ends a blocked read at once.  Callable from any thread.
    virtual void Abort() = 0;
    // Drops what was received; with reset an aborted port becomes usable.
    virtual void Purge(bool reset) = 0;
    // Total read time-out and read interval time-out in milliseconds.
    virtual bool SetTimeouts(int32_t totalMs, int32_t intervalMs) = 0;
    // Starts waiting for a call that sets the event: 0 or an error code;
    // -1 where the port cannot take calls.
    virtual int WaitForCall(HANDLE connectEvent, int lineId);
    // Takes the call that the wait signalled.
    virtual bool Answer();
    // Reads up to count bytes into the cache: the count, or a negative value.
    virtual int32_t Read(int32_t count) = 0;

    // The next received byte (0..255) or a negative value; count (1 to
    // SERIAL_IN_CACHE_SIZE) is the most bytes one read may fetch.
    int ReadByte(int count);
    // The bytes that a read has fetched and ReadByte has not handed out yet
    // (none while the port's state is not 0), for a reader that decodes
    // them where they are; TakeHeld(n) hands out the first n of them.  No
    // read: what is not held yet comes through ReadByte.
    int32_t Held(const uint8_t** bytes) const;
    void TakeHeld(int32_t n);
    // 1000 ms, or 3000 ms on a slow line; ends early when the port is aborted.
    void PauseAfterError();
    // Purge with reset, then the default time-outs (10000, 0).
    void Reset();

    // The budget of an exchange of `bytes` bytes: the port's time-out (one
    // stall of the peer) plus the bytes at a quarter of the slowest speed the
    // link is set for (SlowestRate), so that a line at its speed always
    // passes and one far below it fails like a silent one.
    int64_t ExchangeBudgetMs(uint32_t bytes) const;
    // The link's speed, but at most the setting CORVANE_LINK_SLOWEST_BAUD
    // (default 9600 bit/s): a TCP link may run over a slow radio or modem path.
    uint32_t SlowestRate() const;

    // Whether the peer has let a whole exchange pass, every try of it, with
    // nothing coming back (MarkSilent), and sent nothing since: while it
    // is, a wait for the peer's next byte takes at most SILENT_LINK_MS, so
    // that the exchanges after a time-out on a dead link fail in a few
    // seconds each instead of their full time.  A single unanswered try
    // (a frame lost on a slow but live link) does not make a link silent,
    // so the tries after it keep their whole time-out.  A received byte
    // ends it, as do an open and ForgetSilence.
    bool IsSilent() const { return m_bSilent; }
    // Called by the protocol when an exchange has used all its tries and
    // nothing came back.
    void MarkSilent();
    // Whether the last wait for a byte lasted at least the silent link's
    // cap and brought nothing: a transfer it ended found the peer silent,
    // one that a trickle let run past its deadline did not.
    bool LastWaitWasSilent() const { return m_bLastWaitSilent; }
    // The peer is taken as live again without a byte: a request whose
    // time-out its executor took for an answer ended successfully.
    void ForgetSilence() { m_bSilent = false; }
    // SILENT_LINK_MS, or a shorter cap (1 ms and up) that the test setting
    // CORVANE_TEST_SILENT_LINK_MS gives.
    static int32_t SilentLinkMs();

    // When the last byte came (epoch: none since the open).
    std::chrono::steady_clock::time_point LastByteAt() const { return m_LastByteAt; }
    // The peer's pace now: the bytes of the slowest of the last 2 to
    // kPaceWindowMs seconds that brought any, and that span (0 bytes: none
    // came in them), so that a fast start of a trickle does not hide it.
    struct TPace {
        uint32_t Bytes = 0;
        int64_t Ms = 0;
    };
    TPace Pace() const;
    static constexpr int64_t kPaceWindowMs = 5000;

    // The descriptor that the port's abort makes readable, -1 for none.
    int AbortDescriptor() const { return m_AbortWaitFd; }
    uint32_t GetBaudRate() const { return m_BaudRate; }
    bool IsFastLine() const { return m_bShortPause; }
    int32_t GetState() const { return m_State.load(); }
    bool IsOpen() const { return m_bOpen; }

protected:
    friend class TPortExchange;

    // The deadline of one read: the time-out, the interval after the
    // exchange's first byte, never past the exchange's own deadline.
    com::io::Deadline ReadDeadline() const;
    // Allocates the cache: state 0, short pause, cache empty, time-out
    // 10000, open flag set.  False when the cache cannot be had.
    bool AllocateCache();
    void EmptyCache()
    {
        m_CacheCount = 0;
        m_CacheReadPos = -1;
    }
    uint8_t* CacheBuffer() { return m_pCache.get(); }
    void Display(uint16_t displayClass, const std::string& text);
    // Whether the debug mask asks for protocol details (bit 256), and the
    // hexadecimal flag.
    static bool ProtocolDebug();
    static bool HexFlag();
    // Displays bytes as lines of "%02X " after two blanks, each shown as soon
    // as it passes 59 characters.
    void DisplayHex(uint16_t displayClass, const void* data, size_t size);

    uint32_t m_BaudRate;
    int32_t m_CacheCount;
    int32_t m_CacheReadPos;
    int32_t m_Timeout;
    int32_t m_Interval = 0;
    std::atomic<int32_t> m_State;
    bool m_bOpen;
    bool m_bShortPause;
    std::unique_ptr<uint8_t[]> m_pCache;
    int m_AccessType;
    ILinkDisplay* m_pCommThread;
    // The abort descriptor of the port (its abort event), -1 for none.
    int m_AbortWaitFd = -1;
    // The exchange under way, and whether it has received a byte.
    const com::io::Deadline* m_pExchange = nullptr;
    bool m_bExchangeReceived = false;
    bool m_bExchangeInterval = false;
    bool m_bSilent = false;
    bool m_bLastWaitSilent = false;
    std::chrono::steady_clock::time_point m_LastByteAt;
    // The reads of the last kPaceWindowMs (time, bytes).
    std::deque<std::pair<std::chrono::steady_clock::time_point, uint32_t>> m_RecentReads;
};

// One exchange on a port, for the life of the object:
//   TPortExchange frame(port, port->ExchangeBudgetMs(265));
//   ... port->ReadByte(n) ...   // -2 once the deadline has passed
// A nested exchange keeps the nearer of its own and the outer deadline.
// Without `interval` the read interval does not bound the silence after the
// first byte (a wait for a header behind stale bytes).
class TPortExchange {
public:
    TPortExchange(TAbstractPort* port, int64_t budgetMs, bool interval = true);
    ~TPortExchange();
    TPortExchange(const TPortExchange&) = delete;
    TPortExchange& operator=(const TPortExchange&) = delete;
    bool Passed() const { return m_Deadline.Passed(); }

private:
    static int64_t Nearer(const TAbstractPort* port, int64_t budgetMs);
    TAbstractPort* m_pPort;
    const com::io::Deadline* m_pOuter;
    bool m_bOuterReceived;
    bool m_bOuterInterval;
    com::io::Deadline m_Deadline;
};
