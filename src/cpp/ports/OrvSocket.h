// The TCP ports: TOrvSocket calls the recorder, TAnswerSocket takes the call
// of a recorder that calls in, through its listener TListeningSocket.
//
// Usage (call out):
//   TOrvSocket port(linkThread);
//   int rc = port.Open("192.168.1.20");   // 0, 1024 (already open), 1280;
//                                          // ESocketError when connect fails
//   port.Write(frame, n); int b = port.ReadByte(1);
//   port.Close();
// Usage (answer):
//   TAnswerSocket port(linkThread);
//   port.WaitForCall(connectEvent, 0);     // the event is set on the first
//   ...wait for the event...               // accepted caller that has sent data
//   port.Answer(); port.GetRemoteAddress();
//
// Settings (environment):
//   CORVANE_ORV_TCP_PORT       port of the recorder (20000)
//   CORVANE_ANSWER_TCP_PORT    port the listener binds (20001)
//   CORVANE_ANSWER_ADDRESS     address the listener binds (127.0.0.1)
//   CORVANE_ANSWER_ALLOW       callers the listener takes: addresses
//                              separated by "," or blanks, or "*" for any
//                              (default: callers on 127.0.0.0/8)
//   CORVANE_ANSWER_SILENCE_MS  a caller that sends nothing within this time
//                              is dropped and the listener waits on (30000)
//
// A read waits at most the port's time-out: no data by then gives -2 and
// the connection stays; the end of the stream or a socket error gives -5
// and every later read -5.
#pragma once

#include "src/cpp/ports/Ports.h"

#include "platform/vcl/Exception.h"

#include <cstdint>
#include <memory>
#include <string>

// A socket error of the TCP components ("Socket Error # 10061 ...").
class ESocketError : public Sysutils::Exception {
public:
    ESocketError(const std::string& message, int errorCode, const std::string& cause = std::string())
        : Exception(message), ErrorCode(errorCode), Cause(cause)
    {}
    int ErrorCode;
    // What failed in words ("nothing listens on 10.1.2.3:20000", "name does
    // not resolve (the resolver's text)"), or empty.
    std::string Cause;
};

constexpr uint16_t ORV_TCP_PORT = 20000;
constexpr uint16_t ORV_ANSWER_TCP_PORT = 20001;

// The TCP port numbers of the settings, or the defaults.
uint16_t GetOrvTcpPort();
uint16_t GetAnswerTcpPort();

class TClientSocket;
class TSocketStream;

class TOrvSocket : public TAbstractPort {
public:
    explicit TOrvSocket(ILinkDisplay* commThread);
    ~TOrvSocket() override;

    void Close() override;
    bool Write(const void* buffer, uint32_t count) override;
    void Abort() override;
    void Purge(bool reset) override;
    bool SetTimeouts(int32_t totalMs, int32_t intervalMs) override;
    int32_t Read(int32_t count) override;

    // Connects to the recorder at the address (dotted or a host name).
    int Open(const std::string& ipAddress);

private:
    bool m_bConnected;
    std::unique_ptr<TClientSocket> m_pSocket;
    std::unique_ptr<TSocketStream> m_pStream;
    int m_AbortFd;
};

class TListeningSocket;

class TAnswerSocket : public TAbstractPort {
public:
    explicit TAnswerSocket(ILinkDisplay* commThread);
    ~TAnswerSocket() override;

    void Close() override;
    bool Write(const void* buffer, uint32_t count) override;
    void Abort() override;
    void Purge(bool reset) override;
    bool SetTimeouts(int32_t totalMs, int32_t intervalMs) override;
    // Starts the listener; the line id is not used.  0, or PORT_ERR_OPEN
    // when the port cannot be bound.
    int WaitForCall(HANDLE connectEvent, int lineId) override;
    bool Answer() override;
    int32_t Read(int32_t count) override;

    // The caller's address ("127.0.0.1"), empty before Answer.
    std::string GetRemoteAddress() const;

private:
    std::unique_ptr<TListeningSocket> m_pListenSocket;
    // The accepted connection (a descriptor owned by the listener), -1 before Answer.
    int m_pSocket;
    int m_AbortFd;
};

// The listener: a server socket serviced by a thread of its own.  It takes
// callers from the allowed addresses, drops a caller that sends nothing in
// time, and sets the caller's event once, for the first caller that has sent
// data; that connection is then handed out by TakeConnection.
class TListeningSocket {
public:
    explicit TListeningSocket(HANDLE connectEvent);
    ~TListeningSocket();
    TListeningSocket(const TListeningSocket&) = delete;
    TListeningSocket& operator=(const TListeningSocket&) = delete;

    uint16_t Port = ORV_ANSWER_TCP_PORT;
    // Binds the address of the settings and starts the accept thread.
    // False (with the reason displayed through the callback) when it cannot.
    bool Open(std::string* error);
    // Stops the thread and closes every socket but a taken connection.
    void Close();
    bool IsAccepted() const;
    // The accepted connection, once; -1 before the event or when taken.
    int TakeConnection();
    std::string GetRemoteAddress() const;
    // The bound port (useful when Port is 0).
    uint16_t GetBoundPort() const;
    // Closes the connection that TakeConnection handed out.
    void CloseConnection();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
