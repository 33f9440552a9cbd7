/*
 * Implements an auto-reset event over a non-blocking eventfd: Signal adds to the kernel counter,
 * and the Wait that reads it takes all signals so far at once. Open must succeed first; without a
 * descriptor Signal does nothing and Wait returns -2.
 */
#include "src/mms/MmsEvent.h"

#include "platform/io/PeerWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

TMmsEvent::~TMmsEvent()
{
    Close();
}

bool TMmsEvent::Open()
{
    Close();
    m_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return m_fd >= 0;
}

void TMmsEvent::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void TMmsEvent::Signal()
{
    if (m_fd < 0)
        return;
    uint64_t one = 1;
    ssize_t n = ::write(m_fd, &one, sizeof(one));
    (void)n; // a full counter is still signalled
}

int TMmsEvent::Wait(int32_t timeoutMs, int abortFd)
{
    if (m_fd < 0)
        return -2;
    // A negative time-out counts as 0, not as an endless wait.
    com::io::Deadline deadline(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        switch (com::io::WaitForPeer(m_fd, POLLIN, abortFd, deadline)) {
        case com::io::PeerReady: {
            uint64_t count = 0;
            if (::read(m_fd, &count, sizeof(count)) == ssize_t(sizeof(count)))
                return 1;
            break; // taken by another waiter: wait on to the same deadline
        }
        case com::io::PeerAborted: return -1;
        case com::io::PeerTimedOut: return 0;
        case com::io::PeerFailed: return -2;
        }
    }
}
