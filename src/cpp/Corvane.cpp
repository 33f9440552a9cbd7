// The program's entry: trace output, command line, event log, main window
// and build status, message loop, and the teardown in reverse order.
#include "src/cpp/base/RequestPassword.h"
#include "src/cpp/control/OrvConfig.h"
#include "src/cpp/control/RemoteControl.h"
#include "src/cpp/links/ConnectionMgr.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/orders/TransactionLog.h"
#include "src/cpp/pq/PQDataMgr.h"
#include "src/cpp/records/RecordRequests.h"
#include "src/cpp/shell/BuildStatus.h"
#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/shell/MainWindow.h"
#include "src/cpp/shell/Settings.h"
#include "src/cpp/suite/CorvaneIPC.h"

#include "OrvCommon/EventLog.h"
#include "com/util/Trace.h"
#include "platform/registry/Registry.h"
#include "platform/vcl/Exception.h"
#include "platform/win32/VersionResource.h"
#include "platform/window/Forms.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

CORVANE_VERSION_RESOURCE(CORVANE_VERSION_ENTRY("Translation", "040904E4")
                             CORVANE_VERSION_ENTRY("FileVersion", "3.4.0.0")
                                 CORVANE_VERSION_ENTRY("ProductVersion", "3.4.0.0")
                                     CORVANE_VERSION_ENTRY("FileDescription", "Orv Communication process")
                                         CORVANE_VERSION_ENTRY("InternalName", "Corvane")
                                             CORVANE_VERSION_ENTRY("LegalCopyright", "Copyright (C) Harl")
                                                 CORVANE_VERSION_ENTRY("Hvs_ReleaseDate", "2026-12-15")
                                                     CORVANE_VERSION_ENTRY("Hvs_BuildStatus", " "));

namespace {

// The start failed: its message went to the user, and the exit code says so.
constexpr int kExitStartFailed = 1;
// An order found its working folder held by another program (a status of
// its own, beside the numbers of the requests, 1 to 100).
constexpr int kExitFolderBusy = 103;
// A termination signal stopped the program (and the order it ran, also one
// that waited for a folder).
constexpr int kExitStopped = 102;

// The termination signal that stopped the program, 0 without one.
std::atomic<int> g_StopSignal{0};

// A termination signal that came before main: kept by the handler that the
// program installs before any library or static object is set up, and
// handed to the message loop's own handler once that is in place.
volatile std::sig_atomic_t g_EarlyStopSignal = 0;

extern "C" void KeepEarlyStopSignal(int sig)
{
    g_EarlyStopSignal = sig;
}

void CatchEarlyStopSignals(int, char**, char**)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = KeepEarlyStopSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

// Run by the loader before the initialisers of the libraries and of the
// program's own static objects.
__attribute__((section(".preinit_array"),
               used)) void (*const g_CatchEarlyStopSignals)(int, char**, char**) = CatchEarlyStopSignals;

// The service manager's stop and an interrupt close the main window (from
// the message loop's first round when they come earlier, even before the
// window exists).
void CatchStopSignals()
{
    platform::window::CatchTerminationSignals([](int sig) {
        g_StopSignal = sig;
        if (foMain)
            foMain->CloseOnSignal();
    });
    if (const int sig = g_EarlyStopSignal)
        ::raise(sig);
}

// A line of the program on the standard error begins with its name.
std::string ProgramLine(const std::string& text)
{
    return text.rfind("Corvane:", 0) == 0 ? text : "Corvane: " + text;
}

int WinMain(std::string& commandLine)
{
    int exitCode = 0;
    auto& app = Application();
    std::unique_ptr<com::util::logging::DebuggerTraceSetup> trace;
    std::unique_ptr<TEventLogging> eventLog;
    std::unique_ptr<TdmBuildStatus> buildStatus;
    try {
        trace = std::make_unique<com::util::logging::DebuggerTraceSetup>(
            com::util::logging::ReadTraceFilter(HKEY_LOCAL_MACHINE, "Software\\Harl\\Sorrel\\LOG", "!EWXI"));
        CORVANE_TRACE('d') << "Corvane:WinMain";
        app.Initialize();
        SetConnectionFactory([] { return std::make_unique<TConnectionMgr>(); });
        RegisterRecordExecutors();
        RegisterControlExecutors();
        RegisterConfigExecutors();
        RegisterPqExecutors();
        g_CorvaneParams.ParseCommandLine(commandLine);
        // A setting that is no value of its kind stops the start, as a
        // wrong option does: nothing runs on a default it was not meant to.
        if (const std::string refused = SettingRefusal(); !refused.empty())
            throw Sysutils::Exception(refused);
        CheckStartFolder(g_CorvaneParams);
        // The password is kept by the parameters alone.
        WipeString(commandLine);
        eventLog = std::make_unique<TEventLogging>(g_CorvaneParams.GetLogMode(),
                                                   g_CorvaneParams.GetLogName().c_str(), nullptr);
        app.Title = "Corvane";
        platform::window::RegisterIconResource("TRAYICONOFF");
        platform::window::RegisterIconResource("TRAYICONON");
        foMain = new TfoMain(nullptr, CreateCorvaneIPC, CreateLinkThread);
        app.MainForm = foMain;
        buildStatus = std::make_unique<TdmBuildStatus>(foMain);
        dmBuildStatus = buildStatus.get();
        app.ShowMainForm = g_CorvaneParams.IsVisible();
        if (foMain->InitFailed())
            exitCode = kExitStartFailed;
        else
            app.Run();
    } catch (const Sysutils::Exception& e) {
        // An option refused is named as written, beside what was wrong.
        const std::string& option = g_CorvaneParams.GetRefusedOption();
        app.ShowException(ProgramLine(option.empty() ? e.Message : option + ": " + e.Message));
        exitCode = kExitStartFailed;
    } catch (const std::exception& e) {
        app.ShowException(ProgramLine(e.what()));
        exitCode = kExitStartFailed;
    }
    // An order that found its working folder held by another program wrote
    // no response file: its failure is told on standard error and here.
    if (exitCode == 0 && WorkingFolderWasBusy())
        exitCode = kExitFolderBusy;
    eventLog.reset();
    trace.reset();
    TfoMain* main = foMain;
    delete main;
    foMain = nullptr;
    dmBuildStatus = nullptr;
    buildStatus.reset();
    return exitCode;
}

constexpr const char* kUsageLine =
    "usage: Corvane /dFOLDER [/rm1|/rm2|/rm3] [/i1|/i2|/i3|/i4] [options] (Corvane --help)";

// What the program is; the options follow, as the suite passes them: each
// a "/" and its name, the value written right after it.
constexpr const char* kHelp = "Corvane: the communication process of the workstation suite; it carries\n"
                              "out the orders of the request file \"corvane.req\" against a recorder and\n"
                              "writes the response file \"corvane.rsp\" beside it.\n"
                              "\n";
constexpr const char* kHelpEnd = "Settings are environment variables (CORVANE_..., see README.md).\n";

// The suite passes options that begin with "/"; "--help" asks for the usage,
// any other argument beginning with "--" is a mistake of a person.  True
// when the program ends here, with the exit code.
bool AnswerHelp(int argc, char** argv, int& exitCode)
{
    // No argument at all: a person's call; the order needs its folder.
    if (argc <= 1) {
        std::fprintf(stderr,
                     "Corvane: Working directory not defined, first request file not found.\nCorvane: %s\n",
                     kUsageLine);
        exitCode = kExitStartFailed;
        return true;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h" || a == "/?") {
            std::printf("%s\n\n%s%s%s", kUsageLine, kHelp, TCommandLine::OptionsHelp().c_str(), kHelpEnd);
            exitCode = 0;
            return true;
        }
        if (a.compare(0, 2, "--") == 0) {
            std::fprintf(stderr, "Corvane: unknown option %s; %s\n", a.c_str(), kUsageLine);
            exitCode = kExitStartFailed;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // First of all: a stop that comes during the start-up is kept.
    CatchStopSignals();
    int helpExit = 0;
    if (AnswerHelp(argc, argv, helpExit))
        return helpExit;
    // A peer that goes away (a pipe end, a socket) is reported by the call
    // that writes to it, not by a signal that ends the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    TCommandLine::WipePasswordArguments(argc, argv);
    int exitCode = WinMain(commandLine);
    const bool started = exitCode != kExitStartFailed;
    if (exitCode == 0)
        exitCode = ReportLastOrderOutcome();
    if (const int sig = g_StopSignal.load(); sig != 0 && started) {
        if (g_CorvaneParams.GetIPCMethod() == NO_IPC) {
            std::fprintf(stderr, "Corvane: stopped by %s\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
            std::fflush(stderr);
        }
        exitCode = kExitStopped;
    }
    WipeString(commandLine);
    return exitCode;
}
