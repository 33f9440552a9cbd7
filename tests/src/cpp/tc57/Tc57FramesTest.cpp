// Frame bytes and checks of the TC57 link.  Expected bytes were worked out
// from the frame format by hand and by the test peer, not by this code.
#include "src/cpp/tc57/Tc57Frames.h"

#include "OrvCommon/StringTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One frame to build and the bytes it must give. `name` also becomes part of the test's name, so
// it has to be unique and hold only letters, digits and underscores.
struct FrameCase {
    const char* name;
    int kind;
    uint8_t address;
    uint8_t code;
    std::vector<uint8_t> data;
    std::vector<uint8_t> expected;
};

// Puts in place what Tc57FillFrame leaves to its caller, then lets it complete the frame. A long
// frame needs the low length byte at 1, the code at 5 and data from 6; a short one needs only the
// code at 2.
std::vector<uint8_t> Build(const FrameCase& c)
{
    // The 0xCC filling makes a byte that Tc57FillFrame forgot to write show up in the comparison.
    std::vector<uint8_t> buffer(c.data.size() + TC57_FRAME_OVERHEAD, 0xCC);
    if (c.kind == TC57_FRAME_LONG) {
        buffer[1] = static_cast<uint8_t>(c.data.size() & 0xFF);
        buffer[5] = c.code;
        std::copy(c.data.begin(), c.data.end(), buffer.begin() + 6);
    } else {
        buffer[2] = c.code;
    }
    int n = Tc57FillFrame(c.kind, buffer.data(), c.address);
    // The buffer has room for a long frame's overhead, so a short frame without data shrinks here
    // from 9 bytes to 6.
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

// GoogleTest finds this by the argument's type and prints the name in failures instead of the
// bytes of the struct.
void PrintTo(const FrameCase& c, std::ostream* os)
{
    *os << c.name;
}

class Tc57FrameBytes : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Tc57FrameBytes, MatchTheLine)
{
    EXPECT_EQ(Build(GetParam()), GetParam().expected);
}

// The check covers the frame from its start byte on and travels low byte first. For
// ShortThroughEntry248, 0x10 gives 0xCC01 and 0x00 gives 0xC00D; then 0x0D ^ 0xF5 is 248, and 0xC0
// ^ 0x8281 is 0x8241, sent as 41 82.
INSTANTIATE_TEST_SUITE_P(
    Instructions, Tc57FrameBytes,
    ::testing::Values(
        FrameCase{"SendDisconnect", TC57_FRAME_SHORT, 1, 0x01, {}, {0x10, 0x01, 0x01, 0xC1, 0x95, 0x16}},
        FrameCase{"PollOdd", TC57_FRAME_SHORT, 1, 0xB9, {}, {0x10, 0x01, 0xB9, 0xC1, 0xE7, 0x16}},
        FrameCase{"PollEven", TC57_FRAME_SHORT, 1, 0xA9, {}, {0x10, 0x01, 0xA9, 0xC0, 0x2B, 0x16}},
        // The last step meets entry 248 of the table.
        FrameCase{
            "ShortThroughEntry248", TC57_FRAME_SHORT, 0, 0xF5, {}, {0x10, 0x00, 0xF5, 0x41, 0x82, 0x16}},
        FrameCase{"AskSoftVersion",
                  TC57_FRAME_LONG,
                  1,
                  0x41,
                  {0x00},
                  {0x68, 0x01, 0x01, 0x68, 0x01, 0x41, 0x00, 0xA8, 0x27, 0x16}},
        FrameCase{"InitOrigin",
                  TC57_FRAME_LONG,
                  5,
                  0x58,
                  {0x02, 0x00},
                  {0x68, 0x02, 0x02, 0x68, 0x05, 0x58, 0x02, 0x00, 0xC4, 0x1A, 0x16}},
        // The usual table gives 0x02 as the high check byte here.
        FrameCase{"LongThroughEntry248",
                  TC57_FRAME_LONG,
                  1,
                  0x41,
                  {0x8C},
                  {0x68, 0x01, 0x01, 0x68, 0x01, 0x41, 0x8C, 0x29, 0x82, 0x16}}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

// 256 data bytes do not fit a one-byte length, so 0 stands for 256. The data then fill 6 to 261,
// followed by two check bytes and the end byte: 6 + 256 + 2 + 1 = 265.
TEST(Tc57Frames, FullFrameTravelsWithLengthZero)
{
    FrameCase c{"full", TC57_FRAME_LONG, 1, 0x00, {}, {}};
    for (int i = 0; i < 256; ++i)
        c.data.push_back(static_cast<uint8_t>(i));
    std::vector<uint8_t> f = Build(c);
    // An assertion, because the indexes below would run past a shorter frame.
    ASSERT_EQ(f.size(), 265u);
    EXPECT_EQ(f[1], 0x00);
    EXPECT_EQ(f[2], 0x00);
    EXPECT_EQ(f[6], 0x00);
    EXPECT_EQ(f[261], 0xFF);
    EXPECT_EQ(f[262], 0xA7);
    EXPECT_EQ(f[263], 0x49);
    EXPECT_EQ(f[264], 0x16);
}

TEST(Tc57Frames, ChecksOfTheThreeKinds)
{
    EXPECT_EQ(Crc16TableEntry(248), 0x8281); // the usual table holds 0x8201
    EXPECT_EQ(Crc16TableEntry(247), 0x8641); // neighbours as usual
    EXPECT_EQ(Crc16TableEntry(249), 0x42C0);

    // "123456789" gives the usual check values where entry 248 is not met.
    const char* digits = "123456789";
    uint16_t arc = 0;
    // The CRC-32 register starts at all ones and is inverted at the end, while the 16-bit checks
    // start at 0 and are used as they are.
    uint32_t crc32 = 0xFFFFFFFF;
    for (const char* p = digits; *p; ++p) {
        arc = Crc16Update(static_cast<uint8_t>(*p), arc);
        crc32 = Crc32Update(static_cast<uint8_t>(*p), crc32);
    }
    EXPECT_EQ(arc, 0xBB3D);
    EXPECT_EQ(~crc32, 0xCBF43926u);
    // The four check bytes, low first, leave the residue.
    uint32_t check = ~crc32;
    for (int i = 0; i < 4; ++i)
        crc32 = Crc32Update(static_cast<uint8_t>(check >> (8 * i)), crc32);
    EXPECT_EQ(crc32, CRC32_RESIDUE);

    // The Kite identification of recorder 77, detail 300, with its check.
    const uint8_t kite[] = {0x66, 0x0C, 0x01, 0x01, 0x4D, 0x00, 0x00,
                            0x00, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x00};
    // The number and the detail lie low byte first: 0x4D is 77, and 0x2C 0x01 is 0x012C, or 300.
    uint16_t ccitt = 0;
    for (uint8_t b : kite)
        ccitt = CrcCcittUpdate(b, ccitt);
    EXPECT_EQ(ccitt, 0x2089);
}

// The result is 1210 plus the code XOR 0xF0, which also orders the codes below 0xF0: 0xE5 ^ 0xF0
// is 21, giving 1231, and 0xD3 ^ 0xF0 is 35, giving 1245.
TEST(Tc57Frames, RefusalCodesBecomeResults)
{
    EXPECT_EQ(Tc57RefusalResult(0xF0), 1210);
    EXPECT_EQ(Tc57RefusalResult(0xFF), 1225);
    EXPECT_EQ(Tc57RefusalResult(0xE5), 1231);
    EXPECT_EQ(Tc57RefusalResult(0xD3), 1245);
    EXPECT_EQ(Tc57RefusalResult(0xD4), 1246);
    std::string text;
    // Texts lie at 16000 plus the result, so 0xFE, result 1224, is read from 17224.
    ASSERT_TRUE(OrvCommon::LoadResourceString(16000 + Tc57RefusalResult(0xFE), text));
    EXPECT_EQ(text, "Operator name unknown by Orv");
    ASSERT_TRUE(OrvCommon::LoadResourceString(16000 + TC57_RC_TIMEOUT, text));
    EXPECT_EQ(text, "Communication timeout");
}

TEST(Tc57Frames, InstructionTableRowsAndTexts)
{
    struct Row {
        int id;
        int code;
        char form;
        const char* text;
    };
    const Row rows[] = {
        {45000, 0x01, 'S', "Send Disconnect:"},
        {45003, 0xA9, 'S', "\t"},
        {45004, 0xB9, 'S', "\t"},
        {45007, 0x89, 'P', "Ask Aquis.:"},
        {45009, 0xC9, 'P', "Ask Params:"},
        {45014, 0x41, 'P', "Ask Soft version:"},
        {45025, 0x2C, 'P', "Release faults:"},
        {45038, 0xEE, 'P', "Ask Event Log:"},
        {45045, 0x05, 'D', "Open session:"},
        {45049, 0x00, 'D', "Set Time:"},
        {45052, 0x10, 'C', "\t"},
        {45056, 0x07, 'R', "Send speed & prefault:"},
        {45060, 0x13, 'R', "Init HDU check:"},
    };
    for (const Row& r : rows) {
        const TInstructionRow* row = Tc57Row(r.id);
        // Stops the test before a missing row is dereferenced.
        ASSERT_NE(row, nullptr) << r.id;
        EXPECT_EQ(row->Code, r.code) << r.id;
        EXPECT_EQ(row->Form, r.form) << r.id;
        std::string text;
        ASSERT_TRUE(OrvCommon::LoadResourceString(r.id, text)) << r.id;
        EXPECT_EQ(text, r.text) << r.id;
    }
    EXPECT_EQ(TC57_INSTRUCTION_COUNT, 61);
    // The 61 rows run from 45000 to 45060; an id just outside either end gives null, not a
    // neighbouring row.
    EXPECT_EQ(Tc57Row(44999), nullptr);
    EXPECT_EQ(Tc57Row(45061), nullptr);
    // Every row that has a text finds it in the resources, the others none.
    int texts = 0;
    for (int id = IDS_TC57_FIRST; id <= IDS_TC57_LAST; ++id) {
        std::string text;
        bool found = OrvCommon::LoadResourceString(id, text);
        EXPECT_EQ(found, Tc57Row(id)->HasText) << id;
        texts += found;
    }
    // Two of the 61 rows have no text. A row whose text is only a tab counts as having one.
    EXPECT_EQ(texts, 59);
}

TEST(Tc57Frames, HexDigitValues)
{
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('9'), 9);
    EXPECT_EQ(HexDigitValue('A'), 10);
    EXPECT_EQ(HexDigitValue('f'), 15);
}

} // namespace

namespace {

// The block forms of the checks give what the byte forms give, over runs of
// every length up to a few words and split at every point.
TEST(Tc57Frames, BlockChecksAgreeWithTheByteForms)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::vector<uint8_t> bytes(300);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    EXPECT_EQ(~Crc32Update(reinterpret_cast<const uint8_t*>("123456789"), 9, 0xFFFFFFFF), 0xCBF43926u);
    // The lengths include the empty run and both sides of 8 bytes, where a block form may change
    // from whole words to single bytes.
    for (size_t n : {0, 1, 7, 8, 9, 31, 64, 299}) {
        uint32_t crc32 = 0xFFFFFFFF;
        uint16_t ccitt = 0;
        for (size_t i = 0; i < n; ++i) {
            crc32 = Crc32Update(bytes[i], crc32);
            ccitt = CrcCcittUpdate(bytes[i], ccitt);
        }
        // The first part's result is the second part's start value. Splits at 0 and n pass an
        // empty block, which must return its start value unchanged.
        for (size_t split = 0; split <= n; ++split) {
            EXPECT_EQ(
                Crc32Update(bytes.data() + split, n - split, Crc32Update(bytes.data(), split, 0xFFFFFFFF)),
                crc32)
                << n << " split at " << split;
            EXPECT_EQ(CrcCcittUpdate(bytes.data() + split, n - split, CrcCcittUpdate(bytes.data(), split, 0)),
                      ccitt)
                << n << " split at " << split;
        }
    }
}

} // namespace
