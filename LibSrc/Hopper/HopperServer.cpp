/*
 * Implements the client side of the queue service: server and queue objects that send commands,
 * and the exceptions their callers see. A TServer::Impl owns one channel, made and registered by
 * MakeChannel, for queue administration and PutMessage; a TQueue::Impl makes another of its own
 * for GetMessage and PeekMessage, so a long wait there does not hold up the rest. Both look for a
 * lost channel before a command and then connect again, unless their abort event is signalled.
 * Inside, a lost connection is TChannel::channel_lost; the command methods turn it into
 * connection_closed.
 */
#include "LibSrc/Hopper/HopperServerImpl.h"

#include "SharedUnit/Common/SysUtils.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

namespace HarlVontar {
namespace Hopper {

namespace {

const char* const HV_SOURCE = "HopperServer";

std::string ServerText(const std::string& name, unsigned short port)
{
    return name + ":" + std::to_string(port);
}

// A code outside the table is given as its number, so a trace can name it anyway: 3 gives
// "QueueIsFull", 42 gives "42".
std::string ReturnCodeName(int code)
{
    for (const auto& entry : ReturnCodeTable())
        if (entry.first == code)
            return entry.second;
    return std::to_string(code);
}

} // namespace

// ---------------------------------------------------------------------------
// Exceptions

TServer::basic_exception::basic_exception(const std::string& text, const std::string& serverName,
                                          unsigned short port)
    : std::runtime_error(text), m_sServerName(serverName), m_wPort(port)
{}
TServer::basic_exception::~basic_exception() noexcept = default;

// The text names the server alone; the port is kept in the base class. MakeChannel raises this for
// nearly every failed connect, not just for one that ran out of time.
TServer::connection_timeout::connection_timeout(const std::string& serverName, unsigned short port)
    : basic_exception("Cannot connect to the Sorrel Message Queue Service on server [" + serverName + "]",
                      serverName, port)
{}
TServer::connection_timeout::~connection_timeout() noexcept = default;

TServer::incompatible_version::incompatible_version(const std::string& serverName, unsigned short port,
                                                    const std::string& serverVersion)
    : basic_exception("Version (" + serverVersion + ") of server (" + serverName + ") is not compatible",
                      serverName, port),
      m_sServerVersion(serverVersion)
{}
TServer::incompatible_version::~incompatible_version() noexcept = default;

TServer::connection_closed::connection_closed(const std::string& serverName, unsigned short port)
    : basic_exception("Server Connection is closed [" + serverName + "]", serverName, port)
{}
TServer::connection_closed::~connection_closed() noexcept = default;

// Derives from std::runtime_error directly and knows the command but no server, so a handler for
// basic_exception does not catch it.
TServer::invalid_answer::invalid_answer(const std::string& commandName)
    : std::runtime_error("Bad answer for command [" + commandName + "]"), m_sCommandName(commandName)
{}
TServer::invalid_answer::~invalid_answer() noexcept = default;

// A std::invalid_argument, unlike the other two queue exceptions, which are std::runtime_error; a
// handler for runtime_error lets this one pass.
TQueue::invalid_queue_name::invalid_queue_name(const std::string& queueName)
    : std::invalid_argument("Invalid queue name [" + queueName + "]"), m_sQueueName(queueName)
{}
TQueue::invalid_queue_name::~invalid_queue_name() noexcept = default;

TQueue::queue_is_full::queue_is_full(const std::string& queueName)
    : std::runtime_error("Queue [" + queueName + "]" + " is full"), m_sQueueName(queueName)
{}
TQueue::queue_is_full::~queue_is_full() noexcept = default;

TQueue::queue_timeout::queue_timeout(const std::string& queueName)
    : std::runtime_error("Timeout on queue [" + queueName + "]"), m_sQueueName(queueName)
{}
TQueue::queue_timeout::~queue_timeout() noexcept = default;

// ---------------------------------------------------------------------------
// Connect sequence

void RegisterChannel(TChannel& channel, int32_t readLimit)
{
    // Registering is the first exchange on a new channel, and MakeChannel hands the channel out
    // only after it succeeded. An answer other than Success is taken as a version conflict,
    // whatever the code.
    try {
        Register::TRequest request;
        request.Version = ProtocolVersion;
        Register::TAnswer answer;
        SendCommand(channel, CommandNames[cmdRegister], request, answer, readLimit);
        if (answer.Return != Success)
            throw TServer::incompatible_version(channel.GetName(), channel.GetPort(), answer.ServerVersion);
    } catch (const TChannel::channel_lost&) {
        throw TServer::connection_closed(channel.GetName(), channel.GetPort());
    } catch (const TServer::incompatible_version& e) {
        HV_TRACE('X', e.what());
        throw;
    }
}

const char* const ReadLimitSetting = "CORVANE_HOPPER_READ_LIMIT";

int32_t ReadLimitFromSetting()
{
    const std::string text = GetSetting(ReadLimitSetting, "");
    if (text.empty())
        return DefaultReadLimitMs;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error must be
    // removed first.
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    // The whole text must be one number from 1 to INT32_MAX: "30000" is taken, while "30s" stops
    // at the s, and "0" and "-5" are out of range, so these give the default.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value <= 0 || value > INT32_MAX) {
        HV_TRACE('W', ReadLimitSetting << " = " << text << " is no time in milliseconds; using "
                                       << DefaultReadLimitMs);
        return DefaultReadLimitMs;
    }
    return static_cast<int32_t>(value);
}

// The event's counter starts at 0, which leaves the descriptor unreadable, so waits that watch it
// go on until Signal adds to it.
AbortEvent::AbortEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AbortEvent::~AbortEvent()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void AbortEvent::Signal()
{
    // The flag is set before the write, so a thread woken by the event already finds IsSignalled
    // true. Nothing here takes the signal back, so an aborted object stays aborted.
    m_bSignalled.store(true, std::memory_order_release);
    uint64_t one = 1;
    // Adding 1 makes the descriptor readable, which ends the waits that watch it. The result is
    // not used, since the flag alone already refuses later commands.
    ssize_t r = ::write(m_fd, &one, sizeof one);
    (void)r;
}

std::unique_ptr<TChannel> MakeChannel(const TServer::Impl& server, const std::string& name,
                                      unsigned short port, int abortFd)
{
    try {
        // The unique_ptr deletes the half-made channel when a later step throws. Abort event and
        // write limit have to be set before Connect, and registering needs the connection, so the
        // order of these steps matters.
        std::unique_ptr<TChannel> channel(new TChannel(name, port));
        channel->SetAbortEvent(abortFd);
        // The limit for reading an answer also serves as the limit for a blocked write.
        channel->SetWriteLimit(server.m_iReadLimit);
        channel->Connect(server.m_iTimeout);
        RegisterChannel(*channel, server.m_iReadLimit);
        return channel;
    } catch (const TServer::incompatible_version&) {
        // Passed on unchanged, so the caller can tell a server of the wrong version from one that
        // cannot be reached.
        throw;
    } catch (const std::exception& e) {
        HV_TRACE('X', "MakeChannel (" << ServerText(name, port) << ") exception.\nReason: " << e.what());
    } catch (const EIdException& e) {
        HV_TRACE('X', "MakeChannel (" << ServerText(name, port) << ") exception.\nReason: " << e.Message());
    } catch (...) {
        HV_TRACE_AT('X', HV_SOURCE, 199,
                    "MakeChannel (" << ServerText(name, port) << ") exception. No additional information");
    }
    // The other failures, a refused connect as well as a connection lost while registering, reach
    // the caller as connection_timeout; the trace lines above keep the reason.
    throw TServer::connection_timeout(name, port);
}

TServer::Impl::Impl(int32_t timeout, const std::string& name, unsigned short port)
    : m_iTimeout(timeout), m_iReadLimit(ReadLimitFromSetting()), m_sName(name), m_wPort(port)
{
    // MakeChannel reads m_iTimeout and m_iReadLimit from this object while it is still being
    // built; the initialiser list has set both by now. A failure leaves the constructor as an
    // exception, so there is no Impl that never had a registered channel.
    m_channel = MakeChannel(*this, name, port, m_abort.Fd());
}

TServer::Impl::~Impl()
{
    // The channel was given the descriptor of m_abort, so this object's share in it goes before
    // the members are destroyed.
    m_channel.reset();
}

std::shared_ptr<TChannel> TServer::Impl::Channel()
{
    // The lock is held through a reconnect, so threads that find the channel lost at the same time
    // make one new connection, and the later ones get that one.
    std::lock_guard<std::mutex> guard(m_channelLock);
    if (m_abort.IsSignalled())
        throw connection_closed(m_sName, m_wPort);
    // The caller receives a shared_ptr and keeps it for its whole command; a reconnect by another
    // thread then replaces m_channel without deleting the channel still in use.
    if (m_channel && !m_channel->IsLost())
        return m_channel;
    // The previous connection failed: the next command connects again, so a
    // server that was restarted is reached without a new server object.  A
    // lost connection that is never remade would stop every later order
    // of the program, for good, at the first restart of the queue service.
    // A service that cannot be reached again fails the command with
    // connection_closed, as a lost connection does.
    HV_TRACE('l', "Connecting again to " << ServerText(m_sName, m_wPort));
    // Cleared first, so a failed attempt leaves no channel, and the next command tries again.
    m_channel.reset();
    try {
        m_channel = MakeChannel(*this, m_sName, m_wPort, m_abort.Fd());
    } catch (const std::exception&) {
        // Here even an incompatible version becomes connection_closed, since a command on an
        // existing server object is not expected to fail like a first connect.
        throw connection_closed(m_sName, m_wPort);
    }
    HV_TRACE('l', "Connected again to " << ServerText(m_sName, m_wPort));
    return m_channel;
}

std::shared_ptr<TChannel> TServer::Impl::CurrentChannel()
{
    // Returns the channel as it is, lost or null, without connecting; callers must test it. It
    // does wait while another thread connects again under the same lock.
    std::lock_guard<std::mutex> guard(m_channelLock);
    return m_channel;
}

void TServer::Impl::Close()
{
    // Takes no lock, because the thread to be woken may hold the channel's lock or m_channelLock
    // at that moment.
    m_abort.Signal();
}

ServerPtr_t MakeServer(const std::string& serverName, unsigned short port, int32_t timeout)
{
    return ServerPtr_t(new TServer(new TServer::Impl(timeout, serverName, port)));
}

// ---------------------------------------------------------------------------
// Server

TServer::TServer(Impl* impl) : pImpl(impl) {}

// A copy does not share the connection: it connects and registers anew with the same name, port
// and timeout. Copying can therefore block and throw like MakeServer, and closing one object
// leaves the other open.
TServer::TServer(const TServer& other)
    : pImpl(new Impl(other.pImpl->m_iTimeout, other.pImpl->m_sName, other.pImpl->m_wPort))
{}

TServer::~TServer()
{
    HV_TRACE('d', "TServer::~TServer()");
}

bool TServer::IsConnected() const
{
    // Asks the current connection only: a lost one is made again by the
    // next command, not by a question.  After a failed attempt there is
    // none.
    const std::shared_ptr<TChannel> channel = pImpl->CurrentChannel();
    return !pImpl->m_abort.IsSignalled() && channel && channel->IsConnected();
}

std::string TServer::GetName() const
{
    return pImpl->m_sName;
}

unsigned short TServer::GetPort() const
{
    return pImpl->m_wPort;
}

// Ends waits on the server's own channel and makes later commands there fail with
// connection_closed. Queues watch their own abort event, so a GetMessage that is waiting goes on,
// while PutMessage uses this channel and fails.
void TServer::Close()
{
    HV_TRACE('d', "TServer::Close()");
    pImpl->Close();
}

TQueue TServer::GetQueue(const std::string& name) const
{
    // Nothing is sent here, so a name the server does not know shows up at the first put, get or
    // peek. The false keeps the queue on the server when the object goes.
    return TQueue(new TQueue::Impl(name, pImpl, false));
}

TQueue TServer::CreateQueue(const std::string& name, int32_t capacity) const
{
    // Keeps the channel alive for the whole method, including the handlers below, which still read
    // its name and port. It stands before the try, so a connection_closed from Channel leaves
    // without the trace lines.
    std::shared_ptr<TChannel> held = pImpl->Channel();
    TChannel& channel = *held;
    const int32_t limit = pImpl->m_iReadLimit;
    try {
        Hopper::CreateQueue::TRequest request;
        request.Name = name;
        request.Capacity = capacity;
        Hopper::CreateQueue::TAnswer answer;
        SendCommand(channel, CommandNames[cmdCreateQueue], request, answer, limit);
        // A queue that already exists is refused like a bad name: every code but Success raises
        // invalid_queue_name.
        if (answer.Return != Success)
            throw TQueue::invalid_queue_name(name);
        // The true makes the returned object own the queue: its Impl sends DeleteQueue when the
        // last copy is gone. The capacity is kept for creating the queue again after a reconnect.
        return TQueue(new TQueue::Impl(name, pImpl, true, capacity));
    } catch (const TChannel::channel_lost&) {
        // This handler must come before the one for std::exception, from which channel_lost also
        // derives; otherwise the inner type would reach the caller.
        throw connection_closed(channel.GetName(), channel.GetPort());
    } catch (const std::exception& e) {
        HV_TRACE('X', "CreateQueue (" << name << ") exception.\nReason: " << e.what());
        throw;
    } catch (const EIdException& e) {
        HV_TRACE('X', "CreateQueue (" << name << ") exception.\nReason: " << e.Message());
        throw;
    } catch (...) {
        HV_TRACE_AT('X', HV_SOURCE, 280, "CreateQueue (" << name << ") exception. No additional information");
        throw;
    }
}

void TServer::DeleteQueue(const std::string& name) const
{
    std::shared_ptr<TChannel> held = pImpl->Channel();
    TChannel& channel = *held;
    const int32_t limit = pImpl->m_iReadLimit;
    try {
        Hopper::DeleteQueue::TRequest request;
        request.Name = name;
        Hopper::DeleteQueue::TAnswer answer;
        // Sent at once and independent of queue objects; one that still refers to this name is not
        // told and meets the missing queue at its next command.
        SendCommand(channel, CommandNames[cmdDeleteQueue], request, answer, limit);
        if (answer.Return != Success)
            throw TQueue::invalid_queue_name(name);
    } catch (const TChannel::channel_lost&) {
        throw connection_closed(channel.GetName(), channel.GetPort());
    } catch (const std::exception& e) {
        HV_TRACE('X', "DeleteQueue (" << name << ") exception.\nReason: " << e.what());
        throw;
    } catch (const EIdException& e) {
        HV_TRACE('X', "DeleteQueue (" << name << ") exception.\nReason: " << e.Message());
        throw;
    } catch (...) {
        HV_TRACE_AT('X', HV_SOURCE, 313, "DeleteQueue (" << name << ") exception. No additional information");
        throw;
    }
}

std::vector<TQueueProperties> TServer::GetQueueList() const
{
    std::shared_ptr<TChannel> held = pImpl->Channel();
    TChannel& channel = *held;
    const int32_t limit = pImpl->m_iReadLimit;
    try {
        Hopper::GetQueueList::TRequest request;
        Hopper::GetQueueList::TAnswer answer;
        SendCommand(channel, CommandNames[cmdGetQueueList], request, answer, limit);
        // The entries are copied out of the answer, so the list shows the counts at the time of
        // the answer and does not follow later changes.
        std::vector<TQueueProperties> list;
        list.reserve(answer.Queue.size());
        for (const auto& entry : answer.Queue)
            list.push_back(
                TQueueProperties(new TQueueProperties::Impl(entry.Name, entry.MessageCount, entry.Capacity)));
        return list;
    } catch (const TChannel::channel_lost&) {
        throw connection_closed(channel.GetName(), channel.GetPort());
    } catch (const std::exception& e) {
        HV_TRACE('X', "GetQueueList exception.\nReason: " << e.what());
        throw;
    } catch (const EIdException& e) {
        HV_TRACE('X', "GetQueueList exception.\nReason: " << e.Message());
        throw;
    } catch (...) {
        HV_TRACE_AT('X', HV_SOURCE, 353, "GetQueueList exception. No additional information");
        throw;
    }
}

// ---------------------------------------------------------------------------
// Queues

TQueue::Impl::Impl(const std::string& name, const boost::shared_ptr<TServer::Impl>& server,
                   bool deleteOnRelease, int32_t capacity)
    : m_sName(name), m_bDeleteOnRelease(deleteOnRelease), m_iCapacity(capacity), m_server(server)
{
    // The shared pointer keeps the server's implementation and its channel alive for this queue
    // even after the TServer object is gone; the methods use it without a test, hence the check
    // here.
    HV_ASSERT_AT(m_server, "Server", "HopperServerImpl", 66);
}

TQueue::Impl::~Impl()
{
    // Built before the try block because two of the handlers print it.
    const std::string server = ServerText(m_server->m_sName, m_server->m_wPort);
    // No exception may leave a destructor, so failures are only traced, and the queue then stays
    // on the server.
    try {
        if (m_bDeleteOnRelease) {
            // The server's channel is used, not the queue's own, so the queue is deleted even
            // after TQueue::Close. After TServer::Close this call throws connection_closed
            // instead.
            std::shared_ptr<TChannel> channel = m_server->Channel();
            Hopper::DeleteQueue::TRequest request;
            request.Name = m_sName;
            Hopper::DeleteQueue::TAnswer answer;
            SendCommand(*channel, CommandNames[cmdDeleteQueue], request, answer, m_server->m_iReadLimit);
            HV_VERIFY_AT(answer.Return == Success, "answer.Return == Success", HV_SOURCE, 413);
        }
    } catch (const TChannel::channel_lost&) {
        HV_TRACE('X', "Connection lost for " << server);
    } catch (const TServer::connection_closed&) {
        HV_TRACE('X', "Connection lost for " << server);
    } catch (const std::exception& e) {
        HV_TRACE('X', e.what());
    } catch (const EIdException& e) {
        HV_TRACE('X', e.Message());
    } catch (...) {
        HV_TRACE_AT('X', HV_SOURCE, 430, "Unhandled exception in TQueue::~TQueue()");
    }
    m_channel.reset();
}

TChannel& TQueue::Impl::GetChannel()
{
    // Guards the making of the channel, so two threads reading from one queue share a single
    // connection.
    std::lock_guard<std::mutex> guard(m_channelCreation);
    if (m_abort.IsSignalled())
        throw TServer::connection_closed(m_server->m_sName, m_server->m_wPort);
    if (!m_channel || m_channel->IsLost()) {
        // Also when an earlier attempt to connect failed: the server may
        // have been restarted meanwhile.
        const bool again = m_bHadChannel;
        m_channel.reset();
        if (again)
            HV_TRACE('l', "Queue [" << m_sName << "] connecting again to "
                                    << ServerText(m_server->m_sName, m_server->m_wPort));
        // Set before the attempt, while m_bWasConnected is set after it. After a failed first
        // connect the next call is traced as a repeat, yet its failure still arrives as
        // connection_timeout or incompatible_version.
        m_bHadChannel = true;
        if (!m_bWasConnected) {
            m_channel = MakeChannel(*m_server, m_server->m_sName, m_server->m_wPort, m_abort.Fd());
        } else {
            // Connected again for the same reason as the server's channel
            // (TServer::Impl::Channel); a queue whose connection was lost
            // and cannot be made again fails with connection_closed, not
            // with the failures of its first connect.
            try {
                m_channel = MakeChannel(*m_server, m_server->m_sName, m_server->m_wPort, m_abort.Fd());
            } catch (const std::exception&) {
                throw TServer::connection_closed(m_server->m_sName, m_server->m_wPort);
            }
        }
        m_bWasConnected = true;
        // A queue this object created may be gone after a server restart. One from GetQueue
        // belongs to somebody else and is not created again.
        if (again && m_bDeleteOnRelease)
            m_bRecreate = true;
    }
    // Tested outside the connect branch, so a creation that failed is tried again at the next read
    // even though the channel itself is fine.
    if (m_bRecreate)
        Recreate();
    return *m_channel;
}

void TQueue::Impl::Recreate()
{
    // A server that was restarted has forgotten the queue this program
    // created: it is created again, with its capacity (one that is still
    // there answers "QueueAlreadyExist", which is as good).  The server's
    // own connection may only now turn out to be lost: then once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            // In the first round this may be an old connection whose loss has not been noticed.
            // The failed exchange marks it as lost, so Channel connects again in the second round.
            std::shared_ptr<TChannel> server = m_server->Channel();
            Hopper::CreateQueue::TRequest request;
            request.Name = m_sName;
            request.Capacity = m_iCapacity;
            Hopper::CreateQueue::TAnswer answer;
            SendCommand(*server, CommandNames[cmdCreateQueue], request, answer, m_server->m_iReadLimit);
            if (answer.Return == Success)
                HV_TRACE('l', "Queue [" << m_sName << "] created again");
            // Cleared after any answer that could be read, whatever its code, so a refusal is not
            // repeated at each read.
            m_bRecreate = false;
            return;
        } catch (const TChannel::channel_lost&) {
            continue;
        } catch (const std::exception& e) {
            HV_TRACE('X', "Queue [" << m_sName << "] not created again.\nReason: " << e.what());
            // The flag stays set for a later try. The error is not passed on; the read that
            // follows reports a missing queue through its own return code.
            return;
        }
    }
    HV_TRACE('X', "Queue [" << m_sName << "] not created again: the connection is lost");
}

void TQueue::Impl::Close()
{
    m_abort.Signal();
}

void TQueue::Impl::CheckReturn(int returnCode, const char* command) const
{
    // Turns the codes of put, get and peek into exceptions, so the callers go on only after
    // Success.
    switch (returnCode) {
    case Success: return;
    case QueueDoesNotExist: throw invalid_queue_name(m_sName);
    case QueueIsFull: throw queue_is_full(m_sName);
    case Timeout: throw queue_timeout(m_sName);
    default:
        // "QueueAlreadyExist", "IncompatibleVersion": no answer to a put, get
        // or peek that did its work.
        HV_TRACE('X', "Unexpected return code [" << ReturnCodeName(returnCode) << "] for command [" << command
                                                 << "] on queue [" << m_sName << "]");
        throw TServer::invalid_answer(command);
    }
}

std::string TQueue::Impl::Read(const char* command, int32_t timeout)
{
    Message::TRequest request;
    request.Queue = m_sName;
    request.Timeout = timeout;
    TChannel& channel = GetChannel();
    // The service answers a wait when it ends: the read limit comes on top
    // of it.  A wait without limit is what the caller asked for; a peer that
    // is gone without a word still ends it through the connection's probes.
    const int64_t limit = static_cast<int64_t>(timeout) + m_server->m_iReadLimit;
    const int32_t readLimit = timeout < 0 ? -2 : limit > INT32_MAX ? INT32_MAX : static_cast<int32_t>(limit);
    try {
        Message::TAnswer answer;
        SendCommand(channel, command, request, answer, readLimit);
        CheckReturn(answer.Return, command);
        // A member of a local object is not moved by a plain return, so the move saves copying a
        // possibly large body.
        return std::move(answer.Body);
    } catch (const TChannel::channel_lost&) {
        throw TServer::connection_closed(channel.GetName(), channel.GetPort());
    }
}

TQueue::TQueue() = default;

TQueue::TQueue(Impl* impl) : pImpl(impl) {}

TQueue::~TQueue() = default;

void TQueue::PutMessage(const std::string& message)
{
    // A default-constructed TQueue has no Impl; it can be assigned to, but its methods stop at
    // this assertion.
    HV_FATAL_ASSERT(pImpl.get(), "pImpl.get()");
    // Puts go through the server's channel, so a reader waiting on this queue's own channel does
    // not delay them. They share that channel with the other commands of the same server object.
    std::shared_ptr<TChannel> held = pImpl->m_server->Channel();
    TChannel& channel = *held;
    try {
        Hopper::PutMessage::TRequest request;
        request.Queue = pImpl->m_sName;
        request.Body = message;
        Hopper::PutMessage::TAnswer answer;
        SendCommand(channel, CommandNames[cmdPutMessage], request, answer, pImpl->m_server->m_iReadLimit);
        pImpl->CheckReturn(answer.Return, CommandNames[cmdPutMessage]);
    } catch (const TChannel::channel_lost&) {
        throw TServer::connection_closed(channel.GetName(), channel.GetPort());
    }
}

std::string TQueue::GetMessage(int32_t timeout) const
{
    HV_FATAL_ASSERT(pImpl.get(), "pImpl.get()");
    return pImpl->Read(CommandNames[cmdGetMessage], timeout);
}

std::string TQueue::PeekMessage(int32_t timeout) const
{
    HV_FATAL_ASSERT(pImpl.get(), "pImpl.get()");
    return pImpl->Read(CommandNames[cmdPeekMessage], timeout);
}

// Ends a GetMessage or PeekMessage that waits in another thread, and later ones fail with
// connection_closed. PutMessage still works, since it runs over the server's channel.
void TQueue::Close()
{
    HV_FATAL_ASSERT(pImpl.get(), "pImpl.get()");
    HV_TRACE('d', "TQueue::Close() [" << pImpl->m_sName << "]");
    pImpl->Close();
}

std::string TQueue::GetName() const
{
    HV_FATAL_ASSERT(pImpl.get(), "pImpl.get()");
    return pImpl->m_sName;
}

// Takes over the Impl that GetQueueList filled; the getters below read those stored values and
// send nothing.
TQueueProperties::TQueueProperties(Impl* impl) : pImpl(impl) {}

TQueueProperties::~TQueueProperties() = default;

std::string TQueueProperties::GetName() const
{
    return pImpl->m_sName;
}

int32_t TQueueProperties::GetMessageCount() const
{
    return pImpl->m_iMessageCount;
}

int32_t TQueueProperties::GetCapacity() const
{
    return pImpl->m_iCapacity;
}

} // namespace Hopper
} // namespace HarlVontar
