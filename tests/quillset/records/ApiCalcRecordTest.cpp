// The calculated record writer through its exports: a round trip read back
// by the record reader, the bytes it writes, and the calls it refuses.
#include <sys/stat.h>

#include <cstring>

#include "RecordsSupport.h"

using namespace kitetest;

namespace {

// Builds a calculated record file next to an open source record and checks it both byte by byte
// and through the record reader. The order is create, copy the information, copy the configuration
// blocks, append channels by rising index from 0, close. Create and the two copies draw on the
// open source record, whose channels come first, so the new ones are numbered behind them. Tests
// that read the result back close the source and open the new file through the same reader
// exports.
class CalcRecordTest : public RecordTest {
protected:
    // The base class has to be set up first, because the folder and the record helper belong to
    // it. The source record stays open afterwards; the target path is only named here, not
    // created.
    void SetUp() override
    {
        RecordTest::SetUp();
        m_sRecord = OpenRecord(FullRecordJson());
        m_sCalc = m_Dir.Path("calc.dat");
    }

    // Builds a channel the writer accepts. Device type 29 is required, and the values 100 to 108
    // differ so that a swapped or dropped one can be seen.
    static OrvKiteRecordChannel_t Channel(const char* name, uint8_t codeA, uint8_t codeB)
    {
        OrvKiteRecordChannel_t ch;
        // Clearing everything first also leaves a zero in the last byte of the name, which strncpy
        // alone would not guarantee for a long one.
        std::memset(&ch, 0, sizeof ch);
        ch.ucDeviceType = 29;
        std::strncpy(ch.szName, name, sizeof ch.szName - 1);
        ch.ucFlagCodeA = codeA;
        ch.ucFlagCodeB = codeB;
        ch.ucAttr1 = 6;
        for (int i = 0; i < 9; ++i)
            ch.ulValue[i] = 100 + i;
        std::strcpy(ch.szText, "MW");
        ch.ucCalcByte = 0x42;
        return ch;
    }

    // Lets the tests check that a refused create leaves no file on disk.
    static bool Exists(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }

    std::string m_sRecord;
    std::string m_sCalc;
};

} // namespace

// Checks the file twice: its raw layout against the source record, then the same channels through
// the reader.
TEST_F(CalcRecordTest, RoundTripReadBackByTheReader)
{
    // Announces two channels. The last argument reappears as byte 115 of the copied information.
    ASSERT_EQ(_OrvKiteCreateCalcRecordFile(m_sCalc.c_str(), 2, 0x77), 0);
    ASSERT_EQ(_OrvKiteAppendCalcRecordInfo(), 0);
    ASSERT_EQ(_OrvKiteAppendCalcRecordConfig(), 0);
    OrvKiteRecordChannel_t a = Channel("Sum", 2, 3);
    OrvKiteRecordChannel_t b = Channel("Diff", 1, 0);
    // The result is the total, 9 source channels plus the 2 announced, not the number written so
    // far; that is why both appends return 11.
    EXPECT_EQ(_OrvKiteAppendCalcRecordChannel(0, &a), 11);
    EXPECT_EQ(_OrvKiteAppendCalcRecordChannel(1, &b), 11);
    EXPECT_EQ(_OrvKiteCloseCalcRecordFile(), 0);

    // Header and block 110: the record's information with its four changes.
    const std::string rec = ReadBytes(m_sRecord);
    const std::string calc = ReadBytes(m_sCalc);
    ASSERT_GT(calc.size(), 214u);
    // The length is given explicitly because the header contains zero bytes, at which a string
    // built from the bare literal would end.
    EXPECT_EQ(calc.substr(0, 8), std::string("\x01\x00\x04\x00\x2A\xFF\x03\x00", 8));
    EXPECT_EQ(U16At(calc, 8), 110);
    EXPECT_EQ(U16At(calc, 10), 202);
    // The data starts at 12, after the 8-byte header and the 2-byte number and 2-byte length of
    // block 110.
    std::string info = rec.substr(12, 202); // the fixture writes block 110 first
    info[28] = 0;
    // Channel total 9 + 2 = 11, stored in two bytes with the low one first.
    info[84] = 11;
    info[85] = 0;
    info[115] = 0x77;
    info[117] = 0;
    EXPECT_EQ(calc.substr(12, 202), info);
    // Blocks 1000 and 1001 are copied byte for byte; block 1002 follows them.
    const size_t b1002 = calc.size() - (6 + 4 + 2 * 76);
    EXPECT_EQ(U16At(calc, b1002), 1002);
    EXPECT_EQ(U32At(calc, b1002 + 2), 2u * 76 + 4);
    EXPECT_EQ(U16At(calc, b1002 + 6), 2);
    EXPECT_EQ(U16At(calc, b1002 + 8), 0xFFFF);
    // Block 110 ends at 12 + 202 = 214. From here on the length takes 4 bytes, so a block's data
    // begins 6 bytes after its start.
    ASSERT_EQ(U16At(calc, 214), 1000);
    const size_t len1000 = U32At(calc, 216);
    // Searches the source for the whole block, header included, since its position there need not
    // be the same.
    EXPECT_NE(rec.find(calc.substr(214, 6 + len1000)), std::string::npos);
    const size_t at1001 = 220 + len1000;
    ASSERT_EQ(U16At(calc, at1001), 1001);
    const size_t len1001 = U32At(calc, at1001 + 2);
    // The copied blocks must reach exactly to the start of block 1002, without a gap or an extra
    // block.
    EXPECT_EQ(at1001 + 6 + len1001, b1002);
    EXPECT_NE(rec.find(calc.substr(at1001, 6 + len1001)), std::string::npos);
    const size_t r1 = b1002 + 10;
    // The source's channels use numbers 0 to 8, so the first calculated channel is number 9.
    EXPECT_EQ(U16At(calc, r1), 9);
    EXPECT_EQ(static_cast<uint8_t>(calc[r1 + 3]), 10);
    // The cast matters: where char is signed, this byte would compare as -1 and not as 0xFF.
    EXPECT_EQ(static_cast<uint8_t>(calc[r1 + 37]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(calc[r1 + 38]), 0x0E); // code A 2, code B 3
    EXPECT_EQ(U32At(calc, r1 + 40), 0xFFFFFFFFu);
    // Value 7 of the channel, 100 + 7.
    EXPECT_EQ(U32At(calc, r1 + 52), 107u);
    EXPECT_EQ(static_cast<uint8_t>(calc[r1 + 76 + 38]), 0x08); // code B 0

    // From here on the reader works on the calculated file instead of the source.
    ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);
    ASSERT_EQ(_OrvKiteOpenRecordFile(m_sCalc.c_str()), 0);
    int32_t n = 0;
    // With 0 as second argument the calculated channels are left out, with 1 they are included: 9
    // against 11.
    ASSERT_EQ(_OrvKiteGetRecordNumChannels(&n, 0), 0);
    EXPECT_EQ(n, 9);
    ASSERT_EQ(_OrvKiteGetRecordNumChannels(&n, 1), 0);
    EXPECT_EQ(n, 11);
    OrvKiteRecordChannel_t ch;
    ASSERT_EQ(_OrvKiteGetRecordChannel(0, &ch), 98);
    // Channel 0 still comes from the source, so the copied configuration is readable in its new
    // place.
    EXPECT_STREQ(ch.szName, "UL1");
    const OrvKiteRecordChannel_t* written[] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(_OrvKiteGetRecordChannel(9 + i, &ch), 98);
        // The plus signs turn small integer fields into int, so a failure prints numbers instead
        // of characters.
        EXPECT_EQ(+ch.ucDeviceType, 29);
        EXPECT_EQ(+ch.usNumber, 9 + i);
        EXPECT_STREQ(ch.szName, +written[i]->szName);
        EXPECT_EQ(+ch.ucFlagCodeA, +written[i]->ucFlagCodeA);
        EXPECT_EQ(+ch.ucFlagCodeB, +written[i]->ucFlagCodeB);
        EXPECT_EQ(+ch.ucAttr1, 6);
        EXPECT_EQ(+ch.ulValue[0], 100u);
        EXPECT_EQ(+ch.ulValue[1], 101u);
        // The channel was appended with 102 here. Values 0, 1, 7 and 8 survive the round trip,
        // this one comes back as 0.
        EXPECT_EQ(+ch.ulValue[2], 0u);
        EXPECT_EQ(+ch.ulValue[7], 107u);
        EXPECT_EQ(+ch.ulValue[8], 108u);
        EXPECT_STREQ(ch.szText, "MW");
        EXPECT_EQ(+ch.ucCalcByte, 0x42);
    }
    char name[32];
    EXPECT_EQ(_OrvKiteGetRecordSOrvName(name, sizeof name), 0);
    EXPECT_STREQ(name, "Feeder A");
}

// Three channels are announced and one is written. After the close, the counts and lengths in the
// file must describe the one channel that is there.
TEST_F(CalcRecordTest, FewerChannelsThanAnnouncedLeaveAConsistentFile)
{
    ASSERT_EQ(_OrvKiteCreateCalcRecordFile(m_sCalc.c_str(), 3, 0), 0);
    ASSERT_EQ(_OrvKiteAppendCalcRecordInfo(), 0);
    ASSERT_EQ(_OrvKiteAppendCalcRecordConfig(), 0);
    OrvKiteRecordChannel_t a = Channel("One", 1, 1);
    // Still the announced total, 9 + 3.
    EXPECT_EQ(_OrvKiteAppendCalcRecordChannel(0, &a), 12);
    EXPECT_EQ(_OrvKiteCloseCalcRecordFile(), 0);

    const std::string calc = ReadBytes(m_sCalc);
    // The total in block 110 now counts what was written: 9 + 1 = 10. Likewise block 1002 has
    // length 4 + 76 = 80 and channel count 1.
    EXPECT_EQ(U16At(calc, 12 + 84), 10);
    const size_t b1002 = calc.size() - (6 + 4 + 76);
    EXPECT_EQ(U16At(calc, b1002), 1002);
    EXPECT_EQ(U32At(calc, b1002 + 2), 80u);
    EXPECT_EQ(U16At(calc, b1002 + 6), 1);

    ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);
    ASSERT_EQ(_OrvKiteOpenRecordFile(m_sCalc.c_str()), 0);
    int32_t n = 0;
    ASSERT_EQ(_OrvKiteGetRecordNumChannels(&n, 1), 0);
    EXPECT_EQ(n, 10);
}

// Zero is an accepted number of channels. Then even index 0 is out of range, and the finished file
// reads like the source with its 9 channels.
TEST_F(CalcRecordTest, NoChannelsAnnounced)
{
    ASSERT_EQ(_OrvKiteCreateCalcRecordFile(m_sCalc.c_str(), 0, 0), 0);
    ASSERT_EQ(_OrvKiteAppendCalcRecordInfo(), 0);
    ASSERT_EQ(_OrvKiteAppendCalcRecordConfig(), 0);
    OrvKiteRecordChannel_t a = Channel("One", 1, 1);
    EXPECT_EQ(_OrvKiteAppendCalcRecordChannel(0, &a), -1);
    ExpectLastError(50, 62819, 101);
    EXPECT_EQ(_OrvKiteCloseCalcRecordFile(), 0);
    ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);
    ASSERT_EQ(_OrvKiteOpenRecordFile(m_sCalc.c_str()), 0);
    int32_t n = 0;
    ASSERT_EQ(_OrvKiteGetRecordNumChannels(&n, 1), 0);
    EXPECT_EQ(n, 9);
}

// Name and text fill their fields completely without a terminating zero. The writer must stop at
// the field's end, and the reader must return terminated strings of 32 and 6 characters.
TEST_F(CalcRecordTest, LongNamesAndTextsAreCut)
{
    ASSERT_EQ(_OrvKiteCreateCalcRecordFile(m_sCalc.c_str(), 1, 0), 0);
    OrvKiteRecordChannel_t a = Channel("", 1, 1);
    std::memset(a.szName, 'N', sizeof a.szName); // 33 bytes, no NUL
    std::memset(a.szText, 'T', sizeof a.szText);
    ASSERT_EQ(_OrvKiteAppendCalcRecordInfo(), 0);
    ASSERT_EQ(_OrvKiteAppendCalcRecordConfig(), 0);
    ASSERT_EQ(_OrvKiteAppendCalcRecordChannel(0, &a), 10);
    ASSERT_EQ(_OrvKiteCloseCalcRecordFile(), 0);
    ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);
    ASSERT_EQ(_OrvKiteOpenRecordFile(m_sCalc.c_str()), 0);
    OrvKiteRecordChannel_t ch;
    ASSERT_EQ(_OrvKiteGetRecordChannel(9, &ch), 98);
    EXPECT_EQ(std::string(ch.szName), std::string(32, 'N'));
    EXPECT_EQ(std::string(ch.szText), std::string(6, 'T'));
}

// Goes through the create's conditions: a target other than the open record, a usable channel
// count, no calculated file already open, and an open source record.
TEST_F(CalcRecordTest, RefusedCreates)
{
    // Creating over the open source would destroy the data still to be copied; the reads that
    // follow show that it was left alone.
    EXPECT_EQ(_OrvKiteCreateCalcRecordFile(m_sRecord.c_str(), 1, 0), 1);
    ExpectLastError(34, 62811, 20, m_sRecord);
    int32_t n = 0;
    EXPECT_EQ(_OrvKiteGetRecordNumChannels(&n, 0), 0); // the record is intact
    EXPECT_EQ(n, 9);
    EXPECT_EQ(_OrvKiteCreateCalcRecordFile(m_sCalc.c_str(), -1, 0), 1);
    ExpectLastError(50, 62822, 1);
    // Together with the 9 source channels this would be 65544, more than the 16-bit total in block
    // 110 can hold.
    EXPECT_EQ(_OrvKiteCreateCalcRecordFile(m_sCalc.c_str(), 65535, 0), 1);
    ExpectLastError(50, 62822, 1);
    // The counts are checked before anything is created, so the refused calls leave no file.
    EXPECT_FALSE(Exists(m_sCalc));

    ASSERT_EQ(_OrvKiteCreateCalcRecordFile(m_sCalc.c_str(), 1, 0), 0);
    EXPECT_EQ(_OrvKiteCreateCalcRecordFile(m_Dir.Path("other.dat").c_str(), 1, 0), 1);
    ExpectLastError(50, 62711, 15);
    EXPECT_EQ(_OrvKiteCloseCalcRecordFile(), 0);
    MarkErrorRecord();
    // Closing with nothing open returns -1 but records no error.
    EXPECT_EQ(_OrvKiteCloseCalcRecordFile(), -1);
    EXPECT_TRUE(ErrorRecordUnchanged());

    ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);
    const std::string none = m_Dir.Path("none.dat");
    EXPECT_EQ(_OrvKiteCreateCalcRecordFile(none.c_str(), 1, 0), 1);
    ExpectLastError(50, 62714, 54);
    EXPECT_FALSE(Exists(none));
}

// Walks through the append order and its checks. Each refused call must leave the file as it was,
// which the block lengths at the end confirm.
TEST_F(CalcRecordTest, RefusedAppends)
{
    OrvKiteRecordChannel_t a = Channel("A", 1, 1);
    EXPECT_EQ(_OrvKiteAppendCalcRecordInfo(), 1);
    ExpectLastError(50, 62717, 54);
    EXPECT_EQ(_OrvKiteAppendCalcRecordConfig(), 1);
    ExpectLastError(50, 62720, 54);
    EXPECT_EQ(_OrvKiteAppendCalcRecordChannel(0, &a), -1);
    ExpectLastError(50, 62722, 54);

    ASSERT_EQ(_OrvKiteCreateCalcRecordFile(m_sCalc.c_str(), 3, 0), 0);
    ASSERT_EQ(_OrvKiteAppendCalcRecordInfo(), 0);
    EXPECT_EQ(_OrvKiteAppendCalcRecordInfo(), 1); // a second copy
    ExpectLastError(50, 62813, 1);
    ASSERT_EQ(_OrvKiteAppendCalcRecordConfig(), 0);

    OrvKiteRecordChannel_t wrong = a;
    wrong.ucDeviceType = 25;
    EXPECT_EQ(_OrvKiteAppendCalcRecordChannel(0, &wrong), -1);
    ExpectLastError(50, 62820, 1);
    EXPECT_EQ(_OrvKiteAppendCalcRecordChannel(3, &a), -1);
    ExpectLastError(50, 62819, 101);
    EXPECT_EQ(_OrvKiteAppendCalcRecordChannel(-1, &a), -1);
    ExpectLastError(50, 62819, 101);
    // Channels have to arrive in index order without gaps, so index 1 cannot come before index 0.
    EXPECT_EQ(_OrvKiteAppendCalcRecordChannel(1, &a), -1); // before index 0
    ExpectLastError(50, 62816, 101);
    // The index is valid here, so the null channel itself is what gets refused.
    EXPECT_EQ(_OrvKiteAppendCalcRecordChannel(0, nullptr), -1);
    ExpectLastError(50, 62721, 101);

    ASSERT_EQ(_OrvKiteAppendCalcRecordChannel(0, &a), 12);
    // A repeated index has its own error location, distinct from that of a skipped one.
    EXPECT_EQ(_OrvKiteAppendCalcRecordChannel(0, &a), -1);
    ExpectLastError(50, 62821, 1);
    EXPECT_EQ(_OrvKiteAppendCalcRecordChannel(2, &a), -1); // index 1 skipped
    ExpectLastError(50, 62816, 101);
    EXPECT_EQ(_OrvKiteAppendCalcRecordConfig(), 1); // would land inside block 1002
    ExpectLastError(50, 62813, 1);
    ASSERT_EQ(_OrvKiteCloseCalcRecordFile(), 0);
    // Only the one good channel was written, and the file says so.
    const std::string calc = ReadBytes(m_sCalc);
    const size_t b1002 = calc.size() - (6 + 4 + 76);
    EXPECT_EQ(U16At(calc, b1002), 1002);
    EXPECT_EQ(U32At(calc, b1002 + 2), 80u);
    EXPECT_EQ(U16At(calc, 12 + 84), 10);

    // The channel append needs no open record; the block copies do.
    ASSERT_EQ(_OrvKiteCreateCalcRecordFile(m_sCalc.c_str(), 2, 0), 0);
    ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);
    EXPECT_EQ(_OrvKiteAppendCalcRecordInfo(), 1);
    ExpectLastError(50, 62716, 54);
    EXPECT_EQ(_OrvKiteAppendCalcRecordConfig(), 1);
    ExpectLastError(50, 62719, 54);
    // Returns 9 + 2 although the record is closed by now, so the source's channel count was kept
    // from an earlier call. The missing block copies do not stop the append either.
    EXPECT_EQ(_OrvKiteAppendCalcRecordChannel(0, &a), 11);
}

// Two incomplete sources. The first has enough information for the create but nothing the copies
// accept; the second already fails at the create.
TEST_F(CalcRecordTest, RecordWithoutBlocksToCopy)
{
    ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);
    OpenRecord(R"({"info": {"channels": 2}})", "bare.dat");
    ASSERT_EQ(_OrvKiteCreateCalcRecordFile(m_sCalc.c_str(), 1, 0), 0);
    EXPECT_EQ(_OrvKiteAppendCalcRecordInfo(), 1);
    ExpectLastError(50, 62814, 1);
    EXPECT_EQ(_OrvKiteAppendCalcRecordConfig(), 1);
    ExpectLastError(50, 62817, 1);
    // A file without a single appended block can still be closed normally.
    ASSERT_EQ(_OrvKiteCloseCalcRecordFile(), 0);

    ASSERT_EQ(_OrvKiteCloseRecordFile(), 0);
    OpenRecord(R"({"data_header": {"channels": []}})", "noinfo.dat");
    EXPECT_EQ(_OrvKiteCreateCalcRecordFile(m_sCalc.c_str(), 1, 0), 1);
    ExpectLastError(50, 62812, 1);
}
