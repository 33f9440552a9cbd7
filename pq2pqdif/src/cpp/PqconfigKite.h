// The PQ configuration of a Kite recorder: its configuration set (through
// the Quillset and Gaugebook exports) turned into PQ channels, circuits with
// their physical inputs, the line-to-line flag, the three Kite offset maps
// and the index lists that tie each channel to the inputs of its PQ card.
// It also decodes the Kite day and card headers of the periodic file.
//
// Usage (a PQ data request):
//   TRecordingFileInfo info(folder + "/tmpPq.p", &cfg);  info.ReadData();
//   TPqConfigKite cfg(recorder, folder, programFolder);
//   uint8_t net = 0;  cfg.ReadParameters(net, &info);
//   ... TRecordingData data(path, from, to, bias, &cfg);
// The configuration set is read from folder + "Config".  Only one
// TPqConfigKite may live at a time (the libraries keep one open set per
// process): constructing a second one fails an assertion, which throws.
// Failures are EOrv32LogException 55601..55605 or the assertion exception.
#pragma once

#include "pq2pqdif/src/cpp/PQChannelKite.h"
#include "pq2pqdif/src/cpp/PqConfig.h"
#include "pq2pqdif/src/cpp/QuillsetWrapper.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TRecordingFileInfo;

class TPqConfigKite : public TPqConfig {
public:
    typedef std::map<uint8_t, std::list<uint16_t>> ChannelIndexList_t;

    TPqConfigKite(int16_t deviceNumber, const std::string& folder, const std::string& sensorFolder);
    ~TPqConfigKite() override;

    // Builds the whole configuration; the net frequency goes to the output.
    void ReadParameters(uint8_t& netFrequency, const TRecordingFileInfo* info);
    // Opens the configuration set once; (2, 55602, 23) when it cannot.
    void OpenConfig();
    const void* OpenConfig(uint8_t card, TLogEvent& event) override;
    void CloseConfig() override;
    // Appends the channels of every supported calculated quantity, with the
    // extra channels the periodic file's information asks for (info may be
    // null).
    void FillPqChannels(const TRecordingFileInfo* info);
    void UpdateLineToLineFlag();

    // The circuits with their physical inputs.
    void FillPhysicalChannels();
    // A new record of the channel of this id, or null.
    std::unique_ptr<TPhysicalChannel> MakePhysicalChannel(uint16_t channelId);
    std::unique_ptr<TPhysicalChannel> GetPhysicalChannelOfId(uint16_t sensorId) override;

    // ((code >> 8) & 0x1F) * 8 + ((code >> 4) & 7).
    static uint16_t ChannelIndexOfLocation(uint16_t code);
    void PreparePhysicalChannelIndexList();
    void FillChannelIndexList(const std::vector<uint16_t>& codes, uint16_t sensorType,
                              std::list<uint16_t>& list);
    void AddStarterChannelIndex(uint16_t code, uint16_t calcType, std::list<uint16_t>& list);
    void PreparePqParameterIndexList();

    // The circuit of a quantity (asserts when none holds it) and the channels
    // of a circuit, both looked up once per opened set.
    const HarlVontar::DllOrvCircuit&
    GetCircuitOfQuantity(const HarlVontar::DllCalcultatedQuantitie& quantity) const;
    const HarlVontar::ChannelsInfo_t& GetChannelsOfCircuit(const HarlVontar::DllOrvCircuit& circuit) const;
    // Forgets those lookups (the set's lists changed).
    void ClearLookups();

    TPqChannel* GetChannelOfCalcQuantity(uint16_t sensorId, uint8_t card) override;
    int32_t GetDayHeaderSize() const override;
    DayDataHeader DecodeDayHeader(const uint8_t* raw, uint32_t size) const override;
    int32_t GetCardHeaderSize() const override;
    CardHeader DecodeCardHeader(const uint8_t* raw, uint32_t size) const override;
    bool PeekCardHeader(const uint8_t* raw, uint32_t size, CardHeader& header) const override;
    double GetTimeShift() const override;

    HarlVontar::DllKiteConfig& GetDllConfig() { return dllConfig; }
    const HarlVontar::DllKiteConfig& GetDllConfig() const { return dllConfig; }
    const ChannelIndexList_t* GetPhysicalChannelIndexList() const { return physicalChannelIndexList.get(); }
    bool IsOpened() const { return opened; }
    std::string GetConfigPath() const;

private:
    // Publishes the one configuration of the process while it lives.
    struct Publication {
        explicit Publication(TPqConfigKite* owner);
        ~Publication();
    };
    uint8_t CardOfQuantity(const HarlVontar::DllCalcultatedQuantitie& quantity) const;

    Publication publication;
    HarlVontar::DllKiteConfig dllConfig;
    int16_t deviceNumber;
    std::string sensorDescriptionPath;
    bool opened;
    double timeShiftDays;
    std::unique_ptr<ChannelIndexList_t> physicalChannelIndexList;
    mutable std::map<uint32_t, const HarlVontar::DllOrvCircuit*> circuitOfQuantity;
    mutable std::map<uint32_t, HarlVontar::ChannelsInfo_t> channelsOfCircuit;
    mutable std::map<uint32_t, uint8_t> cardOfId;
};
