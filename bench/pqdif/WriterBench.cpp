// The own PQDIF writer on a month of ten-minute values: 3 points x 300 series
// x 4464 REAL4, compressed, against one raw zlib level-9 deflate of the same
// payload.  Prints the speed ratio (goal: writer >= 0.8 x raw deflate) and the
// peak resident set size.
#include "OrvCommon/PqdifIdentifiers.h"
#include "src/pqdif/Tpqdifwriter.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Mirel::PQDIFAPI;

namespace {

constexpr int Points = 3;
constexpr int SeriesPerPoint = 300;
constexpr int Values = 4464;

// Built once on first call and kept for the whole run, so both sides compress the same 3 x 300 x
// 4464 = 4,017,600 floats, about 16.1 MB.
const std::vector<float>& Payload()
{
    static std::vector<float> values = [] {
        std::vector<float> v(static_cast<size_t>(Points) * SeriesPerPoint * Values);
        uint32_t seed = 12345;
        for (size_t i = 0; i < v.size(); ++i) {
            // The fixed seed and the unsigned wrap-around at 32 bits give the same sequence on
            // every run, so compressed sizes and times stay comparable between runs.
            seed = seed * 1103515245u + 12345u;
            // A slow sine, restarted at each series by i % Values, plus a step of 0.000 to 0.999
            // from the upper seed bits: values stay between 227 and 234, with noise that keeps
            // deflate from having an easy job.
            v[i] = 230.0f + 3.0f * std::sin(static_cast<float>(i % Values) / 144.0f) +
                   static_cast<float>((seed >> 16) % 1000) / 1000.0f;
        }
        return v;
    }();
    return values;
}

std::string OutputPath()
{
    const char* base = std::getenv("TMPDIR");
    // The process id keeps concurrent runs apart, while every call within one process gives the
    // same path, which main relies on to remove the file.
    return std::string(base && *base ? base : "/tmp") + "/pqdif-bench-" + std::to_string(::getpid()) + ".pqd";
}

void WriteFile(const std::string& path)
{
    const std::vector<float>& v = Payload();
    TPqdifWriter w(path, ID_COMP_STYLE_RECORDLEVEL, ID_COMP_ALG_ZLIB);
    for (int p = 0; p < Points; ++p) {
        PqdifDataSource_t ds;
        InitDataSource(ds);
        ds.DataSourceType = ID_DS_TYPE_MEASURE;
        CopyText(ds.Name, "Recorder 7@Circuit " + std::to_string(p + 1));
        w.CreateDataSource(ds);
        w.WriteDataSource(false);
        PqdifObservation_t obs;
        InitObservation(obs);
        CopyText(obs.Name, "Recording MP" + std::to_string(p));
        w.CreateObservation(obs);
        for (int s = 0; s < SeriesPerPoint; ++s) {
            PqdifChannelInst_t ci;
            InitChannelInst(ci);
            ci.ChannelDefnIdx = static_cast<uint32_t>(s);
            int32_t inst;
            w.AddChannelInstance(ci, inst);
            PqdifSeriesInst_t si;
            InitSeriesInst(si);
            si.PhysicalType = ID_PHYS_TYPE_REAL4;
            si.ValueCount = Values;
            // Points straight into the payload without a copy here. Series s = 2 of point p = 1
            // starts at (1 x 300 + 2) x 4464 = 1,348,128.
            si.Values = &v[(static_cast<size_t>(p) * SeriesPerPoint + s) * Values];
            w.AddSeriesInstance(si, inst);
        }
        // True only for the last point's observation, the final record written before Close.
        w.WriteObservation(p == Points - 1);
    }
    w.Close();
}

size_t RawDeflate()
{
    const std::vector<float>& v = Payload();
    // Worst-case output size for this input; compress2 takes it as the buffer's capacity and
    // replaces it with the compressed length.
    uLongf size = compressBound(static_cast<uLong>(v.size() * sizeof(float)));
    std::vector<Bytef> out(size);
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(v.data()),
              static_cast<uLong>(v.size() * sizeof(float)), 9);
    return size;
}

void Writer(benchmark::State& state)
{
    std::string path = OutputPath();
    // Generates the data before the loop, so that the first iteration does not pay for it.
    Payload();
    for (auto _ : state)
        WriteFile(path);
    ::unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Payload().size() * 4));
}
BENCHMARK(Writer)->Unit(benchmark::kMillisecond)->Iterations(3);

void RawZlib(benchmark::State& state)
{
    Payload();
    for (auto _ : state)
        benchmark::DoNotOptimize(RawDeflate());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Payload().size() * 4));
}
BENCHMARK(RawZlib)->Unit(benchmark::kMillisecond)->Iterations(3);

// Smallest wall-clock time of three runs, so waiting on the disk counts for the writer too.
double Seconds(void (*f)())
{
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::string path = OutputPath();
    double writer = Seconds([] { WriteFile(OutputPath()); });
    // The captureless lambda converts to the plain function pointer and drops the returned size.
    double raw = Seconds([] { RawDeflate(); });
    ::unlink(path.c_str());
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    // Speed is the inverse of time, hence raw / writer: 0.9 s raw against 1.0 s for the writer
    // prints 0.90.
    std::printf("pqdif writer: %.3f s, raw deflate: %.3f s, speed ratio writer/raw = %.2f (goal >= 0.80)\n",
                writer, raw, raw / writer);
    std::printf("payload %.1f MB, peak RSS %.1f MB\n", Payload().size() * 4 / 1e6, ru.ru_maxrss / 1024.0);
    return 0;
}
