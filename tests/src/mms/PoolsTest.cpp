/*
 * Exercises the buffer pool, the numbered queue, the dotted address conversion and the glue
 * between the stack and its display. The pool tests share a fixture that owns the entries the pool
 * hands out; the queue test links caller-owned nodes into rings with different limits. The glue
 * tests register a recording view for the thread, call the trace and file transfer functions, and
 * compare what reached the view. That view is a local object, so it has to be unregistered before
 * its test ends.
 */
#include "src/mms/MmsGlue.h"
#include "src/mms/Pools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// PoolFill is told only the base address and the stride, so the header has to be the first member.
struct Entry {
    PoolEntryHeader header;
    uint8_t data[16];
};

class PoolFixture : public ::testing::Test {
protected:
    // Starts over with a fresh pool, so a test may call it again with another size. Pointers from
    // an earlier fill are void then, because resize may move the entries.
    void Fill(int n)
    {
        m_entries.resize(size_t(n));
        PoolInit(&m_pool, nullptr);
        PoolFill(&m_pool, m_entries.data(), uint32_t(n), sizeof(Entry));
    }
    BufferPool m_pool;
    std::vector<Entry> m_entries;
};

// Direction 1 receives and 2 sends. With two free entries and none in use, only one is on offer;
// once a send entry is out, the remaining one is no longer held back.
TEST_F(PoolFixture, OneEntryIsKeptBackForTheOtherDirection)
{
    Fill(1);
    EXPECT_EQ(PoolAvailable(&m_pool, 1), 0); // receive refused: no send entry in use
    EXPECT_EQ(PoolAvailable(&m_pool, 2), 0);
    Fill(2);
    EXPECT_EQ(PoolAvailable(&m_pool, 1), 1);
    void* send = PoolAllocate(&m_pool, 2);
    ASSERT_NE(send, nullptr);
    // With a send entry in use the last one may go to the receive side.
    EXPECT_EQ(PoolAvailable(&m_pool, 1), 1);
    EXPECT_EQ(PoolAvailable(&m_pool, 3), 1);
    EXPECT_EQ(PoolAvailable(&m_pool, 7), 0);
    void* recv = PoolAllocate(&m_pool, 1);
    ASSERT_NE(recv, nullptr);
    // Both entries are out, so allocation gives null instead of waiting.
    EXPECT_EQ(PoolAllocate(&m_pool, 1), nullptr);
    EXPECT_EQ(PoolAvailable(&m_pool, 1), 0);
    PoolFree(&m_pool, send);
    PoolFree(&m_pool, recv);
    EXPECT_EQ(m_pool.freeCount, 2);
}

// The extra reference makes the first PoolFree give nothing back: one of three entries stays out.
// Only after the count has dropped to zero does PoolFree bring freeCount to 3.
TEST_F(PoolFixture, SharedEntryReturnsWhenTheLastHolderFrees)
{
    Fill(3);
    void* p = PoolAllocate(&m_pool, 1);
    PoolAddRef(p);
    PoolFree(&m_pool, p);
    EXPECT_EQ(m_pool.freeCount, 2); // still held
    PoolRelease(p);
    PoolRelease(p); // never below zero
    EXPECT_EQ(PoolHeader(p)->refs, 0);
    PoolFree(&m_pool, p);
    EXPECT_EQ(m_pool.freeCount, 3);
    EXPECT_EQ(m_pool.inUse[1], 0);
}

// QueuePut returns the sequence number it gave, or -3 when refused. The first ring is limited by
// its capacity of 40, the second by its modulus of 3.
TEST(SeqQueue, CapacityRefusesAndTakingMakesRoom)
{
    std::vector<TsduNode> nodes(45);
    SeqQueue q;
    SeqRing ring{0, 0, 32767, 40, 0};
    QueueInit(&q, nullptr, &ring, 0);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(QueuePut(&q, &nodes[size_t(i)]), i);
    EXPECT_EQ(QueuePut(&q, &nodes[40]), -3);
    EXPECT_EQ(QueueRoom(&q), 0);
    // Starts at a value no node carries, so the 0 below proves that QueueTake wrote it.
    int32_t seq = -1;
    EXPECT_EQ(QueueTake(&q, &seq), &nodes[0]);
    EXPECT_EQ(seq, 0);
    EXPECT_EQ(QueueRoom(&q), 1);
    // The refused put used up no number, so the next one is 40.
    EXPECT_EQ(QueuePut(&q, &nodes[40]), 40);
    EXPECT_EQ(QueuePeek(&q), &nodes[1]);
    // A small modulus wraps the sequence numbers.
    SeqQueue w;
    // With modulus 3 one index stays unused to tell full from empty, so two nodes fit although the
    // capacity is 10. After 0, 1 and 2 the numbers start at 0 again.
    SeqRing small{0, 0, 3, 10, 0};
    QueueInit(&w, nullptr, &small, 0);
    EXPECT_EQ(QueuePut(&w, &nodes[0]), 0);
    EXPECT_EQ(QueuePut(&w, &nodes[1]), 1);
    EXPECT_EQ(QueuePut(&w, &nodes[2]), -3); // next index would meet the tail
    QueueTake(&w, &seq);
    EXPECT_EQ(QueuePut(&w, &nodes[2]), 2);
    EXPECT_EQ(QueueTake(&w, &seq), &nodes[1]);
    EXPECT_EQ(QueuePut(&w, &nodes[3]), 0);
}

TEST(Addresses, DottedTextBothWays)
{
    // The first octet is the length 4, followed by the address octets.
    uint8_t rec[5] = {4, 1, 2, 3, 40};
    char text[32];
    EXPECT_EQ(FormatDottedAddress(rec, text, sizeof(text)), 8);
    EXPECT_STREQ(text, "1.2.3.40");
    // Refused although this text needs only 9 octets: the longest dotted address has 15 characters
    // and needs a terminator too.
    EXPECT_EQ(FormatDottedAddress(rec, text, 15), -1);
    uint8_t parsed[5] = {0};
    ASSERT_TRUE(ParseDottedAddress("127.0.0.1", parsed));
    EXPECT_EQ(parsed[0], 4);
    EXPECT_EQ(parsed[1], 127);
    EXPECT_EQ(parsed[4], 1);
    EXPECT_TRUE(ParseDottedAddress("10.0.0.300", parsed));
    // Parts are cut to eight bits, not rejected: 300 becomes 44.
    EXPECT_EQ(parsed[4], 300 & 0xFF);
    EXPECT_FALSE(ParseDottedAddress("10.0.0", parsed));
    EXPECT_FALSE(ParseDottedAddress("a.b.c.d", parsed));
}

// Records what the glue reports, each line with its category in front. The public fields double as
// settings, so a test can change the mask between calls.
class TLinkView : public IMmsLinkView {
public:
    void DisplayMessage(const char* text, uint16_t category) override
    {
        lines.push_back(std::to_string(category) + ":" + text);
    }
    uint16_t DisplayMask() const override { return mask; }
    bool HexCommands() const override { return hex; }
    void SetTransferFile(uint32_t number, uint32_t size, int) override
    {
        fileNumber = number;
        fileSize = size;
    }
    void BeginTransfer() override { ++begun; }
    bool IsSlowLink() override { return slow; }
    void UpdateProgress(uint32_t octets, bool last) override
    {
        progress = octets;
        lastBlock = last;
    }
    std::vector<std::string> lines;
    uint16_t mask = 0xFFFF;
    bool hex = true;
    bool slow = true;
    uint32_t fileNumber = 0, fileSize = 0, progress = 0;
    int begun = 0;
    bool lastBlock = false;
};

TEST(StackGlue, TraceLinesAndNames)
{
    TLinkView view;
    SetTraceThread(&view);
    uint8_t block[20];
    for (int i = 0; i < 20; ++i)
        block[i] = uint8_t(i);
    TraceTransportEvent(block, 20, nullptr, nullptr, TP_EVENT_RECEIVED);
    // One heading plus 16 octets per line: 20 octets take two dump lines, the second with four.
    ASSERT_EQ(view.lines.size(), 3u);
    EXPECT_EQ(view.lines[0], "2:  (20) bytes received");
    EXPECT_EQ(view.lines[1], "2:00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ");
    EXPECT_EQ(view.lines[2], "2:10 11 12 13 ");
    // A login in a sent AARQ is never dumped.
    view.lines.clear();
    const uint8_t aarq[] = {0x8B, 0x03, 0x52, 0x03, 0x01, 0xAC, 0x06, 0x80,
                            0x04, 'o',  ':',  'p',  'w',  0xBE, 0x00};
    TraceTransportEvent(aarq, sizeof(aarq), nullptr, nullptr, TP_EVENT_SENT);
    ASSERT_EQ(view.lines.size(), 2u);
    // The four octets behind 80 04 appear as 2A each, so the length and the rest of the dump stay
    // readable.
    EXPECT_EQ(view.lines[1], "2:8B 03 52 03 01 AC 06 80 04 2A 2A 2A 2A BE 00 ");
    view.lines.clear();
    TraceTransportEvent(block, 0, nullptr, nullptr, TP_EVENT_SENT);
    EXPECT_TRUE(view.lines.empty());
    // Transport data has category 2, which this mask leaves out; the disconnect lines of category
    // 8 still pass.
    view.mask = 8;
    TraceTransportEvent(block, 4, nullptr, nullptr, TP_EVENT_SENT);
    EXPECT_TRUE(view.lines.empty());
    TraceTransportDisconnect(nullptr, 1, 133);
    EXPECT_EQ(view.lines.back(), "8:Transport disconnect from local: reason protocol");
    TraceTransportDisconnect(nullptr, 0, 0);
    EXPECT_EQ(view.lines.back(), "8:Transport disconnect from remote: reason not specified");

    std::string name;
    MakeDomainName(name, "X1", 1);
    EXPECT_EQ(name, "X1ORV");
    MakeDomainName(name, "X1", 3);
    EXPECT_EQ(name, "X1SORV2");
    MakeDomainName(name, "X1", 5);
    // The name held X1SORV2 before, so an unsupported number clears it.
    EXPECT_EQ(name, "");

    struct {
        uint32_t error, result;
    } errors[] = {{1, 1222}, {5, 1222}, {2, 1213}, {3, 1008}, {4, 1226}, {6, 20}, {7, 1212}, {99, 1}};
    for (const auto& e : errors) {
        uint32_t r = 0;
        MapFileError(e.error, &r);
        EXPECT_EQ(r, e.result) << e.error;
    }
    // The unknown code 99 stands last in the table, so its message is the latest line.
    EXPECT_EQ(view.lines.back(), "8:Server reports file error #99");

    // Three little-endian 32-bit fields at offsets 0, 8 and 16; the octets between them stay zero.
    uint8_t header[24] = {0};
    uint32_t type = 250201, size = 123456, number = 77;
    for (int i = 0; i < 4; ++i) {
        header[i] = uint8_t(type >> (8 * i));
        header[8 + i] = uint8_t(size >> (8 * i));
        header[16 + i] = uint8_t(number >> (8 * i));
    }
    uint32_t timeout = 10;
    EXPECT_EQ(FileTransferStarted(header, sizeof(header), &timeout), 1);
    // The caller's timeout of 10 is raised to 60 when the transfer starts.
    EXPECT_EQ(timeout, 60u);
    EXPECT_EQ(view.fileNumber, 77u);
    EXPECT_EQ(view.fileSize, 123456u);
    EXPECT_EQ(view.begun, 1);
    FileTransferProgress(500, true);
    EXPECT_EQ(view.progress, 500u);
    EXPECT_TRUE(view.lastBlock);
    // Must happen before view goes out of scope. The calls after it show that tracing and
    // transfers cope without a view.
    SetTraceThread(nullptr);
    StackTrace("nobody listens", 8);
    EXPECT_EQ(FileTransferStarted(header, sizeof(header), &timeout), 0);
}

// 25569 is the day number of 1 January 1970, so one day more gives 86400 seconds.
TEST(StackGlue, DateTimeToUnixTime)
{
    EXPECT_EQ(DateTimeToUnixTime(25569.0 + 1.0, true), 86400);
    EXPECT_EQ(DateTimeToUnixTime(25568.5, true), -1);
    // 30000 days are 2592000000 seconds, beyond the signed 32-bit limit of 2147483647, so the
    // result is -1.
    EXPECT_EQ(DateTimeToUnixTime(25569.0 + 30000.0, true), -1);
    setenv("TZ", "UTC-2", 1); // two hours east of UTC
    tzset();
    // With false the date counts as local time: midnight two hours east of UTC is 22:00 UTC the
    // day before, 79200.
    EXPECT_EQ(DateTimeToUnixTime(25569.0 + 1.0, false), 86400 - 7200);
    // The zone is process-wide, so it is taken back for the tests that follow.
    unsetenv("TZ");
    tzset();
}

} // namespace
