// The recording file "Record.pqd" of a PQ request: per measurement point a
// data source with one channel per distinct recorded quantity, its monitor
// settings (transformer ratios, trigger and dead-band settings), and one
// observation per recording (the value series of one channel).
//
// Usage:
//   TPqdifRecGen gen(&device, configs, folder + "Record.pqd", mpCount, points,
//                    RecGenFlags(true, false, false), recordCount, 0,
//                    RecordSize, ReadRecord, ReadFullFeatures, nullptr, nullptr);
//   int written = gen.GeneratePQDIFData(true);   // pqdifAPI_exception on failure
// Recordings whose point index names no point are in no channel and no
// observation.  The file replaces an older one only when the whole
// generation succeeded.
#pragma once

#include "src/pqdif/Pqdifgen.h"

#include <memory>
#include <string>
#include <vector>

namespace Mirel::PQDIFAPI {

// The value count of a recording.
typedef int (*RecordSizeCallback_t)(int index);
// Fills the record of a recording; its arrays hold the value count.
typedef void (*ReadRecordCallback_t)(HarlVontar::vtq_Record_t& record, int index);
// Fills one full feature item and the measurement-point index per recording
// (or per detector).
typedef int (*ReadFullFeaturesCallback_t)(HarlVontar::vtq_FullFeature_t* items, int32_t* points, int count);
// Fills the channel name of every recording.
typedef void (*ReadChannelNamesCallback_t)(std::vector<std::string>& names, int count);

// The three flags of the constructor packed into one integer, one byte each.
constexpr int RecGenFlags(bool validity, bool status, bool names)
{
    return (validity ? 1 : 0) | (status ? 1 << 8 : 0) | (names ? 1 << 16 : 0);
}

class TPqdifRecGen : public TPqdifGen {
public:
    TPqdifRecGen(const HarlVontar::vtq_Device_t* device, const HarlVontar::vtq_Config_t* configs,
                 const std::string& fileName, int mpCount, const HarlVontar::vtq_MeasurementPoint_t* points,
                 int flags, int recordCount, int detectorCount, RecordSizeCallback_t recordSize,
                 ReadRecordCallback_t readRecord, ReadFullFeaturesCallback_t recordFeatures,
                 ReadFullFeaturesCallback_t detectorFeatures, ReadChannelNamesCallback_t channelNames);
    virtual ~TPqdifRecGen();

    int GeneratePQDIFData(bool compress);

    // Two recordings are one channel: the same item and, for a recording
    // triggered on its own channel, the same trigger type and value.
    bool SameChannel(const HarlVontar::vtq_FullFeature_t& a, const HarlVontar::vtq_FullFeature_t& b) const;
    // Position of recording r in the distinct list of its point, -1 when none.
    int ChannelOf(int r, int mp) const;
    // Number of recordings of a point.
    int RecordingsOfMp(int mp) const;

private:
    void ReadFeatures();
    void GroupRecordings();
    void WriteFile();
    void WritePoint(int mp);
    void AddChannelSettings(int mp);
    void WriteObservations(int mp);
    // The k-th recording of a point in table order.
    int NthRecording(int k, int mp) const;
    bool LaterPointHasRecordings(int mp) const;

    HarlVontar::vtq_Record_t m_Record;
    int m_ValueCount = 0;
    bool m_ValidityFlag;
    bool m_StatusFlag;
    bool m_NamesFlag;
    std::vector<int32_t> m_RecordMp;
    std::vector<int32_t> m_DetectorMp;
    int m_RecordCount;
    int m_DetectorCount;
    int m_PointCount;
    bool m_Compress = false;
    std::vector<HarlVontar::vtq_FullFeature_t> m_RecordTable;
    std::vector<HarlVontar::vtq_FullFeature_t> m_DetectorTable;
    std::vector<std::string> m_ChannelNames;
    std::unique_ptr<TPqdifWriter> m_Writer;
    std::vector<int> m_RecordsPerMp;
    RecordSizeCallback_t m_RecordSize;
    ReadRecordCallback_t m_ReadRecord;
    ReadFullFeaturesCallback_t m_RecordFeatures;
    ReadFullFeaturesCallback_t m_DetectorFeatures;
    ReadChannelNamesCallback_t m_ChannelNamesCallback;

    // The arrays of the current recording (the record points into them).
    std::vector<double> m_Times;
    std::vector<float> m_Values;
    std::vector<int32_t> m_Validity;
    std::vector<int32_t> m_Status;
};

} // namespace Mirel::PQDIFAPI
