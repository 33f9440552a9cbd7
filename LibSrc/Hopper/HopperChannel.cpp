/*
 * Runs text exchanges with a queue server over one TCP connection, each under the connection's
 * lock from request to answer. Connect makes the component, SendReceive writes the request and
 * reads the answer, and a failure on the way ends the connection and marks the channel as lost. A
 * component taken out of use is parked in m_detached and deleted by a later call into the channel.
 * The lock must be re-entrant, since the event handler and the helpers take it again while an
 * exchange holds it.
 */
#include "LibSrc/Hopper/HopperChannel.h"

#include "SharedUnit/Common/SysUtils.h"

namespace HarlVontar {
namespace Hopper {

namespace {
const char* const HV_SOURCE = "HopperServer";
}

TChannel::channel_lost::channel_lost(const std::string& name, unsigned short port)
    : std::runtime_error("Connection lost for " + name + ":" + std::to_string(port))
{}

TChannel::TChannel(const std::string& name, unsigned short port)
    : m_connection(nullptr), m_sName(name), m_wPort(port)
{}

TChannel::~TChannel()
{
    // Exceptions stop here, as a destructor must not throw. Disconnect can raise OnDisconnected,
    // which moves the component to m_detached, so detached components are deleted before and again
    // after it.
    try {
        Connection::interface_type access(m_connection);
        DeleteDetached();
        if (access) {
            if (access->Connected())
                access->Disconnect();
            m_connection.Reset(nullptr);
        }
        DeleteDetached();
    } catch (const EIdException& e) {
        HV_TRACE_AT('X', HV_SOURCE, 40, e.Message());
    } catch (const std::exception& e) {
        HV_TRACE_AT('X', HV_SOURCE, 44, e.what());
    } catch (...) {
        HV_TRACE_AT('X', HV_SOURCE, 48, "Unhandled exception");
    }
}

void TChannel::DeleteDetached() const
{
    m_detached.reset();
}

bool TChannel::Connect(int32_t timeout)
{
    Connection::interface_type access(m_connection);
    DeleteDetached();
    if (access)
        return false;
    m_connection.Reset(new TIdTCPClient);
    // The access object looks the component up at each use, so it already reaches the one Reset
    // has just stored. Handler, abort event and write limit are set before the component connects.
    access->OnDisconnected = [this](TIdTCPClient* sender) { OnDisconnected(sender); };
    access->Host = m_sName;
    access->Port = m_wPort;
    access->AbortEvent = m_iAbortEvent;
    access->WriteTimeout = m_iWriteLimit;
    access->Connect(timeout);
    m_bLost.store(false, std::memory_order_release);
    return true;
}

std::string TChannel::SendReceive(const std::string& request, int32_t timeout)
{
    Connection::interface_type access(m_connection);
    DeleteDetached();
    try {
        Send(access, request);
        return Receive(access, timeout, MaxMessageLength);
    } catch (const std::exception& e) {
        // A std::exception, such as the channel_lost that Send throws without a connection, is
        // passed on as it is after the drop. The handlers below do not rethrow; they fall through
        // to the channel_lost at the end.
        HV_TRACE_AT('d', HV_SOURCE, 125, "Connection lost: " << e.what());
        Drop(access);
        throw;
    } catch (const EIdSocketError& e) {
        HV_TRACE_AT('d', HV_SOURCE, 130, "Connection lost: " << SysErrorMessage(e.LastError()));
        Drop(access);
    } catch (const EIdException& e) {
        HV_TRACE_AT('d', HV_SOURCE, 135, "Connection lost: " << e.Message());
        Drop(access);
    } catch (...) {
        HV_TRACE_AT('d', HV_SOURCE, 140, "Connection lost: No additional information");
        Drop(access);
    }
    throw channel_lost(m_sName, m_wPort);
}

void TChannel::Send(Connection::interface_type access, const std::string& text)
{
    if (!access)
        throw channel_lost(m_sName, m_wPort);
    // The text and its terminating NUL in one write.
    access->WriteBuffer(text.c_str(), static_cast<int>(text.size() + 1), true);
}

std::string TChannel::Receive(Connection::interface_type access, int32_t timeout, int32_t maxLength)
{
    if (!access)
        throw channel_lost(m_sName, m_wPort);
    std::string answer = access->ReadLn(std::string(1, '\0'), timeout, maxLength);
    // The read may have raised OnDisconnected, which empties the resource, so access is tested
    // again. A timeout becomes an exception to make SendReceive drop the connection; a late answer
    // would otherwise be read as the answer to the next request.
    if (access && access->ReadLnTimedOut())
        throw EIdException("Read timed out");
    return answer;
}

void TChannel::Drop(Connection::interface_type access)
{
    // Disconnect may itself raise OnDisconnected and empty the resource; the second test then
    // finds nothing left to release.
    try {
        if (access)
            access->Disconnect();
    } catch (...) {
    }
    // A component without a disconnect handler would stay; it is gone now.
    if (access)
        m_detached.reset(m_connection.Release());
    m_bLost.store(true, std::memory_order_release);
}

bool TChannel::IsConnected() const
{
    // Takes the connection's lock, so this question waits for a running exchange, unlike IsLost.
    Connection::const_interface_type access(m_connection);
    if (!access)
        return false;
    return access->Connected();
}

void TChannel::OnDisconnected(TIdTCPClient* sender)
{
    Connection::interface_type access(m_connection);
    if (!access)
        return;
    HV_TRACE('l', "OnDisconnected event detected [ " << sender->Host << ", " << sender->Port << "]");
    // Not deleted here: the component is still inside the call that raised
    // the event.
    m_detached.reset(m_connection.Release());
    m_bLost.store(true, std::memory_order_release);
}

} // namespace Hopper
} // namespace HarlVontar
