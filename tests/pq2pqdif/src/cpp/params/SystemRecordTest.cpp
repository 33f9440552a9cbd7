// The system-parameter record of "param_s" files in every version.
#include "tests/pq2pqdif/src/cpp/params/ParamSupport.h"

#include "pq2pqdif/src/cpp/parasystLib.h"
#include "quillset/OrvKite.h"

#include <cstring>

using namespace paramtest;

namespace {

// Reads the record of dir/param_s (positioned behind the 12-byte frame).
Failure ReadRecord(const TempDir& dir, BYTE* out, BYTE* whole, bool exceptions = false,
                   int model = ORV_TYPE_WREN)
{
    // Returns a failure with number -1 if the record was read. The whole buffer may be null when
    // just the 122-byte output is wanted; out may not be, as the last test shows.
    auto f = OpenRead(dir.File("param_s"), exceptions);
    f->Seek(12, 0);
    TParamFileSystem sys(f.get(), model);
    return Catch([&] { sys.ReadSystemRecord(out, whole); });
}

// Carries no state; it exists so that one test body runs once per version letter.
class SystemRecordVersions : public ::testing::TestWithParam<const char*> {};

TEST_P(SystemRecordVersions, OutputAndWholeRecordAsTheLayoutSays)
{
    TempDir dir;
    const std::string version = GetParam();
    auto exp = WriteFixture(dir, "system", "param_s",
                            R"({"version": ")" + version +
                                R"(", "name": "Z\u00fcrich \u00e9t\u00e9", "pq_sets": 3})");
    BYTE out[TParamFileSystem::kOutputSize];
    BYTE whole[TParamFileSystem::kWholeSize];
    // The pattern makes bytes that the reader leaves unwritten visible in the comparison with the
    // writer's record.
    std::memset(whole, 0xCC, sizeof whole);
    Failure f = ReadRecord(dir, out, whole);
    // After a failure the buffers mean nothing, so the test stops here.
    ASSERT_EQ(-1, f.number) << f.number;
    EXPECT_EQ(exp["output_hex"].Str(), Hex(out, sizeof out));
    const std::string wholeHex = exp["whole_hex"].Str();
    // The length of the expected record decides how much is compared, at two hex digits per byte.
    // What lies behind it in the buffer is not checked.
    EXPECT_EQ(wholeHex, Hex(whole, wholeHex.size() / 2));
    // The name came out in the ANSI code page: "Zürich été".
    EXPECT_EQ(std::string("Z\xFCrich \xE9t\xE9"), std::string(reinterpret_cast<char*>(out + 16), 10));
    // The description asks for 3 sets in every version, but the output may show them for F alone.
    EXPECT_EQ(version == "F" ? 3 : 0, out[TParamFileSystem::kOffPqSets]);
}

INSTANTIATE_TEST_SUITE_P(AllVersions, SystemRecordVersions, ::testing::Values("A", "B", "C", "D", "E", "F"));

TEST(SystemRecord, VersionADefaults)
{
    TempDir dir;
    // With a fill of 7, values such as 255 and P cannot be fill bytes of the file; they are
    // defaults supplied by the reader. Byte 55 is the counterexample: the 7 there does come from
    // the file.
    WriteFixture(dir, "system", "param_s", R"({"version": "A", "fill": 7})");
    BYTE out[122];
    ASSERT_EQ(-1, ReadRecord(dir, out, nullptr).number);
    EXPECT_EQ('P', out[120]);
    EXPECT_EQ('P', out[121]);
    EXPECT_EQ(255, out[13]);
    EXPECT_EQ(255, out[53]);
    EXPECT_EQ(0xFF, out[44]);
    EXPECT_EQ(0xFF, out[45]);
    EXPECT_EQ(7, out[55]);
}

TEST(SystemRecord, PqSetCount)
{
    // Byte 63 is the value written to the file. Version F passes 4 through but turns 255 into 0; D
    // and E give 0 whatever the byte says.
    struct Case {
        const char* version;
        int byte63;
        int sets;
    } cases[] = {{"F", 255, 0}, {"F", 4, 4}, {"F", 0, 0}, {"E", 4, 0}, {"E", 255, 0}, {"D", 4, 0}};
    for (const Case& c : cases) {
        TempDir dir;
        WriteFixture(dir, "system", "param_s",
                     std::string(R"({"version": ")") + c.version + R"(", "pq_sets": )" +
                         std::to_string(c.byte63) + "}");
        BYTE out[122];
        ASSERT_EQ(-1, ReadRecord(dir, out, nullptr).number) << c.version;
        EXPECT_EQ(c.sets, out[54]) << c.version << " byte " << c.byte63;
    }
}

TEST(SystemRecord, RecordSizes)
{
    // The sizes do not depend on a file, so null will do here. 122 is the size of the output
    // buffers in this file, 630 that of the whole record.
    TParamFileSystem sys(nullptr, ORV_TYPE_WREN);
    EXPECT_EQ(122, sys.GetRecordSize(false));
    EXPECT_EQ(630, sys.GetRecordSize(true));
}

TEST(SystemRecord, Refusals)
{
    // The record follows a 12-byte frame, so its code stands at offset 12 and its version at 13;
    // poked bytes are hex. A version that is no letter ('3') gives 60504, while a letter outside A
    // to F gives 60515. Lower case is not folded, so 'f' counts as unsupported.
    struct Case {
        const char* what;
        std::string options;
        int model;
        int kind, number, code;
    } cases[] = {
        {"Lark model", "", ORV_TYPE_LARK, 0, 60500, 1},
        {"no record code", "--cut 12", ORV_TYPE_WREN, 1, 60501, 14},
        {"code not R", "--poke 12=53", ORV_TYPE_WREN, 2, 60502, 1},
        {"no version", "--cut 13", ORV_TYPE_WREN, 1, 60503, 14},
        {"version 3", "--poke 13=33", ORV_TYPE_WREN, 2, 60504, 1},
        {"version G", "--poke 13=47", ORV_TYPE_WREN, 2, 60515, 38},
        {"version f", "--poke 13=66", ORV_TYPE_WREN, 2, 60515, 38},
        {"short A", R"(--set version=A --cut 300)", ORV_TYPE_WREN, 1, 60510, 14},
        {"short C", R"(--set version=C --cut 345)", ORV_TYPE_WREN, 1, 60511, 14},
        {"short D", R"(--set version=D --cut 400)", ORV_TYPE_WREN, 1, 60512, 14},
        {"short E", R"(--set version=E --cut -1)", ORV_TYPE_WREN, 1, 60513, 14},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFixture(dir, "system", "param_s", "{}", c.options);
        BYTE out[122];
        // The model is checked too: a Lark model is refused with kind 0 even though the file is a
        // good one.
        Failure f = ReadRecord(dir, out, nullptr, false, c.model);
        EXPECT_EQ(c.kind, f.kind) << c.what;
        EXPECT_EQ(c.number, f.number) << c.what;
        EXPECT_EQ(c.code, f.code) << c.what;
    }
}

TEST(SystemRecord, ShortBodyWithFileExceptionsOnIsTheFileError)
{
    TempDir dir;
    WriteFixture(dir, "system", "param_s", R"({"version": "D"})", "--cut 400");
    BYTE out[122];
    // The same short file is read twice. With exceptions on the file's error comes through; with
    // them off the parser reports 60512, the number for version D.
    Failure f = ReadRecord(dir, out, nullptr, true);
    EXPECT_EQ(-2, f.kind);
    EXPECT_EQ(50103, f.number);
    f = ReadRecord(dir, out, nullptr, false);
    EXPECT_EQ(60512, f.number);
}

TEST(SystemRecord, NoOutputRecordIsAProgrammingError)
{
    TempDir dir;
    WriteFixture(dir, "system", "param_s");
    AssertionTrap trap;
    auto f = OpenRead(dir.File("param_s"));
    TParamFileSystem sys(f.get(), ORV_TYPE_WREN);
    try {
        // Just the missing first buffer is the mistake; other tests leave out the second one.
        sys.ReadSystemRecord(nullptr, nullptr);
        ADD_FAILURE() << "no assertion";
    } catch (const AssertionHit& hit) {
        EXPECT_EQ("pDestBuf", hit.expression);
    }
}

} // namespace
