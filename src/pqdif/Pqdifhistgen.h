// The histogram file "Histogram.pqd" of a PQ request: per measurement point
// a data source with one channel per distinct histogram item, its monitor
// settings (transformer ratios), and one observation per histogram with the
// bin bounds, the bin counts and, for the IEC 61000-3-6 kind, the day's
// minimum and maximum.
//
// Usage:
//   TPqdifHistGen gen(&device, configs, folder + "Histogram.pqd", mpCount, points, count,
//                     ReadAxis, ReadHistogram, ReadFeatures);
//   int written = gen.GeneratePQDIFData(0, true);   // pqdifAPI_exception on failure
// The file replaces an older one only when the whole generation succeeded.
#pragma once

#include "src/pqdif/Pqdifgen.h"

#include <memory>
#include <string>
#include <vector>

namespace Mirel::PQDIFAPI {

// Fills the bins of the histogram of an item index.
typedef void (*GetHistCharactCallback_t)(HarlVontar::vtq_HistCharact_t& charact, int index);
// Fills the histogram of an item index; its arrays hold the bin count.
typedef void (*ReadSingleHistCallback_t)(HarlVontar::vtq_Histogram_t& histogram, int index);
// Fills one feature item and the measurement-point index per histogram.
typedef void (*ReadHistFeatureCallback_t)(HarlVontar::vtq_Feature_t* items, int32_t* points, int count);

class TPqdifHistGen : public TPqdifGen {
public:
    TPqdifHistGen(const HarlVontar::vtq_Device_t* device, const HarlVontar::vtq_Config_t* configs,
                  const std::string& fileName, int mpCount, const HarlVontar::vtq_MeasurementPoint_t* points,
                  int itemCount, GetHistCharactCallback_t charact, ReadSingleHistCallback_t histogram,
                  ReadHistFeatureCallback_t features);
    virtual ~TPqdifHistGen();

    int GeneratePQDIFData(int mode, bool compress);

    void ReadFeature();
    void ProcessPQDIFData();
    void AddHistChannelDefinitions(int mp, int channels);
    void PrepareAndWritePQDIFMonitorSetting(int mp);
    void PrepareAndWriteHistPQDIFObservation(int mp);
    void ReadSingleHistogram(int n, int mp);
    void ReadHistogramCharacteristic(int n, int mp);
    void ReadHistogramData(int n, int mp);
    // Bin bounds of the current histogram from its characteristic.
    void BuildHistogramInfo(int bins);
    void ReleaseSingleHistogram();
    void MakePqdifSingleChanInstance(PqdifChannelInst_t& inst, int channel, int item, int mp) const;
    void MakePqdifSingleSeriesInstance(PqdifSeriesInst_t& inst, int series, int item, int mp) const;

    // Series of a histogram type: 3 for types 1, 2 and 4, 5 for type 3.
    static int SeriesCountOf(int32_t type);

    const HarlVontar::vtq_Histogram_t& Histogram() const { return m_Histogram; }
    const HarlVontar::vtq_HistCharact_t& Charact() const { return m_Charact; }
    const std::vector<double>& BinLower() const { return m_Lower; }
    const std::vector<double>& BinUpper() const { return m_Upper; }

private:
    void ResetHistogram();

    HarlVontar::vtq_Histogram_t m_Histogram;
    HarlVontar::vtq_HistCharact_t m_Charact;
    std::vector<double> m_Upper;
    std::vector<double> m_Lower;
    bool m_Compress = false;
    std::unique_ptr<TPqdifWriter> m_Writer;
    GetHistCharactCallback_t m_GetCharact;
    ReadSingleHistCallback_t m_ReadHistogram;
    ReadHistFeatureCallback_t m_ReadFeatures;

    // The arrays of the current histogram (the record points into them).
    std::vector<int32_t> m_Counts;
    std::vector<double> m_VariableLow;
    std::vector<double> m_VariableHigh;
    // Series count of each channel of the point being written.
    std::vector<int> m_ChannelSeries;
};

} // namespace Mirel::PQDIFAPI
