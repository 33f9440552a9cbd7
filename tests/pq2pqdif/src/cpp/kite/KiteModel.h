// A Kite configuration whose configuration-set lists are filled in memory
// (one circuit, its inputs and hand-made calculated quantities), for the
// channel and offset-map cases that need no files.
#pragma once

#include "pq2pqdif/src/cpp/PQChannelKite.h"
#include "pq2pqdif/src/cpp/PqconfigKite.h"

#include <cstring>
#include <memory>
#include <string>

namespace kitetest {

// Copies the bit pattern without a conversion: 1.0f gives 0x3F800000. memcpy avoids the undefined
// behaviour of a pointer cast.
inline uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// The defaults form a complete quantity with gain 1 and offset 0, so raw values come out unchanged
// and a test sets only what it varies.
struct QuantityDesc {
    uint16_t sensorType = 4000;
    int32_t signalKind = 1;
    int32_t phase = 1;
    uint8_t unit = 29;
    uint8_t rank = 0;
    uint16_t valueC = 0;
    uint8_t exponent = 0;
    float gain = 1.0f;
    float offset = 0.0f;
    float fullScale = 100.0f;
};

class KiteModel {
public:
    KiteModel() : cfg(1, "", "")
    {
        HarlVontar::DllOrvCircuit c;
        c.m_dwId = 30000;
        c.m_wNumber = 3;
        c.m_strName = "Feeder";
        // The other methods use m_Circuits.front(), so this circuit has to exist before any of
        // them runs.
        cfg.GetDllConfig().m_Circuits.push_back(c);
    }

    void AddInput(uint32_t id, uint32_t phase, uint32_t kind, const std::string& name)
    {
        HarlVontar::DllChannelInfo ch;
        ch.m_dwId = id;
        ch.m_dwPhase = phase;
        ch.m_dwSignalKind = kind;
        ch.m_strName = name;
        cfg.GetDllConfig().m_Channels.push_back(ch);
        cfg.GetDllConfig().m_Circuits.front().m_ChannelIds.push_back(id);
        // Lookups built earlier would not know the new input.
        cfg.ClearLookups();
    }

    HarlVontar::DllCalcultatedQuantitie Quantity(const QuantityDesc& d)
    {
        HarlVontar::DllCalcultatedQuantitie q;
        // Ids run from 40000 without repeats, and the position below is the same counter: 40002
        // has position 2.
        q.m_dwId = 40000 + next++;
        q.m_strName = "Q" + std::to_string(q.m_dwId);
        q.m_wSensorType = d.sensorType;
        q.m_dwSignalKind = d.signalKind;
        q.m_dwPhase = d.phase;
        q.m_byUnit = d.unit;
        q.m_byHarmonicRank = d.rank;
        q.m_wValueC = d.valueC;
        q.m_byAux = d.exponent;
        q.m_dwValueA = Bits(d.gain);
        q.m_dwValueB = Bits(d.offset);
        q.m_fFullScale = d.fullScale;
        q.m_wPosition = static_cast<uint16_t>(q.m_dwId - 40000);
        // Only the id is registered with the circuit; the quantity itself goes to the caller and
        // is not put in the configuration's list.
        cfg.GetDllConfig().m_Circuits.front().m_QuantityIds.push_back(q.m_dwId);
        cfg.ClearLookups();
        return q;
    }

    // A channel filled from the description; throws as SetCalculatedQuantity.
    std::unique_ptr<TPqChannelKite> Channel(const QuantityDesc& d, uint8_t card = 0)
    {
        // The channel works with the converter of cfg, so the model has to outlive it.
        std::unique_ptr<TPqChannelKite> c(new TPqChannelKite(cfg.GetConverter()));
        c->SetCalculatedQuantity(Quantity(d), card, cfg);
        return c;
    }

    TPqConfigKite cfg;
    unsigned next = 0;
};

} // namespace kitetest
