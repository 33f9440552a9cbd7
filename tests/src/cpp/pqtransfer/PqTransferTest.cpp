// The PQ transfer over whole fixture downloads (parameter files and
// periodic file of tools/pq_fixtures.py), with a fake link thread; the
// PQDIF files are read back by the independent reader.
#include "src/cpp/Pq_to_Pqdif.h"

#include "OrvCommon/Exceptions.h"
#include "src/cpp/MainWindowServices.h"
#include "tests/shared/cpp/com/util/TestSupport.h"
#include "tests/src/pqdif/PqdifTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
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
    // Keeps the exception's number so tests can compare results with the PQT_ codes. An exception
    // that is not an EOrv32Exception is stored as -1, so it still counts as a result. The whole
    // flag is expected to be false on each call.
    void LogException(const EAException& e, bool whole) override
    {
        const EOrv32Exception* o = dynamic_cast<const EOrv32Exception*>(&e);
        results.push_back(o != nullptr ? o->GetNumber() : -1);
        EXPECT_FALSE(whole);
    }
    uint16_t GetOrvNumber() override { return 7; }
    int GetOrvType() override { return type; }
    TDiskSpace* GetDiskSpace() override { return nullptr; }

    int type = ORV_TYPE_WREN;
    std::vector<std::string> messages;
    std::vector<int> results;
};

// This is a template, not valid JSON until Download replaces the %RMS% marker. The marker sits
// directly before the first quantity, and kRms ends with its own comma, so the list stays well
// formed whether the marker becomes kRms or nothing.
const char* const kCard =
    "{\"sampling\":4000,\"minmax\":0,\"board\":0,"
    "\"channels\":[{\"code\":0,\"kind\":3,\"phase\":1,\"circuit\":1},{\"code\":1,\"kind\":1,\"phase\":2,"
    "\"circuit\":1},{\"code\":2,\"kind\":1,\"phase\":3,\"circuit\":1},{\"code\":8,\"kind\":2,\"phase\":1,"
    "\"circuit\":1}],"
    "\"quantities\":[%RMS%{\"id\":2,\"code\":2,\"inputs\":[0,255,255],\"unit\":15,\"format\":0,\"gain\":1.0,"
    "\"offset\":0.0},{\"id\":3,\"code\":3,\"inputs\":[0,255,255],\"unit\":6},"
    "{\"id\":7,\"code\":1,\"inputs\":[3,255,255],\"unit\":7}]}";
const char* const kRms =
    "{\"id\":1,\"code\":1,\"inputs\":[0,255,255],\"unit\":6,\"gain\":400.0,\"offset\":0.0},";
// Two days: 2000-01-02 and 2000-01-03.
const char* const kDays =
    "\"days\":[{\"time\":946771200,\"blocks\":[0,1,2,3,4,5]},{\"time\":946857600,\"blocks\":[0,1,2]}]";

std::string Download(bool withRms = true)
{
    std::string card = kCard;
    // The 5 is the length of "%RMS%" and must change with the marker. If the marker were absent,
    // find would give npos and replace would throw std::out_of_range.
    card.replace(card.find("%RMS%"), 5, withRms ? kRms : "");
    return std::string("{\"sets\":[") + card + "]," + kDays + "}";
}

class PqTransfer : public ::testing::Test {
protected:
    // The INI folder starts empty, so a test sees no configuration until it writes Corvane.ini
    // itself. The environment variable belongs to the process and would outlast the fixture, hence
    // the reset in TearDown.
    void SetUp() override
    {
        m_Device.DeviceName = "Wren 7";
        m_Device.EquipmentGuid = HarlVontar::WrenEquipmentGuid;
        m_Device.VendorGuid = HarlVontar::VendorGuid;
        m_Mp.FromConfiguration = true;
        ::setenv("CORVANE_PQ_INI_DIR", m_IniDir.Path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("CORVANE_PQ_INI_DIR"); }
    // Runs the generator through a command line. The JSON is wrapped in single quotes, so it may
    // hold double quotes but no single quote. The options are left unquoted so that "--cut -300"
    // arrives as two arguments. Error output is merged into the text shown when the status is not
    // 0. The fatal assertion ends this helper, not the calling test.
    void Write(const std::string& json, const std::string& options = "")
    {
        int status = 0;
        std::string out = RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                         "/tools/pq_fixtures.py wren '" + m_Dir.Path() + "' '" + json + "' " +
                                         options + " 2>&1",
                                     status);
        ASSERT_EQ(status, 0) << out;
    }
    std::unique_ptr<TPQDifTransfert> Transfer(int model = ORV_TYPE_WREN)
    {
        // The two large numbers count days: 36526 is 2000-01-01 and 36540 is 2000-01-15, so both
        // fixture days (36527 and 36528) lie between them. The transfer is handed pointers to
        // fixture members and must not be used after the fixture is gone.
        return std::unique_ptr<TPQDifTransfert>(
            new TPQDifTransfert(&m_Link, m_Dir.Path(), &m_Device, 50, 0, 36526.0, 36540.0, &m_Mp, model));
    }
    // Runs one whole transfer: parameters first, then the periodic step. The transfer is destroyed
    // on return, so the checks that follow see the state after its destruction.
    double Periodic(int options)
    {
        auto t = Transfer();
        EXPECT_TRUE(t->GetOrvParameters(ORV_TYPE_WREN));
        // Copied here and again after the step: if the step throws, the configurations as they
        // stood after the parameters remain.
        m_Nominal = t->PointConfigs();
        double d = t->ProcessPeriodicFile(options);
        m_Nominal = t->PointConfigs();
        return d;
    }
    bool Exists(const std::string& name) const
    {
        struct stat st {};
        // A folder does not count as existing. The histogram failure test relies on this, since it
        // puts a folder under the file's name.
        return ::stat(m_Dir.File(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> r;
        DIR* d = ::opendir(m_Dir.Path().c_str());
        // A folder that cannot be opened gives a null entry at once and so an empty list. The "."
        // and ".." entries are kept, so callers must filter by name.
        while (dirent* e = d != nullptr ? ::readdir(d) : nullptr)
            r.push_back(e->d_name);
        if (d != nullptr)
            ::closedir(d);
        return r;
    }
    TDump Dump(const std::string& name)
    {
        TDump d = DumpPqdif(m_Dir.File(name));
        EXPECT_TRUE(d.ok) << name << ": " << d.Errors();
        return d;
    }
    size_t DataSources(const TDump& d)
    {
        size_t n = 0;
        for (size_t i = 0; i < d.RecordCount(); ++i)
            n += d.Header(i)["type"].Str() == "tagRecDataSource" ? 1 : 0;
        return n;
    }

    // Holds both the generated input files and the transfer's output, so output from an earlier
    // run in the same test stays until removed.
    TempDir m_Dir;
    TempDir m_IniDir;
    TFakeLink m_Link;
    HarlVontar::vtq_Device_t m_Device;
    TMpInfo m_Mp;
    std::vector<HarlVontar::vtq_Config_t> m_Nominal;
};

} // namespace

TEST_F(PqTransfer, WrenPeriodicWritesTheThreeFiles)
{
    Write(Download());
    double last = Periodic(0);
    EXPECT_TRUE(m_Link.results.empty());
    for (const char* name : {"Record.pqd", "Histogram.pqd", "IEC6100036.Pqd"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Exists(name));
        TDump d = Dump(name);
        // Fatal because record 1 is read below and must be in range.
        ASSERT_GE(d.RecordCount(), 3u);
        EXPECT_EQ(DataSources(d), 1u); // one named point, the trailing one left out
        EXPECT_EQ(d.Record(1).Elem("tagNameDS")["text"].Str(), "Wren 7@Circuit 1");
    }
    // Two days: the histograms' and the reports' dates end after the second.
    EXPECT_DOUBLE_EQ(last, 36529.0);
    TDump iec = Dump("IEC6100036.Pqd");
    size_t observations = 0;
    for (size_t i = 0; i < iec.RecordCount(); ++i)
        observations += iec.Header(i)["type"].Str() == "tagRecObservation" ? 1 : 0;
    EXPECT_EQ(observations, 2u);
    // Point configurations: the named point and the trailing one.
    ASSERT_EQ(m_Nominal.size(), 2u);
    EXPECT_EQ(m_Nominal[0].NominalFrequency, 50.0);
    EXPECT_EQ(m_Nominal[0].IHarmBandWidth, 45.0);
    EXPECT_EQ(m_Nominal[0].IHarmOffset, 25.0);
    // The first day number given to the constructor in Transfer.
    EXPECT_EQ(m_Nominal[0].EffectiveDate, 36526.0);
    EXPECT_GT(m_Nominal[0].NominalVoltage[0], 0.0);
    EXPECT_EQ(m_Nominal[0].NominalVoltage[3], 1000.0); // neutral: the not-found value
    EXPECT_EQ(m_Nominal[1].NominalVoltage[0], 1000.0);
    EXPECT_EQ(m_Nominal[1].NominalCurrent[2], 1000.0);
    // The status messages of the step, class 8.
    const std::vector<std::string>& m = m_Link.messages;
    // The "8:" is the display class that TFakeLink puts before the text.
    EXPECT_NE(std::find(m.begin(), m.end(), "8:Create Pqdif Record File"), m.end());
    EXPECT_NE(std::find(m.begin(), m.end(), "8:Periodic file processed... "), m.end());
    EXPECT_EQ(g_pActiveTransfert, nullptr);
}

TEST_F(PqTransfer, Options)
{
    Write(Download());
    struct Case {
        int options;
        bool rec, hist, iec;
    };
    // The options are bits that switch outputs off. Bit 1 drops the record file, and bits 2 and 4
    // together drop the histogram and report files: 6 leaves the record file alone, 7 leaves
    // nothing. The cases do not show which of 2 and 4 belongs to which file.
    const Case cases[] = {{7, false, false, false}, {1, false, true, true}, {6, true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // Clears the previous case's output, which Exists would otherwise find. The input files
        // stay, so one Write serves all cases.
        for (const char* name : {"Record.pqd", "Histogram.pqd", "IEC6100036.Pqd"})
            ::unlink(m_Dir.File(name).c_str());
        double last = Periodic(c.options);
        EXPECT_EQ(Exists("Record.pqd"), c.rec);
        EXPECT_EQ(Exists("Histogram.pqd"), c.hist);
        EXPECT_EQ(Exists("IEC6100036.Pqd"), c.iec);
        if (c.options == 7)
            EXPECT_EQ(last, 0.0);
        else if (c.options == 1)
            EXPECT_DOUBLE_EQ(last, 36529.0);
        else
            EXPECT_GT(last, 36527.0);
        EXPECT_EQ(m_Nominal.size(), 2u); // the nominal check is made whatever the options
    }
}

TEST_F(PqTransfer, Failures)
{
    // A null voltage nominal: 55211 and no file.
    Write(Download(false));
    {
        auto t = Transfer();
        ASSERT_TRUE(t->GetOrvParameters(ORV_TYPE_WREN));
        // Caught by hand rather than with EXPECT_THROW because the error number is checked too.
        try {
            t->ProcessPeriodicFile(0);
            ADD_FAILURE() << "no exception";
        } catch (const EOrv32Exception& e) {
            EXPECT_EQ(e.GetNumber(), PQT_PERIODIC_NULL_NOMINAL);
        }
        EXPECT_FALSE(Exists("Record.pqd"));
        EXPECT_FALSE(Exists("Histogram.pqd"));
    }
    // A periodic file cut short: a read failure before any file.
    Write(Download(), "--cut -300");
    {
        auto t = Transfer();
        ASSERT_TRUE(t->GetOrvParameters(ORV_TYPE_WREN));
        try {
            t->ProcessPeriodicFile(0);
            ADD_FAILURE() << "no exception";
        } catch (const EOrv32Exception& e) {
            // Any of the three read errors is accepted, so the test does not depend on which part
            // of the file the cut reaches.
            EXPECT_TRUE(e.GetNumber() == PQT_READ_RECORDINGS || e.GetNumber() == PQT_READ_STATISTICS ||
                        e.GetNumber() == PQT_READ_HISTOGRAMS)
                << e.GetNumber();
        }
        EXPECT_FALSE(Exists("Record.pqd"));
    }
    // Another series: no configuration.
    {
        // The folder still holds the Wren files, and the link still reports Wren; the model passed
        // here is what differs.
        auto t = Transfer(ORV_TYPE_LARK);
        EXPECT_FALSE(t->GetOrvParameters(ORV_TYPE_LARK));
        EXPECT_EQ(t->Configuration(), nullptr);
    }
    // No parameter files: false, the failure recorded.
    {
        TempDir empty;
        TPQDifTransfert t(&m_Link, empty.Path(), &m_Device, 50, 0, 36526.0, 36540.0, &m_Mp, ORV_TYPE_WREN);
        // The link is shared with the cases above, so its results are cleared to count this
        // failure alone.
        m_Link.results.clear();
        EXPECT_FALSE(t.GetOrvParameters(ORV_TYPE_WREN));
        EXPECT_EQ(m_Link.results.size(), 1u);
    }
}

TEST_F(PqTransfer, HistogramFailureIsRecordedAndLeavesTheOthers)
{
    Write(Download());
    // "Histogram.pqd" cannot be written: a folder of that name is in the way.
    ASSERT_EQ(::mkdir(m_Dir.File("Histogram.pqd").c_str(), 0700), 0);
    double last = Periodic(1); // histograms and reports only
    // Periodic returned normally, so the failure reached the link through LogException instead of
    // being thrown.
    EXPECT_EQ(m_Link.results, (std::vector<int>{PQT_HISTOGRAM_GENERATOR}));
    EXPECT_FALSE(Exists("Histogram.pqd"));
    ASSERT_TRUE(Exists("IEC6100036.Pqd"));
    Dump("IEC6100036.Pqd");
    EXPECT_DOUBLE_EQ(last, 36529.0); // the reports' date, not the failed file's
}

TEST_F(PqTransfer, DebugLogs)
{
    Write(Download());
    // No INI: no step log.
    Periodic(7);
    const std::regex stepLog("PQ_10MinLog_\\d{4}-\\d{1,2}-\\d{1,2}-\\d+\\.txt");
    auto count = [&] {
        int n = 0;
        for (const std::string& f : Files())
            n += std::regex_match(f, stepLog) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(count(), 0);
    ASSERT_TRUE(Exists("PQDebugLog.txt"));
    // Baseline size for the append check after the later runs. Options 7 write no PQDIF file, yet
    // the debug log is still filled.
    const size_t first = corvane::test::ReadFile(m_Dir.File("PQDebugLog.txt")).size();
    EXPECT_GT(first, 0u);
    struct stat st {};
    ASSERT_EQ(::stat(m_Dir.File("PQDebugLog.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A section without the key, then the key off: still none.
    corvane::test::WriteFile(m_IniDir.File("Corvane.ini"), "[PQDataDebug]\nOther=1\n");
    Periodic(7);
    EXPECT_EQ(count(), 0);
    // Switched on: the step's log, detached after the step (later lines do not reach it).
    corvane::test::WriteFile(m_IniDir.File("Corvane.ini"), "[PQDataDebug]\nPQ10MinTraces=1\n");
    Periodic(7);
    // The earlier runs left no step log, so the one found comes from this run.
    EXPECT_EQ(count(), 1);
    // The second transfer appended to the debug log.
    EXPECT_GT(corvane::test::ReadFile(m_Dir.File("PQDebugLog.txt")).size(), first);
    // A step that throws detaches its log too.
    ::unlink(m_Dir.File("tmpPq.p").c_str());
    auto t = Transfer();
    // Still succeeds without tmpPq.p, so the exception expected next comes from the periodic step.
    ASSERT_TRUE(t->GetOrvParameters(ORV_TYPE_WREN));
    EXPECT_THROW(t->ProcessPeriodicFile(0), EOrv32Exception);
}
