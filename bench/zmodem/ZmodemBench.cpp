// Files of 8 MiB and 32 MiB received by ZMODEM from lrzsz's sz -b over a
// pseudo-terminal (socat, raw, sz on its other end), by corvane_zrecv and by
// lrzsz's rz in the same run, in turn (the first of each pair alternating),
// on terminals made alike.  Reported per size:
//   ratio_vs_rz      rz's wall time / ours (goal: at least 1)
//   cpu_vs_rz        our processor time / rz's (goal: at most 1)
//   ours_ms, rz_ms   wall time of each receiver, start to exit
//   ours_cpu_ms, rz_cpu_ms   user + system time of each receiver process
// each the median of the pairs.  Both received files are compared with the
// sent one; a difference (or a receiver that fails) ends the benchmark with
// an error.
// Needs socat and lrzsz (scripts/packages.txt).
#include "bench/Main.h"
#include "bench/Median.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Transfers of each receiver per size.
constexpr int kPairs = 3;

std::string Folder()
{
    static std::string folder = [] {
        char name[] = "/tmp/corvane-zmodem-bench-XXXXXX";
        if (!::mkdtemp(name))
            throw std::runtime_error("no temporary folder");
        return std::string(name);
    }();
    return folder;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file of size MiB that sz sends, made once.
std::string SentName(int mib)
{
    return "sent-" + std::to_string(mib) + ".bin";
}

const std::string& SentData(int mib)
{
    static std::map<int, std::string> files;
    std::string& d = files[mib];
    if (d.empty()) {
        std::mt19937 gen(54 + static_cast<unsigned>(mib));
        d.resize(static_cast<size_t>(mib) << 20);
        for (char& c : d)
            c = static_cast<char>(gen() & 0xFF);
        std::ofstream(Folder() + "/" + SentName(mib), std::ios::binary)
            .write(d.data(), static_cast<std::streamsize>(d.size()));
    }
    return d;
}

pid_t Spawn(const std::string& command)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

bool WaitPath(const std::string& path, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    struct stat st;
    while (::stat(path.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Run {
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

// One transfer: a fresh pseudo-terminal made by socat, whose other end is
// sz (socat runs it on a socket pair once the receiver has opened the
// terminal: sz's flush of its own terminal at its end would drop its last
// bytes, and both receivers would then wait out their time-outs).  The
// receiver is exec'd, so that its processor time is its own; "@" in its
// command stands for the device.
Run Receive(int mib, std::string receiverCommand, const std::string& out)
{
    const std::string dir = Folder();
    const std::string a = dir + "/pty-a";
    ::unlink(a.c_str());
    ::unlink(out.c_str());
    const pid_t socat = Spawn("exec socat pty,raw,echo=0,wait-slave,link=" + a + " 'EXEC:sz -q -b " + dir +
                              "/" + SentName(mib) + "' 2>'" + dir + "/socat.err'");
    if (!WaitPath(a, 10))
        throw std::runtime_error("socat made no pseudo-terminal");
    for (size_t at = receiverCommand.find('@'); at != std::string::npos; at = receiverCommand.find('@'))
        receiverCommand.replace(at, 1, a);
    const auto start = std::chrono::steady_clock::now();
    const pid_t receiver = Spawn(receiverCommand + " 2>'" + dir + "/receiver.err'");
    int status = 0;
    rusage usage{};
    if (::wait4(receiver, &status, 0, &usage) != receiver)
        throw std::runtime_error("receiver lost");
    Run run;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    ::kill(socat, SIGTERM);
    ::waitpid(socat, nullptr, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("receiver failed: " + receiverCommand + "\n" +
                                 ReadFile(dir + "/receiver.err"));
    if (ReadFile(out) != SentData(mib))
        throw std::runtime_error("received file differs from the sent one: " + out);
    return run;
}

// The two ratios of each size, for the goal lines.
struct Ratios {
    double wall = 0;
    double cpu = 0;
};
std::map<int, Ratios> g_ratios;

// Argument: the file's size in MiB.
void BM_ZmodemReceive(benchmark::State& state)
{
    const int mib = static_cast<int>(state.range(0));
    SentData(mib);
    const std::string dir = Folder();
    std::vector<double> ours, rz, oursCpu, rzCpu;
    auto receiveOurs = [&] {
        return Receive(
            mib, "exec '" CORVANE_ZRECV "' --device '@' --out '" + dir + "/ours.bin' >'" + dir + "/ours.txt'",
            dir + "/ours.bin");
    };
    auto receiveRz = [&] {
        // rz writes the sender's file name in its working folder.
        const std::string rzDir = dir + "/rz";
        ::mkdir(rzDir.c_str(), 0700);
        return Receive(mib, "cd '" + rzDir + "' && rm -f '" + SentName(mib) + "' && exec rz -q -y <'@' >'@'",
                       rzDir + "/" + SentName(mib));
    };
    try {
        for (auto _ : state) {
            for (int pair = 0; pair < kPairs; ++pair) {
                Run o, r;
                if (pair % 2 == 0) {
                    o = receiveOurs();
                    r = receiveRz();
                } else {
                    r = receiveRz();
                    o = receiveOurs();
                }
                ours.push_back(o.wallSeconds);
                rz.push_back(r.wallSeconds);
                oursCpu.push_back(o.cpuSeconds);
                rzCpu.push_back(r.cpuSeconds);
            }
            state.SetIterationTime(Median(ours));
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const double o = Median(ours), r = Median(rz), oc = Median(oursCpu), rc = Median(rzCpu);
    state.counters["ours_ms"] = 1000 * o;
    state.counters["rz_ms"] = 1000 * r;
    state.counters["ours_cpu_ms"] = 1000 * oc;
    state.counters["rz_cpu_ms"] = 1000 * rc;
    state.counters["ratio_vs_rz"] = r / o;
    state.counters["cpu_vs_rz"] = rc > 0 ? oc / rc : 0;
    g_ratios[mib] = Ratios{r / o, rc > 0 ? oc / rc : 0};
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (int64_t{mib} << 20));
}
BENCHMARK(BM_ZmodemReceive)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (!RunBenchmarks(argc, argv))
        return 1;
    for (const auto& [mib, r] : g_ratios) {
        std::printf(
            "%d MiB received, rz's wall time / ours: ratio_vs_rz = %.2f (goal >= 1; median of %d)\n", mib,
            r.wall, kPairs);
        std::printf(
            "%d MiB received, our processor time / rz's: cpu_vs_rz = %.2f (goal <= 1; median of %d)\n", mib,
            r.cpu, kPairs);
    }
    return 0;
}
