// Inside of the server and queue handles: the implementation objects, the
// connect sequence and the generic command exchange.
#pragma once

#include "LibSrc/Hopper/HopperChannel.h"
#include "LibSrc/Hopper/HopperDocuments.h"
#include "LibSrc/Hopper/HopperServer.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace HarlVontar {
namespace Hopper {

// The limit of one exchange when the setting does not give one: no call
// waits for ever on a server that accepted and then fell silent.
constexpr int32_t DefaultReadLimitMs = 30000;
// The setting (milliseconds) of that limit.
extern const char* const ReadLimitSetting;
int32_t ReadLimitFromSetting();

// An abort event: signalled once, it ends every wait of the channels it was
// given to, and keeps doing so.
class AbortEvent {
public:
    AbortEvent();
    ~AbortEvent();
    AbortEvent(const AbortEvent&) = delete;
    AbortEvent& operator=(const AbortEvent&) = delete;
    int Fd() const { return m_fd; }
    void Signal();
    bool IsSignalled() const { return m_bSignalled.load(std::memory_order_acquire); }

private:
    int m_fd;
    std::atomic<bool> m_bSignalled{false};
};

class TServer::Impl {
public:
    // Connects and registers the server's own channel.
    Impl(int32_t timeout, const std::string& name, unsigned short port);
    ~Impl();

    // The server's channel; one that was lost is made again (connected and
    // registered) first.  A server that is closed, or cannot be reached
    // again, raises connection_closed.
    std::shared_ptr<TChannel> Channel();
    // Ends the exchange in progress at once; every later command fails.
    void Close();
    // The channel as it is, lost or not.
    std::shared_ptr<TChannel> CurrentChannel();

    const int32_t m_iTimeout;
    const int32_t m_iReadLimit;
    const std::string m_sName;
    const unsigned short m_wPort;
    AbortEvent m_abort;

private:
    std::mutex m_channelLock;
    // Shared with the exchanges in progress, so that a channel made again
    // does not pull the old one from under them.
    std::shared_ptr<TChannel> m_channel;
};

class TQueue::Impl {
public:
    Impl(const std::string& name, const boost::shared_ptr<TServer::Impl>& server, bool deleteOnRelease,
         int32_t capacity = 0);
    ~Impl();

    // The queue's own channel for gets and peeks, made on first use and made
    // again after it was lost.  A queue this program created is created
    // again on a server that has lost it.
    TChannel& GetChannel();
    // Success passes; every other code raises the queue exception it stands for.
    void CheckReturn(int returnCode, const char* command) const;
    std::string Read(const char* command, int32_t timeout);
    void Recreate();
    void Close();

    std::string m_sName;
    bool m_bDeleteOnRelease;
    int32_t m_iCapacity;
    boost::shared_ptr<TServer::Impl> m_server;
    std::unique_ptr<TChannel> m_channel;
    // Set once a channel was made or tried: every later one may meet a
    // server that was restarted.
    bool m_bHadChannel = false;
    bool m_bWasConnected = false; // a channel of its own was made once
    // The queue is to be created again before the next read.
    bool m_bRecreate = false;
    std::mutex m_channelCreation;
    AbortEvent m_abort;
};

class TQueueProperties::Impl {
public:
    Impl(const std::string& name, int32_t messageCount, int32_t capacity)
        : m_sName(name), m_iMessageCount(messageCount), m_iCapacity(capacity)
    {}

    std::string m_sName;
    int32_t m_iMessageCount;
    int32_t m_iCapacity;
};

// A new channel to name:port, connected with the server's time-out and
// registered; every failure but a refused version is connection_timeout.
// The channel waits end when abortFd (-1: none) is signalled.
std::unique_ptr<TChannel> MakeChannel(const TServer::Impl& server, const std::string& name,
                                      unsigned short port, int abortFd = -1);
void RegisterChannel(TChannel& channel, int32_t readLimit = DefaultReadLimitMs);

// One exchange of a command; the caller judges the answer's return code.
// readLimit (milliseconds) bounds the wait for the answer; -2 waits without
// limit.
template <class Request, class Answer>
void SendCommand(TChannel& channel, const char* command, Request& request, Answer& answer,
                 int32_t readLimit = DefaultReadLimitMs)
{
    std::string text;
    {
        auto root = MakeCommandRoot(command, request);
        text = WriteDocument(root, command);
    }
    std::string reply = channel.SendReceive(text, readLimit);
    auto root = MakeCommandRoot(command, answer);
    ParseAnswer(root, std::move(reply), command);
}

} // namespace Hopper
} // namespace HarlVontar
