// Critical sections, singletons and registry access.
#include "com/sys/CriticalSection.h"
#include "com/sys/Registry.h"
#include "com/sys/Singleton.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace com::sys;
using corvane::test::ScopedEnv;
using corvane::test::TempDir;
using corvane::test::WriteFile;

TEST(CriticalSection, IsRecursiveAndSerialises)
{
    CriticalSection cs;
    {
        Lock<CriticalSection> outer(&cs);
        Lock<CriticalSection> inner(&cs); // the same thread enters again
        // Starts as true, so the check below passes only if TryEnter really ran and was refused.
        // The probe needs a second thread because the owner itself would be let in.
        bool other = true;
        std::thread t([&] { other = cs.TryEnter(); });
        t.join();
        EXPECT_FALSE(other);
    }
    // Both locks have been released by now. The successful TryEnter needs its own Leave, or the
    // threads below would wait forever.
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();

    // Deliberately a plain long: 4 threads x 10000 steps add up to 40000 only if the lock keeps
    // the increments apart.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 10000; ++k) {
                Lock<CriticalSection> lock(cs);
                ++counter;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 40000);
}

namespace {

// Counts its constructions and destructions per process. The singleton test compares absolute
// totals, so another test using this type would upset them.
struct Counter {
    Counter() { ++constructed; }
    explicit Counter(int v) : value(v) { ++constructed; }
    ~Counter() { ++destroyed; }
    int value = 0;
    static int constructed;
    static int destroyed;
};
int Counter::constructed = 0;
int Counter::destroyed = 0;

struct Other {
    int value = 7;
};

} // namespace

TEST(ScopedSingleton, PublishesTheScopedInstanceAndCreatesOneLazilyOtherwise)
{
    {
        std::unique_ptr<ScopedSingleton<Counter>> owned(new ScopedSingleton<Counter>(42));
        EXPECT_EQ(ScopedSingleton<Counter>::Instance(), owned.get());
        EXPECT_EQ(ScopedSingleton<Counter>::Instance()->value, 42);
    }
    EXPECT_EQ(Counter::destroyed, 1);
    // None published: created once in static storage, from any thread.
    std::vector<Counter*> seen(8);
    std::vector<std::thread> threads;
    // Eight threads ask at the same time. Each writes its own element of seen, and the elements
    // are read after the joins, so the vector needs no lock.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&seen, i] { seen[i] = ScopedSingleton<Counter>::Instance(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (Counter* c : seen) {
        EXPECT_EQ(c, seen[0]);
    }
    // One is the scoped instance made with 42, the other the single lazy one that all eight
    // threads share.
    EXPECT_EQ(Counter::constructed, 2);
    EXPECT_EQ(ScopedSingleton<Other>::TryInstance()->value, 7);
}

TEST(ScopedSingleton, ASecondLiveInstanceIsFatal)
{
    // The block runs in a child process, so neither the abort nor the published instance touches
    // the tests that follow.
    EXPECT_DEATH(
        {
            ScopedSingleton<Other> a;
            ScopedSingleton<Other> b;
        },
        "Assertion failed: instance == 0");
}

namespace {

// Asks for the singleton from its destructor, which for a static object runs during process exit.
struct LateUser {
    ~LateUser() { ScopedSingleton<Other>::Instance(); }
};

} // namespace

TEST(ScopedSingleton, InstanceAfterTheStaticOneIsGoneIsFatalInFreshProcess)
{
    // Statics are destroyed in reverse order of construction: user is made first and goes last,
    // when the singleton is already gone. This holds only if no Other singleton was created
    // earlier in the process, since an older one would outlive user.
    EXPECT_DEATH(
        {
            static LateUser user; // destroyed after the singleton made below
            ScopedSingleton<Other>::Instance();
            std::exit(0);
        },
        "Assertion failed: instance,");
}

class RegistryKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.Set("CORVANE_REGISTRY_DIR", m_dir.Path());
        // One value of each kind the tests read: a string, a proper dword, a dword of two bytes, a
        // binary value and a string without any bytes.
        WriteFile(m_dir.File("HKEY_LOCAL_MACHINE.reg"),
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Harl\\Sorrel\\LOG]\n"
                  "\"CORVANE\"=\"!EWXI\"\n\"Number\"=dword:0000000c\n\"Short\"=hex(4):0c,00\n"
                  "\"Blob\"=hex:41,42\n\"Empty\"=hex(1):\n");
    }
    TempDir m_dir;
    ScopedEnv m_env;
};

TEST_F(RegistryKeyTest, ValuesOfEveryKind)
{
    RegistryKey root(HKEY_LOCAL_MACHINE);
    RegistryKey key(root, "Software\\Harl\\Sorrel\\LOG", KEY_READ, false);
    ASSERT_TRUE(key.IsOpen());
    EXPECT_EQ(key.GetSubKey(), "Software\\Harl\\Sorrel\\LOG");
    EXPECT_EQ(key.GetAccess(), static_cast<uint32_t>(KEY_READ));

    RegistryValue text = key.GetValue("CORVANE");
    ASSERT_TRUE(text.Exists());
    // Five characters and the terminating zero; GetString drops the latter.
    EXPECT_EQ(text.GetData().size(), 6u); // with its terminator
    EXPECT_EQ(text.GetString(), "!EWXI");
    // The argument is the default, returned when the value is not a four-byte dword.
    EXPECT_EQ(text.GetDword(99), 99u);

    EXPECT_EQ(key.GetValue("Number").GetDword(99), 12u);
    EXPECT_EQ(key.GetValue("Number").GetString(), "");  // not a string: empty, never an over-read
    EXPECT_EQ(key.GetValue("Short").GetDword(99), 99u); // wrong size
    EXPECT_FALSE(key.GetValue("Blob").IsString());
    // A value without data still exists, which sets it apart from the missing one below although
    // both lack content.
    EXPECT_TRUE(key.GetValue("Empty").Exists());
    EXPECT_EQ(key.GetValue("Empty").GetString(), "");
    EXPECT_FALSE(key.GetValue("Missing").Exists());
}

TEST_F(RegistryKeyTest, MissingKeysAndNullParents)
{
    RegistryKey root(HKEY_LOCAL_MACHINE);
    RegistryKey missing(root, "Software\\Nothing", KEY_READ, false);
    EXPECT_FALSE(missing.IsOpen());
    // A key that failed to open can still be asked for values; it answers that there are none.
    EXPECT_FALSE(missing.GetValue("CORVANE").Exists());
    EXPECT_EQ(missing.GetSubKey(), "Software\\Nothing");
    EXPECT_FALSE(missing.Open(nullptr, "Software", KEY_READ, false));
    EXPECT_EQ(missing.GetSubKey(), "Software\\Nothing"); // unchanged
    RegistryValue none(nullptr, "x");
    EXPECT_FALSE(none.Exists());
}

TEST_F(RegistryKeyTest, CreatingAndClosing)
{
    RegistryKey root(HKEY_LOCAL_MACHINE);
    {
        RegistryKey created(root, "Software\\Harl\\New", KEY_ALL_ACCESS, true);
        ASSERT_TRUE(created.IsOpen());
        // The array holds the letter and its terminator, and sizeof passes both as the string's
        // data.
        const BYTE b[] = "v";
        EXPECT_EQ(RegSetValueExA(created.GetHandle(), "n", 0, REG_SZ, b, sizeof b), ERROR_SUCCESS);
        // Kept aside because Close takes the handle away from the object, and the raw value is
        // needed to show that it is really closed.
        HKEY handle = created.GetHandle();
        created.Close();
        EXPECT_FALSE(created.IsOpen());
        created.Close();                                      // a second close does nothing
        EXPECT_EQ(RegCloseKey(handle), ERROR_INVALID_HANDLE); // it was closed exactly once
    }
    root.Close(); // a root wrapper is never closed
    EXPECT_TRUE(root.IsOpen());
    // Key and value names are found whatever their case, and what was written through the closed
    // key is still there.
    RegistryKey again(root, "software\\harl\\new", KEY_READ, false);
    EXPECT_EQ(again.GetValue("N").GetString(), "v");
}

TEST_F(RegistryKeyTest, AValueWhoseKeyWentIsNotFound)
{
    RegistryKey root(HKEY_LOCAL_MACHINE);
    RegistryKey key(root, "Software\\Harl\\Sorrel\\LOG", KEY_READ, false);
    ASSERT_TRUE(key.IsOpen());
    // The key stays open while its file is replaced. The value is looked up on GetValue, not
    // remembered from the opening, so it is gone.
    WriteFile(m_dir.File("HKEY_LOCAL_MACHINE.reg"), "REGEDIT4\n"); // another process emptied it
    RegistryValue value = key.GetValue("CORVANE");
    EXPECT_FALSE(value.Exists());
    EXPECT_TRUE(value.GetData().empty());
}
