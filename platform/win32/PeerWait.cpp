/*
 * Waits with poll() for a descriptor, a deadline or an abort event, whichever comes first.
 * WaitForPeer asks the Deadline for the remaining time before each poll, so an interrupted wait
 * does not start the full time again. One Deadline can serve a series of calls.
 */
#include "platform/win32/PeerWait.h"

#include <poll.h>

#include <cerrno>
#include <climits>

namespace platform {
namespace win32 {

Deadline::Deadline(int64_t timeoutMs)
    : m_bInfinite(timeoutMs < 0),
      m_End(Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs))
{
}

bool Deadline::Expired() const
{
    return !m_bInfinite && Clock::now() >= m_End;
}

int Deadline::PollTimeout() const
{
    if (m_bInfinite)
        return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_End - Clock::now()).count();
    if (left <= 0)
        return 0;
    // Rounded up, so that a wait does not wake a fraction early and spin.
    return left > INT_MAX - 1 ? INT_MAX : static_cast<int>(left) + 1;
}

PeerWaitResult WaitForPeer(int fd, short events, const Deadline& deadline, int abortFd)
{
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {abortFd, POLLIN, 0}};
        const nfds_t count = abortFd >= 0 ? 2 : 1;
        int r = ::poll(p, count, deadline.PollTimeout());
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return PeerWaitResult::Failed;
        }
        // Tested before the peer, so an abort wins when both are ready.
        if (count == 2 && (p[1].revents & POLLIN))
            return PeerWaitResult::Aborted;
        if (r > 0 && p[0].revents)
            return PeerWaitResult::Ready;
        // Tested last: data already there is still reported after the deadline.
        if (deadline.Expired())
            return PeerWaitResult::TimedOut;
    }
}

} // namespace win32
} // namespace platform
