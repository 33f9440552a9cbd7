// Helpers of the port tests: a link display that keeps its lines, loopback
// TCP peers, time measurement.
#pragma once

#include "src/cpp/ports/LinkDisplay.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace porttest {

// Keeps each line with its display class. The lock lets a port report from one thread while a test
// searches from another.
class RecordingDisplay : public ILinkDisplay {
public:
    void DisplayMessage(uint16_t displayClass, const std::string& text) override
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Lines.push_back({displayClass, text});
    }
    bool Has(const std::string& text) const
    {
        std::lock_guard<std::mutex> g(m_Lock);
        for (const auto& l : m_Lines)
            if (l.second.find(text) != std::string::npos)
                return true;
        return false;
    }
    // The class of the first line that holds the text, or -1. Classes are 16-bit unsigned, so -1
    // cannot be mistaken for one.
    int ClassOf(const std::string& text) const
    {
        std::lock_guard<std::mutex> g(m_Lock);
        for (const auto& l : m_Lines)
            if (l.second.find(text) != std::string::npos)
                return l.first;
        return -1;
    }
    // Each line comes out as "class: text" with a newline, a form that tests may search for as
    // well as print.
    std::string All() const
    {
        std::lock_guard<std::mutex> g(m_Lock);
        std::string s;
        for (const auto& l : m_Lines)
            s += std::to_string(l.first) + ": " + l.second + "\n";
        return s;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<std::pair<uint16_t, std::string>> m_Lines;
};

// Fractions are cut off, so 299.9 ms counts as 299. The clock is steady, so setting the system
// time does not disturb a measurement.
inline int64_t MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// A listening socket on 127.0.0.1 and a free port.
class LoopbackServer {
public:
    LoopbackServer()
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port field stays zero, which makes bind choose a free port; getsockname reads the
        // choice back below.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        EXPECT_EQ(0, ::bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
        // The kernel completes up to a few connections on its own, so a test can connect first and
        // call Accept afterwards on the same thread.
        EXPECT_EQ(0, ::listen(m_Fd, 4));
        socklen_t len = sizeof a;
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_Port = ntohs(a.sin_port);
    }
    ~LoopbackServer()
    {
        if (m_Peer >= 0)
            ::close(m_Peer);
        ::close(m_Fd);
    }
    uint16_t Port() const { return m_Port; }
    // Accepts the port's connection (within 5 s).
    int Accept()
    {
        // The poll bounds the wait, as accept alone would block. On a time-out m_Peer keeps its
        // value.
        pollfd p{m_Fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return -1;
        m_Peer = ::accept(m_Fd, nullptr, nullptr);
        return m_Peer;
    }
    void Send(const std::string& bytes)
    {
        // MSG_NOSIGNAL turns a closed peer into a failed assertion instead of a SIGPIPE that ends
        // the process. The assertion leaves only this method; the calling test runs on.
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  ::send(m_Peer, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    // Reads exactly n bytes within 5 s.
    std::string Receive(size_t n)
    {
        std::string out;
        const auto start = std::chrono::steady_clock::now();
        // Polling in 100 ms slices lets the deadline be checked again. The result is shorter than
        // n when time runs out or the stream ends, so callers must compare it.
        while (out.size() < n && MsSince(start) < 5000) {
            pollfd p{m_Peer, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            char buf[65536];
            // Never asks for more than is still wanted; later bytes stay in the socket for the
            // next call.
            const ssize_t r = ::recv(m_Peer, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0)
                break;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
    void ClosePeer()
    {
        ::close(m_Peer);
        // Keeps the destructor from closing the same descriptor twice.
        m_Peer = -1;
    }
    int Peer() const { return m_Peer; }

private:
    int m_Fd = -1;
    int m_Peer = -1;
    uint16_t m_Port = 0;
};

// A port number that was free a moment ago.
inline uint16_t FreePort()
{
    // The server closes its socket on return, so the number comes back unbound.
    LoopbackServer s;
    return s.Port();
}

// Connects from the given source address to 127.0.0.1:port; -1 on failure.
inline int ConnectFrom(const char* source, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &src.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // 50 tries 20 ms apart give a listener about a second to come up.
    for (int i = 0; i < 50; ++i) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0)
            return fd;
        ::usleep(20000);
    }
    ::close(fd);
    return -1;
}

// Whether the peer closed the socket within the time (reads and drops data).
inline bool ClosedByPeerWithin(int fd, int ms)
{
    const auto start = std::chrono::steady_clock::now();
    while (MsSince(start) < ms) {
        pollfd p{fd, POLLIN, 0};
        // An end of stream and a receive error such as a reset both count as closed. Arriving data
        // is dropped and the wait goes on; the descriptor stays open for the caller to close.
        if (::poll(&p, 1, 50) == 1) {
            char b[256];
            const ssize_t r = ::recv(fd, b, sizeof b, 0);
            if (r <= 0)
                return true;
        }
    }
    return false;
}

} // namespace porttest
