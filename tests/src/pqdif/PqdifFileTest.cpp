// The PQDIF file layer over the element library: records, order, owners.
#include "src/pqdif/pqdifchannel.h"
#include "src/pqdif/pqdifdatasource.h"
#include "src/pqdif/pqdifmonitorsettings.h"
#include "src/pqdif/pqdifseries.h"
#include "src/pqdif/pqdifwriter.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "PqdifTestSupport.h"
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

using namespace HarlVontar;
using corvane::test::DumpPqdif;
using corvane::test::TDump;
using corvane::test::TempDir;
using corvane::test::TJson;
using Mirel::PQDIFAPI::ToPqdifTimestamp;

namespace {

// Builds one channel definition by position, so the values must stay in the member order of
// TChannelDefn. Only the observation name, the channel name and the phase vary. The trigger method
// put in here comes back from the file as 1 in tagTriggerMethodID. The two times lie half a day
// apart.
TChannelDefn Channel(const std::string& obsName, const std::string& name, uint32_t phase)
{
    return {obsName,
            name,
            phase,
            ID_QM_VOLTAGE,
            ID_QT_WAVEFORM,
            ToPqdifTimestamp(40000.0),
            ToPqdifTimestamp(40000.5),
            ID_TRIGGER_METH_CHANNEL};
}

// The nominal value 230.0 stands last and reaches the file as tagSeriesNominalQuantity, not as one
// of the series values.
const TSeriesDefn Values = {ID_QU_VOLTS, ID_SERIES_VALUE_TYPE_VAL, ID_QC_INSTANTANEOUS,
                            ID_SERIES_METHOD_VALUES, 230.0};
// Three different days, one apart, so that two swapped dates would show. The third comes back as
// day 39002 in tagTimeRemoved; the final 50.0 is the nominal frequency.
const TMonitorSettingsDefn Settings = {ToPqdifTimestamp(39000.0), ToPqdifTimestamp(39001.0),
                                       ToPqdifTimestamp(39002.0), 50.0};

} // namespace

// Builds a file through the owner chain of file, data source, monitor settings, channel and
// series, writes it, and then checks the dump record by record. The inner block ends before the
// dump, so what is checked comes from the disk and not from the objects.
TEST(PqdifFile, DataSourceMonitorSettingsAndThreeChannelsInOneObservation)
{
    TempDir dir;
    std::string path = dir.File("Circuit 1.pqd");
    {
        TPQDIF file(path, ToPqdifTimestamp(40000.75));
        DataSourcePtr_t ds = file.CreateDataSource({VendorGuid, KiteEquipmentGuid, "Recorder 7"});
        MonitorSettingsPtr_t ms = ds->CreateMonitorSettings(Settings);
        // A null observation makes the channel create one of its own, named after the first member
        // of its definition. The next two channels are handed that observation and add an instance
        // to it, which is why the file ends up with a single observation record.
        ChannelPtr_t first = ds->CreateChannel(Channel("Record", "V1", ID_PHASE_AN), ms.get(), nullptr);
        std::vector<ChannelPtr_t> channels;
        channels.push_back(std::move(first));
        channels.push_back(
            ds->CreateChannel(Channel("Record", "V2", ID_PHASE_BN), ms.get(), channels[0]->GetObservation()));
        channels.push_back(
            ds->CreateChannel(Channel("Record", "V3", ID_PHASE_CN), ms.get(), channels[0]->GetObservation()));
        for (size_t i = 0; i < channels.size(); ++i) {
            // The definition index counts within the data source and the instance index within the
            // observation. They agree here only because the three channels share one observation;
            // where each channel has its own, they differ.
            EXPECT_EQ(channels[i]->GetChannelDefnIndex(), static_cast<long>(i));
            EXPECT_EQ(channels[i]->GetChannelInstanceIndex(), static_cast<long>(i));
            // The first number becomes the low trigger and the last one the noise floor. Channel 1
            // thus gets 10.0 + 1 = 11.0, the value looked up in the dump below.
            ChannelMonitorSettingsPtr_t cs =
                ms->CreateChannelSettings(channels[i].get(), {10.0 + i, 20.0, 30.0, 400.0, 0.5});
            EXPECT_EQ(cs->GetSettingIndex(), static_cast<long>(i));
            SeriesPtr_t s = channels[i]->CreateSeries(Values);
            // Values and base quantity both depend on i, so series stored under the wrong channel
            // would be noticed. Channel 2 gets the values 2.0, 2.0, 3.5 and the base 3.0.
            s->AddSeriesData({1.0 * i, 2.0, 3.5}, 1.0 + i);
        }
        // Index 0 belongs to the container, which exists without being asked for; the data source
        // and the monitor settings follow in the order of their creation.
        EXPECT_EQ(ds->GetRecordIndex(), 1);
        EXPECT_EQ(ms->GetRecordIndex(), 2);
        EXPECT_TRUE(file.Write(ID_COMP_ALG_ZLIB, ID_COMP_STYLE_RECORDLEVEL));
    }
    TDump d = DumpPqdif(path);
    ASSERT_TRUE(d.ok) << d.Errors();
    // Container, data source, monitor settings and the one shared observation. This must be an
    // ASSERT, since the lines below read records 0 to 3.
    ASSERT_EQ(d.RecordCount(), 4u);
    EXPECT_EQ(d.Header(0)["type"].Str(), "tagContainer");
    EXPECT_EQ(d.Header(1)["type"].Str(), "tagRecDataSource");
    EXPECT_EQ(d.Header(2)["type"].Str(), "tagRecMonitorSettings");
    EXPECT_EQ(d.Header(3)["type"].Str(), "tagRecObservation");
    const TJson& c = d.Record(0);
    EXPECT_EQ(c.Elem("tagVersionInfo").Nums(), (std::vector<double>{1, 5, 1, 5}));
    EXPECT_EQ(c.Elem("tagFileName")["text"].Str(), path);
    // The numbers behind the two constants handed to Write: 1 for zlib and 2 for compression
    // record by record.
    EXPECT_EQ(c.Elem("tagCompressionAlgorithmID")["value"].Int(), 1);
    EXPECT_EQ(c.Elem("tagCompressionStyleID")["value"].Int(), 2);
    const TJson& ds = d.Record(1);
    EXPECT_EQ(ds.Elem("tagDataSourceTypeID")["name"].Str(), "ID_DS_TYPE_MEASURE");
    EXPECT_EQ(ds.Elem("tagEquipmentID")["value"].Str(), corvane::test::GuidText(KiteEquipmentGuid));
    EXPECT_EQ(ds.Elem("tagNameDS")["text"].Str(), "Recorder 7");
    // The definition passed to CreateDataSource has no serial number, and the element is then left
    // out altogether, not written with a blank text.
    EXPECT_FALSE(ds.HasElem("tagSerialNumberDS"));
    const TJson& defns = ds.Elem("tagChannelDefns");
    ASSERT_EQ(defns["elements"].Size(), 3u);
    // The second argument of Elem picks among elements with the same tag and counts from zero, so
    // 2 means the third channel.
    EXPECT_EQ(defns.Elem("tagOneChannelDefn", 2).Elem("tagChannelName")["text"].Str(), "V3");
    EXPECT_EQ(defns.Elem("tagOneChannelDefn", 2).Elem("tagPhaseID")["value"].Int(), 3);
    const TJson& sd = defns.Elem("tagOneChannelDefn", 1).Elem("tagSeriesDefns").Elem("tagOneSeriesDefn");
    EXPECT_EQ(sd.Elem("tagSeriesNominalQuantity")["value"].Num(), 230.0);
    EXPECT_EQ(sd.Elem("tagQuantityCharacteristicID")["name"].Str(), "ID_QC_INSTANTANEOUS");
    const TJson& ms = d.Record(2);
    // A timestamp is dumped as an array whose first entry is the whole day.
    EXPECT_EQ(ms.Elem("tagTimeRemoved")["value"][0].Int(), 39002);
    EXPECT_EQ(ms.Elem("tagUseCalibration")["value"].Int(), 0);
    EXPECT_EQ(ms.Elem("tagNominalFrequency")["value"].Num(), 50.0);
    const TJson& settings = ms.Elem("tagChannelSettingsArray");
    ASSERT_EQ(settings["elements"].Size(), 3u);
    EXPECT_EQ(settings.Elem("tagOneChannelSetting", 1).Elem("tagTriggerLow")["value"].Num(), 11.0);
    EXPECT_EQ(settings.Elem("tagOneChannelSetting", 2).Elem("tagChannelDefnIdx")["value"].Int(), 2);
    EXPECT_EQ(settings.Elem("tagOneChannelSetting", 2).Elem("tagNoiseFloor")["value"].Num(), 0.5);
    const TJson& obs = d.Record(3);
    EXPECT_EQ(obs.Elem("tagObservationName")["text"].Str(), "Record");
    EXPECT_EQ(obs.Elem("tagTriggerMethodID")["value"].Int(), 1);
    const TJson& insts = obs.Elem("tagChannelInstances");
    ASSERT_EQ(insts["elements"].Size(), 3u);
    // An instance refers to its definition by index. The values are compared along with it, so a
    // right index on the wrong data would fail too.
    for (size_t i = 0; i < 3; ++i) {
        const TJson& inst = insts.Elem("tagOneChannelInst", i);
        EXPECT_EQ(inst.Elem("tagChannelDefnIdx")["value"].Int(), static_cast<long long>(i));
        const TJson& si = inst.Elem("tagSeriesInstances").Elem("tagOneSeriesInstance");
        EXPECT_EQ(si.Elem("tagSeriesValues")["ptype"].Str(), "REAL8");
        EXPECT_EQ(si.Elem("tagSeriesValues").Nums(), (std::vector<double>{1.0 * i, 2.0, 3.5}));
        EXPECT_EQ(si.Elem("tagSeriesBaseQuantity")["value"].Num(), 1.0 + i);
    }
}

// Damages the link from the first record to the second in a sound file and expects the dump to
// fail with a message, yet still to report the record before the bad link.
TEST(PqdifFile, NextLinkOutsideTheFileIsRefusedByBothReaders)
{
    TempDir dir;
    const std::string path = dir.File("whole.pqd");
    {
        TPQDIF file(path, ToPqdifTimestamp(40000.75));
        DataSourcePtr_t ds = file.CreateDataSource({VendorGuid, KiteEquipmentGuid, "Recorder 7"});
        MonitorSettingsPtr_t ms = ds->CreateMonitorSettings(Settings);
        ChannelPtr_t ch = ds->CreateChannel(Channel("Record", "V1", ID_PHASE_AN), ms.get(), nullptr);
        ch->CreateSeries(Values)->AddSeriesData({1.0, 2.0}, 1.0);
        ASSERT_TRUE(file.Write(ID_COMP_ALG_ZLIB, ID_COMP_STYLE_RECORDLEVEL));
    }
    const std::string whole = corvane::test::ReadFile(path);
    // Makes sure that there is room for two headers of 64 bytes, so that byte 40 exists and size -
    // 63 is a positive offset.
    ASSERT_GT(whole.size(), 128u);
    const int32_t size = static_cast<int32_t>(whole.size());
    // The first record's next link (bytes 40 to 43 of its header).
    const struct {
        // The values sit on the borders. A header takes 64 bytes, so the last offset where one
        // fits is size - 64: in a file of 1000 bytes that is 936, and 937 would run one byte past
        // the end. INT32_MAX also catches a check that adds the header length in 32 bits and
        // overflows.
        int32_t next;
        // Searched for as a part of the error text. The first two cases pin the record offset and
        // the link value as well, the others only the ending.
        const char* error;
    } cases[] = {
        {-100, "record at 0: next link -100 outside the file"},
        {-64, "record at 0: next link -64 outside the file"},
        {INT32_MIN, "outside the file"},
        {size, "outside the file"},
        {size - 63, "outside the file"},
        {INT32_MAX, "outside the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next);
        // Each case starts from the intact bytes, so only one link value is wrong at a time.
        std::string bad = whole;
        // Copies the four bytes in the order of the host, which has to match the little-endian
        // order of the file.
        std::memcpy(&bad[40], &c.next, 4);
        const std::string file = dir.File("bad.pqd");
        corvane::test::WriteFile(file, bad);
        TDump d = DumpPqdif(file); // both readers, the same answer
        EXPECT_EQ(d.status, 1) << d.text.substr(0, 300);
        EXPECT_NE(d.Errors().find(c.error), std::string::npos) << d.Errors();
        // Only the container is left: its own content is intact, but nothing after it can be
        // reached.
        EXPECT_EQ(d.RecordCount(), 1u);
    }
}

// Two channels, each with a null observation, give two observation records. A new one goes
// directly behind the monitor settings and pushes the earlier one back, so the file holds them in
// reverse order of creation.
TEST(PqdifFile, ChannelsWithTheirOwnObservationsInsertAfterTheMonitorSettings)
{
    TempDir dir;
    std::string path = dir.File("own.pqd");
    TPQDIF file(path, ToPqdifTimestamp(40000.0));
    DataSourcePtr_t ds = file.CreateDataSource({VendorGuid, WrenEquipmentGuid, "Recorder 7"});
    MonitorSettingsPtr_t ms = ds->CreateMonitorSettings(Settings);
    ChannelPtr_t a = ds->CreateChannel(Channel("first", "V1", ID_PHASE_AN), ms.get(), nullptr);
    ChannelPtr_t b = ds->CreateChannel(Channel("second", "V2", ID_PHASE_BN), ms.get(), nullptr);
    // Container, data source, monitor settings and two observations.
    EXPECT_EQ(file.GetController()->GetRecordCount(), 5);
    // The second observation went to index 3, the first moved on to 4.
    EXPECT_EQ(file.GetController()->GetRecord(3), b->GetObservation()->GetRecord());
    EXPECT_EQ(file.GetController()->GetRecord(4), a->GetObservation()->GetRecord());
    // Definitions are appended to the data source, so they keep the order of creation although the
    // observation records are reversed. The instance index starts again at 0 in each observation.
    EXPECT_EQ(a->GetChannelDefnIndex(), 0);
    EXPECT_EQ(b->GetChannelDefnIndex(), 1);
    EXPECT_EQ(b->GetChannelInstanceIndex(), 0);
    EXPECT_EQ(ms->GetRecordIndex(), 2);
    // No record matches 999, and the lookup reports that by throwing, not by returning a special
    // index.
    EXPECT_THROW(file.GetRecordIndex(999), TPQDIF::record_not_found);
    // Called again to read the text, which EXPECT_THROW does not hand out. That check also covers
    // the case where nothing is thrown, which this block would let pass.
    try {
        file.GetRecordIndex(999);
    } catch (const TPQDIF::record_not_found& e) {
        EXPECT_STREQ(e.what(), "Record not found");
    }
    a->CreateSeries(Values)->AddSeriesData({}, 1.0); // an empty REAL8 element
    // Zero for both algorithm and style writes the records uncompressed.
    EXPECT_TRUE(file.Write(0, 0));
    TDump d = DumpPqdif(path);
    ASSERT_TRUE(d.ok) << d.Errors();
    ASSERT_EQ(d.RecordCount(), 5u);
    EXPECT_EQ(d.Record(3).Elem("tagObservationName")["text"].Str(), "second");
    EXPECT_EQ(d.Record(4).Elem("tagObservationName")["text"].Str(), "first");
    const TJson& v = d.Record(4)
                         .Elem("tagChannelInstances")
                         .Elem("tagOneChannelInst")
                         .Elem("tagSeriesInstances")
                         .Elem("tagOneSeriesInstance")
                         .Elem("tagSeriesValues");
    // An element without values must still be there and keep its type, so that a reader can tell
    // an empty series from a missing one.
    EXPECT_EQ(v["count"].Int(), 0);
    EXPECT_EQ(v["ptype"].Str(), "REAL8");
}

// The settings array belongs to the monitor settings record and is written even when no channel
// has added an entry.
TEST(PqdifFile, NoChannelLeavesAnEmptySettingsArray)
{
    TempDir dir;
    std::string path = dir.File("empty.pqd");
    {
        TPQDIF file(path, ToPqdifTimestamp(40000.0));
        DataSourcePtr_t ds = file.CreateDataSource({VendorGuid, WrenEquipmentGuid, "Recorder 7"});
        MonitorSettingsPtr_t ms = ds->CreateMonitorSettings(Settings);
        file.Write(ID_COMP_ALG_ZLIB, ID_COMP_STYLE_RECORDLEVEL);
    }
    TDump d = DumpPqdif(path);
    ASSERT_TRUE(d.ok) << d.Errors();
    // Container, data source and monitor settings; observations come only with channels.
    ASSERT_EQ(d.RecordCount(), 3u);
    EXPECT_EQ(d.Record(2).Elem("tagChannelSettingsArray")["elements"].Size(), 0u);
}

// A series takes its data once. The second call throws and must leave both the stored values and
// the rest of the file as they were.
TEST(PqdifFile, SeriesSeededTwiceKeepsItsFirstValues)
{
    TempDir dir;
    std::string path = dir.File("twice.pqd");
    TPQDIF file(path, ToPqdifTimestamp(40000.0));
    DataSourcePtr_t ds = file.CreateDataSource({VendorGuid, WrenEquipmentGuid, "Recorder 7"});
    // Monitor settings are optional for a channel, so null is accepted here.
    ChannelPtr_t ch = ds->CreateChannel(Channel("obs", "V1", ID_PHASE_AN), nullptr, nullptr);
    SeriesPtr_t s = ch->CreateSeries(Values);
    s->AddSeriesData({1.0, 2.0}, 1.0);
    try {
        s->AddSeriesData({3.0}, 2.0);
        FAIL() << "no exception";
    } catch (const TSeries::data_already_available& e) {
        EXPECT_STREQ(e.what(), "Adding data failed: Series are already seeded with data");
    }
    // The refused call does not spoil the file, which can still be written.
    EXPECT_TRUE(file.Write(0, 0));
    TDump d = DumpPqdif(path);
    ASSERT_TRUE(d.ok) << d.Errors();
    ASSERT_EQ(d.RecordCount(), 3u); // no monitor settings: the observation follows the data source
    const TJson& series =
        d.Record(2).Elem("tagChannelInstances").Elem("tagOneChannelInst").Elem("tagSeriesInstances");
    // A single entry shows that the second call did not append another series before it threw.
    ASSERT_EQ(series["elements"].Size(), 1u);
    EXPECT_EQ(series.Elem("tagOneSeriesInstance").Elem("tagSeriesValues").Nums(),
              (std::vector<double>{1.0, 2.0}));
}

// The folder does not exist, but creating the file object and its data source still works, as both
// stand outside the try block. Only Write reports the failure.
TEST(PqdifFile, WriteIntoAMissingFolderNamesThePath)
{
    TempDir dir;
    std::string path = dir.File("missing/Circuit 1.pqd");
    TPQDIF file(path, ToPqdifTimestamp(40000.0));
    DataSourcePtr_t ds = file.CreateDataSource({VendorGuid, WrenEquipmentGuid, "Recorder 7"});
    try {
        file.Write(0, 0);
        FAIL() << "no exception";
    } catch (const TPQDIF::write_error& e) {
        // The path is part of the message, so a caller can show which file failed without keeping
        // track of it.
        EXPECT_EQ(std::string(e.what()), "Writing [" + path + "] failed");
    }
}
