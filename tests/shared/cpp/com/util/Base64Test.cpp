// Byte buffers as hexadecimal text and base64, checked against Python's
// base64 module on random buffers.
#include "com/util/Assert.h"
#include "com/util/Base64.h"
#include "com/util/Trace.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

using namespace HarlVontar;
using corvane::test::ReadFile;
using corvane::test::SplitLines;
using corvane::test::TempDir;
using corvane::test::WriteFile;

TEST(ByteBuffer, HexadecimalTextKeepsTheStreamsFlags)
{
    std::ostringstream os;
    os << 12 << ' ' << buffer_t{0x0A, 0xFF, 0x00} << 12;
    EXPECT_EQ(os.str(), "12 0a ff 00 12");
    EXPECT_EQ(os.fill(), '0');

    std::ostringstream upper;
    upper << std::uppercase << buffer_t{0xAB, 0x01};
    EXPECT_EQ(upper.str(), "AB 01 ");

    std::ostringstream empty;
    empty << buffer_t{};
    EXPECT_EQ(empty.str(), "");
}

TEST(Base64, Table)
{
    struct Case {
        const char* text;
        buffer_t bytes;
    } cases[] = {
        {"QUJD", {'A', 'B', 'C'}},    {"QQ", {'A'}},
        {"QUI", {'A', 'B'}},          {"", {}},
        {"AAAA", {0, 0, 0}},          {"////", {0xFF, 0xFF, 0xFF}},
        {"+/+/", {0xFB, 0xFF, 0xBF}},
    };
    for (const Case& c : cases) {
        buffer_t out{9, 9};
        EXPECT_TRUE(DecodeBase64(out, c.text)) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
        EXPECT_EQ(EncodeBase64(c.bytes), c.text);
    }
    // A 16-byte value in its 22 characters.
    buffer_t out;
    ASSERT_TRUE(DecodeBase64(out, "AAECAwQFBgcICQoLDA0ODw"));
    EXPECT_EQ(out, (buffer_t{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    // Encoding the byte A into exactly 2 characters.
    const unsigned char a = 'A';
    char two[2];
    EXPECT_EQ(Base64Encode(&a, &a + 1, two, two + 2), 2u);
    EXPECT_EQ(std::string(two, 2), "QQ");
}

TEST(Base64, PaddingAndBadCharacters)
{
    buffer_t out;
    // Padding ends the text; the buffer keeps its length rule, the rest is 0.
    ASSERT_TRUE(DecodeBase64(out, "QQ=="));
    EXPECT_EQ(out, (buffer_t{'A', 0, 0}));
    ASSERT_TRUE(DecodeBase64(out, "QUI="));
    EXPECT_EQ(out, (buffer_t{'A', 'B', 0}));

    const char* bad[] = {"QU*D", "QUJD\n", "QQ=A", "Q\x80JD", "QUJD QUJD", "=Q"};
    for (const char* text : bad) {
        out.assign(3, 7);
        EXPECT_FALSE(DecodeBase64(out, text)) << text;
        EXPECT_TRUE(out.empty()) << text;
    }
    EXPECT_TRUE(DecodeBase64(out, "===")); // only padding: nothing decoded, zeros
    EXPECT_EQ(out, (buffer_t{0, 0}));
}

TEST(Base64, NeverReadsOrWritesOutsideItsRanges)
{
    // The text lies at the very end of its own allocation and the output
    // has room for more than the text gives: the decoder must not read on.
    const std::string text = "QUJDRA"; // "ABCD"
    std::vector<char> exact(text.begin(), text.end());
    unsigned char out[8];
    std::fill(out, out + 8, 0xEE);
    EXPECT_TRUE(Base64Decode(exact.data(), exact.data() + exact.size(), out, out + 8));
    EXPECT_EQ(buffer_t(out, out + 8), (buffer_t{'A', 'B', 'C', 'D', 0, 0, 0, 0}));

    // Less room than the text: no byte past the room.
    unsigned char small[4];
    small[2] = 0xEE;
    small[3] = 0xEE;
    EXPECT_TRUE(Base64Decode(exact.data(), exact.data() + exact.size(), small, small + 2));
    EXPECT_EQ(small[0], 'A');
    EXPECT_EQ(small[1], 'B');
    EXPECT_EQ(small[2], 0xEE);

    // Encoding 1 byte into a room of 4: two characters and padding, no
    // second byte read.
    std::vector<unsigned char> one{'A'};
    char room[5] = "xxxx";
    EXPECT_EQ(Base64Encode(one.data(), one.data() + 1, room, room + 4), 2u);
    EXPECT_STREQ(room, "QQ==");
}

TEST(Base64, GroupPreconditions)
{
    com::util::logging::DebuggerTraceSetup trace(""); // the check traces its line
    const char text[] = "QUJDRA";
    const char* in = text;
    unsigned char out[8];
    unsigned char* o = out;
    EXPECT_THROW(Base64DecodeGroup(in, 5, o), com::lang::assert_exception);
    const unsigned char bytes[4] = {1, 2, 3, 4};
    const unsigned char* b = bytes;
    char chars[8];
    char* c = chars;
    EXPECT_THROW(Base64EncodeGroup(b, 4, c), com::lang::assert_exception);
}

TEST(Base64, AgreesWithPythonOnRandomBuffers)
{
    TempDir dir;
    std::mt19937 rng(20120315);
    std::vector<buffer_t> buffers;
    std::string hexLines;
    for (int i = 0; i < 200; ++i) {
        buffer_t b(static_cast<size_t>(rng() % 70));
        for (auto& x : b) {
            x = static_cast<unsigned char>(rng());
        }
        std::ostringstream hex;
        for (unsigned char x : b) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", x);
            hex << h;
        }
        hexLines += "x" + hex.str() + "\n"; // "x" keeps empty buffers on their own line
        buffers.push_back(b);
    }
    WriteFile(dir.File("in.txt"), hexLines);
    const std::string script = "import base64,sys\n"
                               "for line in open(sys.argv[1]):\n"
                               "    b = bytes.fromhex(line.strip()[1:])\n"
                               "    print('x' + base64.b64encode(b).decode().rstrip('='))\n";
    WriteFile(dir.File("enc.py"), script);
    const std::string cmd = std::string(CORVANE_PYTHON) + " " + dir.File("enc.py") + " " +
                            dir.File("in.txt") + " > " + dir.File("out.txt");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto lines = SplitLines(ReadFile(dir.File("out.txt")));
    ASSERT_EQ(lines.size(), buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        const std::string text = lines[i].substr(1);
        EXPECT_EQ(text.size(), Base64EncodedLength(buffers[i].size()));
        EXPECT_EQ(EncodeBase64(buffers[i]), text) << i;
        buffer_t decoded;
        ASSERT_TRUE(DecodeBase64(decoded, text)) << text;
        EXPECT_EQ(decoded, buffers[i]) << text;
    }
}

TEST(ByteBuffer, IsAVectorOfBytes)
{
    std::vector<unsigned char> plain{1, 2, 3};
    buffer_t b = plain;
    EXPECT_EQ(b.size(), 3u);
    std::vector<unsigned char>& asVector = b;
    asVector.push_back(4);
    EXPECT_EQ(b.back(), 4);
}
