// The program's main job (scripts/main-job.sh): Corvane started through the
// suite stand-in of the pipe IPC carries out the sample order against the
// simulated Wren recorder 17 on loopback, or fails on the link without one.
#include "src/cpp/TransactionLog.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Shell(const std::string& cmd)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p)
        ::pclose(p);
    return out;
}

class MainJob : public ::testing::Test {
protected:
    // Runs the main job in a working folder of the test; its output.
    std::string Run(const std::string& options = "")
    {
        dir = m_tmp.Path();
        work = dir + "/work";
        const std::string cmd = "CORVANE_RUNTIME_DIR=" + Quote(dir + "/run") +
                                " CORVANE_REGISTRY_DIR=" + Quote(dir) +
                                " CORVANE_BIN_DIR=" + Quote(std::string(CORVANE_BINARY_DIR) + "/bin") +
                                " bash " + Quote(std::string(CORVANE_SOURCE_DIR) + "/scripts/main-job.sh") +
                                " " + Quote(work) + " " + options + " 2>&1";
        std::string out;
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        status = p ? ::pclose(p) : -1;
        std::string r = corvane::test::ReadFile(work + "/corvane.rsp");
        header = TransactionResult_t{};
        results.clear();
        if (r.size() >= sizeof header)
            std::memcpy(&header, r.data(), sizeof header);
        for (size_t off = sizeof header; off + sizeof(RequestResult_t) <= r.size();
             off += sizeof(RequestResult_t)) {
            RequestResult_t x;
            std::memcpy(&x, r.data() + off, sizeof x);
            results.push_back(x);
        }
        return out;
    }
    std::string Sim() { return corvane::test::ReadFile(work + "/sim.log"); }
    static int Count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    }

    corvane::test::TempDir m_tmp;
    std::string dir, work;
    int status = -1;
    TransactionResult_t header{};
    std::vector<RequestResult_t> results;
};

} // namespace

TEST_F(MainJob, OrderRunsAgainstTheSimulatedRecorder)
{
    std::string out = Run();
    ASSERT_EQ(status, 0) << out;
    EXPECT_STREQ(header.Text, "link Result") << out;
    EXPECT_EQ(header.Error, 0) << header.ErrorText << "\n" << out;
    EXPECT_EQ(header.OrvNumber, 17);
    EXPECT_EQ(header.SessionRights, 0x801) << out; // the simulated recorder's session answer
    EXPECT_GE(header.Duration, 0);
    EXPECT_LT(header.Duration, 120);
    ASSERT_GE(results.size(), 1u) << out;
    EXPECT_EQ(results[0].RequestType, 1);
    EXPECT_EQ(results[0].Error, 0) << results[0].ErrorNumber << " " << results[0].ErrorText;
    EXPECT_EQ(results[0].Info2, 1); // the sub-recorders of the recorder
    EXPECT_NE(Sim().find("session user=operator ok"), std::string::npos) << Sim();
    EXPECT_NE(out.find("\"orv_number\": 17"), std::string::npos) << out;

    // The directory file holds the recorder's records 1 and 2; the parameter
    // files of the cache lie in the data folder.
    std::string d = corvane::test::ReadFile(work + "/data/DIR_HD.0");
    ASSERT_EQ(d.size(), 56u + 2u * 48u);
    EXPECT_EQ(static_cast<uint8_t>(d[42]), 2);          // entry count
    EXPECT_EQ(static_cast<uint8_t>(d[56 + 4]), 1);      // record 1
    EXPECT_EQ(static_cast<uint8_t>(d[56 + 48 + 4]), 2); // record 2
    EXPECT_NE(corvane::test::ReadFile(work + "/data/param_s").size(), 0u);
    EXPECT_NE(corvane::test::ReadFile(work + "/data/PARAM_M.0").size(), 0u);
    EXPECT_NE(corvane::test::ReadFile(work + "/data/Orvdir.txt").find("    1\t2012-03-04"),
              std::string::npos);

    // Record 1 as binary COMTRADE: the independent reader accepts the pair,
    // and its values and times are the recorder's formula.
    ASSERT_GE(results.size(), 2u) << out;
    EXPECT_EQ(results[1].RequestType, 2);
    EXPECT_EQ(results[1].Error, 0) << results[1].ErrorNumber << " " << results[1].ErrorText;
    const std::string cfg = corvane::test::ReadFile(work + "/data/record1.cfg");
    EXPECT_NE(cfg.find("\r\nBINARY\r\n"), std::string::npos) << cfg;
    const std::string tools = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/";
    EXPECT_EQ(Shell(tools + "comtrade_read.py " + Quote(work + "/data/record1.cfg") + " --csv"),
              Shell(tools + "sim_recorder.py --print-record 1"));

    // A second run finds the cache: no parameter file is fetched again.
    out = Run();
    ASSERT_EQ(status, 0) << out;
    ASSERT_GE(results.size(), 1u) << out;
    EXPECT_EQ(results[0].Error, 0);
    EXPECT_EQ(Count(Sim(), "system params sent"), 1) << Sim();
    EXPECT_EQ(Count(Sim(), "params sub 0"), 1) << Sim();
    EXPECT_EQ(Count(Sim(), "directory sub 0"), 2) << Sim();
}

TEST_F(MainJob, WithoutARecorderTheLinkFails)
{
    std::string out = Run("--no-recorder");
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(header.OrvNumber, 17) << out;
    EXPECT_EQ(header.Error, 1) << out;
    EXPECT_NE(header.ErrorNumber, 0) << out;
    for (const RequestResult_t& r : results)
        EXPECT_NE(r.Error, 0) << out;
}
