// Fakes of the conversion's device files for the engine, circuit and
// channel tests: a temporary file whose channels are given as values, and a
// configuration file whose circuits are given as channel lists.
#pragma once

#include "OrvCommon/PqdifIdentifiers.h"
#include "src/pqdif/iorvfile.h"

#include <cmath>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::test {

// Serves the conversion's two device files from memory: a test fills the public channels map and
// circuits list, and the code under test reads them through the virtual methods, so later changes
// show in later reads. Both classes pass false to their base, so no file is opened. The channel
// number ties them together: Entry puts it in a circuit's list, and the same number is the key of
// the samples, which Sine can make.
class TFakeTemporaryFile : public HarlVontar::IOrvTemporaryFile {
public:
    TFakeTemporaryFile(double start, double interval, double offset = 0.0) : IOrvTemporaryFile("fake", false)
    {
        m_ChannelTime.StartDate = start;
        m_ChannelTime.SampleInterval = interval;
        m_ChannelTime.TimeOffset = offset;
        // Differs from the 0 that the base class reports when nothing is set, so a test can see
        // the value arrive in the written file.
        m_TriggerMethodID = 1;
    }
    void SetTime(double start, double interval, double offset = 0.0)
    {
        m_ChannelTime.StartDate = start;
        m_ChannelTime.SampleInterval = interval;
        m_ChannelTime.TimeOffset = offset;
    }
    uint16_t GetRecorderType() override { return 2; }
    std::string GetRecorderName() override { return "REC1"; }
    // The number of channels held, not the highest number: channels 1 and 5 count as 2.
    uint32_t GetNbrOfChannels() override { return static_cast<uint32_t>(channels.size()); }
    HarlVontar::ValueSerie_t GetChannelValues(uint32_t channel) override
    {
        // A lookup with operator[] would add an empty channel, and HasChannel would then report it
        // as present.
        auto it = channels.find(channel);
        if (it == channels.end())
            throw FileReadFailed("no channel " + std::to_string(channel));
        return it->second;
    }
    bool HasChannel(uint16_t channel) override { return channels.count(channel) != 0; }

    std::map<uint32_t, HarlVontar::ValueSerie_t> channels;
};

class TFakeConfigurationFile : public HarlVontar::IOrvConfigurationFile {
public:
    TFakeConfigurationFile() : IOrvConfigurationFile("fake", false) {}
    uint32_t GetNbrOfCircuits() override { return static_cast<uint32_t>(circuits.size()); }
    // at() throws for an index past the list.
    std::string GetCircuitName(uint32_t index) override { return circuits.at(index).first; }
    HarlVontar::ChannelInfoList_t GetCircuitChannelInfo(uint32_t index) override
    {
        return circuits.at(index).second;
    }

    std::vector<std::pair<std::string, HarlVontar::ChannelInfoList_t>> circuits;
};

// A voltage channel entry of a channel-information list.
inline HarlVontar::TLocalChannelInfo Entry(uint16_t number, uint32_t phase, const std::string& name = "",
                                           uint8_t add = 0, const GUID& qc = ID_QC_INSTANTANEOUS)
{
    // Scale, Offset and Flags are left at the structure's own defaults; tests that need others set
    // them on the returned entry.
    HarlVontar::TLocalChannelInfo e;
    e.ChannelName = name.empty() ? "C" + std::to_string(number) : name;
    e.ObservationName = "Record";
    e.PhaseID = phase;
    e.QuantityMeasuredID = ID_QM_VOLTAGE;
    e.QuantityUnitsID = ID_QU_VOLTS;
    e.QuantityCharacteristicID = qc;
    e.ValueTypeID = ID_SERIES_VALUE_TYPE_VAL;
    e.ChannelNumber = number;
    e.Nominal = 230.0;
    // The square-root-of-two tests overwrite this with the rule they examine.
    e.ScaleRule = 2;
    e.AddToExistingChannel = add;
    return e;
}

// count samples of a sine of the amplitude, perCycle samples a cycle, rounded when asked.
inline std::vector<double> Sine(double amplitude, size_t perCycle, size_t count, bool round = false)
{
    std::vector<double> v(count);
    for (size_t k = 0; k < count; ++k) {
        // The casts keep the division from being done in whole numbers, which would give 0
        // throughout the first cycle. Sample 25 of 100 is the crest.
        v[k] = amplitude * std::sin(2 * M_PI * static_cast<double>(k) / static_cast<double>(perCycle));
        if (round)
            v[k] = std::round(v[k]);
    }
    return v;
}

} // namespace corvane::test
