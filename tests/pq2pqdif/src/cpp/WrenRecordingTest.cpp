// Whole Wren downloads of the fixture writer (parameter files and periodic
// file with generated values) read through corvane_pqprobe and compared with
// what the writer says the readers must give.
#include "PqFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvtest::TempDir;
using pqtest::Quote;

// Error output is merged into standard output, so that a failing script's message ends up in the
// text the assertions print.
std::string Tool(const std::string& args)
{
    return std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/pq_fixtures.py " + args + " 2>&1";
}

// Runs three programs in turn over one folder: the writer makes the download and the expected
// values, the probe reads it, and the writer's compare mode sets the two side by side. A step that
// fails ends the helper, as the next one needs its files.
void CheckRecording(const std::string& json)
{
    TempDir dir;
    int status = 0;
    std::string out = orvtest::RunCommand(Tool("wren " + Quote(dir.Path()) + " " + Quote(json)), &status);
    ASSERT_EQ(0, status) << out;
    // The probe's output goes to a file for the compare step, which is why its failure message is
    // read from there and not from out.
    const std::string probe = std::string(CORVANE_BINARY_DIR) + "/bin/corvane_pqprobe periodic " +
                              Quote(dir.Path()) + " " + Quote(dir.File("tmpPq.p")) + " > " +
                              Quote(dir.File("probe.json"));
    out = orvtest::RunCommand(probe, &status);
    ASSERT_EQ(0, status) << orvtest::ReadAll(dir.File("probe.json"));
    out = orvtest::RunCommand(
        Tool("compare " + Quote(dir.File("tmpPq.p.json")) + " " + Quote(dir.File("probe.json"))), &status);
    // Not fatal, so the check for a complete read below still reports when the values differ.
    EXPECT_EQ(0, status) << out;
    const std::string probed = orvtest::ReadAll(dir.File("probe.json"));
    EXPECT_NE(std::string::npos, probed.find("\"incomplete\": false"));
}

// The inputs of a quantity run from 0 to 3 over the four channels in list order, not over their
// codes 0, 1, 2 and 8; 255 fills the unused places. Quantity 6 combines inputs 0 and 3.
const char* const kCard0 =
    "{\"sampling\":4000,\"minmax\":0,\"board\":0,"
    "\"channels\":[{\"code\":0,\"kind\":3,\"phase\":1,\"circuit\":1},{\"code\":1,\"kind\":1,\"phase\":2,"
    "\"circuit\":1},{\"code\":2,\"kind\":1,\"phase\":3,\"circuit\":1},{\"code\":8,\"kind\":2,\"phase\":1,"
    "\"circuit\":1}],"
    "\"quantities\":[{\"id\":1,\"code\":1,\"inputs\":[0,255,255],\"unit\":6,\"gain\":400.0,\"offset\":0.0},"
    "{\"id\":2,\"code\":2,\"inputs\":[0,255,255],\"unit\":15,\"format\":0,\"gain\":1.0,\"offset\":0.0},"
    "{\"id\":3,\"code\":3,\"inputs\":[0,255,255],\"unit\":6},"
    "{\"id\":4,\"code\":6,\"inputs\":[0,255,255],\"unit\":20},"
    "{\"id\":5,\"code\":5,\"inputs\":[3,255,255],\"unit\":19},"
    "{\"id\":6,\"code\":11,\"inputs\":[0,3,255],\"unit\":9},"
    "{\"id\":7,\"code\":1,\"inputs\":[3,255,255],\"unit\":7}]}";

// Differs from the first card in sampling, net, minmax, board and circuit, and its ids 11 to 16 do
// not overlap with 1 to 7, so values mixed up between cards would show. Quantities 12 and 13 use
// three inputs.
const char* const kCard1 =
    "{\"card\":1,\"sampling\":5000,\"net\":\"<\",\"minmax\":1,\"board\":2,"
    "\"channels\":[{\"code\":0,\"kind\":1,\"phase\":1,\"circuit\":2},{\"code\":1,\"kind\":1,\"phase\":2,"
    "\"circuit\":2},{\"code\":2,\"kind\":1,\"phase\":3,\"circuit\":2},{\"code\":8,\"kind\":2,\"phase\":1,"
    "\"circuit\":2}],"
    "\"quantities\":[{\"id\":11,\"code\":4,\"inputs\":[0,255,255],\"unit\":6},"
    "{\"id\":12,\"code\":21,\"inputs\":[0,1,2],\"unit\":6},"
    "{\"id\":13,\"code\":24,\"inputs\":[0,1,2],\"unit\":19},"
    "{\"id\":14,\"code\":14,\"inputs\":[0,3,255],\"unit\":20},"
    "{\"id\":15,\"code\":1,\"inputs\":[0,255,255],\"unit\":6},"
    "{\"id\":16,\"code\":3,\"inputs\":[3,255,255],\"unit\":7}]}";

// No days are given, which leaves the choice of days and blocks to the writer.
TEST(WrenRecordingTest, OneCardOneDay)
{
    CheckRecording(std::string("{\"sets\":[") + kCard0 + "]}");
}

// Two cards, two days with a day missing between them, two hours of blocks
// with one missing (no long-term flicker for that window).
TEST(WrenRecordingTest, TwoCardsAndAMissingDay)
{
    // Of the blocks 0 to 23, the first twelve form a whole two-hour window and the missing 17
    // breaks the second. The size test in the loop is true once a number follows the bracket, so
    // the list gets no leading comma.
    std::string blocks = "[";
    for (int i = 0; i < 24; ++i)
        if (i != 17)
            blocks += (blocks.size() > 1 ? "," : "") + std::to_string(i);
    // Block 143 is the last ten minutes of the day and stands alone after a long gap.
    blocks += ",143]";
    // 946944000 is 172800 seconds after the first day, which leaves out exactly one day; its
    // twelve blocks make one whole window.
    CheckRecording(std::string("{\"sets\":[") + kCard0 + "," + kCard1 +
                   "],\"days\":[{\"time\":946771200,\"blocks\":" + blocks +
                   "},{\"time\":946944000,\"blocks\":[0,1,2,3,4,5,6,7,8,9,10,11]}]}");
}

} // namespace
