// The feature items of the PQ channels: what the PQDIF export writes of a
// channel's values (quantity item, phase, units, scale prefix, aggregation
// interval and value type).
#include "pq2pqdif/src/cpp/PqConfig.h"

#include "pq2pqdif/src/cpp/KiteQuantityIds.h"
#include "pq2pqdif/src/cpp/PQChannelKite.h"

namespace {

constexpr double Day = 86400.0;

// Item code of a channel's quantity (the PQDIF export's item numbering).
uint32_t ItemCodeOf(const TPqChannel& c)
{
    const uint32_t rank = c.GetHarmonicRank();
    const bool current = c.GetChannelType() == CURRENT || c.GetChannelType() == CURRENT_SEQ;
    switch (c.GetQuantityType()) {
    case TPqChannel::IDQ_RMS:
    case TPqChannel::IDQ_RMS_MIN:
    case TPqChannel::IDQ_RMS_MAX: return current ? 126 : 2;
    case TPqChannel::IDQ_FREQUENCY: return 111;
    case TPqChannel::IDQ_HARM:
    case TPqChannel::IDQ_HARM_MAX:
        if (rank == 0 || rank > 50)
            return current ? 127 : 3;
        return current ? 128 + rank : 4 + rank;
    case TPqChannel::IDQ_IHARM:
    case TPqChannel::IDQ_IHARM_MAX:
        if (rank > 49)
            return 0;
        return current ? 179 + rank : 56 + rank;
    case TPqChannel::IDQ_THD:
    case TPqChannel::IDQ_THD_MAX: return current ? 229 : 106;
    case TPqChannel::IDQ_TDD:
    case TPqChannel::IDQ_TDD_MAX: return current ? 230 : 107;
    case TPqChannel::IDQ_SHRT_FLKR: return 116;
    case TPqChannel::IDQ_LONG_FLKR: return 117;
    case TPqChannel::IDQ_SIGNAL: return current ? 125 : 112;
    case TPqChannel::IDQ_SPOS: return current ? 234 : 118;
    case TPqChannel::IDQ_SNEG: return current ? 235 : 119;
    case TPqChannel::IDQ_S0: return current ? 236 : 120;
    case TPqChannel::IDQ_S2S1:
    case TPqChannel::IDQ_S2S1_MAX: return current ? 237 : 121;
    case TPqChannel::IDQ_P: return 238;
    case TPqChannel::IDQ_Q: return 239;
    case TPqChannel::IDQ_S: return 240;
    case TPqChannel::IDQ_PF: return 392;
    case TPqChannel::IDQ_QPINTG: return c.GetUnit() == VARHOURS ? 396 : 395;
    }
    return 0;
}

// Units code of the export from the channel's unit.
uint32_t UnitsCodeOf(PqUnit unit)
{
    switch (unit) {
    case VOLTS: return 2;
    case AMPS: return 4;
    case PERCENT: return 6;
    case HERTZ: return 7;
    case WATTS: return 8;
    case VARS: return 9;
    case VA: return 10;
    case WATTHOURS: return 11;
    case VARHOURS: return 12;
    case PERUNIT: return 0;
    }
    return 0;
}

// Scale-prefix code of a decimal exponent; 8 = none.
uint32_t ScalePrefixOf(int8_t exponent)
{
    switch (exponent) {
    case -12: return 0;
    case -9: return 1;
    case -6: return 2;
    case -3: return 3;
    case 3: return 4;
    case 6: return 5;
    case 9: return 6;
    case 12: return 7;
    default: return 8;
    }
}

// Value-type code: 1 average, 5 minimum, 6 maximum.
uint32_t ValueTypeOf(TPqChannel::PqQuantityType q)
{
    switch (q) {
    case TPqChannel::IDQ_RMS_MIN: return 5;
    case TPqChannel::IDQ_RMS_MAX:
    case TPqChannel::IDQ_HARM_MAX:
    case TPqChannel::IDQ_THD_MAX:
    case TPqChannel::IDQ_TDD_MAX:
    case TPqChannel::IDQ_IHARM_MAX:
    case TPqChannel::IDQ_S2S1_MAX: return 6;
    default: return 1;
    }
}

// Aggregation interval in days: ten-second frequency, two-hour long-term
// flicker, fifteen-minute energy, ten minutes for the rest.
double IntervalOf(TPqChannel::PqQuantityType q)
{
    switch (q) {
    case TPqChannel::IDQ_FREQUENCY: return 10.0 / Day;
    case TPqChannel::IDQ_LONG_FLKR: return 7200.0 / Day;
    case TPqChannel::IDQ_QPINTG: return 900.0 / Day;
    default: return 600.0 / Day;
    }
}

} // namespace

HarlVontar::vtq_Feature_t TPqChannel::GetFeature() const
{
    HarlVontar::vtq_Feature_t f;
    f.ItemCode = ItemCodeOf(*this);
    // Phases 1 to 4 as they are; a channel of no phase is the total.
    f.PhaseCode = m_Phase >= 1 && m_Phase <= 4 ? m_Phase : -1;
    // A Kite line-to-line quantity is on the phase pair that starts at its
    // phase (5 to 7), apart from the phase-to-neutral value of that phase; a
    // power of six inputs covers every phase.
    if (const TPqChannelKite* kite = dynamic_cast<const TPqChannelKite*>(this))
        if (IsPqId4017To4042(static_cast<uint16_t>(kite->GetPqQuantityId())) && f.PhaseCode >= 1 &&
            f.PhaseCode <= 3 && kite->ToLineToLinePhase(&f.PhaseCode))
            f.PhaseCode = -1;
    f.UnitsCode = UnitsCodeOf(m_Unit);
    f.ScalePrefixCode = ScalePrefixOf(m_Exponent);
    f.Interval = IntervalOf(m_QuantityType);
    f.ValueTypeCode = ValueTypeOf(m_QuantityType);
    f.ItemFrequency = 0.0;
    f.ItemBandWidth = 0.0;
    return f;
}

void TPqChannel::GetFullFeature(HarlVontar::vtq_FullFeature_t& item) const
{
    item = HarlVontar::vtq_FullFeature_t{};
    item.Feature = GetFeature();
    // Periodic values: no trigger, no dead band.
    item.TriggerType = 0;
    item.TriggerValue = 0.0;
    item.DeadBand = -1.0;
    item.TriggerCode = 0;
}
