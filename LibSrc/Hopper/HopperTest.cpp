/*
 * Runs the queue client against the real message-queue service as a Boost.Test suite: connecting,
 * creating and listing queues, moving messages between threads, and losing the service during a
 * waiting get. The suite's constructor binds the scenarios to one shared object, and most of them
 * begin by starting the service and retrying the connect until it accepts. Worker threads do not
 * touch the framework's log; they collect failures and messages, which the scenario reads after
 * joining them. An exception that a scenario expects ends it quietly, while the others pass
 * through a common handler that turns them into a test failure. Queue names are fixed and list
 * sizes are checked exactly, so queues of another client on the same service can make scenarios
 * fail.
 */
#include "LibSrc/Hopper/HopperTest.h"

#include "LibSrc/Hopper/Hopper.h"
#include "LibSrc/Hopper/HopperServerImpl.h"

#include "SharedUnit/Common/Hvsdebug.h"
#include "SharedUnit/Common/ServiceManager.h"
#include "SharedUnit/Common/Thread.h"

#include <boost/bind/bind.hpp>
#include <boost/test/execution_monitor.hpp>
#include <boost/shared_ptr.hpp>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace HarlVontar {
namespace Hopper {

namespace {

const char* const HV_SOURCE = "HopperTest";
const char* const ServiceName = "SorrelMqServer";
// In milliseconds, for one connect attempt; ConnectToStartedService may make many of them within
// ServiceStartBound.
const int32_t ConnectTimeout = 5000;
// Every wait of the scenarios is bounded: a worker that has not ended by then
// is released by stopping the service, and the scenario fails.
const DWORD WorkerTimeoutMs = 120000;
// A service that was just started takes a moment before it accepts.
const auto ServiceStartBound = std::chrono::seconds(20);

void Pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// Search predicate over queue-list entries: the name, exactly.
class property_has_name {
public:
    explicit property_has_name(const std::string& name) : m_sName(name) {}
    bool operator()(const TQueueProperties& p) const { return p.GetName() == m_sName; }

private:
    std::string m_sName;
};

// Failures seen on a worker thread, reported by the scenario's thread once
// the worker has been joined (the test framework's log is not thread-safe).
class TWorkerReport {
public:
    void Fail(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failures.push_back(text);
    }
    // Returns a copy made under the lock, so the caller can walk the list without holding it.
    std::vector<std::string> Failures() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_failures;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_failures;
};

// The name and namespace must stay as they are: TServer names this class as a friend, which is
// what lets test_invalid_command reach pImpl. For the same reason it cannot move into the unnamed
// namespace.
class TTest {
public:
    class ListeningThread : public Thread {
    public:
        explicit ListeningThread(TQueue& queue) : Thread("TTest::ListeningThread"), m_queue(queue) {}
        // The join belongs in this destructor and not in the base's: Run uses the members below,
        // which are gone by the time a base destructor runs.
        ~ListeningThread() override { StopAndJoin(); }
        void Run() override;

        TWorkerReport report;
        std::vector<std::string> received; // read by the scenario after the join
        // Set by the connection_closed handler alone, so that the stop scenario can tell that
        // ending from other failures. Like received it has no lock and is read after the join.
        bool connectionClosed = false;

    private:
        // A reference, not a handle of its own: the queue must be declared before the thread, so
        // that the thread is joined before the queue goes.
        TQueue& m_queue;
    };

    class SendingThread : public Thread {
    public:
        SendingThread(TQueue& queue, const std::string& text) : m_queue(queue), m_sText(text) {}
        ~SendingThread() override { StopAndJoin(); }
        void Run() override;

        TWorkerReport report;
        int sent = 0;

    private:
        TQueue& m_queue;
        std::string m_sText;
    };

    void test_connection_failure();
    void test_sendreceive_sameconnection();
    void test_create_queue_clash();
    void test_full_scenario();
    void test_bad_service_name();
    void test_concurrent_sendreceive();
    void test_getqueuelist_1000queues();
    void test_stopserverwhilewaitingformessages();
    void test_invalid_command();

    static ServerPtr_t Connect();
    static ServerPtr_t ConnectToStartedService();

private:
    static void Join(Thread& worker, TServiceManager* service);
    static void Report(const TWorkerReport& report);
};

// A stop request is noticed between two messages only, because GetMessage(-1) waits without limit;
// the ordinary way to end the loop is to put "<Shutdown/>". That text is stored before the break,
// so it counts as the last received message. The connection_closed handler has to come before the
// one for std::exception, its base, or connectionClosed would never be set. The final catch (...)
// keeps other exceptions from leaving the thread.
void TTest::ListeningThread::Run()
{
    try {
        HV_TRACE('I', "ListeningThread is running");
        while (!IsStopRequested()) {
            std::string text = m_queue.GetMessage(-1);
            HV_TRACE('d', text);
            received.push_back(text);
            if (text == "<Shutdown/>")
                break;
        }
        HV_TRACE('I', "ListeningThread is terminated");
    } catch (const TServer::connection_closed& e) {
        connectionClosed = true;
        report.Fail(std::string("Listening failure (GetMessage())\nReason: ") + e.what());
    } catch (const EIdException& e) {
        report.Fail("Listening failure (GetMessage())\nReason: " + e.Message());
    } catch (const std::exception& e) {
        report.Fail(std::string("Listening failure (GetMessage())\nReason: ") + e.what());
    } catch (...) {
        report.Fail("Listening failure (GetMessage()): No Additional information");
    }
}

void TTest::SendingThread::Run()
{
    try {
        HV_TRACE('I', "SendingThread is running");
        // The counter is lowered before the test, so the body runs for 999 down to 1: 999
        // messages, not 1000. The concurrent scenario's totals depend on this.
        for (int counter = 1000; --counter > 0;) {
            m_queue.PutMessage(m_sText);
            ++sent;
            // Gives up the processor after each put, so that the two senders are more likely to
            // interleave their messages.
            sched_yield();
        }
        HV_TRACE('I', "SendingThread is terminated");
    } catch (const std::exception& e) {
        report.Fail(std::string("Sending failure\nReason: ") + e.what());
    }
}

ServerPtr_t TTest::Connect()
{
    return MakeServer(GetLocalComputerName(), GetServerPortFromRegistry(), ConnectTimeout);
}

// Only connection_timeout is retried; a refused version, for example, leaves at once. The bound is
// tested after a failed attempt, so at least one attempt is made, and one begun shortly before the
// bound still runs to its end. The last time-out is rethrown unchanged.
ServerPtr_t TTest::ConnectToStartedService()
{
    const auto end = std::chrono::steady_clock::now() + ServiceStartBound;
    for (;;) {
        try {
            return Connect();
        } catch (const TServer::connection_timeout&) {
            if (std::chrono::steady_clock::now() > end)
                throw;
        }
        Pause(100);
    }
}

// Returns normally only if the worker ended within the first wait. Otherwise the scenario fails
// even if stopping the service does release the worker, after up to 120 s + 120 s in the two
// waits. With a null service there is nothing to stop and the second wait is simply more time.
// Call it before reading the worker's results.
void TTest::Join(Thread& worker, TServiceManager* service)
{
    if (worker.Wait(WorkerTimeoutMs))
        return;
    // Release a worker stuck in a get by taking its connection away.
    if (service)
        service->Stop();
    worker.Wait(WorkerTimeoutMs);
    BOOST_FAIL(std::string("Thread ") + worker.GetName() + " did not end in time");
}

void TTest::Report(const TWorkerReport& report)
{
    for (const auto& failure : report.Failures())
        BOOST_ERROR(failure);
}

// The handlers of a scenario's guarded block, called from its catch (...):
// a failed check of the framework passes through unchanged, a standard
// exception fails with its text (after the prefix), anything else with
// "Unhandled exception".
[[noreturn]] void ReportCurrentException(const std::string& prefix, bool libraryExceptions)
{
    // Rethrowing the exception in flight lets one function sort it by type; outside a handler this
    // throw would terminate the program. BOOST_FAIL throws execution_aborted, which the sibling
    // handlers here do not catch, so it leaves the function and passes unchanged through any outer
    // guard that calls this again.
    try {
        throw;
    } catch (const ::boost::execution_aborted&) {
        throw;
    } catch (const EIdException& e) {
        // Without libraryExceptions the message of an EIdException is dropped and the general text
        // is used; the queue-list scenario passes true to get the message.
        if (!libraryExceptions)
            BOOST_FAIL("Unhandled exception");
        BOOST_FAIL(prefix + e.Message());
    } catch (const std::exception& e) {
        BOOST_FAIL(prefix + e.what());
    } catch (...) {
        BOOST_FAIL("Unhandled exception");
    }
    // BOOST_FAIL has already thrown by here; this line keeps the [[noreturn]] promise on every
    // path.
    throw;
}

// Begins with a catch, so it must directly follow the try block or its last handler. Handlers for
// expected exceptions go before it, since catch (...) has to be the last one.
#define HOPPER_GUARD_END                                                                                     \
    catch (...)                                                                                              \
    {                                                                                                        \
        ReportCurrentException(std::string(), false);                                                        \
    }

// The service started and a server connected to it, as most scenarios begin.
struct TSession {
    TSession() : service(ServiceName)
    {
        service.Start();
        server = TTest::ConnectToStartedService();
    }
    // Declared before server so that it is destroyed after it: the connection is released while
    // the service manager still exists.
    TServiceManager service;
    ServerPtr_t server;
};

// Passes only through connection_timeout. If the connect succeeds, BOOST_FAIL throws a different
// type, which skips that handler and reaches the guard.
void TTest::test_connection_failure()
{
    try {
        TServiceManager service(ServiceName);
        service.Stop();
        ServerPtr_t server = Connect();
        BOOST_FAIL("[Connection failure] failed");
    } catch (const TServer::connection_timeout&) {
    }
    HOPPER_GUARD_END
}

void TTest::test_sendreceive_sameconnection()
{
    try {
        TSession session;
        TServiceManager& service = session.service;
        ServerPtr_t& server = session.server;
        TQueue queue = server->CreateQueue("Queue", 0);
        ListeningThread listener(queue);
        listener.Start();
        // Gives the listener time to enter its waiting get, so that the put happens while a get is
        // pending on the same queue handle. The two do not block each other because gets use the
        // queue's own connection.
        Pause(1000);
        queue.PutMessage("Coucou les amis!");
        queue.PutMessage("<Shutdown/>");
        Join(listener, &service);
        Report(listener.report);
        BOOST_REQUIRE(listener.received == (std::vector<std::string>{"Coucou les amis!", "<Shutdown/>"}));
    }
    HOPPER_GUARD_END
}

void TTest::test_create_queue_clash()
{
    try {
        TSession session;
        ServerPtr_t& server = session.server;
        // This handle must stay alive until the second create: a created queue is deleted on the
        // server when its last handle goes, and the name would then be free again.
        TQueue first = server->CreateQueue("Queue1", 0);
        std::vector<TQueueProperties> queues = server->GetQueueList();
        auto p = std::find_if(queues.begin(), queues.end(), property_has_name("Queue1"));
        BOOST_REQUIRE(p != queues.end());
        TQueue second = server->CreateQueue("Queue1", 0);
        BOOST_FAIL("[Create Queue Clash] failed");
    } catch (const TQueue::invalid_queue_name&) {
    }
    HOPPER_GUARD_END
}

void TTest::test_full_scenario()
{
    try {
        TSession session;
        ServerPtr_t& server = session.server;
        TQueue queue = server->CreateQueue("Queue", 0);
        std::vector<TQueueProperties> queues = server->GetQueueList();
        auto p = std::find_if(queues.begin(), queues.end(), property_has_name("Queue"));
        BOOST_REQUIRE(p != queues.end());

        std::vector<std::string> lines;
        bool file_is_ok = false;
        {
            // The path is relative to the working directory. file_is_ok tells a missing file,
            // which fails the scenario, from an empty one, which gives zero messages and passes.
            std::ifstream in("readme.txt");
            if (in.is_open()) {
                file_is_ok = true;
                std::string line;
                int counter = 0;
                while (std::getline(in, line)) {
                    TraceStream() << ++counter << " " << std::flush;
                    queue.PutMessage(line);
                    lines.push_back(line);
                }
                TraceStream() << std::endl;
            }
        }
        BOOST_REQUIRE(file_is_ok);

        std::vector<std::string> copied;
        {
            std::ofstream out("readme2.txt", std::ios::trunc);
            int counter = 0;
            try {
                // The loop has no count to reach: all puts are done before it starts, so the first
                // get that times out means the queue is drained. The scenario therefore always
                // waits out one full time-out at the end.
                for (;;) {
                    std::string text = queue.GetMessage(5000);
                    out << text << "\n";
                    copied.push_back(text);
                    TraceStream() << ++counter << " " << std::flush;
                }
            } catch (const TQueue::queue_timeout&) {
                TraceStream() << std::endl;
            }
        }
        // The copy holds every line, in order, each message whole.
        BOOST_REQUIRE(copied.size() == lines.size());
        BOOST_REQUIRE(copied == lines);
        // The output stream was closed at the end of its block, so its buffered lines are in the
        // file before it is read back.
        std::ifstream check("readme2.txt");
        std::vector<std::string> written;
        for (std::string line; std::getline(check, line);)
            written.push_back(line);
        BOOST_REQUIRE(written == lines);
    }
    HOPPER_GUARD_END
}

void TTest::test_bad_service_name()
{
    try {
        // The constructor itself has to reject the name; no service is started or stopped here.
        TServiceManager service("SorrelMessageQueueServer");
        BOOST_FAIL("[Bad Service Name] failed");
    } catch (const TServiceManager::invalid_name&) {
    }
    HOPPER_GUARD_END
}

void TTest::test_concurrent_sendreceive()
{
    try {
        TSession session;
        TServiceManager& service = session.service;
        ServerPtr_t& server = session.server;
        TQueue queue = server->CreateQueue("Queue", 0);
        // The texts differ in length as well as content, 32 * 7 = 224 and 48 * 7 = 336 characters,
        // so a message cut short or joined to another equals neither of them.
        std::string text1, text2;
        for (int i = 0; i < 32; ++i)
            text1 += "thread1";
        for (int i = 0; i < 48; ++i)
            text2 += "thread2";
        SendingThread sender1(queue, text1);
        SendingThread sender2(queue, text2);
        ListeningThread listener(queue);
        listener.Start();
        Pause(1000);
        sender1.Start();
        sender2.Start();
        Join(sender1, &service);
        Join(sender2, &service);
        // Put only after both senders were joined. Earlier, it could overtake remaining texts and
        // end the listener before it had received them all.
        queue.PutMessage("<Shutdown/>");
        Join(listener, &service);
        Report(sender1.report);
        Report(sender2.report);
        Report(listener.report);
        // Every text arrives whole: 999 of each, then the shutdown.
        BOOST_REQUIRE(listener.received.size() == 1999);
        BOOST_REQUIRE(std::count(listener.received.begin(), listener.received.end(), text1) == 999);
        BOOST_REQUIRE(std::count(listener.received.begin(), listener.received.end(), text2) == 999);
        BOOST_REQUIRE(listener.received.back() == "<Shutdown/>");
    }
    HOPPER_GUARD_END
}

void TTest::test_getqueuelist_1000queues()
{
    try {
        // No TSession here: the scenario does not start the service itself, so one must already be
        // running or begin to accept within ServiceStartBound.
        ServerPtr_t server = ConnectToStartedService();
        {
            // Keeps the 1000 queues alive for the first list. Leaving the block drops the last
            // handles, which deletes the queues on the server, and the second list checks exactly
            // that.
            std::vector<TQueue> handles;
            try {
                for (int i = 0; i < 1000; ++i)
                    handles.push_back(server->CreateQueue("Queue_" + std::to_string(i), 0));
                std::vector<TQueueProperties> queues = server->GetQueueList();
                // clang-format off
                BOOST_REQUIRE(queues.size()==1000);
                // clang-format on
            } catch (...) {
                // The failure raised here also passes the outer handler, which lets
                // execution_aborted through, so the prefix is not added twice.
                ReportCurrentException("Explanation : ", true);
            }
        }
        std::vector<TQueueProperties> queues = server->GetQueueList();
        BOOST_REQUIRE(queues.empty());
    } catch (...) {
        ReportCurrentException("Explanation : ", true);
    }
}

void TTest::test_stopserverwhilewaitingformessages()
{
    try {
        TSession session;
        TServiceManager& service = session.service;
        ServerPtr_t& server = session.server;
        TQueue queue = server->CreateQueue("Queue", 0);
        ListeningThread listener(queue);
        listener.Start();
        // The listener must already be waiting in its get when the service stops, as the scenario
        // is about a get that is interrupted.
        Pause(5000);
        service.Stop();
        Pause(10000);
        Join(listener, &service);
        // The client behaves correctly when the waiting get ends with the
        // closed connection, and with nothing else.
        if (!listener.connectionClosed)
            Report(listener.report);
        // The listener records a failure text for connection_closed too. The report is therefore
        // logged only when the flag is not set; otherwise the expected ending would count as an
        // error.
        BOOST_REQUIRE(listener.connectionClosed);
    }
    HOPPER_GUARD_END
}

void TTest::test_invalid_command()
{
    try {
        TSession session;
        ServerPtr_t& server = session.server;
        TInvalidRequest request;
        TInvalidAnswer answer;
        // Goes below the public interface: the exchange runs on the server's own channel under the
        // create-queue command's name, but with the invalid request and answer types. Only
        // invalid_answer passes.
        SendCommand(*server->pImpl->Channel(), CommandNames[cmdCreateQueue], request, answer);
        BOOST_FAIL("[Test invalid command] failed");
    } catch (const TServer::invalid_answer&) {
    }
    HOPPER_GUARD_END
}

#undef HOPPER_GUARD_END

namespace {

// The bound function holds a copy of the shared_ptr, so the TTest object lives as long as a test
// case that uses it. The case is allocated with new because the suite takes test units by raw
// pointer.
void AddCase(TTestSuite& suite, const boost::shared_ptr<TTest>& instance, void (TTest::*member)(),
             const char* name)
{
    suite.add(new boost::unit_test::test_case(name, __FILE__, __LINE__, boost::bind(member, instance)));
}

} // namespace

TTestSuite::TTestSuite() : boost::unit_test::test_suite("Hopper Communication Test Suite", __FILE__, __LINE__)
{
    // One object serves all cases. TTest has no data members, so nothing carries over between
    // scenarios through it; what they do share is the state of the service.
    boost::shared_ptr<TTest> instance(new TTest);
    AddCase(*this, instance, &TTest::test_connection_failure, "&TTest::test_connection_failure");
    AddCase(*this, instance, &TTest::test_sendreceive_sameconnection,
            "&TTest::test_sendreceive_sameconnection");
    AddCase(*this, instance, &TTest::test_create_queue_clash, "&TTest::test_create_queue_clash");
    AddCase(*this, instance, &TTest::test_full_scenario, "&TTest::test_full_scenario");
    AddCase(*this, instance, &TTest::test_bad_service_name, "&TTest::test_bad_service_name");
    AddCase(*this, instance, &TTest::test_concurrent_sendreceive, "&TTest::test_concurrent_sendreceive");
    AddCase(*this, instance, &TTest::test_getqueuelist_1000queues, "&TTest::test_getqueuelist_1000queues");
    AddCase(*this, instance, &TTest::test_stopserverwhilewaitingformessages,
            "&TTest::test_stopserverwhilewaitingformessages");
    AddCase(*this, instance, &TTest::test_invalid_command, "&TTest::test_invalid_command");
}

TTestSuite::~TTestSuite() = default;

TTestSuite* TTestSuite::Make()
{
    return new TTestSuite;
}

} // namespace Hopper
} // namespace HarlVontar
