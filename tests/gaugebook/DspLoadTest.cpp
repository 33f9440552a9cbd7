// DSP load decoders: pairs and lists of nine numbers.
#include "gaugebook/DspLoad.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Feeds comma-separated texts to two decoders, one for a pair and one for nine numbers, and checks
// that they are all or nothing: with one number missing or malformed, the getters give 0 and
// IsError is set. Text behind a number, such as a unit, is ignored.
TEST(TStrDspLoadSensorInOutTest, Pairs)
{
    struct Case {
        const char* value;
        float in, out;
        bool error;
    } cases[] = {
        {"1.5, 2", 1.5f, 2.0f, false},
        {"-1e1,+.5", -10.0f, 0.5f, false},
        {"3kW, 4 units", 3.0f, 4.0f, false},
        {"1.5", 0, 0, true},
        {", 2", 0, 0, true},
        {"x, 2", 0, 0, true},
        {"", 0, 0, true},
    };
    for (const Case& c : cases) {
        TStrDspLoadSensorInOut d(c.value);
        // 1.5 alone gives 0 for both numbers, not 1.5 and 0.
        EXPECT_EQ(d.GetIn(), c.in) << c.value;
        EXPECT_EQ(d.GetOut(), c.out) << c.value;
        EXPECT_EQ(d.IsError(), c.error) << c.value;
    }
}

std::vector<float> Loads(TStrDspLoadSensor& d)
{
    // GetLoads is given no length and fills eight floats; -1 exposes an entry it skips.
    std::vector<float> out(8, -1.0f);
    d.GetLoads(out.data());
    return out;
}

TEST(TStrDspLoadSensorTest, NineNumbers)
{
    TStrDspLoadSensor nine("1,2,3,4,5,6,7,8,9");
    // The flag picks the fifth number (false) or the sixth (true).
    EXPECT_EQ(nine.GetLoad(false), 5.0f);
    EXPECT_EQ(nine.GetLoad(true), 6.0f);
    EXPECT_EQ(nine.GetNinth(), 9.0f);
    EXPECT_EQ(Loads(nine), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(nine.IsError());

    // The trailing comma in the third text leaves an empty ninth number, which fails too.
    const char* bad[] = {"1,2,3,4,5,6,7,8", "1,2,x,4,5,6,7,8,9", "1,2,3,4,5,6,7,8,", "1,,3,4,5,6,7,8,9", ""};
    for (const char* value : bad) {
        TStrDspLoadSensor d(value);
        EXPECT_EQ(d.GetLoad(false), 0.0f) << value;
        EXPECT_EQ(d.GetLoad(true), 0.0f) << value;
        EXPECT_EQ(d.GetNinth(), 0.0f) << value;
        EXPECT_EQ(Loads(d), std::vector<float>(8, 0.0f)) << value;
        EXPECT_TRUE(d.IsError()) << value;
    }

    TStrDspLoadSensor signs("-1, 2e1, .5, 4x, 5, 6, 7, 8, 1e-1");
    EXPECT_EQ(Loads(signs), (std::vector<float>{-1, 20, 0.5f, 4, 5, 6, 7, 8}));
    EXPECT_FLOAT_EQ(signs.GetNinth(), 0.1f);
}

} // namespace
