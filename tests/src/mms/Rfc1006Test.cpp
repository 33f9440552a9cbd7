/*
 * Drives the transport provider over loopback TCP against a scripted Python peer and checks both
 * ends of the exchange. The fixture opens the provider and pumps it on the test's own thread,
 * while callbacks count indications and store received TSDUs in a TIndications reached through one
 * global pointer. The peer runs its list of actions in a separate process and logs what it saw. A
 * test therefore polls until the counters show the expected state, waits for the peer to exit and
 * then compares the logged octets. Limits and timeouts go into the configuration before the
 * provider is opened.
 */
#include "src/mms/MmsGlue.h"
#include "src/mms/Transport.h"

#include "MmsTestSupport.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

using mmstest::Bytes;

namespace {

// One test peer of tools/cotp_peer.py; the log holds one JSON object a line.
class TPeer {
public:
    // Blocks until the peer has printed its first line, so the port is known when the constructor
    // returns. "READY 40123" gives 40123; a different line, such as a startup error caught by
    // 2>&1, leaves the port at 0.
    TPeer(const std::string& logFile, const std::string& mode, const std::string& actions) : m_log(logFile)
    {
        std::string cmd = mmstest::Python() + " " + mmstest::Tool("cotp_peer.py") + " " + mode + " --log " +
                          logFile + " " + actions + " 2>&1";
        m_pipe = ::popen(cmd.c_str(), "r");
        char line[128] = "";
        if (m_pipe && fgets(line, sizeof(line), m_pipe))
            m_first = line;
        if (m_first.rfind("READY ", 0) == 0)
            m_port = uint16_t(std::stoi(m_first.substr(6)));
    }
    ~TPeer() { Wait(); }
    // Blocks until the peer process ends and returns its pclose status, 0 for a successful exit.
    // Clearing the pipe lets a second call, such as the destructor's, return the stored status
    // instead of closing twice. If popen failed, the status stays -1.
    int Wait()
    {
        if (!m_pipe)
            return m_status;
        m_status = ::pclose(m_pipe);
        m_pipe = nullptr;
        return m_status;
    }
    uint16_t Port() const { return m_port; }
    // Lines of the log whose "ev" is the given event.
    std::vector<std::string> Events(const std::string& ev) const
    {
        std::vector<std::string> out;
        // Read afresh on each call, so the result holds what the peer has written by then; the
        // tests call this after Wait() to see the complete log.
        std::ifstream f(m_log);
        std::string line;
        while (std::getline(f, line))
            if (line.find("\"ev\": \"" + ev + "\"") != std::string::npos)
                out.push_back(line);
        return out;
    }
    // Picks one value out of a log line without a JSON parser: a string up to its closing quote,
    // or a bare value up to the next comma or brace. A "size" of 1024 comes back as the text
    // "1024", a missing name as an empty string. A list would be cut at its first comma, so
    // segment lists are searched for in the whole line instead.
    static std::string Field(const std::string& line, const std::string& name)
    {
        std::string key = "\"" + name + "\": ";
        size_t p = line.find(key);
        if (p == std::string::npos)
            return "";
        p += key.size();
        if (line[p] == '"') {
            size_t e = line.find('"', p + 1);
            return line.substr(p + 1, e - p - 1);
        }
        size_t e = line.find_first_of(",}", p);
        return line.substr(p, e - p);
    }

private:
    std::string m_log;
    FILE* m_pipe = nullptr;
    std::string m_first;
    uint16_t m_port = 0;
    int m_status = -1;
};

// What the callbacks gather for one case. Assigning a new TIndications() resets it in place, so
// g_Ind stays valid. accept is the answer OnConnect gives, readCapacity the space OnData offers.
struct TIndications {
    int connects = 0, disconnects = 0, aborts = 0, data = 0;
    int accept = 1;
    int readCapacity = 65536;
    std::vector<std::vector<uint8_t>> tsdus;
    TpConnection* last = nullptr;
};

// The callbacks get no pointer to the fixture, so they find its record here; SetUp sets it and
// TearDown clears it.
TIndications* g_Ind = nullptr;

int OnData(TpConnection* c, TpProvider* p)
{
    ++g_Ind->data;
    std::vector<uint8_t> buf(size_t(g_Ind->readCapacity) + 1);
    int n = TpReadTsdu(buf.data(), g_Ind->readCapacity, c, p);
    // Shrinks to the returned count. A TSDU that does not fit makes TpReadTsdu return 0 and is
    // stored as an empty entry, so it still counts in tsdus.
    buf.resize(size_t(n));
    g_Ind->tsdus.push_back(buf);
    return 1;
}
int OnConnect(TpConnection* c, TpProvider*)
{
    ++g_Ind->connects;
    // Tests that listen have no handle from Connect(), so they take the accepted connection from
    // here.
    g_Ind->last = c;
    return g_Ind->accept;
}
int OnDisconnect(TpConnection*, TpProvider*, int, int)
{
    ++g_Ind->disconnects;
    return 1;
}
int OnAbort(TpConnection*, TpProvider*)
{
    ++g_Ind->aborts;
    return 1;
}

class Rfc1006 : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_Ind = &m_ind;
        m_config = TpDefaultConfig();
        // Set before Open() so that a test can still lower it, as the one with 300 ms does.
        m_config.crTimeoutMs = 15000;
    }
    void TearDown() override
    {
        // The provider is closed only if it was opened, and before g_Ind is cleared, so an
        // indication raised by the close still finds its record.
        if (m_open)
            TpCloseProvider(&m_provider);
        g_Ind = nullptr;
    }
    // Sets the callbacks, binds the configuration and then opens, so settings that matter at
    // opening must be made before this call. A first port of 0 keeps the default port range.
    bool Open(bool listening = false, uint16_t first = 0, uint16_t last = 0)
    {
        m_config.listening = listening ? 1 : 0;
        if (first) {
            m_config.listenPortFirst = first;
            m_config.listenPortLast = last;
        }
        m_provider.ops = TpTransportOps();
        m_provider.ops.dataIndication = OnData;
        m_provider.ops.connectIndication = OnConnect;
        m_provider.ops.disconnectIndication = OnDisconnect;
        m_provider.ops.abortIndication = OnAbort;
        TpBind(&m_provider, &m_config);
        TpAddConnectionRecord(&m_entry, &m_provider);
        m_open = TpOpenProvider(&m_provider) == 1;
        return m_open;
    }
    // Pumps the provider until the condition holds; the deadline is fixed first.
    bool PollUntil(const std::function<bool()>& done, int seconds = 20)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The condition is tested before the deadline and before the first poll, so a state
        // already reached returns true at once.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            TpPollAll(&m_provider);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    TpConnection* Connect(uint16_t port)
    {
        // Set after TpBind, so this relies on the provider reading the port from the bound
        // m_config at connect time.
        m_config.remotePort = port;
        uint8_t addr[5];
        ParseDottedAddress("127.0.0.1", addr);
        // A TSAP starts with its own length: 2, then the value 00 01, which reappears in the CR as
        // c2020001.
        const uint8_t tsap[3] = {2, 0, 1};
        return TpConnectTo(addr, tsap, &m_provider);
    }
    std::string Log(const char* name) { return m_dir.File(name); }

    corvane::test::TempDir m_dir;
    TIndications m_ind;
    TpConfig m_config;
    TpProvider m_provider;
    TpConnectionEntry m_entry;
    TRfcFileParams m_file{};
    bool m_open = false;
};

// Rebuilds the captured frames as a capture file and lets tshark dissect it.
std::string Dissect(const TPeer& peer, const corvane::test::TempDir& dir, bool transportOnly)
{
    std::ostringstream text;
    // Each frame becomes one line of hex dump: the direction letter that -D expects, the offset
    // 0000, which starts a new packet, and the octets.
    for (const auto& line : peer.Events("frame")) {
        std::string hex = TPeer::Field(line, "hex");
        // The peer's "in" is what we sent: our side is 127.0.0.1.
        text << (TPeer::Field(line, "dir") == "in" ? "O" : "I") << " 0000";
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            text << ' ' << hex.substr(i, 2);
        text << "\n";
    }
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before text2pcap opens it.
    std::ofstream(dir.File("frames.txt")) << text.str();
    std::string pcap = dir.File("frames.pcap");
    // Port 102 on the peer's side makes tshark pick its TPKT dissector.
    mmstest::Run("text2pcap -q -D -4 127.0.0.2,127.0.0.1 -T 102,40000 " + dir.File("frames.txt") + " " +
                 pcap + " 2>&1");
    // Test patterns are not session PDUs, and the session dissector could report them as
    // malformed, so it is switched off for them.
    std::string opts = transportOnly ? " --disable-protocol ses" : "";
    // The summary lines name the TPDUs; the full dissection must have no malformed field.
    return mmstest::Run("tshark -r " + pcap + opts + " 2>&1") +
           mmstest::Run("tshark -r " + pcap + opts + " -V 2>&1");
}

TEST_F(Rfc1006, ConnectSegmentsALongTsduAndAnswersDrWithDc)
{
    ASSERT_TRUE(Open());
    // The peer sends its 2500 octets in pieces of 700, so reassembly has to join three full
    // segments and one of 400.
    TPeer peer(Log("peer.log"), "--listen",
               "accept expect-cr cc:10 recv-tsdu send-tsdu:2500:700 send-dr close");
    ASSERT_NE(peer.Port(), 0);
    TpConnection* c = Connect(peer.Port());
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(PollUntil([&] { return m_ind.connects == 1; }));
    // The size code is a power of two: cc:10 means 2^10 = 1024 octets.
    EXPECT_EQ(c->tpduSize, 1024u);
    std::vector<uint8_t> tsdu(2045);
    for (size_t i = 0; i < tsdu.size(); ++i)
        tsdu[i] = uint8_t(i * 7);
    EXPECT_EQ(TpCanWriteTsdu(2045, c, &m_provider), 1);
    ASSERT_EQ(TpWriteTsdu(tsdu.data(), 2045, c, &m_provider), 2045);
    ASSERT_TRUE(PollUntil([&] { return m_ind.tsdus.size() == 1; }));
    EXPECT_EQ(m_ind.tsdus[0].size(), 2500u);
    // The peer's pattern repeats every 251 octets, which does not divide 700, so a lost or
    // misplaced segment shows up here.
    for (size_t i = 0; i < m_ind.tsdus[0].size(); ++i)
        ASSERT_EQ(m_ind.tsdus[0][i], uint8_t(i % 251)) << i;
    // The DR is answered; the connection is lost only when the peer closes.
    ASSERT_TRUE(PollUntil([&] { return m_ind.aborts == 1; }));
    EXPECT_EQ(m_ind.disconnects, 0);
    EXPECT_EQ(peer.Wait(), 0);

    auto cr = peer.Events("cr");
    ASSERT_EQ(cr.size(), 1u);
    // The length 0x11 = 17 counts the octets after it: 6 fixed ones (code e0, destination
    // reference 0, source reference 1, class 0), 3 for the size code 0a and 4 for each of the two
    // TSAPs.
    EXPECT_EQ(TPeer::Field(cr[0], "hex"), "11e000000001"
                                          "00"
                                          "c0010a"
                                          "c2020001"
                                          "c1020000");
    auto segs = peer.Events("tsdu");
    ASSERT_EQ(segs.size(), 1u);
    // A DT header takes 3 octets, the length indicator of 2 and the two octets it counts, which
    // leaves 1024 - 3 = 1021 for data. So 2045 splits into 1021 + 1021 + 3, with the end mark on
    // the last segment alone.
    EXPECT_NE(segs[0].find(
                  "[{\"len\": 1021, \"eot\": false, \"li\": 2}, {\"len\": 1021, \"eot\": false, \"li\": 2}, "
                  "{\"len\": 3, \"eot\": true, \"li\": 2}]"),
              std::string::npos)
        << segs[0];
    std::string sent = TPeer::Field(segs[0], "hex");
    std::string want;
    for (uint8_t b : tsdu) {
        char h[3];
        std::snprintf(h, sizeof(h), "%02x", b);
        want += h;
    }
    EXPECT_EQ(sent, want);
    auto dc = peer.Events("dc");
    ASSERT_EQ(dc.size(), 1u);
    // Seen from our side, the destination reference is the peer's 4242 and the source reference is
    // the 0001 we sent in the CR.
    EXPECT_EQ(TPeer::Field(dc[0], "hex"), "05c042420001");
    std::string dissected = Dissect(peer, m_dir, true);
    EXPECT_NE(dissected.find("CR TPDU"), std::string::npos) << dissected;
    EXPECT_NE(dissected.find("CC TPDU"), std::string::npos);
    EXPECT_NE(dissected.find("DT TPDU"), std::string::npos);
    EXPECT_NE(dissected.find("DR TPDU"), std::string::npos);
    EXPECT_NE(dissected.find("DC TPDU"), std::string::npos);
    EXPECT_EQ(dissected.find("Malformed"), std::string::npos) << dissected;
}

TEST_F(Rfc1006, SizeOfTheConfirmIsBounded)
{
    // We propose code 10, so cc:13 (8192) is held to 1024, codes 9 and 7 are taken as they are,
    // and a CC without a size means 128. A tpdu of 0 marks a confirm on which the connection must
    // not open.
    struct {
        const char* cc;
        int tpdu;
    } table[] = {
        {"cc:13", 1024}, {"cc:9", 512}, {"cc:7", 128}, {"cc:none", 128},
        {"cc:14", 0},    {"cc:6", 0},   {"cc:0", 0},
    };
    ASSERT_TRUE(Open());
    for (const auto& t : table) {
        m_ind = TIndications();
        TPeer peer(Log("peer.log"), "--listen", std::string("accept expect-cr ") + t.cc + " expect-close");
        TpConnection* c = Connect(peer.Port());
        ASSERT_NE(c, nullptr) << t.cc;
        // A refused confirm may show as an abort or just as the connection leaving the provider's
        // list, so either one ends the wait.
        ASSERT_TRUE(PollUntil([&] {
            return m_ind.connects + m_ind.aborts > 0 || m_provider.connections == nullptr;
        })) << t.cc;
        if (t.tpdu) {
            EXPECT_EQ(m_ind.connects, 1) << t.cc;
            // c is read only in the accepted cases; after a refusal the provider may already have
            // released it.
            EXPECT_EQ(c->tpduSize, uint32_t(t.tpdu)) << t.cc;
            TpDisconnectFrom(c, &m_provider);
            // Checked without another poll, so the indication has to come from within
            // TpDisconnectFrom itself.
            EXPECT_EQ(m_ind.disconnects, 1);
        } else {
            EXPECT_EQ(m_ind.connects, 0) << t.cc;
        }
        ASSERT_TRUE(PollUntil([&] { return m_provider.connections == nullptr; })) << t.cc;
        EXPECT_EQ(peer.Wait(), 0) << t.cc;
        // The cases share one log name, so a count of one also needs each peer to start its log
        // afresh.
        EXPECT_EQ(peer.Events("closed").size(), 1u) << t.cc;
    }
}

uint16_t FreePortBlock(int count)
{
    // A run of free ports: bind and close them; the kernel keeps no claim.
    // The cases run side by side, each in its own process: each starts its
    // search at a place of its own, below the kernel's ephemeral ports, so two
    // of them do not find the same block and outgoing connections do not take it.
    const int slots = 120, first = 20000, step = 97;
    // Process 250 starts at slot 250 % 120 = 10, so the first base it tries is 20000 + 10 * 97 =
    // 20970.
    const int start = int(::getpid() % slots);
    // Wraps round, so each slot is tried once whatever the start. Blocks do not overlap as long as
    // count is at most 97.
    for (int n = 0; n < slots; ++n) {
        uint16_t base = uint16_t(first + ((start + n) % slots) * step);
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(base + i));
            ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
            ::close(s);
        }
        if (ok)
            return base;
    }
    // No slot had the whole run free; 0 is not a usable port, so callers can test for it.
    return 0;
}

// Keeps a loopback port busy until the caller closes the returned socket; -1 means the port could
// not be taken.
int Occupy(uint16_t port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(s, 1) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

TEST_F(Rfc1006, ListensOnTheFirstFreePortAndAnswersTheCr)
{
    uint16_t base = FreePortBlock(3);
    ASSERT_NE(base, 0);
    // Blocks the first port of the range, so the provider has to move on to base + 1.
    int taken = Occupy(base);
    ASSERT_GE(taken, 0);
    ASSERT_TRUE(Open(true, base, uint16_t(base + 2)));
    EXPECT_EQ(m_provider.listenPort, base + 1);
    char addr[32];
    FormatDottedAddress(m_provider.listenAddress, addr, sizeof(addr));
    EXPECT_STREQ(addr, "127.0.0.1"); // loopback unless configured otherwise
    // A proposal of 8192 is answered with 1024 and one of 512 is accepted. Without a proposal the
    // CC still names 1024, unlike a CC without a size, which means 128.
    struct {
        const char* cr;
        const char* ccSize;
        uint32_t tpdu;
    } table[] = {
        {"cr:13", "1024", 1024},
        {"cr:9", "512", 512},
        {"cr:none", "1024", 1024},
    };
    for (const auto& t : table) {
        m_ind = TIndications();
        TPeer peer(Log("peer.log"), "--connect " + std::to_string(base + 1),
                   std::string(t.cr) + " expect-cc send-tsdu:10:5 recv-tsdu close");
        // The peer sends its ten octets as two segments of five, yet they must arrive as a single
        // TSDU.
        ASSERT_TRUE(PollUntil([&] { return m_ind.tsdus.size() == 1; })) << t.cr;
        ASSERT_NE(m_ind.last, nullptr);
        EXPECT_EQ(m_ind.last->tpduSize, t.tpdu);
        EXPECT_EQ(m_ind.tsdus[0].size(), 10u);
        const uint8_t answer[4] = {1, 2, 3, 4};
        ASSERT_EQ(TpWriteTsdu(answer, 4, m_ind.last, &m_provider), 4);
        // The peer closes after reading the answer; as our side asked for no disconnect, this
        // counts as an abort.
        ASSERT_TRUE(PollUntil([&] { return m_ind.aborts == 1; })) << t.cr;
        EXPECT_EQ(peer.Wait(), 0);
        auto cc = peer.Events("cc");
        ASSERT_EQ(cc.size(), 1u);
        EXPECT_EQ(TPeer::Field(cc[0], "size"), t.ccSize) << t.cr;
        EXPECT_EQ(TPeer::Field(cc[0], "dst"), "16962") << t.cr; // the CR's SRC-REF 0x4242
        EXPECT_EQ(TPeer::Field(peer.Events("tsdu")[0], "hex"), "01020304");
    }
    ::close(taken);
}

TEST_F(Rfc1006, AllPortsTakenGivesTheLimitMessage)
{
    uint16_t base = FreePortBlock(2);
    int a = Occupy(base), b = Occupy(uint16_t(base + 1));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // The message goes to stdout during the open itself, so capturing has to start first.
    testing::internal::CaptureStdout();
    bool opened = Open(true, base, uint16_t(base + 1));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(opened);
    EXPECT_EQ(out, "Failed: Port Number Limit Exceeded\n");
    ::close(a);
    ::close(b);
}

TEST_F(Rfc1006, CallerWithoutCrIsDropped)
{
    uint16_t base = FreePortBlock(1);
    m_config.crTimeoutMs = 300;
    // Only one port was probed and another process may take it meanwhile, so 41 are offered and
    // the one in use is read back below.
    ASSERT_TRUE(Open(true, base, uint16_t(base + 40)));
    base = m_provider.listenPort;
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(base);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // The accepted connection must be seen first; otherwise the next wait would succeed at once on
    // a list that is still empty.
    ASSERT_TRUE(PollUntil([&] { return m_provider.connections != nullptr; }));
    ASSERT_TRUE(PollUntil([&] { return m_provider.connections == nullptr; }, 10));
    EXPECT_EQ(m_ind.aborts, 1);
    char ch;
    EXPECT_EQ(::recv(s, &ch, 1, 0), 0); // our side closed it
    ::close(s);
}

TEST_F(Rfc1006, ProtocolErrorsAbortTheConnection)
{
    // A TPKT of length 4 holds nothing but its own header. An LI of 0x33 is 51, one above 50, and
    // an LI of 6 asks for six octets where a TPKT of 7 leaves two. Against the limit of 4000, the
    // TSDU of 6000 goes over with its fifth piece of 1000.
    struct {
        const char* name;
        const char* frames;
        int tsdus;
    } table[] = {
        {"TPKT version 2", "raw:0200000702f080", 0},
        {"TPKT length 4", "raw:03000004", 0},
        {"LI above 50", "raw:0300000a33f0800102030405", 0},
        {"LI beyond the TPKT", "raw:0300000706f080", 0},
        {"unknown TPDU",
         "raw:030000070250"
         "80",
         0},
        {"CR on an open connection",
         "raw:0300000b06e000000001"
         "00",
         0},
        {"TSDU over the limit", "send-tsdu:6000:1000", 0},
        {"within the limit", "send-tsdu:3000:1000", 1},
    };
    uint16_t base = FreePortBlock(1);
    m_config.maxTsdu = 4000;
    // One provider serves all cases, so an error must end its own connection and leave the
    // listener working for the next peer.
    ASSERT_TRUE(Open(true, base, uint16_t(base + 40)));
    base = m_provider.listenPort;
    for (const auto& t : table) {
        m_ind = TIndications();
        TPeer peer(Log("peer.log"), "--connect " + std::to_string(base),
                   std::string("cr:10 expect-cc ") + t.frames + " expect-close");
        ASSERT_TRUE(PollUntil([&] { return m_ind.connects == 1; })) << t.name;
        // The valid case is ended by our side, so it must not count as an abort.
        if (t.tsdus) {
            ASSERT_TRUE(PollUntil([&] { return int(m_ind.tsdus.size()) == t.tsdus; })) << t.name;
            TpDisconnectFrom(m_ind.last, &m_provider);
        }
        ASSERT_TRUE(PollUntil([&] { return m_provider.connections == nullptr; })) << t.name;
        EXPECT_EQ(m_ind.aborts, t.tsdus ? 0 : 1) << t.name;
        EXPECT_EQ(int(m_ind.tsdus.size()), t.tsdus) << t.name;
        EXPECT_EQ(peer.Wait(), 0) << t.name;
        EXPECT_EQ(peer.Events("closed").size(), 1u) << t.name;
    }
}

TEST_F(Rfc1006, FileCommandsBothWays)
{
    ASSERT_TRUE(Open());
    // The raw frame has 0x23 = 35 octets: 4 of TPKT header, the length indicator 0x1e and the 30
    // octets it counts. 0003d1bd is the file type 250301. Code, length and value follow for each
    // field, so 04 04 00000007 is record 7.
    TPeer peer(Log("peer.log"), "--listen",
               "accept expect-cr cc:10 recv-frame recv-frame "
               "raw:03000023"
               "1ea00001"
               "0003d1bd"
               "030101"
               "040400000007"
               "07020005"
               "060800000001"
               "00000002"
               " sleep:200 close");
    TpConnection* c = Connect(peer.Port());
    ASSERT_NE(c, nullptr);
    // Commands are built from this structure and decoded into it, so it is attached before the
    // first one is sent or received.
    c->fileParams = &m_file;
    ASSERT_TRUE(PollUntil([&] { return m_ind.connects == 1; }));
    m_file.ulFileTypeId = 250301;
    m_file.usVersion = 3;
    m_file.usVersionArg = 4;
    m_file.ulRecordNumber = 9;
    m_file.ulTimeFrom = 0x11223344;
    m_file.ulTimeTo = 0x55667788;
    EXPECT_EQ(TpSendFileCommand(c, &m_provider, Rfc1006GetFile, 0x05), 0);
    m_file.ulFileLength = 0;
    // The refused call must send nothing: the peer logs two command frames, not three.
    EXPECT_EQ(TpSendFileCommand(c, &m_provider, Rfc1006SendFile, 0x08), -1); // no length
    m_file.ulFileLength = 0x1000;
    EXPECT_EQ(TpSendFileCommand(c, &m_provider, Rfc1006SendFile, 0x18), 0);
    // A marker value: the peer's command carries no length, so decoding must leave this field
    // alone.
    m_file.ulFileLength = 77;
    // The record number was 9 for sending and becomes 7 once the peer's command is decoded, which
    // makes it the sign of arrival.
    ASSERT_TRUE(PollUntil([&] { return m_file.ulRecordNumber == 7; }));
    EXPECT_EQ(m_file.ucCommand, 1);
    EXPECT_EQ(m_file.ulFileTypeId, 250301u);
    EXPECT_EQ(m_file.ucStatus, 1);
    EXPECT_EQ(m_file.usListKind, 5);
    EXPECT_EQ(m_file.ulTimeFrom, 1u);
    EXPECT_EQ(m_file.ulTimeTo, 2u);
    EXPECT_EQ(m_file.usVersion, 0);      // cleared, not in the command
    EXPECT_EQ(m_file.ulFileLength, 77u); // kept
    EXPECT_EQ(peer.Wait(), 0);
    auto frames = peer.Events("tpdu");
    ASSERT_EQ(frames.size(), 2u);
    // The length 0x1d = 29 is 7 for the code, command and file type, 6 for the two versions, 6 for
    // the record number and 10 for the two times.
    EXPECT_EQ(TPeer::Field(frames[0], "hex"), "1da000010003d1bd"
                                              "090400030004"
                                              "040400000009"
                                              "0508112233445566778"
                                              "8");
    // The length 0x17 = 23 is 7 + 6 for the file length + 10 for the times, which travel under
    // code 06 here and under 05 in the first frame.
    EXPECT_EQ(TPeer::Field(frames[1], "hex"), "17a000000003d1bd"
                                              "020400001000"
                                              "06081122334455667788");
}

TEST_F(Rfc1006, RefusalsBeforeAnythingIsSent)
{
    ASSERT_TRUE(Open());
    uint8_t addr[5];
    ParseDottedAddress("127.0.0.1", addr);
    // The length octet claims 21 and the array has 22, so the whole TSAP lies inside it and the
    // refusal rests on the length.
    uint8_t tsap[22] = {21};
    EXPECT_EQ(TpConnectTo(addr, tsap, &m_provider), nullptr);
    EXPECT_EQ(m_provider.connections, nullptr);
    // This connection was not added to the provider. Its state TP_FREE must make each call refuse:
    // no octets read or written, and -1 for the file command.
    TpConnection fake{};
    fake.state = TP_FREE;
    uint8_t b[4] = {0};
    EXPECT_EQ(TpWrite(b, 4, &fake, &m_provider), 0);
    EXPECT_EQ(TpRead(b, 4, &fake, &m_provider), 0);
    EXPECT_EQ(TpSendFileCommand(&fake, &m_provider, 1, 0), -1);
    EXPECT_EQ(TpDisconnect(&fake, &m_provider), 0);
}

TEST_F(Rfc1006, WriteRefusesWhatTheQueueCannotHoldAndReadDropsOversizedTsdus)
{
    ASSERT_TRUE(Open());
    m_ind.readCapacity = 100;
    TPeer peer(Log("peer.log"), "--listen",
               "accept expect-cr cc:10 send-tsdu:600:600 send-tsdu:8:8 recv-tsdu close");
    TpConnection* c = Connect(peer.Port());
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(PollUntil([&] { return m_ind.connects == 1; }));
    // At 1021 data octets a TPDU this needs 41 TPDUs, one more than the 40 accepted further down.
    // The refusal is all or nothing: the transmit queue stays empty.
    std::vector<uint8_t> big(41 * 1021);
    EXPECT_EQ(TpCanWriteTsdu(int(big.size()), c, &m_provider), 0);
    EXPECT_EQ(TpWriteTsdu(big.data(), int(big.size()), c, &m_provider), 0);
    EXPECT_EQ(QueuePeek(&c->txQueue), nullptr);
    // The oversized TSDU is used up by the failed read, so the one of 8 octets after it arrives
    // whole.
    ASSERT_TRUE(PollUntil([&] { return m_ind.tsdus.size() == 2; }));
    EXPECT_EQ(m_ind.tsdus[0].size(), 0u); // 600 octets do not fit 100: lost
    EXPECT_EQ(m_ind.tsdus[1].size(), 8u);
    ASSERT_EQ(TpWriteTsdu(big.data(), 40 * 1021, c, &m_provider), 40 * 1021);
    ASSERT_TRUE(PollUntil([&] { return m_ind.aborts == 1; }));
    EXPECT_EQ(peer.Wait(), 0);
    ASSERT_EQ(peer.Events("tsdu").size(), 1u);
    EXPECT_EQ(TPeer::Field(peer.Events("tsdu")[0], "hex").size(), size_t(2 * 40 * 1021));
}

} // namespace
