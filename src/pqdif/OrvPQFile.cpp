#include "src/pqdif/OrvPQFile.h"

#include "com/util/Assert.h"
#include "com/util/Trace.h"
#include "pq2pqdif/src/cpp/PqConfig.h"
#include "pq2pqdif/src/cpp/PqPeriod.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace HarlVontar {

namespace {

constexpr size_t kHeaderSize = 28;
// Most slots of one series (three years of ten-second values): a time stamp
// further from the start of its channel is refused rather than allocated.
constexpr double kMaxSlots = 10000000.0;
// Channels of one PQ card whose value lists one read of the periodic file
// holds at most.
constexpr size_t kChannelsPerRead = 4096;

} // namespace

TChannelKey isChannelWren::KeyOf(const TPqChannel& c)
{
    return TChannelKey(c.GetCircuit(), static_cast<uint16_t>(c.GetInputNumber(c.GetPqCard())), c.GetPhase(),
                       static_cast<uint32_t>(c.GetChannelType()), static_cast<uint32_t>(c.GetQuantityType()),
                       c.GetHarmonicRank());
}

TChannelKey isChannelWren::KeyOf(const TChannelIdentifier& id)
{
    return TChannelKey(id.Circuit, id.InputNumber, id.Phase, id.ChannelType, id.QuantityType,
                       id.HarmonicRank);
}

TChannelKey isChannelKite::KeyOf(const TPqChannel& c)
{
    return TChannelKey(c.GetCircuit(), c.GetInputOfPhase(c.GetPhase()), c.GetPhase(),
                       static_cast<uint32_t>(c.GetChannelType()), static_cast<uint32_t>(c.GetQuantityType()),
                       0);
}

TChannelKey isChannelKite::KeyOf(const TChannelIdentifier& id)
{
    return TChannelKey(id.Circuit, id.InputNumber, id.Phase, id.ChannelType, id.QuantityType, 0);
}

template <class P>
TOrvTemporaryPQFile<P>::TOrvTemporaryPQFile(const std::string& dataFileName, double fromDate, double toDate,
                                            TPqConfig* pqConfig,
                                            const ChannelIdentifiers_t* channelIdentifiers)
    : IOrvTemporaryFile(dataFileName, true),
      m_RecordingData(new TRecordingData(dataFileName, fromDate, toDate, 0.0, pqConfig)),
      m_ChannelIdentifiers(channelIdentifiers)
{
    COM_ASSERT(m_ChannelIdentifiers != nullptr);
    m_TriggerMethodID = 2;
    uint8_t h[kHeaderSize];
    ReadAt(0, h, sizeof h, "Reading header failed");
    m_RecorderType = static_cast<int16_t>(h[0] | (h[1] << 8));
    m_Byte2 = h[2];
    m_Byte3 = h[3];
    h[kHeaderSize - 1] = 0;
    m_RecorderName = reinterpret_cast<const char*>(h + 4);
}

template <class P>
TOrvTemporaryPQFile<P>::~TOrvTemporaryPQFile()
{
    CORVANE_TRACE('d') << "TOrvTemporaryPQFile destructor";
}

template <class P>
double TOrvTemporaryPQFile<P>::IntervalOf(uint32_t quantityType)
{
    switch (quantityType) {
    case 2: return 10.0;
    case 15: return 900.0;
    case 25: return 7200.0;
    default: return 600.0;
    }
}

template <class P>
void TOrvTemporaryPQFile<P>::PlaceValue(const TValueInfo& value, DataSet& dataSet, std::vector<bool>& filled)
{
    const double start = dataSet.Timing.StartDate * 86400.0;
    const double slot = std::round((value.time - start) / dataSet.Timing.SampleInterval);
    if (!(slot >= 0.0)) {
        CORVANE_TRACE('d') << "Value at " << value.time << " s before the start of its series dropped";
        return;
    }
    if (slot >= kMaxSlots) {
        CORVANE_TRACE('E') << "Value at " << value.time << " s lies " << slot
                           << " intervals after the start of its series: dropped";
        return;
    }
    const size_t k = static_cast<size_t>(slot);
    if (k >= dataSet.Values.size()) {
        dataSet.Values.resize(k + 1, MissingValue);
        filled.resize(k + 1, false);
    }
    if (filled[k]) {
        CORVANE_TRACE('d') << "Value at " << value.time << " s: its slot " << k << " is taken";
        return;
    }
    filled[k] = true;
    dataSet.Values[k] = std::isnan(value.value) ? MissingValue : value.value;
}

template <class P>
double TOrvTemporaryPQFile<P>::StartDataSet(const TChannelIdentifier& id, const TValueInfo& first,
                                            const TValueInfo& second, double timeOffsetDays, DataSet& dataSet,
                                            std::vector<bool>& filled)
{
    if (second.time - first.time > 7200.0)
        CORVANE_TRACE('E') << "Invalid data period";
    dataSet.Values.clear();
    filled.clear();
    dataSet.Timing.StartDate = first.time / 86400.0;
    dataSet.Timing.SampleInterval = IntervalOf(id.QuantityType);
    dataSet.Timing.TimeOffset = timeOffsetDays * 86400.0;
    PlaceValue(first, dataSet, filled);
    PlaceValue(second, dataSet, filled);
    return second.time;
}

template <class P>
bool TOrvTemporaryPQFile<P>::LoadData(TPqConfig* pqConfig)
{
    COM_ASSERT(pqConfig != nullptr);
    // The channels of each key in the configuration's order: an identifier
    // reads the first of them that has values.  One look-up per identifier
    // instead of a walk over all.
    struct Source {
        std::vector<const TPqChannel*> channels;
        size_t uses = 0; // identifiers still to read it
        size_t part = 0; // the read that takes it
        TRecordingValueList_t* list = nullptr;
    };
    std::map<TChannelKey, Source> byKey;
    std::vector<Source*> keyOrder; // by the first channel of each key
    for (const TPqChannel* channel : pqConfig->GetChannels()) {
        Source& source = byKey[P::KeyOf(*channel)];
        if (source.channels.empty())
            keyOrder.push_back(&source);
        source.channels.push_back(channel);
    }
    for (const auto& entry : *m_ChannelIdentifiers) {
        const auto found = byKey.find(P::KeyOf(entry.second));
        if (found != byKey.end())
            ++found->second.uses;
    }
    // A file of many channels on several PQ cards is read one card at a
    // time (a card of very many channels in parts): only that part's value
    // lists are held beside the series made so far, instead of every
    // channel's list at once, and each read passes over the other cards'
    // blocks.  A key's channels share the part of its first channel.
    std::map<std::pair<uint8_t, size_t>, size_t> partOf; // (card, piece) -> part
    std::map<uint8_t, size_t> onCard;                    // channels so far per card
    std::vector<std::vector<const TPqChannel*>> parts;
    for (Source* source : keyOrder) {
        if (source->uses == 0)
            continue;
        const uint8_t card = source->channels.front()->GetPqCard();
        size_t& count = onCard[card];
        const auto at = partOf.emplace(std::make_pair(card, count / kChannelsPerRead), parts.size());
        if (at.second)
            parts.emplace_back();
        count += source->channels.size();
        source->part = at.first->second;
        parts[source->part].insert(parts[source->part].end(), source->channels.begin(),
                                   source->channels.end());
    }
    if (parts.empty())
        parts.emplace_back();
    const double timeOffset = pqConfig->GetTimeShift();
    std::vector<bool> filled;
    m_DataSets.reserve(m_ChannelIdentifiers->size());
    TPqChannelMap<TRecordingValueList_t>& values = m_RecordingData->values;
    for (size_t part = 0; part < parts.size(); ++part) {
        if (parts.size() > 1)
            m_RecordingData->SelectChannels(parts[part]);
        if (!m_RecordingData->ReadData() && part == 0)
            CORVANE_TRACE('W') << "Periodic file " << GetFileName() << " read in part";
        for (Source* source : keyOrder) {
            if (source->uses == 0 || source->part != part)
                continue;
            for (const TPqChannel* channel : source->channels) {
                const auto it = values.find(channel);
                if (it != values.end()) {
                    source->list = &it->second;
                    break;
                }
            }
        }
        uint32_t k = 0;
        for (const auto& [number, id] : *m_ChannelIdentifiers) {
            const uint32_t index = k++;
            const auto found = byKey.find(P::KeyOf(id));
            const bool here = found != byKey.end() && found->second.part == part;
            if (!here && !(part == 0 && found == byKey.end()))
                continue;
            CORVANE_TRACE('d') << "LoadData from channel " << index << ": size=" << values.size();
            if (!here || found->second.list == nullptr)
                continue;
            TRecordingValueList_t& list = *found->second.list;
            const bool lastUse = --found->second.uses == 0;
            if (list.size() < 2)
                continue;
            DataSet dataSet;
            const double last = StartDataSet(id, list[0], list[1], timeOffset, dataSet, filled);
            if (last < 0.0)
                return false;
            // The series reaches the slot of its latest stamp: sized for it
            // at once, with the slots PlaceValue would add.
            const double start = dataSet.Timing.StartDate * 86400.0;
            double furthest = -1.0;
            for (size_t i = 2; i < list.size(); ++i) {
                const double slot = std::round((list[i].time - start) / dataSet.Timing.SampleInterval);
                if (slot >= 0.0 && slot < kMaxSlots)
                    furthest = std::max(furthest, slot);
            }
            if (furthest >= static_cast<double>(dataSet.Values.size())) {
                dataSet.Values.resize(static_cast<size_t>(furthest) + 1, MissingValue);
                filled.resize(static_cast<size_t>(furthest) + 1, false);
            }
            for (size_t i = 2; i < list.size(); ++i)
                PlaceValue(list[i], dataSet, filled);
            // A channel's values are read once: the list goes as its series
            // is made, so that the two are not both held for every channel.
            if (lastUse)
                TRecordingValueList_t().swap(list);
            m_DataSets.push_back(std::move(dataSet));
            m_ChannelIndex[static_cast<uint32_t>(number)] = static_cast<uint32_t>(m_DataSets.size() - 1);
        }
        // The part's lists go before the next part is read.
        if (parts.size() > 1)
            for (const TPqChannel* channel : parts[part]) {
                const auto it = values.find(channel);
                if (it != values.end())
                    TRecordingValueList_t().swap(it->second);
            }
    }
    return !m_DataSets.empty();
}

template <class P>
uint32_t TOrvTemporaryPQFile<P>::GetNbrOfChannels()
{
    return static_cast<uint32_t>(m_ChannelIdentifiers->size());
}

template <class P>
const typename TOrvTemporaryPQFile<P>::DataSet& TOrvTemporaryPQFile<P>::Lookup(uint32_t channel) const
{
    const auto it = m_ChannelIndex.find(channel);
    if (it == m_ChannelIndex.end())
        throw FileReadFailed("No data for channel " + std::to_string(channel) + " in " + m_FileName);
    const uint32_t chidx = it->second;
    if (!(chidx < m_DataSets.size()))
        com::lang::AssertionFailed("chidx < GetNbrOfChannels()", "OrvPQFile", __LINE__);
    return m_DataSets[chidx];
}

template <class P>
ValueSerie_t TOrvTemporaryPQFile<P>::GetChannelValues(uint32_t channel)
{
    return Lookup(channel).Values;
}

template <class P>
TChannelTimeInfo TOrvTemporaryPQFile<P>::GetChannelTime(uint32_t channel)
{
    return Lookup(channel).Timing;
}

template <class P>
double TOrvTemporaryPQFile<P>::GetChannelStartDate(uint32_t channel)
{
    return Lookup(channel).Timing.StartDate;
}

template <class P>
double TOrvTemporaryPQFile<P>::ReadTriggerTime()
{
    if (m_ChannelIndex.empty())
        throw FileReadFailed("No channel with data in " + m_FileName);
    return GetChannelStartDate(m_ChannelIndex.begin()->first);
}

template <class P>
bool TOrvTemporaryPQFile<P>::HasChannel(uint16_t channel)
{
    return m_ChannelIndex.count(channel) != 0;
}

template class TOrvTemporaryPQFile<isChannelWren>;
template class TOrvTemporaryPQFile<isChannelKite>;

} // namespace HarlVontar
