/*
 * Pins the log lines that a TLogEvent produces and where they end up. An event holds a function
 * id, an error code and up to four short texts; its Log methods fill these in and write through
 * the TEventLogging front end that exists at that moment, which sends the formatted line to a
 * file, the debugger output or both, depending on its mode. The front end's mode and constructed
 * flag are static, and the thread's last error feeds several of the Log methods. So a test makes
 * its front end first and sets the last error directly before the call that reads it.
 */
#include "OrvCommon/EventLog.h"

#include "OrvCommon/Exceptions.h"
#include "TestSupport.h"
#include "com/util/Trace.h"
#include "tests/shared/cpp/com/util/CaseTrace.h"
#include "platform/win32/Errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include <sys/stat.h>

namespace {

using orvtest::DebugCapture;
using orvtest::ReadAll;
using orvtest::TempDir;

// The local date and time in front of every line, then ": ".
const char* const kStamp = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d: )";

TEST(TLogEvent, StartsEmptyAndStoresShortTexts)
{
    // A new event starts with code 1, "Tracking code only", which LogError later treats as free to
    // be replaced by a code derived from the OS error.
    TLogEvent ev(26);
    EXPECT_EQ(ev.m_FunctionId, 26);
    EXPECT_EQ(ev.m_ErrorCode, 1);
    EXPECT_EQ(ev.m_TextCount, 0);
    EXPECT_EQ(ev.m_MessageId, 0);
    EXPECT_EQ(ev.m_OrvNumber, 0);

    // Valid slots are 0 to 3; a refused index leaves the count as it was.
    EXPECT_FALSE(ev.SetText(4, "x"));
    EXPECT_EQ(ev.m_TextCount, 0);
    EXPECT_TRUE(ev.SetText(2, "two"));
    // The count is the highest slot set plus one, not the number of calls: setting slot 2 alone
    // gives 3, with slots 0 and 1 empty.
    EXPECT_EQ(ev.m_TextCount, 3);
    EXPECT_STREQ(ev.m_Texts[0], "");
    EXPECT_STREQ(ev.m_Texts[1], "");
    EXPECT_STREQ(ev.m_Texts[2], "two");
    // 44 characters do not fit a slot of 30 plus terminator, so the front is dropped: "..." and
    // the last 27 characters (44 - 17) make 30. Filling a lower slot does not reduce the count of
    // 3.
    EXPECT_TRUE(ev.SetText(0, std::string(40, 'q') + "tail"));
    EXPECT_EQ(ev.m_TextCount, 3);
    EXPECT_EQ(std::string(ev.m_Texts[0]), "..." + (std::string(40, 'q') + "tail").substr(17));
}

TEST(TEventLoggingLine, BodyLevelWordsAndCodes)
{
    TEventLogging none(3, nullptr, nullptr); // the codes of a mode other than 1
    char texts[4][31] = {"C:\\data\\x.dat", "2", "", ""};
    const struct {
        // The low four bits pick the word: 34 (0x22) and 50 (0x32) give ERROR, 49 (0x31) WARNING,
        // 16 (0x10) INFO, and 19 (0x13) prints no word.
        uint8_t level;
        // The bracket shows 8800 plus the code, so 15 prints as 8815 and 100 as 8900. The number
        // is printed as 16 unsigned bits: 70000 - 65536 = 4464, while 50101 fits and stays.
        int function, code, number, message;
        // How many of the texts may fill placeholders. The rows with count 1 show that the "2" in
        // the second slot stays out of the line even though the array holds it.
        int16_t count;
        std::string line;
    } cases[] = {
        {34, 26, 15, 50101, 0, 0, "ERROR  -[ 8815]- in Open record file:50101 (File open error)"},
        {34, 26, 2, 50101, 10501, 2,
         "ERROR  -[ 8802]- in Open record file:50101 (File not found) File C:\\data\\x.dat, OS error 2"},
        {16, 1, 0, 7, 0, 0, "INFO   -[ 8800]- in Initialization:7 (No error)"},
        {49, 0, 13, 1, 0, 0, "WARNING-[ 8813]- in Unknown:1 (Disk full)"},
        {19, 99, 1, 70000, 0, 0, "-[ 8801]- in (function[99] text N/A):4464 (Tracking code only)"},
        // Only one text set: the second placeholder is dropped.
        {34, 26, 24, 50606, 10519, 1,
         "ERROR  -[ 8824]- in Open record file:50606 (Tag not found or bad tag encountered in file) "
         "File C:\\data\\x.dat, key "},
        {50, 24, 100, 3, 10500, 0,
         "ERROR  -[ 8900]- in Get some records:3 (Not enough memory) Memory exception"},
        // An unknown message id adds nothing.
        {18, 1, 0, 1, 12345, 1, "ERROR  -[ 8800]- in Initialization:1 (No error)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TEventLogging::FormatLine(c.level, c.function, c.code, c.number, c.message, c.count, texts),
                  c.line);
}

TEST(TEventLoggingLine, ModeTwoBeforeAnyFrontEndInFreshProcess)
{
    // No front end is made here, so these are the static starting values. They are what code that
    // logs before any setup runs with.
    EXPECT_EQ(TEventLogging::GetMode(), 2);
    EXPECT_FALSE(TEventLogging::IsConstructed());
}

class TextEventLog : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir because it is built from it; members are initialized in the order of
    // declaration.
    DebugCapture debug{dir};
};

TEST_F(TextEventLog, LineGoesToTheFileAndTheDebuggerOutput)
{
    const std::string log = dir.File("events.log");
    {
        // The inner block ends the front end's life before the checks below, which also shows that
        // its destructor clears the constructed flag.
        TEventLogging logging(0, log.c_str(), nullptr);
        EXPECT_TRUE(TEventLogging::IsConstructed());
        EXPECT_EQ(TEventLogging::GetMode(), 0);
        TLogEvent ev(26);
        ev.SetText(0, "C:\\data\\x.dat");
        SetLastError(2);
        // Code 1 together with message 10501 lets the OS error decide: last error 2 becomes code
        // 2, printed as 8802, and "2" goes into the second text.
        ev.LogError(34, 50101, 1, 10501, 0);
        EXPECT_EQ(ev.m_ErrorCode, 2);
        // The recorder data shows in the debugger output of later writes, as the suffix with 0x1F
        // printed as 1fH; the line in the file stays without it.
        ev.SetRecorder(12, 3, 0x1F);
        // Write reuses the code and texts left by LogError, so the second line differs from the
        // first just in its level word and in its number, 5.
        ev.Write(17, 5);
    }
    EXPECT_FALSE(TEventLogging::IsConstructed());
    const std::string body = "ERROR  -\\[ 8802\\]- in Open record file:50101 \\(File not found\\) File "
                             "C:\\\\data\\\\x\\.dat, OS error 2";
    const std::string second = "WARNING-\\[ 8802\\]- in Open record file:5 \\(File not found\\) File "
                               "C:\\\\data\\\\x\\.dat, OS error 2";
    EXPECT_TRUE(std::regex_match(ReadAll(log),
                                 std::regex(std::string(kStamp) + body + "\n" + kStamp + second + "\n")))
        << ReadAll(log);
    // The debugger output is matched as one run: the first line, written before SetRecorder, has
    // no newline of its own, whereas the second ends with the recorder suffix and a newline.
    EXPECT_TRUE(std::regex_match(debug.Text(), std::regex(std::string(kStamp) + body + kStamp + second +
                                                          "          orv=12, type=3, sorvs=1fH\n")))
        << debug.Text();
}

TEST_F(TextEventLog, AppendsToAnExistingFile)
{
    const std::string log = dir.File("events.log");
    // The file must exist with content before the front end opens it; an open that truncated would
    // lose this line.
    orvtest::WriteAll(log, "earlier line\n");
    {
        TEventLogging logging(0, log.c_str(), nullptr);
        TLogEvent(1).Write(16, 1);
    }
    const std::string text = ReadAll(log);
    EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);
    EXPECT_NE(text.find("INFO   -[ 8801]- in Initialization:1 (Tracking code only)\n"), std::string::npos);
}

// The name as the command line gives it: '\' separators and letters in
// another case than on the disk; the existing file is the one appended to.
TEST_F(TextEventLog, NameWithBackslashesAndOtherCaseFindsTheFile)
{
    const std::string folder = dir.File("Logs");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string log = folder + "/Corvane.log";
    orvtest::WriteAll(log, "earlier line\n");
    std::string name = dir.File("LOGS\\corvane.LOG");
    // The slashes of the temporary folder's own path are turned as well, so the whole name is in
    // backslash form and not just its last part.
    for (char& c : name)
        if (c == '/')
            c = '\\';
    {
        TEventLogging logging(0, name.c_str(), nullptr);
        EXPECT_TRUE(TEventLogging::IsConstructed());
        TLogEvent(1).Write(16, 1);
    }
    // Read through the real name: had the front end created a second file under the name's own
    // spelling, this one would still end after the earlier line.
    const std::string text = ReadAll(log);
    EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);
    EXPECT_NE(text.find("INFO   -[ 8801]- in Initialization:1 (Tracking code only)\n"), std::string::npos)
        << text;
}

TEST_F(TextEventLog, UnopenableFileLeavesOnlyTheDebuggerOutputAndTracesIt)
{
    // Set up before the front end, since the open has already failed by the time the constructor
    // returns.
    corvane::test::CaseTrace trace("EWXI");
    const std::string log = dir.File("no-folder/events.log");
    TEventLogging logging(0, log.c_str(), nullptr);
    EXPECT_FALSE(TEventLogging::IsConstructed());
    // An event written without a constructed front end is not lost: it still reaches the debugger
    // output.
    TLogEvent(1).Write(18, 9);
    const std::string text = debug.Text();
    EXPECT_NE(text.find("[E] TEventLogging: cannot open the event-log file"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR  -[ 8801]- in Initialization:9"), std::string::npos) << text;
}

TEST_F(TextEventLog, ASecondFrontEndFailsTheCheck)
{
    // A mode 3 front end does not count as constructed, so the mode 0 one below can be made while
    // it is alive. The check stops the next one after that.
    TEventLogging logging(3, nullptr, nullptr);
    EXPECT_FALSE(TEventLogging::IsConstructed());
    TEventLogging first(0, dir.File("a.log").c_str(), nullptr);
    EXPECT_THROW(TEventLogging(0, dir.File("b.log").c_str(), nullptr), std::logic_error);
}

TEST_F(TextEventLog, AFailedAppendIsShownAndTheCallerGoesOn)
{
    // On Linux /dev/full opens normally and fails each write with "no space left". This separates
    // a failed append from a failed open: the front end is constructed, and Write returns without
    // throwing.
    TEventLogging logging(0, "/dev/full", nullptr);
    ASSERT_TRUE(TEventLogging::IsConstructed());
    TLogEvent(1).Write(16, 1);
    EXPECT_NE(debug.Text().find("Cannot write to log file \n"), std::string::npos) << debug.Text();
}

TEST_F(TextEventLog, ModeTwoAnnouncesAndIsConstructed)
{
    // Mode 2 needs no file name and still counts as constructed, unlike mode 3.
    TEventLogging logging(2, nullptr, nullptr);
    EXPECT_TRUE(TEventLogging::IsConstructed());
    EXPECT_EQ(TEventLogging::GetMode(), 2);
    TLogEvent(26).Write(18, 50101);
    EXPECT_NE(debug.Text().find("ERROR  -[ 8801]- in Open record file:50101"), std::string::npos);
}

TEST_F(TextEventLog, ModeThreeWritesOnlyTheDebuggerOutput)
{
    TEventLogging logging(3, nullptr, nullptr);
    TLogEvent(26).Write(34, 50101);
    // The searched text starts behind the level word, so it fixes the code, function and number.
    EXPECT_NE(debug.Text().find("-[ 8801]- in Open record file:50101"), std::string::npos);
}

// Keeps one mode 0 front end alive for the whole test. The base class's dir comes first, then log,
// then logging, each initialized from the one before; reordering log and logging would pass an
// unbuilt string.
class LogEventOperations : public TextEventLog {
protected:
    std::string log = dir.File("events.log");
    TEventLogging logging{0, log.c_str(), nullptr};

    // Reads the file while the front end is still open, so it relies on a line being in the file
    // when the write call returns.
    std::string Lines() { return ReadAll(log); }
};

TEST_F(LogEventOperations, ErrorCodeFollowsTheOsErrorOnlyForTrackingCode)
{
    // With code 1 the OS error is translated: 2 to 2, 3 and 267 to 3, 32 to 11, 112 to 13. Error 5
    // has no code of its own here and leaves 1, and a caller's specific code such as 15 wins over
    // the OS error.
    const struct {
        int os, code, expected;
    } cases[] = {{2, 1, 2}, {3, 1, 3}, {267, 1, 3}, {32, 1, 11}, {112, 1, 13}, {5, 1, 1}, {2, 15, 15}};
    for (const auto& c : cases) {
        TLogEvent ev(26);
        // The OS error is passed explicitly here; without that argument the thread's last error is
        // taken, as in the file test above.
        ev.LogError(34, 50101, c.code, 10501, 0, c.os);
        EXPECT_EQ(ev.m_ErrorCode, c.expected) << c.os;
        EXPECT_STREQ(ev.m_Texts[1], std::to_string(c.os).c_str());
    }
    // Other messages leave the texts and the code alone.
    TLogEvent ev(26);
    SetLastError(2);
    // The last error 2 would turn code 1 into 2 under message 10501; under 10502 it is ignored.
    ev.LogError(34, 1, 1, 10502, 0);
    EXPECT_EQ(ev.m_ErrorCode, 1);
    EXPECT_EQ(ev.m_TextCount, 0);
}

TEST_F(LogEventOperations, SystemErrorAndMemoryError)
{
    TLogEvent ev(55);
    // Must directly precede the call: LogSystemError takes the thread's last error and stores it
    // as decimal text in the first slot.
    SetLastError(1460);
    ev.LogSystemError(50, 54300, 110, 10503, 0);
    EXPECT_STREQ(ev.m_Texts[0], "1460");
    TLogEvent mem(3);
    // The argument is the number in the line; code 100 and the "Memory exception" text come from
    // the method itself.
    mem.LogMemoryError(12);
    EXPECT_EQ(mem.m_ErrorCode, 100);
    const std::string text = Lines();
    EXPECT_NE(
        text.find("ERROR  -[ 8910]- in TAPI modem driver:54300 (Synchronization error) OS error code 1460\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("ERROR  -[ 8900]- in Delete Orv:12 (Not enough memory) Memory exception\n"),
              std::string::npos)
        << text;
}

TEST_F(LogEventOperations, FileExceptionUsesItsOwnOsError)
{
    const EOrv32FileException open("C:\\data\\x.dat", 50101, 15, 2);
    SetLastError(5); // changed after the failure: not what is logged
    TLogEvent ev(26);
    ev.LogFileException(open, 0, 34);
    // Logging puts the exception's own error back as the thread's last error, replacing the 5 set
    // in between.
    EXPECT_EQ(GetLastError(), 2u);

    // An OS error of 0 is kept as well: the line says "OS error 0" and does not fall back to the
    // thread's 5.
    const EOrv32FileException shortRead("C:\\data\\y.dat", 50103, 14, 0);
    SetLastError(5);
    TLogEvent ev2(26);
    ev2.LogFileException(shortRead, 0, 34);
    const std::string text = Lines();
    EXPECT_NE(text.find("ERROR  -[ 8815]- in Open record file:50101 (File open error) File C:\\data\\x.dat, "
                        "OS error 2\n"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            "ERROR  -[ 8814]- in Open record file:50103 (End of file) File C:\\data\\y.dat, OS error 0\n"),
        std::string::npos)
        << text;
}

TEST_F(LogEventOperations, LogExceptionByKind)
{
    struct Case {
        int kind;
        int code;
        uint8_t level;
        // The line without its time stamp. Level 255 stands for the default, which prints ERROR
        // here; other values are used as given, so 17 and 33 print WARNING.
        const char* expected; // nullptr: nothing logged
    };
    const Case cases[] = {
        {1, 24, 255,
         "ERROR  -[ 8824]- in Open record file:50606 (Tag not found or bad tag encountered in file) File "
         "rec.dat\n"},
        {1, 24, 17,
         "WARNING-[ 8824]- in Open record file:50606 (Tag not found or bad tag encountered in file) File "
         "rec.dat\n"},
        {5, 302, 255,
         "ERROR  -[ 9102]- in Open record file:50606 (Can't read value from registry key) File rec.dat, key "
         "Port\n"},
        {2, 1, 255, "ERROR  -[ 8822]- in Open record file:50606 (Error in file structure) File rec.dat\n"},
        {4, 13, 255, "ERROR  -[ 8813]- in Open record file:50606 (Disk full)\n"},
        {0, 13, 255, "ERROR  -[ 8813]- in Open record file:50606 (Disk full)\n"},
        {9, 13, 33, "WARNING-[ 8813]- in Open record file:50606 (Disk full)\n"},
        {6, 13, 255, nullptr},
    };
    for (const Case& c : cases) {
        const size_t before = Lines().size();
        // Not const, since its m_LogCode is checked after logging: kind 2 made with code 1 ends up
        // with 22, and the line shows 8822.
        EOrv32LogException e(c.kind, 50606, c.code);
        TLogEvent ev(26);
        ev.SetText(0, "rec.dat");
        // Both texts are set for each kind, but the kind's message decides what is shown: kind 1
        // prints the file, kind 5 also the key, and kinds 0, 4 and 9 neither.
        ev.SetText(1, "Port");
        ev.LogException(e, 0, c.level);
        const std::string added = Lines().substr(before);
        if (!c.expected) {
            EXPECT_EQ(added, "") << "kind " << c.kind;
            continue;
        }
        // The stamp is 21 characters long (10 for the date, a blank, 8 for the time, then ": ").
        // Without this check substr(21) would throw on a shorter line.
        ASSERT_GE(added.size(), 21u);
        EXPECT_EQ(added.substr(21), c.expected) << "kind " << c.kind;
        if (c.kind == 2) {
            EXPECT_EQ(e.m_LogCode, 22);
        }
    }
}

TEST_F(LogEventOperations, KindThreeReportsTheErrorCapturedWithTheException)
{
    SetLastError(112);
    // Made between the two SetLastError calls on purpose: the constructor captures 112, and the
    // later 0 must not reach the log line.
    EOrv32LogException e(3, 50602, 16);
    SetLastError(0);
    TLogEvent ev(24);
    ev.LogException(e, 0, 255);
    EXPECT_NE(
        Lines().find("ERROR  -[ 8816]- in Get some records:50602 (File write error) OS error code 112\n"),
        std::string::npos)
        << Lines();
}

TEST(ExpandLogMessage, PlaceholdersPercentSignsAndTheLimit)
{
    char texts[4][31] = {"zero", "one", "two", "three"};
    // %1 to %9 are placeholders; one beyond the count is dropped, so "%4%5%9" with four texts
    // gives just "three". A percent sign before another character, 0 included, is kept, and one at
    // the very end is dropped. In "%x%%1" the middle sign stays and "%1" is still replaced.
    const struct {
        const char* message;
        int16_t count;
        std::string out;
    } cases[] = {
        {"File %1, key %2", 2, "File zero, key one"},
        {"File %1, key %2", 1, "File zero, key "},
        {"100% sure", 0, "100% sure"},
        {"%x%%1", 1, "%x%zero"},
        {"end %", 0, "end "},
        {"%4%5%9", 4, "three"},
        {"%0", 1, "%0"},
        {"", 4, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandLogMessage(c.message, c.count, texts), c.out) << c.message;

    char wide[4][31];
    for (auto& t : wide) {
        std::memset(t, 'w', 30);
        t[30] = '\0';
    }
    // Six texts of 30 would give 180 characters; the result stops at 140, which is four whole
    // texts and 20 characters of the fifth.
    const std::string out = ExpandLogMessage("%1%2%3%4%1%2", 4, wide);
    EXPECT_EQ(out, std::string(140, 'w'));
}

} // namespace
