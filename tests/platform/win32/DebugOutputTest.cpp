// The debug-string channel: to a file, to a datagram socket, or nowhere.
#include "platform/win32/DebugOutput.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

using corvane::test::DatagramReceiver;
using corvane::test::ReadFile;
using corvane::test::ScopedEnv;
using corvane::test::TempDir;

TEST(DebugOutput, AppendsEachStringToTheNamedFile)
{
    TempDir dir;
    ScopedEnv env;
    env.Set("CORVANE_DEBUG_OUTPUT", dir.File("out.txt"));
    OutputDebugStringA("first\n");
    OutputDebugStringA("");
    OutputDebugStringA(nullptr);
    OutputDebugStringA("second");
    EXPECT_EQ(ReadFile(dir.File("out.txt")), "first\nsecond");
    // Pointing it elsewhere takes effect at the next call.
    env.Set("CORVANE_DEBUG_OUTPUT", dir.File("other.txt"));
    OutputDebugStringA("third\n");
    EXPECT_EQ(ReadFile(dir.File("other.txt")), "third\n");
    EXPECT_EQ(ReadFile(dir.File("out.txt")), "first\nsecond");
}

TEST(DebugOutput, OneDatagramPerCall)
{
    TempDir dir;
    ScopedEnv env;
    DatagramReceiver viewer(dir.File("viewer.sock"));
    env.Set("CORVANE_DEBUG_OUTPUT", dir.File("viewer.sock"));
    OutputDebugStringA("one\n");
    OutputDebugStringA("two\n");
    EXPECT_EQ(viewer.Receive(), std::optional<std::string>("one\n"));
    EXPECT_EQ(viewer.Receive(), std::optional<std::string>("two\n"));
    // A string longer than one datagram arrives whole, in pieces.
    const std::string big(100000, 'x');
    OutputDebugStringA(big.c_str());
    std::string got;
    while (got.size() < big.size()) {
        auto piece = viewer.Receive();
        ASSERT_TRUE(piece);
        got += *piece;
    }
    EXPECT_EQ(got, big);
}

TEST(DebugOutput, ExplicitSocketPrefixAndAMissingViewer)
{
    TempDir dir;
    ScopedEnv env;
    // No viewer listening yet: strings are dropped, nothing is created.
    env.Set("CORVANE_DEBUG_OUTPUT", "unix:" + dir.File("later.sock"));
    OutputDebugStringA("lost\n");
    DatagramReceiver viewer(dir.File("later.sock"));
    OutputDebugStringA("seen\n");
    EXPECT_EQ(viewer.Receive(), std::optional<std::string>("seen\n"));
}

TEST(DebugOutput, DiscardsWhenNotSetAndSurvivesABadTarget)
{
    TempDir dir;
    ScopedEnv env;
    env.Unset("CORVANE_DEBUG_OUTPUT");
    OutputDebugStringA("nowhere\n");
    // A file in a folder that does not exist: nothing is written, and the
    // folder is not made.
    env.Set("CORVANE_DEBUG_OUTPUT", dir.File("missing/file"));
    OutputDebugStringA("nowhere either\n");
    struct stat st;
    EXPECT_NE(::stat(dir.File("missing").c_str(), &st), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    // A good target named afterwards receives the lines that follow.
    env.Set("CORVANE_DEBUG_OUTPUT", dir.File("good.txt"));
    OutputDebugStringA("seen\n");
    OutputDebugStringA("and this\n");
    EXPECT_EQ(ReadFile(dir.File("good.txt")), "seen\nand this\n");
}

TEST(DebugOutput, ConcurrentWritersKeepTheirStringsWhole)
{
    TempDir dir;
    ScopedEnv env;
    env.Set("CORVANE_DEBUG_OUTPUT", dir.File("out.txt"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const std::string line = std::string(200, static_cast<char>('a' + t)) + "\n";
            for (int i = 0; i < 100; ++i) {
                OutputDebugStringA(line.c_str());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const auto lines = corvane::test::SplitLines(ReadFile(dir.File("out.txt")));
    ASSERT_EQ(lines.size(), 400u);
    for (const std::string& l : lines) {
        ASSERT_EQ(l.size(), 200u);
        EXPECT_EQ(l.find_first_not_of(l[0]), std::string::npos);
    }
}
