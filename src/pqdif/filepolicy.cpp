/*
 * Builds output file names from a download time and finds the running program's folder. The policy
 * keeps a directory, but GetFileName returns the bare name without it.
 */
#include "src/pqdif/filepolicy.h"

#include "platform/vcl/DateTime.h"
#include "platform/win32/Process.h"

#include <cstdio>

namespace HarlVontar {

std::string ProgramFolder()
{
    std::string path = platform::win32::GetProgramPath();
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return path.substr(0, slash + 1);
}

IFilePolicy::IFilePolicy(const std::string& directory) : m_Directory(directory)
{
    if (m_Directory.empty())
        m_Directory = ProgramFolder();
    // Either delimiter is accepted at the end. An empty directory stays empty when the program's
    // folder is unknown.
    if (!m_Directory.empty() && m_Directory.back() != '/' && m_Directory.back() != '\\')
        m_Directory += '\\';
}

TDownloadTimePQdifPolicy::TDownloadTimePQdifPolicy(const std::string& extension, double downloadTime,
                                                   int32_t number)
    : IFilePolicy(std::string()), m_DownloadTime(downloadTime), m_Number(number), m_Extension(extension)
{}

std::string TDownloadTimePQdifPolicy::GetFileName()
{
    unsigned short y, mo, d, h, mi, s, ms;
    Sysutils::DecodeDate(m_DownloadTime, y, mo, d);
    Sysutils::DecodeTime(m_DownloadTime, h, mi, s, ms);
    char text[64];
    // Milliseconds are dropped, so times within one second differ only by number; number 10 at
    // 14:24:00 gives "T14240010".
    std::snprintf(text, sizeof text, "%04u%02u%02uT%02u%02u%02u%d.", y, mo, d, h, mi, s, m_Number);
    return text + m_Extension;
}

} // namespace HarlVontar
