// Channel and hardware readers through _OrvKiteConfigGetChannelInfo,
// _OrvKiteConfigGetPhysicalChannelInfo and _OrvKiteConfigGetChannelName.
#include <sstream>

#include "ReadersSupport.h"

namespace readertest {
namespace {

// Terminal codes are decimal here: 784 is 0x0310 (card 3, position 1), 1056 is 0x0420 (card 4,
// position 2) and 389 is 0x0185. The expected bytes in the tests below are derived from these
// records, so a changed value has to be changed there as well.
const char* const kChannels = R"({
  "analog": [
    {"id": 10000, "name": "UL1", "flag": 12, "b13": 17, "b14": 34, "exponent": -3,
     "values": [1, 2, 3, 4, 5, 6, 7], "terminal": 784},
    {"id": 10001, "name": "A name of forty characters, far too long", "flag": 10, "terminal": 1056}
  ],
  "digital": [{"id": 11000, "name": "Breaker", "terminal": 389, "b14": 5, "b15": 6}],
  "calc_analog": [{"id": 12000, "name": "Sum", "flag": 4, "bytes3": [1, 2, 3], "values": [11, 12, 13],
                   "w28": 28, "w30": 48879, "channels": [10000, 10001],
                   "floats": [{"value": 2.5, "words": [1, 2, 3, 4], "b0": 7, "b1": 8}],
                   "ints": [{"value": -5, "words": [9, 10], "b0": 1, "b1": 2}], "w156": 4660}],
  "calc_digital": [{"id": 13000, "name": "Logic", "w12": 9, "w14": 65534, "channels": [11000],
                    "ints": [{"value": 42}, {"value": 43}], "w68": 77}]
})";

// Card 3 is module 900; card 4 (terminal 0x0420) has no card record.
const char* const kHardware = R"({
  "cards": [{"module": 800, "card": 1}, {"module": 900, "card": 3}],
  "modules": [{"ident": 800}, {"ident": 900, "bytes8": [10, 11, 12, 13, 14, 15, 16, 17],
               "values1": [100, 101, 102, 103, 104, 105, 106, 107],
               "values2": [200, 201, 202, 203, 204, 205, 206, 207]}]
})";

// Tests of this fixture write their files into the temporary folder first and then query the
// opened set. The sizing test is the exception and opens nothing.
class QuillsetChannels : public TReaderTest {
protected:
    // An empty hardware string leaves that file out. The ASSERT returns from this helper alone, so
    // after a failed write the calling test goes on without an open set.
    void WriteSet(const std::string& channels = kChannels, const std::string& hardware = kHardware)
    {
        TFixtureBatch b;
        b.Add("system", dir.Path("cfgsystem.bin"), kSystemUsingAll);
        b.Add("channels", dir.Path("cfgchannels.bin"), channels);
        if (!hardware.empty())
            b.Add("hardware", dir.Path("cfghardware.bin"), hardware);
        ASSERT_TRUE(b.Write(dir));
        OpenSet();
    }
    std::string ChannelsPath() const { return dir.Path("cfgchannels.bin"); }
};

TEST_F(QuillsetChannels, SizesByIdentifierRangeWithoutAnOpenSet)
{
    // With a null buffer the size follows from the identifier's range. The pairs are the two ends
    // of each range: 10000 to 10383 is 384 analog identifiers, then 768 digital, 512 calculated
    // analog and 400 calculated digital ones.
    const struct {
        uint32_t id;
        int size;
    } cases[] = {{10000, 90},  {10383, 90},  {11000, 46},  {11767, 46},
                 {12000, 192}, {12511, 192}, {13000, 102}, {13399, 102}};
    for (const auto& c : cases)
        EXPECT_EQ(_OrvKiteConfigGetChannelInfo(c.id, nullptr), c.size) << c.id;
    // 10384 and 11768 are one past their ranges, 9999 is one before the first.
    for (uint32_t id : {10384u, 9999u, 11768u, 14000u}) {
        EXPECT_EQ(_OrvKiteConfigGetChannelInfo(id, nullptr), 0) << id;
        ExpectError({50, 61236, 502});
    }
    EXPECT_EQ(_OrvKiteConfigGetPhysicalChannelInfo(0x0185, nullptr), 46);
    EXPECT_EQ(_OrvKiteConfigGetPhysicalChannelInfo(0x0310, nullptr), 90);
    // 0xC000 has both top bits set, a code for which no layout is chosen, so the size is 0 and an
    // error is recorded.
    EXPECT_EQ(_OrvKiteConfigGetPhysicalChannelInfo(0xC000, nullptr), 0);
    ExpectError({50, 61241, 101});
}

TEST_F(QuillsetChannels, PhysicalAnalogWithItsHardwarePart)
{
    WriteSet();
    uint8_t buf[192];
    // The filler 0xAB differs from the 0xFF that the reader puts into unused bytes, so a byte left
    // alone can be told from one written as unused. The buffer has the size of the largest layout,
    // 192.
    std::memset(buf, 0xAB, sizeof buf);
    auto* info = reinterpret_cast<OrvKiteChannelInfo_t*>(buf);
    ASSERT_EQ(_OrvKiteConfigGetChannelInfo(10000, info), 90);
    EXPECT_EQ(U32(buf, 0), 10000u);
    // Byte 4 tells the layouts apart: 25 analog, 26 digital, 27 calculated analog, 28 calculated
    // digital.
    EXPECT_EQ(buf[4], 25);
    // The name takes bytes 5 to 37, which is 32 characters and the terminating zero, because the
    // terminal code starts at 38.
    EXPECT_STREQ(reinterpret_cast<char*>(buf + 5), "UL1");
    EXPECT_EQ(U16(buf, 38), 0x0310);
    // Flag 12 is binary 1100. Bits 3..2 are 11 and give code B 3; the same bits give 0 for flag 10
    // and 2 for flag 4 in the tests below.
    EXPECT_EQ(buf[40], 1); // flag 0x0C: code A 1
    EXPECT_EQ(buf[41], 3); // code B 3
    EXPECT_EQ(buf[42], 17);
    EXPECT_EQ(buf[43], 34);
    EXPECT_EQ(static_cast<int8_t>(buf[44]), -3);
    for (int i = 45; i < 48; ++i)
        EXPECT_EQ(buf[i], 0xFF);
    // Seven values of 4 bytes fill 48 to 75, so the hardware part starts at 76.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(U32(buf, 48 + 4 * i), static_cast<uint32_t>(i + 1));
    // Card 3, position 1 (bits 6..4 of 0x0310).
    EXPECT_EQ(buf[76], 1);
    // The position is the index into the module's arrays. Card 3 leads to module 900, and index 1
    // there gives 11 from bytes8, 101 from values1 and 201 from values2.
    EXPECT_EQ(buf[77], 11);
    EXPECT_EQ(U32(buf, 78), 101u);
    EXPECT_EQ(U32(buf, 82), 201u);
    for (int i = 86; i < 90; ++i)
        EXPECT_EQ(buf[i], 0xFF);
    for (int i = 90; i < 192; ++i)
        EXPECT_EQ(buf[i], 0xAB) << "byte " << i << " lies beyond the layout";
}

TEST_F(QuillsetChannels, HardwarePartMissingForACardWithoutRecord)
{
    WriteSet();
    // Marked before the query and compared at the end: a card without a record must not leave an
    // error behind, as the call still succeeds.
    kitetest::MarkErrorRecord();
    uint8_t buf[192];
    std::memset(buf, 0xAB, sizeof buf);
    ASSERT_EQ(_OrvKiteConfigGetChannelInfo(10001, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 90);
    EXPECT_EQ(buf[40], 2); // flag 0x0A: code A 2
    EXPECT_EQ(buf[41], 0); // bits 3..2 = 10: code B 0
    EXPECT_EQ(buf[76], 0);
    // Terminal 0x0420 names card 4, but the file lists cards 1 and 3. The hardware part is then
    // zero from 76 to 85, not 0xFF as unused bytes are.
    for (int i = 77; i < 86; ++i)
        EXPECT_EQ(buf[i], 0) << i;
    // A 40-character name comes back as its first 32 characters.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 5)), "A name of forty characters, far ");
    EXPECT_TRUE(kitetest::ErrorRecordUnchanged());
}

TEST_F(QuillsetChannels, MissingHardwareFileFailsAnAnalogChannelOnly)
{
    WriteSet(kChannels, "");
    uint8_t buf[192];
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(10000, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 0);
    // Copied before the next query, so the values checked belong to the failed analog call.
    const OrvKiteLastError_t e = LastError();
    // Unary plus makes a promoted copy, so the macro gets a plain number and not a reference to
    // the field.
    EXPECT_EQ(+e.LogType, 34);
    EXPECT_EQ(+e.LocCode, 61603);
    EXPECT_EQ(+e.Cause, 15);
    EXPECT_EQ(std::string(e.FileName), dir.Path("cfghardware.bin"));
    // A digital layout has no hardware part, so it is answered although the hardware file is
    // absent.
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(11000, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 46);
}

TEST_F(QuillsetChannels, DigitalAndCalculatedLayouts)
{
    WriteSet();
    uint8_t buf[192];
    std::memset(buf, 0xAB, sizeof buf);
    ASSERT_EQ(_OrvKiteConfigGetChannelInfo(11000, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 46);
    EXPECT_EQ(buf[4], 26);
    EXPECT_STREQ(reinterpret_cast<char*>(buf + 5), "Breaker");
    EXPECT_EQ(U16(buf, 38), 0x0185);
    // The two bytes change places on the way out: b15, which is 6, comes before b14, which is 5.
    EXPECT_EQ(buf[40], 6); // record offset 15
    EXPECT_EQ(buf[41], 5); // record offset 14
    for (int i = 42; i < 46; ++i)
        EXPECT_EQ(buf[i], 0xFF);
    EXPECT_EQ(buf[46], 0xAB);

    // Filled again before each layout, or bytes of the previous answer could pass for those of the
    // next.
    std::memset(buf, 0xAB, sizeof buf);
    ASSERT_EQ(_OrvKiteConfigGetChannelInfo(12000, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 192);
    const auto* info = reinterpret_cast<OrvKiteChannelInfo_t*>(buf);
    EXPECT_EQ(info->ucDeviceType, 27);
    // A calculated channel has no terminal code, so its two codes sit at 38 and 39, where a
    // physical channel keeps that code.
    EXPECT_EQ(buf[38], 1); // flag 0x04: code A 1, code B 2
    EXPECT_EQ(buf[39], 2);
    EXPECT_EQ(buf[40], 1);
    EXPECT_EQ(buf[42], 3);
    // One unused byte after the three of bytes3 brings the values to offset 44.
    EXPECT_EQ(buf[43], 0xFF);
    EXPECT_EQ(U32(buf, 44), 11u);
    EXPECT_EQ(U32(buf, 52), 13u);
    EXPECT_EQ(U16(buf, 56), 28);
    EXPECT_EQ(U32(buf, 58), 48879u);
    // Source channels are 16-bit identifiers, 2 bytes apart, although the channel's own identifier
    // at offset 0 takes 32 bits.
    EXPECT_EQ(U16(buf, 62), 10000);
    EXPECT_EQ(U16(buf, 64), 10001);
    // A float entry takes 22 bytes: the value at 86, four words from 90 to 105, then b0 and b1.
    // Two such entries end at 130, where the int entries begin.
    EXPECT_EQ(F32(buf, 86), 2.5f);
    EXPECT_EQ(U32(buf, 90), 1u);
    EXPECT_EQ(U32(buf, 102), 4u);
    EXPECT_EQ(buf[106], 7);
    EXPECT_EQ(buf[107], 8);
    // An int entry takes 14 bytes: 4 for the value, 8 for two words and 2 for b0 and b1. There is
    // room for four of them before offset 186.
    EXPECT_EQ(static_cast<int32_t>(U32(buf, 130)), -5);
    EXPECT_EQ(U32(buf, 134), 9u);
    EXPECT_EQ(buf[142], 1);
    EXPECT_EQ(U16(buf, 186), 4660);
    for (int i = 188; i < 192; ++i)
        EXPECT_EQ(buf[i], 0xFF);

    std::memset(buf, 0xAB, sizeof buf);
    ASSERT_EQ(_OrvKiteConfigGetChannelInfo(13000, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 102);
    EXPECT_EQ(buf[4], 28);
    EXPECT_EQ(U16(buf, 38), 9);
    // w14 is widened without a sign: 65534 stays 65534, where sign extension would give
    // 0xFFFFFFFE.
    EXPECT_EQ(U32(buf, 40), 65534u);
    EXPECT_EQ(U16(buf, 44), 11000);
    EXPECT_EQ(static_cast<int32_t>(U32(buf, 68)), 42);
    // The second entry follows 14 bytes after the first, the same spacing as in the calculated
    // analog layout.
    EXPECT_EQ(static_cast<int32_t>(U32(buf, 82)), 43);
    EXPECT_EQ(U16(buf, 96), 77);
    // Byte 101 is the last of the 102 and is unused; byte 102 must keep the filler.
    EXPECT_EQ(buf[101], 0xFF);
    EXPECT_EQ(buf[102], 0xAB);
}

TEST_F(QuillsetChannels, LookupByTerminalCode)
{
    WriteSet();
    uint8_t buf[192];
    // An analog lookup ignores bits 3..0 (and bits 15..14 when not both set).
    for (uint16_t code : {0x0310, 0x0315, 0x431F}) {
        // Zeroed on each pass, so the answer to the previous code cannot satisfy the checks. For
        // 0x431F, dropping bits 15..14 and 3..0 leaves 0x0310.
        std::memset(buf, 0, sizeof buf);
        ASSERT_EQ(_OrvKiteConfigGetPhysicalChannelInfo(code, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)),
                  90)
            << code;
        EXPECT_EQ(U32(buf, 0), 10000u);
        EXPECT_EQ(buf[76], 1);
    }
    ASSERT_EQ(_OrvKiteConfigGetPhysicalChannelInfo(0x0185, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 46);
    EXPECT_EQ(U32(buf, 0), 11000u);
    // A digital lookup compares all low 14 bits.
    EXPECT_EQ(_OrvKiteConfigGetPhysicalChannelInfo(0x0186, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 0);
    ExpectError({50, 61821, 1}, "", kitetest::kAnyOsError);
    // The location code separates the misses: 61821 for the digital code 0x0186 and 61822 for
    // 0x0700, both with cause 1.
    EXPECT_EQ(_OrvKiteConfigGetPhysicalChannelInfo(0x0700, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 0);
    ExpectError({50, 61822, 1}, "", kitetest::kAnyOsError);
}

// Several records with one terminal code, card number or module identifier:
// the first in the file is the one found, among many records.
TEST_F(QuillsetChannels, TheFirstOfEqualKeysIsFound)
{
    std::ostringstream channels;
    channels << R"({"analog": [)";
    // The general formula gives cards 8 to 47 and positions 0 to 7 without repeats. Record 42 gets
    // card 42 % 40 + 8 = 10 and position 42 / 40 = 1, which is 0x0A10, and record 250 is given the
    // same code on purpose. Card 3 lies outside the formula, so 0x0310 belongs to the last record
    // alone.
    for (int i = 0; i < 300; ++i)
        channels << (i ? "," : "") << R"({"id": )" << 10000 + i << R"(, "name": "A)" << i
                 << R"(", "terminal": )"
                 << (i == 250   ? 0x0A10
                     : i == 299 ? 0x0310
                                : ((i % 40 + 8) << 8 | (i / 40) << 4))
                 << "}";
    channels << R"(], "digital": [{"id": 11000, "name": "D0", "terminal": 389},
                                  {"id": 11001, "name": "D1", "terminal": 389}]})";
    // Both steps of the hardware lookup have a duplicate: card 3 appears twice with different
    // modules, and module 900 twice with different bytes. Byte 77 is 11 when the first is taken in
    // both; 21 would come from the second record of module 900.
    const char* const hardware = R"({
      "cards": [{"module": 800, "card": 1}, {"module": 900, "card": 3}, {"module": 800, "card": 3}],
      "modules": [{"ident": 800}, {"ident": 900, "bytes8": [10, 11]}, {"ident": 900, "bytes8": [20, 21]}]
    })";
    WriteSet(channels.str(), hardware);
    uint8_t buf[192];
    auto* info = reinterpret_cast<OrvKiteChannelInfo_t*>(buf);
    // 0x0A10 (card 10, position 1) is the code of records 10042 and 10250.
    ASSERT_EQ(_OrvKiteConfigGetPhysicalChannelInfo(0x0A10, info), 90);
    EXPECT_EQ(U32(buf, 0), 10042u);
    // The later record with the shared code can still be reached by its identifier.
    ASSERT_EQ(_OrvKiteConfigGetChannelInfo(10250, info), 90);
    EXPECT_EQ(U16(buf, 38), 0x0A10);
    ASSERT_EQ(_OrvKiteConfigGetPhysicalChannelInfo(0x0310, info), 90);
    EXPECT_EQ(U32(buf, 0), 10299u);
    // Card 3: the first card record names module 900, whose first record holds 11.
    EXPECT_EQ(buf[76], 1);
    EXPECT_EQ(buf[77], 11);
    ASSERT_EQ(_OrvKiteConfigGetPhysicalChannelInfo(0x0185, info), 46);
    EXPECT_EQ(U32(buf, 0), 11000u);
    // Identifier lookups must be unaffected by the order in which terminal codes are searched, so
    // each record has to return its own name.
    for (uint32_t id = 10000; id < 10300; ++id) {
        ASSERT_EQ(_OrvKiteConfigGetChannelInfo(id, info), 90);
        EXPECT_EQ(U32(buf, 0), id);
        EXPECT_EQ("A" + std::to_string(id - 10000), std::string(reinterpret_cast<char*>(buf + 5)));
    }
}

// The set reads its files once: a file replaced while the set is open gives
// the answers of the file as it was loaded, the set opened again the new ones.
TEST_F(QuillsetChannels, AFileReplacedWhileOpenIsSeenAfterTheNextOpen)
{
    WriteSet();
    uint8_t buf[192];
    auto* info = reinterpret_cast<OrvKiteChannelInfo_t*>(buf);
    ASSERT_EQ(_OrvKiteConfigGetChannelInfo(10000, info), 90);
    EXPECT_STREQ(reinterpret_cast<char*>(buf + 5), "UL1");
    {
        TFixtureBatch b;
        b.Add("channels", ChannelsPath(), R"({"analog": [{"id": 10000, "name": "New", "terminal": 784}]})");
        ASSERT_TRUE(b.Write(dir));
    }
    ASSERT_EQ(_OrvKiteConfigGetChannelInfo(10000, info), 90);
    EXPECT_STREQ(reinterpret_cast<char*>(buf + 5), "UL1");
    ASSERT_EQ(_OrvKiteConfigGetChannelInfo(10001, info), 90) << "the old file had two analog channels";
    ::remove(ChannelsPath().c_str());
    char name[40];
    // The file is gone from the disk by now, so this answer can come only from what was loaded.
    // The result 4 counts the terminating zero.
    EXPECT_EQ(_OrvKiteConfigGetChannelName(12000, 0, name, sizeof name), 4) << "Sum";
    ASSERT_EQ(_OrvKiteCloseOrvConfig(), 0);
    OpenSet();
    // Opening the set succeeds without the channel file; its absence shows at the first query that
    // needs it.
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(10000, info), 0);
    ExpectError({34, 61603, 15}, ChannelsPath(), kitetest::kAnyOsError);
    {
        TFixtureBatch b;
        b.Add("channels", ChannelsPath(), R"({"analog": [{"id": 10000, "name": "New", "terminal": 784}]})");
        ASSERT_TRUE(b.Write(dir));
    }
    // The set was not opened again after the failed query, so a failed load is not remembered and
    // the next query tries the file anew.
    ASSERT_EQ(_OrvKiteConfigGetChannelInfo(10000, info), 90);
    EXPECT_STREQ(reinterpret_cast<char*>(buf + 5), "New");
    // The new file has one analog record, so index 1 no longer exists.
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(10001, info), 0);
}

TEST_F(QuillsetChannels, IndexAtTheCountAndAbsentBlocks)
{
    WriteSet(R"({"analog": [{"id": 10000, "name": "A"}], "omit": [1303]})");
    uint8_t buf[192];
    // Identifier 10001 means index 1, and the file holds one record, so the index equals the count
    // and is refused.
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(10001, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 0);
    ExpectError({34, 61824, 502}, ChannelsPath(), kitetest::kAnyOsError);
    // Block 1303 is left out of the file, and index 0 fails with the same codes as an index past
    // the end.
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(13000, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 0);
    ExpectError({34, 61824, 502}, ChannelsPath(), kitetest::kAnyOsError);
    EXPECT_EQ(_OrvKiteConfigGetPhysicalChannelInfo(0x0185, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 0);
    // Without digital records a terminal lookup gives 61827 and cause 23, not the 61821 of a code
    // that matches no record.
    ExpectError({34, 61827, 23}, ChannelsPath(), kitetest::kAnyOsError);
}

TEST_F(QuillsetChannels, RecordIdentifierMustMatchItsIndex)
{
    WriteSet(R"({"analog": [{"id": 10000}, {"id": 10005}]})");
    uint8_t buf[192];
    // Identifier 10001 selects index 1, but the record stored there says 10005. The query fails
    // instead of returning another channel's data; the name query below makes the same check under
    // its own location code.
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(10001, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 0);
    ExpectError({34, 61816, 502}, ChannelsPath(), kitetest::kAnyOsError);
    char name[16];
    EXPECT_EQ(_OrvKiteConfigGetChannelName(10001, 0, name, sizeof name), 0);
    ExpectError({34, 61809, 502}, ChannelsPath(), kitetest::kAnyOsError);
}

// n records of one channel kind with consecutive identifiers from base; the
// last one is named "Last".
std::string ChannelRecords(const char* kind, uint32_t base, int n)
{
    std::ostringstream s;
    s << "{\"" << kind << "\": [";
    for (int i = 0; i < n; ++i) {
        s << (i ? "," : "") << R"({"id": )" << base + i;
        if (i == n - 1)
            s << R"(, "name": "Last")";
        s << "}";
    }
    s << "]}";
    return s.str();
}

TEST_F(QuillsetChannels, BlocksAtTheirMostRecordsAndOnePast)
{
    // The limits equal the identifier ranges of the sizing test, for example 10000 + 384 - 1 =
    // 10383.
    const struct {
        const char* kind;
        uint32_t base;
        int most;
        int tooManyLoc;
    } cases[] = {
        {"analog", 10000, 384, 61801},
        {"digital", 11000, 768, 61803},
        {"calc_analog", 12000, 512, 61805},
        {"calc_digital", 13000, 400, 61807},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        WriteSet(ChannelRecords(c.kind, c.base, c.most));
        char name[8];
        // The last record is the one with a name, so getting "Last" shows that the block was
        // accepted to its end. The result is 4 characters plus the zero.
        EXPECT_EQ(_OrvKiteConfigGetChannelName(c.base + c.most - 1, 0, name, sizeof name), 5);
        EXPECT_STREQ(name, "Last");
        // Closed before the file is replaced, because an open set keeps answering from what it
        // loaded.
        _OrvKiteCloseOrvConfig();
        ASSERT_TRUE(WriteFixture("channels", ChannelsPath(), ChannelRecords(c.kind, c.base, c.most + 1)));
        OpenSet();
        // The first record is well within the limit, yet it fails too: one record too many refuses
        // the whole block.
        EXPECT_EQ(_OrvKiteConfigGetChannelName(c.base, 0, name, sizeof name), 0);
        ExpectError({34, c.tooManyLoc, 501}, ChannelsPath(), kitetest::kAnyOsError);
        _OrvKiteCloseOrvConfig();
    }
    // The digital block at its most records answers the channel information too.
    WriteSet(ChannelRecords("digital", 11000, 768));
    uint8_t buf[192];
    ASSERT_EQ(_OrvKiteConfigGetChannelInfo(11767, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 46);
    EXPECT_EQ(U32(buf, 0), 11767u);
}

TEST_F(QuillsetChannels, CountsBeyondTheirBlockAndBlocksSeenTwice)
{
    // Five records announced, three present.
    WriteSet(R"({"analog": [{"id": 10000}, {"id": 10001}, {"id": 10002}], "counts": {"1300": 5}})");
    uint8_t buf[192];
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(10000, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 0);
    // A count larger than the block can hold gives the same location and cause as a count above
    // the limit.
    ExpectError({34, 61801, 501}, ChannelsPath(), kitetest::kAnyOsError);
    _OrvKiteCloseOrvConfig();
    ASSERT_TRUE(
        WriteFixture("channels", ChannelsPath(),
                     R"({"digital": [{"id": 11000}], "blocks_after": [{"id": 1301, "hex": "0000ffff"}]})"));
    OpenSet();
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(11000, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 0);
    // A second block 1301 after the digital one makes the query fail with cause 503, even though
    // the first holds the record asked for.
    ExpectError({34, 61802, 503}, ChannelsPath(), kitetest::kAnyOsError);
}

TEST_F(QuillsetChannels, NamesAndExpectedVersions)
{
    WriteSet();
    char name[40];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(_OrvKiteConfigGetChannelName(10000, 0, name, sizeof name), 4);
    EXPECT_STREQ(name, "UL1");
    // "Breaker" needs 8 bytes. With room for 4 the name is cut to three characters and a zero, and
    // the result is the 4 bytes written, not the length needed.
    EXPECT_EQ(_OrvKiteConfigGetChannelName(11000, 0, name, 4), 4);
    EXPECT_STREQ(name, "Bre");
    // The file's version is (1, 0): another minor is accepted, another major
    // is a warning.
    EXPECT_EQ(_OrvKiteConfigGetChannelName(12000, 1u | (5u << 16), name, sizeof name), 4);
    EXPECT_STREQ(name, "Sum");
    // Despite being a warning, log type 33 and not 34, a different major number returns 0 and no
    // name.
    EXPECT_EQ(_OrvKiteConfigGetChannelName(12000, 2u, name, sizeof name), 0);
    ExpectError({33, 61232, 26});
}

TEST_F(QuillsetChannels, WrongUnitOfTheChannelFile)
{
    TFixtureBatch b;
    // The system file and the opened unit agree on 3, so opening succeeds and the mismatch shows
    // when the channel file is first read.
    b.Add("system", dir.Path("cfgsystem.bin"), R"({"unit": 3, "record": {"unit": 3}})");
    b.Add("channels", ChannelsPath(), R"({"unit": 4, "analog": [{"id": 10000}]})");
    ASSERT_TRUE(b.Write(dir));
    OpenSet(3);
    uint8_t buf[192];
    EXPECT_EQ(_OrvKiteConfigGetChannelInfo(10000, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 0);
    ExpectError({34, 61103, 30}, ChannelsPath());
}

} // namespace
} // namespace readertest
