// The temporary file of a PQ value-log conversion: the periodic PQ file
// "TmpPq.p" read over the requested period, one evenly spaced value series
// (a data set) per channel of the PQ parameter file that has data.
//
// Usage (as the device-data adapter does):
//   TOrvWrenParamFilePQ param(folder);
//   TOrvTemporaryPQFile<isChannelWren> pq(folder + "/TmpPq.p", from, to, param.GetPqConfig(),
//                                         &param.GetChannelIdentifiers());
//   if (!pq.LoadData(param.GetPqConfig())) ...no data...;
//   ValueSerie_t v = pq.GetChannelValues(n);     // MissingValue where no value came
// Each value goes to the slot of its time stamp, round((t - start) / interval)
// from the first value of its channel; a slot keeps the first value that
// reaches it, so a late or repeated time stamp never shifts the series.
#pragma once

#include "src/pqdif/iorvfile.h"
#include "src/pqdif/orvparamfile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

class TPqChannel;
class TPqConfig;
class TRecordingData;
struct TValueInfo;

namespace HarlVontar {

// The fields of a PQ channel and of an identifier that must agree, as one
// ordered key, for either series.
using TChannelKey = std::tuple<uint16_t, uint16_t, uint8_t, uint32_t, uint32_t, uint32_t>;

// Wren: circuit, input of the channel's PQ card, phase, channel type,
// quantity type and harmonic rank.
struct isChannelWren {
    static TChannelKey KeyOf(const TPqChannel& channel);
    static TChannelKey KeyOf(const TChannelIdentifier& id);
    bool operator()(const TPqChannel& channel, const TChannelIdentifier& id) const
    {
        return KeyOf(channel) == KeyOf(id);
    }
};

// Kite: the same without the harmonic rank; the input is the channel's
// 8-bit input number.
struct isChannelKite {
    static TChannelKey KeyOf(const TPqChannel& channel);
    static TChannelKey KeyOf(const TChannelIdentifier& id);
    bool operator()(const TPqChannel& channel, const TChannelIdentifier& id) const
    {
        return KeyOf(channel) == KeyOf(id);
    }
};

template <class Predicate>
class TOrvTemporaryPQFile : public IOrvTemporaryFile {
public:
    struct DataSet {
        ValueSerie_t Values;
        TChannelTimeInfo Timing; // TimeOffset in seconds
    };

    TOrvTemporaryPQFile(const std::string& dataFileName, double fromDate, double toDate, TPqConfig* pqConfig,
                        const ChannelIdentifiers_t* channelIdentifiers);
    ~TOrvTemporaryPQFile() override;

    // Reads the period and builds the data sets; true when one exists.
    bool LoadData(TPqConfig* pqConfig);

    uint16_t GetRecorderType() override { return static_cast<uint16_t>(m_RecorderType); }
    std::string GetRecorderName() override { return m_RecorderName; }
    // The channels of the parameter file, with data or not.
    uint32_t GetNbrOfChannels() override;
    // FileReadFailed for a channel without a data set.
    ValueSerie_t GetChannelValues(uint32_t channel) override;
    TChannelTimeInfo GetChannelTime(uint32_t channel) override;
    double GetChannelStartDate(uint32_t channel) override;
    // The start of the first channel that has data; FileReadFailed when none has.
    double ReadTriggerTime() override;
    bool HasChannel(uint16_t channel) override;

    size_t GetDataSetCount() const { return m_DataSets.size(); }

    // Seconds between two values of a quantity type.
    static double IntervalOf(uint32_t quantityType);
    // Starts a data set from the channel's first two values; gives the time
    // stamp of the second.
    static double StartDataSet(const TChannelIdentifier& id, const TValueInfo& first,
                               const TValueInfo& second, double timeOffsetDays, DataSet& dataSet,
                               std::vector<bool>& filled);
    // Puts one value into the slot of its time stamp.
    static void PlaceValue(const TValueInfo& value, DataSet& dataSet, std::vector<bool>& filled);

private:
    const DataSet& Lookup(uint32_t channel) const;

    std::vector<DataSet> m_DataSets;
    int16_t m_RecorderType = 0;
    uint8_t m_Byte2 = 0;
    uint8_t m_Byte3 = 0;
    std::string m_RecorderName;
    std::unique_ptr<TRecordingData> m_RecordingData;
    const ChannelIdentifiers_t* m_ChannelIdentifiers;
    std::map<uint32_t, uint32_t> m_ChannelIndex;
};

extern template class TOrvTemporaryPQFile<isChannelWren>;
extern template class TOrvTemporaryPQFile<isChannelKite>;

} // namespace HarlVontar
