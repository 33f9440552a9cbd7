// Names of the files a conversion writes.
//
// Usage:
//   HarlVontar::TDownloadTimePQdifPolicy policy("pqd", downloadTime, 0);
//   std::string name = policy.GetFileName();   // "20070315T1424000.pqd"
#pragma once

#include <cstdint>
#include <string>

namespace HarlVontar {

class IFilePolicy {
public:
    // An empty directory stands for the program's folder; a trailing
    // delimiter is added when missing.
    explicit IFilePolicy(const std::string& directory);
    virtual ~IFilePolicy() = default;
    virtual std::string GetFileName() = 0;
    const std::string& GetDirectory() const { return m_Directory; }

protected:
    std::string m_Directory;
};

// "yyyymmddThhnnss" of the download time, the number without padding, "." and
// the extension.
class TDownloadTimePQdifPolicy : public IFilePolicy {
public:
    TDownloadTimePQdifPolicy(const std::string& extension, double downloadTime, int32_t number);
    std::string GetFileName() override;

private:
    double m_DownloadTime;
    int32_t m_Number;
    std::string m_Extension;
};

// The folder of the running program with a trailing delimiter; empty when
// the program's file name cannot be had.
std::string ProgramFolder();

} // namespace HarlVontar
