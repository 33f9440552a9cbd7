/*
 * Feeds hand-built InformationReport PDUs to the client's dispatcher and compares the callbacks it
 * makes, then checks the bytes of a journal read request and the argument checks of the journal
 * calls. Report wraps a list description and its items in BER, Dispatch hands the PDU to the
 * runner's connection, and the hooks installed by SetUp turn their arguments into lines of
 * g_Calls, which the tests compare in order.
 */
#include "src/mms/MmsClient.h"
#include "src/mms/MmsPdu.h"
#include "src/mms/tool/MmsRunner.h"

#include "MmsTestSupport.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using mmstest::Bytes;

namespace {

// Lives at namespace scope because the hooks capture nothing and so can't reach the fixture.
std::vector<std::string> g_Calls;

std::string Value(const BerCoder* v)
{
    std::string t;
    MmsDataText(v, &t);
    return t;
}

// An unconfirmed InformationReport: the list or variable names, then the items.
std::vector<uint8_t> Report(const std::string& listDesc, const std::string& items)
{
    // Puts a tag and a BER length before the content. Under 128 octets the length is one octet;
    // from there on 82 announces two octets, high one first, so 200 octets of content start with
    // the tag and 82 00 C8.
    auto wrap = [](uint8_t tag, const std::vector<uint8_t>& c) {
        std::vector<uint8_t> v;
        v.reserve(c.size() + 4);
        v.push_back(tag);
        if (c.size() >= 128) {
            v.push_back(0x82);
            v.push_back(uint8_t(c.size() >> 8));
        }
        v.push_back(uint8_t(c.size()));
        for (uint8_t b : c)
            v.push_back(b);
        return v;
    };
    std::vector<uint8_t> body = Bytes(listDesc);
    std::vector<uint8_t> results = wrap(0xA0, Bytes(items));
    body.insert(body.end(), results.begin(), results.end());
    // Built from the inside out: the inner A0 selects the information report service and A3 marks
    // the unconfirmed PDU.
    return wrap(0xA3, wrap(0xA0, body));
}

class Reports : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_Calls.clear();
        ASSERT_TRUE(m_runner.Open(1));
        TMmsClientContext& ctx = m_runner.Context();
        // Each hook writes a line of a different form, so a report delivered through the wrong one
        // fails the comparison even when name and value agree.
        ctx.onReportAccessResult = [](TMmsAssociation*, const char* name, int i, const BerCoder* v, void*) {
            g_Calls.push_back("plain " + std::string(name) + " " + std::to_string(i) + " " + Value(v));
        };
        ctx.onReportListEntry = [](TMmsAssociation*, const char* name, int i, const BerCoder* v, void*) {
            g_Calls.push_back("entry " + std::string(name) + " " + std::to_string(i) + " " + Value(v));
        };
        ctx.onReportEntry = [](const TMmsReport* r, int member, const BerCoder* v, const BerCoder* reason,
                               void*) {
            g_Calls.push_back(std::string(r->reportId) + " seq " + std::to_string(r->sequence) + " ds " +
                              r->dataSet + " member " + std::to_string(member) + " " + Value(v) +
                              (reason ? " reason" : ""));
        };
        ctx.onReportEntryEx = [](const TMmsReport*, const char* ref, const BerCoder* v, const BerCoder*,
                                 void*) { g_Calls.push_back(std::string("ref ") + ref + " " + Value(v)); };
        ctx.onReportInclusion = [](const TMmsReport* r, int member, const BerCoder* v, void*) {
            g_Calls.push_back(std::string(r->reportId) + " inclusion " + std::to_string(member) + " " +
                              Value(v));
        };
    }
    void Dispatch(const std::vector<uint8_t>& pdu)
    {
        std::vector<uint8_t> out(MMS_PDU_BUFFER);
        MmsDispatchIncoming(&m_runner.Machine(), pdu.data(), uint16_t(pdu.size()), out.data(),
                            uint16_t(out.size()));
        // An unconfirmed PDU has no invoke id to answer to, so the output must stay empty for
        // dropped reports as well.
        EXPECT_EQ(BerEncodedLength(&m_runner.Machine().out), 0) << "a report is never answered";
    }
    TMmsRunner m_runner;
};

// The optional fields stand between the report id and the inclusion string 03 F8, which marks five
// of five members. All values come first and all reasons after them, not in pairs.
TEST_F(Reports, FullFormWithReasons)
{
    // Option bits 1 (sequence), 2 (time), 3 (reason), 4 (data set); five members.
    Dispatch(Report("A1 05 80 03 52 50 54",
                    "8A 04 72 70 74 31  84 03 06 78 00  86 01 05  8C 06 00 00 03 E8 00 10  8A 02 64 73"
                    "  84 02 03 F8  85 01 01 85 01 02 85 01 03 85 01 04 85 01 05"
                    "  84 02 02 40 84 02 02 40 84 02 02 40 84 02 02 40 84 02 02 40"));
    ASSERT_EQ(g_Calls.size(), 5u);
    EXPECT_EQ(g_Calls[0], "rpt1 seq 5 ds ds member 0 1 reason");
    EXPECT_EQ(g_Calls[4], "rpt1 seq 5 ds ds member 4 5 reason");
}

TEST_F(Reports, ShapesAndDrops)
{
    // In the short form, inclusion 04 90 holds the four bits 1001, so members 0 and 3 are
    // included. Four values for two members make two each, and the hook gets the first of each
    // pair, 10 and 12. In the references row, option string 06 04 00 sets bit 5, and one reference
    // per included member precedes the values.
    struct {
        const char* name;
        std::string listDesc, items;
        // Empty means that the report is dropped whole. Three items can't be shared out evenly
        // between two members, and one reason with tag 85 in place of 84 costs both members their
        // call, though the other reason is good.
        std::vector<std::string> calls;
    } table[] = {
        {"short form",
         "A1 0A 80 08 52 50 54 36 31 38 35 30",
         "8A 01 72  84 03 06 00 00  84 02 04 90  85 01 0A 85 01 0B 85 01 0C 85 01 0D",
         {"r inclusion 0 10", "r inclusion 3 12"}},
        {"references",
         "A1 05 80 03 52 50 54",
         "8A 01 72  84 03 06 04 00  84 02 06 C0  8A 01 61 8A 01 62  85 01 01 85 01 02",
         {"ref a 1", "ref b 2"}},
        {"count that does not divide",
         "A1 05 80 03 52 50 54",
         "8A 01 72  84 03 06 10 00  84 02 06 C0  85 01 01 85 01 02 85 01 03",
         {}},
        {"reason of the wrong tag",
         "A1 05 80 03 52 50 54",
         "8A 01 72  84 03 06 10 00  84 02 06 C0  85 01 01 85 01 02  85 01 00 84 02 02 40",
         {}},
        {"two items only", "A1 05 80 03 52 50 54", "8A 01 72  84 03 06 00 00", {}},
        {"plain named list", "A1 04 80 02 4C 31", "85 01 07 8A 02 68 69", {"plain L1 0 7", "plain L1 1 hi"}},
        {"plain variables",
         "A0 14 30 08 A0 06 80 04 56 61 72 41 30 08 A0 06 80 04 56 61 72 42",
         "85 01 07 85 01 08",
         {"entry VarA 0 7", "entry VarB 1 8"}},
    };
    for (const auto& t : table) {
        g_Calls.clear();
        Dispatch(Report(t.listDesc, t.items));
        EXPECT_EQ(g_Calls, t.calls) << t.name;
    }
}

} // namespace

namespace {

TEST(MmsJournal, ReadJournalRequestAndItsRefusals)
{
    std::unique_ptr<MmsConnection> mc(new MmsConnection);
    MmsConnectionReset(mc.get());
    mc->stackMode = 0;
    TObjectName j{};
    std::strcpy(j.item, "J");
    TMmsRequestItem start{}, stop{}, after{};
    start.entry[0] = 1;
    start.entry[1] = 2;
    start.entryLength = 2;
    stop.number = 5;
    after.time = TMmsBTime{1000, 16};
    after.entry[0] = 9;
    after.entryLength = 1;
    const char* vars[] = {"v"};
    uint8_t buf[512];
    BerCoder c;
    BerInitEncoder(&c, buf, sizeof(buf));
    // The range starts at an entry and not at a time, so A1 holds 81 with 01 02. A2 holds the
    // count 5, A4 the variable name, and A5 the time and entry to start after, where 1000 and 16
    // appear as 00 00 03 E8 and 00 10.
    ASSERT_GT(EncodeReadJournalRequest(mc.get(), &c, 1, &j, &start, &stop, &after, vars, 1), 0);
    EXPECT_EQ(mmstest::Hex(BerEncodedData(&c), BerEncodedLength(&c)),
              "A0 28 02 01 01 BF 41 22 A0 03 80 01 4A A1 04 81 02 01 02 A2 03 81 01 05 A4 03 1A 01 76 "
              "A5 0B 80 06 00 00 03 E8 00 10 81 01 09");

    TMmsRunner runner;
    ASSERT_TRUE(runner.Open(1));
    TMmsAssociation* a = runner.NewAssociation();
    a->connection = &runner.Machine();
    TMmsBTime t{0, 1};
    const uint8_t e[2] = {1, 2};
    // The rows share one association without a transport, so a parameter error shows that the
    // arguments are judged first. Start time and start entry exclude each other, as do end time
    // and count.
    struct {
        const char* name;
        const TObjectName* journal;
        const TMmsBTime* st;
        const uint8_t* se;
        const TMmsBTime* et;
        uint32_t n;
        int result;
    } table[] = {
        {"no journal", nullptr, &t, nullptr, nullptr, 0, MMS_E_PARAMETER},
        {"start time and entry", &j, &t, e, nullptr, 0, MMS_E_PARAMETER},
        {"end time and count", &j, nullptr, nullptr, &t, 3, MMS_E_PARAMETER},
        {"valid, no transport", &j, &t, nullptr, nullptr, 3, MMS_E_NO_TRANSPORT},
    };
    for (const auto& k : table) {
        EXPECT_EQ(MmsReadJournal(a, k.journal, k.st, k.se, k.se ? 2 : 0, k.et, k.n, nullptr, nullptr, 0,
                                 nullptr, 0, nullptr, nullptr, 1000),
                  k.result)
            << k.name;
    }
    EXPECT_EQ(MmsInitializeJournal(a, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 1000), MMS_E_PARAMETER);
    EXPECT_EQ(MmsReportJournalStatus(a, nullptr, nullptr, nullptr, 1000), MMS_E_PARAMETER);
    EXPECT_EQ(MmsWriteJournal(a, nullptr, "x", nullptr, nullptr, 1000), MMS_E_PARAMETER);
}

} // namespace
