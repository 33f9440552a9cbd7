// The link thread under the real main window, over a scripted connection:
// response files of request lists, the keys it checks, its link states in
// call-out and answer mode, the end of the thread whatever happens, and the
// display lines it queues for the window.
#include "LinkFixture.h"

#include "platform/window/Window.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace linktest;

// ------------------------------------------------------------ request lists

TEST_F(LinkThreadTest, RequestCountOutsideOneToHundredFailsTheTransaction)
{
    // The counts lie just outside both ends of the range, 0 below and 101 above, with -3 as a
    // negative value. The window is torn down at the end of a round so that the next Make starts
    // from nothing.
    for (const char* count : {"0", "101", "-3"}) {
        SCOPED_TRACE(count);
        m_States.clear();
        Make();
        Write(Base("", "", std::string("NbRequest=") + count + "\n[Request1]\nRequestType=7\n"));
        RunOrder();
        // A bad count is the order's own failure, so it stands in the header: one valid request
        // was listed, yet NbResult is 0 because none was run. The recorder number 11 is still
        // filled in, which lets the reader of the response tell whose order failed.
        TransactionResult_t h = Header();
        EXPECT_EQ(h.Error, 1);
        EXPECT_EQ(h.ErrorNumber, LINK_BAD_REQUEST_COUNT);
        EXPECT_EQ(h.ErrorCode, ERR_REQ_FILE_KEY);
        EXPECT_EQ(h.NbResult, 0);
        EXPECT_EQ(h.OrvNumber, 11);
        window.reset();
    }
}

// Two files fail before any request can be read: one is no profile text, the other is too long.
// Both must end in a written response with the same number and code, told apart by the error text,
// and the line must stay untouched.
TEST_F(LinkThreadTest, RequestFileThatCannotBeReadIsAnsweredWithTheRequestFileError)
{
    struct Case {
        const char* what;
        std::string text;
        const char* inText; // what the response's error text names
    } cases[] = {
        {"garbage", "\x01\x02 no profile at all \xff\n", "request file"},
        // Over the profile reader's limit: a 10 MB value.
        {"10 MB",
         Base("", "",
              "NbRequest=1\n[Request1]\nRequestType=6\nFileName=" + std::string(10 << 20, 'x') + "\n"),
         "at most 1048576"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorded calls are emptied per round, since both the order of the result and end
        // messages and the zero count of openings are judged on this list.
        script.calls.clear();
        Make();
        Write(c.text);
        RunOrder();
        TransactionResult_t h = Header();
        EXPECT_EQ(h.Error, 1);
        EXPECT_EQ(h.ErrorNumber, REQ_FILE_BAD_TYPE);
        EXPECT_EQ(h.ErrorCode, ERR_REQ_FILE_KEY);
        EXPECT_EQ(h.NbResult, 0);
        EXPECT_NE(std::string(h.ErrorText).find(c.inText), std::string::npos) << h.ErrorText;
        // The suite hears the order's result before the link's end.
        const std::vector<std::string> calls = script.Calls();
        // Both searches run on the one local copy of the calls, because iterators can be compared
        // only within the same container. The check on end() comes first: a missing result message
        // would otherwise be hard to tell from one that came too late.
        const auto result =
            std::find(calls.begin(), calls.end(), "ipc result " + std::to_string(ERR_REQ_FILE_KEY));
        const auto ended = std::find(calls.begin(), calls.end(), "ipc ended 0");
        EXPECT_TRUE(result != calls.end() && ended != calls.end() && result < ended) << Calls();
        EXPECT_EQ(script.Count("open"), 0);
        window.reset();
    }
    // The size of the file is named.
    Make();
    // The value alone is 10 << 20 = 10485760 characters, ten times the limit of 1048576, and the
    // rest of the profile comes on top. The text must name the size of the whole file, hence the
    // size of the string that was written.
    Write(cases[1].text);
    RunOrder();
    EXPECT_NE(std::string(Header().ErrorText).find(std::to_string(cases[1].text.size()) + " bytes"),
              std::string::npos)
        << Header().ErrorText;
}

TEST_F(LinkThreadTest, UnknownKindIsItsRequestsResultAndTheNextRequestRuns)
{
    // The counter is atomic because the executor runs on the link thread while the test reads it
    // from its own.
    std::atomic<int> runs{0};
    SetRequestExecutor(REQ_GET_DATETIME, [&](TLinkThread& l, TRequestFile& rf, int kind) {
        ++runs;
        EXPECT_EQ(kind, REQ_GET_DATETIME);
        // Info1 is made to depend on the request number, which counts from 1: request 1 gives 4711
        // + 1 = 4712 and request 3 gives 4714. A result stored under the wrong request would show
        // up in the checks below.
        l.GetTransactionLog().SetRequestInfo(1, 4711 + rf.GetRequestNumber(), -1);
    });
    Make();
    Write(Base("", "", "NbRequest=3\n") +
          "[Request1]\nRequestType=7\n[Request2]\nRequestType=77\n[Request3]\nRequestType=7\n");
    RunOrder();
    EXPECT_EQ(runs, 2) << "request 3 runs";
    std::vector<RequestResult_t> r = Results();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].Error, 0);
    EXPECT_EQ(r[0].Info1, 4712);
    // The unknown kind 77 is copied into its result as it was read, so the suite can see what was
    // refused. The failure stays in this record, and the header's Error further down remains 0.
    EXPECT_EQ(r[1].RequestType, 77);
    EXPECT_EQ(r[1].Error, 1);
    EXPECT_EQ(r[1].ErrorNumber, LINK_BAD_REQUEST_KIND);
    EXPECT_EQ(r[1].ErrorCode, ERR_BAD_COMMAND);
    EXPECT_EQ(r[2].Error, 0);
    EXPECT_EQ(r[2].Info1, 4714);
    EXPECT_EQ(Header().Error, 0);
}

// Kinds 6 and 102 are known to the link but have nothing registered to carry them out here, which
// gives another number than the unknown kind 77 of the test before. Kind 7 has an executor and
// must still be reached after two failures in a row.
TEST_F(LinkThreadTest, KindWithoutExecutorEndsItsRequestWith1044AndTheListGoesOn)
{
    std::atomic<int> runs{0};
    SetRequestExecutor(REQ_GET_DATETIME, [&](TLinkThread&, TRequestFile&, int) { ++runs; });
    Make();
    Write(Base("", "", "NbRequest=3\n") +
          "[Request1]\nRequestType=6\n[Request2]\nRequestType=102\n[Request3]\nRequestType=7\n");
    RunOrder();
    std::vector<RequestResult_t> r = Results();
    ASSERT_EQ(r.size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_EQ(r[i].Error, 1);
        EXPECT_EQ(r[i].ErrorCode, ERR_FATAL_REQUEST);
        EXPECT_EQ(r[i].ErrorNumber, LINK_NO_EXECUTOR);
    }
    EXPECT_EQ(r[2].Error, 0);
    EXPECT_EQ(runs, 1);
}

// An order of three requests whose second fails in each way an executor
// can fail: what it raises is its own result and request 3 runs; what stops
// the order (the abort flag, a fault that is none of the system's
// exceptions) leaves request 3 out and the header says so, naming request 2.
TEST_F(LinkThreadTest, ExecutorFailureIsItsResultOnlyAnAbortStopsTheOrder)
{
    // The number and code are what request 2's result must carry. The flag stops says whether
    // request 3 is left out, and with it how many results there are and whether the header reports
    // a failure.
    struct Case {
        const char* name;
        std::function<void(TLinkThread&)> fail;
        int number;
        int code;
        bool stops;
    } cases[] = {
        {"log exception", [](TLinkThread&) { throw EOrv32LogException(4, 52530, 1287); }, 52530, 1287, false},
        {"file exception",
         [](TLinkThread&) { throw EOrv32FileException("corvane.req", 53400, ERR_REQ_FILE_KEY, 0); }, 53400,
         ERR_REQ_FILE_KEY, false},
        {"parsing exception", [](TLinkThread&) { throw EOrv32ParsingException(55005, -9998); }, 55005, -9998,
         false},
        {"abort flag", [](TLinkThread& l) { l.LogException(EOrv32LogException(4, 56302, 1005), true); },
         56302, 1005, true},
        {"foreign exception", [](TLinkThread&) { throw std::runtime_error("boom"); }, LINK_REQUEST_UNEXPECTED,
         ERR_FATAL_REQUEST, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> runs{0};
        // Both executors are registered anew in each round, because they hold references to this
        // round's counter and case. Requests 1 and 3 are of the counting kind and request 2 is the
        // failing one, so the counter ends at 2 when the list goes on and at 1 when it stops.
        SetRequestExecutor(REQ_GET_DATETIME, [&](TLinkThread&, TRequestFile&, int) { ++runs; });
        SetRequestExecutor(REQ_GET_STATUS, [&](TLinkThread& l, TRequestFile&, int) { c.fail(l); });
        m_States.clear();
        Make();
        Write(Base("", "",
                   "NbRequest=3\n[Request1]\nRequestType=7\n[Request2]\nRequestType=6\n"
                   "[Request3]\nRequestType=7\n"));
        RunOrder();
        std::vector<RequestResult_t> r = Results();
        ASSERT_EQ(r.size(), c.stops ? 2u : 3u);
        EXPECT_EQ(r[0].Error, 0);
        EXPECT_EQ(r[1].Error, 1);
        EXPECT_EQ(r[1].ErrorNumber, c.number);
        EXPECT_EQ(r[1].ErrorCode, c.code);
        EXPECT_EQ(runs, c.stops ? 1 : 2);
        const TransactionResult_t h = Header();
        // A stopped order takes the number of the request that stopped it but not its code. With
        // the abort flag, request 2 keeps 56302 and 1005, while the header shows 56302 with
        // ERR_FATAL_REQUEST. The rfind at position 0 tests that the text begins with the request's
        // name.
        if (c.stops) {
            EXPECT_EQ(h.Error, 1);
            EXPECT_EQ(h.ErrorCode, ERR_FATAL_REQUEST);
            EXPECT_EQ(h.ErrorNumber, c.number);
            EXPECT_EQ(std::string(h.ErrorText).rfind("Request2: ", 0), 0u) << h.ErrorText;
        } else {
            EXPECT_EQ(r[2].Error, 0);
            EXPECT_EQ(h.Error, 0);
        }
        window.reset();
    }
}

// A termination signal caught while a request runs: no later request
// begins, before the main window has closed the line too, and the order is
// answered as aborted.  In a process of its own, since the caught signal
// stays for the process's life.
TEST_F(LinkThreadTest, NoRequestBeginsOnceATerminationSignalWasCaught)
{
    // The threadsafe style starts the test program afresh for the child process instead of going
    // on from a bare fork. That matters here because the statement starts a link thread of its
    // own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Request 1 raises the signal inside its own executor and then returns normally, so its result
    // is kept and the check before request 2 is what ends the list. The child must both exit with
    // 0 and print the expected figures. They go to stderr, which is unbuffered, so they survive
    // _Exit, which skips destructors and stream flushing.
    EXPECT_EXIT(
        {
            platform::window::CatchTerminationSignals([](int) {});
            std::atomic<int> later{0};
            SetRequestExecutor(REQ_GET_DATETIME, [](TLinkThread&, TRequestFile&, int) { ::raise(SIGTERM); });
            SetRequestExecutor(REQ_GET_STATUS, [&](TLinkThread&, TRequestFile&, int) { ++later; });
            Make();
            Write(Base("", "",
                       "NbRequest=3\n[Request1]\nRequestType=7\n[Request2]\nRequestType=6\n"
                       "[Request3]\nRequestType=6\n"));
            RunOrder();
            const std::vector<RequestResult_t> r = Results();
            const TransactionResult_t h = Header();
            std::fprintf(stderr, "later %d, results %zu, header %d/%d\n", later.load(), r.size(), h.Error,
                         h.ErrorCode);
            std::_Exit(later == 0 && r.size() == 1 && h.Error == 1 && h.ErrorCode == 1007 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "later 0, results 1, header 1/1007");
}

// ------------------------------------------------------------------- keys

TEST_F(LinkThreadTest, KeysOfTheConnectionAreChecked)
{
    // The rows stand in pairs around a limit: names of 16 characters pass and of 17 fail, a phone
    // number of 64 passes and one of 65 fails. The access types 4 and -1 lie on either side of the
    // accepted values. A number of 0 means that the order is to succeed.
    struct Case {
        std::string lines;
        int number;
        const char* key; // named in the event of a bad key, else null
    } cases[] = {
        {"UserName=abcdefghijklmnop\n", 0, nullptr},
        {"UserName=abcdefghijklmnopq\n", LINK_BAD_USER_NAME, "UserName"},
        {"IEDname=abcdefghijklmnop\n", 0, nullptr},
        {"IEDname=abcdefghijklmnopq\n", LINK_BAD_IED_NAME, "IEDname"},
        {"AccessType=4\n", LINK_BAD_ACCESS_TYPE, nullptr},
        {"AccessType=-1\n", LINK_BAD_ACCESS_TYPE, nullptr},
        // (A dial-up link is a Kite's.)
        {"AccessType=3\nRasEntryName=\n", LINK_BAD_RAS_ENTRY, "RasEntryName"},
        {"AccessType=1\nPhoneNbr=" + std::string(64, '5') + "\n", 0, nullptr},
        {"AccessType=1\nPhoneNbr=" + std::string(65, '5') + "\n", LINK_BAD_ADDRESS, "PhoneNbr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        ::unlink((dir + "/events.log").c_str());
        // The old log object is destroyed before its successor is built, as make_unique would
        // otherwise create the new one while the old one still lives. With the file removed as
        // well, the event counts below see this round alone.
        m_Log.reset();
        m_Log = std::make_unique<TEventLogging>(0, (dir + "/events.log").c_str(), nullptr);
        Make();
        // The first key wins: the case's lines come before the defaults.
        std::string text = Base("", c.lines, "NbRequest=1\n[Request1]\nRequestType=6\n");
        // Only the dial-up row needs the other device type; with the default type 2 the order
        // would not be that of a Kite. The 12 replaced characters are exactly the length of the
        // text "DeviceType=2".
        if (c.lines.rfind("AccessType=3", 0) == 0)
            text.replace(text.find("DeviceType=2"), 12, "DeviceType=3");
        Write(text);
        RunOrder();
        TransactionResult_t h = Header();
        // In the good rows the header is free of errors and the one request has a result, whatever
        // that result says. In the bad rows the keys are refused before the line is opened, so
        // there is neither a result nor an open call.
        if (c.number == 0) {
            EXPECT_EQ(h.Error, 0);
            EXPECT_EQ(h.NbResult, 1);
        } else {
            EXPECT_EQ(h.Error, 1);
            EXPECT_EQ(h.ErrorNumber, c.number);
            EXPECT_EQ(h.ErrorCode, ERR_REQ_FILE_KEY);
            EXPECT_EQ(h.NbResult, 0);
            EXPECT_EQ(script.Count("open"), 0) << "no connection for a bad request file";
        }
        if (c.key) {
            std::string ev = Events();
            EXPECT_NE(ev.find(c.key), std::string::npos) << ev;
            EXPECT_NE(ev.find("corvane.req"), std::string::npos) << ev;
            // The refusal's event once, and the order's whole text beside it.
            EXPECT_EQ(Occurrences(ev, std::to_string(c.number)), 2) << "logged once: " << ev;
            EXPECT_EQ(Occurrences(ev, "The order failed: "), 1) << ev;
        }
        window.reset();
        script.calls.clear();
    }
}

// The connection's settings come from two places: the password from the window's command line
// (/pwsecret gives "secret"), the rest from the request file. They are copied inside the open
// call, so the checks see what the connection held at that moment.
TEST_F(LinkThreadTest, ConnectionParametersComeFromTheRequestFile)
{
    TConnectionParams seen;
    script.onOpen = [&] { seen = fake->ConnectionParams(); };
    Make("/i1 /wh77 /rm2 /pwsecret");
    Write(Base("",
               "AccessType=1\nComPort=4\nBaudRate=9600\nCommAddress=7\nPhoneNbr=0123\n"
               "UserName=tech\nIEDname=KITE01\nTapiLineID=9\n",
               "NbRequest=1\n[Request1]\nRequestType=6\n"));
    RunOrder();
    EXPECT_EQ(seen.AccessType, ACCESS_SERIAL);
    EXPECT_EQ(seen.OrvType, static_cast<uint32_t>(ORV_TYPE_WREN));
    EXPECT_EQ(seen.ComPort, 4u);
    EXPECT_EQ(seen.BaudRate, 9600u);
    EXPECT_EQ(seen.CommAddress, 7);
    // For a serial link the phone number travels in the address field. It is kept as text, so the
    // leading zero of 0123 survives.
    EXPECT_STREQ(seen.IPAddress, "0123");
    EXPECT_STREQ(seen.UserName, "tech");
    EXPECT_STREQ(seen.IEDname, "KITE01");
    EXPECT_STREQ(seen.Password, "secret");
}

TEST_F(LinkThreadTest, ModemConfigurationGrowsItsBufferAndBoundsItsOwnSize)
{
    // Builds the hexadecimal text of a modem configuration. The first four bytes are the declared
    // total size, lowest byte first, and each later byte holds its own index modulo 256. A total
    // of 250 therefore begins FA000000 0405, without the space. The declared size and the number
    // of bytes written are separate, so that they can disagree.
    auto hex = [](uint32_t total, size_t bytes) {
        std::string s;
        char b[3];
        for (size_t i = 0; i < bytes; ++i) {
            uint8_t v = i < 4 ? static_cast<uint8_t>(total >> (8 * i)) : static_cast<uint8_t>(i);
            std::snprintf(b, sizeof b, "%02X", v);
            s += b;
        }
        return s;
    };
    // The declared size decides how much is kept, not the amount of data: 300 declared with 260
    // given keeps 300. A huge size must be refused before it is used to reserve memory, and a size
    // of 4, which covers no more than the size field itself, is refused too.
    struct Case {
        uint32_t total;
        size_t bytes;
        int number;
        size_t kept;
    } cases[] = {
        {250, 250, 0, 250}, // read with a 300-byte buffer
        {300, 260, 0, 300}, // the rest of the declared size is zero
        {0xFFFFFFF0u, 120, LINK_BAD_MODEM_CONFIG, 0},
        {4, 4, LINK_BAD_MODEM_CONFIG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        std::vector<uint8_t> seen;
        script.onOpen = [&] { seen = fake->Link()->GetModemConfig(); };
        Make();
        Write(Base("", "AccessType=2\nModemConfig=" + hex(c.total, c.bytes) + "\n",
                   "NbRequest=1\n[Request1]\nRequestType=6\n"));
        RunOrder();
        if (c.number) {
            EXPECT_EQ(Header().ErrorNumber, c.number);
            EXPECT_EQ(script.Count("open"), 0);
        } else {
            ASSERT_EQ(seen.size(), c.kept);
            // The first byte is the low byte of the declared size, 250 for the first row and 300 -
            // 256 = 44 for the second. The last byte given is its index: 249 for the first row,
            // and 259 modulo 256 = 3 for the second. This shows that nothing was lost when the
            // buffer grew.
            EXPECT_EQ(seen[0], static_cast<uint8_t>(c.total));
            EXPECT_EQ(seen[c.bytes - 1], static_cast<uint8_t>(c.bytes - 1));
            if (c.kept > c.bytes) {
                EXPECT_EQ(seen[c.kept - 1], 0);
            }
        }
        window.reset();
        script.calls.clear();
    }
}

// ------------------------------------------------------------- link states

TEST_F(LinkThreadTest, NoHangupTimeoutClosesRightAfterTheTransaction)
{
    Make();
    Write(Base("", "HangupTimeout=0\n", "NbRequest=1\n[Request1]\nRequestType=6\n"));
    RunOrder();
    // With a time-out of 0 the waiting state must not appear at all, not even for a moment. The
    // whole list is compared for that reason, and not just its last entry.
    EXPECT_EQ(States(), (std::vector<int>{LINK_CONNECTING, LINK_CONNECTED, LINK_HANGUP}));
    EXPECT_EQ(script.opens, 1);
    EXPECT_EQ(script.closes, 1);
    EXPECT_EQ(Header().SessionRights, 0x01020304);
    EXPECT_EQ(Header().Error, 0);
}

TEST_F(LinkThreadTest, RequestModeZeroNeverWaitsForANewRequest)
{
    // The file is written before the window is made, because in this mode the window starts the
    // order by itself and would otherwise find no request file.
    Write(Base("", "HangupTimeout=30\n", "NbRequest=1\n[Request1]\nRequestType=6\n"));
    Make("/i1 /wh77 /rm1"); // request mode 0: the order runs at once
    // The window has no link thread before the order starts as well as after it ends. Asking for
    // the link pointer too makes sure that the wait does not succeed before anything has run.
    ASSERT_TRUE(PumpUntil([&] { return link != nullptr && window->LinkThread() == nullptr; }));
    EXPECT_EQ(States(), (std::vector<int>{LINK_CONNECTING, LINK_CONNECTED, LINK_HANGUP}));
}

// A second order for the same recorder reuses the line while the link waits. The states show it:
// LINK_CONNECTING appears once, LINK_CONNECTED once for each order, and the hang-up comes when the
// second wait has run out.
TEST_F(LinkThreadTest, RetriggeredRequestRunsOnTheOpenLine)
{
    Make();
    Write(Base("", "HangupTimeout=5\n", "NbRequest=1\n[Request1]\nRequestType=6\n"));
    window->StartTransaction(true, 0);
    ASSERT_TRUE(WaitState(LINK_WAIT_REQUEST));
    // The second start is given only after the waiting state was seen, so that it meets an open
    // and idle line and not the first order still at work.
    window->StartTransaction(true, 0);
    ASSERT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }, 15000));
    EXPECT_EQ(States(), (std::vector<int>{LINK_CONNECTING, LINK_CONNECTED, LINK_WAIT_REQUEST, LINK_CONNECTED,
                                          LINK_WAIT_REQUEST, LINK_HANGUP}));
    EXPECT_EQ(script.opens, 1);
    EXPECT_EQ(script.closes, 1);
    EXPECT_EQ(script.Count("reset"), 1);
    // Each transaction answers the suite.
    EXPECT_EQ(Occurrences(Calls(), "ipc result 0"), 2) << Calls();
}

TEST_F(LinkThreadTest, DeadLineIsHungUpAtTheOrdersEndAndTheNextOrderOpensItsOwn)
{
    Make();
    Write(Base("", "HangupTimeout=30\n", "NbRequest=1\n[Request1]\nRequestType=6\n"));
    script.deadAfterOrder = true;
    RunOrder();
    // Not held for the half minute: hung up at once.
    EXPECT_EQ(States(), (std::vector<int>{LINK_CONNECTING, LINK_CONNECTED, LINK_HANGUP}));
    EXPECT_EQ(script.opens, 1);
    EXPECT_EQ(script.closes, 1);
    // The next order opens a new link and runs as a first order does; a
    // healthy line after it is held again.
    script.deadAfterOrder = false;
    // This order is left in its waiting state instead of being run to the end of the thread, since
    // the held line is what is to be shown. CloseLine then spares the test the 30 seconds of the
    // time-out.
    window->StartTransaction(true, 0);
    ASSERT_TRUE(WaitState(LINK_WAIT_REQUEST));
    EXPECT_EQ(script.opens, 2);
    EXPECT_EQ(Header().Error, 0);
    link->CloseLine();
    ASSERT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }, 10000));
    EXPECT_EQ(script.closes, 2);
    EXPECT_EQ(Occurrences(Calls(), "ipc result 0"), 2) << Calls();
}

TEST_F(LinkThreadTest, CloseLineEndsTheWaitAtOnce)
{
    // The fixture works with shortened seconds. Here a second gets its full 1000 milliseconds, so
    // that the time-out really is a minute and a wait that merely ran out could not pass the limit
    // of five seconds below.
    TLinkThread::SetSecondLength(1000);
    Make();
    Write(Base("", "HangupTimeout=60\n", "NbRequest=1\n[Request1]\nRequestType=6\n"));
    window->StartTransaction(true, 0);
    ASSERT_TRUE(WaitState(LINK_WAIT_REQUEST));
    auto start = std::chrono::steady_clock::now();
    link->CloseLine();
    ASSERT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }, 10000));
    // Far below the minute of the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(script.closes, 1);
    EXPECT_EQ(States().back(), LINK_HANGUP);
}

TEST_F(LinkThreadTest, OtherRecorderOnTheOpenLineEndsTheLink)
{
    Make();
    Write(Base("", "HangupTimeout=5\n", "NbRequest=1\n[Request1]\nRequestType=6\n"));
    window->StartTransaction(true, 0);
    ASSERT_TRUE(WaitState(LINK_WAIT_REQUEST));
    // The request file is exchanged while the line is held open for recorder 11, and the new one
    // names recorder 12. The open line cannot serve it, so the order is answered with an error and
    // the link ends instead of being held for the time-out.
    std::string text = Base("", "HangupTimeout=5\n", "NbRequest=1\n[Request1]\nRequestType=6\n");
    text.replace(text.find("DeviceSN=11"), 11, "DeviceSN=12");
    Write(text);
    window->StartTransaction(true, 0);
    ASSERT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }));
    EXPECT_EQ(Header().ErrorNumber, LINK_OTHER_RECORDER);
    EXPECT_EQ(Header().ErrorCode, ERR_BAD_ORV_SERIAL);
    // The loop's failure still hangs up.
    EXPECT_EQ(script.closes, 1);
    EXPECT_EQ(States().back(), LINK_HANGUP);
}

TEST_F(LinkThreadTest, FailedOpeningStillWritesAFailedResponse)
{
    // A refused opening leads straight from connecting to hang-up. The response is still written,
    // with no results although one request was listed, so the suite is not left waiting for an
    // answer.
    script.openResult = false;
    Make();
    Write(Base("", "HangupTimeout=5\n", "NbRequest=1\n[Request1]\nRequestType=6\n"));
    RunOrder();
    EXPECT_EQ(Header().Error, 1);
    EXPECT_EQ(Header().ErrorCode, ERR_FATAL_REQUEST);
    EXPECT_EQ(Header().NbResult, 0);
    EXPECT_EQ(States(), (std::vector<int>{LINK_CONNECTING, LINK_HANGUP}));
}

TEST_F(LinkThreadTest, NoConnectionModeStaysConnectingAndTouchesNoLine)
{
    // The /x- option runs the order without a line: the request still gets its result, but the
    // state never reaches LINK_CONNECTED and neither an open nor a close call is made.
    Make("/i1 /wh77 /rm2 /x-");
    Write(Base("", "HangupTimeout=0\n", "NbRequest=1\n[Request1]\nRequestType=6\n"));
    RunOrder();
    EXPECT_EQ(States(), (std::vector<int>{LINK_CONNECTING, LINK_HANGUP}));
    EXPECT_EQ(script.opens, 0);
    EXPECT_EQ(script.closes, 0);
    EXPECT_EQ(Header().NbResult, 1);
}

TEST_F(LinkThreadTest, AnythingEscapingTheBodyStillHangsUpAndEndsTheThread)
{
    SetRequestExecutor(REQ_GET_STATUS,
                       [](TLinkThread&, TRequestFile&, int) { throw std::runtime_error("boom"); });
    Make();
    Write(Base("", "HangupTimeout=5\n", "NbRequest=1\n[Request1]\nRequestType=6\n"));
    RunOrder(); // the window deletes the thread on WM_APP+4
    // The line is closed once and the end is reported once, even though the executor threw
    // something that is none of the system's exceptions. A second report would tell the suite
    // about the end of a link that no longer exists.
    EXPECT_EQ(script.closes, 1);
    EXPECT_EQ(States().back(), LINK_HANGUP);
    EXPECT_EQ(Occurrences(Calls(), "ipc ended 0"), 1) << Calls();
}

TEST_F(LinkThreadTest, DeletingTheThreadDuringATransactionAbortsAndCloses)
{
    // Tells the test that the executor is running. Without this flag the connection could be
    // closed before the request began, and the abort of a request in progress would not be tried
    // at all.
    std::atomic<bool> entered{false};
    SetRequestExecutor(REQ_GET_STATUS, [&](TLinkThread& l, TRequestFile&, int) {
        entered = true;
        // An executor blocked on the recorder until the abort.
        while (Occurrences(Calls(), "abort") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        l.LogException(EOrv32LogException(4, 52530, 1007), true);
    });
    Make();
    Write(Base("", "HangupTimeout=5\n", "NbRequest=1\n[Request1]\nRequestType=6\n"));
    window->StartTransaction(true, 0);
    ASSERT_TRUE(PumpUntil([&] { return entered.load(); }));
    // The executor loops until it sees the abort call, so CloseConnection has to abort the
    // connection before it waits for the thread; in the other order both would wait for ever. The
    // thread is gone when the call returns, which is why the next check needs no pumping of
    // messages.
    window->CloseConnection();
    EXPECT_EQ(window->LinkThread(), nullptr);
    EXPECT_EQ(script.Count("abort"), 1);
    EXPECT_EQ(script.closes, 1);
    EXPECT_EQ(Results().at(0).ErrorCode, 1007);
}

// ------------------------------------------------------------- answer mode

TEST_F(LinkThreadTest, AnsweredCallIsServedAndTheLinkIsIdleAgain)
{
    script.callAfterMs = 100;
    Make();
    std::string text = Base("", "HangupTimeout=0\n", "NbRequest=1\n[Request1]\nRequestType=6\n");
    // The request must be for the recorder that calls, number 17, and not for the default 11;
    // another number on an open line is refused.
    text.replace(text.find("DeviceSN=11"), 11, "DeviceSN=17");
    Write(text);
    // The first argument false selects the answer mode and the second the port. The value -1 as 16
    // bits (65535) gives a TCP link, whereas a port such as 2 in a later test gives a modem on
    // that port.
    window->StartTransaction(false, static_cast<uint16_t>(-1));
    ASSERT_TRUE(WaitState(LINK_WAIT_REQUEST));
    EXPECT_EQ(fake->ConnectionParams().AccessType, ACCESS_TCP);
    window->StartTransaction(true, 0);
    ASSERT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }));
    // (The deletion closes the line once more.)
    std::vector<int> states = States();
    // The list is cut to its first five states, so that the states added by the thread's deletion
    // do not count. The caller is already on the line when the request arrives, so the waiting
    // state comes before LINK_CONNECTED here, the reverse of a call-out.
    states.resize(5);
    EXPECT_EQ(states,
              (std::vector<int>{LINK_LISTEN, LINK_CONNECTING, LINK_WAIT_REQUEST, LINK_CONNECTED, LINK_IDLE}));
    std::string calls = Calls();
    EXPECT_NE(calls.find("ipc call 17 7 2"), std::string::npos) << calls;
    EXPECT_NE(calls.find("auto answer 0"), std::string::npos) << calls;
    EXPECT_EQ(script.Count("session"), 1);
    EXPECT_EQ(script.Count("mms link"), 0);
    EXPECT_EQ(script.closes, 1);
    EXPECT_EQ(Header().OrvNumber, 17);
    EXPECT_EQ(Header().NbResult, 1);
}

TEST_F(LinkThreadTest, CallWithoutRequestInTimeIsDropped)
{
    script.callAfterMs = 10;
    script.callerType = ORV_TYPE_KITE;
    Make();
    window->StartTransaction(false, 3);
    // The constructor's 30 s are 30 short seconds here.
    ASSERT_TRUE(PumpUntil([&] { return Occurrences(Events(), "52014") == 1; }));
    // The window is destroyed before the calls are counted, so that the check covers the whole
    // life of the link. The call is reported and dropped without having been answered.
    window.reset();
    EXPECT_EQ(script.Count("answer auto call"), 0) << "no answer before a request came";
    EXPECT_EQ(States()[0], LINK_LISTEN);
}

// The close comes directly after the start, with no message pumped in between. It has to be
// remembered until the link thread looks at it; if it were lost, the thread would go on to listen
// and wait for a call that does not come.
TEST_F(LinkThreadTest, CloseBeforeTheListeningStartsEndsTheWait)
{
    Make();
    window->StartTransaction(false, 2);
    EXPECT_EQ(fake->ConnectionParams().AccessType, ACCESS_MODEM);
    EXPECT_EQ(fake->ConnectionParams().ComPort, 2u);
    link->CloseLine();
    ASSERT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }));
    EXPECT_EQ(script.Count("accept"), 0);
}

// ----------------------------------------------------------------- display

TEST_F(LinkThreadTest, DisplayLinesByMaskAndTheBoundedQueue)
{
    Make("/i1 /wh77 /rm2 /v+");
    window->Show();
    Write(Base("", "HangupTimeout=60\n", "NbRequest=1\n[Request1]\nRequestType=6\n"));
    window->StartTransaction(true, 0);
    ASSERT_TRUE(WaitState(LINK_WAIT_REQUEST));
    // The lines of the opening and of the order are drained first, so the queue starts at 0, and
    // the line count taken next is the base for what the window adds later.
    PumpUntil([&] { return window->DisplayLineCount() == 0; });
    int before = window->RollEdit1.LineCount();
    // Mask 9: a class-4 line is traced only.
    link->DisplayMessage(DISPLAY_DATA, "data block");
    EXPECT_EQ(window->DisplayLineCount(), 0u);
    link->DisplayMessage(DISPLAY_SUMMARY, "summary");
    EXPECT_EQ(window->DisplayLineCount(), 1u);
    // Without the main loop draining, the queue stops at 500 lines.
    for (int i = 1; i < 510; ++i)
        link->DisplayMessage(DISPLAY_SUMMARY, "line " + std::to_string(i));
    // One summary line and 509 more make 510, so 10 were dropped. The test itself is the main
    // loop's thread, so nothing is taken out of the queue while it adds lines.
    EXPECT_EQ(window->DisplayLineCount(), 500u);
    EXPECT_EQ(Occurrences(Events(), "52016"), 1) << "the drop is logged once";
    PumpUntil([&] { return window->DisplayLineCount() == 0; });
    // Exactly the 500 queued lines reach the edit field, so the dropped ones are not shown
    // afterwards.
    EXPECT_EQ(window->RollEdit1.LineCount() - before, 500);
    // A line queued below 250 waiting rearms the report.
    for (int i = 0; i < 501; ++i)
        link->DisplayMessage(DISPLAY_SUMMARY, "again " + std::to_string(i));
    // The queue was empty again, so the first of the 501 lines rearm the report and the last one,
    // finding 500 waiting, is dropped and logged a second time.
    EXPECT_EQ(Occurrences(Events(), "52016"), 2);
    link->CloseLine();
}

// -------------------------------------------------------------- the records

TEST_F(LinkThreadTest, IdentityRecordCutsTheDeviceNameAt24)
{
    // The lengths are the empty name, one below the field's 24 characters, exactly 24 and one
    // above. Of the 25 letters a to y the field keeps a to x.
    for (size_t length : {0u, 23u, 24u, 25u}) {
        SCOPED_TRACE(length);
        std::string name;
        for (size_t i = 0; i < length; ++i)
            name += static_cast<char>('a' + i % 26);
        OrvIdentityRecord rec;
        // The record is filled with a value other than zero, so that a terminator found later was
        // really written and was not there from the start.
        std::memset(&rec, 0x55, sizeof rec);
        script.onOpen = [&] { fake->Link()->FillIdentityRecord(rec); };
        Make();
        std::string text = Base("", "", "NbRequest=1\n[Request1]\nRequestType=6\n");
        text.replace(text.find("North feeder"), 12, name);
        Write(text);
        RunOrder();
        EXPECT_EQ(rec.OrvNumber, 11);
        EXPECT_EQ(rec.OrvType, ORV_TYPE_WREN);
        EXPECT_EQ(rec.Marker, 255);
        // The name is taken by its length and not as a C string, because a name of 24 or more
        // characters fills the field and leaves no room for a terminating zero.
        EXPECT_EQ(std::string(rec.DeviceName, rec.DeviceName + std::min<size_t>(length, 24)),
                  name.substr(0, 24));
        if (length < 24) {
            EXPECT_EQ(rec.DeviceName[length], 0);
        }
        window.reset();
    }
}

TEST(LinkRecords, ConvertTimeBreaksDownOrRefuses)
{
    // The nine bytes are the year less 1900, month, day, hour, minute, second and the microseconds
    // as three pairs of digits. In the second row 951782400 is the start of 29 February 2000, 3723
    // seconds add 1:02:03, and 123456 becomes 12, 34, 56. Refused are negative seconds and
    // microseconds outside 0 to 999999.
    struct Case {
        int32_t seconds, micro;
        bool ok;
        uint8_t expect[9];
    } cases[] = {
        {0, 0, true, {70, 1, 1, 0, 0, 0, 0, 0, 0}},
        {951782400 + 3723, 123456, true, {100, 2, 29, 1, 2, 3, 12, 34, 56}},
        {2147483647, 999999, true, {138, 1, 19, 3, 14, 7, 99, 99, 99}},
        {-1, 0, false, {}},
        {0, 1000000, false, {}},
        {0, -1, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        uint8_t rec[9] = {};
        int32_t t[2] = {c.seconds, c.micro};
        if (c.ok) {
            TDFRObject::ConvertTime(rec, t, false);
            EXPECT_EQ(std::vector<uint8_t>(rec, rec + 9), std::vector<uint8_t>(c.expect, c.expect + 9));
        } else {
            // The exception is caught by hand, since its number, code and log kind are checked as
            // well as its type. Should nothing be thrown, ADD_FAILURE marks the test as failed.
            try {
                TDFRObject::ConvertTime(rec, t, false);
                ADD_FAILURE() << "no exception";
            } catch (const EOrv32LogException& e) {
                EXPECT_EQ(e.GetNumber(), LINK_BAD_TIME);
                EXPECT_EQ(e.GetErrorCode(), ERR_INVALID_DATE);
                EXPECT_EQ(e.GetLogKind(), 2);
            }
        }
    }
}

// ------------------------------------------------------- dial-up phone book

namespace {

// Stands in for the system's list of dial-up entries, with two known names. The type of "Kite
// line" is static because the factory makes a new object on each call, and the test has no other
// way to set it for a case.
class FakeEntries : public IDialUpEntries {
public:
    bool IsLoaded() override { return true; }
    std::vector<std::string> GetEntryNames() override { return {"Other", "Kite line"}; }
    int GetEntryType(const std::string& entry) override { return entry == "Kite line" ? type : 1; }
    static int type;
};
int FakeEntries::type = 3;

} // namespace

TEST_F(LinkThreadTest, PhoneBookSpeedOnlyForADirectSerialKiteEntryThatHasOne)
{
    // The first row meets the conditions for writing the speed, and each later row changes one of
    // them, so an unchanged file can be traced to that condition.
    struct Case {
        const char* name;
        std::string options;
        int deviceType;
        std::string entry;
        int entryType;
        std::string section; // the phone book's section of the entry
        std::string expect;  // its ConnectBPS afterwards ("" : file unchanged)
    } cases[] = {
        {"written", "/Event+", 3, "Kite line", 3, "ConnectBPS=115200\n", "38400"},
        {"event flag off", "", 3, "Kite line", 3, "ConnectBPS=115200\n", ""},
        {"not a Kite", "/Event+", 2, "Kite line", 3, "ConnectBPS=115200\n", ""},
        {"no speed yet", "/Event+", 3, "Kite line", 3, "Device=COM1\n", ""},
        {"not direct serial", "/Event+", 3, "Kite line", 2, "ConnectBPS=115200\n", ""},
        {"unknown entry", "/Event+", 3, "Missing", 3, "ConnectBPS=115200\n", ""},
        {"skipped name", "/Event+", 3, "?", 3, "ConnectBPS=115200\n", ""},
    };
    const std::string common = dir + "/common";
    const std::string pbkDir = common + "/Microsoft/Network/Connections/Pbk";
    ASSERT_EQ(std::system(("mkdir -p '" + pbkDir + "'").c_str()), 0);
    corvane::test::ScopedEnv env;
    // The phone book lies under the folder given here, while the other variable names a folder
    // that the test does not create. The book must therefore be found in the common place.
    env.Set("CORVANE_SHELL_FOLDER_35", common);
    env.Set("CORVANE_SHELL_FOLDER_26", dir + "/nothing");
    SetDialUpEntriesFactory([] { return std::make_unique<FakeEntries>(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEntries::type = c.entryType;
        // The second section has a speed of its own, 9600, to show that a write reaches the named
        // entry alone.
        const std::string book = "[" + c.entry + "]\n" + c.section + "[Other]\nConnectBPS=9600\n";
        corvane::test::WriteFile(pbkDir + "/Rasphone.pbk", book);
        std::string text = Base("", "AccessType=3\nRasEntryName=" + c.entry + "\nBaudRate=38400\n",
                                "NbRequest=1\n[Request1]\nRequestType=6\n");
        text.replace(text.find("DeviceType=2"), 12, "DeviceType=" + std::to_string(c.deviceType));
        // Written before the window is made, as a window with the event flag starts its order
        // unasked and reads this file.
        Write(text);
        // Clears the pointer of the round before. The wait below asks for a link that exists, and
        // a stale pointer would satisfy it before this round's order had started.
        link = nullptr;
        Make("/i1 /wh77 /rm2 " + c.options);
        // With the event flag the window starts the order itself.
        if (c.options.empty())
            RunOrder();
        else
            ASSERT_TRUE(PumpUntil([&] { return link != nullptr && window->LinkThread() == nullptr; }));
        std::string after = corvane::test::ReadFile(pbkDir + "/Rasphone.pbk");
        // Where no speed is to be written the file must be the same byte for byte. In the first
        // row the request's BaudRate of 38400 replaces the 115200 of the entry.
        if (c.expect.empty()) {
            EXPECT_EQ(after, book);
        } else {
            TIniFile pbk(pbkDir + "/Rasphone.pbk");
            EXPECT_EQ(pbk.ReadString(c.entry, "ConnectBPS", ""), c.expect) << Header().ErrorNumber;
            EXPECT_EQ(pbk.ReadString("Other", "ConnectBPS", ""), "9600");
        }
        window.reset();
    }
    // The factory is global, so it is taken back for the tests that follow.
    SetDialUpEntriesFactory(nullptr);
}

TEST_F(LinkThreadTest, RequestFilePasswordOverItsEightCharactersIsABadKey)
{
    struct Case {
        std::string password;
        int number;
    } cases[] = {{"pass1234", 0}, {"pass12345", LINK_BAD_PASSWORD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        // The protected value, as the suite writes it; the tool refuses to
        // make one of more than eight characters, so the too long one is
        // protected from its plaintext.
        std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                          "/tools/request_password.py --plaintext '" + c.password + ";North feeder;11;1;6;0'";
        std::string value;
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            value += buf;
        // pclose gives the tool's exit status. A failed tool has to stop the test here, or an
        // empty value would be tested as if it were the password.
        ASSERT_EQ(::pclose(p), 0) << cmd;
        // The value becomes one line of the request file, so the line end printed by the tool must
        // go.
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
            value.pop_back();
        TConnectionParams seen;
        script.onOpen = [&] { seen = fake->ConnectionParams(); };
        script.calls.clear();
        Make();
        Write(Base("", "Password=" + value + "\n", "NbRequest=1\n[Request1]\nRequestType=6\n"));
        RunOrder();
        // Eight characters are the most a password may have. The one of eight must arrive at the
        // connection in plain form, which shows that the protected value was undone; the one of
        // nine is refused before the line is opened.
        if (c.number == 0) {
            EXPECT_EQ(Header().Error, 0);
            EXPECT_EQ(std::string(seen.Password), c.password);
        } else {
            EXPECT_EQ(Header().ErrorNumber, c.number);
            EXPECT_EQ(Header().ErrorCode, ERR_REQ_FILE_KEY);
            EXPECT_EQ(script.Count("open"), 0);
        }
        // The password reaches neither the event log nor the response file.
        EXPECT_EQ(Events().find(c.password), std::string::npos);
        EXPECT_EQ(Response().find(c.password), std::string::npos);
        window.reset();
    }
}
