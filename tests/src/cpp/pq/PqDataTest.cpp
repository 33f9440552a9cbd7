// The PQ data download of Wren recorders against the simulated recorder over
// TCP (directory, days, a day without data, a day that times out, the
// readers over what was downloaded), and of Kite recorders over the scripted
// connection; the PQ export and the conversion engine are recording fakes.
#include "ControlFixture.h"

#include "src/cpp/orders/RequestExecutor.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/pq/PQDataMgr.h"

#include "OrvCommon/Exceptions.h"
#include "platform/vcl/DateTime.h"
#include "platform/win32/Path.h"
#include "tests/shared/cpp/OrvCommon/TestSupport.h"
#include "tests/src/pqdif/PqdifTestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

using namespace control_test;

namespace {

constexpr double kPqDataDate1970 = 25569.0;

// What the fake export was made with and asked to do.
struct ExportJournal {
    std::mutex m;
    std::vector<std::string> calls;
    std::string dataPath;
    int nominalFrequency = 0;
    int bias = 0;
    double from = 0, to = 0;
    int orvType = 0;
    std::string deviceName;
    size_t points = 0;
    // Answers.
    bool configOk = true;
    double last = 0;
    bool parsingError = false;
    bool raise = false;
    // The periodic and event files as the export found them.
    std::string periodicSeen, eventsSeen;
    // The conversions asked for.
    std::vector<TPqConversionRequest> conversions;
};

class FakeExport : public IPqExport {
public:
    FakeExport(ExportJournal& j, const TPqExportRequest& r) : m_J(j), m_Path(r.DataPath)
    {
        std::lock_guard<std::mutex> g(j.m);
        j.calls.push_back("make");
        j.dataPath = r.DataPath;
        j.nominalFrequency = r.NominalFrequency;
        j.bias = r.TimeBiasSeconds;
        j.from = r.FromDate;
        j.to = r.ToDate;
        j.orvType = r.OrvType;
        j.deviceName = r.Device->DeviceName;
        j.points = r.MpInfo->Points.size();
    }
    bool GetOrvParameters(int type) override
    {
        std::lock_guard<std::mutex> g(m_J.m);
        m_J.calls.push_back("parameters " + std::to_string(type));
        return m_J.configOk;
    }
    double ProcessEventFile() override
    {
        std::lock_guard<std::mutex> g(m_J.m);
        m_J.calls.push_back("events");
        m_J.eventsSeen = corvane::test::ReadFile(platform::win32::JoinPath(m_Path, "TmpPq.e"));
        if (m_J.raise)
            throw EOrv32LogException(0, 55299, 1);
        m_Parsing = m_J.parsingError;
        return m_J.last;
    }
    double ProcessPeriodicFile(int options) override
    {
        std::lock_guard<std::mutex> g(m_J.m);
        m_J.calls.push_back("periodic " + std::to_string(options));
        m_J.periodicSeen = corvane::test::ReadFile(platform::win32::JoinPath(m_Path, "TmpPq.p"));
        if (m_J.raise)
            throw EOrv32LogException(0, 55299, 1);
        m_Parsing = m_J.parsingError;
        return m_J.last;
    }
    bool IsPqParsingErrorSet() override { return m_Parsing; }
    void SetPqParsingError(bool set) override
    {
        std::lock_guard<std::mutex> g(m_J.m);
        m_J.calls.push_back(std::string("parsing flag ") + (set ? "set" : "cleared"));
        m_Parsing = set;
    }

private:
    ExportJournal& m_J;
    std::string m_Path;
    bool m_Parsing = false;
};

std::string PqHex(const std::string& b)
{
    std::string s;
    char x[4];
    for (unsigned char c : b) {
        std::snprintf(x, sizeof x, "%02x", c);
        s += x;
    }
    return s;
}

class PqTest : public ControlTest {
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        // Noon of today: the whole test sees one day.
        today = std::floor(static_cast<double>(Sysutils::Now()));
        SetPqClock([this] { return today + 0.5; });
        SetPqExportFactory(
            [this](const TPqExportRequest& r) { return std::make_unique<FakeExport>(journal, r); });
        SetPqConversion([this](const TPqConversionRequest& r) {
            std::lock_guard<std::mutex> g(journal.m);
            journal.conversions.push_back(r);
            journal.periodicSeen = corvane::test::ReadFile(r.DataFile);
        });
        RegisterPqExecutors();
    }
    void TearDown() override
    {
        SetPqExportFactory(nullptr);
        SetPqConversion(nullptr);
        SetPqClock(nullptr);
        ControlTest::TearDown();
    }

    // Seconds since 1970 of the midnight of today + offset days.
    static uint32_t Seconds(double day)
    {
        return static_cast<uint32_t>(std::llround(day - kPqDataDate1970)) * 86400u;
    }
    uint32_t Day(int offset) const { return Seconds(today + offset); }
    std::string DateText(int offset) const
    {
        unsigned short y, m, d;
        Sysutils::DecodeDate(System::TDateTime(today + offset), y, m, d);
        char text[32];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", y, m, d);
        return text;
    }

    // Runs the fixture writer; its files land in dir/fixture.
    void Writer(const std::string& kind, const std::string& desc, const std::string& options = "")
    {
        fixture = dir + "/fixture";
        ::mkdir(fixture.c_str(), 0700);
        int status = 0;
        const std::string out = orvtest::RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                                        "/tools/pq_fixtures.py " + kind + " '" + fixture +
                                                        "' '" + desc + "' " + options + " 2>&1",
                                                    &status);
        ASSERT_EQ(status, 0) << out;
    }
    // A periodic file of one card and one block a day, on the given days.
    void PeriodicDays(const std::vector<int>& offsets, int serial = 11)
    {
        std::string days;
        for (int o : offsets)
            days += std::string(days.empty() ? "" : ",") + "{\"time\":" + std::to_string(Day(o)) +
                    ",\"cards\":[{\"number\":0,\"blocks\":[{\"index\":" + std::to_string(-o) +
                    ",\"words\":[4096,8192]}]}]}";
        Writer("periodic", "{\"serial\":" + std::to_string(serial) + ",\"days\":[" + days + "]}");
    }
    // The day blocks of the writer's file (everything after its header).
    std::string WriterDays(const char* name = "tmpPq.p")
    {
        return corvane::test::ReadFile(fixture + "/" + name).substr(28);
    }
    // The identity record of the link: recorder 11, Wren, "North feeder".
    static std::string Identity(uint8_t type = 2)
    {
        std::string id(28, '\0');
        id[0] = 11;
        id[2] = static_cast<char>(type);
        id[3] = static_cast<char>(0xFF);
        std::memcpy(&id[4], "North feeder", 12);
        return id;
    }

    // Runs the order over the real connection manager with a wait long
    // enough for days that time out.
    void RunLong(const std::string& requestFile, int seconds = 150)
    {
        window.reset();
        Write(requestFile);
        g_CorvaneParams = TCommandLine();
        g_CorvaneParams.ParseCommandLine("/i1 /wh77 /rm2 /dX");
        g_CorvaneParams.SetWorkingDirectory(dir);
        window = std::make_unique<TfoMain>(
            nullptr, [this] { return std::make_unique<linktest::FakeIPC>(script); },
            [this](bool answer, int16_t line) {
                auto c = std::make_unique<TConnectionMgr>();
                real = c.get();
                auto l = std::make_unique<TLinkThread>(answer, line, std::move(c));
                link = l.get();
                return l;
            });
        window->StartTransaction(true, 0);
        ASSERT_TRUE(linktest::PumpUntil([&] { return window->LinkThread() == nullptr; }, seconds * 1000))
            << SimLog();
    }
    // The simulated Wren with no parameter file to refresh.
    void StartPqSim(std::vector<std::string> args)
    {
        std::vector<std::string> all = CurrentParameters();
        all.insert(all.end(), args.begin(), args.end());
        StartSim(all);
    }
    // The simulated Wren 11 with one PQ card (circuit 1: a voltage and a
    // current input; the voltage RMS, its THD, the current RMS) and the
    // periodic days of the writer ("days":[...]); the parameter files are
    // those of the writer's recorder, whose versions it reports, so that the
    // cache keeps them.
    void StartWrenWithPqDays(const std::string& days, const std::string& writerOptions = "")
    {
        const std::string card =
            "{\"sampling\":4000,\"minmax\":0,\"board\":0,"
            "\"channels\":[{\"code\":0,\"kind\":3,\"phase\":1,\"circuit\":1},{\"code\":8,\"kind\":2,"
            "\"phase\":1,\"circuit\":1}],"
            "\"quantities\":[{\"id\":1,\"code\":1,\"inputs\":[0,255,255],\"unit\":6,\"reference\":230.0,"
            "\"gain\":400.0,\"offset\":0.0},"
            "{\"id\":2,\"code\":2,\"inputs\":[0,255,255],\"unit\":15,\"format\":0,\"gain\":1.0,\"offset\":0."
            "0},"
            "{\"id\":7,\"code\":1,\"inputs\":[1,255,255],\"unit\":7}]}";
        Writer("wren", "{\"serial\":11,\"sets\":[" + card + "]," + days + "}", writerOptions);
        for (const char* name : {"param_s", "pqcfg00.bin"})
            Local(name, corvane::test::ReadFile(fixture + "/" + name));
        const std::string params = dir + "/pq-params.json";
        std::ofstream(params)
            << R"({"system": {"version": 770, "letter": "F", "pq_cards": 1}, "subs": [{"version": 7}],)"
            << R"( "pq": [{}], "versions": {"system": 770, "subs": [7], "pq": [258]}})";
        StartSim({"--params", params, "--pq-periodic", fixture + "/tmpPq.p"});
    }
    int Logged(int number) { return linktest::Occurrences(Events(), ":" + std::to_string(number) + " "); }
    std::vector<std::string> ExportCalls()
    {
        std::lock_guard<std::mutex> g(journal.m);
        return journal.calls;
    }

    double today = 0;
    std::string fixture;
    ExportJournal journal;
};

// ------------------------------------------------------------ days

TEST_F(PqTest, DaysOneToThreeGoodDayFourTimesOutKeepsTheGoodDays)
{
    PeriodicDays({-4, -3, -2, -1});
    const std::string all = WriterDays();
    // Days 1 to 3 as the writer laid them out: the file without the last day.
    PeriodicDays({-4, -3, -2});
    const std::string good = WriterDays();
    PeriodicDays({-4, -3, -2, -1});
    StartPqSim({"--pq-periodic", fixture + "/tmpPq.p", "--pq-day-timeout", "4"});
    journal.last = today - 2 + 0.75;
    RunLong(Order({"RequestType=100\nFromDate=" + DateText(-4) + "\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << Events();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
    EXPECT_EQ(PqHex(Read("TmpPq.p")), PqHex(Identity() + good));
    EXPECT_NE(all, good);
    EXPECT_EQ(Logged(PQ_DAY_FAILED), 1) << Events();
    EXPECT_NE(SimLog().find("pq periodic day " + std::to_string(Day(-1)) + " times out"), std::string::npos);
    // The export ran over the file with the three days and its date is the
    // request's value, as a whole day.
    EXPECT_EQ(journal.periodicSeen, Identity() + good);
    EXPECT_EQ(double(r[0].Value), today - 2);
}

// The day that timed out ended a request that succeeded: the link is not
// taken for silent, and a frame lost at the start of the next request is
// answered by its next try.
TEST_F(PqTest, RequestAfterADayThatTimedOutKeepsItsTriesForALostFrame)
{
    PeriodicDays({-4, -3, -2, -1});
    StartPqSim({"--pq-periodic", fixture + "/tmpPq.p", "--pq-day-timeout", "4", "--pq-lose-after-timeout"});
    journal.last = today - 1;
    RunLong(Order({"RequestType=100\nFromDate=" + DateText(-4) + "\n",
                   "RequestType=100\nFromDate=" + DateText(-1) + "\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 2u) << Events();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode << " " << Events();
    EXPECT_NE(SimLog().find("pq frame lost after the day's time-out"), std::string::npos) << SimLog();
}

TEST_F(PqTest, ConversionPathStoresTheLastGoodDay)
{
    PeriodicDays({-4, -3, -2, -1});
    StartPqSim({"--pq-periodic", fixture + "/tmpPq.p", "--pq-refuse-day", "4:F8"});
    RunReal(Order({"RequestType=100\nFromDate=" + DateText(-4) + "\nOption=PQDIF-POF\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << Events();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
    // The refused fourth day is logged (55018) and ends the download like a
    // failing day: the three good days stay.
    EXPECT_EQ(Logged(PQ_DAY_INSTRUCTION), 1) << Events();
    EXPECT_EQ(Logged(PQ_DAY_FAILED), 1) << Events();
    ASSERT_EQ(journal.conversions.size(), 1u);
    EXPECT_EQ(journal.conversions[0].DataFile, platform::win32::JoinPath(data + "/", "TmpPq.p"));
    EXPECT_EQ(journal.conversions[0].RequestNumber, 1);
    EXPECT_EQ(journal.conversions[0].Flag, 1);
    EXPECT_EQ(platform::win32::ResolvePath(journal.conversions[0].RequestFile),
              platform::win32::ResolvePath(dir + "/corvane.req"));
    // The first day of the next download, in days since 1899-12-30: the
    // refused day.
    EXPECT_EQ(double(r[0].Value), today - 1);
    EXPECT_TRUE(ExportCalls().empty());
}

// The same two days through the program's export and through the
// conversion give one last day acquired: the next download's first day,
// today, which neither fetches a day again nor skips one.
TEST_F(PqTest, BothExportPathsGiveOneLastDayForOneDownload)
{
    SetPqExportFactory(nullptr);
    const std::string days = "\"days\":[{\"time\":" + std::to_string(Day(-2)) + ",\"blocks\":[0,1,2,3,4,5]},{\"time\":" +
                             std::to_string(Day(-1)) + ",\"blocks\":[0,1,2,3,4,5]}]";
    std::vector<double> values;
    for (const char* option : {"", "Option=PQDIF-POF\n"}) {
        SCOPED_TRACE(option);
        StartWrenWithPqDays(days);
        RunLong(Order({"RequestType=100\nFromDate=" + DateText(-2) + "\n" + option}));
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << Events();
        EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
        values.push_back(double(r[0].Value));
    }
    EXPECT_EQ(values, (std::vector<double>{today, today}));
    ASSERT_EQ(journal.conversions.size(), 1u) << "the second request was converted";
}

TEST_F(PqTest, DayWithoutDataIsLoggedAndSkipped)
{
    PeriodicDays({-3, -1});
    StartPqSim({"--pq-periodic", fixture + "/tmpPq.p"});
    journal.last = today - 1;
    RunLong(Order({"RequestType=100\nFromDate=" + DateText(-3) + "\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
    EXPECT_EQ(PqHex(Read("TmpPq.p")), PqHex(Identity() + WriterDays()));
    EXPECT_EQ(Logged(PQ_DAY_NO_DATA), 1) << Events();
    EXPECT_NE(SimLog().find("pq periodic day " + std::to_string(Day(-2)) + " no data"), std::string::npos);
    // Today is not asked for periodic data.
    EXPECT_EQ(SimLog().find("pq periodic day " + std::to_string(Day(0))), std::string::npos);
    EXPECT_EQ(double(r[0].Value), today - 1);
}

// The recorder keeps nothing of a day without data once another request
// comes: the clock read after the last day without data, in the same
// connection and in the next, is answered.
TEST_F(PqTest, DayWithoutDataIsForgottenAtTheNextRequest)
{
    PeriodicDays({-3});
    StartPqSim({"--pq-periodic", fixture + "/tmpPq.p"});
    journal.last = today - 1;
    RunLong(Order({"RequestType=100\nFromDate=" + DateText(-3) + "\n", "RequestType=7\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 2u) << Events();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
    EXPECT_EQ(Logged(PQ_DAY_NO_DATA), 2) << Events();
    EXPECT_NE(SimLog().find("pq periodic day " + std::to_string(Day(-1)) + " no data"), std::string::npos);
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode << " " << Events() << SimLog();
    RunLong(Order({"RequestType=7\n"}));
    r = Results();
    ASSERT_EQ(r.size(), 1u) << Events();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorCode << " " << Events() << SimLog();
}

TEST_F(PqTest, FirstDayFailingFailsTheDownloadAndDeletesTheFile)
{
    PeriodicDays({-2, -1});
    StartPqSim({"--pq-periodic", fixture + "/tmpPq.p", "--pq-refuse-day", "1:F8"});
    Local("TmpPq.p", "stale");
    RunReal(Order({"RequestType=100\nFromDate=" + DateText(-2) + "\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ErrorNumber, PQ_DAY_INSTRUCTION);
    EXPECT_EQ(r[0].ErrorCode, 0xF8 - 0xF0 + 1210) << "the refusal's answer + 1010";
    EXPECT_FALSE(Exists("TmpPq.p"));
    // Nothing this request wrote: no export.
    EXPECT_TRUE(ExportCalls().empty());
}

TEST_F(PqTest, FromDateSixtyDaysBackStartsThirtyDaysBack)
{
    // No day of the recorder has data: the days are asked one by one and
    // each answered "not available", so only the first few are let through.
    PeriodicDays({-30, -29});
    StartPqSim({"--pq-periodic", fixture + "/tmpPq.p", "--pq-refuse-day", "3:F8"});
    RunReal(Order({"RequestType=100\nFromDate=" + DateText(-60) + "\n"}));
    const std::string log = SimLog();
    EXPECT_EQ(log.find("pq periodic day " + std::to_string(Day(-31))), std::string::npos) << log;
    EXPECT_NE(log.find("pq periodic day " + std::to_string(Day(-30)) + " 1 blocks"), std::string::npos)
        << log;
    EXPECT_NE(log.find("pq periodic day " + std::to_string(Day(-29)) + " 1 blocks"), std::string::npos)
        << log;
    EXPECT_EQ(PqHex(Read("TmpPq.p")), PqHex(Identity() + WriterDays()));
}

// ------------------------------------------------------------ directory

TEST_F(PqTest, DirectoryGivesTheFirstDay)
{
    PeriodicDays({-2, -1});
    StartPqSim({"--pq-periodic", fixture + "/tmpPq.p"});
    RunReal(Order({"RequestType=100\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
    // The newest entry is yesterday: yesterday is fetched again, nothing
    // before it.
    const std::string log = SimLog();
    EXPECT_NE(log.find("pq directory 16 bytes"), std::string::npos) << log;
    EXPECT_EQ(log.find("pq periodic day " + std::to_string(Day(-2))), std::string::npos) << log;
    EXPECT_NE(log.find("pq periodic day " + std::to_string(Day(-1)) + " 1 blocks"), std::string::npos) << log;
    EXPECT_FALSE(Exists("TmpPqDir"));
    EXPECT_EQ(PqHex(Read("TmpPq.p")), PqHex(Identity() + WriterDays().substr(WriterDays().size() / 2)));
}

TEST_F(PqTest, EmptyWrenDirectoryMakesTodayTheFirstDayAndExportsNoStaleFile)
{
    Local("dir8", std::string("\0P\x0b\0\0\0\0\0", 8));
    Local("TmpPq.p", "left by an earlier request");
    StartPqSim({"--pq-directory", data + "/dir8"});
    RunReal(Order({"RequestType=100\n", "RequestType=101\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
    // Periodic data stops at yesterday: nothing is fetched, the earlier file
    // stays and is not exported again; the request's value is today.
    EXPECT_EQ(Read("TmpPq.p"), "left by an earlier request");
    EXPECT_EQ(SimCount("pq periodic day"), 0);
    EXPECT_EQ(double(r[0].Value), today);
    // Events are fetched up to today.
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << Events();
    EXPECT_NE(SimLog().find("pq events day " + std::to_string(Day(0)) + " no data"), std::string::npos);
    const std::vector<std::string> calls = ExportCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], "events");
    EXPECT_EQ(journal.eventsSeen, Identity());
}

// A FromDate after today fetches nothing, periodic data or events: the
// request ends ok, says so, and its last day acquired is today.
TEST_F(PqTest, FromDateInTheFutureFetchesNothingAndSaysSo)
{
    PeriodicDays({-2, -1});
    StartPqSim({"--pq-periodic", fixture + "/tmpPq.p"});
    RunReal(Order({"RequestType=100\nFromDate=" + DateText(3) + "\n",
                   "RequestType=101\nFromDate=" + DateText(3) + "\n",
                   "RequestType=101\nFromDate=" + DateText(0) + "\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 3u);
    const std::string asked = " asked";
    const char* const texts[] = {"Nothing fetched: data is fetched up to yesterday, from ",
                                 "Nothing fetched: data is fetched up to today, from ", ""};
    for (size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].Error, 0) << r[i].ErrorNumber << " " << r[i].ErrorText;
        EXPECT_EQ(double(r[i].Value), today);
        const std::string text = *texts[i] ? texts[i] + DateText(3).substr(0, 10) + asked : std::string();
        EXPECT_EQ(std::string(r[i].ErrorText), text);
    }
    // Only today's events were asked for.
    EXPECT_EQ(SimCount("pq periodic day"), 0) << SimLog();
    EXPECT_EQ(SimCount("pq events day"), 1) << SimLog();
    EXPECT_NE(SimLog().find("pq events day " + std::to_string(Day(0))), std::string::npos) << SimLog();
}

TEST_F(PqTest, DirectoryFailuresEndTheRequest)
{
    auto stamp = [](uint32_t t) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[i] = static_cast<char>((t >> (8 * i)) & 0xFF);
        return s;
    };
    const std::string head(std::string("\0P\x0b\0\0\0\0\0", 8));
    struct Case {
        std::string bytes;
        int number;
        int code;
    } cases[] = {
        {std::string("\0P\x0c\0\0\0\0\0", 8), PQ_DIR_RECORDER, PQ_RC_BAD_SERIAL},
        {head + stamp(0), PQ_DIR_TIME_INVALID, PQ_RC_INVALID_DATE},
        {head + stamp(0x80000000u), PQ_DIR_TIME_INVALID, PQ_RC_INVALID_DATE},
        {head + stamp(Day(1)), PQ_DIR_TIME_FUTURE, PQ_RC_INVALID_DATE},
        {head + "\x01\x02", PQ_DIR_TIME_INVALID, PQ_RC_INVALID_DATE},
        {std::string("\0P\x0b", 3), 50103, 14},
    };
    for (const Case& c : cases) {
        Local("dir", c.bytes);
        StartPqSim({"--pq-directory", data + "/dir"});
        RunReal(Order({"RequestType=100\n"}));
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << PqHex(c.bytes);
        EXPECT_EQ(r[0].ErrorNumber, c.number) << PqHex(c.bytes);
        EXPECT_EQ(r[0].ErrorCode, c.code) << PqHex(c.bytes);
        EXPECT_FALSE(Exists("TmpPqDir")) << PqHex(c.bytes);
        EXPECT_EQ(SimCount("pq periodic day"), 0) << PqHex(c.bytes);
        window.reset();
    }
    EXPECT_TRUE(ExportCalls().empty());
}

// ------------------------------------------------------------ export

TEST_F(PqTest, ExportIsMadeWithTheRequestAndItsDateIsTheValue)
{
    PeriodicDays({-5, -4, -3, -2, -1});
    StartPqSim({"--pq-periodic", fixture + "/tmpPq.p"});
    struct Case {
        double last;
        bool configOk;
        bool parsing;
        bool raise;
        double value; // the request's value
        int error;
    } cases[] = {
        {today - 1 + 0.4, true, false, false, today - 1, 0},
        // No date from the export: the from-date with the bias (2 days).
        {0, true, false, false, today - 5 + 2, 0},
        // A date of next week is stored as today: no later day was acquired.
        {today + 7, true, false, false, today, 0},
        {today + 1, true, false, false, today, 0},
        // The parsing error is the request's error; the value the from-date.
        {0, true, true, false, today - 3, PQ_FIRST_DAY_FAILED},
        // An export that stops: its error is the request's, the value the
        // from-date.
        {today, true, false, true, today - 3, 55299},
        // No configuration: nothing stored.
        {today, false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        journal.last = c.last;
        journal.configOk = c.configOk;
        journal.parsingError = c.parsing;
        journal.raise = c.raise;
        journal.calls.clear();
        RunReal(Order({"RequestType=100\nFromDate=" + DateText(-5) + "\nToDate=" + DateText(-1) +
                       "\nOption=No-Hist No-IEC\n"},
                      "DeviceType=2\nNominalFrequency=60\n") +
                "[PQDIF]\nTime Bias=172800\nNbOfMP=1\n[Circuit0]\nCircuitName=Circuit 1\n");
        auto r = Results();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(double(r[0].Value), c.value) << c.last;
        EXPECT_EQ(r[0].ErrorNumber, c.error) << c.last;
        if (c.raise) {
            EXPECT_EQ(r[0].ErrorCode, 1);
        }
        if (c.parsing) {
            EXPECT_EQ(r[0].ErrorCode, PQ_RC_PARSING);
            EXPECT_EQ(ExportCalls().back(), "parsing flag cleared");
        }
        EXPECT_EQ(ExportCalls().at(1), "parameters 2");
        if (c.configOk)
            EXPECT_EQ(ExportCalls().at(2), "periodic 6");
        else
            EXPECT_EQ(ExportCalls().size(), 2u);
        window.reset();
    }
    EXPECT_EQ(journal.nominalFrequency, 60);
    EXPECT_EQ(journal.bias, 172800);
    EXPECT_EQ(journal.from, today - 5 + 2);
    EXPECT_EQ(journal.to, today - 1);
    EXPECT_EQ(journal.orvType, 2);
    EXPECT_EQ(journal.deviceName, "North feeder");
    EXPECT_EQ(journal.dataPath, data + "/");
    // Circuit 1 and the recorder itself.
    EXPECT_EQ(journal.points, 2u);
}

// The program's export: the PQ transfer writes the PQDIF files of the
// downloaded days into the data folder, which the independent reader reads
// back whole; the parameter files are those of the writer's recorder.
TEST_F(PqTest, ProgramExportWritesThePqdifFilesOfTheDownload)
{
    SetPqExportFactory(nullptr);
    StartWrenWithPqDays("\"days\":[{\"time\":" + std::to_string(Day(-2)) +
                        ",\"blocks\":[0,1,2,3,4,5]},{\"time\":" + std::to_string(Day(-1)) +
                        ",\"blocks\":[0,1,2]}]");
    RunLong(Order({"RequestType=100\nFromDate=" + DateText(-2) + "\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
    EXPECT_EQ(r[0].ErrorNumber, 0) << Events();
    EXPECT_EQ(SimCount("params"), 0) << SimLog();
    for (const char* name : {"Record.pqd", "Histogram.pqd", "IEC6100036.Pqd"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Exists(name)) << Read("PQDebugLog.txt");
        corvane::test::TDump d = corvane::test::DumpPqdif(data + "/" + name);
        EXPECT_TRUE(d.ok) << d.Errors();
        std::vector<std::string> sources;
        size_t observations = 0;
        for (size_t i = 0; i < d.RecordCount(); ++i) {
            const std::string type = d.Header(i)["type"].Str();
            if (type == "tagRecDataSource")
                sources.push_back(d.Record(i).Elem("tagNameDS")["text"].Str());
            observations += type == "tagRecObservation" ? 1 : 0;
        }
        EXPECT_EQ(sources, (std::vector<std::string>{"North feeder@Circuit 1"}));
        EXPECT_GT(observations, 0u);
    }
    // The histograms end after the last downloaded day: today.
    EXPECT_EQ(double(r[0].Value), today);
    // The download stays beside its export, with the transfer's log.
    EXPECT_EQ(PqHex(Read("TmpPq.p")), PqHex(Identity() + WriterDays()));
    EXPECT_NE(Read("PQDebugLog.txt").find("Periodic file processed"), std::string::npos);
}

// A configuration whose voltage input has no nominal value stops the PQ
// transfer: the request fails with the transfer's error, no PQDIF file is
// written, and the download stays for a later export.
TEST_F(PqTest, ExportStoppedByAQuantityWithoutNominalValueFailsTheRequest)
{
    SetPqExportFactory(nullptr);
    StartWrenWithPqDays("\"days\":[{\"time\":" + std::to_string(Day(-1)) + ",\"blocks\":[0,1,2]}]",
                        "--no-nominal");
    RunLong(Order({"RequestType=100\nFromDate=" + DateText(-1) + "\n", "RequestType=7\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 2u) << Events();
    EXPECT_EQ(r[0].Error, 1) << Read("PQDebugLog.txt");
    EXPECT_EQ(r[0].ErrorNumber, 55211) << Events(); // the periodic step's null nominal value
    EXPECT_EQ(r[0].ErrorCode, 23);
    EXPECT_NE(Read("PQDebugLog.txt").find("A null nominal value for Voltage CQ is found."), std::string::npos)
        << Read("PQDebugLog.txt");
    for (const char* name : {"Record.pqd", "Histogram.pqd", "IEC6100036.Pqd"})
        EXPECT_FALSE(Exists(name)) << name;
    // The download stays; the request's value is the from-date.
    EXPECT_EQ(PqHex(Read("TmpPq.p")), PqHex(Identity() + WriterDays()));
    EXPECT_EQ(double(r[0].Value), today - 1);
    // The order goes on.
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber;
}

TEST_F(PqTest, ConversionIsNotRunAfterAFailedDownload)
{
    PeriodicDays({-1});
    StartPqSim({"--pq-periodic", fixture + "/tmpPq.p", "--pq-refuse-day", "1:F8"});
    RunReal(Order({"RequestType=100\nFromDate=" + DateText(-1) + "\nOption=PQDIF-POF\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ErrorNumber, PQ_DAY_INSTRUCTION);
    EXPECT_EQ(double(r[0].Value), 0.0);
    EXPECT_TRUE(journal.conversions.empty());
}

TEST_F(PqTest, NoConnectionExportsThePresentFiles)
{
    Local("TmpPq.p", Identity() + "present");
    RunReal(Order({"RequestType=100\n"}), "/i1 /wh77 /rm2 /x-");
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
    EXPECT_EQ(journal.periodicSeen, Identity() + "present");
}

TEST_F(PqTest, LarkHasNoPqRequests)
{
    StartSim({}, "lark");
    RunReal(Order({"RequestType=102\n"}, "DeviceType=1\n"));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ErrorNumber, LINK_BAD_REQUEST_KIND);
}

// ------------------------------------------------------------ readers

TEST_F(PqTest, DownloadedPeriodicDataReadsAsTheWriterSays)
{
    const std::string card =
        "{\"sampling\":4000,\"minmax\":0,\"board\":0,"
        "\"channels\":[{\"code\":0,\"kind\":3,\"phase\":1,\"circuit\":1},{\"code\":8,\"kind\":2,\"phase\":1,"
        "\"circuit\":1}],"
        "\"quantities\":[{\"id\":1,\"code\":1,\"inputs\":[0,255,255],\"unit\":6,\"gain\":400.0,\"offset\":0."
        "0},"
        "{\"id\":2,\"code\":2,\"inputs\":[0,255,255],\"unit\":15,\"format\":0,\"gain\":1.0,\"offset\":0.0},"
        "{\"id\":7,\"code\":1,\"inputs\":[1,255,255],\"unit\":7}]}";
    Writer("wren", "{\"serial\":11,\"sets\":[" + card + "],\"days\":[{\"time\":" + std::to_string(Day(-3)) +
                       ",\"blocks\":[0,1,2,3,4,5,6,7,8,9,10,11]},{\"time\":" + std::to_string(Day(-1)) +
                       ",\"blocks\":[0,1,2,143]}]}");
    StartPqSim({"--pq-periodic", fixture + "/tmpPq.p"});
    RunLong(Order({"RequestType=100\nFromDate=" + DateText(-3) + "\n"}));
    ASSERT_EQ(Results().at(0).Error, 0) << Events();
    int status = 0;
    const std::string probe = dir + "/probe.json";
    std::string out =
        orvtest::RunCommand(std::string(CORVANE_BINARY_DIR) + "/bin/corvane_pqprobe periodic '" + fixture +
                                "' '" + data + "/TmpPq.p' > '" + probe + "' 2>&1",
                            &status);
    ASSERT_EQ(status, 0) << out << corvane::test::ReadFile(probe);
    out = orvtest::RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                  "/tools/pq_fixtures.py compare '" + fixture + "/tmpPq.p.json' '" + probe +
                                  "' 2>&1",
                              &status);
    EXPECT_EQ(status, 0) << out;
}

TEST_F(PqTest, DownloadedEventsReadAsTheWriterSays)
{
    auto rec = [](const std::string& fields) { return "{" + fields + "}"; };
    const uint32_t t = Day(-2) + 36000;
    auto at = [](uint32_t s, int ms = 0) {
        return "\"time\":" + std::to_string(s) + ",\"ms\":" + std::to_string(ms);
    };
    const std::string records = rec("\"type\":100,\"sensor\":4097,\"number\":1," + at(t)) + "," +
                                rec("\"type\":101,\"sensor\":4097,\"number\":1," + at(t + 1, 500)) + "," +
                                rec("\"type\":201,\"duration\":90,\"powerDown\":1," + at(t + 600));
    Writer("events", "{\"serial\":11,\"from\":" + std::to_string(today - 2) +
                         ",\"days\":[{\"time\":" + std::to_string(Day(-2)) +
                         ",\"cards\":[{\"number\":0,\"records\":[" + records + "]}]}]}");
    StartPqSim({"--pq-events", fixture + "/tmppq.e"});
    RunLong(Order({"RequestType=101\nFromDate=" + DateText(-2) + "\n"}));
    ASSERT_EQ(Results().at(0).Error, 0) << Events();
    // Yesterday and today have no events of the recorder.
    EXPECT_EQ(Logged(PQ_DAY_NO_DATA), 2) << Events();
    EXPECT_EQ(PqHex(Read("TmpPq.e")), PqHex(Identity() + WriterDays("tmppq.e")));
    int status = 0;
    const std::string probe = dir + "/probe.json";
    std::string out = orvtest::RunCommand(std::string(CORVANE_BINARY_DIR) + "/bin/corvane_pqprobe events '" +
                                              fixture + "/' --file '" + data + "/TmpPq.e' --from " +
                                              std::to_string(today - 2) + " > '" + probe + "' 2>&1",
                                          &status);
    ASSERT_EQ(status, 0) << out << corvane::test::ReadFile(probe);
    out = orvtest::RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                  "/tools/pq_fixtures.py compare-events '" + fixture + "/tmppq.e.json' '" +
                                  probe + "' 2>&1",
                              &status);
    EXPECT_EQ(status, 0) << out;
}

// ------------------------------------------------------------ Kite

// The scripted Kite: the PQ parameter files are taken as present, and the
// seconds of each file request are noted.
class PqKiteConnection : public linktest::FakeConnection {
public:
    PqKiteConnection(linktest::Script& s, std::vector<uint32_t>& starts) : FakeConnection(s), m_Starts(starts)
    {}
    int GetParameters(int, uint8_t, uint8_t*, uint16_t, uint16_t) override { return 0; }
    int MmsGetFile(MmsFileRequest& r, uint32_t flags) override
    {
        m_Starts.push_back(r.StartValue);
        return FakeConnection::MmsGetFile(r, flags);
    }

private:
    std::vector<uint32_t>& m_Starts;
};

class PqKiteTest : public PqTest {
protected:
    void RunKite(const std::vector<std::string>& requests)
    {
        starts.clear();
        RunScripted(Order(requests, "DeviceType=3\n"),
                    [this] { return std::make_unique<PqKiteConnection>(script, starts); });
    }
    // The Kite PQ directory: 32-byte header, the 8-byte block, the stamps.
    static std::string Directory(uint32_t type, uint16_t number, uint16_t tag,
                                 const std::vector<uint32_t>& stamps, bool block = true)
    {
        std::string d(32, '\0');
        for (int i = 0; i < 4; ++i)
            d[8 + i] = static_cast<char>((type >> (8 * i)) & 0xFF);
        d[12] = static_cast<char>(number & 0xFF);
        d[13] = static_cast<char>(number >> 8);
        if (block) {
            std::string b(8, '\0');
            b[0] = static_cast<char>(tag & 0xFF);
            b[1] = static_cast<char>(tag >> 8);
            d += b;
        }
        for (uint32_t t : stamps)
            for (int i = 0; i < 4; ++i)
                d += static_cast<char>((t >> (8 * i)) & 0xFF);
        return d;
    }
    void Serve(uint32_t type, const std::string& bytes)
    {
        std::lock_guard<std::mutex> g(script.m);
        script.mmsFiles[type] = std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    std::vector<uint32_t> starts;
};

TEST_F(PqKiteTest, DirectoryChecks)
{
    struct Case {
        std::string dir;
        int number; // 0: no error
        int code;
    } cases[] = {
        {Directory(250301, 11, 25000, {Day(-1)}), PQ_DIR_FILE_TYPE, PQ_RC_FILE_CODE},
        {Directory(250300, 11, 24999, {Day(-1)}), PQ_DIR_BLOCK_TAG, PQ_RC_TAG},
        {Directory(250300, 12, 25000, {Day(-1)}), PQ_DIR_RECORDER, PQ_RC_BAD_SERIAL},
        // The bare header and the header with its block hold no entry.
        {Directory(250300, 11, 0, {}, false), 0, 0},
        {Directory(250300, 11, 25000, {}), 0, 0},
    };
    Serve(KITE_FILE_PQ_EVENTS, "events");
    for (const Case& c : cases) {
        Serve(KITE_FILE_PQ_DIRECTORY, c.dir);
        RunKite({"RequestType=101\n"});
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << PqHex(c.dir);
        EXPECT_EQ(r[0].ErrorNumber, c.number) << PqHex(c.dir) << Events();
        EXPECT_EQ(r[0].ErrorCode, c.code) << PqHex(c.dir);
        EXPECT_FALSE(Exists("TmpPqDir"));
        if (c.number == 0) {
            // Today's events, and nothing else.
            EXPECT_EQ(starts, (std::vector<uint32_t>{0, Day(0)})) << PqHex(c.dir);
            EXPECT_EQ(Logged(PQ_DAY_NO_DATA), 0);
        } else {
            EXPECT_EQ(starts.size(), 1u) << PqHex(c.dir);
        }
        window.reset();
    }
}

TEST_F(PqKiteTest, DaysAreFileRequestsWithTheirSeconds)
{
    Serve(KITE_FILE_PQ_DIRECTORY, Directory(250300, 11, 25000, {Day(-3), Day(-2)}));
    Serve(KITE_FILE_PQ_PERIODIC, "day data");
    RunKite({"RequestType=100\n"});
    auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
    EXPECT_EQ(starts, (std::vector<uint32_t>{0, Day(-2), Day(-1)}));
    EXPECT_EQ(script.Count("mms get 250300 0"), 1) << Calls();
    EXPECT_EQ(script.Count("mms get 250301 16"), 2) << Calls();
    EXPECT_EQ(Read("TmpPq.p"), Identity(3) + "day data" + "day data");
    // A day the recorder has no data for (its error 2, 1213) is logged and
    // skipped.
    {
        std::lock_guard<std::mutex> g(script.m);
        script.mmsResults[KITE_FILE_PQ_EVENTS] = PQ_RC_NO_DATA;
    }
    window.reset();
    RunKite({"RequestType=101\nFromDate=" + DateText(-1) + "\n"});
    EXPECT_EQ(Results().at(0).Error, 0) << Events();
    EXPECT_EQ(Logged(PQ_DAY_NO_DATA), 2) << Events();
    EXPECT_EQ(Read("TmpPq.e"), Identity(3));
}

} // namespace
