// Logging file "Orvlog" through the logging exports.
#include <sys/stat.h>

#include <vector>

#include "ReadersSupport.h"

namespace readertest {
namespace {

class QuillsetLogging : public TReaderTest {
protected:
    // By default the file holds three entries, and the five tail bytes 1 to 5 come back at offsets
    // 4 to 8 of the information record.
    void Write(const std::string& json = R"({"entries": 3, "info_tail": "0102030405"})")
    {
        ASSERT_TRUE(WriteFixture("logging", dir.Path("Orvlog"), json));
    }
    std::string LogPath() const { return dir.Path("Orvlog"); }
};

TEST_F(QuillsetLogging, EntriesInGroups)
{
    Write();
    // A start value that no count can have shows that the opening really wrote the result.
    int32_t count = -7;
    ASSERT_EQ(_OrvKiteOpenOrvLogging(Folder().c_str(), 0, &count), 0);
    EXPECT_EQ(count, 3);
    uint8_t info[24];
    ASSERT_EQ(_OrvKiteGetOrvLoggingInfo(info), 24);
    EXPECT_EQ(U32(info, 0), 3u);
    EXPECT_EQ(info[4], 1);
    EXPECT_EQ(info[8], 5);

    // Sizing does not move the cursor.
    EXPECT_EQ(_OrvKiteGetOrvLoggingEntry(nullptr, 5), 320);
    std::vector<uint8_t> buf(64 * 4, 0xEE);
    ASSERT_EQ(_OrvKiteGetOrvLoggingEntry(buf.data(), 2), 120);
    // Each generated entry holds its number (1, 2, 3) in its 60 bytes.
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(buf[i], 1);
        EXPECT_EQ(buf[60 + i], 2);
    }
    // Two entries are packed without a gap into 2 * 60 = 120 bytes, so the fill byte right after
    // them must survive.
    EXPECT_EQ(buf[120], 0xEE);
    // Two are asked for but one is left, so a short group of 60 bytes is returned and counts as
    // success. Only the next call, with nothing left, gives 0 and an error.
    ASSERT_EQ(_OrvKiteGetOrvLoggingEntry(buf.data(), 2), 60);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(buf[59], 3);
    EXPECT_EQ(_OrvKiteGetOrvLoggingEntry(buf.data(), 2), 0);
    ExpectError({50, 61411, 1});
    EXPECT_EQ(_OrvKiteCloseOrvLogging(), 0);
    EXPECT_EQ(_OrvKiteCloseOrvLogging(), -1);
}

TEST_F(QuillsetLogging, CountsOfZeroOrLessMoveNothing)
{
    Write();
    ASSERT_EQ(_OrvKiteOpenOrvLogging(Folder().c_str(), 0, nullptr), 0);
    std::vector<uint8_t> buf(64 * 3);
    // Sizing gives 0 for a negative count, not -2 * 64 = -128.
    EXPECT_EQ(_OrvKiteGetOrvLoggingEntry(nullptr, -2), 0);
    EXPECT_EQ(_OrvKiteGetOrvLoggingEntry(buf.data(), -2), 0);
    EXPECT_EQ(_OrvKiteGetOrvLoggingEntry(buf.data(), 0), 0);
    ASSERT_EQ(_OrvKiteGetOrvLoggingEntry(buf.data(), 3), 180);
    EXPECT_EQ(buf[0], 1) << "the cursor is still at the first entry";
}

TEST_F(QuillsetLogging, AFailedReadDoesNotMoveTheCursor)
{
    // Five entries announced, two stored.
    Write(R"({"entries": 2, "count": 5})");
    // The opening accepts a count larger than what is stored; the shortage shows up only when
    // entries are read.
    ASSERT_EQ(_OrvKiteOpenOrvLogging(Folder().c_str(), 0, nullptr), 0);
    std::vector<uint8_t> buf(64 * 5);
    // Five entries need 300 bytes and 120 are there. The group fails as a whole instead of
    // returning the two that exist, and the cursor stays, so the smaller request below starts at
    // entry 1.
    EXPECT_EQ(_OrvKiteGetOrvLoggingEntry(buf.data(), 5), 0);
    ExpectError({34, 61702, 500}, LogPath());
    ASSERT_EQ(_OrvKiteGetOrvLoggingEntry(buf.data(), 2), 120);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[60], 2);
}

TEST_F(QuillsetLogging, ABlockLengthBeyondTheFile)
{
    Write(R"({"entries": 2, "count": 1000000, "entries_length": 2147483647})");
    ASSERT_EQ(_OrvKiteOpenOrvLogging(Folder().c_str(), 0, nullptr), 0);
    std::vector<uint8_t> buf(60 * 100000);
    // The request for 100000 * 60 = 6000000 bytes lies within both the announced count and the
    // announced block length, so only the real end of the file can stop it.
    EXPECT_EQ(_OrvKiteGetOrvLoggingEntry(buf.data(), 100000), 0);
    ExpectError({34, 61701, 14}, LogPath());
    ASSERT_EQ(_OrvKiteGetOrvLoggingEntry(buf.data(), 2), 120);
    EXPECT_EQ(buf[60], 2);
}

TEST_F(QuillsetLogging, ClosedObject)
{
    std::vector<uint8_t> buf(64);
    EXPECT_EQ(_OrvKiteGetOrvLoggingEntry(buf.data(), 1), 0);
    ExpectError({50, 61411, 1});
    // Sizing needs no open file, so it answers even here.
    EXPECT_EQ(_OrvKiteGetOrvLoggingInfo(nullptr), 24);
    EXPECT_EQ(_OrvKiteGetOrvLoggingInfo(buf.data()), 0);
    ExpectError({50, 61408, 54});
    int32_t t = 0;
    EXPECT_EQ(_OrvKiteGetOrvLoggingTime(&t), 1);
    ExpectError({50, 61406, 54});
    // Two faults apply, a null pointer and a closed object, and the null pointer is the one
    // reported.
    EXPECT_EQ(_OrvKiteGetOrvLoggingTime(nullptr), 1);
    ExpectError({50, 61407, 101});
}

TEST_F(QuillsetLogging, TimeOpenTwiceAndFolderForms)
{
    Write();
    // A folder with a trailing separator is used unchanged; the name is
    // matched whatever its case on disk.
    const std::string folder = Folder() + "/";
    ASSERT_EQ(_OrvKiteOpenOrvLogging(folder.c_str(), 0, nullptr), 0);
    int32_t t = 0;
    ASSERT_EQ(_OrvKiteGetOrvLoggingTime(&t), 0);
    struct stat st;
    ASSERT_EQ(::stat(LogPath().c_str(), &st), 0);
    EXPECT_EQ(t, static_cast<int32_t>(st.st_mtime));
    // A second opening is refused and must not disturb the first, which the information query
    // below confirms.
    EXPECT_EQ(_OrvKiteOpenOrvLogging(Folder().c_str(), 0, nullptr), 1);
    ExpectError({50, 61400, 15});
    uint8_t info[24];
    EXPECT_EQ(_OrvKiteGetOrvLoggingInfo(info), 24) << "the first file stays open";
    _OrvKiteCloseOrvLogging();
    // Renamed only after the close, so the next opening has to find the file by a search that
    // ignores case.
    ASSERT_EQ(::rename(LogPath().c_str(), dir.Path("ORVLOG").c_str()), 0);
    EXPECT_EQ(_OrvKiteOpenOrvLogging(Folder().c_str(), 0, nullptr), 0);
}

TEST_F(QuillsetLogging, OpenFailures)
{
    const struct {
        const char* file;
        uint16_t unit;
        int logType, locCode, cause;
        int osError;
    } cases[] = {
        {R"({"entries": 1, "count": -1})", 0, 50, 61401, 1, kitetest::kAnyOsError},
        {R"({"entries": 1, "info_extra": "00000000"})", 0, 34, 61413, 24, kitetest::kAnyOsError},
        {R"({"entries": 1, "info_length": 20})", 0, 34, 61702, 500, -1},
        {R"({"entries": 1, "info_id": 50002})", 0, 34, 61412, 24, kitetest::kAnyOsError},
        {R"({"entries": 1, "entries_id": 50005})", 0, 34, 61413, 24, kitetest::kAnyOsError},
        {R"({"entries": 1, "unit": 4})", 3, 34, 61103, 30, -1},
        {R"({"entries": 1, "truncate": 20})", 0, 34, 61605, 14, -1},
    };
    for (const auto& c : cases) {
        Write(c.file);
        EXPECT_EQ(_OrvKiteOpenOrvLogging(Folder().c_str(), c.unit, nullptr), 1) << c.file;
        // In these cases an error of log type 34 names the logging file, while one of type 50
        // carries no path.
        ExpectError({c.logType, c.locCode, c.cause}, c.logType == 34 ? LogPath() : std::string(), c.osError);
        EXPECT_EQ(_OrvKiteCloseOrvLogging(), -1) << "a failed open leaves the object closed";
    }
}

} // namespace
} // namespace readertest
