// The program itself runs one order against the simulated recorder over TCP:
// the link thread opens the connection manager's session, the session rights
// reach the response file and the line is closed with a disconnect.
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace links_test;

namespace {

TEST(ProgramLink, OrderRunsOverTheSimulatedRecorder)
{
    corvane::test::TempDir tmp;
    ::mkdir(tmp.File("data").c_str(), 0755);
    ::mkdir(tmp.File("run").c_str(), 0700);
    // The number equals the order's DeviceSN, and the rights are a distinctive value that can be
    // recognised in the response file.
    TSimRecorder sim(tmp.Path(),
                     {"--series", "wren", "--number", "17", "--user", "", "--password", "", "--rights", "0x12345801"});
    {
        // The enclosing block closes the stream, so the order is fully on disk before the program
        // starts.
        std::ofstream req(tmp.File("corvane.req"));
        req << "[Signature]\nFileType=Request\nFileVersion=1\n"
            << "[Device]\nDeviceSN=17\nDeviceType=2\nDeviceName=Substation North\nDataDirectory="
            << tmp.File("data") << "\n"
            << "[ConnectionParam]\nConnectionType=1\nIPAddress=127.0.0.1\n"
            << "[General]\nNbRequest=1\nHangupTimeout=0\n"
            << "[Request1]\nRequestType=1\n";
    }
    // The settings must stand before the program is started, and they last until the test ends.
    TSetting port("CORVANE_ORV_TCP_PORT", std::to_string(sim.Port()));
    TSetting runtime("CORVANE_RUNTIME_DIR", tmp.File("run"));
    TSetting registry("CORVANE_REGISTRY_DIR", tmp.Path());
    std::string dir = tmp.Path() + "/";
    // The directory is passed with backslashes: "/tmp/x/" becomes "\tmp\x\".
    for (char& c : dir)
        if (c == '/')
            c = '\\';
    TChild program({std::string(CORVANE_BINARY_DIR) + "/bin/Corvane", "/i3", "/d" + dir});
    ASSERT_EQ(program.Wait(90), 0);

    const std::string rsp = ReadAll(tmp.File("corvane.rsp"));
    // The fields are read at fixed offsets, the furthest ending at byte 128, so a shorter file
    // must stop the test here.
    ASSERT_GE(rsp.size(), 136u);
    int32_t error = 0, rights = 0, orv = 0;
    std::memcpy(&orv, rsp.data() + 24, 4);
    std::memcpy(&error, rsp.data() + 32, 4);
    std::memcpy(&rights, rsp.data() + 124, 4);
    EXPECT_EQ(orv, 17);
    EXPECT_EQ(error, 0);
    // The cast keeps the comparison with the unsigned literal free of mixed signs.
    EXPECT_EQ(static_cast<uint32_t>(rights), 0x12345801u);
    // The empty user name leaves nothing between "user=" and " ok"; a count of exactly one also
    // rules out a second login.
    EXPECT_EQ(sim.Count("session user= ok"), 1);
    EXPECT_EQ(sim.Count("disconnect"), 1);
}

} // namespace
