// Control of one system service, and the local computer's name.
#pragma once

#include "platform/services/Services.h"

#include <stdexcept>
#include <string>

namespace HarlVontar {

class TServiceManager {
public:
    class access_denied : public std::runtime_error {
    public:
        explicit access_denied(const std::string& reason);
    };
    class invalid_name : public std::invalid_argument {
    public:
        explicit invalid_name(const std::string& serviceName);
    };
    class invalid_path_name : public std::invalid_argument {
    public:
        explicit invalid_path_name(const std::string& serviceName);
    };
    class invalid_dependency : public std::runtime_error {
    public:
        explicit invalid_dependency(const std::string& serviceName);
    };
    // A refusal of the system that none of the classes above stands for.
    class service_error : public std::runtime_error {
    public:
        service_error(const std::string& serviceName, const char* operation, DWORD error);
        DWORD GetError() const { return m_dwError; }

    private:
        DWORD m_dwError;
    };

    // Opens the service with all access rights.
    explicit TServiceManager(const std::string& name);
    ~TServiceManager();
    TServiceManager(const TServiceManager&) = delete;
    TServiceManager& operator=(const TServiceManager&) = delete;

    std::string GetName() const { return m_sName; }
    // Asks the system to start the service; an already running one counts
    // as started.
    void Start();
    // Sends the stop control; a service that does not run counts as stopped.
    void Stop();
    void Control(DWORD code);

private:
    SC_HANDLE OpenManagerHandle();
    SC_HANDLE OpenServiceHandle(const std::string& name);

    SC_HANDLE m_hService;
    std::string m_sName;
};

// The fully qualified DNS name of the machine, else its DNS host name, else "".
std::string GetLocalComputerName();

} // namespace HarlVontar
