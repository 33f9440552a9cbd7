// Free space of a filesystem over statvfs.
#include "platform/win32/DiskFree.h"

#include "platform/win32/Errors.h"

#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace {

// Answers free-space queries by asking statvfs, unless another source function has been installed.
// GetDiskFreeSpaceA forwards each call to the pointer held here, or to QueryStatvfs while it is
// null. The pointer is shared by all threads, hence atomic.
std::atomic<platform::win32::DiskFreeSpaceSource> g_source{nullptr};

DWORD Clamp(unsigned long long value)
{
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(value);
}

BOOL QueryStatvfs(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                  LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters)
{
    std::string path = rootPathName && *rootPathName ? rootPathName : "/";
    for (char& c : path)
        if (c == '\\')
            c = '/';
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) {
        // The shared errno mapping would turn ENOENT into ERROR_FILE_NOT_FOUND, so a missing path
        // is handled here first.
        if (errno == ENOENT || errno == ENOTDIR)
            SetLastError(ERROR_PATH_NOT_FOUND);
        else
            platform::win32::SetLastErrorFromErrno();
        return FALSE;
    }
    // f_blocks and f_bavail count units of f_frsize; f_bsize steps in only when that field is
    // zero.
    const unsigned long long block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    if (sectorsPerCluster)
        *sectorsPerCluster = 1;
    if (bytesPerSector)
        *bytesPerSector = Clamp(block);
    if (numberOfFreeClusters)
        *numberOfFreeClusters = Clamp(vfs.f_bavail);
    if (totalNumberOfClusters)
        *totalNumberOfClusters = Clamp(vfs.f_blocks);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

BOOL GetDiskFreeSpaceA(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters)
{
    // Loaded once, so a concurrent reset to null cannot fall between the test and the call.
    platform::win32::DiskFreeSpaceSource source = g_source.load();
    return (source ? source : QueryStatvfs)(rootPathName, sectorsPerCluster, bytesPerSector,
                                            numberOfFreeClusters, totalNumberOfClusters);
}

namespace platform::win32 {

DiskFreeSpaceSource SetDiskFreeSpaceSource(DiskFreeSpaceSource source)
{
    return g_source.exchange(source);
}

} // namespace platform::win32
