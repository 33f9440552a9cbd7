// The runtime folder in the shared temporary folder: taken only when it is
// this user's own and closed to others; otherwise refused with the reason,
// and neither a named event nor a window socket is made inside.
#include "platform/win32/RuntimeFolder.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include "platform/win32/Errors.h"
#include "platform/win32/NamedObjects.h"
#include "platform/window/Window.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace {

// A single table-driven test points TMPDIR at a sticky, world-writable directory, puts the
// per-user folder there in a different state for each case, and then goes through RuntimeFolder,
// CreateNamedEvent and CreateWindowHandle in that order. A case without a reason expects all three
// to succeed; a case with one expects all three to fail and nothing to appear in the folder. Each
// round first removes what the previous one left, so the cases do not depend on each other.
constexpr uid_t kNobody = 65534;

// Entries of a folder but "." and "..".
int EntriesIn(const std::string& dir)
{
    // A folder that does not exist counts as 0, which the check on the link's target relies on in
    // the cases that never create it.
    int n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                ++n;
        ::closedir(d);
    }
    return n;
}

// Makes the folder in a child process that runs as another user.
bool MakeAsNobody(const std::string& dir)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first, because after setuid has given up root the process may no longer
        // change its group. _exit ends the child without running the exit handlers or flushing the
        // buffers it copied from the test runner.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        ::_exit(::mkdir(dir.c_str(), 0700) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Window : public platform::window::IWindowHandler {
public:
    LRESULT WindowProc(UINT, WPARAM, LPARAM) override { return 0; }
};

TEST(RuntimeFolder, SharedTemporaryFolderMustBeOursAndClosed)
{
    corvane::test::TempDir temp;
    // The temporary folder is shared like /tmp.
    ASSERT_EQ(::chmod(temp.Path().c_str(), 01777), 0);
    corvane::test::ScopedEnv env;
    env.Unset("CORVANE_RUNTIME_DIR");
    env.Unset("XDG_RUNTIME_DIR");
    env.Set("TMPDIR", temp.Path());
    // For uid 1000 this is corvane-1000 inside the temporary directory.
    const std::string folder = temp.Path() + "/corvane-" + std::to_string(::getuid());

    struct Case {
        const char* name;
        std::function<bool()> prepare; // false: the case cannot run here
        const char* reason;            // null: the folder is taken
    };
    // The open modes are set with chmod because the umask cuts mkdir's mode: under 022, 0777 would
    // become 0755.
    const Case cases[] = {
        {"missing, made by us", [] { return true; }, nullptr},
        {"ours and closed", [&] { return ::mkdir(folder.c_str(), 0700) == 0; }, nullptr},
        {"made first by another user", [&] { return ::getuid() == 0 && MakeAsNobody(folder); },
         "belongs to user 65534"},
        {"ours but open to all",
         [&] { return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0777) == 0; },
         "is open to others (mode 0777)"},
        {"ours but open to the group",
         [&] { return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0750) == 0; },
         "is open to others (mode 0750)"},
        {"a link to a folder of ours",
         [&] {
             // The target is ours and 0700, so the link itself is the only ground for refusal.
             const std::string target = temp.Path() + "/elsewhere";
             return ::mkdir(target.c_str(), 0700) == 0 && ::symlink(target.c_str(), folder.c_str()) == 0;
         },
         "is not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // rm removes a link and not what it points to, so the target is named as well.
        ASSERT_EQ(std::system(("rm -rf '" + folder + "' '" + temp.Path() + "/elsewhere'").c_str()), 0);
        if (!c.prepare()) {
            ASSERT_NE(::getuid(), 0u) << "the case could not be prepared";
            continue; // another user's folder needs root to be made
        }
        std::string why;
        const std::string got = platform::win32::RuntimeFolder(&why);
        Window handler;
        HANDLE event = platform::win32::CreateNamedEvent(false, false, "CorvaneTestEvent");
        // Read before the window is created, since later calls may overwrite the last error.
        const DWORD eventError = GetLastError();
        const HWND window = platform::window::CreateWindowHandle(&handler, {WM_USER + 1});
        if (c.reason == nullptr) {
            EXPECT_EQ(got, folder) << why;
            EXPECT_NE(event, nullptr);
            EXPECT_NE(window, 0u);
            struct stat st {};
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        } else {
            EXPECT_EQ(got, "");
            EXPECT_EQ(errno, EACCES);
            EXPECT_NE(why.find(folder + " " + c.reason), std::string::npos) << why;
            EXPECT_EQ(event, nullptr);
            EXPECT_EQ(eventError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
            EXPECT_EQ(window, 0u);
            EXPECT_EQ(EntriesIn(folder), 0) << "something was made inside";
            EXPECT_EQ(EntriesIn(temp.Path() + "/elsewhere"), 0) << "something was made behind the link";
        }
        if (event)
            CloseHandle(event);
        // The handler lives only for this round, so its window has to go first.
        if (window)
            platform::window::DestroyWindowHandle(window);
    }
}

} // namespace
