// Number texts, format callbacks and the placeholder formatter.
#include "com/util/Format.h"
#include "com/util/Formatter.h"

#include <gtest/gtest.h>

#include <climits>

using namespace com::util;
using com::util::text::format_callback;
using com::util::text::format_manip;
using com::util::text::TFormatter;

// Checks how values become text, from single numbers up to whole patterns. ToString converts one
// number, a format callback turns a value into text plus a flag that says whether the value counts
// as set, and TFormatter stores such pairs in the order they arrive. A pattern then picks the
// pairs by zero-based index, and the flags decide which bracketed groups survive. Tables of cases
// drive the tests, and no state is shared between them.
TEST(Format, NumberTexts)
{
    struct Case {
        double value;
        int precision;
        const char* text;
    } cases[] = {{3.14159, 2, "3.14"},
                 {7, 3, "7.000"},
                 {2.5, 0, "2"},
                 {-0.125, 2, "-0.12"},
                 {1234567.891, 1, "1234567.9"}};
    // 2.5 and -0.125 are exact in binary, so they are true ties, and the expected "2" and "-0.12"
    // show ties going to the even digit. Rounding half away from zero would give "3" and "-0.13".
    for (const Case& c : cases) {
        EXPECT_EQ(ToString(c.value, c.precision), c.text) << c.value;
    }
    EXPECT_EQ(ToString(-12), "-12");
    EXPECT_EQ(ToString(0), "0");
    // INT_MIN has no positive counterpart in an int, so a conversion that negates first and prints
    // the digits afterwards would overflow here.
    EXPECT_EQ(ToString(INT_MIN), "-2147483648");
}

TEST(Format, CallbacksGiveTextAndSetFlag)
{
    struct Case {
        // A reference keeps each callback's own behaviour, where a copy into the base type would
        // lose it. The callbacks must therefore outlive the table.
        const format_callback<int>& callback;
        int value;
        const char* text;
        bool set;
    };
    // The width is a minimum: 123 keeps its three digits at width 2. Zeros go in front of the
    // finished text, sign included, so -5 at width 3 becomes "0-5". Zero still gives text but
    // clears the flag.
    const NonZeroFormat w2(2), w0(0), w3(3);
    const SignFormat sign;
    const format_callback<int> plain;
    const Case cases[] = {
        {w2, 5, "05", true},   {w2, 123, "123", true},    {w2, 0, "00", false},  {w0, 5, "5", true},
        {w0, 0, "0", false},   {w3, -5, "0-5", true},     {sign, 0, "+", false}, {sign, 7, "+", false},
        {sign, -1, "-", true}, {plain, -42, "-42", true}, {plain, 0, "0", true},
    };
    for (const Case& c : cases) {
        format_manip<int> m(c.callback, c.value);
        EXPECT_EQ(m.Text(), c.text) << c.value;
        EXPECT_EQ(m.IsSet(), c.set) << c.value;
    }
    const format_callback<double> general;
    EXPECT_EQ(general.Format(0.5), "0.5");
    EXPECT_EQ(general.Format(1234567.0), "1.23457e+06");
    EXPECT_TRUE(general.IsSet(0.0));
}

namespace {

// Builds a new formatter for each call, so index 0 is the first pair of this call. The number
// becomes the text and the bool its set flag.
std::string Fill(const std::vector<std::pair<int, bool>>& args, const std::string& pattern)
{
    TFormatter f;
    for (const auto& a : args) {
        f.Add(std::to_string(a.first), a.second);
    }
    return f.Format(pattern);
}

} // namespace

TEST(Formatter, PlaceholdersAndOptionalGroups)
{
    // A group stays when an argument inside it is set, also one in a nested group: "[%0%[.%1%]]"
    // with only argument 1 set gives "0.1". A group without arguments is dropped, and "%#0%" tests
    // the flag without printing the text.
    struct Case {
        std::vector<std::pair<int, bool>> args;
        const char* pattern;
        const char* text;
    } cases[] = {
        {{{5, true}, {0, false}}, "[%0%h ][%1%m]", "5h "},
        {{{5, true}, {0, false}}, "[%1%m]", ""},
        {{{5, true}}, "[abc]", ""},
        {{{0, false}, {1, true}}, "[%0%[.%1%]]", "0.1"},
        {{{1, true}}, "[%#0%x]", "x"},
        {{{0, false}}, "[%#0%x]", ""},
        {{}, "100%% [%[%]]", "100% "},
        {{}, "%[%]", "[]"},
        {{}, "", ""},
        {{{7, true}}, "a%0%b%0%", "a7b7"},
        {{{7, true}}, "% 0%", "7"}, // the index is read like a stream number
        {{{7, true}}, "%+0%", "7"},
        {{{1, false}, {2, false}, {3, true}}, "[[[%2%]%0%]%1%]", "312"},
        {{{1, false}}, "%0%[%0%]", "1"}, // text outside any group is always kept
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fill(c.args, c.pattern), c.text) << c.pattern;
    }
}

TEST(Formatter, MalformedPatternsRaiseBadFormat)
{
    const char* bad[] = {
        "%x%",     // unknown character after '%'
        "%0",      // no closing '%'
        "%0x%",    // no closing '%' after the number
        "%1%",     // index out of range
        "%-1%",    // a negative index is out of range
        "%#%",     // '#' without a number
        "[%0%",    // '[' without ']'
        "[[%0%]",  // inner closed, outer not
        "%",       // '%' at the end
        "abc]def", // a stray ']' ends nothing
        "[%0%]]",  // one ']' too many
        "%99999999999%",
    };
    // One formatter serves the whole list, so a pattern that fails must not disturb the ones after
    // it.
    TFormatter f;
    f.Add("a", true);
    for (const char* p : bad) {
        EXPECT_THROW(f.Format(p), TFormatter::bad_format) << p;
    }
    try {
        f.Format("%x");
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "bad format");
    }
    EXPECT_EQ(f.Format("[%0%]"), "a"); // the arguments are kept after a failure
}

TEST(Formatter, ManipulatorsBecomeArgumentsInOrder)
{
    TFormatter f;
    f << format_manip<int>(NonZeroFormat(2), 5) << format_manip<int>(SignFormat(), -1);
    // The first manipulator became argument 0 ("05") and the second argument 1 ("-"). The pattern
    // names them in reverse, and the group stays because -1 sets the sign's flag.
    EXPECT_EQ(f.Format("[%1%]%0%"), "-05");
}
