/*
 * Opens one system service by name, sends it start and control requests, and turns system error
 * codes into typed exceptions. The constructor gets the service handle through a short-lived
 * manager handle and the destructor closes it, so Start, Stop and Control share one open handle.
 * Starting a running service or stopping an inactive one is not an error. A separate function
 * looks up the local computer's name.
 */
#include "SharedUnit/Common/ServiceManager.h"

#include "SharedUnit/Common/Hvsdebug.h"
#include "platform/services/ComputerName.h"

#include <vector>

namespace HarlVontar {

TServiceManager::access_denied::access_denied(const std::string& reason)
    : std::runtime_error("Access denied (" + reason + ")")
{}

TServiceManager::invalid_name::invalid_name(const std::string& serviceName)
    : std::invalid_argument("Service name (" + serviceName + ") is unknown")
{}

TServiceManager::invalid_path_name::invalid_path_name(const std::string& serviceName)
    : std::invalid_argument("Service path name is unknown for service (" + serviceName + ")")
{}

TServiceManager::invalid_dependency::invalid_dependency(const std::string& serviceName)
    : std::runtime_error("Invalid dependency for service (" + serviceName + ")")
{}

// A failed Start of a service named Foo reads "Start of service (Foo) failed: " and the system's
// text; the code stays available through GetError.
TServiceManager::service_error::service_error(const std::string& serviceName, const char* operation,
                                              DWORD error)
    : std::runtime_error(std::string(operation) + " of service (" + serviceName +
                         ") failed: " + platform::services::ServiceErrorText(error)),
      m_dwError(error)
{}

// m_hService is declared before m_sName and so is initialised first; the open step must use its
// parameter, not the still unbuilt m_sName.
TServiceManager::TServiceManager(const std::string& name) : m_hService(OpenServiceHandle(name)), m_sName(name)
{}

TServiceManager::~TServiceManager()
{
    if (m_hService)
        CloseServiceHandle(m_hService);
}

// The caller owns the returned handle and must close it.
SC_HANDLE TServiceManager::OpenManagerHandle()
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED)
            throw access_denied("Service controller manager is not accessible");
        throw service_error("", "Opening the service control manager", error);
    }
    return manager;
}

SC_HANDLE TServiceManager::OpenServiceHandle(const std::string& name)
{
    HV_TRACE_RAW("Opening service " << name);
    SC_HANDLE manager = OpenManagerHandle();
    SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS);
    // Read before CloseServiceHandle, which may overwrite the last error; the value matters only
    // when service is null.
    DWORD error = GetLastError();
    CloseServiceHandle(manager);
    if (!service) {
        if (error == ERROR_INVALID_NAME || error == ERROR_SERVICE_DOES_NOT_EXIST)
            throw invalid_name(name);
        if (error == ERROR_ACCESS_DENIED)
            throw access_denied(name);
        throw service_error(name, "Opening", error);
    }
    HV_TRACE_RAW("Service " << name << " opened");
    return service;
}

void TServiceManager::Start()
{
    HV_TRACE('d', "Starting service " << m_sName);
    if (!StartServiceA(m_hService, 0, nullptr)) {
        DWORD error = GetLastError();
        // access_denied also covers a failed logon, a disabled service and one marked for
        // deletion, so catching it means more than missing rights.
        switch (error) {
        case ERROR_ACCESS_DENIED: throw access_denied("No SERVICE_START access");
        case ERROR_SERVICE_LOGON_FAILED: throw access_denied("Logon failure");
        case ERROR_PATH_NOT_FOUND: throw invalid_path_name(m_sName);
        case ERROR_SERVICE_DISABLED: throw access_denied("Service disabled");
        case ERROR_SERVICE_MARKED_FOR_DELETE: throw access_denied("Service deleted");
        case ERROR_SERVICE_DEPENDENCY_FAIL:
        case ERROR_SERVICE_DEPENDENCY_DELETED: throw invalid_dependency(m_sName);
        case ERROR_SERVICE_ALREADY_RUNNING: break;
        default: throw service_error(m_sName, "Start", error);
        }
    }
    HV_TRACE('d', "Service " << m_sName << " started");
}

void TServiceManager::Stop()
{
    HV_TRACE('d', "Stopping service " << m_sName);
    Control(SERVICE_CONTROL_STOP);
    HV_TRACE('d', "Service " << m_sName << " stopped");
}

// ERROR_SERVICE_NOT_ACTIVE is swallowed whatever the code, so a normal return does not prove that
// a running service got the control.
void TServiceManager::Control(DWORD code)
{
    SERVICE_STATUS status{};
    if (!ControlService(m_hService, code, &status)) {
        DWORD error = GetLastError();
        switch (error) {
        case ERROR_ACCESS_DENIED: throw access_denied("Cannot control service");
        // Other running services depend on this one and have to stop first.
        case ERROR_DEPENDENT_SERVICES_RUNNING: throw invalid_dependency(m_sName);
        case ERROR_SERVICE_NOT_ACTIVE: break;
        default: throw service_error(m_sName, "Control", error);
        }
    }
}

std::string GetLocalComputerName()
{
    // Room for real names (a DNS name has at most 255 characters).
    std::vector<char> buffer(256);
    for (COMPUTER_NAME_FORMAT format : {ComputerNameDnsFullyQualified, ComputerNameDnsHostname}) {
        // Set anew for each format, since the call writes the length to it; on success it excludes
        // the terminator.
        DWORD size = static_cast<DWORD>(buffer.size());
        if (GetComputerNameExA(format, buffer.data(), &size))
            return std::string(buffer.data(), size);
    }
    return std::string();
}

} // namespace HarlVontar
