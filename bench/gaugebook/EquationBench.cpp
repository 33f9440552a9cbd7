// Equations of a sensor description against muParser, each pair in
// interleaved rounds timed in processor time:
//   - an equation parsed once and then evaluated (TEquationFloat::Evaluate,
//     its variables from the callback) against muParser evaluating its own
//     compiled form (Parser::Eval after the first, its variables bound to
//     doubles); goal: our time per call / muParser's <= 1;
//   - the compiled text parsed and evaluated in one call, as the library's
//     export does (EvaluateEquationFloat), against muParser given the
//     expression and evaluating it (SetExpr, Eval); goal: our time /
//     muParser's <= 0.1.
// All answers are compared once before the rounds, and the program stops
// when they differ.
#include "bench/Median.h"
#include "bench/Rounds.h"
#include "gaugebook/Equation.h"

#include <benchmark/benchmark.h>
#include <muParser.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The channel's values the callback answers from.
struct TChannel {
    float gain = 1.25f;
    float offset = -3.5f;
    float nominal = 230.0f;
    float exponent = 2.0f;
};

int32_t Answer(OrvKiteEquationRequest_t request, void* result, void* userData)
{
    const TChannel* c = static_cast<const TChannel*>(userData);
    float v;
    switch (request.byId) {
    case EQ_VAR_GAIN_CHANNEL: v = c->gain; break;
    case EQ_VAR_OFFSET_CHANNEL: v = c->offset; break;
    case EQ_VAR_NOMINAL_CHANNEL: v = c->nominal; break;
    case EQ_VAR_EXPONENT_CHANNEL: v = c->exponent; break;
    default: return 1;
    }
    std::memcpy(result, &v, sizeof v);
    return 0;
}

struct TCase {
    const char* name;
    const char* compiled; // our compiled form
    const char* source;   // the same for muParser
};

// A sensor's gain and offset, and a scaling with its nominal value.
const TCase kCases[] = {
    {"G3*2+O3", "G\x03*2+O\x03", "g3*2+o3"},
    {"(G3*N3-O3)/E3", "(G\x03*N\x03-O\x03)/E\x03", "(g3*n3-o3)/e3"},
};

struct TPeer {
    double g, o, n, e;
    mu::Parser parser;
    TPeer(const TChannel& c, const char* source) : g(c.gain), o(c.offset), n(c.nominal), e(c.exponent)
    {
        parser.DefineVar("g3", &g);
        parser.DefineVar("o3", &o);
        parser.DefineVar("n3", &n);
        parser.DefineVar("e3", &e);
        parser.SetExpr(source);
        parser.Eval(); // compiles the expression into its byte code
    }
};

constexpr int kCalls = 200000;
constexpr int kParses = 20000;
constexpr int kRounds = 15;

double OursCompiled(TEquationFloat& eq)
{
    float sum = 0;
    const double start = ProcessorSeconds();
    for (int i = 0; i < kCalls; ++i) {
        float v = 0;
        if (eq.Evaluate(&v))
            std::abort();
        sum += v;
        benchmark::DoNotOptimize(sum);
    }
    return ProcessorSeconds() - start;
}

double PeerCompiled(TPeer& p)
{
    double sum = 0;
    const double start = ProcessorSeconds();
    for (int i = 0; i < kCalls; ++i) {
        sum += p.parser.Eval();
        benchmark::DoNotOptimize(sum);
    }
    return ProcessorSeconds() - start;
}

double OursParsed(const TCase& c, TChannel& channel)
{
    float sum = 0;
    const double start = ProcessorSeconds();
    for (int i = 0; i < kParses; ++i) {
        float v = 0;
        if (EvaluateEquationFloat(c.compiled, &v, Answer, &channel) != 0)
            std::abort();
        sum += v;
        benchmark::DoNotOptimize(sum);
    }
    return ProcessorSeconds() - start;
}

double PeerParsed(TPeer& p, const char* source)
{
    double sum = 0;
    const double start = ProcessorSeconds();
    for (int i = 0; i < kParses; ++i) {
        p.parser.SetExpr(source);
        sum += p.parser.Eval();
        benchmark::DoNotOptimize(sum);
    }
    return ProcessorSeconds() - start;
}

void BM_EquationCompiled(benchmark::State& state)
{
    TChannel channel;
    const TCase& c = kCases[state.range(0)];
    TEquationFloat eq(c.compiled, Answer, &channel);
    if (eq.Parse())
        std::abort();
    for (auto _ : state) {
        float v = 0;
        benchmark::DoNotOptimize(eq.Evaluate(&v));
        benchmark::DoNotOptimize(v);
    }
    state.SetLabel(c.name);
}
BENCHMARK(BM_EquationCompiled)->Arg(0)->Arg(1);

void BM_EquationMuParser(benchmark::State& state)
{
    TChannel channel;
    const TCase& c = kCases[state.range(0)];
    TPeer p(channel, c.source);
    for (auto _ : state)
        benchmark::DoNotOptimize(p.parser.Eval());
    state.SetLabel(c.source);
}
BENCHMARK(BM_EquationMuParser)->Arg(0)->Arg(1);

void BM_EquationParsedAndEvaluated(benchmark::State& state)
{
    TChannel channel;
    const TCase& c = kCases[state.range(0)];
    for (auto _ : state) {
        float v = 0;
        benchmark::DoNotOptimize(EvaluateEquationFloat(c.compiled, &v, Answer, &channel));
        benchmark::DoNotOptimize(v);
    }
    state.SetLabel(c.name);
}
BENCHMARK(BM_EquationParsedAndEvaluated)->Arg(0)->Arg(1);

void PrintPair(const char* what, const char* goal, const RoundTimes& t, int calls, const char* name)
{
    const char* const names[2] = {"muParser", "ours"};
    PrintRounds(what, goal, names, t);
    std::printf("    %s: %.1f ns a call, muParser %.1f ns\n", name, Median(t.seconds[1]) / calls * 1e9,
                Median(t.seconds[0]) / calls * 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TChannel channel;
    for (const TCase& c : kCases) {
        TPeer p(channel, c.source);
        float v = 0, w = 0;
        const uint8_t code = EvaluateEquationFloat(c.compiled, &v, Answer, &channel);
        TEquationFloat eq(c.compiled, Answer, &channel);
        const bool failed = eq.Parse() || eq.Evaluate(&w) || eq.Evaluate(&w);
        const double peer = p.parser.Eval();
        if (code != 0 || failed || std::fabs(v - peer) > 1e-4 * std::fabs(peer) || w != v) {
            std::fprintf(stderr, "EquationBench: %s gives %g (code %d), parsed once %g, muParser %g\n",
                         c.name, v, code, w, peer);
            return 2;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    char what[160];
    for (const TCase& c : kCases) {
        TPeer p(channel, c.source);
        TEquationFloat eq(c.compiled, Answer, &channel);
        eq.Parse();
        const RoundTimes t =
            InterleavedRounds(kRounds, [&](int k) { return k == 0 ? PeerCompiled(p) : OursCompiled(eq); });
        std::snprintf(what, sizeof what, "equation %s parsed once, our Evaluate / muParser's Eval", c.name);
        PrintPair(what, "<= 1", t, kCalls, c.name);
    }
    for (const TCase& c : kCases) {
        TPeer p(channel, c.source);
        const RoundTimes t = InterleavedRounds(
            kRounds, [&](int k) { return k == 0 ? PeerParsed(p, c.source) : OursParsed(c, channel); });
        std::snprintf(what, sizeof what,
                      "equation %s parsed and evaluated, EvaluateEquationFloat / muParser's SetExpr and Eval",
                      c.name);
        PrintPair(what, "<= 0.1", t, kParses, c.name);
    }
    return 0;
}
