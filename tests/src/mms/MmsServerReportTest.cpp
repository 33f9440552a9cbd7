// Control blocks, data sets, reports and control reports of the responder:
// direct calls for the attribute rules and octets, and the responder over
// loopback with the Python calling peer for reservations, buffer time,
// segmentation, general interrogation, list services and journals.
#include "MmsServerPump.h"

#include "src/mms/MmsCommandReports.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

using mmstest::Bytes;
using mmstest::Hex;
using mmstest::ServerFixture;
using mmstest::ServerPump;
using mmstest::TestDirectory;

namespace {

// Gives the octets in the form Hex uses, upper case with spaces between them. Ds and the compact
// lambda further down strip the spaces where the caller's notation is needed.
std::string HexOf(const std::string& text)
{
    return Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The values of one JSON field in the log lines of a given event.
std::vector<std::string> Lines(const std::vector<std::string>& log, const std::string& ev)
{
    // The match is on text and expects one space after the colon, as Python's json module writes
    // by default.
    std::vector<std::string> out;
    for (const auto& l : log)
        if (l.find("\"ev\": \"" + ev + "\"") != std::string::npos)
            out.push_back(l);
    return out;
}

// A small text lookup instead of a JSON parser. A string comes back without its quotes, an array
// with its brackets, and a number or boolean as written; a missing field gives an empty string.
// Escaped quotes and nested arrays are not handled, so it suits flat log lines.
std::string Field(const std::string& line, const std::string& name)
{
    size_t p = line.find("\"" + name + "\": ");
    if (p == std::string::npos)
        return "";
    // Skips the name plus two quotes, the colon and the space, which makes four characters.
    p += name.size() + 4;
    size_t e = p;
    if (line[p] == '"') {
        e = line.find('"', p + 1);
        return line.substr(p + 1, e - p - 1);
    }
    if (line[p] == '[') {
        e = line.find(']', p);
        return line.substr(p, e - p + 1);
    }
    e = line.find_first_of(",}", p);
    return line.substr(p, e - p);
}

// The hex of the answers of one kind, in order.
std::vector<std::string> Answers(const std::vector<std::string>& log, const std::string& assoc = "")
{
    // An empty assoc takes the answers of all associations. The position in the result follows the
    // order of the requests, which is how the tests below pick an answer.
    std::vector<std::string> out;
    for (const auto& l : Lines(log, "answer"))
        if (assoc.empty() || Field(l, "assoc") == assoc)
            out.push_back(Field(l, "hex"));
    return out;
}

// Data elements written by the caller.
const char* kTrue = "830101";
const char* kFalse = "830100";

// Builds a visible-string data element: tag 8A, one length octet, then the characters.
// "LD0/LLN0$DS1" has 12 characters and gives 8A0C4C44302F4C4C4E3024445331. The single length octet
// limits the text to 127 characters.
std::string Ds(const std::string& ref)
{
    std::string h = HexOf(ref);
    std::string out;
    for (char ch : h)
        if (ch != ' ')
            out += ch;
    char len[3];
    std::snprintf(len, sizeof(len), "%02X", unsigned(ref.size()));
    return std::string("8A") + len + out;
}

// Collects the logged TSDUs for the dissector. The flag of each pair is true when the direction is
// not "in"; inOnly leaves those out.
std::vector<std::pair<bool, std::vector<uint8_t>>> Tsdus(const std::vector<std::string>& log, bool inOnly)
{
    std::vector<std::pair<bool, std::vector<uint8_t>>> out;
    for (const auto& l : Lines(log, "tsdu")) {
        bool in = Field(l, "dir") == "in";
        if (inOnly && !in)
            continue;
        out.push_back({!in, Bytes(Field(l, "hex"))});
    }
    return out;
}

// Runs the responder and the Python caller against one directory. A test composes a list of
// actions, Call runs them while pumping, and the checks read the caller's log and then the
// directory itself. The pump holds a raw pointer to the directory, so m_dir is declared before
// m_pump and is destroyed after it.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir.reset(new TestDirectory);
        m_pump.reset(new ServerPump(m_dir.get()));
        ASSERT_TRUE(m_pump->Open());
        // The configured data set's runtime, built with a context that has the allocator.
        MmsConnection& mc = *m_builder;
        // This connection has no transport and serves just to build the runtimes. It borrows the
        // pump's responder table, and the reset comes first so that it cannot undo that setting.
        MmsConnectionReset(&mc);
        mc.responder = &m_pump->m_table;
        m_dir->Install(&mc);
        m_dir->BuildRuntimes(&mc);
        ASSERT_NE(m_dir->runtimes[0].block, nullptr);
        m_log = m_tmp.Path() + "/caller.log";
    }
    // The report clock outlives a test, so a replaced one must be taken out here or the next test
    // would run on a frozen time.
    void TearDown() override { SetReportClock(nullptr); }
    std::unique_ptr<TestDirectory> m_dir;
    std::unique_ptr<ServerPump> m_pump;
    std::unique_ptr<MmsConnection> m_builder{new MmsConnection};
    corvane::test::TempDir m_tmp;
    std::string m_log;
};

// A reserves the block by writing DatSet and enabling it. B's two writes are then refused until A
// disables reporting, after which B's BufTm write goes through.
TEST_F(Loopback, ReservationByOneAssociation)
{
    std::string mark = m_tmp.Path() + "/step";
    std::string actions =
        std::string("a:connect b:connect ") + "a:write:LD0/LLN0$BR$brcb01$DatSet:" + Ds("LD0/LLN0$DS1") +
        " a:write:LD0/LLN0$BR$brcb01$RptEna:" + kTrue +
        " b:write:LD0/LLN0$BR$brcb01$BufTm:860101 b:write:LD0/LLN0$BR$brcb01$RptEna:" + kFalse +
        " a:write:LD0/LLN0$BR$brcb01$RptEna:" + kFalse +
        " b:write:LD0/LLN0$BR$brcb01$BufTm:860164 a:close b:close";
    auto log = m_pump->Call(m_log, actions);
    ASSERT_EQ(Lines(log, "done").size(), 1u) << log.back();
    auto a = Answers(log, "a"), b = Answers(log, "b");
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    // In a write answer a5 02 81 00 reports success, while a5 03 80 01 xx reports failure with the
    // access error xx.
    EXPECT_NE(a[0].find("a5028100"), std::string::npos) << a[0];
    EXPECT_NE(a[1].find("a5028100"), std::string::npos) << a[1];
    EXPECT_NE(b[0].find("a503800102"), std::string::npos) << "temporarily-unavailable: " << b[0];
    EXPECT_NE(b[1].find("a503800102"), std::string::npos) << b[1];
    EXPECT_NE(b[2].find("a5028100"), std::string::npos) << b[2];
    // 860164 is an unsigned of one octet, 0x64 = 100. The refused 860101 would have left 1 here.
    EXPECT_EQ(m_dir->brcb.bufferTime, 100u);
    EXPECT_EQ(m_dir->brcb.owner, nullptr) << "B's write does not reserve the block";
    EXPECT_EQ(m_dir->brcb.enable, 0);
}

TEST_F(Loopback, TwoChangesWithinTheBufferTimeMakeOneReport)
{
    // Static because the lambda passed to SetReportClock captures nothing, yet the hook must be
    // able to move the time.
    static TClockStamp s_now;
    TClockStamp base;
    ClockNow(&base);
    s_now = base;
    SetReportClock([] { return s_now; });
    // BufTm 860203E8 is 0x03E8 = 1000 ms. The changes come at 0 and 300 ms, the clock then stands
    // at 900 ms, still inside the buffer time, and 1100 ms lies beyond it.
    std::string actions =
        std::string("a:connect ") + "a:write:LD0/LLN0$BR$brcb01$DatSet:" + Ds("LD0/LLN0$DS1") +
        " a:write:LD0/LLN0$BR$brcb01$OptFlds:8403067A00" + " a:write:LD0/LLN0$BR$brcb01$BufTm:860203E8" +
        " a:write:LD0/LLN0$BR$brcb01$TrgOps:84020240" + " a:write:LD0/LLN0$BR$brcb01$RptEna:" + kTrue +
        " a:reports:1:10000 a:reports:2:1500";
    int step = 0;
    auto startAt = std::chrono::steady_clock::now();
    int reportsAt900 = -1;
    auto log = m_pump->Call(m_log, actions, [&] {
        MmsConnection* mc = m_pump->Session(0);
        // The changes must wait until the caller's RptEna write has been handled; before that
        // there is no enabled block to report them.
        if (!mc || !m_dir->brcb.enable)
            return;
        uint8_t scratch[256];
        auto elapsed = std::chrono::steady_clock::now() - startAt;
        if (step == 0) {
            m_dir->magF = 2.0f;
            EXPECT_EQ(NotifyDataChange(mc, &m_dir->magF, scratch, sizeof(scratch)), 1);
            s_now = ClockAddMs(base, 300);
            m_dir->cntStVal = 7;
            EXPECT_EQ(NotifyDataChange(mc, &m_dir->cntStVal, scratch, sizeof(scratch)), 1);
            s_now = ClockAddMs(base, 900);
            startAt = std::chrono::steady_clock::now();
            // The report clock now stands at 900 ms while real time runs on. The 300 ms of real
            // time before the next step let many pumps scan for reports, so a report sent too
            // early would show in the sequence number.
            step = 1;
        } else if (step == 1 && elapsed > std::chrono::milliseconds(300)) {
            reportsAt900 = m_dir->brcb.sequence;
            s_now = ClockAddMs(base, 1100);
            step = 2;
        }
    });
    ASSERT_EQ(Lines(log, "done").size(), 1u) << log.back();
    EXPECT_EQ(reportsAt900, 0) << "nothing is reported before the buffer time has passed";
    auto reports = Lines(log, "report");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Field(reports[0], "rptId"), "LLN0$BR$brcb01");
    // One digit per data set member: the two changed members are included and the third is not, so
    // both changes share one report.
    EXPECT_EQ(Field(reports[0], "inclusion"), "110");
    // 87 05 08 40000000 is the float 2.0 with its leading exponent width octet, and 85 01 07 is
    // the integer 7.
    EXPECT_EQ(Field(reports[0], "values"), "[\"87050840000000\", \"850107\"]");
    EXPECT_EQ(Field(reports[0], "seq"), "0");
    EXPECT_EQ(Field(reports[0], "dataSet"), "LD0/LLN0$DS1");
    EXPECT_EQ(Field(reports[0], "reasons"), "[\"0240\", \"0240\"]");
    // tshark decodes the report as MMS.
    std::string out = mmstest::DissectTsdus(Tsdus(log, false), m_tmp.Path());
    EXPECT_NE(out.find("informationReport"), std::string::npos) << out.substr(0, 3000);
    EXPECT_EQ(out.find("alformed"), std::string::npos) << out;
}

TEST_F(Loopback, InterrogationAndSegmentation)
{
    // A data set of every Big$ member, interrogated over a small PDU size.
    std::string members;
    for (int i = 0; i < mmstest::kBigMembers; ++i)
        members += std::string(members.empty() ? "" : ",") + "LD0/" + m_dir->bigNames[i];
    // Set before Call, since the size is copied when the association connects. The caller is
    // started with the same 300, so both ends work with small PDUs and the report has to be split.
    m_pump->PduSize = 300;
    std::string actions = "a:connect a:define:LD0/LLN0$DSBIG:" + members +
                          " a:write:LD0/LLN0$BR$brcb01$DatSet:" + Ds("LD0/LLN0$DSBIG") +
                          " a:write:LD0/LLN0$BR$brcb01$OptFlds:84030644C0" +
                          " a:write:LD0/LLN0$BR$brcb01$TrgOps:84020244" +
                          " a:write:LD0/LLN0$BR$brcb01$RptEna:" + kTrue +
                          " a:write:LD0/LLN0$BR$brcb01$GI:" + kTrue + " a:reports:3:10000 a:reports:9:800";
    auto log = m_pump->Call(m_log, "--pdu-size 300 " + actions);

    ASSERT_EQ(Lines(log, "done").size(), 1u) << log.back();
    auto answers = Answers(log);
    ASSERT_GE(answers.size(), 6u);
    EXPECT_NE(answers[0].find("8b00"), std::string::npos) << answers[0];
    auto reports = Lines(log, "report");
    ASSERT_GE(reports.size(), 3u);
    // One character per member, turned to '1' when a segment includes it. This catches a member
    // sent twice as well as one that is missing.
    std::string covered(mmstest::kBigMembers, '0');
    for (size_t i = 0; i < reports.size(); ++i) {
        // The segments of one report share the sequence number 0 and count up subSeq from 0. The
        // "more" flag is true on all but the last.
        EXPECT_EQ(Field(reports[i], "subSeq"), std::to_string(i)) << reports[i];
        EXPECT_EQ(Field(reports[i], "seq"), "0") << reports[i];
        EXPECT_EQ(Field(reports[i], "more"), i + 1 < reports.size() ? "true" : "false") << reports[i];
        std::string inc = Field(reports[i], "inclusion");
        ASSERT_EQ(inc.size(), size_t(mmstest::kBigMembers));
        for (int k = 0; k < mmstest::kBigMembers; ++k)
            if (inc[size_t(k)] == '1') {
                EXPECT_EQ(covered[size_t(k)], '0') << "member " << k << " twice";
                covered[size_t(k)] = '1';
            }
        EXPECT_NE(reports[i].find("LD0/Big$v"), std::string::npos) << "data references";
    }
    EXPECT_EQ(covered, std::string(mmstest::kBigMembers, '1')) << "the interrogation reports every member";
    // The sequence number advances once for the whole report, not once per segment.
    EXPECT_EQ(m_dir->brcb.sequence, 1) << "the next report has the next sequence number";
}

TEST_F(Loopback, ListServices)
{
    // Connect yields no answer entry, so the indexes are: 0 to 3 the defines, 4 the read, 5
    // DatSet, 6 enable, 7 the delete while in use, 8 disable, 9 the delete of two lists, 10 DatSet
    // again, 11 the delete of an undefined list.
    std::string actions =
        std::string("a:connect ") + "a:define:LD0/LLN0$DSX:LD0/Rec$a,LD0/Rec$b " +
        "a:define:LD0/LLN0$DSX:LD0/Rec$a,LD0/Rec$b " + "a:define:LD0/LLN0$DSX:LD0/Rec$a " +
        "a:define:LD0/LLN0$DSY:LD0/Rec$a,LD0/Nope " + "a:read:LD0/LLN0$DSX " +
        "a:write:LD0/LLN0$BR$brcb01$DatSet:" + Ds("LD0/LLN0$DSX") +
        " a:write:LD0/LLN0$BR$brcb01$RptEna:" + kTrue + " a:delete:LD0/LLN0$DSX " +
        "a:write:LD0/LLN0$BR$brcb01$RptEna:" + kFalse + " a:delete:LD0/LLN0$DSX,LD0/LLN0$DS1 " +
        "a:write:LD0/LLN0$BR$brcb01$DatSet:" + Ds("LD0/LLN0$DSX") + " a:delete:LD0/LLN0$NONE";
    auto log = m_pump->Call(m_log, actions);
    ASSERT_EQ(Lines(log, "done").size(), 1u) << log.back();
    auto a = Answers(log);
    ASSERT_EQ(a.size(), 12u);
    EXPECT_NE(a[0].find("8b00"), std::string::npos) << a[0];
    // Defining an existing list again succeeds when the members are the same; the next answer
    // shows that different members are an error.
    EXPECT_NE(a[1].find("8b00"), std::string::npos) << "the same members again: " << a[1];
    EXPECT_NE(a[2].find("a20a800103a205a003820105"), std::string::npos) << "other members: " << a[2];
    EXPECT_NE(a[3].find("a205a003820102"), std::string::npos) << "unresolved member: " << a[3];
    EXPECT_NE(a[4].find("a405a10380010a"), std::string::npos) << "a list is not a variable: " << a[4];
    // The refusal comes while the block is enabled with DSX as its data set. After RptEna is set
    // to false, the same list can be deleted.
    EXPECT_NE(a[7].find("a20aa003840102a303860100"), std::string::npos) << "in use: " << a[7];
    // DSX and DS1 both exist, hence two matches, but DS1 is the configured data set and stays.
    EXPECT_NE(a[9].find("ad06800102810101"), std::string::npos) << "matched 2, deleted 1: " << a[9];
    EXPECT_NE(a[10].find("a503800108"), std::string::npos) << "a deleted data set is unknown: " << a[10];
    EXPECT_NE(a[11].find("820101a303860100"), std::string::npos) << a[11];
}

TEST_F(Loopback, JournalServicesAndDissection)
{
    Journal& j = m_dir->journals[0];
    // The write position is noted just before the entry with i = 1 is appended, so it is where
    // that second entry begins. EntryIdOf turns it into the identifier the caller sends.
    RingPos second{};
    for (int i = 0; i < 5; ++i) {
        if (i == 1)
            second = j.ring.write;
        // The entries are stamped 1000, 2000, 3000, 4000 and 5000 ms on day 100, which the
        // initjournal limit below relies on.
        TMmsBTime t{uint32_t(1000 * (i + 1)), 100};
        uint8_t value[3] = {0x85, 0x01, uint8_t(i)};
        AppendVariable(&j, 0, "v", &t, value, 3);
    }
    uint8_t id[4];
    EntryIdOf(second, id);
    std::string idHex;
    for (uint8_t b : id) {
        char h[3];
        std::snprintf(h, sizeof(h), "%02x", b);
        idHex += h;
    }
    // The limit 00000BB80064 is 0x00000BB8 = 3000 ms on day 0x0064 = 100, exactly the time of the
    // third entry.
    std::string actions = "a:connect a:readjournal:LD0/Log1:" + idHex +
                          ":3 a:initjournal:LD0/Log1:00000BB80064 " +
                          "a:readjournal:LD0/Nope a:read:LD0/Nope";
    auto log = m_pump->Call(m_log, actions);
    ASSERT_EQ(Lines(log, "done").size(), 1u) << log.back();
    auto a = Answers(log);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_NE(a[0].find("8004" + idHex), std::string::npos) << a[0];
    size_t entries = 0;
    // Counts the entries by an octet pattern found once in each. Moving p on by one after a hit
    // keeps the search from finding the same place again.
    for (size_t p = 0; (p = a[0].find("a1023000", p)) != std::string::npos; ++p)
        ++entries;
    EXPECT_EQ(entries, 3u) << a[0];
    // Three entries are deleted, those at 1000, 2000 and 3000 ms, so an entry whose time equals
    // the limit is removed too.
    EXPECT_NE(a[1].find("9f430103"), std::string::npos) << a[1];
    EXPECT_EQ(a[2].substr(0, 2), "a2") << "unknown journal: " << a[2];
    EXPECT_NE(a[2].find("a003870102"), std::string::npos) << a[2];
    std::string out = mmstest::DissectTsdus(Tsdus(log, false), m_tmp.Path());
    EXPECT_NE(out.find("readJournal"), std::string::npos) << out.substr(0, 4000);
    EXPECT_NE(out.find("confirmed-ErrorPDU"), std::string::npos) << out.substr(0, 4000);
    EXPECT_EQ(out.find("alformed"), std::string::npos) << out;
}

// Sends two Oper reports from the server side, one with error 0 and one with error 3, and checks
// that the error decides whether LastApplError goes along.
TEST_F(Loopback, OperReportWithLastApplError)
{
    bool sent = false;
    int result0 = -1, result3 = -1;
    auto log = m_pump->Call(m_log, "a:connect a:reports:2:8000", [&] {
        MmsConnection* mc = m_pump->Session(0);
        // The hook runs after each pump, so it waits for the association to be established and
        // sends once. An earlier call would find no association to send on.
        if (sent || !mc || mc->state != 1)
            return;
        sent = true;
        TMmsUtcTime t{0x5F000000, 0, 0x0A};
        uint8_t check = 0;
        const uint8_t ident[3] = {'o', 'p', '1'};
        result0 =
            SendOperInteger(mc, "CSWI1$CO$Pos$Oper", "LD0", 1, &t, 0, &check, nullptr, 2, ident, 3, 7, 0, 0);
        result3 = SendOperInteger(mc, "CSWI1$CO$Pos$Oper", "LD0", 200, &t, 0, &check, nullptr, 2, ident, 3, 8,
                                  3, 1);
    });
    ASSERT_EQ(Lines(log, "done").size(), 1u) << log.back();
    EXPECT_GT(result0, 0);
    EXPECT_GT(result3, 0);
    auto plain = Lines(log, "plain-report");
    ASSERT_EQ(plain.size(), 2u);
    std::string oper = HexOf("CSWI1$CO$Pos$Oper"), lae = HexOf("LastApplError");
    // Hex gives upper case with spaces, the log has lower case without them. This brings the
    // expected text into the form of the log.
    auto compact = [](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
        std::transform(s.begin(), s.end(), s.begin(), ::tolower);
        return s;
    };
    // Error 0: one variable.
    EXPECT_NE(Field(plain[0], "vdesc").find(compact(oper)), std::string::npos);
    EXPECT_EQ(Field(plain[0], "vdesc").find(compact(lae)), std::string::npos);
    // Error 3: two variables, the second added one LastApplError, with CntrlObj LD0/CSWI1$CO$Pos.
    std::string vdesc = Field(plain[1], "vdesc");
    EXPECT_NE(vdesc.find(compact(oper)), std::string::npos) << vdesc;
    EXPECT_NE(vdesc.find(compact(lae)), std::string::npos) << vdesc;
    std::string results = Field(plain[1], "results");
    // The error value 85 01 03 must directly follow the object name, which has lost its "$Oper"
    // part.
    EXPECT_NE(results.find(compact(HexOf("LD0/CSWI1$CO$Pos")) + "850103"), std::string::npos) << results;
    // 200 needs two octets, because a lone C8 would read as a negative number in a signed BER
    // integer.
    EXPECT_NE(results.find("850200c8"), std::string::npos) << "ctlVal 200: " << results;
    std::string out = mmstest::DissectTsdus(Tsdus(log, false), m_tmp.Path());
    EXPECT_NE(out.find("informationReport"), std::string::npos);
    EXPECT_EQ(out.find("alformed"), std::string::npos) << out;
}

// ---------------------------------------------------------------- direct calls

class Blocks : public ::testing::Test, public ServerFixture {};

// Walks through the write rules of the report, setting group and log control blocks on one shared
// fixture. The order matters, since a step may depend on the binding, cursor or enable state left
// by an earlier one.
TEST_F(Blocks, AttributeRules)
{
    // Builds a write request from the inside out: object name in domain LD0, its wrappers, the
    // data, then tag A5 for the service. The result is the answer after "A5 " and the length
    // octet, so "81 00" means success and "80 01 08" access error 8. An answer without A5 comes
    // back whole and so shows up in the failed comparison.
    auto write = [&](const char* item, const std::string& data) {
        std::string it = HexOf(item);
        char len[4];
        std::snprintf(len, sizeof(len), "%02X", unsigned(std::strlen(item)));
        std::string obj = "1A 03 4C 44 30 1A " + std::string(len) + " " + it;
        std::vector<uint8_t> o = Bytes(obj);
        std::vector<uint8_t> nameEl = ServerFixture::TlvBytes(0xA1, o);
        std::vector<uint8_t> var = ServerFixture::TlvBytes(0x30, ServerFixture::TlvBytes(0xA0, nameEl));
        std::vector<uint8_t> body = ServerFixture::TlvBytes(0xA0, var);
        std::vector<uint8_t> d = ServerFixture::TlvBytes(0xA0, Bytes(data));
        body.insert(body.end(), d.begin(), d.end());
        std::vector<uint8_t> w = ServerFixture::TlvBytes(0xA5, body);
        std::string a = Request(Hex(w.data(), w.size()));
        size_t p = a.find("A5 ");
        return p == std::string::npos ? a : a.substr(p + 6);
    };
    ControlBlock& b = m_dir.brcb;
    EXPECT_EQ(write("LLN0$BR$brcb01$DatSet", "8A 0C 4C 44 30 2F 4C 4C 4E 30 24 44 53 31"), "81 00");
    // The write resolves the name to the runtime built for that data set. The cursor checks below
    // use the ring buffer of this runtime.
    EXPECT_EQ(b.report.runtime, &m_dir.runtimes[0]);
    EXPECT_EQ(write("LLN0$BR$brcb01$DatSet", "8A 08 4C 44 30 2F 4E 6F 6E 65"), "80 01 08") << "unknown list";
    EXPECT_EQ(write("LLN0$BR$brcb01$DatSet", "8A 03 61 3F 62"), "80 01 07") << "a text that does not parse";
    EXPECT_EQ(write("LLN0$BR$brcb01$SqNum", "86 01 05"), "80 01 03");
    EXPECT_EQ(write("LLN0$BR$brcb01$ConfRev", "86 01 05"), "80 01 03");
    // The cursor moves to the end only when the trigger options change.
    uint8_t scratch[64];
    // Puts an entry into the buffer so that the cursor lies behind the write position. Without it,
    // a cursor that stays and one that moves to the end would look the same.
    m_dir.magF = 5.0f;
    NotifyDataChange(m_mc.get(), &m_dir.magF, scratch, sizeof(scratch));
    RingPos before = b.report.position;
    EXPECT_EQ(write("LLN0$BR$brcb01$TrgOps", "84 02 02 00"), "81 00");
    EXPECT_EQ(b.report.position.offset, before.offset) << "same value: the cursor stays";
    // The value differs from the 02 00 written just before, so this time the cursor jumps to the
    // write position and the buffered entry is skipped.
    EXPECT_EQ(write("LLN0$BR$brcb01$TrgOps", "84 02 02 40"), "81 00");
    EXPECT_EQ(b.report.position.offset, m_dir.runtimes[0].buffer.ring.write.offset);
    // Entry identifier: FF FF FF FF at the oldest entry; a valid one moves the cursor after it.
    RingPos first = m_dir.runtimes[0].buffer.ring.read;
    // Moves the cursor back to the oldest entry by hand, since the TrgOps write has just put it at
    // the end.
    b.report.position = first;
    std::vector<uint8_t> item = Bytes("1A 03 4C 44 30 1A 16 " + HexOf("LLN0$BR$brcb01$EntryID"));
    std::vector<uint8_t> var =
        ServerFixture::TlvBytes(0x30, ServerFixture::TlvBytes(0xA0, ServerFixture::TlvBytes(0xA1, item)));
    std::vector<uint8_t> rd =
        ServerFixture::TlvBytes(0xA4, ServerFixture::TlvBytes(0xA1, ServerFixture::TlvBytes(0xA0, var)));
    std::string a = Request(Hex(rd.data(), rd.size()));
    EXPECT_NE(a.find("89 04 FF FF FF FF"), std::string::npos) << a;
    uint8_t id[4];
    EntryIdOf(first, id);
    EXPECT_EQ(write("LLN0$BR$brcb01$EntryID", "89 04 " + Hex(id, 4)), "81 00");
    // The buffer holds a single entry, so the place after it is also the write position.
    EXPECT_EQ(b.report.position.offset, m_dir.runtimes[0].buffer.ring.write.offset);
    EXPECT_EQ(write("LLN0$BR$brcb01$EntryID", "89 04 01 02 03 09"), "80 01 0B") << "not an entry";
    // Enabled: the data set and the options are locked.
    EXPECT_EQ(write("LLN0$BR$brcb01$RptEna", "83 01 01"), "81 00");
    EXPECT_EQ(write("LLN0$BR$brcb01$OptFlds", "84 03 06 78 00"), "80 01 02");
    // Reporting is switched off again so that the block does not stay locked.
    EXPECT_EQ(write("LLN0$BR$brcb01$RptEna", "83 01 00"), "81 00");
    // The block found from its own name through RptEna.
    EXPECT_EQ(FindReportControl(m_mc.get(), "LD0/LLN0$BR$brcb01"), &b);
    EXPECT_EQ(FindReportControl(m_mc.get(), "LD0/LLN0$BR$nope"), nullptr);
    EXPECT_EQ(FindSettingGroupControl(m_mc.get(), "LD0/LLN0$SP$SGCB"), &m_dir.sgcb);
    // Setting groups: the active group may not be the edited one.
    m_dir.sgcb.lastActivation[0] = 77;
    EXPECT_EQ(write("LLN0$SP$SGCB$ActSG", "86 01 02"), "80 01 0B");
    EXPECT_EQ(m_dir.sgcb.lastActivation[0], 77u);
    EXPECT_EQ(write("LLN0$SP$SGCB$ActSG", "86 01 03"), "81 00");
    EXPECT_EQ(m_dir.sgcb.active, 3);
    EXPECT_NE(m_dir.sgcb.lastActivation[0], 77u);
    EXPECT_EQ(write("LLN0$SP$SGCB$NumOfSG", "86 01 05"), "80 01 03");
    EXPECT_EQ(write("LLN0$SP$SGCB$NumOfSG", "86 01 04"), "81 00");
    // Log control block: an unknown journal is refused.
    EXPECT_EQ(write("LLN0$LG$log01$LogRef", "8A 04 4C 6F 67 32"), "81 00");
    // The text is "Log2", a name without a domain, and the block ends up pointing at the second
    // journal.
    EXPECT_EQ(m_dir.lcb.journal, &m_dir.journals[1]);
    EXPECT_EQ(write("LLN0$LG$log01$LogRef", "8A 04 4E 6F 70 65"), "80 01 0B");
}

TEST(CommandReports, OperAndLastApplErrorOctets)
{
    uint8_t buf[512];
    BerCoder c;
    TMmsUtcTime t{1, 0, 0};
    uint8_t check = 0;
    const uint8_t ident[2] = {'o', 'p'};
    BerInitEncoder(&c, buf, sizeof(buf));
    ASSERT_GT(EncodeOperFloat(1.0f, &t, 0, &check, nullptr, 2, ident, 2, 0, &c), 0);
    // Hex uses three characters per octet, so substr(6) skips the tag and length of the enclosing
    // structure. What remains is the float 1.0, 3F 80 00 00, after its exponent width 08.
    EXPECT_EQ(Hex(BerEncodedData(&c), 9).substr(6), "87 05 08 3F 80 00 00") << "ctlVal first";
    BerInitEncoder(&c, buf, sizeof(buf));
    ASSERT_GT(EncodeOperInteger(200, &t, 1, &check, nullptr, 2, ident, 2, 9, &c), 0);
    std::string h = Hex(BerEncodedData(&c), BerEncodedLength(&c));
    EXPECT_EQ(h.substr(6, 11), "85 02 00 C8") << h;
    // The operTm pointer is null, so that element is left out and Origin (A2 07) follows ctlVal
    // directly. Origin holds the category 2 and the identifier "op", and 86 01 09 is the control
    // number 9.
    EXPECT_NE(h.find("85 02 00 C8 A2 07 85 01 02 89 02 6F 70 86 01 09 91 08"), std::string::npos)
        << "without operTm: ctlVal, Origin, ctlNum, T: " << h;
    EXPECT_NE(h.find("83 01 01 84 02 06 00"), std::string::npos) << "Test, Check: " << h;
    BerInitEncoder(&c, buf, sizeof(buf));
    ASSERT_GT(EncodeLastApplError("CSWI1$CO$Pos", "LD0", 3, 2, ident, 2, 9, 1, &c), 0);
    h = Hex(BerEncodedData(&c), BerEncodedLength(&c));
    // The length 24 is 36 octets: 18 for the name element, 3 for the error, 9 for Origin, 3 for
    // the control number and 3 for the last value.
    EXPECT_EQ(h, "A2 24 8A 10 " + HexOf("LD0/CSWI1$CO$Pos") +
                     " 85 01 03 A2 07 85 01 02 89 02 6F 70 86 01 09 85 01 01");
    // Without an association nothing is built.
    MmsConnection mc;
    MmsConnectionReset(&mc);
    EXPECT_EQ(SendLastApplError(&mc, "X", "LD0", 3, 2, ident, 2, 9, 1), 0);
}

TEST(DataSetHelpers, PathsAndSorting)
{
    char out[80];
    // The second component becomes CF and what follows the data object is cut off. The return
    // value is the length of the new path, 10 here.
    EXPECT_EQ(ConfigurationPath("LN$MX$TotW$mag$f", out), 10);
    EXPECT_STREQ(out, "LN$CF$TotW");
    // Position 5 is the "$" before "TotW". A name without a separator gives -1.
    EXPECT_EQ(PreviousComponent("LN$CF$TotW", 10), 5);
    EXPECT_EQ(PreviousComponent("LN", 2), -1);
    int32_t keys[6][2] = {{5, 0}, {1, 1}, {3, 2}, {3, 3}, {9, 4}, {0, 5}};
    // The key is the first field, and the record size is passed along so that the sort can move
    // whole records. The tag keeps the original position.
    struct R {
        intptr_t key;
        int tag;
    } recs[6];
    for (int i = 0; i < 6; ++i)
        recs[i] = R{keys[i][0], keys[i][1]};
    ASSERT_EQ(SortRecordsByKey(recs, sizeof(R), 0, 6), 1);
    for (int i = 1; i < 6; ++i)
        EXPECT_LE(recs[i - 1].key, recs[i].key);
    int k = -1;
    ASSERT_EQ(FindRecordByKey(3, recs, sizeof(R), 0, 6, &k), 1);
    // Sorted, the keys are 0, 1, 3, 3, 5, 9, so the search for 3 must give index 2 and not 3.
    EXPECT_EQ(recs[k].key, 3);
    EXPECT_TRUE(k == 0 || recs[k - 1].key < 3) << "the first record of the key";
    EXPECT_EQ(FindRecordByKey(4, recs, sizeof(R), 0, 6, &k), 0);
    // A record size of 200 is refused with 0.
    EXPECT_EQ(SortRecordsByKey(recs, 200, 0, 6), 0);
    // The list index sorts free slots last.
    NamedVariable slots[4]{};
    slots[0].name = "b";
    slots[2].name = "a";
    uint32_t index[4] = {0, 1, 2, 3};
    // Only the index is reordered and the slots stay in place: slot 2 ("a") comes first, slot 0
    // ("b") second, and the two slots without a name follow.
    SortListIndex(index, slots, 4);
    EXPECT_EQ(index[0], 2u);
    EXPECT_EQ(index[1], 0u);
}

} // namespace
