/*
 * Checks the free space query against statvfs, its error for a missing path, and the replacement
 * of its source by a fake function. The source is shared by the whole process, so the test that
 * swaps it puts the previous one back.
 */
#include "platform/win32/DiskFree.h"

#include "platform/win32/Errors.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace {

TEST(DiskFreeSpace, MeasuresTheFilesystemOfAPath)
{
    DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("/tmp", &spc, &bps, &freeClusters, &total));
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs("/tmp", &vfs), 0);
    // One sector per cluster means the sector size carries the whole fragment size.
    EXPECT_EQ(spc, 1u);
    EXPECT_EQ(bps, vfs.f_frsize);
    EXPECT_GE(total, freeClusters);
    // A lone backslash is accepted as the root folder.
    EXPECT_TRUE(GetDiskFreeSpaceA("\\", &spc, &bps, &freeClusters, &total));
}

TEST(DiskFreeSpace, AMissingPathFailsWithPathNotFound)
{
    DWORD spc, bps, freeClusters, total;
    EXPECT_FALSE(GetDiskFreeSpaceA("/no/such/folder/here", &spc, &bps, &freeClusters, &total));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(DiskFreeSpace, ASourceReplacesTheQuery)
{
    auto fake = [](LPCSTR, LPDWORD spc, LPDWORD bps, LPDWORD f, LPDWORD t) -> BOOL {
        *spc = 2;
        *bps = 3;
        *f = 4;
        *t = 5;
        return TRUE;
    };
    auto previous = platform::win32::SetDiskFreeSpaceSource(fake);
    DWORD spc, bps, freeClusters, total;
    EXPECT_TRUE(GetDiskFreeSpaceA("/nowhere", &spc, &bps, &freeClusters, &total));
    // 2 * 3 * 4 = 24 shows that the fake answered for a path that does not exist.
    EXPECT_EQ(spc * bps * freeClusters, 24u);
    // Setting a source returns the one it replaces, here the fake; the next query fails again.
    EXPECT_EQ(platform::win32::SetDiskFreeSpaceSource(previous), fake);
    EXPECT_FALSE(GetDiskFreeSpaceA("/nowhere", &spc, &bps, &freeClusters, &total));
}

} // namespace
