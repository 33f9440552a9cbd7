/*
 * Checks the BER encoder, decoder and token reader against fixed octet strings. Encoding tests run
 * a lambda on a fresh coder and compare its output as hex text, with openssl and a Python script
 * as second judges of the plain BER cases. Decoding tests turn hex into octets, run one getter,
 * then look at its result, the sticky error and the read position. The encoder fills its buffer
 * from the end towards the start, so callers put content first and its tag and length afterwards,
 * and the last of several siblings goes in first. The closing tests cover the mode in which a
 * forward part grows from the front of the same buffer.
 */
#include "src/mms/Ber.h"
#include "src/mms/MmsTime.h"

#include "MmsTestSupport.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <cstring>
#include <functional>
#include <fstream>

using mmstest::Bytes;
using mmstest::Hex;

namespace {

// Runs the callback on a new encoder and returns the result as hex text. The error is copied out
// after the callback, so a caller that passes a pointer can tell a refused put from a good one.
// The size must stay within the 4096 octets of the shared buffer.
std::string Encode(const std::function<void(BerCoder*)>& f, uint32_t mode = BER_MODE_BER,
                   uint16_t size = 2048, uint32_t* error = nullptr)
{
    // Each call reuses this buffer, which is harmless to earlier results because they are returned
    // as text and not as pointers into it.
    static uint8_t buf[4096];
    BerCoder c;
    BerInitEncoder(&c, buf, size);
    // Set after the init call, so that the requested mode is the one in force when the callback
    // starts.
    c.mode = mode;
    f(&c);
    if (error)
        *error = c.error;
    return Hex(BerEncodedData(&c), BerEncodedLength(&c));
}

// One encoding and its expected text. The strings are plain pointers, so whatever they point to
// has to outlive the table that Cases() returns.
struct EncodeCase {
    const char* name;
    std::function<void(BerCoder*)> put;
    const char* octets;
    // A type and value for the Python script, such as "int:128". An empty string keeps the case
    // out of that script's input, but openssl still reads it.
    const char* check; // pyasn1 expectation, or "" for openssl only
};

// Puts spaces between the octets and none at the end, because the result is compared with the
// Hex() text character by character. Repeat("AA", 3) gives "AA AA AA", and a count of zero gives
// an empty string.
std::string Repeat(const char* octet, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += std::string(i ? " " : "") + octet;
    return s;
}

// Builds the table by value. The arrays and long strings are static for two reasons: the lambdas
// use them without capturing, and the c_str() pointers must remain valid after the return.
std::vector<EncodeCase> Cases()
{
    // 85 bits take 11 octets with 3 bits left over, so the content is 12 octets (0C) and starts
    // with 03. The last octet is FF here on purpose: the encoder has to clear the 3 unused bits,
    // giving F8.
    static uint8_t bits85[11] = {0xEE, 0x08, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0xE6, 0xFF};
    // Sizes chosen around the changes of length form: 127 fits one octet (7F), 128 needs 81 80,
    // and 256 needs 82 01 00.
    static uint8_t oct127[127], oct128[128], oct256[256];
    std::memset(oct127, 0xAA, sizeof(oct127));
    std::memset(oct128, 0xAA, sizeof(oct128));
    std::memset(oct256, 0xAA, sizeof(oct256));
    // The first element already combines the first two arcs as 40 * first + second, so 40 stands
    // for 1.0 and the 82 below for 2.2. 9506 is 74 * 128 + 34, which becomes the two octets CA 22.
    static const uint32_t oidMms[] = {40, 9506, 2, 3};
    static const uint32_t oidAcse[] = {82, 1, 0, 1};
    static std::string len127 = "04 7F " + Repeat("AA", 127);
    static std::string len128 = "04 81 80 " + Repeat("AA", 128);
    static std::string len256 = "04 82 01 00 " + Repeat("AA", 256);
    return {
        {"int 0", [](BerCoder* c) { BerPutTaggedInteger(0x02, 0, c); }, "02 01 00", "int:0"},
        {"int 127", [](BerCoder* c) { BerPutTaggedInteger(0x02, 127, c); }, "02 01 7F", "int:127"},
        {"int 128", [](BerCoder* c) { BerPutTaggedInteger(0x02, 128, c); }, "02 02 00 80", "int:128"},
        {"int 256", [](BerCoder* c) { BerPutTaggedInteger(0x02, 256, c); }, "02 02 01 00", "int:256"},
        {"int -1", [](BerCoder* c) { BerPutTaggedInteger(0x02, -1, c); }, "02 01 FF", "int:-1"},
        {"int -128", [](BerCoder* c) { BerPutTaggedInteger(0x02, -128, c); }, "02 01 80", "int:-128"},
        {"int -129", [](BerCoder* c) { BerPutTaggedInteger(0x02, -129, c); }, "02 02 FF 7F", "int:-129"},
        {"int min", [](BerCoder* c) { BerPutTaggedInteger(0x02, INT32_MIN, c); }, "02 04 80 00 00 00",
         "int:-2147483648"},
        {"unsigned max", [](BerCoder* c) { BerPutTaggedUnsigned(0x02, 0xFFFFFFFFu, c); },
         "02 05 00 FF FF FF FF", "int:4294967295"},
        {"unsigned 200", [](BerCoder* c) { BerPutTaggedUnsigned(0x02, 200, c); }, "02 02 00 C8", "int:200"},
        {"length 127", [](BerCoder* c) { BerPutTagLength(0x04, BerPutOctets(oct127, 127, c), c); },
         len127.c_str(), ""},
        {"length 128", [](BerCoder* c) { BerPutTagLength(0x04, BerPutOctets(oct128, 128, c), c); },
         len128.c_str(), ""},
        {"length 256", [](BerCoder* c) { BerPutTagLength(0x04, BerPutOctets(oct256, 256, c), c); },
         len256.c_str(), ""},
        {"bit string 85", [](BerCoder* c) { BerPutTagLength(0x03, BerPutBitString(bits85, 85, c), c); },
         "03 0C 03 EE 08 00 00 04 00 00 00 01 E6 F8",
         "bits:1110111000001000000000000000000000000100000000000000000000000000000000011110011011111"},
        {"bit string 11",
         [](BerCoder* c) {
             // 11 bits leave 5 unused in two octets, so the content is 05 F1 00 and the length is
             // 3.
             static const uint8_t cbb[2] = {0xF1, 0x00};
             BerPutTagLength(0x03, BerPutBitString(cbb, 11, c), c);
         },
         "03 03 05 F1 00", "bits:11110001000"},
        {"oid mms", [](BerCoder* c) { BerPutTagLength(0x06, BerPutObjectId(oidMms, 4, c), c); },
         "06 05 28 CA 22 02 03", "oid:1.0.9506.2.3"},
        {"oid acse", [](BerCoder* c) { BerPutTagLength(0x06, BerPutObjectId(oidAcse, 4, c), c); },
         "06 04 52 01 00 01", "oid:2.2.1.0.1"},
        {"visible string", [](BerCoder* c) { BerPutTagLength(0x1A, BerPutString("Orv", c), c); },
         "1A 03 4F 72 76", ""},
        {"high tag 71",
         [](BerCoder* c) { BerPutTagLength(0xBF47, BerPutTagLength(0x1A, BerPutString("a", c), c), c); },
         "BF 47 03 1A 01 61", ""},
        {"high tag 37 primitive", [](BerCoder* c) { BerPutTagLength(0x9F25, BerPutString("D1", c), c); },
         "9F 25 02 44 31", ""},
        {"float 1.5", [](BerCoder* c) { BerPutTagLength(0x87, BerPutFloat(1.5f, c), c); },
         "87 05 08 3F C0 00 00", ""},
        {"time of day 6",
         [](BerCoder* c) {
             // Every octet differs, so a swapped byte order or swapped fields would show in the
             // output: four octets of milliseconds, then two of days.
             TMmsBTime t{0x01020304, 0x0506};
             BerPutTagLength(0x8C, BerPutTimeOfDay(&t, 6, c), c);
         },
         "8C 06 01 02 03 04 05 06", ""},
        {"time of day 4",
         [](BerCoder* c) {
             // With a width of 4 the days are dropped; the 99 must not appear, and 1000 comes out
             // as 00 00 03 E8.
             TMmsBTime t{1000, 99};
             BerPutTagLength(0x8C, BerPutTimeOfDay(&t, 4, c), c);
         },
         "8C 04 00 00 03 E8", ""},
        {"utc time",
         [](BerCoder* c) {
             TMmsUtcTime t{1000, 0x80000000u, 0x80};
             BerPutTagLength(0x91, BerPutUtcTime(&t, 8, c), c);
         },
         "91 08 00 00 03 E8 80 00 00 80", ""},
        {"sequence of two",
         [](BerCoder* c) {
             // The 5 is put first and ends up last, because output grows backwards. The returned
             // counts, 3 + 3, add up to the length 06 that the enclosing sequence needs.
             uint16_t n = BerPutTaggedInteger(0x02, 5, c);
             n += BerPutTaggedInteger(0x02, 3, c);
             BerPutTagLength(0x30, n, c);
         },
         "30 06 02 01 03 02 01 05", "any"},
    };
}

// Compares each case with its literal octets, then hands the same octets to decoders that share no
// code with the encoder, so that a mistake made in both the encoder and the table can still be
// caught.
TEST(BerEncode, ExactOctetsAndIndependentDecoders)
{
    corvane::test::TempDir dir;
    std::string pyIn, all;
    std::vector<std::string> names;
    int n = 0;
    for (const auto& k : Cases()) {
        // Starts as nonzero so that the check below passes only if Encode really stored a zero.
        uint32_t err = 1;
        std::string got = Encode(k.put, BER_MODE_BER, 2048, &err);
        EXPECT_EQ(err, 0u) << k.name;
        EXPECT_EQ(got, k.octets) << k.name;
        std::string compact;
        for (char ch : got)
            if (ch != ' ')
                compact += ch;
        if (*k.check)
            pyIn += std::string(k.check) + " " + compact + "\n";
        // openssl reads every blob as DER/BER, high tags and context tags included.
        std::string file = dir.Path() + "/blob" + std::to_string(n++) + ".der";
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before openssl opens it. The temporaries from Bytes() live just as long, which
        // keeps the data pointer valid during the write.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(Bytes(got).data()), std::streamsize(Bytes(got).size()));
        int status = -1;
        std::string out = mmstest::Run("openssl asn1parse -inform DER -in " + file + " 2>&1", &status);
        EXPECT_EQ(status, 0) << k.name << ": " << out;
        EXPECT_EQ(out.find("error"), std::string::npos) << k.name << ": " << out;
    }
    std::string in = dir.Path() + "/py.txt";
    // Also a temporary stream, closed before the script reads the file.
    std::ofstream(in) << pyIn;
    std::string out = mmstest::Run(mmstest::Python() + " " + mmstest::Tool("ber_check.py") + " < " + in);
    size_t lines = 0, pos = 0;
    while ((pos = out.find('\n', pos)) != std::string::npos) {
        ++lines;
        ++pos;
    }
    // Without a lower bound on the line count, a script that failed to start and printed nothing
    // would pass the search for "ERR". 15 table entries carry a check.
    EXPECT_GE(lines, 14u);
    EXPECT_EQ(out.find("ERR"), std::string::npos) << out;
}

// Session mode changes both header parts. Tags 0x61 to 0x79 in the table lose 0x60 (0x6D becomes
// 0D), 0xA1 becomes C1, while 51 and 52 stay as they are. Long lengths use FF and two octets
// instead of the BER form.
TEST(BerEncode, SessionModeParameters)
{
    static uint8_t data[300];
    std::memset(data, 0x55, sizeof(data));
    std::string big =
        Encode([](BerCoder* c) { BerPutTagLength(0xA1, BerPutOctets(data, 300, c), c); }, BER_MODE_SESSION);
    EXPECT_EQ(big.substr(0, 11), "C1 FF 01 2C");
    // 300 content octets plus a four-octet header: one for the code, then FF 01 2C, where 0x012C
    // is 300.
    EXPECT_EQ(Bytes(big).size(), 304u);
    struct {
        uint16_t tag;
        const char* octets;
    } table[] = {
        {0x6D, "0D 01 00"}, {0x65, "05 01 00"}, {0x73, "13 01 00"}, {0x74, "14 01 00"},
        {0x76, "16 01 00"}, {0x79, "19 01 00"}, {0x71, "11 01 00"}, {0x61, "01 01 00"},
        {0xA1, "C1 01 00"}, {51, "33 01 00"},   {52, "34 01 00"},
    };
    for (const auto& t : table) {
        std::string got = Encode(
            [&](BerCoder* c) {
                // The single content octet goes in before its header, as with the other puts.
                BerPutOctet(0, c);
                BerPutTagLength(t.tag, 1, c);
            },
            BER_MODE_SESSION);
        EXPECT_EQ(got, t.octets) << t.tag;
    }
    // Reading maps the codes back into the tag space.
    auto in = Bytes("C1 FF 01 2C");
    std::vector<uint8_t> v(in);
    // The content must really be there, since a length that reaches past the input is refused with
    // BER_ERR_NESTING; the four header octets are therefore extended by 300 zeros.
    v.resize(4 + 300, 0);
    BerCoder c;
    BerInitDecoder(&c, v.data(), uint16_t(v.size()));
    c.mode = BER_MODE_SESSION;
    ASSERT_EQ(BerGetTagLength(&c), 1);
    EXPECT_EQ(c.tag, 0xA1);
    EXPECT_EQ(c.length, 300);
    auto cn = Bytes("0D 00");
    BerInitDecoder(&c, cn.data(), 2);
    // The mode is chosen again after the second init and before the first read, because the tag
    // mapping depends on it.
    c.mode = BER_MODE_SESSION;
    ASSERT_EQ(BerGetTagLength(&c), 1);
    EXPECT_EQ(c.tag, 0x6D);
}

// Shows that an encoder that runs out of space reports it without writing to the first octet, and
// that the error persists: later puts return 0 until the coder is set up again.
TEST(BerEncode, NoRoomSetsBitZeroAndNeverTouchesOctetZero)
{
    uint8_t buf[4] = {0x11, 0x11, 0x11, 0x11};
    BerCoder c;
    BerInitEncoder(&c, buf, 4);
    // 0x123456 needs 02 03 12 34 56, five octets, and the buffer has four.
    EXPECT_EQ(BerPutTaggedInteger(0x02, 0x123456, &c), 0);
    EXPECT_EQ(c.error, BER_ERR_NO_ROOM);
    EXPECT_EQ(buf[0], 0x11);
    // Refused while the error stays.
    EXPECT_EQ(BerPutOctet(1, &c), 0);
    uint32_t err;
    // The null arc list has to end in an error and not in a read through the pointer.
    Encode([](BerCoder* c) { BerPutObjectId(nullptr, 1, c); }, BER_MODE_BER, 64, &err);
    EXPECT_EQ(err, BER_ERR_BAD_OID);
    // 70000 is more than a 16-bit length can express (65535), and it is reported as lack of room.
    Encode([](BerCoder* c) { BerPutTagLength(0x04, 70000, c); }, BER_MODE_BER, 64, &err);
    EXPECT_EQ(err, BER_ERR_NO_ROOM);
}

struct DecodeCase {
    const char* name;
    const char* input;
    // Calls the getter and, where a value is expected, compares it in the same expression, so a
    // result of 1 means both that the read succeeded and that the value was right.
    std::function<int(BerCoder*)> get;
    int result;
    uint32_t error;
};

// Covers good input and refusals in one table. A header that is itself cut short gives
// BER_ERR_NO_ROOM, a complete header whose length exceeds the input gives BER_ERR_NESTING, and a
// wrong tag or an unsuitable content size gives BER_ERR_BAD_TAG. A c->length of 0xFFFF marks the
// indefinite form; a definite length written as 82 FF FF is refused.
TEST(BerDecode, BoundsAndValues)
{
    // These targets are static so that the lambdas can use them without captures. They keep their
    // values from case to case, so the order of the table matters to what is already in them.
    static int32_t i32;
    static uint32_t u32;
    static uint8_t bits[4];
    // The capacity of 3 passed to BerGetString counts characters without the terminator, so the
    // target needs at least one octet more.
    static char text[8];
    // Receives both widths: 08 introduces four octets and 0B eight, so 3F C0 00 00 and 3F F8
    // followed by six zeros both read as 1.5.
    static float f;
    static uint32_t arcs[4];
    static int arcCount;
    DecodeCase cases[] = {
        {"integer", "02 02 FF 7F", [](BerCoder* c) { return BerGetInteger(c, &i32, 0x02) && i32 == -129; }, 1,
         0},
        {"integer any tag", "85 01 05", [](BerCoder* c) { return BerGetInteger(c, &i32, 0) && i32 == 5; }, 1,
         0},
        {"wrong tag", "02 01 05", [](BerCoder* c) { return BerGetInteger(c, &i32, 0x80); }, 0,
         BER_ERR_BAD_TAG},
        {"integer too long", "02 05 01 00 00 00 00", [](BerCoder* c) { return BerGetInteger(c, &i32, 2); }, 0,
         BER_ERR_BAD_TAG},
        {"empty integer", "02 00", [](BerCoder* c) { return BerGetInteger(c, &i32, 2); }, 0, BER_ERR_BAD_TAG},
        {"unsigned 5 octets", "02 05 00 FF FF FF FF",
         [](BerCoder* c) { return BerGetUnsigned(c, &u32, 2) && u32 == 0xFFFFFFFFu; }, 1, 0},
        {"unsigned too big", "02 05 01 FF FF FF FF", [](BerCoder* c) { return BerGetUnsigned(c, &u32, 2); },
         0, BER_ERR_BAD_TAG},
        {"truncated content", "04 05 01 02", [](BerCoder* c) { return BerGetOctets(c, bits, 4, 4); }, 0,
         BER_ERR_NESTING},
        {"truncated length", "04 82 01", [](BerCoder* c) { return BerGetOctets(c, bits, 4, 4); }, 0,
         BER_ERR_NO_ROOM},
        {"missing length", "04", [](BerCoder* c) { return BerGetTagLength(c); }, 0, BER_ERR_NO_ROOM},
        {"length FFFF", "04 82 FF FF", [](BerCoder* c) { return BerGetTagLength(c); }, 0, BER_ERR_NESTING},
        {"length of 3 octets", "04 83 01 00 00", [](BerCoder* c) { return BerGetTagLength(c); }, 0,
         BER_ERR_NESTING},
        {"high tag skips 80", "9F 80 80 49 00",
         [](BerCoder* c) { return BerGetTagLength(c) && c->tag == 0x9F49 && c->length == 0; }, 1, 0},
        {"high tag above 127", "BF 81 00 00", [](BerCoder* c) { return BerGetTagLength(c); }, 0,
         BER_ERR_BAD_TAG},
        {"high tag truncated", "BF", [](BerCoder* c) { return BerGetTagLength(c); }, 0, BER_ERR_NO_ROOM},
        {"indefinite", "30 80 00 00", [](BerCoder* c) { return BerGetTagLength(c) && c->length == 0xFFFF; },
         1, 0},
        {"bit string", "03 03 05 F1 FF",
         [](BerCoder* c) { return BerGetBitString(c, bits, 11, 3) && bits[0] == 0xF1 && bits[1] == 0xE0; }, 1,
         0},
        {"bit string padded", "03 02 00 AA",
         [](BerCoder* c) {
             // One octet of content for 24 wanted bits: the rest must be cleared. The case before
             // left E0 in bits[1], so a getter that merely copied the input would be caught.
             return BerGetBitString(c, bits, 24, 3) && bits[0] == 0xAA && bits[1] == 0 && bits[2] == 0;
         },
         1, 0},
        {"bit string empty", "03 00", [](BerCoder* c) { return BerGetBitString(c, bits, 8, 3); }, 0,
         BER_ERR_BAD_TAG},
        {"string cut", "1A 05 41 42 43 44 45",
         [](BerCoder* c) { return BerGetString(c, text, 3, 0x1A) && std::strcmp(text, "ABC") == 0; }, 1, 0},
        // A string or octets cut to the capacity leave the decoder after the
        // whole element: the next element of a list is read, not the rest.
        {"string cut, next of the list", "1A 05 41 42 43 44 45 1A 01 46",
         [](BerCoder* c) {
             return BerGetString(c, text, 3, 0x1A) && std::strcmp(text, "ABC") == 0 &&
                    BerGetString(c, text, 3, 0x1A) && std::strcmp(text, "F") == 0 && c->position == c->limit;
         },
         1, 0},
        {"octets cut, next of the list", "04 06 01 02 03 04 05 06 04 01 07",
         [](BerCoder* c) {
             // Four of the six octets are kept, yet the second read must start at the next 04 and
             // find 07, not the leftover 05 06.
             return BerGetOctets(c, bits, 4, 4) && bits[3] == 4 && BerGetOctets(c, bits, 4, 4) &&
                    bits[0] == 7 && c->position == c->limit;
         },
         1, 0},
        {"float single", "87 05 08 3F C0 00 00",
         [](BerCoder* c) { return BerGetFloat(c, &f, 0x87) && f == 1.5f; }, 1, 0},
        {"float double", "87 09 0B 3F F8 00 00 00 00 00 00",
         [](BerCoder* c) { return BerGetFloat(c, &f, 0x87) && f == 1.5f; }, 1, 0},
        {"float -2 double", "87 09 0B C0 00 00 00 00 00 00 00",
         [](BerCoder* c) { return BerGetFloat(c, &f, 0x87) && f == -2.0f; }, 1, 0},
        {"float width 32", "87 05 20 3F C0 00 00", [](BerCoder* c) { return BerGetFloat(c, &f, 0x87); }, 0,
         BER_ERR_BAD_TAG},
        {"float too long", "87 0D 08 00 00 00 00 00 00 00 00 00 00 00 00",
         [](BerCoder* c) { return BerGetFloat(c, &f, 0x87); }, 0, BER_ERR_BAD_TAG},
        {"oid", "06 05 28 CA 22 02 01",
         [](BerCoder* c) {
             // Reads 40, 9506, 2 and 1, four values for a capacity of four. The two cases that
             // follow are refused: five values for a capacity of three, and a last octet CA whose
             // top bit promises another one.
             return BerGetObjectId(c, 4, arcs, &arcCount, 6) && arcCount == 4 && arcs[0] == 40 &&
                    arcs[1] == 9506;
         },
         1, 0},
        {"oid too many arcs", "06 05 28 CA 22 02 01 02",
         [](BerCoder* c) { return BerGetObjectId(c, 3, arcs, &arcCount, 6); }, 0, BER_ERR_BAD_OID},
        {"oid inside group", "06 02 28 CA",
         [](BerCoder* c) { return BerGetObjectId(c, 4, arcs, &arcCount, 6); }, 0, BER_ERR_BAD_OID},
        {"time of day", "8C 06 00 00 03 E8 00 10",
         [](BerCoder* c) {
             TMmsBTime t;
             return BerGetTimeOfDay(c, &t, 0x8C) && t.ms == 1000 && t.days == 16;
         },
         1, 0},
        {"time of day 5 octets", "8C 05 00 00 03 E8 00",
         [](BerCoder* c) {
             // Only the widths 4 and 6 are encoded above; five octets fit neither and are refused.
             TMmsBTime t;
             return BerGetTimeOfDay(c, &t, 0x8C);
         },
         0, BER_ERR_BAD_TAG},
        {"utc time", "91 08 00 00 03 E8 80 00 00 80",
         [](BerCoder* c) {
             TMmsUtcTime t;
             return BerGetUtcTime(c, &t, 0x91) && t.seconds == 1000 && t.fraction == 0x80000000u &&
                    t.quality == 0x80;
         },
         1, 0},
    };
    for (const auto& k : cases) {
        auto in = Bytes(k.input);
        BerCoder c;
        BerInitDecoder(&c, in.data(), uint16_t(in.size()));
        EXPECT_EQ(k.get(&c), k.result) << k.name;
        EXPECT_EQ(c.error, k.error) << k.name;
        // Holds for failed reads too: a refusal must not leave the position beyond the end of the
        // input.
        EXPECT_LE(c.position, c.limit) << k.name;
    }
}

// Token bases by the top three bits of the tag octet; the tag number is added. 02 gives 2 + 2 = 4,
// 30 gives 21 + 16 = 37, and A4 gives 120 + 4 = 124.
const int kBases[9] = {2, 21, 39, 39, 43, 120, 198, 198, 10000};

// Collects token numbers up to and including the first one that is zero or negative. Zero comes
// both at the normal end and after a nesting error, so callers need the error as well.
std::vector<int> Tokens(const std::vector<uint8_t>& in, uint32_t* error)
{
    BerCoder c;
    BerInitDecoder(&c, in.data(), uint16_t(in.size()));
    BerTokenState s;
    BerTokenReset(&s, &c);
    std::vector<int> out;
    BerToken t;
    // Keeps a reader that never reports an end from looping forever. The deepest accepted input
    // here yields 72 tokens: 35 starts, 35 ends, one end for the whole input and the final 0.
    for (int i = 0; i < 200; ++i) {
        int k = BerNextToken(kBases, &s, &c, &t, nullptr);
        out.push_back(k);
        if (k <= 0)
            break;
    }
    *error = c.error;
    return out;
}

TEST(BerTokens, NumbersEndsAndLimits)
{
    uint32_t err;
    // A0 { 02 01 01, A4 { } } : context constructed 0, universal 2, context constructed 4, ends.
    auto t = Tokens(Bytes("A0 05 02 01 01 A4 00"), &err);
    // Token 12 is an end. There is one for each constructed element and one more for the input as
    // a whole, then 0; hence three of them for A4, A0 and the input.
    EXPECT_EQ(t, (std::vector<int>{120, 4, 124, 12, 12, 12, 0}));
    EXPECT_EQ(err, 0u);
    // Two-octet tag: index from the top three bits, number from the low seven.
    t = Tokens(Bytes("BF 47 00"), &err);
    EXPECT_EQ(t.front(), 120 + 71);
    // Indefinite length closed by its end-of-contents mark.
    t = Tokens(Bytes("30 80 02 01 05 00 00"), &err);
    EXPECT_EQ(t, (std::vector<int>{21 + 16, 4, 12, 12, 0}));
    EXPECT_EQ(err, 0u);
    // An inner element that runs past its enclosure.
    t = Tokens(Bytes("30 03 04 05 01 02 03 04 05"), &err);
    EXPECT_EQ(t.back(), 0);
    EXPECT_EQ(err, BER_ERR_NESTING);
    // 35 levels are followed, the 36th is refused.
    for (int depth : {35, 36}) {
        std::vector<uint8_t> in;
        for (int i = 0; i < depth; ++i) {
            in.push_back(0x30);
            in.push_back(0x80);
        }
        for (int i = 0; i < depth; ++i) {
            in.push_back(0);
            in.push_back(0);
        }
        t = Tokens(in, &err);
        EXPECT_EQ(err, depth == 35 ? 0u : BER_ERR_NESTING) << depth;
    }
    // The service filter refuses a tag number whose bit is clear.
    auto in = Bytes("A4 00");
    BerCoder c;
    BerInitDecoder(&c, in.data(), 2);
    BerTokenState s;
    BerTokenReset(&s, &c);
    BerToken tok;
    // Bits count from the top of the first octet, so 0x80 allows number 0, while the 4 in A4 would
    // need 0x08.
    const uint8_t services[2] = {0x80, 0x00}; // only service 0
    EXPECT_EQ(BerNextToken(kBases, &s, &c, &tok, services), -1);
    // Skipping a constructed element moves to its end.
    in = Bytes("A1 04 02 01 01 05 02 01 07");
    BerInitDecoder(&c, in.data(), uint16_t(in.size()));
    // The token state must be reset after the coder gets new input, since it still describes the
    // previous one.
    BerTokenReset(&s, &c);
    ASSERT_EQ(BerNextToken(kBases, &s, &c, &tok, nullptr), 121);
    BerSkipConstructed(&s, &c, &tok);
    EXPECT_EQ(BerNextToken(kBases, &s, &c, &tok, nullptr), 4);
    int32_t v;
    EXPECT_EQ(BerIntegerContent(&tok.at, &v), 1);
    EXPECT_EQ(v, 7);
}

// Builds a message from both ends of one buffer: the result is put at the back, the variable name
// is appended at the front, and the finishing call joins them with the name first. The lengths
// nest as 7 + 2 and 4 + 2 giving 0F, then 0F + 2 giving 11.
TEST(BerTwoEnded, InformationReportJoinsBothParts)
{
    uint8_t buf[256];
    BerCoder c;
    BerInitEncoder(&c, buf, sizeof(buf));
    // Access result (backward part): a visible string "ab".
    BerPutTagLength(0x8A, BerPutString("ab", &c), &c);
    ASSERT_GT(BerAppendVariableName("X", nullptr, &c), 0);
    // The low two bits of c.tag tell which end the coder is writing at; after the append it must
    // be back at the rear end, where ordinary puts work.
    ASSERT_EQ(c.tag & 3, BER_CURSOR_BACK);
    uint16_t n = BerFinishInformationReport(nullptr, 1, &c, nullptr);
    EXPECT_EQ(Hex(BerEncodedData(&c), BerEncodedLength(&c)),
              "A3 11 A0 0F A0 07 30 05 A0 03 80 01 58 A0 04 8A 02 61 62");
    (void)n;
}

// For the forward part c.length is the offset of the next free octet, here set to 2 by hand. The
// append writes tag, length and text from there and moves the offset by 5, to 7.
TEST(BerTwoEnded, ShortElementsStopBeforeTheBackwardPart)
{
    uint8_t buf[16];
    BerCoder c;
    BerInitEncoder(&c, buf, sizeof(buf));
    c.length = 2;
    EXPECT_EQ(BerAppendShortElement(0x1A, reinterpret_cast<const uint8_t*>("abc"), 3, &c), 5);
    EXPECT_EQ(c.length, 7);
    EXPECT_EQ(Hex(buf + 2, 5), "1A 03 61 62 63");
    // Eight characters plus a two-octet header need 10 octets from offset 7, which is 17 in a
    // buffer of 16, so the append returns 0.
    EXPECT_EQ(BerAppendShortElement(0x1A, reinterpret_cast<const uint8_t*>("abcdefgh"), 8, &c), 0);
}

} // namespace
