// GUID text on streams and from strings, and the system error text.
#include "com/sys/ErrorText.h"
#include "com/util/Guid.h"

#include <gtest/gtest.h>

#include <sstream>

using com::util::GUID_error;
using com::util::StringToGUID;

namespace {

// Pins down how a GUID passes between its value and its 38-character braced text, through the
// stream operators and through StringToGUID. The two failures of a stream read are kept apart: too
// few characters set the fail and end bits, while 38 characters of the wrong shape set the bad bit
// alone. In both cases the target keeps its value, which is why this sample serves as the starting
// value there as well as the expected result elsewhere. A separate table at the end covers the
// system error texts.
const GUID kSample = {0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};

} // namespace

TEST(Guid, ReadsEitherCaseAndWritesUpperCase)
{
    struct Case {
        const char* text;
        GUID value;
        const char* written;
    } cases[] = {
        {"{00000000-0000-0000-0000-000000000000}", GUID_NULL, "{00000000-0000-0000-0000-000000000000}"},
        {"{6b29fc40-ca47-1067-b31d-00dd010662da}", kSample, "{6B29FC40-CA47-1067-B31D-00DD010662DA}"},
        {"{6B29FC40-CA47-1067-B31D-00DD010662DA}", kSample, "{6B29FC40-CA47-1067-B31D-00DD010662DA}"},
    };
    for (const Case& c : cases) {
        std::istringstream is(c.text);
        // Starts with non-zero fields, so the case that expects GUID_NULL cannot pass unless the
        // read really stored something.
        GUID g = {1, 2, 3, {4}};
        is >> g;
        EXPECT_FALSE(is.fail()) << c.text;
        EXPECT_TRUE(is.good()) << c.text; // 38 characters read, the end not yet met
        EXPECT_EQ(g, c.value) << c.text;
        std::ostringstream os;
        os << g;
        EXPECT_EQ(os.str(), c.written);
        EXPECT_EQ(StringToGUID(c.text), c.value);
    }
}

TEST(Guid, ShortTextFailsTheStreamAndLeavesTheGuid)
{
    // The last group has 11 digits instead of 12, so the stream runs out before the closing brace
    // would be read.
    std::istringstream is("{00000000-0000-0000-0000-00000000000}"); // 37 characters
    GUID g = kSample;
    is >> g;
    EXPECT_TRUE(is.fail());
    EXPECT_FALSE(is.bad());
    EXPECT_TRUE(is.eof());
    EXPECT_EQ(g, kSample);
}

TEST(Guid, MalformedTextSetsExactlyTheBadBit)
{
    // All of these are 38 characters long, so the length is never the cause of the failure and the
    // end of the stream is not met.
    const char* bad[] = {
        "{6B29FC40-CA47-1067-B31D-00DD010662DG}", // not hexadecimal
        "[6B29FC40-CA47-1067-B31D-00DD010662DA]", // no braces
        "{6B29FC40CCA47-1067-B31D-00DD010662DA}", // dash missing
        " {6B29FC40-CA47-1067-B31D-00DD010662DA", // shifted
        "6B29FC40-CA47-1067-B31D-00DD010662DA00",
    };
    for (const char* text : bad) {
        std::istringstream is(text);
        GUID g = kSample;
        is >> g;
        // Compares the whole state, not just bad(): a fail or end bit set along with the bad bit
        // would break the test.
        EXPECT_EQ(is.rdstate(), std::ios::badbit) << text;
        EXPECT_EQ(g, kSample) << text;
        EXPECT_THROW(StringToGUID(text), GUID_error) << text;
    }
    try {
        StringToGUID("nonsense");
        FAIL();
    } catch (const GUID_error& e) {
        EXPECT_STREQ(e.what(), "Invalid class string");
    }
    // The string form must match as a whole. A stream would read 38 characters and leave the "x"
    // for the next read.
    EXPECT_THROW(StringToGUID("{6B29FC40-CA47-1067-B31D-00DD010662DA}x"), GUID_error);
    // The explicit length of 39 keeps the zero byte behind the brace. Built from the literal
    // alone, the string would end at that byte and be a valid GUID.
    EXPECT_THROW(StringToGUID(std::string("{6B29FC40-CA47-1067-B31D-00DD010662DA}\0", 39)), GUID_error);
}

TEST(Guid, StreamsMustBeGood)
{
    // The operators assert on the state of the stream before they do anything, and that ends the
    // process, so each check runs in a child. The pattern matches the asserted expression, with
    // its parentheses escaped.
    EXPECT_DEATH(
        {
            std::istringstream is("");
            is.setstate(std::ios::failbit);
            GUID g;
            is >> g;
        },
        "is.good\\(\\)");
    EXPECT_DEATH(
        {
            std::ostringstream os;
            os.setstate(std::ios::badbit);
            os << kSample;
        },
        "os.good\\(\\)");
}

TEST(Guid, ReadsOneAfterAnotherFromOneStream)
{
    // No separator stands between the two texts: a read takes exactly 38 characters, so the second
    // starts at the next brace.
    std::istringstream is("{6B29FC40-CA47-1067-B31D-00DD010662DA}{00000000-0000-0000-0000-000000000000}");
    GUID a, b;
    is >> a >> b;
    EXPECT_FALSE(is.fail());
    EXPECT_EQ(a, kSample);
    EXPECT_EQ(b, GUID_NULL);
}

TEST(ErrorText, SystemTextsAndTheFallback)
{
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {2, "The system cannot find the file specified.\r\n"},
        {3, "The system cannot find the path specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {32, "The process cannot access the file because it is being used by another process.\r\n"},
        {112, "There is not enough space on the disk.\r\n"},
        {0, "The operation completed successfully.\r\n"},
        {424242, "error code =424242 (unable to lookup)"},
        {-7, "error code =-7 (unable to lookup)"},
        {193, "error code =193 (unable to lookup)"}, // its text has an insert and no argument
    };
    // System texts keep their closing "\r\n", while the fallback has no line end and prints the
    // code in signed decimal, as -7 shows.
    for (const Case& c : cases) {
        EXPECT_EQ(com::sys::GetErrorText(c.code), c.text) << c.code;
    }
}
