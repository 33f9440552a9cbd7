/*
 * Builds the PQ view of a Kite configuration set and decodes the day and card headers of its
 * periodic data. ReadParameters drives the work in a fixed order: open the set, append the
 * channels, add the circuits, set the line-to-line flag, build the offset maps and then the index
 * lists. Later steps read the channel list and the per-card input lists that earlier ones leave
 * behind. Lookup maps filled on demand hold pointers into the open set or copies from it, so
 * opening and closing empty them. The header decoders work on raw bytes and change nothing in the
 * object.
 */
#include "pq2pqdif/src/cpp/PqconfigKite.h"

#include "pq2pqdif/src/cpp/KiteQuantityIds.h"
#include "pq2pqdif/src/cpp/OffsetmapKite.h"
#include "pq2pqdif/src/cpp/PqAssert.h"
#include "pq2pqdif/src/cpp/PqPeriod.h"

#include "OrvCommon/Exceptions.h"
#include "OrvCommon/KiteLastError.h"
#include "com/util/Trace.h"
#include "platform/win32/Path.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

using namespace HarlVontar;
typedef TPqChannel Q;

namespace {

const char* const kSource = "PqConfig";
constexpr int32_t kDayHeaderSize = 56;
constexpr int32_t kCardHeaderSize = 16;
constexpr uint32_t kFirstBoardId = 5600;
constexpr uint32_t kLastBoardId = 5699;
std::atomic<TPqConfigKite*>& PublishedConfig()
{
    static std::atomic<TPqConfigKite*> instance{nullptr};
    return instance;
}

uint32_t Reversed(uint32_t v)
{
    // Swaps the byte order of a 32-bit word: 5600 is 0x000015E0 and becomes 0xE0150000.
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

bool IsBoardId(uint32_t id)
{
    return id >= kFirstBoardId && id <= kLastBoardId;
}

// The index of a phase among the inputs of its kind: phase 1 is input 0.
// Phase 0 names no input.
bool InputIndexOfPhase(uint32_t phase, int32_t& index)
{
    if (phase == 0)
        return false;
    index = static_cast<int32_t>(phase) - 1;
    return true;
}

// The parts of a physical record both builders fill alike.
TPhysicalChannel PhysicalRecord(const DllChannelInfo& c, int32_t index)
{
    const long double root2 = std::sqrt(2.0L);
    TPhysicalChannel p;
    p.index = index;
    p.kind = static_cast<int32_t>(c.m_dwSignalKind);
    p.name = GetTerminalBlockName(c);
    // The offset is added after the division by root 2, so it is not scaled itself. With a full
    // scale of 10000, a scale of 0.01 and no offset, the reference is 100 / 1.41421, about 70.71.
    // The long double arithmetic is rounded to float only once, at the end.
    p.reference =
        static_cast<float>(static_cast<long double>(c.m_fFullScale) * c.m_fScale / root2 + c.m_fOffset);
    p.fullScaleValue = static_cast<float>(32766.0L * c.m_fScale / root2 + c.m_fOffset);
    p.fullScale = c.m_fScale;
    p.offset = c.m_fOffset;
    p.exponent = c.m_chExponent;
    return p;
}

// Extra channels of a quantity type, in the order they come before it.
struct ExtraRow {
    Q::PqQuantityType type;
    Q::PqQuantityType extra;
    int condition; // 0 min/max word, 1 always, 2 MAX bit 0, 3 MAX bit 2, 4 MAX bit 1
};

// The rows are walked from top to bottom, so their order fixes the order of the extra channels and
// with it the channel positions. A type may have several rows, as RMS has for its minimum and
// maximum.
const ExtraRow kExtraRows[] = {
    {Q::IDQ_RMS, Q::IDQ_RMS_MIN, 0},         {Q::IDQ_RMS, Q::IDQ_RMS_MAX, 0},
    {Q::IDQ_SHRT_FLKR, Q::IDQ_LONG_FLKR, 1}, {Q::IDQ_HARM, Q::IDQ_HARM_MAX, 2},
    {Q::IDQ_THD, Q::IDQ_THD_MAX, 2},         {Q::IDQ_TDD, Q::IDQ_TDD_MAX, 2},
    {Q::IDQ_IHARM, Q::IDQ_IHARM_MAX, 3},     {Q::IDQ_S2S1, Q::IDQ_S2S1_MAX, 4},
};

bool Holds(int condition, const TRecordingFileInfo* info)
{
    // Condition 1 is tested before the null check because it needs no file information. Without
    // info it is the only condition that holds, so the long flicker channel is then the only extra
    // made.
    if (condition == 1)
        return true;
    if (info == nullptr)
        return false;
    switch (condition) {
    case 0: return info->RmsExtraChannel();
    case 2: return info->MaxQuantityBit0Clear();
    case 3: return info->MaxQuantityBit2Clear();
    case 4: return info->MaxQuantityBit1Clear();
    default: return false;
    }
}

// Entries 1..n of a quantity's location codes that name its inputs.
unsigned InputEntriesForList(uint16_t id)
{
    if (IsPqIdOneInput(id))
        return 1;
    if (IsPqIdTwoInputs(id) || IsPqIdPowerTwoInputs(id))
        return 2;
    if (IsPqIdPowerSixInputs(id))
        return 6;
    if (IsPqIdThreeInputs(id))
        return 3;
    return 0;
}

// The same for the positions of a channel: a two-input quantity flags only
// its first input.
unsigned InputEntriesForPositions(uint16_t id)
{
    // A two-input quantity therefore puts both inputs into its card's list through
    // InputEntriesForList, but gets the position of entry 1 alone.
    if (IsPqIdTwoInputs(id) || IsPqIdOneInput(id))
        return 1;
    if (IsPqIdPowerTwoInputs(id))
        return 2;
    if (IsPqIdPowerSixInputs(id))
        return 6;
    if (IsPqIdThreeInputs(id))
        return 3;
    return 0;
}

} // namespace

TPqConfigKite::Publication::Publication(TPqConfigKite* owner)
{
    TPqConfigKite* expected = nullptr;
    // The exchange succeeds only while no configuration is published. For a second object the
    // assertion throws out of this constructor, so its destructor never runs and the first
    // object's pointer stays in place.
    if (!PublishedConfig().compare_exchange_strong(expected, owner))
        com::lang::AssertionFailed("instance == 0", "QuillsetWrapper", __LINE__);
}

TPqConfigKite::Publication::~Publication()
{
    PublishedConfig().exchange(nullptr);
}

// The publication member is declared before dllConfig, so a second configuration is stopped before
// its own dllConfig is constructed. On destruction the order reverses, and the slot is freed only
// after dllConfig is gone.
TPqConfigKite::TPqConfigKite(int16_t deviceNumber_, const std::string& folder_,
                             const std::string& sensorFolder)
    : TPqConfig(folder_), publication(this), deviceNumber(deviceNumber_), sensorDescriptionPath(sensorFolder),
      opened(false), timeShiftDays(0.0)
{
    // Each channel made by FillPqChannels receives this raw pointer, so the converter must exist
    // before the channels are filled and must stay in place while they use it.
    converter.reset(new ConvertKite);
}

TPqConfigKite::~TPqConfigKite()
{
    CloseConfig();
    physicalChannelIndexList.reset();
}

std::string TPqConfigKite::GetConfigPath() const
{
    // An empty folder gives the relative path Config. The early return also guards the call to
    // back(), which is undefined on an empty string.
    if (folder.empty())
        return "Config";
    const char last = folder.back();
    if (last == '\\' || last == '/')
        return platform::win32::FolderPath(folder) + "Config";
    return platform::win32::JoinPath(folder, "Config");
}

void TPqConfigKite::OpenConfig()
{
    // Repeated calls cost nothing while the set is open, so ReadParameters and the per-card
    // overload can both call this without tracking the state.
    if (opened)
        return;
    ClearLookups();
    try {
        const std::string path = GetConfigPath();
        dllConfig.Open(static_cast<uint16_t>(deviceNumber), path, sensorDescriptionPath);
        opened = true;
        // The net frequency is taken from byte 34 of the system information through a byte
        // pointer, so it depends on the exact layout of that structure. ReadParameters later
        // insists that it is above zero.
        m_byNetFrequency = reinterpret_cast<const uint8_t*>(&dllConfig.m_SystemInfo)[34];
        // The byte counts hours and is stored as a fraction of a day: 6 becomes 0.25.
        timeShiftDays = reinterpret_cast<const uint8_t*>(&dllConfig.m_PqInfo)[1] * (1.0 / 24.0);
    } catch (const std::exception& e) {
        opened = false;
        // The file of the set the library refused, and why; a set of
        // another unit gives both units.
        const std::string failure =
            OrvCommon::KiteSetFailure(GetConfigPath(), static_cast<uint16_t>(deviceNumber));
        // The set is closed directly here, because CloseConfig returns at once when opened is
        // false.
        dllConfig.Close();
        CORVANE_TRACE('E') << "Cannot open the Kite configuration set " << GetConfigPath() << ": " << e.what()
                           << " (" << failure << ")";
        // Callers see one error code for a refused set, whatever the library threw; the specific
        // reason travels in the message text.
        EOrv32LogException refused(2, 55602, 23);
        refused.Message = refused.Message + ": " + failure;
        throw refused;
    }
}

// Card and event are ignored, since one set serves all cards. The result is null even on success,
// so failure shows only as an exception.
const void* TPqConfigKite::OpenConfig(uint8_t, TLogEvent&)
{
    OpenConfig();
    return nullptr;
}

void TPqConfigKite::CloseConfig()
{
    if (!opened)
        return;
    dllConfig.Close();
    opened = false;
    // The circuit lookup points into the set just closed, so it must not outlive it.
    ClearLookups();
}

// Call this once per object: the channel and circuit steps append to what is already there. The
// offset maps are built from the channel list as it stands, so all channels must be in place by
// then, and the parameter index list asserts that the physical one exists.
void TPqConfigKite::ReadParameters(uint8_t& netFrequency, const TRecordingFileInfo* info)
{
    OpenConfig();
    PQ_ASSERT_TEXT(m_byNetFrequency > 0, "m_byNetFrequency > 0", kSource);
    netFrequency = m_byNetFrequency;
    FillPqChannels(info);
    FillPhysicalChannels();
    UpdateLineToLineFlag();
    OffsetMap10MinBlockPtr.reset(new OffsetMap10MinBlockKite(channels, HasLayoutFlag()));
    OffsetMapStatBlockPtr.reset(new OffsetMapStatBlockKite(channels, HasLayoutFlag()));
    OffsetMapHistoBlockPtr.reset(new OffsetMapHistoBlockKite(channels, HasLayoutFlag()));
    PreparePhysicalChannelIndexList();
    PreparePqParameterIndexList();
}

uint8_t TPqConfigKite::CardOfQuantity(const DllCalcultatedQuantitie& quantity) const
{
    // The device lookup runs once per card id, and its index is cut to the low byte. That byte is
    // the key shared by the channels and the per-card input lists.
    auto it = cardOfId.find(quantity.m_dwCardId);
    if (it == cardOfId.end())
        it = cardOfId
                 .emplace(quantity.m_dwCardId,
                          static_cast<uint8_t>(GetDeviceType(quantity.m_dwCardId).index & 0xFF))
                 .first;
    return it->second;
}

void TPqConfigKite::FillPqChannels(const TRecordingFileInfo* info)
{
    // The sorted order decides the position of each channel, and the offset maps are built on that
    // list. A change to the comparison would therefore change the layout used to read the data.
    dllConfig.m_Quantities.sort(
        [](const DllCalcultatedQuantitie& a, const DllCalcultatedQuantitie& b) { return a < b; });
    for (const DllCalcultatedQuantitie& quantity : dllConfig.m_Quantities) {
        // A quantity's channels join the list together or not at all, so that
        // a refused quantity leaves no channel that would move the offsets.
        std::vector<std::unique_ptr<TPqChannelKite>> made;
        try {
            std::unique_ptr<TPqChannelKite> own(new TPqChannelKite(converter.get()));
            const Q::PqQuantityType type = DllCalcultatedQuantitie::GetQuantityType(quantity.m_wSensorType);
            if (type == 0) {
                CORVANE_TRACE('E') << "No PQ quantity type for sensor type " << quantity.m_wSensorType;
                throw EOrv32LogException(2, 55603, 1323);
            }
            const uint8_t card = CardOfQuantity(quantity);
            const bool percentWord = info != nullptr && info->HarmonicInPercentWordZero();
            // Extras go into the batch ahead of their main channel. If the first quantity is an
            // RMS and the min/max condition holds, the minimum gets position 0, the maximum 1 and
            // the RMS itself 2.
            for (const ExtraRow& row : kExtraRows) {
                if (row.type != type || !Holds(row.condition, info))
                    continue;
                std::unique_ptr<TPqChannelKite> extra(new TPqChannelKite(converter.get()));
                extra->SetCalculatedQuantity(quantity, card, *this);
                extra->SetQuantityType(row.extra);
                // No null test is needed here: the row for the harmonic maximum has condition 2,
                // which holds only when info is given. The main channel further down has no such
                // guarantee and tests info itself.
                if (row.extra == Q::IDQ_HARM_MAX)
                    extra->SetHarmonicInPercentWord(percentWord);
                made.push_back(std::move(extra));
            }
            if (type == Q::IDQ_HARM && info != nullptr)
                own->SetHarmonicInPercentWord(percentWord);
            own->SetCalculatedQuantity(quantity, card, *this);
            made.push_back(std::move(own));
        } catch (const std::exception&) {
            CORVANE_TRACE('D') << "Calculated Quantities skipped (Unsuported):" << quantity.m_strName;
            continue;
        } catch (const EAException&) {
            CORVANE_TRACE('D') << "Calculated Quantities skipped (Unsuported):" << quantity.m_strName;
            continue;
        }
        for (std::unique_ptr<TPqChannelKite>& c : made) {
            // The size before the push is the index the channel is about to take, so position and
            // list index always agree here. After release() the list holds the raw pointer.
            c->SetPosition(static_cast<uint32_t>(channels.size()));
            channels.push_back(c.release());
        }
    }
}

void TPqConfigKite::UpdateLineToLineFlag()
{
    // The flag is cleared first so that a repeated call reflects the present channels; one
    // quantity id from 4017 to 4042 is enough to set it.
    lineToLine = 0;
    for (const TPqChannel* c : channels) {
        const TPqChannelKite* k = dynamic_cast<const TPqChannelKite*>(c);
        if (k != nullptr && IsPqId4017To4042(static_cast<uint16_t>(k->GetPqQuantityId()))) {
            lineToLine = 1;
            return;
        }
    }
}

const DllOrvCircuit& TPqConfigKite::GetCircuitOfQuantity(const DllCalcultatedQuantitie& quantity) const
{
    // The map is filled for all circuits on the first request. Because emplace keeps an existing
    // entry, a quantity id listed in two circuits belongs to the first one.
    if (circuitOfQuantity.empty()) {
        for (const DllOrvCircuit& c : dllConfig.m_Circuits)
            for (uint32_t id : c.m_QuantityIds)
                circuitOfQuantity.emplace(id, &c);
    }
    const auto it = circuitOfQuantity.find(quantity.m_dwId);
    PQ_ASSERT_TEXT(it != circuitOfQuantity.end(), "it!=OrvCircuits.end()", "QuillsetWrapper");
    return *it->second;
}

const ChannelsInfo_t& TPqConfigKite::GetChannelsOfCircuit(const DllOrvCircuit& circuit) const
{
    auto it = channelsOfCircuit.find(circuit.m_dwId);
    // The channels are fetched once per circuit id. Nodes of a std::map do not move, so the
    // returned reference stays valid while other circuits are added, until ClearLookups runs.
    if (it == channelsOfCircuit.end())
        it = channelsOfCircuit.emplace(circuit.m_dwId, dllConfig.GetChannelsOfCircuit(circuit)).first;
    return it->second;
}

void TPqConfigKite::ClearLookups()
{
    circuitOfQuantity.clear();
    channelsOfCircuit.clear();
    cardOfId.clear();
}

// An unknown sensor gives null silently, while a known quantity without a channel, such as one
// skipped by FillPqChannels, gives null with a trace. The card argument is not used.
TPqChannel* TPqConfigKite::GetChannelOfCalcQuantity(uint16_t sensorId, uint8_t)
{
    const DllCalcultatedQuantitie* quantity = dllConfig.FindQuantityBySensor(sensorId);
    if (quantity == nullptr)
        return nullptr;
    for (TPqChannel* c : channels) {
        TPqChannelKite* k = dynamic_cast<TPqChannelKite*>(c);
        if (k != nullptr && k->IsCalculatedQuantity(*quantity, *this))
            return k;
    }
    CORVANE_TRACE('E') << "Cannot find a PQChannel for a Calculated Quantity";
    return nullptr;
}

int32_t TPqConfigKite::GetDayHeaderSize() const
{
    return kDayHeaderSize;
}

DayDataHeader TPqConfigKite::DecodeDayHeader(const uint8_t* raw, uint32_t size) const
{
    // The furthest field read starts at byte 48 and ends at 52, so a full 56-byte header covers
    // all the loads below.
    if (raw == nullptr || size < uint32_t(kDayHeaderSize)) {
        CORVANE_TRACE('E') << "Invalid DayDataHeader size for Orv Kite File";
        throw EOrv32LogException(2, 55604, 1323);
    }
    DayDataHeader day;
    day.serialNumber = LoadUShort(raw + 12);
    day.time = static_cast<int32_t>(LoadLong(raw + 40));
    day.nbCards = raw[44];
    const uint32_t error = LoadLong(raw + 48);
    // An error word with all bits set is reported as no error.
    day.error = error == 0xFFFFFFFFu ? 0 : error;
    return day;
}

int32_t TPqConfigKite::GetCardHeaderSize() const
{
    return kCardHeaderSize;
}

namespace {

// The board id and data length of a Kite card header, in whichever byte order
// names a PQ board (the stored order when neither does).
void BoardAndLength(const uint8_t* raw, uint32_t& board, uint32_t& length)
{
    board = LoadLong(raw);
    length = LoadLong(raw + 4);
    // No id from 5600 to 5699 stays in that range once its bytes are reversed, so the test settles
    // the byte order. The length is swapped along with the id because both words share that order.
    // Nothing is tested after the swap, so callers must check the id again.
    if (!IsBoardId(board)) {
        board = Reversed(board);
        length = Reversed(length);
    }
}

} // namespace

// The quiet counterpart of DecodeCardHeader: bad input returns false without a trace or exception
// and leaves header as it was. On success the card number is not looked up and keeps its default.
bool TPqConfigKite::PeekCardHeader(const uint8_t* raw, uint32_t size, CardHeader& header) const
{
    if (raw == nullptr || size < uint32_t(kCardHeaderSize))
        return false;
    uint32_t board = 0, length = 0;
    BoardAndLength(raw, board, length);
    if (!IsBoardId(board))
        return false;
    header = CardHeader();
    header.dataLength = length;
    header.nb10MinBlocks = raw[8];
    return true;
}

CardHeader TPqConfigKite::DecodeCardHeader(const uint8_t* raw, uint32_t size) const
{
    if (raw == nullptr || size < uint32_t(kCardHeaderSize)) {
        CORVANE_TRACE('E') << "Invalid CardHeader size for Orv Kite File";
        throw EOrv32LogException(2, 55605, 1323);
    }
    CORVANE_TRACE('D') << "PQ Board Number(From Native File):" << LoadLong(raw);
    uint32_t board = 0, length = 0;
    BoardAndLength(raw, board, length);
    if (!IsBoardId(board)) {
        // Neither byte order names a PQ board: the length cannot be trusted.
        CORVANE_TRACE('E') << "Unknown PQ board id " << LoadLong(raw) << " in a Kite card header";
        throw EOrv32LogException(2, 55605, 1323);
    }
    CardHeader card;
    card.cardNumber = static_cast<uint8_t>(GetDeviceType(board).index & 0xFF);
    card.dataLength = length;
    // A single byte reads the same in either byte order, so the block count needs no swap.
    card.nb10MinBlocks = raw[8];
    return card;
}

double TPqConfigKite::GetTimeShift() const
{
    return timeShiftDays;
}

// ---------------------------------------------------------------------------
// Physical channels and index lists

void TPqConfigKite::FillPhysicalChannels()
{
    for (const DllOrvCircuit& circuit : dllConfig.GetCircuits()) {
        for (const DllChannelInfo& c : dllConfig.GetChannelsOfCircuit(circuit)) {
            int32_t index = 0;
            // Phases 1, 2 and 3 become inputs 0, 1 and 2. A channel with phase 0 is dropped with a
            // warning and the rest of the circuit is still filled.
            if (!InputIndexOfPhase(c.m_dwPhase, index)) {
                CORVANE_TRACE('W') << "Physical channel without a phase left out: " << c.m_strName;
                continue;
            }
            TPhysicalChannel p = PhysicalRecord(c, index);
            p.ratio = c.m_fFactor;
            circuits[circuit.m_wNumber].AddPhysicalChannel(p);
        }
        // Setting the text outside the channel loop gives a circuit an entry even when none of its
        // channels was accepted.
        circuits[circuit.m_wNumber].text = circuit.m_strName;
    }
}

std::unique_ptr<TPhysicalChannel> TPqConfigKite::MakePhysicalChannel(uint16_t channelId)
{
    // The set's own list, not a copy: the event decoders call this per record.
    for (const DllChannelInfo& c : dllConfig.m_Channels) {
        if (c.m_dwId != channelId)
            continue;
        int32_t index = 0;
        if (!InputIndexOfPhase(c.m_dwPhase, index)) {
            CORVANE_TRACE('E') << "Physical channel " << channelId << " has no phase";
            return nullptr;
        }
        std::unique_ptr<TPhysicalChannel> p(new TPhysicalChannel(PhysicalRecord(c, index)));
        // Unlike the records of FillPhysicalChannels, this one carries its circuit number and a
        // ratio of zero instead of the channel's factor. The caller owns it.
        p->circuitId = dllConfig.GetCircuitOfChannel(c.m_dwId).m_wNumber;
        p->ratio = 0.0f;
        return p;
    }
    return nullptr;
}

std::unique_ptr<TPhysicalChannel> TPqConfigKite::GetPhysicalChannelOfId(uint16_t sensorId)
{
    const DllChannelInfo* c = dllConfig.FindChannelBySensor(sensorId);
    if (c == nullptr)
        return nullptr;
    return MakePhysicalChannel(static_cast<uint16_t>(c->m_dwId));
}

uint16_t TPqConfigKite::ChannelIndexOfLocation(uint16_t code)
{
    // Bits 8 to 12 select a group of eight and bits 4 to 6 the place within it: 0x0230 gives 2 * 8
    // + 3 = 19. The largest result is 255. The other bits are ignored, so codes that differ only
    // there share an index.
    return static_cast<uint16_t>(((code >> 8) & 0x1F) * 8 + ((code >> 4) & 7));
}

void TPqConfigKite::FillChannelIndexList(const std::vector<uint16_t>& codes, uint16_t sensorType,
                                         std::list<uint16_t>& list)
{
    try {
        const unsigned n = InputEntriesForList(sensorType);
        // Entry 0 is not an input, so counting starts at 1. at() throws when a quantity has fewer
        // codes than its type needs, and the rethrow below ends the whole preparation. Repeated
        // indexes are fine, as the caller removes them.
        for (unsigned entry = 1; entry <= n; ++entry)
            list.push_back(ChannelIndexOfLocation(codes.at(entry)));
    } catch (const std::exception& e) {
        CORVANE_TRACE('E') << "Exception caught while filling channel index list: " << e.what();
        throw;
    }
}

void TPqConfigKite::AddStarterChannelIndex(uint16_t code, uint16_t calcType, std::list<uint16_t>& list)
{
    if (IsPqStarterCalcType(calcType))
        list.push_back(ChannelIndexOfLocation(code));
}

// Builds, for each card that has quantities, the ascending list of the inputs used by those
// quantities and by the card's starters. PreparePqParameterIndexList then turns each channel's
// inputs into places in this list.
void TPqConfigKite::PreparePhysicalChannelIndexList()
{
    physicalChannelIndexList.reset(new ChannelIndexList_t);
    try {
        std::vector<uint8_t> cards;
        for (const DllCalcultatedQuantitie& q : dllConfig.m_Quantities)
            cards.push_back(CardOfQuantity(q));
        // std::unique removes only neighbouring duplicates, so the cards must be sorted first.
        std::sort(cards.begin(), cards.end());
        cards.erase(std::unique(cards.begin(), cards.end()), cards.end());
        dllConfig.m_Quantities.sort(
            [](const DllCalcultatedQuantitie& a, const DllCalcultatedQuantitie& b) { return a < b; });
        // Which card's starters each input carries, looked up once.
        std::vector<std::pair<uint8_t, uint16_t>> starters;
        for (const DllChannelInfo& c : dllConfig.m_Channels) {
            // The sensors of each channel were read with the set.
            for (uint32_t sensor : c.m_Sensors) {
                const int32_t starterCard = dllConfig.GetCardNumberForPqStarter(sensor);
                // -1 means that the sensor starts no card.
                if (starterCard == -1)
                    continue;
                const uint8_t index =
                    static_cast<uint8_t>(GetDeviceType(static_cast<uint32_t>(starterCard)).index & 0xFF);
                // This holds one index or none, depending on whether the calculation type is a
                // starter type.
                std::list<uint16_t> one;
                AddStarterChannelIndex(c.m_wLocation, dllConfig.GetCalcTypeForPqStarter(sensor), one);
                for (uint16_t i : one)
                    starters.emplace_back(index, i);
            }
        }
        for (uint8_t card : cards) {
            std::list<uint16_t> list;
            for (const DllCalcultatedQuantitie& q : dllConfig.m_Quantities) {
                if (CardOfQuantity(q) == card)
                    FillChannelIndexList(q.m_ChannelNumbers, q.m_wSensorType, list);
            }
            // Only cards with at least one quantity are visited, so a starter of any other card
            // adds nothing.
            for (const auto& s : starters)
                if (s.first == card)
                    list.push_back(s.second);
            // Sorting serves both unique() and the binary search made later. Inputs 19, 3 and 19
            // become 3 and 19, at positions 0 and 1.
            list.sort();
            list.unique();
            (*physicalChannelIndexList)[card] = std::move(list);
        }
    } catch (const std::exception& e) {
        CORVANE_TRACE('E') << "Exception caught while preparing physical channel index list: " << e.what();
        throw;
    } catch (const EAException& e) {
        CORVANE_TRACE('E') << "Exception caught while preparing physical channel index list: " << e.Message;
        throw;
    }
}

void TPqConfigKite::PreparePqParameterIndexList()
{
    PQ_ASSERT_TEXT(physicalChannelIndexList != nullptr, "physicalChannelIndexList", kSource);
    for (TPqChannel* channel : channels) {
        TPqChannelKite* k = dynamic_cast<TPqChannelKite*>(channel);
        if (k == nullptr)
            continue;
        const auto found = physicalChannelIndexList->find(k->GetPqCard());
        // A channel whose card has no list is left without a new position list, and this is not
        // treated as an error.
        if (found == physicalChannelIndexList->end())
            continue;
        // The list is copied into a vector because the position is found by subtracting iterators,
        // which std::list does not support.
        const std::vector<uint16_t> cardList(found->second.begin(), found->second.end());
        const std::vector<uint16_t>& codes = k->GetInputChannelIds();
        const unsigned n = InputEntriesForPositions(static_cast<uint16_t>(k->GetPqQuantityId()));
        std::list<uint16_t> positions;
        for (unsigned entry = 1; entry <= n; ++entry) {
            if (entry >= codes.size()) {
                CORVANE_TRACE('E') << "Exception caught while preparing PQ parameter index list: input "
                                   << entry << " missing for channel:" << *k;
                throw EOrv32LogException(2, 55603, 1323);
            }
            const uint16_t index = ChannelIndexOfLocation(codes[entry]);
            // lower_bound gives the first index not below the one sought, so equality must still
            // be checked. With a card list of 3, 8 and 19, input 19 gives position 2, while input
            // 10 stops at 19 and is refused.
            const auto at = std::lower_bound(cardList.begin(), cardList.end(), index);
            if (at == cardList.end() || *at != index) {
                // A position left out would hand the next input's bit to this one.
                CORVANE_TRACE('E') << "Exception caught while preparing PQ parameter index list: input index "
                                   << index << " not listed for card " << unsigned(k->GetPqCard())
                                   << " of channel:" << *k;
                throw EOrv32LogException(2, 55603, 1323);
            }
            positions.push_back(static_cast<uint16_t>(at - cardList.begin()));
        }
        // Positions keep the order of the quantity's entries, not ascending order. A quantity of
        // no known input class gets an empty list.
        k->SetPqParameterIndexList(positions);
    }
}
