// The COMTRADE writer on channel items and sample rows written here: the
// lines of the configuration file, the ASCII and binary data files read back
// by the independent reader tools/comtrade_read.py, "no value" samples, a
// record that ends early, and Lark two-plane rows.
#include "src/cpp/records/Comtrade.h"

#include "OrvCommon/CFile.h"
#include "OrvCommon/Exceptions.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void Put32(uint8_t* p, int32_t v)
{
    std::memcpy(p, &v, 4);
}
void PutF(uint8_t* p, float v)
{
    std::memcpy(p, &v, 4);
}

// A kind-1 analog item of the parameter file.
std::vector<uint8_t> Analog(const char* name, int phase, const char* unit, float a, int word, int kind = 2,
                            int width = 2)
{
    std::vector<uint8_t> i(129, 0);
    i[0] = 1;
    i[5] = static_cast<uint8_t>(phase);
    std::strncpy(reinterpret_cast<char*>(&i[8]), name, 16);
    std::strncpy(reinterpret_cast<char*>(&i[24]), unit, 6);
    PutF(&i[32], a * 16.0f);
    PutF(&i[36], 0.0f);
    Put32(&i[60], word);
    Put32(&i[68], width);
    Put32(&i[72], kind);
    return i;
}

// A kind-2 digital item.
std::vector<uint8_t> Digital(const char* name, int bit, int word)
{
    std::vector<uint8_t> i(129, 0);
    i[0] = 2;
    i[2] = static_cast<uint8_t>(bit);
    std::strncpy(reinterpret_cast<char*>(&i[6]), name, 16);
    Put32(&i[26], word);
    return i;
}

std::string ReadAll(const std::string& path)
{
    return corvane::test::ReadFile(path);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> v;
    size_t at = 0;
    while (at < text.size()) {
        size_t e = text.find("\r\n", at);
        if (e == std::string::npos)
            e = text.size();
        v.push_back(text.substr(at, e - at));
        at = e + 2;
    }
    return v;
}

std::string Shell(const std::string& cmd, int* status)
{
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    *status = p ? ::pclose(p) : -1;
    return out;
}

class ComtradeTest : public ::testing::Test {
protected:
    void SetUp() override { dir = m_tmp.Path() + "/"; }

    // A Wren record of 3 analog and 17 digital channels, rows of 5 words.
    void Build(TConsolidInfo& c, uint32_t samples = 10)
    {
        OrvIdentityRecord id{};
        id.OrvNumber = 17;
        id.OrvType = ORV_TYPE_WREN;
        id.Marker = 0xFF;
        std::memcpy(id.DeviceName, "North, feeder station 12", 24); // 24 characters, no end
        c.SetIdentity(id);
        c.SetWordCount(5);
        const char* names[3] = {"IA", "IB", "IC"};
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(c.AddChannel(Analog(names[k], k + 1, "A", 0.25f * (k + 1), k).data()));
        for (int j = 0; j < 17; ++j) {
            std::string n = "D" + std::to_string(j + 1) + (j == 4 ? ",x" : "");
            ASSERT_TRUE(c.AddChannel(Digital(n.c_str(), j % 16, 3 + j / 16).data()));
        }
        OrvRecordHeader h{};
        h.SamplingRate = 4000000;
        h.PreTrigger = 1000;
        h.Samples = samples;
        h.WordsPerRow = 5;
        h.BytesPerWord = 2;
        const uint8_t t[9] = {112, 3, 4, 5, 6, 7, 12, 34, 37};
        std::memcpy(h.Time, t, 9);
        c.SetRecordHeader(h);
    }
    // Row i: analog k = 100 i + k - 500 (row 2 of channel 1: no value);
    // digital words cleared where channel j is active: (i + j) odd.
    std::string Rows(int count)
    {
        std::string rows;
        for (int i = 0; i < count; ++i) {
            uint8_t r[10];
            for (int k = 0; k < 3; ++k) {
                int v = 100 * i + k - 500;
                uint16_t w = (i == 2 && k == 0) ? 0x8000 : static_cast<uint16_t>(v);
                r[2 * k] = static_cast<uint8_t>(w >> 8);
                r[2 * k + 1] = static_cast<uint8_t>(w);
            }
            uint16_t d[2] = {0xFFFF, 0xFFFF};
            for (int j = 0; j < 17; ++j) {
                if ((i + j) % 2 == 1) {
                    // Bit number b is tested at bit b + 8 (b < 8) or b - 8.
                    const int b = j % 16;
                    d[j / 16] = static_cast<uint16_t>(d[j / 16] & ~(1u << (b < 8 ? b + 8 : b - 8)));
                }
            }
            for (int w = 0; w < 2; ++w) {
                r[6 + 2 * w] = static_cast<uint8_t>(d[w]);
                r[7 + 2 * w] = static_cast<uint8_t>(d[w] >> 8);
            }
            rows.append(reinterpret_cast<char*>(r), sizeof r);
        }
        return rows;
    }
    // Expected CSV of the reader: its header row (the channels of the
    // configuration file with their units), then sample, µs, physical
    // values, digital bits.
    std::string Expected(int count)
    {
        std::ostringstream s;
        s << "sample,time_us,IA (A),IB (A),IC (A),digital\n";
        for (int i = 0; i < count; ++i) {
            s << i << "," << i * 250;
            for (int k = 0; k < 3; ++k) {
                char v[32] = "";
                if (!(i == 2 && k == 0))
                    std::snprintf(v, sizeof v, "%.6g", 0.25 * (k + 1) * (100 * i + k - 500));
                s << "," << v;
            }
            unsigned bits = 0;
            for (int j = 0; j < 17; ++j)
                if ((i + j) % 2 == 1)
                    bits |= 1u << j;
            s << "," << bits << "\n";
        }
        return s.str();
    }
    bool WriteRecord(TConsolidInfo& c, const std::string& rows, const std::string& name, bool ascii)
    {
        std::ofstream(dir + "rec.bin", std::ios::binary) << rows;
        CFile f;
        f.Open((dir + "rec.bin").c_str(), true, false);
        c.WriteCfg(dir + name + ".cfg", ascii);
        bool whole = c.WriteDat(f, dir + name + ".dat", ascii);
        if (!whole)
            c.WriteCfg(dir + name + ".cfg", ascii);
        return whole;
    }
    // A record of one analog channel "U" in rows of one word.
    void OneChannel(TConsolidInfo& c, uint8_t type, OrvRecordHeader h)
    {
        OrvIdentityRecord id{};
        id.OrvNumber = 17;
        id.OrvType = type;
        c.SetIdentity(id);
        c.SetWordCount(1);
        ASSERT_TRUE(c.AddChannel(Analog("U", 0, "V", 1.0f, 0).data()));
        h.WordsPerRow = 1;
        h.BytesPerWord = 2;
        c.SetRecordHeader(h);
    }
    std::string Reader(const std::string& name, int* status)
    {
        return Shell(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/comtrade_read.py " +
                         dir + name + ".cfg --csv",
                     status);
    }

    corvane::test::TempDir m_tmp;
    std::string dir;
};

} // namespace

TEST_F(ComtradeTest, ConfigurationLinesOfThreeAnalogAndSeventeenDigitalChannels)
{
    TConsolidInfo c(50);
    Build(c);
    ASSERT_TRUE(WriteRecord(c, Rows(10), "r", false));
    std::vector<std::string> l = Lines(ReadAll(dir + "r.cfg"));
    ASSERT_EQ(l.size(), 2u + 3u + 17u + 7u);
    EXPECT_EQ(l[0], "North. feeder station 12,17,1999");
    EXPECT_EQ(l[1], "20,3A,17D");
    EXPECT_EQ(l[2], "1,IA,A,,A,0.2500000000,0.0000000000,0,-32767,+32767,1,1,P");
    EXPECT_EQ(l[3], "2,IB,B,,A,0.5000000000,0.0000000000,0,-32767,+32767,1,1,P");
    EXPECT_EQ(l[5], "1,D1,,,0");
    EXPECT_EQ(l[9], "5,D5.x,,,0");
    EXPECT_EQ(l[22], "50");
    EXPECT_EQ(l[23], "1");
    EXPECT_EQ(l[24], "4000.000,10");
    EXPECT_EQ(l[25], "04/03/2012,05:06:06.873437");
    EXPECT_EQ(l[26], "04/03/2012,05:06:07.123437");
    EXPECT_EQ(l[27], "BINARY");
    EXPECT_EQ(l[28], "1");
    // 2 + 2 + 3 + 2 words a row: the 17th digital channel in bit 0 of the
    // second digital word.
    std::string dat = ReadAll(dir + "r.dat");
    ASSERT_EQ(dat.size(), 10u * 18u);
    const uint8_t* row1 = reinterpret_cast<const uint8_t*>(dat.data()) + 18;
    EXPECT_EQ(row1[16] | row1[17] << 8, 1); // i = 1, j = 16: (1 + 16) odd
    const uint8_t* row2 = reinterpret_cast<const uint8_t*>(dat.data()) + 36;
    EXPECT_EQ(row2[8] | row2[9] << 8, 0x8000); // "no value"
}

TEST_F(ComtradeTest, IndependentReaderAcceptsBothFormsAndFindsTheSamples)
{
    for (bool ascii : {true, false}) {
        SCOPED_TRACE(ascii ? "ASCII" : "binary");
        TConsolidInfo c(50);
        Build(c);
        ASSERT_TRUE(WriteRecord(c, Rows(10), ascii ? "a" : "b", ascii));
        int status = 0;
        std::string csv = Reader(ascii ? "a" : "b", &status);
        EXPECT_EQ(status, 0) << csv;
        EXPECT_EQ(csv, Expected(10));
    }
    std::string dat = ReadAll(dir + "a.dat");
    EXPECT_NE(dat.find(",99999,"), std::string::npos);
    EXPECT_EQ(dat.back(), '\x1A');
    // The same bytes whatever the numeric locale of the process says.
    // A machine without the German locale gets one compiled into the test
    // folder (the glibc locale sources of the "locales" package).
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (!german) {
        const std::string folder = dir + "locale";
        const std::string make = "localedef -i de_DE -f UTF-8 " + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
        ::mkdir(folder.c_str(), 0700);
        EXPECT_EQ(std::system(make.c_str()), 0) << make;
        ::setenv("LOCPATH", folder.c_str(), 1);
        german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    }
    ASSERT_NE(german, nullptr) << "no decimal-comma locale";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the locale writes a decimal comma";
    TConsolidInfo c(50);
    Build(c);
    const bool written = WriteRecord(c, Rows(10), "g", true);
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    ASSERT_TRUE(written);
    EXPECT_EQ(ReadAll(dir + "g.cfg"), ReadAll(dir + "a.cfg"));
    EXPECT_EQ(ReadAll(dir + "g.dat"), ReadAll(dir + "a.dat"));
}

TEST_F(ComtradeTest, RecordEndingEarlyIsCutAndAnnouncedAsWritten)
{
    TConsolidInfo c(60);
    Build(c, 10);
    EXPECT_FALSE(WriteRecord(c, Rows(5), "t", false));
    EXPECT_EQ(c.GetLastSample(), 4u);
    std::vector<std::string> l = Lines(ReadAll(dir + "t.cfg"));
    ASSERT_GT(l.size(), 24u);
    EXPECT_EQ(l[24], "4000.000,5");
    EXPECT_EQ(ReadAll(dir + "t.dat").size(), 5u * 18u);
    int status = 0;
    std::string csv = Reader("t", &status);
    EXPECT_EQ(status, 0) << csv;
    EXPECT_EQ(csv, Expected(5));

    TConsolidInfo one(50);
    Build(one, 10);
    EXPECT_THROW(WriteRecord(one, Rows(1), "o", false), EOrv32FileException);
}

TEST_F(ComtradeTest, PartOfARecordStartsAtItsFirstSample)
{
    TConsolidInfo c(50);
    OrvRecordHeader h{};
    h.SamplingRate = 4000000;
    h.PreTrigger = 1000;
    h.Samples = 3000;
    h.FirstSample = 2000;
    h.LastSample = 2009;
    const uint8_t t[9] = {112, 3, 4, 5, 6, 7, 0, 0, 0};
    std::memcpy(h.Time, t, 9);
    OneChannel(c, ORV_TYPE_WREN, h);
    ASSERT_TRUE(WriteRecord(c, std::string(20, '\0'), "p", true));
    std::vector<std::string> l = Lines(ReadAll(dir + "p.cfg"));
    ASSERT_GT(l.size(), 8u);
    EXPECT_EQ(l[5], "4000.000,10");
    EXPECT_EQ(l[6], "04/03/2012,05:06:07.250000"); // trigger + (2000 - 1000) / 4000 s
}

TEST_F(ComtradeTest, LarkRowsAreTwoPlanesBehindARowThatIsNoSample)
{
    TConsolidInfo c(50);
    OrvIdentityRecord id{};
    id.OrvNumber = 5;
    id.OrvType = ORV_TYPE_LARK;
    c.SetIdentity(id);
    c.SetWordCount(2);
    ASSERT_TRUE(c.AddChannel(Analog("U12", 0, "V", 1.0f, 0, 2, 0).data())); // 12 bits
    ASSERT_TRUE(c.AddChannel(Analog("U16", 0, "V", 1.0f, 1, 2, 2).data())); // 16 bits
    EXPECT_THROW(c.AddChannel(Analog("X", 0, "V", 1.0f, 2).data()), EOrv32LogException);
    OrvRecordHeader h{};
    h.SamplingRate = 1000000;
    h.Samples = 4; // the first row is no sample: 3 rows
    h.WordsPerRow = 2;
    h.BytesPerWord = 2;
    const uint8_t t[9] = {112, 1, 1, 0, 0, 0, 0, 0, 0};
    std::memcpy(h.Time, t, 9);
    c.SetRecordHeader(h);
    // Rows: high bytes of both words, then their low bytes.
    const uint8_t rows[] = {9,    9,    9,    9,    0x1F, 0x01, 0x80, 0x02,
                            0x00, 0xFF, 0x10, 0xFE, 0x01, 0x00, 0x00, 0x05};
    ASSERT_TRUE(WriteRecord(c, std::string(reinterpret_cast<const char*>(rows), sizeof rows), "l", true));
    int status = 0;
    std::string csv = Reader("l", &status);
    EXPECT_EQ(status, 0) << csv;
    // 12 bits: (0x0F << 12 | 0x80 << 4) as i16 = -2048; 16 bits: 0x0102.
    EXPECT_EQ(csv,
              "sample,time_us,U12 (V),U16 (V),digital\n0,0,-2048,258,0\n1,1000,256,-2,0\n2,2000,4096,5,0\n");
}

// A window of fewer than two samples makes no pair: a Lark record of one
// row holds none (its first row is no sample, and no row behind it is read),
// one of two rows or a window of one sample holds one; the text says which.
TEST_F(ComtradeTest, FewerThanTwoSamplesMakeNoPairAndTheTextSaysWhy)
{
    struct Case {
        int type;
        uint32_t samples, first, last;
        const char* text; // after "End of file"
    } cases[] = {
        {ORV_TYPE_LARK, 1, 0, 0, ": record 3 holds no sample"},
        {ORV_TYPE_LARK, 0, 0, 0, ": record 3 holds no sample"},
        {ORV_TYPE_WREN, 0, 0, 0, ": record 3 holds no sample"},
        {ORV_TYPE_LARK, 2, 0, 0, ": the window FirstSample=0 LastSample=0 holds one sample"},
        {ORV_TYPE_LARK, 100, 98, 0, ": the window FirstSample=98 LastSample=98 holds one sample"},
        {ORV_TYPE_LARK, 100, 98, 120, ": the window FirstSample=98 LastSample=98 holds one sample"},
        {ORV_TYPE_WREN, 1, 0, 0, ": the window FirstSample=0 LastSample=0 holds one sample"},
        {ORV_TYPE_WREN, 100, 7, 7, ": the window FirstSample=7 LastSample=7 holds one sample"},
        // Two samples: a pair.
        {ORV_TYPE_LARK, 3, 0, 0, nullptr},
        {ORV_TYPE_WREN, 100, 98, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.samples) + " " +
                     std::to_string(c.first) + ".." + std::to_string(c.last));
        TConsolidInfo info(50);
        OrvRecordHeader h{};
        h.RecordNumber = 3;
        h.SamplingRate = 1000000;
        h.Samples = c.samples;
        h.FirstSample = c.first;
        h.LastSample = c.last;
        h.Time[0] = 112;
        h.Time[1] = h.Time[2] = 1;
        OneChannel(info, static_cast<uint8_t>(c.type), h);
        if (!c.text) {
            EXPECT_EQ(info.GetLastSample(), 1u);
            continue;
        }
        EXPECT_EQ(info.GetLastSample(), 0u);
        try {
            info.WriteCfg(dir + "few.cfg", true);
            ADD_FAILURE() << "no failure";
        } catch (const EOrv32LogException& e) {
            EXPECT_EQ(e.GetNumber(), 56210);
            EXPECT_EQ(e.GetErrorCode(), 14);
            EXPECT_EQ(e.Message, OrvCommon::GetErrorText(14) + c.text);
        }
        EXPECT_FALSE(std::filesystem::exists(dir + "few.cfg"));
    }
}

// Lark runs of adjacent channels longer than the writer takes at once, and a
// rest: the binary file says what the ASCII file (each value decoded on its
// own) says.
TEST_F(ComtradeTest, LarkRunsOfManyChannelsReadAsTheirAsciiForm)
{
    constexpr int kEach = 11;
    constexpr int kWords = 2 * kEach;
    constexpr int kRows = 5;
    TConsolidInfo c(50);
    OrvIdentityRecord id{};
    id.OrvNumber = 5;
    id.OrvType = ORV_TYPE_LARK;
    c.SetIdentity(id);
    c.SetWordCount(kWords);
    for (int w = 0; w < kWords; ++w) {
        const std::string name = "U" + std::to_string(w);
        ASSERT_TRUE(c.AddChannel(Analog(name.c_str(), 0, "V", 1.0f, w, 2, w < kEach ? 0 : 2).data()));
    }
    OrvRecordHeader h{};
    h.SamplingRate = 1000000;
    h.Samples = kRows + 1; // the first row is no sample
    h.WordsPerRow = kWords;
    h.BytesPerWord = 2;
    const uint8_t t[9] = {112, 1, 1, 0, 0, 0, 0, 0, 0};
    std::memcpy(h.Time, t, 9);
    c.SetRecordHeader(h);
    // Rows: the high bytes of every word, then their low bytes.
    std::string rows(static_cast<size_t>(2 * kWords * (kRows + 1)), '\0');
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    ASSERT_TRUE(WriteRecord(c, rows, "b", false));
    ASSERT_TRUE(WriteRecord(c, rows, "a", true));
    int binaryStatus = 0, asciiStatus = 0;
    const std::string binary = Reader("b", &binaryStatus);
    const std::string ascii = Reader("a", &asciiStatus);
    EXPECT_EQ(binaryStatus, 0) << binary;
    EXPECT_EQ(asciiStatus, 0) << ascii;
    EXPECT_EQ(Lines(binary).size(), Lines(ascii).size());
    EXPECT_EQ(binary, ascii);
}
