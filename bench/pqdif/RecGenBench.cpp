// "Record.pqd" of a month of ten-minute values, 3 points x 300 recordings x
// 4464 values, through the recording generator against the own writer alone
// writing the same series (times, values, validity) in the same records.
// Goal: generator >= 0.8 x writer alone (counter ratio_vs_writer).
//
// Both are measured on plain files (the generator's own cost against the
// writer's) and, once each, on compressed files.  Compressed, nearly all the
// time of both is zlib at level 9 on the REAL8 time series: ten-minute stamps
// as doubles hold long runs of zero bytes, so the level-9 match search walks
// its longest chains at nearly every position (about 30 ms per recording
// here against 3 ms at level 6).  The level is part of the file format, so
// both sides pay it alike; the ratio stays near 1.
// Prints the ratios and the peak resident set size.
#include "OrvCommon/PqdifIdentifiers.h"
#include "src/pqdif/Pqdifrecgen.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Mirel::PQDIFAPI;
using HarlVontar::vtq_FullFeature_t;
using HarlVontar::vtq_Record_t;

namespace {

constexpr int Points = 3;
constexpr int PerPoint = 300;
constexpr int Values = 4464;

struct TData {
    std::vector<double> times;
    std::vector<float> values;
    std::vector<int32_t> validity;
    std::vector<HarlVontar::vtq_MeasurementPoint_t> points;
    std::vector<HarlVontar::vtq_Config_t> configs;
    HarlVontar::vtq_Device_t device;
};

const TData& Data()
{
    static TData d = [] {
        TData t;
        t.times.resize(Values);
        t.validity.assign(Values, 1);
        for (int k = 0; k < Values; ++k)
            t.times[static_cast<size_t>(k)] = 600.0 * (k + 1);
        t.values.resize(static_cast<size_t>(Points) * PerPoint * Values);
        uint32_t seed = 12345;
        for (size_t i = 0; i < t.values.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            t.values[i] = 230.0f + 3.0f * std::sin(static_cast<float>(i % Values) / 144.0f) +
                          static_cast<float>((seed >> 16) % 1000) / 1000.0f;
        }
        t.points.resize(Points);
        for (int p = 0; p < Points; ++p) {
            t.points[static_cast<size_t>(p)].Name = "Circuit " + std::to_string(p + 1);
            std::fill(std::begin(t.points[static_cast<size_t>(p)].Ratios),
                      std::end(t.points[static_cast<size_t>(p)].Ratios), 1.0f);
        }
        HarlVontar::vtq_Config_t c;
        c.EffectiveDate = c.InstallationDate = 40000.0;
        c.NominalFrequency = 50.0;
        c.NominalValuesValid = 1;
        c.NominalVoltage[0] = 230.0;
        t.configs.assign(Points, c);
        t.device.DeviceName = "Recorder 7";
        return t;
    }();
    return d;
}

// Recording r: point r / PerPoint, harmonic rank r % 50 + 1 of phase r % 3 + 1.
int RecordSize(int)
{
    return Values;
}

void ReadRecord(vtq_Record_t& record, int index)
{
    const TData& d = Data();
    record.Start = 40000.0;
    std::copy(d.times.begin(), d.times.end(), record.Times);
    const float* v = &d.values[static_cast<size_t>(index) * Values];
    std::copy(v, v + Values, record.Values);
    std::copy(d.validity.begin(), d.validity.end(), record.Validity);
}

int ReadFeatures(vtq_FullFeature_t* items, int32_t* points, int count)
{
    for (int r = 0; r < count; ++r) {
        vtq_FullFeature_t& f = items[r];
        f.Feature.ItemCode = static_cast<uint32_t>(5 + (r % PerPoint) / 3 % 50);
        f.Feature.PhaseCode = r % 3 + 1;
        f.Feature.UnitsCode = 2;
        f.Feature.ValueTypeCode = static_cast<uint32_t>(1 + (r % PerPoint) / 150);
        f.Feature.Interval = 600.0 / 86400.0;
        points[r] = r / PerPoint;
    }
    return count;
}

std::string OutputPath(const char* what)
{
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/pqdif-" + what + "-" + std::to_string(::getpid()) +
           ".pqd";
}

void Generator(bool compress)
{
    const TData& d = Data();
    TPqdifRecGen gen(&d.device, d.configs.data(), OutputPath("recgen"), Points, d.points.data(),
                     RecGenFlags(true, false, false), Points * PerPoint, 0, RecordSize, ReadRecord,
                     ReadFeatures, nullptr, nullptr);
    gen.GeneratePQDIFData(compress);
}

// The same records through the writer alone: data source with its channels,
// one observation per recording.
void WriterAlone(bool compress)
{
    const TData& d = Data();
    std::vector<vtq_FullFeature_t> items(Points * PerPoint);
    std::vector<int32_t> points(Points * PerPoint);
    ReadFeatures(items.data(), points.data(), Points * PerPoint);
    std::vector<double> times(Values);
    std::vector<float> values(Values);
    std::vector<int32_t> validity(Values);
    TPqdifWriter w(OutputPath("writer"), compress ? ID_COMP_STYLE_RECORDLEVEL : 0,
                   compress ? ID_COMP_ALG_ZLIB : 0);
    for (int p = 0; p < Points; ++p) {
        PqdifDataSource_t ds;
        InitDataSource(ds);
        ds.DataSourceType = ID_DS_TYPE_MEASURE;
        CopyText(ds.Name, "Recorder 7@" + d.points[static_cast<size_t>(p)].Name);
        w.CreateDataSource(ds);
        for (int c = 0; c < PerPoint; ++c) {
            PqdifChannelDefn_t cd;
            InitChannelDefn(cd);
            cd.QuantityType = ID_QT_VALUELOG;
            int32_t ch;
            w.AddChannelDefinition(cd, ch);
            const GUID types[3] = {ID_SERIES_VALUE_TYPE_TIME, ID_SERIES_VALUE_TYPE_AVG,
                                   ID_SERIES_VALUE_TYPE_MAKER_8};
            for (const GUID& t : types) {
                PqdifSeriesDefn_t sd;
                InitSeriesDefn(sd);
                sd.ValueType = t;
                sd.StorageMethod = ID_SERIES_METHOD_VALUES;
                int32_t s;
                w.AddSeriesDefinition(sd, ch, s);
            }
        }
        w.WriteDataSource(false);
        PqdifMonitorSettings_t ms;
        InitMonitorSettings(ms);
        w.CreateMonitorSettings(ms);
        w.WriteMonitorSettings(false);
        for (int c = 0; c < PerPoint; ++c) {
            int r = p * PerPoint + c;
            vtq_Record_t rec;
            rec.Times = times.data();
            rec.Values = values.data();
            rec.Validity = validity.data();
            ReadRecord(rec, r);
            PqdifObservation_t obs;
            InitObservation(obs);
            CopyText(obs.Name, "Recording #" + std::to_string(c) + " MP" + std::to_string(p));
            w.CreateObservation(obs);
            PqdifChannelInst_t ci;
            InitChannelInst(ci);
            ci.ChannelDefnIdx = static_cast<uint32_t>(c);
            int32_t inst;
            w.AddChannelInstance(ci, inst);
            const void* arrays[3] = {times.data(), values.data(), validity.data()};
            const int32_t ptypes[3] = {ID_PHYS_TYPE_REAL8, ID_PHYS_TYPE_REAL4, ID_PHYS_TYPE_UNS_INTEGER4};
            for (int s = 0; s < 3; ++s) {
                PqdifSeriesInst_t si;
                InitSeriesInst(si);
                si.PhysicalType = ptypes[s];
                si.ValueCount = Values;
                si.Values = arrays[s];
                w.AddSeriesInstance(si, inst);
            }
            w.WriteObservation(p == Points - 1 && c == PerPoint - 1);
        }
    }
    w.Close();
}

double Seconds(void (*f)(bool), bool compress, int runs);

// Plain files: the generator's own work against the writer's.
void RecordGenerator(benchmark::State& state)
{
    Data();
    for (auto _ : state)
        Generator(false);
}
BENCHMARK(RecordGenerator)->Unit(benchmark::kMillisecond)->Iterations(1);

void RecordWriterAlone(benchmark::State& state)
{
    Data();
    for (auto _ : state)
        WriterAlone(false);
}
BENCHMARK(RecordWriterAlone)->Unit(benchmark::kMillisecond)->Iterations(1);

// Both in one iteration, the ratio as a counter (processor time, best of two).
void RecordGeneratorVsWriter(benchmark::State& state)
{
    Data();
    for (auto _ : state) {
        double gen = Seconds(Generator, false, 2);
        double alone = Seconds(WriterAlone, false, 2);
        state.counters["ratio_vs_writer"] = alone / gen;
    }
}
BENCHMARK(RecordGeneratorVsWriter)->Unit(benchmark::kMillisecond)->Iterations(1);

// Processor time of the best of some runs: the shared machine's load does
// not stretch it.
double Seconds(void (*f)(bool), bool compress, int runs)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        std::clock_t t0 = std::clock();
        f(compress);
        best = std::min(best, static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Data();
    // Compressed, once each: about half a minute apiece, nearly all zlib.
    double gen = Seconds(Generator, true, 1);
    double alone = Seconds(WriterAlone, true, 1);
    ::unlink(OutputPath("recgen").c_str());
    ::unlink(OutputPath("writer").c_str());
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    std::printf("compressed: record generator %.3f s, writer alone %.3f s (processor time), "
                "ratio_vs_writer = %.2f (goal >= 0.80)\n",
                gen, alone, alone / gen);
    std::printf("peak RSS %.1f MB\n", ru.ru_maxrss / 1024.0);
    return 0;
}
