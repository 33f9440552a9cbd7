// Client of the Hopper message-queue service: servers, queues and the queue
// list.  Every failure reaches the caller as an exception derived from
// std::exception.
//
//   HarlVontar::Hopper::ServerPtr_t server = HarlVontar::Hopper::MakeServer("127.0.0.1", 3232, 5000);
//   HarlVontar::Hopper::TQueue own = server->CreateQueue("Corvane", 100);
//   own.PutMessage("<Shutdown/>");
//   std::string text = own.GetMessage(-1);
#pragma once

#include "LibSrc/Hopper/HopperExport.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace HarlVontar {
namespace Hopper {

class TQueue;
class TQueueProperties;
class TTest;

class HOPPER_API TServer {
public:
    class HOPPER_LOCAL Impl;

    class HOPPER_API basic_exception : public std::runtime_error {
    public:
        basic_exception(const std::string& text, const std::string& serverName, unsigned short port);
        ~basic_exception() noexcept override;
        const std::string& GetServerName() const { return m_sServerName; }
        unsigned short GetPort() const { return m_wPort; }

    private:
        std::string m_sServerName;
        unsigned short m_wPort;
    };

    // No working server could be reached (connect or Register failed).
    class HOPPER_API connection_timeout : public basic_exception {
    public:
        connection_timeout(const std::string& serverName, unsigned short port);
        ~connection_timeout() noexcept override;
    };

    // The server refused the protocol version.
    class HOPPER_API incompatible_version : public basic_exception {
    public:
        incompatible_version(const std::string& serverName, unsigned short port,
                             const std::string& serverVersion);
        ~incompatible_version() noexcept override;
        const std::string& GetServerVersion() const { return m_sServerVersion; }

    private:
        std::string m_sServerVersion;
    };

    // The connection was lost and could not be made again, or the server
    // was closed.
    class HOPPER_API connection_closed : public basic_exception {
    public:
        connection_closed(const std::string& serverName, unsigned short port);
        ~connection_closed() noexcept override;
    };

    // The answer does not read as the command's answer.
    class HOPPER_API invalid_answer : public std::runtime_error {
    public:
        explicit invalid_answer(const std::string& commandName);
        ~invalid_answer() noexcept override;
        const std::string& GetCommandName() const { return m_sCommandName; }

    private:
        std::string m_sCommandName;
    };

    explicit TServer(Impl* impl);
    // A second connection of its own to the same server, with its own Register.
    TServer(const TServer& other);
    TServer& operator=(const TServer&) = delete;
    ~TServer();

    bool IsConnected() const;
    std::string GetName() const;
    unsigned short GetPort() const;

    // A handle for an existing queue; nothing is sent.
    TQueue GetQueue(const std::string& name) const;
    // Creates the queue; it is deleted on the server when its last handle goes.
    TQueue CreateQueue(const std::string& name, int32_t capacity) const;
    void DeleteQueue(const std::string& name) const;
    std::vector<TQueueProperties> GetQueueList() const;
    // Ends the exchange in progress on the server's connection at once, from
    // any thread; every later command, and every put of its queues, fails
    // with connection_closed.  For a teardown that must not wait on a server
    // that has fallen silent.
    void Close();

private:
    // The self-test runs a malformed command on the server's own connection.
    friend class TTest;
    // Shared with the queues made from this server, so that a queue handle
    // that outlives its TServer still has a valid connection to use.
    boost::shared_ptr<Impl> pImpl;
};

using ServerPtr_t = std::unique_ptr<TServer>;

// Connects to the server (time-out in milliseconds) and registers with it.
HOPPER_API ServerPtr_t MakeServer(const std::string& serverName, unsigned short port, int32_t timeout);

class HOPPER_API TQueue {
public:
    class HOPPER_LOCAL Impl;

    class HOPPER_API invalid_queue_name : public std::invalid_argument {
    public:
        explicit invalid_queue_name(const std::string& queueName);
        ~invalid_queue_name() noexcept override;
        const std::string& GetQueueName() const { return m_sQueueName; }

    private:
        std::string m_sQueueName;
    };

    class HOPPER_API queue_is_full : public std::runtime_error {
    public:
        explicit queue_is_full(const std::string& queueName);
        ~queue_is_full() noexcept override;
        const std::string& GetQueueName() const { return m_sQueueName; }

    private:
        std::string m_sQueueName;
    };

    class HOPPER_API queue_timeout : public std::runtime_error {
    public:
        explicit queue_timeout(const std::string& queueName);
        ~queue_timeout() noexcept override;
        const std::string& GetQueueName() const { return m_sQueueName; }

    private:
        std::string m_sQueueName;
    };

    TQueue();
    explicit TQueue(Impl* impl);
    ~TQueue();
    TQueue(const TQueue&) = default;
    TQueue& operator=(const TQueue&) = default;

    void PutMessage(const std::string& message);
    // Waits for a message on the queue's own connection; the time-out goes to
    // the service unchanged (-1: no limit).
    std::string GetMessage(int32_t timeout) const;
    std::string PeekMessage(int32_t timeout) const;
    // Ends a get or peek in progress on the queue's own connection at once,
    // from any thread; every later get or peek fails with connection_closed.
    void Close();
    std::string GetName() const;

private:
    boost::shared_ptr<Impl> pImpl;
};

class HOPPER_API TQueueProperties {
public:
    class HOPPER_LOCAL Impl;

    explicit TQueueProperties(Impl* impl);
    ~TQueueProperties();
    TQueueProperties(const TQueueProperties&) = default;
    TQueueProperties& operator=(const TQueueProperties&) = default;

    std::string GetName() const;
    int32_t GetMessageCount() const;
    int32_t GetCapacity() const;

private:
    boost::shared_ptr<Impl> pImpl;
};

} // namespace Hopper
} // namespace HarlVontar
