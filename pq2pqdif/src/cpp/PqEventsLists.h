// The event lists of the PQ event file: the interface that both recorder
// series implement (Wren: TPQEventsWrenLists, Kite: TPQEventsKiteLists) and
// the feature record of one event.
//
// Calling order:
//   the event file reader   SetNetFrequency once, ProcessEvent per record,
//                           GetErrorCode after each processed day block;
//   the PQDIF event builder KeepMeasurementPoints, GetEventCount,
//                           GetEventInfo for index 0.., GetEventFeatures once
//                           with count = GetEventCount().
// One thread at a time; the lists own their events.
#pragma once

#include "pq2pqdif/src/cpp/MPInfo.h"
#include "pq2pqdif/src/cpp/PqdifRecords.h"

#include <cstdint>

class TPqConfig;

// What the PQDIF event generator needs of one event's quantity.  A field an
// event class does not set is 0.
struct EventFeature {
    int32_t quantityCode = 0;
    int32_t phaseCode = 0; // series phase code, an input index, or 9999
    int32_t unitCode = 0;
    int32_t valueTypeCode = 0;
    double sampleInterval = 0.0; // days
    int32_t kindCode = 0;
    double reference = 0.0;
    double spare = 0.0;
};

class TPQEventsLists {
public:
    explicit TPQEventsLists(int32_t timeBiasMinutes) : m_TimeBias(timeBiasMinutes) {}
    TPQEventsLists(const TPQEventsLists&) = delete;
    TPQEventsLists& operator=(const TPQEventsLists&) = delete;
    virtual ~TPQEventsLists() = default;

    // Keeps only the events of the given measurement points.
    virtual void KeepMeasurementPoints(int count, const HarlVontar::vtq_MeasurementPoint_t* points) = 0;
    // Fills the description of the event at an index (0 .. GetEventCount()-1);
    // fields the event does not know keep what the record holds.
    virtual void GetEventInfo(HarlVontar::vtq_Event_t& event, int index) = 0;
    // One feature and one measurement-point index per event, in index order.
    virtual void GetEventFeatures(EventFeature* features, const TMpInfo& mpInfo, int32_t* mpIndexes,
                                  int count) = 0;
    // 0, or an error code recorded while events were added.
    virtual int32_t GetErrorCode() = 0;
    virtual bool SetNetFrequency(double frequency) = 0;
    // Adds one 32-byte record of a card section; false when its event type is
    // not supported.  eventFlag: the caller's flag, which the lists may raise.
    virtual bool ProcessEvent(const uint8_t* record, TPqConfig& configuration, double blockDate,
                              uint8_t cardNumber, bool* eventFlag) = 0;
    virtual int32_t GetEventCount() = 0;

    int32_t GetTimeBias() const { return m_TimeBias; }

protected:
    int32_t m_TimeBias; // minutes
};
