// Module version checks: registration, duplicate requirements, incompatible
// and missing modules, linked-library callbacks.
#include "com/sys/VersionChecker.h"

#include "VersionTestSupport.h"

#include <filesystem>
#include <stdexcept>

using com::sys::TVersionCallbacks;
using com::sys::TVersionChecker;
using version_test::Fixture;

namespace {

// The recorded entries of one caller (the checker is shared by the process).
std::vector<TVersionChecker::Entries::value_type> EntriesOf(const std::string& caller)
{
    // Returns copies in the checker's own order, which lets the tests index them. Nothing removes
    // entries between tests, so each test needs a caller name of its own.
    std::vector<TVersionChecker::Entries::value_type> out;
    for (const auto& e : TVersionChecker::Instance().GetEntries()) {
        if (e.first.caller == caller)
            out.push_back(e);
    }
    return out;
}

class VersionChecker : public version_test::TempFolder {};

TEST_F(VersionChecker, OneRequirementIsRecordedOnce)
{
    TVersionCallbacks callbacks(Fixture("full_13"));
    TVersionChecker::Instance().Register("TwiceCaller", callbacks, "1.3");
    TVersionChecker::Instance().Register("TwiceCaller", callbacks, "1.3");
    // A second callbacks object for the same module makes no difference: three registrations with
    // equal caller, requirement and module leave one entry.
    TVersionCallbacks again(Fixture("full_13"));
    TVersionChecker::Instance().Register("TwiceCaller", again, "1.3");

    const auto entries = EntriesOf("TwiceCaller");
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("1.3", entries[0].first.required);
    EXPECT_EQ(Fixture("full_13"), entries[0].second.name);
    EXPECT_EQ("1.3.0.12", entries[0].second.fileVersion);
    EXPECT_EQ("Version test module", entries[0].second.fileDescription);
    EXPECT_EQ("released", entries[0].second.buildStatus);
    EXPECT_EQ("VersionFixture", entries[0].second.internalName);
}

TEST_F(VersionChecker, AModuleThatChangedIsRecordedAgain)
{
    // Works on a private copy, because the module is replaced under the same path further down.
    const std::string module = CopyFixture("full_13", "libChanging.so");
    TVersionCallbacks before(module);
    TVersionChecker::Instance().Register("ChangingCaller", before, "");
    CopyFixture("full_20", "libChanging.so");
    TVersionCallbacks after(module);
    TVersionChecker::Instance().Register("ChangingCaller", after, "");

    const auto entries = EntriesOf("ChangingCaller");
    // Caller, requirement and path are equal both times; the changed version details alone make
    // the second entry a new one.
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("1.3.0.12", entries[0].second.fileVersion);
    EXPECT_EQ("2.0.0.1", entries[1].second.fileVersion);
}

TEST_F(VersionChecker, EntriesAreOrderedByCallerThenRequiredVersion)
{
    TVersionCallbacks callbacks(Fixture("full_13"));
    // Registered in the opposite of the expected order, so a list kept in order of registration
    // would fail.
    TVersionChecker::Instance().Register("OrderB", callbacks, "1.3");
    TVersionChecker::Instance().Register("OrderA", callbacks, "1.3.0");
    TVersionChecker::Instance().Register("OrderA", callbacks, "1");
    std::vector<std::string> seen;
    for (const auto& e : TVersionChecker::Instance().GetEntries()) {
        // The checker also holds entries of other tests; the five-letter prefix picks out the ones
        // made here.
        if (e.first.caller.compare(0, 5, "Order") == 0)
            seen.push_back(e.first.caller + " " + e.first.required);
    }
    EXPECT_EQ((std::vector<std::string>{"OrderA 1", "OrderA 1.3.0", "OrderB 1.3"}), seen);
}

struct IncompatibleCase {
    const char* variant;
    const char* required;
    const char* message; // after the module path
};

// GoogleTest finds this function by its name and prints the case with it in failure messages,
// instead of the raw bytes of the struct.
void PrintTo(const IncompatibleCase& c, std::ostream* os)
{
    *os << c.variant << " against " << c.required;
}

class IncompatibleModule : public ::testing::TestWithParam<IncompatibleCase> {};

TEST_P(IncompatibleModule, RaisesAndRecordsNothing)
{
    const IncompatibleCase& c = GetParam();
    // Built from both parts of the case, so an entry found at the end can only come from this very
    // case.
    const std::string caller = std::string("Incompatible-") + c.variant + "-" + c.required;
    TVersionCallbacks callbacks(Fixture(c.variant));
    try {
        TVersionChecker::Instance().Register(caller, callbacks, c.required);
        FAIL() << "no compatibility_error";
    } catch (const TVersionChecker::compatibility_error& e) {
        EXPECT_EQ(Fixture(c.variant) + c.message, e.what());
    }
    // The check comes before the recording: a refused requirement leaves no trace in the list.
    EXPECT_TRUE(EntriesOf(caller).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Modules, IncompatibleModule,
    ::testing::Values(IncompatibleCase{"full_13", "1.4", " (1.3.0.12) is not compatible. (1.4 required)"},
                      IncompatibleCase{"full_13", "  1.3.0.11 ",
                                       " (1.3.0.12) is not compatible. (1.3.0.11 required)"},
                      IncompatibleCase{"german", "4.2", " (4.1) is not compatible. (4.2 required)"}));

// A module without a version string, or with a shorter one, is compatible
// with any requirement: its unstated parts match anything.
TEST_F(VersionChecker, AModuleWithoutFullVersionSatisfiesAnyRequirement)
{
    // The last row has a module that states just "1": its first part matches that of 1.7, and the
    // missing second part is not held against it.
    const struct {
        const char* variant;
        const char* required;
        const char* fileVersion;
    } cases[] = {{"no_file_version", "", ""},
                 {"no_file_version", "1.3", ""},
                 {"no_file_version", "2.0.15.7", ""},
                 {"full_short", "1.7", "1"}};
    for (const auto& c : cases) {
        const std::string caller = std::string("Unstated-") + c.variant + "-" + c.required;
        TVersionCallbacks callbacks(Fixture(c.variant));
        EXPECT_NO_THROW(TVersionChecker::Instance().Register(caller, callbacks, c.required)) << caller;
        ASSERT_EQ(1u, EntriesOf(caller).size()) << caller;
        // The entry keeps what the module states, even an empty string, and is not filled up from
        // the requirement.
        EXPECT_EQ(c.fileVersion, EntriesOf(caller)[0].second.fileVersion) << caller;
    }
}

TEST_F(VersionChecker, AMissingModuleIsNotFound)
{
    for (const std::string& name :
         {Path("libAbsent.so"), std::string("Absent.dll"), Fixture("no_resource")}) {
        try {
            // The constructor itself throws, so a module that cannot be described never gets as
            // far as Register.
            TVersionCallbacks callbacks(name);
            FAIL() << "no exception for " << name;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ("Module not found :" + name, e.what());
        }
    }
}

// A linked library described by two functions.
const com::sys::TVersionInfo& LibInfo()
{
    // A static local, built on the first call, so the returned reference stays valid after the
    // function ends.
    static const com::sys::TModuleVersionInfo info(Fixture("german"));
    return info;
}
int g_Checks = 0;
// Applies a rule of its own and refuses nothing but "9", which shows that the decision lies with
// the library's function and not with a comparison by the checker.
void LibCheck(const std::string& required)
{
    ++g_Checks;
    if (required == "9")
        throw TVersionChecker::compatibility_error("library refuses " + required);
}

TEST_F(VersionChecker, LinkedLibrariesCheckThroughTheirFunctions)
{
    TVersionCallbacks callbacks(LibCheck, LibInfo);
    // The counter is global to the file, so it starts from zero here.
    g_Checks = 0;
    TVersionChecker::Instance().Register("LibCaller", callbacks, "4");
    EXPECT_EQ(1, g_Checks);
    // The library's exception passes through Register to the caller. The count rises to 2, as the
    // function was asked, but the list keeps the single entry for "4".
    EXPECT_THROW(TVersionChecker::Instance().Register("LibCaller", callbacks, "9"),
                 TVersionChecker::compatibility_error);
    EXPECT_EQ(2, g_Checks);
    const auto entries = EntriesOf("LibCaller");
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("4", entries[0].first.required);
    EXPECT_EQ("Deutsch", entries[0].second.internalName);
    // The recorded version keeps the spaces of the module's own text, unlike the compatibility
    // message, which shows it as 4.1.
    EXPECT_EQ(" 4.1 ", entries[0].second.fileVersion);
}

TEST(VersionCallbacks, ReplacingTheImplementationDeletesTheOldOne)
{
    static int deleted = 0;
    struct Counting : com::sys::TVersionCallbacksImpl {
        ~Counting() override { ++deleted; }
        const com::sys::TVersionInfo& GetVersionInfo() override { return LibInfo(); }
        void CheckVersion(const std::string&) override {}
    };
    {
        TVersionCallbacks callbacks(LibCheck, LibInfo);
        // SetImpl takes ownership of the pointer. This first call drops the function-based
        // implementation, which is not counted; the second deletes the first Counting, and the end
        // of the block deletes the last, giving 1 and then 2.
        callbacks.SetImpl(new Counting);
        callbacks.SetImpl(new Counting);
        EXPECT_EQ(1, deleted);
    }
    EXPECT_EQ(2, deleted);
}

TEST(VersionCheckerInstance, IsOneInstancePerProcess)
{
    EXPECT_EQ(&TVersionChecker::Instance(), &TVersionChecker::Instance());
}

} // namespace
