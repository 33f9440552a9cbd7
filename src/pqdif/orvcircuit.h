// The device side of the conversion for the recorders of the Orv family: a
// circuit of a configuration file over a temporary file, and its channels
// with their data series.
//
// Usage (as the device-data adapter does):
//   TOrvCircuit circuit(&config, &temp, index, config.GetCircuitName(index), fileName,
//                       temp.ReadTriggerTime(), 50, temp.GetTriggerMethodID(), relative);
//   for (IDevChannel* ch = circuit.GetFirstChannel(); ch; ch = circuit.GetNextChannel()) ...
#pragma once

#include "src/pqdif/devpqdifengine.h"
#include "src/pqdif/iorvfile.h"
#include "src/pqdif/orvrecords.h"

#include <cstdint>
#include <string>
#include <vector>

namespace HarlVontar {

class TOrvChannel : public IDevChannel {
public:
    TOrvChannel(IOrvTemporaryFile* tempFile, uint16_t channelNumber, const std::string& channelName,
                const std::string& observationName, uint32_t phaseId, uint32_t quantityMeasuredId,
                uint32_t quantityUnitsId, const GUID& quantityCharacteristicId, const GUID& valueTypeId,
                float scale, float offset, double nominal, int32_t scaleRule, uint32_t flags,
                uint32_t nominalFrequency, int32_t triggerMethodId, uint8_t relativeTime);
    // From an entry of a channel-information list.
    TOrvChannel(IOrvTemporaryFile* tempFile, const TLocalChannelInfo& entry, uint32_t nominalFrequency,
                int32_t triggerMethodId, uint8_t relativeTime);

    TChannelInfo GetChannelInfo() override;
    TDataInfo GetDataInfo(uint32_t index) override;
    TChannelSeries GetChannelSeries() override;
    // From the temporary file's 16-bit samples when it has them and every
    // series has as many (no sample of them is missing).
    bool GetChannelSources(TChannelSources& sources) override;
    uint32_t GetDataInfoCount() override { return static_cast<uint32_t>(m_DataInfos.size()); }

    // Appends other's first data series; refused (false, traced) when its
    // characteristic differs from this channel's.
    bool InsertInfo(const TOrvChannel& other);

private:
    // The nominal (peak) and base quantity (RMS) of the first cycle of the
    // first series, when its description asks for them.
    void FirstCycle(const std::vector<double>& values, double& nominal, double& baseQuantity) const;

    std::string m_ObservationName;
    std::string m_ChannelName;
    int32_t m_PhaseID;
    int32_t m_QuantityMeasuredID;
    int32_t m_TriggerMethodID;
    IOrvTemporaryFile* m_TempFile;
    uint8_t m_RelativeTime;
    std::vector<TDataInfo> m_DataInfos;
};

// Equal phase and quantity measured.
class isSameChannel {
public:
    explicit isSameChannel(const TOrvChannel& channel) : m_Channel(channel) {}
    bool operator()(TOrvChannel& other) const;

private:
    TOrvChannel m_Channel;
};

class TOrvCircuit : public IDevCircuit {
public:
    TOrvCircuit(IOrvConfigurationFile* config, IOrvTemporaryFile* tempFile, uint32_t index,
                const std::string& name, const std::string& fileName, double triggerTime,
                uint32_t nominalFrequency, int32_t triggerMethod, uint8_t relativeTime);

    TCircuitInfo GetCircuitInfo() override;
    IDevChannel* GetFirstChannel() override;
    IDevChannel* GetNextChannel() override;
    size_t GetChannelCount() const { return m_Channels.size(); }

private:
    std::vector<TOrvChannel> m_Channels;
    uint32_t m_Cursor = 0;
    std::string m_FileName;
    std::string m_Name;
    IOrvConfigurationFile* m_Config;
    uint32_t m_Index;
    double m_TriggerTime;
};

} // namespace HarlVontar
