// Configuration get and send and the parameter changes of a Wren, over TCP
// against the simulated recorder, which keeps its configuration files in a
// folder of its own (tools/sim_config.py).
#include "platform/win32/FolderLock.h"
#include "platform/win32/HandOver.h"
#include "ControlFixture.h"
#include "tests/shared/cpp/com/util/OwnMountNamespace.h"

#include "src/cpp/control/OrvConfig.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>

using namespace control_test;

namespace {

// "CFG_SYS.BIN": format letter, recorder number and the counts at the
// offsets of the letter's layout.
std::string SystemFile(char letter, unsigned subs, unsigned sensors, unsigned pqCards = 0,
                       uint16_t number = 11, size_t size = 400)
{
    std::string b(size, '\0');
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<char>(i * 13);
    if (size > 1)
        b[1] = letter;
    if (size > 11) {
        b[10] = static_cast<char>(number & 0xFF);
        b[11] = static_cast<char>(number >> 8);
    }
    const bool late = static_cast<unsigned char>(letter) >= 'E';
    if (size > 63) {
        b[late ? 53 : 47] = static_cast<char>(subs);
        b[late ? 62 : 56] = static_cast<char>(sensors);
        // The other layout's offsets hold what would mislead a reader that
        // takes the wrong ones.
        b[late ? 47 : 53] = 9;
        b[late ? 56 : 62] = 9;
        b[63] = static_cast<char>(pqCards);
    }
    return b;
}

std::string Blob(size_t n, int seed)
{
    std::string b(n, '\0');
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<char>((i * 7 + seed * 31) & 0xFF);
    return b;
}

std::string SubOrvFile(char letter, int seed)
{
    return std::string(1, '\x01') + letter + Blob(300, seed);
}

// "PQCODE.BIN" of version major.minor (bytes 4 and 5).
std::string PqCode(uint8_t major, uint8_t minor)
{
    std::string b = Blob(600, 77);
    b[4] = static_cast<char>(major);
    b[5] = static_cast<char>(minor);
    return b;
}

std::map<std::string, std::string> Folder(const std::string& path)
{
    std::map<std::string, std::string> m;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            // The folder's lock file is neither output nor a temporary, and
            // the list of what the gets placed is the program's own.
            if (n != "." && n != ".." && n != platform::win32::kFolderLockName &&
                n != platform::win32::kSetPlacedName)
                m[n] = corvane::test::ReadFile(path + "/" + n);
        }
        ::closedir(d);
    }
    return m;
}

std::string Names(const std::map<std::string, std::string>& m)
{
    std::string s;
    for (auto& kv : m)
        s += kv.first + "(" + std::to_string(kv.second.size()) + ") ";
    return s;
}

// A parameter-change file: 8 header bytes, tag, block count, blocks.
std::string ModifFile(const std::vector<size_t>& blocks, uint16_t tag = 140)
{
    std::string b = "MODIFHDR";
    b += static_cast<char>(tag & 0xFF);
    b += static_cast<char>(tag >> 8);
    b += static_cast<char>(blocks.size() & 0xFF);
    b += static_cast<char>(blocks.size() >> 8);
    int seed = 1;
    for (size_t n : blocks) {
        b += static_cast<char>(n & 0xFF);
        b += static_cast<char>(n >> 8);
        b += Blob(n, seed++);
    }
    return b;
}

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

class WrenConfigTest : public ControlTest {
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        RegisterConfigExecutors();
        orv = dir + "/orv";
        cfg = data + "/cfg";
        ::mkdir(orv.c_str(), 0700);
        ::mkdir(cfg.c_str(), 0700);
    }
    // The simulated Wren with its configuration folder, main firmware
    // `firmware` (major digit, then the minor number: "263" is 2.63) and PQ
    // code 1.4.
    void Start(std::vector<std::string> args = {}, const std::string& firmware = "263")
    {
        const std::string status = dir + "/softversion.bin";
        std::ofstream(status, std::ios::binary)
            << std::string("MIRAB03 board\0SFT-WUX-", 22) + firmware + std::string("\0SFT-WUY-14\0", 12);
        std::vector<std::string> all = {"--config-dir", orv, "--status-file", status, "--subs", "2"};
        all.insert(all.end(), args.begin(), args.end());
        StartSim(all);
    }
    void Put(const std::string& folder, const std::string& name, const std::string& bytes)
    {
        std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
    }
    // A whole configuration: 2 sub-recorders, 2 sensors, PQ card count as
    // given (letter 'F').
    void FullSet(const std::string& folder, unsigned pqCards = 1)
    {
        Put(folder, "CFG_SYS.BIN", SystemFile('F', 2, 2, pqCards));
        Put(folder, "CFG_SB00.BIN", SubOrvFile('D', 1));
        Put(folder, "CFG_SB01.BIN", SubOrvFile('D', 2));
        const char* items[] = {"MODEM.BIN",   "AUTO_CAL.BIN", "USERS.BIN",
                               "SENSORS.SIG", "TIMETRIG.BIN", "CALIBR.BIN"};
        int seed = 10;
        for (const char* n : items) {
            Put(folder, n, Blob(static_cast<size_t>(100 + seed * 17), seed));
            ++seed;
        }
        for (int k = 0; k < 2; ++k) {
            Put(folder, "SENSOR0" + std::to_string(k) + ".BIN", Blob(90, 40 + k));
            Put(folder, "SENSOR0" + std::to_string(k) + ".MAP", Blob(50, 50 + k));
        }
        for (unsigned l = 0; l < pqCards; ++l)
            Put(folder, "PQCFG0" + std::to_string(l) + ".BIN", Blob(700, 60 + static_cast<int>(l)));
        if (pqCards)
            Put(folder, "PQCODE.BIN", PqCode(1, 4));
    }
    std::string Get(const std::string& keys = "") { return "RequestType=5\nDataPath=" + cfg + "\n" + keys; }
    std::string Send(const std::string& keys = "") { return "RequestType=4\nDataPath=" + cfg + "\n" + keys; }
    // The kinds of the recorder's state events, in order.
    std::vector<std::string> ModeEvents()
    {
        std::vector<std::string> v;
        const std::string s = State();
        const std::string key = R"("kind": "mode", "mode": ")";
        for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + 1)) {
            const size_t from = at + key.size();
            v.push_back(s.substr(from, s.find('"', from) - from));
        }
        return v;
    }

    std::string orv;
    std::string cfg;
};

// ------------------------------------------------------------------- get

TEST_F(WrenConfigTest, GetWritesTheRecordersFileTableAndLeavesTheModeAlone)
{
    FullSet(orv);
    Start();
    RunReal(Order({Get()}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << Events();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorCode << " " << Events();
    const auto recorder = Folder(orv);
    const auto computer = Folder(cfg);
    EXPECT_EQ(Names(computer), Names(recorder));
    EXPECT_TRUE(computer == recorder);
    EXPECT_TRUE(ModeEvents().empty()) << State();
    // The PQ card's parameters are asked under its origin, with its index.
    const std::string log = SimLog();
    EXPECT_NE(log.find("recv long 58 addr 1 0400"), std::string::npos);
    EXPECT_NE(log.find("recv long 43 addr 1 00"), std::string::npos);
}

TEST_F(WrenConfigTest, GetWithoutFilesSendsOnlyTheSystemOrigin)
{
    FullSet(orv);
    Start();
    RunReal(Order({Get("ConfigFiles=0\n")}));
    EXPECT_EQ(Results().at(0).Error, 0) << Events();
    EXPECT_TRUE(Folder(cfg).empty()) << Names(Folder(cfg));
    EXPECT_EQ(SimCount("config get"), 0);
    EXPECT_EQ(SimCount("recv long 58 addr 1 0000"), 1);
}

TEST_F(WrenConfigTest, TimeTableIsAskedFromFirmware263)
{
    struct Case {
        const char* firmware;
        int asked;
    } cases[] = {{"262", 0}, {"263", 1}};
    FullSet(orv);
    for (const Case& c : cases) {
        Start({}, c.firmware);
        RunReal(Order({Get("ConfigFiles=64\n")}));
        EXPECT_EQ(Results().at(0).Error, 0) << c.firmware << Events();
        EXPECT_EQ(SimCount("config get TIMETRIG.BIN"), c.asked) << c.firmware;
        EXPECT_EQ(Folder(cfg).count("TIMETRIG.BIN"), static_cast<size_t>(c.asked)) << c.firmware;
        window.reset();
    }
}

TEST_F(WrenConfigTest, MissingTimeTableIsNotAvailableAndEmptyItemFilesAreDeleted)
{
    FullSet(orv);
    ::unlink((orv + "/TIMETRIG.BIN").c_str());
    Put(orv, "MODEM.BIN", "");
    // A stale copy on the computer is replaced, then deleted as empty.
    Put(cfg, "MODEM.BIN", "old");
    Start();
    RunReal(Order({Get("ConfigFiles=194\n")})); // modem, time table, calibration
    EXPECT_EQ(Results().at(0).Error, 0) << Events();
    const auto got = Folder(cfg);
    EXPECT_EQ(Names(got), "CALIBR.BIN(355) ") << Names(got);
    EXPECT_GE(SimCount("refused F2"), 1);
}

TEST_F(WrenConfigTest, SubOrvOriginAnsweredWithDataFailsWith2040)
{
    FullSet(orv);
    // The data folder's own set, another than the recorder's.
    FullSet(cfg, 0);
    const auto old = Folder(cfg);
    Start({"--answer-data-origin", "1,0"});
    RunReal(Order({Get(), "RequestType=7\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << "the failure refuses the remaining requests";
    EXPECT_EQ(r[0].ErrorNumber, CFG_GET_SUB_ORIGIN);
    EXPECT_EQ(r[0].ErrorCode, 2040);
    // The header says that the order stopped, and at which request.
    const TransactionResult_t h = Header();
    EXPECT_EQ(h.Error, 1);
    EXPECT_EQ(h.ErrorCode, 1044);
    EXPECT_EQ(h.ErrorNumber, CFG_GET_SUB_ORIGIN);
    EXPECT_EQ(std::string(h.ErrorText).rfind("Request1: ", 0), 0u) << h.ErrorText;
    // The set is replaced whole or not at all: the system file that came
    // before the failure does not replace the folder's.
    EXPECT_TRUE(Folder(cfg) == old);
}

// A get whose link drops in any file of the set (before the file's last
// block) fails and leaves the data folder's set as it was, byte for byte;
// the next get brings the recorder's set whole, with the files the old one
// lacked.
TEST_F(WrenConfigTest, AGetCutInAnyFileLeavesTheOldSetAndTheNextBringsTheNewOne)
{
    const char* const files[] = {"CFG_SYS.BIN",  "CFG_SB00.BIN", "CFG_SB01.BIN", "MODEM.BIN",
                                 "AUTO_CAL.BIN", "USERS.BIN",    "SENSORS.SIG",  "TIMETRIG.BIN",
                                 "CALIBR.BIN",   "SENSOR00.BIN", "SENSOR00.MAP", "SENSOR01.BIN",
                                 "SENSOR01.MAP", "PQCFG00.BIN",  "PQCODE.BIN"};
    FullSet(orv);
    for (const char* name : files) {
        SCOPED_TRACE(name);
        // The data folder's older set: other bytes, no PQ card.
        for (const auto& [file, bytes] : Folder(cfg))
            ::unlink((cfg + "/" + file).c_str());
        FullSet(cfg, 0);
        for (const auto& [file, bytes] : Folder(cfg))
            Put(cfg, file, "older " + file + bytes);
        const auto old = Folder(cfg);
        Start({"--fault", std::string("cut-in-config:") + name});
        RunReal(Order({Get()}));
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << Events();
        EXPECT_EQ(r[0].Error, 1) << Events();
        EXPECT_EQ(SimCount(std::string("fault cut in ") + name), 1) << SimLog();
        EXPECT_TRUE(Folder(cfg) == old) << Names(Folder(cfg));
        window.reset();
        Start();
        RunReal(Order({Get()}));
        r = Results();
        ASSERT_EQ(r.size(), 1u) << Events();
        EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorText << " " << Events();
        EXPECT_EQ(Names(Folder(cfg)), Names(Folder(orv)));
        EXPECT_TRUE(Folder(cfg) == Folder(orv));
        window.reset();
    }
}

TEST_F(WrenConfigTest, SystemFileIsCheckedByItsFormatLetter)
{
    struct Case {
        const char* what;
        std::string sys;
        int number; // 0: success
        int pqAsked;
    } cases[] = {
        {"F, 200 cards", SystemFile('F', 1, 0, 200), 0, 0},
        {"F, 1 card", SystemFile('F', 1, 0, 1), 0, 1},
        {"E ignores byte 63", SystemFile('E', 1, 0, 1), 0, 0},
        {"D reads offsets 47 and 56", SystemFile('D', 1, 0, 1), 0, 0},
        {"G", SystemFile('G', 1, 0), CFG_SYS_FORMAT, 0},
        {"letter 0xC5", SystemFile('\xC5', 1, 0), CFG_SYS_FORMAT, 0},
        {"other recorder", SystemFile('F', 1, 0, 0, 12), CFG_SYS_RECORDER, 0},
        {"no sub-recorder", SystemFile('F', 0, 0), CFG_SYS_SUBORVS, 0},
        {"seven sub-recorders", SystemFile('F', 7, 0), CFG_SYS_SUBORVS, 0},
        {"331 bytes", SystemFile('F', 1, 0, 0, 11, 331), ORV_FILE_SHORT_READ, 0},
    };
    for (const Case& c : cases) {
        FullSet(orv);
        Put(orv, "CFG_SYS.BIN", c.sys);
        Start();
        RunReal(Order({Get("ConfigFiles=1\n")}));
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << c.what;
        EXPECT_EQ(r[0].ErrorNumber, c.number) << c.what << " " << Events();
        EXPECT_EQ(SimCount("config get PQCFG00.BIN"), c.pqAsked) << c.what;
        if (c.number == 0) {
            EXPECT_EQ(SimCount("config get CFG_SB00.BIN"), 1) << c.what;
        }
        window.reset();
    }
}

TEST_F(WrenConfigTest, SensorFilesFollowTheFirstSubOrvLetterAndEarlyFirmware)
{
    struct Case {
        const char* what;
        char letter;
        std::vector<std::string> args;
        const char* firmware;
        int number;
        int sensorAsks;
    } cases[] = {
        {"letter C: none asked", 'C', {}, "263", 0, 0},
        {"letter D: both sensors", 'D', {}, "263", 0, 2},
        {"refused at 2.30: skipped", 'D', {"--fault", "refuse:EC:F8"}, "230", 0, 1},
        {"refused at 2.31: fails", 'D', {"--fault", "refuse:EC:F8"}, "231", CFG_GET_SENSOR_CODE_ASK, 1},
    };
    for (const Case& c : cases) {
        FullSet(orv);
        Put(orv, "CFG_SB00.BIN", SubOrvFile(c.letter, 1));
        Start(c.args, c.firmware);
        RunReal(Order({Get("ConfigFiles=1\n")}));
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << c.what;
        EXPECT_EQ(r[0].ErrorNumber, c.number) << c.what << " " << Events();
        EXPECT_EQ(SimCount("recv long EC"), c.sensorAsks) << c.what;
        // The skip goes on with the PQ card.
        if (c.number == 0) {
            EXPECT_EQ(SimCount("config get PQCFG00.BIN"), 1) << c.what;
        }
        window.reset();
    }
}

// ------------------------------------------------------------------ send

TEST_F(WrenConfigTest, SendPutsTheFolderOnTheRecorderBetweenIdleAndRun)
{
    FullSet(cfg);
    Start();
    RunReal(Order({Send("ClearFlags=2\n")}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorCode << " " << Events();
    // ClearFlags not 0 forces the PQ code.
    EXPECT_EQ(Names(Folder(orv)), Names(Folder(cfg)));
    EXPECT_TRUE(Folder(orv) == Folder(cfg));
    EXPECT_EQ(ModeEvents(), (std::vector<std::string>{"idle", "run"})) << State();
    // The sub-recorder files go under their origins.
    const std::string state = State();
    EXPECT_NE(state.find(R"("name": "CFG_SB01.BIN", "size": 302, "origin": [1, 1])"), std::string::npos)
        << state;
    EXPECT_NE(state.find(R"("name": "PQCFG00.BIN", "size": 700, "origin": [4, 0])"), std::string::npos);
}

TEST_F(WrenConfigTest, PqCodeGoesOnlyWhenNewerOrForced)
{
    struct Case {
        uint8_t major, minor;
        const char* clear;
        int sent;
    } cases[] = {{1, 4, "0", 0}, {1, 5, "0", 1}, {1, 3, "0", 0}, {1, 4, "4", 1}};
    for (const Case& c : cases) {
        FullSet(cfg);
        Put(cfg, "PQCODE.BIN", PqCode(c.major, c.minor));
        Start();
        RunReal(Order({Send(std::string("ClearFlags=") + c.clear + "\n")}));
        EXPECT_EQ(Results().at(0).Error, 0) << Events();
        EXPECT_EQ(SimCount("config put PQCODE.BIN"), c.sent) << int(c.minor) << " " << c.clear;
        // The PQ card's parameters go in either case.
        EXPECT_EQ(SimCount("config put PQCFG00.BIN"), 1);
        window.reset();
    }
}

TEST_F(WrenConfigTest, TimeTableEmptyIsSkippedAndRefusedIsOnlyAnEvent)
{
    FullSet(cfg);
    Put(cfg, "TIMETRIG.BIN", "");
    Start();
    RunReal(Order({Send("ConfigFiles=192\n")})); // time table and calibration
    EXPECT_EQ(Results().at(0).Error, 0) << Events();
    EXPECT_EQ(SimCount("recv long C4"), 0);
    EXPECT_EQ(SimCount("config put CALIBR.BIN"), 1);
    window.reset();

    FullSet(cfg);
    Start({"--fault", "refuse:C4:F8"});
    RunReal(Order({Send("ConfigFiles=192\n")}));
    EXPECT_EQ(Results().at(0).Error, 0) << Events();
    EXPECT_EQ(SimCount("recv long C4"), 1);
    EXPECT_NE(Events().find("53445"), std::string::npos) << Events();
    EXPECT_EQ(SimCount("config put CALIBR.BIN"), 1);
    EXPECT_EQ(SimCount("config put TIMETRIG.BIN"), 0);
}

TEST_F(WrenConfigTest, SendKeysAreCheckedBeforeTheModeIsTouched)
{
    struct Case {
        const char* keys;
        int number;
    } cases[] = {{"ConfigFiles=0\n", CFG_NO_FILES}, {"ClearFlags=1\n", CFG_CLEAR_TECHNICIAN}};
    FullSet(cfg);
    Start();
    for (const Case& c : cases) {
        RunReal(Order({Send(c.keys), "RequestType=7\n"}));
        auto r = Results();
        // The refusal is the send's own result; the clock read still runs.
        ASSERT_EQ(r.size(), 2u) << c.keys;
        EXPECT_EQ(r[0].ErrorNumber, c.number) << c.keys;
        EXPECT_EQ(r[0].ErrorCode, ERR_REQ_FILE_KEY) << c.keys;
        EXPECT_EQ(r[1].Error, 0) << c.keys << r[1].ErrorNumber;
        window.reset();
    }
    EXPECT_TRUE(ModeEvents().empty()) << State();
    EXPECT_EQ(SimCount("config put"), 0);
}

TEST_F(WrenConfigTest, MissingSensorDescriptionFailsTheCountBeforeAnyModeChange)
{
    FullSet(cfg);
    // An empty description is as good as none; the send's text names the file.
    std::ofstream(cfg + "/SENSORS.SIG", std::ios::trunc);
    Start();
    RunReal(Order({Send(), "RequestType=7\n"}));
    auto empty = Results();
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].ErrorNumber, CFG_SEND_COUNT);
    EXPECT_NE(std::string(empty[0].ErrorText).find("Empty file: "), std::string::npos) << empty[0].ErrorText;
    window.reset();
    ::unlink((cfg + "/SENSORS.SIG").c_str());
    Start();
    RunReal(Order({Send(), "RequestType=7\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << "53400 aborts the transaction";
    EXPECT_EQ(r[0].ErrorNumber, CFG_SEND_COUNT);
    EXPECT_EQ(r[0].ErrorCode, 1092);
    // The placeholder text of a code without one gives way in the field.
    EXPECT_EQ(std::string(r[0].ErrorText).rfind("File not found: ", 0), 0u) << r[0].ErrorText;
    EXPECT_NE(std::string(r[0].ErrorText).find("/data/cfg/SENSORS.SIG"), std::string::npos) << r[0].ErrorText;
    EXPECT_NE(Events().find("53473"), std::string::npos) << Events();
    // Only the return to run mode reaches the recorder.
    EXPECT_EQ(ModeEvents(), std::vector<std::string>{"run"}) << State();
    EXPECT_EQ(SimCount("config put"), 0);
}

// -------------------------------------------------------- parameter send

TEST_F(WrenConfigTest, ParameterBlocksAlternateAndTheFileIsDeleted)
{
    Put(data, "MODIF.0A", ModifFile({144, 144, 10}));
    Put(data, "MODIFPQ.1", ModifFile({20}));
    Start();
    // Sub-recorder 0, letter A, flags 2 (speed & prefault), 0x1234, 0x1D2C3B4A;
    // PQ card 1.
    RunReal(Order({"RequestType=9\nSubOrvsToUpdate=410234124A3B2C1D\nPqCardsToUpdate=2\n"}));
    EXPECT_EQ(Results().at(0).Error, 0) << Results().at(0).ErrorNumber << " " << Events();
    EXPECT_FALSE(Exists("MODIF.0A"));
    EXPECT_FALSE(Exists("MODIFPQ.1"));
    const std::string state = State();
    const std::string file = ModifFile({144, 144, 10});
    size_t at = 0;
    const struct {
        int control;
        size_t from, length;
    } blocks[] = {{0, 14, 144}, {16, 160, 144}, {0, 306, 10}};
    for (auto& b : blocks) {
        const std::string want = R"({"kind": "param block", "origin": [1, 0], "control": )" +
                                 std::to_string(b.control) + R"(, "data": ")" +
                                 Hex(file.substr(b.from, b.length));
        at = state.find(want, at);
        ASSERT_NE(at, std::string::npos) << b.control << " " << state;
    }
    EXPECT_NE(state.find(R"("kind": "speed prefault", "subOrv": 0, "params": [2, 52, 18, 74, 59, 44, 29])"),
              std::string::npos)
        << state;
    EXPECT_NE(state.find(R"("kind": "param block", "origin": [4, 1], "control": 0)"), std::string::npos);
    // Without the stop flag the mode is left alone.
    EXPECT_TRUE(ModeEvents().empty());
}

TEST_F(WrenConfigTest, BadParameterFilesFailAndStay)
{
    struct Case {
        const char* what;
        std::string file;
        int number;
        int code;
        int blocksSent;
    } cases[] = {
        {"block of 145", ModifFile({10, 145}), CFG_MODIF_BLOCK_LENGTH, 100, 1},
        {"tag 141", ModifFile({10}, 141), CFG_MODIF_TAG, 24, 0},
        {"cut block", ModifFile({10}).substr(0, 20), ORV_FILE_SHORT_READ, -1, 0},
    };
    for (const Case& c : cases) {
        Put(data, "MODIF.2Z", c.file);
        Start({"--subs", "3"});
        RunReal(Order({"RequestType=9\nSubOrvsToUpdate=00000000000000000000000000000000"
                       "5A00000000000000\n",
                       "RequestType=7\n"}));
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << c.what;
        EXPECT_EQ(r[0].ErrorNumber, c.number) << c.what;
        if (c.code >= 0) {
            EXPECT_EQ(r[0].ErrorCode, c.code) << c.what;
        }
        EXPECT_TRUE(Exists("MODIF.2Z")) << c.what;
        EXPECT_EQ(SimCount(R"("kind": "param block")"), c.blocksSent) << c.what;
        EXPECT_EQ(SimCount("recv long 58 addr 1 0102"), 1) << c.what;
        window.reset();
    }
}

TEST_F(WrenConfigTest, ParameterKeysAreChecked)
{
    struct Case {
        const char* keys;
        int number;
    } cases[] = {
        {"", CFG_SUBORVS_KEY},
        // 49 bytes
        {nullptr, CFG_SUBORVS_KEY},
        // The letter becomes part of a file name: "/" is refused.
        {"SubOrvsToUpdate=2F\n", CFG_SUBORVS_KEY},
        {"SubOrvsToUpdate=61\n", CFG_SUBORVS_KEY},
        {"SubOrvsToUpdate=41\nConfigFiles=3\n", CFG_PARAMS_SYSTEM},
    };
    Put(data, "MODIF.0A", ModifFile({4}));
    Start();
    const std::string tooLong = "SubOrvsToUpdate=41" + std::string(96, '0') + "\n";
    for (const Case& c : cases) {
        RunReal(
            Order({std::string("RequestType=9\n") + (c.keys ? c.keys : tooLong.c_str()), "RequestType=7\n"}));
        auto r = Results();
        const std::string keys = c.keys ? c.keys : tooLong;
        ASSERT_EQ(r.size(), 2u) << keys;
        EXPECT_EQ(r[0].ErrorNumber, c.number) << keys;
        EXPECT_EQ(r[0].ErrorCode, ERR_REQ_FILE_KEY) << keys;
        EXPECT_EQ(r[1].Error, 0) << keys << r[1].ErrorNumber;
        window.reset();
    }
    EXPECT_EQ(SimCount("recv long 58"), 0);
    EXPECT_TRUE(Exists("MODIF.0A"));
}

TEST_F(WrenConfigTest, StopFlagIdlesTheRecorderAroundTheChangesAndItemFiles)
{
    Put(data, "MODIF.1B", ModifFile({30}));
    Put(cfg, "MODEM.BIN", Blob(80, 3));
    Start();
    RunReal(Order({"RequestType=9\nSubOrvsToUpdate=00000000000000004200\nOptionFlags=8\nConfigFiles=2\n"
                   "DataPath=" +
                   cfg + "\n"}));
    EXPECT_EQ(Results().at(0).Error, 0) << Results().at(0).ErrorNumber << " " << Events();
    EXPECT_EQ(ModeEvents(), (std::vector<std::string>{"idle", "run"})) << State();
    EXPECT_EQ(corvane::test::ReadFile(orv + "/MODEM.BIN"), Blob(80, 3));
    EXPECT_EQ(SimCount(R"("kind": "param block", "origin": [1, 1])"), 1);
    // The stop flag waits 100 ms once the recorder is idle.
    auto s = Sleeps();
    EXPECT_NE(std::find(s.begin(), s.end(), 100u), s.end());
}

// ------------------------------------------------------- sets that replace

// A set of `subs` sub-recorders, `sensors` sensors and `pqCards` PQ cards
// (letter 'F'), its bytes marked by `seed`.
void WrenSet(const std::string& folder, unsigned subs, unsigned sensors, unsigned pqCards, int seed)
{
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
    };
    char name[32];
    put("CFG_SYS.BIN", SystemFile('F', subs, sensors, pqCards));
    for (unsigned i = 0; i < subs; ++i) {
        std::snprintf(name, sizeof name, "CFG_SB%02u.BIN", i);
        put(name, SubOrvFile('D', seed + static_cast<int>(i)));
    }
    int item = seed + 10;
    for (const char* n :
         {"MODEM.BIN", "AUTO_CAL.BIN", "USERS.BIN", "SENSORS.SIG", "TIMETRIG.BIN", "CALIBR.BIN"}) {
        put(n, Blob(static_cast<size_t>(100 + item * 3), item));
        ++item;
    }
    for (unsigned k = 0; k < sensors; ++k) {
        std::snprintf(name, sizeof name, "SENSOR%02u.BIN", k);
        put(name, Blob(90, seed + 40 + static_cast<int>(k)));
        std::snprintf(name, sizeof name, "SENSOR%02u.MAP", k);
        put(name, Blob(50, seed + 50 + static_cast<int>(k)));
    }
    for (unsigned l = 0; l < pqCards; ++l) {
        std::snprintf(name, sizeof name, "PQCFG%02u.BIN", l);
        put(name, Blob(700, seed + 60 + static_cast<int>(l)));
    }
    if (pqCards)
        put("PQCODE.BIN", PqCode(1, 4));
}

// A set of 3 sub-recorders, 2 sensors and 2 PQ cards, then one of 1, 1 and
// 1: after the second get the folder holds exactly the second set; the
// files of the units the recorder no longer has went with it, a file of
// those names that no get placed (the user's) stays.
TEST_F(WrenConfigTest, ASetWithFewerUnitsReplacesTheFilesOfTheUnitsItLacks)
{
    const std::map<std::string, std::string> user = {{"CFG_SB04.BIN", "the user's own sub-recorder 5"},
                                                     {"PQCFG03.BIN", "the user's own PQ card 4"}};
    for (const auto& [name, bytes] : user)
        Put(cfg, name, bytes);
    WrenSet(orv, 3, 2, 2, 1);
    Start({"--subs", "3"});
    RunReal(Order({Get()}));
    ASSERT_EQ(Results().size(), 1u) << Events();
    EXPECT_EQ(Results()[0].Error, 0) << Results()[0].ErrorText << " " << Events();
    auto expected = Folder(orv);
    expected.insert(user.begin(), user.end());
    EXPECT_EQ(Names(Folder(cfg)), Names(expected));
    window.reset();

    for (const auto& [name, bytes] : Folder(orv))
        ::unlink((orv + "/" + name).c_str());
    WrenSet(orv, 1, 1, 1, 7);
    Start({"--subs", "1"});
    RunReal(Order({Get()}));
    ASSERT_EQ(Results().size(), 1u) << Events();
    EXPECT_EQ(Results()[0].Error, 0) << Results()[0].ErrorText << " " << Events();
    expected = Folder(orv);
    expected.insert(user.begin(), user.end());
    EXPECT_EQ(Names(Folder(cfg)), Names(expected));
    EXPECT_TRUE(Folder(cfg) == expected);
    for (const char* gone : {"CFG_SB01.BIN", "CFG_SB02.BIN", "SENSOR01.BIN", "SENSOR01.MAP", "PQCFG01.BIN"})
        EXPECT_EQ(Folder(cfg).count(gone), 0u) << gone;
    // Beside the set, the list of what the gets placed.
    const std::string placed = corvane::test::ReadFile(cfg + "/" + platform::win32::kSetPlacedName);
    EXPECT_NE(placed.find("CFG_SB00.BIN\n"), std::string::npos) << placed;
    EXPECT_EQ(placed.find("CFG_SB01.BIN"), std::string::npos) << placed;
    EXPECT_EQ(placed.find("CFG_SB04.BIN"), std::string::npos) << placed;
}

// A get whose disk (the data path's own small file system) has 0, 1, 2 ...
// pages free, so that it fills at each file of the set that comes into the
// staging folder, at each list the hand-over writes and at its record; the
// move itself takes no room (the first run with room enough moves the set on
// a disk left full).  Each get that fails says so ("disk full (OS error
// 28)"), the folder holds exactly the old set, before and after the next
// start, also with the disk still full; the next get with room brings the new
// set whole.  The table in three parts of nine rows.
class WrenConfigFullDisk : public WrenConfigTest, public ::testing::WithParamInterface<int> {};

TEST_P(WrenConfigFullDisk, TheOldSetStaysWholeUntilAGetSucceeds)
{
    switch (corvane::test::RunInOwnMountNamespace()) {
    case corvane::test::Namespace::Unavailable: GTEST_SKIP() << "no user and mount namespaces here";
    case corvane::test::Namespace::Ran: return;
    case corvane::test::Namespace::Inside: break;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::string disk = data + "/disk";
    cfg = disk + "/cfg";
    FullSet(orv);
    int failed = 0;
    for (int pages = GetParam(); pages < GetParam() + 9; ++pages) {
        SCOPED_TRACE(std::to_string(pages) + " pages free");
        ::mkdir(disk.c_str(), 0700);
        ASSERT_EQ(corvane::test::MountSmallDisk(disk, 512 * 1024), 0);
        ::mkdir(cfg.c_str(), 0700);
        FullSet(cfg, 0);
        for (const auto& [file, bytes] : Folder(cfg))
            Put(cfg, file, "older " + file + bytes);
        const auto old = Folder(cfg);
        ASSERT_EQ(corvane::test::FillDisk(disk + "/filler", static_cast<size_t>(pages * page)), pages * page);
        Start();
        RunReal(Order({Get()}));
        ASSERT_EQ(Results().size(), 1u) << Events();
        if (Results()[0].Error) {
            ++failed;
            EXPECT_NE(std::string(Results()[0].ErrorText).find("disk full (OS error 28)"), std::string::npos)
                << Results()[0].ErrorText;
            EXPECT_TRUE(Folder(cfg) == old) << Names(Folder(cfg));
            // The next start, on the disk still full, sweeps and fails.
            window.reset();
            Start();
            RunReal(Order({Get()}));
            // The order fails at its get, or before it (no room for its
            // lock).
            EXPECT_TRUE(Results().empty() || Results()[0].Error == 1);
            EXPECT_TRUE(Folder(cfg) == old) << Names(Folder(cfg));
            // With room the set comes whole.
            ::unlink((disk + "/filler").c_str());
            window.reset();
            Start();
            RunReal(Order({Get()}));
            EXPECT_EQ(Results().at(0).Error, 0) << Results()[0].ErrorText << " " << Events();
        } else {
            ::unlink((disk + "/filler").c_str());
        }
        EXPECT_EQ(Names(Folder(cfg)), Names(Folder(orv)));
        EXPECT_TRUE(Folder(cfg) == Folder(orv));
        window.reset();
        ASSERT_EQ(::umount2(disk.c_str(), MNT_DETACH), 0);
    }
    // The first rows fail, the last come through.
    if (GetParam() == 0) {
        EXPECT_EQ(failed, 9);
    }
    if (GetParam() == 18) {
        EXPECT_LT(failed, 9);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, WrenConfigFullDisk, ::testing::Values(0, 9, 18));

} // namespace
