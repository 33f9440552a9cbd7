// The exported communication self-test: a Boost.Test suite that drives the
// client against the queue service of the local computer, installed as the
// system service "SorrelMqServer".  A runner adds it to its master suite:
//
//   boost::unit_test::framework::master_test_suite().add(
//       HarlVontar::Hopper::TTestSuite::Make());
#pragma once

#include "LibSrc/Hopper/HopperExport.h"

#include <boost/test/unit_test.hpp>

namespace HarlVontar {
namespace Hopper {

class HOPPER_API TTestSuite : public boost::unit_test::test_suite {
public:
    // "Hopper Communication Test Suite" with its nine cases in their order.
    TTestSuite();
    ~TTestSuite() override;
    // A new suite on the heap; the suite it is added to owns it.
    static TTestSuite* Make();
};

} // namespace Hopper
} // namespace HarlVontar
