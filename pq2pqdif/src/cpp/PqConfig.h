// The PQ channel and PQ configuration bases shared by the recorder series.
//
// A TPqConfig owns everything the decoders need to turn the raw PQ data of
// one recorder into values: the byte-order converter of its series, the net
// frequency, the PQ channels (TPqChannel, one measured quantity of one phase
// of one circuit on one PQ card), the circuits with their physical inputs,
// and the three offset maps that place each channel inside the ten-minute,
// statistic and histogram blocks of the periodic file.
//
// Usage (a series configuration):
//   TPqConfigWren cfg(folder);  cfg.ReadConfigurations(...);
//   for (TPqChannel* c : cfg.GetChannels()) {
//       int32_t off = cfg.Get10MinOffsetMap().GetOffset(c);   // -1: none
//       double v = c->GetBlockValue(block, size, off);
//   }
// Channels and maps are built once and only read afterwards, on one thread.
#pragma once

#include "pq2pqdif/src/cpp/Convert.h"
#include "pq2pqdif/src/cpp/PqdifRecords.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct TLogEvent;

// Raised by a channel's extraction when a block holds no value for it (a
// rank outside its group, a field beyond the block); the readers skip that
// channel for that block only.
class EPqNoValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum PqChannelType : int32_t { VOLTAGE = 1, CURRENT = 2, POWER = 3, VOLTAGE_SEQ = 4, CURRENT_SEQ = 5 };

enum PqUnit : int32_t {
    VOLTS = 6,
    AMPS = 7,
    VA = 8,
    WATTS = 9,
    VARS = 10,
    HERTZ = 15,
    PERCENT = 19,
    PERUNIT = 20,
    VARHOURS = 22,
    WATTHOURS = 23
};

// One decoded periodic value.  time: seconds on the date origin (date x
// 86400 + seconds of the day) for ten-minute data.
struct TValueInfo {
    double value = 0.0;
    uint8_t flag = 0;
    double time = 0.0;
};

struct THistoClass {
    float lower = 0.0f;
    float upper = 0.0f;
    uint32_t count = 0;
};

// The histogram of one channel for one day.
struct THisto {
    std::vector<THistoClass> classes;
    double date = 0.0;
};

// How the ten-minute values of a channel are written as a PQDIF series.
struct TSeriesDef {
    int32_t quantityId = 0;
    int32_t phase = 0;
    int32_t unit = 0;
    int32_t storage = 0;
    double interval = 0.0; // days
    int32_t characteristic = 0;
    int32_t reserved[7] = {0, 0, 0, 0, 0, 0, 0};
    double limit = 0.0;
    int32_t mark = 0;
    int32_t reserved2[2] = {0, 0};
};

// The same for the statistic values (shorter record).
struct TStatSeriesDef {
    int32_t quantityId = 0;
    int32_t phase = 0;
    int32_t unit = 0;
    int32_t storage = 0;
    double interval = 0.0; // days
    int32_t characteristic = 0;
    int32_t reserved[4] = {0, 0, 0, 0};
};

// One physical measuring input of a circuit.
struct TPhysicalChannel {
    int16_t circuitId = 0;
    int32_t index = 0; // 0-based within its kind; the key uses index + 1
    int32_t kind = 0;  // 1 or 3 voltage, 2 current
    std::string name;
    float reference = 0.0f;
    float fullScaleValue = 0.0f;
    float fullScale = 1.0f;
    float offset = 0.0f;
    int8_t exponent = 0;
    int32_t extra = 0;
    uint8_t extraByte = 0;
    float ratio = 1.0f;
};

// "VL<n>" for kinds 1 and 3, "IL<n>" for kind 2 (n = index + 1), else "".
std::string MakePhysicalChannelKey(const TPhysicalChannel& channel);

struct TCircuit {
    std::map<std::string, TPhysicalChannel> physicalChannels;
    bool hasPhysicalChannels = false;
    std::list<std::pair<std::string, TPhysicalChannel>> pairs;
    std::string text;

    // Stores a copy under its key, replacing a record of the same key.
    void AddPhysicalChannel(const TPhysicalChannel& channel);
};

// The input of phase index 0..5 of a circuit (VL1..VL3, IL1..IL3); a missing
// one is inserted as a default record.  Idx outside 0..5 asserts.
TPhysicalChannel& GetPhasePhysicalChannel(TCircuit& circuit, int Idx);

class TPqChannel {
public:
    enum PqQuantityType : int32_t {
        IDQ_RMS = 1,
        IDQ_FREQUENCY = 2,
        IDQ_HARM = 3,
        IDQ_IHARM = 4,
        IDQ_THD = 5,
        IDQ_TDD = 6,
        IDQ_SHRT_FLKR = 7,
        IDQ_SIGNAL = 8,
        IDQ_P = 11,
        IDQ_Q = 12,
        IDQ_S = 13,
        IDQ_PF = 14,
        IDQ_QPINTG = 15,
        IDQ_SPOS = 21,
        IDQ_SNEG = 22,
        IDQ_S0 = 23,
        IDQ_S2S1 = 24,
        IDQ_LONG_FLKR = 25,
        IDQ_RMS_MIN = 26,
        IDQ_RMS_MAX = 27,
        IDQ_HARM_MAX = 31,
        IDQ_THD_MAX = 32,
        IDQ_TDD_MAX = 33,
        IDQ_IHARM_MAX = 34,
        IDQ_S2S1_MAX = 35
    };

    // The periodic blocks of both series: a harmonic group holds 51
    // harmonic ranks (0..50) or 50 interharmonic ranks (0..49), a histogram
    // keeps 64 count words per rank, and statistic times count 3 s ticks
    // since midnight.
    static constexpr uint32_t kHarmonicRanks = 51;
    static constexpr uint32_t kInterharmonicRanks = 50;
    static constexpr uint32_t kHistogramClasses = 64;
    static constexpr uint32_t kStatTicksPerDay = 28800;
    // 32-bit float values: P, Q, S and QPINTG.  The power factor is a 16-bit
    // value, in the ten-minute blocks and in the 8-byte statistic records
    // alike.
    static bool IsFloatQuantity(PqQuantityType q)
    {
        return q == IDQ_P || q == IDQ_Q || q == IDQ_S || q == IDQ_QPINTG;
    }

    explicit TPqChannel(const Convert* converter);
    TPqChannel(const TPqChannel&) = delete;
    TPqChannel& operator=(const TPqChannel&) = delete;

    virtual ~TPqChannel();
    virtual TPhysicalChannel GetPhysicalChannel() const = 0;
    virtual uint8_t GetInputOfPhase(uint8_t index) const = 0;
    virtual int32_t GetQuantityId() const = 0;
    virtual TSeriesDef GetTenMinSeriesDef() const = 0;
    virtual TStatSeriesDef GetStatSeriesDef() const = 0;
    virtual int16_t GetInputOfCard(uint8_t card) const = 0;
    // The input number that identifies the channel in a PQ file: a Wren
    // channel's first input when the card is its own (else -1), a Kite
    // channel's stored input number whatever the argument.
    virtual int16_t GetInputNumber(uint8_t card) const = 0;
    // One ten-second value: samples as 16-bit words, size in bytes, byte
    // offset of the samples.
    virtual double GetTenSecondValue(uint8_t index, const int16_t* samples, uint32_t bufferSize,
                                     uint32_t offset) const = 0;
    // The ten-minute value: size in bytes, byte offset from the offset map.
    virtual double GetBlockValue(const int16_t* block, uint32_t bufferSize, uint32_t offset) const = 0;
    virtual double DecodeRaw(const void* raw) const = 0;
    // The histogram classes: block length in 16-bit words.
    virtual bool GetHistogram(THisto& histo, const int16_t* block, uint32_t words, uint32_t offset,
                              double date) const = 0;
    // The statistic pair (minimum, maximum): block length in 16-bit words.
    virtual bool GetStatistic(const int16_t* block, uint32_t words, uint32_t offset, TValueInfo& minimum,
                              TValueInfo& maximum, double date) const = 0;
    virtual double GetValueFactor() const = 0;
    virtual double GetClassFactor() const = 0;
    virtual bool HasTenMinData() const = 0;
    virtual bool HasStatData() const = 0;
    virtual bool HasHistoData() const = 0;
    // The conformity flag of ten-second value `index` (0..59); header: the
    // block's 32-byte header as eight 32-bit words as stored.
    virtual uint8_t GetConformityFlag(uint8_t index, const uint32_t* header) const = 0;
    virtual bool TestFlagMask(uint32_t mask) const;

    const Convert* GetConverter() const { return m_pConverter; }
    const std::string& GetName() const { return m_Name; }
    uint16_t GetCircuit() const { return m_Circuit; }
    uint8_t GetPqCard() const { return m_PqCard; }
    uint8_t GetPhase() const { return m_Phase; }
    PqChannelType GetChannelType() const { return m_ChannelType; }
    PqQuantityType GetQuantityType() const { return m_QuantityType; }
    PqUnit GetUnit() const { return m_Unit; }
    int8_t GetExponent() const { return m_Exponent; }
    uint8_t GetVariant() const { return m_Variant; }
    uint8_t GetHarmonicRank() const { return m_HarmonicRank; }
    int32_t GetLimitLow() const { return m_LimitLow; }
    int32_t GetLimitHigh() const { return m_LimitHigh; }
    float GetLimitLowFloat() const;
    float GetLimitHighFloat() const;
    float GetReference() const { return m_Reference; }
    float GetGain() const { return m_Gain; }
    float GetOffset() const { return m_Offset; }
    float GetFullScale() const { return m_FullScale; }

    void SetName(const std::string& name) { m_Name = name; }
    void SetCircuit(uint16_t circuit) { m_Circuit = circuit; }
    void SetPqCard(uint8_t card) { m_PqCard = card; }
    void SetPhase(uint8_t phase) { m_Phase = phase; }
    void SetChannelType(PqChannelType type) { m_ChannelType = type; }
    void SetQuantityType(PqQuantityType type) { m_QuantityType = type; }
    void SetUnit(PqUnit unit) { m_Unit = unit; }
    void SetReference(float reference) { m_Reference = reference; }
    // The channel's place in its configuration's channel list, set when it
    // joins the list; the order every list written to a file follows.
    void SetPosition(uint32_t position) { m_Position = position; }
    uint32_t GetPosition() const { return m_Position; }
    // Made before every channel made after it: orders channels that are in
    // no list.
    uint64_t GetSerial() const { return m_Serial; }

    // The feature item of the channel's values for the PQDIF export, and
    // the same with the channel's trigger and dead-band settings.
    HarlVontar::vtq_Feature_t GetFeature() const;
    void GetFullFeature(HarlVontar::vtq_FullFeature_t& item) const;

    // The unit and phase codes written with a PQDIF series.
    int32_t GetSeriesUnit() const;
    int32_t GetSeriesPhase() const;

protected:
    // What the quantity identifiers of the two series differ in.
    struct TQuantityIdRules {
        int32_t VoltageHarmonicBase; // the identifier of voltage harmonic rank 0
        int32_t CurrentHarmonicBase; // the identifier of current harmonic rank 0
        // HARM MAX, IHARM MAX, THD MAX, TDD, TDD MAX and S2S1 MAX take the
        // identifier of HARM, IHARM, THD and S2S1.
        bool MaximaAsTheirQuantity;
        bool CurrentFlickerAsserts; // current SHRT_FLKR and LONG_FLKR fail the assertion
        const char* Source;         // the series' source name in assertions
    };
    // The quantity identifier from channel type, quantity type and rank, one
    // table for both series; combinations it does not know give 0 (channel
    // types it does not know, and current frequency or signal, fail the
    // assertion "false" first).
    int32_t QuantityIdOf(const TQuantityIdRules& rules) const;
    // The interval (in days) of the channel's series of ten-minute blocks:
    // 10 s for the frequency, 15 min for QPINTG, 2 h for the long-term
    // flicker, else 10 min.
    double TenMinSeriesInterval() const;
    // Traces the six conformity words of a block header (eight 32-bit words
    // as stored), as the first flag of a block is asked.
    void TraceConformityWords(const uint32_t* header) const;

    const Convert* m_pConverter;
    std::string m_Name;
    uint16_t m_Circuit = 0;
    uint8_t m_PqCard = 0;
    uint8_t m_Phase = 0;
    PqChannelType m_ChannelType = static_cast<PqChannelType>(0);
    PqQuantityType m_QuantityType = static_cast<PqQuantityType>(0);
    PqUnit m_Unit = static_cast<PqUnit>(0);
    int8_t m_Exponent = 0;
    uint8_t m_Variant = 0;
    uint8_t m_HarmonicRank = 0;
    int32_t m_LimitLow = 0;
    int32_t m_LimitHigh = 0;
    float m_Reference = 0.0f;
    float m_Gain = 0.0f;
    float m_Offset = 0.0f;
    float m_FullScale = 0.0f;
    uint32_t m_Position = UINT32_MAX;
    uint64_t m_Serial;
};

// Channels in their configuration's order (then in the order they were
// made), never by address: a map keyed by channel walks them the same way in
// every run, whatever the allocator gave them.
struct TPqChannelOrder {
    bool operator()(const TPqChannel* a, const TPqChannel* b) const
    {
        if (a == nullptr || b == nullptr)
            return a == nullptr && b != nullptr;
        if (a->GetPosition() != b->GetPosition())
            return a->GetPosition() < b->GetPosition();
        return a->GetSerial() < b->GetSerial();
    }
};

template <class Value>
using TPqChannelMap = std::map<const TPqChannel*, Value, TPqChannelOrder>;

// Texts of the enumerations; "unknown enumeration" for a value without one.
std::string ChannelTypeText(const PqChannelType* value);
std::string QuantityTypeText(const TPqChannel::PqQuantityType* value);
std::string UnitText(const PqUnit* value);

// " Name:<name> Channel Type:<type> Quantity Type:<q> Phase :<n> Circuit:<n>
// PQCard:<n> Unit:<unit>", no line end.
std::ostream& operator<<(std::ostream& os, const TPqChannel& channel);

// Channel -> byte offset of its values inside one block kind.
class OffsetMap {
public:
    OffsetMap() = default;
    OffsetMap(const OffsetMap&) = delete;
    OffsetMap& operator=(const OffsetMap&) = delete;
    virtual ~OffsetMap() = default;

    // The offset stored for this very channel (by identity), -1 when none.
    int32_t GetOffset(const TPqChannel* channel) const;
    const TPqChannelMap<uint32_t>& GetOffsets() const { return m_Offsets; }

protected:
    TPqChannelMap<uint32_t> m_Offsets;
};

// The decoded day header of the periodic file.
struct DayDataHeader {
    uint16_t serialNumber = 0;
    int32_t time = 0; // seconds since 1970-01-01
    uint8_t nbCards = 0;
    uint32_t error = 0;
};

// The decoded card header of the periodic file.
struct CardHeader {
    uint8_t cardNumber = 0;
    uint32_t dataLength = 0;
    uint16_t nb10MinBlocks = 0;
};

typedef std::list<TPqChannel*> TPqChannelList;
typedef std::map<int, TCircuit> TCircuitMap;

class TPqConfig {
public:
    explicit TPqConfig(const std::string& folder);
    TPqConfig(const TPqConfig&) = delete;
    TPqConfig& operator=(const TPqConfig&) = delete;

    // Opens the configuration source of a PQ card; the raw configuration
    // header stays valid until CloseConfig.
    virtual const void* OpenConfig(uint8_t card, TLogEvent& event) = 0;
    virtual void CloseConfig() = 0;
    virtual ~TPqConfig();
    virtual TPqChannel* GetChannelOfCalcQuantity(uint16_t number, uint8_t card) = 0;
    // A new record owned by the caller, or none.
    virtual std::unique_ptr<TPhysicalChannel> GetPhysicalChannelOfId(uint16_t id);
    virtual int32_t GetDayHeaderSize() const = 0;
    virtual DayDataHeader DecodeDayHeader(const uint8_t* raw, uint32_t size) const = 0;
    virtual int32_t GetCardHeaderSize() const = 0;
    virtual CardHeader DecodeCardHeader(const uint8_t* raw, uint32_t size) const = 0;
    // The data length and block count of a card header as DecodeCardHeader
    // finds them (the card number is left 0), without tracing or raising;
    // false when the header would be refused or the series cannot tell.
    virtual bool PeekCardHeader(const uint8_t* raw, uint32_t size, CardHeader& header) const;
    // Days added to the recorder's time stamps.
    virtual double GetTimeShift() const;

    bool HasLayoutFlag() const { return lineToLine == 1; }

    const OffsetMap& Get10MinOffsetMap() const;
    const OffsetMap& GetStatOffsetMap() const;
    const OffsetMap& GetHistoOffsetMap() const;
    bool Has10MinOffsetMap() const { return OffsetMap10MinBlockPtr != nullptr; }
    bool HasStatOffsetMap() const { return OffsetMapStatBlockPtr != nullptr; }
    bool HasHistoOffsetMap() const { return OffsetMapHistoBlockPtr != nullptr; }

    const TPqChannelList& GetChannels() const { return channels; }
    TCircuitMap& GetCircuits() { return circuits; }
    const TCircuitMap& GetCircuits() const { return circuits; }
    uint8_t GetNetFrequency() const { return m_byNetFrequency; }
    const Convert* GetConverter() const { return converter.get(); }
    const std::vector<uint16_t>& GetConfigVersions() const { return configVersions; }
    const std::vector<double>& GetSetStartDates() const { return setStartDates; }
    const std::string& GetFolder() const { return folder; }

protected:
    std::unique_ptr<Convert> converter;
    uint8_t m_byNetFrequency;
    std::vector<uint16_t> configVersions;
    std::vector<double> setStartDates;
    std::string folder;
    TPqChannelList channels;
    TCircuitMap circuits;
    uint8_t lineToLine;
    std::unique_ptr<OffsetMap> OffsetMap10MinBlockPtr;
    std::unique_ptr<OffsetMap> OffsetMapStatBlockPtr;
    std::unique_ptr<OffsetMap> OffsetMapHistoBlockPtr;
};
