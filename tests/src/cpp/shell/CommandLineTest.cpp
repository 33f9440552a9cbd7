// The command line: every option's value rule and message, the order in
// which options see each other, the consistency checks and the pipe file.
#include "src/cpp/shell/CommandLine.h"

#include "platform/vcl/Exception.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace {

// Parses into a fresh object; returns the failure message or "".
std::string Parse(const std::string& cl, TCommandLine& p)
{
    p = TCommandLine();
    try {
        p.ParseCommandLine(cl);
    } catch (const Sysutils::Exception& e) {
        return e.Message;
    }
    return "";
}

} // namespace

TEST(CommandLine, EmptyCommandLineNeedsAWorkingDirectory)
{
    TCommandLine p;
    EXPECT_EQ(Parse("", p), "Working directory not defined, first request file not found.");
}

TEST(CommandLine, BadOptionsGiveTheirMessages)
{
    const char* const d = " /d\\tmp\\w";
    struct {
        std::string cl;
        std::string message;
    } const cases[] = {
        {"/lm4", "/lm invalid parameter"},
        {"/lm0", "/lm invalid parameter"},
        {"/lm12", "/lm invalid parameter"},
        {"/lg*", "/lg invalid parameter"},
        {"/x", "/x invalid parameter"},
        {"/Vista++", "/Vista invalid parameter"},
        {"/Event1", "/Event invalid parameter"},
        {"/v ", "/v invalid parameter"},
        {"/e yes", "/e invalid parameter"},
        {"/top1", "/top invalid parameter"},
        {"/ls", "/ls invalid parameter"},
        {"/ls   ", "/ls invalid parameter"},
        {"/i5", "/i invalid parameter"},
        {"/i0", "/i invalid parameter"},
        {"/ix", "'x' is not a valid integer value"},
        {"/i", "'' is not a valid integer value"},
        {"/i99999999999", "'99999999999' is not a valid integer value"},
        {"/wh12a", "/wh Invalid window handle"},
        {"/wmz", "/wm Invalid window message ID"},
        {"/pi0", "/pi Invalid process ID"},
        {"/piabc", "/pi Invalid process ID"},
        {"/prx", "/pr Invalid pipe handle"},
        {"/pa", "/pa Invalid pipe handle"},
        {"/c1.5", "/c Invalid autoclose timeout"},
        {"/pw123456789", "/pw Password too long"},
        {"/rm0", "/rm invalid parameter"},
        {"/rm4", "/rm invalid parameter"},
        {"/qcapmany", "/qcap Invalid queue Capacity"},
        {"/Hopperport70000", "/Hopperport Invalid server Port "},
        {"/Hopperport-1", "/Hopperport Invalid server Port "},
        {"/Hopperportx", "/Hopperport Invalid server Port "},
        {"/HopperTimeout1s", "/HopperTimeout Invalid server timeout "},
        {"/i1", "Callback Window Handle requested when WINDOWS MESSAGE IPC specified"},
        {"/i1 /wh0", "Callback Window Handle requested when WINDOWS MESSAGE IPC specified"},
        {"/i3 /rm2", "IPC method set to NO IPC and request mode requires IPC handshaking"},
        {"/rm2 /i2", "Working directory not defined, first request file not found."},
        {"/d", "Working directory not defined, first request file not found."},
    };
    for (const auto& c : cases) {
        TCommandLine p;
        // The working directory is added where the case is not about it.
        bool aboutDir = c.message.rfind("Working", 0) == 0;
        EXPECT_EQ(Parse(c.cl + (aboutDir ? "" : d), p), c.message) << c.cl;
    }
}

TEST(CommandLine, GoodOptionsSetTheirValues)
{
    struct {
        std::string cl;
        std::function<void(const TCommandLine&)> check;
    } const cases[] = {
        {"/d\\tmp\\w",
         [](const TCommandLine& p) {
             EXPECT_EQ(p.GetWorkingDirectory(), "\\tmp\\w\\");
             EXPECT_EQ(p.GetLogMode(), 3);
             EXPECT_EQ(p.GetLogName(), "Corvane.log");
             EXPECT_EQ(p.GetIPCMethod(), NO_IPC);
             EXPECT_TRUE(p.IsVisible());
             EXPECT_EQ(p.GetRequestMode(), 0);
             EXPECT_EQ(p.GetAutoCloseTimeout(), 1);
             EXPECT_TRUE(p.IsPasswordFromRequestFile());
             EXPECT_EQ(p.GetCallbackMessage(), 1024);
         }},
        {"/d\\w\\", [](const TCommandLine& p) { EXPECT_EQ(p.GetWorkingDirectory(), "\\w\\"); }},
        {"/d C:\\w", [](const TCommandLine& p) { EXPECT_EQ(p.GetWorkingDirectory(), " C:\\w\\"); }},
        {"/lg- /lm1 /d\\w", [](const TCommandLine& p) { EXPECT_EQ(p.GetLogMode(), 0); }},
        {"/lm1 /lg- /d\\w", [](const TCommandLine& p) { EXPECT_EQ(p.GetLogMode(), 0); }},
        {"/lg- /d\\w", [](const TCommandLine& p) { EXPECT_EQ(p.GetLogMode(), 3); }},
        {"/lm3 /lsC:\\log\\x.log /d\\w",
         [](const TCommandLine& p) {
             EXPECT_EQ(p.GetLogMode(), 2);
             EXPECT_EQ(p.GetLogName(), "C:\\log\\x.log");
         }},
        {"/e+ /top+ /d\\w",
         [](const TCommandLine& p) {
             EXPECT_TRUE(p.IsManualExit());
             EXPECT_TRUE(p.IsStayOnTop());
         }},
        {"/v- /e+ /top+ /d\\w",
         [](const TCommandLine& p) {
             EXPECT_FALSE(p.IsVisible());
             EXPECT_FALSE(p.IsManualExit());
             EXPECT_FALSE(p.IsStayOnTop());
         }},
        {"/x- /Vista+ /Event+ /TitleSite A /d\\w",
         [](const TCommandLine& p) {
             EXPECT_TRUE(p.IsNoConnection());
             EXPECT_TRUE(p.IsVista());
             EXPECT_TRUE(p.GetEventFlag());
             EXPECT_EQ(p.GetTitle(), "Site A");
         }},
        {"/i1 /wh4660 /wm1025 /rm3",
         [](const TCommandLine& p) {
             EXPECT_EQ(p.GetIPCMethod(), IPC_USES_WINMSG);
             EXPECT_EQ(p.GetCallbackWindow(), 4660);
             EXPECT_EQ(p.GetCallbackMessage(), 1025);
             EXPECT_EQ(p.GetRequestMode(), 2);
             EXPECT_EQ(p.GetAutoCloseTimeout(), 0);
             EXPECT_TRUE(p.IsNotPipeIPC());
         }},
        {"/i1 /wh$1F /rm3", [](const TCommandLine& p) { EXPECT_EQ(p.GetCallbackWindow(), 31); }},
        {"/i3 /wh77 /d\\w",
         [](const TCommandLine& p) {
             EXPECT_EQ(p.GetIPCMethod(), NO_IPC);
             EXPECT_EQ(p.GetCallbackWindow(), 0);
         }},
        {"/i4 /pi 123x /pr7 /pa8 /rm3",
         [](const TCommandLine& p) {
             EXPECT_EQ(p.GetIPCMethod(), IPC_USES_PIPES);
             EXPECT_FALSE(p.IsNotPipeIPC());
             EXPECT_EQ(p.GetParentProcessId(), 123);
             EXPECT_EQ(p.GetRequestPipe(), 7);
             EXPECT_EQ(p.GetAnswerPipe(), 8);
         }},
        {"/i2 /qnown /qcap100 /HopperServerhost1 /Hopperport3232 /HopperTimeout5000 /Rspqnsuite "
         "/rm3",
         [](const TCommandLine& p) {
             EXPECT_TRUE(p.IsQueueIPC());
             EXPECT_EQ(p.GetQueueName(), "own");
             EXPECT_EQ(p.GetQueueCapacity(), 100);
             EXPECT_EQ(p.GetHopperServer(), "host1");
             EXPECT_EQ(p.GetHopperPort(), 3232);
             EXPECT_EQ(p.GetHopperTimeout(), 5000);
             EXPECT_EQ(p.GetResponseQueueName(), "suite");
         }},
        {"/rm1 /c3000 /d\\w", [](const TCommandLine& p) { EXPECT_EQ(p.GetAutoCloseTimeout(), 1); }},
        {"/i1 /wh5 /rm2 /c3000 /d\\w",
         [](const TCommandLine& p) {
             EXPECT_EQ(p.GetRequestMode(), 1);
             EXPECT_EQ(p.GetAutoCloseTimeout(), 3000);
         }},
        {"/pw12345678 /d\\w",
         [](const TCommandLine& p) {
             EXPECT_EQ(p.GetPassword(), "12345678");
             EXPECT_FALSE(p.IsPasswordFromRequestFile());
         }},
        {"/pw /d\\w",
         [](const TCommandLine& p) {
             EXPECT_EQ(p.GetPassword(), "");
             EXPECT_FALSE(p.IsPasswordFromRequestFile());
         }},
    };
    for (const auto& c : cases) {
        TCommandLine p;
        ASSERT_EQ(Parse(c.cl, p), "") << c.cl;
        SCOPED_TRACE(c.cl);
        c.check(p);
    }
}

// An argument that is no option, a folder written the Linux way and a bad
// value: the option as written (a password masked) and what was wrong, before
// any option is taken.
TEST(CommandLine, RefusedOptionsAreNamedAsWritten)
{
    const std::string unknown = "unknown option (Corvane --help lists them)";
    const std::string slash = " is written with \"/\", where an option's value ends; the suite's form writes "
                              "it with \"\\\": ";
    struct {
        std::string cl;
        std::string refused; // as GetRefusedOption gives it
        std::string message;
    } const cases[] = {
        {"/bogus /d\\w /i3 /v-", "/bogus", unknown},
        // Option names are case-sensitive.
        {"/d\\w /V-", "/V-", unknown},
        {"/d\\w /D\\x", "/D\\x", unknown},
        {"/d\\w /", "/", unknown},
        {"junk /d\\w", "junk", "not an option: options begin with \"/\""},
        {"/d/home/tech/job/ /i3 /v-", "/d/home/tech/job/",
         "the working directory" + slash + "'/d\\home\\tech\\job\\'"},
        {"/d\\home\\tech/job\\ /i3 /v-", "/d\\home\\tech/job\\",
         "the working directory" + slash + "'/d\\home\\tech\\job\\'"},
        {"/i3 /d/home/my job/ /v-", "/d/home/my job/",
         "the working directory" + slash + "'/d\\home\\my job\\'"},
        {"/lm1 /ls/var/log/c.log /d\\w", "/ls/var/log/c.log",
         "the file name" + slash + "'/ls\\var\\log\\c.log'"},
        {"/i4 /rm3 /pf/tmp/p.ini", "/pf/tmp/p.ini", "the file name" + slash + "'/pf\\tmp\\p.ini'"},
        // The first written so is told, whatever names its folders hold.
        {"/lm1 /ls/data/c.log /d/home/ls/", "/ls/data/c.log", "the file name" + slash + "'/ls\\data\\c.log'"},
        {"/i9 /d\\w", "/i9", "/i invalid parameter"},
        {"/v yes /d\\w", "/v yes", "/v invalid parameter"},
        {"/ix /d\\w", "/ix", "'x' is not a valid integer value"},
        {"/pwsecret1234 /d\\w", "/pw**********", "/pw Password too long"},
        {"/PWsecret /d\\w", "/PW******", unknown},
        // A password is masked wherever its "/pw" stands, also behind a "/"
        // written in it.
        {"/dC:/jobs/pwKq7Zx9", "/dC:/jobs/pw******",
         "the working directory" + slash + "'/dC:\\jobs\\pw******'"},
        {"/d/jobs/pwKq7Zx9/ /i3", "/d/jobs/pw*******",
         "the working directory" + slash + "'/d\\jobs\\pw*******'"},
        {"x/pwKq7Zx9 /d C:\\jobs", "x/pw******", "not an option: options begin with \"/\""},
        // An option right behind the password that is refused names the
        // password, its likely cause, and shows nothing of either.
        {"/pwKq7/cZx9 /d\\w", "/pw********",
         "/pw holds no \"/\": the /c written right behind the password is refused: Invalid autoclose "
         "timeout"},
        {"/pwKq7/i9Zx9 /d\\w", "/pw*********",
         "/pw holds no \"/\": the /i written right behind the password is refused: '****' is not a valid "
         "integer value"},
        // An option given twice is refused, the two named as written.
        {"/lm2 /d\\a /lm9 /d\\b", "/lm9", "/lm is given twice: '/lm2' and '/lm9'"},
        {"/pwKq7 /d\\w /pwZx9", "/pw***", "/pw is given twice: '/pw***' and '/pw***'"},
        // A "/" inside a word that no option's name follows is no option
        // either.
        {"/TitleA/B /d\\w", "/B", unknown},
        {"/i1 /rm3", "", "Callback Window Handle requested when WINDOWS MESSAGE IPC specified"},
        {"/i3", "", "Working directory not defined, first request file not found."},
    };
    for (const auto& c : cases) {
        TCommandLine p;
        const std::string message = Parse(c.cl, p);
        EXPECT_EQ(message, c.message) << c.cl;
        EXPECT_EQ(p.GetRefusedOption(), c.refused) << c.cl;
        for (const char* secret : {"Kq7", "Zx9"}) {
            EXPECT_EQ(message.find(secret), std::string::npos) << c.cl;
            EXPECT_EQ(p.GetRefusedOption().find(secret), std::string::npos) << c.cl;
        }
    }
    // A command line that is taken leaves nothing refused.
    TCommandLine p;
    EXPECT_THROW(p.ParseCommandLine("/i9 /d\\w"), Sysutils::Exception);
    p.ParseCommandLine("/d\\w /i3 /v-");
    EXPECT_EQ(p.GetRefusedOption(), "");
}

// By the value rule a value ends at the next "/": options may follow each
// other without blanks, and a "/" that an option's name follows begins that
// option.  Each line is taken as the same options with blanks between them;
// a folder or file written with "/" and no option's name behind it stays
// refused (RefusedOptionsAreNamedAsWritten).
TEST(CommandLine, OptionsWrittenWithoutBlanks)
{
    const auto Taken = [](const std::string& cl) {
        TCommandLine p;
        const std::string message = Parse(cl, p);
        return message + "|" + p.GetWorkingDirectory() + "|" + std::to_string(p.GetIPCMethod()) + "|" +
               std::to_string(p.IsVisible()) + "|" + p.GetPassword() + "|" + std::to_string(p.GetLogMode()) +
               "|" + p.GetLogName() + "|" + p.GetTitle() + "|" + std::to_string(p.GetRequestMode());
    };
    struct {
        std::string compact;
        std::string spaced;
    } const good[] = {
        {"/d\\work\\/i3/v-", "/d\\work\\ /i3 /v-"},
        {"/i3/v-/d\\work\\", "/i3 /v- /d\\work\\"},
        {"/d C:\\my jobs\\/pw1234/lm1", "/d C:\\my jobs\\ /pw1234 /lm1"},
        {"/lm1/lsC:\\log\\c.log/d\\w/i3", "/lm1 /lsC:\\log\\c.log /d\\w /i3"},
        {"/d\\w\\/TitleSite A/v-", "/d\\w\\ /TitleSite A /v-"},
        {"/i1/wh5/rm2/d\\w", "/i1 /wh5 /rm2 /d\\w"},
    };
    for (const auto& c : good) {
        EXPECT_EQ(Taken(c.compact), Taken(c.spaced)) << c.compact;
        TCommandLine p;
        EXPECT_EQ(Parse(c.compact, p), "") << c.compact;
    }
    const std::string slash =
        "the working directory is written with \"/\", where an option's value ends; the "
        "suite's form writes it with \"\\\": ";
    struct {
        std::string cl;
        std::string refused;
        std::string message;
    } const refused[] = {
        {"/d/home/tech/job/", "/d/home/tech/job/", slash + "'/d\\home\\tech\\job\\'"},
        {"/d/home/tech/job//i3/v-", "/d/home/tech/job/", slash + "'/d\\home\\tech\\job\\'"},
        {"/d\\work\\/jobs/i3/v-", "/d\\work\\/jobs/i3/v-", slash + "'/d\\work\\\\jobs\\i3\\v-'"},
        {"/d\\work\\/jobs//i3/v-", "/d\\work\\/jobs/", slash + "'/d\\work\\\\jobs\\'"},
        // A path from the root, whatever names its folders begin with.
        {"/d/var/log/ /i3", "/d/var/log/", slash + "'/d\\var\\log\\'"},
    };
    for (const auto& c : refused) {
        TCommandLine p;
        EXPECT_EQ(Parse(c.cl, p), c.message) << c.cl;
        EXPECT_EQ(p.GetRefusedOption(), c.refused) << c.cl;
    }
}

// A value may hold another option's name ("/data", "/pwq.log", a password
// with "/d" in it): each line is either read as its writer meant or refused
// naming the option, and none takes a password, a working folder or a log
// file from another option's value.  No message, the start folder's
// included, shows a part of a "/pw" value.
TEST(CommandLine, ValuesAreNeverTakenForAnotherOption)
{
    const std::string unknown = "unknown option (Corvane --help lists them)";
    const std::string behind = "/pw holds no \"/\": the ";
    const std::string none = " does not exist";
    struct {
        std::string cl;
        std::string message; // "" when the line is read
        std::string refused;
        std::vector<std::string> secrets = {}; // texts a refusal may not show
        // What a line read sets; its message is the start folder's.
        std::string folder = "", password = "", log = "Corvane.log";
    } const cases[] = {
        {"/d\\jobs\\parent/data /i3", "/d is given twice: '/d\\jobs\\parent' and '/data'", "/data"},
        {"/lm1 /lslogs/daily.log /d\\jobs\\job\\ /i3",
         "/d is given twice: '/daily.log' and '/d\\jobs\\job\\'", "/d\\jobs\\job\\"},
        // A value ends at the next "/": a password and the option behind
        // it, a text option and the password behind it, are two options.
        {"/d\\w\\ /i3 /v- /lm1 /lsj7/pwq.log",
         "Working directory \\w\\" + none,
         "",
         {},
         "\\w\\",
         "q.log",
         "j7"},
        {"/d\\jobs/pwKq7 /i3", "Working directory \\jobs" + none, "", {}, "\\jobs\\", "Kq7"},
        {"/TitleSite/pwKq7 /d\\w", "Working directory \\w" + none, "", {}, "\\w\\", "Kq7"},
        {"/TitleA/pwB /d\\w", "Working directory \\w" + none, "", {}, "\\w\\", "B"},
        {"/i3 /pwKq7/dZx9", "Working directory Zx9" + none, "", {}, "Zx9\\", "Kq7"},
        {"/pw1234/d\\w\\", "Working directory \\w\\" + none, "", {}, "\\w\\", "1234"},
        {"/pwKq7/lsZx9 /d\\w", "Working directory \\w" + none, "", {}, "\\w\\", "Kq7", "Zx9"},
        {"/lsC:\\log\\c.log/pw1234 /d\\w",
         "Working directory \\w" + none,
         "",
         {},
         "\\w\\",
         "1234",
         "C:\\log\\c.log"},
        // Refused right behind the password: the password is named, and
        // nothing of what may be its is shown.
        {"/i3 /d\\x\\ /pwabc/def",
         behind + "/d written right behind the password is given twice: '/d\\x\\' and that one",
         "/pw*******",
         {"abc", "def"}},
        {"/i3 /pwabc/def /d\\x\\",
         behind + "/d written right behind the password is given twice: that one and '/d\\x\\'",
         "/d\\x\\",
         {"abc", "def"}},
        {"/i3 /d\\x\\ /pwab/c",
         behind + "/c written right behind the password is refused: Invalid autoclose timeout",
         "/pw****",
         {"ab/"}},
        // A "/" that no option's name follows, glued or not.
        {"/dwork /i3/rn3", unknown, "/rn3"},
        {"/dwork /i3 /rn3", unknown, "/rn3"},
        {"/dwork /i3/rn3/v-", unknown, "/rn3"},
        {"/dwork /i3/PWKq7", unknown, "/PW***", {"Kq7"}},
        // Read as written: a folder's closing "\" ends it, a switch or a
        // number cannot hold a "/", and blanks part what they part.
        {"/d\\jobs\\/pwKq7 /i3", "Working directory \\jobs\\" + none, "", {}, "\\jobs\\", "Kq7"},
        {"/i3/pwKq7 /d\\w", "Working directory \\w" + none, "", {}, "\\w\\", "Kq7"},
        {"/pwKq7/v- /d\\w", "Working directory \\w" + none, "", {}, "\\w\\", "Kq7"},
        {"/i3 /pwKq7 /dZx9", "Working directory Zx9" + none, "", {}, "Zx9\\", "Kq7"},
        {"/lm1/lsC:\\log\\c.log/d\\w/i3",
         "Working directory \\w" + none,
         "",
         {},
         "\\w\\",
         "",
         "C:\\log\\c.log"},
        {"/d C:\\my jobs\\/pw1234/lm1",
         "Working directory  C:\\my jobs\\" + none,
         "",
         {},
         " C:\\my jobs\\",
         "1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cl);
        TCommandLine p;
        std::string message = Parse(c.cl, p);
        if (message.empty()) {
            EXPECT_EQ(p.GetWorkingDirectory(), c.folder);
            EXPECT_EQ(p.GetPassword(), c.password);
            EXPECT_EQ(p.GetLogName(), c.log);
            try {
                CheckStartFolder(p);
            } catch (const Sysutils::Exception& e) {
                message = e.Message;
            }
            if (!c.password.empty()) {
                EXPECT_EQ(message.find(c.password), std::string::npos);
            }
        }
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(p.GetRefusedOption(), c.refused);
        for (const std::string& secret : c.secrets) {
            EXPECT_EQ(message.find(secret), std::string::npos) << secret;
            EXPECT_EQ(p.GetRefusedOption().find(secret), std::string::npos) << secret;
        }
    }
}

// The one table of the options: each is known to the parse (never refused as
// unknown) and listed by "--help".
TEST(CommandLine, EveryOptionIsKnownAndListed)
{
    const std::string help = TCommandLine::OptionsHelp();
    ASSERT_EQ(TCommandLine::Options().size(), 27u);
    for (const TCommandLine::Option& option : TCommandLine::Options()) {
        TCommandLine p;
        EXPECT_NE(Parse(std::string(option.name) + " /d\\w", p), "unknown option (Corvane --help lists them)")
            << option.name;
        EXPECT_NE(help.find(std::string("  ") + option.usage + " "), std::string::npos) << option.name;
    }
}

TEST(CommandLine, ValueRule)
{
    EXPECT_EQ(TCommandLine::GetOptionValue("/d C:\\a b \t /v+", 3), " C:\\a b");
    EXPECT_EQ(TCommandLine::GetOptionValue("/v+", 3), "+");
    EXPECT_EQ(TCommandLine::GetOptionValue("/v", 3), "");
    EXPECT_EQ(TCommandLine::GetOptionValue("/v", 9), "");
}

TEST(CommandLine, SettersOfTheSuiteOrders)
{
    TCommandLine p;
    ASSERT_EQ(Parse("/d\\w", p), "");
    p.SetTechnicianMode();
    EXPECT_TRUE(p.GetTechnicianMode());
    EXPECT_FALSE(p.IsPasswordFromRequestFile());
    p.SetPassword("abc");
    EXPECT_EQ(p.GetPassword(), "abc");
    EXPECT_FALSE(p.GetTechnicianMode());
    p.SetWorkingDirectory("C:\\new");
    EXPECT_EQ(p.GetWorkingDirectory(), "C:\\new\\");
}

class PipeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = m_tmp.Path();
        path = dir + "/pipes.ini";
        // Option values end at the next "/", so the suite writes paths with
        // backslashes.
        option = Backslashed(path);
    }
    static std::string Backslashed(std::string s)
    {
        for (char& c : s)
            if (c == '/')
                c = '\\';
        return s;
    }

    // The profile structure encoding, written here from its description:
    // two upper-case hex digits per byte, then the byte sum modulo 256.
    static std::string Encode(const uint8_t* b, size_t n, int checksumDelta = 0)
    {
        std::string t;
        char h[3];
        unsigned sum = 0;
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(h, sizeof h, "%02X", b[i]);
            t += h;
            sum += b[i];
        }
        std::snprintf(h, sizeof h, "%02X", (sum + checksumDelta) & 0xFF);
        return t + h;
    }
    void Write(const std::string& value)
    {
        std::ofstream f(path);
        f << "[Other]\r\nHandles=00\r\n[Pipe]\r\nHandles=" << value << "\r\n";
    }
    corvane::test::TempDir m_tmp; // removed with its files after TearDown
    std::string dir, path, option;
};

TEST_F(PipeFile, SetsProcessAndHandlesOverTheOptions)
{
    uint8_t rec[16] = {0x39, 0x30, 0, 0, 9, 0, 0, 0, 0x0A, 1, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
    Write(Encode(rec, 16));
    TCommandLine p;
    ASSERT_EQ(Parse("/i4 /pi55 /pa1 /pr2 /rm3 /pf" + option, p), "");
    EXPECT_EQ(p.GetParentProcessId(), 12345);
    EXPECT_EQ(p.GetAnswerPipe(), 9);
    EXPECT_EQ(p.GetRequestPipe(), 266);
}

TEST_F(PipeFile, BadRecordsGiveTheMessageWithTheError)
{
    uint8_t rec[16] = {1, 2, 3};
    struct {
        std::string value;
        unsigned error;
    } const cases[] = {
        {Encode(rec, 16, 1), 13},             // checksum
        {Encode(rec, 15), 24},                // too short
        {Encode(rec, 16) + "00", 24},         // too long
        {"G" + Encode(rec, 16).substr(1), 13} // not hex
    };
    for (const auto& c : cases) {
        Write(c.value);
        TCommandLine p;
        EXPECT_EQ(Parse("/i4 /rm3 /pf" + option, p), "/pf Cannot get pipe handles from " + option +
                                                         " (OS error " + std::to_string(c.error) + ")")
            << c.value;
    }
    TCommandLine p;
    std::string none = Backslashed(dir + "/none.ini");
    EXPECT_EQ(Parse("/i4 /rm3 /pf" + none, p), "/pf Cannot get pipe handles from " + none + " (OS error 2)");
}
