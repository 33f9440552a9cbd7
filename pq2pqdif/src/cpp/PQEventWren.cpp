/*
 * Turns a recorder's binary event records into three lists of DSI, device and triggered events and
 * describes them as vtq_Event_t. ProcessEvent picks the list by record type: an opening record
 * adds an event and then looks up its channel, while a later record of the same event extends or
 * ends it, so a start has to arrive before its end. Each list finds its events through an index by
 * card and number, which has to be rebuilt whenever an event is removed. KeepMeasurementPoints
 * then drops the DSI and triggered events of circuits that are not wanted. A record refused for
 * its time or reference leaves a code in its list's errorCode, while ProcessEvent still returns
 * true.
 */
#include "pq2pqdif/src/cpp/PQEventWren.h"

#include "pq2pqdif/src/cpp/PqAssert.h"
#include "pq2pqdif/src/cpp/PqConfig.h"
#include "pq2pqdif/src/cpp/PqTime.h"

#include "OrvCommon/Exceptions.h"
#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/DateTime.h"
#include "com/util/Format.h"
#include "com/util/Trace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

namespace HarlVontar {

namespace {

const char* const kSource = "PQEventWren";
// Offsets at or beyond this many seconds no longer fit in 32-bit milliseconds.
constexpr double kLongestSeconds = 2147483.0;

uint16_t UShortAt(const Convert& c, const uint8_t* record, int offset)
{
    return c.ToUShort(LoadUShort(record + offset));
}

uint32_t LongAt(const Convert& c, const uint8_t* record, int offset)
{
    return c.ToLong(LoadLong(record + offset));
}

// The time of a record in seconds since 1970 with its milliseconds.
double RecordTime(const Convert& c, const uint8_t* record)
{
    // The seconds go through a signed 32-bit value, so a field with its top bit set counts as a
    // time before 1970.
    const int32_t s = static_cast<int32_t>(LongAt(c, record, 8));
    const uint16_t ms = static_cast<uint16_t>(c.ToShort(static_cast<int16_t>(LoadUShort(record + 14))));
    return SecondsWithMs(s, ms);
}

// The type is the 16-bit field at +2; ProcessEvent dispatches on it before anything else in the
// record is read.
uint16_t TypeOf(const Convert& c, const uint8_t* record)
{
    return UShortAt(c, record, 2);
}

// Clearing the whole array and copying at most one character less than its size keeps the text
// terminated; strncpy alone adds no terminator when the name fills the space. A longer name is
// cut.
void CopyName(char (&target)[vtq_EVENT_TEXT_SIZE], const std::string& name)
{
    std::memset(target, 0, sizeof target);
    std::strncpy(target, name.c_str(), vtq_EVENT_TEXT_SIZE - 1);
}

void SetSource(vtq_Event_t& event, const char* source)
{
    std::memset(event.TriggerModuleName, 0, sizeof event.TriggerModuleName);
    std::strncpy(event.TriggerModuleName, source, sizeof event.TriggerModuleName - 1);
}

} // namespace

// With root set, the stored number is a square and its root is returned: 52900 gives 230. Zero,
// negative and NaN inputs all fail the f > 0 test and give 0, so the caller never gets a NaN from
// the root.
float ReadWrenFloat(const Convert& converter, const uint8_t* bytes, bool root)
{
    const float f = ConvertFloat(converter, bytes);
    if (!root)
        return f;
    return f > 0.0f ? std::sqrt(f) : 0.0f;
}

// Writes one block per attached record, numbered from 0 in order of arrival. Sub-recorders are
// stored from 0 and shown from 1: the pair (2, 57) gives "OrvRecord= 57" and "SubOrv= 3". An empty
// list gives an empty text.
std::string RecordInfoText(const std::vector<std::pair<uint8_t, uint32_t>>& recordInfos)
{
    std::ostringstream text;
    for (size_t k = 0; k < recordInfos.size(); ++k) {
        text << "[ORV_RECORD_INFO " << k << "]\n"
             << "OrvRecord= " << recordInfos[k].second << "\n"
             << "SubOrv= " << unsigned(recordInfos[k].first) + 1 << "\n";
    }
    return text.str();
}

// ---------------------------------------------------------------------------
// Event classes

TEventWrenItem::TEventWrenItem(const uint8_t*, uint8_t card, uint16_t type, uint32_t number, double bias)
    : cardNumber(card), eventNumber(number), eventType(type), biasDays(bias)
{}

// Accepts sub-recorders 0 to 5. A higher number is ignored without a sign to the caller, and the
// list's AddRecordInfo still reports the record as attached.
void TEventWrenItem::AddRecordInfo(uint8_t subRecorder, uint32_t recordNumber)
{
    if (subRecorder <= 5)
        recordInfos.emplace_back(subRecorder, recordNumber);
}

// Converts seconds since 1970 to a date counted in days. The bias is already in days: a time bias
// of 60 minutes arrives here as 60 / 1440 = 0.0417.
double TEventWrenItem::EventDate() const
{
    return pq::kDate1970 + eventTime / 86400.0 + biasDays;
}

// The event keeps the address of the converter for the points that follow, so the converter has to
// outlive it.
TDsiEventWren::TDsiEventWren(const Convert& c, const uint8_t* record, uint8_t card, uint16_t type,
                             uint32_t number, double bias)
    : TEventWrenItem(record, card, type, number, bias), converter(&c)
{
    // The start itself is point 0, at offset 0. offsets and values run in parallel, and AddPoint
    // has to extend both. The values are floats held as their 32-bit patterns, hence the memcpy
    // instead of a numeric conversion.
    offsets.assign(1, 0);
    float v = ReadWrenFloat(c, record + 16, true);
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    values.assign(1, bits);
}

// Stores the reciprocal of the reference, so that a value can be scaled by multiplying. A stored
// 52900 gives 230 and a factor of 1/230. The factor has to lie above 0 and not above 1: a
// reference of zero or below 1 is refused (0.5 would give 2), the factor becomes 0 and AddEvent
// discards the event.
bool TDsiEventWren::SetReference(const uint8_t* bytes)
{
    float r = ReadWrenFloat(*converter, bytes, true);
    if (r > 0.0f)
        r = 1.0f / r;
    if (!(r > 0.0f) || r > 1.0f) {
        referenceFactor = 0.0f;
        return false;
    }
    referenceFactor = r;
    return true;
}

// t must not lie before the start, because a negative difference cannot be converted to an
// unsigned offset; UpdateEvent checks this first.
void TDsiEventWren::AddPoint(const uint8_t* bytes, double t)
{
    const float v = ReadWrenFloat(*converter, bytes, true);
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    values.push_back(bits);
    const double d = t - eventTime;
    // Offsets are whole milliseconds with the fraction cut: 0.0126 s becomes 12. A point too late
    // for the 32-bit range gets offset 0, but its value is kept so that both arrays stay the same
    // length.
    offsets.push_back(d >= kLongestSeconds ? 0u : static_cast<uint32_t>(d * 1000.0));
}

// The level is stored as a square of a ratio and kept in percent: 0.81 gives 0.9 and then 90.
void TDsiEventWren::SetLevel(const uint8_t* bytes)
{
    level = ReadWrenFloat(*converter, bytes, true) * 100.0f;
}

int TDsiEventWren::End(double t)
{
    // An end in the same millisecond as the start leaves durationMs 0: the
    // event is ended all the same.
    if (complete)
        return 1;
    // complete, not a nonzero durationMs, is what marks an event as ended; GetEventInfo and
    // UpdateEvent both rely on it.
    complete = true;
    const double d = t - eventTime;
    // A duration that does not fit is pinned to the largest signed 32-bit value and flagged.
    // GetEventInfo checks the flag and then reports no duration, so the pinned number is not taken
    // for a measured one.
    if (d >= kLongestSeconds) {
        durationMs = 2147483647u;
        durationOverflow = 1;
    } else {
        // Adding 0.5 rounds to the nearest millisecond: 0.0126 s becomes 13.
        durationMs = static_cast<uint32_t>(d * 1000.0 + 0.5);
    }
    return 0;
}

void TDsiEventWren::GetEventInfo(vtq_Event_t& event) const
{
    event.StartDate = EventDate();
    // A running event has no duration yet, and one too long to count has
    // none either: both are described at their start.
    event.HasDuration = complete && !durationOverflow;
    // With a known duration, StartDate is moved to the end of the event, duration / 86400 being
    // its length in days. An event that starts at noon and lasts 43.2 s is dated 0.0005 days
    // later.
    if (event.HasDuration) {
        event.Duration = durationMs * 0.001;
        event.StartDate += event.Duration / 86400.0;
    }
    event.HasMagnitude = 1;
    event.Magnitude = level;
    event.TriggerThreshold = referenceFactor;
    event.Text = RecordInfoText(recordInfos);
    event.ValueA = 2;
    // The type is that of the record that created the event, except that a type 104 update changes
    // it to 104. An ordinary end does not change it, so 101 and 103 appear here when an end found
    // no start and was listed by itself.
    switch (eventType) {
    case 100:
    case 101:
        event.DisturbanceCategory = ID_CATEGORY_WREN_DSI_1;
        event.TriggerType = 1;
        break;
    case 102:
    case 103:
        event.DisturbanceCategory = ID_CATEGORY_WREN_DSI_2;
        event.TriggerType = 2;
        break;
    default:
        event.DisturbanceCategory = ID_CATEGORY_WREN_DSI_3;
        event.TriggerType = 1;
        break;
    }
    SetSource(event, "EN50160");
    // 3 stands for an ended event and 2 for one still running; an event too long to count is ended
    // too, although it has no duration.
    event.ValueB = complete ? 3 : 2;
}

void TDsiEventWren::GetFeature(EventFeature& feature) const
{
    feature = EventFeature();
    feature.quantityCode = eventType <= 101 ? 122 : eventType <= 103 ? 123 : 124;
    feature.phaseCode = channel != nullptr ? channel->GetSeriesPhase() : 0;
    feature.unitCode = 6;
    // Taken as a fraction of a day, like the dates in this code, this is 10 ms.
    feature.sampleInterval = 1.0 / 8640000.0;
    feature.kindCode = 0;
}

// An event without a channel answers 0xFFFF, so KeepCircuits removes it unless that very number is
// asked for.
uint16_t TDsiEventWren::GetCircuit() const
{
    return channel != nullptr ? channel->GetCircuit() : 0xFFFF;
}

TDeviceEventWren::TDeviceEventWren(const Convert& c, const uint8_t* record, uint8_t card, uint16_t type,
                                   uint32_t number, double bias)
    : TEventWrenItem(record, card, type, number, bias), converter(&c)
{
    // Types 200 and 201 bring their duration along, seconds at +16 and signed milliseconds at +22,
    // and are complete at once. For types 203 to 205 the same field at +22 is the channel number,
    // so the type has to be known before it is read.
    if (type == 200 || type == 201) {
        const int32_t s = static_cast<int32_t>(LongAt(c, record, 16));
        const int16_t ms = static_cast<int16_t>(UShortAt(c, record, 22));
        // Byte 28 tells the two kinds of inactivity apart: zero turns the event into type 202,
        // which does not occur as a record type in ProcessEvent. Code that handles 201 after this
        // point has to handle 202 as well.
        duration = SecondsWithSignedMs(s, ms);
        if (type == 201 && record[28] == 0)
            eventType = 202;
        complete = true;
    } else if (type >= 203 && type <= 205) {
        channelNumber = UShortAt(c, record, 22);
        // A channel start has no end to wait for. A failure (203) stays open until RestoreChannel
        // gives it a duration.
        if (type == 205)
            complete = true;
    }
}

void TDeviceEventWren::SetDuration(double seconds)
{
    duration = seconds;
    complete = true;
}

void TDeviceEventWren::GetEventInfo(vtq_Event_t& event) const
{
    event.StartDate = EventDate();
    event.HasDuration = complete;
    if (complete) {
        event.Duration = duration;
        // The event is dated at its end. For types 201 and 202 this undoes the subtraction in
        // AddEvent: a record at 1000 s with 300 s of inactivity has eventTime 700 and is dated at
        // 1000 again.
        event.StartDate += duration / 86400.0;
        event.ValueB = 3;
    } else {
        // This value and the 3 above last for types 203 and 204; the cases for 200, 201, 202 and
        // 205 below overwrite ValueB with 1.
        event.ValueB = 2;
    }
    event.HasMagnitude = 0;
    event.Magnitude = 0.0;
    event.TriggerThreshold = 0.0;
    event.Text.clear();
    event.HasExtraValues = 1;
    event.ExtraValues[0] = static_cast<float>(duration);
    event.ExtraValues[1] = 0.0f;
    event.ExtraValues[2] = 0.0f;
    event.HasTexts = 1;
    std::memset(event.Texts, 0, sizeof event.Texts);
    // A channel event whose channel is not in the configuration is named
    // with an empty text.
    std::string name;
    if (eventType >= 203 && eventType <= 205 && channel != nullptr)
        name = channel->GetPhysicalChannel().name;
    const std::string text = com::util::FormatDuration(duration);
    switch (eventType) {
    case 200:
        event.ValueA = 1;
        event.ValueB = 1;
        event.DisturbanceCategory = ID_CATEGORY_WREN_CLOCK;
        event.Text = "Clock Resynch :" + text;
        break;
    case 201:
        event.ValueA = 3;
        event.ValueB = 1;
        event.DisturbanceCategory = ID_CATEGORY_WREN_POWERDOWN;
        event.Text = "Duration of inactivity from power down " + text;
        break;
    case 202:
        event.ValueA = 2;
        event.ValueB = 1;
        event.DisturbanceCategory = ID_CATEGORY_WREN_IDLE;
        event.Text = "Duration of inactivity from idle " + text;
        break;
    case 203:
        event.ValueA = 3;
        event.DisturbanceCategory = ID_CATEGORY_WREN_CHANNEL;
        event.Text = "Channel " + name + " Failure during " + text;
        break;
    case 204:
        event.ValueA = 2;
        event.DisturbanceCategory = ID_CATEGORY_WREN_CHANNEL;
        event.Text = "Channel " + name + " Restored";
        break;
    case 205:
        event.ValueA = 1;
        event.ValueB = 1;
        event.DisturbanceCategory = ID_CATEGORY_WREN_CHANNEL;
        event.Text = "Channel " + name + " Start";
        break;
    default: break;
    }
    if (eventType >= 203 && eventType <= 205)
        CopyName(event.Texts[0], name);
    SetSource(event, "DEVICE");
}

void TDeviceEventWren::GetFeature(EventFeature& feature) const
{
    feature = EventFeature();
    feature.quantityCode = 1;
    feature.phaseCode = 9999;
    feature.unitCode = 1;
}

TTriggeredEventWren::TTriggeredEventWren(const Convert& c, const uint8_t* record, uint8_t card, uint16_t type,
                                         uint32_t number, double bias)
    : TEventWrenItem(record, card, type, number, bias), converter(&c)
{
    // Both numbers start from the same field, held a hundredfold. GetEventInfo takes the factor
    // out again for frequency and RMS channels.
    threshold = triggerValue = ReadWrenFloat(c, record + 16, false) * 100.0f;
}

void TTriggeredEventWren::SetDuration(double seconds)
{
    duration = seconds;
    complete = true;
}

void TTriggeredEventWren::GetEventInfo(vtq_Event_t& event) const
{
    event.StartDate = EventDate();
    // Unlike the other two classes, StartDate is not moved by the duration: the event that gets
    // one is the stop, whose own time is already the end.
    event.HasDuration = complete;
    if (complete)
        event.Duration = duration;
    event.HasMagnitude = 0;
    double v = triggerValue;
    double second = threshold;
    // Frequency and RMS values lose the factor 100 from the constructor, while other quantities
    // keep it, so that 0.08 is shown as 8. For RMS, gain and offset apply before the division, so
    // the offset counts in hundredths: 2.3 is held as 230, and with gain 10 and offset 5 it
    // becomes (2300 + 5) x 0.01 = 23.05. Without a channel the values stay a hundredfold.
    if (channel != nullptr) {
        if (channel->GetQuantityType() == TPqChannel::IDQ_FREQUENCY) {
            v *= 0.01;
            second *= 0.01;
        } else if (channel->GetQuantityType() == TPqChannel::IDQ_RMS) {
            v = (v * channel->GetGain() + channel->GetOffset()) * 0.01;
            second = (second * channel->GetGain() + channel->GetOffset()) * 0.01;
        }
    }
    event.TriggerThreshold = second;
    event.HasExtraValues = 1;
    event.ExtraValues[0] = static_cast<float>(v);
    event.ExtraValues[1] = 0.0f;
    event.ExtraValues[2] = 0.0f;
    event.Text =
        "Value when event has trigged :" + com::util::ToString(v, 4) + "\n" + RecordInfoText(recordInfos);
    SetSource(event, "EN50160");
    event.ValueA = 2;
    event.DisturbanceCategory = ID_CATEGORY_WREN_TRIGGER;
    // Types 0 and 1 are starts (ValueB 2), 2 and 3 their stops (ValueB 3). TriggerType pairs 0
    // with 2 and 1 with 3. Type 300 falls to the default, which also replaces the source and
    // category set above.
    switch (eventType) {
    case 0:
        event.TriggerType = 1;
        event.ValueB = 2;
        break;
    case 1:
        event.TriggerType = 2;
        event.ValueB = 2;
        break;
    case 2:
        event.TriggerType = 1;
        event.ValueB = 3;
        break;
    case 3:
        event.TriggerType = 2;
        event.ValueB = 3;
        break;
    default:
        event.DisturbanceCategory = ID_CATEGORY_WREN_TRIGGER_OTHER;
        event.TriggerType = 2;
        event.ValueB = 1;
        SetSource(event, "OTHERS");
        break;
    }
}

void TTriggeredEventWren::GetFeature(EventFeature& feature) const
{
    feature = EventFeature();
    // Quantity, phase and unit all come from the channel; without one the feature keeps its
    // default values.
    if (channel == nullptr)
        return;
    feature.quantityCode = channel->GetQuantityId();
    feature.phaseCode = channel->GetSeriesPhase();
    switch (channel->GetQuantityType()) {
    case TPqChannel::IDQ_RMS:
        feature.unitCode = channel->GetChannelType() == VOLTAGE   ? 3
                           : channel->GetChannelType() == CURRENT ? 5
                                                                  : 0;
        break;
    case TPqChannel::IDQ_HARM:
    case TPqChannel::IDQ_IHARM: feature.unitCode = 6; break;
    default: feature.unitCode = channel->GetSeriesUnit(); break;
    }
    // As a fraction of a day this is 0.2 s.
    feature.sampleInterval = 1.0 / 432000.0;
    feature.kindCode = 4;
}

uint16_t TTriggeredEventWren::GetCircuit() const
{
    return channel != nullptr ? channel->GetCircuit() : 0xFFFF;
}

// ---------------------------------------------------------------------------
// Lists

TEventListWren::TEventListWren(int kind, int32_t timeBias, const Convert& converter)
    : m_Kind(kind), m_TimeBias(timeBias), m_Converter(converter)
{}

// Gives the position of the latest event with this card and number that passes the test, or -1.
// The index lists positions in ascending order, so walking it backwards meets the newest first.
// This matters when a number occurs more than once on a card.
template <class Test>
int TEventListWren::Newest(uint32_t number, uint8_t card, Test test) const
{
    const auto found = m_ByNumber.find(std::make_pair(card, number));
    if (found == m_ByNumber.end())
        return -1;
    for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
        if (test(*m_Events[*it]))
            return static_cast<int>(*it);
    }
    return -1;
}

void TEventListWren::Append(std::unique_ptr<TEventWrenItem> event)
{
    // The index entry comes first: size() is still the position the event is about to take, and
    // the pointer is empty once it has been moved.
    m_ByNumber[std::make_pair(event->cardNumber, event->eventNumber)].push_back(m_Events.size());
    m_Events.push_back(std::move(event));
}

// Needed after every removal, because the positions behind the removed event shift down. Going
// through the list from the front keeps each position list ascending, as Newest expects.
void TEventListWren::Rebuild()
{
    m_ByNumber.clear();
    for (size_t i = 0; i < m_Events.size(); ++i)
        m_ByNumber[std::make_pair(m_Events[i]->cardNumber, m_Events[i]->eventNumber)].push_back(i);
}

// Returns the position of the new event, or -1 if the record was refused. A time that cannot be
// turned into a date sets errorCode 4 and an unusable reference sets 3; a DSI record of card 255
// is just traced. The position holds until the next removal, so AttachChannel should follow
// directly.
int TEventListWren::AddEvent(const uint8_t* record, uint8_t cardNumber)
{
    const int32_t s = static_cast<int32_t>(LongAt(m_Converter, record, 8));
    double date = 0.0;
    if (!SecondsToDate(s, date, 0)) {
        errorCode = 4;
        return -1;
    }
    const uint16_t type =
        static_cast<uint16_t>(m_Converter.ToShort(static_cast<int16_t>(LoadUShort(record + 2))));
    const uint32_t number = LongAt(m_Converter, record, 4);
    const double bias = m_TimeBias / 1440.0;
    const double t = RecordTime(m_Converter, record);
    if (m_Kind == IDQ_DEVICETYPE) {
        std::unique_ptr<TDeviceEventWren> e(
            new TDeviceEventWren(m_Converter, record, cardNumber, type, number, bias));
        e->eventTime = t;
        // Tests the event's type, not the record's, since the constructor may have turned 201 into
        // 202. The duration it has read is needed here, so the time is set after construction.
        if (e->eventType == 201 || e->eventType == 202)
            e->eventTime = t - e->duration; // the inactivity ended at the record's time
        Append(std::move(e));
    } else if (m_Kind == IDQ_TRIGGERTYPE) {
        std::unique_ptr<TTriggeredEventWren> e(
            new TTriggeredEventWren(m_Converter, record, cardNumber, type, number, bias));
        e->eventTime = t;
        if (type == IDQ_EVENT_TRIGGER_STOP_LOW || type == IDQ_EVENT_TRIGGER_STOP_HIGH) {
            // A stop closes the newest open start of its number and card.
            const uint16_t start = type == IDQ_EVENT_TRIGGER_STOP_LOW ? 0 : 1;
            const int at =
                Newest(number, cardNumber, [start](const TEventWrenItem& x) { return x.eventType == start; });
            // The stop is listed as an event of its own and carries the duration, while the entry
            // of the start is left as it is. A start at 100.0 s and a stop at 102.5 s give 2.5 s.
            // A stop without a start is listed without a duration.
            if (at >= 0)
                e->SetDuration(t - m_Events[static_cast<size_t>(at)]->eventTime);
        }
        Append(std::move(e));
    } else {
        if (cardNumber == 0xFF) {
            CORVANE_TRACE('E') << "DSI event " << number << " of PQ card 255 dropped";
            return -1;
        }
        std::unique_ptr<TDsiEventWren> e(
            new TDsiEventWren(m_Converter, record, cardNumber, type, number, bias));
        e->eventTime = t;
        if (!e->SetReference(record + 24)) {
            errorCode = 3;
            return -1;
        }
        Append(std::move(e));
    }
    return static_cast<int>(m_Events.size() - 1);
}

bool TEventListWren::AddRecordInfo(int kind, const uint8_t* record, uint8_t cardNumber)
{
    const uint32_t number = LongAt(m_Converter, record, 4);
    int at;
    if (kind == IDQ_DSITYPE) {
        at = Newest(number, cardNumber, [](const TEventWrenItem&) { return true; });
    } else {
        // A stop shares card and number with its start, so types 2 and 3 are passed over and the
        // record is attached to the event that began it.
        at = Newest(number, cardNumber, [](const TEventWrenItem& x) {
            return x.eventType == 0 || x.eventType == 1 || x.eventType == 300;
        });
    }
    if (at < 0)
        return false;
    m_Events[static_cast<size_t>(at)]->AddRecordInfo(record[22], LongAt(m_Converter, record, 16));
    return true;
}

// Expects the position just returned by AddEvent and the same record. A device event whose channel
// is not found stays in the list without one; a DSI or triggered event is removed and an exception
// is thrown, which ProcessEvent passes on to its caller.
void TEventListWren::AttachChannel(int position, uint8_t cardNumber, const uint8_t* record,
                                   TPqConfig& configuration)
{
    PQ_ASSERT_TEXT(position >= 0 && size_t(position) < m_Events.size(), "nIndex>=0", kSource);
    TEventWrenItem& event = *m_Events[static_cast<size_t>(position)];
    if (m_Kind == IDQ_DEVICETYPE) {
        const uint16_t type = TypeOf(m_Converter, record);
        if (type < 203 || type > 205)
            return;
        const uint16_t wanted = UShortAt(m_Converter, record, 22);
        const TPqChannel* found = nullptr;
        for (const TPqChannel* c : configuration.GetChannels()) {
            // The loop does not stop at a match, so the last channel with this input wins.
            if (static_cast<uint16_t>(c->GetInputOfCard(cardNumber)) == wanted)
                found = c;
        }
        event.channel = found;
        return;
    }
    const uint16_t sensor = LoadUShort(record);
    TPqChannel* channel = nullptr;
    try {
        channel = configuration.GetChannelOfCalcQuantity(sensor, cardNumber);
    } catch (const EOrv32LogException&) {
        channel = nullptr; // the configuration has traced what it missed
    }
    if (channel != nullptr) {
        event.channel = channel;
        return;
    }
    // The event cannot be described without its channel: it leaves the list.
    m_Events.erase(m_Events.begin() + position);
    // From here on the reference event no longer refers to a living object and position may denote
    // another event. The index is put right before the throw, so the list stays usable for a
    // caller that catches it.
    Rebuild();
    if (m_Kind == IDQ_DSITYPE) {
        CORVANE_TRACE('E') << "Couldn't find channel for SensorId=" << sensor
                           << " and PQ Card number=" << unsigned(cardNumber);
        throw EOrv32LogException(0, 55153, 1323);
    }
    CORVANE_TRACE('E') << "Couldn't find channel for Sensor Id=" << sensor
                       << " and PQ Card number=" << unsigned(cardNumber);
    throw EOrv32LogException(0, 55154, 1323);
}

// Returns how many events were removed. An empty list of circuits removes all of them. Positions
// handed out earlier are no longer valid afterwards.
size_t TEventListWren::KeepCircuits(const std::vector<int>& circuits)
{
    const std::set<int> wanted(circuits.begin(), circuits.end());
    const size_t before = m_Events.size();
    m_Events.erase(std::remove_if(m_Events.begin(), m_Events.end(),
                                  [&wanted](const std::unique_ptr<TEventWrenItem>& e) {
                                      return wanted.count(e->GetCircuit()) == 0;
                                  }),
                   m_Events.end());
    Rebuild();
    return before - m_Events.size();
}

TDsiEventWrenList::TDsiEventWrenList(int32_t timeBias, const Convert& converter)
    : TEventListWren(IDQ_DSITYPE, timeBias, converter)
{}

// Returns 0 when the record was applied, 6 when no event has its card and number, and -1 when it
// was refused: errorCode 2 for a time before the start, 1 for a second end. Both checks come
// before AddPoint, so a refused record leaves the event untouched.
int TDsiEventWrenList::UpdateEvent(const uint8_t* record, uint8_t cardNumber)
{
    const uint32_t number = LongAt(m_Converter, record, 4);
    const int at = Newest(number, cardNumber, [](const TEventWrenItem&) { return true; });
    if (at < 0)
        return 6;
    // The cast holds because AddEvent puts nothing but TDsiEventWren objects into a list of this
    // kind.
    TDsiEventWren& event = static_cast<TDsiEventWren&>(*m_Events[static_cast<size_t>(at)]);
    const double t = SecondsWithMs(static_cast<int32_t>(LongAt(m_Converter, record, 8)),
                                   UShortAt(m_Converter, record, 14));
    if (t < event.eventTime) {
        errorCode = 2;
        return -1;
    }
    const uint16_t type = TypeOf(m_Converter, record);
    const bool end = type == 101 || type == 103;
    // A second end leaves the event as its first end made it.
    if (end && event.complete) {
        errorCode = 1;
        return -1;
    }
    // An end adds its value as the last point as well, and after that sets level and duration.
    // Type 105 adds a point and nothing more.
    event.AddPoint(record + 16, t);
    if (type == 104)
        event.eventType = 104;
    if (end) {
        event.SetLevel(record + 20);
        event.End(t);
    }
    return 0;
}

TDeviceEventWrenList::TDeviceEventWrenList(int32_t timeBias, const Convert& converter)
    : TEventListWren(IDQ_DEVICETYPE, timeBias, converter)
{}

int TDeviceEventWrenList::RestoreChannel(const uint8_t* record)
{
    // Device events are never taken out, so the failures seen so far stay
    // where they were indexed.
    for (; m_Indexed < m_Events.size(); ++m_Indexed) {
        const TDeviceEventWren& e = static_cast<const TDeviceEventWren&>(*m_Events[m_Indexed]);
        if (e.eventType == IDQ_EVENT_CHANNEL_FAILURE)
            m_Failures[e.channelNumber].push_back(m_Indexed);
    }
    // The restoration is not listed when a failure of its channel is known: it gives that failure
    // its duration, so one at 500 s restored at 530 s lasts 30 s. With no failure the result is 6,
    // and ProcessEvent lists the restoration as an event.
    const auto found = m_Failures.find(UShortAt(m_Converter, record, 22));
    if (found == m_Failures.end())
        return 6;
    TDeviceEventWren& e = static_cast<TDeviceEventWren&>(*m_Events[found->second.back()]);
    const double t = SecondsWithMs(static_cast<int32_t>(LongAt(m_Converter, record, 8)),
                                   UShortAt(m_Converter, record, 14));
    e.SetDuration(t - e.eventTime);
    return 0;
}

TTriggeredEventWrenList::TTriggeredEventWrenList(int32_t timeBias, const Convert& converter)
    : TEventListWren(IDQ_TRIGGERTYPE, timeBias, converter)
{}

// The converter has to exist before the three lists, which are all constructed with a reference to
// it.
TPQEventsWrenLists::TPQEventsWrenLists(int32_t timeBias)
    : TPQEventsLists(timeBias), m_Converter(new ConvertWren), m_Dsi(timeBias, *m_Converter),
      m_Device(timeBias, *m_Converter), m_Trigger(timeBias, *m_Converter)
{}

TPQEventsWrenLists::~TPQEventsWrenLists() = default;

// The frequency is not used for these events; the call is accepted and reports success.
bool TPQEventsWrenLists::SetNetFrequency(double)
{
    return true;
}

// Gives the first nonzero code in the order DSI, device, triggered. Reading does not clear it, and
// an error in an earlier list hides one in a later list.
int32_t TPQEventsWrenLists::GetErrorCode()
{
    if (m_Dsi.errorCode != 0)
        return m_Dsi.errorCode;
    if (m_Device.errorCode != 0)
        return m_Device.errorCode;
    return m_Trigger.errorCode;
}

int32_t TPQEventsWrenLists::GetEventCount()
{
    return static_cast<int32_t>(m_Dsi.Count() + m_Device.Count() + m_Trigger.Count());
}

// One index runs over the three lists in turn. With 3 DSI and 2 device events, index 4 becomes 1
// after subtracting 3 and is the second device event. Adding or removing a DSI event shifts the
// indexes of everything behind it.
const TEventWrenItem& TPQEventsWrenLists::EventAt(int index) const
{
    PQ_ASSERT_TEXT(index >= 0, "nIndex>=0", kSource);
    size_t i = static_cast<size_t>(index);
    if (i < m_Dsi.Count())
        return m_Dsi.At(i);
    i -= m_Dsi.Count();
    if (i < m_Device.Count())
        return m_Device.At(i);
    i -= m_Device.Count();
    PQ_ASSERT_TEXT(i < m_Trigger.Count(), "false", kSource);
    return m_Trigger.At(i);
}

void TPQEventsWrenLists::GetEventInfo(vtq_Event_t& event, int index)
{
    EventAt(index).GetEventInfo(event);
}

void TPQEventsWrenLists::GetEventFeatures(EventFeature* features, const TMpInfo& mpInfo, int32_t* mpIndexes,
                                          int count)
{
    const int NbEvent = GetEventCount();
    const int nEvents = count;
    // features and mpIndexes are filled in step with EventAt, one entry per event, so the caller
    // has to size both by GetEventCount after the last change to the lists.
    PQ_ASSERT_TEXT(NbEvent == nEvents, "NbEvent==(nEvents)", kSource);
    for (int i = 0; i < count; ++i) {
        const TEventWrenItem& e = EventAt(i);
        e.GetFeature(features[i]);
        mpIndexes[i] = mpInfo.GetMPIndex(e.GetCircuit());
    }
}

void TPQEventsWrenLists::KeepMeasurementPoints(int count, const vtq_MeasurementPoint_t* points)
{
    std::vector<int> circuits;
    for (int i = 0; i < count; ++i) {
        if (points[i].Name.empty())
            continue;
        std::istringstream in(points[i].Name);
        std::string word;
        int number = 0;
        // A name without a number after its first word names no circuit.
        if (in >> word >> number)
            circuits.push_back(number);
    }
    // Device events belong to no measurement point and stay. If no point names a circuit, both of
    // these lists end up empty.
    m_Dsi.KeepCircuits(circuits);
    m_Trigger.KeepCircuits(circuits);
}

// Returns false for an unsupported type alone; a record that was refused still gives true, and its
// reason has to be fetched with GetErrorCode. The block date and the event flag are not used, as
// each record carries its full time.
bool TPQEventsWrenLists::ProcessEvent(const uint8_t* record, TPqConfig& configuration, double,
                                      uint8_t cardNumber, bool*)
{
    const uint16_t type = TypeOf(*m_Converter, record);
    switch (type) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 300: {
        const int at = m_Trigger.AddEvent(record, cardNumber);
        if (at >= 0)
            m_Trigger.AttachChannel(at, cardNumber, record, configuration);
        return true;
    }
    case 100:
    case 102: {
        const int at = m_Dsi.AddEvent(record, cardNumber);
        if (at >= 0)
            m_Dsi.AttachChannel(at, cardNumber, record, configuration);
        return true;
    }
    case 101:
    case 103:
    case 104:
    case 105:
        // Only the answer 6, no event to update, lets the record open an event of its own. A
        // refused record (-1) must not be added, or a second end would appear as a new event.
        if (m_Dsi.UpdateEvent(record, cardNumber) == 6) {
            const int at = m_Dsi.AddEvent(record, cardNumber);
            if (at >= 0)
                m_Dsi.AttachChannel(at, cardNumber, record, configuration);
        }
        return true;
    case 200:
    case 201:
    case 203:
    case 205: {
        const int at = m_Device.AddEvent(record, cardNumber);
        if (at >= 0)
            m_Device.AttachChannel(at, cardNumber, record, configuration);
        return true;
    }
    case 204:
        if (m_Device.RestoreChannel(record) == 6) {
            const int at = m_Device.AddEvent(record, cardNumber);
            if (at >= 0)
                m_Device.AttachChannel(at, cardNumber, record, configuration);
        }
        return true;
    case IDQ_EVENT_RECORD_INFO:
        // The DSI list is asked first, and the triggered list gets the record if no DSI event has
        // that card and number. If neither has one, the record is dropped and the result is still
        // true.
        if (!m_Dsi.AddRecordInfo(IDQ_DSITYPE, record, cardNumber))
            m_Trigger.AddRecordInfo(IDQ_TRIGGERTYPE, record, cardNumber);
        return true;
    default: CORVANE_TRACE('E') << "Unsupported event type:" << type; return false;
    }
}

} // namespace HarlVontar
