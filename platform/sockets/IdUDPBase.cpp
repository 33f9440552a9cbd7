/*
 * Sends and receives datagrams over one IPv4 socket that Open creates at the first use and the
 * destructor closes. Broadcast, Send and ReceiveString call Open themselves, so they can come in
 * any order, and answers to what was sent arrive at the same local port. Send and Broadcast share
 * SendTo, which checks the port and resolves the host.
 */
#include "platform/sockets/IdUDPBase.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

EIdSocketError SocketError(int error)
{
    return EIdSocketError(error, "Socket Error # " + std::to_string(error) + "\n" + IdSysErrorText(error));
}

} // namespace

TIdUDPBase::TIdUDPBase() = default;

TIdUDPBase::~TIdUDPBase()
{
    if (m_iSocket >= 0)
        ::close(m_iSocket);
}

void TIdUDPBase::Open()
{
    if (m_iSocket >= 0)
        return;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SocketError(errno);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system choose a free port now, so ReceiveString can wait on it before
    // anything was sent.
    local.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        int error = errno;
        ::close(fd);
        throw SocketError(error);
    }
    // Kept only once bound, so after a failure the next use tries again.
    m_iSocket = fd;
}

void TIdUDPBase::Broadcast(const std::string& data, int port, const std::string& address)
{
    Open();
    int one = 1;
    if (::setsockopt(m_iSocket, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) < 0)
        throw SocketError(errno);
    SendTo(address, port, data);
    int zero = 0;
    ::setsockopt(m_iSocket, SOL_SOCKET, SO_BROADCAST, &zero, sizeof zero);
}

void TIdUDPBase::Send(const std::string& host, int port, const std::string& data)
{
    Open();
    SendTo(host, port, data);
}

// Needs an open socket, so both callers run Open first. An address in dotted form is used as it
// is; other text goes through a name lookup, whose first IPv4 result is taken.
void TIdUDPBase::SendTo(const std::string& host, int port, const std::string& data)
{
    if (port <= 0 || port > 65535)
        throw EIdSocketError(EINVAL, "Invalid port " + std::to_string(port));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (rc != 0 || !found)
            throw EIdSocketError(0, "Host not found [" + host + "]: " + gai_strerror(rc));
        to.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    ssize_t n;
    do {
        n = ::sendto(m_iSocket, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        throw SocketError(errno);
}

// When nothing came, peerPort stays 0, while an empty datagram also returns "" but names its
// sender. A negative timeout waits without limit, and 0 only looks.
std::string TIdUDPBase::ReceiveString(std::string& peerIP, int& peerPort, int timeout)
{
    peerIP.clear();
    peerPort = 0;
    Open();
    pollfd p{m_iSocket, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeout < 0 ? -1 : timeout);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        throw SocketError(errno);
    if (r == 0)
        return std::string();
    // A longer datagram is cut and its rest lost: with 8192, one of 10000 bytes gives the first
    // 8192.
    std::vector<char> buffer(static_cast<size_t>(BufferSize > 0 ? BufferSize : 1));
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n;
    do {
        // The system can drop a datagram after poll reported it, so the read must not block;
        // EAGAIN then counts as nothing received.
        n = ::recvfrom(m_iSocket, buffer.data(), buffer.size(), MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), &len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::string();
        throw SocketError(errno);
    }
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    peerIP = ip;
    peerPort = ntohs(from.sin_port);
    return std::string(buffer.data(), static_cast<size_t>(n));
}

int TIdUDPBase::LocalPort() const
{
    if (m_iSocket < 0)
        return 0;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&local), &len) < 0)
        return 0;
    return ntohs(local.sin_port);
}
