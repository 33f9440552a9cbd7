// Waiting on a peer: one deadline fixed before a read or write loop starts,
// and an abort event polled together with the peer's descriptor, so that a
// peer trickling bytes cannot stretch a call and an abort ends it at once.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {
namespace win32 {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    // A deadline timeoutMs from now; a negative value never expires.
    explicit Deadline(int64_t timeoutMs);
    static Deadline Never() { return Deadline(-1); }

    bool IsInfinite() const { return m_bInfinite; }
    bool Expired() const;
    // Milliseconds left for poll(): -1 when infinite, 0 when expired.
    int PollTimeout() const;

private:
    bool m_bInfinite;
    Clock::time_point m_End;
};

enum class PeerWaitResult {
    Ready,    // the descriptor has one of the events (or an error/hang-up)
    TimedOut, // the deadline has passed
    Aborted,  // the abort event is signalled
    Failed    // poll() itself failed; errno tells why
};

// Waits for events on fd until the deadline, resuming after signals.  An
// abortFd of -1 means no abort event; a signalled one is left signalled, so
// that every later wait on it ends at once as well.
PeerWaitResult WaitForPeer(int fd, short events, const Deadline& deadline, int abortFd = -1);

} // namespace win32
} // namespace platform
