/*
 * Pins the exact octets that the MMS request, association and error encoders produce, by comparing
 * them as hex text with hand-written strings. The fixture holds one connection and one buffer; its
 * Encode helper runs an encoder callback over them and turns a refusal into an empty string.
 * Connection state carries over between calls within a test, so the association test must send its
 * initiate request before the read and release that travel over the layers it sets up. The error
 * tests drive a coder directly, because they also look at rollback and the abort flag. The last
 * test needs no fixture and covers name matching, bit strings and login checks.
 */
#include "src/mms/MmsClient.h"
#include "src/mms/MmsPdu.h"

#include "MmsTestSupport.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <cstring>
#include <functional>
#include <memory>

using mmstest::Hex;

namespace {

// GoogleTest builds a new fixture object for each test, so changes to the connection last until
// the end of one test and no longer.
class PduFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_mc.reset(new MmsConnection);
        MmsConnectionReset(m_mc.get());
        m_mc->stackMode = 0; // bare MMS unless a case asks for the upper layers
        m_mc->contextCount = 2;
        m_mc->contexts[0] = MmsPresContext{3, 0, 0, 0, 0};
        m_mc->contexts[1] = MmsPresContext{1, 1, 0, 0, 0};
        // The slots are positions in contexts, not the identifiers sent on the wire: slot 0 holds
        // identifier 3 and slot 1 holds identifier 1.
        m_mc->mmsSlot = 0;
        m_mc->acseSlot = 1;
    }
    // Restarts the coder on the shared buffer for each call, but not the connection. The raw
    // return value reaches n even when it is zero.
    std::string Encode(const std::function<uint16_t(MmsConnection*, BerCoder*)>& f, uint16_t* n = nullptr)
    {
        BerCoder c;
        BerInitEncoder(&c, m_buf, sizeof(m_buf));
        uint16_t r = f(m_mc.get(), &c);
        if (n)
            *n = r;
        if (!r)
            return "";
        // The encoder fills its buffer backwards, so the start has to come from BerEncodedData and
        // not from m_buf. The text is a copy and survives the next call.
        return Hex(BerEncodedData(&c), BerEncodedLength(&c));
    }
    std::unique_ptr<MmsConnection> m_mc;
    uint8_t m_buf[4096];
};

// The copies are unbounded, so both texts must fit the arrays of TObjectName with their
// terminators. Members not set here stay zero.
TObjectName Name(int scope, const char* domain, const char* item)
{
    TObjectName n{};
    n.scope = scope;
    std::strcpy(n.domain, domain);
    std::strcpy(n.item, item);
    return n;
}

TEST_F(PduFixture, RequestOctets)
{
    // These items are static so that the lambdas below can use them without a capture.
    static TMmsRequestItem x{};
    x.name = Name(0, "", "X");
    static TMmsRequestItem big{};
    big.name = Name(1, "LD0", "MMXU1$MX");
    // Form 3 is an index range, written as a low index and a number of elements. Here 2 and 3
    // select elements 2 to 4, not 2 to 3.
    static TAltAccessNode range{3, "", 2, 3, nullptr, nullptr};
    static TAltAccessNode comp{1, "mag", 0, 0, nullptr, nullptr};
    // A child node changes the outer form: index 4 is wrapped in A0 as 81 01 04, and the child
    // follows in its own 30 sequence as component "mag". Without a child the selection stands
    // alone, as for range.
    static TAltAccessNode nested{2, "", 4, 0, &comp, nullptr};
    static TAltAccessNode all{0, "", 0, 0, nullptr, nullptr};
    struct {
        const char* name;
        // Integers are signed in BER, which the invoke id rows exercise: 200 is C8 with its top
        // bit set, so it needs a leading 00, and 0xFFFFFFFF takes five octets.
        std::function<uint16_t(MmsConnection*, BerCoder*)> f;
        // An empty string means the encoder must return zero. Not every odd scope is refused: a
        // name list with scope 7 is still encoded, with an empty A1 00, while object name scope 5
        // and delete scope 9 are rejected.
        const char* octets;
    } table[] = {
        {"read VMD variable",
         [](MmsConnection* mc, BerCoder* c) { return EncodeReadRequest(mc, c, 1, 0, &x); },
         "A0 10 02 01 01 A4 0B A1 09 A0 07 30 05 A0 03 80 01 58"},
        {"invoke 200", [](MmsConnection* mc, BerCoder* c) { return EncodeIdentifyRequest(mc, c, 200); },
         "A0 06 02 02 00 C8 82 00"},
        {"invoke 0xFFFFFFFF",
         [](MmsConnection* mc, BerCoder* c) { return EncodeIdentifyRequest(mc, c, 0xFFFFFFFFu); },
         "A0 09 02 05 00 FF FF FF FF 82 00"},
        {"alternate access range",
         [](MmsConnection*, BerCoder* c) { return EncodeAlternateAccess(&range, c); },
         "A3 06 80 01 02 81 01 03"},
        {"alternate access nested",
         [](MmsConnection*, BerCoder* c) { return EncodeAlternateAccess(&nested, c); },
         "A0 0A 81 01 04 30 05 81 03 6D 61 67"},
        {"alternate access all", [](MmsConnection*, BerCoder* c) { return EncodeAlternateAccess(&all, c); },
         "84 00"},
        {"read with alternate access",
         [](MmsConnection* mc, BerCoder* c) {
             big.alt = &range;
             // The argument 1 after the invoke id adds 80 01 01 ahead of the variable list; the
             // first row passes 0 and has no such element. The range lands in A5, inside the same
             // 30 sequence as the name it narrows.
             uint16_t n = EncodeReadRequest(mc, c, 7, 1, &big);
             // The item is static, so the pointer is cleared to keep this row's range out of later
             // uses.
             big.alt = nullptr;
             return n;
         },
         "A0 2B 02 01 07 A4 26 80 01 01 A1 21 A0 1F 30 1D A0 11 A1 0F 1A 03 4C 44 30 1A 08 4D 4D 58 55 31 24 "
         "4D 58 "
         "A5 08 A3 06 80 01 02 81 01 03"},
        {"status", [](MmsConnection* mc, BerCoder* c) { return EncodeStatusRequest(mc, c, 2, 1); },
         "A0 06 02 01 02 80 01 01"},
        {"name list of a domain",
         [](MmsConnection* mc, BerCoder* c) { return EncodeGetNameListRequest(mc, c, 3, 0, 1, "D", "V9"); },
         "A0 13 02 01 03 A1 0E A0 03 80 01 00 A1 03 81 01 44 82 02 56 39"},
        {"name list of domains",
         [](MmsConnection* mc, BerCoder* c) { return EncodeGetNameListRequest(mc, c, 3, 9, 1, "D", ""); },
         "A0 0E 02 01 03 A1 09 A0 03 80 01 09 A1 02 80 00"},
        {"name list no scope",
         [](MmsConnection* mc, BerCoder* c) { return EncodeGetNameListRequest(mc, c, 3, 0, 7, "", ""); },
         "A0 0C 02 01 03 A1 07 A0 03 80 01 00 A1 00"},
        {"capabilities",
         [](MmsConnection* mc, BerCoder* c) { return EncodeGetCapabilityListRequest(mc, c, 1, "a"); },
         "A0 09 02 01 01 BF 47 03 1A 01 61"},
        {"domain attributes",
         [](MmsConnection* mc, BerCoder* c) { return EncodeGetDomainAttributesRequest(mc, c, 1, "D1"); },
         "A0 08 02 01 01 9F 25 02 44 31"},
        {"initiate download sequence",
         [](MmsConnection* mc, BerCoder* c) {
             static const char* caps[] = {"c1", "c2"};
             return EncodeInitiateDownloadSequenceRequest(mc, c, 1, "D1", caps, 2, true);
         },
         "A0 16 02 01 01 BA 11 80 02 44 31 A1 08 1A 02 63 31 1A 02 63 32 82 01 01"},
        {"initiate download sequence without capabilities",
         [](MmsConnection* mc, BerCoder* c) {
             // With no capabilities the list is still present as A1 00, and false is written out
             // as 82 01 00 and not left out.
             return EncodeInitiateDownloadSequenceRequest(mc, c, 1, "D1", nullptr, 0, false);
         },
         "A0 0E 02 01 01 BA 09 80 02 44 31 A1 00 82 01 00"},
        {"initiate download sequence without domain",
         [](MmsConnection* mc, BerCoder* c) {
             return EncodeInitiateDownloadSequenceRequest(mc, c, 1, "", nullptr, 0, false);
         },
         ""},
        {"delete lists of a domain",
         [](MmsConnection* mc, BerCoder* c) {
             // Scope 2 selects by domain, so a null item list is accepted here; the next row shows
             // that the domain name is then required.
             return EncodeDeleteNamedVariableListRequest(mc, c, 1, 2, "D", nullptr);
         },
         "A0 0B 02 01 01 AD 06 80 01 02 82 01 44"},
        {"delete without domain",
         [](MmsConnection* mc, BerCoder* c) {
             return EncodeDeleteNamedVariableListRequest(mc, c, 1, 2, "", nullptr);
         },
         ""},
        {"delete bad scope",
         [](MmsConnection* mc, BerCoder* c) {
             // The domain is valid, which leaves the scope value as the reason for the refusal.
             return EncodeDeleteNamedVariableListRequest(mc, c, 1, 9, "D", nullptr);
         },
         ""},
        {"file open", [](MmsConnection* mc, BerCoder* c) { return EncodeFileOpenRequest(mc, c, 1, "f", 0); },
         "A0 0E 02 01 01 BF 48 08 A0 03 19 01 66 81 01 00"},
        {"file read", [](MmsConnection* mc, BerCoder* c) { return EncodeFileReadRequest(mc, c, 1, 300); },
         "A0 08 02 01 01 9F 49 02 01 2C"},
        {"conclude", [](MmsConnection* mc, BerCoder* c) { return EncodeConcludeRequest(mc, c); }, "8B 00"},
        {"release bare", [](MmsConnection* mc, BerCoder* c) { return EncodeReleaseRequest(mc, c); },
         "62 03 80 01 00"},
        {"abort", [](MmsConnection* mc, BerCoder* c) { return EncodeAbort(mc, c, 1, 3, false); },
         "64 06 80 01 01 81 01 03"},
        {"abort without diagnostic",
         [](MmsConnection* mc, BerCoder* c) { return EncodeAbort(mc, c, 0, 0, false); }, "64 03 80 01 00"},
        {"vmd object name",
         [](MmsConnection*, BerCoder* c) {
             // The scope picks the tag: 0 gives 80, 1 gives A1 with domain and item inside, and 2
             // gives 82.
             TObjectName n = Name(2, "", "aa");
             return EncodeObjectName(&n, c);
         },
         "82 02 61 61"},
        {"bad object name scope",
         [](MmsConnection*, BerCoder* c) {
             TObjectName n = Name(5, "", "aa");
             return EncodeObjectName(&n, c);
         },
         ""},
    };
    // The rows share one connection, and a failed row does not stop the later ones, so the name in
    // the message tells them apart.
    for (const auto& t : table)
        EXPECT_EQ(Encode(t.f), t.octets) << t.name;
}

TEST_F(PduFixture, WriteRunsTheDataEncodersInListOrder)
{
    TMmsRequestItem a{}, b{};
    a.name = Name(0, "", "A");
    b.name = Name(0, "", "B");
    a.next = &b;
    static int order[2];
    static int calls;
    // Statics outlive the test body, so a repeated run in the same process would index past order
    // without this reset.
    calls = 0;
    a.encoder = [](BerCoder* c, void*) -> uint16_t {
        order[calls++] = 1;
        return BerPutTaggedInteger(0x85, 1, c);
    };
    b.encoder = [](BerCoder* c, void*) -> uint16_t {
        order[calls++] = 2;
        return BerPutTaggedInteger(0x85, 2, c);
    };
    // Names come first in A0 0E as A then B, followed by the values in A0 06 as 1 then 2. The wire
    // order follows the list although the callbacks run in reverse.
    EXPECT_EQ(Encode([&](MmsConnection* mc, BerCoder* c) { return EncodeWriteRequest(mc, c, 4, &a); }),
              "A0 1D 02 01 04 A5 18 A0 0E 30 05 A0 03 80 01 41 30 05 A0 03 80 01 42 A0 06 85 01 01 85 01 02");
    EXPECT_EQ(order[0], 2); // written backwards: the last item first
    // One item without an encoder fails the whole request, so names and values cannot get out of
    // step.
    b.encoder = nullptr;
    EXPECT_EQ(Encode([&](MmsConnection* mc, BerCoder* c) { return EncodeWriteRequest(mc, c, 4, &a); }), "");
}

TEST_F(PduFixture, AssociationRequestThroughAllUpperLayers)
{
    MmsInitiateParams ip = MmsDefaultInitiateParams(4096);
    MmsAssociationParams ap = MmsDefaultAssociationParams("op:pw");
    std::string cn =
        Encode([&](MmsConnection* mc, BerCoder* c) { return EncodeInitiateRequest(mc, &ip, &ap, c); });
    // Must stop the test here, since substr with an offset past the end of an empty string throws.
    ASSERT_FALSE(cn.empty());
    // The CONNECT SPDU, its Connect/Accept item, requirements and selectors.
    EXPECT_EQ(cn.substr(0, 2), "0D");
    // Each octet takes three characters, so offset 6 skips the SPDU code and a one-octet length,
    // and 62 characters cover 21 octets.
    EXPECT_EQ(cn.substr(6, 62), "05 06 13 01 00 16 01 02 14 02 00 02 33 02 00 01 34 02 00 01 C1");
    // initiate-RequestPDU with the proposed values, 4096 as 80 02 10 00.
    EXPECT_NE(cn.find("A8 25 80 02 10 00 81 01 04 82 01 04 83 01 06 A4 16 80 01 01 81 03 05 F1 00 "
                      "82 0C 03 EE 08 00 00 04 00 00 00 01 E6 18"),
              std::string::npos)
        << cn;
    // AARQ with password authentication; the CP-type with both contexts.
    EXPECT_NE(cn.find("8A 02 07 80 8B 03 52 03 01 AC 07 80 05 6F 70 3A 70 77"), std::string::npos);
    // Identifier 1 is bound to ACSE and 3 to MMS. The release and the read below carry these same
    // identifiers.
    EXPECT_NE(
        cn.find(
            "A4 23 30 0F 02 01 01 06 04 52 01 00 01 30 04 06 02 51 01 30 10 02 01 03 06 05 28 CA 22 02 01"),
        std::string::npos);
    // SetUp left this at 0, so the initiate request itself has switched the connection to the
    // upper layers. The next two PDUs depend on that.
    EXPECT_EQ(m_mc->stackMode, 1);
    EXPECT_EQ(m_mc->contexts[m_mc->mmsSlot].id, 3);

    corvane::test::TempDir dir;
    std::string data = Encode([&](MmsConnection* mc, BerCoder* c) {
        static TMmsRequestItem x{};
        x.name = Name(1, "X1ORV", "Str");
        return EncodeReadRequest(mc, c, 1, 0, &x);
    });
    EXPECT_EQ(data.substr(0, 14), "01 00 01 00 61");
    EXPECT_NE(data.find("02 01 03 A0"), std::string::npos) << data;
    std::string release = Encode([](MmsConnection* mc, BerCoder* c) { return EncodeReleaseRequest(mc, c); });
    // From the outside in: FINISH, user data C1, presentation data 61 and 30, context 1 for ACSE,
    // then the same 62 03 80 01 00 as the bare release.
    EXPECT_EQ(release, "09 10 C1 0E 61 0C 30 0A 02 01 01 A0 05 62 03 80 01 00");
    // The connect request goes first because it binds identifier 3 to MMS; the later PDUs carry
    // just the number.
    std::string out = mmstest::DissectTsdus(
        {{true, mmstest::Bytes(cn)}, {true, mmstest::Bytes(data)}, {true, mmstest::Bytes(release)}},
        dir.Path());
    EXPECT_NE(out.find("CONNECT (CN) SPDU"), std::string::npos) << out;
    EXPECT_NE(out.find("CP-type"), std::string::npos);
    EXPECT_NE(out.find("aarq"), std::string::npos);
    EXPECT_NE(out.find("initiate-RequestPDU"), std::string::npos);
    EXPECT_NE(out.find("confirmed-RequestPDU"), std::string::npos);
    EXPECT_NE(out.find("read"), std::string::npos);
    EXPECT_NE(out.find("FINISH"), std::string::npos);
    // The searches above would also succeed on a partly decoded trace, so this one is needed to
    // catch a broken length or tag.
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
}

TEST_F(PduFixture, InitiateDetailsAndAuthenticationFields)
{
    MmsInitiateParams ip = MmsDefaultInitiateParams(40000);
    MmsAssociationParams ap = MmsDefaultAssociationParams("u:p");
    ap.stackMode = 0;
    std::string aarq =
        Encode([&](MmsConnection* mc, BerCoder* c) { return EncodeInitiateRequest(mc, &ip, &ap, c); });
    // A size of 40000 is lowered to 32717 on the wire, whereas the 4096 of the previous test goes
    // out unchanged.
    EXPECT_NE(aarq.find("80 02 7F CD 81 01 04"), std::string::npos) << aarq; // 32717
    EXPECT_EQ(aarq.substr(0, 2), "60");
    // Without authentication the three related AARQ fields must vanish together: requirements 8A,
    // mechanism name 8B and value AC.
    ap.authentication = 0;
    aarq = Encode([&](MmsConnection* mc, BerCoder* c) { return EncodeInitiateRequest(mc, &ip, &ap, c); });
    EXPECT_EQ(aarq.find("8A 02"), std::string::npos);
    EXPECT_EQ(aarq.find(" 8B 03"), std::string::npos);
    EXPECT_EQ(aarq.find(" AC "), std::string::npos);
    // A CP-type of 255 octets or more makes the user data C1 FF and two length octets.
    ap = MmsDefaultAssociationParams(std::string(120, 'p').c_str());
    std::string cn =
        Encode([&](MmsConnection* mc, BerCoder* c) { return EncodeInitiateRequest(mc, &ip, &ap, c); });
    // FF announces a two-octet length. Its high octet 01 puts the SPDU body between 256 and 511
    // octets, so the outer length needs the long form as well as the user data.
    EXPECT_EQ(cn.substr(0, 8), "0D FF 01");
    EXPECT_NE(cn.find("34 02 00 01 C1 FF 01"), std::string::npos);
}

TEST_F(PduFixture, ErrorAndRejectPdus)
{
    struct {
        // A mask, so several bits may be set at once. With bits 16 and 0 together the result is
        // the confirmed error of bit 0, not the reject of bit 16.
        uint32_t error;
        TErrorTable table;
        // A4 is a reject, A2 a confirmed error and 64 an abort. In A2 0A 80 01 05 A2 05 A0 03 83
        // 01 01 the 05 is the invoke id, 83 the error class and the last 01 its code. The bit 19
        // reject carries no invoke id.
        const char* octets;
        bool abort;
    } table[] = {
        {1u << 16, TErrorTable::Coder, "A4 06 80 01 05 81 01 01", false},
        {1u << 19, TErrorTable::Coder, "A4 03 85 01 01", false},
        {1u << 0, TErrorTable::Coder, "A2 0A 80 01 05 A2 05 A0 03 83 01 01", false},
        {1u << 15, TErrorTable::Coder, "A2 0A 80 01 05 A2 05 A0 03 84 01 00", false},
        {1u << 18, TErrorTable::Coder, "A2 0A 80 01 05 A2 05 A0 03 87 01 02", false},
        {1u << 25, TErrorTable::Coder, "A2 0A 80 01 05 A2 05 A0 03 8B 01 07", false},
        {1u << 29, TErrorTable::Coder, "64 06 80 01 01 81 01 05", true},
        {1u << 30, TErrorTable::Coder, "64 06 80 01 01 81 01 03", true},
        {(1u << 16) | (1u << 0), TErrorTable::Coder, "A2 0A 80 01 05 A2 05 A0 03 83 01 01", false},
        {1u << 4, TErrorTable::Parser, "A4 06 80 01 05 81 01 03", false},
        {1u << 6, TErrorTable::Parser, "A2 0A 80 01 05 A2 05 A0 03 82 01 01", false},
    };
    m_mc->invokeId = 5;
    for (const auto& t : table) {
        BerCoder c;
        BerInitEncoder(&c, m_buf, sizeof(m_buf));
        BerPutOctet(0x55, &c); // the error PDU starts in a fresh coder
        bool isAbort = false;
        ASSERT_TRUE(EncodeErrorPdu(m_mc.get(), t.error, t.table, &c, &isAbort)) << t.error;
        EXPECT_EQ(Hex(BerEncodedData(&c), BerEncodedLength(&c)), t.octets) << t.error;
        EXPECT_EQ(isAbort, t.abort);
    }
    {
        // The two tables by their own entry points; access bits belong to neither.
        BerCoder c;
        BerInitEncoder(&c, m_buf, sizeof(m_buf));
        EXPECT_TRUE(EncodeParserError(m_mc.get(), 1u << 4, &c));
        EXPECT_EQ(Hex(BerEncodedData(&c), BerEncodedLength(&c)), "A4 06 80 01 05 81 01 03");
        // Bit 9 yields no PDU of its own; it is reported inside a result as a data access error,
        // as checked further down.
        EXPECT_FALSE(EncodeParserError(m_mc.get(), 1u << 9, &c));
        BerCoder failed;
        BerInitEncoder(&failed, m_buf, sizeof(m_buf));
        failed.error = 1u << 9;
        EXPECT_FALSE(EncodeCoderError(m_mc.get(), &failed, &c));
        failed.error = 1u << 30;
        bool isAbort = false;
        // The same coder is both the source of the error and the output, so its error bits have to
        // be read before the output is restarted.
        EXPECT_TRUE(EncodeCoderError(m_mc.get(), &failed, &failed, &isAbort));
        EXPECT_TRUE(isAbort);
        EXPECT_EQ(Hex(BerEncodedData(&failed), BerEncodedLength(&failed)), "64 06 80 01 01 81 01 03");
    }
    BerCoder c;
    BerInitEncoder(&c, m_buf, sizeof(m_buf));
    EXPECT_FALSE(EncodeErrorPdu(m_mc.get(), 1u << 9, TErrorTable::Coder, &c, nullptr));
    EXPECT_EQ(DataAccessErrorOf(1u << 9), 7);
    EXPECT_EQ(DataAccessErrorOf(1u << 17), 11);
    // -1 marks a bit that is not an access error and so has no code to put in a result.
    EXPECT_EQ(DataAccessErrorOf(1u << 0), -1);
    BerCoder failed = c;
    failed.error = 1u << 9;
    // Copying a coder records its write position. The octet put after this stands for a
    // half-written value, and EncodeAccessFailure must return to the saved position before it
    // writes the three octets 80 01 07.
    BerCoder saved = c;
    BerPutOctet(1, &c);
    EXPECT_EQ(EncodeAccessFailure(&failed, &saved, &c), 3);
    EXPECT_EQ(Hex(BerEncodedData(&c), BerEncodedLength(&c)), "80 01 07");
}

TEST(ResponderHelpers, NamesBitsAndPasswords)
{
    struct {
        const char* name;
        const char* pattern;
        // Just the sign of the comparison is fixed. A trailing "!" accepts any continuation here,
        // so LLN0$ST equals "LLN0!" but sorts after plain "LLN0".
        int sign;
    } names[] = {
        {"LLN0$ST", "LLN0!", 0}, {"LLN0$ST", "LLN0", 1}, {"LLN0", "LLN0$ST", -1}, {"anything", "*", 0},
        {"abc", "abc", 0},       {"abd", "abc", 1},      {"abb", "abc", -1},      {"", "", 0},
    };
    EXPECT_LT(CompareText("a", "b"), 0);
    EXPECT_EQ(CompareText("ab", "ab"), 0);
    EXPECT_GT(CompareText("b", nullptr), 0);
    for (const auto& n : names) {
        int r = MatchName(n.name, int(std::strlen(n.name)), n.pattern);
        EXPECT_EQ((r > 0) - (r < 0), n.sign) << n.name << " ~ " << n.pattern;
    }
    // A null pattern matches nothing and sorts before the name, in line with CompareText above.
    EXPECT_EQ(MatchName("a", 1, nullptr), 1);
    uint8_t bits[2] = {0, 0};
    SetBit(true, bits, 0);
    // Bits count from the most significant end, as in a BER bit string: bit 9 is the second bit of
    // the second octet, hence 0x40.
    SetBit(true, bits, 9);
    EXPECT_EQ(bits[0], 0x80);
    EXPECT_EQ(bits[1], 0x40);
    EXPECT_TRUE(TestBit(bits, 9));
    SetBit(false, bits, 0);
    EXPECT_FALSE(TestBit(bits, 0));
    uint8_t a[2] = {0xF1, 0x00}, b[2] = {0x31, 0xE0}, out[2] = {0xFF, 0xFF};
    AndBits(a, b, out, 11);
    EXPECT_EQ(out[0], 0x31);
    // Eleven bits reach three bits into the second octet, so the mask E0 leaves the other five
    // unchecked.
    EXPECT_EQ(out[1] & 0xE0, 0x00);

    std::unique_ptr<MmsConnection> mc(new MmsConnection);
    MmsConnectionReset(mc.get());
    std::strcpy(mc->logins[0], "op:secret");
    // Slot 1 is skipped, so finding this login at index 2 shows that a gap does not end the
    // search.
    std::strcpy(mc->logins[2], "svc:Other1");
    mc->authMode = 1;
    const uint32_t pw[3] = {82, 3, 1};
    const uint32_t other[3] = {82, 3, 2};
    struct {
        const uint32_t* mech;
        const char* value;
        bool mp, vp;
        // Refusal 3 goes with a wrong or absent mechanism, 5 with a wrong or absent password.
        int ok, refusal, index;
    } logins[] = {
        {pw, "op:secret", true, true, 1, 0, 0},   {pw, "svc:Other1", true, true, 1, 0, 2},
        {pw, "op:secreT", true, true, 0, 5, -1},  {pw, "op:secret ", true, true, 0, 5, -1},
        {pw, "op:*", true, true, 0, 5, -1}, // no wildcard in logins
        {pw, "", true, true, 0, 5, -1},     // an empty entry never matches
        {pw, "op:secret", true, false, 0, 5, -1}, {other, "op:secret", true, true, 0, 3, -1},
        {pw, "op:secret", false, true, 0, 3, -1},
    };
    for (const auto& l : logins) {
        // Cleared for each row so that an index left by an earlier success cannot satisfy a later
        // check.
        mc->loginIndex = -1;
        // Starts at -1, so an accepted login must write 0 itself.
        int refusal = -1;
        EXPECT_EQ(CheckAssociationPassword(mc.get(), l.mech, 3, l.value, l.mp, l.vp, &refusal), l.ok)
            << l.value;
        EXPECT_EQ(refusal, l.refusal) << l.value;
        if (l.ok) {
            EXPECT_EQ(mc->loginIndex, l.index);
        }
    }
    // Mode 0 asks for no credentials and accepts null pointers, while the unsupported mode 7
    // refuses the same call.
    mc->authMode = 0;
    int refusal;
    EXPECT_EQ(CheckAssociationPassword(mc.get(), nullptr, 0, nullptr, false, false, &refusal), 1);
    mc->authMode = 7;
    EXPECT_EQ(CheckAssociationPassword(mc.get(), nullptr, 0, nullptr, false, false, &refusal), 0);
}

} // namespace
