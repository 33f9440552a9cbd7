/*
 * Connects to a peer over IPv4, sends whole buffers and cuts the received stream into lines. Bytes
 * that arrive beyond a line wait in m_sInput for the next ReadLn, and m_iSocket is -1 while no
 * connection is open. Connect, WriteBuffer and ReadLn wait through WaitForPeer with one deadline
 * per call. An established connection is closed through CloseSocket, which also empties m_sInput,
 * so unread bytes do not outlive their connection.
 */
#include "platform/sockets/IdTCPClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/io/PeerWait.h"

#include <memory>

namespace {

EIdSocketError SocketError(int error)
{
    return EIdSocketError(error, "Socket Error # " + std::to_string(error) + "\n" + IdSysErrorText(error));
}

struct AddrInfoFree {
    void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

using com::io::Deadline;

// Idle time after which the system probes a silent connection, the probe
// interval and the probes without answer that end it: a peer that is gone
// without a word (a half-open connection) fails a waiting read in about a
// minute instead of never.
constexpr int kKeepIdleSeconds = 30;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepCount = 3;

} // namespace

TIdTCPClient::TIdTCPClient() = default;

TIdTCPClient::~TIdTCPClient()
{
    // No event from the destructor: its handler may belong to an owner that
    // is being destroyed.
    CloseSocket(false);
}

void TIdTCPClient::Connect(int timeout)
{
    if (m_iSocket >= 0)
        throw EIdAlreadyConnected();
    if (Port <= 0 || Port > 65535)
        throw EIdSocketError(EINVAL, "Invalid port " + std::to_string(Port));
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(Port);
    int rc = ::getaddrinfo(Host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0)
        throw EIdSocketError(0, "Host not found [" + Host + "]: " + gai_strerror(rc));
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);

    // One deadline for every address the name gives.
    const Deadline connectDeadline(timeout > 0 ? timeout : -1);
    // Stays only if the list is empty; otherwise each failure replaces it, so the error thrown at
    // the end is that of the last address.
    int lastError = ECONNREFUSED;
    for (addrinfo* a = list.get(); a; a = a->ai_next) {
        // Non-blocking, so connect returns EINPROGRESS at once and the wait below can heed the
        // deadline and AbortEvent.
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r < 0 && errno == EINPROGRESS) {
            com::io::PeerWaitResult w = com::io::WaitForPeer(fd, POLLOUT, AbortEvent, connectDeadline);
            if (w == com::io::PeerTimedOut || w == com::io::PeerAborted) {
                ::close(fd);
                if (w == com::io::PeerAborted)
                    throw EIdAborted();
                throw EIdConnectTimeout();
            }
            // A writable socket only shows that the attempt has finished; SO_ERROR holds its
            // outcome, 0 for success.
            int error = 0;
            socklen_t len = sizeof error;
            if (w == com::io::PeerFailed)
                error = errno;
            else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0)
                error = errno;
            r = error ? -1 : 0;
            errno = error;
        }
        if (r < 0) {
            lastError = errno;
            ::close(fd);
            continue;
        }
        SetSocketOptions(fd);
        // Set only after success, so a failed attempt leaves the component closed and Connect can
        // be called again.
        m_iSocket = fd;
        m_sInput.clear();
        return;
    }
    throw SocketError(lastError);
}

// Loops because send may take only part: of 10000 bytes with 6000 taken, p moves on by 6000 and
// count falls to 4000.
void TIdTCPClient::WriteBuffer(const void* buffer, int count, bool /*writeNow*/)
{
    if (m_iSocket < 0)
        throw EIdNotConnected();
    const char* p = static_cast<const char*>(buffer);
    const Deadline deadline(WriteTimeout > 0 ? WriteTimeout : -1);
    while (count > 0) {
        // MSG_NOSIGNAL makes a closed peer show as EPIPE instead of raising SIGPIPE. The socket is
        // in blocking mode, so MSG_DONTWAIT is needed to get EAGAIN from a full send buffer and
        // leave the waiting to WaitForPeer.
        ssize_t n = ::send(m_iSocket, p, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                com::io::PeerWaitResult w = com::io::WaitForPeer(m_iSocket, POLLOUT, AbortEvent, deadline);
                if (w == com::io::PeerAborted)
                    throw EIdAborted();
                if (w == com::io::PeerTimedOut)
                    throw EIdSocketError(ETIMEDOUT, "Write timed out");
                if (w == com::io::PeerFailed)
                    throw SocketError(errno);
                continue;
            }
            // Copied first, as closing and the OnDisconnected handler can change errno.
            int error = errno;
            if (error == EPIPE || error == ECONNRESET)
                CloseSocket(true);
            throw SocketError(error);
        }
        p += n;
        count -= static_cast<int>(n);
    }
}

std::string TIdTCPClient::ReadLn(const std::string& terminator, int timeout, int maxLength)
{
    m_bReadLnTimedOut = false;
    // An empty terminator would match at position 0 and give an empty line each time without
    // taking anything from the input.
    const std::string term = terminator.empty() ? std::string("\n") : terminator;
    // Resolved before the deadline is built, because IdTimeoutDefault is -1 and the test for
    // negative values there would take it as no limit.
    if (timeout == IdTimeoutDefault)
        timeout = ReadTimeout > 0 ? ReadTimeout : IdTimeoutInfinite;
    // One deadline for the whole line: bytes that trickle in do not extend it.
    const Deadline deadline(timeout == IdTimeoutInfinite || timeout < 0 ? -1 : timeout);
    size_t searchFrom = 0;
    for (;;) {
        size_t pos = m_sInput.find(term, searchFrom);
        if (pos != std::string::npos) {
            if (maxLength >= 0 && pos > static_cast<size_t>(maxLength))
                throw EIdReadLnMaxLineLengthExceeded();
            if (pos + term.size() == m_sInput.size()) {
                // The usual case: the line ends what was received.
                std::string line;
                // With "abc\r\n" and terminator "\r\n", pos is 3 and 3 + 2 equals the size of 5:
                // the swap empties the input without copying the text, and the resize cuts the
                // terminator.
                line.swap(m_sInput);
                line.resize(pos);
                return line;
            }
            std::string line = m_sInput.substr(0, pos);
            m_sInput.erase(0, pos + term.size());
            return line;
        }
        if (maxLength >= 0 && m_sInput.size() > static_cast<size_t>(maxLength))
            throw EIdReadLnMaxLineLengthExceeded();
        // Steps back by one byte less than the terminator, to find one split over two receives:
        // "abc\r" with "\r\n" gives 4 - 2 + 1 = 3, the place of the "\r".
        searchFrom = m_sInput.size() >= term.size() ? m_sInput.size() - term.size() + 1 : 0;
        if (m_iSocket < 0)
            throw EIdNotConnected();
        com::io::PeerWaitResult w = com::io::WaitForPeer(m_iSocket, POLLIN, AbortEvent, deadline);
        if (w == com::io::PeerFailed)
            throw SocketError(errno);
        if (w == com::io::PeerAborted)
            throw EIdAborted();
        if (w == com::io::PeerTimedOut) {
            // Tells a time-out from an empty line, as both return "". Bytes received so far stay
            // in m_sInput, and the next call goes on with them.
            m_bReadLnTimedOut = true;
            return std::string();
        }
        char chunk[65536];
        ssize_t n = ::recv(m_iSocket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0) {
            CloseSocket(true);
            throw EIdConnClosedGracefully();
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            int error = errno;
            if (error == ECONNRESET || error == ETIMEDOUT)
                CloseSocket(true);
            throw SocketError(error);
        }
        m_sInput.append(chunk, static_cast<size_t>(n));
    }
}

// Buffered input counts as connected without asking the socket, so lines received before the peer
// closed can still be read. Otherwise a poll without waiting and a peeked byte, which stays for
// ReadLn, reveal a closed connection.
bool TIdTCPClient::Connected()
{
    if (m_iSocket < 0)
        return false;
    if (!m_sInput.empty())
        return true;
    pollfd p{m_iSocket, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
        char c;
        ssize_t n = ::recv(m_iSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            CloseSocket(true);
            return false;
        }
    }
    return true;
}

void TIdTCPClient::Disconnect()
{
    CloseSocket(true);
}

void TIdTCPClient::SetSocketOptions(int fd)
{
    // Back to blocking mode; every wait goes through poll().
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    int idle = kKeepIdleSeconds, interval = kKeepIntervalSeconds, count = kKeepCount;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void TIdTCPClient::CloseSocket(bool raiseEvent)
{
    if (m_iSocket < 0)
        return;
    ::close(m_iSocket);
    // Reset before the event, so a handler sees a closed component, and a nested Disconnect
    // returns at once without a second event.
    m_iSocket = -1;
    m_sInput.clear();
    if (raiseEvent && OnDisconnected)
        OnDisconnected(this);
}
