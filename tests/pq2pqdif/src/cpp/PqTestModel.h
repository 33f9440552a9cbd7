// A test channel and a test configuration over the PQ bases, for the tests
// of every PQ reader: each field is set directly, the slots answer from the
// fields, and the configuration takes its channels and offset maps as given.
#pragma once

#include "pq2pqdif/src/cpp/PqConfig.h"
#include "pq2pqdif/src/cpp/PqTime.h"
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pqtest {

// A channel whose slots read 16-bit values (raw / 32768 x gain + offset at
// the byte offset) and report its destruction.
class TTestChannel : public TPqChannel {
public:
    // The callback lets a test see when, and how often, an owner destroys the channel. Gain 1 and
    // the zero offset assumed by most tests can be changed through SetGain.
    explicit TTestChannel(const Convert* converter, std::function<void()> onDelete = nullptr)
        : TPqChannel(converter), m_onDelete(std::move(onDelete))
    {
        m_Gain = 1.0f;
        m_FullScale = 32766.0f;
    }
    ~TTestChannel() override
    {
        // An empty std::function throws when called, so the default of no callback has to be
        // tested for.
        if (m_onDelete)
            m_onDelete();
    }

    // Returns the channel itself, so that it can be set up in the same expression that adds it to
    // a configuration.
    TTestChannel& Set(PqChannelType type, PqQuantityType quantity, PqUnit unit, uint8_t phase,
                      uint16_t circuit, uint8_t card = 0)
    {
        m_ChannelType = type;
        m_QuantityType = quantity;
        m_Unit = unit;
        m_Phase = phase;
        m_Circuit = circuit;
        m_PqCard = card;
        return *this;
    }
    void SetGain(float gain, float offset)
    {
        m_Gain = gain;
        m_Offset = offset;
    }
    void SetRank(uint8_t rank) { m_HarmonicRank = rank; }
    // 255 stands for an unused input, the same value GetInputOfPhase gives for an index of 3 or
    // more.
    void SetInputs(uint8_t a, uint8_t b = 255, uint8_t c = 255)
    {
        m_inputs[0] = a;
        m_inputs[1] = b;
        m_inputs[2] = c;
    }
    // The starting mask is 0, for which TestFlagMask answers false whatever it is asked; one
    // shared bit is enough for true.
    void SetFlagMask(uint32_t mask) { m_flagMask = mask; }
    // Every extraction of the channel throws (a channel whose data is bad).
    void SetThrows(bool throws) { m_throws = throws; }

    TPhysicalChannel GetPhysicalChannel() const override
    {
        TPhysicalChannel p;
        p.index = m_Phase;
        p.kind = m_ChannelType;
        return p;
    }
    uint8_t GetInputOfPhase(uint8_t index) const override { return index < 3 ? m_inputs[index] : 255; }
    int32_t GetQuantityId() const override { return m_QuantityType; }
    TSeriesDef GetTenMinSeriesDef() const override { return TSeriesDef(); }
    TStatSeriesDef GetStatSeriesDef() const override { return TStatSeriesDef(); }
    // A channel belongs to one card. For another card the answer is -1, which cannot be mistaken
    // for an input number because those are unsigned bytes.
    int16_t GetInputOfCard(uint8_t card) const override { return card == m_PqCard ? m_inputs[0] : -1; }
    int16_t GetInputNumber(uint8_t card) const override { return GetInputOfCard(card); }
    // Here size and offset are in bytes while index counts 16-bit samples: offset 4 and index 3
    // read bytes 10 and 11, so size must be at least 12. Past the end the value is 0.0. The sample
    // is returned without scaling or gain.
    double GetTenSecondValue(uint8_t index, const int16_t* samples, uint32_t size,
                             uint32_t offset) const override
    {
        const uint32_t at = offset + index * 2u;
        if (at + 2 > size)
            return 0.0;
        return m_pConverter->ToShort(LoadShort(reinterpret_cast<const uint8_t*>(samples) + at));
    }
    // The throw comes before the bounds check, so a channel set to throw does so even on a block
    // too short to hold its value. Size and offset are in bytes, and a value that does not fit
    // gives 0.0.
    double GetBlockValue(const int16_t* block, uint32_t size, uint32_t offset) const override
    {
        if (m_throws)
            throw std::runtime_error("bad channel");
        if (offset + 2 > size)
            return 0.0;
        return DecodeRaw(reinterpret_cast<const uint8_t*>(block) + offset) * m_Gain + m_Offset;
    }
    double DecodeRaw(const void* raw) const override
    {
        // The bytes are put in host order first and scaled afterwards; scaling the swapped number
        // would give an unrelated value.
        return static_cast<double>(m_pConverter->ScaleValue(m_pConverter->ToShort(LoadShort(raw))));
    }
    // The offset is in bytes but words counts 16-bit words, hence the halving: offset 4 starts at
    // word 2, and words 2 and 3 become the counts of the classes 0 to 1 and 1 to 2. The classes
    // are appended, so a histogram that already holds some keeps them. On false the histogram is
    // untouched.
    bool GetHistogram(THisto& histo, const int16_t* block, uint32_t words, uint32_t offset,
                      double date) const override
    {
        if (m_throws)
            throw std::runtime_error("bad channel");
        const uint32_t b = offset / 2;
        if (b + 2 >= words)
            return false;
        for (uint32_t k = 0; k < 2; ++k)
            histo.classes.push_back(THistoClass{float(k), float(k + 1),
                                                m_pConverter->ToUShort(static_cast<uint16_t>(block[b + k]))});
        histo.date = date;
        return true;
    }
    // The maximum is stored first and the minimum in the word after it, a layout the test blocks
    // must follow. Both are raw numbers without gain, stamped with the date passed in; on false
    // neither is changed.
    bool GetStatistic(const int16_t* block, uint32_t words, uint32_t offset, TValueInfo& minimum,
                      TValueInfo& maximum, double date) const override
    {
        if (m_throws)
            throw std::runtime_error("bad channel");
        const uint32_t b = offset / 2;
        if (b + 2 >= words)
            return false;
        maximum = TValueInfo{double(m_pConverter->ToShort(block[b])), 0, date};
        minimum = TValueInfo{double(m_pConverter->ToShort(block[b + 1])), 0, date};
        return true;
    }
    double GetValueFactor() const override { return 1.0; }
    double GetClassFactor() const override { return 1.0; }
    bool HasTenMinData() const override { return true; }
    bool HasStatData() const override { return true; }
    bool HasHistoData() const override { return true; }
    uint8_t GetConformityFlag(uint8_t, const uint32_t*) const override { return 0; }
    bool TestFlagMask(uint32_t mask) const override { return (mask & m_flagMask) != 0; }

private:
    std::function<void()> m_onDelete;
    uint8_t m_inputs[3] = {0, 255, 255};
    uint32_t m_flagMask = 0;
    bool m_throws = false;
};

// An offset map filled directly.
class TTestOffsetMap : public OffsetMap {
public:
    explicit TTestOffsetMap(std::function<void()> onDelete = nullptr) : m_onDelete(std::move(onDelete)) {}
    ~TTestOffsetMap() override
    {
        if (m_onDelete)
            m_onDelete();
    }
    // The key is the address of the channel, so a second Put for the same channel replaces its
    // offset.
    void Put(const TPqChannel* channel, uint32_t offset) { m_Offsets[channel] = offset; }

private:
    std::function<void()> m_onDelete;
};

// A configuration with the day and card headers of either series (Wren: 12
// and 12 bytes, Kite: 56 and 16 bytes, little-endian fields), a chosen
// converter, and channels and maps added by the test.
class TTestConfig : public TPqConfig {
public:
    // The configuration takes ownership of the converter, which must therefore come from new. The
    // default argument makes a fresh ConvertWren for each configuration.
    explicit TTestConfig(Convert* converter = new ConvertWren, const std::string& folder = "")
        : TPqConfig(folder)
    {
        this->converter.reset(converter);
    }

    // The channel gets the converter owned by this configuration and must not be used after it is
    // gone. The list holds pointers, so the returned reference stays valid while more channels are
    // added.
    TTestChannel& AddChannel(std::function<void()> onDelete = nullptr)
    {
        TTestChannel* c = new TTestChannel(GetConverter(), std::move(onDelete));
        channels.push_back(c);
        return *c;
    }
    void AddForeignChannel(TPqChannel* channel) { channels.push_back(channel); }
    // Takes ownership of the maps and drops the ones held before. The three pointers must differ
    // unless null, since one map passed twice would be deleted twice.
    void SetMaps(OffsetMap* tenMin, OffsetMap* stat, OffsetMap* histo)
    {
        OffsetMap10MinBlockPtr.reset(tenMin);
        OffsetMapStatBlockPtr.reset(stat);
        OffsetMapHistoBlockPtr.reset(histo);
    }
    void SetTimeShift(double days) { m_timeShift = days; }
    void SetKiteHeaders(bool kite) { m_kite = kite; }
    // Without the quiet look at card headers the readers' lists grow as they go.
    void SetPeekable(bool peek) { m_peek = peek; }
    void SetLineToLine(uint8_t value) { lineToLine = value; }

    // Channels are added by the test, so there is nothing to open, close or look up here.
    const void* OpenConfig(uint8_t, TLogEvent&) override { return nullptr; }
    void CloseConfig() override {}
    TPqChannel* GetChannelOfCalcQuantity(uint16_t, uint8_t) override { return nullptr; }
    int32_t GetDayHeaderSize() const override { return m_kite ? 56 : 12; }
    // Copies the fields out byte by byte because raw need not be aligned. A buffer shorter than
    // the header throws before anything is read; the Wren layout has no error field, so there
    // error keeps its initial value.
    DayDataHeader DecodeDayHeader(const uint8_t* raw, uint32_t size) const override
    {
        DayDataHeader h;
        if (size < uint32_t(GetDayHeaderSize()))
            throw std::runtime_error("short day header");
        if (m_kite) {
            std::memcpy(&h.serialNumber, raw + 12, 2);
            std::memcpy(&h.time, raw + 40, 4);
            h.nbCards = raw[44];
            std::memcpy(&h.error, raw + 48, 4);
            // All bits set also means no error and is turned into 0, so that the walker sees a
            // single value for a good day.
            if (h.error == 0xFFFFFFFFu)
                h.error = 0;
        } else {
            std::memcpy(&h.serialNumber, raw + 2, 2);
            std::memcpy(&h.time, raw + 4, 4);
            h.nbCards = raw[8];
        }
        return h;
    }
    int32_t GetCardHeaderSize() const override { return m_kite ? 16 : 12; }
    // The two series differ in how they name the card; the data length at byte 4 and the block
    // count at byte 8 are shared.
    CardHeader DecodeCardHeader(const uint8_t* raw, uint32_t size) const override
    {
        CardHeader h;
        if (size < uint32_t(GetCardHeaderSize()))
            throw std::runtime_error("short card header");
        if (m_kite) {
            uint32_t board;
            std::memcpy(&board, raw, 4);
            // Kite stores a board number that starts at 5600 for card 0, so 5601 gives card 1.
            h.cardNumber = static_cast<uint8_t>(board - 5600);
        } else {
            h.cardNumber = raw[0];
        }
        std::memcpy(&h.dataLength, raw + 4, 4);
        h.nb10MinBlocks = raw[8];
        return h;
    }
    // Unlike DecodeCardHeader this answers false instead of throwing, and then leaves h alone. On
    // success h is reset first, so nothing of an earlier peek remains; the card number is not
    // filled in.
    bool PeekCardHeader(const uint8_t* raw, uint32_t size, CardHeader& h) const override
    {
        if (!m_peek || size < uint32_t(GetCardHeaderSize()))
            return false;
        h = CardHeader();
        std::memcpy(&h.dataLength, raw + 4, 4);
        h.nb10MinBlocks = raw[8];
        return true;
    }
    double GetTimeShift() const override { return m_timeShift; }

private:
    double m_timeShift = 0.0;
    bool m_kite = false;
    bool m_peek = true;
};

// Sets the PQ clock for the life of the object.
class ScopedClock {
public:
    explicit ScopedClock(double secondsSince1970)
    {
        // The seconds are captured by value, because the clock is called long after the
        // constructor's parameter has gone.
        m_previous = pq::SetPqClock([secondsSince1970] { return secondsSince1970; });
    }
    // Puts back whatever clock was set before, so nested objects must end in reverse order, as
    // they do when they are local variables.
    ~ScopedClock() { pq::SetPqClock(m_previous); }

private:
    pq::Clock m_previous;
};

} // namespace pqtest
