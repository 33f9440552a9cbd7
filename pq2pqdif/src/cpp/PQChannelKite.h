// The PQ channel of the Kite series: one calculated quantity of a Kite
// recorder's configuration set (an RMS value, one harmonic rank, a flicker
// value, a power, a sequence component, ...).  The channel checks that its
// (channel type, quantity type, unit) combination is supported, pulls its
// values out of the periodic blocks at the offset its Kite offset map gives,
// and describes its PQDIF series.
//
// Usage (the Kite configuration):
//   std::unique_ptr<TPqChannelKite> c(new TPqChannelKite(converter));
//   c->SetCalculatedQuantity(quantity, card, config);   // throws (2, 55601, 1323)
//   double v = c->GetBlockValue(block, size, offset);   // NaN: outside the block
// A harmonic rank beyond its group in the block gives no value (EPqNoValue
// out of GetBlockValue, false out of GetStatistic and GetHistogram).
#pragma once

#include "pq2pqdif/src/cpp/PqConfig.h"

#include <cstdint>
#include <list>
#include <ostream>
#include <set>
#include <string>
#include <vector>

class TPqConfigKite;
namespace HarlVontar {
class DllCalcultatedQuantitie;
}

class TPqChannelKite : public TPqChannel {
public:
    struct Association_t {
        int32_t channelType;
        int32_t quantityType;
        int32_t unit;
    };

    explicit TPqChannelKite(const Convert* converter);
    ~TPqChannelKite() override;

    // Fills the channel from a calculated quantity of the configuration set;
    // card: its PQ card index.  Throws EOrv32LogException (2, 55601, 1323) for
    // an unsupported combination, rank or phase.
    void SetCalculatedQuantity(const HarlVontar::DllCalcultatedQuantitie& quantity, uint8_t card,
                               const TPqConfigKite& config);
    // Whether this channel stands for the quantity.
    bool IsCalculatedQuantity(const HarlVontar::DllCalcultatedQuantitie& quantity,
                              const TPqConfigKite& config) const;
    // Sets the channel type (and the unit for THD, TDD and S2S1) from the
    // quantity's input kind; false for an unsupported combination.
    bool SetChannelType(const HarlVontar::DllCalcultatedQuantitie& quantity);
    using TPqChannel::SetChannelType;
    // The supported combinations, built on first use.
    static const std::set<Association_t>& GetAssociations();
    // Phases 1..3 become the line-to-line codes 5..7; true for a power of
    // six inputs.
    bool ToLineToLinePhase(int32_t* phase) const;

    uint16_t GetQuantityPosition() const { return m_QuantityPosition; }
    uint16_t GetDailyDataIndex() const { return m_DailyDataIndex; }
    const std::string& GetPhysicalChannelName() const { return m_PhysicalChannelName; }
    int32_t GetPhysicalChannelId() const { return m_PhysicalChannelId; }
    bool GetHarmonicInPercentWord() const { return m_HarmonicInPercentWord; }
    void SetHarmonicInPercentWord(bool value) { m_HarmonicInPercentWord = value; }
    int16_t GetPqQuantityId() const { return m_QuantityId; }
    const std::list<uint16_t>& GetPqParameterIndexList() const { return m_PqParameterIndexList; }
    void SetPqParameterIndexList(const std::list<uint16_t>& list) { m_PqParameterIndexList = list; }
    const std::vector<uint16_t>& GetInputChannelIds() const { return m_InputChannelIds; }
    uint16_t GetRmsOrderKey() const { return m_RmsOrderKey; }
    void SetRmsOrderKey(uint16_t key) { m_RmsOrderKey = key; }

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
    bool TestFlagMask(uint32_t mask) const override;

private:
    // 10^exponent, 1 for exponent 0.
    double Power() const;
    // raw x gain x 10^exponent + offset.
    double Engineering(double raw) const;
    bool IsVoltageHarmonicRank() const;
    int32_t SeriesPhase() const;

    uint16_t m_QuantityPosition = 0;
    uint16_t m_DailyDataIndex = 0;
    std::string m_PhysicalChannelName;
    int32_t m_PhysicalChannelId = -1;
    bool m_HarmonicInPercentWord = false;
    int16_t m_QuantityId = 0;
    std::list<uint16_t> m_PqParameterIndexList;
    std::vector<uint16_t> m_InputChannelIds;
    uint16_t m_RmsOrderKey = 0;
};

namespace std {
template <>
struct less<TPqChannelKite::Association_t> {
    bool operator()(const TPqChannelKite::Association_t& a, const TPqChannelKite::Association_t& b) const
    {
        if (a.channelType != b.channelType)
            return a.channelType < b.channelType;
        if (a.quantityType != b.quantityType)
            return a.quantityType < b.quantityType;
        return a.unit < b.unit;
    }
};
} // namespace std

// The base dump, then " Index Daily Data:<n> physical channel name:<name>".
std::ostream& operator<<(std::ostream& os, const TPqChannelKite& channel);
