/*
 * Turns one calculated quantity of a PQ parameter file into a channel and reads its values from
 * raw big-endian blocks. Setup must run first, because the unit, gain, offset, reference and
 * quantity type it stores steer everything after it; the rank and channel type are set separately.
 * The block readers follow one path: check that the quantity has such data, find the item by type
 * and rank, check bounds, then apply gain, offset and a percent factor. Single values and
 * statistics pass through DecodeRaw, while ten-second frequency samples have a path of their own.
 * The series definitions must stay in step with the factors, since their unit codes describe the
 * scaled result.
 */
#include "pq2pqdif/src/cpp/PqChannelWren.h"

#include "pq2pqdif/src/cpp/PqAssert.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Trace.h"

#include <cfloat>
#include <cstring>

namespace {

const char* const kSource = "PqChannelWren";

// Physical inputs covered by the conformity words of a block header.
constexpr uint8_t kConformityInputs = 18;

} // namespace

TPqChannel::PqQuantityType QuantityTypeOfCode(uint8_t code)
{
    // Codes 6 and 7 are mapped by name, the others are cast by number. An unknown code becomes 0,
    // which HasTenMinData, HasStatData and HasHistoData all refuse, so such a channel offers none
    // of that data.
    switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 11:
    case 12:
    case 13:
    case 14:
    case 21:
    case 22:
    case 23:
    case 24: return static_cast<TPqChannel::PqQuantityType>(code);
    case 6: return TPqChannel::IDQ_SHRT_FLKR;
    case 7: return TPqChannel::IDQ_SIGNAL;
    default: return static_cast<TPqChannel::PqQuantityType>(0);
    }
}

std::string MakeInputName(uint8_t board, uint8_t code)
{
    // Codes count eight to a group: board 0, code 10 gives 1, then 10 / 8 + 1 = 2, then 10 % 8 + 1
    // = 3, so "12A3".
    return std::to_string(board + 1) + std::to_string(code / 8 + 1) + "A" + std::to_string(code % 8 + 1);
}

int32_t GetSeriesCharacteristic(TPqChannel::PqQuantityType type)
{
    switch (type) {
    case TPqChannel::IDQ_FREQUENCY:
    case TPqChannel::IDQ_SIGNAL:
    case TPqChannel::IDQ_P:
    case TPqChannel::IDQ_Q:
    case TPqChannel::IDQ_PF:
    case TPqChannel::IDQ_QPINTG: return 1;
    case TPqChannel::IDQ_SHRT_FLKR: return 0;
    case TPqChannel::IDQ_RMS_MIN: return 5;
    case TPqChannel::IDQ_RMS_MAX: return 6;
    default: return 2;
    }
}

TPqChannelWren::TPqChannelWren(const Convert* converter) : TPqChannel(converter) {}

TPqChannelWren::~TPqChannelWren() = default;

void TPqChannelWren::Setup(const PQ_CALC_QUANTITY& record, uint8_t board, uint8_t card, uint8_t frequency)
{
    const PQ_PHYS_CHANNEL& first = record.aInputs[0];
    m_PqCard = card;
    m_Phase = first.byPhase;
    m_Circuit = first.byCircuit;
    m_QuantityType = QuantityTypeOfCode(record.byQuantityCode);
    m_Unit = static_cast<PqUnit>(record.byUnit);
    m_Variant = record.byVariant;
    // The limits are copied as raw bytes, without numeric conversion; GetHistogram later takes
    // them through the float getters.
    std::memcpy(&m_LimitLow, &record.fLimitLow, 4);
    std::memcpy(&m_LimitHigh, &record.fLimitHigh, 4);
    m_Reference = record.fReference;
    m_Gain = record.fGain;
    m_Offset = record.fOffset;
    m_FullScale = 32766.0f;

    m_Board = board;
    for (int i = 0; i < 3; ++i)
        m_PhysIndex[i] = record.aInputs[i].byPhysIndex;
    // An entry without an input carries no input code either (its bytes are
    // zero, which would read as the first input of the board).
    m_InputCodes[0] = first.byPhysIndex == kNoInput ? kNoInput : first.byInputCode;
    // Only the first input code comes from the record. SetInput for positions 1 and 2 must
    // therefore follow Setup, which would otherwise reset them.
    m_InputCodes[1] = kNoInput;
    m_InputCodes[2] = kNoInput;
    m_CalcQuantityId = record.wId;
    std::memcpy(&m_RecordWord, &record.dwWord38, 4);
    m_Option = record.byOption;
    // The character's own code is the frequency: '<' is 60 and '2' is 50 in ASCII. Any character
    // other than '<' counts as 50 Hz.
    m_NominalFrequency = frequency == '<' ? 60 : 50;
}

void TPqChannelWren::SetInput(uint8_t position, uint8_t code)
{
    if (position > 2 || code > 63)
        throw EOrv32LogException(2, 55500, 1322);
    m_InputCodes[position] = code;
}

bool TPqChannelWren::GetInputName(uint8_t index, std::string& text) const
{
    PQ_ASSERT_TEXT(index < 3, "iIdx < 3", kSource);
    // kNoInput (255) lies above the code range, so this one test covers unset inputs; text is left
    // untouched then.
    if (m_InputCodes[index] > 63)
        return false;
    text = MakeInputName(m_Board, m_InputCodes[index]);
    return true;
}

int32_t TPqChannelWren::GetHarmSeriesUnit() const
{
    if (m_ChannelType != VOLTAGE)
        return 5;
    // Rank 0 has its own unit because GetValueFactor leaves it unscaled, while higher voltage
    // ranks become percent of the reference.
    return m_HarmonicRank == 0 ? 3 : 6;
}

TPhysicalChannel TPqChannelWren::GetPhysicalChannel() const
{
    TPhysicalChannel p;
    p.index = m_Phase;
    p.kind = m_ChannelType;
    if (m_InputCodes[0] <= 63)
        GetInputName(0, p.name);
    p.reference = m_Reference;
    p.fullScaleValue = 32766.0f;
    p.fullScale = m_Gain;
    p.offset = m_Offset;
    p.exponent = 0;
    p.ratio = 0.0f;
    return p;
}

uint8_t TPqChannelWren::GetInputOfPhase(uint8_t index) const
{
    return index < 3 ? m_PhysIndex[index] : kNoInput;
}

int32_t TPqChannelWren::GetQuantityId() const
{
    return QuantityIdOf({5, 129, false, false, kSource});
}

TSeriesDef TPqChannelWren::GetTenMinSeriesDef() const
{
    TSeriesDef d;
    d.quantityId = GetQuantityId();
    d.phase = m_QuantityType == IDQ_FREQUENCY ? -1 : GetSeriesPhase();
    d.unit =
        (m_QuantityType == IDQ_HARM || m_QuantityType == IDQ_IHARM) ? GetHarmSeriesUnit() : GetSeriesUnit();
    d.storage = 8;
    d.interval = TenMinSeriesInterval();
    d.characteristic = GetSeriesCharacteristic(m_QuantityType);
    d.limit = -1.0;
    d.mark = -1;
    return d;
}

TStatSeriesDef TPqChannelWren::GetStatSeriesDef() const
{
    TStatSeriesDef d;
    d.quantityId = GetQuantityId();
    d.phase = m_QuantityType == IDQ_FREQUENCY ? -1 : GetSeriesPhase();
    // Unlike GetHarmSeriesUnit, rank 0 gets the percent unit too, because statistics are scaled
    // with GetClassFactor, which makes no exception for it.
    if (m_QuantityType == IDQ_HARM || m_QuantityType == IDQ_IHARM)
        d.unit = m_ChannelType == VOLTAGE ? 6 : 5;
    else
        d.unit = GetSeriesUnit();
    if (m_QuantityType == IDQ_SIGNAL)
        d.unit = 6;
    d.storage = 8;
    // In days this is 3 seconds (86400 / 28800), the tick length GetStatistic uses for its times.
    d.interval = 1.0 / 28800;
    d.characteristic = GetSeriesCharacteristic(m_QuantityType);
    return d;
}

int16_t TPqChannelWren::GetInputOfCard(uint8_t card) const
{
    // -1 means another card. An absent input on the matching card comes back as 255, since the
    // unsigned byte is widened.
    return card == m_PqCard ? m_PhysIndex[0] : -1;
}

int16_t TPqChannelWren::GetInputNumber(uint8_t card) const
{
    return GetInputOfCard(card);
}

double TPqChannelWren::GetTenSecondValue(uint8_t index, const int16_t* samples, uint32_t bufferSize,
                                         uint32_t offset) const
{
    // The sum is formed in 64 bits so that a large offset cannot wrap around and pass the check.
    if (uint64_t(offset) + (uint64_t(index) + 1) * 2 >= bufferSize)
        throw EPqNoValue("offset+(idx+1)*sizeof(short) < dwBufferSize");
    const int16_t sample = m_pConverter->ToShort(samples[offset / 2 + index]);
    // The sample holds a deviation, so the nominal frequency is added before gain and offset are
    // applied.
    const float f = static_cast<float>(m_pConverter->ScaleFrequency(sample) + m_NominalFrequency);
    return f * m_Gain + m_Offset;
}

double TPqChannelWren::GetBlockValue(const int16_t* block, uint32_t bufferSize, uint32_t offset) const
{
    // Rank r of a harmonic group lies in slot r + 1 (harmonics) or r - 1
    // (interharmonics).
    uint64_t at = offset;
    if (m_QuantityType == IDQ_HARM) {
        // The rank is checked against its group first; the buffer check below would still let a
        // too large rank read a neighbouring item. Rank 3 lies in slot 4, 8 bytes past the offset.
        if (m_HarmonicRank + 1u >= kHarmonicRanks)
            throw EPqNoValue("harmonic rank outside its group");
        at += (m_HarmonicRank + 1u) * 2u;
    } else if (m_QuantityType == IDQ_IHARM) {
        if (m_HarmonicRank == 0 || m_HarmonicRank - 1u >= kInterharmonicRanks)
            throw EPqNoValue("interharmonic rank outside its group");
        at += (m_HarmonicRank - 1u) * 2u;
    }
    // An odd byte offset is rounded down (13 becomes 12) so that the read starts on a 16-bit word.
    at &= ~uint64_t(1);
    const uint64_t width = IsFloatQuantity(m_QuantityType) ? 4 : 2;
    if (at + width >= bufferSize)
        throw EPqNoValue("offset < (DWORD)dwBufferSize-sizeof(short)");
    const float value = static_cast<float>(DecodeRaw(reinterpret_cast<const uint8_t*>(block) + at));
    // The factor comes last because it relates the finished value to the reference: 11.5 with a
    // reference of 230 becomes 5 percent.
    return static_cast<float>(value * m_Gain + m_Offset) * GetValueFactor();
}

// No bounds are checked here; callers make sure that the whole value lies in the block. The types
// decoded as 32-bit floats must agree with IsFloatQuantity, from which callers take the width. A
// type without a case ends in the assertion.
double TPqChannelWren::DecodeRaw(const void* raw) const
{
    float value = 0.0f;
    switch (m_QuantityType) {
    case IDQ_RMS:
    case IDQ_HARM:
    case IDQ_IHARM:
    case IDQ_THD:
    case IDQ_SPOS:
    case IDQ_SNEG:
    case IDQ_S0:
    case IDQ_S2S1:
    case IDQ_RMS_MIN:
    case IDQ_RMS_MAX:
        value = static_cast<float>(m_pConverter->ScaleValue(m_pConverter->ToShort(LoadShort(raw))));
        break;
    case IDQ_SHRT_FLKR:
    case IDQ_LONG_FLKR:
        value = static_cast<float>(m_pConverter->ScaleFlicker(m_pConverter->ToShort(LoadShort(raw))));
        break;
    case IDQ_PF:
        value = static_cast<float>(m_pConverter->ScalePowerFactor(m_pConverter->ToShort(LoadShort(raw))));
        break;
    case IDQ_P:
    case IDQ_Q:
    case IDQ_S:
    case IDQ_QPINTG: value = ConvertFloat(*m_pConverter, raw); break;
    default: com::lang::AssertionFailed("FALSE", kSource, __LINE__);
    }
    return value;
}

bool TPqChannelWren::GetStatistic(const int16_t* block, uint32_t words, uint32_t offset, TValueInfo& minimum,
                                  TValueInfo& maximum, double date) const
{
    if (!HasStatData())
        return false;
    // An item is maximum, its time, minimum, its time. w is the width of a value field and g that
    // of a time field, in words: 1 and 1 make 8 bytes, 2 and 1 make 12. For harmonics each field
    // is an array over all ranks, so both are kHarmonicRanks and the rank's slot is the same in
    // all four.
    uint64_t w = 1, g = 1;
    uint64_t at = offset;
    if (IsFloatQuantity(m_QuantityType)) {
        // 32-bit values (items of 12 bytes); the power factor is a 16-bit
        // value in an item of 8 bytes like the others.
        w = 2;
    } else if (m_QuantityType == IDQ_HARM) {
        if (m_HarmonicRank + 1u >= kHarmonicRanks)
            return false;
        w = g = kHarmonicRanks;
        at += (m_HarmonicRank + 1u) * 2u;
    }
    const uint64_t b = at / 2;
    // The minimum's time is the last word read, so this bound covers the other three fields as
    // well.
    if (block == nullptr || b + 2 * w + g >= words)
        return false;
    const uint16_t tmax = m_pConverter->ToUShort(static_cast<uint16_t>(block[b + w]));
    const uint16_t tmin = m_pConverter->ToUShort(static_cast<uint16_t>(block[b + 2 * w + g]));
    // A tick outside the day rejects the whole item, before either output is written.
    if (tmax >= kStatTicksPerDay || tmin >= kStatTicksPerDay)
        return false;
    const double factor = GetClassFactor();
    const double gain = m_Gain, off = m_Offset;
    maximum.value = (DecodeRaw(block + b) * gain + off) * factor;
    minimum.value = (DecodeRaw(block + b + w + g) * gain + off) * factor;
    // The times are 3 s ticks of the day; they are stamped on the day's date
    // like every other periodic value.
    maximum.time = date * 86400.0 + tmax * 3.0;
    // The date counts days and the result seconds: tick 1200 is 3600 s after the day's start.
    minimum.time = date * 86400.0 + tmin * 3.0;
    maximum.flag = 0;
    minimum.flag = 0;
    return true;
}

bool TPqChannelWren::GetHistogram(THisto& histo, const int16_t* block, uint32_t words, uint32_t offset,
                                  double date) const
{
    if (!HasHistoData())
        return false;
    uint64_t b = offset / 2;
    if (block == nullptr || b + kHistogramClasses + 1 >= words)
        return false;
    // The class count is the low byte of the first word. It must be read before b moves to a rank,
    // as the harmonic group has one such word in front of all its ranks.
    const uint32_t n = m_pConverter->ToUShort(static_cast<uint16_t>(block[b])) & 0xFF;
    if (m_QuantityType == IDQ_HARM) {
        if (m_HarmonicRank + 1u >= kHarmonicRanks)
            return false;
        // Rank r uses the class table r + 1, as in the value blocks; rank 2 skips three tables. b
        // still points one word before the counts.
        b += uint64_t(m_HarmonicRank) * kHistogramClasses + kHistogramClasses;
        // The rank's class counts must lie inside the block as well.
        if (b + kHistogramClasses + 1 >= words)
            return false;
    }
    // Two open classes and at least one class between them.
    if (n > kHistogramClasses || n < 3)
        return false;
    const float factor = static_cast<float>(GetClassFactor());
    const float lo = static_cast<float>(GetLimitLowFloat() * m_Gain + m_Offset) * factor;
    const float hi = static_cast<float>(GetLimitHighFloat() * m_Gain + m_Offset) * factor;
    // The limits span only the n - 2 closed classes. With n = 4 and limits 90 and 110 the width is
    // 10: below 90, 90 to 100, 100 to 110, above 110.
    const float width = (hi - lo) / static_cast<float>(n - 2);
    // Classes are appended to those already in histo, so a caller wanting one histogram passes an
    // empty one.
    histo.classes.reserve(histo.classes.size() + n);
    for (uint32_t k = 0; k < n; ++k) {
        THistoClass c;
        c.count = m_pConverter->ToUShort(static_cast<uint16_t>(block[b + 1 + k]));
        // The first class is split off because k is unsigned and k - 1 would wrap at 0.
        c.lower = k == 0 ? -FLT_MAX : lo + (k - 1) * width;
        c.upper = k == n - 1 ? FLT_MAX : lo + k * width;
        histo.classes.push_back(c);
    }
    histo.date = date;
    return true;
}

bool TPqChannelWren::IsVoltageHarmonic() const
{
    return m_ChannelType == VOLTAGE && (m_QuantityType == IDQ_HARM || m_QuantityType == IDQ_IHARM);
}

double TPqChannelWren::GetValueFactor() const
{
    if (IsVoltageHarmonic() && m_HarmonicRank > 0)
        return 100.0f / m_Reference;
    return 1.0;
}

double TPqChannelWren::GetClassFactor() const
{
    if (IsVoltageHarmonic())
        return 100.0f / m_Reference;
    return 1.0;
}

bool TPqChannelWren::HasTenMinData() const
{
    const int32_t q = m_QuantityType;
    // These tests compare enumerator numbers, so renumbering PqQuantityType changes which channels
    // have data. The histogram types are a subset of the statistic types, and those of the
    // ten-minute types.
    return (q >= 1 && q <= 5) || q == 7 || (q >= 11 && q <= 14) || (q >= 21 && q <= 27);
}

bool TPqChannelWren::HasStatData() const
{
    const int32_t q = m_QuantityType;
    return q == 1 || q == 3 || q == 5 || q == 11 || q == 12 || q == 14 || (q >= 21 && q <= 24);
}

bool TPqChannelWren::HasHistoData() const
{
    const int32_t q = m_QuantityType;
    return q == 1 || q == 3 || q == 5 || q == 24;
}

uint8_t TPqChannelWren::GetConformityFlag(uint8_t index, const uint32_t* header) const
{
    // The trace is tied to index 0, so a caller stepping through the flags of a header logs its
    // words once.
    if (index == 0)
        TraceConformityWords(header);
    const uint8_t p = m_PhysIndex[0];
    // Inputs beyond the header's words (or none) have no conformity flag.
    if (p >= kConformityInputs || index >= 60)
        return 0;
    // Six inputs share a pair of words after the header's first word, each word holding 30 flags.
    // Input 7 at index 35 reads word 1 + 2 + 1 = 4, bit 5.
    const uint32_t word = m_pConverter->ToLong(header[1 + 2 * (p / 6) + (index >= 30 ? 1 : 0)]);
    return (word >> (index % 30)) & 1u ? 2 : 0;
}
