// The PQ events of a Wren recorder: the 32-byte event records of the PQ
// event file, the event classes they are merged into, and the lists that
// merge them.
//
// Record (every 16-bit and 32-bit field big-endian, read through ConvertWren):
//   +0 u16 sensor id (as stored: the configuration's lookup takes it so)
//   +2 u16 event type   +4 u32 event number   +8 i32 time (s since 1970)
//   +14 u16 milliseconds of the time
//   DSI 100-105:   +16 f32 value, +20 f32 level (ends), +24 f32 reference
//                  (starts)
//   device 200/201: +16 u32 duration s, +22 u16 duration ms (signed),
//                  201: +28 u8 power-down (0: idle, the event becomes 202)
//   device 203-205: +22 u16 channel number
//   trigger 0-3, 300: +16 f32 trigger value
//   record information 210: +16 u32 record number, +22 u8 sub-recorder
//
// Usage (through the TPQEventsLists interface, see PqEvents.h):
//   HarlVontar::TPQEventsWrenLists lists(biasMinutes);
//   lists.ProcessEvent(record, cfg, date, card, &flag);   // per record
//   lists.KeepMeasurementPoints(n, points);
//   for (int i = 0; i < lists.GetEventCount(); ++i) lists.GetEventInfo(ev, i);
// Events are indexed DSI first, then device, then trigger events.
#pragma once

#include "pq2pqdif/src/cpp/Convert.h"
#include "pq2pqdif/src/cpp/PqEventsLists.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TPqChannel;

namespace HarlVontar {

constexpr int IDQ_DEVICETYPE = 1;
constexpr int IDQ_TRIGGERTYPE = 2;
constexpr int IDQ_DSITYPE = 3;
constexpr uint16_t IDQ_EVENT_TRIGGER_STOP_LOW = 2;
constexpr uint16_t IDQ_EVENT_TRIGGER_STOP_HIGH = 3;
constexpr uint16_t IDQ_EVENT_CHANNEL_FAILURE = 203;
constexpr uint16_t IDQ_EVENT_CHANNEL_RESTORE = 204;
constexpr uint16_t IDQ_EVENT_RECORD_INFO = 210;

constexpr int kWrenEventRecordSize = 32;

// The float at `bytes` (four bytes as stored); with root its square root
// when above 0, else 0.
float ReadWrenFloat(const Convert& converter, const uint8_t* bytes, bool root);

// The record-information text of an event's disturbance records.
std::string RecordInfoText(const std::vector<std::pair<uint8_t, uint32_t>>& recordInfos);

class TEventWrenItem {
public:
    TEventWrenItem() = default;
    TEventWrenItem(const uint8_t* record, uint8_t cardNumber, uint16_t eventType, uint32_t eventNumber,
                   double biasDays);
    TEventWrenItem(const TEventWrenItem&) = delete;
    TEventWrenItem& operator=(const TEventWrenItem&) = delete;
    virtual ~TEventWrenItem() = default;

    virtual void GetEventInfo(vtq_Event_t& event) const = 0;
    virtual void GetFeature(EventFeature& feature) const = 0;
    virtual uint16_t GetCircuit() const = 0;

    // Keeps the pair for sub-recorders 0..5; other indexes are ignored.
    void AddRecordInfo(uint8_t subRecorder, uint32_t recordNumber);
    // 25569 + eventTime / 86400 + biasDays.
    double EventDate() const;

    uint8_t cardNumber = 0;
    std::vector<std::pair<uint8_t, uint32_t>> recordInfos;
    bool complete = false;
    uint32_t eventNumber = 0;
    uint16_t eventType = 0;
    double biasDays = 0.0;
    double eventTime = 0.0; // seconds since 1970, milliseconds as the fraction
    const TPqChannel* channel = nullptr;
};

class TDsiEventWren : public TEventWrenItem {
public:
    TDsiEventWren(const Convert& converter, const uint8_t* record, uint8_t cardNumber, uint16_t eventType,
                  uint32_t eventNumber, double biasDays);

    void GetEventInfo(vtq_Event_t& event) const override;
    void GetFeature(EventFeature& feature) const override;
    uint16_t GetCircuit() const override;

    // false (factor 0) unless 1 / sqrt of the float lies in (0, 1].
    bool SetReference(const uint8_t* bytes);
    void AddPoint(const uint8_t* bytes, double t);
    void SetLevel(const uint8_t* bytes);
    // 1 when already ended (nothing changes), else 0.
    int End(double t);

    uint32_t durationOverflow = 0;
    uint32_t durationMs = 0;
    float level = 100.0f;
    float referenceFactor = 0.0f;
    std::vector<uint32_t> offsets; // ms after the start
    std::vector<uint32_t> values;  // float bits
    const Convert* converter;
};

class TDeviceEventWren : public TEventWrenItem {
public:
    TDeviceEventWren(const Convert& converter, const uint8_t* record, uint8_t cardNumber, uint16_t eventType,
                     uint32_t eventNumber, double biasDays);

    void GetEventInfo(vtq_Event_t& event) const override;
    void GetFeature(EventFeature& feature) const override;
    uint16_t GetCircuit() const override { return 0; }
    void SetDuration(double seconds);

    uint16_t channelNumber = 0xFFFF;
    double duration = 0.0;
    const Convert* converter;
};

class TTriggeredEventWren : public TEventWrenItem {
public:
    TTriggeredEventWren(const Convert& converter, const uint8_t* record, uint8_t cardNumber,
                        uint16_t eventType, uint32_t eventNumber, double biasDays);

    void GetEventInfo(vtq_Event_t& event) const override;
    void GetFeature(EventFeature& feature) const override;
    uint16_t GetCircuit() const override;
    void SetDuration(double seconds);

    double duration = 0.0;
    float threshold = 0.0f;
    float triggerValue = 0.0f;
    const Convert* converter;
};

// The events of one kind in arrival order, with the indexes that find the
// partners of a new record without walking the whole list.
class TEventListWren {
public:
    TEventListWren(int kind, int32_t timeBias, const Convert& converter);
    TEventListWren(const TEventListWren&) = delete;
    TEventListWren& operator=(const TEventListWren&) = delete;
    virtual ~TEventListWren() = default;

    // The position of the added event, or -1 when nothing was added.
    int AddEvent(const uint8_t* record, uint8_t cardNumber);
    // true when an event of the list took the record information.
    bool AddRecordInfo(int kind, const uint8_t* record, uint8_t cardNumber);
    // Sets the channel of the event at a position.  A DSI or trigger event
    // without a channel is taken out of the list and the read ends with
    // 55153 / 55154.
    void AttachChannel(int position, uint8_t cardNumber, const uint8_t* record, TPqConfig& configuration);
    // Takes out every DSI or trigger event whose circuit is not in the set.
    size_t KeepCircuits(const std::vector<int>& circuits);

    size_t Count() const { return m_Events.size(); }
    TEventWrenItem& At(size_t i) const { return *m_Events[i]; }

    int32_t errorCode = 0;

protected:
    // The newest event of the number and card that passes the test, or -1.
    template <class Test>
    int Newest(uint32_t number, uint8_t card, Test test) const;
    void Append(std::unique_ptr<TEventWrenItem> event);
    void Rebuild();

    int m_Kind;
    int32_t m_TimeBias;
    const Convert& m_Converter;
    std::vector<std::unique_ptr<TEventWrenItem>> m_Events;
    // (card, event number) -> positions in arrival order.
    std::map<std::pair<uint8_t, uint32_t>, std::vector<size_t>> m_ByNumber;
};

class TDsiEventWrenList : public TEventListWren {
public:
    TDsiEventWrenList(int32_t timeBias, const Convert& converter);
    // 6 when no event of the record exists, 0 when merged, -1 on an error.
    int UpdateEvent(const uint8_t* record, uint8_t cardNumber);
};

class TDeviceEventWrenList : public TEventListWren {
public:
    TDeviceEventWrenList(int32_t timeBias, const Convert& converter);
    // 6 when no channel failure matches, 0 when merged.
    int RestoreChannel(const uint8_t* record);

private:
    // Channel number -> positions of its channel failures.
    std::map<uint16_t, std::vector<size_t>> m_Failures;
    size_t m_Indexed = 0;
};

class TTriggeredEventWrenList : public TEventListWren {
public:
    TTriggeredEventWrenList(int32_t timeBias, const Convert& converter);
};

class TPQEventsWrenLists : public TPQEventsLists {
public:
    explicit TPQEventsWrenLists(int32_t timeBias);
    ~TPQEventsWrenLists() override;

    void KeepMeasurementPoints(int count, const vtq_MeasurementPoint_t* points) override;
    void GetEventInfo(vtq_Event_t& event, int index) override;
    void GetEventFeatures(EventFeature* features, const TMpInfo& mpInfo, int32_t* mpIndexes,
                          int count) override;
    int32_t GetErrorCode() override;
    bool SetNetFrequency(double frequency) override;
    bool ProcessEvent(const uint8_t* record, TPqConfig& configuration, double blockDate, uint8_t cardNumber,
                      bool* eventFlag) override;
    int32_t GetEventCount() override;

    // The event at a global index.
    const TEventWrenItem& EventAt(int index) const;

private:
    std::unique_ptr<ConvertWren> m_Converter;
    TDsiEventWrenList m_Dsi;
    TDeviceEventWrenList m_Device;
    TTriggeredEventWrenList m_Trigger;
};

} // namespace HarlVontar
