// The common base of the generators of periodic PQ data files: the output
// file, the device identity, the measurement points with their nominal data,
// and the feature items (one per exported quantity) grouped by point.
//
// Usage (in a subclass):
//   AllocItems();  featureCallback(m_Items.data(), m_ItemMp.data(), m_ItemCount);
//   CountItemsPerMp();  GroupItemsByMp();
//   for (int mp = 0; mp < m_MpCount; ++mp) {
//       FillDataSource(ds, mp);  ...  DistinctItem(c, mp) ...
//   }
// Two items are the same when item code, phase, value type and units are
// equal (and, unless the generator compares no intervals, their intervals
// differ by less than a millisecond).  Failures are pqdifAPI_exception.
#pragma once

#include "pq2pqdif/src/cpp/MPInfo.h"
#include "pq2pqdif/src/cpp/PqdifRecords.h"
#include "src/pqdif/Pqdifstruct.h"
#include "src/pqdif/Tpqdifwriter.h"

#include "com/util/Trace.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Mirel::PQDIFAPI {

// The 16 transformer ratios of a point: the point's own whenever points were
// given (a single unnamed point included), the device's only without points.
const float* PointRatios(const HarlVontar::vtq_Device_t* device,
                         const HarlVontar::vtq_MeasurementPoint_t* points, int mpCount, int mp);

// The transformer settings of one channel for an item: one voltage or current
// transformer for a value in volts or amperes, both for power and energy,
// else (a frequency, a percentage, a flicker value) the bare channel index.
std::vector<PqdifChannelSetting_t>
TransformerSettings(uint32_t channel, const HarlVontar::vtq_Feature_t& item, const float* ratios);

// Runs the work of a generator: an exception that leaves it is traced with
// letter X and passed on unchanged.  separator stands between the trace's
// text and the exception's message.
template <class Work>
auto TraceGeneratorException(Work&& work, const char* separator = " ") -> decltype(work())
{
    try {
        return work();
    } catch (const std::exception& e) {
        CORVANE_TRACE('X') << "Exception caught in GeneratePQDIFData" << separator << e.what();
        throw;
    } catch (...) {
        CORVANE_TRACE('X') << "Exception caught in GeneratePQDIFData : No additionnal information";
        throw;
    }
}

// The trigger setting of one channel: the trigger type with its threshold as
// the low, high or rate limit that the type names.
PqdifChannelSetting_t TriggerSetting(uint32_t channel, int32_t triggerType, double threshold);

// Writes a whole file under a temporary name: w.Close() only after the
// generation succeeded, so that a failed one leaves an older file intact.
class TPqdifGen {
public:
    TPqdifGen(const HarlVontar::vtq_Device_t* device, const HarlVontar::vtq_Config_t* configs,
              const std::string& fileName, int mpCount, const HarlVontar::vtq_MeasurementPoint_t* points,
              int itemCount, bool compareIntervals = true, const char* notFoundText = "cannot find ItemIdx");
    TPqdifGen(const TPqdifGen&) = delete;
    TPqdifGen& operator=(const TPqdifGen&) = delete;

    void AllocItems();
    void CountItemsPerMp();
    void GroupItemsByMp();
    int ItemsOfMp(int mp) const;
    int FindItemNdxMP(int n, int mp) const;
    int DistinctPosition(int n, int mp) const;
    int DistinctItem(int position, int mp) const;
    int DistinctItemCount() const;
    int DistinctCountOfMp(int mp) const;
    bool AnyMpHasItems() const;
    bool NoLaterMpHasItems(int mp) const;
    bool IsLastEmptyMp(int mp) const;
    void FillDataSource(PqdifDataSource_t& ds, int mp) const;
    void WriteDataSourceOnly(PqdifDataSource_t& ds, TPqdifWriter& writer) const;
    void FillMonitorSettings(PqdifMonitorSettings_t& ms, int mp) const;
    double NominalOf(int item, int mp) const;
    static void FillChannelFrequency(PqdifChannelInst_t& inst, const HarlVontar::vtq_Feature_t& item,
                                     const HarlVontar::vtq_Config_t& config);
    bool SameItem(const HarlVontar::vtq_Feature_t& a, const HarlVontar::vtq_Feature_t& b) const;
    const float* MpRatios(int mp) const { return PointRatios(m_Device, m_Points, m_MpCount, mp); }

    std::string m_FileName;
    const HarlVontar::vtq_Device_t* m_Device;
    const HarlVontar::vtq_MeasurementPoint_t* m_Points;
    const HarlVontar::vtq_Config_t* m_Configs;
    std::vector<HarlVontar::vtq_Feature_t> m_Items;
    std::vector<std::vector<int>> m_Distinct;
    std::vector<int32_t> m_ItemMp;
    bool m_SinglePoint;
    int m_ItemCount;
    std::vector<int> m_ItemsPerMp;
    int m_MpCount;
    int m_Observations = 0;

private:
    bool m_CompareIntervals;
    const char* m_NotFoundText;
};

} // namespace Mirel::PQDIFAPI
