/*
 * Turns a calculated quantity of the configuration into a PQ channel and reads that channel's
 * values out of the card's raw blocks. SetCalculatedQuantity must run first, since it fills the
 * type, rank, gain, offset and reference that the readers depend on. The readers take a byte
 * offset supplied by the caller, check it against the block length, decode the raw number with
 * DecodeRaw and scale it with Engineering. Voltage harmonics are then expressed as a percentage,
 * either straight from the raw word or through the factor methods. The quantity type decides the
 * width of a value, the layout of its group and which blocks hold it.
 */
#include "pq2pqdif/src/cpp/PQChannelKite.h"

#include "pq2pqdif/src/cpp/KiteQuantityIds.h"
#include "pq2pqdif/src/cpp/PqAssert.h"
#include "pq2pqdif/src/cpp/PqconfigKite.h"
#include "pq2pqdif/src/cpp/QuillsetWrapper.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Trace.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

typedef TPqChannel Q;

namespace {

const char* const kSource = "PQChannelKite";

// Conformity words of a block header: words 1 to 6.
constexpr uint32_t kLastConformityWord = 6;
// The raw word that means 100 % when harmonics are stored as percentages: 16383 gives 16383 * 100
// / 32766 = 50 %.
constexpr float kPercentScale = 32766.0f;

bool IsHarmType(Q::PqQuantityType q)
{
    return q == Q::IDQ_HARM || q == Q::IDQ_HARM_MAX;
}

// Entries of the harmonic group of a type, 0 for other types.
uint32_t GroupEntries(Q::PqQuantityType q)
{
    if (IsHarmType(q))
        return Q::kHarmonicRanks;
    if (q == Q::IDQ_IHARM || q == Q::IDQ_IHARM_MAX)
        return Q::kInterharmonicRanks;
    return 0;
}

// Copies the bit pattern instead of converting the number, because the configuration carries
// floats in integer fields: 0x3F800000 becomes 1.0, where a cast would give about 1.07e9.
float AsFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The reverse of AsFloat, used to keep the float class limits in integer members; whoever reads
// those members must turn the bits back.
int32_t FloatBits(float f)
{
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

[[noreturn]] void Refuse(const std::string& text)
{
    CORVANE_TRACE('E') << text;
    throw EOrv32LogException(2, 55601, 1323);
}

} // namespace

TPqChannelKite::TPqChannelKite(const Convert* converter) : TPqChannel(converter) {}

TPqChannelKite::~TPqChannelKite() = default;

// The accepted triples of channel type, quantity type and unit. SetChannelType refuses a
// combination that is not listed, so a new quantity needs a row here as well as a case in its
// switch. The set is built once, on the first call.
const std::set<TPqChannelKite::Association_t>& TPqChannelKite::GetAssociations()
{
    static const std::set<Association_t> associations = {
        {VOLTAGE, IDQ_RMS, VOLTS},
        {VOLTAGE, IDQ_FREQUENCY, HERTZ},
        {VOLTAGE, IDQ_HARM, VOLTS},
        {VOLTAGE, IDQ_IHARM, VOLTS},
        {VOLTAGE, IDQ_THD, PERCENT},
        {VOLTAGE, IDQ_SHRT_FLKR, PERUNIT},
        {VOLTAGE, IDQ_LONG_FLKR, PERUNIT},
        {VOLTAGE, IDQ_SIGNAL, VOLTS},
        {VOLTAGE, 28, VOLTS},
        {VOLTAGE, 29, VOLTS},
        {VOLTAGE, 30, VOLTS},
        {CURRENT, IDQ_RMS, AMPS},
        {CURRENT, IDQ_HARM, AMPS},
        {CURRENT, IDQ_IHARM, AMPS},
        {CURRENT, IDQ_TDD, PERCENT},
        {POWER, IDQ_P, WATTS},
        {POWER, IDQ_Q, VARS},
        {POWER, IDQ_PF, PERUNIT},
        {POWER, IDQ_QPINTG, WATTHOURS},
        {VOLTAGE_SEQ, IDQ_SPOS, VOLTS},
        {VOLTAGE_SEQ, IDQ_SNEG, VOLTS},
        {VOLTAGE_SEQ, IDQ_S0, VOLTS},
        {VOLTAGE_SEQ, IDQ_S2S1, PERCENT},
        {CURRENT_SEQ, IDQ_SPOS, AMPS},
        {CURRENT_SEQ, IDQ_SNEG, AMPS},
        {CURRENT_SEQ, IDQ_S0, AMPS},
        {CURRENT_SEQ, IDQ_S2S1, PERCENT},
    };
    return associations;
}

// Fills the channel from the quantity and throws if its phase or its association is not accepted.
// Members are overwritten as it goes, so a channel must not be used after a throw.
void TPqChannelKite::SetCalculatedQuantity(const HarlVontar::DllCalcultatedQuantitie& quantity, uint8_t card,
                                           const TPqConfigKite& config)
{
    m_Name = quantity.m_strName;
    m_PqCard = card;
    m_Phase = HarlVontar::ToPqPhase(static_cast<uint32_t>(quantity.m_dwPhase));
    // Series phases exist for 0..3 and the line-to-line codes 5..7 only.
    if (m_Phase > 7 || m_Phase == 4)
        Refuse("Invalid phase " + std::to_string(unsigned(m_Phase)) + " for calculated quantity " + m_Name);
    const HarlVontar::DllOrvCircuit& circuit = config.GetCircuitOfQuantity(quantity);
    m_Circuit = static_cast<uint16_t>(circuit.m_wNumber);
    m_PhysicalChannelName.clear();
    m_PhysicalChannelId = -1;

    m_QuantityType = HarlVontar::DllCalcultatedQuantitie::GetQuantityType(quantity.m_wSensorType);
    // There is no break, so the last matching channel wins. Without a match the name stays empty
    // and the id stays -1, which later tells IsCalculatedQuantity to skip the physical channel.
    for (const HarlVontar::DllChannelInfo& c : config.GetChannelsOfCircuit(circuit)) {
        const uint32_t kind = static_cast<uint32_t>(quantity.m_dwSignalKind);
        if (c.m_dwPhase != static_cast<uint32_t>(quantity.m_dwPhase))
            continue;
        // A frequency quantity of kind 3 also accepts a channel of kind 1, the kind that
        // SetChannelType treats as voltage.
        if (c.m_dwSignalKind == kind ||
            (c.m_dwSignalKind == 1 && kind == 3 && m_QuantityType == IDQ_FREQUENCY)) {
            m_PhysicalChannelName = c.m_strName;
            m_PhysicalChannelId = static_cast<int32_t>(c.m_dwId);
        }
    }

    m_QuantityId = static_cast<int16_t>(quantity.m_wSensorType);
    m_Unit = HarlVontar::ToPqUnit(quantity.m_byUnit);
    m_Exponent = static_cast<int8_t>(quantity.m_byAux);
    m_Reference = quantity.m_fFullScale;
    m_Gain = AsFloat(quantity.m_dwValueA);
    m_Offset = AsFloat(quantity.m_dwValueB);
    m_Variant = static_cast<uint8_t>(quantity.m_nClasses & 0xFF);
    m_LimitLow = FloatBits(quantity.m_fClassMin);
    m_LimitHigh = FloatBits(quantity.m_fClassMax);
    m_HarmonicRank = quantity.m_byHarmonicRank;
    m_QuantityPosition = quantity.m_wPosition;
    m_DailyDataIndex = quantity.m_wValueC;
    m_FullScale = 32766.0f;

    m_PqParameterIndexList.clear();
    m_InputChannelIds = quantity.m_ChannelNumbers;

    // This must come after the assignments above: the check reads the quantity type, the rank and
    // the unit, and may replace the unit.
    if (!SetChannelType(quantity)) {
        CORVANE_TRACE('E') << "Calculated quantity refused for a PQ channel: " << m_Name;
        throw EOrv32LogException(2, 55601, 1323);
    }
}

// Derives the channel type from the signal kind or from the quantity type alone, then looks the
// result up in the association table. A kind that matches no branch leaves m_ChannelType as it
// was, and the lookup then decides on that value.
bool TPqChannelKite::SetChannelType(const HarlVontar::DllCalcultatedQuantitie& quantity)
{
    const int32_t kind = quantity.m_dwSignalKind;
    auto byKind = [&]() {
        if (kind == 2)
            m_ChannelType = CURRENT;
        else if (kind == 1)
            m_ChannelType = VOLTAGE;
    };
    auto sequenceByKind = [&]() {
        if (kind == 1)
            m_ChannelType = VOLTAGE_SEQ;
        else if (kind == 2)
            m_ChannelType = CURRENT_SEQ;
    };
    switch (static_cast<int32_t>(m_QuantityType)) {
    case IDQ_RMS:
    case IDQ_IHARM:
    case IDQ_IHARM_MAX: byKind(); break;
    case IDQ_THD:
    case IDQ_TDD:
        byKind();
        // The configured unit is replaced before the lookup, as the table lists these ratios in
        // PERCENT only.
        m_Unit = PERCENT;
        break;
    case IDQ_HARM:
    case IDQ_HARM_MAX:
        if (m_HarmonicRank < 1 || m_HarmonicRank > 60) {
            CORVANE_TRACE('W') << "Invalid Rank value for Harmonic :" << unsigned(m_HarmonicRank);
            return false;
        }
        byKind();
        break;
    case IDQ_SHRT_FLKR:
    case IDQ_SIGNAL:
    case IDQ_LONG_FLKR:
        if (kind == 1)
            m_ChannelType = VOLTAGE;
        break;
    case IDQ_FREQUENCY:
    case 28:
    case 29:
    case 30: m_ChannelType = VOLTAGE; break;
    case IDQ_P:
    case IDQ_Q:
    case IDQ_S:
    case IDQ_PF:
    case IDQ_QPINTG: m_ChannelType = POWER; break;
    case IDQ_SPOS:
    case IDQ_SNEG:
    case IDQ_S0: sequenceByKind(); break;
    case IDQ_S2S1:
        m_Unit = PERCENT;
        sequenceByKind();
        break;
    default: CORVANE_TRACE('E') << "Unknown Quantity type for " << quantity.m_strName; return false;
    }
    const Association_t key{m_ChannelType, m_QuantityType, m_Unit};
    if (GetAssociations().count(key) != 0)
        return true;
    CORVANE_TRACE('E') << " Invalid Association: ChanelType=" << ChannelTypeText(&m_ChannelType)
                       << " QuantityType=" << QuantityTypeText(&m_QuantityType)
                       << " Unit=" << UnitText(&m_Unit);
    return false;
}

// Tells whether this channel was made from the given quantity, by comparing the fields that
// SetCalculatedQuantity copied. Gain and offset go through AsFloat again, so both sides come from
// the same bits and exact comparison is adequate.
bool TPqChannelKite::IsCalculatedQuantity(const HarlVontar::DllCalcultatedQuantitie& quantity,
                                          const TPqConfigKite& config) const
{
    if (HarlVontar::ToPqPhase(static_cast<uint32_t>(quantity.m_dwPhase)) != m_Phase)
        return false;
    const HarlVontar::DllOrvCircuit& circuit = config.GetCircuitOfQuantity(quantity);
    if (static_cast<uint16_t>(circuit.m_wNumber) != m_Circuit)
        return false;
    // Rejects the quantity if a channel of its phase and kind has another id. If no such channel
    // exists, the loop rejects nothing and the remaining fields decide.
    if (m_PhysicalChannelId != -1) {
        for (const HarlVontar::DllChannelInfo& c : config.GetChannelsOfCircuit(circuit)) {
            if (c.m_dwPhase == static_cast<uint32_t>(quantity.m_dwPhase) &&
                c.m_dwSignalKind == static_cast<uint32_t>(quantity.m_dwSignalKind) &&
                static_cast<int32_t>(c.m_dwId) != m_PhysicalChannelId)
                return false;
        }
    }
    return HarlVontar::DllCalcultatedQuantitie::GetQuantityType(quantity.m_wSensorType) == m_QuantityType &&
           quantity.m_fFullScale == m_Reference && AsFloat(quantity.m_dwValueA) == m_Gain &&
           AsFloat(quantity.m_dwValueB) == m_Offset && quantity.m_byHarmonicRank == m_HarmonicRank &&
           quantity.m_wPosition == m_QuantityPosition;
}

// Does two separate things: it shifts phases 1 to 3 to the line-to-line codes 5 to 7 (2 becomes
// 6), and it returns whether the quantity is a power of six inputs. The result does not say
// whether the shift took place.
bool TPqChannelKite::ToLineToLinePhase(int32_t* phase) const
{
    if (*phase >= 1 && *phase <= 3)
        *phase += 4;
    return IsPqIdPowerSixInputs(static_cast<uint16_t>(m_QuantityId));
}

double TPqChannelKite::Power() const
{
    return m_Exponent == 0 ? 1.0 : std::pow(10.0, m_Exponent);
}

// The decimal exponent applies to the gain but not to the offset: raw 4 with gain 0.5, exponent 3
// and offset 10 gives 4 * 0.5 * 1000 + 10 = 2010.
double TPqChannelKite::Engineering(double raw) const
{
    return raw * m_Gain * Power() + m_Offset;
}

// Rank 1 is left out because it is the fundamental, which is reported in its own unit rather than
// as a share of the reference.
bool TPqChannelKite::IsVoltageHarmonicRank() const
{
    return m_ChannelType == VOLTAGE && IsHarmType(m_QuantityType) && m_HarmonicRank != 1;
}

// The gain goes into fullScale, while the constant 32766 goes into fullScaleValue; the similar
// names are easy to swap.
TPhysicalChannel TPqChannelKite::GetPhysicalChannel() const
{
    TPhysicalChannel p;
    p.index = m_Phase;
    p.kind = m_ChannelType;
    p.name = m_PhysicalChannelName;
    p.reference = m_Reference;
    p.fullScaleValue = m_FullScale;
    p.fullScale = m_Gain;
    p.offset = m_Offset;
    p.exponent = m_Exponent;
    p.ratio = 0.0f;
    return p;
}

// Ignores the phase argument, since a channel stores a single position; only its low byte is
// returned.
uint8_t TPqChannelKite::GetInputOfPhase(uint8_t) const
{
    return static_cast<uint8_t>(m_QuantityPosition & 0xFF);
}

int32_t TPqChannelKite::GetQuantityId() const
{
    // Harmonic identifiers start one below the other series'; a maximum is
    // identified as its quantity, and current flicker has none.
    return QuantityIdOf({4, 128, true, true, kSource});
}

int32_t TPqChannelKite::SeriesPhase() const
{
    if (m_QuantityType == IDQ_FREQUENCY)
        return -1;
    // The line-to-line codes are series phases already.
    int32_t phase = (m_Phase >= 5 && m_Phase <= 7) ? m_Phase : GetSeriesPhase();
    // The call changes phase as a side effect, so the order of the two conditions matters:
    // identifiers outside the range must not be shifted. Codes 5 to 7 pass through unchanged
    // because only 1 to 3 are moved.
    if (IsPqId4017To4042(static_cast<uint16_t>(m_QuantityId)) && ToLineToLinePhase(&phase))
        phase = -1; // a power of six inputs covers every phase
    return phase;
}

TSeriesDef TPqChannelKite::GetTenMinSeriesDef() const
{
    TSeriesDef d;
    d.quantityId = GetQuantityId();
    d.phase = SeriesPhase();
    // For harmonics the unit code depends on channel type and rank: 5 if not voltage, 3 for
    // voltage rank 1 and 6 for the higher voltage ranks.
    if (IsHarmType(m_QuantityType))
        d.unit = m_ChannelType != VOLTAGE ? 5 : (m_HarmonicRank == 1 ? 3 : 6);
    else if (m_QuantityType == IDQ_IHARM || m_QuantityType == IDQ_IHARM_MAX || m_QuantityType == IDQ_SIGNAL)
        d.unit = 6;
    else
        d.unit = GetSeriesUnit();
    d.storage = 8;
    d.interval = TenMinSeriesInterval();
    const int32_t q = m_QuantityType;
    // A minimum gets 5, a maximum or one of the types 31 to 35 gets 6, and the rest get 2.
    d.characteristic = q == IDQ_RMS_MIN ? 5 : (q == IDQ_RMS_MAX || (q >= 31 && q <= 35)) ? 6 : 2;
    d.limit = -1.0;
    d.mark = -1;
    return d;
}

// Built on the ten-minute definition, so a change to phase, unit or identifier there reaches the
// statistic series too.
TStatSeriesDef TPqChannelKite::GetStatSeriesDef() const
{
    const TSeriesDef ten = GetTenMinSeriesDef();
    TStatSeriesDef d;
    d.quantityId = ten.quantityId;
    d.phase = ten.phase;
    d.unit = ten.unit;
    d.storage = ten.storage;
    // Three seconds as a fraction of a day, the same step by which GetStatistic turns ticks into
    // seconds.
    d.interval = 3.0 / 86400;
    d.characteristic = ten.characteristic;
    return d;
}

int16_t TPqChannelKite::GetInputOfCard(uint8_t) const
{
    com::lang::AssertionFailed("false", "PQChannelKite.h", 44);
}

int16_t TPqChannelKite::GetInputNumber(uint8_t) const
{
    return GetInputOfPhase(0);
}

// The offset counts bytes but the index counts 16-bit samples: offset 10 with index 4 reads word 5
// + 4 = 9. The comparison is strict, so this read needs a buffer of more than 20 bytes.
double TPqChannelKite::GetTenSecondValue(uint8_t index, const int16_t* samples, uint32_t bufferSize,
                                         uint32_t offset) const
{
    PQ_ASSERT_TEXT(uint64_t(offset) + (uint64_t(index) + 1) * 2 < bufferSize,
                   "offset+(idx+1)*sizeof(short) < dwBufferSize", kSource);
    const int16_t raw = LoadShort(samples + offset / 2 + index);
    return static_cast<float>(Engineering(raw));
}

double TPqChannelKite::GetBlockValue(const int16_t* block, uint32_t bufferSize, uint32_t offset) const
{
    uint64_t position = offset;
    const uint32_t entries = GroupEntries(m_QuantityType);
    if (entries != 0) {
        // A rank beyond the group's entries would read a neighbour's value.
        if (m_HarmonicRank >= entries)
            throw EPqNoValue("harmonic rank " + std::to_string(unsigned(m_HarmonicRank)) +
                             " beyond its group");
        // The group shares one offset and its ranks lie two bytes apart, so rank 5 of a group at
        // 104 is read at 114.
        position += 2u * m_HarmonicRank;
    }
    // The last two bytes belong to the tag: in a block of 100 bytes a two-byte value may start at
    // 96 at the latest. The size is tested before 2 is subtracted, because the unsigned difference
    // would otherwise wrap for a tiny block.
    const uint64_t width = IsFloatQuantity(m_QuantityType) ? 4 : 2;
    // The value must end before the block's completion tag.
    if (bufferSize < 2 || position + width > uint64_t(bufferSize) - 2) {
        CORVANE_TRACE('W') << "Buffer overrun.. when reading value @ " << position;
        return std::numeric_limits<double>::quiet_NaN();
    }
    // Clears the lowest bit so that an odd offset reads from the start of its word.
    const double raw = DecodeRaw(reinterpret_cast<const uint8_t*>(block) + (position & ~uint64_t(1)));
    // The word is already a percentage here, so gain, offset and reference must not be applied to
    // it.
    if (IsVoltageHarmonicRank() && m_HarmonicInPercentWord) {
        CORVANE_TRACE('D') << "Harmonic Rank : " << unsigned(m_HarmonicRank) << "   Raw Value(%):" << raw;
        return static_cast<float>(raw * 100.0 / kPercentScale);
    }
    if (IsHarmType(m_QuantityType))
        CORVANE_TRACE('D') << "Harmonic Rank : " << unsigned(m_HarmonicRank) << "   Raw Value(Fund):" << raw;
    return static_cast<float>(GetValueFactor() * Engineering(raw));
}

// Reads two bytes, or four for the power types, without checking bounds; callers must have done so
// with the matching width. A type without a case, such as IDQ_FREQUENCY, is traced and yields 0.
double TPqChannelKite::DecodeRaw(const void* raw) const
{
    const int32_t q = m_QuantityType;
    switch (q) {
    case IDQ_RMS:
    case IDQ_HARM:
    case IDQ_IHARM:
    case IDQ_THD:
    case IDQ_TDD:
    case IDQ_SIGNAL:
    case IDQ_PF:
    case IDQ_SPOS:
    case IDQ_SNEG:
    case IDQ_S0:
    case IDQ_S2S1:
    case IDQ_RMS_MIN:
    case IDQ_RMS_MAX:
    case IDQ_HARM_MAX:
    case IDQ_THD_MAX:
    case IDQ_TDD_MAX:
    case IDQ_IHARM_MAX:
    case IDQ_S2S1_MAX:
        return static_cast<double>(m_pConverter->ScaleValue(m_pConverter->ToShort(LoadShort(raw))));
    case IDQ_SHRT_FLKR:
    case IDQ_LONG_FLKR:
        return static_cast<double>(m_pConverter->ScaleFlicker(m_pConverter->ToShort(LoadShort(raw))));
    case IDQ_P:
    case IDQ_Q:
    case IDQ_S:
    case IDQ_QPINTG: return ConvertFloat(*m_pConverter, raw);
    default:
        CORVANE_TRACE('E') << "Unknown QuantityType in GetValue:" << q << "Value is SET to 0";
        return 0.0;
    }
}

// Reads the day's extremes and their times. False means that there is no usable record, and
// minimum and maximum are then left untouched.
bool TPqChannelKite::GetStatistic(const int16_t* block, uint32_t words, uint32_t offset, TValueInfo& minimum,
                                  TValueInfo& maximum, double date) const
{
    if (!HasStatData() || block == nullptr)
        return false;
    // f is the number of words the values take and g the number the times take. The record holds
    // maximum values, maximum times, minimum values and minimum times in that order. A single
    // short uses words w to w + 3; a float has f = 2 and g = 1, so its maximum is at w, its time
    // at w + 2, its minimum at w + 3 and that time at w + 5.
    uint64_t f = 1, g = 1;
    uint64_t w = offset / 2;
    if (m_QuantityType == IDQ_HARM || m_QuantityType == IDQ_IHARM) {
        f = g = GroupEntries(m_QuantityType);
        if (m_HarmonicRank >= f)
            return false;
        w = (uint64_t(offset) + 2u * m_HarmonicRank) / 2;
    } else if (IsFloatQuantity(m_QuantityType)) {
        f = 2;
    }
    // The minimum's time is the last word read, so checking its index covers the other three
    // fields.
    if (w + g + 2 * f >= words)
        return false;
    const uint16_t a = m_pConverter->ToUShort(static_cast<uint16_t>(block[w + f]));
    const uint16_t b = m_pConverter->ToUShort(static_cast<uint16_t>(block[w + g + 2 * f]));
    if (a >= kStatTicksPerDay || b >= kStatTicksPerDay)
        return false;
    const bool fundamental = m_QuantityType == IDQ_HARM && m_HarmonicRank == 1;
    // The date counts days and a tick is three seconds: day 2 with tick 100 gives 172800 + 300 =
    // 173100 seconds. The fundamental reports zero for times and values but still returns true.
    maximum.time = fundamental ? 0.0 : date * 86400.0 + a * 3.0;
    minimum.time = fundamental ? 0.0 : date * 86400.0 + b * 3.0;
    auto value = [&](const int16_t* field) -> double {
        const double raw = DecodeRaw(field);
        if (m_QuantityType == IDQ_HARM && m_ChannelType == VOLTAGE && m_HarmonicRank != 1 &&
            m_HarmonicInPercentWord)
            return raw * 100.0 / kPercentScale;
        if (fundamental)
            return 0.0;
        return GetClassFactor() * Engineering(raw);
    };
    maximum.value = value(block + w);
    minimum.value = value(block + w + f + g);
    maximum.flag = 0;
    minimum.flag = 0;
    return true;
}

// Appends the day's classes to histo.classes without clearing it, so the caller must pass an empty
// histogram to get one day alone. A stored count of 0 adds no class but still sets the date and
// returns true.
bool TPqChannelKite::GetHistogram(THisto& histo, const int16_t* block, uint32_t words, uint32_t offset,
                                  double date) const
{
    if (!HasHistoData() || block == nullptr)
        return false;
    const uint64_t w = offset / 2;
    if (w >= words)
        return false;
    const uint32_t n = m_pConverter->ToUShort(static_cast<uint16_t>(block[w])) & 0xFF;
    if (n > kHistogramClasses)
        return false;
    // Two classes leave no width between the open classes.
    if (n == 2) {
        CORVANE_TRACE('W') << "Histogram of 2 classes refused for channel:" << *this;
        return false;
    }
    const bool harmonic = m_QuantityType == IDQ_HARM || m_QuantityType == IDQ_IHARM;
    const uint64_t r = harmonic ? m_HarmonicRank : 0;
    const uint64_t k = harmonic ? GroupEntries(m_QuantityType) : 1;
    if (r >= k)
        return false;
    // A harmonic group holds the class count, k lower bounds, k upper bounds and then a fixed run
    // of kHistogramClasses counts per rank, used or not. With k = 1 and r = 0 this gives the same
    // w + 3 as the single layout.
    const uint64_t counts = harmonic ? w + 1 + 2 * k + kHistogramClasses * r : w + 3;
    // Tests the upper bound and the last count, the furthest words read; n = 0 is handled apart
    // because n - 1 would wrap.
    if (w + 1 + k + r >= words || (n > 0 && counts + n - 1 >= words))
        return false;
    // Percentage bounds are rounded to two decimals: raw 1000 is 3.0519 % and becomes 3.05.
    auto bound = [&](uint64_t at) -> float {
        const double raw = m_pConverter->ToUShort(static_cast<uint16_t>(block[at]));
        if (m_QuantityType == IDQ_HARM && m_ChannelType == VOLTAGE && m_HarmonicRank != 1 &&
            m_HarmonicInPercentWord)
            return static_cast<float>(std::floor(raw * 100.0 / kPercentScale / 0.01 + 0.5) * 0.01);
        return static_cast<float>(GetClassFactor() * Engineering(raw));
    };
    const float lower = bound(w + 1 + r);
    const float upper = bound(w + 1 + k + r);
    const bool fundamental = m_QuantityType == IDQ_HARM && m_HarmonicRank == 1;
    // The first and last classes are open, so n - 2 classes share the range. With bounds 200 and
    // 240 and n = 10 the step is 5: class 0 lies below 200, class 1 runs from 200 to 205, class 8
    // from 235 to 240, and class 9 lies above. A single class is open on both sides.
    const double step = n > 2 ? (double(upper) - lower) / (n - 2) : 0.0;
    histo.classes.reserve(histo.classes.size() + n);
    for (uint32_t i = 0; i < n; ++i) {
        THistoClass c;
        c.lower = i == 0 ? -FLT_MAX : static_cast<float>(lower + (i - 1) * step);
        c.upper = i == n - 1 ? FLT_MAX : static_cast<float>(lower + i * step);
        c.count = fundamental ? 0u : m_pConverter->ToUShort(static_cast<uint16_t>(block[counts + i]));
        histo.classes.push_back(c);
    }
    histo.date = date;
    return true;
}

// Converts a scaled voltage harmonic into a percentage of the reference, which is itself a raw
// number and so passes through Engineering: with a reference of 100 V the factor is 1, and 5 V
// reads as 5 %. The reference must not scale to zero.
double TPqChannelKite::GetValueFactor() const
{
    const bool harmonic =
        IsVoltageHarmonicRank() ||
        (m_ChannelType == VOLTAGE && (m_QuantityType == IDQ_IHARM || m_QuantityType == IDQ_IHARM_MAX));
    if (!harmonic)
        return 1.0;
    return 100.0 / Engineering(m_Reference);
}

// The counterpart of GetValueFactor for statistics and histograms; it leaves out the maximum
// types.
double TPqChannelKite::GetClassFactor() const
{
    const bool harmonic = m_ChannelType == VOLTAGE && ((m_QuantityType == IDQ_HARM && m_HarmonicRank != 1) ||
                                                       m_QuantityType == IDQ_IHARM);
    if (!harmonic)
        return 1.0;
    return 100.0 / Engineering(m_Reference);
}

bool TPqChannelKite::HasTenMinData() const
{
    const int32_t q = m_QuantityType;
    return (q >= 1 && q <= 7) || (q >= 11 && q <= 14) || (q >= 21 && q <= 27) || (q >= 31 && q <= 35);
}

bool TPqChannelKite::HasStatData() const
{
    switch (static_cast<int32_t>(m_QuantityType)) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 11:
    case 12:
    case 14:
    case 21:
    case 22:
    case 23:
    case 24: return true;
    default: return false;
    }
}

// Each type listed here also has statistic data, but not the reverse: 11, 12, 14 and 21 to 23 have
// statistics without a histogram.
bool TPqChannelKite::HasHistoData() const
{
    switch (static_cast<int32_t>(m_QuantityType)) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 24: return true;
    default: return false;
    }
}

// Each daily-data index owns two header words of 30 flags: index 1 uses words 3 and 4, so flag 35
// is bit 5 of word 4. A set flag is returned as 2, not 1.
uint8_t TPqChannelKite::GetConformityFlag(uint8_t index, const uint32_t* header) const
{
    if (index == 0)
        TraceConformityWords(header);
    const uint32_t word = 1u + 2u * m_DailyDataIndex + (index >= 30 ? 1u : 0u);
    // Daily-data indexes beyond the header's six words have no flags there.
    if (word > kLastConformityWord || index >= 60)
        return 0;
    return (m_pConverter->ToLong(header[word]) >> (index % 30)) & 1u ? 2 : 0;
}

// True if at least one of the channel's parameter positions is set in the mask. The list is
// emptied by SetCalculatedQuantity, so the answer is false until positions are added again.
bool TPqChannelKite::TestFlagMask(uint32_t mask) const
{
    for (uint16_t position : m_PqParameterIndexList) {
        // Positions beyond the 32-bit word have no bit of their own.
        if (position < 32 && ((mask >> position) & 1u) != 0)
            return true;
    }
    return false;
}

std::ostream& operator<<(std::ostream& os, const TPqChannelKite& channel)
{
    // The cast selects the base class's operator; without it this function would call itself
    // endlessly.
    os << static_cast<const TPqChannel&>(channel) << " Index Daily Data:" << channel.GetDailyDataIndex()
       << " physical channel name:" << channel.GetPhysicalChannelName();
    return os;
}
