/*
 * Waits on descriptors with poll against a fixed point in time. A Deadline is set once and asked
 * for the remaining time before each poll or sleep, so interrupted calls do not extend the total
 * wait.
 */
#include "platform/io/PeerWait.h"

#include <poll.h>

#include <cerrno>
#include <thread>

namespace com::io {

Deadline::Deadline(int64_t milliseconds)
    : m_end(std::chrono::steady_clock::now() +
            std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds)),
      m_bInfinite(milliseconds < 0)
{}

int Deadline::RemainingMs() const
{
    if (m_bInfinite)
        return -1;
    const auto left = m_end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    // Rounded up, so that a wait never ends before the deadline.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::microseconds(999));
    // Capped to what poll accepts; after a shorter wait the callers' loops check Passed and wait
    // again.
    return ms.count() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms.count());
}

bool Deadline::Passed() const
{
    return !m_bInfinite && std::chrono::steady_clock::now() >= m_end;
}

PeerWaitResult WaitForPeer(int fd, short events, int abortFd, const Deadline& deadline)
{
    for (;;) {
        pollfd p[2];
        nfds_t n = 0;
        p[n++] = pollfd{fd, events, 0};
        if (abortFd >= 0)
            p[n++] = pollfd{abortFd, POLLIN, 0};
        const int r = ::poll(p, n, deadline.RemainingMs());
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return PeerFailed;
        }
        // Tested first so that an abort wins over a busy peer.
        if (n > 1 && (p[1].revents & POLLIN))
            return PeerAborted;
        // A bad descriptor would make poll return at once each time, so it has to end the loop.
        if (p[0].revents & POLLNVAL)
            return PeerFailed;
        if (p[0].revents & (events | POLLHUP | POLLERR))
            return PeerReady;
        // Comes last, so a peer that is ready is still reported after the deadline.
        if (deadline.Passed())
            return PeerTimedOut;
    }
}

PeerWaitResult PauseUnlessAborted(int abortFd, const Deadline& deadline)
{
    for (;;) {
        if (abortFd < 0) {
            const int left = deadline.RemainingMs();
            if (left == 0)
                return PeerTimedOut;
            // With neither an abort descriptor nor a time limit this sleeps in one-second steps
            // and never returns.
            std::this_thread::sleep_for(std::chrono::milliseconds(left < 0 ? 1000 : left));
            continue;
        }
        pollfd p{abortFd, POLLIN, 0};
        const int r = ::poll(&p, 1, deadline.RemainingMs());
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0 && (p.revents & POLLIN))
            return PeerAborted;
        if (deadline.Passed())
            return PeerTimedOut;
    }
}

} // namespace com::io
