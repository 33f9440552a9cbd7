// A test case run again in a user and mount namespace of its own
// (unshare -rm), where it mounts what it needs: a small tmpfs that fills, a
// file bound over another so that it cannot be moved.
//
//   switch (corvane::test::RunInOwnMountNamespace()) {
//   case corvane::test::Namespace::Unavailable: GTEST_SKIP() << "no user and mount namespaces here";
//   case corvane::test::Namespace::Ran: return;  // the run inside reported
//   case corvane::test::Namespace::Inside: break;
//   }
#pragma once

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane::test {

enum class Namespace { Inside, Ran, Unavailable };

inline Namespace RunInOwnMountNamespace()
{
    const char* inside = std::getenv("CORVANE_TEST_OWN_NAMESPACE");
    if (inside && std::string(inside) == "1")
        return Namespace::Inside;
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        return Namespace::Unavailable;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return Namespace::Unavailable;
    self[n] = '\0';
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string command = "unshare -rm env CORVANE_TEST_OWN_NAMESPACE=1 '" + std::string(self) +
                                "' '--gtest_filter=" + test->test_suite_name() + "." + test->name() +
                                "' 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, got);
        const int status = ::pclose(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    } else {
        ADD_FAILURE() << "cannot run " << command;
    }
    if (out.find("[  SKIPPED ]") != std::string::npos && out.find("[  FAILED  ]") == std::string::npos)
        return Namespace::Unavailable;
    return Namespace::Ran;
}

// Mounts a tmpfs of `bytes` (whole pages) on `folder`; 0 or errno.
inline int MountSmallDisk(const std::string& folder, size_t bytes)
{
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0 ? 0 : errno;
}

// Fills the file system of `folder` up to `leave` bytes with the file
// `filler`; the free bytes left, or -1.
inline long long FillDisk(const std::string& filler, size_t leave)
{
    struct statvfs st;
    if (::statvfs(filler.substr(0, filler.rfind('/')).c_str(), &st) != 0)
        return -1;
    const unsigned long long avail = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return -1;
    if (avail > leave && ::posix_fallocate(fd, 0, static_cast<off_t>(avail - leave)) != 0) {
        ::close(fd);
        return -1;
    }
    ::close(fd);
    if (::statvfs(filler.substr(0, filler.rfind('/')).c_str(), &st) != 0)
        return -1;
    return static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize);
}

} // namespace corvane::test
