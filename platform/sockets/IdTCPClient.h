// TCP client component: a blocking client socket with line reads on a chosen
// terminator, a connect time-out and a disconnect event.
#pragma once

#include "platform/sockets/IdException.h"

#include <cstdint>
#include <functional>
#include <string>

class TIdTCPClient;
using TIdNotifyEvent = std::function<void(TIdTCPClient* sender)>;

class TIdTCPClient {
public:
    // Time-out values of ReadLn: IdTimeoutInfinite waits without limit,
    // IdTimeoutDefault uses ReadTimeout (0 there also means without limit).
    static constexpr int IdTimeoutDefault = -1;
    static constexpr int IdTimeoutInfinite = -2;

    TIdTCPClient();
    ~TIdTCPClient();
    TIdTCPClient(const TIdTCPClient&) = delete;
    TIdTCPClient& operator=(const TIdTCPClient&) = delete;

    std::string Host;
    int Port = 0;
    int ReadTimeout = 0;
    // Limit of one WriteBuffer in milliseconds while the peer takes no
    // bytes (0 or less: without limit).
    int WriteTimeout = 0;
    // An event descriptor (eventfd) polled with the socket by every wait:
    // once signalled, Connect, WriteBuffer and ReadLn raise EIdAborted.  -1:
    // none.  Not owned.
    int AbortEvent = -1;
    // Called whenever the connection closes: on Disconnect, and when a read,
    // write or Connected finds the peer gone.  It runs on the calling thread,
    // inside that call.
    TIdNotifyEvent OnDisconnected;

    // Connects to Host:Port; timeout in milliseconds (0 or less: the system's).
    // Raises EIdConnectTimeout, EIdSocketError or EIdAlreadyConnected.
    void Connect(int timeout);
    // Hands count bytes to the socket.  Nothing is buffered in the component,
    // so writeNow only documents the caller's intent.
    void WriteBuffer(const void* buffer, int count, bool writeNow);
    // Returns the bytes before the next terminator (removed); bytes after it
    // stay for the next read.  The time-out is one deadline for the whole
    // line, however the bytes trickle in; a read that reaches it returns ""
    // and sets ReadLnTimedOut.  More than maxLength bytes without a terminator raises
    // EIdReadLnMaxLineLengthExceeded; a closed peer EIdConnClosedGracefully.
    std::string ReadLn(const std::string& terminator, int timeout, int maxLength);
    bool ReadLnTimedOut() const { return m_bReadLnTimedOut; }
    // True while the socket is open; finds a peer that has closed.
    bool Connected();
    void Disconnect();

private:
    void CloseSocket(bool raiseEvent);
    void SetSocketOptions(int fd);

    int m_iSocket = -1;
    std::string m_sInput;
    bool m_bReadLnTimedOut = false;
};
