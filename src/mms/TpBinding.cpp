// Binding of the transport provider to the MMS layer: the serialised entries
// and the upcalls that leave the provider mutex while the MMS layer runs.
#include "src/mms/MmsGlue.h"
#include "src/mms/Transport.h"

#include <cstring>

// The operation table must be filled in before this call, because init is taken from it. The
// configuration is kept by pointer as well as partly copied, so it has to stay alive as long as
// the provider uses it.
int TpBind(TpProvider* p, TpConfig* config)
{
    std::memcpy(p->localTsap, config->localTsap, sizeof(p->localTsap));
    std::memcpy(p->localAddress, config->localAddress, sizeof(p->localAddress));
    p->connections = nullptr;
    p->ringModulus = TP_RING_MODULUS;
    p->defaultQueue = TP_DEFAULT_QUEUE;
    p->discipline = 0;
    p->config = config;
    return p->ops.init ? p->ops.init(p, config) : 0;
}

int TpAddConnectionRecord(void* entry, TpProvider* p)
{
    return p->ops.addConnectionRecord ? p->ops.addConnectionRecord(entry, p) : 0;
}

int TpOpenProvider(TpProvider* p)
{
    std::lock_guard<std::recursive_mutex> g(p->mutex);
    return p->ops.open ? p->ops.open(p) : 0;
}

int TpCloseProvider(TpProvider* p)
{
    std::lock_guard<std::recursive_mutex> g(p->mutex);
    return p->ops.close ? p->ops.close(p) : 0;
}

// Each provider is polled under its own mutex, which is released before the next one is taken. The
// pass ends at the first provider that returns 0, and a provider without a poll operation counts
// as 0, so those behind it are not polled. An empty list returns 1.
int TpPollAll(TpProvider* first)
{
    int r = 1;
    for (TpProvider* p = first; p; p = p->next) {
        {
            std::lock_guard<std::recursive_mutex> g(p->mutex);
            r = p->ops.poll ? p->ops.poll(p) : 0;
        }
        if (r == 0)
            break;
    }
    return r;
}

int TpReadTsdu(uint8_t* buffer, int capacity, TpConnection* c, TpProvider* p)
{
    int n;
    {
        // The inner block drops this lock before the trace call; n is declared outside it so that
        // the result survives.
        std::lock_guard<std::recursive_mutex> g(p->mutex);
        n = p->ops.read ? p->ops.read(buffer, capacity, c, p) : 0;
    }
    TraceTransportEvent(buffer, n, c, p, TP_EVENT_RECEIVED);
    return n;
}

int TpWriteTsdu(const uint8_t* data, int length, TpConnection* c, TpProvider* p)
{
    int n;
    {
        std::lock_guard<std::recursive_mutex> g(p->mutex);
        n = p->ops.write ? p->ops.write(data, length, c, p) : 0;
    }
    TraceTransportEvent(data, length, c, p, TP_EVENT_SENT);
    return n;
}

int TpCanWriteTsdu(int length, TpConnection* c, TpProvider* p)
{
    return p->ops.canWrite ? p->ops.canWrite(length, c, p) : 0;
}

TpConnection* TpConnectTo(const uint8_t* remoteAddress, const uint8_t* remoteTsap, TpProvider* p)
{
    std::lock_guard<std::recursive_mutex> g(p->mutex);
    return p->ops.connect ? p->ops.connect(remoteAddress, remoteTsap, p) : nullptr;
}

int TpDisconnectFrom(TpConnection* c, TpProvider* p)
{
    std::lock_guard<std::recursive_mutex> g(p->mutex);
    return p->ops.disconnect ? p->ops.disconnect(c, p) : 0;
}

namespace {

// Leaves the provider mutex for the duration of an upcall.
class TUnlocked {
public:
    // Gives up one level of the recursive mutex, so the calling thread must hold it, and hold it
    // just once for other threads to get in. Under TpPollAll's lock the count goes from 1 to 0
    // here, a TpReadTsdu in the handler takes it to 1 and back, and the destructor restores 1.
    // Connection state may have changed by then.
    explicit TUnlocked(TpProvider* p) : m_p(p) { m_p->mutex.unlock(); }
    ~TUnlocked() { m_p->mutex.lock(); }

private:
    TpProvider* m_p;
};

} // namespace

int TpDataIndication(TpConnection* c, TpProvider* p)
{
    if (!p->ops.dataIndication)
        return 0;
    // The handler's result is computed before u is destroyed, so the mutex is held again when the
    // caller continues.
    TUnlocked u(p);
    return p->ops.dataIndication(c, p);
}

int TpConnectIndication(TpConnection* c, TpProvider* p)
{
    int r = 0;
    if (p->ops.connectIndication) {
        // The block ends the unlocked span before the trace, which therefore runs with the mutex
        // held again, and runs even when no handler is set.
        TUnlocked u(p);
        r = p->ops.connectIndication(c, p);
    }
    TraceTransportEvent(nullptr, 0, c, p, TP_EVENT_CONNECT);
    return r;
}

int TpDisconnectIndication(TpConnection* c, TpProvider* p, int origin, int reason)
{
    int r = 0;
    if (p->ops.disconnectIndication) {
        TUnlocked u(p);
        r = p->ops.disconnectIndication(c, p, origin, reason);
    }
    TraceTransportEvent(nullptr, 0, c, p, TP_EVENT_DISCONNECT);
    return r;
}

int TpAbortIndication(TpConnection* c, TpProvider* p)
{
    int r = 0;
    if (p->ops.abortIndication) {
        TUnlocked u(p);
        r = p->ops.abortIndication(c, p);
    }
    TraceTransportEvent(nullptr, 0, c, p, TP_EVENT_ABORT);
    return r;
}
