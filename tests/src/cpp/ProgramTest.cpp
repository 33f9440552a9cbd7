// The program Corvane as the suite starts it: start failures with their
// messages and exit codes, and the window-message mode played by the suite
// stand-in tools/suite_winmsg.py over the datagram windows.
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::vector<std::vector<long>> received; // message, wParam, lParam, ms
    int exitCode = -1000;
    long exitMs = -1;                // when the program had ended (as the suite tool counts)
    std::vector<std::string> frames; // bodies (hex) read from the answer pipe
    std::vector<long> frameMs;       // when each frame of "frame" lines arrived
};

using corvane::test::Quote;

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = m_tmp.Path();
        std::ofstream reg(dir + "/HKEY_LOCAL_MACHINE.reg");
        reg << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Harl\\Sorrel\\LOG]\r\n"
               "\"CORVANE\"=\"EWXIDd\"\r\n";
        reg.close();
        env = "CORVANE_RUNTIME_DIR=" + Quote(dir + "/run") + " CORVANE_REGISTRY_DIR=" + Quote(dir) +
              " CORVANE_DEBUG_OUTPUT=" + Quote(dir + "/trace.txt") + " ";
        ::mkdir((dir + "/work").c_str(), 0700);
        // Option values end at "/", so the suite writes folders with "\".
        work = dir + "/work";
        for (char& c : work)
            if (c == '/')
                c = '\\';
    }

    std::string Corvane() const { return std::string(CORVANE_BINARY_DIR) + "/bin/Corvane"; }
    // An order (the recorder's clock over TCP) in the working folder.
    void WriteClockOrder()
    {
        corvane::test::WriteFile(dir + "/work/corvane.req",
                                 "[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=17\n"
                                 "DeviceType=2\n[ConnectionParam]\nAccessType=0\nIPAddress=127.0.0.1\n"
                                 "[General]\nNbRequest=1\n[Request1]\nRequestType=7\n");
    }

    Outcome Shell(const std::string& cmd)
    {
        Outcome r;
        FILE* p = ::popen((env + cmd + " 2>&1").c_str(), "r");
        char buf[4096];
        size_t n;
        while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
            r.out.append(buf, n);
        r.status = p ? ::pclose(p) : -1;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream ls(line);
            std::string word;
            ls >> word;
            if (word == "recv") {
                std::vector<long> v(4);
                ls >> v[0] >> v[1] >> v[2] >> v[3];
                r.received.push_back(v);
            } else if (word == "exit") {
                ls >> r.exitCode >> r.exitMs;
            }
        }
        return r;
    }
    Outcome Suite(const std::string& options, const std::string& steps)
    {
        return Shell(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/suite_winmsg.py " +
                     Quote(Corvane()) + " " + Quote(options) + " " + steps);
    }
    Outcome Pipes(const std::string& options, const std::string& steps, bool pipeFile = false)
    {
        std::string pf = pipeFile ? "--pf " + Quote(dir + "/pipes.ini") + " " : std::string();
        Outcome r = Shell(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/suite_pipes.py " +
                          pf + Quote(Corvane()) + " " + Quote(options) + " " + steps);
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream ls(line);
            std::string word, hex;
            ls >> word >> hex;
            if (word == "frame" || word == "bytes") {
                long ms = -1;
                ls >> ms;
                r.frames.push_back(hex);
                r.frameMs.push_back(ms);
            }
        }
        return r;
    }
    // The pipe suite's steps of one order in the folder, answered, then the
    // shutdown.
    static std::string OrderSteps(const std::string& folder)
    {
        std::string hex;
        for (char c : folder) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(c));
            hex += h;
        }
        return "expect 0600140000000000 frame 1500" + hex + "00 recv 22 frame 0100 exit";
    }
    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    }
    std::string Trace()
    {
        std::ifstream f(dir + "/trace.txt");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static std::vector<long> Codes(const Outcome& r)
    {
        std::vector<long> c;
        for (auto& m : r.received)
            c.push_back(m[1]);
        return c;
    }

    corvane::test::TempDir m_tmp; // removed with its files after TearDown
    std::string dir, env, work;
};

} // namespace

TEST_F(Program, BadStartsPrintTheMessageAndFail)
{
    // An order is waiting in the folder: none of these starts may run it.
    const std::string folder = dir + "/work/";
    WriteClockOrder();
    const std::string order = Quote("/d" + work + "\\") + " /i3 /v-";
    struct {
        std::string args;
        std::string message;
    } const cases[] = {
        // Every line on the standard error begins with the program's name;
        // no argument at all is answered with the usage.
        {"", "Corvane: Working directory not defined, first request file not found.\nCorvane: usage: Corvane "
             "/dFOLDER [/rm1|/rm2|/rm3] [/i1|/i2|/i3|/i4] [options] (Corvane --help)"},
        {"'/rm1'", "Corvane: Working directory not defined, first request file not found."},
        {"'/lm4'", "Corvane: /lm4: /lm invalid parameter"},
        {"'/i1' '/rm3'", "Corvane: Callback Window Handle requested when WINDOWS MESSAGE IPC specified"},
        {"'/ix'", "Corvane: /ix: 'x' is not a valid integer value"},
        // The folder written the Linux way: the suite's form shown.
        {Quote("/d" + folder) + " /i3 /v-",
         "Corvane: /d" + folder +
             ": the working directory is written with \"/\", where an "
             "option's value ends; the suite's form writes it with \"\\\": '/d" +
             work + "\\'"},
        {"--bogus " + order, "Corvane: unknown option --bogus; usage: Corvane /dFOLDER [/rm1|/rm2|/rm3] "
                             "[/i1|/i2|/i3|/i4] [options] (Corvane --help)"},
        {"/bogus " + order, "Corvane: /bogus: unknown option (Corvane --help lists them)"},
        {"/i9 " + Quote("/d" + work + "\\") + " /v-", "Corvane: /i9: /i invalid parameter"},
        // The password is not shown.
        {"/pwsecret1234 " + order, "Corvane: /pw**********: /pw Password too long"},
        // Nor where its "/pw" stands inside another option or word.
        {"'/dC:/jobs/pwKq7Zx9'", "Corvane: /dC:/jobs/pw******: the working directory is written with \"/\", "
                                 "where an option's value ends; the suite's form writes it with \"\\\": "
                                 "'/dC:\\jobs\\pw******'"},
        {"'x/pwKq7' '/d C:\\jobs'", "Corvane: x/pw***: not an option: options begin with \"/\""},
        // An option refused right behind the password names the password.
        {"'/pwKq7/cZx9' " + order,
         "Corvane: /pw********: /pw holds no \"/\": the /c written right behind the "
         "password is refused: Invalid autoclose timeout"},
        // No option's value is taken from another's: an option given twice,
        // also right behind the password, a misspelt option glued behind
        // another.
        {Quote("/d" + work + "/data") + " /i3 /v-",
         "Corvane: /data: /d is given twice: '/d" + work + "' and '/data'"},
        {"/lm1 /lslogs/daily.log " + order,
         "Corvane: /d" + work + "\\: /d is given twice: '/daily.log' and '/d" + work + "\\'"},
        {order + " /pwKq7/dZx9", "Corvane: /pw********: /pw holds no \"/\": the /d written right behind the "
                                 "password is given twice: '/d" +
                                     work + "\\' and that one"},
        {Quote("/d" + work + "\\") + " /i3/rn3 /v-",
         "Corvane: /rn3: unknown option (Corvane --help lists them)"},
    };
    for (const auto& c : cases) {
        Outcome r = Shell(Quote(Corvane()) + " " + c.args);
        EXPECT_EQ(r.out, c.message + "\n") << c.args;
        ASSERT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(WEXITSTATUS(r.status), 1) << c.args;
    }
    // The trace saw the entry before the failure, and no order began.
    const std::string trace = Trace();
    EXPECT_NE(trace.find("Corvane:WinMain"), std::string::npos);
    EXPECT_EQ(trace.find("Start transaction"), std::string::npos) << trace;
    EXPECT_FALSE(std::filesystem::exists(folder + "corvane.rsp"));
    EXPECT_FALSE(std::filesystem::exists(folder + "~corvane.lock"));
}

TEST_F(Program, SharedEventLogWithoutItsOwnerEndsTheStart)
{
    Outcome r = Shell(Quote(Corvane()) + " '/lm2' '/ls" + work + "\\events.log' '/d" + work + "'");
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_FALSE(r.out.empty());
}

TEST_F(Program, RequestModeZeroRunsTheOrderAndCloses)
{
    Outcome r = Suite("/v- /pwsecret12 /d" + work, "recv 20 recv 22 recv 48 exit");
    // The stand-in splits the options as a shell does, so the folder loses
    // its "\" and names none: the order finds no request file and no response
    // file can be written.
    EXPECT_EQ(r.exitCode, 101) << r.out;
    // The alive timer's first tick comes after 1 ms, while the link may run.
    std::vector<std::vector<long>> m;
    for (auto& x : r.received)
        if (x[1] != 38)
            m.push_back(x);
    ASSERT_EQ(m.size(), 3u) << r.out;
    EXPECT_EQ(m[0][1], 20);
    EXPECT_EQ(m[1][1], 22);
    EXPECT_EQ(m[2][1], 48);
    for (auto& x : r.received)
        EXPECT_EQ(x[0], 1024); // the callback message
    EXPECT_EQ(m[1][2], 2);     // no request file in the working directory: "File not found"
    // The started code carries Corvane's window, which names its process.
    EXPECT_GT(m[0][2] >> 8, 0);
    std::string trace = Trace();
    EXPECT_NE(trace.find("Start transaction"), std::string::npos);
    EXPECT_EQ(trace.find("secret12"), std::string::npos) << "the password reached the trace";
}

TEST_F(Program, AliveEveryFourSecondsAndShutdownOrder)
{
    Outcome r = Suite("/v- /rm3", "recv 20 recv 38 send 1 exit");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ASSERT_EQ(Codes(r), (std::vector<long>{20, 38})) << r.out;
    EXPECT_EQ(r.received[1][2], 0);                       // no link thread: state 0
    EXPECT_GE(r.received[1][3] - r.received[0][3], 3500); // the first tick after 4000 ms
}

TEST_F(Program, ShutdownOrderOnlyHidesWithManualExit)
{
    Outcome r = Suite("/rm3 /e+", "recv 20 send 1 running 400 kill");
    EXPECT_NE(r.out.find("running"), std::string::npos) << r.out;
}

TEST_F(Program, IdleProgramClosesAfterTheAutoCloseTime)
{
    Outcome r = Suite("/v- /rm2 /c300 /d" + work, "recv 20 exit");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Codes(r), (std::vector<long>{20})) << r.out;
}

TEST_F(Program, OrdersAsWindowMessagesAndCopiedXml)
{
    std::string request = "'<SorrelLinkActionRequest MessageGUID=\"{01234567-89AB-CDEF-0123-"
                          "456789ABCDEF}\" WorkingDir=\"" +
                          work + "\"/>'";
    Outcome r = Suite("/v- /rm3", "recv 20 send 21 recv 22 recv 48 copydata " + request +
                                      " recv 22 recv 48 copydata '<Shutdown/>' exit");
    EXPECT_EQ(r.exitCode, 1) << r.out; // the folder holds no request file
    EXPECT_EQ(Codes(r), (std::vector<long>{20, 22, 48, 22, 48})) << r.out;
    EXPECT_NE(Trace().find("Receive sorrel_SORRELLINK_ACTION_REQUEST"), std::string::npos);
}

TEST_F(Program, PipesStartedAliveAndShutdownFrame)
{
    Outcome r = Pipes("/v- /rm3", "expect 0600140000000000 recv 38 recv 38 frame 0100 exit");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ASSERT_EQ(r.frames.size(), 3u) << r.out;
    EXPECT_EQ(r.frames[1], "260000000000"); // alive, state 0
    EXPECT_EQ(r.frames[2], "260000000000");
    // The alive frames come one alive time (4000 ms) apart.
    EXPECT_GE(r.frameMs[2] - r.frameMs[1], 3500) << r.out;
    EXPECT_GE(r.frameMs[1], 3500) << r.out;
}

TEST_F(Program, PipeFramesOfBadLengthAreLoggedAndSkipped)
{
    std::string over = "2c01" + std::string(600, '4'); // announces 300 bytes, sends them
    Outcome r =
        Pipes("/v- /rm3", "expect 0600140000000000 raw 0000 raw " + over + " frame 2e00 frame 0100 exit");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Count(Trace(), "50207"), 2u);
    // The order after them (46, abort) still came through whole.
    EXPECT_EQ(Count(Trace(), "50401"), 0u);
}

TEST_F(Program, SuiteStandInPassesTheOptionsAsGiven)
{
    // A program that shows its arguments: folders written with "\" keep
    // their separators, a quoted option keeps its blank.
    const struct {
        const char* options;
        const char* shown;
    } cases[] = {
        {R"(/v- /dC:\work\data\)", R"( /v- /dC:\work\data\)"},
        {R"(/v- "/fA B\c" /rm3)", R"( /v- /fA B\c /rm3)"},
        {R"(  /x\\y  )", R"( /x\\y)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Outcome r = Shell(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                          "/tools/suite_pipes.py /bin/echo " + Quote(c.options) + " exit");
        EXPECT_NE(r.out.find(std::string(c.shown) + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("exit 0 "), std::string::npos) << r.out;
    }
}

TEST_F(Program, PipeFileAndAnOrderWithItsAnswer)
{
    std::string dirHex;
    for (char c : work + "\\") {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(c));
        dirHex += h;
    }
    Outcome r =
        Pipes("/v- /rm3",
              "expect 0600140000000000 frame 1500" + dirHex + "00 recv 22 recv 48 frame 0100 exit", true);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    ASSERT_GE(r.frames.size(), 3u) << r.out;
    EXPECT_EQ(r.frames[1], "160002000000"); // 22 with 2, "File not found": no request file
    EXPECT_EQ(r.frames[2], "300000000000"); // 48
}

// Orders over the pipes whose working folders (as the suite writes them,
// with "\" and the closing one) come up to the body's limit and beyond it:
// each gets 22 and then 48.  A folder the body carries runs its order (no
// request file there: 22 with 2, "File not found", and its response file);
// a longer one is refused with "Bad command length" (204) naming the limit,
// and the program goes on with the next order.
TEST_F(Program, PipeOrdersOfEveryFolderLengthAreAnswered)
{
    struct {
        size_t length;
        std::string answer; // frame 22
    } const cases[] = {{196, "160002000000"},
                       {197, "160002000000"},
                       {198, "1600cc000000"},
                       {230, "1600cc000000"},
                       {196, "160002000000"}};
    std::string steps = "expect 0600140000000000";
    std::vector<std::string> expected, folders;
    for (const auto& c : cases) {
        const std::string base = dir + "/";
        const std::string folder = base + std::string(c.length - base.size() - 1, 'f');
        ASSERT_TRUE(std::filesystem::create_directories(folder) || std::filesystem::exists(folder));
        folders.push_back(folder);
        std::string text = folder + "/", hex;
        for (char& ch : text)
            if (ch == '/')
                ch = '\\';
        ASSERT_EQ(text.size(), c.length);
        for (char ch : text) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(ch));
            hex += h;
        }
        steps += " frame 1500" + hex + "00 recv 22 recv 48";
        expected.push_back(c.answer);
        expected.push_back("300000000000");
    }
    Outcome r = Pipes("/v- /rm3", steps + " frame 0100 exit");
    std::vector<std::string> answers; // the frames but the first (20) and the alive ones (38)
    for (size_t i = 1; i < r.frames.size(); ++i)
        if (r.frames[i].rfind("2600", 0) != 0)
            answers.push_back(r.frames[i]);
    EXPECT_EQ(answers, expected) << r.out;
    EXPECT_EQ(r.exitCode, 1) << r.out; // the last order's: no request file
    for (size_t i : {0, 1})
        EXPECT_TRUE(std::filesystem::exists(folders[i] + "/corvane.rsp")) << cases[i].length;
    for (size_t i : {2, 3})
        EXPECT_FALSE(std::filesystem::exists(folders[i] + "/corvane.rsp")) << cases[i].length;
    const std::string trace = Trace();
    EXPECT_NE(trace.find("working directory of 198 characters, at most 197"), std::string::npos) << trace;
    EXPECT_NE(trace.find("working directory of 230 characters, at most 197"), std::string::npos) << trace;
}

TEST_F(Program, PasswordLeavesNoTraceInTheCommandLineOrAnySink)
{
    const std::string password = "Qz7Xk2vW";
    std::string dirHex;
    for (char c : work + "\\") {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(c));
        dirHex += h;
    }
    // A whole run (start, an order with its answer, shut-down) in the test's
    // folder, so that every file the program writes lands below it.
    std::string pf = "--pf " + Quote(dir + "/pipes.ini") + " ";
    Outcome r =
        Shell("env -C " + Quote(dir) + " " + CORVANE_PYTHON + " " + CORVANE_SOURCE_DIR +
              "/tools/suite_pipes.py " + pf + Quote(Corvane()) + " " + Quote("/v- /rm3 /pw" + password + "") +
              " expect 0600140000000000 cmdline frame 1500" + dirHex + "00 recv 22 recv 48 frame 0100 exit");
    EXPECT_EQ(r.exitCode, 1) << r.out; // the folder holds no request file
    size_t at = r.out.find("cmdline ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string hex = r.out.substr(at + 8, r.out.find('\n', at) - at - 8);
    std::string cmdline;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        cmdline += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_NE(cmdline.find("/pw"), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("/rm3"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(password), std::string::npos) << cmdline;
    // Every sink: the trace, the event log, the transaction log, the
    // response file, the runtime folder, whatever else was written.
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        std::ifstream f(entry.path(), std::ios::binary);
        std::stringstream content;
        content << f.rdbuf();
        EXPECT_EQ(content.str().find(password), std::string::npos) << entry.path();
    }
    EXPECT_GE(files, 3u);
    EXPECT_NE(r.out.find("frame 1600"), std::string::npos) << r.out; // the order's answer (22)
    EXPECT_NE(Trace().find("Corvane:WinMain"), std::string::npos);
    EXPECT_EQ(r.out.find(password), std::string::npos) << r.out;
}

TEST_F(Program, PipesOfAProcessThatIsGoneSendNothing)
{
    // A process id that cannot belong to a live process.  The program is
    // watched until its trace holds the failure (20 s at most), then a little
    // longer: it must still be running.
    Outcome r = Shell(
        std::string(CORVANE_PYTHON) + " -c " +
        Quote("import os,subprocess,sys,time\n"
              "p=subprocess.Popen([sys.argv[1],'/i4','/pi4194305','/pa1','/pr0','/rm3','/v-'])\n"
              "def logged():\n"
              "    try:\n"
              "        return '50202' in open(os.environ['CORVANE_DEBUG_OUTPUT'],errors='replace').read()\n"
              "    except OSError:\n"
              "        return False\n"
              "end=time.monotonic()+20\n"
              "while p.poll() is None and not logged() and time.monotonic()<end:\n"
              "    time.sleep(0.05)\n"
              "time.sleep(0.3)\n"
              "print('alive' if p.poll() is None else 'ended')\n"
              "p.kill()\n") +
        " " + Quote(Corvane()));
    EXPECT_NE(r.out.find("alive"), std::string::npos) << r.out;
    EXPECT_NE(Trace().find("50202"), std::string::npos);
}

namespace {

const char* const kGuid1 = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
const char* const kGuid2 = "{FEDCBA98-7654-3210-FEDC-BA9876543210}";

std::string Request(const char* guid, const std::string& dir)
{
    return "'<SorrelLinkActionRequest MessageGUID=\"" + std::string(guid) + "\" WorkingDir=\"" + dir +
           "\"/>'";
}

std::string Response(const char* guid, int code)
{
    return "'<SorrelLinkActionResponse MessageGUID=\"" + std::string(guid) + "\" ResponseCode=\"" +
           std::to_string(code) + "\"/>'";
}

} // namespace

TEST_F(Program, QueueStartedAnswerWithItsGuidAndShutdown)
{
    Outcome r = Shell(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/suite_queue.py " +
                      Quote(Corvane()) + " '/v- /rm3' expect " + "'<SorrelLinkStarted/>' put " +
                      Request(kGuid1, work) + " expect " + Response(kGuid1, 2) + " put '<Shutdown/>' exit");
    // The folder holds no request file: "File not found", and the exit
    // status of a failed order.
    EXPECT_NE(r.out.find("exit 1"), std::string::npos) << r.out;
    // The texts put on the suite's queue, exactly as written (the server in
    // tools/ hands them on re-serialised, so the trace shows them).
    std::string trace = Trace();
    EXPECT_NE(trace.find("Message sent :<SorrelLinkStarted/>\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Message sent :<SorrelLinkActionResponse MessageGUID=\"" + std::string(kGuid1) +
                         "\" ResponseCode=\"2\"/>\n"),
              std::string::npos)
        << trace;
}

// A message that does not read is reported and the reader goes on.
TEST_F(Program, QueueAnswersKeepTheGuidOfTheirOwnRequest)
{
    Outcome r = Shell(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/suite_queue.py " +
                      Quote(Corvane()) + " '/v- /rm3' expect " +
                      "'<SorrelLinkStarted/>' put '<SorrelLinkActionRequest MessageGUID=' put " +
                      Request(kGuid1, work) + " put " + Request(kGuid2, work) + " expect " +
                      Response(kGuid1, 2) + " expect " + Response(kGuid2, 2) + " put '<Shutdown/>' exit");
    EXPECT_NE(r.out.find("exit 1"), std::string::npos) << r.out; // no request file
    EXPECT_EQ(Count(Trace(), ":50401"), 1u);
}

TEST_F(Program, QueueReadsThatKeepFailingAreLoggedOnce)
{
    // The server drops the connection at every read of the own queue; the
    // suite waits until the reader has failed twice and looks that the
    // program still runs.
    Outcome r = Shell(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                      "/tools/suite_queue.py --server-arg --fault --server-arg close-on-command "
                      "--server-arg --fault-command --server-arg GetMessage " +
                      Quote(Corvane()) + " '/v- /rm3' await " + Quote(dir + "/trace.txt") +
                      " 'TIPC_HopperReadThread::Execute() : ' 2 60000 wait 200");
    EXPECT_NE(r.out.find("seen"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("running"), std::string::npos) << r.out;
    std::string trace = Trace();
    EXPECT_GE(Count(trace, "TIPC_HopperReadThread::Execute() : "), 2u) << trace;
    EXPECT_EQ(Count(trace, ":50302"), 1u) << trace;
}

TEST_F(Program, QueueServerRestartedWhileRunningIsReachedAgain)
{
    Outcome r = Shell(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/suite_queue.py " +
                      Quote(Corvane()) + " '/v- /rm3' expect " + "'<SorrelLinkStarted/>' restart put " +
                      Request(kGuid1, work) + " get put '<Shutdown/>' exit");
    EXPECT_NE(r.out.find("restarted"), std::string::npos) << r.out;
    // The answer to the order put after the restart reaches the suite.
    EXPECT_NE(r.out.find("msg <SorrelLinkActionResponse MessageGUID=\"" + std::string(kGuid1)),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.exitCode, 1) << r.out; // the order found no request file
    std::string trace = Trace();
    // The loss is logged once, the recovery traced once.
    EXPECT_EQ(Count(trace, ":50302"), 1u) << trace;
    EXPECT_EQ(Count(trace, "the queue is read again"), 1u) << trace;
}

TEST_F(Program, TeardownWithASilentQueueServerEndsWithinItsBound)
{
    // The server takes the connections and then answers nothing; the
    // program closes by itself after 1 s and must not wait on it for ever.
    Outcome r =
        Shell(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/suite_queue.py " +
              Quote(Corvane()) + " '/v- /rm3 /c1000' expect " + "'<SorrelLinkStarted/>' silence exit");
    EXPECT_NE(r.out.find("silent"), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_GE(r.exitMs, 0) << r.out;
    // The close, the teardown's bound, and a margin for a loaded machine.
    EXPECT_LT(r.exitMs, 1000 + 3000 + 6000) << r.out;
}

TEST_F(Program, TeardownWithASilentPipeSuiteEndsWithinItsBound)
{
    // The suite neither reads nor writes; the program closes by itself.
    Outcome r = Pipes("/v- /rm3 /c1500", "exit");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_GE(r.exitMs, 1400) << r.out;
    EXPECT_LT(r.exitMs, 1500 + 2000 + 3000) << r.out;
}

TEST_F(Program, QueueThatExistsAlreadyEndsTheStartSilently)
{
    Outcome r = Shell(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                      "/tools/suite_queue.py --precreate " + Quote(Corvane()) + " '/v- /rm3' nomsg 300 exit");
    EXPECT_NE(r.out.find("nomsg"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exit 1"), std::string::npos) << r.out;
    EXPECT_NE(Trace().find("Fatal error while creating Corvane form"), std::string::npos);
}

TEST_F(Program, WindowThatCannotBeReachedEndsTheStart)
{
    // A runtime folder whose socket paths do not fit a socket address.
    std::string longDir = dir + "/" + std::string(120, 'r');
    Outcome r = Shell("CORVANE_RUNTIME_DIR=" + Quote(longDir) + " " + Quote(Corvane()) +
                      " '/i1' '/wh777' '/rm3' '/v-'");
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_NE(Trace().find("Fatal error while creating Corvane form"), std::string::npos);
}

TEST_F(Program, EveryOrderEndsWithAFailureInTheResponseFile)
{
    // The working directory comes with the order, where "/" may stand.
    std::string folder = dir + "/work/";
    Outcome r = Pipes("/v- /rm3", OrderSteps(folder));
    // Under the suite only the exit status tells more: nothing on the
    // standard error.
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(r.out.find("Corvane: "), std::string::npos) << r.out;
    std::ifstream f(folder + "corvane.rsp", std::ios::binary);
    ASSERT_TRUE(f.good()) << r.out;
    std::string rsp((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(rsp.size(), 136u);
    auto i32 = [&](size_t off) {
        return static_cast<int32_t>(static_cast<uint8_t>(rsp[off]) | static_cast<uint8_t>(rsp[off + 1]) << 8 |
                                    static_cast<uint8_t>(rsp[off + 2]) << 16 |
                                    static_cast<uint32_t>(static_cast<uint8_t>(rsp[off + 3])) << 24);
    };
    EXPECT_EQ(std::string(rsp.c_str()), "link Result");
    EXPECT_EQ(i32(20), 1);
    EXPECT_EQ(i32(32), 1); // the order failed as a whole
    EXPECT_EQ(i32(36), 2); // the folder holds no request file: "File not found"
    EXPECT_EQ(i32(40), 50807);
    EXPECT_EQ(std::string(rsp.c_str() + 44), "File not found: no request file corvane.req");
    EXPECT_EQ(i32(132), 0); // no request ran
}

// Started by hand (no IPC, the README's one-order command), a program that
// cannot do its job says why in one line on its standard error and ends
// with a status that is not 0.
TEST_F(Program, StartedByHandSaysWhyItCannotDoItsJob)
{
    const std::string folder = dir + "/work/";
    // An order of a recorder called over TCP that names no address.
    const std::string noAddress = "[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=17\n"
                                  "DeviceType=2\n[ConnectionParam]\nAccessType=0\n[General]\nNbRequest=1\n"
                                  "[Request1]\nRequestType=7\n";
    // A recorder asked without a password is warned of before the link.
    const std::string noPassword = "Corvane: warning: /.*/work/corvane\\.req: \\[ConnectionParam\\] Password "
                                   "missing: the recorder is asked without one\n";
    const auto WithAddress = [](const std::string& file, const std::string& address) {
        return std::regex_replace(file, std::regex("AccessType=0\n"),
                                  "AccessType=0\nIPAddress=" + address + "\n");
    };
    const struct {
        std::string name;
        std::string folderOption; // "\" for "/"
        std::string requestFile;  // written into the folder unless empty
        std::regex line;          // the one line on the standard error
        int status;
    } cases[] = {
        {"missing folder", work + "\\missing\\", "",
         std::regex("Corvane: Working directory \\\\.*\\\\work\\\\missing\\\\ does not exist\n"), 1},
        // Named as the user wrote it.
        {"missing folder written without its last backslash", work + "\\nosuch", "",
         std::regex("Corvane: Working directory \\\\.*\\\\work\\\\nosuch does not exist\n"), 1},
        {"no request file", work + "\\", "",
         std::regex("Corvane: the order /.*/work/corvane\\.req failed: File not found: no request file "
                    "corvane\\.req "
                    "\\(error 50807, code 2\\)\n"),
         1},
        {"failed order", work + "\\", noAddress,
         std::regex(noPassword +
                    "Corvane: the order /.*/work/corvane\\.req failed: Key missing or wrong value in request "
                    "file: IPAddress missing \\(error 52006, code 1042\\)\n"),
         1},
        // An address that is none is the key's error, as a missing one.
        {"address out of range", work + "\\", WithAddress(noAddress, "127.0.0.300"),
         std::regex(noPassword +
                    "Corvane: the order /.*/work/corvane\\.req failed: IPAddress \"127\\.0\\.0\\.300\" is no "
                    "address: a\\.b\\.c\\.d or a host name \\(error 52006, code 1042\\)\n"),
         1},
        {"address with a port", work + "\\", WithAddress(noAddress, "127.0.0.1:20000"),
         std::regex(
             noPassword +
             "Corvane: the order /.*/work/corvane\\.req failed: IPAddress \"127\\.0\\.0\\.1:20000\" is "
             "no address: a\\.b\\.c\\.d or a host name \\(error 52006, code 1042\\)\n"),
         1},
        // A host name is an address (of a Lark or Wren): the link is tried.
        {"host name", work + "\\", WithAddress(noAddress, "localhost"),
         std::regex(noPassword +
                    "Corvane: the order /.*/work/corvane\\.req failed: No TCP/IP connection to Orv: nothing "
                    "listens on localhost:[0-9]+ \\(error 53021, code 1280\\)\n"),
         1},
        // A key written in another section is named where it stands.
        {"address in the device's section", work + "\\",
         std::regex_replace(noAddress, std::regex("DeviceType=2\n"), "DeviceType=1\nIPAddress=127.0.0.1\n"),
         std::regex(
             "Corvane: the order /.*/work/corvane\\.req failed: IPAddress is in \\[Device\\]; it belongs "
             "in \\[ConnectionParam\\] \\(error 52006, code 1042\\)\n"),
         1},
        // A Kite's MMS link takes addresses only.
        {"host name of a Kite", work + "\\",
         std::regex_replace(WithAddress(noAddress, "localhost"), std::regex("DeviceType=2"), "DeviceType=3"),
         std::regex(
             noPassword +
             "Corvane: the order /.*/work/corvane\\.req failed: IPAddress \"localhost\" is no address: "
             "a\\.b\\.c\\.d \\(error 52006, code 1042\\)\n"),
         1},
    };
    for (const auto& c : cases) {
        std::remove((folder + "corvane.req").c_str());
        std::remove((folder + "corvane.rsp").c_str());
        if (!c.requestFile.empty())
            corvane::test::WriteFile(folder + "corvane.req", c.requestFile);
        // (No recorder listens on port 1.)
        Outcome r = Shell("CORVANE_ORV_TCP_PORT=1 " + Quote(Corvane()) + " " + Quote("/d" + c.folderOption) +
                          " /i3 /v-");
        ASSERT_TRUE(WIFEXITED(r.status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(r.status), c.status) << c.name << "\n" << r.out;
        EXPECT_TRUE(std::regex_match(r.out, c.line)) << c.name << "\n" << r.out;
    }
}

// Started by hand, what the event log warns of is also told on the standard
// error, one line each, and the order runs on (to its link, here refused).
TEST_F(Program, StartedByHandTellsTheWarningsOfTheOrder)
{
    corvane::test::WriteFile(
        dir + "/work/corvane.req",
        "[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=17\n"
        "DeviceType=2\nDataDirectry=/tmp/\n[ConnectionParam]\nAccessType=0\n"
        "IPAddress=127.0.0.1\nTimeOut=9\n[General]\nNbRequest=1\n[Request1]\nRequestType=7\n");
    Outcome r =
        Shell("CORVANE_ORV_TCP_PORT=1 " + Quote(Corvane()) + " " + Quote("/d" + work + "\\") + " /i3 /v-");
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.out;
    EXPECT_TRUE(std::regex_match(
        r.out,
        std::regex("Corvane: warning: /.*/work/corvane\\.req: \\[ConnectionParam\\] Password missing: "
                   "the recorder is asked without one\n"
                   "Corvane: warning: /.*/work/corvane\\.req: read by no request: DataDirectry: not a key "
                   "of \\[Device\\]; TimeOut: not a key of \\[ConnectionParam\\]\n"
                   "Corvane: the order /.*/work/corvane\\.req failed: No TCP/IP connection to Orv: .*\n")))
        << r.out;
    // The order ran: its response file names the link's failure.
    EXPECT_TRUE(std::filesystem::exists(dir + "/work/corvane.rsp"));
    // Under the suite the event log alone has them.
    std::remove((dir + "/work/corvane.rsp").c_str());
    env += "CORVANE_ORV_TCP_PORT=1 ";
    Outcome suite = Pipes("/v- /rm3", OrderSteps(dir + "/work/"));
    EXPECT_EQ(suite.exitCode, 1) << suite.out;
    EXPECT_EQ(suite.out.find("Corvane: "), std::string::npos) << suite.out;
    EXPECT_TRUE(std::filesystem::exists(dir + "/work/corvane.rsp"));
}

// By the value rule a value ends at the next "/": the options written
// without blanks between them run the same order as with blanks.
TEST_F(Program, OptionsWrittenWithoutBlanksRunTheSameOrder)
{
    corvane::test::WriteFile(dir + "/work/corvane.req",
                             "[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=17\n"
                             "DeviceType=2\n[ConnectionParam]\nAccessType=0\n[General]\nNbRequest=1\n"
                             "[Request1]\nRequestType=7\n");
    Outcome spaced = Shell(Quote(Corvane()) + " " + Quote("/d" + work + "\\") + " /i3 /v-");
    Outcome compact = Shell(Quote(Corvane()) + " " + Quote("/d" + work + "\\/i3/v-"));
    ASSERT_TRUE(WIFEXITED(spaced.status));
    EXPECT_NE(spaced.out.find("IPAddress missing"), std::string::npos) << spaced.out;
    EXPECT_EQ(compact.out, spaced.out);
    EXPECT_EQ(compact.status, spaced.status);
    // A value ends at the next "/", the password's too: a text option right
    // behind the password, the password right behind a text option, run as
    // with blanks between them.
    const std::string folder = Quote("/d" + work + "\\");
    const struct {
        std::string compact, spaced;
    } lines[] = {
        {Quote("/pw1234/d" + work + "\\") + " /i3 /v-", "/pw1234 " + folder + " /i3 /v-"},
        {Quote("/ls" + work + "\\c.log/pw1234") + " /lm1 " + folder + " /i3 /v-",
         Quote("/ls" + work + "\\c.log") + " /pw1234 /lm1 " + folder + " /i3 /v-"},
        {"/TitleA/pwB " + folder + " /i3 /v-", "/TitleA /pwB " + folder + " /i3 /v-"},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.compact);
        const Outcome a = Shell(Quote(Corvane()) + " " + l.spaced);
        const Outcome b = Shell(Quote(Corvane()) + " " + l.compact);
        ASSERT_TRUE(WIFEXITED(b.status));
        EXPECT_NE(a.out.find("IPAddress missing"), std::string::npos) << a.out;
        EXPECT_EQ(b.out, a.out);
        EXPECT_EQ(b.status, a.status);
        EXPECT_EQ(b.out.find("1234"), std::string::npos) << b.out;
    }
}

// Started by hand in a working folder that takes no file (here a read-only
// mount): the cause on the standard error, and no order is tried.
TEST_F(Program, StartedByHandInAReadOnlyFolderSaysSoAndStops)
{
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no user and mount namespaces here";
    const std::string folder = dir + "/work/";
    WriteClockOrder();
    Outcome r = Shell("unshare -rm sh -c 'mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && "
                      "exec \"$@\"' " +
                      Quote(folder) + " " + Quote(Corvane()) + " " + Quote("/d" + work + "\\") + " /i3 /v-");
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.out;
    EXPECT_EQ(r.out, "Corvane: Working directory " + work +
                         "\\ is read-only (OS error 30): no response file can be written there\n");
    EXPECT_EQ(Trace().find("Start transaction"), std::string::npos) << Trace();
    EXPECT_FALSE(std::filesystem::exists(folder + "corvane.rsp"));
}

// Started by hand, an order whose response file cannot be handed over (its
// close fails): the line names the file's error and the system's cause.
TEST_F(Program, ResponseFileThatCannotBeWrittenSaysWhy)
{
    WriteClockOrder();
    Outcome r = Shell("CORVANE_TEST_FAIL_CLOSE=corvane.rsp CORVANE_ORV_TCP_PORT=1 " + Quote(Corvane()) + " " +
                      Quote("/d" + work + "\\") + " /i3 /v-");
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 101) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^Corvane: warning: .* Password missing: .*\nCorvane: no "
                                                    "response file written in /.*/work/: File write "
                                                    "error: .+ \\(Win32 error [0-9]+\\)")))
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir + "/work/corvane.rsp"));
}

// What a refused order or request shows in the job's report: the key and
// its value, or the password and how to make one.
TEST_F(Program, RefusalsNameTheKeyOrThePassword)
{
    const std::string folder = dir + "/work/";
    const std::string head =
        "[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=17\nDeviceType=2\n"
        "DeviceName=Substation North\nDataDirectory=" +
        folder + "\n[ConnectionParam]\nAccessType=0\n";
    std::string password = corvane::test::CommandOutput(
        std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
        "/tools/request_password.py --password secret --device 'Substation South' --serial 17 --types 7");
    while (!password.empty() && password.back() == '\n')
        password.pop_back();
    const struct {
        std::string name;
        std::string body;
        std::string options;
        std::vector<std::string> lines; // of the report
    } cases[] = {
        {"password of another device",
         "IPAddress=127.0.0.1\nPassword=" + password +
             "\n[General]\nNbRequest=1\n[Request1]\nRequestType=7\n",
         "",
         {"\norder of recorder 17: failed: Bad data field in file: Password does not match the device and "
          "requests (error 50809, code 23); the request file's Password was not made for this device and "
          "these "
          "requests: make it with tools/request_password.py (--device, --serial, --types, --dates as the "
          "file "
          "holds them), "}},
        {"no address",
         "[General]\nNbRequest=1\n[Request1]\nRequestType=7\n",
         "",
         {"\norder of recorder 17: failed: Key missing or wrong value in request file: IPAddress missing "
          "(error 52006, code 1042), "}},
        {"record without its number and a date that is none",
         "IPAddress=127.0.0.1\n[General]\nNbRequest=2\n[Request1]\nRequestType=2\nSubOrvNum=0\n"
         "[Request2]\nRequestType=100\nFromDate=14.12.2026\n",
         " /x-",
         {"\nrequest 1: record ? as raw files: failed: Key missing or wrong value in request file: RecordNum "
          "missing (error 56002, code 1042), ",
          "\nrequest 2: PQ periodic data from 14.12.2026: failed: FromDate \"14.12.2026\" is not a date "
          "YYYY-MM-DD [hh:mm:ss] (error 55009, code 1042), "}},
        // The COMTRADE pair's name: the rule it breaks.
        {"names of the COMTRADE pair",
         "IPAddress=127.0.0.1\n[General]\nNbRequest=3\n[Request1]\nRequestType=2\nRecordNum=1\nSubOrvNum=0\n"
         "OptionFlags=2\nFileName=../x\n[Request2]\nRequestType=2\nRecordNum=1\nSubOrvNum=0\nOptionFlags=1\n"
         "FileName=sub/x\n[Request3]\nRequestType=2\nRecordNum=1\nSubOrvNum=0\nOptionFlags=2\nFileName=" +
             std::string(230, 'r') + "\n",
         " /x-",
         {"\nrequest 1: record 1 as COMTRADE (binary): failed: FileName \"../x\": a file name, no folder "
          "(error "
          "56009, code 1042), ",
          "\nrequest 2: record 1 as COMTRADE (text): failed: FileName \"sub/x\": a file name, no folder "
          "(error "
          "56009, code 1042), ",
          // The configuration file's name is at most 218 characters long.
          "\nrequest 3: record 1 as COMTRADE (binary): failed: FileName: a name of 230 characters, at most "
          "214 (error 56009, code 1042), "}},
    };
    for (const auto& c : cases) {
        std::remove((folder + "corvane.rsp").c_str());
        corvane::test::WriteFile(folder + "corvane.req", head + c.body);
        Outcome r = Shell(Quote(Corvane()) + " " + Quote("/d" + work + "\\") + " /i3 /v-" + c.options);
        ASSERT_TRUE(WIFEXITED(r.status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(r.status), 1) << c.name << "\n" << r.out;
        const std::string report =
            corvane::test::CommandOutput(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                         "/tools/job_report.py summary " + Quote(folder) + " 2>&1");
        for (const std::string& line : c.lines)
            EXPECT_NE(report.find(line), std::string::npos) << c.name << ": " << line << "\n" << report;
        // A refused request file is no matter of the link.
        EXPECT_EQ(report.find("; the link was"), std::string::npos) << c.name << "\n" << report;
    }
}
