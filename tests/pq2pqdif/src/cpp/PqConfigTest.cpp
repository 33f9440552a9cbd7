// The channel and configuration bases: series codes, texts, the dump,
// circuits and physical channels, offset maps and destruction order.
#include "pq2pqdif/src/cpp/PqConfig.h"
#include "PqTestModel.h"

#include "com/util/Assert.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using pqtest::TTestChannel;
using pqtest::TTestConfig;
using pqtest::TTestOffsetMap;
typedef TPqChannel Q;

// Maps the channel's unit to the code written into a series. Unit 0 counts as per unit, and watts
// and watt-hours share code 8, so the unit cannot be recovered from the code.
TEST(PqChannelTest, SeriesUnitTable)
{
    TTestConfig cfg;
    TTestChannel& c = cfg.AddChannel();
    const std::pair<int32_t, int32_t> table[] = {{0, 1},     {PERUNIT, 1}, {VOLTS, 3},     {AMPS, 5},
                                                 {VA, 10},   {WATTS, 8},   {WATTHOURS, 8}, {VARS, 9},
                                                 {HERTZ, 7}, {PERCENT, 6}, {VARHOURS, 12}};
    for (const auto& row : table) {
        c.SetUnit(static_cast<PqUnit>(row.first));
        EXPECT_EQ(row.second, c.GetSeriesUnit()) << row.first;
    }
    // These values are gaps in the enumeration: 21, for example, lies between PERUNIT at 20 and
    // VARHOURS at 22. They assert, so a new unit needs a row of its own before a series can use
    // it.
    for (int32_t bad : {1, 11, 21, 24}) {
        c.SetUnit(static_cast<PqUnit>(bad));
        try {
            c.GetSeriesUnit();
            ADD_FAILURE() << "unit " << bad << " accepted";
        } catch (const com::lang::assert_exception& e) {
            // The text "false" shows that the assertion is the fall-through of the selection and
            // not a check of a named condition.
            EXPECT_EQ("false", e.GetExpression());
            EXPECT_EQ("PqConfig", e.GetFile());
        }
    }
}

// Phases 1 to 3 keep their number. Phase 0 depends on the channel type: the sequence types give
// -1, while power and voltage give 9999.
TEST(PqChannelTest, SeriesPhaseTable)
{
    TTestConfig cfg;
    TTestChannel& c = cfg.AddChannel();
    struct Case {
        PqChannelType type;
        uint8_t phase;
        int32_t code;
    };
    const Case cases[] = {{VOLTAGE, 1, 1},      {CURRENT, 2, 2},  {POWER, 3, 3},     {VOLTAGE_SEQ, 0, -1},
                          {CURRENT_SEQ, 0, -1}, {POWER, 0, 9999}, {VOLTAGE, 0, 9999}};
    for (const Case& k : cases) {
        c.SetChannelType(k.type);
        c.SetPhase(k.phase);
        EXPECT_EQ(k.code, c.GetSeriesPhase()) << k.type << "/" << int(k.phase);
    }
    // The channel is still VOLTAGE from the last case. Phase 4 has no code and asserts, unlike
    // phase 0.
    c.SetPhase(4);
    EXPECT_THROW(c.GetSeriesPhase(), com::lang::assert_exception);
}

// The text functions take a pointer to the value. A value without a text yields "unknown
// enumeration" and no assertion, so a dump can be written for a channel that is only partly set.
// Types 25 and 28 lie in the gaps around the RMS minimum and maximum.
TEST(PqChannelTest, EnumerationTexts)
{
    const std::pair<int32_t, const char*> quantities[] = {{1, "RMS"},
                                                          {2, "FREQUENCY"},
                                                          {3, "HARM"},
                                                          {4, "IHARM"},
                                                          {5, "THD"},
                                                          {6, "TDD"},
                                                          {7, "SHRT_FLKR"},
                                                          {8, "SIGNAL"},
                                                          {11, "P"},
                                                          {12, "Q"},
                                                          {13, "S"},
                                                          {14, "PF"},
                                                          {15, "QPINTG"},
                                                          {21, "SPOS"},
                                                          {22, "SNEG"},
                                                          {23, "S0"},
                                                          {24, "S2S1"},
                                                          {26, "RMS MIN"},
                                                          {27, "RMS MAX"},
                                                          {31, "HARM MAX"},
                                                          {32, "THD MAX"},
                                                          {33, "TDD MAX"},
                                                          {34, "IHARM MAX"},
                                                          {35, "S2S1 MAX"},
                                                          {0, "unknown enumeration"},
                                                          {25, "unknown enumeration"},
                                                          {28, "unknown enumeration"},
                                                          {9, "unknown enumeration"}};
    for (const auto& q : quantities) {
        const Q::PqQuantityType v = static_cast<Q::PqQuantityType>(q.first);
        EXPECT_EQ(q.second, QuantityTypeText(&v)) << q.first;
    }
    // The numbers have gaps here too, for example between VARS at 10 and HERTZ at 15, so the texts
    // cannot be looked up by position in a plain list.
    const std::pair<int32_t, const char*> units[] = {{6, "VOLTS"},
                                                     {7, "AMPS"},
                                                     {8, "VA"},
                                                     {9, "WATTS"},
                                                     {10, "VARS"},
                                                     {15, "HERTZ"},
                                                     {19, "PERCENT"},
                                                     {20, "PERUNIT"},
                                                     {22, "VARHOURS"},
                                                     {23, "WATTHOURS"},
                                                     {0, "unknown enumeration"}};
    for (const auto& u : units) {
        const PqUnit v = static_cast<PqUnit>(u.first);
        EXPECT_EQ(u.second, UnitText(&v)) << u.first;
    }
    const std::pair<int32_t, const char*> types[] = {{1, "VOLTAGE"},
                                                     {2, "CURRENT"},
                                                     {3, "POWER"},
                                                     {4, "VOLTAGE_SEQ"},
                                                     {5, "CURRENT_SEQ"},
                                                     {0, "unknown enumeration"},
                                                     {6, "unknown enumeration"}};
    for (const auto& t : types) {
        const PqChannelType v = static_cast<PqChannelType>(t.first);
        EXPECT_EQ(t.second, ChannelTypeText(&v)) << t.first;
    }
}

// Fixes the dump to the character, including the space in front and the one before the colon of
// the phase. An empty name leaves nothing between "Name:" and the next label.
TEST(PqChannelTest, DumpOfAChannelWithoutName)
{
    TTestConfig cfg;
    TTestChannel& c = cfg.AddChannel();
    c.Set(VOLTAGE, Q::IDQ_RMS, VOLTS, 1, 2, 0);
    std::ostringstream os;
    os << c;
    EXPECT_EQ(" Name: Channel Type:VOLTAGE Quantity Type:RMS Phase :1 Circuit:2 PQCard:0 Unit:VOLTS",
              os.str());
    c.SetName("U1");
    // Circuit 300 does not fit into 8 bits, so a narrowed field would print 44. Phase 0 must
    // appear as a digit, which an 8-bit value sent to a stream without conversion would not.
    c.Set(CURRENT_SEQ, Q::IDQ_S2S1, PERCENT, 0, 300, 7);
    std::ostringstream os2;
    os2 << c;
    EXPECT_EQ(
        " Name:U1 Channel Type:CURRENT_SEQ Quantity Type:S2S1 Phase :0 Circuit:300 PQCard:7 Unit:PERCENT",
        os2.str());
}

TEST(PqChannelTest, BaseFlagMaskIsFalse)
{
    // A channel of the base behaviour: the series' own override aside.
    class Plain : public TTestChannel {
    public:
        using TTestChannel::TTestChannel;
        // The qualified name bypasses virtual dispatch, so the base version runs and not the
        // override in TTestChannel.
        bool TestFlagMask(uint32_t mask) const override { return TPqChannel::TestFlagMask(mask); }
    };
    // Declared before the channel that gets its address, so it is destroyed after it.
    ConvertWren w;
    Plain p(&w);
    EXPECT_FALSE(p.TestFlagMask(0xFFFFFFFFu));
}

TEST(CircuitTest, KeysOfPhysicalChannels)
{
    struct Case {
        int32_t kind;
        int32_t index;
        const char* key;
    };
    // Kinds 1 and 3 both give the prefix VL and kind 2 gives IL, followed by index + 1, so index 9
    // becomes 10. Other kinds give an empty key whatever the index.
    const Case cases[] = {{3, 0, "VL1"}, {1, 2, "VL3"}, {2, 1, "IL2"},
                          {0, 0, ""},    {4, 0, ""},    {2, 9, "IL10"}};
    for (const Case& c : cases) {
        TPhysicalChannel p;
        p.kind = c.kind;
        p.index = c.index;
        EXPECT_EQ(c.key, MakePhysicalChannelKey(p)) << c.kind << "/" << c.index;
    }
}

TEST(CircuitTest, SecondRecordOfAKeyReplacesTheFirst)
{
    TCircuit circuit;
    EXPECT_FALSE(circuit.hasPhysicalChannels);
    TPhysicalChannel a;
    a.kind = 1;
    a.index = 0;
    a.name = "first";
    TPhysicalChannel b = a;
    // Key VL1 comes from kind 1 as well as kind 3 with index 0. The map holds one record for each
    // key, so the later call overwrites the earlier one.
    b.kind = 3; // a voltage input as well: the same key
    b.name = "second";
    circuit.AddPhysicalChannel(a);
    circuit.AddPhysicalChannel(b);
    EXPECT_TRUE(circuit.hasPhysicalChannels);
    ASSERT_EQ(1u, circuit.physicalChannels.size());
    EXPECT_EQ("second", circuit.physicalChannels.at("VL1").name);
    // A default record has kind 0 and thus the empty key. It is stored all the same and not
    // refused.
    TPhysicalChannel z;
    circuit.AddPhysicalChannel(z);
    EXPECT_EQ(1u, circuit.physicalChannels.count(""));
}

TEST(CircuitTest, PhaseLookupInsertsADefaultRecord)
{
    TCircuit circuit;
    // Index 4 is the second current phase, since 0 to 2 stand for VL1 to VL3 and 3 to 5 for IL1 to
    // IL3.
    TPhysicalChannel& p = GetPhasePhysicalChannel(circuit, 4);
    EXPECT_EQ(1u, circuit.physicalChannels.count("IL2"));
    // A lookup adds a record but leaves the flag alone; AddPhysicalChannel sets it. Code that
    // wants to know whether records were really added has to ask the flag and not the size of the
    // map.
    EXPECT_FALSE(circuit.hasPhysicalChannels);
    // The inserted record has full scale 1 and ratio 1, so multiplying by them changes nothing.
    EXPECT_EQ(1.0f, p.fullScale);
    EXPECT_EQ(1.0f, p.ratio);
    EXPECT_EQ(0.0f, p.reference);
    EXPECT_EQ(0, p.kind);
    EXPECT_EQ(0, p.circuitId);
    const char* keys[] = {"VL1", "VL2", "VL3", "IL1", "IL2", "IL3"};
    for (int i = 0; i < 6; ++i) {
        // The function returns a reference into the map, so the name written here is found again
        // under the key.
        GetPhasePhysicalChannel(circuit, i).name = keys[i];
        EXPECT_EQ(keys[i], circuit.physicalChannels.at(keys[i]).name);
    }
    // IL2 existed from the first lookup and was reused, which leaves six records and not seven.
    EXPECT_EQ(6u, circuit.physicalChannels.size());
}

TEST(CircuitTest, PhaseIndexOutOfRangeAsserts)
{
    TCircuit circuit;
    // Each limit has an assertion of its own, and the expression tells which one failed.
    const std::pair<int, const char*> cases[] = {{6, "Idx<6"}, {-1, "Idx>=0"}};
    for (const auto& c : cases) {
        try {
            GetPhasePhysicalChannel(circuit, c.first);
            ADD_FAILURE() << c.first;
        } catch (const com::lang::assert_exception& e) {
            EXPECT_EQ(c.second, e.GetExpression());
            EXPECT_EQ("PqConfig", e.GetFile());
        }
    }
    // The index is checked before the map is touched, so a failed call inserts no record.
    EXPECT_TRUE(circuit.physicalChannels.empty());
}

TEST(PqConfigTest, OffsetIsByIdentity)
{
    TTestConfig a, b;
    TTestChannel& ca = a.AddChannel();
    TTestChannel& cb = b.AddChannel();
    // Both channels get the same settings, so a lookup that compared fields would find the second
    // one too. The map goes by address and gives -1 for a channel it does not hold.
    ca.Set(VOLTAGE, Q::IDQ_RMS, VOLTS, 1, 1);
    cb.Set(VOLTAGE, Q::IDQ_RMS, VOLTS, 1, 1);
    TTestOffsetMap* map = new TTestOffsetMap;
    map->Put(&ca, 70000); // beyond 16 bits
    // The configuration takes over the three maps and deletes them, so the test must not delete
    // them itself.
    a.SetMaps(map, new TTestOffsetMap, new TTestOffsetMap);
    EXPECT_EQ(70000, a.Get10MinOffsetMap().GetOffset(&ca));
    EXPECT_EQ(-1, a.Get10MinOffsetMap().GetOffset(&cb));
    // The maps are independent: an offset put into the ten-minute map is unknown to the statistics
    // map.
    EXPECT_EQ(-1, a.GetStatOffsetMap().GetOffset(&ca));
}

TEST(PqConfigTest, MapsNeverBuiltAssert)
{
    TTestConfig cfg;
    // The table holds member function pointers, so one loop can call the three getters. Each must
    // assert on its own map before returning a reference, since a reference to a map that was
    // never built could not be checked by the caller.
    const std::pair<const OffsetMap& (TPqConfig::*)() const, const char*> cases[] = {
        {&TPqConfig::Get10MinOffsetMap, "OffsetMap10MinBlockPtr.get()"},
        {&TPqConfig::GetStatOffsetMap, "OffsetMapStatBlockPtr.get()"},
        {&TPqConfig::GetHistoOffsetMap, "OffsetMapHistoBlockPtr.get()"}};
    for (const auto& c : cases) {
        try {
            (cfg.*c.first)();
            ADD_FAILURE() << c.second;
        } catch (const com::lang::assert_exception& e) {
            EXPECT_EQ(c.second, e.GetExpression());
            EXPECT_EQ("PqConfig", e.GetFile());
        }
    }
}

TEST(PqConfigTest, DefaultsOfTheBase)
{
    TTestConfig cfg(new ConvertKite, "/some/folder");
    EXPECT_EQ("/some/folder", cfg.GetFolder());
    EXPECT_EQ(0, cfg.GetNetFrequency());
    EXPECT_FALSE(cfg.HasLayoutFlag());
    // The flag is set for the value 1 and not for any non-zero value, as 2 shows.
    cfg.SetLineToLine(1);
    EXPECT_TRUE(cfg.HasLayoutFlag());
    cfg.SetLineToLine(2);
    EXPECT_FALSE(cfg.HasLayoutFlag());
    // Without a circuit or record to match, the lookup gives a null pointer, which callers have to
    // test.
    EXPECT_EQ(nullptr, cfg.GetPhysicalChannelOfId(23000));
    // The qualified name calls the base function itself, whatever the test class puts in its
    // place.
    EXPECT_EQ(0.0, cfg.TPqConfig::GetTimeShift());
    EXPECT_TRUE(cfg.GetChannels().empty());
    EXPECT_TRUE(cfg.GetCircuits().empty());
}

// The callbacks run when an object is deleted and record the order. The channels go first, in list
// order, while the maps that hold their addresses still exist.
TEST(PqConfigTest, ChannelsAreDeletedFrontToBackBeforeTheMaps)
{
    // Declared outside the inner block, because the callbacks still write to it while the
    // configuration is being destroyed.
    std::vector<std::string> order;
    {
        TTestConfig cfg;
        cfg.AddChannel([&] { order.push_back("channel 1"); });
        cfg.AddChannel([&] { order.push_back("channel 2"); });
        cfg.SetMaps(new TTestOffsetMap([&] { order.push_back("10min"); }),
                    new TTestOffsetMap([&] { order.push_back("stat"); }),
                    new TTestOffsetMap([&] { order.push_back("histo"); }));
    }
    // The maps go in the reverse of the order in which SetMaps takes them: histogram, statistics,
    // ten-minute.
    const std::vector<std::string> expected = {"channel 1", "channel 2", "histo", "stat", "10min"};
    EXPECT_EQ(expected, order);
}

// SetMaps is not called here, so the destructor has to cope with missing maps and still delete the
// channel exactly once.
TEST(PqConfigTest, WithoutMapsOnlyChannelsGo)
{
    int deleted = 0;
    {
        TTestConfig cfg;
        cfg.AddChannel([&] { ++deleted; });
    }
    EXPECT_EQ(1, deleted);
}

} // namespace
