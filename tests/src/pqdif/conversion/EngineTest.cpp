// The conversion engine over faked device files: file path and folders, the
// directory map, and the PQDIF content read back by the independent reader.
#include "src/pqdif/devpqdifengine.h"
#include "src/pqdif/filepolicy.h"
#include "src/pqdif/orvcircuit.h"

#include "ConversionTestSupport.h"
#include "OrvCommon/PqdifIdentifiers.h"
#include "platform/vcl/IniFile.h"
#include "tests/shared/cpp/com/util/TestSupport.h"
#include "tests/src/pqdif/PqdifTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace HarlVontar;
using corvane::test::DumpPqdif;
using corvane::test::TDump;
using corvane::test::TempDir;
using corvane::test::TFakeConfigurationFile;
using corvane::test::TFakeTemporaryFile;
using corvane::test::TJson;

namespace {

// Runs TDevPQDIFEngine::Process on an in-memory device and checks what it leaves on disk. A test
// fills the device's channel map and circuit list; Process takes circuits until it gets null, and
// each becomes a file at equipment/circuit/time.pqd below the export path plus a line in
// PQDIFPOF.INI. The tests then dump the file and address its records by position: container, data
// source, monitor settings, and observations from index 3 on. Folder names come from SafeName,
// whose result depends on the CORVANE_CODEPAGE variable, so the tests that set it put the old
// value back.
constexpr double kDownload = 39156.6; // 2007-03-15 14:24:00

// The shared helper takes the phase before the name and has no scale. This one swaps the two and
// adds scale and offset, neutral by default so that raw values come out unchanged.
TLocalChannelInfo Entry(uint16_t number, const std::string& name, uint32_t phase, float scale = 1.0f,
                        float offset = 0.0f)
{
    TLocalChannelInfo e = corvane::test::Entry(number, phase, name);
    e.Scale = scale;
    e.Offset = offset;
    return e;
}

// Rounding makes the samples whole numbers, so that x 2 + 1 is exact in a double: sample 1 of 100
// is 6.28, stored as 6 and expected as 13.
std::vector<double> SineSamples(double amplitude, size_t perCycle, size_t count)
{
    return corvane::test::Sine(amplitude, perCycle, count, true);
}

// A device over a fake configuration and temporary file, made the way the
// device-data adapter makes its circuits.
class TFakeDevice : public IDev2PQDIF {
public:
    // One sample every 0.0002 s is 5000 a second, or 100 a cycle at the 50 Hz used below.
    TFakeDevice() : temp(kDownload, 0.0002) {}
    TDevIdentifiers GetIdentifiers() override { return {VendorGuid, WrenEquipmentGuid}; }
    TEquipmentInfo GetEquipmentInfo() override
    {
        TEquipmentInfo e;
        e.NominalFrequency = 50.0f;
        // Read from the same file as the circuits' time, so the equipment's date and the file name
        // agree, also after a test calls SetTime.
        e.TriggerTime = temp.ReadTriggerTime();
        e.Name = equipmentName;
        return e;
    }
    GUID GetQuantityType() override { return ID_QT_WAVEFORM; }
    IDevCircuitPtr_t GetFirstCircuit() override
    {
        // Starting again at circuit 0 lets one device be processed several times, as the test of
        // existing files does.
        m_Next = 0;
        return GetNextCircuit();
    }
    IDevCircuitPtr_t GetNextCircuit() override
    {
        // Null ends the engine's walk; a device without circuits answers it at the first call.
        if (m_Next >= config.GetNbrOfCircuits())
            return nullptr;
        uint32_t n = m_Next++;
        // A fresh policy for each circuit gives them all the same file name, 20070315T1424000.pqd
        // for kDownload. The circuit folders are what keeps the files apart.
        std::string fileName = TDownloadTimePQdifPolicy("pqd", temp.ReadTriggerTime(), 0).GetFileName();
        // The circuit gets the addresses of this device's two files, so the device has to outlive
        // the circuits it hands out.
        return IDevCircuitPtr_t(new TOrvCircuit(&config, &temp, n, config.GetCircuitName(n), fileName,
                                                temp.ReadTriggerTime(), 50, temp.GetTriggerMethodID(), 1));
    }

    TFakeTemporaryFile temp;
    TFakeConfigurationFile config;
    std::string equipmentName = "REC1";

private:
    uint32_t m_Next = 0;
};

// Series 0 of a channel holds its times and series 1 its values. The reference leads into the
// dump, so when the dump is a temporary the numbers have to be taken out in the same expression.
const TJson& SeriesInstance(const TDump& d, size_t record, size_t channel, size_t series)
{
    return d.Record(record)
        .Elem("tagChannelInstances")
        .Elem("tagOneChannelInst", channel)
        .Elem("tagSeriesInstances")
        .Elem("tagOneSeriesInstance", series);
}

std::string ReadMap(const std::string& ini, const std::string& key)
{
    // The fallback text tells an absent key from one with an empty value.
    return TIniFile(ini).ReadString("DIRECTORYMAP", key, "<none>");
}

} // namespace

// Follows one channel with scale 2 and offset 1 into the file and checks each record in turn, down
// to the single samples.
TEST(DevPqdifEngine, OneCircuitBecomesOneFileUnderEquipmentAndCircuitFolders)
{
    TempDir dir;
    TFakeDevice dev;
    dev.temp.channels[1] = SineSamples(100, 100, 300);
    dev.config.circuits.push_back({"Feeder A", {Entry(1, "V1", ID_PHASE_AN, 2.0f, 1.0f)}});
    TDevPQDIFEngine engine;
    engine.Process(&dev, dir.Path(), 0, false);

    const std::string path = dir.Path() + "/REC1/Feeder A/20070315T1424000.pqd";
    ASSERT_TRUE(std::filesystem::exists(path));
    // The map writes the folder relative to the export path and with a backslash, although the
    // path on disk uses slashes.
    EXPECT_EQ(ReadMap(dir.File("PQDIFPOF.INI"), "Feeder A"), "REC1\\Feeder A");

    TDump d = DumpPqdif(path);
    ASSERT_TRUE(d.ok) << d.Errors();
    // Container, data source, monitor settings and one observation. Asserted, since the records
    // are addressed by index from here on.
    ASSERT_EQ(d.RecordCount(), 4u);
    EXPECT_EQ(d.Header(1)["checksum"].Int() != 0, true); // compressed bodies carry their Adler-32
    const TJson& c = d.Record(0);
    EXPECT_EQ(c.Elem("tagFileName")["text"].Str(), path);
    // A time is stored as a day and the seconds of that day: 39156.6 is day 39156 and 0.6 x 86400
    // = 51840 s.
    EXPECT_EQ(c.Elem("tagCreation")["value"][0].Int(), 39156);
    EXPECT_NEAR(c.Elem("tagCreation")["value"][1].Num(), 51840.0, 1e-3);
    EXPECT_EQ(c.Elem("tagCompressionAlgorithmID")["value"].Int(), 1);
    EXPECT_EQ(c.Elem("tagCompressionStyleID")["value"].Int(), 2);

    const TJson& ds = d.Record(1);
    EXPECT_EQ(ds.Elem("tagNameDS")["text"].Str(), "Feeder A");
    EXPECT_EQ(ds.Elem("tagVendorID")["value"].Str(), corvane::test::GuidText(VendorGuid));
    EXPECT_EQ(ds.Elem("tagEquipmentID")["value"].Str(), corvane::test::GuidText(WrenEquipmentGuid));
    const TJson& defn = ds.Elem("tagChannelDefns").Elem("tagOneChannelDefn");
    EXPECT_EQ(defn.Elem("tagChannelName")["text"].Str(), "V1");
    EXPECT_EQ(defn.Elem("tagQuantityTypeID")["name"].Str(), "ID_QT_WAVEFORM");
    const TJson& sdefns = defn.Elem("tagSeriesDefns");
    EXPECT_EQ(sdefns.Elem("tagOneSeriesDefn", 0).Elem("tagQuantityUnitsID")["value"].Int(), 2); // seconds
    EXPECT_EQ(sdefns.Elem("tagOneSeriesDefn", 0).Elem("tagValueTypeID")["name"].Str(),
              "ID_SERIES_VALUE_TYPE_TIME");
    // The series nominal is the peak of the first cycle: 100 x 2 + 1.
    EXPECT_DOUBLE_EQ(sdefns.Elem("tagOneSeriesDefn", 1).Elem("tagSeriesNominalQuantity")["value"].Num(),
                     201.0);

    const TJson& ms = d.Record(2);
    // Installed and removed are fixed days, 2000-01-01 and 2020-12-30, for a record that lies
    // between them; only the effective day follows the record.
    EXPECT_EQ(ms.Elem("tagTimeInstalled")["value"][0].Int(), 36526);
    EXPECT_EQ(ms.Elem("tagTimeRemoved")["value"][0].Int(), 44195);
    EXPECT_EQ(ms.Elem("tagEffective")["value"][0].Int(), 39156);
    EXPECT_EQ(ms.Elem("tagNominalFrequency")["value"].Num(), 50.0);
    EXPECT_EQ(ms.Elem("tagUseTransducer")["value"].Int(), 0);
    EXPECT_EQ(ms.Elem("tagUseCalibration")["value"].Int(), 0);
    const TJson& setting = ms.Elem("tagChannelSettingsArray").Elem("tagOneChannelSetting");
    EXPECT_EQ(setting.Elem("tagFullScale")["value"].Num(), 1.0);
    EXPECT_EQ(setting.Elem("tagTriggerHigh")["value"].Num(), 0.0);

    const TJson& obs = d.Record(3);
    EXPECT_EQ(obs.Elem("tagObservationName")["text"].Str(), "Record");
    EXPECT_EQ(obs.Elem("tagTriggerMethodID")["value"].Int(), 1);
    std::vector<double> times = SeriesInstance(d, 3, 0, 0).Elem("tagSeriesValues").Nums();
    ASSERT_EQ(times.size(), 300u);
    // The times are relative to the trigger, and the fake's offset is 0, so the first sample
    // stands at 0 and the last at 0.0598 s.
    EXPECT_DOUBLE_EQ(times[0], 0.0);
    EXPECT_NEAR(times[299], 299 * 0.0002, 1e-12);
    // The time series has no cycle to measure and carries a base of 1; the value series below
    // carries the root mean square.
    EXPECT_EQ(SeriesInstance(d, 3, 0, 0).Elem("tagSeriesBaseQuantity")["value"].Num(), 1.0);
    std::vector<double> values = SeriesInstance(d, 3, 0, 1).Elem("tagSeriesValues").Nums();
    std::vector<double> raw = SineSamples(100, 100, 300);
    ASSERT_EQ(values.size(), raw.size());
    double sum = 0;
    // The sum is taken over the scaled values of the first 100 samples only, as the base covers
    // one cycle of the three.
    for (size_t k = 0; k < raw.size(); ++k) {
        EXPECT_DOUBLE_EQ(values[k], raw[k] * 2 + 1) << k;
        if (k < 100)
            sum += values[k] * values[k];
    }
    EXPECT_NEAR(SeriesInstance(d, 3, 0, 1).Elem("tagSeriesBaseQuantity")["value"].Num(), std::sqrt(sum / 100),
                1e-9);
}

TEST(DevPqdifEngine, EmptyExportPathWritesUnderTheProgramFolder)
{
    TFakeDevice dev;
    // The process number keeps runs that share the program folder out of each other's output, and
    // makes the folder removed at the end this run's own.
    dev.equipmentName = "conversion-test-" + std::to_string(::getpid());
    dev.temp.channels[1] = {1, 2, 3};
    dev.config.circuits.push_back({"Feeder A", {Entry(1, "V1", ID_PHASE_AN)}});
    const std::string program = ProgramFolder();
    // The checks come before any path is built: the folder is joined without a separator, and the
    // joined path is later removed with all its contents.
    ASSERT_FALSE(program.empty());
    ASSERT_EQ(program.back(), '/');
    EXPECT_EQ(TDevPQDIFEngine::PofFilePath(""), program + "PQDIFPOF.INI");
    TDevPQDIFEngine().Process(&dev, "", 0, false);
    const std::string folder = program + dev.equipmentName;
    EXPECT_TRUE(std::filesystem::exists(folder + "/Feeder A/20070315T1424000.pqd"));
    EXPECT_EQ(ReadMap(program + "PQDIFPOF.INI", "Feeder A"), dev.equipmentName + "\\Feeder A");
    std::filesystem::remove_all(folder);
    // The map belongs to the program folder and may hold other entries, so just this key is taken
    // out again.
    TIniFile(program + "PQDIFPOF.INI").DeleteKey("DIRECTORYMAP", "Feeder A");
}

TEST(DevPqdifEngine, NoCircuitWritesNothingAndNoChannelsGivesThreeRecords)
{
    TempDir dir;
    TFakeDevice none;
    // Without a circuit not even the directory map is made.
    TDevPQDIFEngine().Process(&none, dir.Path(), 0, false);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));

    TFakeDevice empty;
    empty.config.circuits.push_back({"Feeder A", {}});
    // A circuit without channels still gets its file and its map line; only the observation record
    // is absent, which leaves three.
    TDevPQDIFEngine().Process(&empty, dir.Path(), 0, false);
    TDump d = DumpPqdif(dir.Path() + "/REC1/Feeder A/20070315T1424000.pqd");
    ASSERT_TRUE(d.ok) << d.Errors();
    EXPECT_EQ(d.RecordCount(), 3u);
    EXPECT_EQ(ReadMap(dir.File("PQDIFPOF.INI"), "Feeder A"), "REC1\\Feeder A");
}

// With the flag off, all channels share one observation named after the first. With it on, each
// channel gets its own, the last channel first, so record 3 holds channel 3 with its values 3 and
// 6.
TEST(DevPqdifEngine, OneObservationPerChannelStandsInReverseOrder)
{
    for (bool perChannel : {false, true}) {
        // A new folder for each pass: in a shared one the second file would take the next number,
        // and the dump would read the first pass's file.
        TempDir dir;
        TFakeDevice dev;
        for (uint16_t n = 1; n <= 3; ++n)
            dev.temp.channels[n] = {1.0 * n, 2.0 * n};
        ChannelInfoList_t list;
        for (uint16_t n = 1; n <= 3; ++n) {
            list.push_back(Entry(n, "V" + std::to_string(n), ID_PHASE_AN + n - 1));
            list.back().ObservationName = "Obs" + std::to_string(n);
        }
        dev.config.circuits.push_back({"Feeder A", list});
        TDevPQDIFEngine().Process(&dev, dir.Path(), 0, perChannel);
        TDump d = DumpPqdif(dir.Path() + "/REC1/Feeder A/20070315T1424000.pqd");
        ASSERT_TRUE(d.ok) << d.Errors();
        // The flag changes only the observations; the settings list three channels either way.
        EXPECT_EQ(d.Record(2).Elem("tagChannelSettingsArray")["elements"].Size(), 3u);
        if (!perChannel) {
            ASSERT_EQ(d.RecordCount(), 4u);
            EXPECT_EQ(d.Record(3).Elem("tagObservationName")["text"].Str(), "Obs1");
            for (size_t i = 0; i < 3; ++i)
                EXPECT_EQ(d.Record(3)
                              .Elem("tagChannelInstances")
                              .Elem("tagOneChannelInst", i)
                              .Elem("tagChannelDefnIdx")["value"]
                              .Int(),
                          static_cast<long long>(i));
        } else {
            ASSERT_EQ(d.RecordCount(), 6u);
            EXPECT_EQ(d.Record(3).Elem("tagObservationName")["text"].Str(), "Obs3");
            EXPECT_EQ(d.Record(4).Elem("tagObservationName")["text"].Str(), "Obs2");
            EXPECT_EQ(d.Record(5).Elem("tagObservationName")["text"].Str(), "Obs1");
            EXPECT_EQ(SeriesInstance(d, 3, 0, 1).Elem("tagSeriesValues").Nums(), (std::vector<double>{3, 6}));
        }
    }
}

// Two kinds of collision are told apart. A circuit name repeated within one run gets a new folder
// with _2 added, while a file that exists from an earlier run keeps its folder and the new file
// raises the last digit of its name.
TEST(DevPqdifEngine, RepeatedCircuitNamesAndExistingFilesAreKeptApart)
{
    TempDir dir;
    TFakeDevice dev;
    dev.temp.channels[1] = {1, 2};
    dev.temp.channels[2] = {3, 4};
    dev.config.circuits.push_back({"Feeder A", {Entry(1, "V1", ID_PHASE_AN)}});
    dev.config.circuits.push_back({"Feeder A", {Entry(2, "V2", ID_PHASE_AN)}});
    TDevPQDIFEngine().Process(&dev, dir.Path(), 0, false);
    const std::string first = dir.Path() + "/REC1/Feeder A/20070315T1424000.pqd";
    const std::string second = dir.Path() + "/REC1/Feeder A_2/20070315T1424000.pqd";
    // Each file is checked for its own circuit's samples, so a swap or an overwrite would show
    // even though both paths exist.
    EXPECT_EQ(SeriesInstance(DumpPqdif(first), 3, 0, 1).Elem("tagSeriesValues").Nums(),
              (std::vector<double>{1, 2}));
    EXPECT_EQ(SeriesInstance(DumpPqdif(second), 3, 0, 1).Elem("tagSeriesValues").Nums(),
              (std::vector<double>{3, 4}));
    EXPECT_EQ(ReadMap(dir.File("PQDIFPOF.INI"), "Feeder A"), "REC1\\Feeder A");
    // The suffix goes into the map's key as well, or the second circuit would replace the line of
    // the first.
    EXPECT_EQ(ReadMap(dir.File("PQDIFPOF.INI"), "Feeder A_2"), "REC1\\Feeder A_2");

    // The same download converted again: the earlier files stay, the new
    // ones take the naming policy's next numbers.
    dev.temp.channels[1] = {5, 6};
    TDevPQDIFEngine().Process(&dev, dir.Path(), 0, false);
    // The channel now holds 5 and 6, so the old 1 and 2 prove that the first file was not written
    // again.
    EXPECT_EQ(SeriesInstance(DumpPqdif(first), 3, 0, 1).Elem("tagSeriesValues").Nums(),
              (std::vector<double>{1, 2}));
    const std::string again = dir.Path() + "/REC1/Feeder A/20070315T1424001.pqd";
    ASSERT_TRUE(std::filesystem::exists(again));
    EXPECT_EQ(SeriesInstance(DumpPqdif(again), 3, 0, 1).Elem("tagSeriesValues").Nums(),
              (std::vector<double>{5, 6}));
    // A third run goes past both existing numbers and not just past the first.
    TDevPQDIFEngine().Process(&dev, dir.Path(), 0, false);
    EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/REC1/Feeder A/20070315T1424002.pqd"));
}

TEST(DevPqdifEngine, FolderThatCannotBeMadeFailsTheWrite)
{
    TempDir dir;
    // A plain file where a folder is needed stops the creation whatever rights the user has. The
    // stream is a temporary and is closed at the end of this statement.
    std::ofstream(dir.File("blocker")) << "a file, not a folder";
    TFakeDevice dev;
    dev.temp.channels[1] = {1, 2};
    dev.config.circuits.push_back({"Feeder A", {Entry(1, "V1", ID_PHASE_AN)}});
    const std::string expected = dir.Path() + "/blocker/REC1/Feeder A/20070315T1424000.pqd";
    try {
        TDevPQDIFEngine().Process(&dev, dir.File("blocker"), 0, false);
        FAIL() << "no error";
    } catch (const TPQDIF::write_error& e) {
        // The message names the full path of the file, not the folder that could not be made.
        EXPECT_EQ(std::string(e.what()), "Writing [" + expected + "] failed");
    }
}

// The conversion is not undone as a whole: circuit A is complete with file and map line, B fails
// while its samples are read and leaves neither, and C is never reached.
TEST(DevPqdifEngine, FailingChannelLeavesEarlierCircuitsAndNoMapEntry)
{
    TempDir dir;
    TFakeDevice dev;
    dev.temp.channels[1] = {1, 2};
    dev.config.circuits.push_back({"Feeder A", {Entry(1, "V1", ID_PHASE_AN)}});
    dev.config.circuits.push_back({"Feeder B", {Entry(1, "V1", ID_PHASE_AN)}});
    dev.config.circuits.push_back({"Feeder C", {Entry(1, "V1", ID_PHASE_AN)}});
    // HasChannel answers for channel 1, but reading it for circuit B fails.
    struct TFailing : TFakeTemporaryFile {
        TFailing() : TFakeTemporaryFile(kDownload, 0.0002) {}
        int reads = 0;
        HarlVontar::ValueSerie_t GetChannelValues(uint32_t c) override
        {
            // Each circuit has one channel and so one read: the first serves circuit A and the
            // second, for B, throws.
            if (++reads == 2)
                throw FileReadFailed("Reading samples failed");
            return TFakeTemporaryFile::GetChannelValues(c);
        }
    };
    struct TDev : TFakeDevice {
        TFailing failing;
        IDevCircuitPtr_t GetNextCircuit() override
        {
            if (m_N >= config.GetNbrOfCircuits())
                return nullptr;
            uint32_t n = m_N++;
            // Hands the circuit the failing file in place of the device's own temp, which still
            // supplies the equipment's trigger time.
            return IDevCircuitPtr_t(new TOrvCircuit(&config, &failing, n, config.GetCircuitName(n), "x.pqd",
                                                    kDownload, 50, 1, 1));
        }
        IDevCircuitPtr_t GetFirstCircuit() override
        {
            m_N = 0;
            return GetNextCircuit();
        }
        // The base class's counter is private, so this device keeps its own and overrides both
        // calls that use it.
        uint32_t m_N = 0;
    } failDev;
    // The first device only serves to hold the circuits and samples copied here; it is not
    // processed itself.
    failDev.config.circuits = dev.config.circuits;
    failDev.failing.channels = dev.temp.channels;
    EXPECT_THROW(TDevPQDIFEngine().Process(&failDev, dir.Path(), 0, false), IOrvFile::FileReadFailed);
    EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/REC1/Feeder A/x.pqd"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/REC1/Feeder B/x.pqd"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/REC1/Feeder C"));
    EXPECT_EQ(ReadMap(dir.File("PQDIFPOF.INI"), "Feeder B"), "<none>");
    EXPECT_EQ(ReadMap(dir.File("PQDIFPOF.INI"), "Feeder A"), "REC1\\Feeder A");
}

// Separators, colons, brackets, the equals sign and control characters each become an underscore,
// blanks at the ends are cut, and the text stops at a zero byte. The equals sign and the brackets
// have a meaning in the INI map, where the name is a key.
TEST(DevPqdifEngine, DeviceNamesBecomeSafeFolderNames)
{
    struct Case {
        std::string name;
        std::string folder;
    };
    const Case cases[] = {
        {"../x", ".._x"}, {"a/b", "a_b"},          {std::string("A\0junk", 6), "A"},
        {"F=1", "F_1"},   {"  Bay 4 \t", "Bay 4"}, {"C:\\x", "C__x"},
        {"[s]", "_s_"},   {"tab\x01", "tab_"},     {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDevPQDIFEngine::SafeName(c.name), c.folder) << c.name;
    // Names in the request file's code page keep their last letter.
    const char* saved = std::getenv("CORVANE_CODEPAGE");
    // Copied, because the pointer from getenv need not stay valid once setenv changes the
    // variable.
    const std::string before = saved ? saved : "";
    ::setenv("CORVANE_CODEPAGE", "1252", 1);
    EXPECT_EQ(TDevPQDIFEngine::SafeName("Jos\xE9"), "Jos\xC3\xA9");
    EXPECT_EQ(TDevPQDIFEngine::SafeName("Feeder Stra\xDF"), "Feeder Stra\xC3\x9F");
    // A variable that was not set has to be removed again; setting it to an empty text would leave
    // it defined.
    if (saved)
        ::setenv("CORVANE_CODEPAGE", before.c_str(), 1);
    else
        ::unsetenv("CORVANE_CODEPAGE");
    // A name that is only dots would name the folder itself or its parent, so it is refused and
    // not altered. The second case shows that the blanks are cut before this check. In \"../x\"
    // the replaced slash already makes an ordinary name.
    EXPECT_THROW(TDevPQDIFEngine::SafeName(".."), TDevPQDIFEngine::InvalidName);
    EXPECT_THROW(TDevPQDIFEngine::SafeName(" . "), TDevPQDIFEngine::InvalidName);

    TempDir dir;
    TFakeDevice dev;
    // The explicit length of 12 keeps the zero byte and the text after it in the string; a plain
    // literal would end at REC1.
    dev.equipmentName = std::string("REC1\0garbage", 12);
    dev.temp.channels[1] = {1, 2};
    dev.config.circuits.push_back({"../../escape", {Entry(1, "V1", ID_PHASE_AN)}});
    dev.config.circuits.push_back({"F=1", {Entry(1, "V1", ID_PHASE_AN)}});
    TDevPQDIFEngine().Process(&dev, dir.Path(), 0, false);
    EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/REC1/.._.._escape/20070315T1424000.pqd"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/REC1/F_1/20070315T1424000.pqd"));
    // The key is the cleaned name as well: F=1 as a key would be read as key F with value 1.
    EXPECT_EQ(ReadMap(dir.File("PQDIFPOF.INI"), "F_1"), "REC1\\F_1");

    TFakeDevice dots;
    dots.temp.channels[1] = {1};
    dots.config.circuits.push_back({"..", {Entry(1, "V1", ID_PHASE_AN)}});
    // The refusal comes out of Process itself, so the caller sees the exception and not a skipped
    // circuit.
    EXPECT_THROW(TDevPQDIFEngine().Process(&dots, dir.Path(), 0, false), TDevPQDIFEngine::InvalidName);
}

// A device or circuit name with a '\\' after a character of UTF-8 ("Á\\..")
// or of a double-byte code page names one folder inside the export path
// under every code page; nothing is written beside it.
TEST(DevPqdifEngine, NamesStayInsideTheExportPathUnderEveryCodePage)
{
    const char* saved = std::getenv("CORVANE_CODEPAGE");
    const std::string before = saved ? saved : "";
    const std::string a = "\xC3\x81"; // "Á"
    // Each row gives the names as the device sends them and the folders expected for them. In the
    // last row the two bytes that are no character of that page become a single underscore, not
    // one for each byte.
    struct Case {
        const char* codePage;
        std::string device, circuit;
        std::string deviceFolder, circuitFolder;
    } cases[] = {
        {"932", a + "\\..", a + "\\..\\..", a + "_..", a + "_.._.."},
        {"936", a + "\\..", "[" + a + "]", a + "_..", "_" + a + "_"},
        {"949", a + "\\..", a + "/..", a + "_..", a + "_.."},
        {"950", a + "\\..", a + ":x", a + "_..", a + "_x"},
        {"1252", a + "\\..", a + "\\..", a + "_..", a + "_.."},
        {"65001", a + "\\..", a + "\\..", a + "_..", a + "_.."},
        // Pairs of the page: "\x95\x5C" is one character of 932, none of 949.
        {"932", "\x95\x5C..", "\x95\x5C", "\xE8\xA1\xA8..", "\xE8\xA1\xA8"},
        {"949", "\x95\x5C..", "x\x95\x5C", "_..", "x_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " " + ::testing::PrintToString(c.device));
        ::setenv("CORVANE_CODEPAGE", c.codePage, 1);
        TempDir dir;
        // The export folder lies one level down, so that output which climbed out of it would land
        // in the test's own folder, where the listing below finds it.
        const std::string exportPath = dir.Path() + "/export";
        std::filesystem::create_directory(exportPath);
        TFakeDevice dev;
        dev.equipmentName = c.device;
        dev.temp.channels[1] = {1, 2, 3};
        dev.config.circuits.push_back({c.circuit, {Entry(1, "V1", ID_PHASE_AN)}});
        TDevPQDIFEngine().Process(&dev, exportPath, 0, false);
        EXPECT_TRUE(std::filesystem::exists(exportPath + "/" + c.deviceFolder + "/" + c.circuitFolder +
                                            "/20070315T1424000.pqd"));
        // Only the export folder in the test's folder; in the export folder
        // the device's folder and the map.
        std::vector<std::string> top, inside;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
            top.push_back(e.path().filename().string());
        for (const auto& e : std::filesystem::directory_iterator(exportPath))
            inside.push_back(e.path().filename().string());
        // A directory is listed in no set order. Sorted, the map comes first, as its P is below
        // the first byte of each device folder in the table.
        std::sort(inside.begin(), inside.end());
        // One entry is expected here, so this list needs no sorting.
        EXPECT_EQ(top, std::vector<std::string>{"export"});
        EXPECT_EQ(inside, (std::vector<std::string>{"PQDIFPOF.INI", c.deviceFolder}));
    }
    if (saved)
        ::setenv("CORVANE_CODEPAGE", before.c_str(), 1);
    else
        ::unsetenv("CORVANE_CODEPAGE");
}

TEST(DevPqdifEngine, TimestampsAndRemovalDate)
{
    TDevPQDIFEngine engine;
    // Copies: the timestamp record is packed.
    const uint32_t day2 = engine.ToTimestamp(2.0).Day, day3 = engine.ToTimestamp(36526.75).Day;
    const double seconds2 = engine.ToTimestamp(2.0).Seconds, seconds3 = engine.ToTimestamp(36526.75).Seconds;
    EXPECT_EQ(day2, 2u);
    EXPECT_EQ(seconds2, 0.0);
    EXPECT_EQ(day3, 36526u);
    // Three quarters of a day are 0.75 x 86400 = 64800 s.
    EXPECT_EQ(seconds3, 64800.0);

    // A record after the fixed removal day is removed the day after it.
    TempDir dir;
    TFakeDevice dev;
    // Day 45000.25 is 2023-03-15 06:00, later than the fixed removal day 44195.
    dev.temp.SetTime(45000.25, 0.0002);
    dev.temp.channels[1] = {1};
    dev.config.circuits.push_back({"Late", {Entry(1, "V1", ID_PHASE_AN)}});
    TDevPQDIFEngine().Process(&dev, dir.Path(), 0, false);
    TDump d = DumpPqdif(dir.Path() + "/REC1/Late/20230315T0600000.pqd");
    ASSERT_TRUE(d.ok) << d.Errors();
    // The removal is day 45001 at 0 s: the next whole day, not 24 hours after the record's 06:00.
    // The installation day stays fixed.
    EXPECT_EQ(d.Record(2).Elem("tagTimeRemoved")["value"][0].Int(), 45001);
    EXPECT_EQ(d.Record(2).Elem("tagTimeRemoved")["value"][1].Num(), 0.0);
    EXPECT_EQ(d.Record(2).Elem("tagTimeInstalled")["value"][0].Int(), 36526);
}
