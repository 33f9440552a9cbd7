// The data text syntax: texts and the octets they encode, texts that fail
// with their trace, and printing of received values.
#include "KitePeer.h"

#include "src/mms/container/DataText.h"
#include "src/mms/container/MmsContainer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// Encodes a text and returns the octets as hexadecimal digits, or an empty string if the text was
// refused. An empty value is no failure: {} still gives A200.
std::string Scan(const std::string& text, uint16_t* length = nullptr)
{
    static uint8_t buffer[2048];
    BerCoder c;
    BerInitEncoder(&c, buffer, sizeof buffer);
    // ScanDataText takes a writable, NUL-terminated text, so it works on a copy and the table's
    // literals stay untouched.
    std::vector<char> t(text.begin(), text.end());
    t.push_back(0);
    uint16_t n = ScanDataText(&c, t.data());
    if (length)
        *length = n;
    if (!n)
        return "";
    EXPECT_EQ(n, BerEncodedLength(&c)) << text;
    return Hex(BerEncodedData(&c), BerEncodedLength(&c));
}

// Worked examples: {1,{2,3}} becomes A2 0B because its content is 3 octets for the 1 and 8 for the
// inner structure. +4000000000 needs a leading 00, as its top bit is set. In the date the first
// four octets are milliseconds since midnight, 022F93F4 being 36672500 for 10:11:12.500, and 3ABE
// is 15038 days from 1 January 1984 to 4 March 2025, so the month comes first.
TEST(DataText, TextsAndTheirOctets)
{
    struct Case {
        const char* text;
        const char* octets;
    } cases[] = {
        {"T,+5,\"ab\"", "830101860105"
                        "8A026162"},
        {"{1,{2,3}},4", "A20B850101A2068501028501038501"
                        "04"},
        {"{}", "A200"},
        {"F", "830100"},
        {"-12", "8501F4"},
        {" 34", "850122"},
        {"300", "8502012C"},
        {"+4000000000", "8605"
                        "00EE6B2800"},
        {"f1.5", "8705083FC00000"},
        {"'ABC'", "8901AB"},
        {"'a1b2'", "8902A1B2"},
        {"''", "8900"},
        {"[0101]", "84020450"},
        {"[]", "840100"},
        {"[11111111]", "840200FF"},
        {"\"\"", "8A00"},
        {"#20250304101112.5Z#", "8B1132303235303330343130313131322E355A"},
        {"!34", "8D0122"},
        {"(03/04/2025_10:11:12.500)", "8C06022F93F43ABE"},
        {",5", "850105"},
        {"5,", "850105"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Scan(c.text), c.octets) << c.text;
}

// One comma at the start or end of a text is tolerated, as the table above shows, but two in a row
// are an error, and so is anything left behind a complete value.
TEST(DataText, BadTextsEncodeNothingAndSayWhy)
{
    struct Case {
        const char* text;
        const char* trace;
    } cases[] = {
        {"5,x", "Bad Data Format (Illegal char)!"},
        {"", "Bad Data Format (Bad String Length)!"},
        {"1,,2", "Bad Data Format (NULL char)!"},
        {"[012]", "Bad Data Format (BitString bit)!"},
        {"{1,2", "No end of structure found!"},
        {"{1,x}", "Bad Data Format (Truncated Structure)!"},
        {"{1}x", "Bad Data Format (No end of Structure)!"},
        {"(uNOT A TIME)", "Bad Data Format (utc-date-time)!"},
        {"(13/45/2025_10:11:12.500)", "Bad Data Format (date-time)!"},
        {"(tomorrow)", "Bad Data Format (date-time)!"},
        {"A1", "ARRAY UNIMPLEMENTED"},
        {"12a", "Bad Data Format (Illegal char)!"},
        {"99999999999", "Bad Data Format (Illegal char)!"},
        {"'zz'", "Bad Data Format (Illegal char)!"},
        {"\"open", "Bad Data Format (Illegal char)!"},
        {"Tx", "Bad Data Format (Illegal char)!"},
    };
    kitetest::TLinesView view;
    SetTraceThread(&view);
    for (const Case& c : cases) {
        view.lines.clear();
        // Starts at 1 so that the 0 afterwards must come from the scan.
        uint16_t n = 1;
        Scan(c.text, &n);
        EXPECT_EQ(n, 0) << c.text;
        EXPECT_TRUE(view.Has(c.trace)) << c.text;
    }
    // More than 800 bits or 200 hexadecimal digits is refused.
    uint16_t n = 1;
    // One bit over the limit. The hexadecimal text below has 202 digits, an even number, so its
    // length alone is the reason for the refusal.
    Scan("[" + std::string(801, '1') + "]", &n);
    EXPECT_EQ(n, 0);
    Scan("'" + std::string(202, 'a') + "'", &n);
    EXPECT_EQ(n, 0);
    // The forty braces are properly closed, so nothing but the nesting depth can make this text
    // fail.
    std::string deep;
    for (int i = 0; i < 40; ++i)
        deep += "{";
    deep += "1";
    for (int i = 0; i < 40; ++i)
        deep += "}";
    Scan(deep, &n);
    EXPECT_EQ(n, 0);
    // The view is a local of this test and must be detached before it goes out of scope.
    SetTraceThread(nullptr);
}

// Turns hexadecimal digits into octets and prints the value they encode. PrintData expects the
// first tag and length to have been read already, hence the BerGetTagLength call before it.
std::string Print(const std::string& hex, bool bare, int* error = nullptr)
{
    static uint8_t in[512];
    size_t n = 0;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        in[n++] = uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16));
    BerCoder c;
    BerInitDecoder(&c, in, uint16_t(n));
    EXPECT_TRUE(BerGetTagLength(&c));
    char out[256] = "";
    int e = 0;
    PrintData(&c, out, sizeof out, &e, bare);
    if (error)
        *error = e;
    return out;
}

// Tag A1 prints in angle brackets and A2 in braces. The bare form drops the marks around a value,
// as in 0101 for [0101]. A time of unfit length prints an error word instead of failing, and 92 is
// reported as 18, its low five bits.
TEST(DataText, ValuesPrintInTheSameSyntax)
{
    struct Case {
        const char* octets;
        bool bare;
        const char* text;
    } cases[] = {
        {"A20A830101860105"
         "8A026162",
         false, "{T,+5,\"ab\"}"},
        {"A1068501018501"
         "02",
         false, "<1,2>"},
        {"8501F4", false, "-12"},
        {"8705083FC00000", false, "f1.500000e+00"},
        {"8902A1B2", false, "'a1b2'"},
        {"84020450", false, "[0101]"},
        {"84020450", true, "0101"},
        {"8A026162", true, "ab"},
        {"8C06022F93F43ABE", false, "(03/04/2025_10:11:12.500)"},
        {"8C06022F93F43ABE", true, "03/04/2025_10:11:12.500"},
        {"8C03010203", false, "BTerr"},
        {"8D0122", false, "!34"},
        {"8F020102", false, "OBIDerr"},
        {"9103010203", false, "UTCBTerr"},
        {"8B00", false, "GTerr"},
        {"920100", false, "unknown tag: 18\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Print(c.octets, c.bare), c.text) << c.octets;
    int e = -1;
    // A failed access prints no text; its code 0A, which is 10, comes back through the error
    // pointer as 11.
    EXPECT_EQ(Print("80010A", false, &e), "");
    EXPECT_EQ(e, 11);
}

TEST(DataText, ErrorTextsAndStatusWords)
{
    kitetest::TLinesView view;
    SetTraceThread(&view);
    struct Case {
        int error;
        const char* end;
        uint32_t status;
    } cases[] = {{12, " Error: Transaction timed out", 1289},
                 {11, " Error: Transport connection closed", 1005},
                 {7, " Error: Insufficent client resources", 1288},
                 {99, " Error: Unknown client error", 1288}};
    for (const Case& c : cases) {
        char line[120] = "x/y =";
        // A value that no row expects, so the check below proves that the call set the status.
        SetMmsStatus(1);
        ClientErrorText(c.error, line, sizeof line);
        EXPECT_EQ(std::string(line), std::string("x/y =") + c.end);
        EXPECT_EQ(GetMmsStatus(), c.status);
        // The view puts the category in front of the text, so this also checks that the line was
        // traced under category 2.
        EXPECT_TRUE(view.Has(std::string("2:x/y =") + c.end));
    }
    // Error 0 leaves the status alone, while the access error texts below do set it, to 1288.
    SetMmsStatus(5);
    char ok[40] = "";
    ClientErrorText(0, ok, sizeof ok);
    EXPECT_STREQ(ok, "SUCCESS");
    EXPECT_EQ(GetMmsStatus(), 5u);
    EXPECT_STREQ(DataAccessErrorText(10), "object-non-existent");
    EXPECT_STREQ(DataAccessErrorText(12), "(unknown error code)");
    EXPECT_EQ(GetMmsStatus(), 1288u);
    // Eight octets hold seven characters and the NUL. The text is cut after abcdef and the last
    // place is filled with AF to mark the cut.
    char cut[8] = "ab";
    AppendText(cut, "cdefghij", sizeof cut);
    EXPECT_EQ(std::string(cut), std::string("abcdef") + char(0xAF));
    EXPECT_EQ(MMSdClient::HexDigitValue('f'), 15);
    EXPECT_EQ(MMSdClient::HexDigitValue('G'), -1);
    uint8_t packed[2];
    // The result counts digits rounded up to an even number: 3 digits give 4, which fill two
    // octets.
    EXPECT_EQ(MMSdClient::HexTextToBytes("ABC", 3, packed), 4);
    EXPECT_EQ(packed[0], 0xAB);
    SetTraceThread(nullptr);
}

} // namespace
