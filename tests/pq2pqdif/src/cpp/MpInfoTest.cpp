// Measurement points: the point of a circuit, and points built from the PQ
// configuration's circuits.
#include "pq2pqdif/src/cpp/MPInfo.h"

#include "com/util/Assert.h"
#include "pq2pqdif/src/cpp/PqConfig.h"

#include <functional>

#include <gtest/gtest.h>

namespace {

TMpInfo Points(const std::vector<std::string>& names)
{
    TMpInfo mp;
    for (const std::string& n : names) {
        HarlVontar::vtq_MeasurementPoint_t p;
        p.Name = n;
        mp.Points.push_back(p);
    }
    return mp;
}

} // namespace

TEST(MpInfoIndexTest, PointOfACircuit)
{
    struct Case {
        std::vector<std::string> names;
        int circuit;
        int index;
    };
    const Case cases[] = {
        {{"Circuit 1", "Circuit 3", ""}, 3, 1},
        {{"Circuit 1", "Circuit 3", ""}, 0, 2},
        {{"Circuit 1", "Circuit 3", ""}, 2, -1},
        {{"Circuit 5", "Feeder 5", ""}, 5, 0}, // duplicate numbers: the first
        {{"Circuit 07", ""}, 7, 0},
        {{}, 0, -1},
        {{"Circuit", ""}, 1, -1}, // a name without a number matches no circuit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Points(c.names).GetMPIndex(c.circuit), c.index) << c.circuit;
    }
    EXPECT_EQ(TMpInfo::CircuitNumberOf("Circuit"), 0);
}

TEST(MpInfoIndexTest, BuildFromConfigurationTakesCircuitsWithChannels)
{
    std::map<int, TCircuit> circuits;
    circuits[4].hasPhysicalChannels = true;
    circuits[1].hasPhysicalChannels = true;
    circuits[2].hasPhysicalChannels = false; // no physical channel
    TMpInfo mp = Points({"Old 9", ""});
    mp.BuildFromConfiguration(circuits);
    ASSERT_EQ(mp.Points.size(), 3u);
    EXPECT_EQ(mp.Points[0].Name, "Circuit 1");
    EXPECT_EQ(mp.Points[1].Name, "Circuit 4");
    EXPECT_EQ(mp.Points[2].Name, "");
    for (const auto& p : mp.Points) {
        for (float r : p.Ratios)
            EXPECT_EQ(r, 1.0f);
    }
    EXPECT_EQ(mp.GetMPIndex(4), 1);
    EXPECT_EQ(mp.GetMPIndex(2), -1);

    mp.BuildFromConfiguration({});
    ASSERT_EQ(mp.Points.size(), 1u);
    EXPECT_EQ(mp.GetMPIndex(0), 0);
}

// A point without a name and a circuit below 0 are programming errors: each
// fails its assertion, named by its expression, source and line.
TEST(MpInfoIndexTest, AssertionsNameTheirExpression)
{
    const TMpInfo mp = Points({"Circuit 1", ""});
    const struct {
        std::function<void()> call;
        const char* expression;
        int line;
    } cases[] = {{[&] { mp.GetCircuitNumber(1); }, "Name!=NULL && Name!=\"\"", 17},
                 {[&] { mp.GetMPIndex(-1); }, "CircuitNum==0", 45}};
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no assertion for " << c.expression;
        } catch (const com::lang::assert_exception& e) {
            EXPECT_EQ(e.GetExpression(), c.expression);
            EXPECT_EQ(e.GetFile(), "MPInfo");
            EXPECT_EQ(e.GetLine(), c.line);
        }
    }
    EXPECT_EQ(mp.GetCircuitNumber(0), 1);
    EXPECT_EQ(mp.GetMPIndex(0), 1);
}
