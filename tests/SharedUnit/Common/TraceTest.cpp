// The library's trace lines, filters, debugger output and assertions.
#include "SharedUnit/Common/Hvsdebug.h"
#include "SharedUnit/Common/Registry.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>

using namespace HarlVontar;

namespace {

// Attaches a stream to the fan-out stream while it lives.
class Attached {
public:
    // Keeps only a reference, so s must outlive this object; the tests declare the stream or
    // filter first, and the end of the scope then detaches it before it dies.
    explicit Attached(std::ostream& s) : m_s(s) { TraceStream().AddStream(&m_s); }
    ~Attached() { TraceStream().rdbuf()->Remove(&m_s); }

private:
    std::ostream& m_s;
};

// Has no anchors, so that it can stand inside a longer pattern; regex_match makes it cover the
// whole text where it stands alone.
const char* const Stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";

TEST(TraceTest, PlainLocatedAndUnlevelledForms)
{
    std::ostringstream out;
    {
        Attached a(out);
        HV_TRACE('E', "plain " << 42);
        HV_TRACE_AT('l', "..\\..\\SHARED\\CPP\\com/xml/xmlConfig", 7, "located");
        HV_TRACE_RAW("unlevelled");
    }
    const std::regex lines(std::string("^") + Stamp + " \\[E\\] plain 42\n" + Stamp +
                           " \\[l\\] com/xml/xmlConfig \\[7\\] located\nunlevelled\n$");
    EXPECT_TRUE(std::regex_match(out.str(), lines)) << out.str();
}

TEST(TraceTest, FilterLetters)
{
    // The letters are matched by case: D lets "upper" through but not "lower", and d the reverse.
    // The unlevelled line passes even with D or d alone, so it does not depend on the ! of the
    // first set.
    const struct {
        const char* letters;
        bool D, d, E, raw;
    } cases[] = {
        {"!EWXI", false, false, true, true},
        {"D", true, false, false, true},
        {"d", false, true, false, true},
        {"", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letters);
        std::ostringstream target;
        {
            // Stands between the trace stream and target: a line is judged here, and only what
            // passes reaches target. Declared before a, so it is detached before it is destroyed.
            basic_ofilterstream<char> filter(&target, c.letters);
            Attached a(filter);
            HV_TRACE('D', "upper");
            HV_TRACE('d', "lower");
            HV_TRACE('E', "error");
            HV_TRACE_RAW("raw");
        }
        const std::string text = target.str();
        EXPECT_EQ(c.D, text.find("[D] upper") != std::string::npos);
        EXPECT_EQ(c.d, text.find("[d] lower") != std::string::npos);
        EXPECT_EQ(c.E, text.find("[E] error") != std::string::npos);
        EXPECT_EQ(c.raw, text.find("raw\n") != std::string::npos);
    }
}

TEST(TraceTest, StreamAttachedTwiceGetsEveryLineTwice)
{
    std::ostringstream out;
    {
        Attached a(out);
        Attached b(out);
        HV_TRACE('I', "twice");
    }
    // Every piece of the line reaches the stream twice, one after the other.
    const std::string text = out.str();
    size_t first = text.find("twicetwice\n\n");
    EXPECT_NE(std::string::npos, first) << text;
    // Removing a stream that is not attached only flushes.
    std::ostringstream other;
    TraceStream().rdbuf()->Remove(&other);
}

TEST(TraceTest, DebuggerOutputGetsOneStringPerLine)
{
    char dir[] = "/tmp/hvtraceXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/od.sock";
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    // Bound before the variable names it and before anything is traced, so each datagram finds a
    // receiver; the kernel keeps them queued until the loop below reads them.
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
    setenv("CORVANE_DEBUG_OUTPUT", path.c_str(), 1);
    {
        basic_ofilterstream<char> filter(Todstream<char>::Instance(), "I");
        Attached at(filter);
        // Two line ends inside the text and the one the macro adds make three lines, so "rest"
        // arrives with a line end too.
        HV_TRACE_RAW("first\nsecond\nrest");
    }
    unsetenv("CORVANE_DEBUG_OUTPUT");
    std::vector<std::string> got;
    for (;;) {
        pollfd p{s, POLLIN, 0};
        // Nothing marks the last string, so half a second without a datagram counts as the end.
        // Each recv takes one whole datagram, which keeps the strings apart.
        if (poll(&p, 1, 500) <= 0)
            break;
        char buf[256];
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.emplace_back(buf, static_cast<size_t>(n));
    }
    close(s);
    unlink(path.c_str());
    rmdir(dir);
    EXPECT_EQ((std::vector<std::string>{"first\n", "second\n", "rest\n"}), got);
}

TEST(TraceTest, DecorationsAndTimeStamp)
{
    std::ostringstream os;
    os << SrcFileInfo("..\\..\\SHARED\\CPP\\com/xml/xmlConfig", 0) << "|"
       << SrcFileInfo("plain/path.cpp", 12);
    EXPECT_EQ("com/xml/xmlConfig [0]|plain/path.cpp [12]", os.str());

    std::ostringstream day;
    day << datetime("%d.%m");
    EXPECT_TRUE(std::regex_match(day.str(), std::regex("\\d\\d\\.\\d\\d")));
    std::ostringstream full;
    full << datetime();
    EXPECT_TRUE(std::regex_match(full.str(), std::regex(Stamp)));
}

TEST(TraceTest, AssertionsTraceAndThrow)
{
    std::ostringstream out;
    Attached a(out);
    try {
        AssertionFailed("a", "x", 7);
        // Reached only if AssertionFailed returns. VerificationFailed further down must return,
        // since the check after it needs both traced lines.
        FAIL() << "no exception";
    } catch (const assert_exception& e) {
        EXPECT_STREQ("Assertion failed: a, file:x , line 7 .", e.what());
        EXPECT_EQ("a", e.Expression());
        EXPECT_EQ(7, e.Line());
    }
    VerificationFailed("b == c", "HopperServer", 413);
    EXPECT_EQ("Assertion failed: a, file:x , line 7 .\n"
              "Verification failed: b == c, file:HopperServer , line 413 .\n",
              out.str());
}

class TraceFilterRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/hvregXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_dir = dir;
        setenv("CORVANE_REGISTRY_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("CORVANE_REGISTRY_DIR");
        EXPECT_EQ(0, std::system(("rm -rf '" + m_dir + "'").c_str()));
    }
    void Set(const char* name, const std::string& value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Harl\\Sorrel\\LOG", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        // The size counts the terminating null, as REG_SZ data should: "EX" is stored as 3 bytes.
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
    }
    std::string m_dir;
};

TEST_F(TraceFilterRegistryTest, ValueNamedAfterTheUpperCasedProgram)
{
    EXPECT_EQ("!EWXI", ReadTraceFilter());
    // A value under another program's name leaves the default in force.
    Set("OTHER.EXE", "D");
    EXPECT_EQ("!EWXI", ReadTraceFilter());
    // This test program is test_SharedUnit_Common.
    Set("TEST_SHAREDUNIT_COMMON", "EX");
    // The program's name in upper case picks the value, which replaces the default letters instead
    // of adding to them.
    EXPECT_EQ("EX", ReadTraceFilter());
    Set("TEST_SHAREDUNIT_COMMON", "");
    EXPECT_EQ("", ReadTraceFilter());
}

TEST_F(TraceFilterRegistryTest, RegistryValueReadsWhole)
{
    Set("Letters", "!EWXI");
    RegistryKey root(HKEY_LOCAL_MACHINE);
    RegistryKey key(root, "Software\\Harl\\Sorrel\\LOG", KEY_READ, false);
    ASSERT_TRUE(key.IsOpen());
    RegistryValue value = key.GetValue("Letters");
    ASSERT_TRUE(value.Exists());
    EXPECT_EQ("!EWXI", value.GetString());
    // A string value read as a number gives 0 rather than an exception.
    EXPECT_EQ(0u, value.GetDWORD());
    EXPECT_FALSE(key.GetValue("Missing").Exists());
    RegistryKey missing(root, "Software\\Harl\\Nothing", KEY_READ, false);
    EXPECT_FALSE(missing.IsOpen());
    // A key that did not open can still be asked: it answers with a value that does not exist.
    EXPECT_FALSE(missing.GetValue("Letters").Exists());
}

} // namespace
