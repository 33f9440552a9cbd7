// The one wait on a peer of the links.
//
// Usage: compute the deadline once, before the loop, then wait as often as
// needed against it:
//   com::io::Deadline deadline(timeoutMs);
//   while (...) {
//       switch (com::io::WaitForPeer(fd, POLLIN, abortFd, deadline)) {
//       case com::io::PeerReady: ... read what is there ...; break;
//       case com::io::PeerAborted: ...   // the abort descriptor is readable
//       case com::io::PeerTimedOut: ...  // the deadline passed
//       case com::io::PeerFailed: ...    // poll failed or the descriptor is bad
//       }
//   }
// A trickling peer cannot stretch the call: every wait ends at the same
// deadline.  The abort descriptor (an event's eventfd, -1 for none) is polled
// in the same call, so an abort ends a blocked wait at once.  A hang-up or an
// error on the peer's descriptor counts as ready: the read that follows sees
// the end of the stream or the error.
#pragma once

#include <chrono>
#include <cstdint>

namespace com::io {

class Deadline {
public:
    // A negative time-out never passes.
    explicit Deadline(int64_t milliseconds);
    // Milliseconds left (0 once passed), or -1 for a deadline that never passes.
    int RemainingMs() const;
    bool Passed() const;

private:
    std::chrono::steady_clock::time_point m_end;
    bool m_bInfinite;
};

enum PeerWaitResult { PeerReady = 0, PeerAborted = 1, PeerTimedOut = 2, PeerFailed = 3 };

// Waits until fd has one of the events (POLLIN, POLLOUT), the abort
// descriptor is readable, or the deadline passes.  An abort that is pending
// wins over a ready peer.
PeerWaitResult WaitForPeer(int fd, short events, int abortFd, const Deadline& deadline);

// Waits for the abort descriptor or the deadline alone (an interruptible
// pause): PeerAborted or PeerTimedOut.
PeerWaitResult PauseUnlessAborted(int abortFd, const Deadline& deadline);

} // namespace com::io
