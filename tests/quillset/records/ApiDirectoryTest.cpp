// The directory file through its exports: both entry forms, sub-unit
// numbers, tick conversions, the end of the list and the file checks.
#include <sys/stat.h>
#include <utime.h>

#include <cstring>

#include "RecordsSupport.h"

using namespace kitetest;

namespace {

// Writes directory files from JSON, opens them by folder and checks the information block, the
// entries and the refusals. The open picks the long or the compact file name by its flag, checks
// the file and reports the entry count. The entry call then hands out one entry after another,
// while the information can be read at any point until the close. Only one directory is open at a
// time. Both forms fill the same 64-byte entry structure, with sub-unit identifiers turned into
// numbers and ticks into microseconds.
class DirectoryTest : public RecordTest {
protected:
    // The open takes a folder and adds the file name itself, so tests pass this path and choose
    // the name only when writing.
    std::string Folder() { return m_Dir.Root(); }
    void Write(const std::string& name, const std::string& json)
    {
        ASSERT_TRUE(WriteFixture("dir", m_Dir.Path(name), json));
    }
};

// Gives many fields a value of their own, often the number in their key, so a field read from the
// wrong place shows up. The second entry sets just its record number and an identifier outside the
// sub-unit range.
const char kLongDir[] =
    R"({"unit": 2, "info": {"bytes_per_word": 2, "info5": 5, "info6": [1,2,3,4,5], "info16": 16,
  "time20": [1000, 3], "info28": 28, "time32": [2000, 1], "info40": 40, "time44": [3000, 59999],
  "flags": 8, "info53": 53, "info54": 54, "info56": "0102030405"},
  "entries": [
   {"record_number": 77, "subunit_id": 1008, "flags": 6, "time": [123456, 30000], "words": [16,18,20,22],
    "words_per_row": 12, "sampling_rate": 5000000, "pre_trigger": 100, "samples": 2000, "trigger_weight": 40,
    "word42": 42, "channel_id2": 10003, "word46": 46, "word48": 48, "triggered_channel": 10005, "word52": 52,
    "word54": 54, "flags2": 9},
   {"record_number": 78, "subunit_id": 1012}
  ]})";

} // namespace

// Reads a whole long-form file: information, both entries, the end of the list and the close.
TEST_F(DirectoryTest, LongFormInformationAndEntries)
{
    Write("Orvdir", kLongDir);
    int32_t count = -1;
    // The arguments after the folder are the wanted unit, the form flag and the optional entry
    // count.
    ASSERT_EQ(_OrvKiteOpenOrvDir(Folder().c_str(), 2, 0, &count), 0);
    EXPECT_EQ(count, 2);

    OrvKiteDirInfo_t info;
    ASSERT_EQ(_OrvKiteGetOrvDirInfo(&info), 96);
    EXPECT_EQ(+info.ulEntries, 2u);
    EXPECT_EQ(+info.ucBytesPerWord, 2);
    EXPECT_EQ(+info.ucInfo5, 5);
    EXPECT_EQ(+info.usInfo6[4], 5);
    EXPECT_EQ(+info.ulInfo16, 16u);
    EXPECT_EQ(+info.Time20.ulSeconds, 1000u);
    // The file counts 60000 ticks to a second: 3 * 1000000 / 60000 = 50 microseconds.
    EXPECT_EQ(+info.Time20.lMicroseconds, 50);
    EXPECT_EQ(+info.ulInfo28, 28u);
    EXPECT_EQ(+info.Time32.lMicroseconds, 17);
    EXPECT_EQ(+info.ulInfo40, 40u);
    // 59999 ticks are 999983.33 microseconds, rounded to the nearest whole one.
    EXPECT_EQ(+info.Time44.lMicroseconds, 999983);
    EXPECT_EQ(+info.ucFlags, 8);
    EXPECT_EQ(+info.ucInfo53, 53);
    EXPECT_EQ(+info.usInfo54, 54);
    EXPECT_EQ(+info.aucInfo56[0], 1);
    EXPECT_EQ(+info.aucInfo56[4], 5);
    // The fixture supplies five bytes; the sixth must be zero.
    EXPECT_EQ(+info.aucInfo56[5], 0);

    OrvKiteDirEntry_t e;
    // Filled beforehand so that the two reserved bytes, which the call leaves alone, can be told
    // from fields it sets.
    std::memset(&e, 0xEE, sizeof e);
    ASSERT_EQ(_OrvKiteGetOrvDirEntry(&e), 64);
    EXPECT_EQ(+e.ulRecordNumber, 77u);
    EXPECT_EQ(+e.ulSamplingRate, 5000000u);
    EXPECT_EQ(+e.ulPreTriggerSamples, 100u);
    EXPECT_EQ(+e.ulSamples, 2000u);
    EXPECT_EQ(+e.usWordsPerRow, 12);
    EXPECT_EQ(+e.ucBytesPerWord, 2);
    EXPECT_EQ(+e.ucFlags, 6);
    EXPECT_EQ(+e.Time.ulSeconds, 123456u);
    // Half a second: 30000 of 60000 ticks.
    EXPECT_EQ(+e.Time.lMicroseconds, 500000);
    // Identifier 1008 is the third of the six sub-units that begin at 1006, hence number 2.
    EXPECT_EQ(+e.ucSubUnit, 2);
    EXPECT_EQ(+e.ucReserved29, 0xEE);
    EXPECT_EQ(+e.usWord30[0], 16);
    EXPECT_EQ(+e.usWord30[3], 22);
    EXPECT_EQ(+e.usTriggerWeight, 40);
    // The keys count offsets differently from the structure's names: word42 arrives in usWord40,
    // word48 in usWord50 and word52 in ulWord56.
    EXPECT_EQ(+e.usWord40, 42);
    EXPECT_EQ(+e.ulChannelId2, 10003u);
    EXPECT_EQ(+e.ulWord46, 46u);
    EXPECT_EQ(+e.usWord50, 48);
    EXPECT_EQ(+e.ulTriggeredChannelId, 10005u);
    EXPECT_EQ(+e.ulWord56, 52u);
    EXPECT_EQ(+e.usWord60, 54);
    EXPECT_EQ(+e.ucFlags2, 9);
    EXPECT_EQ(+e.ucReserved63, 0xEE);

    ASSERT_EQ(_OrvKiteGetOrvDirEntry(&e), 64);
    EXPECT_EQ(+e.ulRecordNumber, 78u);
    // 1012 lies one past the last sub-unit identifier, 1011, and gives 255 for no sub-unit.
    EXPECT_EQ(+e.ucSubUnit, 255);

    // After the last entry: an error, and the directory stays open.
    EXPECT_EQ(_OrvKiteGetOrvDirEntry(&e), 0);
    ExpectLastError(50, 61311, 1);
    EXPECT_EQ(_OrvKiteGetOrvDirInfo(&info), 96);
    EXPECT_EQ(_OrvKiteCloseOrvDir(), 0);
    MarkErrorRecord();
    // A second close returns -1 and records no error.
    EXPECT_EQ(_OrvKiteCloseOrvDir(), -1);
    EXPECT_TRUE(ErrorRecordUnchanged());
}

// The compact form lacks part of the long entry. Those fields must be set to zero, not left with
// what the caller's buffer held.
TEST_F(DirectoryTest, CompactFormLeavesTheLongFieldsZero)
{
    Write("Orvdir_c", R"({"compact": true, "entries": [{"record_number": 5, "subunit_id": 1011, "flags2": 33,
      "trigger_weight": 99, "samples": 12}]})");
    int32_t count = 0;
    ASSERT_EQ(_OrvKiteOpenOrvDir(Folder().c_str(), 0, 2, &count), 0); // flag 2 selects the compact form
    EXPECT_EQ(count, 1);
    OrvKiteDirEntry_t e;
    std::memset(&e, 0xEE, sizeof e);
    ASSERT_EQ(_OrvKiteGetOrvDirEntry(&e), 64);
    EXPECT_EQ(+e.ulRecordNumber, 5u);
    EXPECT_EQ(+e.ulSamples, 12u);
    EXPECT_EQ(+e.ucSubUnit, 5);
    EXPECT_EQ(+e.ucFlags2, 33);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&e);
    // Covers the trigger weight as well: the fixture asks for 99, but in the compact form it reads
    // as 0. Byte 62 holds ucFlags2, which is kept, and byte 63 is reserved and stays untouched.
    for (int i = 38; i <= 61; ++i)
        EXPECT_EQ(b[i], 0) << "byte " << i;
    EXPECT_EQ(b[63], 0xEE);
}

// The folder may end with a separator or not, and the count output may be null; the number of
// entries is then still available from the information.
TEST_F(DirectoryTest, FolderWithAndWithoutSeparatorAndNullCount)
{
    Write("Orvdir", R"({"entries": [{}, {}, {}]})");
    for (const std::string& folder : {Folder(), Folder() + "/"}) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(_OrvKiteOpenOrvDir(folder.c_str(), 0, 0, nullptr), 0);
        OrvKiteDirInfo_t info;
        ASSERT_EQ(_OrvKiteGetOrvDirInfo(&info), 96);
        EXPECT_EQ(+info.ulEntries, 3u);
        // Needed before the next pass, because an open is refused while a directory is open.
        EXPECT_EQ(_OrvKiteCloseOrvDir(), 0);
    }
}

// Checks both conversions at their edges, with one entry per case read back in the same order.
TEST_F(DirectoryTest, SubUnitNumbersAndTickConversions)
{
    struct Case {
        int subunitId;
        int ticks;
        int subUnit;
        int micro;
    };
    // Identifiers 1006 to 1011 give 0 to 5, anything else 255. Ticks are rounded to the nearest
    // microsecond: 1 tick is 16.67 and gives 17, 30001 ticks are 500016.67 and give 500017.
    const Case cases[] = {{1006, 0, 0, 0},
                          {1008, 1, 2, 17},
                          {1011, 3, 5, 50},
                          {1012, 59999, 255, 999983},
                          {1005, 30001, 255, 500017},
                          {0, 59998, 255, 999967}};
    std::string entries;
    for (const Case& c : cases)
        entries += std::string(entries.empty() ? "" : ",") +
                   "{\"subunit_id\": " + std::to_string(c.subunitId) + ", \"time\": [7, " +
                   std::to_string(c.ticks) + "]}";
    Write("Orvdir", "{\"entries\": [" + entries + "]}");
    ASSERT_EQ(_OrvKiteOpenOrvDir(Folder().c_str(), 0, 0, nullptr), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        OrvKiteDirEntry_t e;
        ASSERT_EQ(_OrvKiteGetOrvDirEntry(&e), 64);
        EXPECT_EQ(+e.ucSubUnit, c.subUnit);
        EXPECT_EQ(+e.Time.ulSeconds, 7u);
        EXPECT_EQ(+e.Time.lMicroseconds, c.micro);
    }
}

// Valid ticks run from 0 to 59999. 60000 would already be the next second and is refused instead
// of carried over.
TEST_F(DirectoryTest, TicksOfAWholeSecondAreRefused)
{
    Write("Orvdir",
          R"({"info": {"time32": [1, 60000]}, "entries": [{"time": [1, 65535]}, {"record_number": 2}]})");
    const std::string path = m_Dir.Path("Orvdir");
    // The open succeeds all the same: times are checked when they are read, not when the file is
    // opened.
    ASSERT_EQ(_OrvKiteOpenOrvDir(Folder().c_str(), 0, 0, nullptr), 0);
    OrvKiteDirInfo_t info;
    EXPECT_EQ(_OrvKiteGetOrvDirInfo(&info), 0);
    ExpectLastError(34, 61310, 502, path);
    OrvKiteDirEntry_t e;
    // The bad entry is refused each time and not counted as read.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(_OrvKiteGetOrvDirEntry(&e), 0);
        ExpectLastError(34, 61310, 502, path);
    }
}

// Runs the open's checks on one damaged or mismatched file after another. Each failure must leave
// the count output alone and nothing open.
TEST_F(DirectoryTest, FileChecks)
{
    // The last member tells whether the error record is expected to carry the file's path.
    struct Case {
        const char* name;
        const char* json;
        uint16_t unit;
        uint8_t compact;
        int logType, loc, cause;
        bool named;
    };
    // The entry count 2147483648 is 2 to the power of 31, which turns negative as a signed 32-bit
    // number. It is the one case here whose error carries no path.
    const Case cases[] = {
        {"first block not 10000", R"({"first_block": 10003, "entries": [{}]})", 0, 0, 34, 61312, 24, true},
        {"second block of the other form", R"({"second_block": 10002, "entries": [{}]})", 0, 0, 34, 61313, 24,
         true},
        {"unit of another recorder", R"({"unit": 2})", 3, 0, 34, 61103, 30, true},
        {"long file opened as compact", R"({"type_id": 300000})", 0, 1, 34, 61102, 25, true},
        {"version 2", R"({"format_version": 2})", 0, 0, 34, 61105, 26, true},
        {"negative entry count", R"({"entry_count": 2147483648})", 0, 0, 50, 61301, 1, false},
        {"no second block", R"({"entries": [], "second_block": 0})", 0, 0, 34, 61313, 24, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.compact ? "Orvdir_c" : "Orvdir";
        Write(name, c.json);
        if (std::string(c.name) == "no second block")
            WriteBytes(m_Dir.Path(name), ReadBytes(m_Dir.Path(name)).substr(0, 32 + 8 + 96));
        int32_t count = 55;
        EXPECT_EQ(_OrvKiteOpenOrvDir(Folder().c_str(), c.unit, c.compact, &count), 1);
        ExpectLastError(c.logType, c.loc, c.cause, c.named ? m_Dir.Path(name) : "");
        EXPECT_EQ(count, 55);
        // The -1 proves that the failed open left no directory open, which the next case relies
        // on.
        EXPECT_EQ(_OrvKiteCloseOrvDir(), -1);
    }
    // Unit 0 accepts a file of any unit.
    Write("Orvdir", R"({"unit": 2})");
    EXPECT_EQ(_OrvKiteOpenOrvDir(Folder().c_str(), 0, 0, nullptr), 0);
}

// Calls made with nothing open, then with an empty directory, then an open on top of an open one.
TEST_F(DirectoryTest, CallsOutOfState)
{
    int32_t t = 0;
    // The null pointer is reported although nothing is open either, so the argument is checked
    // before the state.
    EXPECT_EQ(_OrvKiteGetOrvDirTime(nullptr), 1);
    ExpectLastError(50, 61307, 101);
    EXPECT_EQ(_OrvKiteGetOrvDirTime(&t), 1);
    ExpectLastError(50, 61306, 54);
    OrvKiteDirInfo_t info;
    EXPECT_EQ(_OrvKiteGetOrvDirInfo(&info), 0);
    ExpectLastError(50, 61308, 54);
    OrvKiteDirEntry_t e;
    EXPECT_EQ(_OrvKiteGetOrvDirEntry(&e), 0);
    // Without an open directory the entry call gives the same error as at the end of the list.
    ExpectLastError(50, 61311, 1);
    EXPECT_EQ(_OrvKiteOpenOrvDir(Folder().c_str(), 0, 0, nullptr), 1);
    ExpectLastError(34, 61603, 15, m_Dir.Path("Orvdir"));

    Write("Orvdir", R"({"entries": []})");
    int32_t count = 9;
    // An empty list is a valid directory; only the first entry call fails.
    ASSERT_EQ(_OrvKiteOpenOrvDir(Folder().c_str(), 0, 0, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(_OrvKiteGetOrvDirEntry(&e), 0);
    ExpectLastError(50, 61311, 1);
    EXPECT_EQ(_OrvKiteOpenOrvDir(Folder().c_str(), 0, 0, &count), 1);
    ExpectLastError(50, 61300, 15);
}

// Two entries are announced but one is stored. The open does not notice; the first entry is
// delivered and the second fails when it is read.
TEST_F(DirectoryTest, ShortEntryAndFileTime)
{
    Write("Orvdir", R"({"entry_count": 2, "entries": [{"record_number": 1}]})");
    struct utimbuf times = {1500000000, 1500000000};
    // Must come after the write, which would otherwise set the file's time anew. The time export
    // has to return this modification time.
    ASSERT_EQ(::utime(m_Dir.Path("Orvdir").c_str(), &times), 0);
    ASSERT_EQ(_OrvKiteOpenOrvDir(Folder().c_str(), 0, 0, nullptr), 0);
    int32_t t = 0;
    EXPECT_EQ(_OrvKiteGetOrvDirTime(&t), 0);
    EXPECT_EQ(t, 1500000000);
    OrvKiteDirEntry_t e;
    EXPECT_EQ(_OrvKiteGetOrvDirEntry(&e), 64);
    EXPECT_EQ(_OrvKiteGetOrvDirEntry(&e), 0);
    ExpectLastError(34, 61702, 500, m_Dir.Path("Orvdir"));
}
