// Readers of the periodic PQ data file "tmpPq.p".
//
// The file: a 28-byte header (serial number, recorder type), then days: a day
// header and its cards, each card a card header and dataLength bytes of card
// data (a 40-byte CardDataHeader, nbBlocks ten-minute blocks of blockSize
// 16-bit words, then the statistic and histogram area: sections A to D and a
// completion tag).  Day and card headers are decoded by the configuration of
// the recorder's series; fields inside the card data go through its
// converter.
//
// TOrvData walks the days within [startTime, endTime] and hands each card to
// the FillList of its subclass:
//   TRecordingFileInfo  the header words that tell how quantities were stored
//   TRecordingData      ten-minute values (ten-second frequency, fifteen-
//                       minute energy, long-term flicker) per channel
//   TStatisticData      the statistic pair of each channel and day
//   TCPFData            the histogram of each channel and day
// Usage:
//   TRecordingData data(path, from, to, biasMinutes, &cfg);
//   if (!data.ReadData() && data.HasReadError()) ...;
//   data.KeepSelectedChannels(n, circuitTexts);
//   for (auto& [channel, list] : data.values) ...
#pragma once

#include "pq2pqdif/src/cpp/PqConfig.h"

#include "OrvCommon/OrvcomFile.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#pragma pack(push, 1)

struct PeriodicFileHeader {
    uint16_t serialNumber; // little-endian
    uint8_t recorderType;  // ORV_TYPE_KITE, else a Wren file
    uint8_t reserved[25];
};
static_assert(sizeof(PeriodicFileHeader) == 28, "periodic file header of 28 bytes");

// The head of a card's data, as stored (fields go through the converter).
struct CardDataHeader {
    uint16_t nbBlocks;
    uint16_t minMax;
    uint32_t blockSize; // 16-bit words of one ten-minute block, its header included
    uint32_t sizeA;     // words of the statistic and histogram sections
    uint32_t sizeB;
    uint32_t sizeC;
    uint32_t sizeD;
    uint16_t harmonicInPercent;
    uint16_t unused26;
    uint16_t maxQuantity;
    uint8_t unused30[10];
};
static_assert(sizeof(CardDataHeader) == 40, "card data header of 40 bytes");

// The head of a ten-minute block, as stored.
struct SHORT_BLOCK_HEADER {
    uint16_t index10Min;    // ten-minute interval of the day
    uint16_t index15Min;    // fifteen-minute interval, 0xFFFF for none
    uint32_t conformity[6]; // ten-second conformity words
    uint32_t flags;         // one bit per measuring input
};
static_assert(sizeof(SHORT_BLOCK_HEADER) == 32, "block header of 32 bytes");

#pragma pack(pop)

// Completion tags, compared as stored.
constexpr uint16_t PQ_TAG_COMPLETE = 0x5555;
constexpr uint16_t PQ_TAG_UNWRITTEN = 0xFFFF;
// Most ten-minute blocks a card may announce.
constexpr uint16_t PQ_MAX_10MIN_BLOCKS = 145;

struct CardInfo {
    uint8_t cardIndex;
    int32_t endPosition; // file offset just after the card's data
    uint32_t dataLength; // bytes of card data, its CardDataHeader included
};

// What the days in range hold for one card index, at most: the cards handed
// to FillList and the ten-minute blocks that fit their data.
struct CardCount {
    uint64_t cards = 0;
    uint64_t blocks = 0;
};

class TOrvData {
public:
    TOrvData(const std::string& fileName, double startTime, double endTime, double timeOffset,
             TPqConfig* configuration);
    TOrvData(const TOrvData&) = delete;
    TOrvData& operator=(const TOrvData&) = delete;

    // Called per accepted card with the file just after its CardDataHeader.
    // date: the card's own day date.
    virtual void FillList(const CardDataHeader& header, double date, const CardInfo& card,
                          uint8_t recorderType) = 0;
    virtual ~TOrvData();

    // true when the end of the file was reached in order; false when the
    // file cannot be opened, or (with the read-error flag) a day is refused or
    // the file ends inside a card.
    bool ReadData();
    bool OpenFile(PeriodicFileHeader& header);
    // Moves over the previous day's cards and decodes the next day header;
    // false at the end of the file.
    bool ReadNextDayHeader(DayDataHeader& day, int32_t& position);
    // Reads one card header and its CardDataHeader; cardLength = header size
    // + dataLength.  The decoded card header goes to *decoded when given,
    // also when the card is refused.
    bool ReadCardHeader(CardDataHeader& header, uint32_t& cardLength, uint8_t expectedCard,
                        CardHeader* decoded = nullptr);

    bool HasReadError() const { return readError; }
    void ClearReadError() { readError = false; }
    bool IsIncomplete() const { return incomplete; }
    static double RecorderTimeToDate(int32_t seconds);

    double GetStartTime() const { return startTime; }
    const std::string& GetFileName() const { return fileName; }

protected:
    // Called by ReadData before the first card, with what the days in range
    // hold per card index (empty when the series cannot tell), so that the
    // lists can be sized once instead of growing value by value.
    virtual void PrepareLists(const std::vector<CardCount>& counts);

    TPqConfig* configuration;
    TOrvcomFile file;
    std::string fileName;
    double timeOffset;
    double startTime;
    double endTime;
    // The start as given: each read takes it afresh (a Wren read shifts it).
    double requestedStart;
    bool incomplete;
    bool readError;

private:
    // The date of a day header as the walk takes it (recorder time, time
    // offset, and the time shift for Wren files); false when the date lies
    // outside the recorder's range (it is still set).
    bool DayDate(const DayDataHeader& day, bool kite, double& date) const;
    bool InRange(double dayDate) const;
    // Walks the day and card headers from the current position without
    // tracing or flagging anything and puts the file back where it was.
    std::vector<CardCount> CountCards(const PeriodicFileHeader& header, bool kite, int64_t length);
};

// The header words of the file's cards (the last card read decides).
class TRecordingFileInfo : public TOrvData {
public:
    TRecordingFileInfo(const std::string& fileName, TPqConfig* configuration);
    ~TRecordingFileInfo() override;
    void FillList(const CardDataHeader& header, double date, const CardInfo& card,
                  uint8_t recorderType) override;

    bool RmsExtraChannel() const { return m_RmsExtraChannel; }
    bool HarmonicInPercentWordZero() const { return m_HarmonicInPercentWordZero; }
    bool MaxQuantityBit0Clear() const { return m_MaxQuantityBit0Clear; }
    bool MaxQuantityBit2Clear() const { return m_MaxQuantityBit2Clear; }
    bool MaxQuantityBit1Clear() const { return m_MaxQuantityBit1Clear; }

private:
    bool m_RmsExtraChannel = false;
    bool m_HarmonicInPercentWordZero = false;
    bool m_MaxQuantityBit0Clear = false;
    bool m_MaxQuantityBit2Clear = false;
    bool m_MaxQuantityBit1Clear = false;
};

typedef std::vector<TValueInfo> TRecordingValueList_t;

// The circuit numbers named by texts such as "Circuit 3" (a word, then the
// number); empty texts and texts without a number name none.
std::vector<int> SelectedCircuits(int count, const std::string* texts);

class TRecordingData : public TOrvData {
public:
    TRecordingData(const std::string& fileName, double startTime, double endTime, double timeOffset,
                   TPqConfig* configuration);
    ~TRecordingData() override;
    void FillList(const CardDataHeader& header, double date, const CardInfo& card,
                  uint8_t recorderType) override;
    // Complete blocks of one card, in file order: block k is headers[k] and
    // the bufferSize bytes at buffers + k * bufferSize / 2.  Each channel of
    // the card takes its values of every block before the next channel does.
    void ProcessBlocks(const SHORT_BLOCK_HEADER* headers, size_t count, uint8_t cardIndex, TPqConfig* config,
                       const int16_t* buffers, uint32_t bufferSize, double date, uint8_t recorderType);
    void KeepSelectedChannels(int count, const std::string* texts);
    // The reads that follow take the values of these channels only (of every
    // channel when empty), so that a large file can be read in parts.
    void SelectChannels(const std::vector<const TPqChannel*>& channels);

    TPqChannelMap<TRecordingValueList_t> values;

private:
    enum Kind { TenMinute, TenSecond, LongFlicker };
    struct Member {
        const TPqChannel* channel{};
        uint32_t offset{};
        Kind kind{};
        uint8_t card{};
        // The channel's list in values, found at its first value of a read
        // (map nodes stay put; dropped when a read begins and when values
        // loses entries).
        mutable TRecordingValueList_t* list = nullptr;
    };
    void PrepareLists(const std::vector<CardCount>& counts) override;
    const std::vector<Member>& MembersOfCard(uint8_t card);
    TRecordingValueList_t& ListOf(const Member& m);
    void AddTenMinute(const Member& m, const SHORT_BLOCK_HEADER& header, uint32_t flags,
                      const int16_t* buffer, uint32_t bufferSize, double date, bool kite);
    void AddTenSecond(const Member& m, const SHORT_BLOCK_HEADER& header, const int16_t* buffer,
                      uint32_t bufferSize, double date);
    void AddLongFlicker(const Member& m, const SHORT_BLOCK_HEADER& header, uint32_t flags,
                        const int16_t* buffer, uint32_t bufferSize, double date, bool kite);

    // Channels of each PQ card that have ten-minute values, in list order.
    std::map<uint8_t, std::vector<Member>> m_Members;
    // What SelectChannels chose (empty: every channel).
    std::set<const TPqChannel*> m_Selected;
    // What the read in progress may hand over, per card index.
    std::vector<CardCount> m_Counts;
    // The complete blocks of the card being read (kept from card to card).
    std::vector<SHORT_BLOCK_HEADER> m_BlockHeaders;
    std::vector<int16_t> m_BlockData;
    std::vector<uint32_t> m_BlockFlags;
    // Long-term flicker: the ten-minute values of each channel since its last
    // two-hour boundary, per series.
    TPqChannelMap<std::vector<TValueInfo>> m_FlickerWren;
    TPqChannelMap<std::vector<TValueInfo>> m_FlickerKite;
};

// The long-term flicker of twelve ten-minute values: the cube root of the
// mean of their cubes, in single precision; the flag of the last flagged
// value; the time of the twelfth.
TValueInfo LongTermFlicker(const std::vector<TValueInfo>& values);

// The channels of each PQ card that have an offset in a block map, in list
// order, each with its list in a reader's values once it got a value in the
// read in progress (map nodes stay put).
template <class List>
class TCardMembers {
public:
    struct Member {
        const TPqChannel* channel;
        uint32_t offset;
        List* list;
    };
    // Built on first use per card.
    std::vector<Member>& Of(uint8_t card, const TPqConfig& config, const OffsetMap& map);
    // The list of a member in values, made and sized for `expected`
    // entries at the member's first value.
    template <class Values>
    List& ListOf(Member& m, Values& values, uint64_t expected);
    // Drops the list pointers (values lost entries, or a read begins).
    void Forget();

private:
    std::map<uint8_t, std::vector<Member>> m_Cards;
};

class TStatisticData : public TOrvData {
public:
    TStatisticData(const std::string& fileName, double startTime, double endTime, double timeOffset,
                   TPqConfig* configuration);
    ~TStatisticData() override;
    void FillList(const CardDataHeader& header, double date, const CardInfo& card,
                  uint8_t recorderType) override;
    void KeepSelectedChannels(int count, const std::string* texts);

    // Per channel, one (maximum, minimum) pair per card and day.
    TPqChannelMap<std::vector<std::pair<TValueInfo, TValueInfo>>> values;

private:
    void PrepareLists(const std::vector<CardCount>& counts) override;

    TCardMembers<std::vector<std::pair<TValueInfo, TValueInfo>>> m_Members;
    std::vector<CardCount> m_Counts;
    // The area of the card being read (kept from card to card).
    std::vector<int16_t> m_Area;
};

typedef std::vector<THisto> THistoDay_t;

class TCPFData : public TOrvData {
public:
    TCPFData(const std::string& fileName, double startTime, double endTime, double timeOffset,
             TPqConfig* configuration);
    ~TCPFData() override;
    void FillList(const CardDataHeader& header, double date, const CardInfo& card,
                  uint8_t recorderType) override;
    void KeepSelectedChannels(int count, const std::string* texts);
    // The earliest histogram date, else startTime.
    double GetStartTime() const;

    TPqChannelMap<THistoDay_t> values;

private:
    void PrepareLists(const std::vector<CardCount>& counts) override;

    TCardMembers<THistoDay_t> m_Members;
    std::vector<CardCount> m_Counts;
    // The area of the card being read (kept from card to card).
    std::vector<int16_t> m_Area;
};
