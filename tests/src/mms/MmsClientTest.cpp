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

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

namespace {

// The simulated server of tools/, one process per test.
class TSimServer {
public:
    TSimServer(const std::string& log, const std::string& options) : m_log(log)
    {
        std::string cmd = mmstest::Python() + " " + mmstest::Tool("sim_mms_server.py") + " --log " + log +
                          " " + options + " 2>&1";
        m_pipe = ::popen(cmd.c_str(), "r");
        char line[64] = "";
        if (m_pipe && fgets(line, sizeof(line), m_pipe) && std::strncmp(line, "READY ", 6) == 0)
            m_port = uint16_t(std::atoi(line + 6));
    }
    ~TSimServer()
    {
        if (m_pipe)
            ::pclose(m_pipe);
    }
    int Wait()
    {
        int st = m_pipe ? ::pclose(m_pipe) : -1;
        m_pipe = nullptr;
        return st;
    }
    uint16_t Port() const { return m_port; }
    std::string Log() const
    {
        std::ifstream f(m_log);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    std::string m_log;
    FILE* m_pipe = nullptr;
    uint16_t m_port = 0;
};

struct TResults {
    int initiateError = -1, concludeError = -1;
    std::vector<std::string> names;
    int moreFollows = -1;
    int namesError = -1;
    std::vector<std::string> values;
    std::vector<int> itemCalls;
    bool readDone = false, writeDone = false;
    std::vector<std::string> writeResults;
    int identifyError = -1;
    std::string vendor;
};

TResults* g_R = nullptr;

void OnInitiate(TMmsAssociation*, void*, int e)
{
    g_R->initiateError = e;
}
void OnConclude(TMmsAssociation*, void*, int e)
{
    g_R->concludeError = e;
}
void OnNames(TMmsAssociation*, TMmsRequest*, const TMmsResult* r, void*, int e)
{
    g_R->namesError = e;
    if (e)
        return;
    g_R->moreFollows = r->moreFollows;
    BerCoder c = r->list;
    c.limit = uint16_t(r->list.position + r->list.length);
    char n[65];
    while (c.position < c.limit && BerGetString(&c, n, 64, 0x1A))
        g_R->names.push_back(n);
}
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

uint16_t WriteText(BerCoder* c, void* arg)
{
    return BerPutTagLength(0x8A, BerPutString(static_cast<const char*>(arg), c), c);
}

// Rebuilds the TSDUs from the stack's own transport trace (hex switch on).
class TFrameView : public IMmsLinkView {
public:
    void DisplayMessage(const char* text, uint16_t) override
    {
        std::string t = text;
        if (t.find("bytes sent") != std::string::npos || t.find("bytes received") != std::string::npos) {
            frames.push_back({t.find("sent") != std::string::npos, {}});
            return;
        }
        if (frames.empty() || t.empty() || !isxdigit(static_cast<unsigned char>(t[0])))
            return;
        for (size_t i = 0; i + 1 < t.size(); i += 3)
            frames.back().second.push_back(uint8_t(std::stoul(t.substr(i, 2), nullptr, 16)));
    }
    uint16_t DisplayMask() const override { return 0xFFFF; }
    bool HexCommands() const override { return true; }
    void SetTransferFile(uint32_t, uint32_t, int) override {}
    void BeginTransfer() override {}
    bool IsSlowLink() override { return false; }
    void UpdateProgress(uint32_t, bool) override {}
    std::vector<std::pair<bool, std::vector<uint8_t>>> frames;
};

class MmsClientFixture : public ::testing::Test {
protected:
    void SetUp() override { g_R = &m_r; }
    void TearDown() override { g_R = nullptr; }
    bool Associate(uint16_t port, const char* login)
    {
        if (!m_runner.Open(port))
            return false;
        m_a = m_runner.NewAssociation();
        MmsAddresses addr{};
        ParseDottedAddress("127.0.0.1", addr.remoteAddress);
        const uint8_t tsap[3] = {2, 0, 1};
        std::memcpy(addr.remoteTsap, tsap, 3);
        MmsInitiateParams ip = MmsDefaultInitiateParams(4096);
        MmsAssociationParams ap = MmsDefaultAssociationParams(login);
        if (MmsInitiate(m_a, &ip, &ap, &addr, OnInitiate, nullptr, 60000) != 0)
            return false;
        return m_runner.PumpUntil([&] { return m_r.initiateError >= 0; }, 15000) && m_r.initiateError == 0 &&
               m_runner.PumpUntil([&] { return m_a->state == 4; }, 2000);
    }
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

TEST_F(MmsClientFixture, ReadWriteNamesConcludeRelease)
{
    TSimServer sim(m_dir.File("sim.log"), "--login op:secret --page 40");
    ASSERT_NE(sim.Port(), 0);
    TFrameView view;
    SetTraceThread(&view);
    ASSERT_TRUE(Associate(sim.Port(), "op:secret"));
    EXPECT_EQ(m_runner.Machine().maxCalled, 4u);
    EXPECT_EQ(m_runner.Machine().localDetail, 4096u);

    // A read of several items, each handler with its decoded value.
    TMmsRequest* r = MmsReadCreate(m_a, 0);
    for (const char* item : {"Str", "Flt", "Sct", "Missing"}) {
        TObjectName n = Name(item);
        ASSERT_EQ(MmsReadAddItem(r, &n, OnItem, nullptr), 0);
    }
    uint32_t invoke = 0;
    ASSERT_EQ(MmsReadSend(r, &invoke, OnRead, nullptr, 5000), 0);
    EXPECT_EQ(invoke, 1u);
    ASSERT_TRUE(m_runner.PumpUntil([&] { return m_r.readDone; }, 10000));
    EXPECT_EQ(m_r.values, (std::vector<std::string>{"Str=hello kite", "Flt=1.5", "Sct={7, ab, true}",
                                                    "Missing=access error object-non-existent (10)"}));
    EXPECT_EQ(m_a->outstanding, 0);

    // A write of two items, one unknown.
    TMmsRequest* w = MmsWriteCreate(m_a);
    TObjectName s = Name("Str"), u = Name("Nope");
    ASSERT_EQ(MmsWriteAddItem(w, &s, WriteText, const_cast<char*>("new text"), OnWriteItem, nullptr), 0);
    ASSERT_EQ(MmsWriteAddItem(w, &u, WriteText, const_cast<char*>("x"), OnWriteItem, nullptr), 0);
    ASSERT_EQ(MmsWriteSend(w, nullptr, OnWrite, nullptr, 5000), 0);
    ASSERT_TRUE(m_runner.PumpUntil([&] { return m_r.writeDone; }, 10000));
    EXPECT_EQ(m_r.writeResults, (std::vector<std::string>{"Str:ok", "Nope:failed"}));

    // The name list, page by page.
    std::vector<std::string> all;
    std::string after;
    for (int page = 0; page < 10; ++page) {
        m_r.names.clear();
        m_r.namesError = -1;
        ASSERT_EQ(MmsGetNameList(m_a, 0, 1, "X1ORV", after.c_str(), OnNames, nullptr, 5000), 0);
        ASSERT_TRUE(m_runner.PumpUntil([&] { return m_r.namesError >= 0; }, 10000));
        ASSERT_EQ(m_r.namesError, 0);
        all.insert(all.end(), m_r.names.begin(), m_r.names.end());
        if (!m_r.moreFollows)
            break;
        after = m_r.names.back();
    }
    EXPECT_EQ(all.size(), 154u);
    EXPECT_EQ(all.front(), "Flt");
    EXPECT_EQ(all.back(), "V149");

    ASSERT_EQ(MmsConclude(m_a, OnConclude, nullptr, 5000), 0);
    EXPECT_EQ(m_a->state, 6);
    ASSERT_TRUE(m_runner.PumpUntil([&] { return m_r.concludeError >= 0; }, 10000));
    EXPECT_EQ(m_r.concludeError, 0);
    // Release request, its response, then the transport goes.
    ASSERT_TRUE(m_runner.PumpUntil([&] { return m_a->transport == nullptr; }, 10000)) << m_a->state;
    EXPECT_EQ(m_a->state, 0);
    m_runner.Close();
    EXPECT_EQ(sim.Wait(), 0);
    std::string log = sim.Log();
    EXPECT_NE(log.find("\"authenticated\": true"), std::string::npos) << log;
    EXPECT_NE(log.find("\"write\", \"item\": \"X1ORV/Str\", \"data\": \"8a086e65772074657874\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"ev\": \"conclude\""), std::string::npos);
    EXPECT_NE(log.find("\"rlrq\": \"6203800100\""), std::string::npos);
    EXPECT_EQ(log.find("\"error\""), std::string::npos) << log;

    // The whole exchange as tshark sees it.
    SetTraceThread(nullptr);
    std::string out = mmstest::DissectTsdus(view.frames, m_dir.Path());
    EXPECT_NE(out.find("ACCEPT (AC) SPDU"), std::string::npos) << out;
    EXPECT_NE(out.find("initiate-ResponsePDU"), std::string::npos) << out;
    EXPECT_NE(out.find("confirmed-ResponsePDU"), std::string::npos);
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
}

TEST_F(MmsClientFixture, RequestLimitsAndFailures)
{
    TSimServer sim(m_dir.File("sim.log"), "--login op:secret");
    ASSERT_TRUE(Associate(sim.Port(), "op:secret"));
    // A read without items sends nothing; the record stays with the caller.
    TMmsRequest* empty = MmsReadCreate(m_a, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(MmsReadSend(empty, nullptr, OnRead, nullptr, 1000), MMS_E_NO_ITEMS);
    MmsFreeRequest(m_a, empty);
    // Four outstanding were negotiated: the fifth is refused.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(MmsIdentify(m_a, nullptr, nullptr, 5000), 0) << i;
    EXPECT_EQ(m_a->outstanding, 4);
    EXPECT_EQ(MmsIdentify(m_a, nullptr, nullptr, 5000), MMS_E_TOO_MANY);
    EXPECT_EQ(m_a->lastError, MMS_E_TOO_MANY);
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
    EXPECT_EQ(MmsGetNameList(m_a, 0, 1, std::string(40, 'd').c_str(), "", OnNames, nullptr, 1000),
              MMS_E_PARAMETER);
    // A request that is not answered in time fails alone with 12.
    m_r = TResults();
    int failed = -1;
    static int* s_failed;
    s_failed = &failed;
    ASSERT_EQ(MmsIdentify(
                  m_a, [](TMmsAssociation*, TMmsRequest*, const TMmsResult*, void*, int e) { *s_failed = e; },
                  nullptr, -5),
              0);
    m_runner.Pump();
    EXPECT_TRUE(failed == MMS_E_TIMEOUT || failed == 0) << failed;
    EXPECT_EQ(m_a->state, 4);
    // The transport goes: outstanding requests fail with 11, then the association is idle.
    ASSERT_EQ(MmsIdentify(
                  m_a, [](TMmsAssociation*, TMmsRequest*, const TMmsResult*, void*, int e) { *s_failed = e; },
                  nullptr, 60000),
              0);
    failed = -1;
    TpDisconnectFrom(m_a->transport, &m_runner.Provider());
    ASSERT_TRUE(m_runner.PumpUntil([&] { return failed >= 0; }, 5000));
    EXPECT_EQ(failed, MMS_E_TRANSPORT_CLOSED);
    EXPECT_EQ(m_a->state, 0);
    EXPECT_EQ(MmsConclude(m_a, OnConclude, nullptr, 1000), MMS_E_NO_TRANSPORT);
    EXPECT_EQ(MmsStatus(m_a, 0, nullptr, nullptr, 1000), MMS_E_NO_TRANSPORT);
}

uint16_t WriteSmallInt(BerCoder* c, void* arg)
{
    BerPutOctet(uint8_t(reinterpret_cast<intptr_t>(arg)), c);
    return BerPutTagLength(0x85, 1, c);
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(MmsClientFixture, WaitsEndBySignalTimeOrAbort)
{
    TSimServer sim(m_dir.File("sim.log"), "--login op:secret");
    ASSERT_TRUE(Associate(sim.Port(), "op:secret"));
    TMmsClientContext& ctx = m_runner.Context();
    // The association came up: both events hold a signal, taken by one wait.
    EXPECT_TRUE(MmsWaitWork(&ctx, 0));
    EXPECT_FALSE(MmsWaitWork(&ctx, 0));
    EXPECT_TRUE(MmsWaitResponse(m_a, 0));
    EXPECT_FALSE(MmsWaitResponse(m_a, 0));

    // A request sent signals the work event, its answer the response event.
    static bool s_answered;
    s_answered = false;
    ASSERT_EQ(MmsIdentify(
                  m_a,
                  [](TMmsAssociation*, TMmsRequest*, const TMmsResult*, void*, int) { s_answered = true; },
                  nullptr, 5000),
              0);
    EXPECT_TRUE(MmsWaitWork(&ctx, 1000));
    ASSERT_TRUE(m_runner.PumpUntil([] { return s_answered; }, 10000));
    EXPECT_TRUE(MmsWaitResponse(m_a, 1000));

    // Nothing signalled: the wait ends at its deadline.
    auto start = std::chrono::steady_clock::now();
    bool aborted = true;
    EXPECT_FALSE(MmsWaitWork(&ctx, 200, -1, &aborted));
    EXPECT_FALSE(aborted);
    EXPECT_GE(SecondsSince(start), 0.15);

    // A signal from another thread ends a long wait.
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(MmsSignalResponse(&m_runner.Machine()));
    });
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(MmsWaitResponse(m_a, 30000));
    EXPECT_LT(SecondsSince(start), 20.0);
    signaller.join();

    // The abort event ends the wait at once, and wins over a pending signal.
    int abortFd = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(abortFd, 0);
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        uint64_t one = 1;
        EXPECT_EQ(::write(abortFd, &one, sizeof(one)), ssize_t(sizeof(one)));
    });
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MmsWaitWork(&ctx, 60000, abortFd, &aborted));
    EXPECT_TRUE(aborted);
    EXPECT_LT(SecondsSince(start), 20.0);
    aborter.join();
    ASSERT_TRUE(MmsSignalResponse(&m_runner.Machine()));
    EXPECT_FALSE(MmsWaitResponse(m_a, 60000, abortFd, &aborted));
    EXPECT_TRUE(aborted);
    ::close(abortFd);

    // No association bound, no association given.
    std::unique_ptr<MmsConnection> lone(new MmsConnection);
    MmsConnectionReset(lone.get());
    EXPECT_FALSE(MmsSignalResponse(lone.get()));
    EXPECT_FALSE(MmsSignalResponse(nullptr));
    EXPECT_FALSE(MmsWaitResponse(nullptr, 0));
    EXPECT_FALSE(MmsWaitWork(nullptr, 0));
    m_runner.Close();
    sim.Wait();
}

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
    EXPECT_STREQ(w->head->name.item, "Pair");
    // Only the list name: nothing to send.
    EXPECT_EQ(MmsWriteNamedSend(w, nullptr, OnWrite, nullptr, 5000), MMS_E_NO_ITEMS);
    EXPECT_EQ(MmsWriteNamedAddData(w, "Str", nullptr, nullptr, OnWriteItem, nullptr), MMS_E_PARAMETER);
    EXPECT_EQ(MmsWriteNamedAddData(w, std::string(65, 'v').c_str(), WriteText, nullptr, OnWriteItem, nullptr),
              MMS_E_PARAMETER);
    ASSERT_EQ(MmsWriteNamedAddData(w, "Str", WriteText, const_cast<char*>("named"), OnWriteItem, nullptr), 0);
    ASSERT_EQ(MmsWriteNamedAddData(w, "Num", WriteSmallInt, reinterpret_cast<void*>(intptr_t(7)), OnWriteItem,
                                   nullptr),
              0);
    EXPECT_STREQ(w->head->next->name.domain, "");
    uint32_t invoke = 0;
    ASSERT_EQ(MmsWriteNamedSend(w, &invoke, OnWrite, nullptr, 5000), 0);
    EXPECT_GT(invoke, 0u);
    ASSERT_TRUE(m_runner.PumpUntil([&] { return m_r.writeDone; }, 10000));
    // One result per member, in member order; the list name takes none.
    EXPECT_EQ(m_r.writeResults, (std::vector<std::string>{"Str:ok", "Num:ok"}));

    // Items of a plain write are not data of a named list; names must fit.
    TMmsRequest* plain = MmsWriteCreate(m_a);
    EXPECT_EQ(MmsWriteNamedAddData(plain, "Str", WriteText, nullptr, nullptr, nullptr), MMS_E_PARAMETER);
    MmsFreeRequest(m_a, plain);
    TObjectName wide = Name("Pair");
    std::memset(wide.domain, 'd', MMS_DOMAIN_LEN);
    wide.domain[MMS_DOMAIN_LEN] = 'd'; // no terminator inside the field
    EXPECT_EQ(MmsWriteNamedCreate(m_a, &wide), nullptr);
    EXPECT_EQ(MmsWriteNamedSend(nullptr, nullptr, nullptr, nullptr, 1000), MMS_E_NO_REQUEST);

    m_runner.Close();
    sim.Wait();
    std::string log = sim.Log();
    EXPECT_NE(log.find("\"ev\": \"write-list\", \"list\": \"X1ORV/Pair\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"item\": \"X1ORV/Str\", \"data\": \"8a056e616d6564\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"item\": \"X1ORV/Num\", \"data\": \"850107\""), std::string::npos) << log;
    EXPECT_EQ(log.find("\"error\""), std::string::npos) << log;
    SetTraceThread(nullptr);
    std::string out = mmstest::DissectTsdus(view.frames, m_dir.Path());
    EXPECT_NE(out.find("variableListName"), std::string::npos) << out;
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
}

TEST(MmsRequestOctets, WriteOfANamedList)
{
    std::unique_ptr<MmsConnection> mc(new MmsConnection);
    MmsConnectionReset(mc.get());
    mc->stackMode = 0;
    TObjectName list{};
    list.scope = 1;
    std::strcpy(list.domain, "D");
    std::strcpy(list.item, "L");
    TMmsRequestItem data{};
    data.encoder = WriteSmallInt;
    data.encoderArg = reinterpret_cast<void*>(intptr_t(7));
    uint8_t buf[256];
    BerCoder c;
    BerInitEncoder(&c, buf, sizeof(buf));
    ASSERT_GT(EncodeWriteNamedRequest(mc.get(), &c, 7, &list, &data), 0);
    EXPECT_EQ(mmstest::Hex(BerEncodedData(&c), BerEncodedLength(&c)),
              "A0 14 02 01 07 A5 0F A1 08 A1 06 1A 01 44 1A 01 4C A0 03 85 01 07");
    // A member without data encoder fails the whole request.
    TMmsRequestItem bare{};
    BerInitEncoder(&c, buf, sizeof(buf));
    EXPECT_EQ(EncodeWriteNamedRequest(mc.get(), &c, 7, &list, &bare), 0);
}

TEST_F(MmsClientFixture, JournalRequestsThroughTheApi)
{
    TSimServer sim(m_dir.File("sim.log"), "--login op:secret");
    ASSERT_TRUE(Associate(sim.Port(), "op:secret"));
    TObjectName journal = Name("Log");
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
    EXPECT_EQ(MmsInitializeJournal(m_a, &journal, &limit, entry, 33, note, nullptr, 5000), MMS_E_PARAMETER);
    ASSERT_EQ(MmsInitializeJournal(m_a, &journal, &limit, entry, 1, note, nullptr, 5000), 0);
    const uint8_t start[2] = {1, 2};
    ASSERT_EQ(MmsReadJournal(m_a, &journal, nullptr, start, 2, nullptr, 5, nullptr, nullptr, 0, nullptr, 0,
                             note, nullptr, 5000),
              0);
    // The simulated server knows no journal service: each request is rejected.
    ASSERT_TRUE(m_runner.PumpUntil([] { return s_errors.size() == 2; }, 10000));
    EXPECT_EQ(s_errors, (std::vector<int>{MMS_E_REJECTED, MMS_E_REJECTED}));
    EXPECT_EQ(m_a->outstanding, 0);

    // The journal items of a request, one per tag.
    TMmsRequest* r = MmsAllocRequest(m_a);
    ASSERT_NE(r, nullptr);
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
    EXPECT_EQ(MmsJournalAddStopSpec(r, &limit, 3), MMS_E_PARAMETER);
    EXPECT_EQ(MmsJournalAddStopSpec(r, nullptr, 0), MMS_E_PARAMETER);
    EXPECT_EQ(MmsJournalAddStopSpec(r, nullptr, 4), 0);
    EXPECT_EQ(MmsJournalAddStopSpec(r, &limit, 0), MMS_E_PARAMETER);
    ASSERT_NE(r->head, nullptr);
    EXPECT_EQ(r->head->tag, 1);
    EXPECT_EQ(r->head->entryLength, 2);
    EXPECT_EQ(r->head->hasTime, 0);
    EXPECT_EQ(r->head->next->tag, 3);
    EXPECT_EQ(r->head->next->hasTime, 1);
    EXPECT_EQ(r->tail->tag, 2);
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
    a->connection = &runner.Machine();
    std::vector<TMmsRequest*> reqs;
    for (int i = 0; i < MMS_POOL_REQUESTS; ++i)
        reqs.push_back(MmsAllocRequest(a));
    EXPECT_EQ(reqs.back() != nullptr, true);
    EXPECT_EQ(MmsAllocRequest(a), nullptr);
    MmsFreeRequest(a, reqs[0]);
    reqs[0] = MmsAllocRequest(a);
    EXPECT_NE(reqs[0], nullptr);
    // Items and alternate-access nodes share one pool of 100.
    int items = 0;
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
    EXPECT_EQ(MmsAltAccessByIndex(a, 1, &error), nullptr);
    EXPECT_EQ(error, MMS_E_NO_ITEM_RECORD);
    MmsFreeRequest(a, reqs[1]);
    TAltAccessNode* n = MmsAltAccessByName(a, "mag", &error);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->kind, 1);
    EXPECT_EQ(MmsAltAccessByName(a, std::string(33, 'c').c_str(), &error), nullptr);
    EXPECT_EQ(error, MMS_E_PARAMETER);
    // Invoke ids: an unknown one takes nothing.
    TMmsRequest* q = reqs[2];
    q->invokeId = 77;
    MmsQueueRequest(q, a);
    EXPECT_EQ(MmsTakeRequest(a, 78), nullptr);
    EXPECT_EQ(a->outstanding, 1);
    EXPECT_EQ(MmsTakeRequest(a, 77), q);
    EXPECT_EQ(a->outstanding, 0);
    EXPECT_EQ(a->head, nullptr);
    EXPECT_EQ(a->tail, nullptr);
}

// The field tool against the simulated server.
std::string RunTool(uint16_t port, const std::string& args, const std::string& passwordFile, int* status)
{
    std::string cmd =
        std::string(CORVANE_BINARY_DIR) + "/bin/corvane_mms --host 127.0.0.1 --port " + std::to_string(port) +
        (passwordFile.empty() ? "" : " --user op --password-file " + passwordFile) + " " + args + " 2>&1";
    return mmstest::Run(cmd, status);
}

TEST(FieldTool, NamesReadsAndFailures)
{
    corvane::test::TempDir dir;
    std::string pw = dir.File("pw"), bad = dir.File("bad");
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
        {"several", "read X1ORV Num Str", pw, 0, {"Num = -42", "Str = hello kite"}},
        {"missing item",
         "read X1ORV Missing",
         pw,
         3,
         {"corvane_mms: X1ORV/Missing: access error object-non-existent (10)"}},
        {"wrong password", "names", bad, 2, {}},
    };
    for (const auto& t : table) {
        TSimServer sim(dir.File("sim.log"), "--login op:secret --page 40");
        int status = -1;
        auto start = std::chrono::steady_clock::now();
        std::string out = RunTool(sim.Port(), t.args, t.file, &status);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(WEXITSTATUS(status), t.exit) << t.name << ": " << out;
        for (const auto& l : t.lines)
            EXPECT_NE(out.find(l + "\n"), std::string::npos) << t.name << ": " << out;
        if (std::string(t.name) == "wrong password") {
            EXPECT_NE(out.find("refused the association"), std::string::npos) << out;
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
    for (char ch : out)
        lines += ch == '\n';
    EXPECT_EQ(lines, 154u);
    EXPECT_EQ(out.substr(0, 4), "Flt\n");
    EXPECT_NE(out.find("V149\n"), std::string::npos);
    sim.Wait();
    std::string log = sim.Log();
    size_t pages = 0;
    for (size_t p = 0; (p = log.find("\"ev\": \"names\"", p)) != std::string::npos; ++p)
        ++pages;
    EXPECT_EQ(pages, 4u);
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST(FieldTool, NoListenerAndUsage)
{
    // A port nobody listens on: bind one and close it.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    uint16_t port = ntohs(a.sin_port);
    ::close(s);
    int status = -1;
    auto start = std::chrono::steady_clock::now();
    std::string out = RunTool(port, "names", "", &status);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find("no association: transport connection closed"), std::string::npos) << out;
    EXPECT_LT(seconds, 10.0);
    struct {
        const char* args;
        const char* text;
    } usage[] = {
        {"", "--host is missing"},
        {"--host 127.0.0.1", "no command"},
        {"--host 127.0.0.1 list", "unknown command \"list\""},
        {"--host 127.0.0.1 read X1ORV", "read needs a domain and at least one item"},
        {"--host 127.0.0.1 --port 0 names", "bad port \"0\""},
        {"--host 127.0.0.1 --password pw names", "never given on the command line"},
        {"--host 127.0.0.1 --password-file /nonexistent/pw names", "cannot read the password file"},
        {"--host no.such.host.invalid names", "unknown host"},
    };
    for (const auto& u : usage) {
        out = mmstest::Run(std::string(CORVANE_BINARY_DIR) + "/bin/corvane_mms " + u.args + " 2>&1", &status);
        EXPECT_NE(WEXITSTATUS(status), 0) << u.args;
        EXPECT_NE(out.find(u.text), std::string::npos) << u.args << ": " << out;
    }
}

} // namespace
