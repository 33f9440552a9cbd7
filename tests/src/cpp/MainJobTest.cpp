// The program's main job (scripts/main-job.sh): Corvane started through the
// suite stand-in of the pipe IPC carries out the sample order against the
// simulated Wren recorder 17 on loopback, or fails on the link without one.
#include "src/cpp/orders/TransactionLog.h"

#include "OrvCommon/Exceptions.h"

#include "tests/shared/cpp/com/util/TestSupport.h"
#include "tests/src/pqdif/PqdifTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

using corvane::test::Quote;
using corvane::test::TJson;

class MainJob : public ::testing::Test {
protected:
    // Runs the main job in a working folder of the test; its output.
    // simParams: what the simulated recorder holds (sim_records.py);
    // wrapper: a command the job runs under (its arguments follow).
    std::string Run(const std::string& options = "", const std::string& simParams = "",
                    const std::string& wrapper = "")
    {
        dir = m_tmp.Path();
        work = dir + "/" + workName;
        std::string sim;
        if (!simParams.empty()) {
            corvane::test::WriteFile(dir + "/params.json", simParams);
            sim = " CORVANE_SIM_PARAMS=" + Quote(dir + "/params.json") +
                  " CORVANE_SIM_ARGS=" + Quote("--rights 0x00020801");
        }
        const std::string cmd =
            "CORVANE_RUNTIME_DIR=" + Quote(dir + "/run") + " CORVANE_REGISTRY_DIR=" + Quote(dir) +
            " CORVANE_BIN_DIR=" + Quote(std::string(CORVANE_BINARY_DIR) + "/bin") + sim + " " + wrapper +
            " bash " + Quote(std::string(CORVANE_SOURCE_DIR) + "/scripts/main-job.sh") + " " + Quote(work) +
            " " + options + " 2>&1";
        std::string out;
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        status = p ? ::pclose(p) : -1;
        std::string r = corvane::test::ReadFile(work + "/corvane.rsp");
        header = TransactionResult_t{};
        results.clear();
        if (r.size() >= sizeof header)
            std::memcpy(&header, r.data(), sizeof header);
        for (size_t off = sizeof header; off + sizeof(RequestResult_t) <= r.size();
             off += sizeof(RequestResult_t)) {
            RequestResult_t x;
            std::memcpy(&x, r.data() + off, sizeof x);
            results.push_back(x);
        }
        return out;
    }
    std::string Sim() { return corvane::test::ReadFile(work + "/sim.log"); }
    // A working folder of the test with an empty data folder, made anew.
    void FreshWork()
    {
        dir = m_tmp.Path();
        work = dir + "/work";
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work + "/data");
    }
    // The order of recorder 17 ("Substation North", a Wren on loopback) with
    // the password line of request_password.py's output and the [General]
    // section and requests that follow it.
    void WriteOrder(const std::string& password, const std::string& general)
    {
        corvane::test::WriteFile(
            work + "/corvane.req",
            "[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=17\nDeviceType=2\n"
            "DeviceName=Substation North\nDataDirectory=" +
                work +
                "/data/\n[ConnectionParam]\nAccessType=0\nIPAddress=127.0.0.1\n"
                "UserName=operator\nPassword=" +
                password.substr(0, password.find('\n')) + "\n" + general);
    }
    static int Count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    }
    std::string Tool(const std::string& args)
    {
        return corvane::test::CommandOutput(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                            "/tools/" + args);
    }

    corvane::test::TempDir m_tmp;
    std::string dir, work;
    // The working folder's name in the test's folder.
    std::string workName = "work";
    int status = -1;
    TransactionResult_t header{};
    std::vector<RequestResult_t> results;
};

// The simulated Wren of the main job: two sub-recorders (the second with
// a parameter file of version 2), and the job's PQ card.
const char* const kTwoSubRecorders = R"({"subs": [{}, {"version": 2}]})";

} // namespace

TEST_F(MainJob, OrderRunsAgainstTheSimulatedRecorder)
{
    std::string out = Run("", kTwoSubRecorders);
    ASSERT_EQ(status, 0) << out;
    EXPECT_STREQ(header.Text, "link Result") << out;
    EXPECT_EQ(header.Error, 0) << header.ErrorText << "\n" << out;
    EXPECT_EQ(header.OrvNumber, 17);
    EXPECT_EQ(header.SessionRights, 0x00020801) << out; // the simulated recorder's session answer
    EXPECT_GE(header.Duration, 0);
    EXPECT_LT(header.Duration, 120);
    EXPECT_EQ(header.NbResult, 4) << out;
    for (const RequestResult_t& r : results) {
        const double duration = r.Duration; // (a packed field)
        EXPECT_GT(duration, 0.0) << r.Index;
        EXPECT_LT(duration, 120.0) << r.Index;
    }
    ASSERT_GE(results.size(), 1u) << out;
    EXPECT_EQ(results[0].RequestType, 1);
    EXPECT_EQ(results[0].Error, 0) << results[0].ErrorNumber << " " << results[0].ErrorText;
    EXPECT_EQ(results[0].Info1, 256 + 3); // system parameters and both sub-recorder files fetched
    EXPECT_EQ(results[0].Info2, 2);       // the sub-recorders of the recorder
    EXPECT_NE(Sim().find("session user=operator ok"), std::string::npos) << Sim();
    // The job's report: one line per request in words, then the files the
    // order wrote, relative to the working folder, with their sizes.
    EXPECT_NE(out.find("\norder of recorder 17: ok, "), std::string::npos) << out;
    EXPECT_NE(out.find("Corvane ended, exit code 0"), std::string::npos) << out;
    for (const char* line :
         {"\nrequest 1: record directory: ok, ", "\nrequest 2: record 1 as COMTRADE (binary): ok, ",
          "\nrequest 3: record 1 as PQDIF: ok, ", "\nrequest 4: PQ periodic data from "})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    for (const char* name : {"corvane.rsp", "data/DIR_HD.0", "data/record1.cfg", "data/record1.dat",
                             "data/Substation North/Analog 1/20120304T0506060.pqd", "data/Record.pqd"}) {
        const std::string size = std::to_string(std::filesystem::file_size(work + "/" + name));
        const std::string listed = std::string("\n  ") + name + "  ";
        const size_t at = out.find(listed);
        ASSERT_NE(at, std::string::npos) << name << "\n" << out;
        // Small files are listed in bytes, the others in KiB.
        const std::string rest = out.substr(at + listed.size(), out.find('\n', at + 1) - at - listed.size());
        if (std::filesystem::file_size(work + "/" + name) < 1024)
            EXPECT_EQ(rest, size + " bytes (written)") << name;
        else
            EXPECT_NE(rest.find(" KiB (written)"), std::string::npos) << name << ": " << rest;
    }
    // The files under what they are: outputs, the parameter files kept for
    // later orders, the intermediate files.
    const std::vector<std::string> order = {
        "\noutputs:\n",       "\n  data/record1.cfg  ", "\nkept for later orders:\n",
        "\n  data/param_s  ", "\nintermediate:\n",      "\n  data/TmpPq.p  "};
    for (size_t i = 1; i < order.size(); ++i) {
        EXPECT_NE(out.find(order[i]), std::string::npos) << order[i] << out;
        EXPECT_LT(out.find(order[i - 1]), out.find(order[i])) << order[i] << out;
    }
    EXPECT_EQ(out.find("sim.log"), std::string::npos) << "the simulated recorder's files are not the order's";
    // Progress comes as readable lines, not as frames in hex.
    EXPECT_NE(out.find("record 1 received"), std::string::npos) << out;
    EXPECT_NE(out.find("transfer of file 1: "), std::string::npos) << out;
    EXPECT_EQ(out.find("\nframe "), std::string::npos) << out;

    // The directory file holds the recorder's records 1 and 2 as the
    // recorder lists them; the parameter files of the cache lie in the data
    // folder.
    std::string d = corvane::test::ReadFile(work + "/data/DIR_HD.0");
    ASSERT_EQ(d.size(), 56u + 2u * 48u);
    EXPECT_EQ(static_cast<uint8_t>(d[42]), 2); // entry count
    struct Entry {
        int number;
        uint32_t rate, pre, samples;
        uint8_t time[6];
    } entries[] = {{1, 4000000, 400, 2000, {112, 3, 4, 5, 6, 6}},
                   {2, 4000000, 1000, 10000, {112, 3, 4, 7, 0, 1}}};
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8 |
                                     static_cast<uint8_t>(d[at + 2]) << 16 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24);
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(entries[i].number);
        const size_t e = 56 + 48 * static_cast<size_t>(i);
        EXPECT_EQ(u32(e + 4) & 0xFFFF, static_cast<uint32_t>(entries[i].number));
        EXPECT_EQ(u32(e + 6), entries[i].rate);
        EXPECT_EQ(u32(e + 10), entries[i].pre);
        EXPECT_EQ(u32(e + 14), entries[i].samples);
        EXPECT_EQ(d.substr(e + 22, 6), std::string(entries[i].time, entries[i].time + 6));
    }
    for (const char* name : {"param_s", "PARAM_M.0", "PARAM_M.1", "PqCfg00.bin"})
        EXPECT_NE(corvane::test::ReadFile(work + "/data/" + name).size(), 0u) << name;
    EXPECT_NE(corvane::test::ReadFile(work + "/data/Orvdir.txt").find("    1\t2012-03-04"),
              std::string::npos);

    // Record 1 as binary COMTRADE: the independent reader accepts the pair,
    // and its values and times are the recorder's formula.
    const std::string expected = Tool("sim_recorder.py --print-record 1");
    ASSERT_GE(results.size(), 2u) << out;
    EXPECT_EQ(results[1].RequestType, 2);
    EXPECT_EQ(results[1].Error, 0) << results[1].ErrorNumber << " " << results[1].ErrorText;
    const std::string cfg = corvane::test::ReadFile(work + "/data/record1.cfg");
    EXPECT_NE(cfg.find("\r\nBINARY\r\n"), std::string::npos) << cfg;
    EXPECT_EQ(
        corvane::test::CsvBody(Tool("comtrade_read.py " + Quote(work + "/data/record1.cfg") + " --csv")),
        expected);

    // The record is a fault as a recorder sees it (4 kHz, the trigger at
    // sample 400, 80 samples a cycle): L1's current several times its load
    // in the cycle after the trigger, L1's voltage dipping, the other
    // phases as before; the trip contact closes 20 ms after the trigger,
    // the breaker opens 60 ms after it and the currents stop.
    {
        const std::vector<std::vector<double>> pair =
            corvane::test::CsvRows(Tool("comtrade_read.py " + Quote(work + "/data/record1.cfg") + " --csv"));
        ASSERT_EQ(pair.size(), 2000u);
        auto rms = [&](size_t column, size_t from) {
            double sum = 0;
            for (size_t i = from; i < from + 80; ++i)
                sum += pair[i][column] * pair[i][column];
            return std::sqrt(sum / 80);
        };
        // Columns: sample, time, U1, U2, U3, I1, I2, I3, digital bits.
        EXPECT_NEAR(rms(2, 320), 230.0, 2.0);
        EXPECT_LT(rms(2, 400), 0.5 * rms(2, 320)) << "U1 dips";
        EXPECT_NEAR(rms(3, 400), rms(3, 320), 1.0) << "U2 stays";
        EXPECT_NEAR(rms(5, 320), 5.0, 0.2);
        EXPECT_GT(rms(5, 400), 5.0 * rms(5, 320)) << "I1 is the faulted phase";
        EXPECT_NEAR(rms(6, 400), rms(6, 320), 0.2) << "I2 stays";
        EXPECT_NEAR(rms(7, 400), rms(7, 320), 0.2) << "I3 stays";
        EXPECT_EQ(rms(5, 700), 0.0) << "the breaker has opened";
        EXPECT_EQ(pair[479][8], 0) << "no trip before 20 ms";
        EXPECT_EQ(pair[480][8], 1) << "the trip contact";
        EXPECT_EQ(pair[640][8], 3) << "the breaker's open contact";
    }

    // Record 1 once more as PQDIF, beside the COMTRADE pair: one file for
    // the recorder's circuit, read whole by the independent reader; its
    // times (the trigger, sample 400, at 0) and values are the formula's.
    ASSERT_GE(results.size(), 3u) << out;
    EXPECT_EQ(results[2].RequestType, 2);
    EXPECT_EQ(results[2].Error, 0) << results[2].ErrorNumber << " " << results[2].ErrorText;
    EXPECT_NE(corvane::test::ReadFile(work + "/data/tp_1.0a").size(), 0u) << "the PQDIF input stays";
    // (The PQ request's files lie in the data folder itself.)
    std::vector<std::string> pqd;
    for (const auto& f : std::filesystem::recursive_directory_iterator(work + "/data"))
        if (f.path().extension() == ".pqd" && f.path().parent_path() != work + "/data")
            pqd.push_back(f.path().string());
    ASSERT_EQ(pqd.size(), 1u);
    EXPECT_EQ(pqd[0], work + "/data/Substation North/Analog 1/20120304T0506060.pqd");
    int dumpStatus = -1;
    const std::string dump = corvane::test::RunCommand(
        std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/pqdif_dump.py " + Quote(pqd[0]),
        dumpStatus);
    ASSERT_EQ(dumpStatus, 0) << dump.substr(0, 2000);
    const TJson file = TJson::Parse(dump);
    EXPECT_EQ(file["errors"].Size(), 0u);
    const TJson& records = file["records"];
    ASSERT_EQ(records.Size(), 4u) << dump.substr(0, 2000);
    const TJson& source = records[1]["body"];
    EXPECT_EQ(source.Elem("tagEquipmentID")["value"].Str(), "{85645A4A-9989-47D2-9CC1-91C91E2030FC}");
    const TJson& defns = source.Elem("tagChannelDefns");
    ASSERT_EQ(defns["elements"].Size(), 6u);
    const TJson& obs = records[3]["body"];
    EXPECT_EQ(obs.Elem("tagObservationName")["text"].Str(), "Waveform");
    EXPECT_EQ(obs.Elem("tagTriggerMethodID")["value"].Int(), 1);
    const TJson& start = obs.Elem("tagTimeStart")["value"];
    EXPECT_NEAR(start[1].n, 5 * 3600 + 6 * 60 + 6.873433, 1e-6); // 05:06:06.873433, the device time
    const std::vector<std::vector<double>> rows = corvane::test::CsvRows(expected);
    ASSERT_EQ(rows.size(), 2000u);
    const std::vector<const TJson*> inst = obs.Elem("tagChannelInstances").Elems("tagOneChannelInst");
    ASSERT_EQ(inst.size(), 6u);
    for (size_t c = 0; c < 6; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(defns.Elem("tagOneChannelDefn", c).Elem("tagChannelName")["text"].Str(),
                  (c < 3 ? "U" : "I") + std::to_string(c % 3 + 1));
        EXPECT_EQ(defns.Elem("tagOneChannelDefn", c).Elem("tagQuantityMeasuredID")["value"].Int(),
                  c < 3 ? 1 : 2);
        const TJson& series = inst[c]->Elem("tagSeriesInstances");
        const std::vector<double> times =
            series.Elem("tagOneSeriesInstance", 0).Elem("tagSeriesValues").Nums();
        const std::vector<double> values =
            series.Elem("tagOneSeriesInstance", 1).Elem("tagSeriesValues").Nums();
        ASSERT_EQ(times.size(), rows.size());
        ASSERT_EQ(values.size(), rows.size());
        int bad = 0;
        for (size_t i = 0; i < rows.size() && bad < 5; ++i) {
            const double t = (rows[i][1] - rows[400][1]) * 1e-6;
            // The formula's text has six significant digits.
            const double digits = std::max(1e-6, 5e-6 * std::fabs(rows[i][2 + c]));
            if (std::fabs(times[i] - t) > 1e-9 || std::fabs(values[i] - rows[i][2 + c]) > digits) {
                ADD_FAILURE() << "sample " << i << ": " << times[i] << " " << values[i] << ", expected " << t
                              << " " << rows[i][2 + c];
                ++bad;
            }
        }
    }

    // A second run finds the cache: no parameter file is fetched again.
    out = Run("", kTwoSubRecorders);
    ASSERT_EQ(status, 0) << out;
    ASSERT_GE(results.size(), 1u) << out;
    EXPECT_EQ(results[0].Error, 0);
    EXPECT_EQ(results[0].Info1, 0) << "nothing downloaded";
    EXPECT_EQ(results[0].Info2, 2);
    const std::string log = Sim();
    EXPECT_EQ(Count(log, "system params sent"), 1) << log;
    EXPECT_EQ(Count(log, "params sub 0"), 1) << log;
    EXPECT_EQ(Count(log, "params sub 1"), 1) << log;
    EXPECT_EQ(Count(log, "pq params card 0"), 1) << log;
    EXPECT_EQ(Count(log, "directory sub 0"), 2) << log;
}

TEST_F(MainJob, SamplePqDataLooksLikeARecordersOwn)
{
    // The sample as it stands: its PQ request downloads two whole days.
    std::string out = Run();
    ASSERT_EQ(status, 0) << out;
    ASSERT_GE(results.size(), 4u) << out;
    EXPECT_EQ(results[3].RequestType, 100);
    EXPECT_EQ(results[3].Error, 0) << results[3].ErrorNumber << " " << results[3].ErrorText;
    // The PQ request's ten-minute values of two whole days: per quantity
    // its minimum, average and maximum in that order at every time, the
    // voltage near its nominal 230 V, the current following the day's load
    // from 40 % of the rated 5 A up to the full current.
    {
        int status = -1;
        const std::string text =
            corvane::test::RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                          "/tools/pqdif_dump.py " + Quote(work + "/data/Record.pqd"),
                                      status);
        ASSERT_EQ(status, 0) << text.substr(0, 2000);
        const TJson pq = TJson::Parse(text);
        const TJson* source = nullptr;
        for (size_t i = 0; i < pq["records"].Size(); ++i)
            if (pq["records"][i]["type"].Str() == "tagRecDataSource")
                source = &pq["records"][i]["body"];
        ASSERT_NE(source, nullptr);
        const std::vector<const TJson*> pqDefns = source->Elem("tagChannelDefns").Elems("tagOneChannelDefn");
        // (phase, quantity, units) -> value type -> values.
        std::map<std::string, std::map<std::string, std::vector<double>>> series;
        for (size_t i = 0; i < pq["records"].Size(); ++i) {
            if (pq["records"][i]["type"].Str() != "tagRecObservation")
                continue;
            for (const TJson* one :
                 pq["records"][i]["body"].Elem("tagChannelInstances").Elems("tagOneChannelInst")) {
                const TJson& defn =
                    *pqDefns.at(static_cast<size_t>(one->Elem("tagChannelDefnIdx")["value"].Int()));
                const TJson& sd = defn.Elem("tagSeriesDefns").Elem("tagOneSeriesDefn", 1);
                const std::string key = std::to_string(defn.Elem("tagPhaseID")["value"].Int()) + "/" +
                                        std::to_string(defn.Elem("tagQuantityMeasuredID")["value"].Int()) +
                                        "/" + std::to_string(sd.Elem("tagQuantityUnitsID")["value"].Int());
                series[key][sd.Elem("tagValueTypeID")["name"].Str()] = one->Elem("tagSeriesInstances")
                                                                           .Elem("tagOneSeriesInstance", 1)
                                                                           .Elem("tagSeriesValues")
                                                                           .Nums();
            }
        }
        ASSERT_EQ(series.count("1/1/6"), 1u); // the voltage of L1
        ASSERT_EQ(series.count("1/2/7"), 1u); // the current of L1
        for (const auto& [key, types] : series) {
            SCOPED_TRACE(key);
            const std::vector<double>& avg = types.at("ID_SERIES_VALUE_TYPE_AVG");
            // Ten-minute values; the frequency's every ten seconds.
            const bool frequency = key.find("/15") != std::string::npos;
            EXPECT_EQ(avg.size(), 2u * 144u * (frequency ? 60u : 1u));
            for (size_t i = 0; i < avg.size(); ++i) {
                if (key == "1/1/6") {
                    EXPECT_NEAR(avg[i], 230.0, 23.0) << i;
                } else if (key == "1/2/7") {
                    EXPECT_GE(avg[i], 0.35 * 5.0) << i;
                    EXPECT_LE(avg[i], 1.05 * 5.0) << i;
                } else if (frequency) {
                    EXPECT_NEAR(avg[i], 50.0, 0.05) << i;
                }
                if (types.count("ID_SERIES_VALUE_TYPE_MIN")) {
                    EXPECT_LE(types.at("ID_SERIES_VALUE_TYPE_MIN").at(i), avg[i]) << i;
                }
                if (types.count("ID_SERIES_VALUE_TYPE_MAX")) {
                    EXPECT_GE(types.at("ID_SERIES_VALUE_TYPE_MAX").at(i), avg[i]) << i;
                }
            }
        }
        EXPECT_EQ(series["1/1/6"].size(), 3u) << "minimum, average and maximum";
    }
}

// An order whose dates are written in other forms: each such request is
// refused at once with the request file's error naming the key, value and
// form; the others run, and no PQ day is asked of the recorder.
TEST_F(MainJob, DatesOfAnotherFormAreRefusedAndTheOtherRequestsRun)
{
    dir = m_tmp.Path();
    work = dir + "/work";
    std::filesystem::create_directories(work + "/data");
    const std::vector<std::string> forms = {"14.12.2026", "14/12/2026", "2026/12/14",
                                            "20261214",   "46370",      "yesterday"};
    std::string requests;
    std::string types, dates;
    int n = 0;
    auto add = [&](int kind, const std::string& from) {
        ++n;
        requests += "[Request" + std::to_string(n) + "]\nRequestType=" + std::to_string(kind) + "\n";
        if (!from.empty())
            requests += "FromDate=" + from + "\n";
        requests += "DataPath=" + work + "/data/\n";
        types += (n > 1 ? "," : "") + std::to_string(kind);
        dates += (n > 1 ? "," : "") + from;
    };
    for (const std::string& form : forms)
        add(100, form);
    add(1, "14.12.2026"); // the record directory's own date
    add(7, "");           // the recorder's clock: runs
    const std::string password =
        Tool("request_password.py --password secret --device 'Substation North' --serial 17 --types " +
             types + " --dates " + Quote(dates));
    WriteOrder(password, "[General]\nNbRequest=" + std::to_string(n) + "\n" + requests);
    std::string out = Run();
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out; // the first request failed
    EXPECT_EQ(header.Error, 0) << header.ErrorText << "\n" << out;
    ASSERT_EQ(results.size(), forms.size() + 2) << out;
    for (size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE(forms[i]);
        EXPECT_EQ(results[i].Error, 1);
        EXPECT_EQ(results[i].ErrorNumber, 55009);
        EXPECT_EQ(results[i].ErrorCode, 1042);
        const std::string text = "FromDate \"" + forms[i] + "\" is not a date YYYY-MM-DD [hh:mm:ss]";
        EXPECT_STREQ(results[i].ErrorText, text.c_str());
        // The job's line names the key and its value.
        EXPECT_NE(out.find("\nrequest " + std::to_string(i + 1) + ": PQ periodic data from " + forms[i] +
                           ": failed: " + text + " (error 55009, code 1042), "),
                  std::string::npos)
            << out;
    }
    const RequestResult_t& directory = results[forms.size()];
    EXPECT_EQ(directory.Error, 1);
    EXPECT_EQ(directory.ErrorNumber, 56310);
    EXPECT_STREQ(directory.ErrorText, "FromDate \"14.12.2026\" is not a date YYYY-MM-DD [hh:mm:ss]");
    const RequestResult_t& clock = results[forms.size() + 1];
    EXPECT_EQ(clock.Error, 0) << clock.ErrorNumber << " " << clock.ErrorText;
    EXPECT_NE(out.find("\nrequest " + std::to_string(n) + ": clock read: ok, "), std::string::npos) << out;
    // No day was walked: the recorder was never asked for PQ data.
    EXPECT_EQ(Sim().find("pq periodic day"), std::string::npos) << Sim();
    EXPECT_FALSE(std::filesystem::exists(work + "/data/TmpPq.p"));
    EXPECT_NE(out.find("Corvane ended, exit code 1"), std::string::npos) << out;
}

// A PQ request whose ToDate is a day before its FromDate is refused by key
// before anything is fetched; one whose FromDate is in the future fetches
// nothing, says so, and gives today as the last day acquired, no later.
TEST_F(MainJob, PqDateRangeOfNoDayAndFutureFromDate)
{
    const std::string today = corvane::test::CommandOutput("date +%Y-%m-%d").substr(0, 10);
    const struct {
        const char* name;
        std::string dates; // the request's date lines
        int status;        // of the main job
        std::string line;  // of the job's report
    } cases[] = {
        {"ToDate before FromDate", "FromDate=2026-12-15\nToDate=2026-12-01\n", 1,
         "request 1: PQ periodic data from 2026-12-15: failed: ToDate 2026-12-01 is before FromDate "
         "2026-12-15 "
         "(error 55009, code 1042), "},
        {"FromDate in the future", "FromDate=2030-01-01\n", 0,
         "request 1: PQ periodic data from 2030-01-01: ok (Nothing fetched: data is fetched up to yesterday, "
         "from 2030-01-01 asked), "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshWork();
        const std::string from = c.dates.substr(9, c.dates.find('\n') - 9);
        const std::string password = Tool("request_password.py --password secret --device 'Substation North' "
                                          "--serial 17 --types 100,7 --dates " +
                                          Quote(from + ","));
        WriteOrder(password, "[General]\nNbRequest=2\n[Request1]\nRequestType=100\n" + c.dates +
                                 "[Request2]\nRequestType=7\n");
        const std::string out = Run();
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
        EXPECT_NE(out.find("\n" + c.line), std::string::npos) << out;
        ASSERT_EQ(results.size(), 2u) << out;
        // No day was asked of the recorder, no download kept.
        EXPECT_EQ(Sim().find("pq periodic day"), std::string::npos) << Sim();
        EXPECT_FALSE(std::filesystem::exists(work + "/data/TmpPq.p"));
        EXPECT_FALSE(std::filesystem::exists(work + "/data/Record.pqd"));
        // The clock read after it runs.
        EXPECT_EQ(results[1].Error, 0) << results[1].ErrorText;
        if (c.status == 0) {
            // The last day acquired is today (days since 1899-12-30), not later.
            EXPECT_NE(out.find("; last day acquired " + today + "\n"), std::string::npos) << out;
        }
    }
}

// What a request file or its link gets wrong is told with the figures: the
// numbers that differ, the name that does not resolve, the address where
// nothing listens, the section that is missing, the key and its range; the
// order's line names the recorder of the file, and the status is the
// README's.  A file with a byte-order mark runs.  A row a case: each
// is an order of its own.
namespace {

struct Refusal {
    const char* name;
    std::string device;     // lines of [Device] after DeviceName
    std::string connection; // lines of [ConnectionParam] after AccessType
    std::string count;      // NbRequest
    std::vector<int> kinds; // the request sections written
    std::string options;    // of the main job, and the command it runs under
    std::string wrapper;
    int status;
    std::string line;      // of the job's report
    const char* mark = ""; // before the file's first line
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

const Refusal kRefusals[] = {
    // Saved with a UTF-8 byte-order mark, as Windows Notepad saves it: read.
    {"byte-order mark",
     "DeviceSN=17\nDeviceType=2\n",
     "IPAddress=127.0.0.1\n",
     "1",
     {7},
     "",
     "",
     0,
     "request 1: clock read: ok, ",
     "\xEF\xBB\xBF"},
    {"serial number",
     "DeviceSN=18\nDeviceType=2\n",
     "IPAddress=127.0.0.1\n",
     "1",
     {1},
     "",
     "",
     1,
     "request 1: record directory: failed: Bad Orv serial number (the recorder is 17, the order names "
     "18) "
     "(error 56302, code 205), "},
    // Before the clock is set: the recorder's own number.
    {"serial number before a change",
     "DeviceSN=18\nDeviceType=2\n",
     "IPAddress=127.0.0.1\n",
     "2",
     {8, 7},
     "",
     "",
     1,
     "request 1: clock set: failed: Bad Orv serial number (the recorder is 17, the order names 18) "
     "(error 52000, code 30), "},
    {"host name that does not resolve",
     "DeviceSN=17\nDeviceType=2\n",
     "IPAddress=nohost.invalid\n",
     "1",
     {7},
     "",
     "",
     1,
     "order of recorder 17: failed: No TCP/IP connection to Orv: name does not resolve ("},
    {"nothing listening",
     "DeviceSN=17\nDeviceType=2\n",
     "IPAddress=127.0.0.1\n",
     "1",
     {7},
     "--no-recorder",
     "",
     1,
     "order of recorder 17: failed: No TCP/IP connection to Orv: nothing listens on 127.0.0.1:"},
    {"Kite with nothing on its MMS port",
     "DeviceSN=17\nDeviceType=3\nEquipmentGUIDString={0F7E0E29-BE36-4EEF-9437-5B5F7CC70A84}\n",
     "IPAddress=127.0.0.1\nIEDname=KITE\n",
     "1",
     {7},
     "--no-recorder",
     "CORVANE_MMS_PORT=1",
     1,
     "order of recorder 17: failed: Orv not linked: Connection refused (MMS on 127.0.0.1:1) (error "},
    {"NbRequest beyond the sections",
     "DeviceSN=17\nDeviceType=2\n",
     "IPAddress=127.0.0.1\n",
     "3",
     {7, 7},
     "",
     "",
     3,
     "request 3: [Request3] is missing: failed: Bad command code: [Request3] is missing (error 52012, "
     "code "
     "200), "},
    {"NbRequest 0",
     "DeviceSN=17\nDeviceType=2\n",
     "IPAddress=127.0.0.1\n",
     "0",
     {},
     "",
     "",
     1,
     "order of recorder 17: failed: Key missing or wrong value in request file: NbRequest=0 (1 to 100) "
     "(error 52010, code 1042), "},
    {"DeviceType refused",
     "DeviceSN=17\nDeviceType=9\n",
     "IPAddress=127.0.0.1\n",
     "1",
     {7},
     "",
     "",
     1,
     "order of recorder 17: failed: Key missing or wrong value in request file: DeviceType=9 (error "
     "50806, "
     "code 1042), "},
};

class MainJobRefusal : public MainJob, public ::testing::WithParamInterface<Refusal> {};

// The case's name: the row's words, each begun with a capital.
std::string RowName(const char* name)
{
    std::string out;
    bool up = true;
    for (const char* p = name; *p != '\0'; ++p) {
        if (!std::isalnum(static_cast<unsigned char>(*p))) {
            up = true;
            continue;
        }
        out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        up = false;
    }
    return out;
}

} // namespace

TEST_P(MainJobRefusal, GivesItsFigures)
{
    const Refusal& c = GetParam();
    FreshWork();
    std::string requests, types;
    for (size_t i = 0; i < c.kinds.size(); ++i) {
        requests += "[Request" + std::to_string(i + 1) + "]\nRequestType=" + std::to_string(c.kinds[i]) +
                    "\nOrigin=3\nSubOrvs=1\nFilters=255\n";
        types += (i ? "," : "") + std::to_string(c.kinds[i]);
    }
    const std::string serial = c.device.substr(9, c.device.find('\n') - 9);
    const std::string password =
        Tool("request_password.py --password secret --device 'Substation North' --serial " + serial +
             " --count " + c.count + " --types " + Quote(types));
    corvane::test::WriteFile(
        work + "/corvane.req",
        c.mark +
            std::string(
                "[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceName=Substation North\n") +
            c.device + "DataDirectory=" + work + "/data/\n[ConnectionParam]\nAccessType=0\n" + c.connection +
            "UserName=operator\nPassword=" + password.substr(0, password.find('\n')) +
            "\n[General]\nNbRequest=" + c.count + "\n" + requests);
    const std::string out = Run(c.options, "", c.wrapper);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
    EXPECT_NE(out.find("\n" + c.line), std::string::npos) << c.line << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Refusals, MainJobRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             return RowName(info.param.name);
                         });

// A device name that is not ASCII ("Umspannwerk Süd") in a request file
// saved in UTF-8 or in Latin-1: the password made for the file's encoding
// opens the order, the record's PQDIF folder, the COMTRADE pair and its
// station name are in UTF-8 either way; a password made in the other encoding is
// refused with the encoding the name is in.
TEST_F(MainJob, DeviceNameOfAFileInUtf8OrLatin1)
{
    dir = m_tmp.Path();
    work = dir + "/work";
    const std::string utf8 = "Umspannwerk S\xC3\xBC"
                             "d";
    const std::string latin1 = "Umspannwerk S\xFC"
                               "d";
    const struct {
        const char* name;
        std::string deviceName; // the bytes of the file
        const char* encoding;   // of the password
        bool runs;
    } cases[] = {
        {"UTF-8 file", utf8, "utf-8", true},
        {"Latin-1 file", latin1, "latin-1", true},
        {"UTF-8 file, Latin-1 password", utf8, "latin-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work + "/data");
        const std::string password = Tool("request_password.py --password secret --device " +
                                          Quote("Umspannwerk S\xC3\xBC"
                                                "d") +
                                          " --serial 17 --types 1,2,2 --encoding " + c.encoding);
        // The COMTRADE pair's name in the file's encoding too.
        const std::string pair = c.deviceName.substr(std::string("Umspannwerk ").size());
        corvane::test::WriteFile(
            work + "/corvane.req",
            "[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=17\nDeviceType=2\nDeviceName=" +
                c.deviceName +
                "\nEquipmentGUIDString={85645A4A-9989-47D2-9CC1-91C91E2030FC}\nDataDirectory=" + work +
                "/data/\n[ConnectionParam]\nAccessType=0\nIPAddress=127.0.0.1\nUserName=operator\nPassword=" +
                password.substr(0, password.find('\n')) +
                "\n[General]\nNbRequest=3\n[Request1]\nRequestType=1\nOrigin=3\nSubOrvs=1\nFilters=255\n"
                "[Request2]\nRequestType=2\nRecordNum=1\nSubOrvNum=0\nOrigin=3\nOptionFlags=2\nFileName=" +
                pair +
                "\n[Request3]\nRequestType=2\nRecordNum=1\nSubOrvNum=0\nOrigin=3\nOptionFlags=3\n"
                "[PQDIF]\nExportPath=" +
                work + "/data/\n");
        const std::string out = Run();
        ASSERT_TRUE(WIFEXITED(status)) << out;
        if (!c.runs) {
            EXPECT_EQ(WEXITSTATUS(status), 1) << out;
            EXPECT_EQ(header.ErrorNumber, 50809) << out;
            EXPECT_STREQ(header.ErrorText,
                         "Password does not match the device and requests; DeviceName in UTF-8");
            EXPECT_NE(out.find("make it with tools/request_password.py"), std::string::npos) << out;
            EXPECT_NE(out.find(", with --encoding utf-8, "), std::string::npos) << out;
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_EQ(header.Error, 0) << header.ErrorText << "\n" << out;
        ASSERT_EQ(results.size(), 3u) << out;
        EXPECT_EQ(results[1].Error, 0) << results[1].ErrorText;
        EXPECT_EQ(results[2].Error, 0) << results[2].ErrorText;
        // The record's PQDIF in the recorder's folder, named in UTF-8.
        std::vector<std::string> pqd;
        for (const auto& f : std::filesystem::recursive_directory_iterator(work + "/data"))
            if (f.path().extension() == ".pqd")
                pqd.push_back(f.path().string());
        EXPECT_EQ(pqd, (std::vector<std::string>{work + "/data/" + utf8 + "/Analog 1/20120304T0506060.pqd"}));
        // The pair under its name in UTF-8, and nothing under another name.
        std::vector<std::string> names;
        for (const auto& f : std::filesystem::directory_iterator(work + "/data"))
            if (f.path().extension() == ".cfg" || f.path().extension() == ".dat")
                names.push_back(f.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"S\xC3\xBC"
                                                   "d.cfg",
                                                   "S\xC3\xBC"
                                                   "d.dat"}));
        // The pair's station name as the folders spell it: UTF-8 either way.
        const std::string cfg = corvane::test::ReadFile(work + "/data/S\xC3\xBC"
                                                               "d.cfg");
        EXPECT_EQ(cfg.substr(0, cfg.find('\n')), utf8 + ",17,1999\r");
    }
}

// A data folder on a read-only file system: the order's first request says
// so, with the operating system's error, instead of a bare "Bad path"; so
// does the header of the order it stops, also in a working folder of 196
// characters, whose name is shortened instead of the cause.
TEST_F(MainJob, ReadOnlyDataFolderSaysReadOnly)
{
    // A mount namespace of the test's own, where the folder is mounted
    // read-only.
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no user and mount namespaces here";
    for (const std::string& name : {std::string("work"), std::string(196 - m_tmp.Path().size() - 1, 'w')}) {
        SCOPED_TRACE(name);
        workName = name;
        dir = m_tmp.Path();
        const std::string data = dir + "/" + name + "/data";
        std::filesystem::create_directories(data);
        std::string out =
            Run("", "",
                "unshare -rm sh -c 'mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && "
                "exec \"$@\"' " +
                    Quote(data));
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 1) << out;
        ASSERT_GE(results.size(), 1u) << out;
        const std::string text = "Bad path: " + data + "/ is read-only (OS error 30)";
        if (text.size() <= 79)
            EXPECT_STREQ(results[0].ErrorText, text.c_str()) << out;
        else
            EXPECT_NE(std::string(results[0].ErrorText).find("/data/ is read-only (OS error 30)"),
                      std::string::npos)
                << out;
        EXPECT_NE(out.find("\nrequest 1: record directory: failed: Bad path: "), std::string::npos) << out;
        EXPECT_NE(out.find(" is read-only (OS error 30) (error 56302, code 3), "), std::string::npos) << out;
        const std::string headerText(header.ErrorText, strnlen(header.ErrorText, sizeof header.ErrorText));
        EXPECT_EQ(headerText.rfind("Request1: Bad path: ", 0), 0u) << headerText;
        EXPECT_NE(headerText.find("/data/ is read-only (OS error 30)"), std::string::npos) << headerText;
    }
}

// Waits in the background, while the process PID runs, for the NTH name (1
// when not given) matching PATTERN in FOLDER, then fills the disk up to LEAVE
// bytes ("fill") or takes the folder away ("remove": renamed, then deleted,
// so that nothing the program writes meanwhile keeps it in place).
// The spoiler waits for the pattern's nth name in the folder (made there or
// renamed into it) by inotify, so that it wakes at once however busy the
// machine, and stops the order's processes while it spoils the disk: the
// order goes on only once the disk is full or the folder gone.
const char* const kDiskSpoiler = R"py(import ctypes, fnmatch, glob, os, select, shutil, signal, struct, sys
folder, pattern, action, leave, pid = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
nth = int(sys.argv[6]) if len(sys.argv) > 6 else 1
libc = ctypes.CDLL(None, use_errno=True)
ino = libc.inotify_init1(os.O_CLOEXEC)
if ino < 0 or libc.inotify_add_watch(ino, folder.encode(), 0x100 | 0x80) < 0:
    sys.exit("spoiler: no inotify watch of %s: %s" % (folder, os.strerror(ctypes.get_errno())))
if os.fork() != 0:
    sys.exit(0)
seen = set(os.path.basename(n) for n in glob.glob(os.path.join(folder, pattern)))
while len(seen) < nth:
    if not select.select([ino], [], [], 0.1)[0]:
        try:
            os.kill(pid, 0)
        except OSError:
            sys.exit(0)
        continue
    data = os.read(ino, 65536)
    at = 0
    while at < len(data):
        size = struct.unpack_from("iIII", data, at)[3]
        name = data[at + 16:at + 16 + size].split(b"\0")[0].decode(errors="replace")
        at += 16 + size
        if fnmatch.fnmatchcase(name, pattern):
            seen.add(name)

def order():
    """The processes of the order: pid and its descendants."""
    parents = {}
    for d in filter(str.isdigit, os.listdir("/proc")):
        try:
            parents[int(d)] = int(open("/proc/%s/stat" % d).read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            pass
    tree, grew = {pid}, True
    while grew:
        more = {p for p, pp in parents.items() if pp in tree} - tree - {os.getpid()}
        grew = bool(more)
        tree |= more
    return tree

def send(procs, sig):
    for p in procs:
        try:
            os.kill(p, sig)
        except OSError:
            pass

stopped = set()
for _ in range(2):
    procs = order() - stopped
    send(procs, signal.SIGSTOP)
    stopped |= procs
try:
    if action == "remove":
        os.rename(folder, folder + ".gone")
        shutil.rmtree(folder + ".gone", ignore_errors=True)
    else:
        fd = os.open(os.path.join(folder, "zz_fill"), os.O_WRONLY | os.O_CREAT, 0o644)
        for attempt in range(100):
            st = os.statvfs(folder)
            try:
                os.posix_fallocate(fd, 0, max(st.f_bavail * st.f_frsize - leave, 4096))
                break
            except OSError:
                pass
        if leave == 0:
            try:
                while True:
                    os.write(fd, bytes(4096))
            except OSError:
                pass
finally:
    send(stopped, signal.SIGCONT)
)py";

// A disk that fills while the order writes: when the PQ download's
// "TmpPq.p" appears, while the COMTRADE pair is written and during the PQDIF
// export. Each request that fails names the full disk, with the numbers and
// codes as before, the PQ export's with the code of a full disk; a data folder removed while the order runs
// (also at each temporary of the directory request: its parameter files, the raw directory, "DIR_HD.0",
// "Orvdir.txt") is named as missing and not made again.  In a working folder of 196 characters (the longest
// the suite's order frame of the pipe IPC holds) the folder's name is shortened instead of the cause: the
// cause and its number stay whole in the request's text and in the header.
namespace {

// One case a row: the file it waits for and what it does then.
struct DiskSpoil {
    const char* pattern;
    const char* action;
    int leave;
    int nth; // the how-manieth name of the pattern
    const char* row;
};

// A row prints as its name, so that the case's name stays the same from one
// build to the next.
void PrintTo(const DiskSpoil& s, std::ostream* os)
{
    *os << s.row;
}

// The record's raw download "tp_1.0a" (27.6 KiB) still fits in what the
// filler leaves, its COMTRADE pair (43.5 KiB) no longer does.
const DiskSpoil kDiskSpoils[] = {
    {"TmpPq.p", "fill", 0, 1, "FillAtTmpPq"},
    {"tp_1.0a", "fill", 32768, 1, "FillAtTheDownload"},
    {"~cv-tmp.pqd.*", "fill", 0, 1, "FillAtThePqdif"},
    {"TmpPq.p", "remove", 0, 1, "RemoveAtTmpPq"},
    {"tp_1.0a", "remove", 0, 1, "RemoveAtTheDownload"},
    {"~cv-tmp.pqd.*", "remove", 0, 1, "RemoveAtThePqdif"},
    {"~cv-tmp.any.*", "remove", 0, 1, "RemoveAtTemporary1"},
    {"~cv-tmp.any.*", "remove", 0, 2, "RemoveAtTemporary2"},
    {"~cv-tmp.any.*", "remove", 0, 3, "RemoveAtTemporary3"},
    {"~cv-tmp.any.*", "remove", 0, 4, "RemoveAtTemporary4"},
    {"~cv-tmp.any.*", "remove", 0, 5, "RemoveAtTemporary5"},
};

class MainJobSpoiled : public MainJob, public ::testing::WithParamInterface<DiskSpoil> {};

} // namespace

TEST_P(MainJobSpoiled, FullDiskAndRemovedFolderNameTheirCause)
{
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no user and mount namespaces here";
    const std::string spoiler = m_tmp.Path() + "/spoil.py";
    corvane::test::WriteFile(spoiler, kDiskSpoiler);
    const DiskSpoil& c = GetParam();
    const std::string longName(196 - m_tmp.Path().size() - 1, 'w');
    // The case in a short working folder and in a long one.
    for (int k = 0; k < 2; ++k) {
        const std::string name = k == 0 ? std::string("work") : longName;
        SCOPED_TRACE(std::string(c.action) + " at " + c.pattern + " (" + std::to_string(c.nth) +
                     ") in a working folder of " + std::to_string(m_tmp.Path().size() + 1 + name.size()) +
                     " characters");
        workName = name;
        std::filesystem::remove_all(m_tmp.Path() + "/" + name);
        const std::string data = m_tmp.Path() + "/" + name + "/data";
        std::filesystem::create_directories(data);
        const bool fill = std::string(c.action) == "fill";
        const std::string spoil = std::string(CORVANE_PYTHON) + " " + Quote(spoiler) + " \"$0\" " +
                                  Quote(c.pattern) + " " + c.action + " " + std::to_string(c.leave) + " $$ " +
                                  std::to_string(c.nth);
        const std::string wrapper = fill ? "unshare -rm sh -c 'mount -t tmpfs -o size=24m tmpfs \"$0\" && " +
                                               spoil + " && exec \"$@\"' " + Quote(data)
                                         : "sh -c '" + spoil + " && exec \"$@\"' " + Quote(data);
        std::string out = Run("", "", wrapper);
        if (out.find("mount: ") != std::string::npos)
            GTEST_SKIP() << "no tmpfs mount here: " << out;
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_NE(WEXITSTATUS(status), 0) << out;
        const std::string cause =
            fill ? "/data/: disk full (OS error 28)" : "/data/ does not exist (OS error 2)";
        int failed = 0;
        bool pqFailed = false;
        for (const RequestResult_t& r : results) {
            if (!r.Error)
                continue;
            ++failed;
            const std::string text(r.ErrorText, strnlen(r.ErrorText, sizeof r.ErrorText));
            SCOPED_TRACE(text);
            EXPECT_LE(text.size(), 79u);
            // The folder is named, else a request found it missing before it
            // began ("Invalid path in request file: DataPath: no such folder ...").
            if (text.find("DataPath: no such folder") == std::string::npos) {
                EXPECT_NE(text.find(cause), std::string::npos) << out;
            }
            // The code's own text comes first, but for the placeholder that
            // a code without a text of its own gives ("Tracking code only"),
            // which the field drops first to keep the cause.
            const std::string own = OrvCommon::GetErrorText(r.ErrorCode);
            const std::string before = own == OrvCommon::GetErrorText(1) ? std::string() : own;
            EXPECT_EQ(text.compare(0, before.size(), before), 0)
                << "the code's own text comes first (code " << r.ErrorCode << ", error " << r.ErrorNumber
                << ")";
            // The PQ export that the full disk stops says so by its code
            // (13, "Disk full"), its download by a write error (16) as the
            // record's does; never a field of bad data.
            if (fill && r.RequestType == 100) {
                EXPECT_TRUE(r.ErrorCode == 13 || r.ErrorCode == 16) << r.ErrorCode << " " << r.ErrorNumber;
                if (std::string(c.pattern) != "tp_1.0a") {
                    EXPECT_EQ(r.ErrorCode, 13) << r.ErrorNumber;
                }
                pqFailed = true;
            }
        }
        EXPECT_GE(failed, 1) << out;
        if (fill && std::string(c.pattern) != "tp_1.0a") {
            EXPECT_TRUE(pqFailed) << out;
        }
        // A header that names a request's failure names its cause whole.
        const std::string headerText(header.ErrorText, strnlen(header.ErrorText, sizeof header.ErrorText));
        if (header.Error && headerText.find("Request") == 0 &&
            headerText.find("DataPath: no such folder") == std::string::npos) {
            EXPECT_NE(headerText.find(cause), std::string::npos) << headerText << "\n" << out;
        }
        if (!fill) {
            EXPECT_FALSE(std::filesystem::exists(data)) << "the data folder came back";
        }
    }
    std::filesystem::remove_all(m_tmp.Path() + "/" + longName);
}

INSTANTIATE_TEST_SUITE_P(Disk, MainJobSpoiled, ::testing::ValuesIn(kDiskSpoils),
                         [](const ::testing::TestParamInfo<DiskSpoil>& info) {
                             return std::string(info.param.row);
                         });

// A data folder with less than the 20 MB an order needs free, though empty
// and the job small: the order is refused before its first request, and
// the text names the folder, its free space and what is needed.
TEST_F(MainJob, SmallDataFolderNamesItsFreeSpace)
{
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no user and mount namespaces here";
    dir = m_tmp.Path();
    const std::string data = dir + "/work/data";
    std::filesystem::create_directories(data);
    std::string out = Run(
        "", "", "unshare -rm sh -c 'mount -t tmpfs -o size=19m tmpfs \"$0\" && exec \"$@\"' " + Quote(data));
    if (out.find("mount: ") != std::string::npos)
        GTEST_SKIP() << "no tmpfs mount here: " << out;
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_EQ(header.Error, 1) << out;
    EXPECT_EQ(header.ErrorNumber, 50600) << out;
    EXPECT_EQ(header.ErrorCode, 13) << out;
    const std::string tail = " has 19.9 MB free, at least 20 MB needed";
    const std::string text = "Disk full: " + data + "/" + tail;
    if (text.size() <= 79)
        EXPECT_STREQ(header.ErrorText, text.c_str()) << out;
    else
        EXPECT_NE(std::string(header.ErrorText).find("/data/" + tail), std::string::npos) << header.ErrorText;
    EXPECT_TRUE(results.empty()) << out;
    EXPECT_NE(out.find(tail), std::string::npos) << out;
    // Nothing was fetched.
    EXPECT_FALSE(std::filesystem::exists(data + "/param_s"));
    EXPECT_FALSE(std::filesystem::exists(data + "/DIR_HD.0"));
}

TEST_F(MainJob, WithoutARecorderTheLinkFails)
{
    std::string out = Run("--no-recorder");
    // The job fails at its first request, and says where the link went.
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    const std::regex failure("\norder of recorder 17: failed: No TCP/IP connection to Orv: nothing listens "
                             "on 127\\.0\\.0\\.1:[0-9]+ "
                             "\\(error 53021, code "
                             "1280\\), [0-9]+ s; the link was TCP/IP to 127\\.0\\.0\\.1:[0-9]+\n");
    EXPECT_TRUE(std::regex_search(out, failure)) << out;
    EXPECT_NE(out.find("\nrequest 1: record directory: not run\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nmain-job: failed at request 1 (exit status 1)\n"), std::string::npos) << out;
    // The program's own status says the same.
    EXPECT_NE(out.find("Corvane ended, exit code 1"), std::string::npos) << out;
    EXPECT_EQ(header.OrvNumber, 17) << out;
    EXPECT_EQ(header.Error, 1) << out;
    EXPECT_EQ(header.ErrorNumber, 53021) << out;
    EXPECT_EQ(
        std::string(header.ErrorText).rfind("No TCP/IP connection to Orv: nothing listens on 127.0.0.1:", 0),
        0u)
        << out;
    EXPECT_EQ(header.NbResult, 0) << out;
    EXPECT_TRUE(results.empty()) << out;
    // Nothing was fetched.
    EXPECT_FALSE(std::filesystem::exists(work + "/data/DIR_HD.0"));
    EXPECT_FALSE(std::filesystem::exists(work + "/data/param_s"));
}

// The sample order gives the same files whatever the allocator does: six
// runs side by side, each under other allocator settings, write every file
// of the data folder byte for byte alike. A PQDIF file's container record
// (its own path and the time it was written) is left out of the comparison;
// the PQ transfer's debug log holds times and is not compared.
TEST_F(MainJob, SameOrderGivesTheSameFilesWhateverTheAllocator)
{
    dir = m_tmp.Path();
    const std::vector<std::string> settings = {
        "",
        "MALLOC_PERTURB_=165",
        "GLIBC_TUNABLES=glibc.malloc.tcache_count=0",
        "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1024",
        "GLIBC_TUNABLES=glibc.malloc.mxfast=0",
        "GLIBC_TUNABLES=glibc.malloc.tcache_max=16",
    };
    std::string script;
    for (size_t i = 0; i < settings.size(); ++i) {
        const std::string run = dir + "/run" + std::to_string(i);
        script += "mkdir -p " + Quote(run + "/registry") + "; ( env " + settings[i] +
                  " CORVANE_RUNTIME_DIR=" + Quote(run + "/rt") +
                  " CORVANE_REGISTRY_DIR=" + Quote(run + "/registry") +
                  " CORVANE_BIN_DIR=" + Quote(std::string(CORVANE_BINARY_DIR) + "/bin") + " bash " +
                  Quote(std::string(CORVANE_SOURCE_DIR) + "/scripts/main-job.sh") + " " +
                  Quote(run + "/work") + " > " + Quote(run + ".out") + " 2>&1; echo $? > " +
                  Quote(run + ".status") + " ) & ";
    }
    int status = -1;
    corvane::test::RunCommand("mkdir -p " + Quote(dir) + "; " + script + "wait", status);
    // The bytes a file is compared by.
    auto content = [](const std::filesystem::path& path) {
        std::string b = corvane::test::ReadFile(path.string());
        std::string ext = path.extension().string();
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".pqd" && b.size() >= 64) {
            uint32_t body = 0;
            std::memcpy(&body, b.data() + 36, 4); // the container record's body size
            const size_t next = 64 + static_cast<size_t>(body);
            b = next <= b.size() ? b.substr(next) : std::string("bad container record");
        }
        return b;
    };
    const std::string first = dir + "/run0/work/data";
    std::vector<std::filesystem::path> names;
    for (const auto& f : std::filesystem::recursive_directory_iterator(first))
        if (f.is_regular_file() && f.path().filename() != "PQDebugLog.txt")
            names.push_back(std::filesystem::relative(f.path(), first));
    ASSERT_GE(names.size(), 10u);
    for (size_t i = 0; i < settings.size(); ++i) {
        SCOPED_TRACE(settings[i].empty() ? "default allocator" : settings[i]);
        const std::string run = dir + "/run" + std::to_string(i);
        EXPECT_EQ(corvane::test::ReadFile(run + ".status"), "0\n") << corvane::test::ReadFile(run + ".out");
        size_t count = 0;
        for (const auto& f : std::filesystem::recursive_directory_iterator(run + "/work/data"))
            count += f.is_regular_file() && f.path().filename() != "PQDebugLog.txt";
        EXPECT_EQ(count, names.size());
        for (const auto& name : names) {
            const std::filesystem::path path = run + "/work/data/" + name.string();
            EXPECT_TRUE(std::filesystem::exists(path)) << name;
            EXPECT_TRUE(content(path) == content(first + "/" + name.string())) << name << " differs";
        }
    }
}

// The main job with a record 64 times the sample's (128000 samples, twice
// downloaded: as COMTRADE and as PQDIF), several orders side by side: every
// one ends with its answer (frame 22, result 0) and the link's end (48),
// and the suite sees each download's last figures (the whole record).  The
// loop of the field ran 30 of them one after the other; CORVANE_LARGE_ORDERS
// sets the count here.
TEST_F(MainJob, LargeRecordOrdersEndWithTheirAnswerEveryTime)
{
    dir = m_tmp.Path();
    corvane::test::WriteFile(dir + "/records.json",
                             R"({"records": [{"number": 1, "samples": 128000, "pre": 400},
                                             {"number": 2, "time": [112, 3, 4, 7, 0, 1], "micro": 250000,
                                              "weight": 5}]})");
    const char* count = std::getenv("CORVANE_LARGE_ORDERS");
    const int runs = count && std::atoi(count) > 0 ? std::atoi(count) : 2;
    std::string script;
    for (int i = 0; i < runs; ++i) {
        const std::string run = dir + "/run" + std::to_string(i);
        script += "mkdir -p " + Quote(run + "/registry") + "; ( CORVANE_RUNTIME_DIR=" + Quote(run + "/rt") +
                  " CORVANE_REGISTRY_DIR=" + Quote(run + "/registry") +
                  " CORVANE_BIN_DIR=" + Quote(std::string(CORVANE_BINARY_DIR) + "/bin") +
                  " CORVANE_SIM_ARGS=" + Quote("--records " + dir + "/records.json") + " bash " +
                  Quote(std::string(CORVANE_SOURCE_DIR) + "/scripts/main-job.sh") + " " +
                  Quote(run + "/work") + " > " + Quote(run + ".out") + " 2>&1; echo $? > " +
                  Quote(run + ".status") + " ) & ";
    }
    int status = -1;
    corvane::test::RunCommand(script + "wait", status);
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE("order " + std::to_string(i));
        const std::string run = dir + "/run" + std::to_string(i);
        const std::string out = corvane::test::ReadFile(run + ".out");
        EXPECT_EQ(corvane::test::ReadFile(run + ".status"), "0\n") << out;
        // The stand-in's lines: "clock <ms> <monotonic ms>", "frame <hex> <ms>".
        std::istringstream lines(corvane::test::ReadFile(run + "/work/suite.log"));
        std::string line;
        long long offset = 0; // monotonic ms - stand-in ms
        long long answer = -1, end = -1;
        int wholeRecord = 0;
        std::vector<std::string> order; // frames 22 and 48 in the order they came
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string kind, hex;
            long long a = 0, b = 0;
            words >> kind >> hex >> b;
            if (kind == "clock") {
                a = std::stoll(hex);
                offset = b - a;
                continue;
            }
            if (kind != "frame" || hex.size() < 4)
                continue;
            const std::string code = hex.substr(0, 4);
            if (code == "1600" || code == "3000") {
                order.push_back(hex);
                (code == "1600" ? answer : end) = b + offset;
            } else if (code == "3300" && hex.size() == 64) {
                // u32 at 4: the bytes of the file so far.
                uint32_t bytes = 0;
                for (int k = 3; k >= 0; --k)
                    bytes =
                        bytes << 8 | static_cast<uint32_t>(std::stoul(hex.substr(8 + 2 * k, 2), nullptr, 16));
                wholeRecord += bytes == 128000u * 14 + 5;
            }
        }
        EXPECT_EQ(order, (std::vector<std::string>{"160000000000", "300000000000"})) << out;
        EXPECT_GE(wholeRecord, 2) << "each download's last figures reach the suite\n" << out;
        // How long after the recorder saw the link close the suite had its
        // answers (printed, not judged: a loaded machine may delay them).
        const std::string sim = corvane::test::ReadFile(run + "/work/sim.log");
        const size_t closed = sim.rfind(" connection closed");
        if (closed != std::string::npos && answer >= 0 && end >= 0) {
            const size_t start = sim.rfind('\n', closed);
            const double at = std::stod(sim.substr(start == std::string::npos ? 0 : start + 1));
            std::printf("order %d: frame 22 %+.3f s, frame 48 %+.3f s from the link's end\n", i,
                        answer / 1000.0 - at, end / 1000.0 - at);
        }
    }
}
