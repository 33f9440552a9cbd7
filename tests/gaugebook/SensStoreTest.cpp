// The description store through the C exports: open and close, error record,
// file version, text getters, sensor information, DSP loads, channels,
// parameters, mode and channel match.
#include <cstring>
#include <vector>

#include "SensFixture.h"

namespace {

using SensStoreTest = SensFixture;

// Runs first in a fresh process: no failure has been recorded yet.
TEST_F(SensStoreTest, LastErrorIsEmptyUntilTheFirstFailureAndThenStays)
{
    // The record is shared by the whole process and outlasts both close and open, so this test
    // depends on what ran before it.
    OrvKiteLastError_t e;
    // A null pointer asks for the size of the record, 292 bytes. The same number is the answer
    // when a recorded failure is copied out.
    EXPECT_EQ(_OrvKiteSensGetLastError(nullptr), 292);
    // An answer of 0 means that no failure is recorded yet. When another test has already caused
    // one, this branch is skipped, because the record cannot be emptied again from here.
    if (_OrvKiteSensGetLastError(&e) == 0) {
        OpenDescription(InternalDescription());
        EXPECT_EQ(_OrvKiteSensGetLastError(&e), 0) << "a successful open records nothing";
    }
    // The result is ignored on purpose: the store is open when the branch above ran, and otherwise
    // this close answers -1. Either way the store is closed afterwards.
    _OrvKiteSensCloseDescrFile();
    char buf[8];
    // A text getter on a closed store answers -1 and records 64411. That gives the test a known
    // failure, whose fields are checked further down after a successful call.
    EXPECT_EQ(_OrvKiteSensGetLanguage(buf, sizeof buf), -1);
    EXPECT_EQ(LastLocCode(), 64411);
    OpenDescription(InternalDescription());
    EXPECT_EQ(_OrvKiteSensGetLanguage(buf, sizeof buf), 3);
    EXPECT_EQ(_OrvKiteSensGetLastError(&e), 292) << "success does not clear the record";
    EXPECT_EQ(int(e.LocCode), 64411);
    EXPECT_EQ(int(e.LogType), 50);
    EXPECT_EQ(int(e.Cause), 54);
    EXPECT_EQ(int(e.OsError), -1);
    EXPECT_STREQ(e.FileName, "");
}

TEST_F(SensStoreTest, VersionWord)
{
    EXPECT_EQ(_OrvKiteSensGetDllVersion(), 0x01020004u);
}

TEST_F(SensStoreTest, OpensTheLanguageFileOrFallsBackToEnu)
{
    Write("OrvKiteSensor_enu.inf", InternalDescription());
    Write("OrvKiteSensor_fra.inf", InternalDescription());
    char buf[300];
    // `lang` is what the caller asks for and `language` is what ends up open. No deu file is
    // written, so that case opens enu and answers -1, which is a notice and not a failure. A null
    // or empty language means enu from the start and answers 0.
    struct Case {
        std::string folder;
        const char* lang;
        int result;
        const char* language;
    } cases[] = {
        {m_Dir, "fra", 0, "fra"},   {m_Dir + "\\", "fra", 0, "fra"}, {m_Dir, "deu", -1, "enu"},
        {m_Dir, nullptr, 0, "enu"}, {m_Dir, "", 0, "enu"},
    };
    for (const Case& c : cases) {
        // The null language is replaced by a text here because adding a null char pointer to a
        // std::string is undefined.
        SCOPED_TRACE(c.folder + " " + (c.lang ? c.lang : "(null)"));
        OrvKiteLastError_t before = {}, after = {};
        // Earlier tests may have left a failure in the record, so the answer is compared with this
        // snapshot and not with a fixed 0 or 292. Both structs start zeroed, which keeps the
        // memcmp meaningful when nothing was recorded.
        int pending = _OrvKiteSensGetLastError(&before);
        ASSERT_EQ(_OrvKiteSensOpenDescrFile(c.folder.c_str(), c.lang), c.result);
        EXPECT_EQ(_OrvKiteSensGetLastError(&after), pending);
        EXPECT_EQ(memcmp(&before, &after, sizeof before), 0) << "the fall-back records nothing";
        // Text getters answer the number of characters without the terminating NUL, so "fra" gives
        // 3.
        EXPECT_EQ(_OrvKiteSensGetLanguage(buf, sizeof buf), int(strlen(c.language)));
        EXPECT_STREQ(buf, c.language);
        // The expected path has one separator in every case, also for the folder that was passed
        // with a trailing backslash.
        std::string expected = m_Dir + "\\OrvKiteSensor_" + c.language + ".inf";
        // A null buffer with length 0 asks for the length of the text. The caller must add one
        // byte for the NUL.
        EXPECT_EQ(_OrvKiteSensGetFileName(nullptr, 0), int(expected.size()));
        EXPECT_EQ(_OrvKiteSensGetFileName(buf, sizeof buf), int(expected.size()));
        EXPECT_EQ(buf, expected);
        // Each round has to close its file, since an open is refused while another description is
        // open.
        EXPECT_EQ(_OrvKiteSensCloseDescrFile(), 0);
    }
}

TEST_F(SensStoreTest, FolderEndingInASeparatorGetsNoSecondOne)
{
    Write("OrvKiteSensor_fra.inf", InternalDescription());
    char buf[300];
    // Both kinds of slash count as a separator. The folder's own ending is kept as written, so "/"
    // is not turned into a backslash in the reported file name.
    for (const std::string& folder : {m_Dir + "/", m_Dir + "\\"}) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(_OrvKiteSensOpenDescrFile(folder.c_str(), "fra"), 0);
        // This is an assertion that stops the test, because the comparison below would otherwise
        // read a buffer that was never filled.
        ASSERT_GT(_OrvKiteSensGetFileName(buf, sizeof buf), 0);
        EXPECT_EQ(std::string(buf), folder + "OrvKiteSensor_fra.inf");
        EXPECT_EQ(_OrvKiteSensCloseDescrFile(), 0);
    }
}

TEST_F(SensStoreTest, LanguageThatIsNoPlainNameFallsBack)
{
    Write("OrvKiteSensor_enu.inf", InternalDescription());
    // The directory makes "x/y" lead to a file that really exists. Without it the fall-back would
    // happen just because the file is absent, and the test would not show that the language name
    // itself is refused.
    ASSERT_EQ(system(("mkdir '" + Path("OrvKiteSensor_x") + "'").c_str()), 0);
    Write("OrvKiteSensor_x/y.inf", "[File]\nVersion=9.9\n");
    EXPECT_EQ(_OrvKiteSensOpenDescrFile(m_Dir.c_str(), "x/y"), -1);
    char buf[8];
    _OrvKiteSensGetLanguage(buf, sizeof buf);
    EXPECT_STREQ(buf, "enu");
}

TEST_F(SensStoreTest, MissingFileFailsWithItsPath)
{
    // A file whose name merely begins with the wanted one must not be taken for it. No enu file is
    // written either, so the fall-back has nothing to open.
    Write("OrvKiteSensor_fra.inf.bak", "");
    // The answer 1 means that nothing was opened, whereas -1 means that enu was opened in place of
    // the requested language.
    EXPECT_EQ(_OrvKiteSensOpenDescrFile(m_Dir.c_str(), "fra"), 1);
    // The record is copied before the next calls, because the getter on the closed store below
    // replaces it with its own failure.
    OrvKiteLastError_t e = LastError();
    EXPECT_EQ(int(e.LogType), 34);
    EXPECT_EQ(int(e.LocCode), 64401);
    EXPECT_EQ(int(e.Cause), 15);
    // 2 is the system's error number for a file that does not exist.
    EXPECT_EQ(int(e.OsError), 2);
    // The path is that of enu, the last file tried, and not that of the requested fra.
    EXPECT_EQ(std::string(e.FileName), m_Dir + "\\OrvKiteSensor_enu.inf");
    EXPECT_EQ(_OrvKiteSensGetFileName(nullptr, 0), -1) << "the store stays closed";
    EXPECT_EQ(LastLocCode(), 64410);
    EXPECT_EQ(_OrvKiteSensCloseDescrFile(), -1);
}

TEST_F(SensStoreTest, NullFolderFails)
{
    // A null folder is told apart from a missing file by its own location code, 64403 in place of
    // 64401. The close below answers -1, which shows that the failed open left the store closed.
    EXPECT_EQ(_OrvKiteSensOpenDescrFile(nullptr, "enu"), 1);
    OrvKiteLastError_t e = LastError();
    EXPECT_EQ(int(e.LocCode), 64403);
    EXPECT_EQ(int(e.LogType), 50);
    EXPECT_EQ(int(e.Cause), 1);
    EXPECT_EQ(_OrvKiteSensCloseDescrFile(), -1);
}

TEST_F(SensStoreTest, SecondOpenIsRefusedAndSecondCloseRecordsNothing)
{
    OpenDescription(InternalDescription());
    // The second file carries version 9.1 so that the major number read later tells the two files
    // apart: 2 comes from the first, 9 would come from this one.
    Write("OrvKiteSensor_fra.inf", "[File]\nVersion=9.1\nDate=2020/1/1\n");
    EXPECT_EQ(_OrvKiteSensOpenDescrFile(m_Dir.c_str(), "fra"), 1);
    OrvKiteLastError_t e = LastError();
    EXPECT_EQ(int(e.LocCode), 64400);
    EXPECT_EQ(int(e.Cause), 1);
    // The failure names the file that is already open, not the one the caller tried to open.
    EXPECT_EQ(std::string(e.FileName), m_Dir + "\\OrvKiteSensor_enu.inf");
    int16_t major = 0, minor = 0;
    int32_t date = 0;
    EXPECT_EQ(_OrvKiteSensGetFileVersion(&major, &minor, &date), 0) << "the first file stays open";
    EXPECT_EQ(major, 2);
    EXPECT_EQ(_OrvKiteSensCloseDescrFile(), 0);
    // Closing a closed store answers -1 but leaves the record alone. It must still hold the
    // refused open, byte for byte, which the comparison with `e` checks.
    EXPECT_EQ(_OrvKiteSensCloseDescrFile(), -1);
    OrvKiteLastError_t again = LastError();
    EXPECT_EQ(memcmp(&e, &again, sizeof e), 0);
}

TEST_F(SensStoreTest, FileVersionAndDate)
{
    OpenDescription(InternalDescription());
    // The variables start at -1, a value the description does not give, so each check also proves
    // that the call wrote its output.
    int16_t major = -1, minor = -1;
    int32_t date = -1;
    EXPECT_EQ(_OrvKiteSensGetFileVersion(&major, &minor, &date), 0);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 5);
    EXPECT_EQ(date, 1268611200); // 2010-03-15 00:00 UTC
}

TEST_F(SensStoreTest, FileVersionWarnings)
{
    // An answer of -1 is a warning here: whatever could be read is still delivered. A bad version
    // leaves major at 0 and the date is still decoded, and a missing date gives 0 beside a valid
    // version. A missing version raises no warning at all. `loc` 0 stands for a case without a
    // warning. The latest day that fits is 2038/1/19: its midnight is 2147472000, which is 11647
    // seconds below the 32-bit limit of 2147483647.
    struct Case {
        const char* text;
        int result;
        uint16_t loc;
        int16_t major;
        int32_t date;
    } cases[] = {
        {"[File]\nVersion=3.1\n", -1, 64406, 3, 0},
        {"[File]\nVersion=abc\nDate=2010/3/15\n", -1, 64404, 0, 1268611200},
        {"[File]\nDate=10/3/15\n", 0, 0, 0, 1268611200},
        {"[File]\nVersion=a.b\nDate=2010/3/15\n", -1, 64404, 0, 1268611200},
        {"[File]\nVersion=1.x\nDate=2010/3/15\n", -1, 64404, 0, 1268611200},
        // Dates that a signed 32-bit count cannot hold read as -1, no warning.
        {"[File]\nVersion=4.0\nDate=2040/1/1\n", 0, 0, 4, -1},
        {"[File]\nVersion=4.0\nDate=1969/12/31\n", 0, 0, 4, -1},
        {"[File]\nVersion=4.0\nDate=2038/1/19\n", 0, 0, 4, 2147472000},
        {"[File]\nVersion=4.0\nDate=0/0/0\n", -1, 64406, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        OpenDescription(c.text);
        int16_t major = -1, minor = -1;
        int32_t date = -1;
        EXPECT_EQ(_OrvKiteSensGetFileVersion(&major, &minor, &date), c.result);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(date, c.date);
        // For cases without a warning the record may still hold the failure of an earlier round,
        // so it is not looked at.
        if (c.loc) {
            OrvKiteLastError_t e = LastError();
            EXPECT_EQ(int(e.LocCode), c.loc);
            EXPECT_EQ(int(e.LogType), 33);
            EXPECT_EQ(int(e.Cause), 23);
        }
        _OrvKiteSensCloseDescrFile();
    }
    int16_t major, minor;
    int32_t date;
    // With no file open the answer is 1 and not the -1 of a warning, so a caller can tell that no
    // value was read at all.
    EXPECT_EQ(_OrvKiteSensGetFileVersion(&major, &minor, &date), 1);
    EXPECT_EQ(LastLocCode(), 64408);
}

TEST_F(SensStoreTest, BufferRuleOfTheTextGetters)
{
    OpenDescription(InternalDescription());
    // The buffer is refilled with 'x' before each call, so a NUL in the first byte must come from
    // the getter under test.
    char buf[16];
    // A one-byte buffer still receives its terminating NUL.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(_OrvKiteSensGetLanguage(buf, 1), 0);
    EXPECT_EQ(buf[0], '\0');
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(_OrvKiteSensGetFileName(buf, 1), 0);
    EXPECT_EQ(buf[0], '\0');
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(_OrvKiteSensGetSensorLabel(100, buf, 1), 0);
    EXPECT_EQ(buf[0], '\0');
    // Cut to len - 1 characters.
    EXPECT_EQ(_OrvKiteSensGetSensorLabel(100, buf, 4), 3);
    // The label "Voltage" needs 8 bytes. With 4 the caller gets three characters and the NUL, and
    // the answer is the number of characters copied, not the full length.
    EXPECT_STREQ(buf, "Vol");
    // A null buffer gives the full length, 7. This is how a caller can find out that a label was
    // cut.
    EXPECT_EQ(_OrvKiteSensGetSensorLabel(100, nullptr, 0), 7);
    // No room at all: -1 and nothing recorded.
    OrvKiteLastError_t before = {}, after = {};
    int pending = _OrvKiteSensGetLastError(&before);
    memset(buf, 'x', sizeof buf);
    // Length 0 with a real buffer is not a question for the size, unlike null with 0. It fails,
    // and the buffer must stay untouched because not even a NUL fits.
    EXPECT_EQ(_OrvKiteSensGetLanguage(buf, 0), -1);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(_OrvKiteSensGetLastError(&after), pending);
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
}

TEST_F(SensStoreTest, LabelAndDefaultName)
{
    OpenDescription(InternalDescription());
    char buf[40];
    EXPECT_EQ(_OrvKiteSensGetSensorLabel(100, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "Voltage");
    EXPECT_EQ(_OrvKiteSensGetSensorDefaultName(100, buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "U direct");
    memset(buf, 'x', sizeof buf);
    // A sensor without a default name is no failure: the answer is 0 and the text is empty. An
    // unknown sensor, such as 999 below, answers -1 and is recorded.
    EXPECT_EQ(_OrvKiteSensGetSensorDefaultName(101, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(_OrvKiteSensGetSensorLabel(999, buf, sizeof buf), -1);
    EXPECT_EQ(LastLocCode(), 64420);
}

TEST_F(SensStoreTest, TranslationLanguages)
{
    OpenDescription(InternalDescription());
    char buf[32];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(_OrvKiteSensGetTranslationLanguages(buf, sizeof buf), 3);
    // The languages stand one after the other, each with its own NUL, so three of them take 3 * 4
    // = 12 bytes. The comparison uses memcmp because a string comparison would end at the first
    // NUL.
    EXPECT_EQ(memcmp(buf, "enu\0fra\0deu\0", 12), 0);
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(_OrvKiteSensGetTranslationLanguages(buf, 9), 3) << "languages that do not fit are skipped";
    // "enu" and "fra" take 8 of the 9 bytes, and the ninth keeps its 'x'. The answer is still 3,
    // so it counts the languages in the file and does not tell how many were copied.
    EXPECT_EQ(memcmp(buf, "enu\0fra\0x", 9), 0);
    EXPECT_EQ(_OrvKiteSensGetTranslationLanguages(nullptr, 0), 3);
    _OrvKiteSensCloseDescrFile();
    // The quote around fra is never closed. The whole list is then refused, although its first
    // item is well formed.
    OpenDescription("[Translation]\nLanguages=\"enu\",\"fra\n");
    EXPECT_EQ(_OrvKiteSensGetTranslationLanguages(buf, sizeof buf), -1);
    EXPECT_EQ(LastLocCode(), 64412);
}

TEST_F(SensStoreTest, SensorInformation)
{
    OpenDescription(InternalDescription());
    OrvKiteSensInfo_t info;
    // The fill pattern shows that fields expected to be 0 are really written.
    memset(&info, 0xAB, sizeof info);
    // A null record asks for the size, which is also the answer of a successful call.
    EXPECT_EQ(_OrvKiteSensGetSensorInfo(100, nullptr), 364);
    ASSERT_EQ(_OrvKiteSensGetSensorInfo(100, &info), 364);
    EXPECT_EQ(info.Digital, 0);
    EXPECT_EQ(info.Valid, 1);
    EXPECT_EQ(int(info.SensorType), 100);
    EXPECT_EQ(int(info.SignalType), 1);
    EXPECT_EQ(int(info.AcDc), 1);
    EXPECT_EQ(int(info.Phase), 1);
    // Two numbers share this 32-bit field: 4 in the low half and 1 in the high half, together
    // 65540. `Circuit` is packed in the same way with 2 and 9.
    EXPECT_EQ(uint32_t(info.NumQuantities), 4u | (1u << 16));
    EXPECT_EQ(uint32_t(info.Circuit), 2u | (9u << 16));
    EXPECT_STREQ(info.Unit.szText, "V");
    EXPECT_EQ(info.Unit.byChannel, 0);
    EXPECT_STREQ(info.Gain, "2");
    EXPECT_STREQ(info.Offset, "0");
    EXPECT_STREQ(info.Nominal, "1");
    EXPECT_STREQ(info.Exponent, "0");

    // The record still holds the values of sensor 100, so a gain of "1" here also shows that the
    // earlier "2" was overwritten.
    ASSERT_EQ(_OrvKiteSensGetSensorInfo(400, &info), 364);
    EXPECT_EQ(info.Digital, 1);
    EXPECT_EQ(int(info.SignalType), 2);
    EXPECT_EQ(int(info.AcDc), 2);
    // The low byte holds 5 and the high byte 2, together 517.
    EXPECT_EQ(int(info.Phase), 5 + 2 * 256);
    EXPECT_EQ(uint32_t(info.Circuit), 1u);
    EXPECT_EQ(uint32_t(info.NumQuantities), 1u | (1u << 16));
    EXPECT_STREQ(info.Gain, "1");
    EXPECT_STREQ(info.Exponent, "0");
}

TEST_F(SensStoreTest, SensorInformationStopsAtTheFirstBadKey)
{
    // The keys are decoded in a fixed order and the first bad one ends the call. The channel
    // number 300 is refused, so SignalType is already stored, Phase is set to 0 and Circuit is
    // never reached.
    OpenDescription("[Sensor5]\nSignalType=voltage,ac\nPhase=phasechannel300\nCircuit=none\n");
    OrvKiteSensInfo_t info;
    memset(&info, 0xAB, sizeof info);
    // After -1 the record is partly filled: some fields are decoded and others still hold what the
    // caller had there. A caller must not use it as a whole.
    EXPECT_EQ(_OrvKiteSensGetSensorInfo(5, &info), -1);
    OrvKiteLastError_t e = LastError();
    EXPECT_EQ(int(e.LocCode), 64424);
    EXPECT_EQ(int(e.LogType), 34);
    EXPECT_EQ(int(info.SignalType), 1);
    EXPECT_EQ(int(info.Phase), 0);
    EXPECT_EQ(uint32_t(info.Circuit), 0xABABABABu) << "later fields keep the caller's bytes";
    _OrvKiteSensCloseDescrFile();
    EXPECT_EQ(_OrvKiteSensGetSensorInfo(5, &info), -1);
    EXPECT_EQ(LastLocCode(), 64428);
    // The size question needs no open file, so it works on the closed store and does not depend on
    // the sensor number.
    EXPECT_EQ(_OrvKiteSensGetSensorInfo(5, nullptr), 364);
}

TEST_F(SensStoreTest, DspLoads)
{
    OpenDescription(InternalDescription());
    OrvKiteSensDspLoad_t load;
    memset(&load, 0xAB, sizeof load);
    ASSERT_EQ(_OrvKiteSensGetDspLoad(100, &load), 160);
    EXPECT_EQ(float(load.Load10k.Load), 5.0f);
    EXPECT_EQ(float(load.Load10k.Ninth), 9.0f);
    EXPECT_EQ(float(load.Load10k.Loads[7]), 8.0f);
    // The two rates take their load from different places in the nine numbers: the fifth for 10k
    // and the sixth for 12k. `Loads` keeps the first eight and `Ninth` the last.
    EXPECT_EQ(float(load.Load12k.Load), 16.0f) << "the sixth number for the second rate";
    EXPECT_EQ(float(load.Load12k.Ninth), 19.0f);
    // The 10ka and 12ka keys are optional. When they are absent, their blocks are cleared and do
    // not keep the caller's bytes.
    const OrvKiteSensDspLoadBlock_t zero = {};
    EXPECT_EQ(memcmp(&load.Load10ka, &zero, sizeof zero), 0);
    EXPECT_EQ(memcmp(&load.Load12ka, &zero, sizeof zero), 0);
    EXPECT_EQ(_OrvKiteSensGetDspLoad(700, &load), -1) << "DspLoad10k and DspLoad12k are required";
    EXPECT_EQ(LastLocCode(), 64430);
    // The size is answered even for sensor 700, whose loads cannot be read, because a null record
    // ends the call before any key is needed.
    EXPECT_EQ(_OrvKiteSensGetDspLoad(700, nullptr), 160);

    OrvKiteSensGlobalDspLoad_t global;
    // As with the other records, success is reported as the size, here 16 bytes.
    EXPECT_EQ(_OrvKiteSensGetGlobalDspLoad(&global), 16);
    EXPECT_EQ(float(global.In10k), 1.5f);
    EXPECT_EQ(float(global.Out10k), 2.0f);
    EXPECT_EQ(float(global.In12k), 0.5f);
    EXPECT_EQ(float(global.Out12k), 0.25f);
}

TEST_F(SensStoreTest, ChannelDescriptions)
{
    OpenDescription(InternalDescription());
    OrvKiteSensChannelDescr_t ch;
    memset(&ch, 0, sizeof ch);
    ASSERT_EQ(_OrvKiteSensGetChannelDescr(100, 1, &ch), 0);
    EXPECT_EQ(int(ch.wFlags), 17);
    EXPECT_EQ(ch.byChannel, 1);
    EXPECT_EQ(ch.byCircuit, 1);
    EXPECT_EQ(ch.byMode, 2);
    EXPECT_EQ(ch.byBusSet, 3);
    EXPECT_STREQ(ch.szName, "U1");
    // A null record asks whether the channel exists, without fetching anything. Unlike the sensor
    // calls this answers 0 and not a size.
    EXPECT_EQ(_OrvKiteSensGetChannelDescr(100, 2, nullptr), 0);
    EXPECT_EQ(_OrvKiteSensGetChannelDescr(100, 3, &ch), -1);
    EXPECT_EQ(LastLocCode(), 64434);

    OrvKiteSensChannelDescr_t chans[4];
    // With no buffer the answer is the number of channels that pass the filter, and the filter 0
    // lets both channels through.
    EXPECT_EQ(_OrvKiteSensGetMultChannelDescr(100, 0, nullptr, 0), 2);
    // The second argument selects by flag bits. A digital output has flags 34 = 32 + 2 and an
    // analog input 17 = 16 + 1, so 32 picks D1 and passes over U1.
    EXPECT_EQ(_OrvKiteSensGetMultChannelDescr(100, 32, chans, 4), 1);
    EXPECT_STREQ(chans[0].szName, "D1");
    EXPECT_EQ(_OrvKiteSensGetMultChannelDescr(100, 0, chans, 1), 1) << "stops at max";
    EXPECT_EQ(_OrvKiteSensGetMultChannelDescr(999, 0, chans, 4), -1);
    EXPECT_EQ(LastLocCode(), 64438);
}

TEST_F(SensStoreTest, ParameterDescriptions)
{
    OpenDescription(InternalDescription());
    // The first call counts, the second fetches. Here the count is 3 and max is set to 2 below, so
    // the third record shows what happens beyond the limit.
    EXPECT_EQ(_OrvKiteSensGetMultParamDescr(100, nullptr, 0), 3);
    std::vector<OrvKiteSensParamDescr_t> recs(3);
    memset(recs.data(), 0xAB, recs.size() * sizeof recs[0]);
    ASSERT_EQ(_OrvKiteSensGetMultParamDescr(100, recs.data(), 2), 2) << "limited to max";
    EXPECT_EQ(recs[0].byValueType, 1);
    EXPECT_EQ(recs[0].bySlot, 1);
    // The id comes from the parameter's keyword, whereas `bySlot` is the number written in the
    // key.
    EXPECT_EQ(recs[0].byParamId, 10);
    EXPECT_EQ(recs[0].byRunTime, 1);
    EXPECT_EQ(recs[0].byOptionalChannel, 2);
    EXPECT_STREQ(recs[0].szLabel, "Alarm");
    EXPECT_EQ(recs[1].byValueType, 2);
    EXPECT_EQ(recs[1].bySlot, 2);
    EXPECT_EQ(recs[1].byParamId, 30);
    EXPECT_EQ(recs[1].byFormat, 2);
    EXPECT_EQ(int32_t(recs[1].iDefault), 5);
    EXPECT_EQ(int32_t(recs[1].iMax), 100);
    EXPECT_EQ(recs[1].byMaxGiven, 1);
    EXPECT_EQ(recs[2].byValueType, 0xAB) << "only max records are cleared";
    _OrvKiteSensCloseDescrFile();

    // FormatIntParam3 has no IntParam3 before it, so there is no record it could change, and
    // reading fails.
    OpenDescription("[Sensor7]\nIntParam2=Hysteresis,\"H\"\nFormatIntParam3=Signed,1\n");
    EXPECT_EQ(_OrvKiteSensGetMultParamDescr(7, recs.data(), 3), -1);
    EXPECT_EQ(LastLocCode(), 64445);
    // Counting looks just at the base keys and finds IntParam2. A count that succeeds therefore
    // does not promise that the following read will.
    EXPECT_EQ(_OrvKiteSensGetMultParamDescr(7, nullptr, 0), 1) << "modifiers are skipped without records";
    EXPECT_EQ(_OrvKiteSensGetMultParamDescr(8, recs.data(), 3), -1);
    EXPECT_EQ(LastLocCode(), 64442);
}

// Values of a sensor section as the export records carry them: compiled
// equations, channel and parameter descriptions, DSP loads.
const char kDecodedValues[] =
    "[Sensor20]\n"
    "Label=\"Examples\"\n"
    "Scale=gainchannel3 * 2 + offsetchannel3,,,\"A\"\n"
    "DspLoad10k=1,2,3,4,5,6,7,8\n"
    "DspLoad12k=1,2,3,4,5,6,7,8,9\n"
    "DspLoad10ka=1,2,3,4,5,6,7,8,9\n"
    "Channel1=AnalogIn\n"
    "Channel2=PqReference,\"Ref\"\n"
    "Channel3=DigitalOut,\"Out\",signaloncircuit,automanu,,,busfast|bus2k,,optional\n"
    "Channel4=AnalogIn,\"V\",circuit,auto,typevoltage&!phasen,,busrms,typesensor300\n"
    "Channel5=AnalogIn,U1\n"
    "Channel6=AnalogIn,,,,typesensor10000\n"
    "Channel7=AnalogIn,,,,gainchannel1e2\n"
    "BoolParam3=Threshold,\"Alarm\",runtime,optionalchannel2\n"
    "FormatBoolParam3=CheckBox,1,invert\n"
    "AssocBoolParam3=enablefloatparam2\n"
    "IntParam4=Threshold_10,\"T10\",,PostTrgTim\n"
    "FormatIntParam4=Unsigned,,,100\n"
    "FloatParam5=Threshold_1,\"T1\"\n"
    "RangeFloatParam5=maxADC,minADC,maxADC\n"
    "FloatParam6=Threshold,\"T\"\n"
    "RangeFloatParam6=,,\n"
    "ScaleFloatParam6=gainchannel1,offsetchannel1,\"V\"\n"
    "DisplayFloatParam6=RMSVal|%Nominal\n"
    "[Sensor21]\n"
    "Scale=gainchannel100\n"
    "[Sensor22]\n"
    "Scale=2e3\n"
    "[Sensor23]\n"
    "FormatIntParam1=Signed\n"
    "IntParam1=Hysteresis,\"H\"\n";

// Compiled equations hold unprintable bytes, so they are compared as std::string. strnlen keeps
// the read inside the field even if it has no NUL; the default of 80 is the size of an equation
// field.
std::string Bytes(const char* field, size_t size = 80)
{
    return std::string(field, strnlen(field, size));
}

TEST_F(SensStoreTest, CompiledEquationsAsTheRecordsCarryThem)
{
    OpenDescription(kDecodedValues);
    OrvKiteSensInfo_t info;
    memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(_OrvKiteSensGetSensorInfo(20, &info), 364);
    // A channel reference becomes one letter and one byte with the channel number, so gainchannel3
    // is 'G' and 3. Numbers and operators stay as text and blanks are dropped, which gives 7 bytes
    // in all.
    EXPECT_EQ(Bytes(info.Gain), std::string("G\x03*2+O\x03"));
    // 7 bytes of equation and 73 zeros make up the whole field of 80, so none of the fill pattern
    // is left.
    EXPECT_EQ(std::string(info.Gain + 7, 73), std::string(73, '\0')) << "zero behind the terminator";
    // The Scale value leaves the items between the gain and the unit empty. They are filled with
    // neutral equations: "0" for the offset, "1" for the nominal value and "0" for the exponent.
    EXPECT_STREQ(info.Offset, "0");
    EXPECT_STREQ(info.Nominal, "1");
    EXPECT_STREQ(info.Exponent, "0");
    EXPECT_STREQ(info.Unit.szText, "A");
    // The compiled gain evaluates through the equation export.
    struct Channel3 {
        // The evaluator calls this once it meets a channel reference. Any channel other than 3 is
        // refused with a nonzero answer, so a wrongly compiled channel byte would make the
        // evaluation fail.
        static int32_t Answer(OrvKiteEquationRequest_t r, void* result, void*)
        {
            if (r.sIndex != 3)
                return 1;
            *static_cast<float*>(result) = r.byId == 1 ? 1.5f : 0.25f;
            return 0;
        }
    };
    float value = 0;
    EXPECT_EQ(_OrvKiteComputeEquation(info.Gain, &value, Channel3::Answer, nullptr), 0);
    // The request with `byId` 1 is for the gain, so the sum is 1.5 * 2 + 0.25 = 3.25. With the two
    // answers swapped it would be 2.0. These values are exact in binary, which allows a plain
    // comparison.
    EXPECT_EQ(value, 3.25f);

    // A channel number out of range, and an exponent written with "e".
    for (int16_t type : {21, 22}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(_OrvKiteSensGetSensorInfo(type, &info), -1);
        OrvKiteLastError_t e = LastError();
        EXPECT_EQ(int(e.LocCode), 64425);
        EXPECT_EQ(int(e.LogType), 34);
        EXPECT_EQ(int(e.Cause), 23);
    }
}

TEST_F(SensStoreTest, ChannelDescriptionsAsBytes)
{
    OpenDescription(kDecodedValues);
    // An absent condition becomes "1" and an absent exclusion "0", so both let the channel pass.
    // Bus sets are bit sums: busfast 1 and bus2k 4 make 5. A fixed value is stored as 256 minus
    // its number, so voltage (1) is 0xFF and phase N (4) is 0xFC. A sensor type takes two bytes of
    // seven bits each, low part first and with the top bit set: 300 = 2 * 128 + 44 gives 0xAC
    // 0x82.
    struct Case {
        uint16_t channel;
        int flags, kind, circuit, mode, bus, optional;
        const char* name;
        std::string condition, condition2, exclusion;
    } cases[] = {
        {1, 17, 1, 0, 0, 0, 0, "", "1", "1", "0"},
        {2, 17, 10, 0, 0, 0, 0, "Ref", "1", "1", "0"},
        {3, 34, 4, 2, 1, 5, 1, "Out", "1", "1", "0"},
        {4, 17, 1, 1, 2, 2, 0, "V", "T\xff&!P\xfc", "1", "t\xac\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        OrvKiteSensChannelDescr_t rec;
        memset(&rec, 0xAB, sizeof rec);
        ASSERT_EQ(_OrvKiteSensGetChannelDescr(20, c.channel, &rec), 0);
        EXPECT_EQ(int(rec.wFlags), c.flags);
        EXPECT_EQ(rec.byChannel, c.channel);
        EXPECT_EQ(rec.byKind, c.kind);
        EXPECT_EQ(rec.byCircuit, c.circuit);
        EXPECT_EQ(rec.byMode, c.mode);
        EXPECT_EQ(rec.byBusSet, c.bus);
        EXPECT_EQ(rec.byOptional, c.optional);
        // All 40 bytes are compared, so the name must be padded with zeros up to the end and not
        // just terminated.
        EXPECT_EQ(std::string(rec.szName, 40), c.name + std::string(40 - strlen(c.name), '\0'));
        EXPECT_EQ(rec.byNameEnd, 0);
        EXPECT_EQ(rec.byUnused, 0xAB) << "byte 49 is not written";
        EXPECT_EQ(Bytes(rec.szCondition), c.condition);
        EXPECT_EQ(Bytes(rec.szCondition2), c.condition2);
        EXPECT_EQ(Bytes(rec.szExclusion), c.exclusion);
    }
    // An unquoted name, a sensor type beyond 9999, an exponent in an equation.
    for (uint16_t channel : {5, 6, 7}) {
        SCOPED_TRACE(channel);
        OrvKiteSensChannelDescr_t rec;
        memset(&rec, 0xAB, sizeof rec);
        // A channel that exists but cannot be decoded answers 1, whereas a missing one answers -1.
        // The type 10000 would still fit into two groups of seven bits, so its refusal is a range
        // rule and not a matter of storage.
        EXPECT_EQ(_OrvKiteSensGetChannelDescr(20, channel, &rec), 1);
        EXPECT_EQ(LastLocCode(), 64435);
        // Unlike the sensor information, which keeps what was decoded before the fault, a channel
        // record is written just when the whole value is good.
        EXPECT_EQ(rec.wFlags, 0xABAB) << "the record is left alone";
    }
}

TEST_F(SensStoreTest, ParameterDescriptionsAsBytes)
{
    OpenDescription(kDecodedValues);
    std::vector<OrvKiteSensParamDescr_t> recs(4);
    ASSERT_EQ(_OrvKiteSensGetMultParamDescr(20, recs.data(), 4), 4);
    const OrvKiteSensParamDescr_t& b = recs[0];
    // The bytes are value type, slot, parameter id, run time, a zero and the optional channel. The
    // explicit length 6 is needed because the literal contains a NUL, at which a plain conversion
    // would stop.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b), 6), std::string("\x01\x03\x0a\x01\x00\x02", 6));
    EXPECT_STREQ(b.szLabel, "Alarm");
    EXPECT_EQ(b.byFormat, 6) << "CheckBox with invert";
    EXPECT_EQ(int32_t(b.iDefault), 1);
    EXPECT_EQ(b.byDefaultGiven, 1);
    // enablefloatparam2 is split into a kind and the slot of the other parameter. Both happen to
    // be 2 here.
    EXPECT_EQ(b.byAssocKind, 2);
    EXPECT_EQ(b.byAssocSlot, 2);

    const OrvKiteSensParamDescr_t& i = recs[1];
    EXPECT_EQ(i.byValueType, 2);
    EXPECT_EQ(i.bySlot, 4);
    // Threshold_10 has id 22 and Threshold_1, below, has 13, while plain Threshold is 10.
    EXPECT_EQ(i.byParamId, 22);
    EXPECT_EQ(i.byTrigger, 8);
    EXPECT_EQ(i.byFormat, 3);
    EXPECT_EQ(int32_t(i.iDefault), 0);
    EXPECT_EQ(int32_t(i.iMin), 0);
    EXPECT_EQ(int32_t(i.iMax), 100);
    // Default and minimum are left empty and read as 0. The given flags are what tells such a 0
    // from one that stands in the file.
    EXPECT_EQ(i.byDefaultGiven + i.byMinGiven, 0);
    EXPECT_EQ(i.byMaxGiven, 1);
    EXPECT_EQ(Bytes(i.szGain), "1");
    EXPECT_EQ(Bytes(i.szOffset), "0");
    EXPECT_EQ(Bytes(i.szExponent), "0");

    const OrvKiteSensParamDescr_t& f = recs[2];
    EXPECT_EQ(f.byParamId, 13);
    EXPECT_EQ(f.byFormat, 4);
    // The words maxADC and minADC stand for 32766 and -32766. The order in the range key is
    // default, minimum, maximum.
    EXPECT_EQ(float(f.fDefault), 32766.0f);
    EXPECT_EQ(float(f.fMin), -32766.0f);
    EXPECT_EQ(float(f.fMax), 32766.0f);
    EXPECT_EQ(f.byDefaultGiven + f.byMinGiven + f.byMaxGiven, 3);

    const OrvKiteSensParamDescr_t& g = recs[3];
    EXPECT_EQ(g.byParamId, 10);
    EXPECT_EQ(float(g.fDefault), 0.0f);
    // The bound is the most negative float and not the smallest positive one, which would shut out
    // zero.
    EXPECT_EQ(float(g.fMin), -3.40282347e+38f) << "an absent minimum lets zero and negatives in";
    EXPECT_EQ(float(g.fMax), 3.40282347e+38f);
    EXPECT_EQ(g.byDefaultGiven + g.byMinGiven + g.byMaxGiven, 0);
    EXPECT_EQ(Bytes(g.szGain), "G\x01");
    EXPECT_EQ(Bytes(g.szOffset), "O\x01");
    EXPECT_STREQ(g.Unit.szText, "V");
    // The two display names are collected as bits: 2 for RMSVal and 32 for %Nominal make 34. The
    // second field keeps the bit of the name written first.
    EXPECT_EQ(int(g.wDisplaySet), 34);
    EXPECT_EQ(int(g.wDisplayFirst), 2);

    // A modifier key with no base key before it.
    EXPECT_EQ(_OrvKiteSensGetMultParamDescr(23, recs.data(), 4), -1);
    // Section 23 does have IntParam1, but behind its format key. Keys are taken in the order of
    // the file, so a modifier must follow its base key.
    OrvKiteLastError_t e = LastError();
    EXPECT_EQ(int(e.LocCode), 64445);
    EXPECT_EQ(int(e.LogType), 50);
    EXPECT_EQ(int(e.Cause), 23);
}

TEST_F(SensStoreTest, DspLoadsFromNineAndFromEightNumbers)
{
    OpenDescription(kDecodedValues);
    OrvKiteSensDspLoad_t load;
    memset(&load, 0xAB, sizeof load);
    // The call as a whole fails, yet it reads on through the remaining keys, so the good blocks
    // are filled and the bad one is zero.
    EXPECT_EQ(_OrvKiteSensGetDspLoad(20, &load), -1);
    OrvKiteLastError_t e = LastError();
    EXPECT_EQ(int(e.LocCode), 64429) << "eight numbers for DspLoad10k";
    EXPECT_EQ(int(e.LogType), 34);
    const OrvKiteSensDspLoadBlock_t zero = {};
    EXPECT_EQ(memcmp(&load.Load10k, &zero, sizeof zero), 0) << "every accessor answers 0";
    EXPECT_EQ(float(load.Load12k.Load), 6.0f) << "the later keys are still read";
    EXPECT_EQ(float(load.Load12k.Ninth), 9.0f);
    EXPECT_EQ(float(load.Load10ka.Load), 5.0f) << "the fifth number for DspLoad10ka";
    // The eight entries are the first eight numbers in order; the ninth has its own field.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(float(load.Load10ka.Loads[k]), float(k + 1));
    EXPECT_EQ(memcmp(&load.Load12ka, &zero, sizeof zero), 0);
}

TEST_F(SensStoreTest, SensorMode)
{
    OpenDescription(InternalDescription());
    EXPECT_EQ(_OrvKiteSensGetSensorMode(100), 4);
    EXPECT_EQ(_OrvKiteSensGetSensorMode(101), 3);
    // 0 is a regular answer for an open store. A closed store also answers 0, so the error record
    // is what tells the two apart.
    EXPECT_EQ(_OrvKiteSensGetSensorMode(400), 0);
    _OrvKiteSensCloseDescrFile();
    EXPECT_EQ(_OrvKiteSensGetSensorMode(100), 0);
    EXPECT_EQ(LastLocCode(), 64456);
}

// The recorder's other channels, reached through the caller's user value.
struct TRecorderChannels {
    // This is the answer for channel 2. The test changes it between calls to see the same
    // condition succeed and fail.
    OrvKiteSensChannelProps_t channel2;
    // Refused questions are counted too, since the counter is raised before the channel is
    // checked.
    int asked = 0;
};

// A nonzero answer means that the channel cannot be described, and `out` is then left unwritten.
int DescribeOtherChannel(int channel, OrvKiteSensChannelProps_t* out, uintptr_t user)
{
    auto* recorder = reinterpret_cast<TRecorderChannels*>(user);
    ++recorder->asked;
    if (channel != 2)
        return 1;
    *out = recorder->channel2;
    return 0;
}

TEST_F(SensStoreTest, ChannelMatch)
{
    OpenDescription("[Sensor9]\n"
                    "Channel1=AnalogIn,\"A\",,,typevoltage&!phasen,,busfast\n"
                    "Channel2=DigitalIn,\"D\",,,0,,busfast\n"
                    "Channel3=AnalogIn,\"B\",,,typechannel2,,busfast,phasechannel2\n"
                    "Channel4=AnalogIn,\"C\",,,1,,busvirtual\n"
                    "Channel5=AnalogIn,\"E\",,,typechannel7,,busfast\n");
    OrvKiteSensChannelDescr_t a, d, b, c, e;
    ASSERT_EQ(_OrvKiteSensGetChannelDescr(9, 1, &a), 0);
    ASSERT_EQ(_OrvKiteSensGetChannelDescr(9, 2, &d), 0);
    ASSERT_EQ(_OrvKiteSensGetChannelDescr(9, 3, &b), 0);
    ASSERT_EQ(_OrvKiteSensGetChannelDescr(9, 4, &c), 0);
    ASSERT_EQ(_OrvKiteSensGetChannelDescr(9, 5, &e), 0);
    // The values that matter below are the first (digital), the second (on a sensor), the fourth
    // (signal type, 1 voltage and 2 current) and the eighth (phase: 1, 2 and 4 for R, S and N).
    OrvKiteSensChannelProps_t voltageR = {0, 0, 0, 1, 0, 1, 0, 1, 0};
    OrvKiteSensChannelProps_t voltageN = {0, 0, 0, 1, 0, 1, 0, 4, 0};
    OrvKiteSensChannelProps_t current = {0, 0, 0, 2, 0, 1, 0, 1, 0};
    OrvKiteSensChannelProps_t digital = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    OrvKiteSensChannelProps_t voltageS = {0, 0, 0, 1, 0, 1, 0, 2, 0};
    OrvKiteSensChannelProps_t onSensor = {0, 1, 5, 1, 0, 1, 0, 1, 0};
    EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&a, &voltageR, nullptr, 0), 1);
    // The condition asks for a voltage that is not on phase N. This channel has the right type and
    // fails on the phase; `current` below fails on the type.
    EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&a, &voltageN, nullptr, 0), 0);
    EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&a, &current, nullptr, 0), 0);
    EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&a, &digital, nullptr, 0), 0);
    EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&d, &digital, nullptr, 0), 1) << "conditions not looked at";
    // The kind is compared first: an analog channel does not fit a digital input, just as the
    // digital one above did not fit the analog input.
    EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&d, &voltageR, nullptr, 0), 0);
    // Channel 2's properties come from the caller; the exclusion names its phase.
    // The user value carries a whole pointer to the caller's own data.
    TRecorderChannels recorder;
    recorder.channel2 = voltageS;
    const uintptr_t user = reinterpret_cast<uintptr_t>(&recorder);
    // Channel 2 is a voltage on phase S. The candidate has the same type, so the condition holds,
    // and its phase R differs from S, so the exclusion does not apply.
    EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&b, &voltageR, DescribeOtherChannel, user), 1);
    // The count is checked before the next calls, which raise it further.
    EXPECT_EQ(recorder.asked, 2) << "typechannel2, then phasechannel2";
    // Now the candidate is on phase S like channel 2, so the exclusion applies although the
    // condition holds.
    EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&b, &voltageS, DescribeOtherChannel, user), 0);
    // Without a callback the reference to channel 2 cannot be resolved, and the channel does not
    // match.
    EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&b, &voltageR, nullptr, 0), 0);
    recorder.channel2 = digital;
    EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&b, &voltageR, DescribeOtherChannel, user), 0)
        << "typechannel2 names a digital channel";
    // A callback that cannot describe the channel fails the condition (64501).
    EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&e, &voltageR, DescribeOtherChannel, user), 0);
    EXPECT_EQ(LastLocCode(), 64501);
    // Bus set: 7 for a channel without sensor, 8 for one on a sensor.
    EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&c, &voltageR, nullptr, 0), 0);
    // The channel allows busvirtual, bit 8. The bus sets must share a bit: 7 & 8 is 0 for the
    // channel without sensor above, while 8 & 8 is not 0 here.
    EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&c, &onSensor, nullptr, 0), 1);
    // Type and phase would fit, but busfast is bit 1 and a channel on a sensor offers 8, so there
    // is no common bus.
    EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&a, &onSensor, nullptr, 0), 0);
}

} // namespace

namespace {

// A range key with an empty value states a float range without limits; the
// section's listing leaves such a key out, the parameter still gets it.
TEST_F(SensStoreTest, EmptyRangeIsTheWholeFloatRange)
{
    // Three forms are set side by side: an empty range key, a key whose name differs in letter
    // case, and a range with all three numbers.
    OpenDescription("[Sensor30]\n"
                    "FloatParam1=Threshold,\"T\"\n"
                    "RangeFloatParam1=\n"
                    "FloatParam2=Hysteresis,\"H\"\n"
                    "rangefloatparam2=\n"
                    "FloatParam3=Tmax,\"M\"\n"
                    "RangeFloatParam3=1,0,5\n");
    std::vector<OrvKiteSensParamDescr_t> recs(3);
    ASSERT_EQ(_OrvKiteSensGetMultParamDescr(30, recs.data(), 3), 3);
    const OrvKiteSensParamDescr_t& open = recs[0];
    EXPECT_EQ(float(open.fDefault), 0.0f);
    EXPECT_EQ(float(open.fMin), -3.40282347e+38f);
    EXPECT_EQ(float(open.fMax), 3.40282347e+38f);
    // The limits come from the empty key and not from the file, so none of them is marked as
    // given.
    EXPECT_EQ(open.byDefaultGiven + open.byMinGiven + open.byMaxGiven, 0);
    // A key that is no range key (its name in other letters) changes nothing.
    EXPECT_EQ(float(recs[1].fMin), 0.0f);
    // Without a recognised range key the limits stay 0. An empty range key and a missing one are
    // thus two different things: the first opens the whole float range, the second does not.
    EXPECT_EQ(float(recs[1].fMax), 0.0f);
    EXPECT_EQ(float(recs[2].fDefault), 1.0f);
    // The numbers 1,0,5 are default, minimum and maximum, so the maximum is the last one.
    EXPECT_EQ(float(recs[2].fMax), 5.0f);
    EXPECT_EQ(recs[2].byDefaultGiven + recs[2].byMinGiven + recs[2].byMaxGiven, 3);
}

} // namespace
