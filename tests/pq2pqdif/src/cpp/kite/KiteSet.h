// Writes Kite configuration sets (tools/kite_fixtures.py set) and periodic
// files (tools/pq_fixtures.py) into a test's folder.
#pragma once

#include "tests/pq2pqdif/src/cpp/PqFixtures.h"
#include "tests/pq2pqdif/src/cpp/params/JsonLite.h"

#include <string>

namespace kitetest {

// Writes the set into folder/Config and gives the writer's expectation.
inline jsonlite::Value WriteSet(const orvtest::TempDir& dir, const std::string& json)
{
    const std::string folder = dir.File("Config");
    const std::string cmd = "mkdir -p " + pqtest::Quote(folder) + " && " + std::string(CORVANE_PYTHON) + " " +
                            CORVANE_SOURCE_DIR + "/tools/kite_fixtures.py set " + pqtest::Quote(folder) +
                            " " + pqtest::Quote(json) + " 2>&1";
    int status = 0;
    const std::string out = orvtest::RunCommand(cmd, &status);
    EXPECT_EQ(0, status) << out;
    return jsonlite::Parse(orvtest::ReadAll(folder + "/kite_set.json"));
}

} // namespace kitetest
