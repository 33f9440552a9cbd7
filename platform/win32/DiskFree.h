// Free space of a drive (GetDiskFreeSpaceA) over statvfs.
//
// Usage: GetDiskFreeSpaceA(path, &sectorsPerCluster, &bytesPerSector,
// &freeClusters, &totalClusters).  The path names the filesystem to measure
// (any existing file or folder on it; "\" is read as "/").  A cluster is one
// block of the filesystem (one sector of f_frsize bytes); the free clusters
// are those available to this user, limited to 0xFFFFFFFF.  A path that
// cannot be queried fails with the mapped error (ERROR_PATH_NOT_FOUND for a
// missing one).
//
// Tests replace the query with SetDiskFreeSpaceSource (a null source restores
// statvfs); the previous source is returned.
#pragma once

#include "platform/win32/Types.h"

BOOL GetDiskFreeSpaceA(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters);

namespace platform::win32 {

using DiskFreeSpaceSource = BOOL (*)(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                                     LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters);
DiskFreeSpaceSource SetDiskFreeSpaceSource(DiskFreeSpaceSource source);

} // namespace platform::win32
