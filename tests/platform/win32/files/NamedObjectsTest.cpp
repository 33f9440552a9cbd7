/*
 * Tests named mutexes and events that are backed by files in a runtime folder: a mutex is a .lock
 * file held with flock, an event is a FIFO that carries its signals. The fixture points
 * CORVANE_RUNTIME_DIR at a temporary folder and makes the files an owner process would have made.
 * The tests then open the objects by name and act as the other side themselves, by locking the
 * file or reading the FIFO directly. Opening must never create an object, while CreateEventA may.
 */
#include "platform/win32/NamedObjects.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include "platform/win32/Errors.h"
#include "platform/win32/Events.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The objects of an owner process, made in a folder of the test.
class NamedObjects : public ::testing::Test {
protected:
    // Declared before dir, which takes its path from it.
    corvane::test::TempDir temp;
    corvane::test::ScopedEnv env;
    std::string dir = temp.Path();
    // Runs before each test body, so that names are looked up in the temporary folder from the
    // first open on.
    void SetUp() override { env.Set("CORVANE_RUNTIME_DIR", dir); }
    void MakeMutex(const std::string& name) { std::ofstream(dir + "/" + name + ".lock"); }
    void MakeEvent(const std::string& name)
    {
        // A failed ASSERT returns from this helper only; the test that called it goes on, already
        // marked as failed.
        ASSERT_EQ(::mkfifo((dir + "/" + name + ".fifo").c_str(), 0600), 0);
    }
};

TEST_F(NamedObjects, OpenedNeverCreated)
{
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "M1"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "E1"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    struct stat st {};
    // The failed opens must not have left files behind.
    EXPECT_NE(::stat((dir + "/M1.lock").c_str(), &st), 0);
    EXPECT_NE(::stat((dir + "/E1.fifo").c_str(), &st), 0);
    // A name of the wrong kind, a path in a name.
    std::ofstream(dir + "/E2.fifo");
    // E2.fifo exists but is a regular file, so the name is found and then rejected for its kind.
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "E2"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "../M1"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    MakeMutex("M3");
    // The Global prefix is not part of the file name: this opens M3.lock.
    HANDLE m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Global\\M3");
    EXPECT_NE(m, nullptr);
    CloseHandle(m);
}

TEST_F(NamedObjects, MutexExcludesOtherProcessesAndTimesOut)
{
    MakeMutex("M");
    HANDLE m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "M");
    ASSERT_NE(m, nullptr);
    // flock belongs to the open file description, so this separate open competes with the mutex
    // just as another process would.
    const int fd = ::open((dir + "/M.lock").c_str(), O_RDWR);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0); // held by "the owner"
    EXPECT_EQ(WaitForSingleObject(m, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    ::flock(fd, LOCK_UN);
    EXPECT_EQ(WaitForSingleObject(m, 100), WAIT_OBJECT_0);
    // Now the owner cannot take it.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // The owning thread may take it again; it is free after as many releases.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    // Two waits succeeded and one release was made, so the lock is still held; only the second
    // release frees the file.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::flock(fd, LOCK_UN);
    // The count is back to zero, so a further release fails because the thread no longer owns the
    // mutex.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    ::close(fd);
    CloseHandle(m);
}

TEST_F(NamedObjects, MutexExcludesOtherThreadsOfTheProcess)
{
    MakeMutex("T");
    HANDLE m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "T");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // The start value differs from the results expected below, so a thread that stored nothing
    // would be noticed.
    std::atomic<DWORD> other{0xDEAD};
    // All threads use the same handle, and flock alone would not keep them apart, so ownership has
    // to be tracked by thread as well. Joining at once runs each thread to its end before the next
    // check.
    std::thread([&] { other = WaitForSingleObject(m, 50); }).join();
    EXPECT_EQ(other.load(), static_cast<DWORD>(WAIT_TIMEOUT));
    std::thread([&] { other = ReleaseMutex(m); }).join();
    EXPECT_EQ(other.load(), static_cast<DWORD>(FALSE));
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread([&] {
        other = WaitForSingleObject(m, 1000);
        // The release has to happen in the thread that waited, as ownership does not pass to the
        // main thread.
        ReleaseMutex(m);
    }).join();
    EXPECT_EQ(other.load(), WAIT_OBJECT_0);
    CloseHandle(m);
}

TEST_F(NamedObjects, EventSignalsReachTheOwnersFifo)
{
    MakeEvent("E");
    HANDLE e = OpenEventA(EVENT_ALL_ACCESS, FALSE, "E");
    ASSERT_NE(e, nullptr);
    // Nobody has the FIFO open for reading yet; both signals must succeed and stay there until the
    // reader below arrives.
    EXPECT_TRUE(SetEvent(e));
    EXPECT_TRUE(SetEvent(e));
    const int reader = ::open((dir + "/E.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    uint64_t units[4] = {};
    // Each signal is one 8-byte integer of value 1, so two signals give 16 bytes although the
    // buffer has room for 32.
    EXPECT_EQ(::read(reader, units, sizeof units), 16);
    EXPECT_EQ(units[0], 1u);
    EXPECT_EQ(units[1], 1u);
    // A FIFO full of pending signals still counts as set.
    const int filler = ::open((dir + "/E.fifo").c_str(), O_WRONLY | O_NONBLOCK);
    std::string block(4096, 'x');
    // The descriptor does not block, so write returns -1 once no more fits and the loop ends.
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    EXPECT_TRUE(SetEvent(e));
    ::close(filler);
    ::close(reader);
    CloseHandle(e);
}

TEST_F(NamedObjects, CreateEventWithANameMakesOrOpensTheFifo)
{
    const std::string sub = dir + "/runtime";
    // The folder does not exist yet; creating the event has to make it.
    env.Set("CORVANE_RUNTIME_DIR", sub); // made on first use
    HANDLE a = CreateEventA(nullptr, FALSE, FALSE, "Event1234");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    struct stat st {};
    ASSERT_EQ(::stat((sub + "/Event1234.fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    HANDLE b = CreateEventA(nullptr, FALSE, FALSE, "Event1234");
    ASSERT_NE(b, nullptr);
    // Both calls return a handle, so only the last error tells an opened event from a new one.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(a, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Set through b and awaited through a: the two handles share one FIFO and so one state.
    EXPECT_TRUE(SetEvent(b));
    // Auto-reset: one wait takes the one signal.
    EXPECT_EQ(WaitForSingleObject(a, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The name exists and no signal is pending, yet the initial state TRUE takes effect, as the
    // first wait shows.
    HANDLE c = CreateEventA(nullptr, TRUE, TRUE, "Event1234");
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0); // manual: stays set
    EXPECT_TRUE(ResetEvent(c));
    EXPECT_EQ(WaitForSingleObject(c, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(c);
    // A slash would lead out of the flat runtime folder, so the name is refused.
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "a/b"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

} // namespace
