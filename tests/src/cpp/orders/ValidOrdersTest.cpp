// Orders as the suite writes them run, in the program and through
// corvane_reqdump alike: keys left empty, hexadecimal values, blanks around
// "=" and the value, dates in every request section, a key that no request
// of the order reads holding no number.  Beside each, its bad form is still
// refused by key.  The simulated Wren on loopback TCP.
#include "SimLinkFixture.h"

#include "src/cpp/control/RemoteControl.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/records/DfrDirectory.h"
#include "src/cpp/records/RecordRequests.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

using namespace linktest;

namespace {

class ValidOrdersTest : public SimLinkTest {
protected:
    // Runs the order (its requests, then any other sections); the results.
    std::vector<RequestResult_t> RunOrderOf(const std::string& requests)
    {
        RegisterRecordExecutors();
        RegisterControlExecutors();
        Write(Request(requests));
        MakeReal();
        RunOrder();
        window.reset();
        return Results();
    }
    // corvane_reqdump on the order last written: its exit status.
    int Dump()
    {
        const std::string cmd = "'" + std::string(CORVANE_BINARY_DIR) + "/bin/corvane_reqdump' '" + dir +
                                "/corvane.req' > '" + dir + "/dump.txt' 2>&1";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string DumpText() { return corvane::test::ReadFile(dir + "/dump.txt"); }
};

// A record of the simulated Wren, converted to a COMTRADE pair.
const char* const kRecord = "RequestType=2\nRecordNum=1\nSubOrvNum=0\nOrigin=3\nOptionFlags=2\n";

} // namespace

TEST_F(ValidOrdersTest, OrdersAsTheSuiteWritesThemRunAndTheirBadFormsAreRefused)
{
    StartSim("{}", {"--tcp-transfer"});
    const struct {
        const char* what;
        std::string good;  // the order's requests and other sections
        std::string bad;   // the same with one value wrong
        int number;        // the bad form's refusal
        const char* files; // a file the good order writes, or none
    } cases[] = {
        {"each key empty",
         "NbRequest=2\n[Request1]\nRequestType=1\nOrigin=3\nSubOrvs=\nFilters=\nFromDate=\nToDate=\n"
         "DataPath=\n[Request2]\n" +
             std::string(kRecord) +
             "FileName=\nGroups=\nGroupsSelected=\nFirstSample=\nLastSample=\nFromDate=\nToDate=\n"
             "DataPath=\n",
         "NbRequest=2\n[Request1]\nRequestType=1\nOrigin=3\nSubOrvs=\nFilters=7 ; all\n[Request2]\n" +
             std::string(kRecord),
         DIR_NO_FILTERS, "1.cfg"},
        {"hexadecimal values", "NbRequest=1\n[Request1]\nRequestType=0x3\nSubOrvs=$1\nDuration=0x3E8\n",
         "NbRequest=1\n[Request1]\nRequestType=0x3\nSubOrvs=$1\nDuration=0x3E8 ms\n", CTRL_REMOTE_DURATION,
         nullptr},
        {"blanks around \"=\" and the value",
         "NbRequest = 2 \n[Request1]\n RequestType = 7 \n[Request2]\nRequestType =\t3\nSubOrvs = 1 \n"
         "Duration =  1000  \n",
         "NbRequest = 2 \n[Request1]\n RequestType = 7 \n[Request2]\nRequestType =\t3\nSubOrvs = 1 \n"
         "Duration = 10 00\n",
         CTRL_REMOTE_DURATION, nullptr},
        {"dates in a clock read, a directory and a record",
         "NbRequest=3\n[Request1]\nRequestType=7\nFromDate=2026-12-01\nToDate=2026-12-02\n[Request2]\n"
         "RequestType=1\nOrigin=3\nSubOrvs=1\nFilters=1\nFromDate=2012-01-01\n[Request3]\n" +
             std::string(kRecord) + "FileName=w\nFromDate=2012-01-01\nToDate=2030-01-01\n",
         "NbRequest=3\n[Request1]\nRequestType=7\n[Request2]\nRequestType=1\nOrigin=3\nSubOrvs=1\n"
         "Filters=1\nFromDate=2012-01-01\n[Request3]\nRequestType=2\nRecordNum=one\nSubOrvNum=0\n",
         REC_NO_NUMBER, "w.cfg"},
        {"keys no request of the order reads",
         "NbRequest=1\n[Request1]\nRequestType=7\n[PQDIF]\nTime Bias=0.5\nNbOfMP=two\n[Device]\n"
         "NominalFrequency=50.0\n",
         "NbRequest=1\n[Request1]\n" + std::string(kRecord) +
             "FileName=w\n[PQDIF]\nTime Bias=0.5\n[Device]\nNominalFrequency=50.0\n",
         REQ_FILE_NOT_A_NUMBER, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(data);
        std::filesystem::create_directory(data);
        std::vector<RequestResult_t> r = RunOrderOf(c.good);
        ASSERT_FALSE(r.empty()) << Events() << sim->Log();
        for (const RequestResult_t& one : r)
            EXPECT_EQ(one.Error, 0) << one.RequestType << ": " << one.ErrorNumber << " " << one.ErrorText
                                    << Events();
        EXPECT_EQ(Header().Error, 0) << Header().ErrorText;
        if (c.files) {
            EXPECT_TRUE(std::filesystem::exists(data + c.files)) << c.files;
        }
        EXPECT_EQ(Dump(), 0) << DumpText();

        r = RunOrderOf(c.bad);
        int number = Header().Error ? Header().ErrorNumber : 0;
        for (const RequestResult_t& one : r)
            if (one.Error && number == 0)
                number = one.ErrorNumber;
        EXPECT_EQ(number, c.number) << Events();
        EXPECT_EQ(Dump(), 3) << DumpText();
        EXPECT_NE(DumpText().find("error " + std::to_string(c.number) + " "), std::string::npos)
            << DumpText();
    }
}
