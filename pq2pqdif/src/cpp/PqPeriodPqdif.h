// The periodic PQ data as the PQDIF generators ask for it: the ten-minute
// values as numbered recordings, the daily histograms with their minimum and
// maximum, and the daily statistics of the IEC 61000-3-6 report.
//
// Usage (after the data was read and reduced to the request's channels):
//   TRecordingPqdif rec(&recordings, &mpInfo);
//   int n = rec.GetRecordCount();  rec.ReadRecord(record, i);  // arrays of GetRecordSize(i)
//   THistogramPqdif hist(&statistics, &histograms, &mpInfo);
//   TIEC6100036Pqdif iec(&recordings, &statistics, &histograms, &mpInfo);
//   int vars = iec.GetNbIECVar();   // 0 when the days differ
// The builders point into the data objects, which must outlive them.  Dates
// are days since 1899-12-30.
#pragma once

#include "pq2pqdif/src/cpp/PqPeriod.h"
#include "pq2pqdif/src/cpp/MPInfo.h"
#include "pq2pqdif/src/cpp/PqdifRecords.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

// The no-value marker of the PQ data: the largest finite REAL4.
constexpr float PQ_NO_VALUE = 3.4028235e38f;
// Samples of a complete day's histogram (one per 3 seconds).
constexpr uint32_t PQ_DAY_SAMPLES = 28800;

// The day's minimum and maximum of a statistic pair of TStatisticData.
const TValueInfo& StatMinimum(const std::pair<TValueInfo, TValueInfo>& pair);
const TValueInfo& StatMaximum(const std::pair<TValueInfo, TValueInfo>& pair);

class TRecordingPqdif {
public:
    TRecordingPqdif(TRecordingData* data, const TMpInfo* mpInfo);

    int GetRecordCount() const;
    int GetRecordSize(int index) const;
    // Start, times (seconds after the start), values and validity (1 valid,
    // 0 invalid) of recording index; the arrays hold GetRecordSize values.
    void ReadRecord(HarlVontar::vtq_Record_t& record, int index) const;
    int ReadFullFeatures(HarlVontar::vtq_FullFeature_t* items, int32_t* points, int count) const;
    // The time of the latest value of any recording, 0.0 without values.
    double GetLastAcquiredDate() const;

private:
    const TRecordingValueList_t& ListOf(int index) const;

    TRecordingData* m_Data;
    const TMpInfo* m_MpInfo;
    std::vector<TPqChannelMap<TRecordingValueList_t>::const_iterator> m_Records;
};

class THistogramPqdif {
public:
    THistogramPqdif(TStatisticData* statistics, TCPFData* histograms, const TMpInfo* mpInfo);

    int GetHistogramCount() const;
    void ReadHistogramAxis(HarlVontar::vtq_HistCharact_t& charact, int index) const;
    // The histogram's counts go into histogram.Counts (one per bin).
    void ReadHistogram(HarlVontar::vtq_Histogram_t& histogram, int index) const;
    int ReadFullFeatures(HarlVontar::vtq_Feature_t* items, int32_t* points, int count) const;
    // The day after the latest histogram; the data's start without any.
    double GetLastAcquiredDate() const;

private:
    TStatisticData* m_Statistics;
    TCPFData* m_Histograms;
    const TMpInfo* m_MpInfo;
    std::vector<std::pair<const TPqChannel*, const THisto*>> m_List;
    std::vector<const std::pair<TValueInfo, TValueInfo>*> m_Stats;
};

// Statistic key -> value of one channel and day: 0 minimum, 50 to 99 the
// percentiles, 100 maximum, 101 the largest ten-minute value.
typedef std::map<int, TValueInfo> TIEC6100036Var_t;
typedef TPqChannelMap<TIEC6100036Var_t> TOrvIECVar_t;
typedef std::map<int, TOrvIECVar_t> TMpOrvIECVar_t;

constexpr int IEC_STAT_COUNT = 8;

class TIEC6100036Pqdif {
public:
    TIEC6100036Pqdif(TRecordingData* recordings, TStatisticData* statistics, TCPFData* histograms,
                     const TMpInfo* mpInfo);

    int GetNbIECVar() const;
    std::vector<int> GetReportsPerMP(int nbMP) const;
    // The day after the latest histogram of any channel; the start without.
    double GetLastAcquiredDate() const;

    int ReadVarFeatMP(HarlVontar::vtq_Feature_t* features, int32_t* mpIndexes, int n) const;
    void ReadReportGenInfoMP(int32_t out[2], int mp) const;
    void ReadReportInfoMP(HarlVontar::vtq_ReportInfo_t& out, int report, int mp) const;
    static void ReadReportInfo2MP(float levels[IEC_STAT_COUNT]);
    void ReadReportDataMP(float values[IEC_STAT_COUNT], int k, int report, int mp) const;

    // Report day (offset from the histogram data's start) -> point -> channel.
    const std::map<int, TMpOrvIECVar_t>& Report() const { return m_Report; }
    // The day variables of one channel, one day (scale applied).
    static TIEC6100036Var_t DayVariables(const TRecordingValueList_t& tenMinute, const THisto& histogram,
                                         const std::pair<TValueInfo, TValueInfo>& minMax, double date,
                                         double startDate, double scale, bool& valid);

private:
    const TMpOrvIECVar_t* DayOf(int report) const;

    TRecordingData* m_Recordings;
    TStatisticData* m_Statistics;
    TCPFData* m_Histograms;
    const TMpInfo* m_MpInfo;
    double m_Start;
    std::map<int, TMpOrvIECVar_t> m_Report;
    // (day, point) whose data is not complete.
    std::set<std::pair<int, int>> m_Incomplete;
};
