// The shared binary event-log file, checked by the independent event-log
// owner in tools/ (which creates the lock file, the FIFO and the ring).
#include "OrvCommon/BinaryEventLog.h"

#include "OrvCommon/Exceptions.h"
#include "TestSupport.h"
#include "com/util/Trace.h"
#include "tests/shared/cpp/com/util/CaseTrace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <map>
#include <thread>
#include <vector>
#include <string>

namespace {

using orvtest::DebugCapture;
using orvtest::OwnerTool;
using orvtest::ParseFacts;
using orvtest::ReadAll;
using orvtest::RunCommand;
using orvtest::TempDir;

// Sets events written by this process against a ring that a separate program creates and reads
// back, so the expected numbers do not come from the code under test. The usual order is Create(),
// which makes the lock, the FIFO and a 44-byte file, then a TEventLogging that attaches to them,
// then the events, and last Dump() and Signals().
class BinaryEventLog : public ::testing::Test {
protected:
    // Stays the first member: debug, objects and logFile are built from it, and members are
    // initialised in the order of their declaration.
    TempDir dir;
    DebugCapture debug{dir};
    std::string objects = dir.File("objects");
    std::string logFile = dir.File("evtlog.bin");

    // The writer learns the objects folder from this variable and the tool gets the same path as
    // --dir, so both sides meet at the same lock and FIFO.
    void SetUp() override { env.Set("CORVANE_RUNTIME_DIR", objects); }
    orvtest::ScopedEnv env;

    // `capacity` counts entries, not bytes. A failed ASSERT leaves only this helper, so the test
    // body goes on after it.
    void Create(int capacity, int state = 0, const std::string& suffix = "")
    {
        int status = 0;
        RunCommand(OwnerTool() + " create --dir '" + objects + "' --file '" + logFile + "' --capacity " +
                       std::to_string(capacity) + " --state " + std::to_string(state) +
                       (suffix.empty() ? "" : " --suffix " + suffix),
                   &status);
        ASSERT_EQ(status, 0);
    }
    std::map<std::string, std::string> Dump()
    {
        int status = 0;
        const std::string out =
            RunCommand(OwnerTool() + " dump --dir '" + objects + "' --file '" + logFile + "'", &status);
        EXPECT_EQ(status, 0) << out;
        auto facts = ParseFacts(out);
        // These checks apply to every use of Dump(). A test that spoils the header on purpose has
        // to run the tool itself.
        EXPECT_EQ(facts["problems"], "0") << out;
        EXPECT_EQ(facts["owner_intact"], "1") << out;
        return facts;
    }
    // The tests expect one signal for an entry that reaches the file, whichever process wrote it,
    // and none for an event that is refused or lost.
    int Signals()
    {
        auto facts = ParseFacts(RunCommand(OwnerTool() + " signals --dir '" + objects + "'"));
        return std::atoi(facts["signals"].c_str());
    }
    // One event with `n` texts of the given length.
    static void Log(int function, int code, int number, int n, size_t length = 2)
    {
        // An entry takes 36 bytes, then length + 1 for each text, then 2 more. No text gives 38
        // and one default text gives 36 + 3 + 2 = 41; the positions expected in the ring tests are
        // sums of these.
        TLogEvent ev(function);
        for (int i = 0; i < n; ++i)
            ev.SetText(static_cast<uint16_t>(i), std::string(length, static_cast<char>('a' + i)));
        ev.m_ErrorCode = code;
        ev.Write(34, number);
    }
};

TEST_F(BinaryEventLog, EntriesCarryTheEventAndTheLocalTime)
{
    Create(10);
    std::time_t before = std::time(nullptr);
    {
        // The events below are given no logger. They reach the file through this object, so it has
        // to live as long as they are written.
        TEventLogging logging(1, logFile.c_str(), nullptr);
        TLogEvent ev(26);
        ev.SetText(0, "ab");
        ev.SetText(1, "");
        ev.SetRecorder(513, 3, 0x81);
        // The entry keeps the low 16 bits of the number: 70000 - 65536 = 4464, which is also what
        // the debugger line shows.
        ev.LogError(34, 70000, 15, 10502, 0);
        TLogEvent(1).Write(16, 1);
        TLogEvent forty(2);
        // Fills the text without SetText(), so the count has to be set by hand as well. The entry
        // length becomes 36 + 31 + 2 = 69.
        forty.m_Texts[0][0] = 0;
        std::memset(forty.m_Texts[0], 'x', 30);
        forty.m_TextCount = 1;
        forty.Write(50, 2);
        EXPECT_EQ(Signals(), 3);
    }
    std::tm local{};
    localtime_r(&before, &local);
    auto f = Dump();
    EXPECT_EQ(f["count"], "3");
    EXPECT_EQ(f["index"], "3");
    EXPECT_EQ(f["oldest"], "44");
    // The header takes 44 bytes, so the first entry starts at 44 and the next free position is 44
    // + 42 + 38 + 69 = 193.
    EXPECT_EQ(f["next"], std::to_string(44 + 42 + 38 + 69));
    EXPECT_EQ(f["held.0.len"], "42");
    EXPECT_EQ(f["held.0.year"], std::to_string(local.tm_year + 1900));
    EXPECT_EQ(f["held.0.level"], "34");
    EXPECT_EQ(f["held.0.func"], "26");
    EXPECT_EQ(f["held.0.code"], "15"); // without the 8800 of the text line
    EXPECT_EQ(f["held.0.number"], "4464");
    EXPECT_EQ(f["held.0.orv"], "513");
    EXPECT_EQ(f["held.0.type"], "3");
    EXPECT_EQ(f["held.0.mask"], "129");
    EXPECT_EQ(f["held.0.msg"], "10502");
    EXPECT_EQ(f["held.0.ntext"], "2");
    EXPECT_EQ(f["held.0.text0"], "ab");
    // An empty text still counts and costs one byte: 36 + 3 + 1 + 2 = 42.
    EXPECT_EQ(f["held.0.text1"], "");
    EXPECT_EQ(f["held.0.flags"], "0");
    EXPECT_EQ(f["held.1.len"], "38");
    EXPECT_EQ(f["held.1.ntext"], "0");
    EXPECT_EQ(f["held.2.len"], "69");
    EXPECT_EQ(f["held.2.text0"], std::string(30, 'x'));
    // In mode 1 the debugger line shows the code without 8800.
    EXPECT_NE(debug.Text().find("ERROR  -[   15]- in Open record file:4464 (File open error) File ab"),
              std::string::npos)
        << debug.Text();
}

// A lap ends after as many entries as the capacity, not at a byte size, so its length in bytes
// changes with the entries. Entries 1 to 3 lie at 44, 85 and 126.
TEST_F(BinaryEventLog, ThirdEntryClosesTheLapAndTheFourthEvicts)
{
    Create(3);
    TEventLogging logging(1, logFile.c_str(), nullptr);
    Log(1, 1, 1, 1); // 41 bytes
    Log(1, 2, 2, 1); // 41
    auto f = Dump();
    EXPECT_EQ(f["count"], "2");
    EXPECT_EQ(f["next"], "126");
    Log(1, 3, 3, 0); // 38, closes the lap
    f = Dump();
    EXPECT_EQ(f["count"], "3");
    // After the last entry of the lap the index and the next position return to the start at once,
    // and that entry carries flag 1 to tell a reader where to wrap.
    EXPECT_EQ(f["index"], "0");
    EXPECT_EQ(f["next"], "44");
    EXPECT_EQ(f["oldest"], "44");
    EXPECT_EQ(f["size"], "164");
    EXPECT_EQ(f["held.2.flags"], "1");
    EXPECT_EQ(f["held.0.flags"], "0");

    // Entry 4 is as long as entry 1: it takes its place only.
    Log(1, 4, 4, 1);
    f = Dump();
    EXPECT_EQ(f["count"], "3");
    EXPECT_EQ(f["index"], "1");
    // Entry 4 covers 44 to 85 exactly, so the next position and the oldest entry coincide although
    // the ring is full.
    EXPECT_EQ(f["oldest"], "85");
    EXPECT_EQ(f["next"], "85");
    EXPECT_EQ(f["held.0.code"], "2");
    EXPECT_EQ(f["held.1.code"], "3");
    EXPECT_EQ(f["held.2.code"], "4");

    // Entry 5 is longer than entry 2: it evicts entries 2 and 3, the end of
    // the old lap, so the oldest entry is the first of the new one.
    Log(1, 5, 5, 2, 20); // 36 + 42 + 2 = 80
    f = Dump();
    EXPECT_EQ(f["count"], "2");
    // Entry 5 runs from 85 to 165 and so covers entry 2 at 85 and entry 3 at 126. With the flagged
    // entry gone, the search for the oldest wraps to 44.
    EXPECT_EQ(f["oldest"], "44");
    EXPECT_EQ(f["next"], "165");
    EXPECT_EQ(f["held.0.code"], "4");
    EXPECT_EQ(f["held.1.code"], "5");
    EXPECT_EQ(Signals(), 5);

    // Entry 6 closes the new lap: the file is cut after it.
    Log(1, 6, 6, 0);
    f = Dump();
    EXPECT_EQ(f["count"], "3");
    // Entry 6 starts at 165 and takes 38 bytes, which makes 203.
    EXPECT_EQ(f["size"], "203");
    EXPECT_EQ(f["held.2.flags"], "1");
}

// Position, index and count have to come from the file header at every write, since the other
// process moves them in between. A writer that kept its own copy would overwrite the other's
// entries.
TEST_F(BinaryEventLog, WritersOfTwoProcessesShareTheRing)
{
    Create(4);
    TEventLogging logging(1, logFile.c_str(), nullptr);
    auto other = [&](int code, const std::string& text) {
        int status = 0;
        RunCommand(OwnerTool() + " write --dir '" + objects + "' --file '" + logFile + "' --code " +
                       std::to_string(code) + " --text '" + text + "'",
                   &status);
        ASSERT_EQ(status, 0);
    };
    Log(1, 1, 1, 1, 10);        // 36 + 11 + 2 = 49
    other(2, "from the owner"); // 36 + 15 + 2 = 53
    Log(1, 3, 3, 0);            // 38
    other(4, "x");              // 40, closes the lap
    auto f = Dump();
    EXPECT_EQ(f["count"], "4");
    EXPECT_EQ(f["size"], std::to_string(44 + 49 + 53 + 38 + 40));
    EXPECT_EQ(f["held.3.flags"], "1");
    // This writer continues the other's lap: entry 5 (longer than entry 1)
    // evicts entries 1 and 2.
    Log(1, 5, 5, 2, 30); // 36 + 62 + 2 = 100
    f = Dump();
    EXPECT_EQ(f["count"], "3");
    // Entry 5 ends at 144, inside entry 2 (93 to 146). Entry 3 at 146 is untouched and becomes the
    // oldest, leaving two unused bytes before it.
    EXPECT_EQ(f["oldest"], std::to_string(44 + 49 + 53));
    EXPECT_EQ(f["next"], "144");
    EXPECT_EQ(f["held.0.code"], "3");
    EXPECT_EQ(f["held.1.code"], "4");
    EXPECT_EQ(f["held.2.code"], "5");
    other(6, ""); // 39 at 144: reaches into entry 3, which goes
    f = Dump();
    EXPECT_EQ(f["count"], "3");
    EXPECT_EQ(f["oldest"], "184");
    EXPECT_EQ(f["next"], "183");
    EXPECT_EQ(f["held.0.code"], "4");
    EXPECT_EQ(f["held.2.code"], "6");
    // Three events of this process and three of the tool.
    EXPECT_EQ(Signals(), 6);
}

// A state byte of 5 is rejected before anything is written, not even a mark in the header, and no
// signal is sent.
TEST_F(BinaryEventLog, ABadStateByteLeavesTheFileByteIdentical)
{
    Create(5, 5);
    const std::string before = ReadAll(logFile);
    TEventLogging logging(1, logFile.c_str(), nullptr);
    Log(1, 1, 1, 1);
    EXPECT_EQ(ReadAll(logFile), before);
    EXPECT_NE(debug.Text().find("Data error in log file header \n"), std::string::npos) << debug.Text();
    EXPECT_EQ(Signals(), 0);
}

TEST_F(BinaryEventLog, InconsistentHeaderIsMarkedAndLaterWritesRefused)
{
    Create(5);
    {
        // Entry count below the next index.
        std::string bytes = ReadAll(logFile);
        // The new ring holds no entries, so an index of 2 contradicts the count of 0.
        bytes[14] = 2;
        orvtest::WriteAll(logFile, bytes);
    }
    TEventLogging logging(1, logFile.c_str(), nullptr);
    Log(1, 1, 1, 1);
    // Reads the facts without Dump(), which insists on a ring free of problems. The refused event
    // leaves only the header of 44 bytes, now with state 10.
    auto f = ParseFacts(RunCommand(OwnerTool() + " dump --dir '" + objects + "' --file '" + logFile + "'"));
    EXPECT_EQ(f["state"], "10");
    EXPECT_EQ(f["size"], "44");
    // The second event meets the state left by the first and must not add anything either.
    Log(1, 1, 1, 1);
    EXPECT_EQ(ParseFacts(
                  RunCommand(OwnerTool() + " dump --dir '" + objects + "' --file '" + logFile + "'"))["size"],
              "44");
}

TEST_F(BinaryEventLog, PositionsOutsideTheRingAreADataError)
{
    Create(5);
    std::string bytes = ReadAll(logFile);
    bytes[22] = 10; // next position 10: inside the header
    bytes[23] = 0;
    orvtest::WriteAll(logFile, bytes);
    TEventLogging logging(1, logFile.c_str(), nullptr);
    Log(1, 1, 1, 0);
    const std::string after = ReadAll(logFile);
    EXPECT_EQ(after.size(), 44u);
    // Only the state byte at offset 26 may change; the wrong position stays as it was found. That
    // 10 is the error state, not the position written above.
    EXPECT_EQ(after.substr(0, 26), bytes.substr(0, 26));
    EXPECT_EQ(static_cast<unsigned char>(after[26]), 10);
}

// The constructor reports missing objects as 10200 and an empty file name as 10201. The lambda
// turns the exception into its code and gives 0 for success.
TEST_F(BinaryEventLog, MissingObjectsOrNameFailTheSetUp)
{
    auto code = [&](const char* name, const char* suffix) {
        try {
            TEventLogging logging(1, name, suffix);
        } catch (const EEventLog& e) {
            return e.GetErrorCode();
        }
        return 0;
    };
    EXPECT_EQ(code(logFile.c_str(), nullptr), 10200); // nothing created yet
    Create(3, 0, "_B");
    EXPECT_EQ(code(logFile.c_str(), nullptr), 10200); // objects of another suffix
    EXPECT_EQ(code("", "_B"), 10201);
    // Failed constructions must not leave the logger registered, or the valid one in the next line
    // could not be told from a second instance.
    EXPECT_FALSE(TEventLogging::IsConstructed());
    EXPECT_EQ(code(logFile.c_str(), "_B"), 0);
}

// The constructor accepts a name without a file, because the file is opened only when an event is
// written. Error 2 is the system's file not found; the caller of Log() sees no exception.
TEST_F(BinaryEventLog, MissingLogFileLosesTheEventWithAMessage)
{
    Create(3);
    TEventLogging logging(1, dir.File("other.bin").c_str(), nullptr);
    Log(1, 1, 1, 0);
    EXPECT_NE(debug.Text().find("Cannot open log file  OsError = 2\n"), std::string::npos) << debug.Text();
}

TEST_F(BinaryEventLog, AHeldLockTimesOutAndTheEventIsLost)
{
    Create(3);
    corvane::test::CaseTrace trace("EWXI");
    TEventLogging logging(1, logFile.c_str(), nullptr);
    // The owner holds the lock until the event was given up (at most 60 s).
    const std::string done = dir.File("release");
    // The 60 seconds have to outlast the writer's own timeout. Otherwise the lock would come free
    // during the wait and the event would be written after all.
    FILE* holder = ::popen(
        (OwnerTool() + " hold --dir '" + objects + "' --seconds 60 --until-file '" + done + "'").c_str(),
        "r");
    ASSERT_NE(holder, nullptr);
    char line[64] = {};
    // Waits for the tool's line, so that Log() cannot get to the lock before the holder does.
    ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
    ASSERT_STREQ(line, "locked\n");
    Log(26, 15, 50101, 0);
    orvtest::WriteAll(done, "");
    // Reading to the end of the pipe waits until the holder has closed its output, before the dump
    // below needs the ring.
    while (std::fgets(line, sizeof line, holder)) {
    }
    ::pclose(holder);
    const std::string text = debug.Text();
    EXPECT_NE(text.find("Mutex timeout\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find(
            "[E] event lost: the event-log mutex was not acquired (function 26, error 15, number 50101)"),
        std::string::npos)
        << text;
    EXPECT_EQ(Dump()["count"], "0");
    EXPECT_EQ(Signals(), 0);
    // The lock is free again: the next event gets through.
    Log(26, 15, 50101, 0);
    EXPECT_EQ(Dump()["count"], "1");
}

// Forty entries fit into a capacity of 50, so nothing is evicted and a lost or overwritten event
// shows in the count. The threads write 0, 1, 2 and 0 texts, which mixes entry lengths of 38, 41
// and 44 bytes.
TEST_F(BinaryEventLog, ThreadsOfOneProcessTakeTurns)
{
    Create(50);
    TEventLogging logging(1, logFile.c_str(), nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i)
                Log(1, t, i, t % 3);
        });
    for (auto& th : threads)
        th.join();
    auto f = Dump();
    EXPECT_EQ(f["count"], "40");
    EXPECT_EQ(Signals(), 40);
}

} // namespace
