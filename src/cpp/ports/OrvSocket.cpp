/*
 * Carries the recorder byte stream over TCP, both for calls made to a recorder and for calls
 * received from one. A calling port resolves and connects without blocking, while an answering
 * port lets a listener thread pick one caller and then takes over its descriptor. Both ports wait
 * on the peer together with an eventfd, so an abort from another thread ends a blocked wait. That
 * eventfd stays signalled until it is drained, which is why purging with a reset, opening and
 * answering drain it. Reads return a byte count or a port state, and a lost peer leaves the port
 * disconnected.
 */
#include "src/cpp/ports/OrvSocket.h"

#include "platform/io/PeerWait.h"
#include "com/util/Assert.h"
#include "com/util/Trace.h"

#include "platform/win32/DebugOutput.h"
#include "platform/win32/Events.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Connect is bounded like a read of two default time-outs.
constexpr int kConnectTimeoutMs = 20000;
// A drain of an aborted port looks this long for late bytes, and never
// longer than kDrainLimitMs in all.
constexpr int kDrainQuietMs = 1000;
constexpr int kDrainLimitMs = 10000;
// Used unless CORVANE_ANSWER_SILENCE_MS gives another time; a caller that sends nothing for this
// long is dropped.
constexpr int kDefaultSilenceMs = 30000;
// Callers the listener holds at most while they have sent nothing yet.
constexpr size_t kMaxSilentCallers = 16;

// Takes a setting only when the whole text is a number from 0 to 65535: "80x" or "70000" gives the
// fallback. Zero is accepted, and a listener bound to port 0 gets a port chosen by the system.
uint16_t PortSetting(const char* name, uint16_t fallback)
{
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        return fallback;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end == v || *end != '\0' || n < 0 || n > 65535)
        return fallback;
    return static_cast<uint16_t>(n);
}

// Unlike PortSetting this refuses zero. The largest value accepted is one day, 24 * 3600 * 1000 =
// 86400000 ms, which also fits an int.
int IntSetting(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        return fallback;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end == v || *end != '\0' || n <= 0 || n > 24L * 3600 * 1000)
        return fallback;
    return static_cast<int>(n);
}

std::string SocketErrorText(const char* api, int err)
{
    std::ostringstream s;
    s << "Socket Error # " << err << "\n" << std::strerror(err) << " (" << api << ")";
    return s.str();
}

// Each successful read returns 8 bytes and sets the counter to zero. The loop ends when the next
// read fails with EAGAIN, so the descriptor must be non-blocking or this would hang.
void DrainEventFd(int fd)
{
    uint64_t v;
    while (::read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
    }
}

// The descriptor stays readable after this until DrainEventFd runs, so waits that begin later end
// at once as well.
void SignalEventFd(int fd)
{
    const uint64_t one = 1;
    if (::write(fd, &one, sizeof one) < 0) {
        // The counter is saturated only when it is signalled already.
    }
}

// The number of bytes that can be read now, or -1 with errno left for the caller's message.
int BytesWaiting(int fd)
{
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) < 0)
        return -1;
    return n;
}

// Outcome of a drain: the peer is still there, or it has gone.
enum DrainResult { DrainKept, DrainPeerGone };

// Discards the bytes waiting on the socket.  With `waitQuiet`, it also looks
// for late bytes until the socket has been quiet for kDrainQuietMs (at most
// kDrainLimitMs in all); without, only what is there now goes.
DrainResult DrainSocket(int fd, bool waitQuiet, const char* owner)
{
    // Longer input goes in several rounds: 2500 waiting bytes are discarded as 1000, 1000 and 500.
    char scratch[1000];
    const com::io::Deadline limit(kDrainLimitMs);
    for (;;) {
        // A peer that keeps sending cannot hold the purge past its limit.
        if (limit.Passed())
            return DrainKept;
        int waiting = BytesWaiting(fd);
        if (waiting < 0) {
            OutputDebugStringA((std::string(owner) + "::Purge() " + std::strerror(errno) + "\n").c_str());
            return DrainKept;
        }
        if (waiting == 0) {
            if (!waitQuiet || limit.Passed())
                return DrainKept;
            // The quiet wait is cut to what is left of the whole limit: with 400 ms left it waits
            // 400 ms, not 1000. No abort descriptor is passed, because on an aborted port it is
            // still signalled and would end the wait at once.
            const com::io::Deadline quiet(std::min(kDrainQuietMs, std::max(limit.RemainingMs(), 1)));
            if (com::io::WaitForPeer(fd, POLLIN, -1, quiet) != com::io::PeerReady)
                return DrainKept;
            waiting = BytesWaiting(fd);
            if (waiting < 0)
                return DrainKept;
        }
        // Readable with nothing waiting is the end of the stream.
        const size_t want = waiting == 0 ? 1 : std::min<size_t>(static_cast<size_t>(waiting), sizeof scratch);
        // At least one byte is asked for, so a result of 0 can only mean that the peer closed its
        // side.
        const ssize_t r = ::recv(fd, scratch, want, MSG_DONTWAIT);
        if (r == 0) {
            OutputDebugStringA((std::string(owner) + "::Purge() error\n").c_str());
            return DrainPeerGone;
        }
        if (r < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            OutputDebugStringA((std::string(owner) + "::Purge() " + std::strerror(errno) + "\n").c_str());
            return DrainPeerGone;
        }
    }
}

// Sends every byte before the deadline or the abort: the count sent.
size_t SendAll(int fd, const uint8_t* p, size_t count, const com::io::Deadline& deadline, int abortFd)
{
    // The one deadline covers the whole buffer and not each piece. A short count does not say
    // whether time, an abort or a socket error ended the send, so callers compare it with the
    // length they gave.
    size_t sent = 0;
    while (sent < count) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would by default end the process.
        const ssize_t r = ::send(fd, p + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            sent += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        if (com::io::WaitForPeer(fd, POLLOUT, abortFd, deadline) != com::io::PeerReady)
            break;
    }
    return sent;
}

bool AddressAllowed(const std::string& address)
{
    // Without a list only callers from the loopback network, whose first octet is 127, are
    // admitted. A list is compared as exact text, so it takes neither host names nor address
    // ranges, and "*" admits every caller. A list holding nothing but separators admits nobody.
    const char* allow = std::getenv("CORVANE_ANSWER_ALLOW");
    if (allow == nullptr || *allow == '\0') {
        in_addr a{};
        return ::inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
    }
    std::string list(allow);
    for (char& c : list)
        if (c == ',' || c == ';' || c == '\t')
            c = ' ';
    std::istringstream in(list);
    std::string item;
    while (in >> item)
        if (item == "*" || item == address)
            return true;
    return false;
}

} // namespace

uint16_t GetOrvTcpPort()
{
    return PortSetting("CORVANE_ORV_TCP_PORT", ORV_TCP_PORT);
}

uint16_t GetAnswerTcpPort()
{
    return PortSetting("CORVANE_ANSWER_TCP_PORT", ORV_ANSWER_TCP_PORT);
}

// The blocking client socket of the call-out port.
class TClientSocket {
public:
    TClientSocket() = default;
    ~TClientSocket()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    // Connects within the deadline; false when the abort descriptor was
    // signalled.  A socket error raises ESocketError.
    bool Connect(const std::string& host, uint16_t port, int abortFd)
    {
        // Resolution is limited to IPv4, which is what allows the result to be copied into a
        // sockaddr_in below. Only the first address found is tried. The name lookup itself is not
        // covered by the connect deadline or the abort descriptor.
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        const std::string service = std::to_string(port);
        const int g = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
        if (g != 0 || res == nullptr) {
            // For EAI_SYSTEM the real reason is in errno, and gai_strerror would give only a
            // general text.
            const char* why = g == 0            ? "no IPv4 address"
                              : g == EAI_SYSTEM ? std::strerror(errno)
                                                : ::gai_strerror(g);
            throw ESocketError("Socket Error # 11001\nHost not found: " + host, 11001,
                               std::string("name does not resolve (") + why + ")");
        }
        sockaddr_in addr{};
        std::memcpy(&addr, res->ai_addr, sizeof addr);
        ::freeaddrinfo(res);
        // The socket is non-blocking so that the connect can be waited for together with the abort
        // descriptor. The object owns it from here on, so its destructor closes it when a later
        // step throws.
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_Fd < 0)
            throw ESocketError(SocketErrorText("socket", errno), errno);
        const com::io::Deadline deadline(kConnectTimeoutMs);
        const std::string where = host + ":" + service;
        // A failed connect, told with the address it was for.
        auto refused = [&](int err) {
            const std::string cause = err == ECONNREFUSED ? "nothing listens on " + where
                                      : err == ETIMEDOUT  ? "no answer from " + where + " within " +
                                                               std::to_string(kConnectTimeoutMs / 1000) + " s"
                                                         : where + ": " + std::strerror(err);
            return ESocketError(SocketErrorText("connect", err), err, cause);
        };
        // EINPROGRESS is the normal answer of a non-blocking connect; any other error is final.
        if (::connect(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (errno != EINPROGRESS)
                throw refused(errno);
            switch (com::io::WaitForPeer(m_Fd, POLLOUT, abortFd, deadline)) {
            case com::io::PeerAborted: return false;
            case com::io::PeerTimedOut: throw refused(ETIMEDOUT);
            case com::io::PeerFailed: throw refused(errno);
            case com::io::PeerReady: break;
            }
            // Becoming writable only says that the attempt has ended. SO_ERROR tells whether it
            // succeeded, and without this check a refused connection would pass as open.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(m_Fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0)
                throw refused(err);
        }
        // Small frames go out at once instead of being held back to be joined with later data.
        const int one = 1;
        ::setsockopt(m_Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }
    int Fd() const { return m_Fd; }

private:
    int m_Fd = -1;
};

// The stream over the client socket: reads and writes wait at most its
// time-out.
class TSocketStream {
public:
    // The stream borrows the descriptor and never closes it, so it must not be used after its
    // TClientSocket is gone. The time-out given here bounds Write, while Read gets its deadline
    // from the caller.
    TSocketStream(int fd, int timeoutMs) : m_Fd(fd), m_TimeoutMs(timeoutMs) {}
    void SetTimeout(int ms) { m_TimeoutMs = ms; }
    int Timeout() const { return m_TimeoutMs; }

    // These are zero or negative so that they cannot be confused with a byte count.
    enum { ReadTimedOut = 0, ReadClosed = -1, ReadAborted = -3 };
    // The count read, or ReadTimedOut, ReadClosed, ReadAborted; the wait
    // ends at the read's deadline (the port's, bounded by its exchange).
    int Read(uint8_t* buffer, int count, int abortFd, const com::io::Deadline& deadline)
    {
        // The loop covers a wake-up that brings no data: the wait starts again with the same
        // deadline, so the total time does not grow. The count must be above zero, because a recv
        // of zero bytes returns 0 and would be taken for a closed peer.
        for (;;) {
            switch (com::io::WaitForPeer(m_Fd, POLLIN, abortFd, deadline)) {
            case com::io::PeerAborted: return ReadAborted;
            case com::io::PeerTimedOut: return ReadTimedOut;
            case com::io::PeerFailed: return ReadClosed;
            case com::io::PeerReady: break;
            }
            const ssize_t r = ::recv(m_Fd, buffer, static_cast<size_t>(count), MSG_DONTWAIT);
            if (r > 0)
                return static_cast<int>(r);
            if (r == 0)
                return ReadClosed;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return ReadClosed;
        }
    }
    size_t Write(const uint8_t* p, size_t count, int abortFd)
    {
        return SendAll(m_Fd, p, count, com::io::Deadline(m_TimeoutMs), abortFd);
    }

private:
    int m_Fd;
    int m_TimeoutMs;
};

// ---------------------------------------------------------------- TOrvSocket

TOrvSocket::TOrvSocket(ILinkDisplay* commThread)
    : TAbstractPort(ACCESS_TCP, commThread), m_bConnected(false),
      m_AbortFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // The base class gets the same descriptor; it stays owned here and is closed in the
    // destructor.
    m_AbortWaitFd = m_AbortFd;
}

TOrvSocket::~TOrvSocket()
{
    // The call is qualified because virtual dispatch no longer reaches derived classes in a
    // destructor. The abort descriptor outlives Close, so that the port can be opened again.
    TOrvSocket::Close();
    if (m_AbortFd >= 0)
        ::close(m_AbortFd);
}

void TOrvSocket::Close()
{
    // The stream goes before the socket whose descriptor it uses.
    m_pStream.reset();
    m_pSocket.reset();
    m_bConnected = false;
    TAbstractPort::Close();
}

// Returns 0 or a PORT_ERR code, but a failed lookup or connect raises ESocketError after the port
// has been closed again. An abort during the connect gives PORT_ERR_NO_TCP.
int TOrvSocket::Open(const std::string& ipAddress)
{
    m_BaudRate = 100000;
    if (m_bOpen)
        return PORT_ERR_IN_USE;
    COM_ASSERT(!m_pSocket);
    if (!AllocateCache())
        return PORT_ERR_BUFFER;
    // A signal left from an earlier abort would end the new connect at once.
    if (m_AbortFd >= 0)
        DrainEventFd(m_AbortFd);
    // The socket stays local until it is connected, so on a failure or an abort it closes itself
    // and the members remain empty.
    auto socket = std::make_unique<TClientSocket>();
    bool connected;
    try {
        connected = socket->Connect(ipAddress, GetOrvTcpPort(), m_AbortFd);
    } catch (...) {
        Close();
        throw;
    }
    if (!connected) {
        Close();
        return PORT_ERR_NO_TCP;
    }
    m_pSocket = std::move(socket);
    m_pStream = std::make_unique<TSocketStream>(m_pSocket->Fd(), m_Timeout);
    m_bConnected = true;
    return 0;
}

bool TOrvSocket::Write(const void* buffer, uint32_t count)
{
    if (!m_bConnected || !m_pStream)
        return false;
    // A write after an abort still goes out (the reset frame of a failed
    // transfer); only a write blocked by the peer ends at the abort.
    const size_t sent = m_pStream->Write(static_cast<const uint8_t*>(buffer), count,
                                         m_State.load() == PORT_ABORTED ? -1 : m_AbortFd);
    if (sent != count) {
        Display(DISPLAY_INTERNAL_DEBUG,
                "OrvSocket::Write: " + std::to_string(sent) + " of " + std::to_string(count) + " bytes sent");
        return false;
    }
    return true;
}

// The state is set before the event, so a thread woken by the event already finds the port
// aborted. The stream's 50 ms bound the writes that follow, because those no longer watch the
// abort descriptor.
void TOrvSocket::Abort()
{
    m_State = PORT_ABORTED;
    if (m_pStream)
        m_pStream->SetTimeout(50);
    if (m_AbortFd >= 0)
        SignalEventFd(m_AbortFd);
}

void TOrvSocket::Purge(bool reset)
{
    if (!m_bOpen)
        return;
    EmptyCache();
    // The state is read once for the whole purge. An abort that arrives during the drain of a port
    // in state PORT_OK is therefore not cleared by the reset below and still takes effect.
    const int32_t state = m_State.load();
    if (state == PORT_DISCONNECTED || !m_bConnected || !m_pSocket)
        return;
    // In state 0 what has arrived already goes (a late answer to an earlier
    // try); an aborted port also waits for the line to fall quiet.
    if (DrainSocket(m_pSocket->Fd(), state != PORT_OK, "OrvSocket") == DrainPeerGone) {
        // A peer that is gone cannot be reset: the port stays disconnected even when a reset was
        // asked for.
        m_bConnected = false;
        m_State = PORT_DISCONNECTED;
        return;
    }
    // The event is drained and the normal time-out restored before the state returns to PORT_OK.
    // With the event still signalled, the next wait would end as aborted.
    if (reset && state == PORT_ABORTED) {
        if (m_AbortFd >= 0)
            DrainEventFd(m_AbortFd);
        if (m_pStream)
            m_pStream->SetTimeout(m_Timeout);
        m_State = PORT_OK;
    }
}

// The values are kept even when false is returned for want of a stream; Open gives the total time
// to the stream it creates.
bool TOrvSocket::SetTimeouts(int32_t totalMs, int32_t intervalMs)
{
    m_Timeout = totalMs;
    m_Interval = intervalMs;
    if (!m_pStream)
        return false;
    // An aborted stream keeps its short time-out until the reset.
    if (m_State.load() != PORT_ABORTED)
        m_pStream->SetTimeout(totalMs);
    return true;
}

// The bytes land in the cache buffer and the result is their count. A time-out leaves the state
// alone, so the caller may read again, while a closed or failed connection marks the port
// disconnected.
int32_t TOrvSocket::Read(int32_t count)
{
    if (m_State.load() == PORT_ABORTED)
        return PORT_ABORTED;
    if (!m_pStream || !m_bConnected)
        return PORT_DISCONNECTED;
    const int r = m_pStream->Read(CacheBuffer(), count, m_AbortFd, ReadDeadline());
    if (r > 0)
        return r;
    if (r == TSocketStream::ReadAborted)
        return PORT_ABORTED;
    if (r == TSocketStream::ReadTimedOut)
        return PORT_TIMEOUT;
    m_bConnected = false;
    m_State = PORT_DISCONNECTED;
    return PORT_DISCONNECTED;
}

// ---------------------------------------------------------- TListeningSocket

struct TListeningSocket::Impl {
    // The event belongs to the caller: it is set here but not closed, and it may be null.
    explicit Impl(HANDLE event) : connectEvent(event) {}

    // A connected caller that has not yet sent anything. Its descriptor belongs to the candidate
    // list until Accept hands it on or the caller is dropped.
    struct Candidate {
        int fd;
        std::string address;
        com::io::Deadline deadline;
    };

    // Body of the listener thread. It ends when the stop event is signalled, when poll fails, or
    // when one caller has sent its first bytes, so a listener delivers at most one connection.
    void Run()
    {
        std::vector<Candidate> candidates;
        bool floodLogged = false;
        for (;;) {
            // Entry 0 is the stop event, entry 1 the listening socket, and entry 2 + i belongs to
            // candidates[i]. The loop below relies on this match.
            std::vector<pollfd> fds;
            fds.push_back(pollfd{stopFd, POLLIN, 0});
            fds.push_back(pollfd{listenFd, POLLIN, 0});
            // The poll sleeps until the nearest deadline: with callers at 30000 and 12000 ms left
            // it waits 12000 ms. Without callers it stays at -1 and waits without limit.
            int timeout = -1;
            for (const Candidate& c : candidates) {
                fds.push_back(pollfd{c.fd, POLLIN, 0});
                const int left = c.deadline.RemainingMs();
                if (timeout < 0 || left < timeout)
                    timeout = left;
            }
            const int r = ::poll(fds.data(), fds.size(), timeout);
            // After an interrupted poll the revents are still the zeros set above, so that round
            // only checks the deadlines.
            if (r < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN)
                break;
            // Callers that sent their first bytes, went away or stayed silent.
            bool taken = false;
            for (size_t i = 0; i < candidates.size();) {
                Candidate& c = candidates[i];
                const short ev = fds[2 + i].revents;
                bool drop = false;
                if (ev & (POLLIN | POLLHUP | POLLERR)) {
                    char b;
                    // MSG_PEEK leaves the byte in the socket, so the port later reads the caller's
                    // data from its beginning.
                    const ssize_t n = ::recv(c.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
                    if (n > 0 && !taken) {
                        // Accept copies what it needs first, because the erase invalidates the
                        // reference c. Once erased, the descriptor also escapes the closing loop
                        // at the end of the thread.
                        Accept(c);
                        taken = true;
                        candidates.erase(candidates.begin() + static_cast<long>(i));
                        fds.erase(fds.begin() + 2 + static_cast<long>(i));
                        continue;
                    }
                    // Zero bytes is a caller that closed. EAGAIN and EINTR are no verdict, so that
                    // caller stays for the next round.
                    drop = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
                    if (drop)
                        CORVANE_TRACE('I') << "Listener: caller " << c.address << " closed before sending";
                } else if (c.deadline.Passed()) {
                    CORVANE_TRACE('I') << "Listener: caller " << c.address << " sent nothing within "
                                       << silenceMs << " ms, dropped";
                    drop = true;
                }
                if (drop) {
                    ::close(c.fd);
                    // Both lists lose the same entry and i stays put, so the next caller is not
                    // skipped and the pairing of indexes holds.
                    candidates.erase(candidates.begin() + static_cast<long>(i));
                    fds.erase(fds.begin() + 2 + static_cast<long>(i));
                    continue;
                }
                ++i;
            }
            if (taken)
                break;
            // New callers are added after the scan, since they have no entry in fds until the next
            // round.
            if (fds[1].revents & POLLIN) {
                sockaddr_in peer{};
                socklen_t len = sizeof peer;
                const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len,
                                         SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    char text[INET_ADDRSTRLEN] = {0};
                    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
                    if (!AddressAllowed(text)) {
                        CORVANE_TRACE('W')
                            << "Listener: call from " << text << " refused (not an allowed address)";
                        ::close(fd);
                    } else {
                        // A flood of callers that say nothing cannot take the
                        // listener's descriptors: the oldest makes room.
                        if (candidates.size() >= kMaxSilentCallers) {
                            if (!floodLogged)
                                CORVANE_TRACE('W') << "Listener: more than " << kMaxSilentCallers
                                                   << " callers silent at once; the oldest are dropped";
                            floodLogged = true;
                            ::close(candidates.front().fd);
                            // Callers are appended in order of arrival, so the front is the
                            // oldest. When a 17th arrives the first is closed and the count stays
                            // at 16.
                            candidates.erase(candidates.begin());
                        }
                        candidates.push_back(Candidate{fd, text, com::io::Deadline(silenceMs)});
                    }
                }
            }
        }
        // Closes the callers that were not chosen, including one that sent bytes in the same round
        // as the chosen one. The listening socket is left for Close.
        for (const Candidate& c : candidates)
            ::close(c.fd);
    }

    void Accept(const Candidate& c)
    {
        {
            // The fields are published under the lock before the event is set, so whoever the
            // event wakes finds the connection ready to take.
            std::lock_guard<std::mutex> g(lock);
            acceptedFd = c.fd;
            remoteAddress = c.address;
            accepted = true;
        }
        const int one = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connectEvent != nullptr)
            SetEvent(connectEvent);
    }

    HANDLE connectEvent;
    // The descriptors, the silence time and the port are written before the thread starts and
    // changed only after it has been joined, so Run reads them without the lock.
    int listenFd = -1;
    int stopFd = -1;
    int silenceMs = kDefaultSilenceMs;
    uint16_t boundPort = 0;
    std::thread thread;
    // Guards the four members below, which the listener thread and the port's thread share.
    mutable std::mutex lock;
    bool accepted = false;
    // Decides who closes acceptedFd: Close does so while this is false, CloseConnection once it is
    // true.
    bool taken = false;
    int acceptedFd = -1;
    std::string remoteAddress;
};

TListeningSocket::TListeningSocket(HANDLE connectEvent) : m_pImpl(std::make_unique<Impl>(connectEvent)) {}

TListeningSocket::~TListeningSocket()
{
    // Together the two calls cover an accepted connection whether or not it was taken.
    Close();
    CloseConnection();
}

// Calling this on an open listener changes nothing and returns true. On failure the reason goes to
// error, if given, and no descriptor stays open.
bool TListeningSocket::Open(std::string* error)
{
    Impl& d = *m_pImpl;
    if (d.listenFd >= 0)
        return true;
    const char* bind = std::getenv("CORVANE_ANSWER_ADDRESS");
    const std::string address = bind && *bind ? bind : "127.0.0.1";
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(Port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        if (error)
            *error = "Bad listen address " + address;
        return false;
    }
    d.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Lets the port be bound again while connections of an earlier listener are still in
    // TIME_WAIT.
    const int one = 1;
    if (d.listenFd >= 0)
        ::setsockopt(d.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (d.listenFd < 0 || ::bind(d.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(d.listenFd, 4) != 0) {
        if (error)
            *error = "Listen on " + address + ":" + std::to_string(Port) + ": " + std::strerror(errno);
        if (d.listenFd >= 0)
            ::close(d.listenFd);
        d.listenFd = -1;
        return false;
    }
    // Asks for the real port, which differs from the requested one when that was 0.
    socklen_t len = sizeof addr;
    ::getsockname(d.listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    d.boundPort = ntohs(addr.sin_port);
    d.silenceMs = IntSetting("CORVANE_ANSWER_SILENCE_MS", kDefaultSilenceMs);
    // The stop event must exist before the thread starts, because Run polls it from its first
    // round.
    d.stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d.thread = std::thread([&d] { d.Run(); });
    return true;
}

void TListeningSocket::Close()
{
    // The thread is stopped and joined before its descriptors are closed; otherwise it could poll
    // a number the system has already given to another file. Repeated calls do no harm, as each
    // closed descriptor is set to -1. A connection already taken stays open.
    Impl& d = *m_pImpl;
    if (d.thread.joinable()) {
        SignalEventFd(d.stopFd);
        d.thread.join();
    }
    if (d.listenFd >= 0)
        ::close(d.listenFd);
    d.listenFd = -1;
    if (d.stopFd >= 0)
        ::close(d.stopFd);
    d.stopFd = -1;
    std::lock_guard<std::mutex> g(d.lock);
    // An accepted connection nobody took goes with the listener.
    if (d.acceptedFd >= 0 && !d.taken) {
        ::close(d.acceptedFd);
        d.acceptedFd = -1;
    }
}

bool TListeningSocket::IsAccepted() const
{
    std::lock_guard<std::mutex> g(m_pImpl->lock);
    return m_pImpl->accepted;
}

// Gives the descriptor out once and returns -1 before a call is accepted and after the first take.
// It still belongs to the listener, so the receiver must not close it but call CloseConnection.
int TListeningSocket::TakeConnection()
{
    std::lock_guard<std::mutex> g(m_pImpl->lock);
    if (!m_pImpl->accepted || m_pImpl->taken)
        return -1;
    m_pImpl->taken = true;
    return m_pImpl->acceptedFd;
}

std::string TListeningSocket::GetRemoteAddress() const
{
    std::lock_guard<std::mutex> g(m_pImpl->lock);
    return m_pImpl->remoteAddress;
}

uint16_t TListeningSocket::GetBoundPort() const
{
    return m_pImpl->boundPort;
}

void TListeningSocket::CloseConnection()
{
    std::lock_guard<std::mutex> g(m_pImpl->lock);
    if (m_pImpl->acceptedFd >= 0 && m_pImpl->taken) {
        ::close(m_pImpl->acceptedFd);
        m_pImpl->acceptedFd = -1;
    }
}

// ------------------------------------------------------------- TAnswerSocket

TAnswerSocket::TAnswerSocket(ILinkDisplay* commThread)
    : TAbstractPort(ACCESS_TCP, commThread), m_pSocket(-1),
      m_AbortFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Shared with the base class as in the calling port, and closed in the destructor.
    m_AbortWaitFd = m_AbortFd;
}

TAnswerSocket::~TAnswerSocket()
{
    TAnswerSocket::Close();
    if (m_AbortFd >= 0)
        ::close(m_AbortFd);
}

void TAnswerSocket::Close()
{
    // Close ends the thread and drops an untaken connection, then CloseConnection closes the one
    // this port was using.
    if (m_pListenSocket) {
        m_pListenSocket->Close();
        m_pListenSocket->CloseConnection();
        m_pListenSocket.reset();
    }
    // Only forgotten here, since the listener has already closed this descriptor.
    m_pSocket = -1;
    TAbstractPort::Close();
}

// Starts the listener and returns without waiting: 0 means it is listening, and connectEvent is
// set later when a caller has sent its first bytes. Answer then takes the connection.
int TAnswerSocket::WaitForCall(HANDLE connectEvent, int)
{
    m_pListenSocket = std::make_unique<TListeningSocket>(connectEvent);
    m_pListenSocket->Port = GetAnswerTcpPort();
    std::string error;
    if (!m_pListenSocket->Open(&error)) {
        Display(DISPLAY_LINE_CONNECTION, error);
        m_pListenSocket.reset();
        return PORT_ERR_OPEN;
    }
    Display(DISPLAY_INTERNAL_DEBUG,
            "Listening on TCP port " + std::to_string(m_pListenSocket->GetBoundPort()));
    return 0;
}

bool TAnswerSocket::Answer()
{
    m_BaudRate = 100000;
    COM_ASSERT(m_pListenSocket);
    COM_ASSERT(m_pSocket < 0);
    // No call accepted yet: nothing to take.
    const int fd = m_pListenSocket->TakeConnection();
    if (fd < 0)
        return false;
    if (!AllocateCache()) {
        // The connection was already marked as taken, so it is closed here and the call is lost;
        // another Answer on this listener finds nothing.
        m_pListenSocket->CloseConnection();
        return false;
    }
    // A signal left from an earlier abort would end the first wait on the new connection.
    if (m_AbortFd >= 0)
        DrainEventFd(m_AbortFd);
    m_pSocket = fd;
    // The listening socket goes; the connection stays with the listener object.
    m_pListenSocket->Close();
    return true;
}

std::string TAnswerSocket::GetRemoteAddress() const
{
    return m_pListenSocket ? m_pListenSocket->GetRemoteAddress() : std::string();
}

bool TAnswerSocket::Write(const void* buffer, uint32_t count)
{
    if (m_pSocket < 0)
        return false;
    // After an abort the event is still signalled and would stop a blocked send at once, so it is
    // left out and 50 ms bound the send instead.
    const size_t sent = SendAll(m_pSocket, static_cast<const uint8_t*>(buffer), count,
                                com::io::Deadline(m_State.load() == PORT_ABORTED ? 50 : m_Timeout),
                                m_State.load() == PORT_ABORTED ? -1 : m_AbortFd);
    if (sent != count) {
        Display(DISPLAY_INTERNAL_DEBUG, "AnswerSocket::Write: " + std::to_string(sent) + " of " +
                                            std::to_string(count) + " bytes sent");
        return false;
    }
    return true;
}

void TAnswerSocket::Abort()
{
    // Set before the signal, so that a read woken by it can return this state.
    m_State = PORT_ABORTED;
    if (m_AbortFd >= 0)
        SignalEventFd(m_AbortFd);
}

void TAnswerSocket::Purge(bool reset)
{
    if (!m_bOpen)
        return;
    EmptyCache();
    // Works on one snapshot of the state, as in the calling port. There is no stream time-out to
    // restore, because Write chooses its time from the state.
    const int32_t state = m_State.load();
    if (state == PORT_DISCONNECTED || m_pSocket < 0)
        return;
    if (DrainSocket(m_pSocket, state != PORT_OK, "AnswerSocket") == DrainPeerGone) {
        m_State = PORT_DISCONNECTED;
        return;
    }
    if (reset && state == PORT_ABORTED) {
        if (m_AbortFd >= 0)
            DrainEventFd(m_AbortFd);
        m_State = PORT_OK;
    }
}

bool TAnswerSocket::SetTimeouts(int32_t totalMs, int32_t intervalMs)
{
    // No stream holds a copy of these values, so the next Write uses the new total directly.
    m_Timeout = totalMs;
    m_Interval = intervalMs;
    return true;
}

int32_t TAnswerSocket::Read(int32_t count)
{
    if (m_State.load() == PORT_ABORTED)
        return PORT_ABORTED;
    if (m_pSocket < 0)
        return PORT_DISCONNECTED;
    // Taken once outside the loop, so wake-ups without data do not extend the read.
    const com::io::Deadline deadline = ReadDeadline();
    for (;;) {
        switch (com::io::WaitForPeer(m_pSocket, POLLIN, m_AbortFd, deadline)) {
        // The event alone is enough: if the state still reads PORT_OK, the result is PORT_ABORTED
        // all the same.
        case com::io::PeerAborted: return m_State.load() != PORT_OK ? m_State.load() : PORT_ABORTED;
        case com::io::PeerTimedOut: return PORT_TIMEOUT;
        case com::io::PeerFailed: m_State = PORT_DISCONNECTED; return PORT_DISCONNECTED;
        case com::io::PeerReady: break;
        }
        const ssize_t r = ::recv(m_pSocket, CacheBuffer(), static_cast<size_t>(count), MSG_DONTWAIT);
        if (r > 0)
            return static_cast<int32_t>(r);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        // Reached when the peer closed, with r equal to 0, or on a real socket error.
        m_State = PORT_DISCONNECTED;
        return PORT_DISCONNECTED;
    }
}
