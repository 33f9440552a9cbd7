// Servers and queues against tools/mq_server.py on loopback.
#include "LibSrc/Hopper/HopperServerImpl.h"

#include "MqServer.h"
#include "TestSupport.h"

#include "SharedUnit/Common/Hvsassert.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

using namespace HarlVontar::Hopper;
using hoppertest::MqServer;
using hoppertest::TraceCapture;

namespace {

using hoppertest::ExceptionText;
using hoppertest::FreePort;

const char* const Host = "127.0.0.1";
// The exact text expected in the log as the first request on a connection.
const std::string RegisterText = "<Register Version=\"1.5\"/>";

// Compares the logged traffic connection by connection. The log numbers them from 1 in the order
// they were opened: the server's own, the one the queue opens for its first get, and the one of
// the copied TServer.
TEST(ServerTest, RegisterIsTheFirstMessageOfEveryConnection)
{
    MqServer mq;
    {
        ServerPtr_t server = MakeServer(Host, mq.Port(), 5000);
        EXPECT_TRUE(server->IsConnected());
        EXPECT_EQ(Host, server->GetName());
        EXPECT_EQ(mq.Port(), server->GetPort());
        TQueue q = server->CreateQueue("q1", 100);
        q.PutMessage("hello");
        EXPECT_EQ("hello", q.GetMessage(1000));
        // A copied TServer does not share the connection of the original; it opens and registers
        // its own, which appears as number 3 below.
        TServer copy(*server);
        EXPECT_TRUE(copy.IsConnected());
        EXPECT_TRUE(copy.GetQueueList().size() == 1);
    }
    // Leaving the block closes all three connections. Waiting for the three close events makes
    // sure that the last DeleteQueue is in the log before it is read.
    ASSERT_TRUE(mq.WaitForLog("close", 3));
    auto server = mq.Messages(1);
    // Fatal on failure, because the indexing below would otherwise run past the end.
    ASSERT_GE(server.size(), 4u);
    EXPECT_EQ(RegisterText, server[0]);
    EXPECT_EQ("<CreateQueue Name=\"q1\" Capacity=\"100\"/>", server[1]);
    EXPECT_EQ("<PutMessage Queue=\"q1\">hello</PutMessage>", server[2]);
    // q is destroyed before server, so its DeleteQueue still goes out on the server's connection.
    EXPECT_EQ("<DeleteQueue Name=\"q1\"/>", server.back());
    // The queue's own connection for gets, and the copy's connection.
    auto reader = mq.Messages(2);
    ASSERT_EQ(2u, reader.size());
    EXPECT_EQ(RegisterText, reader[0]);
    EXPECT_EQ("<GetMessage Queue=\"q1\" Timeout=\"1000\"/>", reader[1]);
    auto copy = mq.Messages(3);
    ASSERT_EQ(2u, copy.size());
    EXPECT_EQ(RegisterText, copy[0]);
    EXPECT_EQ("<GetQueueList/>", copy[1]);
}

// Follows the ownership of a created queue: its copies share one release, and DeleteQueue is sent
// once, when the last of them goes. Handles from GetQueue take no part in this.
TEST(ServerTest, QueueLifeCycle)
{
    MqServer mq;
    ServerPtr_t server = MakeServer(Host, mq.Port(), 5000);
    EXPECT_TRUE(server->GetQueueList().empty());
    {
        TQueue created = server->CreateQueue("Life", 10);
        EXPECT_EQ("Life", created.GetName());
        created.PutMessage("<Order Id=\"1\"/>");
        created.PutMessage("a < b");
        auto list = server->GetQueueList();
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ("Life", list[0].GetName());
        EXPECT_EQ(2, list[0].GetMessageCount());
        EXPECT_EQ(10, list[0].GetCapacity());

        // Peek leaves the message at the head, so the get that follows must return the same one.
        EXPECT_EQ("<Order Id=\"1\"/>", created.PeekMessage(1000));
        EXPECT_EQ("<Order Id=\"1\"/>", created.GetMessage(1000));
        EXPECT_EQ("a < b", created.GetMessage(1000));
        EXPECT_EQ(0, server->GetQueueList()[0].GetMessageCount());

        TQueue copy1 = created;
        TQueue copy2;
        copy2 = copy1;
        {
            // A handle from GetQueue deletes nothing when it goes.
            TQueue other = server->GetQueue("Life");
            other.PutMessage("x");
        }
        // Despite its name this is a copy. The three other handles are emptied next, and the queue
        // must survive because this one still refers to it.
        TQueue moved = copy2;
        created = TQueue();
        copy1 = TQueue();
        copy2 = TQueue();
        EXPECT_EQ(1u, server->GetQueueList().size());
        EXPECT_EQ("x", moved.GetMessage(1000));
    }
    // The last handle of the created queue deleted it.
    EXPECT_TRUE(server->GetQueueList().empty());
    // Each comparison adds 0 or 1, so a release sent by more than one of the four handles would
    // show up as a count above 1.
    int deletes = 0;
    for (const auto& m : mq.Messages(1))
        deletes += m == "<DeleteQueue Name=\"Life\"/>";
    EXPECT_EQ(1, deletes);

    // A created queue deleted by hand: its release only verifies the answer.
    TQueue made = server->CreateQueue("Explicit", 1);
    server->DeleteQueue("Explicit");
    // Starts after the explicit delete, so the trace holds only what the release of the handle
    // writes.
    TraceCapture trace;
    EXPECT_NO_THROW(made = TQueue());
    // The expected text includes the source position of the check, so an edit to HopperServer that
    // moves the check needs this text changed as well.
    EXPECT_TRUE(
        trace.Contains("Verification failed: answer.Return == Success, file:HopperServer , line 413 .\n"));
}

TEST(ServerTest, DeleteQueueOfAMissingQueueRaisesInvalidName)
{
    MqServer mq;
    ServerPtr_t server = MakeServer(Host, mq.Port(), 5000);
    TraceCapture trace;
    EXPECT_EQ("Invalid queue name [nosuch]",
              ExceptionText<TQueue::invalid_queue_name>([&] { server->DeleteQueue("nosuch"); }));
    EXPECT_TRUE(trace.Contains("DeleteQueue (nosuch) exception.\nReason: Invalid queue name [nosuch]"));
    // GetQueue does not ask the server whether the name exists: the queue is created only by the
    // next statement. The handle owns nothing, so it does not keep that queue alive.
    TQueue q = server->GetQueue("Manual");
    server->CreateQueue("Manual", 5); // its handle goes at once and deletes it again
    EXPECT_TRUE(server->GetQueueList().empty());
}

// Gets run on the queue's own connection and puts on the server's. On a shared connection the put
// would have to wait for the answer to a get that has no time limit.
TEST(ServerTest, PutWhileAnotherThreadWaitsInGetCompletesAtOnce)
{
    MqServer mq;
    ServerPtr_t server = MakeServer(Host, mq.Port(), 5000);
    TQueue own = server->CreateQueue("Own", 100);
    TQueue writer = own;
    auto reader = std::async(std::launch::async, [&] { return own.GetMessage(-1); });
    // Wait until the get has reached the server; otherwise the put could come first and the test
    // would pass without any overlap.
    ASSERT_TRUE(mq.WaitForLog("<GetMessage Queue=\"Own\" Timeout=\"-1\"/>", 1));
    auto put = std::async(std::launch::async, [&] { writer.PutMessage("<Shutdown/>"); });
    ASSERT_EQ(std::future_status::ready, put.wait_for(std::chrono::seconds(5)));
    // get rethrows an exception from the thread, which the ready status alone would hide.
    put.get();
    ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ("<Shutdown/>", reader.get());
}

// With answers arriving in pieces, the client has to go on reading until one is complete. The
// quoted digits and the nested element must come back unchanged.
TEST(ServerTest, AnswersSplitIntoSegmentsAreReadWhole)
{
    MqServer mq({"--fault", "split"});
    ServerPtr_t server = MakeServer(Host, mq.Port(), 5000);
    TQueue q = server->CreateQueue("Split", 3);
    q.PutMessage("<Data Value=\"123456789\">text</Data>");
    EXPECT_EQ("<Data Value=\"123456789\">text</Data>", q.GetMessage(1000));
    ASSERT_EQ(1u, server->GetQueueList().size());
}

TEST(ServerTest, QueueExceptionTexts)
{
    MqServer mq;
    ServerPtr_t server = MakeServer(Host, mq.Port(), 5000);
    // With a capacity of 1, the second put is the one that must be refused.
    TQueue full = server->CreateQueue("Full", 1);
    full.PutMessage("one");
    EXPECT_EQ("Queue [Full] is full", ExceptionText<TQueue::queue_is_full>([&] { full.PutMessage("two"); }));

    TQueue empty = server->CreateQueue("Empty", 1);
    EXPECT_EQ("Timeout on queue [Empty]",
              ExceptionText<TQueue::queue_timeout>([&] { empty.GetMessage(200); }));
    EXPECT_EQ("Timeout on queue [Empty]",
              ExceptionText<TQueue::queue_timeout>([&] { empty.PeekMessage(0); }));

    // Getting a handle for an unknown name succeeds; the error comes with the first command that
    // uses it.
    TQueue missing = server->GetQueue("Missing");
    EXPECT_EQ("Invalid queue name [Missing]",
              ExceptionText<TQueue::invalid_queue_name>([&] { missing.PutMessage("x"); }));
    EXPECT_EQ("Invalid queue name [Missing]",
              ExceptionText<TQueue::invalid_queue_name>([&] { missing.GetMessage(0); }));

    // Begins only now, so that the trace checked below belongs to the second CreateQueue. An
    // existing name is reported with the same exception and text as a missing one.
    TraceCapture trace;
    EXPECT_EQ("Invalid queue name [Full]",
              ExceptionText<TQueue::invalid_queue_name>([&] { server->CreateQueue("Full", 1); }));
    EXPECT_TRUE(trace.Contains("[X] CreateQueue (Full) exception.\nReason: Invalid queue name [Full]\n"));
}

// Whatever goes wrong while connecting or registering, the caller sees one exception with one
// text. The cause is found only in the trace, so each case checks both.
TEST(ServerTest, ConnectFailuresAreConnectionTimeouts)
{
    // No server is started on this port, so this part covers a connect that fails before anything
    // is exchanged.
    const unsigned short port = FreePort();
    {
        TraceCapture trace;
        EXPECT_EQ("Cannot connect to the Sorrel Message Queue Service on server [127.0.0.1]",
                  ExceptionText<TServer::connection_timeout>([&] { MakeServer(Host, port, 2000); }));
        EXPECT_TRUE(
            trace.Contains("[X] MakeChannel (127.0.0.1:" + std::to_string(port) + ") exception.\nReason: "));
    }
    const struct {
        std::vector<std::string> args;
        std::string trace;
    } faults[] = {
        {{"--fault", "close-after-accept"}, "Reason: Server Connection is closed [127.0.0.1]"},
        {{"--fault", "lone-nul"}, "Reason: Bad answer for command [Register]"},
        {{"--fault", "wrong-root"}, "Reason: Bad answer for command [Register]"},
        {{"--fault", "oversize"}, "Reason: Server Connection is closed [127.0.0.1]"},
    };
    for (const auto& f : faults) {
        // args[0] is the option --fault, so args[1] names the fault and marks the failing case in
        // the test output.
        SCOPED_TRACE(f.args[1]);
        MqServer mq(f.args);
        TraceCapture trace;
        EXPECT_EQ("Cannot connect to the Sorrel Message Queue Service on server [127.0.0.1]",
                  ExceptionText<TServer::connection_timeout>([&] { MakeServer(Host, mq.Port(), 2000); }));
        EXPECT_TRUE(trace.Contains(f.trace)) << trace.Text();
        if (f.args[1] == "lone-nul") {
            EXPECT_TRUE(trace.Contains("[E] Invalid answer\n\n"));
        }
        // The connection made for the attempt is closed again.
        EXPECT_TRUE(mq.WaitForLog("close", 1));
    }
}

TEST(ServerTest, RefusedVersionIsIncompatibleVersion)
{
    MqServer mq({"--fault", "incompatible-version", "--server-version", "2.0"});
    // Caught by hand because the exception also carries the server version and the port, which a
    // comparison of the text alone would not cover.
    try {
        MakeServer(Host, mq.Port(), 2000);
        FAIL() << "no exception";
    } catch (const TServer::incompatible_version& e) {
        EXPECT_STREQ("Version (2.0) of server (127.0.0.1) is not compatible", e.what());
        EXPECT_EQ("2.0", e.GetServerVersion());
        EXPECT_EQ(mq.Port(), e.GetPort());
    }
    EXPECT_TRUE(mq.WaitForLog("close", 1));

    // Any version text is accepted with Success.
    MqServer other({"--server-version", ""});
    EXPECT_NO_THROW(MakeServer(Host, other.Port(), 2000));
}

TEST(ServerTest, LostServerClosesEveryLaterCommand)
{
    auto mq = std::make_unique<MqServer>();
    // Read now, since mq no longer exists when the trace is compared with the port.
    const unsigned short port = mq->Port();
    ServerPtr_t server = MakeServer(Host, port, 5000);
    // No get is made on this queue while the server runs, so its read connection does not exist
    // yet. That is why the get below fails with connection_timeout, and not with connection_closed
    // as it does for a StoppedService, whose queue has already made one.
    TQueue created = server->CreateQueue("Gone", 10);
    // Kills the process and waits for its end, so the commands below meet a connection whose other
    // side is gone.
    mq.reset();
    const std::string closed = "Server Connection is closed [127.0.0.1]";
    EXPECT_EQ(closed, ExceptionText<TServer::connection_closed>([&] { server->GetQueueList(); }));
    EXPECT_FALSE(server->IsConnected());
    EXPECT_EQ(closed, ExceptionText<TServer::connection_closed>([&] { server->CreateQueue("x", 1); }));
    EXPECT_EQ(closed, ExceptionText<TServer::connection_closed>([&] { created.PutMessage("x"); }));
    // The first get must connect and cannot.
    EXPECT_EQ("Cannot connect to the Sorrel Message Queue Service on server [127.0.0.1]",
              ExceptionText<TServer::connection_timeout>([&] { created.GetMessage(0); }));
    TraceCapture trace;
    // Releasing the created queue would normally send DeleteQueue. With the connection lost, the
    // assignment must not throw and leaves only a trace line.
    created = TQueue();
    EXPECT_TRUE(trace.Contains("[X] Connection lost for 127.0.0.1:" + std::to_string(port) + "\n"));
    // The destructor's trace line shows that this was the last reference to the TServer, and that
    // the released queue did not keep it alive.
    server.reset();
    EXPECT_TRUE(trace.Contains("[d] TServer::~TServer()"));
}

TEST(ServerTest, ServerThatNeverAnswersHoldsTheExchangeUntilTheConnectionGoes)
{
    // The second option limits the silence to GetQueueList. Register is still answered, so
    // MakeServer succeeds and only the call under test hangs.
    auto mq = std::make_unique<MqServer>(
        std::vector<std::string>{"--fault", "silence", "--fault-command", "GetQueueList"});
    ServerPtr_t server = MakeServer(Host, mq->Port(), 5000);
    auto waiting = std::async(std::launch::async, [&] { server->GetQueueList(); });
    // Still waiting after 300 ms, so what ends the call must be the loss of the connection in the
    // next step.
    EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(300)));
    mq.reset();
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(10)));
    EXPECT_THROW(waiting.get(), TServer::connection_closed);
}

TEST(ServerTest, UnexpectedReturnCodesOfQueueCommandsAreFailures)
{
    auto dir = hoppertest::MakeTempDir("script");
    // The answers listed for a command are handed out in order, so the two gets below receive two
    // different unexpected codes; their text must not be returned as a message. The explicit
    // std::string is needed because adding '\0' to a literal would be pointer arithmetic. It puts
    // two complete answers, separated by a NUL, into one reply.
    auto script =
        hoppertest::WriteScript(dir, {{"GetMessage",
                                       {"<GetMessage Return=\"QueueAlreadyExist\">kept?</GetMessage>",
                                        "<GetMessage Return=\"IncompatibleVersion\">kept?</GetMessage>"}},
                                      {"PutMessage", {"<PutMessage Return=\"IncompatibleVersion\"/>"}},
                                      {"GetQueueList",
                                       {std::string("<GetQueueList/>") + '\0' +
                                        "<GetQueueList><Queue Name=\"z\" MessageCount=\"4\" "
                                        "Capacity=\"5\"/></GetQueueList>"}}});
    MqServer mq({"--script", script});
    ServerPtr_t server = MakeServer(Host, mq.Port(), 5000);
    TQueue q = server->GetQueue("Scripted");
    EXPECT_EQ("Bad answer for command [GetMessage]",
              ExceptionText<TServer::invalid_answer>([&] { q.GetMessage(0); }));
    EXPECT_EQ("Bad answer for command [GetMessage]",
              ExceptionText<TServer::invalid_answer>([&] { q.GetMessage(0); }));
    EXPECT_EQ("Bad answer for command [PutMessage]",
              ExceptionText<TServer::invalid_answer>([&] { q.PutMessage("x"); }));
    // An answer followed by more bytes: those start the next answer.
    EXPECT_TRUE(server->GetQueueList().empty());
    auto list = server->GetQueueList();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("z", list[0].GetName());
    EXPECT_EQ(4, list[0].GetMessageCount());
    EXPECT_EQ(0, std::system(("rm -rf '" + dir + "'").c_str()));
}

TEST(ServerTest, QueueHandleOutlivesItsServerHandle)
{
    MqServer mq;
    TQueue q;
    {
        ServerPtr_t server = MakeServer(Host, mq.Port(), 5000);
        // The only server handle goes at the end of this block. The queue must keep the connection
        // usable by itself, both for the put and for its final DeleteQueue.
        q = server->CreateQueue("Outlives", 10);
    }
    q.PutMessage("still there");
    EXPECT_EQ("still there", q.GetMessage(1000));
    q = TQueue();
    ASSERT_TRUE(mq.WaitForLog("<DeleteQueue Name=\"Outlives\"/>", 1));
    // Two connections close: the one made by MakeServer and the one the queue opened for its get.
    EXPECT_TRUE(mq.WaitForLog("close", 2));
}

TEST(ServerTest, UnwritableBodyRaisesAndSendsNothing)
{
    MqServer mq;
    ServerPtr_t server = MakeServer(Host, mq.Port(), 5000);
    TQueue q = server->CreateQueue("Bodies", 10);
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold just "a".
    EXPECT_THROW(q.PutMessage(std::string("a\0b", 3)), HarlVontar::assert_exception);
    // The refused body must leave the connection in step: the next put and get have to work as
    // usual.
    q.PutMessage("fine");
    EXPECT_EQ("fine", q.GetMessage(1000));
    for (const auto& m : mq.Messages(1))
        EXPECT_EQ(std::string::npos, m.find("a\\u0000b"));
}

// Each statement runs in a child process that is expected to die, so the test itself goes on. The
// second argument is a regular expression matched against the child's error output, hence the
// escaped parentheses. GoogleTest runs suites whose names end in DeathTest before the others.
TEST(ServerTestDeathTest, EmptyHandleStopsTheProcess)
{
    TQueue empty;
    EXPECT_DEATH(empty.PutMessage("x"), "pImpl.get\\(\\)");
    EXPECT_DEATH(empty.GetName(), "pImpl.get\\(\\)");
}

} // namespace

namespace {

TEST(ServerTest, RequestWithoutItsAttributesIsAnInvalidAnswerAndTheConnectionStays)
{
    MqServer mq;
    ServerPtr_t server = MakeServer(Host, mq.Port(), 5000);
    // Works on the implementation class to reach the raw channel, since CreateQueue of a TServer
    // takes the name and capacity that this request has to lack.
    TServer::Impl probe(5000, Host, mq.Port());
    HarlVontar::TInvalidRequest request;
    HarlVontar::TInvalidAnswer answer;
    EXPECT_THROW(SendCommand(*probe.CurrentChannel(), CommandNames[cmdCreateQueue], request, answer),
                 TServer::invalid_answer);
    // The exchange itself was completed and only the content of the answer was bad, so the channel
    // must not be closed.
    EXPECT_TRUE(probe.CurrentChannel()->IsConnected());
    ASSERT_TRUE(mq.WaitForLog("<CreateQueue/>", 1));
    EXPECT_TRUE(server->GetQueueList().empty());
}

} // namespace

namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedSetting {
public:
    // The name is kept as a pointer and must outlive this object, which a string literal does. The
    // old value is copied before setenv, because setenv may invalidate what getenv returned.
    ScopedSetting(const char* name, const std::string& value) : m_name(name)
    {
        const char* old = getenv(name);
        // Kept apart from m_old so that the destructor can tell a variable that was unset from one
        // that was set to an empty string.
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedSetting()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

// Uses the steady clock, so a change of the system time during a test does not distort the result.
long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// A server and a queue it created, each with its own connection in use,
// then the queue service stopped.
struct StoppedService {
    // The server process is a local and ends with the constructor, while the two handles live on
    // with connections that have lost their other side. The put uses the server's connection and
    // the get makes the queue open its own, so a test starts with both having been in use.
    explicit StoppedService(const char* queue)
    {
        auto mq = std::make_unique<MqServer>();
        port = mq->Port();
        server = MakeServer(Host, port, 5000);
        created = server->CreateQueue(queue, 10);
        created.PutMessage("before");
        // EXPECT and not ASSERT, because the fatal form contains a return with a value and cannot
        // be used in a constructor.
        EXPECT_EQ("before", created.GetMessage(1000));
    }
    unsigned short port = 0;
    ServerPtr_t server;
    TQueue created;
};

TEST(ServerTest, RestartedServerIsReachedAgainByTheNextCall)
{
    StoppedService stopped("Again");
    const unsigned short port = stopped.port;
    ServerPtr_t& server = stopped.server;
    TQueue& created = stopped.created;
    std::unique_ptr<MqServer> mq;
    // While the server is away every call fails, without waiting.
    EXPECT_THROW(server->GetQueueList(), TServer::connection_closed);
    // Accepts the common base class, so this line does not fix which exception a get raises while
    // the server is away.
    EXPECT_THROW(created.GetMessage(0), TServer::basic_exception);
    EXPECT_FALSE(server->IsConnected());

    // The handles connect again to the address they already know, so the new process must take the
    // same port. The option overrides the --port 0 of MqServer, and the ASSERT checks that it did.
    mq = std::make_unique<MqServer>(std::vector<std::string>{"--port", std::to_string(port)});
    ASSERT_EQ(port, mq->Port());
    TraceCapture trace;
    // The read channel connects again and creates the queue the restarted
    // server does not know; the server's channel connects again for the put.
    EXPECT_THROW(created.GetMessage(0), TQueue::queue_timeout);
    // The queue_timeout above is the good outcome: the queue exists again and is empty, where a
    // queue that had not been created again would give invalid_queue_name. This put relies on it,
    // so the get has to come first.
    created.PutMessage("after");
    EXPECT_EQ("after", created.GetMessage(2000));
    EXPECT_TRUE(server->IsConnected());
    EXPECT_TRUE(trace.Contains("[l] Connected again to 127.0.0.1:" + std::to_string(port)));
    EXPECT_TRUE(trace.Contains("[l] Queue [Again] created again"));
    // Every new connection registered first.
    for (const auto& entry : mq->Log()) {
        if (entry.event == "accept") {
            // Connections are looked up by their number, so one that was accepted but sent nothing
            // fails here too.
            auto messages = mq->Messages(entry.conn);
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(RegisterText, messages.front());
        }
    }
    auto list = server->GetQueueList();
    ASSERT_EQ(1u, list.size());
    // The queue was created again with the capacity of the original CreateQueue call, 10, which
    // the handle must have remembered.
    EXPECT_EQ(10, list[0].GetCapacity());
}

TEST(ServerTest, SilentServerEndsAnExchangeAtTheReadLimit)
{
    // Set before MakeServer and restored at the end of the test, so the limit does not reach other
    // tests.
    ScopedSetting limit("CORVANE_HOPPER_READ_LIMIT", "700");
    MqServer mq({"--fault", "silence", "--fault-command", "GetQueueList"});
    ServerPtr_t server = MakeServer(Host, mq.Port(), 5000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(server->GetQueueList(), TServer::connection_closed);
    const long long took = MsSince(start);
    // With a limit of 700 ms, an exchange that ends after 720 ms passes. One that fails at once is
    // caught by the lower bound, and one that is not ended by the limit by the upper bound.
    EXPECT_GE(took, 650);
    EXPECT_LT(took, 5000);
    // A get waits its own time plus the limit before the limit counts.
    TQueue q = server->CreateQueue("Waits", 5);
    // 1200 ms is longer than the limit of 700. If the limit counted from the start, the call would
    // end after 700 ms with connection_closed; as it counts only from 1200 + 700 = 1900 ms, the
    // server's own timeout answer arrives first.
    EXPECT_THROW(q.GetMessage(1200), TQueue::queue_timeout);
}

TEST(ServerTest, CloseEndsAWaitOnASilentServerAtOnce)
{
    // Pairs the silent command with the handle whose connection it waits on: a get waits on the
    // queue's own connection, GetQueueList on the server's. Closing the other handle would not
    // test the wait.
    struct Case {
        const char* command;
        bool closeQueue;
    };
    for (const Case& c : {Case{"GetMessage", true}, Case{"GetQueueList", false}}) {
        SCOPED_TRACE(c.command);
        MqServer mq({"--fault", "silence", "--fault-command", c.command});
        ServerPtr_t server = MakeServer(Host, mq.Port(), 5000);
        // GetQueue sends nothing to create the queue, and this handle will not try to delete it at
        // the end on a closed connection.
        TQueue q = server->GetQueue("Silent");
        auto waiting = std::async(std::launch::async, [&] {
            if (c.closeQueue)
                q.GetMessage(-1);
            else
                server->GetQueueList();
        });
        // The request must be in the log before Close is called, or Close could come before the
        // wait it is meant to end. The text is a prefix, so it matches whatever attributes follow
        // the command.
        ASSERT_TRUE(mq.WaitForLog(std::string("<") + c.command, 1));
        EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(200)));
        const auto start = std::chrono::steady_clock::now();
        if (c.closeQueue)
            q.Close();
        else
            server->Close();
        // The get has no time limit of its own and the server stays silent, so only Close can end
        // the wait within these 3 seconds.
        ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(3)));
        EXPECT_LT(MsSince(start), 3000);
        EXPECT_THROW(waiting.get(), TServer::connection_closed);
        // Closed stays closed: nothing connects again.
        if (c.closeQueue)
            EXPECT_THROW(q.GetMessage(0), TServer::connection_closed);
        else
            EXPECT_THROW(server->GetQueueList(), TServer::connection_closed);
    }
}

} // namespace

// The queue service stopped for good: each command still tries to connect
// again, and when it cannot, fails with connection_closed, the queue's own
// connection as well as the server's, the second time as the first.
TEST(ServerTest, ServiceGoneForGoodFailsEveryReconnectWithConnectionClosed)
{
    StoppedService stopped("Gone");
    const unsigned short port = stopped.port;
    ServerPtr_t& server = stopped.server;
    TQueue& created = stopped.created;

    TraceCapture trace;
    const std::string closed = "Server Connection is closed [127.0.0.1]";
    // The lambdas hold references to the handles, so both rounds act on the same two connections.
    // Puts and the list commands use the server's, while get and peek use the queue's.
    const std::vector<std::pair<const char*, std::function<void()>>> commands = {
        {"GetQueueList", [&] { server->GetQueueList(); }},
        {"CreateQueue", [&] { server->CreateQueue("Other", 1); }},
        {"PutMessage", [&] { created.PutMessage("x"); }},
        {"GetMessage", [&] { created.GetMessage(0); }},
        {"PeekMessage", [&] { created.PeekMessage(0); }},
    };
    // The first round meets connections whose loss has not been noticed yet, the second ones
    // already known to be closed. Both must end in the same exception and text.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : commands)
            EXPECT_EQ(closed, ExceptionText<TServer::connection_closed>(c.second)) << c.first << " " << round;
    }
    EXPECT_FALSE(server->IsConnected());
    const std::string at = "127.0.0.1:" + std::to_string(port);
    // The two messages differ, so they show that the server's connection and the queue's each made
    // an attempt of their own.
    EXPECT_TRUE(trace.Contains("[l] Connecting again to " + at)) << trace.Text();
    EXPECT_TRUE(trace.Contains("[l] Queue [Gone] connecting again to " + at)) << trace.Text();
    EXPECT_FALSE(trace.Contains("Connected again")) << trace.Text();
}
