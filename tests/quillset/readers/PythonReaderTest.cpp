// The configuration-set exports against an independent reader of the same
// files (tools/kite_config_read.py, Python's struct module): every channel
// and PQ quantity of a set read both ways gives the same identifiers, device
// types, names and fields.
#include <cstdio>
#include <sstream>

#include "ReadersSupport.h"

namespace readertest {
namespace {

std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    EXPECT_EQ(::pclose(p), 0) << command;
    return out;
}

class QuillsetPythonReader : public TReaderTest {};

TEST_F(QuillsetPythonReader, EveryItemReadsAlikeBothWays)
{
    // 40 analog channels on five cards, of which only the first three have
    // a card record: the last sixteen channels have no hardware part.
    const int analog = 40, digital = 70, calcAnalog = 30, calcDigital = 20, quantities = 300;
    const std::string python = CORVANE_PYTHON;
    const std::string root = CORVANE_SOURCE_DIR;
    std::ostringstream make;
    make << python << " " << root << "/bench/quillset/bench_data.py " << Folder() << " " << analog << " "
         << digital << " " << calcAnalog << " " << calcDigital << " " << quantities << " 3";
    RunCommand(make.str());
    const std::string expected =
        RunCommand(python + " " + root + "/tools/kite_config_read.py --list " + Folder());

    OpenSet(1);
    std::ostringstream got;
    const struct {
        uint32_t base;
        int count;
    } ranges[] = {{10000, analog}, {11000, digital}, {12000, calcAnalog}, {13000, calcDigital}};
    OrvKiteChannelInfo_t c;
    for (const auto& r : ranges) {
        for (int i = 0; i < r.count; ++i) {
            const uint32_t id = r.base + static_cast<uint32_t>(i);
            ASSERT_GT(_OrvKiteConfigGetChannelInfo(id, &c), 0) << id;
            long a = 0, b = 0;
            switch (c.ucDeviceType) {
            case 25:
                a = c.u.Analog.usTerminalCode;
                b = c.u.Analog.ucHwValid ? c.u.Analog.ucHwByte : -1;
                break;
            case 26: a = c.u.Digital.usTerminalCode; break;
            case 27: a = c.u.CalcAnalog.usChannel[0]; break;
            default: a = c.u.CalcDigital.usChannel[0]; break;
            }
            got << c.ulId << " " << +c.ucDeviceType << " " << a << " " << b << " " << c.szName << "\n";
        }
    }
    OrvKitePqCalcQtyInfo_t q;
    for (int i = 0; i < quantities; ++i) {
        ASSERT_EQ(_OrvKiteConfigGetPqCalculatedQuantityInfo(40000 + static_cast<uint32_t>(i), &q), 310);
        got << q.ulId << " " << +q.ucDeviceType << " " << q.ulValue60 << " " << q.usChannel[0] << " "
            << q.szName << "\n";
    }
    EXPECT_EQ(expected, got.str());
    EXPECT_NE(expected.find("10039 25 1136 -1 Analog input 39"), std::string::npos) << "no hardware part";
    EXPECT_NE(expected.find("10023 25 624 2 Analog input 23"), std::string::npos);
}

} // namespace
} // namespace readertest
