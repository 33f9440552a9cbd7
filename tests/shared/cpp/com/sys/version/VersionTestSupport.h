// Shared helpers of the version tests: fixture modules and a per-test folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace version_test {

// Path of a fixture module in the build tree: "full_13" gives
// bin/libcorvane_version_fixture_full_13.so below CORVANE_BINARY_DIR, which must be a string
// literal or convertible to a string.
inline std::string Fixture(const std::string& variant)
{
    return std::string(CORVANE_BINARY_DIR) + "/bin/libcorvane_version_fixture_" + variant + ".so";
}

// A fresh folder for one test, removed with the fixture.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id, suite and test name together keep test programs that run at the same time
        // out of each other's folders.
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_Dir = std::filesystem::temp_directory_path() / ("corvane-version-" + std::to_string(::getpid()) +
                                                          "-" + info->test_suite_name() + "-" + info->name());
        // Clears what an interrupted run with the same process id may have left.
        std::filesystem::remove_all(m_Dir);
        std::filesystem::create_directories(m_Dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_Dir); }

    std::string Path(const std::string& name) const { return (m_Dir / name).string(); }

    // Returns the full path of the copy. A failed copy throws and so fails the test.
    std::string CopyFixture(const std::string& variant, const std::string& name) const
    {
        const std::string target = Path(name);
        std::filesystem::copy_file(Fixture(variant), target,
                                   std::filesystem::copy_options::overwrite_existing);
        return target;
    }

    void WriteFile(const std::string& name, const std::string& bytes) const
    {
        // Binary mode writes the bytes unchanged, and the file is closed on return, so it can be
        // read at once.
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    std::filesystem::path m_Dir;
};

} // namespace version_test
