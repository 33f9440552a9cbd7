// A Boost.Test runner for the communication self-test exported by
// libHopperDll.so: the suite is the only content of its master suite.
#include "LibSrc/Hopper/HopperTest.h"

#include <boost/test/unit_test.hpp>

namespace {

bool InitSelfTest()
{
    boost::unit_test::framework::master_test_suite().add(HarlVontar::Hopper::TTestSuite::Make());
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    return boost::unit_test::unit_test_main(&InitSelfTest, argc, argv);
}
