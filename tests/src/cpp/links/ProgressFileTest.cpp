// The progress records of a file sent after another file (a record) was
// moved: from the first record of the new file on, each names that file and
// its size, never the number and size of the file before it.
#include "LinkTestSupport.h"

#include "src/cpp/shell/MainWindowServices.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace links_test;

namespace {

TEST(TransferProgress, EveryRecordOfASentFileNamesThatFile)
{
    corvane::test::TempDir tmp;
    const std::string data = WriteRandomFile(tmp.File("config.bin"), 700, 9);
    TSimRecorder sim(tmp.Path(), {"--series", "wren", "--config-out", tmp.File("config.out")});
    TSetting port("CORVANE_ORV_TCP_PORT", std::to_string(sim.Port()));
    TTestLinkThread thread(tmp.Path());
    TConnectionMgr mgr;
    mgr.m_ConnectionParams = TConnectionParams();
    mgr.m_ConnectionParams.OrvType = ORV_TYPE_WREN;
    mgr.m_ConnectionParams.AccessType = ACCESS_TCP;
    std::strcpy(mgr.m_ConnectionParams.UserName, "operator");
    std::strcpy(mgr.m_ConnectionParams.Password, "secret");
    std::strcpy(mgr.m_ConnectionParams.IPAddress, "127.0.0.1");
    ASSERT_TRUE(mgr.OpenConnection(&thread)) << thread.Lines();
    // The record moved before: number 1, 27950 bytes.
    mgr.SetTransferFile(1, 27950, 0);
    mgr.UpdateProgress(27950, true);
    const size_t before = thread.Posts().size();
    ASSERT_EQ(mgr.SendInstructionParams(45024, 0), TC57_ANSWER_ACK);
    CFile file;
    file.Open(tmp.File("config.bin").c_str(), true, true);
    EXPECT_EQ(mgr.SendConfigFile(file), 0);
    EXPECT_TRUE(ReadAll(tmp.File("config.out")) == data);
    const std::vector<TransferProgress_t> posts = thread.Posts();
    ASSERT_GT(posts.size(), before);
    EXPECT_EQ(posts[before - 1].nFileNumber, 1); // the record's last record
    for (size_t i = before; i < posts.size(); ++i) {
        SCOPED_TRACE(i - before);
        EXPECT_EQ(posts[i].nFileNumber, -1);
        EXPECT_EQ(posts[i].dwFileSize, 700u);
        EXPECT_LE(posts[i].dwFileBytes, 700u);
    }
    EXPECT_EQ(posts.back().dwFileBytes, 700u);
    mgr.CloseConnection();
}

} // namespace
