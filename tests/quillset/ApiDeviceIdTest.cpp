// Device identifiers and terminal-block names.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ApiSupport.h"
#include "quillset/OrvKite.h"

using namespace kitetest;

// Each identifier is looked up twice, with an index pointer and with null, and both calls must
// give the same type, so the index output is optional.
TEST(QuillsetDeviceId, DeviceTypes)
{
    // Rows pair the last identifier of a range with the first one past it. For example 10383 is
    // type 25 with index 383, while 10384 answers type 0 and index -1. Index -1 also goes with
    // known types that are not numbered, such as 1000 with type 1, so -1 alone does not mean an
    // unknown device.
    const struct {
        uint32_t id;
        int type;
        int32_t index;
    } cases[] = {
        {0, 0, -1},       {999, 0, -1},       {1000, 1, -1},    {1005, 6, -1},       {1006, 7, 0},
        {1011, 7, 5},     {1012, 0, -1},      {1019, 47, -1},   {1100, 8, -1},       {1101, 9, 0},
        {1102, 9, 1},     {1103, 10, -1},     {1104, 0, -1},    {1105, 11, 0},       {1106, 0, -1},
        {1113, 12, 0},    {1121, 13, -1},     {1215, 14, 15},   {1310, 15, 10},      {5000, 17, -1},
        {5011, 16, 1},    {5020, 18, -1},     {5105, 19, 5},    {5247, 20, 47},      {5347, 21, 47},
        {5400, 22, 0},    {5523, 23, 23},     {5623, 24, 23},   {5719, 48, 19},      {5800, 50, 0},
        {5801, 0, -1},    {10000, 25, 0},     {10383, 25, 383}, {10384, 0, -1},      {11767, 26, 767},
        {11768, 0, -1},   {12000, 27, 0},     {13399, 28, 399}, {20999, 30, 999},    {21000, 31, 0},
        {23599, 32, 599}, {30399, 34, 399},   {35039, 37, 39},  {43999, 33, 3999},   {50099, 35, 99},
        {51000, 45, -1},  {51073, 46, 63},    {51199, 49, 125}, {70023, 36, 23},     {72000, 39, -1},
        {100035, 38, 35}, {100036, 0, -1},    {1000005, 40, 5}, {1000199, 41, 99},   {1001999, 42, 999},
        {1003000, 43, 0}, {1005999, 44, 999}, {1006000, 0, -1}, {0xFFFFFFFF, 0, -1},
    };
    for (const auto& c : cases) {
        // The value 12345 is no expected index, so a lookup that failed to write -1 for an unknown
        // identifier would show.
        int32_t index = 12345;
        EXPECT_EQ(_OrvKiteGetDeviceType(c.id, &index), c.type) << c.id;
        EXPECT_EQ(index, c.index) << c.id;
        EXPECT_EQ(_OrvKiteGetDeviceType(c.id, nullptr), c.type) << c.id;
    }
}

TEST(QuillsetDeviceId, Queries)
{
    using Query = int (*)(uint32_t, int32_t*);
    // For boards, answer and index are separate matters: 5400 and 5700 are boards and still give
    // index -1. The indexes also differ from those of _OrvKiteGetDeviceType, which gives 5400
    // index 0 and 5000 index -1, the reverse of the rows here. Sensor 22999 has index 1999, but
    // 23599 has 599, so numbering starts again within the sensor range.
    const struct {
        const char* name;
        Query query;
        uint32_t id;
        int answer;
        int32_t index;
    } cases[] = {
        {"sub-unit", _OrvKiteIsSubOrv, 1006, 1, 0},
        {"sub-unit", _OrvKiteIsSubOrv, 1011, 1, 5},
        {"sub-unit", _OrvKiteIsSubOrv, 1005, 0, -1},
        {"board", _OrvKiteIsHardwareBoard, 5000, 1, 0},
        {"board", _OrvKiteIsHardwareBoard, 5011, 1, 1},
        {"board", _OrvKiteIsHardwareBoard, 5105, 1, 5},
        {"board", _OrvKiteIsHardwareBoard, 5400, 1, -1},
        {"board", _OrvKiteIsHardwareBoard, 5623, 1, 23},
        {"board", _OrvKiteIsHardwareBoard, 5700, 1, -1},
        {"board", _OrvKiteIsHardwareBoard, 5800, 1, -1},
        {"board", _OrvKiteIsHardwareBoard, 5899, 1, -1},
        {"board", _OrvKiteIsHardwareBoard, 5900, 0, -1},
        {"board", _OrvKiteIsHardwareBoard, 4999, 0, -1},
        {"channel", _OrvKiteIsChannel, 10383, 1, 383},
        {"channel", _OrvKiteIsChannel, 13000, 1, 0},
        {"channel", _OrvKiteIsChannel, 13400, 0, -1},
        {"physical", _OrvKiteIsPhysicalChannel, 11767, 1, 767},
        {"physical", _OrvKiteIsPhysicalChannel, 12000, 0, -1},
        {"analog", _OrvKiteIsAnalogChannel, 12000, 1, 0},
        {"analog", _OrvKiteIsAnalogChannel, 10001, 1, 1},
        {"analog", _OrvKiteIsAnalogChannel, 11000, 0, -1},
        {"sensor", _OrvKiteIsSensor, 22999, 1, 1999},
        {"sensor", _OrvKiteIsSensor, 23599, 1, 599},
        {"sensor", _OrvKiteIsSensor, 23600, 0, -1},
        {"PQ quantity", _OrvKiteIsPqCalculatedQuantity, 40001, 1, 1},
        {"PQ quantity", _OrvKiteIsPqCalculatedQuantity, 44000, 0, -1},
        {"circuit", _OrvKiteIsCircuit, 30399, 1, 399},
        {"circuit", _OrvKiteIsCircuit, 30400, 0, -1},
    };
    for (const auto& c : cases) {
        int32_t index = 12345;
        EXPECT_EQ(c.query(c.id, &index), c.answer) << c.name << " " << c.id;
        EXPECT_EQ(index, c.index) << c.name << " " << c.id;
        EXPECT_EQ(c.query(c.id, nullptr), c.answer) << c.name << " " << c.id;
    }
}

TEST(QuillsetTerminalBlock, Names)
{
    // In these rows bit 7 chooses the letter. When it is set, the name ends in D and the low four
    // bits plus one: 0x0185 ends in 5, hence D6. When it is clear, the name ends in A and bits 4
    // to 6 plus one: 0x0020 gives A3.
    const struct {
        uint16_t code;
        const char* name;
    } cases[] = {
        {0x0185, "12D6"}, {0x2310, "44A2"}, {0x0020, "11A3"}, {0xBFFF, "78D16"},
        {0x0000, "11A1"}, {0x0080, "11D1"}, {0x1870, "41A8"}, {0x008F, "11D16"},
    };
    CloseAll();
    MarkErrorRecord();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The returned length counts the terminator, so "12D6" gives 5. The same number serves as
        // the exact buffer size below.
        const int want = static_cast<int>(std::strlen(c.name)) + 1;
        EXPECT_EQ(_OrvKiteConfigGetTerminalBlockName(c.code, nullptr, 0), want);
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(_OrvKiteConfigGetTerminalBlockName(c.code, buffer, want), want);
        EXPECT_STREQ(buffer, c.name);
        // The byte just past the terminator must still hold the fill, which proves that the call
        // wrote no more than the size it was given.
        EXPECT_EQ(buffer[want], 'x');
    }
    // No configuration is opened in this case, so the names come from the code alone and record no
    // error.
    EXPECT_TRUE(ErrorRecordUnchanged());
}

// A short buffer is no failure. The return value is then the number of bytes written, terminator
// included, and not the 5 that "11A3" would need; size 3 leaves room for "11", and size 1 for the
// terminator alone.
TEST(QuillsetTerminalBlock, ShortBufferIsCutAndTerminated)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(_OrvKiteConfigGetTerminalBlockName(0x0020, buffer, 3), 3);
    EXPECT_STREQ(buffer, "11");
    EXPECT_EQ(buffer[3], 'x');
    EXPECT_EQ(_OrvKiteConfigGetTerminalBlockName(0x0020, buffer, 1), 1);
    EXPECT_STREQ(buffer, "");
}

TEST(QuillsetTerminalBlock, RefusedCodesAndBuffers)
{
    // 0xC000 follows directly on 0xBFFF, the highest code accepted in the table of names. 0xC185
    // is the valid 0x0185 with the top two bits set, so those bits must not simply be masked away.
    for (uint16_t code : {0xC000, 0xFFFF, 0xC185}) {
        char buffer[8] = "keep";
        EXPECT_EQ(_OrvKiteConfigGetTerminalBlockName(code, buffer, sizeof buffer), 0) << code;
        EXPECT_STREQ(buffer, "keep");
        ExpectError({50, 61523, 101});
        // Asking for the size with a null buffer does not excuse a bad code: the answer is 0 here
        // too.
        EXPECT_EQ(_OrvKiteConfigGetTerminalBlockName(code, nullptr, 0), 0) << code;
    }
    MarkErrorRecord();
    _OrvKiteGetDllVersion(); // any successful call
    char buffer[8] = "keep";
    EXPECT_EQ(_OrvKiteConfigGetTerminalBlockName(0x0185, buffer, 8), 5);
    EXPECT_TRUE(ErrorRecordUnchanged());
    // A real buffer with size 0 or less is refused, whereas a null buffer with size 0 is the way
    // to ask for the length.
    for (int size : {0, -1}) {
        // The buffer holds "12D6" from the successful call, so it is reset before each refusal to
        // make the comparison below meaningful.
        std::strcpy(buffer, "keep");
        EXPECT_EQ(_OrvKiteConfigGetTerminalBlockName(0x0185, buffer, size), 0);
        EXPECT_STREQ(buffer, "keep");
        ExpectError({50, 61523, 101});
    }
}
