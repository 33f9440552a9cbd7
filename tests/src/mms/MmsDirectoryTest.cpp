// The responder's object model: object names, the typed codecs, the
// variable-access engine and the directory answers, the journal store.
#include "MmsTestDirectory.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <functional>
#include <memory>

using mmstest::Bytes;
using mmstest::Hex;
using mmstest::ServerFixture;

namespace {

// Tags and contents go in as hex text and the element comes back as hex text, so calls nest and
// pieces join with a space. Tlv("A0", "80 01 09") gives "A0 03 80 01 09". The tag must hold at
// least one octet, because t.back() is read unconditionally.
std::string Tlv(const std::string& tag, const std::string& content)
{
    std::vector<uint8_t> c = Bytes(content);
    std::vector<uint8_t> t = Bytes(tag);
    std::vector<uint8_t> v = ServerFixture::TlvBytes(t.back(), c);
    // TlvBytes takes a single tag octet, so it gets the last one and the leading octets go in
    // front afterwards: "BF 41" becomes 41 plus length and contents, then BF is inserted before
    // it. The length therefore counts the contents only.
    if (t.size() > 1)
        v.insert(v.begin(), t.begin(), t.end() - 1);
    return Hex(v.data(), v.size());
}

// Turns characters into contents octets: Str("1A", "LD0") is "1A 03 4C 44 30". The tag is free
// because the same text appears as a VisibleString (1A), as a context-tagged field (80, 81, 83) or
// as string data (8A).
std::string Str(const std::string& tag, const std::string& text)
{
    return Tlv(tag, Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// A domain-specific ObjectName.
std::string Name(const std::string& domain, const std::string& item)
{
    // The domain comes first and the item second; the tag A1 around the pair marks the
    // domain-specific form. A VMD name is written directly as Tlv("80", ...) where a test needs
    // one.
    return Tlv("A1", Str("1A", domain) + " " + Str("1A", item));
}

// One entry of a variable list: a sequence (30) with the object name in A0 and, only when alt is
// not empty, the alternate access in A5. Callers pass alt as ready hex, and several selections may
// stand in it one after the other.
std::string Variable(const std::string& name, const std::string& alt = "")
{
    std::string v = Tlv("A0", name);
    if (!alt.empty())
        v += " " + Tlv("A5", alt);
    return Tlv("30", v);
}

// Wraps the entries from the inside out: A0 is the list of variables, A1 the access specification
// and A4 the read service. The invoke identifier and the outer request are not built here; Request
// gets the service element alone.
std::string ReadOf(const std::vector<std::string>& variables)
{
    std::string list;
    for (const auto& v : variables)
        list += (list.empty() ? "" : " ") + v;
    return Tlv("A4", Tlv("A1", Tlv("A0", list)));
}

// Runs one encoder callback over a fresh buffer and gives the octets as hex. When the coder ends
// in error the text is empty, so a failed encoding can't match an expected octet string; callers
// wanting the cause pass error.
std::string Coded(const std::function<uint16_t(BerCoder*)>& f, uint32_t* error = nullptr)
{
    uint8_t buf[256];
    BerCoder c;
    BerInitEncoder(&c, buf, sizeof(buf));
    f(&c);
    if (error)
        *error = c.error;
    return c.error ? "" : Hex(BerEncodedData(&c), BerEncodedLength(&c));
}

// Writes the element (hex) with a write handler; returns the response and decoder errors.
uint32_t Written(MmsWriteFn w, int32_t size, void* data, const std::string& element, uint32_t* decoderError)
{
    // The decoder reads straight from this vector, so it has to stay alive and unchanged until the
    // handler has returned.
    std::vector<uint8_t> in = Bytes(element);
    BerCoder d;
    BerInitDecoder(&d, in.data(), uint16_t(in.size()));
    uint8_t buf[16];
    BerCoder r;
    BerInitEncoder(&r, buf, sizeof(buf));
    // Two coders go in because a handler can report in two places: a refused value shows in the
    // response coder r, a mismatching element tag in the decoder d. A test that looks at the
    // return value alone would miss the second kind.
    w(nullptr, &d, size, data, &r);
    *decoderError = d.error;
    // Zero here does not by itself mean that the value was stored; the decoder error has to be
    // zero as well.
    return r.error;
}

// Parses a text, checks the parts, then formats them again. Scope 0 is a name with an empty domain
// part, 1 a domain name and 2 the "@" form. The way back need not give the input: "LD0/" has an
// empty item and comes back as "LD0", without the slash.
TEST(ObjectNames, TextForms)
{
    struct {
        const char* text;
        int ok;
        int scope;
        const char* domain;
        const char* item;
        const char* back;
    } table[] = {
        {"LD0/LLN0$BR$brcb01", 1, 1, "LD0", "LLN0$BR$brcb01", "LD0/LLN0$BR$brcb01"},
        {"@DS1", 1, 2, "", "DS1", "@DS1"},
        {"/X", 1, 0, "", "X", "/X"},
        {"LD0/", 1, 1, "LD0", "", "LD0"},
        {"", 1, 0, "", "", ""},
        {"LLN0", 0, 0, "", "", nullptr},
        {"a/b/c", 0, 0, "", "", nullptr},
        {"a@b", 0, 0, "", "", nullptr},
        {"/a@b", 0, 0, "", "", nullptr},
    };
    for (const auto& t : table) {
        TObjectName n;
        ASSERT_EQ(ObjectNameFromText(t.text, &n), t.ok) << t.text;
        // After a refused text the fields of n are not examined, so the zeros and empty strings in
        // those rows are placeholders.
        if (!t.ok)
            continue;
        EXPECT_EQ(n.scope, t.scope) << t.text;
        EXPECT_STREQ(n.domain, t.domain) << t.text;
        EXPECT_STREQ(n.item, t.item) << t.text;
        // Room for the longest name: 32 domain characters, the slash, 64 item characters and the
        // terminator make 98.
        char back[98];
        ASSERT_EQ(ObjectNameToText(&n, back), 1);
        EXPECT_STREQ(back, t.back) << t.text;
    }
    // Each forbidden character anywhere fails.
    for (char ch : std::string(" #%&=+\"|?'")) {
        // Three positions are tried for each character: start of the domain, end of the domain and
        // end of the item, so both parts of the name are covered.
        for (std::string text :
             {std::string(1, ch) + "LD0/X", "LD" + std::string(1, ch) + "/X", "LD0/X" + std::string(1, ch)}) {
            TObjectName n;
            EXPECT_EQ(ObjectNameFromText(text.c_str(), &n), 0) << text;
        }
    }
    // Lengths: a domain of 32 and an item of 64 characters pass, 33 and 65 fail.
    TObjectName n;
    EXPECT_EQ(ObjectNameFromText((std::string(32, 'D') + "/I").c_str(), &n), 1);
    EXPECT_EQ(ObjectNameFromText((std::string(33, 'D') + "/I").c_str(), &n), 0);
    EXPECT_EQ(ObjectNameFromText(("D/" + std::string(64, 'I')).c_str(), &n), 1);
    EXPECT_EQ(ObjectNameFromText(("D/" + std::string(65, 'I')).c_str(), &n), 0);
    // Scopes 0 to 2 are the ones used above. With any other value, such as 7, formatting must fail
    // before it touches the output, which the preset text proves.
    n.scope = 7;
    char text[98] = "unchanged";
    EXPECT_EQ(ObjectNameToText(&n, text), 0);
    EXPECT_STREQ(text, "unchanged");
}

// Encoders pick the shortest form whatever the width of the variable: the 16-bit -2 is the single
// octet FE, while the unsigned 255 needs a leading 00 so that it isn't read as negative. A float
// is the exponent width 8 followed by its four IEEE octets.
TEST(TypedCodecs, ReadAndDescribeOctets)
{
    uint8_t t8 = 1;
    int16_t i16 = -2;
    uint8_t u8 = 255;
    float f = 1.0f;
    char text[9] = "abc";
    // The size argument selects how much of this is sent: 4 gives the first field alone, 6 adds
    // the two octets of the second.
    TMmsBTime bt{0x01020304, 0x0506};
    uint32_t utc[3] = {1, 2, 3};
    // The describe rows return a type instead of a value. Integer size 0 is described as 32 bits
    // (20 hex), the string size -97 as 9F, its one-octet two's complement, and the float as total
    // width 32 and exponent width 8.
    struct {
        const char* name;
        std::function<uint16_t(BerCoder*)> f;
        const char* octets;
    } table[] = {
        {"boolean", [&](BerCoder* c) { return ReadBoolean(nullptr, 1, &t8, c); }, "83 01 01"},
        {"integer size 2", [&](BerCoder* c) { return ReadInteger(nullptr, 2, &i16, c); }, "85 01 FE"},
        {"unsigned size 1", [&](BerCoder* c) { return ReadUnsigned(nullptr, 1, &u8, c); }, "86 02 00 FF"},
        {"float", [&](BerCoder* c) { return ReadFloat(nullptr, 4, &f, c); }, "87 05 08 3F 80 00 00"},
        {"visible string", [&](BerCoder* c) { return ReadVisibleString(nullptr, -8, text, c); },
         "8A 03 61 62 63"},
        {"binary time 4", [&](BerCoder* c) { return ReadBinaryTime(nullptr, 4, &bt, c); },
         "8C 04 01 02 03 04"},
        {"binary time 6", [&](BerCoder* c) { return ReadBinaryTime(nullptr, 6, &bt, c); },
         "8C 06 01 02 03 04 05 06"},
        {"utc time size 4", [&](BerCoder* c) { return ReadUtcTime(nullptr, 4, utc, c); }, "91 00"},
        {"describe integer 0", [&](BerCoder* c) { return DescribeInteger(nullptr, 0, nullptr, c); },
         "85 01 20"},
        {"describe string -97", [&](BerCoder* c) { return DescribeVisibleString(nullptr, -97, nullptr, c); },
         "8A 01 9F"},
        {"describe float", [&](BerCoder* c) { return DescribeFloat(nullptr, 4, nullptr, c); },
         "A7 06 02 01 20 02 01 08"},
        {"describe reference", [&](BerCoder* c) { return DescribeObjectReference(nullptr, 0, nullptr, c); },
         "8A 01 9F"},
    };
    for (const auto& t : table)
        EXPECT_EQ(Coded(t.f), t.octets) << t.name;
    // RefuseRead reports through the coder's error, so the returned text is of no interest and
    // only the error is compared.
    uint32_t error = 0;
    Coded([&](BerCoder* c) { return RefuseRead(nullptr, 4, nullptr, c); }, &error);
    EXPECT_EQ(error, MMS_E_ACCESS_DENIED);
}

// Each handler gets one encoded element and a target variable; the checks cover the stored value
// as well as the place where an error is reported.
TEST(TypedCodecs, WritesAndTheirErrors)
{
    uint32_t de = 0;
    uint8_t b1 = 0;
    int32_t b4 = 0;
    EXPECT_EQ(Written(WriteBoolean, 1, &b1, "83 01 FF", &de), 0u);
    EXPECT_EQ(b1, 1);
    EXPECT_EQ(Written(WriteBoolean, 4, &b4, "83 01 FF", &de), 0u);
    // With size 4 true is stored as -1, whereas with size 1 it is stored as 1. Code that compares
    // such a leaf with 1 has to know its size.
    EXPECT_EQ(b4, -1);
    // A value that does not fit the leaf is refused, the stored value kept.
    int16_t i16 = 9;
    // 01 11 70 hex is 70000, beyond the 32767 that a 16-bit leaf can hold.
    EXPECT_EQ(Written(WriteInteger, 2, &i16, "85 03 01 11 70", &de), MMS_E_VALUE_INVALID);
    EXPECT_EQ(i16, 9);
    EXPECT_EQ(Written(WriteInteger, 2, &i16, "85 02 80 00", &de), 0u);
    EXPECT_EQ(i16, -32768);
    uint8_t u8 = 0;
    // 01 00 is 256, one more than an 8-bit leaf holds. The next write also has two contents octets
    // but passes, since its leading 00 adds nothing: the value decides, not the octet count.
    EXPECT_EQ(Written(WriteUnsigned, 1, &u8, "86 02 01 00", &de), MMS_E_VALUE_INVALID);
    EXPECT_EQ(Written(WriteUnsigned, 1, &u8, "86 02 00 FF", &de), 0u);
    EXPECT_EQ(u8, 255);
    // Wrong tag: type-inconsistent on the decoder.
    EXPECT_EQ(Written(WriteInteger, 2, &i16, "86 01 01", &de), 0u);
    // The response coder stayed at zero above; the mismatch is visible only here.
    EXPECT_EQ(de, MMS_E_TYPE_INCONSISTENT);
    // Strings: a fixed size wants that length, a negative size is a capacity.
    char text[10];
    // Five characters arrive for a fixed size of 8. Unlike the integer case above, the refusal
    // does not mean an untouched variable: the text has already been copied when the error is set.
    EXPECT_EQ(Written(WriteVisibleString, 8, text, "8A 05 68 65 6C 6C 6F", &de), MMS_E_TYPE_INCONSISTENT);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(Written(WriteVisibleString, -8, text, "8A 05 68 65 6C 6C 6F", &de), 0u);
    // A string as long as its variable fills it and touches nothing after it
    // (the next field of the record); a shorter one is terminated inside.
    struct {
        char value[5];
        char next[3];
    } record;
    // Both string handlers must follow the same rules; they differ in the expected tag only, 8A
    // for the visible string and 90 for the MMS string.
    for (auto write : {WriteVisibleString, WriteMmsString}) {
        // Copies exactly 8 octets, five x and NXT, without the literal's terminator. A terminator
        // written one position too far would turn the N into a zero and fail the comparison of
        // next.
        std::memcpy(&record, "xxxxxNXT", sizeof(record));
        const char* octets = write == WriteVisibleString ? "8A 05 68 65 6C 6C 6F" : "90 05 68 65 6C 6C 6F";
        EXPECT_EQ(Written(write, 5, record.value, octets, &de), 0u);
        // The length is given explicitly because a full value has no terminator; reading it as a C
        // string would run on into next.
        EXPECT_EQ(std::string(record.value, 5), "hello");
        EXPECT_EQ(std::string(record.next, 3), "NXT");
        std::memcpy(&record, "xxxxxNXT", sizeof(record));
        // A capacity of 5 behaves the same when it is used up completely: five characters, no
        // terminator.
        EXPECT_EQ(Written(write, -5, record.value, octets, &de), 0u);
        EXPECT_EQ(std::string(record.value, 5), "hello");
        EXPECT_EQ(std::string(record.next, 3), "NXT");
        EXPECT_EQ(Written(write, -5, record.value,
                          write == WriteVisibleString ? "8A 02 68 69" : "90 02 68 69", &de),
                  0u);
        EXPECT_STREQ(record.value, "hi");
        EXPECT_EQ(std::string(record.next, 3), "NXT");
    }
    uint8_t bits[2];
    // Two octets less 6 unused bits are 10 bits, exactly the size asked for. The second element
    // has one octet and no unused bits, so 8 bits, and is refused.
    EXPECT_EQ(Written(WriteBitString, 10, bits, "84 03 06 FF C0", &de), 0u);
    EXPECT_EQ(Written(WriteBitString, 10, bits, "84 02 00 FF", &de), MMS_E_TYPE_INCONSISTENT);
    float f = 0;
    EXPECT_EQ(Written(WriteFloat, 4, &f, "87 05 08 40 20 00 00", &de), 0u);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(Written(RefuseWrite, 4, &f, "87 05 08 40 20 00 00", &de), MMS_E_ACCESS_DENIED);
    // Element addresses.
    uint8_t* base = reinterpret_cast<uint8_t*>(0x1000);
    EXPECT_EQ(ElementBitString(3, base, 10), base + 6);
    EXPECT_EQ(ElementUtcTime(3, base, 8), base + 36);
    EXPECT_EQ(ElementMmsString(3, base, 20), base + 120);
}

// GoogleTest builds a new fixture object for every test, so values written by one test are not
// seen by the next.
class Server : public ::testing::Test, public ServerFixture {};

// Sends read requests through the whole responder and compares the list of access results. A
// variable that can't be read gives a failure element (80 01 xx) in its own place, and its
// neighbours still deliver their values.
TEST_F(Server, ReadsLeavesStructuresArraysAndLogicalNodes)
{
    // State 1 is an associated connection. Without it the requests below could not be answered, so
    // the test stops here.
    ASSERT_EQ(m_mc->state, 1);
    // In the alternate access, 81 selects a component by name, 82 an index, A3 a range given as
    // first index and count, and 84 all elements. Arr holds 10, 20, 30 and 40, so index 2 gives 30
    // (1E), and the range 3 with count 2 would need a fifth element and fails with 5.
    struct {
        const char* name;
        std::string request;
        // What follows the read tag and its length: A1 around the results. Failure 0A stands for
        // an object or component that does not exist, 05 for a selection that does not suit the
        // variable, such as an index into a structure.
        const char* results;
    } table[] = {
        {"float leaf", ReadOf({Variable(Name("LD0", "GGIO2$MX$AnIn$mag$f"))}), "A1 07 87 05 08 3F 80 00 00"},
        {"size-2 integer", ReadOf({Variable(Name("LD0", "GGIO2$ST$Cnt$stVal"))}), "A1 03 85 01 FE"},
        {"structure", ReadOf({Variable(Name("LD0", "Rec"))}), "A1 0C A2 0A 85 01 07 87 05 08 40 20 00 00"},
        {"array", ReadOf({Variable(Name("LD0", "Arr"))}), "A1 0E A1 0C 85 01 0A 85 01 14 85 01 1E 85 01 28"},
        {"vmd variable", ReadOf({Variable(Tlv("80", "58"))}), "A1 03 85 01 07"},
        {"unknown among known",
         ReadOf(
             {Variable(Name("LD0", "Rec$a")), Variable(Name("LD0", "Nope")), Variable(Name("LD9", "Rec$a"))}),
         "A1 09 85 01 07 80 01 0A 80 01 0A"},
        {"logical node by constraint ST", ReadOf({Variable(Name("LD0", "GGIO1$ST"))}),
         "A1 0C A2 0A A2 03 85 01 03 A2 03 85 01 FE"},
        {"logical node leaf", ReadOf({Variable(Name("LD0", "GGIO1$MX$AnIn$mag$f"))}),
         "A1 07 87 05 08 3F 80 00 00"},
        {"logical node unknown component", ReadOf({Variable(Name("LD0", "GGIO1$ST$AnIn"))}),
         "A1 03 80 01 0A"},
        {"alternate access component", ReadOf({Variable(Name("LD0", "Rec"), Str("81", "b"))}),
         "A1 07 87 05 08 40 20 00 00"},
        {"alternate access index", ReadOf({Variable(Name("LD0", "Arr"), "82 01 02")}), "A1 03 85 01 1E"},
        {"alternate access range", ReadOf({Variable(Name("LD0", "Arr"), "A3 06 80 01 01 81 01 02")}),
         "A1 06 85 01 14 85 01 1E"},
        {"alternate access all elements", ReadOf({Variable(Name("LD0", "Arr"), "84 00")}),
         "A1 0E A2 0C 85 01 0A 85 01 14 85 01 1E 85 01 28"},
        {"two selections", ReadOf({Variable(Name("LD0", "Arr"), "82 01 00 82 01 03")}),
         "A1 08 A2 06 85 01 0A 85 01 28"},
        {"index beyond the array", ReadOf({Variable(Name("LD0", "Arr"), "82 01 04")}), "A1 03 80 01 05"},
        {"range beyond the array", ReadOf({Variable(Name("LD0", "Arr"), "A3 06 80 01 03 81 01 02")}),
         "A1 03 80 01 05"},
        {"index of a structure", ReadOf({Variable(Name("LD0", "Rec"), "82 01 00")}), "A1 03 80 01 05"},
        {"unknown component", ReadOf({Variable(Name("LD0", "Rec"), Str("81", "zz"))}), "A1 03 80 01 0A"},
        {"data set", Tlv("A4", Tlv("A1", Tlv("A1", Name("LD0", "LLN0$DS1")))),
         "A1 0D 87 05 08 3F 80 00 00 85 01 FE 85 01 01"},
    };
    for (const auto& t : table) {
        std::string a = Request(t.request);
        EXPECT_EQ(a.substr(0, 3), "A1 ") << t.name << ": " << a;
        EXPECT_NE(a.find("02 01 01 A4"), std::string::npos) << t.name << ": " << a;
        EXPECT_NE(a.find(std::string("A4 ")), std::string::npos) << t.name;
        // "02 01 01" is invoke identifier 1 and A4 the read answer. The match has 11 characters,
        // and a space, two length digits and another space make 15 to skip. This works only for a
        // one-octet length, that is for answers under 128 octets.
        size_t p = a.find("02 01 01 A4");
        std::string results = p == std::string::npos ? "" : a.substr(p + 15);
        EXPECT_EQ(results, t.results) << t.name << ": " << a;
    }
    // A selection tag that is not one gives a reject; a wrong nested form too.
    EXPECT_EQ(Request(ReadOf({Variable(Name("LD0", "Arr"), "86 01 00")})), "A4 03 85 01 01");
    EXPECT_EQ(Request(ReadOf({Variable(Name("LD0", "Arr"), "A0 03 81 01 00")})), "A4 03 85 01 01");
    // The answer with the variable description echoed.
    std::string vdesc = Tlv("A0", Variable(Name("LD0", "Rec$a")));
    // The leading 80 01 FF asks for the specification to be returned. The answer has 27 (1B)
    // octets: 22 for the echoed specification, which stands before the results, and 5 for the
    // single result.
    std::string a = Request(Tlv("A4", "80 01 FF " + Tlv("A1", vdesc)));
    EXPECT_NE(a.find("A4 1B " + Tlv("A0", vdesc) + " A1 03 85 01 07"), std::string::npos) << a;
}

TEST_F(Server, WritesAndTheirResults)
{
    // Builds a write request from the variable entries and the data elements. The two lists are
    // matched by position, so their order and number have to agree.
    auto write = [&](const std::string& variable, const std::string& data) {
        return Request(Tlv("A5", Tlv("A0", variable) + " " + Tlv("A0", data)));
    };
    // Cuts the answer down to the results with the same 15 characters as in the read test. An
    // answer of another kind is returned whole, so that a failed comparison shows what came back.
    auto results = [](const std::string& a) {
        size_t p = a.find("02 01 01 A5");
        return p == std::string::npos ? a : a.substr(p + 15);
    };
    EXPECT_EQ(results(write(Variable(Name("LD0", "Rec$a")), "85 01 63")), "81 00");
    EXPECT_EQ(m_dir.recA, 99);
    // 70000 does not fit the 2-octet leaf: failure 0B, value invalid, and the variable keeps its
    // -2. An element of the wrong type gives 07 instead, as the next write shows.
    EXPECT_EQ(results(write(Variable(Name("LD0", "GGIO2$ST$Cnt$stVal")), "85 03 01 11 70")), "80 01 0B");
    EXPECT_EQ(m_dir.cntStVal, -2);
    EXPECT_EQ(results(write(Variable(Name("LD0", "Rec$a")), "87 05 08 3F 80 00 00")), "80 01 07");
    EXPECT_EQ(results(write(Variable(Name("LD0", "ReadOnly")), "85 01 01")), "80 01 03");
    EXPECT_EQ(m_dir.readOnly, 5);
    EXPECT_EQ(results(write(Variable(Name("LD0", "Nope")), "85 01 01")), "80 01 0A");
    // The float inside has 2 contents octets where 5 are needed, so the write of the structure
    // fails as type-inconsistent.
    EXPECT_EQ(results(write(Variable(Name("LD0", "Rec")), "A2 07 85 01 01 87 02 08 40")), "80 01 07");
    EXPECT_EQ(results(write(Variable(Name("LD0", "Rec")), "A2 0A 85 01 01 87 05 08 40 40 00 00")), "81 00");
    EXPECT_EQ(m_dir.recA, 1);
    EXPECT_EQ(m_dir.recB, 3.0f);
    // A structure has to arrive with all its members; a value for the first one alone is refused.
    EXPECT_EQ(results(write(Variable(Name("LD0", "Rec")), "A2 03 85 01 01")), "80 01 07");
    // A selected element takes its value bare, while the write of the whole array further down
    // needs the four values inside an array element (A1).
    EXPECT_EQ(results(write(Variable(Name("LD0", "Arr"), "82 01 01"), "85 01 05")), "81 00");
    EXPECT_EQ(m_dir.arr[1], 5);
    EXPECT_EQ(results(write(Variable(Name("LD0", "Arr")), "A1 0C 85 01 01 85 01 02 85 01 03 85 01 04")),
              "81 00");
    EXPECT_EQ(m_dir.arr[3], 4);
    // A logical node's leaf by its full name, and an unknown component.
    EXPECT_EQ(results(write(Variable(Name("LD0", "GGIO1$ST$Mod$stVal")), "85 01 09")), "81 00");
    EXPECT_EQ(m_dir.ln.modStVal, 9);
    EXPECT_EQ(results(write(Variable(Name("LD0", "GGIO1$ST$Nope$stVal")), "85 01 09")), "80 01 0A");
    // Two items, the results in request order.
    std::string two =
        Tlv("A5", Tlv("A0", Variable(Name("LD0", "Rec$a")) + " " + Variable(Name("LD0", "Nope"))) + " " +
                      Tlv("A0", "85 01 02 85 01 03"));
    // One failing item does not fail the service: the first write reports success (81 00) and only
    // the second carries a failure.
    EXPECT_EQ(results(Request(two)), "81 00 80 01 0A");
    // A data set of three members with two Data elements: service error.
    std::string ds = Tlv("A5", Tlv("A1", Name("LD0", "LLN0$DS1")) + " " + Tlv("A0", "85 01 02 85 01 03"));
    // Here no member can be paired reliably with its value, so the answer is a confirmed error
    // (A2) for invoke identifier 1 and has no results list.
    EXPECT_EQ(Request(ds), "A2 0A 80 01 01 A2 05 A0 03 84 01 00");
}

TEST_F(Server, NameListsAndAttributes)
{
    // Builds a name list request from the object class (9 domains, 0 variables, 2 variable lists,
    // 8 journals), the scope (80 for the VMD, 81 with a domain name) and, when after is given, the
    // name to continue behind.
    auto names = [&](int cls, const std::string& scope, const std::string& after = "") {
        char b[4];
        std::snprintf(b, sizeof(b), "%02X", cls);
        std::string r = Tlv("A0", std::string("80 01 ") + b);
        r += " " + Tlv("A1", scope);
        if (!after.empty())
            r += " " + Str("82", after);
        return Request(Tlv("A1", r));
    };
    std::string a = names(9, "80 00");
    // Matching the list's own tag and length proves that LD0 is the only name; 81 01 00 says that
    // no more follow.
    EXPECT_NE(a.find(Tlv("A0", Str("1A", "LD0")) + " 81 01 00"), std::string::npos) << a;
    a = names(0, Str("81", "LD0"));
    // For the logical node GGIO1 the intermediate levels are listed too, GGIO1$MX and
    // GGIO1$MX$AnIn as well as the leaf. The space in front makes the match start at a whole
    // octet.
    for (const char* n : {"Arr", "GGIO1$MX", "GGIO1$MX$AnIn", "GGIO1$MX$AnIn$mag$f", "GGIO1$ST$Cnt$stVal",
                          "GGIO1$ST$Mod", "LLN0$ST$Mod$stVal", "Text"})
        EXPECT_NE(a.find(" " + Str("1A", n)), std::string::npos) << n << ": " << a;
    // AnIn exists in GGIO1 under MX only, so a listing that combined each component with each
    // constraint would show up here.
    EXPECT_EQ(a.find(Str("1A", "GGIO1$ST$AnIn")), std::string::npos) << a;
    EXPECT_NE(a.find("81 01 00"), std::string::npos) << a;
    // Continuing inside a logical node, and after the last name.
    a = names(0, Str("81", "LD0"), "GGIO1$ST$Cnt$stVal");
    EXPECT_EQ(a.find(Str("1A", "GGIO1$ST$Cnt$stVal")), std::string::npos) << a;
    // 9E is the last length octet of the list, so GGIO1$ST$Mod is its first name: the listing
    // resumes inside the node. GGIO2 follows with its leaf directly, since it is a plain variable
    // whose name merely contains "$" and has no levels of its own.
    EXPECT_NE(a.find("9E " + Str("1A", "GGIO1$ST$Mod") + " " + Str("1A", "GGIO1$ST$Mod$stVal") + " " +
                     Str("1A", "GGIO2$MX$AnIn$mag$f")),
              std::string::npos)
        << a;
    a = names(0, Str("81", "LD0"), "Text");
    // Continuing behind the last name is no error; the list is empty and nothing follows.
    EXPECT_NE(a.find("A1 05 A0 00 81 01 00"), std::string::npos) << a;
    a = names(2, Str("81", "LD0"));
    EXPECT_NE(a.find(Tlv("A0", Str("1A", "LLN0$DS1")) + " 81 01 00"), std::string::npos) << a;
    a = names(8, "80 00");
    EXPECT_NE(a.find(Str("1A", "Log1") + " " + Str("1A", "Log2")), std::string::npos) << a;
    // An unknown domain, by contrast, gives a confirmed error of the access class (87), code 2,
    // object non-existent.
    EXPECT_EQ(names(0, Str("81", "LD9")), "A2 0A 80 01 01 A2 05 A0 03 87 01 02");

    // Variable attributes: a leaf, a structure, a logical node, an unknown one.
    a = Request(Tlv("A6", Tlv("A0", Name("LD0", "Rec"))));
    // Reads from outside in: not deletable (80 01 00), then the type, a structure with component
    // "a" (61) as a 32-bit integer and "b" (62) as a float. The lengths nest: 10 and 15 octets of
    // components make 19 hex, and so on up to 22 hex.
    EXPECT_NE(a.find("A6 22 80 01 00 A2 1D A2 1B A1 19 30 08 80 01 61 A1 03 85 01 20 30 0D 80 01 62 A1 08 A7 "
                     "06 02 01 20 02 01 08"),
              std::string::npos)
        << a;
    a = Request(Tlv("A6", Tlv("A0", Name("LD0", "GGIO1$MX"))));
    // A node named with a constraint is described with the components of that constraint only, so
    // Mod, which belongs to ST, has to be missing.
    EXPECT_NE(a.find(Str("80", "AnIn")), std::string::npos) << a;
    EXPECT_EQ(a.find(Str("80", "Mod")), std::string::npos) << a;
    EXPECT_EQ(Request(Tlv("A6", Tlv("A0", Name("LD0", "Nope")))), "A2 0A 80 01 01 A2 05 A0 03 87 01 02");
    // List attributes: the members, not deletable (a configured list).
    a = Request(Tlv("AC", Name("LD0", "LLN0$DS1")));
    EXPECT_NE(a.find("AC "), std::string::npos);
    EXPECT_NE(a.find("80 01 00 A1"), std::string::npos) << a;
    EXPECT_NE(a.find(Tlv("30", Tlv("A0", Name("LD0", "GGIO2$MX$AnIn$mag$f")))), std::string::npos) << a;
    EXPECT_EQ(Request(Tlv("AC", Name("LD0", "Nope"))), "A2 0A 80 01 01 A2 05 A0 03 87 01 02");
}

// ---------------------------------------------------------------- journal store

TEST(JournalRing, CapacityDropAndWrap)
{
    uint8_t buf[64];
    JournalRing r;
    ResetRing(&r, buf, sizeof(buf));
    std::vector<uint8_t> big(sizeof(buf) - 8, 0x11);
    RingPart p{big.data(), uint32_t(big.size())};
    EXPECT_EQ(RingAppend(&r, &p, 1), 0) << "size - 8 payload octets do not fit";
    p.length = sizeof(buf) - 9;
    EXPECT_EQ(RingAppend(&r, &p, 1), 1) << "size - 9 payload octets fit";
    EXPECT_EQ(CountEntries(&r), 1u);
    // A full ring drops the oldest; survivors keep their positions.
    ResetRing(&r, buf, sizeof(buf));
    uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    RingPart e{payload, 8};
    std::vector<RingPos> ids;
    for (int i = 0; i < 3; ++i) {
        // The write position before an append is the position the new entry gets, so it is saved
        // first and later serves as the entry's identity.
        ids.push_back(r.write);
        ASSERT_EQ(RingAppend(&r, &e, 1), 1);
    }
    ids.push_back(r.write);
    ASSERT_EQ(RingAppend(&r, &e, 1), 1); // 4 x 16 = 64: the ring is full
    EXPECT_EQ(CountEntries(&r), 4u);
    RingPos last;
    ASSERT_EQ(RingLast(&r, &last), 1);
    // RingLast names the newest entry itself and not the write position behind it.
    EXPECT_EQ(RingCompare(&r, last, ids[3]), 0);
    ids.push_back(r.write);
    ASSERT_EQ(RingAppend(&r, &e, 1), 1); // drops the oldest
    EXPECT_EQ(CountEntries(&r), 4u);
    // The fifth entry starts at the offset where the first one was. Only the wrap count tells the
    // two positions apart, so an old identifier is recognised as stale and not taken for the new
    // entry.
    EXPECT_FALSE(EntryValid(&r, ids[0]));
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE(EntryValid(&r, ids[size_t(i)])) << i;
    EXPECT_EQ(ids[4].wrap, 1) << "the fifth entry starts in the next wrap";
    // Wrap counts compare modulo 256: 255 comes before 0.
    EXPECT_LT(RingCompare(&r, RingPos{10, 255}, RingPos{0, 0}), 0);
    EXPECT_GT(RingCompare(&r, RingPos{0, 0}, RingPos{10, 255}), 0);
    uint8_t id[4];
    // The offset goes into three octets, lowest first, and the wrap count into the fourth:
    // 0x030201 with wrap 7 gives 01 02 03 07.
    EntryIdOf(RingPos{0x030201, 7}, id);
    EXPECT_EQ(Hex(id, 4), "01 02 03 07");
}

// Works on the first journal of the test directory, which the requests address as LD0/Log1. Tests
// fill its ring directly and then look at it through the journal services.
class Journals : public ::testing::Test, public ServerFixture {
protected:
    Journal& J() { return m_dir.journals[0]; }
    // Entry i gets time 1000 * (i + 1) on day 100, the tag "v" and the integer i, so the answers
    // can be predicted. The ASSERT leaves only this function when it fails; the calling test goes
    // on.
    void Fill(int n)
    {
        for (int i = 0; i < n; ++i) {
            TMmsBTime t{uint32_t(1000 * (i + 1)), 100};
            uint8_t value[3] = {0x85, 0x01, uint8_t(i)};
            ASSERT_EQ(AppendVariable(&J(), 0, "v", &t, value, 3), 1);
        }
    }
    // The name in the A0 wrapper that the read, write and initialize requests use. The status
    // request (BF 44) takes the bare Name instead.
    std::string Journal1() { return Tlv("A0", Name("LD0", "Log1")); }
    // Counts the four-octet entry identifiers (80 04) in the hex text. The search knows nothing of
    // the element structure, so test data must not contain octet 80 followed by 04 anywhere else.
    int Entries(const std::string& answer) const
    {
        int n = 0;
        for (size_t p = 0; (p = answer.find("80 04", p)) != std::string::npos; ++p)
            ++n;
        return n;
    }
};

TEST_F(Journals, ReadJournalRanges)
{
    Fill(6);
    // The read position is the oldest entry; one RingNext step leads to the second, whose
    // identifier starts the range.
    RingPos second = J().ring.read;
    ASSERT_TRUE(RingNext(&J().ring, &second));
    uint8_t id[4];
    EntryIdOf(second, id);
    // From an entry, three entries.
    std::string req = Tlv("BF 41", Journal1() + " " + Tlv("A1", Tlv("81", Hex(id, 4))) + " A2 03 81 01 03");
    std::string a = Request(req);
    EXPECT_EQ(Entries(a), 3) << a;
    EXPECT_NE(a.find("80 04 " + Hex(id, 4)), std::string::npos) << a;
    // Two entries remain in the journal behind the three, yet more-follows is not set: reaching
    // the requested count is a complete answer.
    EXPECT_EQ(a.find("81 01 FF"), std::string::npos) << a;
    // The second entry in full: time 07 D0 = 2000 on day 64 hex = 100, then the tag "v" (76) with
    // the integer 1.
    EXPECT_NE(a.find("A2 16 80 06 00 00 07 D0 00 64 A2 0C A1 0A 30 08 80 01 76 A1 03 85 01 01"),
              std::string::npos)
        << a;
    // Everything; a start after every entry gives none.
    EXPECT_EQ(Entries(Request(Tlv("BF 41", Journal1()))), 6);
    // FF FF is 65535, later than the last entry at 6000. A start time that matches nothing gives
    // an empty list, while an unknown entry identifier is an error.
    a = Request(Tlv("BF 41", Journal1() + " " + Tlv("A1", "80 06 00 00 FF FF 00 64")));
    EXPECT_EQ(Entries(a), 0) << a;
    // An entry identifier that is no entry: object non-existent.
    a = Request(Tlv("BF 41", Journal1() + " " + Tlv("A1", "81 04 03 00 00 00")));
    // The identifier 03 00 00 00 means offset 3 in wrap 0, and no entry starts there.
    EXPECT_EQ(a, "A2 0A 80 01 01 A2 05 A0 03 87 01 02");
    // Reporting the status, an unknown journal.
    EXPECT_NE(Request(Tlv("BF 44", Name("LD0", "Log1"))).find("BF 44 06 80 01 06 81 01 00"),
              std::string::npos);
    EXPECT_EQ(Request(Tlv("BF 44", Name("LD0", "Nope"))), "A2 0A 80 01 01 A2 05 A0 03 87 01 02");
    EXPECT_EQ(Request(Tlv("BF 41", Tlv("A0", Name("LD0", "Nope")))), "A2 0A 80 01 01 A2 05 A0 03 87 01 02");
}

TEST_F(Journals, StoredReportsComeBackWithTheirMembers)
{
    // A report as a log control block stores it: session header, the data
    // of the MMS context, the information report "RPT" with the report id,
    // the option fields, the sequence number, the data set, the inclusion
    // bits (members 0 and 2 of LD0/LLN0$DS1), then the items the options
    // name.
    auto report = [](const std::string& options, const std::string& rest) {
        // The inclusion bit string 84 02 05 A0 has 5 unused bits, so three bits 101 are left:
        // members 0 and 2 are in the report, member 1 is not.
        const std::string results = Str("8A", "RPT-1") + " " + options + " " + Tlv("86", "05") + " " +
                                    Str("8A", "LD0/LLN0$DS1") + " 84 02 05 A0 " + rest;
        const std::string ir = Tlv("A0", Tlv("A1", Str("80", "RPT")) + " " + Tlv("A0", results));
        // Layers from outside in: the four session octets, presentation data (61) with one value
        // list (30), context identifier 3, then the unconfirmed PDU (A3) that holds the
        // information report.
        return "01 00 01 00 " + Tlv("61", Tlv("30", "02 01 03 " + Tlv("A0", Tlv("A3", ir))));
    };
    const std::string magnitude = "87 05 08 41 20 00 00", mode = "85 01 03";
    // In this form each included member brings its reference, so its name can be taken from the
    // report. The references stand together in front of the values.
    const std::string byReference =
        report("84 03 06 4C 00", Str("8A", "LD0/GGIO2$MX$AnIn$mag$f") + " " +
                                     Str("8A", "LD0/LLN0$ST$Mod$stVal") + " " + magnitude + " " + mode);
    // No references here: the names have to come from the data set by way of the inclusion bits.
    // The two bit strings at the end are the reasons for inclusion, one per member, and must not
    // be taken for values.
    const std::string byInclusion =
        report("84 03 06 58 00", magnitude + " " + mode + " 84 02 02 40 84 02 02 40");
    // The expected tags are item names; the "LD0/" of the report's references is not part of them.
    const std::string first = Tlv("30", Str("80", "GGIO2$MX$AnIn$mag$f") + " " + Tlv("A1", magnitude));
    const std::string second = Tlv("30", Str("80", "LLN0$ST$Mod$stVal") + " " + Tlv("A1", mode));
    TObjectName set{1, "LD0", "LLN0$DS1"};
    // Both forms must give the same journal entry, so one set of expectations serves for the two.
    for (const std::string& pdu : {byReference, byInclusion}) {
        // Empties the journal but keeps its buffer, so the single entry expected below is the one
        // from this pass.
        ResetJournal(&J(), J().ring.buffer, J().ring.size);
        const std::vector<uint8_t> octets = Bytes(pdu);
        TMmsBTime t{2000, 100};
        ASSERT_EQ(AppendReport(&J(), 99, &set, &t, octets.data(), uint32_t(octets.size())), 1);
        std::string a = Request(Tlv("BF 41", Journal1()));
        EXPECT_EQ(Entries(a), 1) << a;
        EXPECT_NE(a.find(Tlv("A2", "80 06 00 00 07 D0 00 64 " + Tlv("A2", Tlv("A1", first + " " + second)))),
                  std::string::npos)
            << a;
        // The list of variables of the request picks members.
        a = Request(Tlv("BF 41", Journal1() + " " + Tlv("A4", Str("1A", "LLN0$ST$Mod$stVal"))));
        // The filter compares with the member's tag, that is the item name without the domain. The
        // match includes the enclosing list, so the chosen member must be the only one in it.
        EXPECT_NE(a.find(Tlv("A1", second)), std::string::npos) << a;
        EXPECT_EQ(a.find("GGIO2"), std::string::npos) << a;
    }
    // A stored PDU that is no report gives an entry without members.
    ResetJournal(&J(), J().ring.buffer, J().ring.size);
    // The value list ends right after an integer tag, without length or value.
    const std::vector<uint8_t> junk = Bytes("01 00 01 00 61 03 30 01 02");
    TMmsBTime t{3000, 100};
    // Storing accepts the octets as they are; they are taken apart when the journal is read. The
    // entry then keeps its time, 0B B8 = 3000, with an empty list of members.
    ASSERT_EQ(AppendReport(&J(), 99, &set, &t, junk.data(), uint32_t(junk.size())), 1);
    const std::string a = Request(Tlv("BF 41", Journal1()));
    EXPECT_EQ(Entries(a), 1) << a;
    EXPECT_NE(a.find("80 06 00 00 0B B8 00 64 A2 02 A1 00"), std::string::npos) << a;
}

TEST_F(Journals, ReadJournalIntoSmallOutputSetsMoreFollows)
{
    m_mc->localDetail = 600;
    uint8_t big[20000];
    // The ring is swapped for one over the local buffer and put back at the end. The fixture
    // outlives this function, so its journal must not be left pointing at big; an early return
    // added in between would do just that.
    JournalRing keep = J().ring;
    CreateJournal(&J(), big, sizeof(big));
    for (int i = 0; i < 1000; ++i) {
        TMmsBTime t{uint32_t(i), 1};
        uint8_t value[3] = {0x85, 0x01, uint8_t(i)};
        if (!AppendVariable(&J(), 0, "v", &t, value, 3))
            break;
    }
    std::string a = Request(Tlv("BF 41", Journal1()));
    EXPECT_GT(Entries(a), 5);
    // An entry takes at least 30 octets in the answer, 6 for its identifier and 24 for its time
    // and variable, so 600 octets hold no more than 20 of the entries.
    EXPECT_LT(Entries(a), 40);
    // The flag stands behind the entries, which is why the message prints the end of the answer.
    EXPECT_NE(a.find("81 01 FF"), std::string::npos) << a.substr(a.size() - 30);
    J().ring = keep;
}

TEST_F(Journals, InitializeAndWriteJournal)
{
    Fill(5);
    // Limiting time equal to the third entry's: three deleted.
    std::string a = Request(Tlv("BF 43", Journal1() + " " + Tlv("A1", "80 06 00 00 0B B8 00 64")));
    // The limit is 0B B8 = 3000 and is inclusive: the entries at 1000, 2000 and 3000 go, those at
    // 4000 and 5000 stay. Without a limiting time, as in the next request, the journal is emptied.
    EXPECT_NE(a.find("9F 43 01 03"), std::string::npos) << a;
    EXPECT_EQ(CountEntries(&J().ring), 2u);
    a = Request(Tlv("BF 43", Journal1()));
    EXPECT_NE(a.find("9F 43 01 02"), std::string::npos) << a;
    EXPECT_EQ(CountEntries(&J().ring), 0u);
    // An annotation of 120 characters keeps 119.
    std::string text(120, 'n');
    std::string entry = Tlv("30", "80 06 00 00 00 01 00 02 " + Str("83", text));
    a = Request(Tlv("BF 42", Journal1() + " " + Tlv("A1", entry)));
    EXPECT_NE(a.find("9F 42 00"), std::string::npos) << a;
    a = Request(Tlv("BF 41", Journal1()));
    // The length octet in front of the text takes part in the match, so an annotation stored with
    // all 120 characters would not be found by this search.
    EXPECT_NE(a.find(Str("83", std::string(119, 'n'))), std::string::npos) << a;
    // A variable entry comes back with its tag and value.
    entry = Tlv("30", "80 06 00 00 00 02 00 02 " +
                          Tlv("A2", Tlv("A1", Tlv("30", Str("80", "tag") + " A1 03 85 01 05"))));
    Request(Tlv("BF 42", Journal1() + " " + Tlv("A1", entry)));
    a = Request(Tlv("BF 41", Journal1()));
    // The annotation from before is still in the journal, hence the search for this one list
    // instead of a comparison of the whole answer.
    EXPECT_NE(a.find(Tlv("A1", Tlv("30", Str("80", "tag") + " A1 03 85 01 05"))), std::string::npos) << a;
    // Another form is refused.
    a = Request(Tlv("BF 42", Journal1() + " " + Tlv("A1", Tlv("30", "80 06 00 00 00 02 00 02 84 00"))));
    EXPECT_EQ(a, "A4 03 85 01 01") << a;
}

} // namespace

namespace {

// A VisibleString token over its own octets.
struct TNameToken {
    // Builds tag 1A, one length octet and the characters. The length has to stay below 128,
    // because a larger value would need the long form.
    explicit TNameToken(const std::string& name)
    {
        bytes.push_back(0x1A);
        bytes.push_back(uint8_t(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
        BerInitDecoder(&coder, bytes.data(), uint16_t(bytes.size()));
    }
    // The coder reads from this vector, so it must not change after construction. A copied token
    // would be wrong as well, since its coder would still refer to the octets of the source.
    std::vector<uint8_t> bytes;
    BerCoder coder;
};

} // namespace

// The lookups answer 0 for an exact match, 1 for no match with a larger name present, and 2 when
// the name lies behind the last one. With 1 the index is that of the next larger name, so a
// listing can go on from there.
TEST(DirectoryLookups, ByNameToken)
{
    // Sorted by name with a hole; the index map reverses the table.
    NamedVariable sorted[5] = {};
    const char* names[5] = {"Alpha", "Beta", nullptr, "Delta", "Gamma"};
    for (int i = 0; i < 5; ++i)
        sorted[i].name = names[i];
    NamedVariable reversed[5] = {};
    // Sorted position i is found in table row map[i]. The lookup returns the sorted position and
    // not the row: "Delta" gives 3 although it is stored in row 1.
    uint32_t map[5] = {4, 3, 2, 1, 0};
    for (int i = 0; i < 5; ++i)
        reversed[4 - i].name = names[i];
    // "Bz" belongs behind "Beta", where the hole is; the hole is skipped and the answer is 3,
    // "Delta". "Alph" sorts before the longer "Alpha" and gives 0, "Alphas" after it and gives 1.
    // An index of -1 means that it isn't checked.
    struct {
        const char* name;
        int result;
        int index;
    } table[] = {
        {"Alpha", 0, 0}, {"Delta", 0, 3}, {"Gamma", 0, 4}, {"Aa", 1, 0},
        {"Bz", 1, 3},    {"Zeta", 2, -1}, {"Alph", 1, 0},  {"Alphas", 1, 1},
    };
    for (const auto& t : table) {
        // One token serves three lookups in a row, so a lookup has to leave it as it was.
        TNameToken tok(t.name);
        int k = -1, m = -1;
        EXPECT_EQ(FindEntryByToken(sorted, nullptr, 5, &tok.coder, &k), t.result) << t.name;
        EXPECT_EQ(FindEntryInTable(sorted, 5, &tok.coder, &m), t.result) << t.name;
        if (t.index >= 0) {
            EXPECT_EQ(k, t.index) << t.name;
            EXPECT_EQ(m, t.index) << t.name;
        }
        int r = -1;
        EXPECT_EQ(FindEntryByToken(reversed, map, 5, &tok.coder, &r), t.result) << t.name;
        if (t.index >= 0) {
            EXPECT_EQ(r, t.index) << t.name;
        }
    }
    // A token in error, or whose contents leave its window: 1 with index 0.
    TNameToken bad("Beta");
    // Sets an error on an otherwise valid token. "Beta" is in the table, so the answer 1 shows
    // that the error is looked at before the name.
    bad.coder.error = BER_ERR_NESTING;
    int k = 7;
    EXPECT_EQ(FindEntryByToken(sorted, nullptr, 5, &bad.coder, &k), 1);
    EXPECT_EQ(k, 0);
    TNameToken cut("Beta");
    // The token has 6 octets, 2 of header and 4 of text. A limit of 4 cuts it after "Be".
    cut.coder.limit = 4;
    k = 7;
    EXPECT_EQ(FindEntryInTable(sorted, 5, &cut.coder, &k), 1);
    EXPECT_EQ(k, 0);
    TNameToken beta("Beta");
    EXPECT_EQ(FindEntryByToken(sorted, nullptr, 0, &beta.coder, &k), 2);

    // The plain walk over an unsorted table: exact names only.
    NamedVariable loose[4] = {};
    const char* looseNames[4] = {"Zulu", nullptr, "Beta", "Alpha"};
    for (int i = 0; i < 4; ++i)
        loose[i].name = looseNames[i];
    k = -1;
    EXPECT_EQ(FindNamedEntry(loose, 4, &beta.coder, &k), 0);
    EXPECT_EQ(k, 2);
    TNameToken bet("Bet");
    // A prefix is no match. Since this table has no order, there is no next larger name to offer,
    // and the answer is 2 instead of 1.
    EXPECT_EQ(FindNamedEntry(loose, 4, &bet.coder, &k), 2);
    EXPECT_EQ(FindNamedEntry(loose, 0, &beta.coder, &k), 2);
    k = 7;
    EXPECT_EQ(FindNamedEntry(loose, 4, &bad.coder, &k), 1);
    EXPECT_EQ(k, 0);
}

// The check applies to a single token: it is armed through serviceCheck, the next call clears it,
// and a service that isn't allowed comes back as token 1 with a flag in the output coder's error.
TEST(ServicesFilter, OneTokenOnlyWhileAssociated)
{
    std::unique_ptr<MmsConnection> mc(new MmsConnection);
    MmsConnectionReset(mc.get());
    uint8_t out[64];
    BerInitEncoder(&mc->out, out, sizeof(out));
    // A token is a base plus the tag number. The primitive context tags used here have base 43, so
    // [2] gives 45, [72] gives 115 and [4] gives 47.
    const int bases[9] = {2, 21, 39, 39, 43, 120, 198, 198, 10000};
    // Primitive elements of tags [2], [72] (two-octet tag) and [4].
    const uint8_t pdu[] = {0x82, 0x00, 0x9F, 0x48, 0x00, 0x84, 0x00};
    // Passing needs both conditions: the row "not associated" has the identify bit set and is
    // refused for its state, the last row is associated but lacks the bit. A refused element is
    // still consumed, so the second token is [72] in every row.
    struct {
        const char* name;
        int state;
        int services; // bits set: 2 identify, 72 fileOpen
        bool check;
        int tokens[3];
        bool refused;
    } table[] = {
        {"not armed", 0, 0, false, {43 + 2, 43 + 72, 43 + 4}, false},
        {"not associated", 0, 2, true, {1, 43 + 72, 43 + 4}, true},
        {"negotiated", 1, 2, true, {43 + 2, 43 + 72, 43 + 4}, false},
        {"not negotiated", 1, 72, true, {1, 43 + 72, 43 + 4}, true},
    };
    for (const auto& t : table) {
        mc->state = t.state;
        std::memset(mc->services, 0, sizeof(mc->services));
        SetBit(true, mc->services, t.services);
        // The refusal flag stays in the error word until it is cleared, and would otherwise be
        // carried into the next row.
        mc->out.error = 0;
        BerCoder in;
        BerInitDecoder(&in, pdu, sizeof(pdu));
        BerTokenState s;
        BerTokenReset(&s, &in);
        BerToken info;
        for (int i = 0; i < 3; ++i) {
            // Armed before the first token only. The later elements pass even when their services
            // are not negotiated, as [72] does in the row "negotiated".
            mc->serviceCheck = i == 0 && t.check;
            EXPECT_EQ(BerNextServiceToken(mc.get(), bases, &s, &in, &info), t.tokens[i])
                << t.name << " " << i;
            EXPECT_EQ(mc->serviceCheck, 0) << t.name;
        }
        EXPECT_EQ((mc->out.error & MMS_OUT_SERVICE) != 0, t.refused) << t.name;
    }
}
