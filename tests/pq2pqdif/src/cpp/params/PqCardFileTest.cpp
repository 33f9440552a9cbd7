// The PQ card parameter file: header, physical channels, calculated
// quantities, counts, sensors and the sensor type texts.
#include "tests/pq2pqdif/src/cpp/params/ParamSupport.h"

#include "pq2pqdif/src/cpp/ParaPQLib.h"

#include <cstring>

using namespace paramtest;

namespace {

// Checks the TParamFilePQ reader and its TTypeTextTable against small generated files and tables.
// WriteFixture writes a parameter file and returns the values it should hold; the file is opened
// with OpenRead, handed to the reader, and the records read are compared through ExpectEntry and
// ExpectQuantity. Tests of damaged files compare the kind, number and code that Catch takes from
// the exception. The reader works on a plain pointer to the file, so the file is declared first
// and outlives it.
void ExpectEntry(const jsonlite::Value& e, const PQ_PHYS_CHANNEL& c, const std::string& where)
{
    EXPECT_EQ(e[0].Int(), c.byInputCode) << where;
    EXPECT_EQ(e[1].Int(), c.byInputKind) << where;
    EXPECT_EQ(e[2].Int(), c.byPhase) << where;
    EXPECT_EQ(e[3].Int(), c.byCircuit) << where;
    EXPECT_EQ(e[4].Int(), c.byPhysIndex) << where;
}

// A key missing from the expected JSON throws out of here and ends the test, unlike a differing
// field, which is reported and lets the remaining checks run.
void ExpectQuantity(const jsonlite::Value& e, const PQ_CALC_QUANTITY& q)
{
    const std::string where = "quantity " + std::to_string(e["id"].Int());
    EXPECT_EQ(e["id"].Int(), q.wId) << where;
    EXPECT_EQ(e["code"].Int(), q.byQuantityCode) << where;
    // The length is capped at 16, so a name that fills the field without a terminating zero is
    // still read within bounds.
    EXPECT_EQ(e["name"].Str(), std::string(q.szName, strnlen(q.szName, 16))) << where;
    EXPECT_EQ(e["unit"].Int(), q.byUnit) << where;
    EXPECT_EQ(e["format"].Int(), q.byValueFormat) << where;
    EXPECT_EQ(e["option"].Int(), q.byOption) << where;
    // The JSON number is a double; it is narrowed to float first and compared with gtest's
    // tolerance of 4 units in the last place.
    EXPECT_FLOAT_EQ(static_cast<float>(e["reference"].Num()), q.fReference) << where;
    EXPECT_FLOAT_EQ(static_cast<float>(e["gain"].Num()), q.fGain) << where;
    EXPECT_FLOAT_EQ(static_cast<float>(e["offset"].Num()), q.fOffset) << where;
    // Goes through Num because Int could not hold values above 2147483647.
    EXPECT_EQ(static_cast<DWORD>(e["word"].Num()), q.dwWord38) << where;
    EXPECT_FLOAT_EQ(static_cast<float>(e["low"].Num()), q.fLimitLow) << where;
    EXPECT_FLOAT_EQ(static_cast<float>(e["high"].Num()), q.fLimitHigh) << where;
    EXPECT_EQ(e["variant"].Int(), q.byVariant) << where;
    for (int i = 0; i < 3; ++i)
        ExpectEntry(e["inputs"][static_cast<size_t>(i)], q.aInputs[i], where + " input " + std::to_string(i));
}

TEST(PqCardFile, ReadsEveryPartOfTheFile)
{
    TempDir dir;
    auto exp = WriteFixture(dir, "pqcfg", "pqcfg03.bin", R"({"card": 3, "net": "<", "minmax": 77})");
    auto file = OpenRead(dir.File("pqcfg03.bin"));
    TParamFilePQ pq(file.get(), nullptr);
    // The header takes 88 bytes in the file: in HeaderRefusals a file of 87 bytes is already too
    // short for it. GetHeader copies them here in addition to filling the structure.
    BYTE raw[88];
    const PQ_HEADER& h = pq.GetHeader(raw);
    const auto& eh = exp["header"];
    EXPECT_EQ('A', h.cVersion);
    EXPECT_EQ(eh["config_version"].Int(), h.wConfigVersion);
    EXPECT_EQ(eh["start"][0].Int(), h.byYear);
    EXPECT_EQ(eh["start"][5].Int(), h.bySecond);
    EXPECT_EQ(eh["word10"].Int(), h.wWord10);
    EXPECT_EQ(3, h.byParamSet);
    EXPECT_EQ(eh["board"].Int(), h.byBoard);
    EXPECT_EQ(eh["sampling"].Int(), h.wSamplingRate);
    EXPECT_EQ(eh["word16"].Int(), h.wWord16);
    EXPECT_EQ('<', h.cNetFrequency);
    EXPECT_EQ(eh["byte86"].Int(), h.byByte86);
    EXPECT_EQ(77u, h.dwMinMax);
    EXPECT_EQ(4, raw[87]);
    EXPECT_EQ('A', raw[1]);

    PQ_PHYS_CHANNEL c;
    BYTE rec[10];
    size_t n = 0;
    // Should the reader deliver more records than expected, the index n throws "no index", so the
    // loop cannot run on unnoticed. Too few records show up in the count after it.
    while (pq.GetNextPhysicalChannel(&c, rec)) {
        ExpectEntry(exp["channels"][n], c, "channel " + std::to_string(n));
        EXPECT_EQ(0xA0, rec[5]);
        ++n;
    }
    EXPECT_EQ(exp["channels"].size(), n);
    // Once the list is used up, a further call still returns 0 instead of starting over.
    EXPECT_EQ(0, pq.GetNextPhysicalChannel(&c, nullptr));

    PQ_CALC_QUANTITY q;
    n = 0;
    while (pq.GetNextCalcQuantity(&q, nullptr))
        ExpectQuantity(exp["quantities"][n++], q);
    EXPECT_EQ(2u, n);
    EXPECT_EQ(2, pq.GetOutputSignalCount());
    EXPECT_EQ(3, pq.GetSensorCount());
}

TEST(PqCardFile, AnInputNumberBeyondTheChannelsIsAnEmptyEntry)
{
    TempDir dir;
    WriteFixture(dir, "pqcfg", "pqcfg00.bin");
    auto file = OpenRead(dir.File("pqcfg00.bin"));
    TParamFilePQ pq(file.get(), nullptr);
    PQ_CALC_QUANTITY q;
    // Reading a quantity also resolves its three input numbers to channel entries, which is what
    // the checks below look at.
    ASSERT_EQ(1, pq.GetCalcQuantity(1, &q, nullptr));
    // Inputs 2, 200 and 3: record 3 has no input kind, 200 is no record.
    EXPECT_EQ(2, q.aInputs[0].byPhysIndex);
    EXPECT_EQ(8, q.aInputs[0].byInputCode);
    const PQ_PHYS_CHANNEL none = q.aInputs[1];
    // The bytes are added as non-negative ints, so the sum is 0 only if all four are 0.
    EXPECT_EQ(0, none.byInputCode + none.byInputKind + none.byPhase + none.byCircuit);
    EXPECT_EQ(255, none.byPhysIndex);
    // Unlike number 200, record 3 exists and keeps its input code 9, but without an input kind its
    // index is 255 too.
    EXPECT_EQ(9, q.aInputs[2].byInputCode);
    EXPECT_EQ(255, q.aInputs[2].byPhysIndex);
}

TEST(PqCardFile, MoreThanEighteenChannelsKeepEighteenAndTheCountFollowsAllRecords)
{
    TempDir dir;
    std::string channels;
    for (int i = 0; i < 25; ++i) {
        // Each channel's code is its own position, so the read loop below can tell both order and
        // completeness from the code alone.
        channels += (i ? "," : "") + std::string(R"({"code": )") + std::to_string(i) +
                    R"(, "kind": 1, "phase": 1, "circuit": 2})";
    }
    auto exp = WriteFixture(dir, "pqcfg", "pqcfg00.bin", R"({"channels": [)" + channels + "]}");
    auto file = OpenRead(dir.File("pqcfg00.bin"));
    TParamFilePQ pq(file.get(), nullptr);
    EXPECT_EQ(18, pq.GetPhysChannelCount());
    int n = 0;
    PQ_PHYS_CHANNEL c;
    while (pq.GetNextPhysicalChannel(&c, nullptr))
        EXPECT_EQ(n++, c.byInputCode);
    EXPECT_EQ(18, n);
    // The quantity count follows the 25th channel record. Getting 2 here shows that the reader
    // steps over the seven records it does not keep; stopping after 18 would take channel bytes
    // for the count.
    EXPECT_EQ(2, pq.GetCalcQuantityCount());
    PQ_CALC_QUANTITY q;
    ASSERT_EQ(1, pq.GetCalcQuantity(0, &q, nullptr));
    ExpectQuantity(exp["quantities"][0], q);
    // A start value that differs from the expected 1, so the check fails if GetSensor leaves it
    // alone.
    int value = -5;
    EXPECT_EQ(9, pq.GetSensor(0x0202, &value, nullptr));
    EXPECT_EQ(1, value);
}

// 261 is 0x0105, so a reader that used a single byte of the count would see 1 or 5 records.
TEST(PqCardFile, CountsUseBothBytes)
{
    TempDir dir;
    std::string quantities;
    for (int i = 0; i < 261; ++i)
        quantities += (i ? "," : "") + std::string(R"({"id": )") + std::to_string(i) + R"(, "code": 1})";
    WriteFixture(dir, "pqcfg", "full.bin", R"({"quantities": [)" + quantities + "]}");
    {
        auto file = OpenRead(dir.File("full.bin"));
        TParamFilePQ pq(file.get(), nullptr);
        EXPECT_EQ(261, pq.GetCalcQuantityCount());
        PQ_CALC_QUANTITY q;
        // The last valid index, one below the count; the ids were written equal to the positions.
        ASSERT_EQ(1, pq.GetCalcQuantity(260, &q, nullptr));
        EXPECT_EQ(260, q.wId);
        EXPECT_EQ(3, pq.GetSensorCount());
    }
    // 0x01 0x05 announces 261 records, only 5 are there.
    WriteFixture(
        dir, "pqcfg", "short.bin",
        R"({"calc_count": 261, "quantities": [{"id": 1, "code": 1}, {"id": 2, "code": 1}, {"id": 3, "code": 1},
                     {"id": 4, "code": 1}, {"id": 5, "code": 1}]})");
    // The refusal has to be the same in both modes: kind 1 is the reader's own exception, not the
    // -2 that Catch gives for one thrown by the file.
    for (bool exceptions : {false, true}) {
        auto file = OpenRead(dir.File("short.bin"), exceptions);
        TParamFilePQ pq(file.get(), nullptr);
        PQ_CALC_QUANTITY q;
        Failure f = Catch([&] { pq.GetNextCalcQuantity(&q, nullptr); });
        EXPECT_EQ(1, f.kind);
        EXPECT_EQ(60660, f.number);
        EXPECT_EQ(14, f.code);
    }
}

TEST(PqCardFile, RecordAccessOutsideTheListReadsNothing)
{
    TempDir dir;
    auto exp = WriteFixture(dir, "pqcfg", "pqcfg00.bin");
    auto file = OpenRead(dir.File("pqcfg00.bin"));
    TParamFilePQ pq(file.get(), nullptr);
    PQ_CALC_QUANTITY q;
    // Fills the record with a pattern so that an untouched buffer can be recognised: the two bytes
    // of wId then read 0x5A5A.
    std::memset(&q, 0x5A, sizeof q);
    // The list has two records, so -1 and 2 are the nearest indexes outside it.
    EXPECT_EQ(0, pq.GetCalcQuantity(-1, &q, nullptr));
    EXPECT_EQ(0, pq.GetCalcQuantity(2, &q, nullptr));
    EXPECT_EQ(0x5A5A, q.wId);
    // Random and sequential reads mix.
    BYTE raw[54];
    ASSERT_EQ(1, pq.GetCalcQuantity(1, &q, raw));
    ExpectQuantity(exp["quantities"][1], q);
    EXPECT_EQ(0xEE, raw[24]);
    // Reading record 1 by index does not move the sequential position, so the first sequential
    // read still gives record 0.
    ASSERT_EQ(1, pq.GetNextCalcQuantity(&q, nullptr));
    ExpectQuantity(exp["quantities"][0], q);
}

TEST(PqCardFile, SensorLookup)
{
    TempDir dir;
    WriteFixture(dir, "pqcfg", "pqcfg00.bin");
    auto file = OpenRead(dir.File("pqcfg00.bin"));
    TParamFilePQ pq(file.get(), nullptr);
    int value = 1234;
    std::string text = "unchanged";
    // An unknown id returns -1 and leaves both outputs as they were; otherwise the result is the
    // sensor's type.
    EXPECT_EQ(-1, pq.GetSensor(0x7777, &value, &text));
    EXPECT_EQ(1234, value);
    EXPECT_EQ("unchanged", text);
    // The first of two sensors with one id wins; no text table: empty text.
    EXPECT_EQ(7, pq.GetSensor(0x0101, &value, &text));
    EXPECT_EQ(0, value);
    EXPECT_EQ("", text);
}

TEST(PqCardFile, HeaderRefusals)
{
    struct Case {
        const char* options;
        int kind, number, code;
    } cases[] = {
        {"--set version=B", 2, 60613, 1},
        {"--poke 1=33", 2, 60612, 1},
        {"--cut 87", 1, 60610, 14},
        {"--cut 0", 1, 60610, 14},
    };
    // File exceptions are off, so a short read comes back as the reader's own error. The reader is
    // built outside Catch, which means the refusal has to come from GetHeader and not from the
    // constructor.
    for (const Case& c : cases) {
        TempDir dir;
        WriteFixture(dir, "pqcfg", "pqcfg00.bin", "{}", c.options);
        auto file = OpenRead(dir.File("pqcfg00.bin"), false);
        TParamFilePQ pq(file.get(), nullptr);
        Failure f = Catch([&] { pq.GetHeader(nullptr); });
        EXPECT_EQ(c.kind, f.kind) << c.options;
        EXPECT_EQ(c.number, f.number) << c.options;
        EXPECT_EQ(c.code, f.code) << c.options;
    }
}

TEST(PqCardFile, FileCutAtEachRecordBoundary)
{
    TempDir dir;
    auto exp = WriteFixture(dir, "pqcfg", "whole.bin");
    const auto& o = exp["offsets"];
    struct Cut {
        int at;
        int number;
    };
    // Each cut leaves everything before the offset whole, so the next read finds nothing. The
    // expected number tells how far the reader got: 60610 in the header, 60620 in the channels,
    // 60660 from the quantity count onwards. The last entry keeps the whole file and expects no
    // exception, hence the -1 that Failure starts with.
    std::vector<Cut> cuts = {
        {0, 60610},
        {88, 60620},
        {o["channel_records"][2].Int(), 60620},
        {o["calc_count"].Int(), 60660},
        {o["calc_count"].Int() + 2, 60660},
        {o["calc_records"][1].Int(), 60660},
        {o["signal_count"].Int(), 60660},
        {o["signal_count"].Int() + 2, 60660},
        {o["sensor_count"].Int(), 60660},
        {o["sensor_records"][1].Int(), 60660},
        {o["end"].Int(), -1},
    };
    for (const Cut& c : cuts) {
        WriteFixture(dir, "pqcfg", "cut.bin", "{}", "--cut " + std::to_string(c.at));
        auto file = OpenRead(dir.File("cut.bin"), false);
        TParamFilePQ pq(file.get(), nullptr);
        int value = 0;
        // Sensors are the last section, so this single call makes the reader pass through all the
        // earlier ones and meet the cut wherever it lies.
        Failure f = Catch([&] { pq.GetSensor(0x0202, &value, nullptr); });
        EXPECT_EQ(c.number, f.number) << "cut at " << c.at;
        if (c.number < 0) {
            EXPECT_EQ(1, value);
        }
    }
    // With the file's exceptions on a short read is the file's error.
    WriteFixture(dir, "pqcfg", "cut.bin", "{}", "--cut 120");
    auto file = OpenRead(dir.File("cut.bin"), true);
    TParamFilePQ pq(file.get(), nullptr);
    PQ_CALC_QUANTITY q;
    // 120 lies beyond the 88 header bytes, so the header is read in full and the failure comes
    // later. It arrives as the file's 50103 instead of a number of the reader.
    Failure f = Catch([&] { pq.GetNextCalcQuantity(&q, nullptr); });
    EXPECT_EQ(-2, f.kind);
    EXPECT_EQ(50103, f.number);
}

TEST(PqCardFile, MissingOutputRecordIsAProgrammingError)
{
    TempDir dir;
    WriteFixture(dir, "pqcfg", "pqcfg00.bin");
    auto file = OpenRead(dir.File("pqcfg00.bin"));
    TParamFilePQ pq(file.get(), nullptr);
    // While the trap lives, a failed run-time assertion throws AssertionHit instead of ending the
    // process. Catch does not handle that type, hence the try block below.
    AssertionTrap trap;
    for (int which = 0; which < 2; ++which) {
        try {
            if (which == 0)
                pq.GetNextCalcQuantity(nullptr, nullptr);
            else
                pq.GetCalcQuantity(0, nullptr, nullptr);
            ADD_FAILURE() << "no assertion";
        } catch (const AssertionHit& hit) {
            // The expression is the asserted source text, so renaming that parameter in the reader
            // breaks this check.
            EXPECT_EQ("pDestBuf", hit.expression);
        }
    }
}

TEST(TypeTexts, LookupThroughTheIndex)
{
    TTypeTextTable table;
    std::string text;
    // An empty table answers false; once lines are loaded, an unknown type throws instead, as the
    // cases below show.
    EXPECT_FALSE(table.Lookup(7, text));
    // Covers three line forms: text closed by a further comma, text running to the line end, and a
    // number with no text, which is found but gives an empty string.
    table.LoadLines("7,Frequency sensor,\r\n9,Voltage\r\n12\r\n");
    ASSERT_TRUE(table.Lookup(7, text));
    EXPECT_EQ("Frequency sensor", text);
    ASSERT_TRUE(table.Lookup(9, text));
    EXPECT_EQ("Voltage", text);
    ASSERT_TRUE(table.Lookup(12, text));
    EXPECT_EQ("", text);
    struct Case {
        int type;
        int number;
    } cases[] = {{8, 60711}, {13, 60710}, {-1, 60710}};
    for (const Case& c : cases) {
        Failure f = Catch([&] { table.Lookup(c.type, text); });
        EXPECT_EQ(2, f.kind) << c.type;
        EXPECT_EQ(c.number, f.number) << c.type;
        EXPECT_EQ(23, f.code) << c.type;
    }
}

TEST(TypeTexts, EntriesThatDoNotMatchOrRunTooLong)
{
    TTypeTextTable table;
    const std::string longText(220, 'x');
    // Index: type 1 points at the line of type 2, type 2 at a line too long.
    table.Set({0, 1, 5}, "\n2,B\n2," + longText + "\n");
    std::string text;
    Failure f = Catch([&] { table.Lookup(1, text); });
    EXPECT_EQ(60712, f.number);
    // A line that is too long yields false, whereas the mismatch above throws.
    EXPECT_FALSE(table.Lookup(2, text));
    // A leading number of nine digits reads as no number.
    table.Set({0, 1}, "\n000000001,A\n");
    f = Catch([&] { table.Lookup(1, text); });
    EXPECT_EQ(60712, f.number);
}

TEST(TypeTexts, SensorTextsOfTheReader)
{
    TempDir dir;
    WriteFixture(dir, "pqcfg", "pqcfg00.bin");
    TTypeTextTable table;
    auto file = OpenRead(dir.File("pqcfg00.bin"));
    TParamFilePQ pq(file.get(), &table);
    int value = 0;
    std::string text;
    // A table that is not loaded gives the fallback text.
    EXPECT_EQ(9, pq.GetSensor(0x0202, &value, &text));
    EXPECT_EQ("type   9", text);
    // The reader was given a pointer to the table, so lines loaded after its construction count
    // from the next GetSensor call on. The text of type 9 ends at its second comma, leaving
    // "Current" without "RMS".
    table.LoadLines("7,Frequency sensor,\n9,Current,RMS\n");
    EXPECT_EQ(9, pq.GetSensor(0x0202, &value, &text));
    EXPECT_EQ("Current", text);
    EXPECT_EQ(7, pq.GetSensor(0x0101, &value, &text));
    EXPECT_EQ("Frequency sensor", text);
}

} // namespace
