// UDP component: one datagram socket bound to a free local port, for sending
// (also as a broadcast) and polling for waiting datagrams.
#pragma once

#include "platform/sockets/IdException.h"

#include <string>

class TIdUDPBase {
public:
    TIdUDPBase();
    ~TIdUDPBase();
    TIdUDPBase(const TIdUDPBase&) = delete;
    TIdUDPBase& operator=(const TIdUDPBase&) = delete;

    // Largest datagram text returned by ReceiveString.
    int BufferSize = 8192;

    // Sends data as one datagram to address:port with broadcasting enabled.
    void Broadcast(const std::string& data, int port, const std::string& address = "255.255.255.255");
    // Sends data as one datagram to host:port.
    void Send(const std::string& host, int port, const std::string& data);
    // Waits at most timeout milliseconds for one datagram and returns its
    // bytes with the sender; nothing in time gives "", "" and 0.
    std::string ReceiveString(std::string& peerIP, int& peerPort, int timeout);
    // The local port the socket is bound to (0 before the first use).
    int LocalPort() const;

private:
    void Open();
    void SendTo(const std::string& host, int port, const std::string& data);

    int m_iSocket = -1;
};
