/*
 * Drives the responder side of the MMS stack through MmsDispatchIncoming and compares the encoded
 * answers as hex text. Connect has a separate caller connection encode an association request,
 * Data wraps a confirmed request in session and presentation headers, and Dispatch feeds either to
 * m_mc and keeps the answer in m_answer. Association state stays in m_mc between calls, so a test
 * associates before it asks for services and calls SetUp again for a fresh responder. The last
 * test sends odd input to both a calling and a responding connection.
 */
#include "src/mms/MmsClient.h"
#include "src/mms/MmsPdu.h"

#include "MmsTestSupport.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

using mmstest::Bytes;
using mmstest::Hex;

namespace {

const uint8_t kServices[11] = {0xEE, 0x08, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0xE6, 0x18};

MmsResponderTable Table()
{
    MmsResponderTable t{};
    t.localCbb[0] = 0xF1;
    // The count must change together with the size of kServices.
    std::memcpy(t.localServices, kServices, 11);
    return t;
}

// A responder that demands a password, knows one login and takes PDUs of up to 8192 octets.
// m_table is declared before m_mc, which keeps a pointer to it, so the table is destroyed after
// its user.
class Responder : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_table = Table();
        // Replacing the whole object also drops settings a test made, such as allowBarePrefix,
        // which therefore have to be set after SetUp.
        m_mc.reset(new MmsConnection);
        MmsConnectionReset(m_mc.get());
        m_mc->responder = &m_table;
        m_mc->authMode = 1;
        m_mc->localMaxPdu = 8192;
        std::strcpy(m_mc->logins[0], "op:secret");
    }
    // The CONNECT a calling peer sends with the given login.
    std::vector<uint8_t> Connect(const char* login)
    {
        std::unique_ptr<MmsConnection> caller(new MmsConnection);
        MmsConnectionReset(caller.get());
        // Proposes 40000 octets, far above the responder's own limit, so the answer shows whether
        // the smaller value wins.
        MmsInitiateParams ip = MmsDefaultInitiateParams(40000);
        MmsAssociationParams ap = MmsDefaultAssociationParams(login);
        uint8_t buf[2048];
        BerCoder c;
        BerInitEncoder(&c, buf, sizeof(buf));
        EXPECT_GT(EncodeInitiateRequest(caller.get(), &ip, &ap, &c), 0);
        // Copied out because buf ends with this function.
        return std::vector<uint8_t>(BerEncodedData(&c), BerEncodedData(&c) + BerEncodedLength(&c));
    }
    std::string Dispatch(const std::vector<uint8_t>& in)
    {
        MmsDispatchIncoming(m_mc.get(), in.data(), uint16_t(in.size()), m_out, sizeof(m_out));
        m_answer.assign(BerEncodedData(&m_mc->out),
                        BerEncodedData(&m_mc->out) + BerEncodedLength(&m_mc->out));
        return Hex(m_answer.data(), m_answer.size());
    }
    // A confirmed request as data of the MMS context.
    std::vector<uint8_t> Data(const std::string& pdu)
    {
        std::vector<uint8_t> p = Bytes(pdu);
        std::vector<uint8_t> v = Bytes("01 00 01 00 61");
        // 02 01 03 names presentation context 3, and A0 holds the request as a single ASN.1 value.
        std::vector<uint8_t> inner = Bytes("02 01 03 A0");
        // The lengths here are single octets, which BER allows up to 127. The outermost one counts
        // seven octets more than the request, so a request may have at most 120.
        inner.push_back(uint8_t(p.size()));
        inner.insert(inner.end(), p.begin(), p.end());
        std::vector<uint8_t> seq = {0x30, uint8_t(inner.size())};
        seq.insert(seq.end(), inner.begin(), inner.end());
        v.push_back(uint8_t(seq.size()));
        v.insert(v.end(), seq.begin(), seq.end());
        return v;
    }
    MmsResponderTable m_table;
    std::unique_ptr<MmsConnection> m_mc;
    uint8_t m_out[MMS_PDU_BUFFER];
    std::vector<uint8_t> m_answer;
};

TEST_F(Responder, CorrectLoginIsAccepted)
{
    std::string a = Dispatch(Connect("op:secret"));
    ASSERT_EQ(a.substr(0, 2), "0E") << a;
    EXPECT_NE(a.find("05 06 13 01 00 16 01 02 14 02 00 02 34 02 00 01 C1"), std::string::npos) << a;
    // CPA with two accepted contexts, AARE accepted, initiate response with the bounded values.
    EXPECT_NE(a.find("A5 12 30 07 80 01 00 81 02 51 01 30 07 80 01 00 81 02 51 01"), std::string::npos) << a;
    EXPECT_NE(a.find("A2 03 02 01 00 A3 05 A1 03 02 01 00"), std::string::npos) << a;
    // The proposed 40000 comes back as 20 00, which is 8192; localDetail must hold the same value.
    EXPECT_NE(a.find("80 02 20 00 81 01 04 82 01 04 83 01 06 A4"), std::string::npos) << a;
    EXPECT_EQ(m_mc->state, 1);
    EXPECT_EQ(m_mc->loginIndex, 0);
    EXPECT_EQ(m_mc->localDetail, 8192u);
    corvane::test::TempDir dir;
    // The flag tells the direction: false for the caller's message, true for the responder's.
    std::string out = mmstest::DissectTsdus({{false, Connect("op:secret")}, {true, m_answer}}, dir.Path());
    EXPECT_NE(out.find("aare"), std::string::npos) << out;
    EXPECT_NE(out.find("initiate-ResponsePDU"), std::string::npos) << out;
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;

    // Services of the associated responder.
    struct {
        const char* name;
        const char* pdu;
        // Searched for inside the wrapped answer; empty means that nothing may be sent. Service
        // answers repeat the invoke id, such as 07 for identify. The file service gets a reject
        // PDU, A4, with the reason for an unrecognized service, while an unknown variable gets a
        // normal read answer with failure code 0A in place of a value.
        const char* answer;
    } table[] = {
        {"identify", "A0 05 02 01 07 82 00",
         "A1 21 02 01 07 A2 1C 80 04 48 61 72 6C 81 0E 4F 72 76 20 4D 6F 64 65 6C 20 56 31 2E 36 82 04 37 2E "
         "39 39"},
        {"status", "A0 06 02 01 08 80 01 00", "A1 0B 02 01 08 A0 06 80 01 00 81 01 00"},
        {"file open refused", "A0 0D 02 01 09 BF 48 07 A0 03 19 01 66 81 00", "A4 06 80 01 09 81 01 01"},
        {"read of unknown variables", "A0 10 02 01 0A A4 0B A1 09 A0 07 30 05 A0 03 80 01 58",
         "A1 0A 02 01 0A A4 05 A1 03 80 01 0A"},
        {"conclude", "8B 00", "8C 00"},
        {"conclude when not associated", "8B 00", ""},
    };
    // The order of the rows matters: the first conclude ends the association, so the same request
    // sent again gets no answer.
    for (const auto& t : table) {
        std::string answer = Dispatch(Data(t.pdu));
        std::string want = *t.answer ? std::string("01 00 01 00 ") : std::string();
        if (*t.answer) {
            EXPECT_NE(answer.find(t.answer), std::string::npos) << t.name << ": " << answer;
        } else {
            EXPECT_EQ(answer, "") << t.name;
        }
        EXPECT_EQ(answer.substr(0, want.size()), want) << t.name;
    }
    EXPECT_EQ(m_mc->state, 0);
}

// The SPDU with the BER of its user-data parameter (193) rewritten with
// indefinite lengths, the session lengths adjusted.
std::vector<uint8_t> SessionUserDataTwin(const std::vector<uint8_t>& spdu)
{
    // A session length takes one octet up to 254; FF announces two more, high one first, so FF 01
    // 2C reads as 300. On return, at stands on the first octet of the value.
    auto readLength = [&](size_t& at) {
        size_t n = spdu[at++];
        if (n == 0xFF) {
            n = size_t(spdu[at]) << 8 | spdu[at + 1];
            at += 2;
        }
        return n;
    };
    // The reverse of readLength. A length of 255 already needs the long form, FF 00 FF, because FF
    // alone is the marker.
    auto putLength = [](std::vector<uint8_t>& out, size_t n) {
        if (n < 0xFF) {
            out.push_back(uint8_t(n));
        } else {
            out.push_back(0xFF);
            out.push_back(uint8_t(n >> 8));
            out.push_back(uint8_t(n));
        }
    };
    // Starts behind the SPDU type octet, which goes into the result unchanged. The SPDU must be
    // well formed, since its lengths are followed as they stand.
    size_t at = 1;
    const size_t total = readLength(at);
    const size_t end = at + total;
    std::vector<uint8_t> params;
    while (at < end) {
        const uint8_t code = spdu[at++];
        const size_t n = readLength(at);
        std::vector<uint8_t> value(spdu.begin() + long(at), spdu.begin() + long(at + n));
        at += n;
        // The value grows here, so its length may pass from one octet to three, and the total with
        // it; that is why the total is written last, from the finished parameters.
        if (code == 193)
            value = mmstest::IndefiniteTwin(value);
        params.push_back(code);
        putLength(params, value.size());
        params.insert(params.end(), value.begin(), value.end());
    }
    std::vector<uint8_t> out = {spdu[0]};
    putLength(out, params.size());
    out.insert(out.end(), params.begin(), params.end());
    return out;
}

TEST_F(Responder, IndefiniteLengthsAreTakenLikeTheirDefiniteTwins)
{
    // The process id keeps test processes that run side by side from sharing this scratch file.
    const std::string file = ::testing::TempDir() + "/responder_twin_" + std::to_string(::getpid()) + ".ber";
    // The association: the CONNECT's user data (CP, AARQ, initiate) with
    // indefinite lengths is answered octet for octet as its definite twin.
    const std::vector<uint8_t> connect = Connect("op:secret");
    const std::vector<uint8_t> connectTwin = SessionUserDataTwin(connect);
    // A twin that came out identical would make the comparison below prove nothing.
    ASSERT_GT(connectTwin.size(), connect.size());
    const std::string accepted = Dispatch(connect);
    ASSERT_EQ(accepted.substr(0, 2), "0E") << accepted;
    // The second CONNECT must meet an unassociated responder, as the first one did.
    SetUp();
    EXPECT_EQ(Dispatch(connectTwin), accepted);
    EXPECT_EQ(m_mc->state, 1);

    struct {
        const char* name;
        const char* pdu;
    } table[] = {
        {"identify", "A0 05 02 01 07 82 00"},
        {"status", "A0 06 02 01 08 80 01 00"},
        {"read of unknown variables", "A0 10 02 01 0A A4 0B A1 09 A0 07 30 05 A0 03 80 01 58"},
        {"read of a domain variable", "A0 15 02 01 0B A4 10 A1 0E A0 0C 30 0A A0 08 A1 06 1A 01 44 1A 01 56"},
        {"file open refused", "A0 0D 02 01 09 BF 48 07 A0 03 19 01 66 81 00"},
    };
    // These requests run on the association that the twin CONNECT opened.
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        const std::vector<uint8_t> definite = Data(t.pdu);
        // 01 00 01 00: GIVE TOKENS and DATA TRANSFER, then the BER user data.
        const std::vector<uint8_t> ber(definite.begin() + 4, definite.end());
        const std::vector<uint8_t> twinBer = mmstest::IndefiniteTwin(ber);
        ASSERT_GT(twinBer.size(), ber.size());
        // Both encodings must decode to the same tree. This checks the helper's output before it
        // is used to judge the responder.
        EXPECT_EQ(mmstest::Asn1Tree(twinBer, file), mmstest::Asn1Tree(ber, file));
        std::vector<uint8_t> twin(definite.begin(), definite.begin() + 4);
        twin.insert(twin.end(), twinBer.begin(), twinBer.end());
        const std::string answer = Dispatch(definite);
        // Two empty answers would be equal too, so the definite form must first be seen to get a
        // real one.
        ASSERT_EQ(answer.substr(0, 12), "01 00 01 00 ") << answer;
        EXPECT_EQ(Dispatch(twin), answer);
    }
    // Past the bounds: nesting deeper than the parser follows, an element
    // without its end-of-contents mark.
    std::vector<uint8_t> deep = Bytes("01 00 01 00");
    // Each of the 40 openings gets its closing 00 00 in the next loop, so no end mark is missing
    // and the depth is what is tested.
    for (int i = 0; i < 40; ++i)
        deep.insert(deep.end(), {0x61, 0x80});
    for (int i = 0; i < 40; ++i)
        deep.insert(deep.end(), {0x00, 0x00});
    const std::vector<uint8_t> status = Data("A0 06 02 01 08 80 01 00");
    std::vector<uint8_t> open(status.begin(), status.begin() + 4);
    const std::vector<uint8_t> statusTwin = mmstest::IndefiniteTwin({status.begin() + 4, status.end()});
    // Leaves out the last two octets, the 00 00 that closes the outermost element.
    open.insert(open.end(), statusTwin.begin(), statusTwin.end() - 2);
    // The reply itself is left open; it just must not be the status answer for invoke id 08.
    for (const auto& bad : {deep, open}) {
        const std::string answer = Dispatch(bad);
        EXPECT_EQ(answer.find("A1 0B 02 01 08"), std::string::npos) << answer;
    }
    std::remove(file.c_str());
}

TEST_F(Responder, WrongPasswordIsAborted)
{
    // Covers a password that differs in the case of one letter, a star, an empty password, an
    // empty name with an empty password, and an unknown name with the right password.
    for (const char* login : {"op:secreT", "op:*", "op:", ":", "nobody:secret"}) {
        SetUp();
        std::string a = Dispatch(Connect(login));
        EXPECT_EQ(a.substr(0, 2), "19") << login << ": " << a;
        EXPECT_NE(a.find("11 01 0D"), std::string::npos) << a;
        // An ACSE abort with source 1, the service provider, and diagnostic 5, authentication
        // failure. Unknown names and wrong passwords get the same diagnostic, so the caller can't
        // tell them apart by it.
        EXPECT_NE(a.find("64 06 80 01 01 81 01 05"), std::string::npos) << a;
        EXPECT_EQ(m_mc->state, 0) << login;
    }
    // A mechanism other than the password one.
    std::vector<uint8_t> in = Connect("op:secret");
    // The request is patched as hex text. Five octets take 14 characters, two digits each and four
    // spaces between them; the new text is as long as the old, so no enclosing length has to
    // change.
    std::string hex = Hex(in.data(), in.size());
    size_t p = hex.find("8B 03 52 03 01");
    ASSERT_NE(p, std::string::npos);
    hex.replace(p, 14, "8B 03 52 03 02");
    std::string a = Dispatch(Bytes(hex));
    // Diagnostic 3 stands for a mechanism name that is not recognized.
    EXPECT_NE(a.find("64 06 80 01 01 81 01 03"), std::string::npos) << a;
}

TEST_F(Responder, PresentationContextsAreJudged)
{
    std::vector<uint8_t> in = Connect("op:secret");
    std::string hex = Hex(in.data(), in.size());
    // Only BER is known as transfer syntax: both contexts get another one.
    std::string unknown = hex;
    // Ends because a replaced entry no longer matches the search text.
    for (size_t p; (p = unknown.find("30 04 06 02 51 01")) != std::string::npos;)
        unknown.replace(p, 17, "30 04 06 02 51 02");
    std::string a = Dispatch(Bytes(unknown));
    // 0C is the session REFUSE, in contrast to the ABORT, 19, that a bad login gets.
    ASSERT_EQ(a.substr(0, 2), "0C") << a;
    EXPECT_NE(a.find("32"), std::string::npos);
    // Both contexts come back with result 2, rejected by the provider, and reason 2, transfer
    // syntaxes not supported.
    EXPECT_NE(a.find("A5 10 30 06 80 01 02 82 01 02 30 06 80 01 02 82 01 02"), std::string::npos) << a;
    EXPECT_NE(a.find("8A 01 06"), std::string::npos) << a; // provider reason 6
    EXPECT_EQ(m_mc->state, 0);
    // An unknown abstract syntax for the ACSE context: result 2 reason 1 in its place.
    SetUp();
    // Starts from the untouched hex again, so the abstract syntax is the one thing that differs
    // from a good request.
    std::string abstract = hex;
    size_t p = abstract.find("06 04 52 01 00 01");
    ASSERT_NE(p, std::string::npos);
    abstract.replace(p, 17, "06 04 52 01 00 07");
    a = Dispatch(Bytes(abstract));
    // Without an ACSE context the AARE cannot be wrapped: the user data is refused.
    EXPECT_TRUE(a.substr(0, 2) == "0C" || a.substr(0, 2) == "19") << a;
}

TEST_F(Responder, BarePrefixPathIsOffUnlessEnabled)
{
    // With the path off, the input is rejected as an invalid PDU, without an invoke id. With it
    // on, E8 02 and F0 05 get a bare E0 01, unlike E8 01 further down, behind which the initiate
    // is read.
    struct {
        int allow;
        const char* in;
        const char* out;
    } table[] = {
        {0, "E8 02 A8 00", "A4 03 85 01 01"},
        {0, "E8 01 8B 00", "A4 03 85 01 01"},
        {1, "E8 02 A8 00", "E0 01"},
        {1, "F0 05 A8 00", "E0 01"},
    };
    for (const auto& t : table) {
        SetUp();
        m_mc->allowBarePrefix = t.allow;
        EXPECT_EQ(Dispatch(Bytes(t.in)), t.out) << t.in;
    }
    // A bare initiate on a responder that asks for a password is refused.
    SetUp();
    m_mc->allowBarePrefix = 1;
    // A bare initiate has no ACSE part and so no place for a login. AA, behind the answer's own
    // prefix F0 01, is the initiate error PDU.
    std::string a = Dispatch(Bytes("E8 01 A8 0D 80 02 10 00 81 01 04 82 01 04 83 01 06"));
    EXPECT_EQ(a, "F0 01 AA 05 A0 03 88 01 00") << a;
    // The same connection goes on without SetUp: after the refusal it must still take an initiate
    // once no password is asked for. A9 is the initiate response, and what follows it is not
    // compared.
    m_mc->authMode = 0;
    a = Dispatch(Bytes(
        "E8 01 A8 1B 80 02 10 00 81 01 04 82 01 04 83 01 06 A4 0C 80 01 01 81 03 05 F1 00 82 02 07 80"));
    EXPECT_EQ(a.substr(0, 8), "F0 01 A9") << a;
}

// Inputs a peer may send; none may crash, hang or read outside its buffer.
TEST(MmsRobustness, OddInputs)
{
    std::vector<std::pair<const char*, std::vector<uint8_t>>> table = {
        {"empty", {}},
        {"one octet", Bytes("A1")},
        {"truncated length", Bytes("A1 82 01")},
        {"length beyond the input", Bytes("A1 05 02 01")},
        {"length FFFF", Bytes("A1 82 FF FF 02 01 01")},
        {"indefinite length", Bytes("A1 80 02 01 01 00 00")},
        {"response without service", Bytes("A1 03 02 01 01")},
        {"invoke id too long", Bytes("A1 08 02 06 01 02 03 04 05 06")},
        {"reject without reason", Bytes("A4 00")},
        {"session CONNECT truncated", Bytes("0D 10 05 06 13 01")},
        {"session length FF", Bytes("0D FF FF FF 00")},
        {"data transfer without user data", Bytes("01 00 01 00")},
        {"data transfer with junk", Bytes("01 00 01 00 61 03 30 01 02")},
        {"user data with octet-aligned value", Bytes("01 00 01 00 61 07 30 05 02 01 03 81 00")},
        {"ABORT empty", Bytes("19 00")},
        {"ABORT ACCEPT", Bytes("1A 00")},
        {"PREPARE", Bytes("07 00")},
        {"FINISH without user data", Bytes("09 00")},
        {"odd prefix E0", Bytes("E0 01")},
        {"odd prefix F0 short", Bytes("F0")},
        {"private tag", Bytes("C0 00")},
        {"AARQ empty", Bytes("60 00")},
        {"AARE refused", Bytes("61 05 A2 03 02 01 01")},
        {"RLRE", Bytes("63 00")},
        {"ABRT", Bytes("64 03 80 01 01")},
        {"initiate response junk", Bytes("A9 04 80 02 FF")},
    };
    // Deep nesting inside a read answer.
    std::vector<uint8_t> deep = Bytes("A1 00 02 01 01 A4 00 A1 00");
    // Opens 40 indefinite lengths and closes none of them.
    for (int i = 0; i < 40; ++i)
        deep.insert(deep.end(), {0xA2, 0x80});
    table.push_back({"deep nesting", deep});
    // A read answer with 401 results.
    std::vector<uint8_t> many;
    // 401 results of three octets make 1203, or 04 B3, hence the length form 82 with two octets in
    // each header around them.
    for (int i = 0; i < 401; ++i)
        many.insert(many.end(), {0x85, 0x01, 0x01});
    std::vector<uint8_t> results = {0xA1, 0x82, uint8_t(many.size() >> 8), uint8_t(many.size())};
    results.insert(results.end(), many.begin(), many.end());
    std::vector<uint8_t> read = {0xA4, 0x82, uint8_t(results.size() >> 8), uint8_t(results.size())};
    read.insert(read.end(), results.begin(), results.end());
    std::vector<uint8_t> pdu = {0x02, 0x01, 0x01};
    pdu.insert(pdu.end(), read.begin(), read.end());
    std::vector<uint8_t> answer = {0xA1, 0x82, uint8_t(pdu.size() >> 8), uint8_t(pdu.size())};
    answer.insert(answer.end(), pdu.begin(), pdu.end());
    table.push_back({"401 results", answer});
    // Fix up the nesting case's lengths: definite lengths all the way down.
    {
        std::vector<uint8_t> inner = {0x85, 0x01, 0x01};
        // Each turn adds a header of two octets, so the 3 octets grow to 83 and one length octet
        // still does. The body ends up at 90 octets and is written as 81 5A.
        for (int i = 0; i < 40; ++i) {
            std::vector<uint8_t> w = {0xA2, uint8_t(inner.size())};
            w.insert(w.end(), inner.begin(), inner.end());
            inner = w;
        }
        std::vector<uint8_t> res = {0xA1, uint8_t(inner.size())};
        res.insert(res.end(), inner.begin(), inner.end());
        std::vector<uint8_t> rd = {0xA4, uint8_t(res.size())};
        rd.insert(rd.end(), res.begin(), res.end());
        std::vector<uint8_t> body = {0x02, 0x01, 0x01};
        body.insert(body.end(), rd.begin(), rd.end());
        std::vector<uint8_t> p = {0xA1, 0x81, uint8_t(body.size())};
        p.insert(p.end(), body.begin(), body.end());
        table.push_back({"40 nested structures", p});
    }
    // Rows are found by name in the table above, so a name changed in one place only would drop
    // its check without a failure. Broken or too deeply nested input is rejected as an invalid
    // PDU; the 401 results are well formed and get an error PDU of the resource class for invoke
    // id 1 instead.
    struct {
        const char* name;
        const char* answer;
    } exact[] = {
        {"empty", "A4 03 85 01 01"},
        {"length beyond the input", "A4 03 85 01 01"},
        {"deep nesting", "A4 03 85 01 01"},
        {"40 nested structures", "A4 03 85 01 01"},
        {"401 results", "A2 0A 80 01 01 A2 05 A0 03 83 01 00"},
    };
    MmsResponderTable t = Table();
    // Side 0 is a calling connection without a responder table, side 1 a responder. Each input
    // meets a new connection, so no result depends on an earlier row.
    for (int side = 0; side < 2; ++side) {
        for (const auto& k : table) {
            std::unique_ptr<MmsConnection> mc(new MmsConnection);
            MmsConnectionReset(mc.get());
            if (side == 1) {
                mc->responder = &t;
                mc->authMode = 1;
                mc->localMaxPdu = 8192;
                mc->allowBarePrefix = 1;
            }
            // The input in a buffer of its own size, so a read past it is caught.
            std::unique_ptr<uint8_t[]> in(new uint8_t[k.second.size() + 1]);
            // An empty vector may give a null data pointer, which memcpy must not get even for
            // zero octets.
            if (!k.second.empty())
                std::memcpy(in.get(), k.second.data(), k.second.size());
            std::vector<uint8_t> out(MMS_PDU_BUFFER);
            // The result must be 1 for junk as well, so a bad PDU shows in the answer and not in
            // the return value.
            EXPECT_EQ(MmsDispatchIncoming(mc.get(), in.get(), uint16_t(k.second.size()), out.data(),
                                          uint16_t(out.size())),
                      1)
                << k.first;
            EXPECT_EQ(mc->out.error, 0u) << k.first;
            EXPECT_LE(BerEncodedLength(&mc->out), out.size()) << k.first;
            // Exact answers are compared for the calling side only; the responder has to pass just
            // the general checks above.
            if (side == 0) {
                for (const auto& e : exact) {
                    if (std::strcmp(e.name, k.first) == 0) {
                        EXPECT_EQ(Hex(BerEncodedData(&mc->out), BerEncodedLength(&mc->out)), e.answer)
                            << k.first;
                    }
                }
            }
        }
    }
}

} // namespace
