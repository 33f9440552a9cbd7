/*
 * Supplies the behaviour that both recorder series share: keys for the physical inputs of a
 * circuit, default answers a series may override, and the translation of channel, quantity and
 * unit enumerations into PQDIF codes and log texts. A channel starts with zeroed fields and is
 * filled in by its series; the code lookups here read those fields, so they give useful results
 * only after that. The configuration base owns the channels through raw pointers and deletes them
 * in its destructor. Its offset maps stay empty pointers until a series builds them, and their
 * getters assert on that.
 */
#include "pq2pqdif/src/cpp/PqConfig.h"

#include "pq2pqdif/src/cpp/PqAssert.h"

#include "com/util/Trace.h"

#include <atomic>
#include <bitset>
#include <cstring>

namespace {

const char* const kSource = "PqConfig";
const char* const kUnknown = "unknown enumeration";

} // namespace

// Kinds 1 and 3 share one key space, so index 0 of either kind gives "VL1" and the later record
// replaces the earlier one. Records of other kinds all meet under the empty key.
std::string MakePhysicalChannelKey(const TPhysicalChannel& channel)
{
    switch (channel.kind) {
    case 1:
    case 3: return "VL" + std::to_string(channel.index + 1);
    case 2: return "IL" + std::to_string(channel.index + 1);
    default: return std::string();
    }
}

void TCircuit::AddPhysicalChannel(const TPhysicalChannel& channel)
{
    // Marks that a record was really added; the default records inserted by
    // GetPhasePhysicalChannel leave this flag alone.
    hasPhysicalChannels = true;
    physicalChannels[MakePhysicalChannelKey(channel)] = channel;
}

// Idx 0 to 2 select the voltage inputs and 3 to 5 the current inputs: Idx 4 takes "I" and 4 % 3 +
// 1 = 2, giving "IL2". The key must match the form MakePhysicalChannelKey builds, or stored
// records are not found.
TPhysicalChannel& GetPhasePhysicalChannel(TCircuit& circuit, int Idx)
{
    // The asserted texts are part of the message a caller sees.
    // clang-format off
    PQ_ASSERT(Idx<6, kSource);
    PQ_ASSERT(Idx>=0, kSource);
    // clang-format on
    const std::string key = std::string(Idx > 2 ? "I" : "V") + "L" + std::to_string(Idx % 3 + 1);
    // operator[] may insert here, and a record made this way keeps index 0 and kind 0 whatever its
    // key says.
    return circuit.physicalChannels[key];
}

namespace {

// Source of the tie-break in TPqChannelOrder: channels outside a list share the position
// UINT32_MAX and differ only by serial. It is atomic so that constructors on different threads
// still draw distinct numbers.
std::atomic<uint64_t> g_NextChannelSerial{0};

} // namespace

TPqChannel::TPqChannel(const Convert* converter) : m_pConverter(converter), m_Serial(g_NextChannelSerial++) {}

TPqChannel::~TPqChannel() = default;

bool TPqChannel::TestFlagMask(uint32_t) const
{
    return false;
}

double TPqChannel::TenMinSeriesInterval() const
{
    // Seconds divided by the 86400 seconds of a day. The double numerators keep this from being an
    // integer division, which would give 0; 600 s comes to about 0.00694 days.
    switch (m_QuantityType) {
    case IDQ_FREQUENCY: return 10.0 / 86400;
    case IDQ_QPINTG: return 900.0 / 86400;
    case IDQ_LONG_FLKR: return 7200.0 / 86400;
    default: return 600.0 / 86400;
    }
}

// Reads words 1 to 6, so the header must hold at least seven words; each goes through the
// converter before its bits are printed.
void TPqChannel::TraceConformityWords(const uint32_t* header) const
{
    CORVANE_TRACE('d') << "10 second conformity flag : "
                       << std::bitset<32>(m_pConverter->ToLong(header[1])).to_string() << " : "
                       << std::bitset<32>(m_pConverter->ToLong(header[2])).to_string() << " : "
                       << std::bitset<32>(m_pConverter->ToLong(header[3])).to_string() << " : "
                       << std::bitset<32>(m_pConverter->ToLong(header[4])).to_string() << " : "
                       << std::bitset<32>(m_pConverter->ToLong(header[5])).to_string() << " : "
                       << std::bitset<32>(m_pConverter->ToLong(header[6])).to_string();
}

// Reinterprets the stored 32 bits instead of converting the number: 0x3F800000 reads as 1.0f,
// where a cast would give 1065353216. memcpy does this without breaking the aliasing rules.
float TPqChannel::GetLimitLowFloat() const
{
    float f;
    std::memcpy(&f, &m_LimitLow, sizeof f);
    return f;
}

float TPqChannel::GetLimitHighFloat() const
{
    float f;
    std::memcpy(&f, &m_LimitHigh, sizeof f);
    return f;
}

int32_t TPqChannel::GetSeriesUnit() const
{
    // The cast allows 0, which is no enumerator, as a case label: a channel whose unit was never
    // set is written like PERUNIT.
    switch (static_cast<int32_t>(m_Unit)) {
    case 0:
    case PERUNIT: return 1;
    case VOLTS: return 3;
    case AMPS: return 5;
    case VA: return 10;
    case WATTS:
    case WATTHOURS: return 8;
    case VARS: return 9;
    case HERTZ: return 7;
    case PERCENT: return 6;
    case VARHOURS: return 12;
    default: PQ_ASSERT(false, kSource);
    }
    // Reached only when the failed assertion returns.
    return 0;
}

int32_t TPqChannel::GetSeriesPhase() const
{
    switch (m_Phase) {
    case 1:
    case 2:
    case 3: return m_Phase;
    // Without a phase, a sequence channel gets -1 and any other channel 9999, so the channel type
    // must be set before this is asked.
    case 0: return (m_ChannelType == VOLTAGE_SEQ || m_ChannelType == CURRENT_SEQ) ? -1 : 9999;
    default: PQ_ASSERT(false, kSource);
    }
    return 0;
}

// The pointer is dereferenced unchecked and must not be null. A number outside the enumeration is
// tolerated and gives the fallback text.
std::string ChannelTypeText(const PqChannelType* value)
{
    switch (static_cast<int32_t>(*value)) {
    case VOLTAGE: return "VOLTAGE";
    case CURRENT: return "CURRENT";
    case POWER: return "POWER";
    case VOLTAGE_SEQ: return "VOLTAGE_SEQ";
    case CURRENT_SEQ: return "CURRENT_SEQ";
    default: return kUnknown;
    }
}

std::string QuantityTypeText(const TPqChannel::PqQuantityType* value)
{
    switch (static_cast<int32_t>(*value)) {
    case TPqChannel::IDQ_RMS: return "RMS";
    case TPqChannel::IDQ_FREQUENCY: return "FREQUENCY";
    case TPqChannel::IDQ_HARM: return "HARM";
    case TPqChannel::IDQ_IHARM: return "IHARM";
    case TPqChannel::IDQ_THD: return "THD";
    case TPqChannel::IDQ_TDD: return "TDD";
    case TPqChannel::IDQ_SHRT_FLKR: return "SHRT_FLKR";
    case TPqChannel::IDQ_SIGNAL: return "SIGNAL";
    case TPqChannel::IDQ_P: return "P";
    case TPqChannel::IDQ_Q: return "Q";
    case TPqChannel::IDQ_S: return "S";
    case TPqChannel::IDQ_PF: return "PF";
    case TPqChannel::IDQ_QPINTG: return "QPINTG";
    case TPqChannel::IDQ_SPOS: return "SPOS";
    case TPqChannel::IDQ_SNEG: return "SNEG";
    case TPqChannel::IDQ_S0: return "S0";
    case TPqChannel::IDQ_S2S1: return "S2S1";
    case TPqChannel::IDQ_RMS_MIN: return "RMS MIN";
    case TPqChannel::IDQ_RMS_MAX: return "RMS MAX";
    case TPqChannel::IDQ_HARM_MAX: return "HARM MAX";
    case TPqChannel::IDQ_THD_MAX: return "THD MAX";
    case TPqChannel::IDQ_TDD_MAX: return "TDD MAX";
    case TPqChannel::IDQ_IHARM_MAX: return "IHARM MAX";
    case TPqChannel::IDQ_S2S1_MAX: return "S2S1 MAX";
    default: return kUnknown;
    }
}

std::string UnitText(const PqUnit* value)
{
    switch (static_cast<int32_t>(*value)) {
    case VOLTS: return "VOLTS";
    case AMPS: return "AMPS";
    case VA: return "VA";
    case WATTS: return "WATTS";
    case VARS: return "VARS";
    case HERTZ: return "HERTZ";
    case PERCENT: return "PERCENT";
    case PERUNIT: return "PERUNIT";
    case VARHOURS: return "VARHOURS";
    case WATTHOURS: return "WATTHOURS";
    default: return kUnknown;
    }
}

std::ostream& operator<<(std::ostream& os, const TPqChannel& channel)
{
    // Local copies, because the text functions take addresses and the getters return by value.
    const PqChannelType type = channel.GetChannelType();
    const TPqChannel::PqQuantityType quantity = channel.GetQuantityType();
    const PqUnit unit = channel.GetUnit();
    // Phase and card are uint8_t, which a stream would print as characters; the casts make phase 1
    // appear as "1".
    os << " Name:" << channel.GetName() << " Channel Type:" << ChannelTypeText(&type)
       << " Quantity Type:" << QuantityTypeText(&quantity)
       << " Phase :" << static_cast<unsigned>(channel.GetPhase()) << " Circuit:" << channel.GetCircuit()
       << " PQCard:" << static_cast<unsigned>(channel.GetPqCard()) << " Unit:" << UnitText(&unit);
    return os;
}

// The search follows TPqChannelOrder, so a channel's position must not change once it is a key
// here. Callers have to test for -1 before passing the result on as an unsigned offset.
int32_t OffsetMap::GetOffset(const TPqChannel* channel) const
{
    const auto it = m_Offsets.find(channel);
    if (it == m_Offsets.end())
        return -1;
    return static_cast<int32_t>(it->second);
}

// The converter stays null here; the series constructor must install it before any channel is
// made, since channels keep the raw pointer.
TPqConfig::TPqConfig(const std::string& folder_) : m_byNetFrequency(0), folder(folder_), lineToLine(0) {}

TPqConfig::~TPqConfig()
{
    // Channels go first, while the converter they point to still exists; it is destroyed with the
    // members after this body.
    while (!channels.empty()) {
        TPqChannel* channel = channels.front();
        channels.pop_front();
        delete channel;
    }
    OffsetMapHistoBlockPtr.reset();
    OffsetMapStatBlockPtr.reset();
    OffsetMap10MinBlockPtr.reset();
}

std::unique_ptr<TPhysicalChannel> TPqConfig::GetPhysicalChannelOfId(uint16_t)
{
    return nullptr;
}

bool TPqConfig::PeekCardHeader(const uint8_t*, uint32_t, CardHeader&) const
{
    return false;
}

double TPqConfig::GetTimeShift() const
{
    return 0.0;
}

// The map exists only after a series has read its configuration, so ask Has10MinOffsetMap when
// that is not certain. The reference ends when the series replaces the map.
const OffsetMap& TPqConfig::Get10MinOffsetMap() const
{
    PQ_ASSERT(OffsetMap10MinBlockPtr.get(), kSource);
    return *OffsetMap10MinBlockPtr;
}

const OffsetMap& TPqConfig::GetStatOffsetMap() const
{
    PQ_ASSERT(OffsetMapStatBlockPtr.get(), kSource);
    return *OffsetMapStatBlockPtr;
}

const OffsetMap& TPqConfig::GetHistoOffsetMap() const
{
    PQ_ASSERT(OffsetMapHistoBlockPtr.get(), kSource);
    return *OffsetMapHistoBlockPtr;
}

int32_t TPqChannel::QuantityIdOf(const TQuantityIdRules& rules) const
{
    const int32_t rank = m_HarmonicRank;
    // A local copy, so that folding a maximum into its base quantity leaves the channel's own type
    // unchanged.
    PqQuantityType q = m_QuantityType;
    // Without this rule the listed quantities find no entry below and give 0. With it, a voltage
    // THD_MAX becomes THD and gives 106. RMS_MIN and RMS_MAX need no folding, as the tables list
    // them beside RMS.
    if (rules.MaximaAsTheirQuantity) {
        switch (q) {
        case IDQ_HARM_MAX: q = IDQ_HARM; break;
        case IDQ_IHARM_MAX: q = IDQ_IHARM; break;
        case IDQ_TDD:
        case IDQ_THD_MAX:
        case IDQ_TDD_MAX: q = IDQ_THD; break;
        case IDQ_S2S1_MAX: q = IDQ_S2S1; break;
        default: break;
        }
    }
    switch (m_ChannelType) {
    case VOLTAGE:
        switch (q) {
        case IDQ_RMS:
        case IDQ_RMS_MIN:
        case IDQ_RMS_MAX: return 2;
        case IDQ_FREQUENCY: return 111;
        case IDQ_HARM: return rank + rules.VoltageHarmonicBase;
        // Interharmonics use a fixed base in both series: rank 5 gives 61 for voltage and, further
        // down, 184 for current.
        case IDQ_IHARM: return rank + 56;
        case IDQ_THD: return 106;
        case IDQ_SHRT_FLKR: return 116;
        case IDQ_SIGNAL: return 112;
        case IDQ_LONG_FLKR: return 117;
        default: break;
        }
        break;
    case CURRENT:
        switch (q) {
        case IDQ_RMS:
        case IDQ_RMS_MIN:
        case IDQ_RMS_MAX: return 126;
        case IDQ_HARM: return rank + rules.CurrentHarmonicBase;
        case IDQ_IHARM: return rank + 179;
        case IDQ_THD: return 229;
        case IDQ_SHRT_FLKR:
        case IDQ_LONG_FLKR:
            if (rules.CurrentFlickerAsserts)
                com::lang::AssertionFailed("false", rules.Source, __LINE__);
            break;
        case IDQ_FREQUENCY:
        case IDQ_SIGNAL: com::lang::AssertionFailed("false", rules.Source, __LINE__); break;
        default: break;
        }
        break;
    case POWER:
        switch (q) {
        case IDQ_P:
        case IDQ_QPINTG: return 238;
        case IDQ_Q: return 239;
        case IDQ_S: return 240;
        case IDQ_PF: return 392;
        default: break;
        }
        break;
    case VOLTAGE_SEQ:
        switch (q) {
        case IDQ_SPOS: return 118;
        case IDQ_SNEG: return 119;
        case IDQ_S0: return 120;
        case IDQ_S2S1: return 121;
        default: break;
        }
        break;
    case CURRENT_SEQ:
        switch (q) {
        case IDQ_SPOS: return 234;
        case IDQ_SNEG: return 235;
        case IDQ_S0: return 236;
        case IDQ_S2S1: return 237;
        default: break;
        }
        break;
    // Also taken by a channel whose type is still the initial 0.
    default: com::lang::AssertionFailed("false", rules.Source, __LINE__);
    }
    return 0;
}
