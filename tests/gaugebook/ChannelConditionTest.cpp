// Answers of a channel condition's variables from the channel's properties.
#include "gaugebook/ComputeEquation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Zeroes the record first, so a field that has no argument here reads as 0 rather than as stack
// contents.
OrvKiteSensChannelProps_t Props(uint8_t digital, uint8_t onSensor, int16_t sensor, uint8_t type, uint8_t acdc,
                                uint8_t phase)
{
    OrvKiteSensChannelProps_t p;
    std::memset(&p, 0, sizeof p);
    p.Digital = digital;
    p.OnSensor = onSensor;
    p.SensorType = sensor;
    p.Type = type;
    p.AcDc = acdc;
    p.Phase = phase;
    return p;
}

// The recorder's other channels, answered by the caller's channel callback.
struct TRecorder {
    std::map<int, OrvKiteSensChannelProps_t> channels;
    std::vector<int> asked;
};
// OtherChannel takes no recorder argument, and its userValue is spent on a fixed check value, so
// Truth hands the recorder over through this pointer before it evaluates.
TRecorder* g_pRecorder = nullptr;

// Notes the channel before looking it up, so a number the recorder lacks is still logged. In that
// case it returns 1 and leaves the output record alone.
int OtherChannel(int channel, OrvKiteSensChannelProps_t* out, uintptr_t userValue)
{
    EXPECT_EQ(userValue, uintptr_t(0xC0FFEEu));
    g_pRecorder->asked.push_back(channel);
    auto it = g_pRecorder->channels.find(channel);
    if (it == g_pRecorder->channels.end())
        return 1;
    *out = it->second;
    return 0;
}

// Evaluates a condition source for a channel; -1 when the evaluation fails.
int Truth(const char* source, const OrvKiteSensChannelProps_t& props, TRecorder* recorder)
{
    TStrEquation src(source);
    char eq[ORVKITE_EQUATION_SIZE];
    src.GetEquation(eq);
    EXPECT_FALSE(src.IsError()) << source;
    g_pRecorder = recorder;
    TChannelConditionContext ctx = {&props, recorder ? OtherChannel : nullptr, 0xC0FFEEu};
    // 7 is neither truth value, so an evaluation that reports EQ_OK without storing a result shows
    // up as 7 and matches no expected answer.
    uint8_t truth = 7;
    const uint8_t code = EvaluateEquationBool(eq, &truth, AnswerChannelCondition, &ctx);
    return code == EQ_OK ? truth : -1;
}

TEST(ChannelConditionTest, AnswersFromTheProperties)
{
    const OrvKiteSensChannelProps_t voltageAcR = Props(0, 1, 300, 1, 1, 1);
    const OrvKiteSensChannelProps_t currentDcN = Props(0, 0, 300, 2, 2, 4);
    // Has the same type and AC codes as voltageAcR, yet typevoltage and typeac must answer 0
    // because Digital is set. Its phase and sensor variables still answer.
    const OrvKiteSensChannelProps_t digital = Props(1, 1, 300, 1, 1, 2);
    struct Case {
        const char* source;
        int voltageAcR, currentDcN, digital;
    } cases[] = {
        {"typevoltage", 1, 0, 0},
        {"typecurrent", 0, 1, 0},
        {"typeac", 1, 0, 0},
        {"typedc", 0, 1, 0},
        {"typesensor300", 1, 0, 1},
        {"typesensor301", 0, 0, 0},
        {"phaser", 1, 0, 0},
        {"phases", 0, 0, 1},
        {"phaset", 0, 0, 0},
        {"phasen", 0, 1, 0},
        {"typevoltage & !phasen", 1, 0, 0},
        {"1", 1, 1, 1},
        {"gainchannel1", -1, -1, -1},
    };
    // typesensor300 is 0 for currentDcN although its SensorType is 300, since OnSensor is 0.
    // gainchannel1 compiles but has no answer in a channel condition, hence -1.
    for (const Case& c : cases) {
        EXPECT_EQ(Truth(c.source, voltageAcR, nullptr), c.voltageAcR) << c.source;
        EXPECT_EQ(Truth(c.source, currentDcN, nullptr), c.currentDcN) << c.source;
        EXPECT_EQ(Truth(c.source, digital, nullptr), c.digital) << c.source;
    }
}

TEST(ChannelConditionTest, OtherChannelsThroughTheCallback)
{
    TRecorder recorder;
    recorder.channels[1] = Props(0, 0, 0, 1, 1, 1); // voltage ac R
    recorder.channels[2] = Props(0, 0, 0, 2, 1, 2); // current ac S
    recorder.channels[3] = Props(1, 0, 0, 1, 1, 1); // digital
    // A voltage, AC, phase S channel: channel 1 matches it in type but not in phase, channel 2 in
    // phase but not in type.
    const OrvKiteSensChannelProps_t self = Props(0, 0, 0, 1, 1, 2);
    EXPECT_EQ(Truth("typechannel1", self, &recorder), 1);
    EXPECT_EQ(Truth("typechannel2", self, &recorder), 0);
    EXPECT_EQ(Truth("typechannel3", self, &recorder), 0);
    EXPECT_EQ(Truth("phasechannel1", self, &recorder), 0);
    EXPECT_EQ(Truth("phasechannel2", self, &recorder), 1);
    // Expects one question per evaluation, in call order. It has to stand before the channel 9
    // case, which adds another entry.
    EXPECT_EQ(recorder.asked, (std::vector<int>{1, 2, 3, 1, 2}));
    EXPECT_EQ(Truth("typechannel9", self, &recorder), -1) << "the caller cannot describe it";
    EXPECT_EQ(Truth("phasechannel1", self, nullptr), -1) << "no channel callback";

    uint8_t truth = 0;
    // "T\xff" is the compiled form of typevoltage; with no context there are no properties to
    // answer it from.
    EXPECT_EQ(EvaluateEquationBool("T\xff", &truth, AnswerChannelCondition, nullptr), EQ_ERR_CALLBACK);
}

} // namespace
