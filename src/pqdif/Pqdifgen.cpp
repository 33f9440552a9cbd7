/*
 * Keeps the items of a generator, the point each belongs to, and per point a list of its distinct
 * items. AllocItems sizes the arrays and the generator fills them; then CountItemsPerMp must run
 * before GroupItemsByMp, which loops by those counts. A position in a point's list serves as a
 * channel number, while the entry stored there is an index into m_Items, and the two must not be
 * mixed up. Free functions beside the class turn an item, a trigger and a point's ratios into
 * channel settings.
 */
#include "src/pqdif/Pqdifgen.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "src/pqdif/Pqdifgenutil.h"

#include <cmath>

namespace Mirel::PQDIFAPI {

using HarlVontar::vtq_Config_t;
using HarlVontar::vtq_Feature_t;

namespace {

// A day has 86,400,000 milliseconds, and this is one divided by that number.
constexpr double OneMillisecond = 1.1574074074074074e-8; // days
// The effective date of a data source that has no point or no configuration.
constexpr double Date19800101 = 29221.0;                 // days since 1899-12-30

} // namespace

// A point index outside the range falls back to the device, even when points exist. The result
// points into the caller's own data, which must outlive its use.
const float* PointRatios(const HarlVontar::vtq_Device_t* device,
                         const HarlVontar::vtq_MeasurementPoint_t* points, int mpCount, int mp)
{
    if (points != nullptr && mp >= 0 && mp < mpCount)
        return points[mp].Ratios;
    if (device != nullptr)
        return device->Ratios;
    throw pqdifAPI_exception("Monitopsetting problem");
}

namespace {

// Trigger types whose threshold is a high limit: 2 and the bits 26 to 31.
bool IsHighTrigger(int32_t type)
{
    // The cast lets bit 31, negative as a signed number, match 0x80000000. Each comparison is for
    // the whole value, so a type with two of these bits set is not a high trigger.
    uint32_t t = static_cast<uint32_t>(type);
    return t == 2 || t == 0x04000000u || t == 0x08000000u || t == 0x10000000u || t == 0x20000000u ||
           t == 0x40000000u || t == 0x80000000u;
}

} // namespace

// A No... field set to 0 states that the field it names holds a value. A type that is neither low,
// high nor rate is still stored, but then no limit is marked as present and the threshold is
// dropped.
PqdifChannelSetting_t TriggerSetting(uint32_t channel, int32_t triggerType, double threshold)
{
    PqdifChannelSetting_t s{};
    InitChannelSetting(s);
    s.ChannelDefnIdx = channel;
    s.NoTriggerType = 0;
    s.TriggerType = static_cast<uint32_t>(triggerType);
    if (triggerType == HarlVontar::vtq_TRIGGER_LOW) {
        s.NoTriggerLow = 0;
        s.TriggerLow = threshold;
    } else if (IsHighTrigger(triggerType)) {
        s.NoTriggerHigh = 0;
        s.TriggerHigh = threshold;
    } else if (triggerType == HarlVontar::vtq_TRIGGER_RATE) {
        s.NoTriggerRate = 0;
        s.TriggerRate = threshold;
    }
    return s;
}

std::vector<PqdifChannelSetting_t> TransformerSettings(uint32_t channel, const vtq_Feature_t& item,
                                                       const float* ratios)
{
    // A total or an unknown phase also ends up at index 0, through NominalPhaseIndex.
    int k = item.ItemCode == 1 ? 0 : NominalPhaseIndex(item.PhaseCode);
    auto transformer = [&](uint32_t type, int first) {
        PqdifChannelSetting_t s{};
        InitChannelSetting(s);
        s.ChannelDefnIdx = channel;
        s.NoTriggerType = 0;
        s.TriggerType = 0;
        s.NoTransformerType = 0;
        s.TransformerType = type;
        s.NoMonitorSideRatio = 0;
        // Ratios lie in pairs per phase, monitor side before system side. Phase code 2 gives k = 1
        // and so the entries first + 2 and first + 3; phase code 6 has the same index and uses the
        // same pair. As k is at most 3, a transformer reads within the eight entries from first.
        s.MonitorSideRatio = ratios[first + 2 * k];
        s.NoSystemSideRatio = 0;
        s.SystemSideRatio = ratios[first + 2 * k + 1];
        return s;
    };
    // A ratio scales a value in volts or amperes only: a frequency, a
    // percentage (distortion, unbalance) or a flicker severity measured on a
    // voltage is the same on both sides of the transformer.  Units codes 3
    // and 5 are the maker's own volt and ampere units.
    const bool volts = item.UnitsCode == 2 || item.UnitsCode == 3;
    const bool amperes = item.UnitsCode == 4 || item.UnitsCode == 5;
    std::vector<PqdifChannelSetting_t> settings;
    switch (MapQuantityMeasured(item.ItemCode)) {
    case ID_QM_VOLTAGE:
        if (volts)
            settings.push_back(transformer(1, HarlVontar::MP_L1_VOLTAGE_DEV));
        break;
    case ID_QM_CURRENT:
        if (amperes)
            settings.push_back(transformer(2, HarlVontar::MP_L1_CURRENT_DEV));
        break;
    case ID_QM_POWER:
    case ID_QM_ENERGY:
        // Power and energy depend on both voltage and current, so both transformers are given
        // whatever the units code is.
        settings.push_back(transformer(1, HarlVontar::MP_L1_VOLTAGE_DEV));
        settings.push_back(transformer(2, HarlVontar::MP_L1_CURRENT_DEV));
        break;
    default: break;
    }
    // The result is never empty: a channel without a transformer still gets one setting that
    // carries its index.
    if (settings.empty()) {
        PqdifChannelSetting_t s{};
        InitChannelSetting(s);
        s.ChannelDefnIdx = channel;
        settings.push_back(s);
    }
    return settings;
}

// Device, points, configurations and the not-found text are kept as plain pointers, so they must
// outlive this object. Negative counts become 0, which leaves the per-point vectors empty.
TPqdifGen::TPqdifGen(const HarlVontar::vtq_Device_t* device, const vtq_Config_t* configs,
                     const std::string& fileName, int mpCount,
                     const HarlVontar::vtq_MeasurementPoint_t* points, int itemCount, bool compareIntervals,
                     const char* notFoundText)
    : m_FileName(fileName), m_Device(device), m_Points(points), m_Configs(configs),
      m_Distinct(static_cast<size_t>(mpCount > 0 ? mpCount : 0)), m_SinglePoint(mpCount == 1),
      m_ItemCount(itemCount > 0 ? itemCount : 0),
      m_ItemsPerMp(static_cast<size_t>(mpCount > 0 ? mpCount : 0), 0), m_MpCount(mpCount > 0 ? mpCount : 0),
      m_CompareIntervals(compareIntervals), m_NotFoundText(notFoundText)
{}

// Items start out blank and assigned to point 0, so an index that the callback does not fill in
// counts for the first point. Counts and groups are not touched here.
void TPqdifGen::AllocItems()
{
    m_Items.assign(static_cast<size_t>(m_ItemCount), vtq_Feature_t{});
    m_ItemMp.assign(static_cast<size_t>(m_ItemCount), 0);
}

void TPqdifGen::CountItemsPerMp()
{
    std::fill(m_ItemsPerMp.begin(), m_ItemsPerMp.end(), 0);
    if (m_MpCount == 0)
        return;
    // With one point every item belongs to it, and the stored point indexes are not looked at.
    if (m_SinglePoint) {
        m_ItemsPerMp[0] = m_ItemCount;
        return;
    }
    for (int i = 0; i < m_ItemCount && static_cast<size_t>(i) < m_ItemMp.size(); ++i) {
        int mp = m_ItemMp[static_cast<size_t>(i)];
        // An index outside the points is counted nowhere: for two points, the indexes 0, 1, 0, 7
        // give the counts 2 and 1.
        if (mp >= 0 && mp < m_MpCount)
            ++m_ItemsPerMp[static_cast<size_t>(mp)];
    }
}

bool TPqdifGen::SameItem(const vtq_Feature_t& a, const vtq_Feature_t& b) const
{
    // Other fields, such as ItemFrequency, take no part, so items that differ only there fall
    // together. The tolerance on the interval keeps rounding in the day fraction from splitting a
    // channel.
    return a.ItemCode == b.ItemCode && a.PhaseCode == b.PhaseCode && a.ValueTypeCode == b.ValueTypeCode &&
           a.UnitsCode == b.UnitsCode &&
           (!m_CompareIntervals || std::fabs(a.Interval - b.Interval) < OneMillisecond);
}

// Keeps the first item of each kind, in order of appearance. If items 0, 1 and 2 of a point are of
// the kinds A, B and A, the list is 0, 1 and the point has two channels.
void TPqdifGen::GroupItemsByMp()
{
    for (int mp = 0; mp < m_MpCount; ++mp) {
        std::vector<int>& list = m_Distinct[static_cast<size_t>(mp)];
        list.clear();
        int n = ItemsOfMp(mp);
        for (int j = 0; j < n; ++j) {
            // This throws if a count exceeds the items found for the point, so the counts must
            // belong to the current contents of m_ItemMp.
            int item = FindItemNdxMP(j, mp);
            bool known = false;
            for (int other : list)
                known = known ||
                        SameItem(m_Items[static_cast<size_t>(other)], m_Items[static_cast<size_t>(item)]);
            if (!known)
                list.push_back(item);
        }
    }
}

int TPqdifGen::ItemsOfMp(int mp) const
{
    if (m_MpCount < 1)
        throw pqdifAPI_exception("NbMP<1");
    // With a single point mp is not examined; with several, an index out of range simply has no
    // items.
    if (m_SinglePoint)
        return m_ItemCount;
    if (mp < 0 || mp >= m_MpCount)
        return 0;
    return m_ItemsPerMp[static_cast<size_t>(mp)];
}

// Turns the n-th item of a point, counted from 0, into its index in m_Items. With several points
// it scans from the start on each call.
int TPqdifGen::FindItemNdxMP(int n, int mp) const
{
    if (m_SinglePoint) {
        if (n >= 0 && n < m_ItemCount)
            return n;
        throw pqdifAPI_exception(m_NotFoundText);
    }
    int seen = 0;
    for (int i = 0; i < m_ItemCount && static_cast<size_t>(i) < m_ItemMp.size(); ++i) {
        // The count rises only on items of this point, since the comparison on the left guards it.
        // For the indexes 1, 0, 1, item 1 of point 1 is found at 2; a negative n matches nothing
        // and ends in the exception.
        if (m_ItemMp[static_cast<size_t>(i)] == mp && seen++ == n)
            return i;
    }
    throw pqdifAPI_exception(m_NotFoundText);
}

// Gives the channel number of an item, by the same comparison that built the list. An item that
// does not exist throws, while -1 means that mp is out of range or no entry matches, as before
// GroupItemsByMp has run.
int TPqdifGen::DistinctPosition(int n, int mp) const
{
    int item = FindItemNdxMP(n, mp);
    if (mp < 0 || mp >= m_MpCount)
        return -1;
    const std::vector<int>& list = m_Distinct[static_cast<size_t>(mp)];
    for (size_t p = 0; p < list.size(); ++p) {
        if (SameItem(m_Items[static_cast<size_t>(list[p])], m_Items[static_cast<size_t>(item)]))
            return static_cast<int>(p);
    }
    return -1;
}

// The way back from a channel number: the result is an index into m_Items. A bad position throws
// here, unlike the -1 of DistinctPosition.
int TPqdifGen::DistinctItem(int position, int mp) const
{
    if (mp < 0 || mp >= m_MpCount || position < 0 ||
        static_cast<size_t>(position) >= m_Distinct[static_cast<size_t>(mp)].size())
        throw pqdifAPI_exception("no distinct item " + std::to_string(position) + " at point " +
                                 std::to_string(mp));
    return m_Distinct[static_cast<size_t>(mp)][static_cast<size_t>(position)];
}

// Adds up the lists of the points, so a quantity present at two points counts twice.
int TPqdifGen::DistinctItemCount() const
{
    size_t n = 0;
    for (const auto& list : m_Distinct)
        n += list.size();
    return static_cast<int>(n);
}

int TPqdifGen::DistinctCountOfMp(int mp) const
{
    return mp >= 0 && mp < m_MpCount ? static_cast<int>(m_Distinct[static_cast<size_t>(mp)].size()) : 0;
}

// Without points the loop does not run, which avoids the exception ItemsOfMp throws in that case.
bool TPqdifGen::AnyMpHasItems() const
{
    for (int mp = 0; mp < m_MpCount; ++mp) {
        if (ItemsOfMp(mp) > 0)
            return true;
    }
    return false;
}

// True for the last point, as nothing follows it, and for an earlier one when the rest are empty:
// with counts 3, 0, 0 it is true for point 0.
bool TPqdifGen::NoLaterMpHasItems(int mp) const
{
    for (int later = mp + 1; later < m_MpCount; ++later) {
        if (ItemsOfMp(later) > 0)
            return false;
    }
    return true;
}

bool TPqdifGen::IsLastEmptyMp(int mp) const
{
    return mp == m_MpCount - 1 && ItemsOfMp(mp) == 0;
}

// An mp of -1 asks for a data source that describes the device alone.
void TPqdifGen::FillDataSource(PqdifDataSource_t& ds, int mp) const
{
    InitDataSource(ds);
    ds.DataSourceType = ID_DS_TYPE_MEASURE;
    std::string name;
    if (m_Device != nullptr) {
        ds.NoEquipment = 0;
        ds.Equipment = m_Device->EquipmentGuid;
        ds.NoVendor = 0;
        ds.Vendor = m_Device->VendorGuid;
        ds.NoVersion = 0;
        CopyText(ds.Version, m_Device->Firmware);
        ds.NoSerialNumber = 0;
        CopyText(ds.SerialNumber, m_Device->SerialNumber);
        name = m_Device->DeviceName;
    }
    // A named point extends the device name, as in "Device@Point"; an unnamed one adds nothing.
    if (mp >= 0 && mp < m_MpCount && m_Points != nullptr && !m_Points[mp].Name.empty())
        name += "@" + m_Points[mp].Name;
    CopyText(ds.Name, name);
    if (mp < 0 || mp >= m_MpCount || m_Configs == nullptr) {
        ds.Effective = ToPqdifTimestamp(Date19800101);
        ds.ChannelCount = 0;
    } else {
        ds.Effective = ToPqdifTimestamp(m_Configs[mp].EffectiveDate);
        // The lists must be grouped by now, because this number decides how many channels the
        // generator defines.
        ds.ChannelCount = static_cast<uint32_t>(m_Distinct[static_cast<size_t>(mp)].size());
    }
}

// The -1 leaves out point and channels. Closing the writer remains the caller's task.
void TPqdifGen::WriteDataSourceOnly(PqdifDataSource_t& ds, TPqdifWriter& writer) const
{
    FillDataSource(ds, -1);
    if (!writer.CreateDataSource(ds))
        throw pqdifAPI_exception("cannot create datasource");
    if (!writer.WriteDataSource(true))
        throw pqdifAPI_exception("cannot write datasource");
}

// The configurations are read without a test, so they must exist and mp must be a valid point.
void TPqdifGen::FillMonitorSettings(PqdifMonitorSettings_t& ms, int mp) const
{
    InitMonitorSettings(ms);
    const vtq_Config_t& c = m_Configs[mp];
    ms.Effective = ToPqdifTimestamp(c.EffectiveDate);
    ms.Installed = ToPqdifTimestamp(c.InstallationDate);
    ms.UseCalibration = 0;
    ms.UseTransducer = 1;
    ms.NoNominalFrequency = 0;
    ms.NominalFrequency = c.NominalFrequency;
}

// The item is an index into m_Items, such as DistinctItem returns, not a channel number.
double TPqdifGen::NominalOf(int item, int mp) const
{
    return NominalValue(m_Items[static_cast<size_t>(item)], m_Configs[mp]);
}

void TPqdifGen::FillChannelFrequency(PqdifChannelInst_t& inst, const vtq_Feature_t& item,
                                     const vtq_Config_t& config)
{
    uint32_t code = item.ItemCode;
    if (IsHarmonicItem(code) || IsHarmonicPowerItem(code) || IsHarmonicPowerGroup3Item(code)) {
        inst.NoChannelFrequency = 0;
        // At 50 Hz, item code 9 has rank 5 and gives 250 Hz. Codes 3 and 127 have no rank range,
        // so they give 0 Hz.
        inst.ChannelFrequency = RankOf(code) * config.NominalFrequency;
    } else if (IsInterharmonicItem(code)) {
        inst.NoFrequency = 0;
        inst.Frequency = config.IHarmBandWidth * 0.5;
        inst.NoChannelFrequency = 0;
        // Interharmonics lie above their rank by the configured offset: code 58 has rank 2, which
        // at 50 Hz gives 100 Hz plus the offset.
        inst.ChannelFrequency = RankOf(code) * config.NominalFrequency + config.IHarmOffset;
    } else if (IsFixedFrequencyItem(code)) {
        // Here the item brings its own frequency and bandwidth. Items of other codes leave the
        // instance unchanged.
        inst.NoFrequency = 0;
        inst.Frequency = item.ItemBandWidth;
        inst.NoChannelFrequency = 0;
        inst.ChannelFrequency = item.ItemFrequency;
    }
}

} // namespace Mirel::PQDIFAPI
