// The program's entry: trace output, command line, event log, main window
// and build status, message loop, and the teardown in reverse order.
#include "src/cpp/BuildStatus.h"
#include "src/cpp/CommandLine.h"
#include "src/cpp/ConnectionMgr.h"
#include "src/cpp/LinkThread.h"
#include "src/cpp/MainWindow.h"
#include "src/cpp/OrvConfig.h"
#include "src/cpp/PQDataMgr.h"
#include "src/cpp/RecordExecutors.h"
#include "src/cpp/RemoteControl.h"
#include "src/cpp/RequestPassword.h"

#include "OrvCommon/EventLog.h"
#include "com/util/Trace.h"
#include "platform/registry/Registry.h"
#include "platform/vcl/Exception.h"
#include "platform/win32/VersionResource.h"
#include "platform/window/Forms.h"

#include <csignal>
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
        // The password is kept by the parameters alone.
        WipeString(commandLine);
        eventLog = std::make_unique<TEventLogging>(g_CorvaneParams.GetLogMode(),
                                                   g_CorvaneParams.GetLogName().c_str(), nullptr);
        app.Title = "Corvane";
        platform::window::RegisterIconResource("TRAYICONOFF");
        platform::window::RegisterIconResource("TRAYICONON");
        foMain = new TfoMain();
        app.MainForm = foMain;
        buildStatus = std::make_unique<TdmBuildStatus>(foMain);
        dmBuildStatus = buildStatus.get();
        app.ShowMainForm = g_CorvaneParams.IsVisible();
        if (foMain->InitFailed())
            exitCode = kExitStartFailed;
        else
            app.Run();
    } catch (const Sysutils::Exception& e) {
        app.ShowException(e.Message);
        exitCode = kExitStartFailed;
    } catch (const std::exception& e) {
        app.ShowException(e.what());
        exitCode = kExitStartFailed;
    }
    eventLog.reset();
    trace.reset();
    TfoMain* main = foMain;
    delete main;
    foMain = nullptr;
    dmBuildStatus = nullptr;
    buildStatus.reset();
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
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
    WipeString(commandLine);
    return exitCode;
}
