// The PQ transfer over whole fixture downloads (parameter files and
// periodic file of tools/pq_fixtures.py), with a fake link thread; the
// PQDIF files are read back by the independent reader.
#include "src/cpp/pq/Pq_to_Pqdif.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Trace.h"
#include "platform/win32/Path.h"
#include "src/cpp/shell/MainWindowServices.h"
#include "tests/shared/cpp/com/util/TestSupport.h"
#include "tests/src/pqdif/PqdifTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

using corvane::test::DumpPqdif;
using corvane::test::RunCommand;
using corvane::test::TDump;
using corvane::test::TempDir;

namespace {

// The link thread as the transfer sees it: messages and results kept.
class TFakeLink : public IPqLinkThread {
public:
    void DisplayMessage(uint16_t displayClass, const std::string& text) override
    {
        messages.push_back(std::to_string(displayClass) + ":" + text);
    }
    void LogException(const EAException& e, bool whole) override
    {
        const EOrv32Exception* o = dynamic_cast<const EOrv32Exception*>(&e);
        results.push_back(o != nullptr ? o->GetNumber() : -1);
        texts.push_back(e.Message + " / " + e.GetDetail());
        EXPECT_FALSE(whole);
    }
    uint16_t GetOrvNumber() override { return number; }
    int GetOrvType() override { return type; }
    TDiskSpace* GetDiskSpace() override { return nullptr; }

    int type = ORV_TYPE_WREN;
    uint16_t number = 7;
    std::vector<std::string> messages;
    std::vector<int> results;
    std::vector<std::string> texts;
};

// A Wren card: circuit 1 with three voltage inputs and a current input,
// circuit 2 with one voltage input.  The voltage RMS of circuit 1 (input 0)
// gives its nominal: reference x gain + offset = 230 x 400 = 92000 (or 0).
const char* const kCard =
    "{\"sampling\":4000,\"minmax\":0,\"board\":0,"
    "\"channels\":[{\"code\":0,\"kind\":3,\"phase\":1,\"circuit\":1},{\"code\":1,\"kind\":1,\"phase\":2,"
    "\"circuit\":1},{\"code\":2,\"kind\":1,\"phase\":3,\"circuit\":1},{\"code\":8,\"kind\":2,\"phase\":1,"
    "\"circuit\":1},{\"code\":16,\"kind\":1,\"phase\":1,\"circuit\":2}],"
    "\"quantities\":[{\"id\":1,\"code\":1,\"inputs\":[0,255,255],\"unit\":6,\"reference\":%REF%,"
    "\"gain\":400.0,\"offset\":0.0},%HARM%{\"id\":2,\"code\":2,\"inputs\":[0,255,255],\"unit\":15,"
    "\"format\":0,\"gain\":1.0,\"offset\":0.0},"
    "{\"id\":7,\"code\":1,\"inputs\":[3,255,255],\"unit\":7},"
    "{\"id\":8,\"code\":1,\"inputs\":[4,255,255],\"unit\":6,\"gain\":2.0,\"offset\":0.0}]}";
// A voltage harmonic refers to the RMS reference of its input.
const char* const kHarmonic = "{\"id\":3,\"code\":3,\"inputs\":[0,255,255],\"unit\":6},";
// Two days: 2000-01-02 and 2000-01-03.
const char* const kDays =
    "\"days\":[{\"time\":946771200,\"blocks\":[0,1,2,3,4,5]},{\"time\":946857600,\"blocks\":[0,1,2]}]";

std::string Download(bool nullNominal = false)
{
    std::string card = kCard;
    card.replace(card.find("%REF%"), 5, nullNominal ? "0.0" : "230.0");
    card.replace(card.find("%HARM%"), 6, nullNominal ? "" : kHarmonic);
    return std::string("{\"sets\":[") + card + "]," + kDays + "}";
}

// A Kite download: circuit 1 "Feeder A" with three voltage and one current
// inputs (the third voltage with exponent 2), RMS values, a harmonic and a
// line-to-line RMS (which sets the configuration's layout flag).
const char* const kKiteDownload = R"({"seed": 3, "set": {"net_frequency": %NET%, "time_offset": 0,
  "circuits": [{"id": 30000, "name": "Feeder A", "number": 1,
     "members": [10000, 10001, 10002, 10003, 40000, 40001, 40002, 40006, 40018]}],
  "channels": [
    {"id": 10000, "name": "UL1", "terminal": 0, "code_b": 1, "phase": 1, "unit": 29, "scale": 0.5, "f56": 2.0},
    {"id": 10001, "name": "UL2", "terminal": 16, "code_b": 1, "phase": 2, "unit": 29, "scale": 0.5, "f56": 2.0},
    {"id": 10002, "name": "IL1", "terminal": 32, "code_b": 2, "phase": 1, "unit": 5, "scale": 0.25, "f56": 8.0},
    {"id": 10003, "name": "UL3", "terminal": 64, "code_b": 1, "phase": 3, "unit": 29, "scale": 1.0, "f56": 4.0,
     "exponent": 2}],
  "quantities": [
    {"id": 40000, "name": "U1 RMS", "type": 4000, "card": 5600, "phase": 1, "inputs": [0], "gain": 0.01,
     "offset": 0.5, "full": 2.0},
    {"id": 40001, "name": "U2 RMS", "type": 4000, "card": 5600, "phase": 2, "value_c": 1, "inputs": [16],
     "gain": 0.01, "full": 2.0},
    {"id": 40002, "name": "U1 H3", "type": 4012, "card": 5600, "phase": 1, "inputs": [0], "ints": [3],
     "gain": 0.02, "full": 2.0},
    {"id": 40006, "name": "I1 RMS", "type": 4000, "card": 5600, "value_c": 2, "phase": 1, "code_b": 2, "unit": 5,
     "inputs": [32], "gain": 0.001, "aux": 1},
    {"id": 40018, "name": "U12 RMS", "type": 4017, "card": 5600, "phase": 1, "inputs": [0, 16],
     "gain": 0.01, "full": 2.0}],
  "descriptions": {"4000": [], "4017": [], "4012": [["IntParam", 1, "HarmonicRank"]]}},
  "days": [{"time": 946771200, "blocks": [0, 1, 2, 3, 4, 5]},
           {"time": 946857600, "blocks": [0, 1, 2]}],
  "words": {"minMax": 1, "maxQuantity": 7, "harmonicInPercent": 3}})";

// The nominal of an input as the configuration gives it: 10^exponent x
// the channel's two factors.
double ConfigNominal(const TPqConfig& cfg, int circuit, int input)
{
    TCircuit c = cfg.GetCircuits().at(circuit);
    const TPhysicalChannel& p = GetPhasePhysicalChannel(c, input);
    return std::pow(10.0, p.exponent) * p.reference * p.fullScale;
}

// Event lists that hold one event carrying a nominal (-100, input 3, 2.5)
// and raise the caller's flag for every record.
class TNominalEventLists : public TPQEventsLists {
public:
    TNominalEventLists() : TPQEventsLists(0) {}
    void KeepMeasurementPoints(int count, const HarlVontar::vtq_MeasurementPoint_t*) override
    {
        kept = count;
    }
    void GetEventInfo(HarlVontar::vtq_Event_t& event, int) override
    {
        event.StartDate = 36527.25;
        event.HasExtraValues = 1;
        event.ExtraValues[0] = -100.0f;
        event.ExtraValues[1] = 3.0f;
        event.ExtraValues[2] = 2.5f;
    }
    void GetEventFeatures(EventFeature* features, const TMpInfo& mp, int32_t* points, int count) override
    {
        for (int i = 0; i < count; ++i) {
            features[i] = EventFeature();
            features[i].quantityCode = 122;
            features[i].phaseCode = 3;
            features[i].unitCode = 6;
            features[i].sampleInterval = 0.01 / 86400.0;
            points[i] = mp.GetMPIndex(1);
        }
    }
    int32_t GetErrorCode() override { return 0; }
    bool SetNetFrequency(double) override { return true; }
    bool ProcessEvent(const uint8_t*, TPqConfig&, double, uint8_t, bool* flag) override
    {
        ++processed;
        *flag = true;
        return true;
    }
    int32_t GetEventCount() override { return 1; }

    int kept = -1;
    int processed = 0;
};

void PutU16(std::string& b, size_t at, uint16_t v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

void PutU32(std::string& b, size_t at, uint32_t v)
{
    PutU16(b, at, uint16_t(v));
    PutU16(b, at + 2, uint16_t(v >> 16));
}

// A Kite event file: the file header, one day (2000-01-02) with one card
// section of one record.
std::string KiteEventFile(uint16_t serial)
{
    std::string f(28, '\0');
    PutU16(f, 0, serial);
    f[2] = char(ORV_TYPE_KITE);
    std::string day(56, '\0');
    PutU16(day, 12, serial);
    PutU32(day, 40, 946771200u);
    day[44] = 1;
    PutU32(day, 48, 0xFFFFFFFFu);
    std::string card(16, '\0');
    PutU32(card, 0, 5600u);
    PutU32(card, 4, 32u);
    std::string record(32, '\0');
    PutU16(record, 2, 100);
    return f + day + card + record;
}

class PqTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Device.DeviceName = "Wren 7";
        m_Device.EquipmentGuid = HarlVontar::WrenEquipmentGuid;
        m_Device.VendorGuid = HarlVontar::VendorGuid;
        m_Mp.FromConfiguration = true;
        ::setenv("CORVANE_PQ_PROGRAM_DIR", m_IniDir.Path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("CORVANE_PQ_PROGRAM_DIR"); }
    void Write(const std::string& json, const std::string& options = "", const char* kind = "wren")
    {
        int status = 0;
        std::string out =
            RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/pq_fixtures.py " +
                           kind + " '" + m_Dir.Path() + "' '" + json + "' " + options + " 2>&1",
                       status);
        ASSERT_EQ(status, 0) << out;
    }
    // A Kite download; the sensor descriptions lie beside the set, where the
    // transfer looks for them (its program folder).
    void WriteKite(int net = 50)
    {
        std::string desc = kKiteDownload;
        desc.replace(desc.find("%NET%"), 5, std::to_string(net));
        Write(desc, "", "kite");
        ::setenv("CORVANE_PQ_PROGRAM_DIR", m_Dir.File("Config").c_str(), 1);
        m_Link.type = ORV_TYPE_KITE;
        m_Link.number = 1;
        m_Device.DeviceName = "Kite 1";
    }
    std::unique_ptr<TPQDifTransfert> Transfer(int model = ORV_TYPE_WREN)
    {
        return std::unique_ptr<TPQDifTransfert>(
            new TPQDifTransfert(&m_Link, m_Dir.Path(), &m_Device, 50, 0, 36526.0, 36540.0, &m_Mp, model));
    }
    double Periodic(int options, int model = ORV_TYPE_WREN)
    {
        auto t = Transfer(model);
        EXPECT_TRUE(t->GetOrvParameters(model)) << DebugLog();
        double d = t->ProcessPeriodicFile(options);
        m_Nominal = t->PointConfigs();
        m_LayoutFlag = t->Configuration() != nullptr && t->Configuration()->HasLayoutFlag();
        m_Expected.clear();
        if (t->Configuration() != nullptr && t->Configuration()->GetCircuits().count(1) != 0)
            for (int k = 0; k < 6; ++k)
                m_Expected.push_back(ConfigNominal(*t->Configuration(), 1, k));
        return d;
    }
    double Events(int model = ORV_TYPE_WREN)
    {
        auto t = Transfer(model);
        EXPECT_TRUE(t->GetOrvParameters(model)) << DebugLog();
        double d = -1.0;
        try {
            d = t->ProcessEventFile();
        } catch (const EAException& e) {
            ADD_FAILURE() << e.Message << "\n" << DebugLog();
        }
        m_Nominal = t->PointConfigs();
        return d;
    }
    // The end of the transfer's debug log, shown with a failure.
    std::string DebugLog() const
    {
        const std::string log = corvane::test::ReadFile(m_Dir.File("PQDebugLog.txt"));
        return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
    }
    bool Exists(const std::string& name) const
    {
        struct stat st {};
        return ::stat(m_Dir.File(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> r;
        DIR* d = ::opendir(m_Dir.Path().c_str());
        while (dirent* e = d != nullptr ? ::readdir(d) : nullptr)
            r.push_back(e->d_name);
        if (d != nullptr)
            ::closedir(d);
        return r;
    }
    int CountMatching(const std::regex& re) const
    {
        int n = 0;
        for (const std::string& f : Files())
            n += std::regex_match(f, re) ? 1 : 0;
        return n;
    }
    TDump Dump(const std::string& name)
    {
        TDump d = DumpPqdif(m_Dir.File(name));
        EXPECT_TRUE(d.ok) << name << ": " << d.Errors();
        return d;
    }
    static size_t CountOf(const TDump& d, const std::string& type)
    {
        size_t n = 0;
        for (size_t i = 0; i < d.RecordCount(); ++i)
            n += d.Header(i)["type"].Str() == type ? 1 : 0;
        return n;
    }
    static std::vector<std::string> DataSourceNames(const TDump& d)
    {
        std::vector<std::string> r;
        for (size_t i = 0; i < d.RecordCount(); ++i)
            if (d.Header(i)["type"].Str() == "tagRecDataSource")
                r.push_back(d.Record(i).Elem("tagNameDS")["text"].Str());
        return r;
    }
    // The number of a failure the step threw (0: none).
    template <class F>
    static int Thrown(F&& f)
    {
        try {
            f();
        } catch (const EOrv32Exception& e) {
            return e.GetNumber();
        }
        return 0;
    }

    TempDir m_Dir;
    TempDir m_IniDir;
    TFakeLink m_Link;
    HarlVontar::vtq_Device_t m_Device;
    TMpInfo m_Mp;
    std::vector<HarlVontar::vtq_Config_t> m_Nominal;
    bool m_LayoutFlag = false;
    std::vector<double> m_Expected; // circuit 1's inputs from the configuration
};

} // namespace

TEST_F(PqTransfer, WrenPeriodicWritesTheThreeFiles)
{
    Write(Download());
    // The download's spelling of the name differs from the transfer's.
    ASSERT_EQ(::rename(m_Dir.File("tmpPq.p").c_str(), m_Dir.File("TmpPq.p").c_str()), 0);
    double last = Periodic(0);
    EXPECT_TRUE(m_Link.results.empty());
    for (const char* name : {"Record.pqd", "Histogram.pqd", "IEC6100036.Pqd"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Exists(name));
        TDump d = Dump(name);
        // One data source per named point, the trailing one left out.
        EXPECT_EQ(DataSourceNames(d), (std::vector<std::string>{"Wren 7@Circuit 1", "Wren 7@Circuit 2"}));
        EXPECT_GT(CountOf(d, "tagRecObservation"), 0u);
    }
    // The latest of the three dates: the histograms and reports end after
    // the second day, the recordings at its 00:30.
    EXPECT_DOUBLE_EQ(last, 36529.0);
    // Point configurations: the two named points and the trailing one.
    ASSERT_EQ(m_Nominal.size(), 3u);
    EXPECT_FALSE(m_LayoutFlag);
    EXPECT_EQ(m_Nominal[0].NominalFrequency, 50.0);
    EXPECT_EQ(m_Nominal[0].IHarmBandWidth, 45.0);
    EXPECT_EQ(m_Nominal[0].IHarmOffset, 25.0);
    EXPECT_EQ(m_Nominal[0].EffectiveDate, 36526.0);
    EXPECT_EQ(m_Nominal[0].InstallationDate, 36526.0);
    EXPECT_EQ(m_Nominal[0].NominalValuesValid, 1);
    EXPECT_FLOAT_EQ(m_Nominal[0].NominalVoltage[0], 92000.0f);
    EXPECT_FLOAT_EQ(m_Nominal[0].NominalCurrent[0], 113.75f); // 230 x 0.5 - 1.25, no factor
    EXPECT_FLOAT_EQ(m_Nominal[1].NominalVoltage[0], 460.0f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_Nominal[i].NominalVoltage[3], 1000.0) << i; // neutral: the not-found value
        EXPECT_EQ(m_Nominal[i].NominalCurrent[3], 1000.0) << i;
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(m_Nominal[2].NominalVoltage[k], 1000.0);
        EXPECT_EQ(m_Nominal[2].NominalCurrent[k], 1000.0);
    }
    // The status messages of the step, class 8, in order.
    const std::vector<std::string>& m = m_Link.messages;
    std::vector<std::string> want = {"8:Process Periodic File",
                                     "8:Recording extraction... ",
                                     "8:Statistic extraction...",
                                     "8:Histogram extraction...",
                                     "8:Recording pqdif file Generation... ",
                                     "8:Create Pqdif Record File",
                                     "8:Histogram pqdif file Generation... ",
                                     "8:Create Pqdif Histo File",
                                     "8:IEC610003/6 pqdif file Generation... ",
                                     "8:Create Pqdif IEC610003/6 File",
                                     "8:Periodic file processed... "};
    EXPECT_EQ(m, want);
    EXPECT_EQ(g_pActiveTransfert, nullptr);
}

TEST_F(PqTransfer, KitePeriodicWithTheLayoutFlag)
{
    WriteKite(60);
    double last = Periodic(0, ORV_TYPE_KITE);
    EXPECT_TRUE(m_Link.results.empty()) << (m_Link.texts.empty() ? "" : m_Link.texts[0]) << DebugLog();
    EXPECT_TRUE(m_LayoutFlag);
    for (const char* name : {"Record.pqd", "Histogram.pqd", "IEC6100036.Pqd"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Exists(name));
        TDump d = Dump(name);
        EXPECT_EQ(DataSourceNames(d), (std::vector<std::string>{"Kite 1@Circuit 1"}));
        EXPECT_GT(CountOf(d, "tagRecObservation"), 0u);
    }
    EXPECT_GT(last, 36527.0);
    ASSERT_EQ(m_Nominal.size(), 2u);
    EXPECT_EQ(m_Nominal[0].NominalFrequency, 60.0);
    EXPECT_EQ(m_Nominal[0].IHarmBandWidth, 54.0);
    EXPECT_EQ(m_Nominal[0].IHarmOffset, 30.0);
    // Voltages x 1.73205 under the layout flag, the current as configured.
    ASSERT_EQ(m_Expected.size(), 6u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_GT(m_Expected[k], 0.0) << k;
        EXPECT_NEAR(m_Nominal[0].NominalVoltage[k], m_Expected[k] * 1.73205, m_Expected[k] * 1e-5) << k;
    }
    EXPECT_GT(m_Expected[3], 0.0);
    EXPECT_NEAR(m_Nominal[0].NominalCurrent[0], m_Expected[3], m_Expected[3] * 1e-6);
}

TEST_F(PqTransfer, Options)
{
    Write(Download());
    struct Case {
        int options;
        bool rec, hist, iec;
        double last; // 0: after the first day
    };
    const Case cases[] = {
        {7, false, false, false, 0.0}, {1, false, true, true, 36529.0}, {6, true, false, false, -1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        for (const char* name : {"Record.pqd", "Histogram.pqd", "IEC6100036.Pqd"})
            ::unlink(m_Dir.File(name).c_str());
        m_Link.messages.clear();
        double last = Periodic(c.options);
        EXPECT_EQ(Exists("Record.pqd"), c.rec);
        EXPECT_EQ(Exists("Histogram.pqd"), c.hist);
        EXPECT_EQ(Exists("IEC6100036.Pqd"), c.iec);
        if (c.last >= 0.0)
            EXPECT_DOUBLE_EQ(last, c.last);
        else
            EXPECT_GT(last, 36528.0);
        // The file is read and the nominal check made whatever the options.
        EXPECT_EQ(m_Nominal.size(), 3u);
        EXPECT_NE(std::find(m_Link.messages.begin(), m_Link.messages.end(), "8:Histogram extraction..."),
                  m_Link.messages.end());
    }
}

TEST_F(PqTransfer, NamedPointsGoToEveryGenerator)
{
    Write(Download());
    // Two named points and the trailing one: two data sources in every file,
    // three point configurations.
    m_Mp.FromConfiguration = false;
    m_Mp.Points.resize(3);
    m_Mp.Points[0].Name = "Circuit 2";
    m_Mp.Points[1].Name = "Circuit 1";
    for (auto& p : m_Mp.Points)
        std::fill(std::begin(p.Ratios), std::end(p.Ratios), 1.0f);
    Periodic(0);
    for (const char* name : {"Record.pqd", "Histogram.pqd", "IEC6100036.Pqd"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DataSourceNames(Dump(name)),
                  (std::vector<std::string>{"Wren 7@Circuit 2", "Wren 7@Circuit 1"}));
    }
    ASSERT_EQ(m_Nominal.size(), 3u);
    EXPECT_FLOAT_EQ(m_Nominal[0].NominalVoltage[0], 460.0f);
    EXPECT_FLOAT_EQ(m_Nominal[1].NominalVoltage[0], 92000.0f);
    // Only circuit 1 named: its channels alone are kept.
    for (const char* name : {"Record.pqd", "Histogram.pqd", "IEC6100036.Pqd"})
        ::unlink(m_Dir.File(name).c_str());
    m_Mp.Points.erase(m_Mp.Points.begin());
    Periodic(0);
    EXPECT_EQ(DataSourceNames(Dump("Record.pqd")), (std::vector<std::string>{"Wren 7@Circuit 1"}));
}

TEST_F(PqTransfer, PeriodicFailures)
{
    // A null voltage nominal: 55211 and no file.
    Write(Download(true));
    {
        auto t = Transfer();
        ASSERT_TRUE(t->GetOrvParameters(ORV_TYPE_WREN));
        EXPECT_EQ(Thrown([&] { t->ProcessPeriodicFile(0); }), PQT_PERIODIC_NULL_NOMINAL);
        EXPECT_TRUE(t->HasNullVoltageNominal());
        for (const char* name : {"Record.pqd", "Histogram.pqd", "IEC6100036.Pqd"})
            EXPECT_FALSE(Exists(name)) << name;
    }
    // A periodic file cut short: a read failure before any file.
    for (int cut : {-1, -300, -5000, 100}) {
        SCOPED_TRACE(cut);
        Write(Download(), "--cut " + std::to_string(cut));
        auto t = Transfer();
        ASSERT_TRUE(t->GetOrvParameters(ORV_TYPE_WREN));
        const int number = Thrown([&] { t->ProcessPeriodicFile(0); });
        EXPECT_TRUE(number == PQT_READ_RECORDINGS || number == PQT_READ_STATISTICS ||
                    number == PQT_READ_HISTOGRAMS)
            << number;
        for (const char* name : {"Record.pqd", "Histogram.pqd", "IEC6100036.Pqd"})
            EXPECT_FALSE(Exists(name)) << name;
        EXPECT_EQ(g_pActiveTransfert, nullptr);
    }
}

TEST_F(PqTransfer, ConfigurationFailures)
{
    // Another series: no configuration.
    {
        auto t = Transfer(ORV_TYPE_LARK);
        EXPECT_FALSE(t->GetOrvParameters(ORV_TYPE_LARK));
        EXPECT_EQ(t->Configuration(), nullptr);
    }
    // No parameter files: false, the failure recorded.
    {
        m_Link.results.clear();
        auto t = Transfer();
        EXPECT_FALSE(t->GetOrvParameters(ORV_TYPE_WREN));
        EXPECT_EQ(m_Link.results.size(), 1u);
        // A step without a configuration is a clear failure.
        EXPECT_EQ(Thrown([&] { t->ProcessPeriodicFile(0); }), PQT_READ_RECORDINGS);
        EXPECT_EQ(Thrown([&] { t->ProcessEventFile(); }), PQT_EVENT_STEP);
    }
    // A Kite recorder without its configuration set.
    {
        m_Link.results.clear();
        m_Link.type = ORV_TYPE_KITE;
        auto t = Transfer(ORV_TYPE_KITE);
        EXPECT_FALSE(t->GetOrvParameters(ORV_TYPE_KITE));
        EXPECT_EQ(m_Link.results.size(), 1u);
    }
}

TEST_F(PqTransfer, HistogramFailureIsRecordedAndLeavesTheOthers)
{
    Write(Download());
    // "Histogram.pqd" cannot be written: a folder of that name is in the way.
    ASSERT_EQ(::mkdir(m_Dir.File("Histogram.pqd").c_str(), 0700), 0);
    double last = Periodic(1); // histograms and reports only
    EXPECT_EQ(m_Link.results, (std::vector<int>{PQT_HISTOGRAM_GENERATOR}));
    EXPECT_FALSE(Exists("Histogram.pqd"));
    ASSERT_TRUE(Exists("IEC6100036.Pqd"));
    Dump("IEC6100036.Pqd");
    EXPECT_DOUBLE_EQ(last, 36529.0); // the reports' date, not the failed file's

    // A failed "Record.pqd" ends the step: 55212, no later file.
    ::unlink(m_Dir.File("IEC6100036.Pqd").c_str());
    ASSERT_EQ(::mkdir(m_Dir.File("Record.pqd").c_str(), 0700), 0);
    auto t = Transfer();
    ASSERT_TRUE(t->GetOrvParameters(ORV_TYPE_WREN));
    EXPECT_EQ(Thrown([&] { t->ProcessPeriodicFile(0); }), PQT_RECORD_GENERATOR);
    EXPECT_FALSE(Exists("IEC6100036.Pqd"));
    EXPECT_EQ(t->RecordingBuilder(), nullptr); // builders end with the step's data
    EXPECT_EQ(g_pActiveTransfert, nullptr);
}

TEST_F(PqTransfer, PeriodicDebugLogs)
{
    Write(Download());
    const std::regex stepLog("PQ_10MinLog_\\d{4}-\\d{1,2}-\\d{1,2}-\\d+\\.txt");
    // No INI: no step log.
    Periodic(7);
    EXPECT_EQ(CountMatching(stepLog), 0);
    ASSERT_TRUE(Exists("PQDebugLog.txt"));
    const size_t first = corvane::test::ReadFile(m_Dir.File("PQDebugLog.txt")).size();
    EXPECT_GT(first, 0u);
    struct stat st {};
    ASSERT_EQ(::stat(m_Dir.File("PQDebugLog.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A section without the key, the key off, another section: still none.
    for (const char* ini :
         {"[PQDataDebug]\nOther=1\n", "[PQDataDebug]\nPQ10MinTraces=0\n", "[Other]\nPQ10MinTraces=1\n"}) {
        corvane::test::WriteFile(m_IniDir.File("Corvane.ini"), ini);
        Periodic(7);
        EXPECT_EQ(CountMatching(stepLog), 0) << ini;
    }
    // The second transfer appended to the debug log.
    EXPECT_GT(corvane::test::ReadFile(m_Dir.File("PQDebugLog.txt")).size(), first);
    // Switched on: the step's log, 0644.
    corvane::test::WriteFile(m_IniDir.File("Corvane.ini"), "[PQDataDebug]\nPQ10MinTraces=1\n");
    Periodic(7);
    ASSERT_EQ(CountMatching(stepLog), 1);
    // A step that throws detaches its log too: the transfer's later lines do
    // not reach it.
    ::unlink(m_Dir.File("tmpPq.p").c_str());
    auto t = Transfer();
    ASSERT_TRUE(t->GetOrvParameters(ORV_TYPE_WREN));
    EXPECT_EQ(Thrown([&] { t->ProcessPeriodicFile(0); }), PQT_READ_RECORDINGS);
    std::string logName;
    for (const std::string& f : Files())
        if (std::regex_match(f, stepLog))
            logName = f;
    ASSERT_FALSE(logName.empty());
    ASSERT_EQ(::stat(m_Dir.File(logName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const std::string before = corvane::test::ReadFile(m_Dir.File(logName));
    EXPECT_FALSE(before.empty());
    CORVANE_TRACE('E') << "after the step";
    EXPECT_EQ(corvane::test::ReadFile(m_Dir.File(logName)), before);
    EXPECT_NE(corvane::test::ReadFile(m_Dir.File("PQDebugLog.txt")).find("after the step"),
              std::string::npos);
}

// ------------------------------------------------------------ events

namespace {

// The event card: circuit 1 with two voltage inputs and a current input,
// circuit 2 with one voltage input, circuit 3 with a voltage input for the
// frequency (and its RMS unless %RMS3% is left empty).  Sensors 0x1001..
// name the quantities 0.. in order.
const char* const kEventSet = R"({"card": 0, "board": 0, "sampling": 6000, "net": "2", "minmax": 0,
  "channels": [{"code": 0, "kind": 1, "phase": 1, "circuit": 1}, {"code": 1, "kind": 1, "phase": 2, "circuit": 1},
               {"code": 8, "kind": 2, "phase": 1, "circuit": 1}, {"code": 16, "kind": 1, "phase": 1, "circuit": 2},
               {"code": 3, "kind": 3, "phase": 1, "circuit": 3}],
  "quantities": [
    {"id": 257, "code": 1, "inputs": [0, 255, 255], "unit": 6, "gain": 1.0, "offset": 0.0},
    {"id": 258, "code": 1, "inputs": [1, 255, 255], "unit": 6, "gain": 1.0, "offset": 0.0},
    {"id": 259, "code": 1, "inputs": [2, 255, 255], "unit": 7, "gain": 2.0, "offset": 0.5},
    {"id": 260, "code": 1, "inputs": [3, 255, 255], "unit": 6, "gain": 1.0, "offset": 0.0},
    {"id": 261, "code": 2, "inputs": [4, 255, 255], "unit": 15, "format": 0, "gain": 1.0, "offset": 0.0}
    %RMS3%],
  "sensors": [{"type": 7, "id": 4097, "value": 0}, {"type": 7, "id": 4098, "value": 1},
              {"type": 7, "id": 4099, "value": 2}, {"type": 7, "id": 4100, "value": 3},
              {"type": 7, "id": 4101, "value": 4}, {"type": 7, "id": 4102, "value": 5}]})";

// Circuit 1: a dip on its first voltage (start and end) and a swell start
// on its second; circuit 2: a trigger on its voltage RMS.
const char* const kEventDays = R"("days": [{"time": 946771200, "cards": [{"number": 0, "records": [
    {"type": 100, "sensor": 4097, "number": 1, "time": 946771300, "value": 200.0, "reference": 230.0},
    {"type": 101, "sensor": 4097, "number": 1, "time": 946771310, "level": 210.0},
    {"type": 0, "sensor": 4100, "number": 2, "time": 946771400, "value": 5.0},
    {"type": 102, "sensor": 4098, "number": 3, "time": 946771500, "value": 250.0, "reference": 230.0}]}]}])";

// An event download; nullNominal: circuit 3 without a voltage RMS.
std::string EventDownload(bool nullNominal = false, const std::string& days = kEventDays)
{
    std::string set = kEventSet;
    set.replace(set.find("%RMS3%"), 6,
                nullNominal ? ""
                            : R"(, {"id": 262, "code": 1, "inputs": [4, 255, 255], "unit": 6, "gain": 1.0})");
    return std::string(R"({"sets": [)") + set + "], " + days + "}";
}

} // namespace

TEST_F(PqTransfer, WrenEventsFromTheConfigurationsPoints)
{
    Write(EventDownload(), "", "events");
    const corvane::test::TJson want =
        corvane::test::TJson::Parse(corvane::test::ReadFile(m_Dir.File("tmppq.e.json")));
    ASSERT_GT(want["count"].Int(), 0);
    double last = Events();
    EXPECT_TRUE(m_Link.results.empty());
    ASSERT_TRUE(Exists("Event.pqd"));
    TDump d = Dump("Event.pqd");
    EXPECT_EQ(DataSourceNames(d), (std::vector<std::string>{"Wren 7@Circuit 1", "Wren 7@Circuit 2",
                                                            "Wren 7@Circuit 3", "Wren 7"}));
    EXPECT_EQ(CountOf(d, "tagRecObservation"), static_cast<size_t>(want["count"].Int()));
    EXPECT_DOUBLE_EQ(last, want["lastDate"].Num());
    ASSERT_EQ(m_Nominal.size(), 4u);
    EXPECT_EQ(m_Nominal[0].IHarmBandWidth, 45.0);
    EXPECT_FLOAT_EQ(m_Nominal[0].NominalVoltage[0], 230.0f);
    EXPECT_FLOAT_EQ(m_Nominal[0].NominalCurrent[0], 460.5f); // 230 x 2 + 0.5
    // The status messages: the second "Create" comes after the generator
    // was made; no folder message without the switch.
    const std::vector<std::string> want2 = {"8:Process Events File", "8:Create Pqdif Events File",
                                            "8:Create Pqdif Events File"};
    EXPECT_EQ(m_Link.messages, want2);
    EXPECT_EQ(g_pActiveTransfert, nullptr);
}

TEST_F(PqTransfer, EventsOfNamedPointsAndNoEvents)
{
    // Only circuit 2 named: its event alone.
    Write(EventDownload(), "", "events");
    m_Mp.FromConfiguration = false;
    m_Mp.Points.resize(2);
    m_Mp.Points[0].Name = "Circuit 2";
    Events();
    TDump d = Dump("Event.pqd");
    EXPECT_EQ(DataSourceNames(d), (std::vector<std::string>{"Wren 7@Circuit 2", "Wren 7"}));
    EXPECT_EQ(CountOf(d, "tagRecObservation"), 1u);
    // No events: a file all the same, and the request's from date.
    Write(EventDownload(false, R"("days": [])"), "", "events");
    m_Mp.FromConfiguration = true;
    m_Mp.Points.clear();
    EXPECT_DOUBLE_EQ(Events(), 36526.0);
    TDump e = Dump("Event.pqd");
    EXPECT_EQ(CountOf(e, "tagRecObservation"), 0u);
}

TEST_F(PqTransfer, EventFailures)
{
    // Null voltage nominal: circuit 3, whose only voltage has no RMS.
    Write(EventDownload(true), "", "events");
    {
        auto t = Transfer();
        ASSERT_TRUE(t->GetOrvParameters(ORV_TYPE_WREN));
        EXPECT_EQ(Thrown([&] { t->ProcessEventFile(); }), PQT_EVENT_NULL_NOMINAL);
        EXPECT_FALSE(Exists("Event.pqd"));
    }
    // The generator fails: 55207, no file.
    Write(EventDownload(), "", "events");
    ASSERT_EQ(::mkdir(m_Dir.File("Event.pqd").c_str(), 0700), 0);
    {
        auto t = Transfer();
        ASSERT_TRUE(t->GetOrvParameters(ORV_TYPE_WREN));
        EXPECT_EQ(Thrown([&] { t->ProcessEventFile(); }), PQT_EVENT_GENERATOR);
        EXPECT_FALSE(Exists("Event.pqd"));
        EXPECT_EQ(g_pActiveTransfert, nullptr);
    }
    ::rmdir(m_Dir.File("Event.pqd").c_str());
    // An event file of another recorder (serial numbers differ) is not
    // exported: a parsing failure, the flag set, no file.
    Write(EventDownload(false, R"("days": [{"time": 946771200, "serial": 99, "cards": []}])"), "", "events");
    {
        auto t = Transfer();
        ASSERT_TRUE(t->GetOrvParameters(ORV_TYPE_WREN));
        EXPECT_EQ(Thrown([&] { t->ProcessEventFile(); }), PQT_EVENT_STEP);
        EXPECT_TRUE(t->IsPqParsingErrorSet());
        EXPECT_FALSE(Exists("Event.pqd"));
    }
    // No event file at all.
    ::unlink(m_Dir.File("tmppq.e").c_str());
    {
        auto t = Transfer();
        ASSERT_TRUE(t->GetOrvParameters(ORV_TYPE_WREN));
        EXPECT_EQ(Thrown([&] { t->ProcessEventFile(); }), PQT_EVENT_STEP);
        EXPECT_FALSE(Exists("Event.pqd"));
    }
}

TEST_F(PqTransfer, KiteEventNominalAndTheReadersFlag)
{
    WriteKite(60);
    {
        std::ofstream f(m_Dir.File("tmppq.e"), std::ios::binary);
        f << KiteEventFile(1234);
    }
    auto t = Transfer(ORV_TYPE_KITE);
    ASSERT_TRUE(t->GetOrvParameters(ORV_TYPE_KITE));
    TNominalEventLists* lists = new TNominalEventLists;
    t->Events().lists.reset(lists);
    double last = t->ProcessEventFile();
    EXPECT_EQ(lists->processed, 1);
    EXPECT_EQ(lists->kept, 2);
    // The lists' flag: the request's result, with the reader's text.
    ASSERT_EQ(m_Link.results, (std::vector<int>{PQT_EVENT_STEP}));
    EXPECT_NE(m_Link.texts[0].find("could not be handled"), std::string::npos) << m_Link.texts[0];
    EXPECT_EQ(m_Link.texts[0].find("TEST"), std::string::npos);
    EXPECT_DOUBLE_EQ(last, 36527.0); // the day of the block read
    ASSERT_TRUE(Exists("Event.pqd"));
    EXPECT_EQ(CountOf(Dump("Event.pqd"), "tagRecObservation"), 1u);
    // The event's nominal for voltage input 3 (channel 2, exponent 2):
    // 10^2 x 2.5, layout flag applied; the others from the configuration.
    ASSERT_EQ(t->PointConfigs().size(), 2u);
    const HarlVontar::vtq_Config_t& c = t->PointConfigs()[0];
    EXPECT_NEAR(c.NominalVoltage[2], 250.0 * 1.73205, 1e-3);
    const double v1 = ConfigNominal(*t->Configuration(), 1, 0) * 1.73205;
    EXPECT_NEAR(c.NominalVoltage[0], v1, v1 * 1e-5);
    const double v3 = ConfigNominal(*t->Configuration(), 1, 2) * 1.73205;
    EXPECT_GT(std::fabs(v3 - 250.0 * 1.73205), 1.0);
    // The periodic step ignores events carrying a nominal.
    t.reset();
    m_Nominal.clear();
    auto p = Transfer(ORV_TYPE_KITE);
    ASSERT_TRUE(p->GetOrvParameters(ORV_TYPE_KITE));
    p->Events().lists.reset(new TNominalEventLists);
    p->ProcessPeriodicFile(7);
    ASSERT_EQ(p->PointConfigs().size(), 2u);
    EXPECT_NEAR(p->PointConfigs()[0].NominalVoltage[2], v3, v3 * 1e-5);
}

TEST_F(PqTransfer, EventDebugLog)
{
    Write(EventDownload(), "", "events");
    const std::regex stepLog("PQ_EvtLog_\\d{4}-\\d{1,2}-\\d{1,2}-\\d+\\.txt");
    Events();
    EXPECT_EQ(CountMatching(stepLog), 0);
    corvane::test::WriteFile(m_IniDir.File("Corvane.ini"), "[PQDataDebug]\nPQEventTraces=1\n");
    m_Link.messages.clear();
    Events();
    ASSERT_EQ(CountMatching(stepLog), 1);
    // The folder's status message before the log is opened.
    ASSERT_GE(m_Link.messages.size(), 2u);
    EXPECT_EQ(m_Link.messages[1], "8:" + platform::win32::FolderPath(m_Dir.Path()));
    // A step that throws detaches it as well.
    ::unlink(m_Dir.File("tmppq.e").c_str());
    auto t = Transfer();
    ASSERT_TRUE(t->GetOrvParameters(ORV_TYPE_WREN));
    EXPECT_EQ(Thrown([&] { t->ProcessEventFile(); }), PQT_EVENT_STEP);
    std::string logName;
    for (const std::string& f : Files())
        if (std::regex_match(f, stepLog))
            logName = f;
    const std::string before = corvane::test::ReadFile(m_Dir.File(logName));
    EXPECT_NE(before.find("Corvane:ProcessEventFile"), std::string::npos);
    CORVANE_TRACE('E') << "after the event step";
    EXPECT_EQ(corvane::test::ReadFile(m_Dir.File(logName)), before);
}

// A Kite event download as the fixture writer lays it out (its
// configuration set beside it): STD, DSI, device and RVC events of two
// cards on 2000-01-02, the writer's JSON saying how many events a reader
// keeps for the circuits with inputs and the last date read.
TEST_F(PqTransfer, KiteEventsFromAFixtureEventFile)
{
    // The writer's event set with the full scales every voltage input needs
    // for its nominal.
    const std::string set = R"("set": {"net_frequency": 50, "suborvs": ["Waveform A", "Waveform B"],
      "circuits": [
        {"id": 30000, "name": "Feeder A", "number": 1, "members": [10000, 10001, 10002, 40000, 40001, 40002, 40003]},
        {"id": 30001, "name": "Feeder B", "number": 2, "members": [10003, 40004]},
        {"id": 30002, "name": "Feeder C", "number": 3, "members": [10004, 40005]}],
      "channels": [
        {"id": 10000, "name": "UL1", "terminal": 0, "code_b": 1, "phase": 1, "unit": 29, "scale": 0.5, "offset": 1.0,
         "f56": 2.0},
        {"id": 10001, "name": "UL2", "terminal": 16, "code_b": 1, "phase": 2, "unit": 29, "scale": 0.5, "f56": 2.0},
        {"id": 10002, "name": "IL1", "terminal": 32, "code_b": 2, "phase": 1, "unit": 5, "scale": 0.25, "f56": 8.0},
        {"id": 10003, "name": "UL1 B", "terminal": 48, "code_b": 1, "phase": 1, "unit": 29, "scale": 2.0, "f56": 4.0},
        {"id": 10004, "name": "UL1 C", "terminal": 320, "code_b": 1, "phase": 1, "unit": 29, "scale": 1.0,
         "f56": 1.0}],
      "quantities": [
        {"id": 40000, "name": "U1 RMS", "type": 4000, "card": 5600, "phase": 1, "inputs": [0], "gain": 0.5,
         "offset": 1.0, "key": 1024, "full": 2.0},
        {"id": 40001, "name": "U2 RMS", "type": 4000, "card": 5600, "phase": 2, "value_c": 1, "inputs": [16],
         "gain": 1.0, "key": 1040, "full": 2.0},
        {"id": 40002, "name": "I1 RMS", "type": 4000, "card": 5600, "phase": 1, "value_c": 2, "code_b": 2, "unit": 5,
         "inputs": [32], "gain": 0.25, "key": 1056},
        {"id": 40003, "name": "U1 H3", "type": 4012, "card": 5600, "phase": 1, "inputs": [0], "ints": [3],
         "gain": 0.125, "key": 1072, "full": 2.0},
        {"id": 40004, "name": "B U1 RMS", "type": 4000, "card": 5600, "phase": 1, "inputs": [48], "gain": 2.0,
         "offset": -1.0, "key": 1088, "full": 2.0},
        {"id": 40005, "name": "C U1 RMS", "type": 4000, "card": 5601, "phase": 1, "inputs": [320], "gain": 1.0,
         "key": 1104, "full": 2.0}],
      "sensors": [{"id": 20000, "carrier_key": 0}, {"id": 20001, "carrier_key": 16}, {"id": 20002, "carrier_key": 32},
        {"id": 20003, "carrier_key": 48}, {"id": 20004, "carrier_key": 320}, {"id": 20010, "carrier_key": 1024},
        {"id": 20011, "carrier_key": 1040}, {"id": 20012, "carrier_key": 1056}, {"id": 20013, "carrier_key": 1072},
        {"id": 20014, "carrier_key": 1088}, {"id": 20015, "carrier_key": 1104}],
      "descriptions": {"4000": [], "4012": [["IntParam", 1, "HarmonicRank"]]}}, )";
    const std::string records = "{" + set + R"("serial": 1, "days": [{"time": 946771200, "cards": [
        {"number": 0, "records": [
          {"type": 3, "sensor": 20010, "number": 7, "time": 946807201, "ms": 500, "minmax": 250.0, "ti": 50},
          {"type": 100, "sensor": 20000, "number": 9, "time": 946807300, "level": 0.81, "depth": 0.25,
           "voltage": 40000.0},
          {"type": 1, "sensor": 20010, "number": 7, "time": 946807200, "level": 230.0, "minmax": 240.0, "ti": 50},
          {"type": 101, "sensor": 20000, "number": 9, "time": 946807302, "ms": 250, "duration": 2, "depth": 0.36},
          {"type": 206, "time": 946807200, "duration": 60, "kind": 10},
          {"type": 300, "sensor": 20002, "time": 946807500, "value": 1.5}]},
        {"number": 1, "records": [
          {"type": 0, "sensor": 20015, "number": 7, "time": 946807600, "level": 1.23456, "ti": 120},
          {"type": 2, "sensor": 20015, "number": 7, "time": 946807610, "minmax": 2.5, "ti": 120}]}]}]})";
    Write(records, "", "kite-events");
    ::setenv("CORVANE_PQ_PROGRAM_DIR", m_Dir.File("Config").c_str(), 1);
    m_Link.type = ORV_TYPE_KITE;
    m_Link.number = 1;
    m_Device.DeviceName = "Kite 1";
    const corvane::test::TJson want =
        corvane::test::TJson::Parse(corvane::test::ReadFile(m_Dir.File("tmppq.e.json")));
    ASSERT_GT(want["count"].Int(), 0);
    const double last = Events(ORV_TYPE_KITE);
    EXPECT_TRUE(m_Link.results.empty()) << (m_Link.texts.empty() ? "" : m_Link.texts[0]) << DebugLog();
    ASSERT_TRUE(Exists("Event.pqd")) << DebugLog();
    TDump d = Dump("Event.pqd");
    // Every circuit with inputs, then the recorder itself.
    EXPECT_EQ(DataSourceNames(d), (std::vector<std::string>{"Kite 1@Circuit 1", "Kite 1@Circuit 2",
                                                            "Kite 1@Circuit 3", "Kite 1"}));
    EXPECT_EQ(CountOf(d, "tagRecObservation"), static_cast<size_t>(want["count"].Int()));
    EXPECT_DOUBLE_EQ(last, want["lastDate"].Num());
    ASSERT_EQ(m_Nominal.size(), 4u);
    EXPECT_EQ(m_Nominal[0].NominalFrequency, 50.0);
    EXPECT_EQ(m_Nominal[0].IHarmBandWidth, 45.0);
    EXPECT_GT(m_Nominal[0].NominalVoltage[0], 0.0f);
    EXPECT_EQ(g_pActiveTransfert, nullptr);
}

// The fixture writer's downloads as they come without a description (the
// default cards and configuration sets, no events): the PQ steps take them,
// and every voltage and current input of a circuit has its nominal value.
TEST_F(PqTransfer, DefaultDownloadsGiveEveryInputItsNominal)
{
    struct {
        const char* kind;
        int model;
        bool events;
    } downloads[] = {{"wren", ORV_TYPE_WREN, false},
                     {"events", ORV_TYPE_WREN, true},
                     {"kite", ORV_TYPE_KITE, false},
                     {"kite-events", ORV_TYPE_KITE, true}};
    for (const auto& download : downloads) {
        SCOPED_TRACE(download.kind);
        TempDir dir;
        int status = 0;
        const std::string out =
            RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/pq_fixtures.py " +
                           download.kind + " '" + dir.Path() + "' '{}' 2>&1",
                       status);
        ASSERT_EQ(status, 0) << out;
        if (download.model == ORV_TYPE_KITE)
            ::setenv("CORVANE_PQ_PROGRAM_DIR", dir.File("Config").c_str(), 1);
        m_Link = TFakeLink();
        m_Link.type = download.model;
        m_Link.number = download.model == ORV_TYPE_KITE ? 1 : 7; // the set's unit, the card's recorder
        std::unique_ptr<TPQDifTransfert> t(new TPQDifTransfert(&m_Link, dir.Path(), &m_Device, 50, 0, 36526.0,
                                                               36540.0, &m_Mp, download.model));
        ASSERT_TRUE(t->GetOrvParameters(download.model))
            << corvane::test::ReadFile(dir.File("PQDebugLog.txt"));
        ASSERT_NE(t->Configuration(), nullptr);
        int thrown = 0;
        try {
            if (download.events)
                t->ProcessEventFile();
            else
                t->ProcessPeriodicFile(0);
        } catch (const EOrv32Exception& e) {
            thrown = e.GetNumber();
        }
        EXPECT_EQ(thrown, 0) << corvane::test::ReadFile(dir.File("PQDebugLog.txt"));
        EXPECT_TRUE(m_Link.results.empty()) << (m_Link.texts.empty() ? "" : m_Link.texts[0]);
        struct stat st {};
        EXPECT_EQ(::stat(dir.File(download.events ? "Event.pqd" : "Record.pqd").c_str(), &st), 0);
        // Every input the configuration holds, voltages and currents alike.
        const TCircuitMap& circuits = t->Configuration()->GetCircuits();
        EXPECT_FALSE(circuits.empty());
        size_t inputs = 0;
        for (const auto& [number, circuit] : circuits) {
            for (const auto& [key, p] : circuit.physicalChannels) {
                ++inputs;
                const double nominal = std::pow(10.0, p.exponent) * p.reference * p.fullScale;
                EXPECT_GT(nominal, 0.0) << "circuit " << number << " input " << key;
            }
        }
        EXPECT_GT(inputs, 0u);
    }
    ::setenv("CORVANE_PQ_PROGRAM_DIR", m_IniDir.Path().c_str(), 1);
}
