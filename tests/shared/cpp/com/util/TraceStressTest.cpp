// Eight threads trace while a ninth attaches and detaches streams: every line
// arrives whole, in each thread's order, and the attach list never races
// with a statement.  Also meant to run in a ThreadSanitizer build.
#include "com/util/Trace.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

using namespace com::util::logging;
using corvane::test::ReadFile;
using corvane::test::ScopedEnv;
using corvane::test::SplitLines;
using corvane::test::TempDir;

namespace {

const int kThreads = 8;
const int kLinesPerThread = 400;
const std::string kPayload(60, '#');

// Checks that the lines of one target are whole and, per thread, in order.
// Returns the number of lines per thread.
std::map<int, int> CheckLines(const std::string& text, bool complete)
{
    static const std::regex kLine(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[\d+\] \[([DE])\] thread (\d+) line (\d+) (#{60})$)");
    std::map<int, int> next;
    for (const std::string& line : SplitLines(text)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, kLine)) << "torn line: " << line;
        if (m.empty()) {
            continue;
        }
        const int thread = std::stoi(m[2]);
        const int n = std::stoi(m[3]);
        EXPECT_EQ(m[1].str(), n % 2 ? "E" : "D");
        if (complete) {
            EXPECT_EQ(n, next[thread]) << "thread " << thread;
        } else {
            EXPECT_GE(n, next[thread]) << "thread " << thread;
        }
        next[thread] = n + 1;
    }
    return next;
}

} // namespace

TEST(TraceStress, EightWritersAndOneAttacherKeepEveryLineIntact)
{
    TempDir dir;
    ScopedEnv env;
    const std::string sink = dir.File("debug.out");
    env.Set("CORVANE_DEBUG_OUTPUT", sink);

    std::vector<std::string> detached;
    {
        DebuggerTraceSetup trace("DE");
        std::ostringstream all;
        ofilterstream allFilter(&all, "DE");
        TraceStream().AddStream(&allFilter);

        std::atomic<int> running{kThreads};
        std::thread attacher([&] {
            // Attach and detach short-lived streams until the writers end.
            while (running.load() > 0) {
                std::ostringstream target;
                {
                    ofilterstream filter(&target, "E");
                    TraceStream().AddStream(&filter);
                    std::this_thread::yield();
                    TraceStream().Remove(&filter);
                }
                detached.push_back(target.str());
            }
        });
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([t, &running] {
                for (int i = 0; i < kLinesPerThread; ++i) {
                    CORVANE_TRACE(i % 2 ? 'E' : 'D') << "thread " << t << " line " << i << ' ' << kPayload;
                }
                running.fetch_sub(1);
            });
        }
        for (std::thread& w : writers) {
            w.join();
        }
        attacher.join();
        TraceStream().Remove(&allFilter);

        const auto counts = CheckLines(all.str(), true);
        ASSERT_EQ(counts.size(), static_cast<size_t>(kThreads));
        for (const auto& c : counts) {
            EXPECT_EQ(c.second, kLinesPerThread) << "thread " << c.first;
        }
    }
    // What the debug-output channel received: every line, whole, in order.
    const auto counts = CheckLines(ReadFile(sink), true);
    for (const auto& c : counts) {
        EXPECT_EQ(c.second, kLinesPerThread) << "thread " << c.first;
    }
    // The short-lived streams saw whole 'E' lines only.
    for (const std::string& text : detached) {
        for (const std::string& line : SplitLines(text)) {
            EXPECT_NE(line.find("] [E] thread "), std::string::npos) << line;
        }
        CheckLines(text, false);
    }
}
