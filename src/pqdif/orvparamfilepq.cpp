// The PQ parameter files of a value-log conversion: the shared base and the
// Wren and Kite readers.
#include "src/pqdif/orvparamfile.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/Assert.h"
#include "com/util/Trace.h"
#include "platform/win32/Path.h"
#include "pq2pqdif/src/cpp/PqConfigWren.h"
#include "pq2pqdif/src/cpp/PqPeriod.h"
#include "pq2pqdif/src/cpp/PqconfigKite.h"

#include <sys/stat.h>

#include <cstring>

namespace HarlVontar {

namespace {

// Turns the PQ channels of a recorder's configuration into circuits, channel entries and
// identifiers. A derived constructor loads its configuration object, then calls BuildCircuits and
// after it BuildChannelInfo, which looks up the circuits just made. BuildChannelInfo uses the code
// tables of the base for what both series share and calls the virtual methods for units,
// descriptions and identifiers. These calls must come from the derived constructors, because
// overrides cannot be reached while the base constructor runs.
constexpr int kLogFunction = 75;

bool SameGuid(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Accepts both separators. An empty string counts as not delimited, so the base constructor turns
// an empty folder into a single backslash.
bool EndsWithDelimiter(const std::string& s)
{
    return !s.empty() && (s.back() == '\\' || s.back() == '/');
}

struct TQuantityRow {
    uint8_t QuantityType;
    const GUID* Characteristic;
    const char* Name;
};

// Searched in both directions, by code and by characteristic, and the first match wins. Codes 1,
// 26 and 27 share the RMS characteristic; ToValueTypeID is what tells average, minimum and maximum
// apart.
const TQuantityRow kQuantities[] = {
    {1, &ID_QC_RMS, "RMS"},        {26, &ID_QC_RMS, "RMS"},
    {27, &ID_QC_RMS, "RMS"},       {2, &ID_QC_FREQUENCY, "FREQUENCY"},
    {3, &ID_QC_HRMS, "HRMS"},      {4, &ID_QC_IHRMS, "IHRMS"},
    {5, &ID_QC_TOTAL_THD, "THD"},  {7, &ID_QC_FLKR_PST, "PST"},
    {11, &ID_QC_P, "P"},           {12, &ID_QC_Q, "Q"},
    {13, &ID_QC_S, "S"},           {14, &ID_QC_PF, "PF"},
    {15, &ID_QC_P_INTG, "P_INTG"}, {21, &ID_QC_SPOS, "SPOS"},
    {22, &ID_QC_SNEG, "SNEG"},     {23, &ID_QC_SZERO, "S0"},
    {24, &ID_QC_S2S1, "S2S1"},     {25, &ID_QC_FLKR_PLT, "PLT"},
};

// Decides what counts as a duplicate within a circuit. Name, units and channel number are left
// out, so two channels that differ only in these share one entry.
bool SameEntry(const TLocalChannelInfo& a, const TLocalChannelInfo& b)
{
    return a.QuantityMeasuredID == b.QuantityMeasuredID && a.PhaseID == b.PhaseID &&
           SameGuid(a.QuantityCharacteristicID, b.QuantityCharacteristicID) &&
           SameGuid(a.ValueTypeID, b.ValueTypeID) && a.ExtraKey == b.ExtraKey;
}

// True for a regular file only: a directory gives false, and so does any failure of stat, not just
// a missing path.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(platform::win32::ResolvePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The header words of the periodic file, and whether any card gave them.
class TPeriodicFileFlags : public TRecordingFileInfo {
public:
    using TRecordingFileInfo::TRecordingFileInfo;
    // The base handles the card first, so a card is counted only when that call returns normally.
    // The count lets the Kite constructor tell a partly read file from one that gave nothing.
    void FillList(const CardDataHeader& header, double date, const CardInfo& card, uint8_t type) override
    {
        TRecordingFileInfo::FillList(header, date, card, type);
        ++m_Cards;
    }
    unsigned Cards() const { return m_Cards; }

private:
    unsigned m_Cards = 0;
};

} // namespace

// ---------------------------------------------------------------- base

TOrvParamFilePQ::TOrvParamFilePQ(const std::string& folder)
    : IOrvConfigurationFile(EndsWithDelimiter(folder) ? folder : folder + "\\", false)
{}

TOrvParamFilePQ::~TOrvParamFilePQ()
{
    CORVANE_TRACE('d') << "Destructor ~TOrvParamFilePQ";
}

// BuildCircuits extends this list and CircuitNames together, so an index below this count is valid
// for both.
uint32_t TOrvParamFilePQ::GetNbrOfCircuits()
{
    return static_cast<uint32_t>(ChannelInfoPerCircuit.size());
}

std::string TOrvParamFilePQ::GetCircuitName(uint32_t index)
{
    // The index is the position of the circuit, starting at 0, and not its circuit number;
    // GetCircuitIndex translates the number.
    if (!(index < CircuitNames.size()))
        com::lang::AssertionFailed("index<CircuitNames.size()", "orvparamfile", __LINE__);
    return CircuitNames[index];
}

ChannelInfoList_t TOrvParamFilePQ::GetCircuitChannelInfo(uint32_t index)
{
    if (!(index < ChannelInfoPerCircuit.size()))
        com::lang::AssertionFailed("index<ChannelInfoPerCircuit.size()", "orvparamfile", __LINE__);
    return ChannelInfoPerCircuit[index];
}

GUID TOrvParamFilePQ::ToQuantityCharacteristicID(uint8_t quantityType)
{
    for (const TQuantityRow& row : kQuantities)
        if (row.QuantityType == quantityType)
            return *row.Characteristic;
    // A code without a row, such as 6, ends here. This characteristic has no row either, so
    // GetQuantityName gives an empty text and the description is the bare prefix, for example "[V
    // A] ".
    return ID_QC_INSTANTANEOUS;
}

std::string TOrvParamFilePQ::GetQuantityName(const GUID& characteristic)
{
    for (const TQuantityRow& row : kQuantities)
        if (SameGuid(*row.Characteristic, characteristic))
            return row.Name;
    return std::string();
}

int32_t TOrvParamFilePQ::ToPhaseID(uint8_t phaseCode, const GUID& characteristic)
{
    // Frequency belongs to no single phase, so its phase code is ignored. For the rest, codes 1 to
    // 4 are used as phase ids unchanged, while 0 and anything from 5 up mean no phase.
    if (SameGuid(characteristic, ID_QC_FREQUENCY))
        return ID_PHASE_TOTAL;
    return phaseCode >= 1 && phaseCode <= 4 ? phaseCode : ID_PHASE_NONE;
}

GUID TOrvParamFilePQ::ToValueTypeID(uint8_t quantityType, bool& isMinMax)
{
    // Set on every call, so the caller's earlier value does not matter. Code 26 gives true with
    // the minimum type, 27 true with the maximum type, and any other code false with the average
    // type.
    isMinMax = quantityType == 26 || quantityType == 27;
    if (quantityType == 26)
        return ID_SERIES_VALUE_TYPE_MIN;
    if (quantityType == 27)
        return ID_SERIES_VALUE_TYPE_MAX;
    return ID_SERIES_VALUE_TYPE_AVG;
}

int32_t TOrvParamFilePQ::ToQuantityMeasuredID(uint8_t channelType)
{
    switch (channelType) {
    case 1:
    case 4: return ID_QM_VOLTAGE;
    case 2:
    case 5: return ID_QM_CURRENT;
    case 3: return ID_QM_POWER;
    default: return ID_QM_NONE;
    }
}

int32_t TOrvParamFilePQ::ToQuantityUnitsID(uint8_t unitCode)
{
    // The listed codes are passed through as unit ids, so 15 stays 15. A code outside the list,
    // such as 11, becomes ID_QU_NONE instead of reaching the output as an id.
    switch (unitCode) {
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 15:
    case 19:
    case 20:
    case 22:
    case 23: return unitCode;
    default: return ID_QU_NONE;
    }
}

// Each part brings its own trailing space, so the quantity name can be appended directly: current
// and total give "[I TOT] ", which becomes "[I TOT] RMS".
std::string TOrvParamFilePQ::GetChannelPrefix(int32_t quantityMeasured, int32_t phase)
{
    std::string s = "[";
    switch (quantityMeasured) {
    case ID_QM_VOLTAGE: s += "V "; break;
    case ID_QM_CURRENT: s += "I "; break;
    case ID_QM_POWER: s += "W "; break;
    default: s += "NA "; break;
    }
    switch (phase) {
    case ID_PHASE_AN: s += "A] "; break;
    case ID_PHASE_BN: s += "B] "; break;
    case ID_PHASE_CN: s += "C] "; break;
    case ID_PHASE_NG: s += "N] "; break;
    case ID_PHASE_TOTAL: s += "TOT] "; break;
    default: s += "NA] "; break;
    }
    return s;
}

std::string TOrvParamFilePQ::GetChannelDescription(int32_t quantityMeasured, int32_t phase,
                                                   const GUID& characteristic)
{
    const std::string name = GetQuantityName(characteristic);
    CORVANE_TRACE('d') << "GetChannelDescription: " << name;
    return GetChannelPrefix(quantityMeasured, phase) + name;
}

// The rank is printed as given, for example "[V A] HRMS rank 5"; callers whose stored ranks start
// at 0 must add 1 first.
std::string TOrvParamFilePQ::GetChannelDescription(int32_t quantityMeasured, int32_t phase,
                                                   const GUID& characteristic, int32_t rank)
{
    const std::string name = GetQuantityName(characteristic) + " rank " + std::to_string(rank);
    CORVANE_TRACE('d') << "GetChannelDescription: " << name;
    return GetChannelPrefix(quantityMeasured, phase) + name;
}

uint32_t TOrvParamFilePQ::GetCircuitIndex(uint16_t circuit) const
{
    // Uses find because an unknown number must raise an error; an indexed access that inserted 0
    // would silently put the channel into the first circuit.
    const auto it = CircuitIndexById.find(circuit);
    if (it == CircuitIndexById.end())
        throw std::runtime_error("Circuit id " + std::to_string(circuit) + " is not available");
    return it->second;
}

void TOrvParamFilePQ::BuildCircuits(const TPqConfig& configuration, bool nameByPosition)
{
    for (const auto& [number, circuit] : configuration.GetCircuits()) {
        std::string name = circuit.text;
        // The size is taken before the name is added, so positions start at 0. Unnamed circuits 3
        // and 7, met in that order, become "Circuit 0" and "Circuit 1" by position, or "Circuit 3"
        // and "Circuit 7" by number.
        if (name.empty())
            name =
                "Circuit " + (nameByPosition ? std::to_string(CircuitNames.size()) : std::to_string(number));
        CircuitNames.push_back(name);
        // Must come before the new list is added: the current size is then exactly the index that
        // list will get.
        CircuitIndexById[static_cast<uint16_t>(number)] = static_cast<uint32_t>(ChannelInfoPerCircuit.size());
        ChannelInfoPerCircuit.emplace_back();
    }
}

void TOrvParamFilePQ::BuildChannelInfo(const TPqConfig& configuration, bool minMaxJoins, bool traceEntries)
{
    const size_t channelCount = configuration.GetChannels().size();
    // Counts every channel, skipped ones too, so identifier keys and channel numbers remain
    // positions in the configuration's channel list. If channel 1 of three is skipped, the keys
    // are 0 and 2.
    int32_t n = 0;
    for (const TPqChannel* channel : configuration.GetChannels()) {
        // Only the low byte selects the table row, so 0x0103 is looked up as 3. The identifier
        // keeps the full code.
        const uint8_t quantityType = static_cast<uint8_t>(channel->GetQuantityType() & 0xFF);
        const GUID characteristic = ToQuantityCharacteristicID(quantityType);
        const int32_t phase = ToPhaseID(channel->GetPhase(), characteristic);
        bool isMinMax = false;
        const GUID valueType = ToValueTypeID(quantityType, isMinMax);
        const TChannelIdentifier identifier = GetChannelIdentifier(*channel);
        // A channel whose input number is not below the channel count gets neither identifier nor
        // entry. An input number of -1, narrowed to 16 bits, would be 65535 and normally fail
        // here.
        if (identifier.InputNumber < channelCount) {
            // Stored before the search for duplicates, so a channel whose entry already exists
            // still has its identifier.
            ChannelIdentifiers[n] = identifier;
            const int32_t measured =
                ToQuantityMeasuredID(static_cast<uint8_t>(channel->GetChannelType() & 0xFF));
            TLocalChannelInfo entry;
            entry.ChannelName = GetChannelDescription(*channel, measured, phase, characteristic);
            entry.ObservationName = "Power Quality";
            entry.PhaseID = static_cast<uint32_t>(phase);
            entry.QuantityMeasuredID = static_cast<uint32_t>(measured);
            entry.QuantityUnitsID = static_cast<uint32_t>(GetQuantityUnitsID(*channel));
            entry.QuantityCharacteristicID = characteristic;
            entry.ValueTypeID = valueType;
            entry.ChannelNumber = static_cast<uint16_t>(n);
            entry.Scale = 1.0f;
            entry.Offset = 0.0f;
            entry.Nominal = static_cast<double>(channel->GetReference());
            entry.ScaleRule = 1;
            entry.Flags = 1;
            // The harmonic rank takes part in SameEntry. Without it, all harmonics of one phase
            // and quantity would collapse into a single entry.
            entry.ExtraKey = channel->GetHarmonicRank();
            entry.AddToExistingChannel = minMaxJoins && isMinMax ? 1 : 0;
            // Throws when the channel names a circuit that BuildCircuits did not register, which
            // ends the construction of the whole object.
            const uint32_t circuitIndex = GetCircuitIndex(channel->GetCircuit());
            if (!(circuitIndex < ChannelInfoPerCircuit.size()))
                com::lang::AssertionFailed("circuitindex < ChannelInfoPerCircuit.size()", "orvparamfile",
                                           __LINE__);
            ChannelInfoList_t& list = ChannelInfoPerCircuit[circuitIndex];
            bool found = false;
            // The first channel with a given identity supplies the entry, including its name and
            // channel number; later ones add nothing to the list.
            for (const TLocalChannelInfo& e : list)
                if (SameEntry(e, entry)) {
                    found = true;
                    break;
                }
            if (!found) {
                list.push_back(entry);
                if (traceEntries)
                    CORVANE_TRACE('d') << list.size() << " channels in circuit " << circuitIndex;
            }
        }
        // Stands outside the usability test on purpose: moved inside, the numbers after a skipped
        // channel would shift.
        ++n;
    }
}

// ---------------------------------------------------------------- Wren

TOrvWrenParamFilePQ::TOrvWrenParamFilePQ(const std::string& folder) : TOrvParamFilePQ(folder)
{
    m_Config.reset(new TPqConfigWren(GetFileName()));
    TLogEvent event(kLogFunction);
    uint8_t netFrequency = 0, harmonics = 0;
    double lastStart = 0.0;
    m_Config->ReadConfigurations(folder, event, netFrequency, harmonics, lastStart);
    // Unnamed circuits carry their circuit number here, and the next call lets minimum and maximum
    // join the average series.
    BuildCircuits(*m_Config, false);
    BuildChannelInfo(*m_Config, true, true);
}

// Defined here because the header only declares TPqConfigWren, and the unique_ptr needs the
// complete type to delete it.
TOrvWrenParamFilePQ::~TOrvWrenParamFilePQ() = default;

// Ownership stays with this object, so the pointer must not be deleted or used after the object is
// gone.
TPqConfig* TOrvWrenParamFilePQ::GetPqConfig()
{
    return m_Config.get();
}

int32_t TOrvWrenParamFilePQ::GetQuantityUnitsID(const TPqChannel& channel)
{
    // Harmonics and interharmonics take their unit from the channel type; the channel's own unit
    // code is used only for the other quantities.
    const int32_t q = channel.GetQuantityType();
    if (q == TPqChannel::IDQ_HARM || q == TPqChannel::IDQ_IHARM)
        return GetHarmonicUnitsID(channel);
    return ToQuantityUnitsID(static_cast<uint8_t>(channel.GetUnit() & 0xFF));
}

int32_t TOrvWrenParamFilePQ::GetHarmonicUnitsID(const TPqChannel& channel)
{
    return channel.GetChannelType() == VOLTAGE ? ID_QU_PERCENT : ID_QU_AMPS;
}

std::string TOrvWrenParamFilePQ::GetChannelDescription(const TPqChannel& channel, int32_t quantityMeasured,
                                                       int32_t phase, const GUID& characteristic)
{
    // Wren ranks are shown one higher than stored, for harmonics and interharmonics alike: stored
    // rank 0 reads "rank 1".
    const int32_t q = channel.GetQuantityType();
    if (q == TPqChannel::IDQ_HARM || q == TPqChannel::IDQ_IHARM)
        return TOrvParamFilePQ::GetChannelDescription(quantityMeasured, phase, characteristic,
                                                      channel.GetHarmonicRank() + 1);
    return TOrvParamFilePQ::GetChannelDescription(quantityMeasured, phase, characteristic);
}

TChannelIdentifier TOrvWrenParamFilePQ::GetChannelIdentifier(const TPqChannel& channel)
{
    TChannelIdentifier id;
    id.Circuit = channel.GetCircuit();
    // The input number is asked for by PQ card here, while the Kite asks by phase.
    id.InputNumber = static_cast<uint16_t>(channel.GetInputNumber(channel.GetPqCard()));
    id.Phase = channel.GetPhase();
    id.ChannelType = static_cast<uint32_t>(channel.GetChannelType());
    id.QuantityType = static_cast<uint32_t>(channel.GetQuantityType());
    id.HarmonicRank = channel.GetHarmonicRank();
    return id;
}

// ---------------------------------------------------------------- Kite

std::string TOrvKiteParamFilePQ::PeriodicFilePath(const std::string& folder)
{
    return platform::win32::JoinPath(folder, "tmpPq.p");
}

TOrvKiteParamFilePQ::TOrvKiteParamFilePQ(uint16_t deviceNumber, const std::string& folder,
                                         const std::string& sensorFolder)
    : TOrvParamFilePQ(folder)
{
    m_Config.reset(new TPqConfigKite(static_cast<int16_t>(deviceNumber), GetFileName(), sensorFolder));
    const std::string periodic = PeriodicFilePath(folder);
    // Checked first so that a missing file is reported as InvalidFile, distinct from a file that
    // exists but yields no card.
    if (!Exists(periodic))
        throw IOrvFile::InvalidFile("Cannot open file " + periodic);
    // The header words of the periodic file decide which extra channels
    // (minimum, maximum) the configuration holds: without them the channel
    // list would not match the file's blocks.
    TPeriodicFileFlags flags(periodic, m_Config.get());
    // A failed read is accepted once at least one card was counted: stopping after 2 cards leaves
    // a warning and goes on, stopping at 0 throws.
    if (!flags.ReadData()) {
        if (flags.Cards() == 0)
            throw IOrvFile::FileReadFailed("Reading header failed (" + periodic + ")");
        CORVANE_TRACE('W') << "Periodic file " << periodic << " read in part; header words of "
                           << flags.Cards() << " cards used";
    }
    uint8_t netFrequency = 0;
    // Needs the filled flags, so it must follow ReadData. The circuits and channels are taken from
    // m_Config after CloseConfig, so they have to outlast the closing.
    m_Config->ReadParameters(netFrequency, &flags);
    m_Config->CloseConfig();
    BuildCircuits(*m_Config, true);
    // Minimum and maximum do not join the average here. They stay separate entries because their
    // value types differ in SameEntry.
    BuildChannelInfo(*m_Config, false, false);
}

TOrvKiteParamFilePQ::~TOrvKiteParamFilePQ()
{
    m_Config.reset();
    CORVANE_TRACE('d') << "Destructor ~TOrvKiteParamFilePQ";
}

TPqConfig* TOrvKiteParamFilePQ::GetPqConfig()
{
    return m_Config.get();
}

int32_t TOrvKiteParamFilePQ::GetQuantityUnitsID(const TPqChannel& channel)
{
    switch (channel.GetQuantityType()) {
    case TPqChannel::IDQ_HARM: return GetHarmonicUnitsID(channel);
    // Interharmonics are in percent whatever the channel type, unlike on the Wren, where
    // non-voltage channels give amps.
    case TPqChannel::IDQ_IHARM: return ID_QU_PERCENT;
    default: return ToQuantityUnitsID(static_cast<uint8_t>(channel.GetUnit() & 0xFF));
    }
}

int32_t TOrvKiteParamFilePQ::GetHarmonicUnitsID(const TPqChannel& channel)
{
    // Voltage rank 1, the fundamental, is in volts and the other voltage ranks in percent.
    // Channels of any other type give amps at every rank.
    if (channel.GetChannelType() == VOLTAGE)
        return channel.GetHarmonicRank() == 1 ? ID_QU_VOLTS : ID_QU_PERCENT;
    return ID_QU_AMPS;
}

std::string TOrvKiteParamFilePQ::GetChannelDescription(const TPqChannel& channel, int32_t quantityMeasured,
                                                       int32_t phase, const GUID& characteristic)
{
    // Harmonic ranks are shown as stored, interharmonic ranks one higher: a stored 1 reads "rank
    // 1" for the first and "rank 2" for the second.
    switch (channel.GetQuantityType()) {
    case TPqChannel::IDQ_HARM:
        return TOrvParamFilePQ::GetChannelDescription(quantityMeasured, phase, characteristic,
                                                      channel.GetHarmonicRank());
    case TPqChannel::IDQ_IHARM:
        return TOrvParamFilePQ::GetChannelDescription(quantityMeasured, phase, characteristic,
                                                      channel.GetHarmonicRank() + 1);
    default: return TOrvParamFilePQ::GetChannelDescription(quantityMeasured, phase, characteristic);
    }
}

TChannelIdentifier TOrvKiteParamFilePQ::GetChannelIdentifier(const TPqChannel& channel)
{
    TChannelIdentifier id;
    id.Circuit = channel.GetCircuit();
    // The phase selects the input here. The result also decides in BuildChannelInfo whether the
    // channel is kept.
    id.InputNumber = static_cast<uint16_t>(channel.GetInputNumber(channel.GetPhase()));
    id.Phase = channel.GetPhase();
    id.ChannelType = static_cast<uint32_t>(channel.GetChannelType());
    id.QuantityType = static_cast<uint32_t>(channel.GetQuantityType());
    id.HarmonicRank = channel.GetHarmonicRank();
    return id;
}

} // namespace HarlVontar
