// The code mapping and the generator base: items grouped by measurement point.
#include "src/pqdif/Pqdifgen.h"
#include "src/pqdif/Pqdifgenutil.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "PqdifTestSupport.h"

#include <gtest/gtest.h>

using namespace Mirel::PQDIFAPI;
using corvane::test::GuidText;
using HarlVontar::vtq_Config_t;
using HarlVontar::vtq_Feature_t;

namespace {

// Makes an item by code, by default on phase 1 and with an interval of ten minutes, given as a
// fraction of a day: 600 / 86400. Units code 2 means volts and stays so for every code, so tests
// that depend on the units set them afterwards.
vtq_Feature_t Item(uint32_t code, int32_t phase = 1, double interval = 600.0 / 86400.0)
{
    vtq_Feature_t f;
    f.ItemCode = code;
    f.PhaseCode = phase;
    f.UnitsCode = 2;
    f.ValueTypeCode = 1;
    f.Interval = interval;
    return f;
}

// Nominal values differ by index, 230 to 233 for voltage and 5 to 8 for current, so that reading
// the wrong entry gives a wrong number. Band width and offset matter for the interharmonic
// frequencies.
vtq_Config_t Config(double frequency)
{
    vtq_Config_t c;
    c.NominalFrequency = frequency;
    c.IHarmBandWidth = 45.0;
    c.IHarmOffset = 25.0;
    c.NominalValuesValid = 1;
    for (int i = 0; i < 4; ++i) {
        c.NominalVoltage[i] = 230.0 + i;
        c.NominalCurrent[i] = 5.0 + i;
    }
    return c;
}

} // namespace

// Tables of code and expected result, including codes that no mapping knows. Those must give a
// fixed fallback and not fail.
TEST(PqdifMapping, Codes)
{
    const std::pair<int32_t, uint32_t> phases[] = {
        {1, ID_PHASE_AN}, {2, ID_PHASE_BN}, {3, ID_PHASE_CN},     {4, ID_PHASE_NG},   {5, ID_PHASE_AB},
        {6, ID_PHASE_BC}, {7, ID_PHASE_CA}, {-1, ID_PHASE_TOTAL}, {0, ID_PHASE_NONE}, {8, ID_PHASE_NONE}};
    for (auto& p : phases)
        EXPECT_EQ(MapPhaseId(p.first), p.second) << p.first;
    // Phases 1 to 4 and the phase pairs 5 to 7 share the indexes 0 to 3. The total, -1, gives 4,
    // which is past the end of the nominal arrays with four entries, and an unknown phase gives
    // -1. Neither may be used as an index there without a check.
    const std::pair<int32_t, int> indexes[] = {{1, 0}, {5, 0}, {2, 1},  {6, 1}, {3, 2},
                                               {7, 2}, {4, 3}, {-1, 4}, {9, -1}};
    for (auto& p : indexes)
        EXPECT_EQ(MapPhaseIndex(p.first), p.second) << p.first;
    // Results from 1000 upward are plain numbers without a named identifier here. Codes without a
    // counterpart, such as 27, give ID_QU_NONE.
    const std::pair<uint32_t, uint32_t> units[] = {
        {2, ID_QU_VOLTS}, {3, 1000},           {1, ID_QU_NONE},  {4, ID_QU_AMPS},
        {5, 1001},        {14, 1002},          {17, 1004},       {18, 1005},
        {19, 1007},       {26, ID_QU_PASCALS}, {27, ID_QU_NONE}, {13, ID_QU_VAHOURS}};
    for (auto& u : units)
        EXPECT_EQ(MapUnits(u.first), u.second) << u.first;
    // Codes 8 and 9 must stay apart: one says that there is no prefix, the other that the prefix
    // does not matter.
    const std::pair<uint32_t, uint32_t> prefixes[] = {{0, ID_GREEK_PICO},
                                                      {3, ID_GREEK_MILLI},
                                                      {4, ID_GREEK_KILO},
                                                      {8, ID_GREEK_NONE},
                                                      {9, ID_GREEK_DONTCARE}};
    for (auto& p : prefixes)
        EXPECT_EQ(MapGreekPrefix(p.first), p.second) << p.first;
    // Neighbouring codes can belong to different quantities: 398 and 400 are voltage, 399 and 401
    // current, while 397 just before them is nothing at all.
    const std::pair<uint32_t, uint32_t> measured[] = {
        {2, ID_QM_VOLTAGE},   {124, ID_QM_VOLTAGE}, {398, ID_QM_VOLTAGE}, {400, ID_QM_VOLTAGE},
        {125, ID_QM_CURRENT}, {399, ID_QM_CURRENT}, {401, ID_QM_CURRENT}, {238, ID_QM_POWER},
        {394, ID_QM_POWER},   {395, ID_QM_ENERGY},  {396, ID_QM_ENERGY},  {1, ID_QM_NONE},
        {397, ID_QM_NONE}};
    for (auto& m : measured)
        EXPECT_EQ(MapQuantityMeasured(m.first), m.second) << m.first;
    // Codes outside 1 to 6 fall back to the plain value type. The identifiers are compared as
    // text, so a failure prints something readable.
    const std::pair<uint32_t, const GUID*> values[] = {
        {1, &ID_SERIES_VALUE_TYPE_AVG},     {2, &ID_SERIES_VALUE_TYPE_MAKER_1},
        {3, &ID_SERIES_VALUE_TYPE_MAKER_2}, {4, &ID_SERIES_VALUE_TYPE_INST},
        {5, &ID_SERIES_VALUE_TYPE_MIN},     {6, &ID_SERIES_VALUE_TYPE_MAX},
        {0, &ID_SERIES_VALUE_TYPE_VAL},     {7, &ID_SERIES_VALUE_TYPE_VAL}};
    for (auto& v : values)
        EXPECT_EQ(GuidText(MapValueType(v.first)), GuidText(*v.second)) << v.first;
}

// Samples of single codes and of range ends, together with codes in the gaps. Here 4, 55, 128,
// 233, 397 and 402 have no characteristic although their neighbours 3, 234, 396, 398 and 401 do,
// so a range that is one too wide would be caught.
TEST(PqdifMapping, Characteristics)
{
    const std::pair<uint32_t, const GUID*> cases[] = {{2, &ID_QC_RMS},
                                                      {126, &ID_QC_RMS},
                                                      {3, &ID_QC_SPECTRA},
                                                      {105, &ID_QC_SPECTRA},
                                                      {228, &ID_QC_SPECTRA},
                                                      {106, &ID_QC_TOTAL_THD},
                                                      {229, &ID_QC_TOTAL_THD},
                                                      {108, &ID_QC_MAKER_1},
                                                      {231, &ID_QC_MAKER_2},
                                                      {110, &ID_QC_MAKER_3},
                                                      {111, &ID_QC_FREQUENCY},
                                                      {125, &ID_QC_MAKER_4},
                                                      {116, &ID_QC_FLKR_PST},
                                                      {117, &ID_QC_FLKR_PLT},
                                                      {234, &ID_QC_SPOS},
                                                      {119, &ID_QC_SNEG},
                                                      {236, &ID_QC_SZERO},
                                                      {121, &ID_QC_MAKER_5},
                                                      {238, &ID_QC_P},
                                                      {239, &ID_QC_Q},
                                                      {240, &ID_QC_S},
                                                      {241, &ID_QC_MAKER_6},
                                                      {242, &ID_QC_MAKER_7},
                                                      {341, &ID_QC_MAKER_8},
                                                      {391, &ID_QC_MAKER_9},
                                                      {392, &ID_QC_PF},
                                                      {393, &ID_QC_DF},
                                                      {394, &ID_QC_MAKER_10},
                                                      {395, &ID_QC_P_INTG},
                                                      {396, &ID_QC_Q_INTG},
                                                      {398, &ID_QC_INSTANTANEOUS},
                                                      {401, &ID_QC_S0S1},
                                                      {0, &ID_QC_NONE},
                                                      {4, &ID_QC_NONE},
                                                      {55, &ID_QC_NONE},
                                                      {128, &ID_QC_NONE},
                                                      {233, &ID_QC_NONE},
                                                      {397, &ID_QC_NONE},
                                                      {402, &ID_QC_NONE}};
    for (auto& c : cases)
        EXPECT_EQ(GuidText(MapCharacteristic(c.first)), GuidText(*c.second)) << c.first;
}

// The rank is the distance from the start of the code range: 54 gives 50 as 5 gives 1, and 66
// gives 10 as 56 gives 0. Zero is also the answer for codes without a rank, such as 2 and 55, so
// the class has to be asked for separately.
TEST(PqdifMapping, RanksAndClasses)
{
    const std::pair<uint32_t, uint32_t> ranks[] = {{5, 1},   {54, 50},  {56, 0},  {66, 10},
                                                   {129, 1}, {130, 2},  {179, 0}, {242, 1},
                                                   {292, 1}, {391, 50}, {2, 0},   {55, 0}};
    for (auto& r : ranks)
        EXPECT_EQ(RankOf(r.first), r.second) << r.first;
    EXPECT_TRUE(IsFrequencyItem(111));
    // The harmonic class takes in the distortion codes 3 and 127 besides the ranks, and ends at
    // 54.
    EXPECT_TRUE(IsHarmonicItem(3) && IsHarmonicItem(127) && IsHarmonicItem(54) && !IsHarmonicItem(55));
    EXPECT_TRUE(IsInterharmonicItem(56) && IsInterharmonicItem(228) && !IsInterharmonicItem(229));
    // Not one unbroken range: 116 lies between two members and is not one itself.
    EXPECT_TRUE(IsFixedFrequencyItem(112) && IsFixedFrequencyItem(125) && !IsFixedFrequencyItem(116));
    // Harmonic power is split at 341 and 342. The later group has its own test function, and it
    // ends before 392, the power factor.
    EXPECT_TRUE(IsHarmonicPowerItem(242) && IsHarmonicPowerItem(341) && !IsHarmonicPowerItem(342));
    EXPECT_TRUE(IsHarmonicPowerGroup3Item(342) && !IsHarmonicPowerGroup3Item(392));
}

// The nominal value comes from the configuration by quantity and phase: a voltage, a current,
// their product for power and energy, or the nominal frequency.
TEST(PqdifMapping, NominalValues)
{
    vtq_Config_t c = Config(50.0);
    struct Case {
        uint32_t code;
        int32_t phase;
        double nominal;
    };
    // Phase 5 shares index 0 with phase 1, giving 230 x 5 = 1150, and phase 7 shares index 2 with
    // phase 3, giving 232 x 7 = 1624. The total has no entry of its own and takes the first phase.
    // A code without a quantity gives 0.
    const Case cases[] = {
        {2, -1, 230.0},                               // total: the first phase
        {2, 3, 232.0},         {2, 4, 233.0},         // neutral
        {126, 2, 6.0},         {238, 5, 230.0 * 5.0}, // power on phase 5: V[0] x I[0]
        {395, 7, 232.0 * 7.0}, {111, 1, 50.0},        // frequency
        {397, 1, 0.0},
    };
    for (const Case& k : cases)
        EXPECT_DOUBLE_EQ(NominalValue(Item(k.code, k.phase), c), k.nominal) << k.code << "/" << k.phase;
}

// Checks the two frequencies of a channel instance, one for the channel and one describing its
// width, and the flags that say whether they are present.
TEST(PqdifMapping, ChannelFrequency)
{
    struct Case {
        uint32_t code;
        double frequency;
        bool hasCharact;
        double charact;
        bool hasChannel;
        double channel;
    };
    // Group 10 at 50 Hz gives 10 x 50 plus the offset 25, so 525, and half of the band width 45,
    // so 22.5. Harmonics are rank times nominal frequency, 2 x 60 = 120, and have no width. Code
    // 112 takes both values from the item, and code 2 has neither.
    const Case cases[] = {
        {66, 50.0, true, 22.5, true, 525.0},   // interharmonic group 10
        {130, 60.0, false, 0.0, true, 120.0},  // current harmonic rank 2
        {243, 50.0, false, 0.0, true, 100.0},  // harmonic power rank 2
        {112, 50.0, true, 12.0, true, 1050.0}, // own frequency
        {2, 50.0, false, 0.0, false, 0.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        PqdifChannelInst_t inst;
        InitChannelInst(inst);
        vtq_Feature_t item = Item(k.code);
        // Set for every code on purpose: the harmonic cases must ignore the item's own values, so
        // code 243 has to give 100 and not 1050.
        item.ItemFrequency = 1050.0;
        item.ItemBandWidth = 12.0;
        TPqdifGen::FillChannelFrequency(inst, item, Config(k.frequency));
        // The flags are negative: zero means that the value is present. Values are compared only
        // in that case, since an absent one has no defined meaning.
        EXPECT_EQ(inst.NoFrequency == 0, k.hasCharact);
        EXPECT_EQ(inst.NoChannelFrequency == 0, k.hasChannel);
        if (k.hasCharact) {
            EXPECT_DOUBLE_EQ(inst.Frequency, k.charact);
        }
        if (k.hasChannel) {
            EXPECT_DOUBLE_EQ(inst.ChannelFrequency, k.channel);
        }
    }
}

// Puts items straight into the generator and runs only the grouping, so the tests need neither a
// measuring device nor a written file.
class PqdifGenBase : public ::testing::Test {
protected:
    // Needs one entry in points for each item, and an mpCount of at most three, the number of
    // points that SetUp prepares.
    void Make(int mpCount, const std::vector<vtq_Feature_t>& items, const std::vector<int32_t>& points)
    {
        // One configuration is kept even without points, so that the generator gets a valid
        // pointer.
        m_Configs.assign(static_cast<size_t>(mpCount > 0 ? mpCount : 1), Config(50.0));
        // The generator works through the pointers given here. A test may change a configuration
        // or point in place after Make and see the effect, but must not resize the vectors while
        // the generator is in use.
        m_Gen.reset(new TPqdifGen(&m_Device, m_Configs.data(), "x.pqd", mpCount, m_Points.data(),
                                  static_cast<int>(items.size())));
        // The order is fixed: the arrays must exist before they are filled, and both items and
        // owners must be in place before they are counted and then grouped by point.
        m_Gen->AllocItems();
        for (size_t i = 0; i < items.size(); ++i) {
            m_Gen->m_Items[i] = items[i];
            m_Gen->m_ItemMp[i] = points[i];
        }
        m_Gen->CountItemsPerMp();
        m_Gen->GroupItemsByMp();
    }
    void SetUp() override
    {
        m_Device.DeviceName = "Recorder 7";
        m_Device.Firmware = "3.2";
        m_Device.SerialNumber = "1234";
        m_Device.EquipmentGuid = HarlVontar::WrenEquipmentGuid;
        m_Device.VendorGuid = HarlVontar::VendorGuid;
        m_Points.resize(3);
        m_Points[0].Name = "Circuit 1";
        m_Points[1].Name = "Feeder";
        m_Points[2].Name = "";
        // Each ratio is its index plus one, so an expected number tells which entry was read: 11.0
        // can only come from index 10.
        for (auto& p : m_Points)
            for (int i = 0; i < 16; ++i)
                p.Ratios[i] = static_cast<float>(i + 1);
    }
    HarlVontar::vtq_Device_t m_Device;
    std::vector<HarlVontar::vtq_MeasurementPoint_t> m_Points;
    std::vector<vtq_Config_t> m_Configs;
    // Declared last and therefore destroyed first, while the data it points to still exists.
    std::unique_ptr<TPqdifGen> m_Gen;
};

// Intervals are compared with a tolerance, because the same interval can differ slightly as a
// fraction of a day.
TEST_F(PqdifGenBase, ItemsWithinAMillisecondAreOneItem)
{
    const double day = 600.0 / 86400.0;
    Make(2,
         {Item(2, 1, day), Item(2, 1, day + 0.0005 / 86400.0), Item(2, 1, day + 0.002 / 86400.0),
          Item(126, 1, day)},
         {0, 0, 0, 1});
    // Items 0 and 1 merge and item 2 stays separate, so three items make two distinct ones.
    // Positions count distinct items within a point, and DistinctItem leads back to the list:
    // position 1 is item 2, because item 1 was absorbed.
    EXPECT_EQ(m_Gen->ItemsOfMp(0), 3);
    EXPECT_EQ(m_Gen->DistinctCountOfMp(0), 2); // 0.5 ms: same item; 2 ms: another
    EXPECT_EQ(m_Gen->DistinctPosition(1, 0), 0);
    EXPECT_EQ(m_Gen->DistinctPosition(2, 0), 1);
    EXPECT_EQ(m_Gen->DistinctItem(1, 0), 2);
    EXPECT_EQ(m_Gen->DistinctItemCount(), 3);
    // The n-th item of a point as an index into the whole list: the first one of point 1 is item
    // 3. There is no second one, so asking for it throws, as does a distinct position past the
    // end.
    EXPECT_EQ(m_Gen->FindItemNdxMP(0, 1), 3);
    EXPECT_THROW(m_Gen->FindItemNdxMP(1, 1), pqdifAPI_exception);
    EXPECT_THROW(m_Gen->DistinctItem(5, 0), pqdifAPI_exception);
}

// Owners -1 and 3 lie outside the points 0 to 2. Their items are counted nowhere and do not add to
// the distinct total either.
TEST_F(PqdifGenBase, ItemsOutsideThePointsBelongToNone)
{
    Make(3, {Item(2), Item(2), Item(126), Item(238)}, {-1, 3, 0, 0});
    EXPECT_EQ(m_Gen->ItemsOfMp(0), 2);
    EXPECT_EQ(m_Gen->ItemsOfMp(1), 0);
    EXPECT_EQ(m_Gen->ItemsOfMp(2), 0);
    EXPECT_EQ(m_Gen->DistinctItemCount(), 2);
    EXPECT_TRUE(m_Gen->AnyMpHasItems());
    EXPECT_TRUE(m_Gen->NoLaterMpHasItems(0));
    // Points 1 and 2 are both empty, and only the later of them is the last empty one.
    EXPECT_FALSE(m_Gen->IsLastEmptyMp(1));
    EXPECT_TRUE(m_Gen->IsLastEmptyMp(2));
    try {
        m_Gen->FindItemNdxMP(0, 1);
        FAIL();
    } catch (const pqdifAPI_exception& e) {
        EXPECT_STREQ(e.what(), "cannot find ItemIdx");
    }
}

// With a single point the owner numbers do not matter, nor does the point passed to the queries:
// owners -1 and 7 are counted, and points 4 and 5 give the same answers as 0. The first and third
// items are equal, which leaves two distinct ones.
TEST_F(PqdifGenBase, OnePointTakesEveryItem)
{
    Make(1, {Item(2), Item(126), Item(2)}, {-1, 7, 0});
    EXPECT_EQ(m_Gen->ItemsOfMp(0), 3);
    EXPECT_EQ(m_Gen->ItemsOfMp(5), 3);
    EXPECT_EQ(m_Gen->FindItemNdxMP(2, 4), 2);
    EXPECT_EQ(m_Gen->DistinctCountOfMp(0), 2);
}

// Grouping without points goes through quietly; the error comes when a point is asked for its
// items.
TEST_F(PqdifGenBase, NoPoint)
{
    Make(0, {Item(2)}, {0});
    EXPECT_THROW(m_Gen->ItemsOfMp(0), pqdifAPI_exception);
    try {
        m_Gen->ItemsOfMp(0);
    } catch (const pqdifAPI_exception& e) {
        EXPECT_STREQ(e.what(), "NbMP<1");
    }
}

// Both items belong to point 1, which accounts for the two channels. The dates are set after Make
// and must still arrive, since the generator reads the configuration when it fills.
TEST_F(PqdifGenBase, DataSourceAndMonitorSettings)
{
    Make(3, {Item(2), Item(126)}, {1, 1});
    m_Configs[1].EffectiveDate = 40000.5;
    m_Configs[1].InstallationDate = 39000.0;
    PqdifDataSource_t ds;
    m_Gen->FillDataSource(ds, 1);
    EXPECT_STREQ(ds.Name, "Recorder 7@Feeder");
    EXPECT_EQ(ds.ChannelCount, 2u);
    EXPECT_EQ(ds.NoVendor, 0);
    EXPECT_STREQ(ds.SerialNumber, "1234");
    EXPECT_STREQ(ds.Version, "3.2");
    uint32_t day = ds.Effective.Day;
    EXPECT_EQ(day, 40000u);
    m_Gen->FillDataSource(ds, 2);
    EXPECT_STREQ(ds.Name, "Recorder 7");
    // Minus one stands for no point: the name is the device's alone, there are no channels, and
    // the date is a fixed default. The structure is reused, so values left over from point 1 would
    // show.
    m_Gen->FillDataSource(ds, -1);
    EXPECT_STREQ(ds.Name, "Recorder 7");
    EXPECT_EQ(ds.ChannelCount, 0u);
    day = ds.Effective.Day;
    EXPECT_EQ(day, 29221u); // 1980-01-01
    PqdifMonitorSettings_t ms;
    m_Gen->FillMonitorSettings(ms, 1);
    EXPECT_EQ(ms.UseTransducer, 1);
    EXPECT_EQ(ms.UseCalibration, 0);
    EXPECT_EQ(ms.NominalFrequency, 50.0);
    day = ms.Installed.Day;
    EXPECT_EQ(day, 39000u);
    // Item 1 is a current on phase 1, so its nominal value is the first current, 5.0.
    EXPECT_DOUBLE_EQ(m_Gen->NominalOf(1, 1), 5.0);
}

// The ratios lie in pairs of monitor side and system side, the voltage pairs first and the current
// pairs from index 8. Phase 2 has phase index 1, so its voltage pair is at 2 and 3 and its current
// pair at 10 and 11.
TEST_F(PqdifGenBase, TransformerSettingsPerQuantity)
{
    const float* ratios = m_Points[0].Ratios; // 1..16
    auto v = TransformerSettings(3, Item(2, 2), ratios);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].TransformerType, 1u);
    EXPECT_EQ(v[0].MonitorSideRatio, 3.0);
    EXPECT_EQ(v[0].SystemSideRatio, 4.0);
    EXPECT_EQ(v[0].ChannelDefnIdx, 3u);
    // Power depends on both transformers and therefore gives two settings, the voltage one of type
    // 1 before the current one of type 2.
    auto p = TransformerSettings(0, Item(238, 2), ratios); // power on phase 2
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].MonitorSideRatio, 3.0);
    EXPECT_EQ(p[0].SystemSideRatio, 4.0);
    EXPECT_EQ(p[1].TransformerType, 2u);
    EXPECT_EQ(p[1].MonitorSideRatio, 11.0);
    EXPECT_EQ(p[1].SystemSideRatio, 12.0);
    // The item still carries the units code for volts, so units alone do not bring in a
    // transformer; the measured quantity has to fit as well.
    auto n = TransformerSettings(1, Item(397), ratios);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_NE(n[0].NoTransformerType, 0);
    // A value measured on a voltage or a current that is no magnitude in volts
    // or amperes is the same on both sides of the transformer.
    struct Case {
        const char* name;
        uint32_t code, units;
        uint32_t transformer; // 0: none
    } cases[] = {
        {"voltage in V", 2, 2, 1},           {"voltage in the maker's volts", 2, 3, 1},
        {"current in A", 125, 4, 2},         {"current in the maker's amperes", 125, 5, 2},
        {"frequency in Hz", 111, 7, 0},      {"voltage distortion in %", 3, 6, 0},
        {"voltage unbalance in %", 4, 6, 0}, {"current distortion in %", 127, 6, 0},
        {"flicker without unit", 112, 1, 0}, {"flicker, no units code", 113, 0, 0},
    };
    // Every channel gets a setting that names its definition, even when no transformer applies. In
    // that case the type and both ratios are flagged as absent together.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtq_Feature_t item = Item(c.code, 2);
        item.UnitsCode = c.units;
        auto s = TransformerSettings(5, item, ratios);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].ChannelDefnIdx, 5u);
        if (c.transformer == 0) {
            EXPECT_NE(s[0].NoTransformerType, 0);
            EXPECT_NE(s[0].NoMonitorSideRatio, 0);
            EXPECT_NE(s[0].NoSystemSideRatio, 0);
        } else {
            EXPECT_EQ(s[0].NoTransformerType, 0);
            EXPECT_EQ(s[0].TransformerType, c.transformer);
        }
    }
    // A single unnamed point has ratios of its own; the device's are used only without points.
    std::vector<HarlVontar::vtq_MeasurementPoint_t> one(1);
    one[0].Ratios[0] = 7.0f;
    EXPECT_EQ(PointRatios(&m_Device, one.data(), 1, 0)[0], 7.0f);
    // Compares addresses, not numbers: the result has to be the device's own array and not a copy.
    EXPECT_EQ(PointRatios(&m_Device, nullptr, 0, 0), m_Device.Ratios);
}
