/*
 * Reads the periodic file of a PQ download and sorts its contents into one list per channel. The
 * base class walks days and cards and calls FillList for an accepted card; the derived classes
 * decode the ten-minute blocks, the statistic area, the histograms or a few header settings from
 * it. ReadData first counts the cards and blocks, lets PrepareLists use the counts, returns to the
 * first day and then reads. Cached members point straight into the value maps, so those pointers
 * must be dropped when lists are erased. Structural faults end the walk with readError, while a
 * fault within a card's data costs that card or a single value.
 */
#include "pq2pqdif/src/cpp/PqPeriod.h"

#include "pq2pqdif/src/cpp/PqAssert.h"
#include "pq2pqdif/src/cpp/PqTime.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "com/util/Trace.h"
#include "platform/win32/Path.h"
#include "quillset/OrvKite.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

namespace {

const char* const kSource = "PqPeriod";
// Function id of the event-log entries: power quality data processing.
constexpr int kLogFunction = 75;
// Both sizes are signed, so that a block smaller than its header gives a negative remainder that
// can be tested.
constexpr int32_t kBlockHeaderSize = sizeof(SHORT_BLOCK_HEADER);
constexpr int32_t kCardDataHeaderSize = sizeof(CardDataHeader);

std::string Bits(uint32_t v)
{
    return std::bitset<32>(v).to_string();
}

// Whether input bit `bit` of the block's flags is set; inputs beyond the
// flag word (255: none) are never flagged.
bool InputFlagged(uint32_t flags, uint8_t bit)
{
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
    return bit < 32 && ((flags >> bit) & 1u) != 0;
}

// Quantity types 11 to 24 also look at the input of phase 1, and 21 to 24 at that of phase 2 as
// well. With type 15, inputs 0 and 3 and flags 0x8, phase 0 is clear but phase 1 is set, so the
// result is 2.
uint8_t WrenFlag(const TPqChannel& channel, uint32_t flags)
{
    const int32_t q = channel.GetQuantityType();
    bool flagged = InputFlagged(flags, channel.GetInputOfPhase(0));
    if (q >= 11 && q <= 24)
        flagged = flagged || InputFlagged(flags, channel.GetInputOfPhase(1));
    if (q >= 21 && q <= 24)
        flagged = flagged || InputFlagged(flags, channel.GetInputOfPhase(2));
    return flagged ? 2 : 0;
}

// Traces an exception caught while a card is read, by its kind.
void TraceCaught(const char* what, const std::exception* se, const Sysutils::Exception* lib)
{
    // Callers pass at most one of the two pointers; with neither, the kind of exception is
    // unknown.
    if (se != nullptr)
        CORVANE_TRACE('E') << "Exception found while reading " << what << ": " << se->what();
    else if (lib != nullptr)
        CORVANE_TRACE('E') << "Exception found while reading " << what << lib->Message;
    else
        CORVANE_TRACE('E') << "Exception found while reading " << what;
}

// Room for `more` entries (only a size: without the room the list grows as
// it goes).
template <class List>
void ReserveMore(List& list, uint64_t more)
{
    // Written as a subtraction so that the sum of size and `more` cannot overflow before it is
    // compared.
    if (more == 0 || more > list.max_size() - list.size())
        return;
    try {
        list.reserve(list.size() + static_cast<size_t>(more));
    } catch (const std::bad_alloc&) {
    }
}

// Erases the channels whose circuit is not named by the texts; when no text yields a number, the
// map ends up empty. Erasing destroys the lists, so the callers must reset the pointers they hold
// to them.
template <class Map>
void KeepCircuits(Map& values, int count, const std::string* texts)
{
    const std::vector<int> wanted = SelectedCircuits(count, texts);
    const std::set<int> circuits(wanted.begin(), wanted.end());
    for (auto it = values.begin(); it != values.end();) {
        if (circuits.count(it->first->GetCircuit()) == 0)
            it = values.erase(it);
        else
            ++it;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// TOrvData

TOrvData::TOrvData(const std::string& fileName_, double startTime_, double endTime_, double timeOffset_,
                   TPqConfig* configuration_)
    : configuration(configuration_), file(nullptr), fileName(fileName_), timeOffset(timeOffset_),
      startTime(startTime_), endTime(endTime_), requestedStart(startTime_), incomplete(false),
      readError(false)
{}

TOrvData::~TOrvData()
{
    if (file.IsOpen())
        file.Close();
}

double TOrvData::RecorderTimeToDate(int32_t seconds)
{
    double date = 0.0;
    SecondsToDate(seconds, date, 0);
    return date;
}

// On success the file stands right behind its header, which is where ReadNextDayHeader expects the
// first day.
bool TOrvData::OpenFile(PeriodicFileHeader& header)
{
    const std::string path = platform::win32::ResolvePath(fileName);
    TLogEvent event(kLogFunction);
    // A read that stopped at a fault left the file open.
    if (file.IsOpen())
        file.Close();
    try {
        if (!OpenFileRetry(file, path.c_str(), true, event, nullptr))
            return false;
    } catch (const EAException&) {
        CORVANE_TRACE('E') << "Cannot open periodic file : " << fileName;
        return false;
    }
    try {
        // The returned count is not looked at: with false as last argument a short read has to
        // arrive as an exception. CountCards passes true and compares the count instead.
        file.Read(&header, sizeof header, false);
    } catch (...) {
        CORVANE_TRACE('E') << "Unexpected end of periodic file: " << fileName;
        return false;
    }
    return true;
}

// Finds the next day by walking over the cards of the previous one, so the caller must hand back
// `day` and `position` as this method left them. Position 0 stands for the first day, read where
// the file is. A false result means either the end of the file or a fault; readError tells them
// apart.
bool TOrvData::ReadNextDayHeader(DayDataHeader& day, int32_t& position)
{
    const int32_t cardHeaderSize = configuration->GetCardHeaderSize();
    const int32_t dayHeaderSize = configuration->GetDayHeaderSize();
    if (position != 0) {
        const int64_t length = file.GetSize();
        file.Seek(position, 0);
        int64_t at = position;
        std::vector<uint8_t> raw(cardHeaderSize);
        for (unsigned i = 0; i < day.nbCards; ++i) {
            file.Read(raw.data(), cardHeaderSize, false);
            const CardHeader card = configuration->DecodeCardHeader(raw.data(), cardHeaderSize);
            // If a card header took 16 bytes, cards of 1000 and 500 bytes from position 60 would
            // lead to 60 + 1016 + 516 = 1592, where the next day header starts.
            at += cardHeaderSize + int64_t(card.dataLength);
            if (at > length) {
                CORVANE_TRACE('E') << "Card " << i << " of the day at " << position
                                   << " runs past the end of the periodic file (" << card.dataLength
                                   << " bytes)";
                readError = true;
                return false;
            }
            // The cast to int follows the comparison with the file length, so an oversized length
            // from the file does not reach Seek.
            file.Seek(static_cast<int>(at), 0);
        }
        // The regular end of the file: the last card closes exactly there, and readError is left
        // alone.
        if (at >= length)
            return false;
    }
    std::vector<uint8_t> raw(dayHeaderSize);
    file.Read(raw.data(), dayHeaderSize, false);
    day = configuration->DecodeDayHeader(raw.data(), dayHeaderSize);
    // Kept as the start of this day's cards, for the walk of the next call.
    position = file.GetPosition();
    return true;
}

// Checks the two headers of a card and leaves the file at the first byte after the card data
// header. On refusal the position may lie before or after that header, so the caller seeks to the
// next card by itself.
bool TOrvData::ReadCardHeader(CardDataHeader& header, uint32_t& cardLength, uint8_t expectedCard,
                              CardHeader* decoded)
{
    const int32_t cardHeaderSize = configuration->GetCardHeaderSize();
    std::vector<uint8_t> raw(cardHeaderSize);
    file.Read(raw.data(), cardHeaderSize, false);
    const CardHeader card = configuration->DecodeCardHeader(raw.data(), cardHeaderSize);
    // Set before the checks, because the caller needs dataLength to pass over a refused card.
    if (decoded != nullptr)
        *decoded = card;
    // Cards must stand in the file in the order of their numbers, beginning with 0.
    if (card.cardNumber != expectedCard) {
        CORVANE_TRACE('E') << "Expected Card Number:" << unsigned(expectedCard) << " but "
                           << unsigned(card.cardNumber) << " read";
        return false;
    }
    if (card.dataLength == 0) {
        CORVANE_TRACE('E') << "Data Length <=0";
        return false;
    }
    // The card data begins with its own header.
    if (card.dataLength < uint32_t(kCardDataHeaderSize)) {
        CORVANE_TRACE('E') << "Data Length " << card.dataLength << " below the card data header";
        return false;
    }
    // Stored as read; its fields stay in the file's byte order and go through the converter where
    // they are used.
    file.Read(&header, sizeof header, false);
    const Convert& c = *configuration->GetConverter();
    CORVANE_TRACE('D') << "Number of 10min blocks: card header " << card.nb10MinBlocks
                       << ", card data header " << c.ToUShort(header.nbBlocks);
    if (c.ToUShort(header.nbBlocks) != card.nb10MinBlocks) {
        // The card header's count wins. It is stored through ToUShort because FillList converts
        // the field again: if the converter swaps bytes, 144 (0x0090) is stored as 0x9000 and read
        // back as 0x0090.
        header.nbBlocks = c.ToUShort(card.nb10MinBlocks);
        CORVANE_TRACE('E') << "Unconsistent number of 10min blocks";
    }
    if (card.nb10MinBlocks > PQ_MAX_10MIN_BLOCKS) {
        CORVANE_TRACE('E') << "Invalid number of 10min blocks";
        return false;
    }
    cardLength = uint32_t(cardHeaderSize) + card.dataLength;
    return true;
}

// The default for a reader that keeps no value lists, such as TRecordingFileInfo.
void TOrvData::PrepareLists(const std::vector<CardCount>&) {}

// The date is filled in even when the result is false, and ReadData goes on with it after a trace.
// For recorders other than Kite the configuration's time shift is added, as ReadData does with
// startTime.
bool TOrvData::DayDate(const DayDataHeader& day, bool kite, double& date) const
{
    date = 0.0;
    const bool ok = CheckRecorderDate(day.time, date, static_cast<int32_t>(timeOffset));
    if (!kite)
        date += configuration->GetTimeShift();
    return ok;
}

bool TOrvData::InRange(double dayDate) const
{
    // The limits are cut to whole days, so a period starting at noon still takes in its first day:
    // 45000.5 to 45002.3 accepts the day dates 45000.0, 45001.0 and 45002.0.
    return !(std::trunc(startTime) > dayDate || std::trunc(endTime) < dayDate);
}

// A trial walk over the headers that yields, per card position within a day, the number of cards
// and blocks to expect. It reports no faults, since the real read meets them again; a broken file
// merely gives smaller counts. InRange must already see the final startTime.
std::vector<CardCount> TOrvData::CountCards(const PeriodicFileHeader& fileHeader, bool kite, int64_t length)
{
    std::vector<CardCount> counts;
    const int32_t dayHeaderSize = configuration->GetDayHeaderSize();
    const int32_t cardHeaderSize = configuration->GetCardHeaderSize();
    if (dayHeaderSize <= 0 || cardHeaderSize <= 0)
        return counts;
    const Convert& c = *configuration->GetConverter();
    // Remembered because ReadNextDayHeader reads the first day from wherever the file stands.
    const int start = file.GetPosition();
    // One buffer serves both kinds of header, so it has the size of the larger.
    std::vector<uint8_t> raw(static_cast<size_t>(std::max(dayHeaderSize, cardHeaderSize)));
    CardDataHeader data{};
    try {
        int64_t at = start;
        bool walking = true;
        while (walking && at + dayHeaderSize <= length) {
            file.Seek(static_cast<int>(at), 0);
            if (file.Read(raw.data(), dayHeaderSize, true) != dayHeaderSize)
                break;
            const DayDataHeader day = configuration->DecodeDayHeader(raw.data(), dayHeaderSize);
            // The walk stops at such a day.
            if (day.error != 0 || day.serialNumber != fileHeader.serialNumber)
                break;
            at += dayHeaderSize;
            double dayDate = 0.0;
            // The result is ignored as ReadData does too, so both passes choose the same days.
            DayDate(day, kite, dayDate);
            const bool inRange = InRange(dayDate);
            for (unsigned i = 0; i < day.nbCards; ++i) {
                CardHeader card;
                file.Seek(static_cast<int>(at), 0);
                if (at + cardHeaderSize > length ||
                    file.Read(raw.data(), cardHeaderSize, true) != cardHeaderSize ||
                    !configuration->PeekCardHeader(raw.data(), cardHeaderSize, card)) {
                    walking = false;
                    break;
                }
                const int64_t end = at + cardHeaderSize + int64_t(card.dataLength);
                if (end > length) {
                    walking = false;
                    break;
                }
                // The same limits on length and block count as in ReadCardHeader, so that cards
                // refused there for these reasons reserve no room.
                if (inRange && card.dataLength >= uint32_t(kCardDataHeaderSize) &&
                    card.nb10MinBlocks <= PQ_MAX_10MIN_BLOCKS &&
                    file.Read(&data, sizeof data, true) == int(sizeof data)) {
                    // A later day may hold more cards than the days before it.
                    if (counts.size() <= i)
                        counts.resize(i + 1);
                    ++counts[i].cards;
                    // The blocks that fit the card's data.
                    const int64_t blockBytes = int64_t(c.ToLong(data.blockSize)) * 2;
                    if (blockBytes > kBlockHeaderSize)
                        counts[i].blocks +=
                            std::min<uint64_t>(card.nb10MinBlocks, (card.dataLength - kCardDataHeaderSize) /
                                                                       uint64_t(blockBytes));
                }
                // Cards that were not counted are passed over in the same way.
                at = end;
            }
        }
    } catch (...) {
        // What was counted so far only sizes the lists.
    }
    // Placed after the handler, so the position is restored even when the trial walk failed.
    file.Seek(start, 0);
    return counts;
}

// Runs the complete read: open, count, prepare, then day by day and card by card. False means the
// file could not be opened or its structure broke; values gathered before that stay in the lists.
// Faults that a reader handles within a card show up in `incomplete` instead.
bool TOrvData::ReadData()
{
    PeriodicFileHeader fileHeader{};
    try {
        if (!OpenFile(fileHeader)) {
            CORVANE_TRACE('E') << "Not able to open file.";
            return false;
        }
    } catch (...) {
        CORVANE_TRACE('E') << "Exception in OpenFile.";
        return false;
    }
    CORVANE_TRACE('L') << "ReadData Start";
    const bool kite = fileHeader.recorderType == ORV_TYPE_KITE;
    // Computed from requestedStart rather than from startTime itself, so a second read does not
    // add the shift twice.
    startTime = kite ? requestedStart : requestedStart + configuration->GetTimeShift();
    CORVANE_TRACE('L') << "StartTime = " << startTime;

    const int64_t length = file.GetSize();
    const int32_t cardHeaderSize = configuration->GetCardHeaderSize();
    // Must follow the line that sets startTime, which the count uses for its range test, and must
    // precede the first FillList, because the list pointers are reset here.
    PrepareLists(CountCards(fileHeader, kite, length));
    DayDataHeader day;
    int32_t position = 0;
    // Larger than a usable day date, so the first accepted day replaces it.
    double firstDate = 2147483647.0;
    unsigned dayCount = 0;
    try {
        while (ReadNextDayHeader(day, position)) {
            if (day.error != 0) {
                CORVANE_TRACE('E') << "Error returned in Periodic Data Day Header :" << day.error << " day("
                                   << day.time << ")";
                readError = true;
                return false;
            }
            CORVANE_TRACE('L') << "Periodic Data Day Header :" << day.time;
            if (day.serialNumber != fileHeader.serialNumber) {
                CORVANE_TRACE('E') << "Orv S/N in file header (" << fileHeader.serialNumber
                                   << ") differs from DataDayHeader(" << day.serialNumber << ") ";
                readError = true;
                return false;
            }
            CORVANE_TRACE('L') << "Orv S/N in file header (" << fileHeader.serialNumber
                               << ") same as DataDayHeader(" << day.serialNumber << ") ";
            double dayDate = 0.0;
            if (!DayDate(day, kite, dayDate))
                CORVANE_TRACE('E') << "Data day Header.date:" << day.time << " is < 01-01-2000 or > today ";
            CORVANE_TRACE('L') << "realStartTime = " << dayDate;
            CORVANE_TRACE('L') << "EndTime = " << endTime;
            // No seek is needed for a day out of range: the next ReadNextDayHeader walks over its
            // cards.
            if (!InRange(dayDate))
                continue;

            // The cards begin right behind the day header just read.
            int64_t cardStart = file.GetPosition();
            firstDate = std::min(firstDate, dayDate);
            CORVANE_TRACE('L') << "firstDate = " << firstDate;
            CORVANE_TRACE('L') << "NumberofPqCard = " << unsigned(day.nbCards);
            for (unsigned i = 0; i < day.nbCards; ++i) {
                CORVANE_TRACE('L') << "nCard = " << i;
                CardDataHeader cardData{};
                uint32_t cardLength = 0;
                CardHeader card;
                if (ReadCardHeader(cardData, cardLength, static_cast<uint8_t>(i), &card)) {
                    const int64_t end = cardStart + int64_t(cardHeaderSize) + card.dataLength;
                    // Tested before the end is narrowed to 32 bits for CardInfo.
                    if (end > length) {
                        CORVANE_TRACE('E') << "Card " << i << " of day " << day.time << " ends at " << end
                                           << ", past the end of the periodic file (" << length << ")";
                        readError = true;
                        return false;
                    }
                    // Each day's values carry that day's own date.
                    FillList(cardData, dayDate,
                             CardInfo{static_cast<uint8_t>(i), static_cast<int32_t>(end), card.dataLength},
                             fileHeader.recorderType);
                    cardStart = end;
                } else {
                    // A refused card is passed over by the length it announces.
                    cardStart += int64_t(cardHeaderSize) + card.dataLength;
                    if (cardStart > length) {
                        CORVANE_TRACE('E') << "Card " << i << " of day " << day.time
                                           << " runs past the end of the periodic file";
                        readError = true;
                        return false;
                    }
                }
                // The position comes from the announced lengths and not from where FillList
                // stopped, since FillList may return early or swallow an exception halfway through
                // a card.
                file.Seek(static_cast<int>(cardStart), 0);
            }
            if (day.nbCards == 0)
                CORVANE_TRACE('E') << "Nb of PQ Card=0 in the header of day: " << dayDate;
            ++dayCount;
        }
    } catch (const EOrv32LogException& e) {
        // A header the series refuses leaves no way to find the next card.
        CORVANE_TRACE('E') << "Periodic file header refused (" << e.GetNumber() << ")";
        readError = true;
        return false;
    }
    // The loop also ends when ReadNextDayHeader finds a card running past the end; the file then
    // stays open until the next OpenFile or the destructor.
    if (readError)
        return false;
    if (file.IsOpen())
        file.Close();
    CORVANE_TRACE('L') << "ReadData End";
    return true;
}

// ---------------------------------------------------------------------------
// TRecordingFileInfo

TRecordingFileInfo::TRecordingFileInfo(const std::string& fileName_, TPqConfig* configuration_)
    : TOrvData(fileName_, -1.0, 1000000.0, 0.0, configuration_)
{}

TRecordingFileInfo::~TRecordingFileInfo() = default;

// Runs once per accepted card, so the settings left at the end are those of the last one.
void TRecordingFileInfo::FillList(const CardDataHeader& header, double, const CardInfo&, uint8_t)
{
    // The members say that a bit is clear: a word of 5 (binary 101) makes the bit 0 and bit 2
    // members false and the bit 1 member true.
    const uint16_t maxWord = header.maxQuantity;
    m_MaxQuantityBit0Clear = (maxWord & 0x1) == 0;
    m_MaxQuantityBit2Clear = (maxWord & 0x4) == 0;
    m_MaxQuantityBit1Clear = (maxWord & 0x2) == 0;
    CORVANE_TRACE('D') << "MAX Quantity Value = " << maxWord;
    // A test for zero gives the same answer in either byte order.
    m_RmsExtraChannel = header.minMax == 0;
    m_HarmonicInPercentWordZero = header.harmonicInPercent == 0;
    CORVANE_TRACE('L') << "HarmonicInPercent Value From File = " << header.harmonicInPercent;
}

// ---------------------------------------------------------------------------
// Channel selection

std::vector<int> SelectedCircuits(int count, const std::string* texts)
{
    // A text must hold a word followed by a number: "Feeder 3 L1" gives 3, while "3" alone gives
    // nothing, because the 3 is taken as the word. `texts` must have at least `count` elements,
    // and repeated circuits are kept.
    std::vector<int> circuits;
    for (int i = 0; i < count; ++i) {
        if (texts[i].empty())
            continue;
        std::istringstream in(texts[i]);
        std::string word;
        int number = 0;
        if (in >> word >> number)
            circuits.push_back(number);
    }
    return circuits;
}

// ---------------------------------------------------------------------------
// TRecordingData

TRecordingData::TRecordingData(const std::string& fileName_, double startTime_, double endTime_,
                               double timeOffset_, TPqConfig* configuration_)
    : TOrvData(fileName_, startTime_, endTime_, timeOffset_, configuration_)
{}

TRecordingData::~TRecordingData()
{
    // The lists go lowest address first: freed in that order they join each
    // other in the heap, where the reverse order (that of the map's own
    // teardown) would shrink the heap once per list.
    std::vector<TRecordingValueList_t*> lists;
    lists.reserve(values.size());
    for (auto& entry : values)
        lists.push_back(&entry.second);
    // std::less gives a total order for pointers into different arrays, which the plain < operator
    // does not promise.
    std::sort(lists.begin(), lists.end(), [](const TRecordingValueList_t* a, const TRecordingValueList_t* b) {
        return std::less<const TValueInfo*>()(a->data(), b->data());
    });
    // Swapping with an empty temporary frees the storage at once, whereas clear would keep the
    // capacity.
    for (TRecordingValueList_t* list : lists)
        TRecordingValueList_t().swap(*list);
}

// Collects the card's complete blocks in m_BlockData and their headers in m_BlockHeaders, then
// lets ProcessBlocks decode them. Exceptions end here with a trace, so ReadData carries on with
// the next card.
void TRecordingData::FillList(const CardDataHeader& header, double date, const CardInfo& card,
                              uint8_t recorderType)
{
    CORVANE_TRACE('L') << "FillList Start.";
    CORVANE_TRACE('L') << "date = " << date;
    // A read of chosen channels passes over the cards that hold none of them.
    if (!m_Selected.empty() && MembersOfCard(card.cardIndex).empty()) {
        CORVANE_TRACE('L') << "FillList End.";
        return;
    }
    try {
        const Convert& c = *configuration->GetConverter();
        const uint32_t blockSize = c.ToLong(header.blockSize);
        // The block size counts 16-bit words, header included; what remains is the measured data
        // with the completion tag in its last two bytes. The 64-bit product cannot overflow.
        const int64_t bufferSize = int64_t(blockSize) * 2 - kBlockHeaderSize;
        if (bufferSize <= 0) {
            CORVANE_TRACE('E') << "Bad length in Short data: buffersize=" << bufferSize
                               << "(Block size=" << blockSize
                               << ",SHORT_BLOCK_HEADER size=" << kBlockHeaderSize << " )";
            CORVANE_TRACE('L') << "FillList End.";
            return;
        }
        CORVANE_TRACE('L') << "dwBlockSize = " << blockSize << ": iBufferSize = " << bufferSize;
        const int64_t blockBytes = bufferSize + kBlockHeaderSize;
        const uint16_t nbBlocks = c.ToUShort(header.nbBlocks);
        CORVANE_TRACE('L') << "Numberof Blocks = " << nbBlocks;
        // If not even one block fits, the size itself is not usable, so the card is dropped and
        // the read marked incomplete.
        if (blockBytes > int64_t(card.dataLength) - kCardDataHeaderSize) {
            CORVANE_TRACE('E') << "Ten-minute block of " << blockBytes
                               << " bytes does not fit the card data of " << card.dataLength << " bytes";
            incomplete = true;
            CORVANE_TRACE('L') << "FillList End.";
            return;
        }
        // The card's complete blocks are read first and then handed over
        // channel by channel: a channel's list grows by the card's run of
        // values at once, rather than every list by one value per block.
        const size_t words = static_cast<size_t>(bufferSize / 2);
        // Blocks that fit between the current position and the card's end. With 144 announced and
        // room for 100, storage for 100 is taken, so the announced count alone cannot demand more
        // memory than the card has data.
        const int64_t room = (int64_t(card.endPosition) - int64_t(file.GetPosition())) / blockBytes;
        const size_t most = static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(nbBlocks, room)));
        m_BlockHeaders.clear();
        // The buffer grows and is not shrunk between cards. Old words may remain behind the new
        // blocks, but ProcessBlocks is given the number of headers and does not go beyond it.
        if (m_BlockData.size() < most * words)
            m_BlockData.resize(most * words);
        try {
            for (unsigned k = 1; k <= nbBlocks && file.GetPosition() < card.endPosition; ++k) {
                if (int64_t(file.GetPosition()) + blockBytes > card.endPosition) {
                    CORVANE_TRACE('E') << "Block idx=" << k << " runs past the end of its card";
                    incomplete = true;
                    break;
                }
                // The slot index follows the kept blocks and not k, so the next block overwrites
                // one without a completion tag.
                const size_t kept = m_BlockHeaders.size();
                if (m_BlockData.size() < (kept + 1) * words)
                    m_BlockData.resize((kept + 1) * words);
                // Taken after the resize, which may move the storage.
                uint8_t* bytes = reinterpret_cast<uint8_t*>(m_BlockData.data() + kept * words);
                SHORT_BLOCK_HEADER blockHeader{};
                file.Read(&blockHeader, sizeof blockHeader, false);
                file.Read(bytes, static_cast<int>(bufferSize), false);
                const uint16_t tag = LoadUShort(bytes + bufferSize - 2);
                if (tag == PQ_TAG_COMPLETE) {
                    m_BlockHeaders.push_back(blockHeader);
                } else {
                    // A block that was not written yet is dropped without marking the read
                    // incomplete; a different wrong tag does both.
                    if (tag != PQ_TAG_UNWRITTEN)
                        incomplete = true;
                    CORVANE_TRACE('E')
                        << "Completion Tag Not found for block idx=" << k << " Date:" << date << " read "
                        << tag << " instead of 0x5555 (Buffersize= " << bufferSize << " bytes)";
                }
            }
        } catch (...) {
            // The blocks read before the failure keep their values.
            ProcessBlocks(m_BlockHeaders.data(), m_BlockHeaders.size(), card.cardIndex, configuration,
                          m_BlockData.data(), static_cast<uint32_t>(bufferSize), date, recorderType);
            // The outer handlers catch and trace this, so it does not leave FillList.
            throw;
        }
        ProcessBlocks(m_BlockHeaders.data(), m_BlockHeaders.size(), card.cardIndex, configuration,
                      m_BlockData.data(), static_cast<uint32_t>(bufferSize), date, recorderType);
    } catch (const std::exception& e) {
        TraceCaught("Periodic data", &e, nullptr);
    } catch (const Sysutils::Exception& e) {
        TraceCaught("Periodic data", nullptr, &e);
    } catch (...) {
        TraceCaught("Periodic data", nullptr, nullptr);
    }
    CORVANE_TRACE('L') << "FillList End.";
}

// Lists the card's channels that have ten-minute data, belong to the selection and have an offset.
// The result is built at the first request and kept until SelectChannels clears it.
const std::vector<TRecordingData::Member>& TRecordingData::MembersOfCard(uint8_t card)
{
    auto it = m_Members.find(card);
    if (it != m_Members.end())
        return it->second;
    std::vector<Member> members;
    const OffsetMap& map = configuration->Get10MinOffsetMap();
    for (const TPqChannel* channel : configuration->GetChannels()) {
        if (!channel->HasTenMinData() || channel->GetPqCard() != card)
            continue;
        // An empty selection stands for no restriction, not for no channels.
        if (!m_Selected.empty() && m_Selected.count(channel) == 0)
            continue;
        const int32_t offset = map.GetOffset(channel);
        if (offset == -1)
            continue;
        Kind kind = TenMinute;
        if (channel->GetQuantityType() == TPqChannel::IDQ_FREQUENCY)
            kind = TenSecond;
        else if (channel->GetQuantityType() == TPqChannel::IDQ_LONG_FLKR)
            kind = LongFlicker;
        members.push_back(Member{channel, static_cast<uint32_t>(offset), kind, card, nullptr});
    }
    return m_Members.emplace(card, std::move(members)).first->second;
}

// Goes channel by channel and, within a channel, block by block in file order, so a list receives
// its values in the order of the blocks. The try block sits in the inner loop: a value that cannot
// be decoded is lost by itself, and the channel's other blocks are still read.
void TRecordingData::ProcessBlocks(const SHORT_BLOCK_HEADER* headers, size_t count, uint8_t cardIndex,
                                   TPqConfig* config, const int16_t* buffers, uint32_t bufferSize,
                                   double date, uint8_t recorderType)
{
    if (count == 0)
        return;
    CORVANE_TRACE('L') << "ProcessBlock Start";
    const Convert& c = *config->GetConverter();
    // Converted once per block here, since the flags are needed again for each channel.
    m_BlockFlags.resize(count);
    for (size_t k = 0; k < count; ++k) {
        m_BlockFlags[k] = c.ToLong(headers[k].flags);
        CORVANE_TRACE('d') << "10 min conformity flag : " << Bits(m_BlockFlags[k]);
    }
    const bool kite = recorderType == ORV_TYPE_KITE;
    const size_t words = bufferSize / 2;
    for (const Member& m : MembersOfCard(cardIndex)) {
        for (size_t k = 0; k < count; ++k) {
            // The blocks lie one behind the other without their headers: with 480 words per block,
            // block 2 starts at word 960.
            const int16_t* buffer = buffers + k * words;
            try {
                switch (m.kind) {
                case TenSecond: AddTenSecond(m, headers[k], buffer, bufferSize, date); break;
                case LongFlicker:
                    AddLongFlicker(m, headers[k], m_BlockFlags[k], buffer, bufferSize, date, kite);
                    break;
                default: AddTenMinute(m, headers[k], m_BlockFlags[k], buffer, bufferSize, date, kite); break;
                }
            } catch (const EPqNoValue& e) {
                CORVANE_TRACE('d') << "No value: " << e.what() << " for channel:" << *m.channel;
            } catch (const std::exception& e) {
                CORVANE_TRACE('W') << "Value dropped: " << e.what() << " for channel:" << *m.channel;
            } catch (const Sysutils::Exception& e) {
                CORVANE_TRACE('W') << "Value dropped: " << e.Message << " for channel:" << *m.channel;
            } catch (...) {
                CORVANE_TRACE('W') << "Value dropped for channel:" << *m.channel;
            }
        }
    }
    CORVANE_TRACE('L') << "ProcessBlock End.";
}

// Appends one value, stamped in seconds with the end of its interval.
void TRecordingData::AddTenMinute(const Member& m, const SHORT_BLOCK_HEADER& header, uint32_t flags,
                                  const int16_t* buffer, uint32_t bufferSize, double date, bool kite)
{
    const TPqChannel& channel = *m.channel;
    const Convert& c = *configuration->GetConverter();
    double time;
    if (channel.GetQuantityType() == TPqChannel::IDQ_QPINTG) {
        const uint16_t index = c.ToUShort(header.index15Min);
        // Ninety-six quarters of an hour in a day; 0xFFFF: none in this block.
        if (index > 95)
            return;
        // Quarter 0 ends at second 900 of the day and quarter 95 at 95 * 900 + 900 = 86400, which
        // is midnight.
        time = date * 86400.0 + index * 900.0 + 900.0;
    } else {
        const uint16_t index = c.ToUShort(header.index10Min);
        // Index 0 gives second 600 and index 143 gives 86400. Index 144 is still accepted and
        // falls ten minutes into the next day, at 87000.
        if (index > 144)
            return;
        time = date * 86400.0 + index * 600.0 + 600.0;
    }
    // Kite channels test the flag word against a mask of their own; Wren channels look up the bits
    // of their inputs. Both give 2 for flagged and 0 otherwise.
    uint8_t flag = kite ? (channel.TestFlagMask(flags) ? 2 : 0) : WrenFlag(channel, flags);
    const double value = channel.GetBlockValue(buffer, bufferSize, m.offset);
    // A value the block does not hold is kept as not valid.
    if (std::isnan(value))
        flag = 2;
    ListOf(m).push_back(TValueInfo{value, flag, time});
}

// Looks the channel up in the map at its first value and afterwards uses the stored pointer. A
// channel without a value therefore gets no entry.
TRecordingValueList_t& TRecordingData::ListOf(const Member& m)
{
    if (m.list == nullptr) {
        m.list = &values[m.channel];
        // Sized once for every value the read may bring (long-term flicker
        // brings one in twelve and grows as it goes).
        const uint64_t blocks = m.card < m_Counts.size() ? m_Counts[m.card].blocks : 0;
        // One card of 144 blocks brings 144 * 60 = 8640 ten-second values but 144 ten-minute
        // values. An unknown card gives 0, which reserves nothing.
        const uint64_t expected = m.kind == TenSecond ? blocks * 60 : m.kind == TenMinute ? blocks : 0;
        ReserveMore(*m.list, expected);
    }
    return *m.list;
}

// Dropping the list pointers makes ListOf look each list up again and reserve room by the new
// counts.
void TRecordingData::PrepareLists(const std::vector<CardCount>& counts)
{
    m_Counts = counts;
    for (auto& card : m_Members)
        for (const Member& m : card.second)
            m.list = nullptr;
    // A read starts at the file's first day: what an earlier read left of a
    // two-hour window is not continued.
    m_FlickerWren.clear();
    m_FlickerKite.clear();
}

// Channels are compared by address, so they must be the objects of this reader's configuration.
// The cached members were filtered by the old selection and have to be rebuilt.
void TRecordingData::SelectChannels(const std::vector<const TPqChannel*>& channels)
{
    m_Selected = std::set<const TPqChannel*>(channels.begin(), channels.end());
    m_Members.clear();
}

// Appends the sixty values of one block, ten seconds apart.
void TRecordingData::AddTenSecond(const Member& m, const SHORT_BLOCK_HEADER& header, const int16_t* buffer,
                                  uint32_t bufferSize, double date)
{
    const TPqChannel& channel = *m.channel;
    PQ_ASSERT_TEXT(channel.GetQuantityType() == TPqChannel::IDQ_FREQUENCY,
                   "channel.GetQuantityType() == TPqChannel::IDQ_FREQUENCY", kSource);
    const uint16_t index = configuration->GetConverter()->ToUShort(header.index10Min);
    // The same limit as index > 144, expressed in ten-second steps.
    if (index * 60u > 8640u)
        return;
    uint32_t words[8];
    // The conformity flags are taken from the first 32 bytes of the header, unconverted; copying
    // them avoids reading the structure through a pointer of another type.
    std::memcpy(words, &header, sizeof words);
    // Filled completely before the list is touched, so an exception from one value drops the block
    // as a whole and leaves no partial run behind.
    TValueInfo block[60];
    for (uint8_t i = 0; i < 60; ++i) {
        block[i].flag = channel.GetConformityFlag(i, words);
        block[i].value = channel.GetTenSecondValue(i, buffer, bufferSize, m.offset);
        // Index 3 and i = 5 give 1800 + 50 + 10 = 1860, the end of that ten-second step.
        block[i].time = date * 86400.0 + index * 600.0 + i * 10.0 + 10.0;
    }
    TRecordingValueList_t& list = ListOf(m);
    list.insert(list.end(), block, block + 60);
}

// Gathers ten-minute values in a window per channel and turns twelve of them into one two-hour
// value. The window lives across blocks and cards, so blocks must arrive in time order.
void TRecordingData::AddLongFlicker(const Member& m, const SHORT_BLOCK_HEADER& header, uint32_t flags,
                                    const int16_t* buffer, uint32_t bufferSize, double date, bool kite)
{
    const TPqChannel& channel = *m.channel;
    const uint16_t index = configuration->GetConverter()->ToUShort(header.index10Min);
    if (index > 144)
        return;
    const uint8_t flag = kite ? (channel.TestFlagMask(flags) ? 2 : 0)
                              : (InputFlagged(flags, channel.GetInputOfPhase(0)) ? 2 : 0);
    double value = channel.GetBlockValue(buffer, bufferSize, m.offset);
    // Written in the negative so that NaN is caught along with negative numbers. Unlike in
    // AddTenMinute, the value becomes 0 and its flag is left as it was.
    if (!(value >= 0.0))
        value = 0.0;
    std::vector<TValueInfo>& window = (kite ? m_FlickerKite : m_FlickerWren)[m.channel];
    window.push_back(TValueInfo{value, flag, date * 86400.0 + index * 600.0 + 600.0});
    // Windows close at index 11, 23 and so on up to 143. If a block is missing, the size is not 12
    // and no value is made. If the closing block itself is missing, the window runs on to the next
    // close, and its 11 + 12 = 23 values are dropped together.
    if ((index + 1) % 12 == 0) {
        if (window.size() == 12)
            ListOf(m).push_back(LongTermFlicker(window));
        window.clear();
    }
}

// The cube root of the mean of the cubes, which weights high values: eleven zeros and one 2.0 give
// the cube root of 8 / 12, about 0.874, where the plain mean would be 0.167.
TValueInfo LongTermFlicker(const std::vector<TValueInfo>& values)
{
    // The factor below is fixed at one twelfth, so a different number of values would give a wrong
    // mean.
    PQ_ASSERT(values.size() == 12, kSource);
    float sum = 0.0f;
    uint8_t flag = 0;
    for (const TValueInfo& v : values) {
        const float x = static_cast<float>(v.value);
        sum += x * x * x;
        // One flagged value flags the result; among several, the last non-zero flag stays.
        if (v.flag != 0)
            flag = v.flag;
    }
    const float mean = sum * (1.0f / 12.0f);
    TValueInfo out;
    out.value = static_cast<float>(std::cbrt(static_cast<double>(mean)));
    out.flag = flag;
    // The result carries the time of the last value, the end of the two hours.
    out.time = values.back().time;
    return out;
}

void TRecordingData::KeepSelectedChannels(int count, const std::string* texts)
{
    KeepCircuits(values, count, texts);
    // Erased lists must not be reached through the members.
    for (auto& card : m_Members)
        for (const Member& m : card.second)
            m.list = nullptr;
}

// ---------------------------------------------------------------------------
// Statistic and histogram area

template <class List>
std::vector<typename TCardMembers<List>::Member>&
TCardMembers<List>::Of(uint8_t card, const TPqConfig& config, const OffsetMap& map)
{
    // The list is cached by card number alone: the configuration and map of the first call decide
    // it, so one object must be used with a single offset map.
    auto it = m_Cards.find(card);
    if (it != m_Cards.end())
        return it->second;
    std::vector<Member> members;
    for (const TPqChannel* channel : config.GetChannels()) {
        const int32_t offset = map.GetOffset(channel);
        if (offset != -1 && channel->GetPqCard() == card)
            members.push_back(Member{channel, static_cast<uint32_t>(offset), nullptr});
    }
    return m_Cards.emplace(card, std::move(members)).first->second;
}

// Creates the channel's list at its first entry, with room for `expected` entries, and reuses the
// pointer from then on.
template <class List>
template <class Values>
List& TCardMembers<List>::ListOf(Member& m, Values& values, uint64_t expected)
{
    if (m.list == nullptr) {
        m.list = &values[m.channel];
        ReserveMore(*m.list, expected);
    }
    return *m.list;
}

// Must be called after lists were erased from the values, since the members would otherwise point
// at freed lists. The members themselves, with their offsets, stay cached.
template <class List>
void TCardMembers<List>::Forget()
{
    for (auto& card : m_Cards)
        for (Member& m : card.second)
            m.list = nullptr;
}

namespace {

// Reads the statistic and histogram area of a card from `skipBytes` past the
// card data header: `words` 16-bit words, the tag included.  false (with the
// reason traced) when nothing is to be decoded.
bool ReadArea(CFile& file, const CardInfo& card, uint64_t skipBytes, uint64_t words,
              std::vector<int16_t>& area, bool& incomplete)
{
    // The count includes the tag, so 1 means that the card's sections are empty.
    if (words <= 1) {
        CORVANE_TRACE('W') << "Incomplete day in periodic file";
        return false;
    }
    // Blocks and sections must lie inside the card's data.
    const uint64_t need = uint64_t(kCardDataHeaderSize) + skipBytes + words * 2;
    if (need > card.dataLength) {
        CORVANE_TRACE('E') << "Statistic area of " << words * 2 << " bytes after " << skipBytes
                           << " bytes of blocks exceeds the card data of " << card.dataLength << " bytes";
        incomplete = true;
        return false;
    }
    // Relative to the current position, which ReadCardHeader left right behind the card data
    // header.
    if (skipBytes > 0)
        file.Seek(static_cast<int>(skipBytes), 1);
    area.assign(static_cast<size_t>(words), 0);
    file.Read(area.data(), static_cast<int>(words * 2), false);
    return true;
}

} // namespace

TStatisticData::TStatisticData(const std::string& fileName_, double startTime_, double endTime_,
                               double timeOffset_, TPqConfig* configuration_)
    : TOrvData(fileName_, startTime_, endTime_, timeOffset_, configuration_)
{}

TStatisticData::~TStatisticData() = default;

// Decodes the area behind the ten-minute blocks, which is four sections and a closing tag word,
// and adds at most one pair per channel and day.
void TStatisticData::FillList(const CardDataHeader& header, double date, const CardInfo& card, uint8_t)
{
    try {
        const Convert& c = *configuration->GetConverter();
        // nbBlocks may have been corrected by ReadCardHeader, so this skip agrees with the card
        // header.
        const uint64_t skip = uint64_t(c.ToUShort(header.nbBlocks)) * c.ToLong(header.blockSize) * 2;
        const uint64_t n = uint64_t(c.ToLong(header.sizeA)) + c.ToLong(header.sizeB) +
                           c.ToLong(header.sizeC) + c.ToLong(header.sizeD) + 1;
        std::vector<int16_t>& area = m_Area;
        if (!ReadArea(file, card, skip, n, area, incomplete))
            return;
        const OffsetMap& map = configuration->GetStatOffsetMap();
        // The tag is the last word of the area; without the complete mark no part of it is
        // decoded.
        const uint16_t tag = static_cast<uint16_t>(area[n - 1]);
        if (tag != PQ_TAG_COMPLETE) {
            incomplete = true;
            CORVANE_TRACE('E') << "Completion Tag Not found for stat block (Date:" << date << ") read " << tag
                               << " instead of 0x5555 (Buffersize= " << n * 2 << "  bytes)";
            return;
        }
        const uint64_t expected = card.cardIndex < m_Counts.size() ? m_Counts[card.cardIndex].cards : 0;
        for (auto& m : m_Members.Of(card.cardIndex, *configuration, map)) {
            try {
                // GetStatistic fills both values, and they are stored the other way round: the
                // pair holds `second` first. A false result adds nothing.
                TValueInfo first, second;
                if (m.channel->GetStatistic(area.data(), static_cast<uint32_t>(n), m.offset, first, second,
                                            date))
                    m_Members.ListOf(m, values, expected).push_back(std::make_pair(second, first));
            } catch (const std::exception& e) {
                CORVANE_TRACE('W') << "Statistic dropped: " << e.what() << " for channel:" << *m.channel;
            }
        }
    } catch (const std::exception& e) {
        TraceCaught("Statistic data", &e, nullptr);
    } catch (const Sysutils::Exception& e) {
        TraceCaught("Statistic data", nullptr, &e);
    } catch (...) {
        TraceCaught("Statistic data", nullptr, nullptr);
    }
}

// The order matters: the lists are erased first, then the pointers to them are dropped.
void TStatisticData::KeepSelectedChannels(int count, const std::string* texts)
{
    KeepCircuits(values, count, texts);
    m_Members.Forget();
}

void TStatisticData::PrepareLists(const std::vector<CardCount>& counts)
{
    m_Counts = counts;
    m_Members.Forget();
}

TCPFData::TCPFData(const std::string& fileName_, double startTime_, double endTime_, double timeOffset_,
                   TPqConfig* configuration_)
    : TOrvData(fileName_, startTime_, endTime_, timeOffset_, configuration_)
{}

TCPFData::~TCPFData() = default;

// Works like the statistic reader but passes over the first section too, so the offsets of the
// histogram map count from the start of the second section.
void TCPFData::FillList(const CardDataHeader& header, double date, const CardInfo& card, uint8_t)
{
    try {
        const Convert& c = *configuration->GetConverter();
        // The first section counts in words as well: a sizeA of 100 adds 200 bytes to the skip.
        const uint64_t skip = uint64_t(c.ToUShort(header.nbBlocks)) * c.ToLong(header.blockSize) * 2 +
                              uint64_t(c.ToLong(header.sizeA)) * 2;
        const uint64_t n =
            uint64_t(c.ToLong(header.sizeB)) + c.ToLong(header.sizeC) + c.ToLong(header.sizeD) + 1;
        std::vector<int16_t>& area = m_Area;
        if (!ReadArea(file, card, skip, n, area, incomplete))
            return;
        const OffsetMap& map = configuration->GetHistoOffsetMap();
        const uint16_t tag = static_cast<uint16_t>(area[n - 1]);
        if (tag != PQ_TAG_COMPLETE) {
            incomplete = true;
            CORVANE_TRACE('E') << "Completion Tag Not found for stat block (Date:" << date << ") read " << tag
                               << " instead of 0x5555 (Buffersize= " << n * 2 << "  bytes)";
            return;
        }
        const uint64_t expected = card.cardIndex < m_Counts.size() ? m_Counts[card.cardIndex].cards : 0;
        for (auto& m : m_Members.Of(card.cardIndex, *configuration, map)) {
            try {
                // Made anew for each channel, because it is moved into the list when GetHistogram
                // succeeds.
                THisto histo;
                if (m.channel->GetHistogram(histo, area.data(), static_cast<uint32_t>(n), m.offset, date))
                    m_Members.ListOf(m, values, expected).push_back(std::move(histo));
            } catch (const std::exception& e) {
                CORVANE_TRACE('W') << "Histogram dropped: " << e.what() << " for channel:" << *m.channel;
            }
        }
    } catch (const std::exception& e) {
        TraceCaught("Statistic data", &e, nullptr);
    } catch (const Sysutils::Exception& e) {
        TraceCaught("Statistic data", nullptr, &e);
    } catch (...) {
        TraceCaught("Statistic data", nullptr, nullptr);
    }
}

void TCPFData::KeepSelectedChannels(int count, const std::string* texts)
{
    KeepCircuits(values, count, texts);
    m_Members.Forget();
}

void TCPFData::PrepareLists(const std::vector<CardCount>& counts)
{
    m_Counts = counts;
    m_Members.Forget();
}

// Searches the histograms of all channels, because the map is ordered by channel and not by date.
// Without a histogram the start of the read period is returned.
double TCPFData::GetStartTime() const
{
    // Needed because 0.0 is no usable starting minimum: later dates would not replace it.
    bool found = false;
    double earliest = 0.0;
    for (const auto& entry : values) {
        for (const THisto& h : entry.second) {
            if (!found || h.date < earliest) {
                earliest = h.date;
                found = true;
            }
        }
    }
    return found ? earliest : startTime;
}
