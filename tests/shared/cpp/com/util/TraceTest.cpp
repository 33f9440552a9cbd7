// The trace chain end to end: filter letters from the file-backed registry,
// statements through the fan-out and filter streams, lines as the
// debug-output channel receives them.
#include "com/util/Assert.h"
#include "com/util/Trace.h"
#include "platform/vcl/DateTime.h"
#include "platform/win32/Process.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <sstream>
#include <stdexcept>

using namespace com::util::logging;
using corvane::test::DatagramReceiver;
using corvane::test::ReadFile;
using corvane::test::ScopedEnv;
using corvane::test::SplitLines;
using corvane::test::TempDir;
using corvane::test::WriteFile;

namespace {

// Follows trace statements from the choice of filter letters to the text that comes out.
// ReadTraceFilter takes the letters from a registry file, DebuggerTraceSetup puts them in force
// for its own lifetime, and TraceStream hands each accepted statement to the attached streams. The
// fixture points both the registry and the debug-output channel at a temporary folder. A test
// therefore prepares that folder first, opens the set-up, traces, and then reads the sink or its
// own string stream. Streams that a test attaches are removed again before they are destroyed.
const char* kLogKey = "Software\\Harl\\Sorrel\\LOG";

// Gives the name under which this program's letters are stored, in upper case. The cast to
// unsigned char matters because toupper is undefined for negative values other than EOF.
std::string ProgramValueName()
{
    std::string name = platform::win32::GetProgramFileName();
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sink = m_dir.File("debug.out");
        // ScopedEnv saves only the first value it finds for a name, so a test may set the channel
        // again and the value from before the fixture still comes back.
        m_env.Set("CORVANE_DEBUG_OUTPUT", m_sink);
        m_env.Set("CORVANE_REGISTRY_DIR", m_dir.Path());
    }

    // Replaces the whole file on each call, since WriteFile truncates, so nothing from an earlier
    // body survives.
    void WriteMachineRegistry(const std::string& body)
    {
        WriteFile(m_dir.File("HKEY_LOCAL_MACHINE.reg"), "REGEDIT4\n\n" + body);
    }

    // A sink that was never created reads as empty text and gives no lines, which a test sees as a
    // wrong count and not as an error.
    std::vector<std::string> Lines() const { return SplitLines(ReadFile(m_sink)); }

    // Declared before the environment settings and so destroyed after them: the variables are
    // restored while the folder still exists.
    TempDir m_dir;
    ScopedEnv m_env;
    std::string m_sink;
};

std::string Pid()
{
    return std::to_string(GetCurrentProcessId());
}

// A piece of a regular expression that checks the shape of the time stamp only, so the tests do
// not depend on the clock.
const std::string kStamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})";

} // namespace

TEST_F(TraceTest, FilterFromTheRegistryDecidesWhichLevelsReachTheChannel)
{
    WriteMachineRegistry("[HKEY_LOCAL_MACHINE\\Software\\Harl\\Sorrel\\LOG]\n\"" + ProgramValueName() +
                         "\"=\"DX\"\n");
    const std::string letters = ReadTraceFilter(HKEY_LOCAL_MACHINE, kLogKey, "!EWXI");
    ASSERT_EQ(letters, "DX");
    {
        // The inner scope ends the set-up before the sink is read, so its destructor has already
        // run by then.
        DebuggerTraceSetup trace(letters);
        CORVANE_TRACE('D') << "progress " << 1;
        CORVANE_TRACE('d') << "detail";
        CORVANE_TRACE('X') << "Exception caught in GeneratePQDIFData";
        CORVANE_TRACE('E') << "error";
        CORVANE_TRACE('I') << "info";
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u) << ReadFile(m_sink);
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex("^" + kStamp + " \\[" + Pid() + "\\] \\[D\\] progress 1$")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("^" + kStamp + " \\[" + Pid() +
                                                      "\\] \\[X\\] Exception caught in GeneratePQDIFData$")))
        << lines[1];
}

TEST_F(TraceTest, TheDefaultLettersShowErrorsWarningsExceptionsAndInformation)
{
    const std::string letters = ReadTraceFilter(HKEY_LOCAL_MACHINE, kLogKey, "!EWXI");
    ASSERT_EQ(letters, "!EWXI"); // no registry file at all
    {
        DebuggerTraceSetup trace(letters);
        // Each statement carries its own letter as text, so the letter in brackets can be compared
        // with the one that was passed. Lower-case x and l are dropped although X is in the
        // filter, and the accepted ones arrive in the order E, W, X, I.
        for (char level : std::string("EWXxIDdLTl")) {
            CORVANE_TRACE(level) << "level " << level;
        }
    }
    std::string seen;
    for (const std::string& line : Lines()) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex("^" + kStamp + " \\[\\d+\\] \\[(.)\\] level (.)$")))
            << line;
        EXPECT_EQ(m[1], m[2]);
        seen += m[1].str();
    }
    EXPECT_EQ(seen, "EWXI");
}

TEST_F(TraceTest, ReadTraceFilterFallsBackToTheDefault)
{
    const std::string name = ProgramValueName();
    std::string lower = name;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The default stands in only when the value is missing or is not a string. An empty string is
    // an answer of its own and shuts every level out. The type decides, not the bytes: 45,57 falls
    // back as plain hex but gives "EW" as hex(1).
    struct Case {
        const char* what;
        std::string registry;
        std::string expected;
    } cases[] = {
        {"no key", "[HKEY_LOCAL_MACHINE\\Software\\Harl]\n", "!EWXI"},
        {"key without the program's value",
         "[HKEY_LOCAL_MACHINE\\Software\\Harl\\Sorrel\\LOG]\n\"OTHER.EXE\"=\"E\"\n", "!EWXI"},
        {"empty value drops everything",
         "[HKEY_LOCAL_MACHINE\\Software\\Harl\\Sorrel\\LOG]\n\"" + name + "\"=\"\"\n", ""},
        {"names are case-insensitive",
         "[HKEY_LOCAL_MACHINE\\software\\harl\\sorrel\\log]\n\"" + lower + "\"=\"EW\"\n", "EW"},
        {"a value that is not a string counts as missing",
         "[HKEY_LOCAL_MACHINE\\Software\\Harl\\Sorrel\\LOG]\n\"" + name + "\"=dword:00000045\n", "!EWXI"},
        {"binary value counts as missing",
         "[HKEY_LOCAL_MACHINE\\Software\\Harl\\Sorrel\\LOG]\n\"" + name + "\"=hex:45,57\n", "!EWXI"},
        {"string without its terminator keeps every letter",
         "[HKEY_LOCAL_MACHINE\\Software\\Harl\\Sorrel\\LOG]\n\"" + name + "\"=hex(1):45,57\n", "EW"},
    };
    for (const Case& c : cases) {
        // Each round rewrites the file, so the test also relies on ReadTraceFilter reading it anew
        // instead of keeping an earlier answer.
        WriteMachineRegistry(c.registry);
        EXPECT_EQ(ReadTraceFilter(HKEY_LOCAL_MACHINE, kLogKey, "!EWXI"), c.expected) << c.what;
    }
}

TEST_F(TraceTest, LocatedFormCarriesFileAndLineInsteadOfThePid)
{
    {
        DebuggerTraceSetup trace("l");
        // The loop written out by hand, so that the test can supply its own path and line. The
        // body runs only while the statement is active, and End() finishes it so that the loop
        // stops.
        for (TraceStatement s('l', "..\\..\\SHARED\\CPP\\com/xml/xmlConfig", 1047); s.Active(); s.End()) {
            s.Stream() << "TXmlElementRoot<>::DoParse ["
                       << "Root"
                       << "]";
        }
        CORVANE_TRACE_AT('l') << "here";
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("^" + kStamp +
                             R"( \[l\] \(com/xml/xmlConfig@1047\) TXmlElementRoot<>::DoParse \[Root\]$)")))
        << lines[0];
    // The macro supplies this file's own path and line. The pattern leaves the folder and the
    // number open, because they depend on the build and on later edits.
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex("^" + kStamp + R"( \[l\] \(.*TraceTest\.cpp@\d+\) here$)")))
        << lines[1];
}

TEST_F(TraceTest, EnterExitLinesAlsoWhenAnExceptionLeavesTheScope)
{
    {
        DebuggerTraceSetup trace("d");
        // The try block lies inside the set-up's scope, so unwinding writes the exit line while
        // the letters are still in force.
        try {
            CORVANE_TRACE_ENTER_EXIT("TfoMain::~TfoMain");
            throw std::runtime_error("leaving");
        } catch (const std::runtime_error&) {
        }
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex("^" + kStamp + R"( \[\d+\] \[d\] ---> TfoMain::~TfoMain$)")));
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex("^" + kStamp + R"( \[\d+\] \[d\] <--- TfoMain::~TfoMain$)")));
}

TEST_F(TraceTest, UnlevelledTextPassesEveryFilterThatIsNotEmpty)
{
    // Text without a level ignores which letters the filter has and asks only whether it has some:
    // "qz" passes it although no statement here uses those levels.
    struct Case {
        const char* letters;
        bool shown;
    } cases[] = {{"!", true}, {"E", true}, {"qz", true}, {"", false}};
    for (const Case& c : cases) {
        std::ostringstream target;
        {
            ScopedEnv quiet;
            // This nested ScopedEnv gives the fixture's channel setting back at the end of every
            // round.
            quiet.Unset("CORVANE_DEBUG_OUTPUT");
            // Empty letters keep the set-up itself from accepting anything, so the filter attached
            // below is the one that decides.
            DebuggerTraceSetup trace("");
            ofilterstream filter(&target, c.letters);
            TraceStream().AddStream(&filter);
            // The assertion traces its message without a level before it throws, and that message
            // is the first line expected below.
            EXPECT_THROW(com::lang::AssertionFailed("a", "x", 7), com::lang::assert_exception);
            CORVANE_TRACE('E') << "levelled";
            TraceStream().Remove(&filter);
        }
        const auto lines = SplitLines(target.str());
        const bool levelled = std::string(c.letters).find('E') != std::string::npos;
        // With "E" both the assertion and the levelled statement arrive, two lines; "!" and "qz"
        // let only the assertion through, and empty letters give none.
        ASSERT_EQ(lines.size(), c.shown ? (levelled ? 2u : 1u) : 0u) << c.letters;
        if (c.shown) {
            EXPECT_EQ(lines[0], "Assertion failed: a, file:x , line 7 ."); // no time stamp, no level
        }
        if (levelled) {
            EXPECT_NE(lines[1].find("] [E] levelled"), std::string::npos);
        }
    }
}

namespace {

// Counts how often it is formatted. The pointer lets several temporaries add to the same counter.
struct Counted {
    int* count;
};
std::ostream& operator<<(std::ostream& os, const Counted& c)
{
    ++*c.count;
    return os << "counted";
}

} // namespace

TEST_F(TraceTest, ARejectedStatementDoesNotFormatItsMessage)
{
    DebuggerTraceSetup trace("E");
    int count = 0;
    CORVANE_TRACE('d') << Counted{&count};
    CORVANE_TRACE('x') << Counted{&count};
    // The count stays 0 because a rejected statement skips its whole << chain, so costly arguments
    // cost nothing. Side effects in them are lost as well.
    EXPECT_EQ(count, 0);
    CORVANE_TRACE('E') << Counted{&count};
    EXPECT_EQ(count, 1);
}

TEST_F(TraceTest, AStatementIsOneStatementUnderIfAndElse)
{
    DebuggerTraceSetup trace("E");
    int count = 0;
    // The branches have no braces on purpose: a macro that ended in an open if would capture the
    // else. The true pass formats once and the false pass twice, which makes 3.
    for (const bool condition : {true, false}) {
        if (condition)
            CORVANE_TRACE('E') << Counted{&count};
        else
            CORVANE_TRACE_AT('E') << Counted{&count} << Counted{&count};
    }
    EXPECT_EQ(count, 3);
}

// The filter a statement is decided on follows the streams attached and
// detached after the set-up.
TEST_F(TraceTest, ALevelPassesWhileAStreamThatTakesItIsAttached)
{
    DebuggerTraceSetup trace("E");
    int count = 0;
    // The same statement runs three times and the count goes 0, 1, 1: rejected before the stream
    // is attached, accepted while it is there, rejected again after Remove.
    CORVANE_TRACE('T') << Counted{&count};
    EXPECT_EQ(count, 0);
    std::ostringstream target;
    {
        ofilterstream filter(&target, "T");
        TraceStream().AddStream(&filter);
        CORVANE_TRACE('T') << Counted{&count};
        EXPECT_EQ(count, 1);
        // Must come before the filter leaves its scope, because AddStream was given only its
        // address.
        TraceStream().Remove(&filter);
    }
    CORVANE_TRACE('T') << Counted{&count};
    EXPECT_EQ(count, 1);
    EXPECT_NE(target.str().find("] [T] "), std::string::npos) << target.str();
}

TEST_F(TraceTest, LowerAndUpperCaseLettersAreDifferentLevels)
{
    {
        DebuggerTraceSetup trace("D");
        CORVANE_TRACE('d') << "small";
        CORVANE_TRACE('D') << "capital";
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[D] capital"), std::string::npos);
}

TEST_F(TraceTest, EachLineReachesTheChannelAsItsOwnString)
{
    const std::string socketPath = m_dir.File("viewer.sock");
    // Bound before the set-up opens, so the channel finds a socket at this path and not a plain
    // file. Datagrams keep their boundaries, which shows how the text was cut into strings.
    DatagramReceiver viewer(socketPath);
    m_env.Set("CORVANE_DEBUG_OUTPUT", socketPath);
    {
        DebuggerTraceSetup trace("E");
        // The line feed inside the message splits it in two. Only the first part carries the
        // stamp, process id and level; the second arrives as bare "second\n".
        CORVANE_TRACE('E') << "first\nsecond";
        CORVANE_TRACE('E') << "third";
    }
    auto a = viewer.Receive();
    auto b = viewer.Receive();
    auto c = viewer.Receive();
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(std::regex_match(*a, std::regex("^" + kStamp + R"( \[\d+\] \[E\] first\n$)"))) << *a;
    EXPECT_EQ(*b, "second\n");
    EXPECT_TRUE(std::regex_match(*c, std::regex("^" + kStamp + R"( \[\d+\] \[E\] third\n$)"))) << *c;
    // Nothing more is expected, so a wait of 50 ms replaces the default of five seconds.
    EXPECT_FALSE(viewer.Receive(50));
}

TEST_F(TraceTest, TextAfterTheLastLineFeedIsSentOnFlushAsItsOwnString)
{
    const std::string socketPath = m_dir.File("viewer.sock");
    DatagramReceiver viewer(socketPath);
    m_env.Set("CORVANE_DEBUG_OUTPUT", socketPath);
    // Used directly, without a statement, so the strings carry no stamp or level.
    Todstream<char> od;
    od << "one\ntwo\nrest" << std::flush;
    EXPECT_EQ(viewer.Receive(), std::optional<std::string>("one\n"));
    EXPECT_EQ(viewer.Receive(), std::optional<std::string>("two\n"));
    EXPECT_EQ(viewer.Receive(), std::optional<std::string>("rest"));
    od << std::flush; // nothing pending: nothing sent
    EXPECT_FALSE(viewer.Receive(50));
}

TEST_F(TraceTest, AStreamAttachedTwiceGetsEveryLineTwiceAndRemoveDetachesOneAtATime)
{
    DebuggerTraceSetup trace("");
    std::ostringstream target;
    // A plain stream has no letters of its own, and 'I' reaches it although the set-up's letters
    // are empty.
    TraceStream().AddStream(&target);
    TraceStream().AddStream(&target);
    CORVANE_TRACE('I') << "twice";
    std::ostringstream stranger;
    TraceStream().Remove(&stranger); // not attached: only flushes
    TraceStream().Remove(&target);
    CORVANE_TRACE('I') << "once";
    TraceStream().Remove(&target);
    CORVANE_TRACE('I') << "never";
    // Every piece of text goes to the stream once per attachment.
    auto count = [&](const std::string& word) {
        size_t n = 0;
        // The search goes on one character after the last match. The level mark is found 3 times:
        // two copies of the first statement and one of the second.
        for (size_t p = target.str().find(word); p != std::string::npos; p = target.str().find(word, p + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("twice"), 2u) << target.str();
    EXPECT_EQ(count("] [I] "), 3u) << target.str();
    EXPECT_EQ(count("once"), 1u) << target.str();
    EXPECT_EQ(count("never"), 0u) << target.str();
}

namespace {

// A buffer whose every write fails, like a stream over a full disk.
class FailingBuf : public std::streambuf {
protected:
    // Refuses single characters, whole blocks and flushes alike, so a stream on this buffer goes
    // into an error state whichever way it is written to.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    int sync() override { return -1; }
};

} // namespace

TEST_F(TraceTest, AFailingStreamDoesNotSilenceTheOthers)
{
    DebuggerTraceSetup trace("");
    FailingBuf failing;
    std::ostream broken(&failing);
    std::ostringstream good;
    // Attached ahead of the good stream, so a fan-out that stopped at the first failure would
    // leave the good one without its lines.
    TraceStream().AddStream(&broken);
    TraceStream().AddStream(&good);
    CORVANE_TRACE('E') << "first";
    CORVANE_TRACE('E') << "second";
    TraceStream().Remove(&broken);
    CORVANE_TRACE('E') << "third";
    TraceStream().Remove(&good);
    const auto lines = SplitLines(good.str());
    ASSERT_EQ(lines.size(), 3u) << good.str();
    EXPECT_NE(lines[2].find("third"), std::string::npos);
}

TEST_F(TraceTest, ALevelGuardOnAnotherStreamSetsNoLevel)
{
    std::ostringstream target;
    ofilterstream filter(&target, "E");
    {
        // Sent into a stream that is not a filter stream, the guard adds no text and must leave no
        // level behind for the filter used afterwards.
        logfltr guard('d');
        std::ostringstream plain;
        plain << guard << "unfiltered";
        EXPECT_EQ(plain.str(), "unfiltered");
    }
    filter << "no statement: passes" << std::flush; // level slot 0
    EXPECT_EQ(target.str(), "no statement: passes");
}

TEST_F(TraceTest, AfterTheSetUpIsGoneStatementsAreAcceptedAndDiscarded)
{
    // Runs in a child process that reports through its exit code: 0 when the sink holds exactly
    // one line, the one traced while the set-up lived. The later statements must neither crash nor
    // add a line.
    EXPECT_EXIT(
        {
            {
                DebuggerTraceSetup trace("E");
                CORVANE_TRACE('E') << "kept";
            }
            CORVANE_TRACE('E') << "discarded";
            CORVANE_TRACE_UNLEVELLED() << "discarded too";
            std::exit(SplitLines(ReadFile(m_sink)).size() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TraceDecorations, TimeStampPatternsAndSourceLocations)
{
    const double now = Sysutils::Now().Val;
    std::ostringstream os;
    // The placeholders are numbered parts of the date, here 3 for the day and 2 for the month,
    // both padded to two digits: 7 March gives "07.03".
    os << datetime("%3%.%2%");
    unsigned short y, m, d;
    Sysutils::DecodeDate(System::TDateTime(now), y, m, d);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%02u.%02u", d, m);
    EXPECT_EQ(os.str(), expected); // (a test run across midnight may see the next day)

    std::ostringstream dflt;
    // An empty pattern means the same as none: both give the full default stamp.
    dflt << datetime("") << '|' << datetime();
    EXPECT_TRUE(std::regex_match(dflt.str(), std::regex("^" + kStamp + "\\|" + kStamp + "$"))) << dflt.str();

    // Only backslashes count as folder separators, and everything up to the last one is cut. A
    // path ending in one leaves an empty name, "@5", while forward slashes stay. The line number
    // is printed as given, even 0 or -1.
    struct Case {
        const char* path;
        int line;
        const char* text;
    } cases[] = {
        {"..\\..\\SHARED\\CPP\\com/xml/xmlConfig", 1047, "com/xml/xmlConfig@1047"},
        {"plain.cpp", 0, "plain.cpp@0"},
        {"a\\b\\", 5, "@5"},
        {"src/unix/path.cpp", -1, "src/unix/path.cpp@-1"},
    };
    for (const Case& c : cases) {
        std::ostringstream s;
        s << SrcFileInfo(c.path, c.line);
        EXPECT_EQ(s.str(), c.text);
    }
}
