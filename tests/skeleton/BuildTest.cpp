#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The build hands every test the places it needs to find tools and fixtures.
TEST(Build, TestsSeeTheirTree)
{
    EXPECT_NE(std::string(CORVANE_SOURCE_DIR), "");
    const char* py = std::getenv("CORVANE_PYTHON");
    ASSERT_NE(py, nullptr);
    EXPECT_EQ(std::system((std::string(py) + " -c pass").c_str()), 0);
}
