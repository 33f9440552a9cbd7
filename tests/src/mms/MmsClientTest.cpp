/*
 * Drives an MMS client through three routes: against simulator processes started over a pipe, by
 * feeding hex PDUs straight to the dispatcher, and by running the command-line tool and checking
 * its output and exit code. Client callbacks are plain functions that write into a result record
 * reached through the globals g_R and g_C. A fixture or test points these at live objects before a
 * request is sent, then pumps the runner until a field leaves its "not yet" value. In the
 * simulator tests the runner is closed and the server waited for before its log is read, so the
 * log is complete.
 */
#include "src/mms/MmsClient.h"
#include "src/mms/MmsGlue.h"
#include "src/mms/MmsPdu.h"
#include "src/mms/tool/MmsRunner.h"

#include "MmsTestSupport.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

namespace {

// The simulated server of tools/, one process per test.
class TSimServer {
public:
    // tool: the server of tools/ (the simulated Kite: "sim_kite.py").
    TSimServer(const std::string& log, const std::string& options,
               const std::string& tool = "sim_mms_server.py")
        : m_log(log)
    {
        // The redirection merges the server's error output into the pipe, so an error message
        // printed before the READY line becomes the first line read and leaves the port at 0.
        std::string cmd =
            mmstest::Python() + " " + mmstest::Tool(tool) + " --log " + log + " " + options + " 2>&1";
        // popen returns at once; it is the fgets below that blocks until the server has printed
        // its first line, so a test that gets a port knows the server has announced it.
        m_pipe = ::popen(cmd.c_str(), "r");
        char line[64] = "";
        // The number starts after the six characters of "READY ", so "READY 10102" gives port
        // 10102. With no pipe, no line or another first line the port stays 0, which a test can
        // check.
        if (m_pipe && fgets(line, sizeof(line), m_pipe) && std::strncmp(line, "READY ", 6) == 0)
            m_port = uint16_t(std::atoi(line + 6));
    }
    ~TSimServer()
    {
        // pclose waits for the child to exit, so a server does not outlive its test. After Wait
        // the pointer is null and nothing is closed a second time.
        if (m_pipe)
            ::pclose(m_pipe);
    }
    // Blocks until the server exits and returns its wait status as pclose delivers it: 0 for a
    // clean exit, -1 if no pipe was opened or Wait has already run.
    int Wait()
    {
        int st = m_pipe ? ::pclose(m_pipe) : -1;
        // Tells the destructor that the stream is gone; calling pclose twice on one stream is
        // undefined.
        m_pipe = nullptr;
        return st;
    }
    uint16_t Port() const { return m_port; }
    std::string Log() const
    {
        // The file is opened anew on each call, so the text is what the server has written up to
        // then. Call Wait first to have the complete log.
        std::ifstream f(m_log);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    std::string m_log;
    FILE* m_pipe = nullptr;
    uint16_t m_port = 0;
};

struct TResults {
    // Errors start at -1 because 0 is a valid answer, success. The pump conditions wait for a
    // value of 0 or more, so a field must go back to -1 before it is waited on again.
    int initiateError = -1, concludeError = -1;
    std::vector<std::string> names;
    int moreFollows = -1;
    int namesError = -1;
    std::vector<std::string> values;
    // The call number handed to the item handler, one entry per call.
    std::vector<int> itemCalls;
    bool readDone = false, writeDone = false;
    std::vector<std::string> writeResults;
    int identifyError = -1;
    std::string vendor;
};

// The handlers below are plain functions that ignore their user argument and reach the results
// through this pointer. They dereference it unchecked, so they may run only while a fixture has it
// set.
TResults* g_R = nullptr;

void OnInitiate(TMmsAssociation*, void*, int e)
{
    g_R->initiateError = e;
}
void OnConclude(TMmsAssociation*, void*, int e)
{
    g_R->concludeError = e;
}
// Stores the error first, since that is what the test waits on, and on failure leaves the names
// and the more-follows flag as they were.
void OnNames(TMmsAssociation*, TMmsRequest*, const TMmsResult* r, void*, int e)
{
    g_R->namesError = e;
    if (e)
        return;
    g_R->moreFollows = r->moreFollows;
    // Walks a copy, so the read position of the result's own list does not move.
    BerCoder c = r->list;
    // The limit becomes the end of the list's content: position 10 and length 6 give 16, so octets
    // that follow the list in the same buffer are not read as names.
    c.limit = uint16_t(r->list.position + r->list.length);
    // Room for 64 characters and the terminator; the read below is told 64.
    char n[65];
    // Stops at the limit or at the first element that does not read as a string with tag 0x1A, the
    // BER VisibleString.
    while (c.position < c.limit && BerGetString(&c, n, 64, 0x1A))
        g_R->names.push_back(n);
}
// Records one "name=value" text per item. An access failure of a single item arrives with error 0
// and a value that MmsDataText renders, such as "access error object-non-existent (10)"; the
// "error N" form is for a request that failed as a whole or came without a value.
void OnItem(TMmsAssociation*, TMmsRequestItem* item, int call, const BerCoder* v, void*, int e)
{
    g_R->itemCalls.push_back(call);
    std::string t;
    if (e || !v)
        t = "error " + std::to_string(e);
    else
        MmsDataText(v, &t);
    g_R->values.push_back(std::string(item->name.item) + "=" + t);
}
void OnRead(TMmsAssociation*, TMmsRequest*, const TMmsResult*, void*, int)
{
    g_R->readDone = true;
}
// In an MMS write response a result tagged 0x81 is success and another tag is a failure. "?" marks
// an item that got no result, because the request failed or no value was passed.
void OnWriteItem(TMmsAssociation*, TMmsRequestItem* item, int, const BerCoder* v, void*, int e)
{
    g_R->writeResults.push_back(std::string(item->name.item) + (e || !v          ? "?"
                                                                : v->tag == 0x81 ? ":ok"
                                                                                 : ":failed"));
}
void OnWrite(TMmsAssociation*, TMmsRequest*, const TMmsResult*, void*, int)
{
    g_R->writeDone = true;
}

// Data encoder for a string. The coder fills its buffer from the end, so the characters go in
// first and their count then becomes the length written in front: "new text" has 8 characters and
// becomes 8A 08 followed by them.
uint16_t WriteText(BerCoder* c, void* arg)
{
    return BerPutTagLength(0x8A, BerPutString(static_cast<const char*>(arg), c), c);
}

// Rebuilds the TSDUs from the stack's own transport trace (hex switch on).
class TFrameView : public IMmsLinkView {
public:
    // Takes the trace as text lines. A line with "bytes sent" or "bytes received" opens a new
    // frame, and the hex lines after it are appended to that frame until the next such line.
    void DisplayMessage(const char* text, uint16_t) override
    {
        std::string t = text;
        if (t.find("bytes sent") != std::string::npos || t.find("bytes received") != std::string::npos) {
            // The first member is true for a frame this side sent and false for a received one;
            // the octets start empty.
            frames.push_back({t.find("sent") != std::string::npos, {}});
            return;
        }
        // Skips hex that comes before any frame was opened, empty lines and lines of plain text.
        // The cast is needed because isxdigit is undefined for negative char values.
        if (frames.empty() || t.empty() || !isxdigit(static_cast<unsigned char>(t[0])))
            return;
        // Steps by three, two digits and a separator: in "03 00 1A" the pairs start at 0, 3 and 6.
        // The bound i + 1 keeps a lone trailing character from being taken for an octet.
        for (size_t i = 0; i + 1 < t.size(); i += 3)
            frames.back().second.push_back(uint8_t(std::stoul(t.substr(i, 2), nullptr, 16)));
    }
    // All sixteen bits are set, so no message class is masked out; the frames can be rebuilt only
    // if both the header lines and the hex lines arrive.
    uint16_t DisplayMask() const override { return 0xFFFF; }
    bool HexCommands() const override { return true; }
    void SetTransferFile(uint32_t, uint32_t, int) override {}
    void BeginTransfer() override {}
    bool IsSlowLink() override { return false; }
    void UpdateProgress(uint32_t, bool) override {}
    // Frames in trace order, as pairs of direction and octets, in the shape DissectTsdus takes.
    std::vector<std::pair<bool, std::vector<uint8_t>>> frames;
};

// Gives a test a temporary directory, a runner and one association, and points g_R at its own
// results for the length of the test body. Callbacks must therefore run between SetUp and
// TearDown, so tests do their pumping inside the body.
class MmsClientFixture : public ::testing::Test {
protected:
    void SetUp() override { g_R = &m_r; }
    void TearDown() override { g_R = nullptr; }
    // Opens the runner on the port, sends the initiate request with the given login and pumps
    // until the association is up. Returns false if the open, the send, the server's answer or the
    // final state fails; m_a may be set even then.
    bool Associate(uint16_t port, const char* login)
    {
        if (!m_runner.Open(port))
            return false;
        m_a = m_runner.NewAssociation();
        MmsAddresses addr{};
        ParseDottedAddress("127.0.0.1", addr.remoteAddress);
        // Only the first three octets of the transport selector are given; the rest of the zeroed
        // address structure stays 0.
        const uint8_t tsap[3] = {2, 0, 1};
        std::memcpy(addr.remoteTsap, tsap, 3);
        // The 4096 asked for here is the local detail that the first test finds again in the
        // machine after the negotiation.
        MmsInitiateParams ip = MmsDefaultInitiateParams(4096);
        MmsAssociationParams ap = MmsDefaultAssociationParams(login);
        if (MmsInitiate(m_a, &ip, &ap, &addr, OnInitiate, nullptr, 60000) != 0)
            return false;
        // Three steps joined in order: wait up to 15 seconds for OnInitiate, require error 0, then
        // pump up to 2 seconds more for state 4. The last wait is separate because the handler's
        // success alone does not show that the association has reached that state.
        return m_runner.PumpUntil([&] { return m_r.initiateError >= 0; }, 15000) && m_r.initiateError == 0 &&
               m_runner.PumpUntil([&] { return m_a->state == 4; }, 2000);
    }
    // Builds a name inside the domain X1ORV, which the server logs as "X1ORV/Str" for the item
    // "Str". The structure is zeroed first; strcpy checks no length, so the item must fit its
    // field.
    TObjectName Name(const char* item)
    {
        TObjectName n{};
        n.scope = 1;
        std::strcpy(n.domain, "X1ORV");
        std::strcpy(n.item, item);
        return n;
    }
    corvane::test::TempDir m_dir;
    TResults m_r;
    TMmsRunner m_runner;
    TMmsAssociation* m_a = nullptr;
};

// Takes one association through its whole life: initiate, read, write, paged names, conclude and
// release. It then checks the same exchange from two other sides, the server's log and a
// dissection of the traced octets.
TEST_F(MmsClientFixture, ReadWriteNamesConcludeRelease)
{
    TSimServer sim(m_dir.File("sim.log"), "--login op:secret --page 40");
    ASSERT_NE(sim.Port(), 0);
    TFrameView view;
    // The trace has to be on before the association is made, since the dissection at the end looks
    // for the session accept and the initiate response.
    SetTraceThread(&view);
    ASSERT_TRUE(Associate(sim.Port(), "op:secret"));
    // At most four requests may be outstanding on this association; RequestLimitsAndFailures runs
    // into that limit.
    EXPECT_EQ(m_runner.Machine().maxCalled, 4u);
    EXPECT_EQ(m_runner.Machine().localDetail, 4096u);

    // A read of several items, each handler with its decoded value.
    TMmsRequest* r = MmsReadCreate(m_a, 0);
    // The order of adding is the order in which the item handlers are called, which the expected
    // vector relies on.
    for (const char* item : {"Str", "Flt", "Sct", "Missing"}) {
        TObjectName n = Name(item);
        ASSERT_EQ(MmsReadAddItem(r, &n, OnItem, nullptr), 0);
    }
    uint32_t invoke = 0;
    ASSERT_EQ(MmsReadSend(r, &invoke, OnRead, nullptr, 5000), 0);
    // The first confirmed request of a new association gets invoke id 1.
    EXPECT_EQ(invoke, 1u);
    ASSERT_TRUE(m_runner.PumpUntil([&] { return m_r.readDone; }, 10000));
    // "Missing" fails alone: the read as a whole succeeds, and the access error is that item's
    // result, so it appears through MmsDataText and not as "error 10".
    EXPECT_EQ(m_r.values, (std::vector<std::string>{"Str=hello kite", "Flt=1.5", "Sct={7, ab, true}",
                                                    "Missing=access error object-non-existent (10)"}));
    EXPECT_EQ(m_a->outstanding, 0);

    // A write of two items, one unknown.
    TMmsRequest* w = MmsWriteCreate(m_a);
    TObjectName s = Name("Str"), u = Name("Nope");
    // The encoder gets the text through its void pointer, hence the const_cast; WriteText only
    // reads it. The literal lives for the whole program, so it is valid whenever the encoder runs.
    ASSERT_EQ(MmsWriteAddItem(w, &s, WriteText, const_cast<char*>("new text"), OnWriteItem, nullptr), 0);
    ASSERT_EQ(MmsWriteAddItem(w, &u, WriteText, const_cast<char*>("x"), OnWriteItem, nullptr), 0);
    ASSERT_EQ(MmsWriteSend(w, nullptr, OnWrite, nullptr, 5000), 0);
    ASSERT_TRUE(m_runner.PumpUntil([&] { return m_r.writeDone; }, 10000));
    EXPECT_EQ(m_r.writeResults, (std::vector<std::string>{"Str:ok", "Nope:failed"}));

    // The name list, page by page.
    std::vector<std::string> all;
    // An empty start name asks for the list from its beginning; later rounds continue after the
    // last name received.
    std::string after;
    // Ten rounds are a bound against a server that keeps announcing more. With 40 names a page the
    // 154 names need four: 40, 40, 40 and 34.
    for (int page = 0; page < 10; ++page) {
        m_r.names.clear();
        // Without this reset the pump below would see the 0 of the previous page and return before
        // the new answer came.
        m_r.namesError = -1;
        ASSERT_EQ(MmsGetNameList(m_a, 0, 1, "X1ORV", after.c_str(), OnNames, nullptr, 5000), 0);
        ASSERT_TRUE(m_runner.PumpUntil([&] { return m_r.namesError >= 0; }, 10000));
        ASSERT_EQ(m_r.namesError, 0);
        all.insert(all.end(), m_r.names.begin(), m_r.names.end());
        if (!m_r.moreFollows)
            break;
        // Relies on a page that announces more names holding at least one, since back() needs a
        // non-empty vector.
        after = m_r.names.back();
    }
    EXPECT_EQ(all.size(), 154u);
    EXPECT_EQ(all.front(), "Flt");
    EXPECT_EQ(all.back(), "V149");

    ASSERT_EQ(MmsConclude(m_a, OnConclude, nullptr, 5000), 0);
    // State 6 is entered by sending the conclude request, before the server has answered.
    EXPECT_EQ(m_a->state, 6);
    // The conclude answer and the release are separate steps: the handler reports first, and the
    // transport goes only after the release exchange that the next pump waits for.
    ASSERT_TRUE(m_runner.PumpUntil([&] { return m_r.concludeError >= 0; }, 10000));
    EXPECT_EQ(m_r.concludeError, 0);
    // Release request, its response, then the transport goes.
    ASSERT_TRUE(m_runner.PumpUntil([&] { return m_a->transport == nullptr; }, 10000)) << m_a->state;
    EXPECT_EQ(m_a->state, 0);
    m_runner.Close();
    EXPECT_EQ(sim.Wait(), 0);
    std::string log = sim.Log();
    EXPECT_NE(log.find("\"authenticated\": true"), std::string::npos) << log;
    // The value as the server received it: tag 8a, length 08 and the eight characters of "new
    // text" from WriteText.
    EXPECT_NE(log.find("\"write\", \"item\": \"X1ORV/Str\", \"data\": \"8a086e65772074657874\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"ev\": \"conclude\""), std::string::npos);
    EXPECT_NE(log.find("\"rlrq\": \"6203800100\""), std::string::npos);
    // The server writes an "error" entry for what it objects to, so its absence shows that the
    // octets were acceptable to the other side as well.
    EXPECT_EQ(log.find("\"error\""), std::string::npos) << log;

    // The whole exchange as tshark sees it.
    SetTraceThread(nullptr);
    // The trace has been switched off by now, so nothing is added to the frames while they are
    // handed over.
    std::string out = mmstest::DissectTsdus(view.frames, m_dir.Path());
    EXPECT_NE(out.find("ACCEPT (AC) SPDU"), std::string::npos) << out;
    EXPECT_NE(out.find("initiate-ResponsePDU"), std::string::npos) << out;
    EXPECT_NE(out.find("confirmed-ResponsePDU"), std::string::npos);
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
}

// Covers requests that the client refuses itself, and the ways an accepted request can fail: its
// own deadline, and the loss of the transport under it.
TEST_F(MmsClientFixture, RequestLimitsAndFailures)
{
    TSimServer sim(m_dir.File("sim.log"), "--login op:secret");
    ASSERT_TRUE(Associate(sim.Port(), "op:secret"));
    // A read without items sends nothing; the record stays with the caller.
    TMmsRequest* empty = MmsReadCreate(m_a, 0);
    ASSERT_NE(empty, nullptr);
    // A refused send does not take over the request, which is why the test frees it itself on the
    // next line.
    EXPECT_EQ(MmsReadSend(empty, nullptr, OnRead, nullptr, 1000), MMS_E_NO_ITEMS);
    MmsFreeRequest(m_a, empty);
    // Four outstanding were negotiated: the fifth is refused.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(MmsIdentify(m_a, nullptr, nullptr, 5000), 0) << i;
    // Four sends without a pump in between stay unanswered, so the counter stands at the
    // negotiated limit and the next call is refused locally.
    EXPECT_EQ(m_a->outstanding, 4);
    EXPECT_EQ(MmsIdentify(m_a, nullptr, nullptr, 5000), MMS_E_TOO_MANY);
    EXPECT_EQ(m_a->lastError, MMS_E_TOO_MANY);
    // The requests have no handler, so the outstanding counter is the sign that their answers have
    // come.
    ASSERT_TRUE(m_runner.PumpUntil([&] { return m_a->outstanding == 0; }, 10000));
    // Names that do not fit are refused before anything is encoded.
    TObjectName longName{};
    std::memset(longName.item, 'a', sizeof(longName.item) - 1);
    longName.item[sizeof(longName.item) - 1] = 0;
    TMmsRequest* r = MmsReadCreate(m_a, 0);
    longName.item[sizeof(longName.item) - 1] = 'a'; // no terminator inside the field
    longName.item[sizeof(longName.item) - 1] = 0;
    std::strcpy(longName.domain, "X1ORV");
    EXPECT_EQ(MmsReadAddItem(r, &longName, OnItem, nullptr), 0);
    MmsFreeRequest(m_a, r);
    // Forty characters are more than a domain name may have; the call reports this by its return
    // value and OnNames is not needed.
    EXPECT_EQ(MmsGetNameList(m_a, 0, 1, std::string(40, 'd').c_str(), "", OnNames, nullptr, 1000),
              MMS_E_PARAMETER);
    // A request that is not answered in time fails alone with 12.
    m_r = TResults();
    int failed = -1;
    // A lambda without captures is needed for conversion to a plain function pointer. It may still
    // use a static, so the static pointer leads it to the local variable.
    static int* s_failed;
    s_failed = &failed;
    ASSERT_EQ(MmsIdentify(
                  m_a, [](TMmsAssociation*, TMmsRequest*, const TMmsResult*, void*, int e) { *s_failed = e; },
                  nullptr, -5),
              0);
    m_runner.Pump();
    // The negative timeout puts the deadline in the past when the request is sent. One pump may
    // notice the deadline or the answer first, so both outcomes count.
    EXPECT_TRUE(failed == MMS_E_TIMEOUT || failed == 0) << failed;
    // A request that times out does not take the association down with it.
    EXPECT_EQ(m_a->state, 4);
    // The transport goes: outstanding requests fail with 11, then the association is idle.
    ASSERT_EQ(MmsIdentify(
                  m_a, [](TMmsAssociation*, TMmsRequest*, const TMmsResult*, void*, int e) { *s_failed = e; },
                  nullptr, 60000),
              0);
    // Set back after the earlier result, or the pump below would be satisfied before the
    // disconnect had reached the pending request.
    failed = -1;
    // Drops the transport from this side, with no conclude or release before it.
    TpDisconnectFrom(m_a->transport, &m_runner.Provider());
    ASSERT_TRUE(m_runner.PumpUntil([&] { return failed >= 0; }, 5000));
    EXPECT_EQ(failed, MMS_E_TRANSPORT_CLOSED);
    EXPECT_EQ(m_a->state, 0);
    // With the association idle there is no transport to send on, so both calls are refused at
    // once and no handler is involved.
    EXPECT_EQ(MmsConclude(m_a, OnConclude, nullptr, 1000), MMS_E_NO_TRANSPORT);
    EXPECT_EQ(MmsStatus(m_a, 0, nullptr, nullptr, 1000), MMS_E_NO_TRANSPORT);
}

// Data encoder for a one-octet integer. The number itself travels in the pointer argument, so
// there is no storage to keep alive; 7 becomes 85 01 07. It is cut to eight bits, and as MMS
// integers are signed, 0 to 127 keep their value.
uint16_t WriteSmallInt(BerCoder* c, void* arg)
{
    BerPutOctet(uint8_t(reinterpret_cast<intptr_t>(arg)), c);
    return BerPutTagLength(0x85, 1, c);
}

// Uses the steady clock, so a change of the system time during a wait cannot distort the
// measurement.
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Checks what ends a wait: a signal already pending, a signal from another thread, the deadline,
// or the abort descriptor. The limits on elapsed time tell one cause from another.
TEST_F(MmsClientFixture, WaitsEndBySignalTimeOrAbort)
{
    TSimServer sim(m_dir.File("sim.log"), "--login op:secret");
    ASSERT_TRUE(Associate(sim.Port(), "op:secret"));
    TMmsClientContext& ctx = m_runner.Context();
    // The association came up: both events hold a signal, taken by one wait.
    EXPECT_TRUE(MmsWaitWork(&ctx, 0));
    // The wait above consumed the signal, so a second wait with timeout 0 finds nothing and
    // returns at once.
    EXPECT_FALSE(MmsWaitWork(&ctx, 0));
    EXPECT_TRUE(MmsWaitResponse(m_a, 0));
    EXPECT_FALSE(MmsWaitResponse(m_a, 0));

    // A request sent signals the work event, its answer the response event.
    static bool s_answered;
    // A static keeps its value if the test is repeated in the same process, so it is set here and
    // not only at its definition.
    s_answered = false;
    ASSERT_EQ(MmsIdentify(
                  m_a,
                  [](TMmsAssociation*, TMmsRequest*, const TMmsResult*, void*, int) { s_answered = true; },
                  nullptr, 5000),
              0);
    EXPECT_TRUE(MmsWaitWork(&ctx, 1000));
    ASSERT_TRUE(m_runner.PumpUntil([] { return s_answered; }, 10000));
    // The answer was handled inside the pump, yet its signal stays until a wait takes it; the wait
    // therefore succeeds although nothing new arrives.
    EXPECT_TRUE(MmsWaitResponse(m_a, 1000));

    // Nothing signalled: the wait ends at its deadline.
    auto start = std::chrono::steady_clock::now();
    // Starts as true so that the check below proves the wait itself wrote false. The -1 in the
    // call stands for no abort descriptor.
    bool aborted = true;
    EXPECT_FALSE(MmsWaitWork(&ctx, 200, -1, &aborted));
    EXPECT_FALSE(aborted);
    // The limit is a little below the 200 ms asked for, to allow for timer granularity, and still
    // shows that the wait did not return early.
    EXPECT_GE(SecondsSince(start), 0.15);

    // A signal from another thread ends a long wait.
    std::thread signaller([&] {
        // The delay lets the main thread get into its wait first, so that the signal has to wake
        // it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(MmsSignalResponse(&m_runner.Machine()));
    });
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(MmsWaitResponse(m_a, 30000));
    // Twenty seconds is far above the 100 ms delay and below the 30 second timeout: a loaded
    // machine passes, a wait that slept through the signal does not.
    EXPECT_LT(SecondsSince(start), 20.0);
    // A std::thread that is still joinable when destroyed ends the program, and the lambda uses
    // objects of this scope.
    signaller.join();

    // The abort event ends the wait at once, and wins over a pending signal.
    int abortFd = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(abortFd, 0);
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        uint64_t one = 1;
        // An eventfd takes writes of eight octets and adds the value to its counter; above 0 the
        // descriptor is readable, which is what the waiting side sees.
        EXPECT_EQ(::write(abortFd, &one, sizeof(one)), ssize_t(sizeof(one)));
    });
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MmsWaitWork(&ctx, 60000, abortFd, &aborted));
    EXPECT_TRUE(aborted);
    EXPECT_LT(SecondsSince(start), 20.0);
    aborter.join();
    // The abort counter was not read back, so the descriptor is still readable. With a response
    // signal pending as well, the next wait has both causes at hand and must report the abort.
    ASSERT_TRUE(MmsSignalResponse(&m_runner.Machine()));
    EXPECT_FALSE(MmsWaitResponse(m_a, 60000, abortFd, &aborted));
    EXPECT_TRUE(aborted);
    ::close(abortFd);

    // No association bound, no association given.
    std::unique_ptr<MmsConnection> lone(new MmsConnection);
    // After a reset the connection has no association, so there is no event that could be
    // signalled and the call returns false.
    MmsConnectionReset(lone.get());
    EXPECT_FALSE(MmsSignalResponse(lone.get()));
    EXPECT_FALSE(MmsSignalResponse(nullptr));
    EXPECT_FALSE(MmsWaitResponse(nullptr, 0));
    EXPECT_FALSE(MmsWaitWork(nullptr, 0));
    m_runner.Close();
    sim.Wait();
}

// Writes the members of a named list through one variable list name. The request keeps that name
// as its first item and one further item per member's data, so refusals are tried on the request
// first and the same request is then sent.
TEST_F(MmsClientFixture, WriteOfANamedList)
{
    TSimServer sim(m_dir.File("sim.log"), "--login op:secret");
    TFrameView view;
    SetTraceThread(&view);
    ASSERT_TRUE(Associate(sim.Port(), "op:secret"));

    TObjectName pair = Name("Pair");
    TMmsRequest* w = MmsWriteNamedCreate(m_a, &pair);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->kind, MMS_RQ_WRITE);
    // The list name occupies the head of the item list; the data of the members follows it.
    EXPECT_STREQ(w->head->name.item, "Pair");
    // Only the list name: nothing to send.
    EXPECT_EQ(MmsWriteNamedSend(w, nullptr, OnWrite, nullptr, 5000), MMS_E_NO_ITEMS);
    // A member without an encoder has no data to send and is refused when added. The refused calls
    // here leave no item behind, as the two results at the end show.
    EXPECT_EQ(MmsWriteNamedAddData(w, "Str", nullptr, nullptr, OnWriteItem, nullptr), MMS_E_PARAMETER);
    EXPECT_EQ(MmsWriteNamedAddData(w, std::string(65, 'v').c_str(), WriteText, nullptr, OnWriteItem, nullptr),
              MMS_E_PARAMETER);
    ASSERT_EQ(MmsWriteNamedAddData(w, "Str", WriteText, const_cast<char*>("named"), OnWriteItem, nullptr), 0);
    // The value 7 is carried in the pointer itself, as WriteSmallInt expects.
    ASSERT_EQ(MmsWriteNamedAddData(w, "Num", WriteSmallInt, reinterpret_cast<void*>(intptr_t(7)), OnWriteItem,
                                   nullptr),
              0);
    // A member's item has a name for the handler to report, but no domain; the server finds the
    // members through the list name.
    EXPECT_STREQ(w->head->next->name.domain, "");
    uint32_t invoke = 0;
    ASSERT_EQ(MmsWriteNamedSend(w, &invoke, OnWrite, nullptr, 5000), 0);
    EXPECT_GT(invoke, 0u);
    ASSERT_TRUE(m_runner.PumpUntil([&] { return m_r.writeDone; }, 10000));
    // One result per member, in member order; the list name takes none.
    EXPECT_EQ(m_r.writeResults, (std::vector<std::string>{"Str:ok", "Num:ok"}));

    // Items of a plain write are not data of a named list; names must fit.
    TMmsRequest* plain = MmsWriteCreate(m_a);
    // The data call checks that the request was made for a named list; one from MmsWriteCreate is
    // refused and stays with the caller, who frees it.
    EXPECT_EQ(MmsWriteNamedAddData(plain, "Str", WriteText, nullptr, nullptr, nullptr), MMS_E_PARAMETER);
    MmsFreeRequest(m_a, plain);
    TObjectName wide = Name("Pair");
    // Fills the whole domain field and then overwrites the terminator too, so the name has no end
    // inside its field. The create call must notice this from the field size and return null.
    std::memset(wide.domain, 'd', MMS_DOMAIN_LEN);
    wide.domain[MMS_DOMAIN_LEN] = 'd'; // no terminator inside the field
    EXPECT_EQ(MmsWriteNamedCreate(m_a, &wide), nullptr);
    EXPECT_EQ(MmsWriteNamedSend(nullptr, nullptr, nullptr, nullptr, 1000), MMS_E_NO_REQUEST);

    m_runner.Close();
    sim.Wait();
    std::string log = sim.Log();
    // The server logs the list once and each member under its full name, with the octets produced
    // by the encoders: 8a 05 and "named", then 85 01 07.
    EXPECT_NE(log.find("\"ev\": \"write-list\", \"list\": \"X1ORV/Pair\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"item\": \"X1ORV/Str\", \"data\": \"8a056e616d6564\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"item\": \"X1ORV/Num\", \"data\": \"850107\""), std::string::npos) << log;
    EXPECT_EQ(log.find("\"error\""), std::string::npos) << log;
    SetTraceThread(nullptr);
    std::string out = mmstest::DissectTsdus(view.frames, m_dir.Path());
    EXPECT_NE(out.find("variableListName"), std::string::npos) << out;
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
}

// Encodes the request on its own, without a runner or server, so that the exact octets can be
// compared.
TEST(MmsRequestOctets, WriteOfANamedList)
{
    std::unique_ptr<MmsConnection> mc(new MmsConnection);
    MmsConnectionReset(mc.get());
    mc->stackMode = 0;
    TObjectName list{};
    list.scope = 1;
    std::strcpy(list.domain, "D");
    std::strcpy(list.item, "L");
    // Zeroed, so its next pointer is null and the request has a single member.
    TMmsRequestItem data{};
    data.encoder = WriteSmallInt;
    data.encoderArg = reinterpret_cast<void*>(intptr_t(7));
    uint8_t buf[256];
    BerCoder c;
    BerInitEncoder(&c, buf, sizeof(buf));
    ASSERT_GT(EncodeWriteNamedRequest(mc.get(), &c, 7, &list, &data), 0);
    // The lengths nest: A0 14 covers 20 octets, 3 for the invoke id and 17 for A5 0F with its
    // content. Those 15 are 10 for the list name (A1 08 around A1 06, the strings D and L) and 5
    // for the data, A0 03 around 85 01 07.
    EXPECT_EQ(mmstest::Hex(BerEncodedData(&c), BerEncodedLength(&c)),
              "A0 14 02 01 07 A5 0F A1 08 A1 06 1A 01 44 1A 01 4C A0 03 85 01 07");
    // A member without data encoder fails the whole request.
    TMmsRequestItem bare{};
    BerInitEncoder(&c, buf, sizeof(buf));
    // A length of 0 is the encoder's sign of failure. The coder was set up anew before, so nothing
    // of the first encoding can count.
    EXPECT_EQ(EncodeWriteNamedRequest(mc.get(), &c, 7, &list, &bare), 0);
}

// Sends two journal requests and then builds a third by hand, to check which combinations of start
// and stop entries are accepted. The simulator only logs and rejects them, so the octets are
// verified through its log.
TEST_F(MmsClientFixture, JournalRequestsThroughTheApi)
{
    TSimServer sim(m_dir.File("sim.log"), "--login op:secret");
    ASSERT_TRUE(Associate(sim.Port(), "op:secret"));
    TObjectName journal = Name("Log");
    // The two numbers return in the log as 000003e8 and 0010: 1000 in four octets, then 16 in two.
    TMmsBTime limit{1000, 16};
    const uint8_t entry[1] = {9};
    static std::vector<int> s_errors;
    s_errors.clear();
    MmsRequestHandler note = [](TMmsAssociation*, TMmsRequest*, const TMmsResult*, void*, int e) {
        s_errors.push_back(e);
    };
    // A limiting entry without its limiting time would clear the whole
    // journal: refused before anything is sent.
    EXPECT_EQ(MmsInitializeJournal(m_a, &journal, nullptr, entry, 1, note, nullptr, 5000), MMS_E_PARAMETER);
    // The array holds a single octet, so the length 33 has to be refused before the entry is
    // copied.
    EXPECT_EQ(MmsInitializeJournal(m_a, &journal, &limit, entry, 33, note, nullptr, 5000), MMS_E_PARAMETER);
    ASSERT_EQ(MmsInitializeJournal(m_a, &journal, &limit, entry, 1, note, nullptr, 5000), 0);
    const uint8_t start[2] = {1, 2};
    // Gives a starting entry and a number of entries, but no times, so the logged body has the
    // entry alone in A1 and the count 5 in A2.
    ASSERT_EQ(MmsReadJournal(m_a, &journal, nullptr, start, 2, nullptr, 5, nullptr, nullptr, 0, nullptr, 0,
                             note, nullptr, 5000),
              0);
    // The simulated server knows no journal service: each request is rejected.
    ASSERT_TRUE(m_runner.PumpUntil([] { return s_errors.size() == 2; }, 10000));
    // A reject reaches the request's own handler as an error, and the outstanding counter goes
    // back to 0 as with an ordinary answer.
    EXPECT_EQ(s_errors, (std::vector<int>{MMS_E_REJECTED, MMS_E_REJECTED}));
    EXPECT_EQ(m_a->outstanding, 0);

    // The journal items of a request, one per tag.
    TMmsRequest* r = MmsAllocRequest(m_a);
    ASSERT_NE(r, nullptr);
    // The rows work on one request in this order, so a result depends on those before it: "start
    // entry" is accepted, and for that reason "second start" with the same tag is refused. Tag 1
    // is the start, 3 the entry to start after, and tag 2 is left to the stop call.
    struct {
        const char* name;
        int tag;
        const TMmsBTime* time;
        const uint8_t* entry;
        uint16_t length;
        int result;
    } entries[] = {
        {"stop tag", 2, &limit, nullptr, 0, MMS_E_PARAMETER},
        {"neither time nor entry", 1, nullptr, nullptr, 0, MMS_E_PARAMETER},
        {"entry too long", 1, nullptr, entry, 33, MMS_E_PARAMETER},
        {"start entry", 1, nullptr, start, 2, 0},
        {"second start", 1, &limit, nullptr, 0, MMS_E_PARAMETER},
        {"start after", 3, &limit, entry, 1, 0},
    };
    for (const auto& t : entries)
        EXPECT_EQ(MmsJournalAddEntrySpec(r, t.tag, t.time, t.entry, t.length), t.result) << t.name;
    // A stop is either a time or a count: both together and neither are refused. The count of 4 is
    // then accepted, and the last call fails because the request already has its stop.
    EXPECT_EQ(MmsJournalAddStopSpec(r, &limit, 3), MMS_E_PARAMETER);
    EXPECT_EQ(MmsJournalAddStopSpec(r, nullptr, 0), MMS_E_PARAMETER);
    EXPECT_EQ(MmsJournalAddStopSpec(r, nullptr, 4), 0);
    EXPECT_EQ(MmsJournalAddStopSpec(r, &limit, 0), MMS_E_PARAMETER);
    // What is left is exactly the accepted calls, in the order they were made: start, start after,
    // stop. Refused calls must not leave an item in the list.
    ASSERT_NE(r->head, nullptr);
    EXPECT_EQ(r->head->tag, 1);
    EXPECT_EQ(r->head->entryLength, 2);
    EXPECT_EQ(r->head->hasTime, 0);
    EXPECT_EQ(r->head->next->tag, 3);
    EXPECT_EQ(r->head->next->hasTime, 1);
    EXPECT_EQ(r->tail->tag, 2);
    // The count given to the stop call is kept as a number in the item; no time goes with it.
    EXPECT_EQ(r->tail->number, 4u);
    MmsFreeRequest(m_a, r);
    EXPECT_EQ(MmsJournalAddEntrySpec(nullptr, 1, &limit, nullptr, 0), MMS_E_NO_REQUEST);
    EXPECT_EQ(MmsJournalAddStopSpec(nullptr, nullptr, 1), MMS_E_NO_REQUEST);

    m_runner.Close();
    sim.Wait();
    std::string log = sim.Log();
    // initializeJournal: A0 { name }, A1 { 80 limitingTime, 81 limitingEntry }.
    EXPECT_NE(log.find("\"service\": \"bf43\", \"body\": "
                       "\"a00ea10c1a0558314f52561a034c6f67a10b8006000003e80010810109\""),
              std::string::npos)
        << log;
    // readJournal: A0 { name }, A1 { 81 startingEntry }, A2 { 81 numberOfEntries }.
    EXPECT_NE(log.find("\"service\": \"bf41\", \"body\": "
                       "\"a00ea10c1a0558314f52561a034c6f67a10481020102a203810105\""),
              std::string::npos)
        << log;
}

// Empties the fixed record pools and checks that the allocators then return null or an error, and
// that what is freed can be had again. It ends with the queue that matches answers to requests.
TEST(MmsClientPools, RecordsRunOut)
{
    TMmsRunner runner;
    ASSERT_TRUE(runner.Open(1));
    TMmsClientContext& ctx = runner.Context();
    std::vector<TMmsAssociation*> assocs;
    for (int i = 0; i < MMS_POOL_ASSOCIATIONS; ++i)
        assocs.push_back(MmsAllocAssociation(&ctx));
    EXPECT_EQ(MmsAllocAssociation(&ctx), nullptr);
    TMmsAssociation* a = assocs[0];
    // The association came straight from the pool, so the test binds it to the runner's connection
    // by hand before taking requests from it.
    a->connection = &runner.Machine();
    std::vector<TMmsRequest*> reqs;
    for (int i = 0; i < MMS_POOL_REQUESTS; ++i)
        reqs.push_back(MmsAllocRequest(a));
    EXPECT_EQ(reqs.back() != nullptr, true);
    EXPECT_EQ(MmsAllocRequest(a), nullptr);
    // One record given back is enough for the next allocation to succeed, which shows that the
    // failure above was a matter of supply.
    MmsFreeRequest(a, reqs[0]);
    reqs[0] = MmsAllocRequest(a);
    EXPECT_NE(reqs[0], nullptr);
    // Items and alternate-access nodes share one pool of 100.
    int items = 0;
    // Adds the same empty name until the call fails. The lambda only supplies a pointer to a
    // static name, and the count shows how many items the pool had.
    while (MmsReadAddItem(
               reqs[1],
               []() {
                   static TObjectName n{};
                   return &n;
               }(),
               nullptr, nullptr) == 0)
        ++items;
    EXPECT_EQ(items, MMS_POOL_ITEMS);
    int error = 0;
    // The items have used up the shared pool, so an alternate-access node cannot be had either;
    // null is returned and the reason goes through the error pointer.
    EXPECT_EQ(MmsAltAccessByIndex(a, 1, &error), nullptr);
    EXPECT_EQ(error, MMS_E_NO_ITEM_RECORD);
    // Freeing the request gives its items back as well, or the next call would still find the pool
    // empty.
    MmsFreeRequest(a, reqs[1]);
    TAltAccessNode* n = MmsAltAccessByName(a, "mag", &error);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->kind, 1);
    // The component name has 33 characters, one more than the limit of 32 for such a name, and is
    // refused although records are free again.
    EXPECT_EQ(MmsAltAccessByName(a, std::string(33, 'c').c_str(), &error), nullptr);
    EXPECT_EQ(error, MMS_E_PARAMETER);
    // Invoke ids: an unknown one takes nothing.
    TMmsRequest* q = reqs[2];
    // The id is set by hand because nothing is sent here; the queue looks for this field.
    q->invokeId = 77;
    MmsQueueRequest(q, a);
    // A miss returns null and leaves the queue and its counter alone.
    EXPECT_EQ(MmsTakeRequest(a, 78), nullptr);
    EXPECT_EQ(a->outstanding, 1);
    EXPECT_EQ(MmsTakeRequest(a, 77), q);
    EXPECT_EQ(a->outstanding, 0);
    // Taking the last request must clear both ends of the queue; a stale tail would make the next
    // one link to a record no longer in it.
    EXPECT_EQ(a->head, nullptr);
    EXPECT_EQ(a->tail, nullptr);
}

// ---- confirmations of every service

struct TConfirmation {
    int kind = 0;
    // Remains -1 until an end call arrives; the waits and the checks for "not completed" depend on
    // this.
    int error = -1;
    // Records the begin calls too, so a test can tell whether a service made one.
    std::vector<int> actions;
    std::string text;
};

// Target of OnConfirm, which dereferences it unchecked. A test or fixture sets it before sending
// and clears it afterwards.
TConfirmation* g_C = nullptr;

// A snapshot is a position and length in a larger buffer without a terminator, so the text is
// built with an explicit length.
std::string SnapshotText(const BerCoder& s)
{
    return std::string(reinterpret_cast<const char*>(s.buffer + s.position), s.length);
}

// The strings (of one tag) inside a constructed snapshot.
std::string Strings(const BerCoder& list, uint16_t tag)
{
    // Works on a copy that ends with the list, as OnNames does; the caller's snapshot stays
    // readable from its start.
    BerCoder c = list;
    c.limit = uint16_t(list.position + list.length);
    std::string out;
    char n[130];
    while (c.position < c.limit && BerGetString(&c, n, 129, tag))
        out += (out.empty() ? "" : " ") + std::string(n);
    return out;
}

// The number of elements inside a constructed snapshot.
int Elements(const BerCoder& list)
{
    BerCoder c = list;
    c.limit = uint16_t(list.position + list.length);
    int n = 0;
    // Reading tag and length leaves the position at the content, which is then skipped whole, so
    // nested elements are not counted. For 30 03 with three octets and 30 02 with two, the
    // position goes 0, 5, 9 and the count is 2.
    while (c.position < c.limit && BerGetTagLength(&c)) {
        c.position = uint16_t(c.position + c.length);
        ++n;
    }
    return n;
}

// Common handler of the service tests: turns a result into one line of text, choosing the fields
// by the request kind, so that a table can hold the expected outcome as a string.
void OnConfirm(TMmsAssociation*, TMmsRequest*, const TMmsResult* r, void*, int e)
{
    g_C->actions.push_back(r->action);
    // A begin call carries no result yet; it is noted in the action list and nothing else is
    // touched, so error stays -1.
    if (r->action == MMS_ACTION_BEGIN)
        return;
    g_C->kind = r->kind;
    g_C->error = e;
    std::string t;
    // The names come from the request and may be null. One the caller left empty does not show
    // either: a capability list asked for from its start gives no "item=" in the text.
    if (r->domain)
        t += std::string("domain=") + r->domain + " ";
    if (r->item)
        t += std::string("item=") + r->item + " ";
    std::string more = " more=" + std::to_string(r->moreFollows);
    // On an error only the names are printed, since the service fields have not been filled from
    // an answer.
    if (!e) {
        switch (r->kind) {
        case MMS_RQ_STATUS:
            t += "logical=" + std::to_string(r->logical) + " physical=" + std::to_string(r->physical);
            break;
        case MMS_RQ_IDENTIFY:
            t += SnapshotText(r->vendor) + "/" + SnapshotText(r->model) + "/" + SnapshotText(r->revision);
            break;
        case MMS_RQ_GET_CAPABILITIES:
        case MMS_RQ_GET_NAME_LIST: t += "[" + Strings(r->list, 0x1A) + "]" + more; break;
        case MMS_RQ_READ_LIST:
            for (int i = 0; i < r->itemCount; ++i) {
                std::string v;
                MmsDataText(&r->items[i], &v);
                t += (i ? ", " : "") + v;
            }
            break;
        case MMS_RQ_GET_VAR_ATTRIBUTES: {
            // Reads the tag from a copy of the type description; 85 stands for an integer variable
            // in the expected texts.
            BerCoder c = r->typeDescription;
            BerGetTagLength(&c);
            char tag[8];
            std::snprintf(tag, sizeof(tag), "%02X", c.tag);
            t += "deletable=" + std::to_string(r->deletable) + " type=" + tag;
            break;
        }
        case MMS_RQ_GET_LIST_ATTRIBUTES:
            t +=
                "deletable=" + std::to_string(r->deletable) + " members=" + std::to_string(Elements(r->list));
            break;
        case MMS_RQ_GET_DOMAIN_ATTRIBUTES:
            t += "state=" + std::to_string(r->domainState) + " deletable=" + std::to_string(r->deletable) +
                 " sharable=" + std::to_string(r->sharable) + " uploading=" + std::to_string(r->uploading) +
                 " capabilities=[" + Strings(r->list, 0x1A) + "]";
            break;
        case MMS_RQ_DELETE_LIST:
            t += "matched=" + std::to_string(r->matched) + " deleted=" + std::to_string(r->deleted);
            break;
        case MMS_RQ_FILE_OPEN:
            t += "frsm=" + std::to_string(r->frsm) + " size=" + std::to_string(r->fileSize) +
                 " modified=" + r->lastModified;
            break;
        case MMS_RQ_FILE_READ:
            t += "bytes=" + std::to_string(r->dataLength) + more;
            // The first octet is read only if there is one; it shows which part of a file a block
            // came from.
            if (r->dataLength)
                t += " first=" + std::to_string(r->data[0]);
            break;
        case MMS_RQ_FILE_DIRECTORY: t += "entries=" + std::to_string(r->itemCount) + more; break;
        default: break;
        }
    }
    // The names are added with a trailing blank. A service without further fields would keep it,
    // so it is cut off: "domain=X1ORV item=New".
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    g_C->text = t;
}

// Runs the confirmed services one after the other on a single association and compares each
// outcome with a line of text. Failures are included, to show that a service error completes its
// own request and leaves the association usable for the next row.
TEST_F(MmsClientFixture, EveryServiceConfirmedWithItsResults)
{
    TSimServer sim(m_dir.File("sim.log"), "--login op:secret --page 2");
    TFrameView view;
    SetTraceThread(&view);
    ASSERT_TRUE(Associate(sim.Port(), "op:secret"));
    static std::vector<std::string> s_serviceErrors;
    s_serviceErrors.clear();
    // The hook hears a service error in addition to the request's handler. A null request would be
    // marked "unmatched", which the expected list does not contain.
    m_runner.Context().onServiceError = [](TMmsAssociation*, uint32_t, TMmsRequest* r, int cls, int code,
                                           void*) {
        s_serviceErrors.push_back(std::to_string(cls) + "/" + std::to_string(code) + (r ? "" : " unmatched"));
    };
    TObjectName pair = Name("Pair"), num = Name("Num"), missing = Name("Missing"), fresh = Name("New");
    TMmsAssociation* a = m_a;
    // Builds and sends the definition of X1ORV/New with two members. Used by two rows: the first
    // creates the list, the second meets the one that exists and gets a service error. A failure
    // while building becomes -1 and stops the test at the send check.
    auto define = [&] {
        TMmsRequest* r = MmsDefineListCreate(a, &fresh);
        TObjectName s = Name("Str"), f = Name("Flt");
        if (!r || MmsDefineListAddItem(r, &s) || MmsDefineListAddItem(r, &f))
            return -1;
        return MmsDefineListSend(r, nullptr, OnConfirm, nullptr, 5000);
    };
    // Also used twice. The second deletion is no error: the answer still reports matched=1, but
    // deleted=0.
    auto remove = [&] {
        TMmsRequest* r = MmsDeleteListCreate(a, 0, "X1ORV");
        if (!r || MmsDeleteListAddItem(r, &fresh))
            return -1;
        return MmsDeleteListSend(r, nullptr, OnConfirm, nullptr, 5000);
    };
    const int kServiceError = MMS_E_SERVICE_ERROR;
    // The rows share the server's state and must keep this order: a list is defined before it is
    // inspected and deleted, a file is opened before it is read and closed, and two.dat is opened
    // before it is removed.
    struct {
        const char* name;
        // A callable rather than a finished request, so that a row is built and sent only when its
        // turn comes.
        std::function<int()> send;
        int kind;
        int error;
        std::string text;
    } table[] = {
        {"status", [&] { return MmsStatus(a, 0, OnConfirm, nullptr, 5000); }, MMS_RQ_STATUS, 0,
         "logical=0 physical=1"},
        {"identify", [&] { return MmsIdentify(a, OnConfirm, nullptr, 5000); }, MMS_RQ_IDENTIFY, 0,
         "sim/kite/1"},
        {"capabilities", [&] { return MmsGetCapabilityList(a, "", OnConfirm, nullptr, 5000); },
         MMS_RQ_GET_CAPABILITIES, 0, "[cap-a cap-b] more=1"},
        {"capabilities after", [&] { return MmsGetCapabilityList(a, "cap-b", OnConfirm, nullptr, 5000); },
         MMS_RQ_GET_CAPABILITIES, 0, "item=cap-b [cap-c] more=0"},
        {"names", [&] { return MmsGetNameList(a, 0, 1, "X1SORV1", "", OnConfirm, nullptr, 5000); },
         MMS_RQ_GET_NAME_LIST, 0, "domain=X1SORV1 [Only] more=0"},
        {"read of a named list", [&] { return MmsReadList(a, 1, &pair, OnConfirm, nullptr, 5000); },
         MMS_RQ_READ_LIST, 0, "domain=X1ORV item=Pair hello kite, -42"},
        {"variable attributes", [&] { return MmsGetVariableAttributes(a, &num, OnConfirm, nullptr, 5000); },
         MMS_RQ_GET_VAR_ATTRIBUTES, 0, "domain=X1ORV item=Num deletable=0 type=85"},
        {"attributes of a missing variable",
         [&] { return MmsGetVariableAttributes(a, &missing, OnConfirm, nullptr, 5000); },
         MMS_RQ_GET_VAR_ATTRIBUTES, kServiceError, "domain=X1ORV item=Missing"},
        {"list attributes", [&] { return MmsGetListAttributes(a, &pair, OnConfirm, nullptr, 5000); },
         MMS_RQ_GET_LIST_ATTRIBUTES, 0, "domain=X1ORV item=Pair deletable=0 members=2"},
        {"domain attributes", [&] { return MmsGetDomainAttributes(a, "X1ORV", OnConfirm, nullptr, 5000); },
         MMS_RQ_GET_DOMAIN_ATTRIBUTES, 0,
         "domain=X1ORV state=2 deletable=0 sharable=1 uploading=0 capabilities=[cap-a]"},
        {"attributes of a missing domain",
         [&] { return MmsGetDomainAttributes(a, "Nope", OnConfirm, nullptr, 5000); },
         MMS_RQ_GET_DOMAIN_ATTRIBUTES, kServiceError, "domain=Nope"},
        {"define a list", define, MMS_RQ_DEFINE_LIST, 0, "domain=X1ORV item=New"},
        {"define it again", define, MMS_RQ_DEFINE_LIST, kServiceError, "domain=X1ORV item=New"},
        {"attributes of the new list",
         [&] { return MmsGetListAttributes(a, &fresh, OnConfirm, nullptr, 5000); },
         MMS_RQ_GET_LIST_ATTRIBUTES, 0, "domain=X1ORV item=New deletable=1 members=2"},
        {"delete the list", remove, MMS_RQ_DELETE_LIST, 0, "domain=X1ORV matched=1 deleted=1"},
        {"delete it again", remove, MMS_RQ_DELETE_LIST, 0, "domain=X1ORV matched=1 deleted=0"},
        {"file open", [&] { return MmsFileOpen(a, "rec/one.cfg", 0, OnConfirm, nullptr, 5000); },
         MMS_RQ_FILE_OPEN, 0, "item=rec/one.cfg frsm=7 size=512 modified=20240102030405.000Z"},
        {"file read", [&] { return MmsFileRead(a, 7, OnConfirm, nullptr, 5000); }, MMS_RQ_FILE_READ, 0,
         "bytes=200 more=1 first=0"},
        {"file read on", [&] { return MmsFileRead(a, 7, OnConfirm, nullptr, 5000); }, MMS_RQ_FILE_READ, 0,
         "bytes=200 more=1 first=200"},
        {"file read to the end", [&] { return MmsFileRead(a, 7, OnConfirm, nullptr, 5000); },
         MMS_RQ_FILE_READ, 0, "bytes=112 more=0 first=144"},
        {"file close", [&] { return MmsFileClose(a, 7, OnConfirm, nullptr, 5000); }, MMS_RQ_FILE_CLOSE, 0,
         ""},
        {"close again", [&] { return MmsFileClose(a, 7, OnConfirm, nullptr, 5000); }, MMS_RQ_FILE_CLOSE,
         kServiceError, ""},
        {"file without a time", [&] { return MmsFileOpen(a, "rec/two.dat", 0, OnConfirm, nullptr, 5000); },
         MMS_RQ_FILE_OPEN, 0, "item=rec/two.dat frsm=7 size=3 modified="},
        {"missing file", [&] { return MmsFileOpen(a, "rec/none", 0, OnConfirm, nullptr, 5000); },
         MMS_RQ_FILE_OPEN, kServiceError, "item=rec/none"},
        {"file directory", [&] { return MmsFileDirectory(a, "rec/", "", OnConfirm, nullptr, 5000); },
         MMS_RQ_FILE_DIRECTORY, 0, "domain=rec/ entries=2 more=0"},
        {"file delete", [&] { return MmsFileDelete(a, "rec/two.dat", OnConfirm, nullptr, 5000); },
         MMS_RQ_FILE_DELETE, 0, "item=rec/two.dat"},
        {"delete a missing file", [&] { return MmsFileDelete(a, "rec/two.dat", OnConfirm, nullptr, 5000); },
         MMS_RQ_FILE_DELETE, kServiceError, "item=rec/two.dat"},
    };
    // The three file reads continue one another: 200, 200 and 112 octets make up the size of 512.
    // Their first octets are 0, 200 and 144, and 144 is offset 400 modulo 256, so a repeated or
    // skipped block would show.
    for (const auto& t : table) {
        TConfirmation c;
        // Points the handler at this row's record before sending; the record dies with the loop
        // pass, so the pointer is cleared after the loop.
        g_C = &c;
        ASSERT_EQ(t.send(), 0) << t.name;
        ASSERT_TRUE(m_runner.PumpUntil([&] { return c.error >= 0; }, 10000)) << t.name;
        EXPECT_EQ(c.kind, t.kind) << t.name;
        EXPECT_EQ(c.error, t.error) << t.name;
        EXPECT_EQ(c.text, t.text) << t.name;
        // These services call their handler once, at the end, with no begin call; that differs
        // from Read and Write.
        EXPECT_EQ(c.actions, std::vector<int>{MMS_ACTION_END}) << t.name;
        EXPECT_EQ(m_a->outstanding, 0) << t.name;
    }
    g_C = nullptr;
    // The service errors reached the hook with their class and code: access
    // object-non-existent, definition object-exists, file errors.
    EXPECT_EQ(s_serviceErrors, (std::vector<std::string>{"7/2", "7/2", "2/5", "11/0", "11/7", "11/7"}));
    m_runner.Close();
    sim.Wait();
    std::string log = sim.Log();
    EXPECT_EQ(log.find("\"error\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"ev\": \"define-list\", \"name\": \"X1ORV/New\", \"members\": [\"X1ORV/Str\", "
                       "\"X1ORV/Flt\"]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"ev\": \"read-list\", \"list\": \"X1ORV/Pair\", \"withResult\": true"),
              std::string::npos)
        << log;
    SetTraceThread(nullptr);
    std::string out = mmstest::DissectTsdus(view.frames, m_dir.Path());
    EXPECT_NE(out.find("confirmed-ErrorPDU"), std::string::npos) << out;
    EXPECT_NE(out.find("fileDirectory"), std::string::npos) << out;
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
}

// Read and Write tell their request's handler before and after the items.
TEST_F(MmsClientFixture, ReadAndWriteCallBeginItemsEnd)
{
    // Uses handlers of its own that write into one list, so that the order between the request's
    // handler and the item handlers becomes visible.
    TSimServer sim(m_dir.File("sim.log"), "--login op:secret");
    ASSERT_TRUE(Associate(sim.Port(), "op:secret"));
    static std::vector<std::string> s_calls;
    s_calls.clear();
    MmsRequestHandler whole = [](TMmsAssociation*, TMmsRequest*, const TMmsResult* r, void*, int e) {
        s_calls.push_back((r->action == MMS_ACTION_BEGIN ? "begin " : "end ") + std::to_string(e));
    };
    MmsItemHandler each = [](TMmsAssociation*, TMmsRequestItem* i, int call, const BerCoder* v, void*,
                             int e) {
        std::string t;
        if (v)
            MmsDataText(v, &t);
        // Writes name, call number, error and, if there is one, the value: "Str 1 0 hello kite".
        // For a write the value is the result element, whose tag 0x81 is shown as "ok".
        s_calls.push_back(std::string(i->name.item) + " " + std::to_string(call) + " " + std::to_string(e) +
                          (v ? " " + (v->tag == 0x81 ? std::string("ok") : t) : ""));
    };
    TMmsRequest* r = MmsReadCreate(m_a, 1);
    TObjectName s = Name("Str"), n = Name("Num");
    ASSERT_EQ(MmsReadAddItem(r, &s, each, nullptr), 0);
    ASSERT_EQ(MmsReadAddItem(r, &n, each, nullptr), 0);
    ASSERT_EQ(MmsReadSend(r, nullptr, whole, nullptr, 5000), 0);
    // Four calls are expected: begin, two items and end. Waiting for the count also covers the end
    // call, which comes last.
    ASSERT_TRUE(m_runner.PumpUntil([&] { return s_calls.size() == 4; }, 10000));
    EXPECT_EQ(s_calls, (std::vector<std::string>{"begin 0", "Str 1 0 hello kite", "Num 1 0 -42", "end 0"}));
    // The list must be empty before the write, whose wait counts its three calls from zero.
    s_calls.clear();
    TMmsRequest* w = MmsWriteCreate(m_a);
    ASSERT_EQ(MmsWriteAddItem(w, &s, WriteText, const_cast<char*>("t"), each, nullptr), 0);
    ASSERT_EQ(MmsWriteSend(w, nullptr, whole, nullptr, 5000), 0);
    ASSERT_TRUE(m_runner.PumpUntil([&] { return s_calls.size() == 3; }, 10000));
    EXPECT_EQ(s_calls, (std::vector<std::string>{"begin 0", "Str 1 0 ok", "end 0"}));
    m_runner.Close();
    sim.Wait();
}

// Answers fed to the dispatch directly: the shapes that complete nothing,
// the defaults of absent fields, failures and rejects.
class MmsConfirmFixture : public ::testing::Test {
protected:
    // Puts an association into state 4 by hand, with no initiate exchange. The links are set in
    // both directions, since the dispatcher starts from the connection and has to find the
    // association and its queue.
    void SetUp() override
    {
        ASSERT_TRUE(m_runner.Open(1));
        m_a = MmsAllocAssociation(&m_runner.Context());
        ASSERT_NE(m_a, nullptr);
        m_a->connection = &m_runner.Machine();
        m_runner.Machine().association = m_a;
        m_a->state = 4;
        g_C = &m_c;
    }
    void TearDown() override { g_C = nullptr; }
    // Places a request in the queue as if it had been sent with the given invoke id. The names are
    // kept in a first item; if both are null the request has no item at all, which one of the
    // table rows depends on.
    TMmsRequest* Queue(int kind, uint32_t invoke, const char* domain, const char* item)
    {
        TMmsRequest* r = MmsAllocRequest(m_a);
        r->kind = kind;
        r->invokeId = invoke;
        r->handler = OnConfirm;
        if (domain || item) {
            TMmsRequestItem* i = MmsAllocItem(m_a);
            // A single missing name becomes an empty string, so the handler finds a terminated
            // field.
            std::strcpy(i->name.domain, domain ? domain : "");
            std::strcpy(i->name.item, item ? item : "");
            MmsAddItem(&m_runner.Machine(), i, r);
        }
        MmsQueueRequest(r, m_a);
        return r;
    }
    // Feeds one bare MMS PDU; returns the octets of the answer.
    size_t Feed(const std::string& hex)
    {
        // The answer, if any, is encoded into m_out. Its length is read from the connection's
        // output coder and is above 0 when the dispatcher replied, for instance with a reject.
        std::vector<uint8_t> in = mmstest::Bytes(hex);
        MmsDispatchIncoming(&m_runner.Machine(), in.data(), uint16_t(in.size()), m_out, sizeof(m_out));
        return BerEncodedLength(&m_runner.Machine().out);
    }
    // Tells whether a request is still waiting, and removes and frees it if so. It therefore also
    // cleans up for the next table row, and a second call with the same id returns false.
    bool Open(uint32_t invoke)
    {
        TMmsRequest* r = MmsTakeRequest(m_a, invoke);
        if (!r)
            return false;
        MmsFreeRequest(m_a, r);
        return true;
    }
    TMmsRunner m_runner;
    TMmsAssociation* m_a = nullptr;
    TConfirmation m_c;
    uint8_t m_out[4096];
};

// Feeds one hand-written answer per row to a request with invoke id 5 and checks whether it
// completes. An answer that lacks a required field, has an oversized one or belongs to another
// service or id must leave the request queued and its handler silent.
TEST_F(MmsConfirmFixture, AnswerShapes)
{
    struct {
        const char* name;
        int kind;
        const char* domain;
        const char* item;
        // In the first row, 02 01 05 is the invoke id, A0 06 the status answer, and 80 01 02 and
        // 81 01 03 give logical 2 and physical 3. In "file open without a time" the size 80 02 01
        // 00 is 0x0100, so 256.
        const char* answer; // confirmed response with invoke id 5
        bool completes;
        // Empty for rows that do not complete, as the handler never writes the text.
        std::string text;
    } table[] = {
        {"status", MMS_RQ_STATUS, nullptr, nullptr, "A1 0B 02 01 05 A0 06 80 01 02 81 01 03", true,
         "logical=2 physical=3"},
        {"status with one field", MMS_RQ_STATUS, nullptr, nullptr, "A1 08 02 01 05 A0 03 80 01 02", false,
         ""},
        {"status with a field too long", MMS_RQ_STATUS, nullptr, nullptr,
         "A1 10 02 01 05 A0 0B 80 06 01 02 03 04 05 06 81 01 03", false, ""},
        {"names without more-follows", MMS_RQ_GET_NAME_LIST, "D", "", "A1 0A 02 01 05 A1 05 A0 03 1A 01 41",
         true, "domain=D [A] more=1"},
        {"names of a request without names", MMS_RQ_GET_NAME_LIST, nullptr, nullptr,
         "A1 0A 02 01 05 A1 05 A0 03 1A 01 41", false, ""},
        {"capabilities without more-follows", MMS_RQ_GET_CAPABILITIES, "", "",
         "A1 0B 02 01 05 BF 47 05 A0 03 1A 01 63", true, "[c] more=1"},
        {"file directory without more-follows", MMS_RQ_FILE_DIRECTORY, "", "",
         "A1 13 02 01 05 BF 4D 0D A0 0B 30 09 A0 03 19 01 66 A1 02 80 00", true, "entries=1 more=0"},
        {"file directory in its SEQUENCE OF", MMS_RQ_FILE_DIRECTORY, "", "",
         "A1 21 02 01 05 BF 4D 1B A0 16 30 14 30 09 A0 03 19 01 66 A1 02 80 00 30 07 A0 03 19 01 67 A1 00 81 "
         "01 FF",
         true, "entries=2 more=1"},
        {"identify answer to a status request", MMS_RQ_STATUS, nullptr, nullptr,
         "A1 0E 02 01 05 A2 09 80 01 61 81 01 62 82 01 63", false, ""},
        {"list read answered for variables", MMS_RQ_READ_LIST, "D", "L",
         "A1 14 02 01 05 A4 0F A0 08 A0 06 30 04 A0 02 80 00 A1 03 85 01 01", false, ""},
        {"list read answered for the list", MMS_RQ_READ_LIST, "D", "L",
         "A1 16 02 01 05 A4 11 A0 0A A1 08 A1 06 1A 01 44 1A 01 4C A1 03 85 01 01", true,
         "domain=D item=L 1"},
        {"list read without echo", MMS_RQ_READ_LIST, "D", "L", "A1 0A 02 01 05 A4 05 A1 03 85 01 01", true,
         "domain=D item=L 1"},
        {"file open without a time", MMS_RQ_FILE_OPEN, "", "f",
         "A1 0F 02 01 05 BF 48 09 80 01 03 A1 04 80 02 01 00", true, "item=f frsm=3 size=256 modified="},
        {"file open without attributes", MMS_RQ_FILE_OPEN, "", "f", "A1 0A 02 01 05 BF 48 04 80 02 00 03",
         false, ""},
        {"variable attributes without deletable", MMS_RQ_GET_VAR_ATTRIBUTES, "D", "V",
         "A1 0A 02 01 05 A6 05 A2 03 85 01 20", false, ""},
        {"file read", MMS_RQ_FILE_READ, nullptr, nullptr, "A1 0D 02 01 05 BF 49 07 80 02 09 08 81 01 00",
         true, "bytes=2 more=0 first=9"},
        {"another invoke id", MMS_RQ_STATUS, nullptr, nullptr, "A1 0B 02 01 06 A0 06 80 01 02 81 01 03",
         false, ""},
    };
    for (const auto& t : table) {
        m_c = TConfirmation();
        Queue(t.kind, 5, t.domain, t.item);
        Feed(t.answer);
        EXPECT_EQ(m_c.error >= 0, t.completes) << t.name;
        EXPECT_EQ(m_c.text, t.text) << t.name;
        // Has to come before the counter check: for a row that does not complete, it is this call
        // that takes the request out of the queue.
        EXPECT_EQ(Open(5), !t.completes) << t.name;
        EXPECT_EQ(m_a->outstanding, 0) << t.name;
    }
    // A delete-list answer without the number deleted is a bad PDU: answered
    // with a reject, the request stays open.
    m_c = TConfirmation();
    Queue(MMS_RQ_DELETE_LIST, 5, "D", "");
    // A return above 0 means that the dispatcher wrote an answer of its own.
    EXPECT_GT(Feed("A1 08 02 01 05 AD 03 80 01 01"), 0u);
    EXPECT_EQ(m_c.error, -1);
    EXPECT_TRUE(Open(5));
}

// Feeds the same answer twice, once with definite lengths and once rewritten with indefinite ones,
// and requires the same result. The definite form is run first and sets the expectation.
TEST_F(MmsConfirmFixture, IndefiniteLengthsAnswerLikeTheirDefiniteTwins)
{
    struct {
        const char* name;
        int kind;
        const char* domain;
        const char* item;
        const char* answer; // definite lengths, invoke id 5
    } table[] = {
        {"read", MMS_RQ_READ_LIST, "D", "L",
         "A1 16 02 01 05 A4 11 A0 0A A1 08 A1 06 1A 01 44 1A 01 4C A1 03 85 01 01"},
        {"read of a structure", MMS_RQ_READ_LIST, "D", "L",
         "A1 0F 02 01 05 A4 0A A1 08 A2 06 85 01 07 83 01 FF"},
        {"name list", MMS_RQ_GET_NAME_LIST, "D", "", "A1 0D 02 01 05 A1 08 A0 03 1A 01 41 81 01 00"},
        {"file directory", MMS_RQ_FILE_DIRECTORY, "", "",
         "A1 21 02 01 05 BF 4D 1B A0 16 30 14 30 09 A0 03 19 01 66 A1 02 80 00 30 07 A0 03 19 01 67 A1 00 81 "
         "01 FF"},
    };
    // The process id keeps test processes running side by side from overwriting each other's file.
    const std::string file = ::testing::TempDir() + "/twin_" + std::to_string(::getpid()) + ".ber";
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        const std::vector<uint8_t> definite = mmstest::Bytes(t.answer);
        const std::vector<uint8_t> twin = mmstest::IndefiniteTwin(definite);
        // An indefinite length is one octet 80 at the front and two zero octets at the end, so the
        // rewritten form has to be longer; equal sizes would mean that nothing was converted.
        ASSERT_GT(twin.size(), definite.size());
        // The same element tree to an independent reader.
        const std::string tree = mmstest::Asn1Tree(definite, file);
        EXPECT_EQ(mmstest::Asn1Tree(twin, file), tree);
        // Guards the comparison above, which two empty trees would also pass.
        EXPECT_NE(tree.find("d=1"), std::string::npos) << tree;

        m_c = TConfirmation();
        Queue(t.kind, 5, t.domain, t.item);
        Feed(mmstest::Hex(definite.data(), definite.size()));
        // The definite form has to complete, or the comparison would only show that both forms
        // fail alike.
        ASSERT_GE(m_c.error, 0);
        // Copied, because m_c is reset for the second run and is where g_C points.
        const TConfirmation byDefinite = m_c;
        m_c = TConfirmation();
        Queue(t.kind, 5, t.domain, t.item);
        Feed(mmstest::Hex(twin.data(), twin.size()));
        EXPECT_EQ(m_c.error, byDefinite.error);
        EXPECT_EQ(m_c.text, byDefinite.text);
        EXPECT_FALSE(Open(5));
        // Both runs used invoke id 5, so a count of 0 shows that neither request was left behind.
        EXPECT_EQ(m_a->outstanding, 0);
    }
    std::remove(file.c_str());
}

// Checks that the indefinite form is held to the same nesting limit, and that incomplete or
// misformed encodings leave the request open without calling its handler.
TEST_F(MmsConfirmFixture, IndefiniteLengthsHaveTheBoundsOfDefiniteOnes)
{
    // A read answer whose data nests structures `levels` deep.
    auto nested = [](int levels) {
        // Built from the inside out: the integer 85 01 01 is wrapped in A2 and a length once per
        // level, so one level gives A2 03 85 01 01.
        std::vector<uint8_t> data = {0x85, 0x01, 0x01};
        for (int i = 0; i < levels; ++i) {
            // Lengths are written as one octet, which BER allows up to 127. With 40 levels the
            // data has 83 octets and the PDU a length of 90, so it still fits; 58 levels would be
            // the most.
            std::vector<uint8_t> outer = {0xA2, uint8_t(data.size())};
            outer.insert(outer.end(), data.begin(), data.end());
            data = outer;
        }
        std::vector<uint8_t> results = {0xA1, uint8_t(data.size())};
        results.insert(results.end(), data.begin(), data.end());
        std::vector<uint8_t> read = {0xA4, uint8_t(results.size())};
        read.insert(read.end(), results.begin(), results.end());
        // The 3 added octets are the invoke id element 02 01 05, which stands in front of the read
        // answer.
        std::vector<uint8_t> pdu = {0xA1, uint8_t(read.size() + 3), 0x02, 0x01, 0x05};
        pdu.insert(pdu.end(), read.begin(), read.end());
        return pdu;
    };
    struct {
        const char* name;
        std::vector<uint8_t> pdu;
        bool completes;
    } table[] = {
        {"a shallow structure", mmstest::IndefiniteTwin(nested(3)), true},
        {"structures past the nesting limit", mmstest::IndefiniteTwin(nested(40)), false},
        {"the same past the limit with definite lengths", nested(40), false},
        {"an end-of-contents mark missing", {}, false},
        {"a primitive of indefinite length",
         mmstest::Bytes("A1 80 02 01 05 A4 80 A1 80 85 80 01 00 00 00 00 00 00 00"), false},
        {"a mark beyond the input", mmstest::Bytes("A1 80 02 01 05 A4 80 A1 80 85 01 01 00 00 00 00"), false},
    };
    // The row was left empty in the table and is filled here: a valid twin that loses its last two
    // octets, the end mark of the outermost element.
    table[3].pdu = mmstest::IndefiniteTwin(nested(2));
    table[3].pdu.resize(table[3].pdu.size() - 2);
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        m_c = TConfirmation();
        Queue(MMS_RQ_READ_LIST, 5, "D", "L");
        Feed(mmstest::Hex(t.pdu.data(), t.pdu.size()));
        EXPECT_EQ(m_c.error >= 0, t.completes);
        // Also empties the queue for the next row when the answer did not complete the request.
        EXPECT_EQ(Open(5), !t.completes);
    }
}

// Goes through the ways a request ends without a result: a confirmed error, a reject with and
// without an invoke id, and an abort that fails whatever is still open. The context hooks and the
// request handlers are both recorded.
TEST_F(MmsConfirmFixture, ErrorsRejectsAndAborts)
{
    static std::vector<std::string> s_hooks;
    s_hooks.clear();
    TMmsClientContext& ctx = m_runner.Context();
    ctx.onServiceError = [](TMmsAssociation*, uint32_t id, TMmsRequest* r, int cls, int code, void*) {
        s_hooks.push_back("error " + std::to_string(id) + " " + std::to_string(cls) + "/" +
                          std::to_string(code) + (r ? " found" : ""));
    };
    // The id has a meaning only if the flag is set, so the text leaves it out otherwise.
    ctx.onReject = [](TMmsAssociation*, int kind, int code, bool has, uint32_t id, void*) {
        s_hooks.push_back("reject " + std::to_string(kind) + "/" + std::to_string(code) +
                          (has ? " id " + std::to_string(id) : ""));
    };
    // A confirmed error fails its request with 16, passing the request's names.
    Queue(MMS_RQ_GET_NAME_LIST, 5, "D", "after");
    // 80 01 05 names the request, and 87 01 02 inside gives class 7 with code 2, which the hook
    // records as "7/2".
    Feed("A2 0A 80 01 05 A2 05 A0 03 87 01 02");
    EXPECT_EQ(m_c.error, MMS_E_SERVICE_ERROR);
    EXPECT_EQ(m_c.text, "domain=D item=after");
    EXPECT_EQ(m_a->lastError, MMS_E_SERVICE_ERROR);
    EXPECT_FALSE(Open(5));
    // A reject without the original invoke id leaves every request open.
    m_c = TConfirmation();
    Queue(MMS_RQ_STATUS, 6, nullptr, nullptr);
    // There is no 80 element, so the hook hears the reject but no request can be matched; the next
    // PDU adds 80 01 06 and ends request 6.
    Feed("A4 03 81 01 01");
    EXPECT_EQ(m_c.error, -1);
    EXPECT_EQ(m_a->outstanding, 1);
    // With it, the request fails with 17.
    Feed("A4 06 80 01 06 81 01 01");
    EXPECT_EQ(m_c.error, MMS_E_REJECTED);
    EXPECT_EQ(m_a->outstanding, 0);
    EXPECT_EQ(s_hooks, (std::vector<std::string>{"error 5 7/2 found", "reject 1/1", "reject 1/1 id 6"}));

    // A failed Read: begin, each item, end, all with the error.
    static std::vector<std::string> s_calls;
    s_calls.clear();
    TMmsRequest* r = Queue(MMS_RQ_READ, 7, "D", "A");
    // Replaces the OnConfirm set by Queue, so that the begin and end calls of the failed read can
    // be seen with their error.
    r->handler = [](TMmsAssociation*, TMmsRequest*, const TMmsResult* res, void*, int e) {
        s_calls.push_back((res->action == MMS_ACTION_BEGIN ? "begin " : "end ") + std::to_string(e));
    };
    TMmsRequestItem* second = MmsAllocItem(m_a);
    std::strcpy(second->name.item, "B");
    MmsAddItem(&m_runner.Machine(), second, r);
    // The request has the item from Queue and the one added here; both need the handler, as the
    // expected list names A and B.
    for (TMmsRequestItem* i = r->head; i; i = i->next)
        i->handler = [](TMmsAssociation*, TMmsRequestItem* i, int call, const BerCoder* v, void*, int e) {
            s_calls.push_back(std::string(i->name.item) + " " + std::to_string(call) + " " +
                              std::to_string(e) + (v ? " value" : ""));
        };
    // A download request has no completion: only its debug text.
    Queue(MMS_RQ_DOWNLOAD, 8, nullptr, nullptr);
    // Three requests open, the association associated: an abort fails each
    // with 11, then the conclude handler hears 11 and the association is idle.
    m_c = TConfirmation();
    Queue(MMS_RQ_STATUS, 9, nullptr, nullptr);
    // Statics, because the two handlers below are lambdas without captures. They start at -1,
    // which neither handler is expected to report.
    static int s_conclude, s_abortSource;
    s_conclude = s_abortSource = -1;
    m_a->concludeHandler = [](TMmsAssociation*, void*, int e) { s_conclude = e; };
    m_a->abortHandler = [](TMmsAssociation*, int source, int, void*) { s_abortSource = source; };
    // The open requests are the read 7, the download 8 and the status 9; 5 and 6 have been
    // completed above.
    EXPECT_EQ(m_a->outstanding, 3);
    // An ACSE abort, application tag 64, with source 1, which the abort handler must pass on.
    Feed("64 03 80 01 01");
    EXPECT_EQ(s_abortSource, 1);
    // The item handlers are called on failure too, with error 11 and no value, so code that waits
    // for its items is not left hanging.
    EXPECT_EQ(s_calls, (std::vector<std::string>{"begin 11", "A 1 11", "B 1 11", "end 11"}));
    EXPECT_EQ(m_c.error, MMS_E_TRANSPORT_CLOSED);
    EXPECT_EQ(m_c.kind, MMS_RQ_STATUS);
    EXPECT_EQ(s_conclude, MMS_E_TRANSPORT_CLOSED);
    EXPECT_EQ(m_a->state, 0);
    EXPECT_EQ(m_a->outstanding, 0);
    EXPECT_EQ(m_a->lastError, MMS_E_TRANSPORT_CLOSED);
}

// Tests the pools through their table of operations, where count gives the number of free records,
// and then the passes that return finished associations to their pool.
TEST(MmsClientPools, OperationTableAndPurge)
{
    TMmsRunner runner;
    ASSERT_TRUE(runner.Open(1));
    TMmsClientContext& ctx = runner.Context();
    struct {
        TMmsRecordPool* pool;
        int capacity;
    } pools[] = {{&ctx.requestPool, MMS_POOL_REQUESTS},
                 {&ctx.associationRecords, MMS_POOL_ASSOCIATIONS},
                 {&ctx.itemRecords, MMS_POOL_ITEMS}};
    for (const auto& p : pools) {
        ASSERT_NE(p.pool->ops, nullptr);
        EXPECT_EQ(p.pool->ops->count(p.pool), p.capacity);
    }
    // The runner's association came from the pool.
    TMmsAssociation* a = MmsAllocAssociation(&ctx);
    ASSERT_NE(a, nullptr);
    // Taken after the allocation of a, so it is the level to which the pool returns once b has
    // been given back.
    int freeAssociations = ctx.associationRecords.ops->count(&ctx.associationRecords);
    TMmsRequest* r = MmsAllocRequest(a);
    EXPECT_EQ(ctx.requestPool.ops->count(&ctx.requestPool), MMS_POOL_REQUESTS - 1);
    // Giving back twice, or a record of no pool, changes nothing.
    MmsFreeRequest(a, r);
    // The second return of the same record must be ignored; linking it twice would hand one record
    // to two owners later.
    MmsFreeRequest(a, r);
    TMmsRequest stray{};
    ctx.requestPool.ops->giveBack(&ctx.requestPool, &stray);
    // An address inside the pool's array but one octet past the start of a record. A range check
    // alone would accept it, so the start of the record has to be checked too.
    ctx.requestPool.ops->giveBack(&ctx.requestPool, reinterpret_cast<uint8_t*>(&ctx.requests[1]) + 1);
    EXPECT_EQ(ctx.requestPool.ops->count(&ctx.requestPool), MMS_POOL_REQUESTS);
    // Associations in state 12 are given back by the next pass, others stay.
    TMmsAssociation* b = MmsAllocAssociation(&ctx);
    MmsContextAddAssociation(&ctx, a);
    MmsContextAddAssociation(&ctx, b);
    // State 12 marks an association as finished; a keeps its state and has to survive the pass.
    b->state = 12;
    EXPECT_EQ(MmsContextPass(&ctx), 1);
    EXPECT_EQ(ctx.associationRecords.ops->count(&ctx.associationRecords), freeAssociations);
    // The pass has also taken b off the context's list, so there is nothing left to remove.
    EXPECT_FALSE(MmsContextRemoveAssociation(&ctx, b));
    a->state = 12;
    EXPECT_EQ(MmsContextPurge(&ctx), 1);
    // The second purge finds nothing: the first one gave a back and dropped it from the list.
    EXPECT_EQ(MmsContextPurge(&ctx), 0);
    EXPECT_EQ(ctx.associationRecords.ops->count(&ctx.associationRecords), freeAssociations + 1);
    // A fresh fill frees every record.
    MmsAllocRequest(MmsAllocAssociation(&ctx));
    // Two records are still held at this point. Refilling makes the pools complete without asking
    // the holders, so pointers obtained earlier must not be used afterwards.
    MmsContextInitPools(&ctx);
    EXPECT_EQ(ctx.requestPool.ops->count(&ctx.requestPool), MMS_POOL_REQUESTS);
    EXPECT_EQ(ctx.associationRecords.ops->count(&ctx.associationRecords), MMS_POOL_ASSOCIATIONS);
}

// The field tool against the simulated server.
std::string RunTool(uint16_t port, const std::string& args, const std::string& passwordFile, int* status)
{
    // Runs the built tool against the given local port, with its error output merged into the
    // text. An empty password file leaves out both the user and the file option, so no login is
    // sent.
    std::string cmd =
        std::string(CORVANE_BINARY_DIR) + "/bin/corvane_mms --host 127.0.0.1 --port " + std::to_string(port) +
        (passwordFile.empty() ? "" : " --user op --password-file " + passwordFile) + " " + args + " 2>&1";
    // The status is a wait status; callers take the exit code out with WEXITSTATUS.
    return mmstest::Run(cmd, status);
}

// Runs the tool as a user would, once per row, and checks the exit code and the printed lines. The
// codes tell a refused association, 1, from a failed item, 3.
TEST(FieldTool, NamesReadsAndFailures)
{
    // The simulated server's status time as the tool prints a UTC time.
    const char* const kStatusTime = "(u12/06/2025_05:46:40.500,[00001010])";
    corvane::test::TempDir dir;
    std::string pw = dir.File("pw"), bad = dir.File("bad");
    // One password per line with its newline, which the tool has to strip for the login to match.
    std::ofstream(pw) << "secret\n";
    std::ofstream(bad) << "guess\n";
    struct {
        const char* name;
        std::string args;
        std::string file;
        int exit;
        std::vector<std::string> lines;
    } table[] = {
        {"domains", "names", pw, 0, {"X1ORV", "X1SORV1"}},
        {"string", "read X1ORV Str", pw, 0, {"hello kite"}},
        {"float", "read X1ORV Flt", pw, 0, {"1.5"}},
        {"structure", "read X1ORV Sct", pw, 0, {"{7, ab, true}"}},
        // A status's quality and time, alone and in its structure, alike.
        {"quality", "read X1SORV2 HltQ", pw, 0, {"[1100000000100]"}},
        {"time", "read X1SORV2 HltT", pw, 0, {kStatusTime}},
        {"status structure",
         "read X1SORV2 Hlt",
         pw,
         0,
         {std::string("{1, [1100000000100], ") + kStatusTime + "}"}},
        {"several", "read X1ORV Num Str", pw, 0, {"Num = -42", "Str = hello kite"}},
        {"missing item",
         "read X1ORV Missing",
         pw,
         3,
         {"corvane_mms: X1ORV/Missing: access error object-non-existent (10)"}},
        {"wrong password", "names", bad, 1, {}},
    };
    for (const auto& t : table) {
        // A new server per row, so no row sees the connections or state of an earlier one.
        TSimServer sim(dir.File("sim.log"), "--login op:secret --page 40");
        int status = -1;
        auto start = std::chrono::steady_clock::now();
        std::string out = RunTool(sim.Port(), t.args, t.file, &status);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(WEXITSTATUS(status), t.exit) << t.name << ": " << out;
        // The newline is part of the search, so a value followed by further text on its line does
        // not pass.
        for (const auto& l : t.lines)
            EXPECT_NE(out.find(l + "\n"), std::string::npos) << t.name << ": " << out;
        if (std::string(t.name) == "wrong password") {
            EXPECT_NE(out.find("refused the association"), std::string::npos) << out;
            // The wrong password must not appear in the message that reports the refusal.
            EXPECT_EQ(out.find("guess"), std::string::npos);
        }
        EXPECT_LT(seconds, 20.0) << t.name;
    }
    // A domain whose variables need several answers.
    TSimServer sim(dir.File("sim.log"), "--login op:secret --page 40");
    int status = -1;
    std::string out = RunTool(sim.Port(), "names X1ORV", pw, &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    size_t lines = 0;
    // The comparison counts as 0 or 1, so the sum is the number of lines, one per name.
    for (char ch : out)
        lines += ch == '\n';
    EXPECT_EQ(lines, 154u);
    EXPECT_EQ(out.substr(0, 4), "Flt\n");
    EXPECT_NE(out.find("V149\n"), std::string::npos);
    sim.Wait();
    std::string log = sim.Log();
    size_t pages = 0;
    // Moving on by one from each match lets the search find the next one; 154 names at 40 a page
    // make four requests.
    for (size_t p = 0; (p = log.find("\"ev\": \"names\"", p)) != std::string::npos; ++p)
        ++pages;
    EXPECT_EQ(pages, 4u);
    // The server logs that a login took place, but the password itself must not be in its log.
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

// A service error, a reject and an information report each reach the
// context's hooks, which the tool leaves unset: each must read as unset (the
// memory check runs this case).
TEST(FieldTool, ServiceErrorRejectAndReportWithNoHooksSet)
{
    corvane::test::TempDir dir;
    struct {
        const char* name;
        const char* server;
        // No password file is used in these rows, and the servers are started without a login.
        const char* args;
        int exit;
        const char* out;
        const char* event;
    } table[] = {
        {"service error", "", "names NOSUCHDOMAIN", 3, "corvane_mms: name list: service error\n",
         "\"names\""},
        {"reject", "--reject identify", "identify", 3, "corvane_mms: identify: rejected\n", "\"reject\""},
        {"report", "--report", "read X1ORV Flt", 0, "1.5\n", "\"report\""},
    };
    for (const auto& t : table) {
        TSimServer sim(dir.File("sim.log"), t.server);
        int status = -1;
        std::string out = RunTool(sim.Port(), t.args, "", &status);
        EXPECT_EQ(WEXITSTATUS(status), t.exit) << t.name << ": " << out;
        // The whole output is compared, so an extra line, for instance one caused by the report,
        // would fail the row.
        EXPECT_EQ(out, t.out) << t.name;
        sim.Wait();
        // Proves that the event in question did take place on the server side; otherwise the row
        // could pass without having exercised it.
        EXPECT_NE(sim.Log().find(std::string("\"ev\": ") + t.event), std::string::npos)
            << t.name << ": " << sim.Log();
    }
}

// Tries the tool on servers of different kinds: one that expects the bare password, one that is no
// recorder, and the simulated Kite with two firmware versions. The help text and an unknown option
// follow.
TEST(FieldTool, AStandardServerIsIdentifiedAndTakesThePasswordAsItStands)
{
    corvane::test::TempDir dir;
    const std::string pw = dir.File("pw");
    std::ofstream(pw) << "secret\n";
    // Ends before the port number, which each block appends for its own server.
    const std::string tool = std::string(CORVANE_BINARY_DIR) + "/bin/corvane_mms --host 127.0.0.1 --port ";
    int status = -1;
    {
        // A server that checks the password sent: without --user it is the
        // file's line as it stands; identify is the MMS identify service.
        TSimServer sim(dir.File("sim.log"), "--login secret");
        std::string out = mmstest::Run(
            tool + std::to_string(sim.Port()) + " --password-file " + pw + " identify 2>&1", &status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_EQ(out, "vendor sim\nmodel kite\nrevision 1\n");
        sim.Wait();
        EXPECT_NE(sim.Log().find("\"ev\": \"identify\""), std::string::npos) << sim.Log();
        // The password was sent as it stands, yet it must not show up in the log.
        EXPECT_EQ(sim.Log().find("secret"), std::string::npos);
    }
    {
        // A recorder-only command against a server that is no recorder.
        TSimServer sim(dir.File("sim2.log"), "");
        // The tool connects without trouble here; it is the object it then looks for that is
        // absent, which gives exit code 3.
        std::string out = mmstest::Run(tool + std::to_string(sim.Port()) + " status 2>&1", &status);
        EXPECT_EQ(WEXITSTATUS(status), 3) << out;
        EXPECT_NE(out.find("corvane_mms: no LPHD1 in KITEORV: not a Kite recorder?\n"), std::string::npos)
            << out;
    }
    {
        // A Kite's clock, as ISO 8601 writes a time (old firmware and new).
        for (const char* sw : {"2.31", "2.20"}) {
            // The version is part of the log name, so the two servers of the loop write separate
            // files.
            TSimServer sim(dir.File(std::string("kite") + sw + ".log"), std::string("--sw ") + sw,
                           "sim_kite.py");
            std::string out = mmstest::Run(tool + std::to_string(sim.Port()) + " clock 2>&1", &status);
            EXPECT_EQ(WEXITSTATUS(status), 0) << out;
            // regex_match covers the whole output, so the time must be the only line, with three
            // decimals and a final newline.
            EXPECT_TRUE(std::regex_match(
                out,
                std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}\n")))
                << sw << ": " << out;
        }
    }
    // --help: the usage on stdout, exit 0; a wrong option: one line with the
    // usage, exit 1.
    std::string out =
        mmstest::Run(std::string(CORVANE_BINARY_DIR) + "/bin/corvane_mms --help 2>/dev/null", &status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // "usage: corvane_mms" has 18 characters. The error output was discarded for this run, so the
    // text must have come on stdout.
    EXPECT_EQ(out.substr(0, 18), "usage: corvane_mms") << out;
    EXPECT_NE(out.find("identify"), std::string::npos);
    out = mmstest::Run(
        std::string(CORVANE_BINARY_DIR) + "/bin/corvane_mms --host 127.0.0.1 --colour names 2>&1", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(out.find("corvane_mms: unknown option \"--colour\"; usage: corvane_mms"), std::string::npos)
        << out;
    // A wrong option gives the message and the usage together on a single line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

// Checks the messages and exit codes when no server is reached: first with a port that refuses,
// then with command lines the tool turns down and with a host name or password file that is not
// there.
TEST(FieldTool, NoListenerAndUsage)
{
    // A port nobody listens on: bind one and close it.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the kernel choose a free one, which is read back with getsockname and
    // converted to host order below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    uint16_t port = ntohs(a.sin_port);
    ::close(s);
    int status = -1;
    std::string out;
    // The cause, for the MMS commands and for a Kite's: no server there.
    for (const char* command : {"names", "status"}) {
        auto start = std::chrono::steady_clock::now();
        out = RunTool(port, command, "", &status);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(WEXITSTATUS(status), 1) << command << ": " << out;
        EXPECT_NE(out.find(":" + std::to_string(port) +
                           ": the connection was refused: nothing listens on that port"),
                  std::string::npos)
            << command << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << command << ": " << out;
        // A refused connection is reported at once; taking ten seconds would mean that the tool
        // had waited for a timeout.
        EXPECT_LT(seconds, 10.0);
    }
    // A wrong command line is status 2, what it names that is not there 1.
    struct {
        const char* args;
        const char* text;
        int status;
    } usage[] = {
        {"", "--host is missing", 2},
        {"--host 127.0.0.1", "no command", 2},
        {"--host 127.0.0.1 list", "unknown command \"list\"", 2},
        {"--host 127.0.0.1 read X1ORV", "read needs a domain and at least one item", 2},
        {"--host 127.0.0.1 --port 0 names", "bad port \"0\"", 2},
        {"--host 127.0.0.1 --password pw names", "never given on the command line", 2},
        {"--host 127.0.0.1 --password-file /nonexistent/pw names", "cannot read the password file", 1},
        {"--host no.such.host.invalid names", "unknown host", 1},
    };
    for (const auto& u : usage) {
        // Run directly rather than through RunTool, which would supply the host and port that some
        // rows leave out. The name in the last row ends in .invalid, a domain reserved never to
        // resolve.
        out = mmstest::Run(std::string(CORVANE_BINARY_DIR) + "/bin/corvane_mms " + u.args + " 2>&1", &status);
        EXPECT_EQ(WEXITSTATUS(status), u.status) << u.args;
        EXPECT_NE(out.find(u.text), std::string::npos) << u.args << ": " << out;
    }
}

} // namespace
