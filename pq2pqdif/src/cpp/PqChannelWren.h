// The PQ channel of the Wren series: one calculated quantity of one PQ card
// (one channel per rank for harmonic quantities), as its PQ parameter file
// describes it.  The channel reads its values out of the big-endian blocks
// of the periodic file at the byte offset its offset map gives.
//
// Usage (the Wren configuration):
//   TPqChannelWren* c = new TPqChannelWren(converter);
//   c->Setup(record, header.byBoard, header.byParamSet, netFrequency);
//   c->SetChannelType(VOLTAGE);  c->SetRank(i);   // harmonics
#pragma once

#include "pq2pqdif/src/cpp/ParaPQLib.h"
#include "pq2pqdif/src/cpp/PqConfig.h"

#include <string>

// Quantity type of a quantity code of the PQ parameter file: 1..5 kept,
// 6 short-term flicker, 7 signal, 11..14 and 21..24 kept, else 0.
TPqChannel::PqQuantityType QuantityTypeOfCode(uint8_t code);

// "<board + 1><code / 8 + 1>A<code % 8 + 1>": 11A1 for board 0, code 0.
std::string MakeInputName(uint8_t board, uint8_t code);

// Characteristic code of a PQDIF series of the quantity type.
int32_t GetSeriesCharacteristic(TPqChannel::PqQuantityType type);

class TPqChannelWren : public TPqChannel {
public:
    // A physical index or input code meaning "no input".
    static constexpr uint8_t kNoInput = 255;

    explicit TPqChannelWren(const Convert* converter);
    ~TPqChannelWren() override;

    // Fills the channel from a calculated quantity of the card's file.
    // frequency: the configuration's net-frequency character ('2' or '<').
    void Setup(const PQ_CALC_QUANTITY& record, uint8_t board, uint8_t card, uint8_t frequency);
    // Input code number `position` (0..2) = code (0..63); else throws
    // EOrv32LogException (2, 55500, 1322).
    void SetInput(uint8_t position, uint8_t code);
    void SetRank(uint8_t rank) { m_HarmonicRank = rank; }
    // The name of input `index` (0..2); false when that input is unset.
    bool GetInputName(uint8_t index, std::string& text) const;
    int32_t GetHarmSeriesUnit() const;

    uint8_t GetBoard() const { return m_Board; }
    uint8_t GetInputCode(uint8_t index) const { return index < 3 ? m_InputCodes[index] : kNoInput; }
    uint16_t GetCalcQuantityId() const { return m_CalcQuantityId; }
    int32_t GetRecordWord() const { return m_RecordWord; }
    uint8_t GetOption() const { return m_Option; }
    uint8_t GetNominalFrequency() const { return m_NominalFrequency; }

    TPhysicalChannel GetPhysicalChannel() const override;
    uint8_t GetInputOfPhase(uint8_t index) const override;
    int32_t GetQuantityId() const override;
    TSeriesDef GetTenMinSeriesDef() const override;
    TStatSeriesDef GetStatSeriesDef() const override;
    int16_t GetInputOfCard(uint8_t card) const override;
    int16_t GetInputNumber(uint8_t card) const override;
    double GetTenSecondValue(uint8_t index, const int16_t* samples, uint32_t bufferSize,
                             uint32_t offset) const override;
    double GetBlockValue(const int16_t* block, uint32_t bufferSize, uint32_t offset) const override;
    double DecodeRaw(const void* raw) const override;
    bool GetHistogram(THisto& histo, const int16_t* block, uint32_t words, uint32_t offset,
                      double date) const override;
    bool GetStatistic(const int16_t* block, uint32_t words, uint32_t offset, TValueInfo& minimum,
                      TValueInfo& maximum, double date) const override;
    double GetValueFactor() const override;
    double GetClassFactor() const override;
    bool HasTenMinData() const override;
    bool HasStatData() const override;
    bool HasHistoData() const override;
    uint8_t GetConformityFlag(uint8_t index, const uint32_t* header) const override;

private:
    bool IsVoltageHarmonic() const;

    uint8_t m_Board = 0;
    uint8_t m_InputCodes[3] = {kNoInput, kNoInput, kNoInput};
    uint8_t m_PhysIndex[3] = {kNoInput, kNoInput, kNoInput};
    uint16_t m_CalcQuantityId = 0;
    int32_t m_RecordWord = 0;
    uint8_t m_Option = 0;
    uint8_t m_NominalFrequency = 50;
};
