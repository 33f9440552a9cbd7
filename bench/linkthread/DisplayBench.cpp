// A display line of the link thread: one that the display mask only traces
// against one that is queued and posted to the main window while its message
// loop drains the queue.  Both are traced.  The goal: a posted line costs at
// most three times a traced one (the counter ratio_vs_traced).
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/shell/DebugDialog.h"
#include "src/cpp/shell/MainWindow.h"

#include "com/util/Trace.h"
#include "platform/window/Window.h"

#include <benchmark/benchmark.h>

#include "bench/Main.h"

#include <chrono>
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
        s.window = std::make_unique<TfoMain>(
            nullptr, [] { return std::make_unique<QuietIPC>(); }, CreateLinkThread);
        s.window->Show();
        // An answering thread of this build ends at once; its object serves.
        s.link = CreateLinkThread(true, -1);
        s.thread = static_cast<TLinkThread*>(s.link.get());
        s.link->WaitForExecuteEnd(5000);
    }
    return s;
}

// Per line, in seconds: `count` lines of the class, the main loop taking
// them every 50 lines as it would between its other messages.
double Lines(uint16_t displayClass, int count)
{
    Setting& s = TheSetting();
    g_DebugMask = 9;
    const std::string text = "Ask Params: sub-orv 2 block 17 of 40 received";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= count; ++i) {
        s.thread->DisplayMessage(displayClass, text);
        if (i % 50 == 0)
            platform::window::MessageLoop::ProcessMessages();
    }
    platform::window::MessageLoop::ProcessMessages();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
}

// A posted line (summary class 8, shown with mask 9) against a traced one
// (data class 4, not shown), in turn within each iteration.
// The ratio, the traced and the posted line's nanoseconds, for the goal line.
struct Figures {
    double ratio, tracedNs, postedNs;
} g_figures = {0, 0, 0};

void BM_PostedLine(benchmark::State& state)
{
    constexpr int kLines = 20000;
    double traced = 0, posted = 0;
    for (auto _ : state) {
        const double t = Lines(DISPLAY_DATA, kLines);
        const double p = Lines(DISPLAY_SUMMARY, kLines);
        state.SetIterationTime(p);
        traced += t;
        posted += p;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["traced_ns"] = 1e9 * traced / n;
    state.counters["posted_ns"] = 1e9 * posted / n;
    // Goal: at most 3.
    state.counters["ratio_vs_traced"] = posted / traced;
    g_figures = {posted / traced, 1e9 * traced / n, 1e9 * posted / n};
}
BENCHMARK(BM_PostedLine)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    ::unsetenv("CORVANE_DEBUG_OUTPUT");
    com::util::logging::DebuggerTraceSetup trace("EWXIDd");
    if (!RunBenchmarks(argc, argv))
        return 1;
    if (g_figures.ratio > 0)
        std::printf("posted display line / traced one: ratio_vs_traced = %.2f (goal <= 3); traced %.0f ns, "
                    "posted %.0f ns\n",
                    g_figures.ratio, g_figures.tracedNs, g_figures.postedNs);
    TheSetting().link.reset();
    TheSetting().window.reset();
    return 0;
}
