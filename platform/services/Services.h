// The service control manager stand-in: services described by files in one
// folder, each started as a real process and stopped by a signal.
//
// The folder is named by the setting CORVANE_SERVICES_DIR (default: the
// folder "services" beside the program).  A service "Name" is the file
// "Name.service" there, with key=value lines ('#' starts a comment):
//   BinaryPathName=/usr/bin/python3 /opt/tools/mq_server.py --port 3232
//   StartType=demand            (auto, demand or disabled)
//   Dependencies=Other,Names    (services that must run first; started on demand)
//   User=name                   (an account that must exist)
//   DeletePending=yes           (the service is marked for deletion)
// The first word of BinaryPathName (double quotes allowed) is the program,
// an absolute path.  A running service has "Name.pid" beside its description
// (process id and start time); its output goes to "Name.log".
//
// Usage, as on the system's platform:
//   SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
//   SC_HANDLE svc = OpenServiceA(scm, "SorrelMqServer", SERVICE_ALL_ACCESS);
//   StartServiceA(svc, 0, nullptr);
//   SERVICE_STATUS status; ControlService(svc, SERVICE_CONTROL_STOP, &status);
//   CloseServiceHandle(svc); CloseServiceHandle(scm);
// Failures return null or FALSE with the system's error number as the last
// error (GetLastError).
#pragma once

#include "platform/win32/Errors.h"
#include "platform/win32/Types.h"

#include <string>

struct SC_HANDLE__;
typedef SC_HANDLE__* SC_HANDLE;

#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_ALL_ACCESS 0xF003Fu
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_ALL_ACCESS 0xF01FFu

#define SERVICE_CONTROL_STOP 0x00000001u
#define SERVICE_CONTROL_INTERROGATE 0x00000004u

#define SERVICE_WIN32_OWN_PROCESS 0x00000010u
#define SERVICE_STOPPED 0x00000001u
#define SERVICE_START_PENDING 0x00000002u
#define SERVICE_STOP_PENDING 0x00000003u
#define SERVICE_RUNNING 0x00000004u
#define SERVICE_ACCEPT_STOP 0x00000001u

#define ERROR_DEPENDENT_SERVICES_RUNNING 1051L
#define ERROR_INVALID_SERVICE_CONTROL 1052L
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_SERVICE_DISABLED 1058L
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#define ERROR_SERVICE_DEPENDENCY_FAIL 1068L
#define ERROR_SERVICE_LOGON_FAILED 1069L
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072L
#define ERROR_SERVICE_DEPENDENCY_DELETED 1075L

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
typedef SERVICE_STATUS* LPSERVICE_STATUS;

// Only the local machine (null or empty) and its active database exist.
SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD access);
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD access);
// Starts the service's program as a process of its own; the arguments are
// added to those of its BinaryPathName.
BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv);
// SERVICE_CONTROL_STOP ends the process (SIGTERM, then SIGKILL after 10 s)
// and returns once it has gone; SERVICE_CONTROL_INTERROGATE fills the status.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
BOOL CloseServiceHandle(SC_HANDLE handle);

namespace platform::services {

constexpr const char* kServicesDirVariable = "CORVANE_SERVICES_DIR";

// The folder of the service descriptions.
std::string ServicesDirectory();
// The system text of a number, the service control manager's included
// ("The service has not been started."), without the trailing "\r\n";
// "Error <n>" for a number without text.
std::string ServiceErrorText(DWORD code);

} // namespace platform::services
