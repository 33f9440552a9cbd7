// Value tokenizer: items, keywords, quoted texts, numbers, units, choices,
// versions and dates.
#include "gaugebook/StrDecode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <list>

namespace {

const char* const kVoltage[] = {"voltage"};
const char* const kTypeChannel[] = {"typechannel"};
// The position in this table decides the bit in a keyword set: busfast 1, busrms 2, bus2k 4 and
// busvirtual 8.
const char* const kBuses[] = {"busfast", "busrms", "bus2k", "busvirtual"};

TEST(TStringTest, TrimKeyValueAndNumbers)
{
    // Trim takes away blanks but not tabs, and a text made of nothing but blanks is left as it is.
    struct Case {
        const char *text, *trimmed;
    } trims[] = {{"  ab  ", "ab"}, {" a ", "a"}, {"   ", "   "}, {"\tab\t", "\tab\t"}, {"", ""}};
    for (const Case& c : trims) {
        TString t(c.text);
        t.Trim();
        EXPECT_EQ(t, c.trimmed) << '"' << c.text << '"';
    }
    EXPECT_EQ(TString(" Key = value").KeyPart(), "Key");
    EXPECT_EQ(TString("=value").KeyPart(), "");
    EXPECT_EQ(TString("novalue").KeyPart(), "");
    // The value begins behind the first "=", so a later one belongs to it. Blanks are kept here,
    // whereas KeyPart trims its result.
    EXPECT_EQ(TString("Key= v=w ").ValuePart(), " v=w ");
    EXPECT_EQ(TString("Key=").ValuePart(), "") << "an empty value, not the key";
    // A text without "=" counts as a value without a key. That is why KeyPart gives an empty text
    // for it and ValuePart the whole text.
    EXPECT_EQ(TString("plain").ValuePart(), "plain");
    EXPECT_EQ(TString("").ValuePart(), "");

    TString n;
    n.SetNumbered("Sensor", 12);
    EXPECT_EQ(n, "Sensor12");
    n.SetNumbered("Channel", 3);
    EXPECT_EQ(n, "Channel3");

    // 6 is the length of the prefix. The prefix must match in letter case, digits must follow at
    // once, and the number must not exceed 65535; otherwise the answer is -1.
    EXPECT_EQ(TString("Sensor12").NumberAfter("Sensor", 6), 12);
    EXPECT_EQ(TString("sensor12").NumberAfter("Sensor", 6), -1);
    EXPECT_EQ(TString("Sensor").NumberAfter("Sensor", 6), -1);
    EXPECT_EQ(TString("Sensorx1").NumberAfter("Sensor", 6), -1);
    EXPECT_EQ(TString("Sensor65535").NumberAfter("Sensor", 6), 65535);
    EXPECT_EQ(TString("Sensor65536").NumberAfter("Sensor", 6), -1);
    // The number is far beyond 64 bits. It must be refused and must not wrap round to some small
    // sensor number.
    EXPECT_EQ(TString("Sensor99999999999999999999").NumberAfter("Sensor", 6), -1);
}

// timegm computes in UTC, so the expected values do not depend on the time zone of the machine.
// The struct counts years from 1900 and months from 0.
int64_t UtcSeconds(int year, int month, int day)
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    return int64_t(timegm(&tm));
}

TEST(TStringTest, DatesInBothYearForms)
{
    // Years below 100 are short forms: 95 is 1995, while 0, 10 and 89 fall in the 2000s. 100
    // counts from 1900 and gives 2000. Day and month are checked just against their general
    // limits, so 30 February passes and becomes 2 March.
    struct Case {
        const char* text;
        uint8_t result;
        int64_t time;
    } cases[] = {
        {"2010/3/15", 0, UtcSeconds(2010, 3, 15)},
        {"10/3/15", 0, UtcSeconds(2010, 3, 15)},
        {"95/12/31", 0, UtcSeconds(1995, 12, 31)},
        {"0/1/1", 0, UtcSeconds(2000, 1, 1)},
        {"89/1/1", 0, UtcSeconds(2089, 1, 1)}, // beyond 32 bits: -1
        {"100/1/1", 0, UtcSeconds(2000, 1, 1)},
        {"2001/2/30", 0, UtcSeconds(2001, 3, 2)}, // rolls over into March
        {"1969/12/31", 0, -1},
        {"2038/1/19", 0, UtcSeconds(2038, 1, 19)},
        {"2038/1/20", 0, -1},
        {"2039/6/1", 0, -1},
        {"0/0/0", 1, 0},
        {"2010/13/1", 1, 0},
        {"2010/1/32", 1, 0},
        {"2010/1", 1, 0},
        {"2010/x/1", 1, 0},
        {"", 1, 0},
        {"99999999999/1/1", 1, 0},
    };
    for (const Case& c : cases) {
        // The start value shows that the output is written on failure as well.
        int32_t t = 12345;
        EXPECT_EQ(TString(c.text).GetDate(&t), c.result) << c.text;
        int64_t expected = c.time;
        // A well-formed date that does not fit into 32 bits still answers 0 but gives the time -1;
        // a malformed one answers 1 and gives 0. The table can therefore hold the true count for
        // 2089, which is turned into -1 here.
        if (expected > INT32_MAX || expected < 0)
            expected = c.result == 0 ? -1 : 0;
        EXPECT_EQ(t, expected) << c.text;
    }
    int64_t t64 = 0;
    // The 64-bit form has no such limit and delivers the true count for 2100.
    EXPECT_EQ(TString("2100/1/1").GetDate64(&t64), 0);
    EXPECT_EQ(t64, UtcSeconds(2100, 1, 1));
}

TEST(TStrDecodeTest, SkipStopsAtComments)
{
    TStrDecode d("first, second // note, third");
    d.Skip(0);
    // With `false` the item is read without moving on. It runs up to the next comma, even across
    // the "//".
    EXPECT_EQ(d.GetItem(false), "second // note");
    d.Skip(0);
    // Skip now meets the "//" before the comma and goes to the end, so "third" is never reached. A
    // single slash, as in the next case, has the same effect.
    EXPECT_EQ(d.Cursor(), int32_t(d.size()));

    TStrDecode slash("a/b, second");
    EXPECT_EQ(slash.GetItem(false), "a/b");
    slash.Skip(0);
    EXPECT_EQ(slash.Cursor(), int32_t(slash.size()));

    TStrDecode twice("first,,third");
    EXPECT_EQ(twice.GetItem(true), "first");
    // The empty item between the two commas is not returned as an empty text: its comma becomes
    // the start of the next item.
    EXPECT_EQ(twice.GetItem(false), ",third");

    TStrDecode tail("ab/cd");
    // With no comma behind it, the slash ends the item; in "a/b, second" the comma decided.
    EXPECT_EQ(tail.GetItem(false), "ab");
    TStrDecode blanks(" x ,\t y");
    EXPECT_EQ(blanks.GetItem(true), " x ");
    // Moving on also passes the blanks and tabs behind the separator, so this item starts at "y".
    // The first item keeps its blanks because nothing was skipped before it.
    EXPECT_EQ(blanks.GetItem(true), "y");
    EXPECT_EQ(blanks.GetItem(true), "");
}

TEST(TStrDecodeTest, Keywords)
{
    TStrDecode upper("Voltage,x");
    EXPECT_EQ(upper.FindKeyword(kVoltage, 1, true, false), 0);
    // The cursor stands behind the seven letters and the comma. The match itself ignores letter
    // case.
    EXPECT_EQ(upper.Cursor(), 8);
    TStrDecode longer("voltages");
    EXPECT_EQ(longer.FindKeyword(kVoltage, 1, false, false), -1);
    TStrDecode underscore("voltage_1");
    EXPECT_EQ(underscore.FindKeyword(kVoltage, 1, false, false), -1);
    TStrDecode digit("voltage1");
    EXPECT_EQ(digit.FindKeyword(kVoltage, 1, false, false), -1);
    // The last argument allows a digit right behind the keyword. The failed search before it did
    // not move the cursor, so the same text can be tried again.
    EXPECT_EQ(digit.FindKeyword(kVoltage, 1, false, true), 0);
    TStrDecode nomatch("other, next");
    EXPECT_EQ(nomatch.FindKeyword(kVoltage, 1, true, false), -1);
    EXPECT_EQ(nomatch.GetItem(false), "next"); // moved past the separator all the same

    int32_t n = 0;
    TStrDecode number("typechannel3, x");
    EXPECT_EQ(number.FindKeywordNumber(kTypeChannel, 1, &n), 0);
    EXPECT_EQ(n, 3);
    TStrDecode none("typechannel");
    // The keyword is found although no number follows. A caller must therefore check for -1 in `n`
    // as well as the returned index.
    EXPECT_EQ(none.FindKeywordNumber(kTypeChannel, 1, &n), 0);
    EXPECT_EQ(n, -1);
}

TEST(TStrDecodeTest, KeywordSets)
{
    int32_t first = 0;
    TStrDecode two("bus2k | busfast, next");
    // bus2k is 4 and busfast is 1, together 5. `first` takes the bit of the name written first,
    // not the lowest one.
    EXPECT_EQ(two.FindKeywordSet(kBuses, 4, &first), 5);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(two.GetItem(false), "next");
    TStrDecode unknown("busfast|bogus|busrms");
    // The set ends at the first unknown word, so busrms behind it is lost: the result is 1 and not
    // 3. No error is reported.
    EXPECT_EQ(unknown.FindKeywordSet(kBuses, 4, &first), 1);
    EXPECT_EQ(first, 1);
    TStrDecode empty(", x");
    EXPECT_EQ(empty.FindKeywordSet(kBuses, 4, &first), 0);
    EXPECT_EQ(first, 0);
}

TEST(TStrDecodeTest, QuotedTexts)
{
    TString out;
    TStrDecode d("\"a,b/c\", word");
    // The answer is the number of characters between the quotes. Commas and slashes in there are
    // plain text.
    EXPECT_EQ(d.GetQuoted(&out, true), 5);
    EXPECT_EQ(out, "a,b/c");
    EXPECT_EQ(d.GetItem(false), "word");

    TStrDecode open("\"never closed");
    // A missing end quote uses up the rest of the text, so a later getter finds nothing more.
    EXPECT_EQ(open.GetQuoted(&out, true), -1);
    EXPECT_EQ(open.Cursor(), int32_t(open.size()));

    TStrDecode comma(",x");
    // An empty item answers 0, but a text without quotes answers -1, so callers can tell an absent
    // text from a wrong one.
    EXPECT_EQ(comma.GetQuoted(&out, false), 0);
    TStrDecode bare("bare");
    EXPECT_EQ(bare.GetQuoted(&out, false), -1);
    TStrDecode end("");
    EXPECT_EQ(end.GetQuoted(&out, true), 0);
}

TEST(TStrDecodeTest, IntegerAndFloatGetters)
{
    int32_t i = 7;
    uint32_t u = 7;
    float f = 7;
    TStrDecode comma(",5");
    // The getters answer 0 for a value, 1 for a malformed one and 255 for none. The empty item is
    // stepped over, which lets the next call read the 5. The output is set to 0 unless a value was
    // read.
    EXPECT_EQ(comma.GetSigned(&i), 255);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(comma.Cursor(), 1);
    EXPECT_EQ(comma.GetSigned(&i), 0);
    EXPECT_EQ(i, 5);

    // Reading stops at the first character that is no digit, so "-12abc" is -12. Numbers beyond 32
    // bits are refused and not cut to the limit.
    struct SignedCase {
        const char* text;
        uint8_t result;
        int32_t value;
    } signedCases[] = {
        {"x", 1, 0},
        {"-12abc", 0, -12},
        {"+4", 0, 4},
        {"2147483647", 0, INT32_MAX},
        {"-2147483648", 0, INT32_MIN},
        {"2147483648", 1, 0},
        {"-2147483649", 1, 0},
        {"99999999999999999999", 1, 0},
        {"-", 1, 0},
        {"", 255, 0},
    };
    for (const SignedCase& c : signedCases) {
        TStrDecode d(c.text);
        EXPECT_EQ(d.GetSigned(&i), c.result) << c.text;
        EXPECT_EQ(i, c.value) << c.text;
    }
    // No sign is accepted here, not even the "+" that the signed form takes.
    struct UnsignedCase {
        const char* text;
        uint8_t result;
        uint32_t value;
    } unsignedCases[] = {
        {"+1", 1, 0}, {"4294967295", 0, 4294967295u}, {"4294967296", 1, 0}, {"-1", 1, 0}, {"12x", 0, 12},
    };
    for (const UnsignedCase& c : unsignedCases) {
        TStrDecode d(c.text);
        EXPECT_EQ(d.GetUnsigned(&u), c.result) << c.text;
        EXPECT_EQ(u, c.value) << c.text;
    }
    struct BoolCase {
        const char* text;
        uint8_t result;
        uint32_t value;
    } boolCases[] = {{"0", 0, 0}, {"1", 0, 1}, {"2", 1, 0}, {"", 255, 0}};
    for (const BoolCase& c : boolCases) {
        TStrDecode d(c.text);
        EXPECT_EQ(d.GetBool(&u), c.result) << c.text;
        EXPECT_EQ(u, c.value) << c.text;
    }
    // An "e" without digits is left unread, so "1e" is 1, and "0x10" ends at the x. A value too
    // large for a float is refused, but one too small becomes 0 and is good. A zero with a huge
    // exponent stays 0.
    struct FloatCase {
        const char* text;
        uint8_t result;
        float value;
    } floatCases[] = {
        {"1.5", 0, 1.5f},         {"-2e3", 0, -2000.0f}, {".25", 0, 0.25f}, {"+3.", 0, 3.0f},
        {"7V", 0, 7.0f},          {"1e", 0, 1.0f},       {"e5", 1, 0},      {"abc", 1, 0},
        {"0x10", 0, 0},           {"1e39", 1, 0},        {"1e-50", 0, 0},   {"+inf", 1, 0},
        {"1e400", 1, 0},          {"-1e400", 1, 0},      {"1e-400", 0, 0},  {"0.0001e-400", 0, 0},
        {"0e999999999999", 0, 0}, {"12.5e-1", 0, 1.25f}, {"", 255, 0},
    };
    for (const FloatCase& c : floatCases) {
        TStrDecode d(c.text);
        EXPECT_EQ(d.GetFloat(&f), c.result) << c.text;
        EXPECT_EQ(f, c.value) << c.text;
    }
}

TEST(TStrDecodeTest, Units)
{
    struct Case {
        const char* text;
        int32_t result;
        uint8_t channel;
        const char* unit;
    } cases[] = {
        {"\"kV\", next", 0, 0, "kV"},
        {"UnitsChannel3", 0, 3, ""},
        {"UnitsChannel255", 0, 255, ""},
        {"UnitsChannel0", 1, 0, ""},
        {"UnitsChannel256", 1, 0, ""},
        {"UnitsChannel", 1, 0, ""},
        {"\"\"", 1, 0, ""},
        {"kV", 1, 0, ""},
        {"  , x", -1, 0, ""},
        {"", -1, 0, ""},
        {"\"abcdefghijklmnopqrstuvwxyz0123\"", 0, 0, "abcdefghijklmnopqrstuvwx"},
    };
    for (const Case& c : cases) {
        OrvKiteSensUnit_t unit;
        // The fill pattern and the 'Z' show that the unit is reset also when nothing usable is
        // found.
        std::memset(&unit, 0x55, sizeof unit);
        unit.szText[0] = 'Z';
        TStrDecode d(c.text);
        EXPECT_EQ(d.GetUnit(&unit), c.result) << c.text;
        EXPECT_EQ(unit.byChannel, c.channel) << c.text;
        if (c.result == 0 && c.channel == 0) {
            // A text may fill all 24 bytes without a NUL, because the terminator has its own byte
            // behind them. The read is therefore limited to 24.
            EXPECT_EQ(std::string(unit.szText, strnlen(unit.szText, 24)), c.unit) << c.text;
            EXPECT_EQ(unit.byTerminator, 0);
        } else {
            // A unit taken from a channel has no text of its own, so the text is emptied there as
            // on failure.
            EXPECT_EQ(unit.szText[0], 0) << c.text;
        }
    }
}

TEST(TStrDecodeTest, EnumerationChoices)
{
    OrvKiteSensEnumItem_t items[32];
    std::memset(items, 0x55, sizeof items);
    TStrDecode two("\"Off\" = 0, \"On\"=1");
    ASSERT_EQ(two.GetEnumItems(items, 32), 2);
    EXPECT_EQ(+items[0].iValue, 0);
    EXPECT_STREQ(items[0].szLabel, "Off");
    EXPECT_EQ(+items[1].iValue, 1);
    EXPECT_STREQ(items[1].szLabel, "On");
    // The unused byte is cleared too, so the fill pattern does not remain in it.
    EXPECT_EQ(items[1].byReserved, 0);

    TStrDecode noEquals("\"Off\" 0");
    EXPECT_EQ(noEquals.GetEnumItems(items, 32), -1);
    TStrDecode noValue("\"Off\"=x");
    EXPECT_EQ(noValue.GetEnumItems(items, 32), -1);
    TStrDecode atEnd("\"Off\"");
    EXPECT_EQ(atEnd.GetEnumItems(items, 32), -1);
    TStrDecode emptyLabel("\"A\"=1,\"\"=2,\"C\"=3");
    // An empty label ends the list without an error. The items before it count, and "C" behind it
    // is not reached.
    EXPECT_EQ(emptyLabel.GetEnumItems(items, 32), 1);
    TStrDecode limited("\"A\"=1,\"B\"=2,\"C\"=3");
    EXPECT_EQ(limited.GetEnumItems(items, 2), 2);
    TStrDecode longLabel("\"abcdefghijklmnopqrstuvwxyz\"=-5");
    ASSERT_EQ(longLabel.GetEnumItems(items, 1), 1);
    // The label is cut from 26 to 24 letters and then has no NUL inside the field. This is why it
    // is compared with a fixed length.
    EXPECT_EQ(std::string(items[0].szLabel, 24), "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(items[0].byTerminator, 0);
    EXPECT_EQ(+items[0].iValue, -5);
}

TEST(TStrDecodeTest, Versions)
{
    // Either side of the point may be missing and then reads as 0, but not both. Each part must
    // fit into 16 signed bits, so 70000 fails.
    struct Case {
        const char* text;
        uint8_t result;
        int16_t major, minor;
    } cases[] = {
        {"2.13", 0, 2, 13}, {"7", 0, 7, 0},     {"3.", 0, 3, 0},      {".4", 0, 0, 4},
        {"ab.cd", 1, 0, 0}, {"1.x", 1, 0, 0},   {"word", 1, 0, 0},    {"", 1, 0, 0},
        {".", 1, 0, 0},     {"70000", 1, 0, 0}, {"1.70000", 1, 0, 0}, {"1b", 1, 0, 0},
    };
    for (const Case& c : cases) {
        // The start values show that a failure sets both parts to 0: "1.x" does not keep its valid
        // 1.
        int16_t major = 9, minor = 9;
        EXPECT_EQ(TStrDecode(c.text).GetVersion(&major, &minor), c.result) << c.text;
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
    }
}

TEST(TStrDecodeTest, QuoteAndTakeValue)
{
    TStrDecode empty("");
    empty.Quote();
    EXPECT_EQ(empty, "\"\"");
    TStrDecode quoted("  \"a\",\"b\"");
    quoted.Quote();
    // A text that already starts with a quote just loses its leading blanks. Quoting it again
    // would turn a list of two items into a single one.
    EXPECT_EQ(quoted, "\"a\",\"b\"");
    TStrDecode plain(" enu");
    plain.Quote();
    EXPECT_EQ(plain, "\"enu\"");
    TStrDecode line("Key=12,3");
    // The cursor is moved off the start first; otherwise the final check could not show that
    // TakeValue sets it back to 0.
    line.Skip(0);
    line.TakeValue();
    EXPECT_EQ(line, "12,3");
    EXPECT_EQ(line.Cursor(), 0);
}

TEST(TStrMultiStringTest, ListsAndQuotedItems)
{
    std::list<TString> list;
    TStrMultiString langs("\"enu\", \"fra\",\"deu\"");
    EXPECT_EQ(langs.GetList(&list), 3);
    EXPECT_EQ(list, (std::list<TString>{"enu", "fra", "deu"}));
    // The list is emptied so that front() below can only be the new item.
    list.clear();
    TStrMultiString single("enu");
    // A text without quotes is accepted when it is the whole value, but not as an item behind a
    // quoted one, as the case of "a" and b shows.
    EXPECT_EQ(single.GetList(&list), 1);
    EXPECT_EQ(list.front(), "enu");
    list.clear();
    TStrMultiString stop("\"a\",\"\",\"b\"");
    // An empty item ends the list without an error, so "b" is not counted.
    EXPECT_EQ(stop.GetList(&list), 1);
    TStrMultiString bad("\"a\",b");
    EXPECT_EQ(bad.GetList(&list), -1);
    EXPECT_TRUE(bad.IsError());
    EXPECT_EQ(TStrMultiString("").GetList(&list), 0);

    TStrMultiString label("Label=\"Probe\", \"U1\"");
    EXPECT_EQ(label.GetQuotedItem(1), "U1");
    EXPECT_EQ(TStrMultiString("Label=\"Probe\",\"U1\"").GetQuotedItem(0), "Probe");
    EXPECT_EQ(TStrMultiString("Label=\"Probe\"").GetQuotedItem(1), "");
    EXPECT_EQ(TStrMultiString("Label=\"\",\"U1\"").GetQuotedItem(0), "");
    // Outside the list the answer is an empty text, for a negative position as for one past the
    // end. It cannot be told from an item that is empty itself.
    EXPECT_EQ(TStrMultiString("Label=\"Probe\"").GetQuotedItem(-1), "");
    EXPECT_EQ(TStrMultiString("Mode=AllCurrents").GetQuotedItem(0), "AllCurrents");
    // A value read without its key keeps the "=" of its quoted texts.
    EXPECT_EQ(TStrMultiString("\"U=230V\",\"U1\"").GetQuotedItem(0), "U=230V");
    // The key ends at the first "=". The second one lies within quotes and must not shift the
    // items.
    EXPECT_EQ(TStrMultiString("Label=\"U=230V\",\"U1\"").GetQuotedItem(1), "U1");
}

TEST(TStrSensClassDescrTest, TwoTrimmedItems)
{
    TStrSensClassDescr d(" Current clamp , Flex 3000 ");
    // The two members are filled by Decode, so it has to run before they are read. Blanks at both
    // ends of each item go, and those between words stay.
    d.Decode();
    EXPECT_EQ(d.m_First, "Current clamp");
    EXPECT_EQ(d.m_Second, "Flex 3000");
    EXPECT_FALSE(d.IsError());
}

} // namespace
