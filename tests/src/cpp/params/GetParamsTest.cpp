// The parameter cache of Lark and Wren recorders over the scripted
// connection: files fetched only when the recorder reports another version,
// the layout of the files written, format and recorder checks, the 27 slots
// of older versions, and no partial file left by a failed download.
#include "LinkFixture.h"

#include "quillset/OrvKite.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>

using namespace linktest;

namespace {

// Builds parameter files byte by byte, runs an order whose record request calls GetParameters,
// then compares the result, the commands the script counted, the request information and the files
// in the data folder. The block builders make what the recorder sends, and LocalFile puts a header
// before such a block to make a file already in the cache. Versions, downloads and refusals have
// to be queued in the script before Run or RunKite, because the order is carried out inside that
// call. Script and data folder live through a whole test, so tests with several cases clear what
// the previous case left. The Kite tests follow the same path with files made by a Python tool.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    // Low byte first: the length 332 is 0x014C and is stored as 4C 01.
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

uint16_t Get16(const std::string& b, size_t at)
{
    // Both bytes go through uint8_t because char may be signed: a byte 0xFF would otherwise widen
    // to -1 and set the upper bits of the result as well.
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// The 332 bytes of system parameters as the recorder sends them.
std::vector<uint8_t> SystemBlock(char letter, uint16_t version, uint16_t recorder, uint8_t subOrvs,
                                 uint8_t pqCards = 0)
{
    std::vector<uint8_t> b(332, 0);
    b[1] = static_cast<uint8_t>(letter);
    Put16(b, 2, version);
    Put16(b, 10, recorder);
    // The number of sub-recorders moves with the format letter: byte 47 for letters before 'E',
    // byte 53 from 'E' on. A block with 'A' and one sub-recorder has b[47] = 1 and leaves b[53] at
    // 0.
    if (letter < 'E')
        b[47] = subOrvs;
    else
        b[53] = subOrvs;
    b[63] = pqCards;
    return b;
}

// The 46 bytes of a Wren sub-recorder's parameters.
std::vector<uint8_t> WrenBlock(uint16_t version, uint16_t recorder, char letter = 'D')
{
    std::vector<uint8_t> b(46, 0);
    b[1] = static_cast<uint8_t>(letter);
    Put16(b, 2, version);
    Put16(b, 10, recorder);
    // From byte 12 on, each byte holds its own index, so a copy that is shifted or cut short no
    // longer equals the block that was sent.
    for (size_t i = 12; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i);
    return b;
}

// A local parameter file: header, tag, length, [kind], data.
std::string LocalFile(uint8_t code, uint16_t tag, const std::vector<uint8_t>& data, int kind = -1)
{
    std::string f = {1, 0, 4, 0, static_cast<char>(code), static_cast<char>(0xFF), 1, 1};
    // The length counts the kind byte and the data but not the 12 bytes before them. A Wren block
    // of 46 bytes with a kind gives 47 in a file of 59 bytes.
    size_t len = data.size() + (kind >= 0 ? 1 : 0);
    f += static_cast<char>(tag & 0xFF);
    f += static_cast<char>(tag >> 8);
    f += static_cast<char>(len & 0xFF);
    f += static_cast<char>(len >> 8);
    // A system file has no kind byte, so its data starts at offset 12; with a kind it starts at
    // 13. Kind 0 would be written, as only a negative value means none.
    if (kind >= 0)
        f += static_cast<char>(kind);
    f.append(data.begin(), data.end());
    return f;
}

// The answer to "Ask File versions:".
std::vector<uint8_t> Versions(uint16_t system, std::vector<uint16_t> subOrvs, uint16_t config)
{
    std::vector<uint8_t> b(52, 0);
    Put16(b, 0, system);
    // Sub-recorder versions take two bytes each from offset 2, and the configuration version
    // stands at 18. That leaves room for eight of them; a ninth would be overwritten by the
    // configuration version.
    for (size_t i = 0; i < subOrvs.size(); ++i)
        Put16(b, 2 + 2 * i, subOrvs[i]);
    Put16(b, 18, config);
    return b;
}

// Fixture of the cache tests: a data folder of its own under the test's directory, helpers that
// put cache files there and read them back, and Run, which gives a test's step the connection
// manager from within a real order.
class ParamCacheTest : public LinkThreadTest {
protected:
    void SetUp() override
    {
        LinkThreadTest::SetUp();
        data = dir + "/data";
        ::mkdir(data.c_str(), 0700);
    }
    // Runs one order whose record request asks the cache with the step.
    void Run(std::function<void(IConnectionMgr&)> step, int requests = 1)
    {
        // The step is copied into the executor and runs once for each request section of the
        // order. It usually refers to locals of the test, so those have to live until RunOrder is
        // back.
        SetRequestExecutor(REQ_GET_DFR_RECORD,
                           [step](TLinkThread& l, TRequestFile&, int) { step(l.GetConnectionMgr()); });
        // The data folder is passed with a closing slash, which the member data does not have; the
        // helpers below add their own.
        std::string text = Base("DataDirectory=" + data + "/\n", "HangupTimeout=0\n",
                                "NbRequest=" + std::to_string(requests) + "\n");
        for (int i = 1; i <= requests; ++i)
            text += "[Request" + std::to_string(i) + "]\nRequestType=2\n";
        // The order file has to be written before Make and RunOrder use it. The window is released
        // at the end because a test may call Run again, which makes everything anew.
        Write(text);
        Make();
        RunOrder();
        window.reset();
    }
    void Local(const std::string& name, const std::string& bytes)
    {
        // Binary mode keeps the bytes as they are, and truncation lets a test replace a file from
        // an earlier case. The stream closes on return, so the file is complete before the order
        // runs.
        std::ofstream f(data + "/" + name, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    std::string Read(const std::string& name) { return corvane::test::ReadFile(data + "/" + name); }
    bool Exists(const std::string& name)
    {
        struct stat st;
        return ::stat((data + "/" + name).c_str(), &st) == 0;
    }
    // Files of the data folder other than the cache's own names.
    std::vector<std::string> Leftovers()
    {
        std::vector<std::string> v;
        DIR* d = ::opendir(data.c_str());
        // Only names containing ".download" count as left over. If the folder can't be opened, the
        // loop ends at once and the list is empty.
        while (dirent* e = d ? ::readdir(d) : nullptr)
            if (std::string(e->d_name).find(".download") != std::string::npos)
                v.push_back(e->d_name);
        if (d)
            ::closedir(d);
        return v;
    }
    // A Wren with three sub-recorders whose local files hold 7, 8 and 9.
    void WrenCache()
    {
        // The system file has version 3 and recorder 11, the same version that ReportVersions
        // gives. A test with this cache therefore sees downloads only for sub-recorder files that
        // differ or are missing.
        Local("param_s", LocalFile(21, 60, SystemBlock('E', 3, 11, 3)));
        for (uint16_t s = 0; s < 3; ++s)
            Local("PARAM_M." + std::to_string(s), LocalFile(22, 70, WrenBlock(7 + s, 11), 1));
    }
    void ReportVersions(std::vector<uint16_t> subOrvs)
    {
        // Adds one answer to the queue, so a test that connects twice calls this before each run.
        // The configuration version 0x0203 is the one expected later in the result header.
        script.blocks[TC_ASK_FILE_VERSIONS].push_back(Versions(3, std::move(subOrvs), 0x0203));
    }

    std::string data;
};

} // namespace

TEST_F(ParamCacheTest, WrenFetchesOnlyTheFileWhoseVersionDiffers)
{
    WrenCache();
    ReportVersions({7, 8, 9});
    // Starts at -1, which is neither success nor a code expected here, so a step that never ran
    // can't pass for a good result.
    int result = -1;
    Run([&](IConnectionMgr& c) { result = c.GetParameters(0, 0, nullptr, 0, 0); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(script.Count("instr 45008"), 0) << Calls();
    EXPECT_EQ(script.Count("receive"), 0);
    EXPECT_EQ(Results().at(0).Info1, 0);
    EXPECT_EQ(Header().ConfigVersion, 0x0203);

    // The next connection finds the cache without sub-recorder 2's file.
    ::unlink((data + "/PARAM_M.2").c_str());
    // Without this the counts below would include the commands of the first run.
    script.calls.clear();
    ReportVersions({7, 8, 9});
    std::vector<uint8_t> sent = WrenBlock(9, 11);
    script.files.push_back(sent);
    Run([&](IConnectionMgr& c) { result = c.GetParameters(0, 0, nullptr, 0, 0); });
    EXPECT_EQ(result, 0) << Calls();
    EXPECT_EQ(script.Count("instr 45012 1 2 0"), 1) << Calls();
    EXPECT_EQ(script.Count("instr 45008 0 0 0"), 1) << Calls();
    // Sub-recorders 0 and 1 still have files of the reported versions, so neither may be asked for
    // again when only the file of 2 is gone.
    EXPECT_EQ(script.Count("instr 45012 1 0 0") + script.Count("instr 45012 1 1 0"), 0);
    std::string f = Read("PARAM_M.2");
    // 12 bytes of header, tag and length, then the kind byte: 13 + 46 = 59 bytes, and the length
    // field at offset 10 holds 59 - 12 = 47.
    ASSERT_EQ(f.size(), 13u + sent.size());
    // The explicit length 8 is needed because the expected header contains zero bytes, which would
    // end a plain literal early. 0x16 is the code 22 that LocalFile is given for sub-recorder
    // files.
    EXPECT_EQ(f.substr(0, 8), std::string("\x01\x00\x04\x00\x16\xFF\x01\x01", 8));
    EXPECT_EQ(Get16(f, 8), 70);
    EXPECT_EQ(Get16(f, 10), f.size() - 12);
    EXPECT_EQ(f[12], 1);
    EXPECT_EQ(f.substr(13), std::string(sent.begin(), sent.end()));
    // Request information: the mask of fetched sub-recorders.
    EXPECT_EQ(Results().at(0).Info1, 4);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ParamCacheTest, SystemParametersAreCheckedBeforeTheyAreKept)
{
    // Letters 'E' and 'A' with recorder 11 are kept and differ in the flag byte written. 'G' is
    // refused for its format, and recorder 12 for its number although its letter is accepted.
    struct Case {
        char letter;
        uint16_t recorder;
        int number;   // 0: kept
        uint8_t flag; // descriptor flag of a kept file
    } cases[] = {
        {'E', 11, 0, 1},
        {'A', 11, 0, 0},
        {'G', 11, PARAM_SYS_NEW_FORMAT, 0},
        {'E', 12, PARAM_SYS_RECORDER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        ::unlink((data + "/param_s").c_str());
        ::unlink((data + "/PARAM_M.0").c_str());
        script.calls.clear();
        // A refused system file ends the case before a sub-recorder is fetched, and nothing from
        // one case may be delivered in the next.
        script.files.clear();
        // The progress still names a record moved before.
        script.transferFiles = {{1, 27955}};
        // No versions known: the system file is always fetched.
        script.files.push_back(SystemBlock(c.letter, 4, c.recorder, 1));
        // The one queued file is the system block; the maker supplies the sub-recorder file that
        // is fetched after it when the system block is accepted.
        script.fileMaker = [] { return WrenBlock(5, 11); };
        int result = -1;
        Run([&](IConnectionMgr& c2) { result = c2.GetParameters(0, 0, nullptr, 0, 0); });
        // One download more than those of sub-recorder 0, namely the system file's. This holds for
        // both outcomes: 2 = 1 + 1 when the file is kept, 1 = 0 + 1 when it is refused.
        EXPECT_EQ(script.Count("instr 45012"), script.Count("instr 45012 1 0 0") + 1) << Calls();
        EXPECT_EQ(script.Count("instr 45023"), 1);
        // The system file's download shows itself, of a size not known yet.
        EXPECT_EQ(script.transferFiles, (std::vector<std::pair<int32_t, uint32_t>>{{1, 27955}, {-1, 0}}));
        if (c.number == 0) {
            EXPECT_EQ(result, 0);
            std::string f = Read("param_s");
            ASSERT_EQ(f.size(), 12u + 332u);
            EXPECT_EQ(static_cast<uint8_t>(f[4]), 21);
            EXPECT_EQ(static_cast<uint8_t>(f[7]), c.flag);
            EXPECT_EQ(Get16(f, 8), 60);
            EXPECT_EQ(Get16(f, 10), 332);
            // 256 stands for the system file and 1 is bit 0, for sub-recorder 0, whose file was
            // removed above and so was fetched as well.
            EXPECT_EQ(Results().at(0).Info1, 256 + 1);
        } else {
            EXPECT_NE(result, 0);
            EXPECT_FALSE(Exists("param_s"));
            EXPECT_EQ(Results().at(0).ErrorNumber, c.number);
        }
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(ParamCacheTest, FileOverTheLengthFieldFailsAndLeavesNothing)
{
    WrenCache();
    ::unlink((data + "/PARAM_M.0").c_str());
    ReportVersions({7, 8, 9});
    std::vector<uint8_t> big = WrenBlock(7, 11);
    // The first 46 bytes stay a valid block, so only the size can be the reason for the refusal.
    // The 16-bit length field ends at 65535; 70000 bytes and the kind byte would wrap to 70001 -
    // 65536 = 4465.
    big.resize(70000, 0x5A);
    script.files.push_back(big);
    int result = -1;
    Run([&](IConnectionMgr& c) { result = c.GetParameters(0, 0, nullptr, 0, 0); });
    EXPECT_EQ(result, 27);
    EXPECT_EQ(Results().at(0).ErrorNumber, PARAM_SUB_TOO_LONG);
    EXPECT_FALSE(Exists("PARAM_M.0"));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ParamCacheTest, FirstRefusedSubRecorderIsTheResult)
{
    WrenCache();
    for (int s = 0; s < 3; ++s)
        ::unlink((data + "/PARAM_M." + std::to_string(s)).c_str());
    ReportVersions({7, 8, 9});
    // Sub-recorder 0 refused (answer 5), 1 refused (6), 2 delivered.
    script.results["instr 45008"] = {5, 6, TC57_ACK};
    // One file is enough for three requests, as the two refused ones deliver nothing.
    script.files.push_back(WrenBlock(9, 11));
    int result = -1;
    Run([&](IConnectionMgr& c) { result = c.GetParameters(0, 0, nullptr, 0, 0); });
    // The first refusal is reported: neither the later answer 6 nor the success of sub-recorder 2
    // replaces it. The loop still goes on after a refusal, which is why PARAM_M.2 exists below.
    EXPECT_EQ(result, 5 + TC57_ANSWER_BASE);
    EXPECT_FALSE(Exists("PARAM_M.0"));
    EXPECT_FALSE(Exists("PARAM_M.1"));
    EXPECT_TRUE(Exists("PARAM_M.2"));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ParamCacheTest, OlderVersionsTakeTheLetteredSlotsUpToTwentySeven)
{
    WrenCache();
    // The delivered blocks carry version 0 whatever was asked, so 100 to 125 are known only from
    // the requests.
    script.fileMaker = [] { return WrenBlock(0, 11); };
    std::vector<std::pair<int, uint8_t>> got;
    Run([&](IConnectionMgr& c) {
        // The current version, then 26 older ones, one again, then one more.
        std::vector<uint16_t> asked = {7};
        for (uint16_t v = 100; v < 126; ++v)
            asked.push_back(v);
        asked.push_back(100);
        asked.push_back(126);
        for (uint16_t v : asked) {
            // 255 is no slot of the cache, so a call that succeeds without setting the slot is
            // noticed.
            uint8_t slot = 255;
            int r = c.GetParameters(2, 0, &slot, v, 0);
            got.push_back({r, slot});
        }
    });
    ASSERT_EQ(got.size(), 29u);
    // Version 7 is the one in the local PARAM_M.0, so it is answered with slot 0 and no download.
    EXPECT_EQ(got[0], std::make_pair(0, uint8_t(0)));
    for (int i = 1; i <= 26; ++i)
        EXPECT_EQ(got[i], std::make_pair(0, uint8_t(i))) << i;
    EXPECT_EQ(got[27], std::make_pair(0, uint8_t(1))) << "a known version is not fetched again";
    // Versions 100 to 125 have taken slots 1 to 26, so 126 finds none free. Its slot value is not
    // checked, only the result.
    EXPECT_EQ(got[28].first, PARAM_RESULT_NO_SLOT);
    // 29 calls but 26 downloads: the current version, the repeated 100 and the refused 126 fetch
    // nothing.
    EXPECT_EQ(script.Count("receive"), 26);
    EXPECT_EQ(script.Count("instr 45009 0 100 0"), 1) << Calls();
    EXPECT_EQ(script.Count("instr 45012 3 0 0"), 26);
    EXPECT_TRUE(Exists("PARAM_HD.0A"));
    EXPECT_TRUE(Exists("PARAM_HD.0Z"));
    std::string z = Read("PARAM_HD.0Z");
    EXPECT_EQ(z[12], 3) << "a revision download";
}

TEST_F(ParamCacheTest, LocalFileOfAnUnknownRevisionIsCheckedByItsHeaderFirst)
{
    struct Case {
        uint16_t remote;
        int downloads;
        bool updated;
    } cases[] = {{5, 1, false}, {0x105, 1, false}, {6, 2, true}};
    // The remote version 0x105 counts as equal to the local 5, as the two share the low byte 5;
    // version 6 differs and brings a second download. Both local files are written again for each
    // case, so an update does not carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        script.calls.clear();
        Local("PARAM_M.0", LocalFile(22, 70, WrenBlock(5, 11), 1));
        Local("param_s", LocalFile(21, 60, SystemBlock('E', 3, 11, 1)));
        // No versions from the recorder: the system file comes again.
        script.files.push_back(SystemBlock('E', 3, 11, 1));
        // The first block answers the header check (255), the second the full download. They
        // differ in their letter, 'D' and 'E', so the file kept shows which of them was written.
        script.files.push_back(WrenBlock(c.remote, 11));
        script.files.push_back(WrenBlock(c.remote, 11, 'E'));
        int result = -1;
        Run([&](IConnectionMgr& cm) { result = cm.GetParameters(0, 0, nullptr, 0, 0); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(script.Count("instr 45008 255 0 0"), 1) << Calls();
        EXPECT_EQ(script.Count("instr 45008 0 0 0"), c.downloads - 1);
        std::string f = Read("PARAM_M.0");
        // The data starts at 13, after the header and kind, so its letter is at 14 and its version
        // at 15.
        EXPECT_EQ(static_cast<uint8_t>(f[14]), c.updated ? 'E' : 'D');
        EXPECT_EQ(Get16(f, 15), c.updated ? c.remote : 5);
        // When the header check suffices, the 'E' block is still queued and would be taken for the
        // system file of the next case.
        script.files.clear();
    }
}

// ------------------------------------------------------------------- Kite

namespace {

// One file of the Kite fixture writer of tools/.
void KiteFixture(const std::string& kind, const std::string& out, const std::string& json)
{
    // The JSON is full of double quotes, so it goes to the shell in single quotes and must not
    // contain one itself.
    std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/kite_fixtures.py " +
                      kind + " '" + out + "' '" + json + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

class KiteCacheTest : public ParamCacheTest {
protected:
    void RunKite(std::function<void(IConnectionMgr&)> step)
    {
        SetRequestExecutor(REQ_GET_DFR_RECORD,
                           [step](TLinkThread& l, TRequestFile&, int) { step(l.GetConnectionMgr()); });
        std::string text = Base("DataDirectory=" + data + "/\n", "HangupTimeout=0\n",
                                "NbRequest=1\n[Request1]\nRequestType=2\n");
        // Replaces the 12 characters of "DeviceType=2". The text from Base has to contain them: if
        // find came back empty-handed, replace would throw.
        text.replace(text.find("DeviceType=2"), 12, "DeviceType=3");
        Write(text);
        Make();
        RunOrder();
        window.reset();
    }
    std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
};

} // namespace

TEST_F(KiteCacheTest, OnlyFilesTheSessionRecordsWithAnotherVersionAreFetched)
{
    ::mkdir((data + "/Config").c_str(), 0700);
    KiteFixture("session", data + "/SessionInfo.bin",
                R"({"versions": {"100003": [2, 1], "100007": [1, 0], "100008": [1, 0]}})");
    // Channels older than recorded, sub-unit 1 up to date, sub-unit 2 missing,
    // sub-units 3 to 6 not recorded.
    KiteFixture("config", data + "/Config/cfgchannels.bin", R"({"type_id": 100003, "major": 2, "minor": 0})");
    KiteFixture("config", data + "/Config/cfgsuborv1.bin", R"({"type_id": 100007, "major": 1, "minor": 0})");
    script.mmsFiles[100003] = Bytes("new channel configuration");
    script.mmsFiles[100008] = Bytes("new sub-unit 2");
    int result = -1;
    RunKite([&](IConnectionMgr& c) { result = c.GetParameters(0, 0, nullptr, 0, 0); });
    EXPECT_EQ(result, 0) << Calls() << Events();
    EXPECT_EQ(script.Count("mms get"), 2) << Calls();
    // The space after the number keeps a longer number with the same beginning from being counted.
    EXPECT_EQ(script.Count("mms get 100003 "), 1);
    EXPECT_EQ(script.Count("mms get 100008 "), 1);
    EXPECT_EQ(Read("Config/cfgchannels.bin"), "new channel configuration");
    EXPECT_EQ(Read("Config/cfgsuborv2.bin"), "new sub-unit 2");
    // Channels (512) and the bit of kind 11.
    EXPECT_EQ(Results().at(0).Info1, 512 + 2);
    EXPECT_FALSE(Exists("Config/cfg.tmp"));
}

TEST_F(KiteCacheTest, EachSubUnitFileFetchedSetsItsBit)
{
    // The sub-unit files of kinds 10 to 15 (types 100007 to 100012), each
    // recorded by the session and missing here: bits 0 to 5 of the
    // information, one per file fetched.
    struct Case {
        std::vector<uint32_t> recorded;
        int mask;
    } cases[] = {
        {{100007}, 0x01},
        {{100012}, 0x20},
        {{100008, 100010}, 0x0A},
        {{100007, 100008, 100009, 100010, 100011, 100012}, 0x3F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        std::filesystem::remove_all(data + "/Config");
        ::mkdir((data + "/Config").c_str(), 0700);
        std::string versions;
        // Joins the recorded types into JSON members, with a comma before all but the first: types
        // 100008 and 100010 give "100008": [1, 0], "100010": [1, 0].
        for (uint32_t id : c.recorded)
            versions += (versions.empty() ? "\"" : ", \"") + std::to_string(id) + "\": [1, 0]";
        KiteFixture("session", data + "/SessionInfo.bin", "{\"versions\": {" + versions + "}}");
        script.mmsFiles.clear();
        script.calls.clear();
        // All six files are on offer in every case, so a fetch of one the session does not record
        // would succeed and show in the count and the mask. Type 100007 + n sets bit n: 100008 and
        // 100010 give 2 + 8 = 0x0A.
        for (uint32_t id = 100007; id <= 100012; ++id)
            script.mmsFiles[id] = Bytes("sub-unit file " + std::to_string(id));
        int result = -1;
        RunKite([&](IConnectionMgr& conn) { result = conn.GetParameters(0, 0, nullptr, 0, 0); });
        EXPECT_EQ(result, 0) << Calls() << Events();
        EXPECT_EQ(script.Count("mms get"), static_cast<int>(c.recorded.size())) << Calls();
        EXPECT_EQ(Results().at(0).Info1, c.mask);
    }
}

TEST_F(KiteCacheTest, PqParametersFetchEveryKindAndAFailedFileLeavesNothing)
{
    ::mkdir((data + "/Config").c_str(), 0700);
    KiteFixture("session", data + "/SessionInfo.bin", R"({"versions": {"100003": [2, 1]}})");
    KiteFixture("config", data + "/Config/cfgchannels.bin", R"({"type_id": 100003, "major": 2, "minor": 1})");
    for (uint32_t id : {100001u, 100003u, 100005u, 100032u, 100002u, 100004u})
        script.mmsFiles[id] = Bytes("file " + std::to_string(id));
    // The scripted result makes this get fail although a file of the type is on offer.
    script.mmsResults[100004] = 1007;
    int result = -1;
    RunKite([&](IConnectionMgr& c) { result = c.GetParameters(1, 0, nullptr, 0, 0); });
    // Every kind is asked, the up-to-date channels too, until the failure.
    EXPECT_EQ(script.Count("mms get"), 6) << Calls();
    EXPECT_EQ(result, 1007);
    EXPECT_EQ(Results().at(0).ErrorNumber, PARAM_KITE_GET);
    // The local channels file already had the recorded version 2.1, yet it is replaced: this call
    // does not compare versions, and files fetched before the failure stay.
    EXPECT_EQ(Read("Config/cfgchannels.bin"), "file 100003");
    EXPECT_FALSE(Exists("Config/cfgsensors.bin"));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(KiteCacheTest, QuietSystemInfoTellsFailureFromSuccess)
{
    std::string session = data + "/session.src";
    KiteFixture("session", session, R"({"value_a": 305419896, "config_version": 65543})");
    std::string bytes = corvane::test::ReadFile(session);
    ::unlink(session.c_str());
    uint32_t sessionType = 0;
    char name[260];
    // The type number that goes with the session file comes from the library and is the key for
    // the scripted results and files below.
    ASSERT_GT(_OrvKiteGetFileName(22, name, &sessionType), 0);
    std::vector<int> results;
    uint32_t value = 0;
    RunKite([&](IConnectionMgr& c) {
        c.GetParamFileName(0); // makes the cache
        script.mmsResults[sessionType] = 1287;
        results.push_back(c.GetParams().GetSystemInfo(&value, true));
        // The scripted failure has to go before the second call, or that call would fail again.
        script.mmsResults.erase(sessionType);
        script.mmsFiles[sessionType] = Bytes(bytes);
        results.push_back(c.GetParams().GetSystemInfo(&value, true));
    });
    // Here 0 is failure and 1 is success, the reverse of GetParameters.
    EXPECT_EQ(results, (std::vector<int>{0, 1}));
    EXPECT_EQ(value, 305419896u);
    // The header keeps the low 16 bits: 65543 is 65536 + 7.
    EXPECT_EQ(Header().ConfigVersion, 7);
    EXPECT_EQ(Read(name), bytes);
}
