// A display line of the link thread: one that the display mask only traces
// against one that is queued and posted to the main window while its message
// loop drains the queue.  Both are traced.  The goal: a posted line costs at
// most three times a traced one; the ratio is printed at the end.
#include "src/cpp/CommandLine.h"
#include "src/cpp/DebugDialog.h"
#include "src/cpp/LinkThread.h"
#include "src/cpp/MainWindow.h"

#include "com/util/Trace.h"
#include "platform/window/Window.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class QuietIPC : public ICorvaneIPC {
public:
    bool Init(TfoMain*, const TCommandLine&) override { return true; }
    void ProcessMessage(uint16_t, const uint8_t*, ILinkThread*, int) override {}
    void ProcessPloverMessage(const std::string&, ILinkThread*) override {}
    void SendAlive(uint32_t, bool) override {}
    void SendActionResponse(uint32_t, bool) override {}
    void SendProgress(const MSG&) override {}
    void SignalInboundCall(const MSG&, uint8_t) override {}
    void ForwardRecord(const MSG&) override {}
};

struct Setting {
    std::unique_ptr<TfoMain> window;
    std::unique_ptr<ILinkThread> link;
    TLinkThread* thread = nullptr;
};

Setting& TheSetting()
{
    static Setting s;
    if (!s.window) {
        g_CorvaneParams.ParseCommandLine("/i1 /wh77 /rm3 /v+ /e+");
        platform::window::RegisterIconResource("TRAYICONOFF");
        platform::window::RegisterIconResource("TRAYICONON");
        s.window = std::make_unique<TfoMain>(nullptr, [] { return std::make_unique<QuietIPC>(); });
        s.window->Show();
        // An answering thread of this build ends at once; its object serves.
        s.link = CreateLinkThread(true, -1);
        s.thread = static_cast<TLinkThread*>(s.link.get());
        s.link->WaitForExecuteEnd(5000);
    }
    return s;
}

void Lines(benchmark::State& state, uint16_t displayClass)
{
    Setting& s = TheSetting();
    g_DebugMask = 9;
    int i = 0;
    const std::string text = "Ask Params: sub-orv 2 block 17 of 40 received";
    for (auto _ : state) {
        s.thread->DisplayMessage(displayClass, text);
        // The main loop takes the lines as they come.
        if (++i % 50 == 0)
            platform::window::MessageLoop::ProcessMessages();
    }
    platform::window::MessageLoop::ProcessMessages();
}

void TracedLine(benchmark::State& state)
{
    Lines(state, DISPLAY_DATA);
}
void PostedLine(benchmark::State& state)
{
    Lines(state, DISPLAY_SUMMARY);
}
BENCHMARK(TracedLine)->MinTime(0.5);
BENCHMARK(PostedLine)->MinTime(0.5);

// Collects the per-line times of both runs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            double perLine = r.GetAdjustedRealTime();
            if (r.benchmark_name().find("TracedLine") != std::string::npos)
                traced = perLine;
            else if (r.benchmark_name().find("PostedLine") != std::string::npos)
                posted = perLine;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double traced = 0, posted = 0;
};

} // namespace

int main(int argc, char** argv)
{
    ::unsetenv("CORVANE_DEBUG_OUTPUT");
    com::util::logging::DebuggerTraceSetup trace("EWXIDd");
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.traced > 0)
        std::printf("posted line / traced line: %.2f (goal: at most 3)\n", reporter.posted / reporter.traced);
    TheSetting().link.reset();
    TheSetting().window.reset();
    return 0;
}
