// Integrity check and release maker through the C exports; the FileID is
// re-computed by the independent tool tools/gaugebook_fileid.py.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "SensFixture.h"
#include "platform/win32/HandOver.h"

namespace {

// Exercises the making of release files and the check of the FileID that seals them. A test writes
// a description, opens it, asks for a release and then reads the folder directly, comparing the
// FileID found by the library with the one the Python tool computes. The store keeps its state
// between calls, so where a test changes the file itself, it reopens the store before checking.
// The helpers cut the FileID out of a file, list the folder so that leftovers show, and reopen the
// store. Failure cases expect the source description to be unchanged.
class SensReleaseTest : public SensFixture {
protected:
    std::string FileIdOf(const std::string& name) const
    {
        std::string text = Read(name);
        // The leading line feed makes sure that the key stands at the start of a line. The pattern
        // has 8 characters, so the value begins at at + 8.
        size_t at = text.find("\nFileID=");
        if (at == std::string::npos)
            return "";
        // If no line feed follows, find returns npos and the length becomes huge; substr then
        // stops at the end of the text.
        return text.substr(at + 8, text.find('\n', at + 8) - at - 8);
    }
    std::set<std::string> Files() const
    {
        std::set<std::string> names;
        DIR* d = opendir(m_Dir.c_str());
        // Other names with a leading dot are kept, so a hidden leftover also breaks the comparison
        // of the folder's contents.
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")))
                names.insert(e->d_name);
        closedir(d);
        return names;
    }
    static bool IsLowerHex4(const std::string& id)
    {
        // The size test is needed because an empty string has no wrong character either.
        return id.size() == 4 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
    }
    int Reopen(const char* lang = "enu")
    {
        _OrvKiteSensCloseDescrFile();
        return _OrvKiteSensOpenDescrFile(m_Dir.c_str(), lang);
    }
};

TEST_F(SensReleaseTest, ReleaseDropsTestSensorsAndInternalSectionsAndSealsTheFile)
{
    OpenDescription(InternalDescription());
    EXPECT_EQ(_OrvKiteSensIsDebugInternalVersion(), 1);
    // The check has three results: 0 for a matching FileID, 1 for a fault and -1 for an internal
    // file that is not sealed yet.
    EXPECT_EQ(_OrvKiteSensCheckFile(), -1) << "internal file without FileID";
    OrvKiteSensReleaseInfo_t info;
    // Filled with 0xAB so that a field the export leaves unset cannot pass for a correct 0, which
    // is what Untranslated and Errors must hold.
    memset(&info, 0xAB, sizeof info);
    // A null language releases the open file in place. The first 1 asks for test sensors to be
    // dropped, the second for a report.
    ASSERT_EQ(_OrvKiteSensMakeReleaseFile(nullptr, 1, 1, &info), 0);
    EXPECT_EQ(info.SourceSensors, 6u);
    // Sensors 101 and 450 have the attribute test and go, so 6 - 2 = 4 remain.
    EXPECT_EQ(info.ReleaseSensors, 4u);
    EXPECT_EQ(info.Untranslated, 0u);
    EXPECT_EQ(info.Errors, 0u);
    EXPECT_STREQ(info.ReleaseFile, "OrvKiteSensor_enu.inf");
    EXPECT_STREQ(info.ReportFile, "ConvertSensorInfo_enu.txt");

    std::string text = Read("OrvKiteSensor_enu.inf");
    for (const char* gone : {"[Debug]", "[Translation]", "[Sensor101]", "[Sensor450]", "Harl R&D"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    for (const char* kept : {"[File]", "[Sensor100]", "[Sensor400]", "[Sensor700]", "[Check]"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    std::string id = FileIdOf("OrvKiteSensor_enu.inf");
    EXPECT_TRUE(IsLowerHex4(id)) << id;
    EXPECT_EQ(PythonFileId("OrvKiteSensor_enu.inf"), id);

    EXPECT_EQ(_OrvKiteSensCheckFile(), 0) << "the open store reads the released file";
    // The internal mark stood in [Debug], which the release has removed.
    EXPECT_EQ(_OrvKiteSensIsDebugInternalVersion(), 0);
    ASSERT_EQ(Reopen(), 0);
    EXPECT_EQ(_OrvKiteSensCheckFile(), 0);
    // The file is no longer internal, so a second release is refused with -1, unlike the 1 that a
    // failed release returns.
    EXPECT_EQ(_OrvKiteSensMakeReleaseFile(nullptr, 1, 0, nullptr), -1);
    OrvKiteLastError_t e = LastError();
    EXPECT_EQ(int(e.LocCode), 64201);
    EXPECT_EQ(int(e.LogType), 33);
    EXPECT_EQ(int(e.Cause), 6);
    EXPECT_EQ(Read("OrvKiteSensor_enu.inf"), text) << "a release file is left alone";

    std::string report = Read("ConvertSensorInfo_enu.txt");
    for (const char* line : {"Conversion of file \"OrvKiteSensor_enu.inf\"\nFile converted ",
                             "\nGaugebook DLL version: 1.2.4\n\nNo translation done\n\n",
                             "\nNo error detected\n6 sensors in source file\n"
                             "4 sensors in destination file\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line;
    EXPECT_EQ(Files(), std::set<std::string>({"OrvKiteSensor_enu.inf", "ConvertSensorInfo_enu.txt"}))
        << "no working copy is left behind";
}

TEST_F(SensReleaseTest, ReleaseWithoutDroppingKeepsEverySensor)
{
    OpenDescription(InternalDescription());
    OrvKiteSensReleaseInfo_t info;
    // Naming the open file's own language has the same effect as null: the file is released in
    // place.
    ASSERT_EQ(_OrvKiteSensMakeReleaseFile("enu", 0, 0, &info), 0);
    EXPECT_EQ(info.SourceSensors, 6u);
    EXPECT_EQ(info.ReleaseSensors, 6u);
    EXPECT_STREQ(info.ReportFile, "");
    EXPECT_NE(Read("OrvKiteSensor_enu.inf").find("[Sensor101]"), std::string::npos);
    EXPECT_FALSE(Exists("ConvertSensorInfo_enu.txt"));
}

TEST_F(SensReleaseTest, CheckFindsEveryKindOfFault)
{
    OpenDescription(InternalDescription());
    ASSERT_EQ(_OrvKiteSensMakeReleaseFile(nullptr, 1, 0, nullptr), 0);
    // Each case below is an edit of this one valid release, so its result can be put down to that
    // edit.
    const std::string released = Read("OrvKiteSensor_enu.inf");
    const std::string id = FileIdOf("OrvKiteSensor_enu.inf");
    // Replaces the first occurrence. A pattern that is not found fails the test, as the case would
    // otherwise run on an unchanged file.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = released;
        size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    // A loc of 0 marks a case that must pass. An empty value under a name not used before adds
    // nothing to the sum, and [Debug] takes no part in it, so the last two edits keep the FileID
    // valid.
    struct Case {
        const char* what;
        std::string text;
        int result;
        uint16_t loc;
        uint16_t logType;
    } cases[] = {
        {"one byte changed in a sensor", replaced("Label=\"Lower case\"", "Label=\"Lower cast\""), 1, 64112,
         34},
        {"a key added to a sensor", replaced("[Sensor700]\n", "[Sensor700]\nNote=1\n"), 1, 64112, 34},
        {"FileID missing", replaced("FileID=" + id, "Comment=none"), 1, 64111, 34},
        {"internal without FileID",
         replaced("FileID=" + id, "Comment=none") + "[Debug]\nVersion=Harl R&D Internal\n", -1, 64110, 33},
        {"empty key of a fresh name", replaced("[Sensor700]\n", "[Sensor700]\nFresh=\n"), 0, 0, 0},
        {"debug section changed", released + "[Debug]\nVersion=1.0\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Closed before the write so that the file does not change under an open store. Reopen
        // closes once more, which does no harm.
        _OrvKiteSensCloseDescrFile();
        Write("OrvKiteSensor_enu.inf", c.text);
        ASSERT_EQ(Reopen(), 0);
        EXPECT_EQ(_OrvKiteSensCheckFile(), c.result);
        if (c.loc) {
            OrvKiteLastError_t e = LastError();
            EXPECT_EQ(int(e.LocCode), c.loc);
            EXPECT_EQ(int(e.LogType), c.logType);
            // The record joins folder and file name with a backslash, even though the folder is a
            // Unix path.
            EXPECT_EQ(std::string(e.FileName), m_Dir + "\\OrvKiteSensor_enu.inf");
        }
    }
    _OrvKiteSensCloseDescrFile();
    EXPECT_EQ(_OrvKiteSensCheckFile(), 1);
    EXPECT_EQ(LastLocCode(), 64113);
}

TEST_F(SensReleaseTest, FileIdIsLowerCaseHexOnly)
{
    // Find a file whose sum has a letter digit, as the tool computes it.
    std::string text, id;
    // An ID made of decimal digits looks the same in both cases and would prove nothing, so the
    // note is counted up until the sum changes to a suitable one. id starts out empty, which holds
    // no letter, so the loop runs at least once.
    for (int n = 0; n < 100 && id.find_first_of("abcdef") == std::string::npos; ++n) {
        text = "[Sensor1]\nLabel=\"x\"\nNote=" + std::to_string(n) + "\n[Check]\n";
        Write("OrvKiteSensor_enu.inf", text);
        id = PythonFileId("OrvKiteSensor_enu.inf");
    }
    ASSERT_TRUE(IsLowerHex4(id)) << id;
    std::string upper = id;
    for (char& ch : upper)
        ch = char(toupper(ch));
    // text ends inside [Check], so the appended line becomes its key. That section is not part of
    // the sum, which is why an ID computed before the line existed still fits.
    Write("OrvKiteSensor_enu.inf", text + "FileID=" + upper + "\n");
    ASSERT_EQ(Reopen(), 0);
    EXPECT_EQ(_OrvKiteSensCheckFile(), 1);
    // The same digits in upper case get the code of a wrong sum, 64112, not the 64111 of a missing
    // FileID.
    EXPECT_EQ(LastLocCode(), 64112);
    Write("OrvKiteSensor_enu.inf", text + "FileID=" + id + "\n");
    ASSERT_EQ(Reopen(), 0);
    EXPECT_EQ(_OrvKiteSensCheckFile(), 0);
}

TEST_F(SensReleaseTest, SumFollowsTheWorkingListOfTheFormat)
{
    // Sections that share key names in other letter case, empty values that
    // remove lines, a repeated key, quotes, a lower-case debug section that
    // takes part, and the three sections that do not.
    const std::string body = "[A]\nKey=1\nOther=\"quoted\"\nkey=again\n"
                             "[B]\nKEY=2\nOther=\nThird=3\n"
                             "[debug]\nVersion=x\n"
                             "[Debug]\nVersion=Harl R&D Internal\n"
                             "[Translation]\nLanguages=\"enu\"\n"
                             "[C]\nthird=  'c'  \nFourth=4\n"
                             "[Check]\n";
    Write("OrvKiteSensor_enu.inf", body);
    // The tool reads the body without a FileID line; the library then has to reach the same sum
    // with the line in place.
    std::string id = PythonFileId("OrvKiteSensor_enu.inf");
    ASSERT_TRUE(IsLowerHex4(id)) << id;
    Write("OrvKiteSensor_enu.inf", body + "FileID=" + id + "\n");
    ASSERT_EQ(Reopen(), 0);
    EXPECT_EQ(_OrvKiteSensCheckFile(), 0);
    // Line ends, comments, blanks around names and long values read alike.
    const std::string messy =
        "; head\r\n[A]\r\n  Key\t =  v 1 \r\n;x=1\r\nno pair\r\nLong=" + std::string(3000, 'L') +
        "\r\n[a]\r\nkey=dup\r\nz='q'\r\n[Check]\r\n";
    Write("OrvKiteSensor_enu.inf", messy);
    std::string messyId = PythonFileId("OrvKiteSensor_enu.inf");
    ASSERT_TRUE(IsLowerHex4(messyId)) << messyId;
    Write("OrvKiteSensor_enu.inf", messy + "FileID=" + messyId + "\r\n");
    ASSERT_EQ(Reopen(), 0);
    EXPECT_EQ(_OrvKiteSensCheckFile(), 0);
    // The lower-case debug section counts; the Translation section does not.
    Write("OrvKiteSensor_enu.inf", body + "FileID=" + id + "\n[debug]\nmore=1\n[Translation]\nx=1\n");
    ASSERT_EQ(Reopen(), 0);
    // id still belongs to body alone, so the added more=1 makes it stale.
    EXPECT_EQ(_OrvKiteSensCheckFile(), 1);
}

// A file in enu with a dictionary for fra and deu.
const char kTranslatable[] = "[File]\n"
                             "Version=1.0\n"
                             "Note=\"Voltage\" before the dictionary stays\n"
                             "[Debug]\n"
                             "Version=Harl R&D Internal\n"
                             "[Translation]\n"
                             "Languages=\"enu\",\"fra\",\"deu\"\n"
                             "\"Voltage\"=\"Tension\",\"Spannung\"\n"
                             "\"Clamp\"=\"Pince\"\n"
                             "\"Probe\"=\"Sonde\",\"Sonde\"\n"
                             "[Classes]\n"
                             "V=100\n"
                             "[Sensor100]\n"
                             "Label=\"Voltage\",\"Clamp\" // \"Probe\" only in a comment\n"
                             "[Sensor101]\n"
                             "Label=\"Probe\",\"Unknown word\"\n";

// The quoted word starts after 455 characters, 5 of "Long=" and 450 of x, so it is translated
// correctly only if the line is handled as a whole.
std::string LongLine()
{
    return "Long=" + std::string(450, 'x') + "\"Voltage\"\n";
}

TEST_F(SensReleaseTest, TranslationIntoAListedLanguage)
{
    // Translations are found by position: Languages names the source first, then fra and deu, so
    // fra takes the first word after the equals sign and deu the second. "Clamp" has just one, so
    // it stays as it is for DEU. The upper case shows that the language is matched without regard
    // to case, while the file name keeps the caller's spelling.
    struct Case {
        const char *lang, *voltage, *clamp;
    } cases[] = {{"fra", "Tension", "Pince"}, {"DEU", "Spannung", "Clamp"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        // The round before ends with the source reopened, so the store is closed before the file
        // is written again.
        _OrvKiteSensCloseDescrFile();
        const std::string source = std::string(kTranslatable) + LongLine();
        OpenDescription(source);
        OrvKiteSensReleaseInfo_t info;
        ASSERT_EQ(_OrvKiteSensMakeReleaseFile(c.lang, 1, 1, &info), 0);
        std::string copyName = std::string("OrvKiteSensor_") + c.lang + ".inf";
        EXPECT_EQ(std::string(info.ReleaseFile), copyName);
        // This counts "Unknown word", which has no entry. "Clamp" has an entry but no word for
        // DEU, and is not counted.
        EXPECT_EQ(info.Untranslated, 1u);
        EXPECT_EQ(info.SourceSensors, 2u);
        EXPECT_EQ(Read("OrvKiteSensor_enu.inf"), source) << "the source stays as it was";
        std::string copy = Read(copyName);
        // Translation starts behind the dictionary; quoted words in front of it are copied
        // unchanged.
        EXPECT_NE(copy.find("Note=\"Voltage\" before the dictionary stays\n"), std::string::npos);
        // The quoted word after // stays, although the same word in the label of Sensor101 becomes
        // "Sonde".
        EXPECT_NE(copy.find(std::string("Label=\"") + c.voltage + "\",\"" + c.clamp +
                            "\" // \"Probe\" only in a comment\n"),
                  std::string::npos)
            << copy;
        EXPECT_NE(copy.find("Label=\"Sonde\",\"Unknown word\"\n"), std::string::npos);
        EXPECT_NE(copy.find(std::string(450, 'x') + "\"" + c.voltage + "\"\n"), std::string::npos)
            << "whole lines are translated";
        // Prints the whole copy for diagnosis once the test has a failure.
        if (HasFailure())
            ADD_FAILURE() << copy;
        EXPECT_EQ(copy.find("[Translation]"), std::string::npos);
        EXPECT_EQ(copy.find("[Debug]"), std::string::npos);
        std::string report = Read(std::string("ConvertSensorInfo_") + c.lang + ".txt");
        EXPECT_NE(report.find("Conversion of file \"OrvKiteSensor_enu.inf\" to file \"" + copyName + "\"\n"),
                  std::string::npos);
        EXPECT_NE(report.find("\n1 words not translated:\n  \"Unknown word\"\n\n"), std::string::npos)
            << report;
        EXPECT_EQ(PythonFileId(copyName), FileIdOf(copyName));
        ASSERT_EQ(Reopen(c.lang), 0);
        EXPECT_EQ(_OrvKiteSensCheckFile(), 0);
        ASSERT_EQ(Reopen("enu"), 0);
        // The source still has its [Debug] section, as a translation releases the copy and not the
        // open file.
        EXPECT_EQ(_OrvKiteSensIsDebugInternalVersion(), 1);
    }
}

TEST_F(SensReleaseTest, LanguagesThatTranslateNothingReleaseTheOpenFile)
{
    // enu is the language of the file itself and ita is not in its list, so neither has words to
    // translate to.
    for (const char* lang : {"enu", "ita"}) {
        SCOPED_TRACE(lang);
        _OrvKiteSensCloseDescrFile();
        OpenDescription(kTranslatable);
        OrvKiteSensReleaseInfo_t info;
        ASSERT_EQ(_OrvKiteSensMakeReleaseFile(lang, 0, 1, &info), 0);
        EXPECT_STREQ(info.ReleaseFile, "OrvKiteSensor_enu.inf");
        EXPECT_NE(Read("OrvKiteSensor_enu.inf").find("[Check]"), std::string::npos);
        // The report is named after the language asked for, even when the file released is that of
        // enu.
        EXPECT_NE(Read(std::string("ConvertSensorInfo_") + lang + ".txt").find("No translation done"),
                  std::string::npos);
    }
}

TEST_F(SensReleaseTest, TranslatedCopyNeverReplacesItsSource)
{
    // The file of fra lists fra as a translation of itself.
    const std::string source = std::string(kTranslatable);
    // Saved as the fra file, the text lists fra as a target, so the copy would get the name of its
    // own source.
    OpenDescription(source, "fra");
    EXPECT_EQ(_OrvKiteSensMakeReleaseFile("fra", 1, 0, nullptr), 1);
    OrvKiteLastError_t e = LastError();
    EXPECT_EQ(int(e.LocCode), 64205);
    EXPECT_EQ(int(e.Cause), 20);
    EXPECT_EQ(Read("OrvKiteSensor_fra.inf"), source);
    // The refused release leaves neither a copy nor a temporary behind.
    EXPECT_EQ(Files(), std::set<std::string>({"OrvKiteSensor_fra.inf"}));
}

TEST_F(SensReleaseTest, LanguageArgumentMustBeAPlainName)
{
    OpenDescription(kTranslatable);
    // The language becomes part of file names, so separators, blanks and dots are refused before
    // anything is written.
    for (const char* lang : {"../fra", "fr a", "fra.inf", "x\\y"}) {
        SCOPED_TRACE(lang);
        EXPECT_EQ(_OrvKiteSensMakeReleaseFile(lang, 1, 1, nullptr), 1);
        EXPECT_EQ(LastLocCode(), 64207);
    }
    EXPECT_EQ(Read("OrvKiteSensor_enu.inf"), kTranslatable);
    // No report is written either, although the calls asked for one.
    EXPECT_EQ(Files(), std::set<std::string>({"OrvKiteSensor_enu.inf"}));
}

TEST_F(SensReleaseTest, FailedReleaseLeavesTheFileWholeAndReportsIt)
{
    // kTranslatable on its own is released without error in the tests above, so the failure comes
    // from the added line: 70001 does not fit a uint16_t, and the class table cannot be read.
    const std::string source = std::string(kTranslatable) + "[Classes]\nBad=70001\n";
    OpenDescription(source);
    OrvKiteSensReleaseInfo_t info;
    EXPECT_EQ(_OrvKiteSensMakeReleaseFile(nullptr, 1, 1, &info), 1);
    EXPECT_EQ(LastLocCode(), 64206);
    // info is filled in on failure too, so a caller can read the error count after a result of 1.
    EXPECT_EQ(info.Errors, 1u);
    EXPECT_EQ(Read("OrvKiteSensor_enu.inf"), source);
    EXPECT_EQ(_OrvKiteSensIsDebugInternalVersion(), 1);
    // The report is written even though the release failed, and names the location code of the
    // error.
    std::string report = Read("ConvertSensorInfo_enu.txt");
    EXPECT_EQ(report.find("No error detected"), std::string::npos);
    EXPECT_NE(report.find("Error detected (location 64206"), std::string::npos) << report;
    EXPECT_EQ(Files(), std::set<std::string>({"OrvKiteSensor_enu.inf", "ConvertSensorInfo_enu.txt"}));
}

// Killed at each fsync, rename and unlink of its hand-overs (the copy's own
// and the release's), the release leaves the description as it was or
// released whole, and whatever else it leaves bears the stem of the
// program's temporaries, which the sweep of a folder removes.
TEST_F(SensReleaseTest, KilledReleaseLeavesTheFileAsItWasOrWholeAndOnlyOwnTemporaries)
{
    const std::string source = InternalDescription();
    OpenDescription(source);
    ASSERT_EQ(_OrvKiteSensMakeReleaseFile(nullptr, 1, 0, nullptr), 0);
    // Taken from an undisturbed run. The comparison in the loop relies on the same source giving
    // the same bytes each time.
    const std::string released = Read("OrvKiteSensor_enu.inf");
    // If both texts were equal, the loop could not tell a finished release from an untouched file.
    ASSERT_NE(released, source);
    int kills = 0;
    // Each round lets the child get one step further, until it ends by itself. The limit of 40
    // merely bounds the loop.
    for (int step = 1; step < 40; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        _OrvKiteSensCloseDescrFile();
        // An earlier round may have left the released file, so the internal one is written and
        // opened anew.
        OpenDescription(source);
        // The child inherits the open store in its copy of the memory and can start the release at
        // once.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Set after the fork, so the environment of the parent is not changed and its own file
            // operations are not counted.
            setenv("CORVANE_TEST_KILL_AT_STEP", std::to_string(step).c_str(), 1);
            setenv("CORVANE_TEST_KILL_UNDER", m_Dir.c_str(), 1);
            // _exit keeps the child from going on in the test, where TearDown would remove the
            // folder the parent still reads. It also skips exit handlers and does not flush output
            // buffers inherited from the parent.
            _exit(_OrvKiteSensMakeReleaseFile(nullptr, 1, 0, nullptr) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const std::string now = Read("OrvKiteSensor_enu.inf");
        EXPECT_TRUE(now == source || now == released);
        for (const std::string& name : Files()) {
            if (name == "OrvKiteSensor_enu.inf")
                continue;
            // rfind from position 0 can match at the start alone, which makes this a test for the
            // prefix.
            EXPECT_EQ(name.rfind(platform::win32::kTemporaryStem, 0), 0u) << name;
            // Removed so that the next round sees its own leftovers and not those of this one.
            std::remove(Path(name).c_str());
        }
        // A child not ended by a signal has passed every step, so it must report success and leave
        // the released text.
        if (!WIFSIGNALED(status)) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(now, released);
            break;
        }
        ++kills;
    }
    // The copy's hand-over and the release's: an fsync, a rename and the
    // folder's fsync each.
    EXPECT_GE(kills, 6);
}

TEST_F(SensReleaseTest, EverySensorIsProcessedHoweverManyThereAre)
{
    // The base 0 is needed for type 0 to count: a type below the first class is not enumerated.
    std::string text = "[Debug]\nVersion=Harl R&D Internal\n[Classes]\nAll=0\n";
    for (int t = 0; t < 1005; ++t)
        text += "[Sensor" + std::to_string(t) + "]\nLabel=\"s\"\n";
    // Appended after the loop, the line belongs to [Sensor1004]. Types 0 to 1004 make 1005 sensors
    // and one is dropped, so a limit on the number processed would show in the counts below or
    // leave that section in the file.
    text += "Attributes=test\n"; // the last sensor
    OpenDescription(text);
    OrvKiteSensReleaseInfo_t info;
    ASSERT_EQ(_OrvKiteSensMakeReleaseFile(nullptr, 1, 0, &info), 0);
    EXPECT_EQ(info.SourceSensors, 1005u);
    EXPECT_EQ(info.ReleaseSensors, 1004u);
    EXPECT_EQ(Read("OrvKiteSensor_enu.inf").find("[Sensor1004]"), std::string::npos);
}

TEST_F(SensReleaseTest, ReleaseNeedsAnOpenFile)
{
    // SetUp creates the folder but opens no file, so the store is still closed here.
    EXPECT_EQ(_OrvKiteSensMakeReleaseFile(nullptr, 1, 1, nullptr), 1);
    EXPECT_EQ(LastLocCode(), 64203);
}

} // namespace
