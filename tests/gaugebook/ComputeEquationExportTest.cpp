// The equation export of libGaugebook.so and the error record it leaves.
#include "gaugebook/Gaugebook.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the exported equation evaluator on C strings and checks its result, the value it writes and
// the error record a failure leaves. The evaluator returns 1 for a failure; the detailed code is
// in OsError of the record, which LastError fetches. That record outlives later successful calls,
// so it must be read before another failure replaces it. Variables are answered by
// ChannelVariables, which reaches the TChannels of the test through the user data pointer.
OrvKiteLastError_t LastError()
{
    OrvKiteLastError_t rec;
    // The 0x5A fill makes a field the export does not write show up as that pattern instead of as
    // a plausible 0.
    std::memset(&rec, 0x5A, sizeof rec);
    EXPECT_EQ(_OrvKiteSensGetLastError(&rec), 292);
    return rec;
}

TEST(ComputeEquationExportTest, ResultsAndErrorCodes)
{
    struct Case {
        const char* equation;
        int result;
        float value;
        int32_t code; // OsError of the error record
    } cases[] = {
        {"1+2*3", 0, 7, 0}, {"8/2/2", 0, 2, 0}, {"1-2-3", 0, -4, 0}, {"2*-3", 0, -6, 0}, {"-(1+1)", 0, -2, 0},
        {"1.5*2", 0, 3, 0}, {"1/0", 1, 0, 7},   {"(1+2", 1, 0, 6},   {"1+2)", 1, 0, 3},  {"1+", 1, 0, 2},
        {"", 1, 0, 2},      {"!1.5", 1, 0, 9},  {"1&1", 1, 0, 9},    {"G", 1, 0, 4},
    };
    for (const Case& c : cases) {
        // 42 is neither 0 nor one of the expected results, so it tells an untouched value from a
        // zeroed one.
        float value = 42;
        EXPECT_EQ(_OrvKiteComputeEquation(c.equation, &value, nullptr, nullptr), c.result) << c.equation;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.equation;
            continue;
        }
        // Codes from 7 up arise while evaluating, smaller ones while parsing. 1/0 parses and ends
        // with code 7 and value 0, while (1+2 ends with code 6 and leaves 42.
        if (c.code >= 7)
            EXPECT_EQ(value, 0) << c.equation << ": 0 after a failed evaluation";
        else
            EXPECT_EQ(value, 42) << c.equation << ": untouched after a failed parse";
        const OrvKiteLastError_t rec = LastError();
        // The unary plus hands the macro a copy of the field, so no reference is bound to the
        // member itself.
        EXPECT_EQ(+rec.LogType, 50) << c.equation;
        EXPECT_EQ(+rec.LocCode, 64500) << c.equation;
        EXPECT_EQ(+rec.Cause, 23) << c.equation;
        EXPECT_EQ(+rec.OsError, c.code) << c.equation;
        EXPECT_EQ(rec.FileName[0], 0) << c.equation << ": no description file is open";
    }
}

TEST(ComputeEquationExportTest, SuccessLeavesTheLastErrorAlone)
{
    float value = 0;
    ASSERT_EQ(_OrvKiteComputeEquation("1/0", &value, nullptr, nullptr), 1);
    ASSERT_EQ(_OrvKiteComputeEquation("4*4", &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 16);
    EXPECT_EQ(+LastError().OsError, 7);
    EXPECT_EQ(_OrvKiteSensGetLastError(nullptr), 292);
}

struct TChannels {
    float gain[4] = {0, 2.0f, 0.5f, 10.0f};
    float offset[4] = {0, 0.1f, -1.0f, 3.0f};
    std::vector<std::pair<int, int>> requests;
    bool refuse = false;
};

int32_t ChannelVariables(OrvKiteEquationRequest_t request, void* result, void* userData)
{
    auto* ch = static_cast<TChannels*>(userData);
    // Logged before the refusal below, so a refused request counts as well.
    ch->requests.emplace_back(request.byId, request.sIndex);
    // Channels start at 1 and entry 0 of the tables is a filler. The upper bound keeps channel 9
    // of the later case out of the four-element arrays.
    if (ch->refuse || request.sIndex < 1 || request.sIndex > 3)
        return 1;
    float* out = static_cast<float*>(result);
    if (request.byId == 1)
        *out = ch->gain[request.sIndex];
    else if (request.byId == 2)
        *out = ch->offset[request.sIndex];
    else
        return 1;
    return 0;
}

TEST(ComputeEquationExportTest, ChannelVariablesThroughTheCallback)
{
    // The compiled form of "gainchannel3 * 2 + offsetchannel3", as a record carries it.
    char equation[80] = {'G', 3, '*', '2', '+', 'O', 3};
    TChannels channels;
    float value = 0;
    ASSERT_EQ(_OrvKiteComputeEquation(equation, &value, ChannelVariables, &channels), 0);
    // gain[3] * 2 + offset[3] is 10 * 2 + 3.
    EXPECT_EQ(value, 23.0f);
    EXPECT_EQ(channels.requests, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}}));

    channels.requests.clear();
    channels.refuse = true;
    value = 5;
    EXPECT_EQ(_OrvKiteComputeEquation(equation, &value, ChannelVariables, &channels), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(channels.requests.size(), 1u) << "nothing is asked after the first failure";
    EXPECT_EQ(+LastError().OsError, 8);

    // A channel number the callback does not know.
    channels.refuse = false;
    const char unknown[] = {'G', 9, 0};
    EXPECT_EQ(_OrvKiteComputeEquation(unknown, &value, ChannelVariables, &channels), 1);
    EXPECT_EQ(+LastError().OsError, 8);
    // Without a callback a variable fails like a refused one; equations of plain numbers need
    // none.
    EXPECT_EQ(_OrvKiteComputeEquation(equation, &value, nullptr, nullptr), 1);
    EXPECT_EQ(+LastError().OsError, 8);
}

TEST(ComputeEquationExportTest, BadArguments)
{
    float value = 3;
    EXPECT_EQ(_OrvKiteComputeEquation(nullptr, &value, nullptr, nullptr), 1);
    EXPECT_EQ(+LastError().OsError, 2);
    EXPECT_EQ(_OrvKiteComputeEquation("1+1", nullptr, nullptr, nullptr), 1);
    // A missing result pointer is told apart by Cause 101; failures of the equation itself carry
    // 23.
    const OrvKiteLastError_t rec = LastError();
    EXPECT_EQ(+rec.LocCode, 64500);
    EXPECT_EQ(+rec.Cause, 101);
    // A field without terminator is read to its 80th byte, which counts as the end.
    std::string full(80, '1');
    // The text is now 1+ and 78 ones. The last one is taken as the end, so 77 ones follow the
    // plus.
    full[1] = '+';
    EXPECT_EQ(_OrvKiteComputeEquation(full.data(), &value, nullptr, nullptr), 0);
}

} // namespace
