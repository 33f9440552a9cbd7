// The IEC 61000-3-6 report file "IEC6100036.Pqd" of a PQ request: per
// measurement point a data source with one channel per report variable (16
// series: eight pairs of level and value), its monitor settings, and one
// observation per report day.
//
// Usage:
//   TPqdifIECRepGen gen(&device, configs, folder + "IEC6100036.Pqd", mpCount, points,
//                       reportsPerMp.data(), nbIECVar, ReadVarFeat, ReadGenInfo, ReadInfo,
//                       ReadInfo2, ReadData);
//   gen.GeneratePQDIFData();   // pqdifAPI_exception on failure
// The file replaces an older one only when the whole generation succeeded.
#pragma once

#include "src/pqdif/Pqdifgen.h"

#include <memory>
#include <string>
#include <vector>

namespace Mirel::PQDIFAPI {

typedef void (*ReadVarFeatMPCallback_t)(HarlVontar::vtq_Feature_t* items, int32_t* points, int count);
// out[0]: items of the point, out[1]: statistics per item.
typedef void (*ReadReportGenInfoMPCallback_t)(int32_t* out, int mp);
typedef void (*ReadReportInfoMPCallback_t)(HarlVontar::vtq_ReportInfo_t& out, int report, int mp);
typedef void (*ReadReportInfo2MPCallback_t)(float* levels, int item, int mp);
typedef void (*ReadReportDataMPCallback_t)(float* values, int item, int report, int mp);

class TPqdifIECRepGen : public TPqdifGen {
public:
    TPqdifIECRepGen(const HarlVontar::vtq_Device_t* device, const HarlVontar::vtq_Config_t* configs,
                    const std::string& fileName, int mpCount,
                    const HarlVontar::vtq_MeasurementPoint_t* points, const int* reportsPerMp, int itemCount,
                    ReadVarFeatMPCallback_t varFeat, ReadReportGenInfoMPCallback_t genInfo,
                    ReadReportInfoMPCallback_t info, ReadReportInfo2MPCallback_t info2,
                    ReadReportDataMPCallback_t data);
    virtual ~TPqdifIECRepGen();

    void GeneratePQDIFData();

private:
    void Generate();
    void WriteChannelDefinitions(int mp);
    void WriteChannelSettings(int mp);
    void WriteObservations(int mp);
    void AddChannelInstance(int k, int report, int mp);
    int ReportsOf(int mp) const;
    void ReadInfo(int report, int mp);

    PqdifObservation_t m_Observation{};
    const int* m_ReportsPerMp;
    std::unique_ptr<TPqdifWriter> m_Writer;
    int32_t m_MpItems = 0;
    int32_t m_StatsPerItem = 0;
    HarlVontar::vtq_ReportInfo_t m_Period;
    ReadVarFeatMPCallback_t m_ReadVarFeat;
    ReadReportGenInfoMPCallback_t m_ReadGenInfo;
    ReadReportInfoMPCallback_t m_ReadInfo;
    ReadReportInfo2MPCallback_t m_ReadInfo2;
    ReadReportDataMPCallback_t m_ReadData;
};

} // namespace Mirel::PQDIFAPI
