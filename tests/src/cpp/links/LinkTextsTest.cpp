// The program itself on orders whose link cannot be made: the response
// file's text names what the order asked (the device a COM port maps to and
// the system's reason, the modem line and its setting, the recorder address
// no recorder answered, the link kind the recorder does not take), and the
// event log's line of the failure names it too.  The error numbers and codes
// stay those of the failures.
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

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

class LinkTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(LinkTexts, NameWhatTheOrderAsked)
{
    const TextCase& c = GetParam();
    corvane::test::TempDir tmp;
    ::mkdir(tmp.File("data").c_str(), 0755);
    ::mkdir(tmp.File("run").c_str(), 0700);
    std::unique_ptr<TSimRecorder> sim;
    std::unique_ptr<TSetting> port;
    if (c.connection.find("AccessType=0") != std::string::npos) {
        sim = std::make_unique<TSimRecorder>(
            tmp.Path(),
            std::vector<std::string>{"--series", "wren", "--number", "17", "--user", "", "--password", ""});
        port = std::make_unique<TSetting>("CORVANE_ORV_TCP_PORT", std::to_string(sim->Port()));
    }
    {
        std::ofstream req(tmp.File("corvane.req"));
        req << "[Signature]\nFileType=Request\nFileVersion=1\n"
            << "[Device]\nDeviceSN=17\nDeviceType=2\nDeviceName=Substation North\nDataDirectory="
            << tmp.File("data") << "\n[ConnectionParam]\n"
            << c.connection << "[General]\nNbRequest=1\nHangupTimeout=0\n[Request1]\nRequestType=7\n";
    }
    std::vector<std::unique_ptr<TSetting>> settings;
    for (const std::string& s : c.env) {
        const size_t eq = s.find('=');
        settings.push_back(std::make_unique<TSetting>(s.substr(0, eq).c_str(), s.substr(eq + 1)));
    }
    TSetting runtime("CORVANE_RUNTIME_DIR", tmp.File("run"));
    TSetting registry("CORVANE_REGISTRY_DIR", tmp.Path());
    std::string dir = tmp.Path() + "/";
    for (char& ch : dir)
        if (ch == '/')
            ch = '\\';
    TChild program({std::string(CORVANE_BINARY_DIR) + "/bin/Corvane", "/i3", "/v-", "/lm1",
                    "/ls" + dir + "events.log", "/d" + dir});
    EXPECT_EQ(program.Wait(120), 1);

    const std::string rsp = ReadAll(tmp.File("corvane.rsp"));
    ASSERT_GE(rsp.size(), 136u);
    EXPECT_EQ(I32(rsp, 32), 1); // the order failed
    EXPECT_EQ(I32(rsp, 36), c.code);
    EXPECT_EQ(I32(rsp, 40), c.number);
    EXPECT_EQ(std::string(rsp.c_str() + 44, strnlen(rsp.c_str() + 44, 80)), c.text);
    const std::string log = ReadAll(tmp.File("events.log"));
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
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
                 {"CORVANE_TAPI_LINES="},
                 53018,
                 1263,
                 "Modem not available: no modem line 3 (CORVANE_TAPI_LINES)",
                 "Connect Orv:53018 (Modem not available) ...line 3 (CORVANE_TAPI_LINES)"},
        TextCase{"DialUpForAWren",
                 "AccessType=3\nRasEntryName=Substation North\nPhoneNbr=0123456789\n",
                 {},
                 53017,
                 1026,
                 "Invalid modem reference: dial-up (AccessType=3) is for a Kite recorder only",
                 "Connect Orv:53017 (Invalid modem reference) ...is for a Kite recorder only"},
        // The recorder answers address 1 only: the order's 7 meets silence.
        TextCase{"WrongCommAddress",
                 "AccessType=0\nIPAddress=127.0.0.1\nCommAddress=7\n",
                 {},
                 53024,
                 1008,
                 "Communication timeout: no recorder answered CommAddress 7",
                 "Connect Orv:53024 (Communication timeout) ...rder answered CommAddress 7"}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

} // namespace
