// Inside of the server and queue handles: the implementation objects, the
// connect sequence and the generic command exchange.
#pragma once

#include "LibSrc/Hopper/HopperChannel.h"
#include "LibSrc/Hopper/HopperDocuments.h"
#include "LibSrc/Hopper/HopperServer.h"

#include <memory>
#include <mutex>

namespace HarlVontar {
namespace Hopper {

class TServer::Impl {
public:
    // Connects and registers the server's own channel.
    Impl(int32_t timeout, const std::string& name, unsigned short port);

    int32_t m_iTimeout;
    std::unique_ptr<TChannel> m_channel;
};

class TQueue::Impl {
public:
    Impl(const std::string& name, const boost::shared_ptr<TServer::Impl>& server,
         bool deleteOnRelease);
    ~Impl();

    // The queue's own channel for gets and peeks, made once on first use.
    TChannel& GetChannel();
    // Success passes; every other code raises the queue exception it stands for.
    void CheckReturn(int returnCode, const char* command) const;
    std::string Read(const char* command, int32_t timeout);

    std::string m_sName;
    bool m_bDeleteOnRelease;
    boost::shared_ptr<TServer::Impl> m_server;
    std::unique_ptr<TChannel> m_channel;
    std::mutex m_channelCreation;
};

class TQueueProperties::Impl {
public:
    Impl(const std::string& name, int32_t messageCount, int32_t capacity)
        : m_sName(name), m_iMessageCount(messageCount), m_iCapacity(capacity) {}

    std::string m_sName;
    int32_t m_iMessageCount;
    int32_t m_iCapacity;
};

// A new channel to name:port, connected with the server's time-out and
// registered; every failure but a refused version is connection_timeout.
std::unique_ptr<TChannel> MakeChannel(const TServer::Impl& server, const std::string& name,
                                      unsigned short port);
void RegisterChannel(TChannel& channel);

// One exchange of a command; the caller judges the answer's return code.
template <class Request, class Answer>
void SendCommand(TChannel& channel, const char* command, Request& request, Answer& answer)
{
    std::string text;
    {
        auto root = MakeCommandRoot(command, request);
        text = WriteDocument(root, command);
    }
    std::string reply = channel.SendReceive(text, -2);
    auto root = MakeCommandRoot(command, answer);
    ParseAnswer(root, reply, command);
}

} // namespace Hopper
} // namespace HarlVontar
