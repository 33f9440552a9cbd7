// The program's main job (scripts/main-job.sh) with its PQ request: the
// simulated Wren 17 holds two days of periodic PQ data and the PQ card they
// were written with; the request downloads them and the PQ transfer writes
// the PQDIF files into the data folder, which the independent reader reads
// back whole.
#include "src/cpp/orders/TransactionLog.h"

#include "tests/shared/cpp/com/util/TestSupport.h"
#include "tests/src/pqdif/PqdifTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Today's local date as days since 1899-12-30.
double LocalToday()
{
    std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    t.tm_hour = 12;
    t.tm_min = t.tm_sec = 0;
    t.tm_isdst = -1;
    // The calendar day counted from 1970-01-01 as a UTC date.
    const std::time_t day = ::timegm(&t);
    return std::floor(static_cast<double>(day) / 86400.0) + 25569.0;
}

TEST(PqMainJob, PeriodicDaysOfTheSimulatedWrenBecomePqdifFiles)
{
    corvane::test::TempDir tmp;
    const std::string work = tmp.Path() + "/work";
    const std::string cmd =
        "CORVANE_RUNTIME_DIR=" + Quote(tmp.Path() + "/run") + " CORVANE_REGISTRY_DIR=" + Quote(tmp.Path()) +
        " CORVANE_BIN_DIR=" + Quote(std::string(CORVANE_BINARY_DIR) + "/bin") + " bash " +
        Quote(std::string(CORVANE_SOURCE_DIR) + "/scripts/main-job.sh") + " " + Quote(work) + " 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ASSERT_EQ(::pclose(p), 0) << out;

    const std::string rsp = corvane::test::ReadFile(work + "/corvane.rsp");
    TransactionResult_t header{};
    ASSERT_GE(rsp.size(), sizeof header) << out;
    std::memcpy(&header, rsp.data(), sizeof header);
    EXPECT_EQ(header.Error, 0) << header.ErrorText << "\n" << out;
    const RequestResult_t* pq = nullptr;
    std::vector<RequestResult_t> results;
    for (size_t off = sizeof header; off + sizeof(RequestResult_t) <= rsp.size();
         off += sizeof(RequestResult_t)) {
        RequestResult_t x;
        std::memcpy(&x, rsp.data() + off, sizeof x);
        results.push_back(x);
    }
    for (const RequestResult_t& r : results)
        if (r.RequestType == 100)
            pq = &r;
    ASSERT_NE(pq, nullptr) << out;
    EXPECT_EQ(pq->Error, 0) << pq->ErrorNumber << " " << pq->ErrorText << "\n" << out;
    // The histograms end after the second day: today is the request's value.
    double value = 0;
    std::memcpy(&value, &pq->Value, sizeof value);
    EXPECT_EQ(value, LocalToday()) << out;

    // Both days were asked for and downloaded: the identity record and the
    // recorder's two days.
    const std::string sim = corvane::test::ReadFile(work + "/sim.log");
    const std::string days = corvane::test::ReadFile(work + "/pq/tmpPq.p").substr(28);
    const std::string got = corvane::test::ReadFile(work + "/data/TmpPq.p");
    ASSERT_GE(got.size(), 28u) << sim;
    EXPECT_EQ(got.substr(28), days) << sim;
    for (const char* name : {"Record.pqd", "Histogram.pqd", "IEC6100036.Pqd"}) {
        SCOPED_TRACE(name);
        const corvane::test::TDump d = corvane::test::DumpPqdif(work + "/data/" + name);
        EXPECT_TRUE(d.ok) << d.Errors();
        std::vector<std::string> sources;
        size_t observations = 0;
        for (size_t i = 0; i < d.RecordCount(); ++i) {
            const std::string type = d.Header(i)["type"].Str();
            if (type == "tagRecDataSource")
                sources.push_back(d.Record(i).Elem("tagNameDS")["text"].Str());
            observations += type == "tagRecObservation" ? 1 : 0;
        }
        EXPECT_EQ(sources, (std::vector<std::string>{"Substation North@Circuit 1"}));
        EXPECT_GT(observations, 0u);
        EXPECT_NE(out.find(std::string("main-job: ") + name + ": "), std::string::npos) << out;
    }
}

} // namespace
