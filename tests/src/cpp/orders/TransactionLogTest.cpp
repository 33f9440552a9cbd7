// The transaction log and the response file: the file read back field by
// field by the suite-side reader tools/rsp_read.py (Python struct), the named
// event posted only once the file is whole, the result posted to the window,
// aborted transactions, and writes that fail.
#include "OrderFilesSupport.h"

#include "src/cpp/orders/TransactionLog.h"
#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "com/util/Assert.h"
#include "platform/window/Window.h"

#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace orderfiles;

// An exception of the family with a message of the test's choice.
class TTestError : public EAException {
public:
    TTestError(int code, const std::string& message) : EAException(0, -1, code, "", message) {}
    std::string GetCodeText(int32_t) const override { return Message; }
};

// A window that records the results posted to it.
class TResultWindow : public platform::window::IWindowHandler {
public:
    TResultWindow() : m_hwnd(platform::window::CreateWindowHandle(this)) {}
    ~TResultWindow() override { platform::window::DestroyWindowHandle(m_hwnd); }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_CORVANE_TRANSACTION_RESULT) {
            m_results.push_back(lParam);
            EXPECT_EQ(wParam, 0u);
        }
        return 0;
    }
    // The results posted so far, after serving the queue (bounded wait).
    std::vector<LPARAM> Wait(size_t count)
    {
        for (int i = 0; i < 50 && m_results.size() < count; ++i)
            platform::window::MessageLoop::PumpOnce(100);
        return m_results;
    }
    HWND Handle() const { return m_hwnd; }

private:
    HWND m_hwnd;
    std::vector<LPARAM> m_results;
};

class TransactionLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.Set("CORVANE_RUNTIME_DIR", m_dir.File("run"));
        g_CorvaneParams.ParseCommandLine("/Event- /d\\x");
        g_CorvaneParams.SetWorkingDirectory(m_dir.Path());
        m_log.SetResultWindow(m_window.Handle());
        m_log.SetClock([this] { return System::TDateTime(m_now); });
        m_eventName = "/Event" + std::to_string(::getpid());
        ::sem_unlink(m_eventName.c_str());
    }
    void TearDown() override { ::sem_unlink(m_eventName.c_str()); }

    void Advance(double seconds) { m_now += seconds / 86400.0; }
    std::string Response() const { return m_dir.File("corvane.rsp"); }
    // The reader's JSON of the response file.
    std::string ReadBack(int* status = nullptr)
    {
        return Shell(Tool("rsp_read.py") + " " + Quote(Response()), status);
    }
    // Names in the working directory.
    std::vector<std::string> Listing()
    {
        std::vector<std::string> names;
        for (const std::string& line : corvane::test::SplitLines(Shell("ls -A " + Quote(m_dir.Path()))))
            if (line != "run" && line != "debug-output.txt")
                names.push_back(line);
        return names;
    }

    TempDir m_dir;
    ScopedEnv m_env;
    TResultWindow m_window;
    TTransactionLog m_log;
    double m_now = 45000.25;
    std::string m_eventName;
};

bool Has(const std::string& json, const std::string& fragment)
{
    return json.find(fragment) != std::string::npos;
}

// The number that follows a fragment of the JSON (NaN when it is missing).
double After(const std::string& json, const std::string& fragment)
{
    const size_t at = json.find(fragment);
    return at == std::string::npos ? std::nan("") : std::strtod(json.c_str() + at + fragment.size(), nullptr);
}

TEST_F(TransactionLogTest, TwoRequestsAreReadBackFieldByFieldAfterTheEvent)
{
    g_CorvaneParams.ParseCommandLine("/Event+ /d\\x");
    g_CorvaneParams.SetWorkingDirectory(m_dir.Path());
    // The suite's side waits on the event and reads the file as soon as it
    // is posted.
    const std::string ready = m_dir.File("ready");
    const std::string command = Tool("rsp_read.py") + " " + Quote(Response()) + " --wait-event Event" +
                                std::to_string(::getpid()) + " --timeout 20 --ready " + Quote(ready);
    FILE* reader = ::popen(command.c_str(), "r");
    ASSERT_NE(reader, nullptr);
    struct stat st;
    for (int i = 0; i < 200 && ::stat(ready.c_str(), &st) != 0; ++i)
        ::usleep(50000);
    ASSERT_EQ(::stat(ready.c_str(), &st), 0) << "the reader did not start";

    m_log.BeginTransaction();
    m_log.SetSessionRights(0x1234);
    ASSERT_TRUE(m_log.BeginRequest(7));
    Advance(1.5);
    const double clock = 41234.5;
    m_log.SetRequestValue(&clock, -1);
    m_log.SetRequestInfo(1, 77, -1);
    m_log.EndRequest();
    ASSERT_TRUE(m_log.BeginRequest(2));
    m_log.SetRequestError(TTestError(1008, "Time-out"), false, -1);
    m_log.SetRequestInfo(2, -5, 1);
    Advance(0.25);
    m_log.EndRequest();
    m_log.SetConfigVersion(65535);
    Advance(58.15); // 59.9 s in all
    m_log.EndTransaction(54321);

    std::string json;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, reader)) > 0)
        json.append(buf, n);
    const int rc = ::pclose(reader);
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << json;
    EXPECT_TRUE(Has(json, "\"size\": 384")) << json; // 136 + 2 x 124, whole when posted
    EXPECT_TRUE(Has(json, "\"text\": \"link Result\"")) << json;
    EXPECT_TRUE(Has(json, "\"text_raw\": \"6c696e6b20526573756c74000000000000000000\"")) << json;
    EXPECT_TRUE(Has(json, "\"always1\": 1, \"orv_number\": 54321, \"duration\": 59, \"error\": 0")) << json;
    EXPECT_TRUE(Has(json, "\"session_rights\": 4660, \"config_version\": 65535, \"nb_result\": 2")) << json;
    EXPECT_TRUE(Has(json, "{\"index\": 0, \"request_type\": 7, \"error\": 0, \"error_code\": 0, "
                          "\"error_number\": 0, \"error_text\": \"\", \"duration\": "))
        << json;
    EXPECT_TRUE(Has(json, "\"value\": 41234.5, \"info1\": 77, \"info2\": 0}")) << json;
    EXPECT_TRUE(Has(json, "{\"index\": 1, \"request_type\": 2, \"error\": 1, \"error_code\": 1008, "
                          "\"error_number\": 0, \"error_text\": \"Time-out\", \"duration\": "))
        << json;
    // Durations are kept with their fraction (to the clock's resolution).
    EXPECT_NEAR(After(json, "\"error_text\": \"\", \"duration\": "), 1.5, 1e-5) << json;
    EXPECT_NEAR(After(json, "\"error_text\": \"Time-out\", \"duration\": "), 0.25, 1e-5) << json;
    EXPECT_TRUE(Has(json, "\"value\": 0.0, \"info1\": 0, \"info2\": -5}")) << json;
    EXPECT_EQ(m_window.Wait(1), (std::vector<LPARAM>{0}));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"corvane.rsp", "ready"}));

    // The event was opened, posted and closed: nothing is pending any more.
    sem_t* event = ::sem_open(m_eventName.c_str(), 0);
    ASSERT_NE(event, SEM_FAILED);
    int value = -1;
    ::sem_getvalue(event, &value);
    EXPECT_EQ(value, 0);
    ::sem_close(event);
}

TEST_F(TransactionLogTest, EmptyTransactionAndTheNextOrder)
{
    m_log.BeginTransaction();
    m_log.EndTransaction(1);
    int status = -1;
    std::string json = ReadBack(&status);
    EXPECT_EQ(status, 0) << json;
    EXPECT_TRUE(Has(json, "\"size\": 136")) << json;
    EXPECT_TRUE(Has(json, "\"config_version\": -1, \"nb_result\": 0")) << json;
    // No event without /Event.
    EXPECT_EQ(::sem_open(m_eventName.c_str(), 0), SEM_FAILED);

    // The next order starts afresh and replaces the file.
    m_log.BeginTransaction();
    ASSERT_TRUE(m_log.BeginRequest(6));
    m_log.EndRequest();
    m_log.EndTransaction(2);
    json = ReadBack(&status);
    EXPECT_TRUE(Has(json, "\"size\": 260")) << json;
    EXPECT_TRUE(Has(json, "\"orv_number\": 2")) << json;
    EXPECT_EQ(m_window.Wait(2), (std::vector<LPARAM>{0, 0}));
}

TEST_F(TransactionLogTest, AbortedTransactionTakesTheRequestsError)
{
    const struct {
        int code;
        int headerCode;
    } cases[] = {{1007, 1007}, {1285, 1044}};
    std::vector<LPARAM> expected;
    for (const auto& c : cases) {
        m_log.BeginTransaction();
        ASSERT_TRUE(m_log.BeginRequest(2));
        m_log.SetRequestError(TTestError(c.code, "Link lost"), true, -1);
        m_log.EndRequest();
        EXPECT_FALSE(m_log.BeginRequest(3));
        EXPECT_EQ(m_log.GetResultCode(), c.headerCode);
        m_log.EndTransaction(9);
        expected.push_back(c.headerCode);
        const std::string json = ReadBack();
        EXPECT_TRUE(Has(json, "\"size\": 260")) << json;
        EXPECT_TRUE(Has(json, "\"error\": 1, \"error_code\": " + std::to_string(c.headerCode) +
                                  ", \"error_number\": 0, \"error_text\": \"Request1: Link lost\""))
            << json;
        EXPECT_TRUE(Has(json, "\"nb_result\": 1")) << json;
    }
    EXPECT_EQ(m_window.Wait(2), expected);
}

TEST_F(TransactionLogTest, AnOrderStoppedInItsLastRequestSaysSoInTheHeaderAndTheResult)
{
    // {code, abort flag, header code}: a stop flagged by its request, and a
    // lost link or an abort that its request did not flag; a time-out
    // unflagged stops nothing.
    const struct {
        int code;
        bool abort;
        int headerCode;
    } cases[] = {{1285, true, 1044}, {1005, false, 1044}, {1007, false, 1007}, {1008, false, 0}};
    std::vector<LPARAM> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        m_log.BeginTransaction();
        ASSERT_TRUE(m_log.BeginRequest(1));
        m_log.EndRequest();
        ASSERT_TRUE(m_log.BeginRequest(100));
        m_log.SetRequestError(TTestError(c.code, "Link lost"), c.abort, -1);
        m_log.EndRequest();
        // No request follows: the order ends with its last one.
        m_log.EndTransaction(9);
        expected.push_back(c.headerCode);
        const std::string json = ReadBack();
        if (c.headerCode != 0)
            EXPECT_TRUE(Has(json, "\"error\": 1, \"error_code\": " + std::to_string(c.headerCode) +
                                      ", \"error_number\": 0, \"error_text\": \"Request2: Link lost\""))
                << json;
        else
            EXPECT_TRUE(Has(json, "\"error\": 0, \"error_code\": 0")) << json;
        EXPECT_TRUE(Has(json, "\"nb_result\": 2")) << json;
    }
    EXPECT_EQ(m_window.Wait(4), expected);
}

TEST_F(TransactionLogTest, ErrorTextsKeep79Characters)
{
    const std::string text(100, 'e');
    m_log.BeginTransaction();
    ASSERT_TRUE(m_log.BeginRequest(1));
    m_log.SetRequestError(TTestError(5, text), false, 0);
    m_log.EndRequest();
    m_log.SetTransactionError(EOrv32LogException(1, 52010, 1042));
    const TransactionResult_t header = m_log.GetHeader();
    EXPECT_EQ(header.ErrorNumber, 52010);
    EXPECT_EQ(header.ErrorCode, 1042);
    // The field holds the text's beginning and end, its middle cut; the
    // whole text stays beside it.
    const RequestResult_t r = m_log.GetRequestResult(-1);
    const std::string field = std::string(38, 'e') + "..." + std::string(38, 'e');
    EXPECT_EQ(std::string(r.ErrorText), field);
    EXPECT_EQ(r.ErrorText[79], '\0');
    EXPECT_EQ(m_log.GetRequestErrorText(-1), text);
    m_log.EndTransaction(3);
    const std::string json = ReadBack();
    EXPECT_TRUE(Has(json, "\"error_text\": \"" + field + "\"")) << json;
    EXPECT_EQ(m_window.Wait(1), (std::vector<LPARAM>{1042}));
}

TEST_F(TransactionLogTest, TheHeaderOfAStopShortensTheFolderNotTheCause)
{
    // {request's text, header's text}: a short text as it is; a folder the
    // request shortened already, or one in full, keeps its end and the
    // cause after it whole; a text without a folder is cut in its middle.
    const std::string deep = "/srv/" + std::string(25, 'w') + "/data/";
    const std::string shortened =
        "Bad path: ..." + std::string(26, 'w') + "/data/ is read-only (OS error 30)";
    const struct {
        std::string text;
        std::string header;
    } cases[] = {
        {"Bad path: /srv/data/ is read-only (OS error 30)",
         "Request1: Bad path: /srv/data/ is read-only (OS error 30)"},
        {shortened, "Request1: Bad path: ..." + std::string(23, 'w') + "/data/ is read-only (OS error 30)"},
        {"File write error: " + deep + ": disk full (OS error 28)",
         "Request1: File write error: ..." + std::string(17, 'w') + "/data/: disk full (OS error 28)"},
        {std::string(79, 'e'), "Request1: " + std::string(28, 'e') + "..." + std::string(38, 'e')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_LE(c.text.size(), 79u);
        m_log.BeginTransaction();
        ASSERT_TRUE(m_log.BeginRequest(1));
        m_log.SetRequestError(TTestError(3, c.text), true, -1);
        m_log.EndRequest();
        EXPECT_FALSE(m_log.BeginRequest(2));
        const TransactionResult_t header = m_log.GetHeader();
        EXPECT_EQ(std::string(header.ErrorText), c.header);
        EXPECT_LE(c.header.size(), 79u);
        EXPECT_EQ(m_log.GetHeaderErrorText(), "Request1: " + c.text);
        m_log.EndTransaction(3);
    }
    EXPECT_EQ(m_window.Wait(4), (std::vector<LPARAM>{1044, 1044, 1044, 1044}));
}

TEST_F(TransactionLogTest, RequestLimitAndOutOfOrderCalls)
{
    EXPECT_FALSE(m_log.BeginRequest(1)); // outside a transaction
    m_log.BeginTransaction();
    EXPECT_THROW(m_log.BeginTransaction(), com::lang::assert_exception);
    for (int i = 0; i < MAX_REQUEST_RESULTS; ++i) {
        ASSERT_TRUE(m_log.BeginRequest(i));
        EXPECT_FALSE(m_log.BeginRequest(i)); // one is open
        m_log.EndRequest();
    }
    EXPECT_FALSE(m_log.BeginRequest(1));
    EXPECT_THROW(m_log.EndRequest(), com::lang::assert_exception);
    EXPECT_THROW(m_log.SetRequestInfo(3, 1, 0), com::lang::assert_exception);
    EXPECT_THROW(m_log.GetRequestResult(MAX_REQUEST_RESULTS), com::lang::assert_exception);
    m_log.EndTransaction(4);
    const std::string json = ReadBack();
    EXPECT_TRUE(Has(json, "\"size\": " + std::to_string(136 + 124 * MAX_REQUEST_RESULTS))) << json;
}

TEST_F(TransactionLogTest, MissingWorkingDirectoryPostsAFailure)
{
    orvtest::DebugCapture capture(m_dir);
    g_CorvaneParams.SetWorkingDirectory(m_dir.File("gone"));
    m_log.BeginTransaction();
    m_log.EndTransaction(5);
    EXPECT_EQ(m_window.Wait(1), (std::vector<LPARAM>{15}));
    EXPECT_NE(capture.Text().find("50500"), std::string::npos) << capture.Text();
}

TEST_F(TransactionLogTest, FailedWriteLeavesNoFile)
{
    // An earlier order's response is there; this order's write fails after
    // its header (the process may not write files beyond 200 bytes).
    WriteFile(Response(), std::string(136, 'o'));
    orvtest::DebugCapture capture(m_dir);
    m_log.BeginTransaction();
    for (int type : {1, 2}) {
        ASSERT_TRUE(m_log.BeginRequest(type));
        m_log.EndRequest();
    }
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 200;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    m_log.EndTransaction(6);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(m_window.Wait(1), (std::vector<LPARAM>{16}));
    EXPECT_EQ(Listing(), std::vector<std::string>{});
    EXPECT_NE(capture.Text().find("50503"), std::string::npos) << capture.Text();
}

} // namespace
