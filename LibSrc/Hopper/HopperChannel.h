// The message channel: one TCP connection to a queue server that carries
// one exchange at a time, each message a text followed by one NUL byte.
#pragma once

#include "SharedUnit/Common/Hvsdebug.h"
#include "platform/sockets/IdTCPClient.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace HarlVontar {

// A resource that several threads use through one re-entrant lock; it is
// reached only through access objects that hold the lock while they live.
template <class T>
class SharedResource {
public:
    explicit SharedResource(T* resource = nullptr) : m_resource(resource) {}
    SharedResource(const SharedResource&) = delete;
    SharedResource& operator=(const SharedResource&) = delete;

    class interface_type {
    public:
        explicit interface_type(SharedResource& r) : m_pShared(&r), m_lock(&r.m_cs) {}
        interface_type(const interface_type& o) : m_pShared(o.m_pShared), m_lock(&o.m_pShared->m_cs) {}
        interface_type& operator=(const interface_type&) = delete;
        T* operator->() const { return m_pShared->m_resource.get(); }
        T* get() const { return m_pShared->m_resource.get(); }
        explicit operator bool() const { return m_pShared->m_resource != nullptr; }

    private:
        SharedResource* m_pShared;
        Lock<CriticalSection> m_lock;
    };

    class const_interface_type {
    public:
        explicit const_interface_type(const SharedResource& r) : m_pShared(&r), m_lock(&r.m_cs) {}
        const_interface_type(const const_interface_type& o)
            : m_pShared(o.m_pShared), m_lock(&o.m_pShared->m_cs)
        {}
        const_interface_type& operator=(const const_interface_type&) = delete;
        T* operator->() const { return m_pShared->m_resource.get(); }
        T* get() const { return m_pShared->m_resource.get(); }
        explicit operator bool() const { return m_pShared->m_resource != nullptr; }

    private:
        const SharedResource* m_pShared;
        Lock<CriticalSection> m_lock;
    };

    // Replaces the resource and deletes the previous one.
    void Reset(T* resource)
    {
        Lock<CriticalSection> guard(&m_cs);
        m_resource.reset(resource);
    }
    // Gives the resource up without deleting it.
    T* Release()
    {
        Lock<CriticalSection> guard(&m_cs);
        return m_resource.release();
    }

private:
    std::unique_ptr<T> m_resource;
    mutable CriticalSection m_cs;
};

namespace Hopper {

class TChannel {
public:
    // The connection is gone or failed; converted before it reaches callers.
    class channel_lost : public std::runtime_error {
    public:
        channel_lost(const std::string& name, unsigned short port);
    };

    // The largest message the channel reads; a longer one ends the connection.
    static constexpr int32_t MaxMessageLength = 16 * 1024 * 1024;

    TChannel(const std::string& name, unsigned short port);
    ~TChannel();
    TChannel(const TChannel&) = delete;
    TChannel& operator=(const TChannel&) = delete;

    // false when the channel already holds a connection object; the
    // component's exceptions leave it unchanged.
    bool Connect(int32_t timeout);
    // One exchange: the request and its NUL out, the answer up to its NUL in.
    std::string SendReceive(const std::string& request, int32_t timeout);
    bool IsConnected() const;
    // True once a connection made by Connect is gone (lost, dropped after a
    // failed exchange or aborted); the channel itself never connects again.
    // Asks nothing of the connection, so it does not wait for an exchange.
    bool IsLost() const { return m_bLost.load(std::memory_order_acquire); }
    // An event (eventfd, not owned) that ends every wait of the channel on
    // its peer once it is signalled; set before Connect.
    void SetAbortEvent(int fd) { m_iAbortEvent = fd; }
    // The limit of a write to a peer that takes no bytes (milliseconds, 0:
    // none); set before Connect.
    void SetWriteLimit(int32_t ms) { m_iWriteLimit = ms; }
    std::string GetName() const { return m_sName; }
    unsigned short GetPort() const { return m_wPort; }

private:
    using Connection = SharedResource<TIdTCPClient>;

    void Send(Connection::interface_type access, const std::string& text);
    std::string Receive(Connection::interface_type access, int32_t timeout, int32_t maxLength);
    void OnDisconnected(TIdTCPClient* sender);
    // Ends the connection after a failed exchange, so that no later exchange
    // reads what is left of the failed one.
    void Drop(Connection::interface_type access);
    void DeleteDetached() const;

    mutable Connection m_connection;
    std::string m_sName;
    unsigned short m_wPort;
    int m_iAbortEvent = -1;
    int32_t m_iWriteLimit = 0;
    std::atomic<bool> m_bLost{false};
    // A connection object detached by its own disconnect event; it is deleted
    // once the call that raised the event has returned.
    mutable std::unique_ptr<TIdTCPClient> m_detached;
};

} // namespace Hopper
} // namespace HarlVontar
