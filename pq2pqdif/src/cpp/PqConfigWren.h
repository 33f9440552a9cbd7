// The PQ configuration of a Wren recorder: the PQ card files
// "pqcfg%02u.bin" of the download folder (as many as the system file
// "param_s" announces) turned into PQ channels, circuits with their
// physical inputs, and the three offset maps of the periodic blocks.
//
// Usage:
//   TPqConfigWren cfg(folder);
//   uint8_t net = 0, harmonics = 0;  double last = 0;
//   cfg.ReadConfigurations(folder, event, net, harmonics, last);
//   ... TRecordingData data(path, from, to, bias, &cfg);
// Failures are EOrv32LogException (55500-55545) or the readers' and file
// exceptions; the caller deletes the configuration, which closes its file.
#pragma once

#include "pq2pqdif/src/cpp/ParaPQLib.h"
#include "pq2pqdif/src/cpp/PqChannelWren.h"
#include "pq2pqdif/src/cpp/PqConfig.h"

#include "OrvCommon/OrvcomFile.h"

#include <memory>
#include <string>

class TPqConfigWren : public TPqConfig {
public:
    // Most PQ cards of a recorder.
    static constexpr unsigned kMaxPqCards = 8;

    explicit TPqConfigWren(const std::string& folder);
    ~TPqConfigWren() override;

    // Reads every PQ card file; the net-frequency character and harmonic
    // count of the last card go to the outputs, and lastStart is raised to
    // the latest card start.  Returns the number of cards read.
    uint8_t ReadConfigurations(const std::string& folder, TLogEvent& event, uint8_t& netFrequency,
                               uint8_t& harmonicCountOut, double& lastStart);
    // The number of PQ cards that "param_s" of the folder announces (0..8).
    uint8_t CountPqCards(const std::string& folder, TLogEvent& event);
    // Opens and checks the file of a card; the header stays valid until
    // CloseConfig.  appendVersion: note the card's version word.
    const PQ_HEADER& OpenCardFile(uint8_t card, TLogEvent& event, bool appendVersion);
    // Harmonic ranks per harmonic quantity for the net frequency character
    // and the sampling rate in hertz; throws (2, 55545, 23) for other rates.
    static uint8_t GetHarmonicCount(char netFrequency, uint16_t samplingRate);
    void ReadChannels(const PQ_HEADER& header);
    // Throws (2, number, code) for the first check the record fails.
    static void CheckCalcQuantity(const PQ_CALC_QUANTITY& record);
    void ReadPhysicalChannels(uint8_t board);
    uint8_t GetHarmonicCountOfCard() const { return harmonicCount; }

    const void* OpenConfig(uint8_t card, TLogEvent& event) override;
    void CloseConfig() override;
    TPqChannel* GetChannelOfCalcQuantity(uint16_t number, uint8_t card) override;
    int32_t GetDayHeaderSize() const override;
    DayDataHeader DecodeDayHeader(const uint8_t* raw, uint32_t size) const override;
    int32_t GetCardHeaderSize() const override;
    CardHeader DecodeCardHeader(const uint8_t* raw, uint32_t size) const override;
    bool PeekCardHeader(const uint8_t* raw, uint32_t size, CardHeader& header) const override;

private:
    TPqChannelWren* NewChannel(const PQ_CALC_QUANTITY& record, const PQ_HEADER& header);

    TDiskSpace m_DiskSpace;
    TOrvcomFile m_CfgFile;
    std::unique_ptr<TParamFilePQ> m_pParamFilePQ;
    uint8_t harmonicCount;
};
