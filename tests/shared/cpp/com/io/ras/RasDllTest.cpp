// The dial-up library bound at run time: the absent library, a library that
// lacks an entry point, the phone-book listing and one entry's properties,
// RAS errors as exceptions, and dials through the scripted states.
#include "com/io/ras/RasDll.h"

#include "com/util/Assert.h"
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using corvane::test::ScopedEnv;
using corvane::test::TempDir;
namespace ras = com::io::ras;

// The fixture puts this folder into CORVANE_LIBRARY_PATH, which is where a TRasLoader finds
// RASAPI32.DLL in these tests.
const std::string kLibraryDir = std::string(CORVANE_BINARY_DIR) + "/bin";

// Gives each test its own folder with an empty phone-book path, and an environment that points the
// dial-up code at it. The loader, library and manager are built in the test bodies, after SetUp,
// so a test can still change the library path before it makes a loader.
class RasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Env.Set("CORVANE_LIBRARY_PATH", kLibraryDir);
        m_Env.Set("CORVANE_SHELL_FOLDER_35", m_Dir.Path());
        // With this setting removed, a folder inherited from the calling environment cannot bring
        // in a phone book other than the one written below.
        m_Env.Unset("CORVANE_SHELL_FOLDER_26");
        // The nested folders must exist before WritePhonebook puts a file into them. The quotes
        // keep a temporary path with spaces in one piece.
        ASSERT_EQ(std::system(("mkdir -p '" + m_Dir.File(kPbk) + "'").c_str()), 0);
    }
    void WritePhonebook(const std::string& text)
    {
        corvane::test::WriteFile(m_Dir.File(kPbk + "/rasphone.pbk"), text);
    }
    const std::string kPbk = "Microsoft/Network/Connections/Pbk";

    ScopedEnv m_Env;
    TempDir m_Dir;
};

TEST_F(RasTest, AbsentLibraryIsReportedOnUse)
{
    // The temporary folder holds no library, so the loader ends up without a module.
    m_Env.Set("CORVANE_LIBRARY_PATH", m_Dir.Path());
    ras::TRasLoader loader;
    EXPECT_EQ(nullptr, loader.GetModule());
    EXPECT_EQ("RASAPI32.DLL", loader.GetName());
    // Building the wrapper on a loader without a module does not throw; the error is held back
    // until an entry point is called.
    ras::TRasDll dll(&loader);
    EXPECT_FALSE(dll.IsLoaded());
    DWORD bytes = 0, count = 0;
    try {
        dll.RasEnumEntries(nullptr, nullptr, nullptr, &bytes, &count);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("RAS is not installed on this PC", e.what());
    }
    // Null arguments are enough here, as the call ends in the exception.
    EXPECT_THROW(dll.RasHangUp(nullptr), std::runtime_error);
    EXPECT_THROW(dll.RasGetConnectionStatistics(nullptr, nullptr), std::runtime_error);
    // The manager is declared after the loader and the library, so it is destroyed before the
    // objects it points to.
    com::sys::ScopedSingleton<ras::TRasMgr> mgr;
    mgr.SetRasDll(&dll);
    try {
        mgr.GetEntryProperties("Kite north");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("RAS is not installed on this PC", e.what());
    }
}

TEST_F(RasTest, LibraryWithoutAnEntryPointNamesIt)
{
    // This folder holds a library that exports RasEnumEntriesA alone. The module itself loads, so
    // the failure must come from binding the entry points.
    m_Env.Set("CORVANE_LIBRARY_PATH", std::getenv("CORVANE_TEST_PARTIAL_RAS_DIR"));
    ras::TRasLoader loader;
    ASSERT_NE(nullptr, loader.GetModule());
    try {
        // Unlike an absent library, an incomplete one is refused in the constructor, before any
        // call can reach an unbound function.
        ras::TRasDll dll(&loader);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The comparison is exact, down to the line feed after the first sentence and the carriage
        // return and line feed that close the explanation.
        EXPECT_EQ("ERROR: Function RasGetEntryPropertiesA is not present in DLL RASAPI32.DLL.\n"
                  "Explanation: The specified procedure could not be found.\r\n",
                  std::string(e.what()));
    }
}

TEST_F(RasTest, EntryNamesInPhonebookOrder)
{
    struct Case {
        const char* phonebook; // null: no file
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {nullptr, {}},
        {"; nothing here\n", {}},
        {"[Kite north]\nPhoneNumber=5551234\n", {"Kite north"}},
        {"[Substation 7]\n[Kite north]\nEntryType=3\n[Backup line]\nPhoneNumber=1\n",
         {"Substation 7", "Kite north", "Backup line"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phonebook ? c.phonebook : "(no file)");
        // The cases share one folder. Without this step a null case placed after another one would
        // read the phone book left by its predecessor.
        std::remove(m_Dir.File(kPbk + "/rasphone.pbk").c_str());
        if (c.phonebook)
            WritePhonebook(c.phonebook);
        // All three objects are made anew for each case. The manager must be gone before the next
        // round, because a second live ScopedSingleton of one type is fatal.
        ras::TRasLoader loader;
        ras::TRasDll dll(&loader);
        ASSERT_TRUE(dll.IsLoaded());
        com::sys::ScopedSingleton<ras::TRasMgr> mgr;
        mgr.SetRasDll(&dll);
        // The names are the section headers in file order, not sorted: "Substation 7" comes before
        // "Kite north" and "Backup line". A section without keys still counts, and a missing file
        // or one with just a comment gives an empty list.
        EXPECT_EQ(c.names, mgr.GetEntryNames());
    }
}

TEST_F(RasTest, EntryPropertiesAreCopied)
{
    WritePhonebook("[Phone]\nPhoneNumber=5551234\nAreaCode=089\nCountryCode=49\nCountryId=49\n"
                   "DeviceType=modem\nDeviceName=Simulated modem\nIpAddress=10.1.2.3\nEntryType=1\n"
                   "IdleDisconnectSeconds=120\n"
                   "[Cable]\nDeviceType=direct\nDeviceName=Null modem on COM2\nEntryType=3\n");
    ras::TRasLoader loader;
    ras::TRasDll dll(&loader);
    com::sys::ScopedSingleton<ras::TRasMgr> mgr;
    mgr.SetRasDll(&dll);
    const ras::TRasEntryProperties phone = mgr.GetEntryProperties("Phone");
    EXPECT_EQ("5551234", phone.LocalPhoneNumber);
    // The area code stays text, so its leading zero survives; the country code below is compared
    // as a number.
    EXPECT_EQ("089", phone.AreaCode);
    EXPECT_EQ(49u, phone.CountryCode);
    EXPECT_EQ("modem", phone.DeviceType);
    EXPECT_EQ("Simulated modem", phone.DeviceName);
    EXPECT_EQ(0x0302010Au, phone.IpAddress);
    EXPECT_EQ(120u, phone.IdleDisconnectSeconds);
    EXPECT_FALSE(phone.IsDirectConnection());
    const ras::TRasEntryProperties cable = mgr.GetEntryProperties("Cable");
    EXPECT_TRUE(cable.IsDirectConnection());
    EXPECT_EQ("Null modem on COM2", cable.DeviceName);
}

TEST_F(RasTest, UnknownEntryRaisesTheRasCodeAndText)
{
    // The phone book exists and has another entry, so the failure is down to the name asked for.
    WritePhonebook("[Phone]\nPhoneNumber=1\n");
    ras::TRasLoader loader;
    ras::TRasDll dll(&loader);
    com::sys::ScopedSingleton<ras::TRasMgr> mgr;
    mgr.SetRasDll(&dll);
    try {
        mgr.GetEntryProperties("Nowhere");
        FAIL() << "no exception";
    } catch (const ras::ras_exception& e) {
        EXPECT_EQ(623u, e.GetCode());
        // The text is the code, " : " and the library's message for that code.
        EXPECT_STREQ("623 : The phone book entry cannot be found.", e.what());
    }
}

TEST_F(RasTest, ManagerNeedsItsLibrary)
{
    com::sys::ScopedSingleton<ras::TRasMgr> mgr;
    try {
        mgr.SetRasDll(nullptr);
        FAIL() << "no exception";
    } catch (const com::lang::assert_exception& e) {
        EXPECT_EQ("RasDllPtr!=NULL", e.GetExpression());
    }
    // The refused null leaves the manager without a library, so using it fails an assertion too
    // instead of following a null pointer.
    EXPECT_THROW(mgr.GetEntryNames(), com::lang::assert_exception);
}

// Notifications of the dial, kept for the test (they come on the library's thread).
std::mutex g_Lock;
// State and error of each notification in order of arrival, shared by all dials of this file. It
// is emptied before each dial whose events are counted, or older events would satisfy
// WaitForEvents at once.
std::vector<std::pair<RASCONNSTATE, DWORD>> g_Events;

// Its address reaches RasDial as an untyped pointer, so the compiler does not check the signature.
// It must keep the three-argument form that notifier type 0, passed by each dial here, stands for.
void OnDialEvent(UINT message, RASCONNSTATE state, DWORD error)
{
    EXPECT_EQ(WM_RASDIALEVENT, message);
    std::lock_guard<std::mutex> g(g_Lock);
    g_Events.emplace_back(state, error);
}

// Polls until at least n events are there, for about five seconds (500 rounds of 10 ms), and
// returns a copy taken under the lock. On a timeout it returns what has come so far, so callers
// have to check the size.
std::vector<std::pair<RASCONNSTATE, DWORD>> WaitForEvents(size_t n)
{
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> g(g_Lock);
            if (g_Events.size() >= n)
                return g_Events;
        }
        // The lock is released before the sleep; otherwise the library's thread could hardly get
        // in to add the awaited event.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> g(g_Lock);
    return g_Events;
}

TEST_F(RasTest, DialGoesThroughTheScriptedStatesAndHangsUp)
{
    // The three entries end in different ways: a full run of eight states, an error during the
    // dial, and a refusal before it starts.
    WritePhonebook("[Kite north]\nPhoneNumber=1\nDialStates=0,1,2,3,4,5,14,8192\nStateDelayMs=10\n"
                   "Speed=28800\nCrcErrors=2\nTimeoutErrors=1\n"
                   "[Busy]\nDialStates=0,1,2\nDialError=676\nStateDelayMs=10\n"
                   "[Refused]\nRefuse=602\n");
    ras::TRasLoader loader;
    ras::TRasDll dll(&loader);
    {
        g_Events.clear();
        RASDIALPARAMSA params{};
        params.dwSize = sizeof params;
        std::strcpy(params.szEntryName, "Kite north");
        // Differs from the PhoneNumber=1 of the entry, so the status check further down shows that
        // the number given with the dial wins.
        std::strcpy(params.szPhoneNumber, "5559876");
        HRASCONN conn = nullptr;
        // Zero means no more than that the dial has begun; how it goes on is told through
        // OnDialEvent.
        ASSERT_EQ(0u,
                  dll.RasDial(nullptr, nullptr, &params, 0, reinterpret_cast<void*>(&OnDialEvent), &conn));
        const auto events = WaitForEvents(8);
        ASSERT_EQ(8u, events.size());
        EXPECT_EQ(RASCS_Connected, events.back().first);
        EXPECT_EQ(0u, events.back().second);
        EXPECT_EQ(4u, events[4].first);
        RAS_STATS stats{};
        stats.dwSize = sizeof stats;
        ASSERT_EQ(0u, dll.RasGetConnectionStatistics(conn, &stats));
        EXPECT_EQ(28800u, stats.dwBps);
        EXPECT_EQ(2u, stats.dwCrcErr);
        EXPECT_EQ(1u, stats.dwTimeoutErr);
        RASCONNSTATUSA status{};
        status.dwSize = sizeof status;
        ASSERT_EQ(0u, dll.RasGetConnectStatus(conn, &status));
        EXPECT_EQ(RASCS_Connected, status.rasconnstate);
        EXPECT_STREQ("5559876", status.szPhoneNumber);
        ASSERT_EQ(0u, dll.RasHangUp(conn));
        DWORD r = 0;
        // The connection may outlive RasHangUp for a moment, so its status is polled for up to 26
        // x 200 ms, about five seconds, until the handle is reported as invalid (6).
        for (int i = 0; i < 26 && r != 6; ++i) {
            status.dwSize = sizeof status;
            r = dll.RasGetConnectStatus(conn, &status);
            if (r != 6)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(6u, r) << "the connection is gone after the hang-up";
    }
    {
        g_Events.clear();
        RASDIALPARAMSA params{};
        params.dwSize = sizeof params;
        std::strcpy(params.szEntryName, "Busy");
        HRASCONN conn = nullptr;
        ASSERT_EQ(0u,
                  dll.RasDial(nullptr, nullptr, &params, 0, reinterpret_cast<void*>(&OnDialEvent), &conn));
        const auto events = WaitForEvents(3);
        ASSERT_EQ(3u, events.size());
        // The error arrives with the last of the three scripted states, not as a fourth event, and
        // RasDial itself had returned 0.
        EXPECT_EQ(676u, events.back().second);
        char text[1000];
        ASSERT_EQ(0u, dll.RasGetErrorString(676, text, sizeof text));
        EXPECT_STREQ("The line is busy.", text);
        // A failed dial still holds its connection handle, which has to be hung up as well.
        dll.RasHangUp(conn);
    }
    {
        RASDIALPARAMSA params{};
        params.dwSize = sizeof params;
        std::strcpy(params.szEntryName, "Refused");
        HRASCONN conn = nullptr;
        // A refusal is the return value of RasDial itself, so there are no events to wait for. An
        // unknown entry gives 623, the same code as the property lookup.
        EXPECT_EQ(602u,
                  dll.RasDial(nullptr, nullptr, &params, 0, reinterpret_cast<void*>(&OnDialEvent), &conn));
        std::strcpy(params.szEntryName, "Not there");
        EXPECT_EQ(623u,
                  dll.RasDial(nullptr, nullptr, &params, 0, reinterpret_cast<void*>(&OnDialEvent), &conn));
    }
}

} // namespace

namespace {

// A modem that takes the dial and never gives a result: the dial ends at its
// one deadline with "no answer", not with a lost carrier; a hang-up during
// such a dial ends it at once.
TEST_F(RasTest, ModemThatNeverAnswersEndsTheDialAtItsDeadline)
{
    int master = -1, slave = -1;
    char device[128];
    // A pseudo-terminal plays the modem: the library opens the slave side by its path, while the
    // test keeps the master side and writes no answer to it.
    ASSERT_EQ(0, ::openpty(&master, &slave, device, nullptr, nullptr));
    WritePhonebook(std::string("[Silent modem]\nDevice=") + device + "\nDialWaitMs=800\n");
    ras::TRasLoader loader;
    ras::TRasDll dll(&loader);
    struct Case {
        bool hangUp; // hang up while the dial waits
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.hangUp ? "hang-up" : "deadline");
        {
            std::lock_guard<std::mutex> g(g_Lock);
            g_Events.clear();
        }
        RASDIALPARAMSA params{};
        params.dwSize = sizeof params;
        std::strcpy(params.szEntryName, "Silent modem");
        std::strcpy(params.szPhoneNumber, "5550000");
        HRASCONN conn = nullptr;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(0u,
                  dll.RasDial(nullptr, nullptr, &params, 0, reinterpret_cast<void*>(&OnDialEvent), &conn));
        if (c.hangUp) {
            // Hanging up after the third event makes sure that the dial is already waiting for the
            // modem. Ending below 800 ms then shows that the hang-up cut the wait short.
            ASSERT_EQ(3u, WaitForEvents(3).size()); // dialling
            EXPECT_EQ(0u, dll.RasHangUp(conn));
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
            continue;
        }
        const auto events = WaitForEvents(4);
        ASSERT_EQ(4u, events.size());
        // The deadline adds a fourth event that carries the error.
        EXPECT_EQ(678u, events.back().second);
        const auto took = std::chrono::steady_clock::now() - start;
        // The lower bound grants 10 ms of timer tolerance below DialWaitMs=800. The upper one
        // leaves four seconds for a slow machine and stays under the polling limit of
        // WaitForEvents.
        EXPECT_GE(took, std::chrono::milliseconds(790));
        EXPECT_LT(took, std::chrono::milliseconds(800 + 4000));
        char text[1000];
        ASSERT_EQ(0u, dll.RasGetErrorString(678, text, sizeof text));
        EXPECT_STREQ("The remote computer does not answer.", text);
        dll.RasHangUp(conn);
    }
    char seen[256] = {0};
    // Reading one byte less than the zeroed buffer holds keeps a terminator for strstr. The bytes
    // are what the library sent to the modem: the dial command, the number from the parameters and
    // a carriage return.
    EXPECT_GT(::read(master, seen, sizeof seen - 1), 0);
    EXPECT_NE(std::strstr(seen, "ATDT5550000\r"), nullptr) << seen;
    ::close(slave);
    ::close(master);
}

} // namespace
