// The PQ events of a Kite recorder: the decoder of the 32-byte event
// records, the six event classes, and the lists that consolidate them.
//
// Record (16-bit fields little-endian, 32-bit fields as two little-endian
// words, the more significant first; read through ConvertKite):
//   STD 0-3       +0 u16 calculated-quantity id, +4 u32 unique number, +8 u32
//                 time s, +12 u16 CQ id, +14 u16 ms, +16 f32 level crossed,
//                 +20 f32 minimum/maximum, +28 u16 order (high) / TI (low)
//   DSI 100-105   +0 u16 channel id, +4 u32 unique number, +8 u32 time s,
//                 +12 u16 phase-to-neutral reference id, +14 u16 ms,
//                 +16 f32 level (starts) or u32 duration s (ends),
//                 +20 f32 depth, +24 f32 reference voltage
//   device 200, 201, 203-206  +8 u32 time s, +14 u16 ms, +16 u32 duration s,
//                 +20 u16 time-shift kind (206) or channel id, +22 u16
//                 duration ms
//   record information 210    +4 u32 end s, +8 u32 start s, +12 u16 start ms,
//                 +14 u16 end ms, +16 u32 record number, +22 u16 sub-recorder
//   RVC 300, 310  +0 u16 channel id, +8 u32 time s, +14 u16 ms, +16 f32 value
//   0xFFFF        the end mark of a card's records
//
// Usage (through the TPQEventsLists interface, see PqEvents.h):
//   HarlVontar::TPQEventsKiteLists lists(biasMinutes);
//   lists.ProcessEvent(record, kiteConfig, dayDate, card, &endFlag);
//   lists.KeepMeasurementPoints(n, points);   // consolidates, attaches records
//   for (int i = 0; i < lists.GetEventCount(); ++i) lists.GetEventInfo(ev, i);
// Event order after consolidation: device and RVC events in arrival order,
// then DSI events, then STD events, each sorted by (card, unique number).
#pragma once

#include "pq2pqdif/src/cpp/Convert.h"
#include "pq2pqdif/src/cpp/PqConfig.h"
#include "pq2pqdif/src/cpp/PqEventsLists.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TPqChannelKite;
class TPqConfigKite;

namespace HarlVontar {

// 25569 + seconds / 86400 + milliseconds / 86400000; no bias.
double ToEventDate(uint32_t seconds, uint16_t milliseconds);
// floor(value / step + 0.5) x step, in single precision.
float RoundToStep(double value, double step);
// Seconds of the measuring interval of a TI code (0.2 for an unknown one).
double TiSeconds(uint8_t ti);
// "MM/DD/YYYY hh:mm:ss.zzz" of a date.
std::string FormatEventDate(double date);

class TOrvRecordEventKite;
typedef std::vector<std::unique_ptr<TOrvRecordEventKite>> TRecordList;

class TEventItemKite {
public:
    TEventItemKite(const uint8_t* record, TPqConfig* configuration, double dayDate, uint8_t cardNumber,
                   const Convert* converter);
    TEventItemKite(const TEventItemKite&) = delete;
    TEventItemKite& operator=(const TEventItemKite&) = delete;
    virtual ~TEventItemKite() = default;

    virtual uint16_t GetCircuit() const = 0;
    virtual void GetEventInfo(vtq_Event_t& event) const = 0;
    virtual EventFeature GetEventFeature() const = 0;
    virtual double GetStartTime() const = 0;
    virtual double GetEndTime() const = 0;

    // The text of the attached record-information events.
    std::string DescribeRecords() const;
    // Attaches the record at a position of the lists' record list.
    void AttachRecord(const TRecordList* list, size_t position);

    const Convert* converter;
    uint16_t type;
    uint8_t raw[32]{};
    TPqConfig* configuration;
    double dayDate;
    std::set<size_t> records;
    uint8_t cardNumber;

protected:
    uint16_t U16(int offset) const;
    uint32_t U32(int offset) const;
    float F32(int offset) const;

private:
    const TRecordList* m_RecordList = nullptr;
};

class TSTDEventKite : public TEventItemKite {
public:
    TSTDEventKite(const uint8_t* record, TPqConfig* configuration, double dayDate, uint8_t cardNumber,
                  const Convert* converter);
    uint16_t GetCircuit() const override;
    void GetEventInfo(vtq_Event_t& event) const override;
    EventFeature GetEventFeature() const override;
    double GetStartTime() const override;
    double GetEndTime() const override;
    // 0 merged, 1 already complete, 6 not the partner.
    int Merge(const TSTDEventKite& other);

    uint16_t sensorId;
    uint32_t uniqueEventNumber;
    uint32_t timeSec;
    uint16_t cqId;
    uint16_t timeMs;
    float levelCrossed = 0.0f;
    float minMax = 0.0f;
    uint8_t order;
    uint8_t ti;
    bool complete = false;
    double duration = 0.0;
    TPqChannelKite* channel = nullptr;
};

class TDSIEventKite : public TEventItemKite {
public:
    TDSIEventKite(const uint8_t* record, TPqConfig* configuration, double dayDate, uint8_t cardNumber,
                  const Convert* converter);
    uint16_t GetCircuit() const override;
    void GetEventInfo(vtq_Event_t& event) const override;
    EventFeature GetEventFeature() const override;
    double GetStartTime() const override;
    double GetEndTime() const override;
    int Merge(const TDSIEventKite& other);

    uint16_t sensorId;
    uint32_t uniqueEventNumber;
    uint32_t timeSec;
    uint16_t timeMs;
    float levelCrossed = 0.0f;
    bool hasLevel = false; // end records carry a duration where starts carry the level
    float depth = 0.0f;
    float referenceVoltage = 0.0f;
    int32_t phaseIndex = 0;
    std::unique_ptr<TPhysicalChannel> physicalChannel;
    bool complete = false;
    double duration = 0.0;
    TPqChannelKite* pqChannel = nullptr;
    uint16_t referenceSensorId;
};

class TDeviceEventKite : public TEventItemKite {
public:
    TDeviceEventKite(const uint8_t* record, TPqConfig* configuration, double dayDate, uint8_t cardNumber,
                     const Convert* converter);
    uint16_t GetCircuit() const override { return 0; }
    void GetEventInfo(vtq_Event_t& event) const override;
    EventFeature GetEventFeature() const override;
    double GetStartTime() const override;
    double GetEndTime() const override;
    double Duration() const { return durationSec + durationMs / 1000.0; }

    uint32_t timeSec;
    uint16_t timeMs;
    uint32_t durationSec;
    uint16_t durationMs;
    uint16_t channelId = 0;
    uint16_t timeShiftKind = 0;
    bool hasDuration;
    std::unique_ptr<TPhysicalChannel> physicalChannel;
};

class TOrvRecordEventKite : public TEventItemKite {
public:
    TOrvRecordEventKite(const uint8_t* record, TPqConfig* configuration, double dayDate, uint8_t cardNumber,
                        const Convert* converter);
    uint16_t GetCircuit() const override { return 0; }
    void GetEventInfo(vtq_Event_t&) const override {}
    EventFeature GetEventFeature() const override { return EventFeature(); }
    double GetStartTime() const override;
    double GetEndTime() const override;
    std::string DescribeRecord() const;

    uint32_t startSec;
    uint32_t endSec;
    uint16_t startMs;
    uint16_t endMs;
    uint32_t recordNumber;
    uint16_t subRecorderId;
    // The sub-recorder's name and index, looked up while the configuration
    // set is open (the events are described after it has been closed).
    std::string subOrvName;
    int32_t subOrvIndex = -1;
};

class TRVCEventKite : public TEventItemKite {
public:
    TRVCEventKite(const uint8_t* record, TPqConfig* configuration, double dayDate, uint8_t cardNumber,
                  const Convert* converter, float scale = 1.0f);
    uint16_t GetCircuit() const override;
    void GetEventInfo(vtq_Event_t& event) const override;
    EventFeature GetEventFeature() const override;
    double GetStartTime() const override;
    double GetEndTime() const override;

    uint16_t sensorId;
    uint32_t timeSec;
    uint16_t timeMs;
    float value;
    std::unique_ptr<TPhysicalChannel> physicalChannel;
};

// The variant of type 310: its value is the float x 100.
class TRVCBrekkaEventKite : public TRVCEventKite {
public:
    TRVCBrekkaEventKite(const uint8_t* record, TPqConfig* configuration, double dayDate, uint8_t cardNumber,
                        const Convert* converter);
};

// A new event of the record's type, or none (end mark: endFlag set; an
// unsupported type or a record that cannot be decoded: traced).
std::unique_ptr<TEventItemKite> DecodeKiteEvent(const Convert* converter, const uint8_t* record,
                                                TPqConfigKite* configuration, double dayDate,
                                                uint8_t cardNumber, bool& endFlag);

class TPQEventsKiteLists : public TPQEventsLists {
public:
    explicit TPQEventsKiteLists(int32_t timeBias);
    ~TPQEventsKiteLists() override;

    void KeepMeasurementPoints(int count, const vtq_MeasurementPoint_t* points) override;
    void GetEventInfo(vtq_Event_t& event, int index) override;
    void GetEventFeatures(EventFeature* features, const TMpInfo& mpInfo, int32_t* mpIndexes,
                          int count) override;
    // Consolidates what arrived since the last call; the first nonzero merge
    // result stays.
    int32_t GetErrorCode() override;
    bool SetNetFrequency(double frequency) override;
    bool ProcessEvent(const uint8_t* record, TPqConfig& configuration, double blockDate, uint8_t cardNumber,
                      bool* eventFlag) override;
    int32_t GetEventCount() override;

    void ConsolidateEvents();
    void AttachRecords();
    // The circuit a measurement-point text names ("Circuit 3": 3; an empty
    // text: 0); false for a text without a number after its first word.
    static bool CircuitOfText(const std::string& text, int& circuit);

    const TEventItemKite& EventAt(int index) const;
    const TRecordList& Records() const { return m_Records; }

private:
    template <class Family>
    int ConsolidateFamily();

    ConvertKite m_Converter;
    const Convert* m_pConverter;
    std::vector<std::unique_ptr<TEventItemKite>> m_Events;
    int32_t m_ErrorCode = 0;
    TRecordList m_Records;
    bool m_Unconsolidated = false;
    bool m_Unattached = false;
};

} // namespace HarlVontar
