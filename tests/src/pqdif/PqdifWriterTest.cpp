// The own PQDIF writer, read back through the independent reader.
#include "src/pqdif/Tpqdifwriter.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "PqdifTestSupport.h"
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <dirent.h>
#include <cmath>
#include <csignal>
#include <fstream>

using namespace Mirel::PQDIFAPI;
using corvane::test::DumpPqdif;
using corvane::test::TDump;
using corvane::test::TempDir;
using corvane::test::TJson;

namespace {

// The smallest data source: type, a one-character name, effective time; one
// channel with phase, quantity type and measured quantity; one series with
// value type, units, characteristic and storage method.
void WriteMinimalDataSource(TPqdifWriter& w)
{
    // The Init call has to come before the assignments, because it fills the whole struct with
    // defaults and the fields not named here depend on them.
    PqdifDataSource_t ds;
    InitDataSource(ds);
    ds.DataSourceType = ID_DS_TYPE_MEASURE;
    CopyText(ds.Name, "R");
    ds.Effective = ToPqdifTimestamp(36892.5);
    ASSERT_TRUE(w.CreateDataSource(ds));
    PqdifChannelDefn_t cd;
    InitChannelDefn(cd);
    cd.PhaseId = ID_PHASE_AN;
    cd.QuantityType = ID_QT_VALUELOG;
    cd.QuantityMeasured = ID_QM_VOLTAGE;
    // -2 is neither a valid index nor the -1 that a failed call stores, so the 0 checked below
    // must have come from the writer.
    int32_t ch = -2, s = -2;
    ASSERT_TRUE(w.AddChannelDefinition(cd, ch));
    EXPECT_EQ(ch, 0);
    PqdifSeriesDefn_t sd;
    InitSeriesDefn(sd);
    sd.ValueType = ID_SERIES_VALUE_TYPE_VAL;
    sd.UnitsId = ID_QU_VOLTS;
    sd.Characteristic = ID_QC_RMS;
    sd.StorageMethod = ID_SERIES_METHOD_VALUES;
    ASSERT_TRUE(w.AddSeriesDefinition(sd, ch, s));
    EXPECT_EQ(s, 0);
    // Passing true flags the record as the last one. That is not binding:
    // RecordsAfterOneFlaggedLastStayReachable adds an observation after this helper has run. The
    // ASSERT macros return from the function they stand in, which is why the helper is void.
    ASSERT_TRUE(w.WriteDataSource(true));
}

// Byte offset of an element's data, counted from the start of the record body. Inflated bodies use
// the same offsets, so links can be compared between plain and compressed files.
long long Link(const TJson& e)
{
    return e["link"].Int();
}

// Names of the entries in a folder without "." and "..", used to detect leftover temporary files.
// A folder that cannot be opened gives an empty list, and the order is whatever readdir delivers,
// so sort before comparing more than one name.
std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // With a null d the condition is null at once and readdir is not called. The name is copied
    // into a string because a later readdir may overwrite the entry.
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    if (d)
        ::closedir(d);
    return names;
}

// Series definitions that differ in nothing but their value type, so that a difference between two
// bodies comes from the order of calls and not from the series.
PqdifSeriesDefn_t SeriesDefn(const GUID& valueType)
{
    PqdifSeriesDefn_t sd;
    InitSeriesDefn(sd);
    sd.ValueType = valueType;
    sd.UnitsId = ID_QU_VOLTS;
    sd.Characteristic = ID_QC_RMS;
    sd.StorageMethod = ID_SERIES_METHOD_VALUES;
    return sd;
}

} // namespace

// Pins the exact byte layout of an uncompressed body. Each collection takes 4 bytes plus 28 per
// element, and its subtree follows it depth first, so one changed size shifts the links after it.
TEST(PqdifWriter, MinimalDataSourceBodyLayout)
{
    TempDir dir;
    std::string path = dir.File("plain.pqd");
    {
        TPqdifWriter w(path, 0, 0);
        WriteMinimalDataSource(w);
        w.Close();
    }
    TDump d = DumpPqdif(path, true);
    ASSERT_TRUE(d.ok) << d.Errors() << d.text;
    ASSERT_EQ(d.RecordCount(), 2u);
    const TJson& h = d.Header(1);
    EXPECT_EQ(h["type"].Str(), "tagRecDataSource");
    // The end of the last payload: the series collection at 348 takes 4 + 28 x 4 = 116 bytes,
    // which puts its two GUIDs at 464 and 480, and 480 + 16 = 496.
    EXPECT_EQ(h["body_length"].Int(), 496);
    // body_size counts the stored bytes and body_length the bytes after inflating. Without
    // compression the two agree and the checksum stays 0.
    EXPECT_EQ(h["body_size"].Int(), 496);
    EXPECT_EQ(h["checksum"].Int(), 0);
    EXPECT_EQ(h["next"].Int(), 0);
    EXPECT_EQ(d.Header(0)["next"].Int(), h["offset"].Int());
    const TJson& ds = d.Record(1);
    // The top collection has four elements, so its first payload starts at 4 + 28 x 4 = 116. The
    // GUID of 16 bytes ends at 132. The name "R" with its terminator takes a 4-byte count and 2
    // bytes, padded to 8, and ends at 140. The timestamp of 12 bytes ends at 152.
    EXPECT_EQ(Link(ds.Elem("tagDataSourceTypeID")), 116);
    EXPECT_EQ(Link(ds.Elem("tagNameDS")), 132);
    EXPECT_EQ(Link(ds.Elem("tagEffective")), 140);
    const TJson& defns = ds.Elem("tagChannelDefns");
    EXPECT_EQ(Link(defns), 152);
    const TJson& ch = defns.Elem("tagOneChannelDefn");
    // The channel array has one element and takes 4 + 28 = 32 bytes, so the channel starts at 152
    // + 32 = 184. Its own four elements take 116 bytes, which puts the quantity type at 300.
    EXPECT_EQ(Link(ch), 184);
    EXPECT_EQ(Link(ch.Elem("tagQuantityTypeID")), 300);
    const TJson& sdefns = ch.Elem("tagSeriesDefns");
    EXPECT_EQ(Link(sdefns), 316);
    const TJson& sd = sdefns.Elem("tagOneSeriesDefn");
    EXPECT_EQ(Link(sd), 348);
    EXPECT_EQ(Link(sd.Elem("tagValueTypeID")), 464);
    EXPECT_EQ(Link(sd.Elem("tagQuantityCharacteristicID")), 480);
    EXPECT_EQ(ds.Elem("tagNameDS")["text"].Str(), "R");
    EXPECT_EQ(ds.Elem("tagDataSourceTypeID")["name"].Str(), "ID_DS_TYPE_MEASURE");
    EXPECT_EQ(ch.Elem("tagPhaseID")["value"].Int(), 1);
    // An embedded value sits inside the 28-byte element entry and needs no payload of its own,
    // which is why the phase adds nothing to the offsets above.
    EXPECT_TRUE(ch.Elem("tagPhaseID")["embedded"].b);
}

// Writes the same data source plain and compressed and compares what the reader makes of both.
// Just the stored size and the checksum may tell the two records apart.
TEST(PqdifWriter, CompressedRecordInflatesToThePlainBody)
{
    TempDir dir;
    std::string plain = dir.File("plain.pqd"), packed = dir.File("packed.pqd");
    {
        TPqdifWriter w(plain, 0, 0);
        WriteMinimalDataSource(w);
        w.Close();
        TPqdifWriter z(packed, ID_COMP_STYLE_RECORDLEVEL, ID_COMP_ALG_ZLIB);
        WriteMinimalDataSource(z);
        z.Close();
    }
    TDump p = DumpPqdif(plain, true), c = DumpPqdif(packed, true);
    ASSERT_TRUE(p.ok) << p.Errors();
    ASSERT_TRUE(c.ok) << c.Errors(); // the reader checks the Adler-32 of the stored bytes
    const TJson& h = c.Header(1);
    // The length after inflating must equal the plain body, while the stored size must differ from
    // it. An equal size would mean that nothing was compressed.
    EXPECT_EQ(h["body_length"].Int(), 496);
    EXPECT_NE(h["body_size"].Int(), 496);
    EXPECT_NE(h["checksum"].Int(), 0);
    // The container record keeps a zero checksum even in a compressed file.
    EXPECT_EQ(c.Header(0)["checksum"].Int(), 0);
    // Same body, element by element, link by link.
    std::string pb = p.text.substr(p.text.find("\"type\":\"tagRecDataSource\""));
    std::string cb = c.text.substr(c.text.find("\"type\":\"tagRecDataSource\""));
    // Cutting at "body" drops the header fields, whose sizes and checksum differ by design. If the
    // marker were missing, find would return npos and substr would throw, so two empty strings
    // cannot pass as equal.
    pb = pb.substr(pb.find("\"body\""));
    cb = cb.substr(cb.find("\"body\""));
    EXPECT_EQ(pb, cb);

    const TJson& ct = c.Record(0);
    EXPECT_EQ(ct.Elem("tagVersionInfo").Nums(), (std::vector<double>{1, 0}));
    EXPECT_EQ(ct.Elem("tagCompressionStyleID")["value"].Int(), 2);
    EXPECT_EQ(ct.Elem("tagCompressionAlgorithmID")["value"].Int(), 1);
    EXPECT_EQ(ct.Elem("tagCompressionChecksum")["value"].Int(), 0);
    // The container stores the full path while it is shorter than 64 characters and the bare file
    // name otherwise. The expectation follows both cases because the length of the temporary
    // folder's path depends on the machine.
    EXPECT_EQ(ct.Elem("tagFileName")["text"].Str(), packed.size() < 64 ? packed : std::string("packed.pqd"));
    EXPECT_TRUE(ct.HasElem("tagCreation"));
    EXPECT_TRUE(ct.HasElem("tagCopyright"));
    // Plain files carry no checksum element.
    EXPECT_FALSE(p.Record(0).HasElem("tagCompressionChecksum"));
}

// An observation of many small series around one large one: the plain
// body (small pieces gathered, large ones written at once) is the body the
// compressed file inflates to, value for value.
TEST(PqdifWriter, LargeObservationPlainBodyMatchesTheCompressedOne)
{
    TempDir dir;
    std::string plain = dir.File("plain.pqd"), packed = dir.File("packed.pqd");
    // The small series run from 0 to 49.5 in steps of 0.5, the large one cycles through whole
    // numbers from -400 to 576. Those two ends are searched for in the dump below.
    std::vector<float> small(100), large(20000);
    for (size_t i = 0; i < small.size(); ++i)
        small[i] = static_cast<float>(i) * 0.5f;
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<float>(i % 977) - 400.0f;
    // An ASSERT inside the lambda leaves the lambda and not the test, so it has to return void.
    auto write = [&](const std::string& path, bool compress) {
        TPqdifWriter w(path, compress ? ID_COMP_STYLE_RECORDLEVEL : 0, compress ? ID_COMP_ALG_ZLIB : 0);
        WriteMinimalDataSource(w);
        PqdifObservation_t obs;
        InitObservation(obs);
        CopyText(obs.Name, "Large");
        ASSERT_TRUE(w.CreateObservation(obs));
        for (int c = 0; c < 300; ++c) {
            PqdifChannelInst_t ci;
            InitChannelInst(ci);
            int32_t inst = -1;
            ASSERT_TRUE(w.AddChannelInstance(ci, inst));
            PqdifSeriesInst_t si;
            InitSeriesInst(si);
            si.PhysicalType = ID_PHYS_TYPE_REAL4;
            // The large series sits in the middle, so small pieces are pending when it arrives and
            // more follow it. A wrong flush order around it would show up as shifted or swapped
            // values.
            const std::vector<float>& v = c == 150 ? large : small;
            si.ValueCount = static_cast<int32_t>(v.size());
            si.Values = v.data();
            ASSERT_TRUE(w.AddSeriesInstance(si, inst));
        }
        ASSERT_TRUE(w.WriteObservation(true));
        w.Close();
    };
    write(plain, false);
    write(packed, true);
    TDump p = DumpPqdif(plain, true), c = DumpPqdif(packed, true);
    ASSERT_TRUE(p.ok) << p.Errors();
    ASSERT_TRUE(c.ok) << c.Errors();
    std::string pb = p.text.substr(p.text.find("\"type\":\"tagRecObservation\""));
    std::string cb = c.text.substr(c.text.find("\"type\":\"tagRecObservation\""));
    pb = pb.substr(pb.find("\"body\""));
    cb = cb.substr(cb.find("\"body\""));
    EXPECT_EQ(pb, cb);
    // The values alone take 299 x 400 + 80000 = 199600 bytes, well above this bound of 145536, so
    // the body cannot fit into a 64 KiB buffer even without the large series.
    EXPECT_GT(p.Header(2)["body_length"].Int(), 64 * 1024 + 80000);
    // Comparing the two bodies would also succeed if both had lost their values, so one value from
    // each kind of series has to be present.
    EXPECT_NE(pb.find("-400"), std::string::npos);
    EXPECT_NE(pb.find("49.5"), std::string::npos);
}

// Checks the size of vector payloads: a 4-byte count, then the values, padded to a multiple of 4.
// "abcd" counts 5 with its terminator, so 4 + 5 = 9 becomes 12. Two real8 values give 4 + 16 = 20,
// which shows that there is no padding to 8.
TEST(PqdifWriter, PayloadSizesOfTextsAndVectors)
{
    struct Case {
        const char* name;
        int ptype;
        int count;
        int size;
    };
    const Case cases[] = {
        {"", ID_PHYS_TYPE_CHAR1, 1, 8},
        {"abc", ID_PHYS_TYPE_CHAR1, 4, 8},
        {"abcd", ID_PHYS_TYPE_CHAR1, 5, 12},
        {"real4", ID_PHYS_TYPE_REAL4, 3, 16},
        {"uint1", ID_PHYS_TYPE_UNS_INTEGER1, 5, 12},
        {"real8", ID_PHYS_TYPE_REAL8, 2, 20},
        {"timestamps", ID_PHYS_TYPE_TIMESTAMPPQDIF, 1, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.File("sizes.pqd");
        {
            TPqdifWriter w(path, ID_COMP_STYLE_RECORDLEVEL, ID_COMP_ALG_ZLIB);
            PqdifObservation_t obs;
            InitObservation(obs);
            // Text cases are measured on the observation name, the others on the series values.
            // Each case still writes both, since an observation needs a name and a series here.
            CopyText(obs.Name, c.ptype == ID_PHYS_TYPE_CHAR1 ? c.name : "obs");
            ASSERT_TRUE(w.CreateObservation(obs));
            int32_t inst = -1;
            PqdifChannelInst_t ci;
            InitChannelInst(ci);
            ASSERT_TRUE(w.AddChannelInstance(ci, inst));
            EXPECT_EQ(inst, 0);
            // The same bytes are read as whatever type the case names. The largest case takes 2 x
            // 8 = 16 bytes, so 64 leave room; a new case must stay within that. The first five
            // bytes are the values checked for uint1.
            uint8_t buffer[64] = {1, 2, 3, 4, 5};
            PqdifSeriesInst_t si;
            InitSeriesInst(si);
            si.PhysicalType = c.ptype;
            si.ValueCount = c.count;
            si.Values = buffer;
            ASSERT_TRUE(w.AddSeriesInstance(si, inst));
            ASSERT_TRUE(w.WriteObservation(true));
            w.Close();
        }
        TDump d = DumpPqdif(path, true);
        ASSERT_TRUE(d.ok) << d.Errors();
        const TJson& obs = d.Record(1);
        if (c.ptype == ID_PHYS_TYPE_CHAR1) {
            const TJson& name = obs.Elem("tagObservationName");
            EXPECT_EQ(name["count"].Int(), c.count);
            EXPECT_EQ(name["size"].Int(), c.size);
            EXPECT_EQ(name["text"].Str(), c.name);
        } else {
            const TJson& v = obs.Elem("tagChannelInstances")
                                 .Elem("tagOneChannelInst")
                                 .Elem("tagSeriesInstances")
                                 .Elem("tagOneSeriesInstance")
                                 .Elem("tagSeriesValues");
            EXPECT_EQ(v["count"].Int(), c.count);
            EXPECT_EQ(v["size"].Int(), c.size);
            if (c.ptype == ID_PHYS_TYPE_UNS_INTEGER1) {
                EXPECT_EQ(v.Nums(), (std::vector<double>{1, 2, 3, 4, 5}));
            }
        }
    }
}

// The input is a day count with a fraction. The whole part becomes Day and the fraction times
// 86400 becomes Seconds, so 36892.25 gives day 36892 and 0.25 x 86400 = 21600 seconds.
TEST(PqdifWriter, Timestamps)
{
    struct Case {
        double dateTime;
        uint32_t day;
        double seconds;
    };
    const Case cases[] = {
        {0.0, 0, 0.0},             // 1899-12-30
        {2.0, 2, 0.0},             // 1900-01-01
        {36892.5, 36892, 43200.0}, // 2001-01-01 12:00
        {36892.25, 36892, 21600.0},
        {1.0 + 1.5 / 86400.0, 1, 1.5},
        {-1.0, 0, 0.0}, // before the epoch: clamped
    };
    for (const Case& c : cases) {
        PqdifTimestamp_t ts = ToPqdifTimestamp(c.dateTime);
        uint32_t day = ts.Day; // the record is packed: copy before comparing
        double seconds = ts.Seconds;
        EXPECT_EQ(day, c.day) << c.dateTime;
        // Most fractions of a day have no exact binary form, so a tolerance of one microsecond is
        // allowed here. Noon is checked exactly below because 0.5 is exact.
        EXPECT_NEAR(seconds, c.seconds, 1e-6) << c.dateTime;
    }
    double noon = ToPqdifTimestamp(36892.5).Seconds;
    EXPECT_EQ(noon, 43200.0);
    // Truncated to whole microseconds, never rounded up.
    double t = ToPqdifTimestamp(10.0 + 0.9999999 / 86400.0).Seconds;
    // Rounding to the nearest microsecond would turn 0.9999999 into 1.0 and fail here.
    EXPECT_LE(t, 0.9999999);
    // Shows that t is a whole number of microseconds: scaled by 1e6 it must equal its nearest
    // integer, apart from the last bits of the multiplication.
    EXPECT_DOUBLE_EQ(t * 1e6, std::floor(t * 1e6 + 0.5));
}

// Series may be added to any channel that is already defined, not just the newest one. The body
// must follow the channel structure and not the order of the calls.
TEST(PqdifWriter, SeriesAddedAfterAllChannelsGiveTheSameBody)
{
    TempDir dir;
    auto write = [&](const std::string& path, bool seriesLast) {
        TPqdifWriter w(path, 0, 0);
        PqdifDataSource_t ds;
        InitDataSource(ds);
        ds.DataSourceType = ID_DS_TYPE_MEASURE;
        CopyText(ds.Name, "Recorder 7");
        ds.Effective = ToPqdifTimestamp(30000.0);
        ASSERT_TRUE(w.CreateDataSource(ds));
        PqdifChannelDefn_t cd;
        InitChannelDefn(cd);
        cd.QuantityType = ID_QT_VALUELOG;
        int32_t ch0, ch1, s;
        if (seriesLast) {
            ASSERT_TRUE(w.AddChannelDefinition(cd, ch0));
            ASSERT_TRUE(w.AddChannelDefinition(cd, ch1));
            ASSERT_TRUE(w.AddSeriesDefinition(SeriesDefn(ID_SERIES_VALUE_TYPE_TIME), ch0, s));
            ASSERT_TRUE(w.AddSeriesDefinition(SeriesDefn(ID_SERIES_VALUE_TYPE_TIME), ch1, s));
            ASSERT_TRUE(w.AddSeriesDefinition(SeriesDefn(ID_SERIES_VALUE_TYPE_VAL), ch1, s));
        } else {
            ASSERT_TRUE(w.AddChannelDefinition(cd, ch0));
            ASSERT_TRUE(w.AddSeriesDefinition(SeriesDefn(ID_SERIES_VALUE_TYPE_TIME), ch0, s));
            ASSERT_TRUE(w.AddChannelDefinition(cd, ch1));
            ASSERT_TRUE(w.AddSeriesDefinition(SeriesDefn(ID_SERIES_VALUE_TYPE_TIME), ch1, s));
            ASSERT_TRUE(w.AddSeriesDefinition(SeriesDefn(ID_SERIES_VALUE_TYPE_VAL), ch1, s));
        }
        // The last series added is the second one of ch1 in both branches. Its index is 1 and not
        // 2 because series are counted within their channel.
        EXPECT_EQ(s, 1);
        ASSERT_TRUE(w.WriteDataSource(true));
        w.Close();
    };
    write(dir.File("a.pqd"), false);
    write(dir.File("b.pqd"), true);
    TDump a = DumpPqdif(dir.File("a.pqd"), true), b = DumpPqdif(dir.File("b.pqd"), true);
    ASSERT_TRUE(a.ok) << a.Errors();
    ASSERT_TRUE(b.ok) << b.Errors();
    // The comparison starts at the data source record, since the container before it holds the
    // file name, which differs between the two files.
    std::string ab = a.text.substr(a.text.find("\"type\":\"tagRecDataSource\""));
    std::string bb = b.text.substr(b.text.find("\"type\":\"tagRecDataSource\""));
    EXPECT_EQ(ab, bb);
    // The second channel starts after the whole subtree of the first:
    // channel (4 + 28 x 4 + 16 = 132), its series array (32), its series (148).
    const TJson& defns = b.Record(1).Elem("tagChannelDefns");
    // The series part is 4 + 28 x 4 plus two GUIDs of 16, which makes 148, so the two links lie
    // 312 bytes apart.
    EXPECT_EQ(Link(defns.Elem("tagOneChannelDefn", 1)) - Link(defns.Elem("tagOneChannelDefn", 0)),
              132 + 32 + 148);
}

// Misuse is reported through the return value and not by an exception. A call that fails to add an
// item also sets its index to -1, and the 5 stored beforehand makes that visible.
TEST(PqdifWriter, WrongCallOrderReturnsFalse)
{
    TempDir dir;
    TPqdifWriter w(dir.File("order.pqd"), 0, 0);
    PqdifChannelDefn_t cd;
    InitChannelDefn(cd);
    int32_t n = 5;
    EXPECT_FALSE(w.AddChannelDefinition(cd, n));
    EXPECT_EQ(n, -1);
    n = 5;
    EXPECT_FALSE(w.AddSeriesDefinition(SeriesDefn(ID_SERIES_VALUE_TYPE_VAL), 0, n));
    EXPECT_EQ(n, -1);
    // A record can be written only after its Create call, whatever the flag says.
    EXPECT_FALSE(w.WriteDataSource(false));
    EXPECT_FALSE(w.WriteMonitorSettings(false));
    EXPECT_FALSE(w.WriteObservation(false));
    PqdifChannelSetting_t cs;
    InitChannelSetting(cs);
    EXPECT_FALSE(w.AddChannelSetting(cs));
    PqdifChannelInst_t ci;
    InitChannelInst(ci);
    EXPECT_FALSE(w.AddChannelInstance(ci, n));
    EXPECT_EQ(n, -1);
    PqdifSeriesInst_t si;
    InitSeriesInst(si);
    EXPECT_FALSE(w.AddSeriesInstance(si, 0));

    PqdifDataSource_t ds;
    InitDataSource(ds);
    ASSERT_TRUE(w.CreateDataSource(ds));
    // The first data source has been created but not written, so a second one is refused instead
    // of replacing it.
    EXPECT_FALSE(w.CreateDataSource(ds));
    n = 5;
    EXPECT_FALSE(w.AddSeriesDefinition(SeriesDefn(ID_SERIES_VALUE_TYPE_VAL), 0, n)); // unknown channel
    EXPECT_EQ(n, -1);
    ASSERT_TRUE(w.AddChannelDefinition(cd, n));
    // The first channel has index 0, so 1 is just past the end and -1 below the start. Both bounds
    // are checked.
    EXPECT_FALSE(w.AddSeriesDefinition(SeriesDefn(ID_SERIES_VALUE_TYPE_VAL), 1, n));
    EXPECT_FALSE(w.AddSeriesDefinition(SeriesDefn(ID_SERIES_VALUE_TYPE_VAL), -1, n));
    PqdifMonitorSettings_t ms;
    InitMonitorSettings(ms);
    // Accepted although the data source is still open: the writer tracks one open record of each
    // kind, and a pending one blocks just its own kind.
    ASSERT_TRUE(w.CreateMonitorSettings(ms));
    EXPECT_FALSE(w.CreateMonitorSettings(ms));
    PqdifObservation_t obs;
    InitObservation(obs);
    ASSERT_TRUE(w.CreateObservation(obs));
    EXPECT_FALSE(w.CreateObservation(obs));
    EXPECT_FALSE(w.AddSeriesInstance(si, 0)); // no channel instance yet
    si.ValueCount = 3;                        // values missing
    si.PhysicalType = ID_PHYS_TYPE_REAL4;
    ASSERT_TRUE(w.AddChannelInstance(ci, n));
    // The channel instance is now valid, so the refusal comes from the series itself, which
    // announces three values but has no pointer to them.
    EXPECT_FALSE(w.AddSeriesInstance(si, n));
}

// The last flag is a hint from the caller. The links must follow the real order in the file, or a
// reader would stop after the data source and miss the observation.
TEST(PqdifWriter, RecordsAfterOneFlaggedLastStayReachable)
{
    TempDir dir;
    std::string path = dir.File("chain.pqd");
    {
        TPqdifWriter w(path, ID_COMP_STYLE_RECORDLEVEL, ID_COMP_ALG_ZLIB);
        WriteMinimalDataSource(w); // flagged last
        PqdifObservation_t obs;
        InitObservation(obs);
        CopyText(obs.Name, "after");
        ASSERT_TRUE(w.CreateObservation(obs));
        ASSERT_TRUE(w.WriteObservation(false)); // not flagged, physically last
        w.Close();
    }
    TDump d = DumpPqdif(path);
    ASSERT_TRUE(d.ok) << d.Errors();
    ASSERT_EQ(d.RecordCount(), 3u);
    // The data source was flagged last, yet it has to link to the record that follows it. The
    // observation was not flagged and still ends the chain with 0.
    EXPECT_EQ(d.Header(1)["next"].Int(), d.Header(2)["offset"].Int());
    EXPECT_EQ(d.Header(2)["next"].Int(), 0);
    EXPECT_EQ(d.Record(2).Elem("tagObservationName")["text"].Str(), "after");
}

// Closing without having added a record must still give a valid file, with the container as its
// one record and a next link of 0.
TEST(PqdifWriter, ContainerAloneEndsTheChain)
{
    TempDir dir;
    std::string path = dir.File("empty.pqd");
    {
        TPqdifWriter w(path, 0, 0);
        w.Close();
    }
    TDump d = DumpPqdif(path);
    ASSERT_TRUE(d.ok) << d.Errors();
    ASSERT_EQ(d.RecordCount(), 1u);
    EXPECT_EQ(d.Header(0)["next"].Int(), 0);
    EXPECT_EQ(d.Header(0)["checksum"].Int(), 0);
}

// The constructor itself must throw, so a caller learns of a bad path before it builds any
// records. FAIL is reached if it does not.
TEST(PqdifWriter, MissingFolderCannotBeOpened)
{
    TempDir dir;
    try {
        TPqdifWriter w(dir.File("no/such/folder/x.pqd"), 0, 0);
        FAIL() << "no exception";
    } catch (const pqdifAPI_exception& e) {
        EXPECT_STREQ(e.what(), "can not open pqdif file");
    }
}

// The target is replaced by Close and not by the constructor or a Write call. Destroying the
// writer without Close discards the new data and must also remove its temporary file.
TEST(PqdifWriter, WithoutCloseAnOlderFileStaysIntact)
{
    TempDir dir;
    std::string path = dir.File("Event.pqd");
    corvane::test::WriteFile(path, "older file");
    {
        TPqdifWriter w(path, ID_COMP_STYLE_RECORDLEVEL, ID_COMP_ALG_ZLIB);
        WriteMinimalDataSource(w);
    }
    EXPECT_EQ(corvane::test::ReadFile(path), "older file");
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"Event.pqd"}); // no temporary left
}

// Forces a real write error through the process limit on file size. The failure must reach the
// caller as an exception and leave both the older file and the folder as they were.
TEST(PqdifWriter, WritePastTheFileSizeLimitThrows)
{
    TempDir dir;
    std::string path = dir.File("limit.pqd");
    corvane::test::WriteFile(path, "older file");
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past the limit raises SIGXFSZ, which ends the process by default. Once the signal is
    // ignored, the write call fails with an error that the writer can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowering just the soft limit allows it to be raised again afterwards. Lowering the hard
    // limit could not be undone without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        // No compression here: 2000 equal values take 16000 bytes plain and exceed 4096, but
        // compressed they could fit and no error would occur.
        TPqdifWriter w(path, 0, 0);
        PqdifObservation_t obs;
        InitObservation(obs);
        ASSERT_TRUE(w.CreateObservation(obs));
        int32_t inst;
        PqdifChannelInst_t ci;
        InitChannelInst(ci);
        ASSERT_TRUE(w.AddChannelInstance(ci, inst));
        std::vector<double> values(2000, 1.5);
        PqdifSeriesInst_t si;
        InitSeriesInst(si);
        si.PhysicalType = ID_PHYS_TYPE_REAL8;
        si.ValueCount = static_cast<int32_t>(values.size());
        si.Values = values.data();
        ASSERT_TRUE(w.AddSeriesInstance(si, inst));
        // The result is not checked, because buffered data may fail to reach the disk here or not
        // until Close. An exception from either call counts.
        w.WriteObservation(true);
        w.Close();
    } catch (const pqdifAPI_exception& e) {
        threw = true;
        EXPECT_NE(std::string(e.what()).find("limit.pqd"), std::string::npos) << e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal handler belong to the whole process, so both are put back before the checks
    // below and before other tests run.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(threw);
    EXPECT_EQ(corvane::test::ReadFile(path), "older file");
    // The writer was destroyed while the exception left the try block, so its temporary file must
    // already be gone.
    EXPECT_EQ(FilesIn(dir.Path()).size(), 1u);
}

// Fills in optional items of each record kind and reads them back by tag. A field starting with No
// is an inverted flag: setting it to 0 makes the writer store the matching item, and items left at
// their default stay out of the file.
TEST(PqdifWriter, AllItemsOfEveryRecordAreWritten)
{
    TempDir dir;
    std::string path = dir.File("full.pqd");
    {
        TPqdifWriter w(path, ID_COMP_STYLE_RECORDLEVEL, ID_COMP_ALG_ZLIB);
        PqdifDataSource_t ds;
        InitDataSource(ds);
        ds.DataSourceType = ID_DS_TYPE_MEASURE;
        ds.NoVendor = 0;
        ds.Vendor = HarlVontar::VendorGuid;
        ds.NoEquipment = 0;
        ds.Equipment = HarlVontar::WrenEquipmentGuid;
        ds.NoSerialNumber = 0;
        CopyText(ds.SerialNumber, "1234");
        ds.NoVersion = 0;
        CopyText(ds.Version, "2.1");
        CopyText(ds.Name, "Recorder 7@Circuit 1");
        ds.NoCoordinates = 0;
        ds.Coordinates[0] = 7;
        ds.Coordinates[1] = 9;
        ds.Effective = ToPqdifTimestamp(29221.0);
        ASSERT_TRUE(w.CreateDataSource(ds));
        ASSERT_TRUE(w.WriteDataSource(false));
        PqdifMonitorSettings_t ms;
        InitMonitorSettings(ms);
        ms.NoNominalFrequency = 0;
        ms.NominalFrequency = 50.0;
        ms.UseTransducer = 1;
        ASSERT_TRUE(w.CreateMonitorSettings(ms));
        PqdifChannelSetting_t cs;
        InitChannelSetting(cs);
        cs.ChannelDefnIdx = 2;
        cs.NoTriggerHigh = 0;
        cs.TriggerHigh = 253.0;
        cs.NoTriggerType = 0;
        cs.TriggerType = 0x01000000;
        cs.NoSystemSideRatio = 0;
        cs.SystemSideRatio = 20000.0;
        cs.NoMonitorSideRatio = 0;
        cs.MonitorSideRatio = 100.0;
        ASSERT_TRUE(w.AddChannelSetting(cs));
        ASSERT_TRUE(w.WriteMonitorSettings(false));
        PqdifObservation_t obs;
        InitObservation(obs);
        CopyText(obs.Name, "EventMP#1");
        obs.NoDisturbanceCategory = 0;
        obs.DisturbanceCategory = ID_CATEGORY_STD;
        obs.NoTimeTriggered = 0;
        obs.TimeTriggered = ToPqdifTimestamp(40000.25);
        ASSERT_TRUE(w.CreateObservation(obs));
        PqdifChannelInst_t ci;
        InitChannelInst(ci);
        ci.ChannelDefnIdx = 3;
        ci.NoDuration = 0;
        ci.Duration = 0.12;
        ci.NoTriggerModuleName = 0;
        CopyText(ci.TriggerModuleName, "IEC61000-3-6");
        int32_t inst;
        ASSERT_TRUE(w.AddChannelInstance(ci, inst));
        PqdifSeriesInst_t si;
        InitSeriesInst(si);
        // A shared series stores the indices of another series in place of its own values, so
        // Values stays unset and the call still succeeds. The indices are written as given:
        // channel instance 0 has no series 1 at this point.
        si.Share = 1;
        si.SharedChannelIdx = 0;
        si.SharedSeriesIdx = 1;
        si.NoBaseQuantity = 0;
        si.BaseQuantity = 230.0;
        ASSERT_TRUE(w.AddSeriesInstance(si, inst));
        ASSERT_TRUE(w.WriteObservation(true));
        w.Close();
    }
    TDump d = DumpPqdif(path);
    ASSERT_TRUE(d.ok) << d.Errors();
    ASSERT_EQ(d.RecordCount(), 4u);
    const TJson& ds = d.Record(1);
    EXPECT_EQ(ds.Elem("tagVendorID")["value"].Str(), corvane::test::GuidText(HarlVontar::VendorGuid));
    EXPECT_EQ(ds.Elem("tagSerialNumberDS")["text"].Str(), "1234");
    EXPECT_EQ(ds.Elem("tagVersionDS")["text"].Str(), "2.1");
    EXPECT_EQ(ds.Elem("tagCoordinatesDS").Nums(), (std::vector<double>{7, 9}));
    EXPECT_EQ(ds.Elem("tagEffective")["value"][0].Int(), 29221);
    // A data source without channels still carries its channel array, with no elements in it.
    EXPECT_EQ(ds.Elem("tagChannelDefns")["elements"].Size(), 0u);
    const TJson& ms = d.Record(2);
    EXPECT_EQ(ms.Elem("tagNominalFrequency")["value"].Num(), 50.0);
    EXPECT_EQ(ms.Elem("tagUseTransducer")["value"].Int(), 1);
    const TJson& cs = ms.Elem("tagChannelSettingsArray").Elem("tagOneChannelSetting");
    EXPECT_EQ(cs.Elem("tagChannelDefnIdx")["value"].Int(), 2);
    EXPECT_EQ(cs.Elem("tagTriggerTypeID")["value"].Int(), 0x01000000);
    EXPECT_EQ(cs.Elem("tagTriggerHigh")["value"].Num(), 253.0);
    EXPECT_EQ(cs.Elem("tagXDSystemSideRatio")["value"].Num(), 20000.0);
    // NoTriggerLow was left at its default, so the item must be absent and not stored as zero.
    EXPECT_FALSE(cs.HasElem("tagTriggerLow"));
    const TJson& obs = d.Record(3);
    EXPECT_EQ(obs.Elem("tagDisturbanceCategoryID")["value"].Str(), corvane::test::GuidText(ID_CATEGORY_STD));
    // A timestamp reads back as a pair of day and seconds. The fraction .25 of the input gives
    // 0.25 x 86400 = 21600.
    EXPECT_EQ(obs.Elem("tagTimeTriggered")["value"][1].Num(), 21600.0);
    const TJson& inst = obs.Elem("tagChannelInstances").Elem("tagOneChannelInst");
    // Exact comparison is intended: 0.12 stored in single precision would come back as a different
    // double.
    EXPECT_EQ(inst.Elem("tagCharactDuration")["value"].Num(), 0.12);
    EXPECT_EQ(inst.Elem("tagChanTriggerModuleName")["text"].Str(), "IEC61000-3-6");
    const TJson& si = inst.Elem("tagSeriesInstances").Elem("tagOneSeriesInstance");
    EXPECT_EQ(si.Elem("tagSeriesShareSeriesIdx")["value"].Int(), 1);
    EXPECT_EQ(si.Elem("tagSeriesBaseQuantity")["value"].Num(), 230.0);
    EXPECT_FALSE(si.HasElem("tagSeriesValues"));
}

// Tests the reader and not the writer. The other tests rely on its ok flag, which means something
// only if damaged files are rejected.
TEST(PqdifWriter, DumpersReportDamagedFiles)
{
    TempDir dir;
    std::string path = dir.File("good.pqd");
    {
        TPqdifWriter w(path, ID_COMP_STYLE_RECORDLEVEL, ID_COMP_ALG_ZLIB);
        WriteMinimalDataSource(w);
        PqdifObservation_t obs;
        InitObservation(obs);
        ASSERT_TRUE(w.CreateObservation(obs));
        ASSERT_TRUE(w.WriteObservation(true));
        w.Close();
    }
    const std::string good = corvane::test::ReadFile(path);
    // The undamaged file has to pass first, otherwise the failures below would prove nothing.
    TDump ok = DumpPqdif(path);
    ASSERT_TRUE(ok.ok) << ok.Errors();
    const size_t second = static_cast<size_t>(ok.Header(1)["offset"].Int());
    const size_t last = static_cast<size_t>(ok.Header(2)["offset"].Int());
    struct Case {
        const char* name;
        size_t offset; // byte changed (xor 0x40); npos: cut the file
        size_t cut;
        const char* error;
    };
    // Offsets are relative to a record header of 64 bytes, with the header size at 32, the next
    // link at 40 and the checksum at 44. The body follows at 64, so second + 64 + 10 lies inside
    // the compressed data.
    const Case cases[] = {
        {"signature", second + 3, 0, "bad signature"},
        {"compressed body", second + 64 + 10, 0, ""},
        {"checksum", second + 44, 0, "Adler-32"},
        {"next link", second + 40, 0, "record"},
        {"cut file", std::string::npos, good.size() - 10, "past the end"},
        {"trailing bytes", std::string::npos, good.size() + 4, "not reachable"},
        {"header size", last + 32, 0, "header size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so damage does not add up from one case to the next.
        std::string bad = good;
        // Flipping one bit with xor changes the byte whatever its value was. The resize shortens
        // the file or, for a larger size, appends zero bytes behind the last record.
        if (c.offset != std::string::npos)
            bad[c.offset] = static_cast<char>(bad[c.offset] ^ 0x40);
        else
            bad.resize(c.cut, '\0');
        std::string p = dir.File(std::string("bad-") + c.name + ".pqd");
        corvane::test::WriteFile(p, bad);
        TDump d = DumpPqdif(p);
        EXPECT_FALSE(d.ok);
        EXPECT_NE(d.Errors(), "");
        EXPECT_NE(d.Errors().find(c.error), std::string::npos) << d.Errors();
    }
}
