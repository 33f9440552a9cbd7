// The program itself on orders whose link cannot be made or whose recorder
// refuses them: the response file's text names what the order asked (the
// device a COM port maps to and the system's reason, the modem line and its
// setting, the recorder address no recorder answered, the link kind the
// recorder does not take, the series the recorder is not), and the event
// log's line of the failure names it too.  The error numbers and codes stay
// those of the failures.
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

using namespace links_test;

namespace {

struct TextCase {
    const char* name;
    std::string connection;       // the keys of [ConnectionParam]
    std::vector<std::string> env; // NAME=VALUE settings
    int32_t number;
    int32_t code;
    std::string text;   // the response's text, whole
    std::string logged; // a part of the event log's line
    // The order's DeviceType and its one request; the simulated Wren's
    // arguments beside its number.
    int deviceType = 2;
    std::string request = "RequestType=7\n";
    std::vector<std::string> simArgs = {};
    // The request's own result where the order got to its request (code 0:
    // none): its code and text.
    int32_t requestCode = 0;
    std::string requestText = "";
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

int32_t I32(const std::string& rsp, size_t at)
{
    int32_t v = 0;
    std::memcpy(&v, rsp.data() + at, 4);
    return v;
}

// The program's run on the order in `tmp`: the response file's text.
struct ProgramAnswer {
    int32_t error = 0, code = 0, number = 0;
    std::string text, log;
    int32_t requests = 0;
    int32_t requestCode = 0, requestNumber = 0;
    std::string requestText;
    // From the program's start to the response file's last write.
    long responseMs = -1;
};

ProgramAnswer RunOrder(corvane::test::TempDir& tmp, const std::string& connection,
                       const std::vector<std::string>& env, int deviceType = 2,
                       const std::string& request = "RequestType=7\n")
{
    ::mkdir(tmp.File("data").c_str(), 0755);
    ::mkdir(tmp.File("run").c_str(), 0700);
    {
        std::ofstream req(tmp.File("corvane.req"), std::ios::trunc);
        req << "[Signature]\nFileType=Request\nFileVersion=1\n"
            << "[Device]\nDeviceSN=17\nDeviceType=" << deviceType
            << "\nDeviceName=Substation North\nDataDirectory=" << tmp.File("data") << "\n[ConnectionParam]\n"
            << connection << "[General]\nNbRequest=1\nHangupTimeout=0\n[Request1]\n"
            << request;
    }
    ::remove(tmp.File("corvane.rsp").c_str());
    std::vector<std::unique_ptr<TSetting>> settings;
    for (const std::string& s : env) {
        const size_t eq = s.find('=');
        settings.push_back(std::make_unique<TSetting>(s.substr(0, eq).c_str(), s.substr(eq + 1)));
    }
    TSetting runtime("CORVANE_RUNTIME_DIR", tmp.File("run"));
    TSetting registry("CORVANE_REGISTRY_DIR", tmp.Path());
    std::string dir = tmp.Path() + "/";
    for (char& ch : dir)
        if (ch == '/')
            ch = '\\';
    const auto started = std::chrono::system_clock::now();
    TChild program({std::string(CORVANE_BINARY_DIR) + "/bin/Corvane", "/i3", "/v-", "/lm1",
                    "/ls" + dir + "events.log", "/d" + dir});
    EXPECT_EQ(program.Wait(120), 1);
    ProgramAnswer a;
    struct stat written {};
    if (::stat(tmp.File("corvane.rsp").c_str(), &written) == 0) {
        const auto at = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(written.st_mtim.tv_sec) +
                std::chrono::nanoseconds(written.st_mtim.tv_nsec)));
        a.responseMs =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(at - started).count());
    }
    const std::string rsp = ReadAll(tmp.File("corvane.rsp"));
    EXPECT_GE(rsp.size(), 136u);
    if (rsp.size() >= 136) {
        a.error = I32(rsp, 32);
        a.code = I32(rsp, 36);
        a.number = I32(rsp, 40);
        a.text = std::string(rsp.c_str() + 44, strnlen(rsp.c_str() + 44, 80));
        a.requests = I32(rsp, 132);
    }
    // The first request's result: index, kind, error, code, number, text.
    if (a.requests >= 1 && rsp.size() >= 136 + 124) {
        a.requestCode = I32(rsp, 136 + 12);
        a.requestNumber = I32(rsp, 136 + 16);
        a.requestText = std::string(rsp.c_str() + 136 + 20, strnlen(rsp.c_str() + 136 + 20, 80));
    }
    a.log = ReadAll(tmp.File("events.log"));
    return a;
}

class LinkTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(LinkTexts, NameWhatTheOrderAsked)
{
    const TextCase& c = GetParam();
    corvane::test::TempDir tmp;
    std::unique_ptr<TSimRecorder> sim;
    std::unique_ptr<TSetting> port;
    if (c.connection.find("AccessType=0") != std::string::npos) {
        std::vector<std::string> args = {"--series", "wren", "--number",   "17",
                                         "--user",   "",     "--password", ""};
        args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
        sim = std::make_unique<TSimRecorder>(tmp.Path(), args);
        port = std::make_unique<TSetting>("CORVANE_ORV_TCP_PORT", std::to_string(sim->Port()));
    }
    const ProgramAnswer a = RunOrder(tmp, c.connection, c.env, c.deviceType, c.request);
    EXPECT_EQ(a.error, 1); // the order failed
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.number, c.number);
    EXPECT_EQ(a.text, c.text);
    EXPECT_NE(a.log.find(c.logged), std::string::npos) << a.log;
    if (c.requestCode != 0) {
        EXPECT_EQ(a.requestCode, c.requestCode);
        EXPECT_EQ(a.requestNumber, c.number);
        EXPECT_EQ(a.requestText, c.requestText);
    }
}

// A dial that fails names what the modem answered and the number dialled,
// and blames no setting: the line is there.
TEST(ModemDialTexts, NameTheModemsAnswerAndTheNumber)
{
    struct Case {
        const char* number;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"5550001", 1266, "Orv line is busy: modem BUSY, dialled 5550001"},
        {"5550002", 1267, "The Orv station does not answer: modem NO ANSWER, dialled 5550002"},
        {"5550003", 1268, "No dial tone.: modem NO DIALTONE, dialled 5550003"},
        {"5550004", 1269, "No connection for unavailable reason: modem NO CARRIER, dialled 5550004"},
        {"5550006", 1269, "No connection for unavailable reason: modem ERROR, dialled 5550006"},
        {"5550005", 1270, "The modem gave no result to the dial: no modem answer, dialled 5550005"},
    };
    corvane::test::TempDir tmp;
    const std::string link = tmp.File("modem.link");
    TChild modem({CORVANE_PYTHON, SourcePath("tools/modem_sim.py"),
                  "--link-file",  link,
                  "--log",        tmp.File("modem.log"),
                  "--number",     "555=connect:115200",
                  "--number",     "5550001=busy",
                  "--number",     "5550002=noanswer",
                  "--number",     "5550003=nodialtone",
                  "--number",     "5550004=nocarrier",
                  "--number",     "5550005=silent",
                  "--number",     "5550006=error"});
    ASSERT_TRUE(WaitForPath(link, 20)) << "the modem simulator did not start";
    std::string device = ReadAll(link);
    while (!device.empty() && (device.back() == '\n' || device.back() == '\r'))
        device.pop_back();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const ProgramAnswer a =
            RunOrder(tmp, std::string("AccessType=2\nTapiLineID=0\nPhoneNbr=") + c.number + "\n",
                     {"CORVANE_TAPI_LINES=" + device + "=Simulated modem", "CORVANE_TAPI_DIAL_WAIT_MS=1500"});
        EXPECT_EQ(a.error, 1);
        EXPECT_EQ(a.number, 53018);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.text, c.text);
        EXPECT_EQ(a.text.find("CORVANE_TAPI_LINES"), std::string::npos);
    }
}

// A dial wait set by the user is the wait the dial keeps, whatever the
// modem does with it: one still dialling when the wait ends (line 0), one
// that never answers (line 1, not even to the stop of its attempt).  The
// order fails at the wait's end, not once the modem has been stopped too.
TEST(ModemDialTexts, TheDialWaitSetIsTheWaitKept)
{
    corvane::test::TempDir tmp;
    std::vector<std::unique_ptr<TChild>> modems;
    std::string lines;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--number", "5550008=noanswer", "--dial-delay", "30"},
          std::vector<std::string>{"--number", "5550005=silent"}}) {
        const std::string link = tmp.File("modem" + std::to_string(modems.size()) + ".link");
        std::vector<std::string> argv = {
            CORVANE_PYTHON, SourcePath("tools/modem_sim.py"),
            "--link-file",  link,
            "--log",        tmp.File("modem" + std::to_string(modems.size()) + ".log")};
        argv.insert(argv.end(), args.begin(), args.end());
        modems.push_back(std::make_unique<TChild>(argv));
        ASSERT_TRUE(WaitForPath(link, 20)) << "the modem simulator did not start";
        std::string device = ReadAll(link);
        while (!device.empty() && (device.back() == '\n' || device.back() == '\r'))
            device.pop_back();
        lines += (lines.empty() ? "" : ";") + device + "=Simulated modem";
    }
    const struct {
        int line;
        const char* number;
    } cases[] = {{0, "5550008"}, {1, "5550005"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const ProgramAnswer a = RunOrder(
            tmp, "AccessType=2\nTapiLineID=" + std::to_string(c.line) + "\nPhoneNbr=" + c.number + "\n",
            {"CORVANE_TAPI_LINES=" + lines, "CORVANE_TAPI_DIAL_WAIT_MS=8000"});
        std::printf("the dial of %s with a wait of 8000 ms failed %ld ms after the program's start\n",
                    c.number, a.responseMs);
        EXPECT_EQ(a.number, 53018);
        EXPECT_EQ(a.code, 1270);
        EXPECT_EQ(a.text,
                  std::string("The modem gave no result to the dial: no modem answer, dialled ") + c.number);
        EXPECT_GE(a.responseMs, 8000);
        EXPECT_LT(a.responseMs, 9000);
    }
    // The modem still dialling was stopped.
    EXPECT_NE(ReadAll(tmp.File("modem0.log")).find("DIAL-STOPPED"), std::string::npos)
        << ReadAll(tmp.File("modem0.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkTexts,
    ::testing::Values(
        TextCase{"SerialDeviceMissing",
                 "AccessType=1\nComPort=2\nBaudRate=19200\nCommAddress=1\n",
                 {"CORVANE_COM_MAP=COM2=/dev/ttyCV9"},
                 53018,
                 1021,
                 "Unable to open communication port: no device /dev/ttyCV9 (COM2, OS error 2)",
                 "Connect Orv:53018 (Unable to open communication port) ...v/ttyCV9 (COM2, OS error 2)"},
        // A device that is there but no serial line.
        TextCase{
            "SerialDeviceNoLine",
            "AccessType=1\nComPort=3\nBaudRate=19200\nCommAddress=1\n",
            {"CORVANE_COM_MAP=COM3=/dev/null"},
            53018,
            1023,
            "Error in communication port configuration: settings refused: /dev/null (COM3)",
            "Connect Orv:53018 (Error in communication port configuration) ...s refused: /dev/null (COM3)"},
        TextCase{"ModemLineNotSet",
                 "AccessType=2\nTapiLineID=3\nPhoneNbr=0123456789\n",
                 // (No setting: an empty one is refused at the start.)
                 {},
                 53018,
                 1263,
                 "Modem not available: no modem line 3 (CORVANE_TAPI_LINES lists 0)",
                 "Connect Orv:53018 (Modem not available) ...CORVANE_TAPI_LINES lists 0)"},
        TextCase{"DialUpForAWren",
                 "AccessType=3\nRasEntryName=Substation North\nPhoneNbr=0123456789\n",
                 {},
                 53017,
                 1026,
                 "Invalid modem reference: dial-up (AccessType=3) is for a Kite recorder only",
                 // Refused with the request file, before the link.
                 "Comm transaction:53017 (Invalid modem reference) The order failed: Invalid modem reference: "
                 "dial-up (AccessType=3) is for a Kite recorder only"},
        // The recorder answers address 1 only: the order's 7 meets silence.
        TextCase{"WrongCommAddress",
                 "AccessType=0\nIPAddress=127.0.0.1\nCommAddress=7\n",
                 {},
                 53024,
                 1008,
                 "Communication timeout: no recorder answered CommAddress 7",
                 "Connect Orv:53024 (Communication timeout) ...rder answered CommAddress 7"},
        // The order calls the Wren a Lark: the Wren refuses the Lark's
        // parameter download, and its status record says what it is.  The
        // order stops (1044) at its directory.
        TextCase{"LarkOrderToAWren",
                 "AccessType=0\nIPAddress=127.0.0.1\nCommAddress=1\n",
                 {},
                 56302,
                 1044,
                 "Request1: Bad subOrv number: the recorder is a Wren, not a Lark (DeviceType=1)",
                 "",
                 1,
                 "RequestType=1\n",
                 {},
                 1219,
                 "Bad subOrv number: the recorder is a Wren, not a Lark (DeviceType=1)"},
        // The same refusal from a Wren that the order calls a Wren names
        // no series.
        TextCase{"WrenRefusingItsParameters",
                 "AccessType=0\nIPAddress=127.0.0.1\nCommAddress=1\n",
                 {},
                 56302,
                 1044,
                 "Request1: Bad subOrv number",
                 "",
                 2,
                 "RequestType=1\n",
                 {"--fault", "refuse:C9:F9"},
                 1219,
                 "Bad subOrv number"}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

} // namespace
