/*
 * Decodes a recorder's raw event records into event objects and reports them as vtq_Event_t
 * entries and EventFeature codes. ProcessEvent has DecodeKiteEvent choose the class by record type
 * and appends the result to m_Events. The two flags it sets there postpone the remaining work
 * until a getter needs it: ConsolidateEvents first merges the start and end records of one
 * disturbance, then AttachRecords takes the record information out of m_Events and links it to the
 * events it overlaps in time. Both steps can change the order and number of events, so an index is
 * meaningful only after GetEventCount. Dates are in days, durations in seconds.
 */
#include "pq2pqdif/src/cpp/PQEventKite.h"

#include "pq2pqdif/src/cpp/PQChannelKite.h"
#include "pq2pqdif/src/cpp/PqAssert.h"
#include "pq2pqdif/src/cpp/PqconfigKite.h"
#include "pq2pqdif/src/cpp/QuillsetWrapper.h"

#include "OrvCommon/Exceptions.h"
#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/Base64.h"
#include "com/util/DateTime.h"
#include "com/util/Format.h"
#include "com/util/Trace.h"
#include "platform/vcl/DateTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace HarlVontar {

namespace {

const char* const kSource = "PQEventKite";
// A record that starts within this many days of an event's end still falls
// within the event: the end is a sum of dates and may miss the exact value.
constexpr double kTimeTolerance = 0.0001 / 86400.0;
// 0.2 seconds in days; serves both as the assumed length of an RVC event and as its sample
// interval.
constexpr double kRvcDays = 0.2 / 86400.0;

// The field is cleared first and at most size - 1 characters are copied, so the name always ends
// in a zero and no bytes of an earlier event remain behind it.
void SetSource(vtq_Event_t& event, const char* source)
{
    std::memset(event.TriggerModuleName, 0, sizeof event.TriggerModuleName);
    std::strncpy(event.TriggerModuleName, source, sizeof event.TriggerModuleName - 1);
}

// Copies the 32 bytes of a record for trace output, so the caller's pointer must have at least
// that many readable bytes.
buffer_t Bytes(const uint8_t* record)
{
    return buffer_t(record, record + 32);
}

// Negative input and NaN both fail the comparison and give 0, so a bad stored value never turns
// into a NaN in a level, depth or voltage.
float Root(float f)
{
    return f > 0.0f ? std::sqrt(f) : 0.0f;
}

} // namespace

double ToEventDate(uint32_t seconds, uint16_t milliseconds)
{
    // Dates follow TDateTime, which counts days from 30 December 1899; 25569 is 1 January 1970 on
    // that scale. For example 43200 seconds and 0 milliseconds give 25569.5, noon of that day.
    return 25569.0 + seconds / 86400.0 + milliseconds / 86400000.0;
}

float RoundToStep(double value, double step)
{
    // Rounds to the nearest multiple of step, halves going upwards: 1.23456 with step 0.001
    // becomes 1234.56, then floor(1235.06) = 1235, then 1.235. The step must not be zero.
    return static_cast<float>(std::floor(value / step + 0.5) * step);
}

// Maps the interval code of an STD record to its length in seconds. Codes outside the table, 40
// for instance, give 0.2.
double TiSeconds(uint8_t ti)
{
    switch (ti) {
    case 10: return 0.01;
    case 20:
    case 30: return 0.02;
    case 50: return 1;
    case 60: return 3;
    case 70: return 10;
    case 80: return 600;
    case 90: return 900;
    case 100: return 7200;
    case 110: return 86400;
    case 120: return 60;
    default: return 0.2;
    }
}

std::string FormatEventDate(double date)
{
    unsigned short y, mo, d, h, mi, s, ms;
    System::TDateTime(date).DecodeDate(&y, &mo, &d);
    System::TDateTime(date).DecodeTime(&h, &mi, &s, &ms);
    char text[64];
    // Month comes first and the fields have fixed widths, so date and time down to the second take
    // exactly 19 characters. The time shift texts rely on this when they cut off the milliseconds.
    std::snprintf(text, sizeof text, "%02u/%02u/%04u %02u:%02u:%02u.%03u", mo, d, y, h, mi, s, ms);
    return text;
}

// ---------------------------------------------------------------------------
// Base

TEventItemKite::TEventItemKite(const uint8_t* record, TPqConfig* configuration_, double dayDate_,
                               uint8_t cardNumber_, const Convert* converter_)
    : converter(converter_), configuration(configuration_), dayDate(dayDate_), cardNumber(cardNumber_)
{
    // The event keeps its own copy of the record, so the caller may reuse its buffer afterwards.
    // The copy has to come before the type is read, because U16 reads from raw.
    std::memcpy(raw, record, sizeof raw);
    type = U16(2);
}

uint16_t TEventItemKite::U16(int offset) const
{
    // The offset counts bytes from the start of the record. The derived constructors read their
    // integer fields through this method and U32, so the converter is applied in one place.
    return converter->ToUShort(LoadUShort(raw + offset));
}

uint32_t TEventItemKite::U32(int offset) const
{
    return converter->ToLong(LoadLong(raw + offset));
}

float TEventItemKite::F32(int offset) const
{
    return ConvertFloat(*converter, raw + offset);
}

void TEventItemKite::AttachRecord(const TRecordList* list, size_t position)
{
    // Records are remembered by position in the list, not by address, so the list may grow later.
    // The list itself must outlive the event, and positions in it must not shift.
    m_RecordList = list;
    records.insert(position);
}

std::string TEventItemKite::DescribeRecords() const
{
    std::string text;
    // An event to which no record was ever attached has no list and gives an empty text.
    if (m_RecordList == nullptr)
        return text;
    // The number in the heading counts the records of this event from 0; it is not the position in
    // the shared list.
    size_t k = 0;
    for (size_t position : records) {
        text += "[ORV_RECORD_INFO " + com::util::ToString(static_cast<int>(k)) + "]\n" +
                (*m_RecordList)[position]->DescribeRecord();
        ++k;
    }
    return text;
}

// ---------------------------------------------------------------------------
// STD

TSTDEventKite::TSTDEventKite(const uint8_t* record, TPqConfig* cfg, double day, uint8_t card,
                             const Convert* c)
    : TEventItemKite(record, cfg, day, card, c)
{
    sensorId = U16(0);
    uniqueEventNumber = U32(4);
    timeSec = U32(8);
    cqId = U16(12);
    timeMs = U16(14);
    // One word carries two values: the high byte is the order, the low byte the interval code.
    // 0x0250 gives order 2 and code 80, which TiSeconds turns into 600 seconds.
    const uint16_t word = U16(28);
    order = static_cast<uint8_t>(word >> 8);
    ti = static_cast<uint8_t>(word & 0xFF);
    // The pointer is not owned, and later calls such as GetCircuit and GetEventFeature still use
    // it, so the channel must stay alive as long as the event. A channel of another class also
    // ends up null here.
    channel = dynamic_cast<TPqChannelKite*>(cfg->GetChannelOfCalcQuantity(sensorId, card));
    CORVANE_TRACE('D') << "STDEvent: SensorId = " << sensorId;
    CORVANE_TRACE('D') << "STDEvent: UniqueEventNumber = " << uniqueEventNumber;
    CORVANE_TRACE('D') << "STDEvent: CQId = " << cqId;
    CORVANE_TRACE('D') << "STDEvent: EventTimeSec = " << timeSec;
    CORVANE_TRACE('D') << "STDEvent: EventTimeMs = " << timeMs;
    CORVANE_TRACE('D') << "STDEvent: Order = " << unsigned(order);
    CORVANE_TRACE('D') << "STDEvent: TI = " << unsigned(ti);
    CORVANE_TRACE('D') << "STDEvent: IsComplete = " << complete;
    if (channel == nullptr) {
        CORVANE_TRACE('X') << "Physical channel not found for sensor id :" << sensorId;
        // Without a channel there is no gain or offset to scale the values with. The exception
        // ends in DecodeKiteEvent, which drops the record.
        throw EOrv32LogException(1, 55601, 101);
    }
    // Raw values become engineering values as raw x gain + offset, rounded to four decimals. With
    // gain 2 and offset 1, a raw 0.5 gives 2.0.
    levelCrossed = RoundToStep(double(F32(16)) * channel->GetGain() + channel->GetOffset(), 0.0001);
    minMax = RoundToStep(double(F32(20)) * channel->GetGain() + channel->GetOffset(), 0.0001);
    CORVANE_TRACE('D') << "STDEvent: LevelCrossed = " << levelCrossed;
    CORVANE_TRACE('D') << "STDEvent: MinMax = " << minMax;
}

// Joins the other half of the same disturbance into this event, whichever half arrived first.
// Returns 0 on success, 6 when sensor or quantity differ and 1 when this event already has both
// halves; on an error nothing is changed.
int TSTDEventKite::Merge(const TSTDEventKite& other)
{
    const TSTDEventKite* event = &other;
    PQ_ASSERT_TEXT(uniqueEventNumber == event->uniqueEventNumber,
                   "UniqueEventNumber==event->UniqueEventNumber", kSource);
    // ConsolidateFamily already groups by sensor, so from there only a differing cqId can lead to
    // this error.
    if (other.sensorId != sensorId || other.cqId != cqId) {
        CORVANE_TRACE('E') << "event not found: receive a event with sensorId and CQId =" << other.sensorId
                           << ", " << other.cqId
                           << " to consolidate event with sensorId and CQId=" << sensorId << ", " << cqId;
        return 6;
    }
    if (complete) {
        CORVANE_TRACE('E') << "event already closed: receive a event type =" << other.type
                           << " for Unique event number=" << uniqueEventNumber;
        return 1;
    }
    // Both times are taken in seconds before timeSec and timeMs are overwritten below. With the
    // start at 100 s and the end at 103.5 s, either branch gives a duration of 3.5.
    const double mine = ToEventDate(timeSec, timeMs) * 86400.0;
    const double theirs = ToEventDate(other.timeSec, other.timeMs) * 86400.0;
    if (other.type <= 1) {
        // The start came second: the event starts at the start's time.
        levelCrossed = other.levelCrossed;
        // This event was built from the end record, so its type and minMax already are those of
        // the end and stay as they are.
        duration = mine - theirs;
        timeSec = other.timeSec;
        timeMs = other.timeMs;
    } else {
        minMax = other.minMax;
        duration = theirs - mine;
        // Taking over the end's type is what makes GetEventInfo report the merged event as an end.
        // The start's time and crossed level are kept.
        type = other.type;
    }
    complete = true;
    return 0;
}

double TSTDEventKite::GetStartTime() const
{
    return ToEventDate(timeSec, timeMs);
}

double TSTDEventKite::GetEndTime() const
{
    // The duration is in seconds and the date in days, hence the division.
    return GetStartTime() + duration / 86400.0;
}

uint16_t TSTDEventKite::GetCircuit() const
{
    TPqChannelKite* ChannelPtr = channel;
    PQ_ASSERT(ChannelPtr, kSource);
    return ChannelPtr->GetCircuit();
}

void TSTDEventKite::GetEventInfo(vtq_Event_t& event) const
{
    PQ_ASSERT_TEXT(type <= 3, "false", kSource);
    event.StartDate = GetStartTime();
    // After a merge the stored time is that of the start, and the type is that of the end. The
    // duration is therefore added so that the reported date is the moment the event ended: start
    // 10:00:00 and 5 seconds give 10:00:05.
    if (type >= 2)
        event.StartDate += duration / 86400.0;
    event.HasDuration = complete;
    // Duration is written only for a merged event; otherwise the caller's field keeps its content
    // and HasDuration tells that it does not count.
    if (complete)
        event.Duration = duration;
    event.HasMagnitude = 1;
    event.Magnitude = minMax;
    event.TriggerThreshold = levelCrossed;
    // The lower type of each pair, 0 for a start and 2 for an end, gives trigger type 1; types 1
    // and 3 give 2.
    event.TriggerType = (type == 0 || type == 2) ? 1 : 2;
    event.Text = "Value when event has trigged :" + com::util::ToString(double(levelCrossed), 4) + "\n" +
                 DescribeRecords();
    event.HasExtraValues = 1;
    event.ExtraValues[0] = minMax;
    event.ExtraValues[1] = 0.0f;
    event.ExtraValues[2] = 0.0f;
    event.ValueA = 2;
    event.ValueB = type <= 1 ? 2 : 3;
    event.DisturbanceCategory = ID_CATEGORY_STD;
    SetSource(event, "EN50160");
}

EventFeature TSTDEventKite::GetEventFeature() const
{
    EventFeature f;
    PQ_ASSERT(channel, kSource);
    f.quantityCode = channel->GetQuantityId();
    f.phaseCode = channel->GetSeriesPhase();
    // For this range of quantity codes phases 1 to 3 are replaced in place by the line-to-line
    // codes 5 to 7. The return value is not needed here.
    if (f.quantityCode >= 4017 && f.quantityCode <= 4042)
        channel->ToLineToLinePhase(&f.phaseCode);
    const PqChannelType kind = channel->GetChannelType();
    // RMS and interharmonic quantities take a fixed unit by channel kind. Harmonics do so only for
    // voltage; whatever is left uses the unit of the channel's series.
    switch (channel->GetQuantityType()) {
    case TPqChannel::IDQ_RMS:
    case TPqChannel::IDQ_IHARM:
    case TPqChannel::IDQ_IHARM_MAX: f.unitCode = kind == VOLTAGE ? 3 : kind == CURRENT ? 5 : 0; break;
    case TPqChannel::IDQ_HARM:
    case TPqChannel::IDQ_HARM_MAX: f.unitCode = kind == VOLTAGE ? 6 : channel->GetSeriesUnit(); break;
    default: f.unitCode = channel->GetSeriesUnit(); break;
    }
    // The interval is passed on in days, like the dates: code 80 gives 600 / 86400.
    f.sampleInterval = TiSeconds(ti) / 86400.0;
    f.kindCode = 4;
    return f;
}

// ---------------------------------------------------------------------------
// DSI

TDSIEventKite::TDSIEventKite(const uint8_t* record, TPqConfig* cfg, double day, uint8_t card,
                             const Convert* c)
    : TEventItemKite(record, cfg, day, card, c)
{
    sensorId = U16(0);
    uniqueEventNumber = U32(4);
    timeSec = U32(8);
    referenceSensorId = U16(12);
    timeMs = U16(14);
    // Odd types are ends and even types are starts, in the pairs 100/101, 102/103 and 104/105.
    const bool end = type == 101 || type == 103 || type == 105;
    // Bytes 16-19 are the level of a start and the duration of an end.
    duration = end ? double(U32(16)) : 0.0;
    // The sensor is looked up as a physical channel first and as a calculated quantity only if
    // that fails. So pqChannel is set only while physicalChannel is empty, and the other methods
    // test them in that order.
    physicalChannel = cfg->GetPhysicalChannelOfId(sensorId);
    if (!physicalChannel)
        pqChannel = dynamic_cast<TPqChannelKite*>(cfg->GetChannelOfCalcQuantity(sensorId, card));
    CORVANE_TRACE('D') << "DSIEvent: SensorId = " << sensorId;
    CORVANE_TRACE('D') << "DSIEvent: UniqueEventNumber = " << uniqueEventNumber;
    CORVANE_TRACE('D') << "DSIEvent: EventTime = " << System::TDateTime(ToEventDate(timeSec, timeMs));
    CORVANE_TRACE('D') << "DSIEvent: EventTimeSec = " << timeSec;
    CORVANE_TRACE('D') << "DSIEvent: EventTimeMs = " << timeMs;
    CORVANE_TRACE('D') << "DSIEvent: DurationInSec = " << duration;
    CORVANE_TRACE('D') << "DSIEvent: SensorIdPhNIdent = " << referenceSensorId;
    // From here on exactly one of the two channels is present, which the scaling below depends on.
    if (!physicalChannel && pqChannel == nullptr)
        throw EOrv32LogException(1, 55603, 101);
    if (!end) {
        // The stored value is a squared ratio, so its root times 100 is a percentage: 0.81 gives
        // 90. The flag records that a level exists, because an end record has none.
        levelCrossed = 100.0f * Root(F32(16));
        hasLevel = true;
    }
    double v;
    if (physicalChannel) {
        // The reference is also stored squared. Its root is scaled with full scale and offset of
        // the physical channel, or with gain and offset of the PQ channel in the other branch.
        v = double(Root(F32(24))) * physicalChannel->fullScale + physicalChannel->offset;
        if (sensorId == referenceSensorId)
            v = v * 56.0 / 97.0;
        phaseIndex = physicalChannel->index;
    } else {
        v = double(Root(F32(24))) * pqChannel->GetGain() + pqChannel->GetOffset();
        CORVANE_TRACE('D') << "DSIEvent: VoltageRef = " << v;
        // The factor 56/97 is about 0.5773, so 400 becomes roughly 230.93. It is applied after the
        // offset has been added.
        v = v * 56.0 / 97.0;
        phaseIndex = pqChannel->GetPhase();
    }
    referenceVoltage = RoundToStep(v, 0.001);
    // Same conversion as for the level, rounded to three decimals: a stored 0.25 gives a depth of
    // 50.
    depth = RoundToStep(100.0 * Root(F32(20)), 0.001);
    CORVANE_TRACE('D') << "DSIEvent: LevelCrossed = " << levelCrossed;
    CORVANE_TRACE('D') << "DSIEvent: VoltageRef = " << referenceVoltage;
    CORVANE_TRACE('D') << "DSIEvent: Depth = " << depth;
    CORVANE_TRACE('D') << "DSIEvent: IsComplete = " << complete;
}

// Works like the STD merge, with the same return codes, but compares only the sensor. The caller
// has to have matched the card and the unique number beforehand.
int TDSIEventKite::Merge(const TDSIEventKite& other)
{
    const TDSIEventKite* event = &other;
    PQ_ASSERT_TEXT(uniqueEventNumber == event->uniqueEventNumber,
                   "UniqueEventNumber==event->UniqueEventNumber", kSource);
    if (other.sensorId != sensorId) {
        CORVANE_TRACE('D') << "event not found: receive a event with sensorId=" << other.sensorId
                           << " to consolidate event with sensorId =" << sensorId;
        return 6;
    }
    if (complete) {
        CORVANE_TRACE('D') << "event already closed: receive a event type =" << other.type
                           << " for Unique event number=" << uniqueEventNumber;
        return 1;
    }
    if (other.type < 100 || other.type > 105)
        return 0;
    const double mine = ToEventDate(timeSec, timeMs) * 86400.0;
    const double theirs = ToEventDate(other.timeSec, other.timeMs) * 86400.0;
    if (other.type == 100 || other.type == 102 || other.type == 104) {
        // The start came second: the event starts at the start's time.
        levelCrossed = other.levelCrossed;
        // The flag must travel with the level; otherwise GetEventInfo would leave out the
        // threshold of an end that has found its start. The depth stays that of the end record.
        hasLevel = other.hasLevel;
        duration = mine - theirs;
        timeSec = other.timeSec;
        timeMs = other.timeMs;
    } else {
        depth = other.depth;
        // Replaces the duration by the difference of the two time stamps, so a duration stored in
        // the end record is not used once the event is merged.
        duration = theirs - mine;
        type = other.type;
    }
    complete = true;
    return 0;
}

double TDSIEventKite::GetStartTime() const
{
    return ToEventDate(timeSec, timeMs);
}

double TDSIEventKite::GetEndTime() const
{
    return GetStartTime() + duration / 86400.0;
}

uint16_t TDSIEventKite::GetCircuit() const
{
    if (physicalChannel)
        return static_cast<uint16_t>(physicalChannel->circuitId);
    if (pqChannel != nullptr)
        return pqChannel->GetCircuit();
    // Not reached after a successful construction, since the constructor throws when both channels
    // are missing.
    return 0xFFFF;
}

void TDSIEventKite::GetEventInfo(vtq_Event_t& event) const
{
    PQ_ASSERT_TEXT(type >= 100 && type <= 105, "false", kSource);
    const bool end = type == 101 || type == 103 || type == 105;
    event.StartDate = GetStartTime();
    if (end)
        event.StartDate += duration / 86400.0;
    event.HasDuration = complete;
    if (complete)
        event.Duration = duration;
    event.HasMagnitude = 1;
    event.Magnitude = depth;
    // An end whose start never came has no level crossed.
    if (hasLevel)
        event.TriggerThreshold = levelCrossed;
    // Only the pair 102/103 gives trigger type 2; the other two pairs give 1.
    event.TriggerType = (type == 102 || type == 103) ? 2 : 1;
    event.Text = DescribeRecords();
    event.HasExtraValues = 0;
    // A sensor that is its own reference is marked with -101, one measured against another sensor
    // with -100.
    event.ExtraValues[0] = sensorId == referenceSensorId ? -101.0f : -100.0f;
    event.ExtraValues[1] = static_cast<float>(phaseIndex);
    event.ExtraValues[2] = referenceVoltage;
    event.ValueA = 2;
    event.ValueB = end ? 3 : 2;
    event.DisturbanceCategory = type <= 101   ? ID_CATEGORY_DSI_100
                                : type <= 103 ? ID_CATEGORY_DSI_102
                                              : ID_CATEGORY_DSI_104;
    SetSource(event, "EN50160");
}

EventFeature TDSIEventKite::GetEventFeature() const
{
    PQ_ASSERT_TEXT(type >= 100 && type <= 105, "false", kSource);
    EventFeature f;
    // The two types of a pair share one quantity code, so a start and its end fall under the same
    // quantity.
    f.quantityCode = type <= 101 ? 122 : type <= 103 ? 123 : 124;
    if (physicalChannel) {
        f.phaseCode = physicalChannel->index;
    } else {
        int32_t p = pqChannel != nullptr ? pqChannel->GetPhase() : 0;
        // Only calculated quantities come here. With its own sensor as reference the phase stays 1
        // to 3 and the reference is marked; otherwise 1 to 3 become 5 to 7, and other phases pass
        // unchanged.
        if (sensorId == referenceSensorId)
            f.reference = -9999.0;
        else if (p >= 1 && p <= 3)
            p += 4;
        f.phaseCode = p;
    }
    f.unitCode = 6;
    f.sampleInterval = 0.01 / 86400.0;
    f.kindCode = 0;
    return f;
}

// ---------------------------------------------------------------------------
// Device

TDeviceEventKite::TDeviceEventKite(const uint8_t* record, TPqConfig* cfg, double day, uint8_t card,
                                   const Convert* c)
    : TEventItemKite(record, cfg, day, card, c)
{
    timeSec = U32(8);
    timeMs = U16(14);
    durationSec = U32(16);
    durationMs = U16(22);
    // The word at byte 20 has two meanings: the kind of time shift for type 206, the channel
    // number for the other device types.
    if (type == 206) {
        timeShiftKind = U16(20);
        CORVANE_TRACE('D') << "TimeShift Event Detected: Type = " << timeShiftKind;
    } else {
        channelId = U16(20);
        CORVANE_TRACE('D') << "DeviceEvent: ChannelId = " << channelId;
    }
    // Channel events, 203 to 205, are not flagged as having a duration, although GetEventInfo
    // still puts it into the extra values.
    hasDuration = type == 200 || type == 201 || type == 206;
    CORVANE_TRACE('D') << "DeviceEvent: EventTimeSec = " << timeSec;
    CORVANE_TRACE('D') << "DeviceEvent: EventTimeMs = " << timeMs;
    CORVANE_TRACE('D') << "DeviceEvent: DurationSec = " << durationSec;
    CORVANE_TRACE('D') << "DeviceEvent: DurationMs = " << durationMs;
    TPqConfig* pPqParams = cfg;
    PQ_ASSERT(pPqParams, kSource);
    if (type >= 203 && type <= 205) {
        TPqConfigKite* kite = dynamic_cast<TPqConfigKite*>(cfg);
        // A configuration of another class cannot build the channel; physicalChannel then stays
        // empty and the event is refused just like one with an unknown channel number.
        if (kite != nullptr)
            physicalChannel = kite->MakePhysicalChannel(channelId);
        if (!physicalChannel) {
            CORVANE_TRACE('E') << "Physical channel not found for id :" << channelId;
            throw EOrv32LogException(1, 55602, 101);
        }
    }
}

double TDeviceEventKite::GetStartTime() const
{
    return ToEventDate(timeSec, timeMs);
}

double TDeviceEventKite::GetEndTime() const
{
    // Uses the stored duration whatever hasDuration says, so this is also the span in which
    // AttachRecords looks for records.
    return GetStartTime() + durationSec / 86400.0 + durationMs / 86400000.0;
}

void TDeviceEventKite::GetEventInfo(vtq_Event_t& event) const
{
    const double start = GetStartTime();
    event.StartDate = start;
    event.HasDuration = hasDuration;
    if (hasDuration)
        event.Duration = Duration();
    event.HasMagnitude = 0;
    event.Magnitude = 0.0;
    event.TriggerThreshold = 0.0;
    event.HasExtraValues = 1;
    // Every device event shows its own duration (channel events too).
    event.ExtraValues[0] = static_cast<float>(Duration());
    event.ExtraValues[1] = 0.0f;
    event.ExtraValues[2] = 0.0f;
    event.HasTexts = 1;
    std::memset(event.Texts, 0, sizeof event.Texts);
    const std::string name = physicalChannel ? physicalChannel->name : std::string();
    // The texts were zeroed above and the copy leaves the last byte alone, so even a name that is
    // too long stays terminated.
    if (type >= 203 && type <= 205)
        std::strncpy(event.Texts[0], name.c_str(), vtq_EVENT_TEXT_SIZE - 1);
    const double days = Duration() / 86400.0;
    switch (type) {
    case 200:
        event.Text = "Clock Resynch :" + com::util::FormatDuration(Duration());
        event.ValueA = 1;
        event.ValueB = 1;
        event.DisturbanceCategory = ID_CATEGORY_CLOCK_RESYNC;
        break;
    case 201:
        // The event is stamped after the restart, so going back by the duration gives the time of
        // the reboot: stamp 12:00:30 with 30 seconds gives 12:00:00.
        event.Text = "Last Device Reboot was at " + FormatEventDate(start - days);
        event.ValueA = 3;
        event.ValueB = 1;
        event.DisturbanceCategory = ID_CATEGORY_REBOOT;
        break;
    case 203:
        event.Text = "Channel " + name + " Failure during " + com::util::FormatDuration(Duration());
        event.ValueA = 3;
        event.ValueB = 3;
        event.DisturbanceCategory = ID_CATEGORY_DEVICE;
        break;
    case 204:
        event.Text = "Channel " + name + " Restored";
        event.ValueA = 2;
        event.ValueB = 3;
        event.DisturbanceCategory = ID_CATEGORY_DEVICE;
        break;
    case 205:
        event.Text = "Channel " + name + " Start";
        event.ValueA = 1;
        event.ValueB = 1;
        event.DisturbanceCategory = ID_CATEGORY_DEVICE;
        break;
    case 206: {
        const char* lead = nullptr;
        // The text names the clock time from before the shift: a forward shift is undone by
        // subtracting its duration, a backward one by adding it.
        double at = start;
        switch (timeShiftKind) {
        case 10:
            lead = "Clock forward shift passed 10 minute boundary - from ";
            at = start - days;
            break;
        case 20:
            lead = "Clock forward shift passed day boundary - from ";
            at = start - days;
            break;
        case 30:
            lead = "Clock backward shift passed 10 minute boundary - from ";
            at = start + days;
            break;
        case 40:
            lead = "Clock backward shift passed day boundary - from ";
            at = start + days;
            break;
        default: break;
        }
        // An unknown shift kind still yields a complete event, only with a fixed text.
        if (lead == nullptr)
            event.Text = "Time shift event not found";
        else
            event.Text = lead + FormatEventDate(at).substr(0, 19) + ".000 (UTC)";
        event.ValueA = 1;
        event.ValueB = 1;
        event.DisturbanceCategory = ID_CATEGORY_DEVICE;
        break;
    }
    default: PQ_ASSERT_TEXT(false, "false", kSource);
    }
    SetSource(event, "DEVICE");
}

EventFeature TDeviceEventKite::GetEventFeature() const
{
    EventFeature f;
    f.quantityCode = 1;
    f.phaseCode = 9999;
    f.unitCode = 1;
    return f;
}

// ---------------------------------------------------------------------------
// Record information

TOrvRecordEventKite::TOrvRecordEventKite(const uint8_t* record, TPqConfig* cfg, double day, uint8_t card,
                                         const Convert* c)
    : TEventItemKite(record, cfg, day, card, c)
{
    // The end seconds come before the start seconds in the record, whereas the milliseconds follow
    // as start, then end. This differs from the layouts of the other classes.
    endSec = U32(4);
    startSec = U32(8);
    startMs = U16(12);
    endMs = U16(14);
    recordNumber = U32(16);
    subRecorderId = U16(22);
    const SubOrv sub(subRecorderId);
    subOrvName = sub.m_strName;
    subOrvIndex = sub.m_nIndex;
}

double TOrvRecordEventKite::GetStartTime() const
{
    return ToEventDate(startSec, startMs);
}

double TOrvRecordEventKite::GetEndTime() const
{
    return ToEventDate(endSec, endMs);
}

// Gives the block that DescribeRecords places under its numbered heading in the text of each event
// this record is attached to.
std::string TOrvRecordEventKite::DescribeRecord() const
{
    std::ostringstream text;
    text << "OrvRecord= " << recordNumber << "\n"
         << "SubOrv : " << subOrvName << " id: " << subOrvIndex << "\n";
    return text.str();
}

// ---------------------------------------------------------------------------
// RVC

TRVCEventKite::TRVCEventKite(const uint8_t* record, TPqConfig* cfg, double day, uint8_t card,
                             const Convert* c, float scale)
    : TEventItemKite(record, cfg, day, card, c)
{
    sensorId = U16(0);
    timeSec = U32(8);
    timeMs = U16(14);
    // The scale is applied before rounding, so three decimals remain in the final unit: with the
    // Brekka scale of 100, a raw 0.03126 gives 3.126.
    value = RoundToStep(double(scale) * F32(16), 0.001);
    physicalChannel = cfg->GetPhysicalChannelOfId(sensorId);
    // The other methods use physicalChannel without testing it, so an object without one must
    // never come into being.
    if (!physicalChannel)
        throw EOrv32LogException(1, 55604, 101);
}

TRVCBrekkaEventKite::TRVCBrekkaEventKite(const uint8_t* record, TPqConfig* cfg, double day, uint8_t card,
                                         const Convert* c)
    : TRVCEventKite(record, cfg, day, card, c, 100.0f)
{}

double TRVCEventKite::GetStartTime() const
{
    return ToEventDate(timeSec, timeMs);
}

double TRVCEventKite::GetEndTime() const
{
    // The record holds no duration, so a fixed 0.2 seconds is assumed. It only widens the span for
    // attaching records; GetEventInfo reports no duration.
    return GetStartTime() + kRvcDays;
}

uint16_t TRVCEventKite::GetCircuit() const
{
    return static_cast<uint16_t>(physicalChannel->circuitId);
}

void TRVCEventKite::GetEventInfo(vtq_Event_t& event) const
{
    event.StartDate = GetStartTime();
    event.HasDuration = 0;
    event.HasMagnitude = 1;
    event.Magnitude = value;
    event.TriggerType = 2;
    event.Text =
        "Value when event has trigged :" + com::util::ToString(double(value), 4) + "\n" + DescribeRecords();
    event.HasExtraValues = 0;
    event.ValueA = 2;
    event.ValueB = 1;
    event.DisturbanceCategory = ID_CATEGORY_RVC;
    SetSource(event, "OTHERS");
}

EventFeature TRVCEventKite::GetEventFeature() const
{
    EventFeature f;
    // Channel kind 2 selects the current codes for quantity and unit; any other kind gets the
    // voltage codes.
    const bool current = physicalChannel->kind == 2;
    f.quantityCode = current ? 399 : 398;
    f.phaseCode = physicalChannel->index;
    f.unitCode = current ? 4 : 2;
    f.sampleInterval = kRvcDays;
    f.kindCode = 4;
    return f;
}

// ---------------------------------------------------------------------------
// Decoder

std::unique_ptr<TEventItemKite> DecodeKiteEvent(const Convert* converter, const uint8_t* record,
                                                TPqConfigKite* configuration, double dayDate,
                                                uint8_t cardNumber, bool& endFlag)
{
    // Read straight from the record, because the class to construct depends on it.
    const uint16_t type = converter->ToUShort(LoadUShort(record + 2));
    CORVANE_TRACE('D') << "New event to decode :type=" << type;
    // Seen as a signed number, the filler value 0xFFFF becomes -1 and can be tested as such below.
    const int16_t code = static_cast<int16_t>(type);
    try {
        std::unique_ptr<TEventItemKite> event;
        const char* trace = nullptr;
        if (code >= 0 && code <= 3) {
            event.reset(new TSTDEventKite(record, configuration, dayDate, cardNumber, converter));
            trace = "STD Event decoded";
        } else if (code >= 100 && code <= 105) {
            event.reset(new TDSIEventKite(record, configuration, dayDate, cardNumber, converter));
            trace = "DSI Event decoded";
        } else if (code == 200 || code == 201 || (code >= 203 && code <= 206)) {
            event.reset(new TDeviceEventKite(record, configuration, dayDate, cardNumber, converter));
            trace = "DEVICE Event decoded";
        } else if (code == 210) {
            event.reset(new TOrvRecordEventKite(record, configuration, dayDate, cardNumber, converter));
            trace = "OrvRecord Event decoded";
        } else if (code == 300) {
            event.reset(new TRVCEventKite(record, configuration, dayDate, cardNumber, converter));
            trace = "RVC Event decoded";
        } else if (code == 310) {
            event.reset(new TRVCBrekkaEventKite(record, configuration, dayDate, cardNumber, converter));
            trace = "RVC Brekka Event decoded";
        } else if (code == -1) {
            CORVANE_TRACE('D') << "Error: Invalid event type detected in native file: 0xFFFF";
            CORVANE_TRACE('D') << "Error: Event Skiped: 0xFFFF";
            // Only the 0xFFFF record sets the flag, and nothing here clears it, so the caller must
            // start with false. Unsupported types and failed decoding also return null but leave
            // it untouched.
            endFlag = true;
            return nullptr;
        } else {
            CORVANE_TRACE('W') << "Unsupported event type:" << type;
            return nullptr;
        }
        CORVANE_TRACE('D') << trace;
        return event;
    } catch (const std::exception& e) {
        // One bad record must not stop the conversion: what a constructor throws is traced and the
        // record is given up by returning null.
        CORVANE_TRACE('X') << "cannot decode event : " << e.what();
    } catch (...) {
        CORVANE_TRACE('X') << "cannot decode event : no additional info";
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Lists

TPQEventsKiteLists::TPQEventsKiteLists(int32_t timeBias)
    : TPQEventsLists(timeBias), m_pConverter(&m_Converter)
{}

TPQEventsKiteLists::~TPQEventsKiteLists() = default;

bool TPQEventsKiteLists::SetNetFrequency(double)
{
    // The frequency is ignored; the event decoding here does not depend on it.
    return true;
}

bool TPQEventsKiteLists::ProcessEvent(const uint8_t* record, TPqConfig& configuration, double blockDate,
                                      uint8_t cardNumber, bool* eventFlag)
{
    CORVANE_TRACE('L') << "Handle event : " << Bytes(record);
    TPqConfigKite* kite = dynamic_cast<TPqConfigKite*>(&configuration);
    PQ_ASSERT(kite, kSource);
    bool endFlag = false;
    std::unique_ptr<TEventItemKite> event =
        DecodeKiteEvent(m_pConverter, record, kite, blockDate, cardNumber, endFlag);
    // Only ever set, never cleared, so the caller initialises its flag. A null pointer means the
    // caller does not want to know.
    if (endFlag && eventFlag != nullptr)
        *eventFlag = true;
    if (event) {
        m_Events.push_back(std::move(event));
        // Each new event makes both steps due again, since it may be the partner of an earlier one
        // or overlap a record already taken out.
        m_Unconsolidated = true;
        m_Unattached = true;
    } else {
        CORVANE_TRACE('E') << "event not handled for day: " << System::TDateTime(blockDate)
                           << " value :" << Bytes(record);
    }
    // Also true for a record that could not be decoded; the trace above is the only sign of it.
    return true;
}

// Pulls the events of one class out of m_Events, merges the partners and appends the result behind
// the rest. Returns the first error of Merge, or 0.
template <class Family>
int TPQEventsKiteLists::ConsolidateFamily()
{
    std::vector<std::unique_ptr<Family>> family;
    std::vector<std::unique_ptr<TEventItemKite>> rest;
    rest.reserve(m_Events.size());
    for (std::unique_ptr<TEventItemKite>& e : m_Events) {
        if (dynamic_cast<Family*>(e.get()) != nullptr)
            family.emplace_back(static_cast<Family*>(e.release()));
        else
            rest.push_back(std::move(e));
    }
    // Partners share the card, the unique number and the sensor, so that no
    // neighbour of another sensor or card can come between them.
    std::stable_sort(family.begin(), family.end(),
                     [](const std::unique_ptr<Family>& a, const std::unique_ptr<Family>& b) {
                         if (a->cardNumber != b->cardNumber)
                             return a->cardNumber < b->cardNumber;
                         if (a->uniqueEventNumber != b->uniqueEventNumber)
                             return a->uniqueEventNumber < b->uniqueEventNumber;
                         return a->sensorId < b->sensorId;
                     });
    int result = 0;
    std::vector<std::unique_ptr<Family>> kept;
    kept.reserve(family.size());
    // After sorting, partners lie next to each other, so comparing with the last kept event is
    // enough. The stable sort keeps records with equal keys in the order they had in m_Events.
    for (std::unique_ptr<Family>& n : family) {
        Family* c = kept.empty() ? nullptr : kept.back().get();
        if (c == nullptr || c->cardNumber != n->cardNumber || c->uniqueEventNumber != n->uniqueEventNumber ||
            c->sensorId != n->sensorId) {
            kept.push_back(std::move(n));
            continue;
        }
        const int r = c->Merge(*n);
        if (r == 0)
            continue; // n is merged into c and destroyed with its pointer
        // A failed merge keeps both records; the later one may pair with
        // a record after it.
        if (result == 0)
            result = r;
        // Take four records with one key: start, end, start, end. The second merges into the
        // first; the third fails with 1 and is kept; the fourth then merges into the third. The
        // result is two events and error 1.
        kept.push_back(std::move(n));
    }
    // The family moves to the end of m_Events in sorted order, so indexes from before are no
    // longer valid.
    m_Events = std::move(rest);
    for (std::unique_ptr<Family>& e : kept)
        m_Events.emplace_back(e.release());
    return result;
}

void TPQEventsKiteLists::ConsolidateEvents()
{
    if (!m_Unconsolidated)
        return;
    // Cleared before the work, so further getter calls return at once until ProcessEvent stores
    // another event.
    m_Unconsolidated = false;
    const int dsi = ConsolidateFamily<TDSIEventKite>();
    const int std = ConsolidateFamily<TSTDEventKite>();
    // The first error found stays until the lists are destroyed.
    if (m_ErrorCode == 0)
        m_ErrorCode = std != 0 ? std : dsi;
}

void TPQEventsKiteLists::AttachRecords()
{
    if (!m_Unattached)
        return;
    // A run caused by new events matches all records against all events again, because m_Records
    // keeps those of earlier runs.
    m_Unattached = false;
    std::vector<std::unique_ptr<TEventItemKite>> rest;
    rest.reserve(m_Events.size());
    for (std::unique_ptr<TEventItemKite>& e : m_Events) {
        if (dynamic_cast<TOrvRecordEventKite*>(e.get()) != nullptr)
            m_Records.emplace_back(static_cast<TOrvRecordEventKite*>(e.release()));
        else
            rest.push_back(std::move(e));
    }
    m_Events = std::move(rest);
    // Records by start time, to find those within an event's span.
    std::vector<std::pair<double, size_t>> starts;
    starts.reserve(m_Records.size());
    for (size_t i = 0; i < m_Records.size(); ++i)
        starts.emplace_back(m_Records[i]->GetStartTime(), i);
    // Sorted by start time, as the binary search below requires; the position in m_Records travels
    // along as the second member.
    std::sort(starts.begin(), starts.end());
    for (std::unique_ptr<TEventItemKite>& e : m_Events) {
        const double a = e->GetStartTime(), b = e->GetEndTime();
        // The end may lie before the start when a merged duration is negative, so the bounds are
        // ordered first and then widened by the tolerance.
        const double low = std::min(a, b) - kTimeTolerance, high = std::max(a, b) + kTimeTolerance;
        // Position 0 is the smallest possible, so a record starting exactly at the lower bound is
        // found too. Only the start of a record counts, not its end.
        auto it = std::lower_bound(starts.begin(), starts.end(), std::make_pair(low, size_t(0)));
        for (; it != starts.end() && it->first <= high; ++it)
            e->AttachRecord(&m_Records, it->second);
    }
}

int32_t TPQEventsKiteLists::GetErrorCode()
{
    // Merging is what finds errors, so it has to run before the code is returned.
    ConsolidateEvents();
    return m_ErrorCode;
}

int32_t TPQEventsKiteLists::GetEventCount()
{
    ConsolidateEvents();
    AttachRecords();
    return static_cast<int32_t>(m_Events.size());
}

const TEventItemKite& TPQEventsKiteLists::EventAt(int index) const
{
    // Does not consolidate or attach by itself; callers must have run GetEventCount before for the
    // index to fit.
    PQ_ASSERT_TEXT(index >= 0 && size_t(index) < m_Events.size(), "nIndex>=0", kSource);
    return *m_Events[static_cast<size_t>(index)];
}

void TPQEventsKiteLists::GetEventInfo(vtq_Event_t& event, int index)
{
    // Called for its effect: events must be merged and records attached before the index is
    // applied and the text is built.
    GetEventCount();
    EventAt(index).GetEventInfo(event);
}

bool TPQEventsKiteLists::CircuitOfText(const std::string& text, int& circuit)
{
    // A point without a name stands for circuit 0.
    if (text.empty()) {
        circuit = 0;
        return true;
    }
    std::istringstream in(text);
    std::string word;
    // The number must be the second word: "Circuit 3" gives 3, while "3" alone is consumed as the
    // word and gives false.
    return static_cast<bool>(in >> word >> circuit);
}

void TPQEventsKiteLists::KeepMeasurementPoints(int count, const vtq_MeasurementPoint_t* points)
{
    ConsolidateEvents();
    // Takes the record information out of m_Events first, so the filter below applies to real
    // events only.
    AttachRecords();
    std::set<int> wanted;
    for (int i = 0; i < count; ++i) {
        int circuit = 0;
        // Names without a readable number add nothing. If no point yields a circuit, or count is
        // 0, the set stays empty and every event is removed.
        if (CircuitOfText(points[i].Name, circuit))
            wanted.insert(circuit);
    }
    const size_t before = m_Events.size();
    // The remaining events keep their order, but their indexes close up, so the count has to be
    // asked for again afterwards.
    m_Events.erase(std::remove_if(m_Events.begin(), m_Events.end(),
                                  [&wanted](const std::unique_ptr<TEventItemKite>& e) {
                                      return wanted.count(e->GetCircuit()) == 0;
                                  }),
                   m_Events.end());
    const size_t removed = before - m_Events.size();
    if (removed > 0)
        CORVANE_TRACE('W') << removed
                           << " events belonging to other circuits than defined in Sorrel were deleted ";
}

void TPQEventsKiteLists::GetEventFeatures(EventFeature* features, const TMpInfo& mpInfo, int32_t* mpIndexes,
                                          int count)
{
    const int NbEvent = count;
    const int nEvents = GetEventCount();
    // Both output arrays are filled by event index, so they must hold count elements and count
    // must be the value GetEventCount gives now, after any filtering.
    PQ_ASSERT_TEXT(NbEvent == nEvents, "NbEvent==nEvents", kSource);
    for (int i = 0; i < count; ++i) {
        const TEventItemKite& e = *m_Events[static_cast<size_t>(i)];
        features[i] = e.GetEventFeature();
        // The measurement point follows from the circuit alone, so events of one circuit share the
        // same index.
        mpIndexes[i] = mpInfo.GetMPIndex(static_cast<uint16_t>(e.GetCircuit()));
    }
}

} // namespace HarlVontar
