/*
 * Checks how error codes become texts, categories and exception fields, and how these are
 * shortened for a log slot of 30 characters or a response field of 79. The free functions in
 * OrvCommon look up the text and add the folder and cause of a file failure; the exception classes
 * build their Message and other fields from them when constructed. Part of the input is state
 * outside the arguments: the thread's last error, a noted file failure and the Kite stub's
 * globals. Tests set that state just before constructing an exception and clear the note and the
 * pending flag afterwards, so that later tests start without them.
 */
#include "OrvCommon/Exceptions.h"

#include "KiteLastErrorStub.h"
#include "OrvCommon/CleanName.h"
#include "platform/win32/Errors.h"
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <string>

namespace {

TEST(ErrorTextTable, TableEntriesGapsAndSpecialCodes)
{
    // A code without an entry gets the text of code 1, and so do codes past a block's end such as
    // 505 and negative ones such as -15. The exception among the negatives is -9998, which has its
    // own text.
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, "No error"},
        {1, "Tracking code only"},
        {2, "File not found"},
        {3, "Bad path"},
        {11, "File already in use"},
        {13, "Disk full"},
        {14, "End of file"},
        {15, "File open error"},
        {16, "File write error"},
        {17, "Tracking code only"}, // gap
        {18, "Tracking code only"}, // gap
        {20, "Can't create file or directory"},
        {22, "Error in file structure"},
        {24, "Tag not found or bad tag encountered in file"},
        {27, "Bad file length"},
        {28, "Tracking code only"}, // gap
        {41, "Bad number of colors in bitmap file"},
        {53, "Record not found in database"},
        {54, "Tracking code only"}, // gap
        {100, "Not enough memory"},
        {120, "Error in QUILLSET.DLL (bad version)"},
        {214, "Current comm process state doesn't allow this cmd"},
        {216, "Polling date limit exceeded."},
        {217, "Communication process re-initialized"},
        {304, "Bad key value data"},
        {504, "Configuration file error: No parent item"},
        {505, "Tracking code only"},
        {1027, "Technician access not allowed"},
        {1042, "Key missing or wrong value in request file"},
        {1043, "Invalid path in request file"},
        {1044, "Execution of request(s) stopped due to fatal error"},
        {1090, "Bad status length"},
        {1091, "Orv does not go back to Run mode"},
        {1999, "Tracking code only"},
        {2000, "Tracking code only"},
        {-15, "Tracking code only"},
        {-9998, "Error while parsing native file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrvCommon::GetErrorText(c.code), c.text) << "code " << c.code;
}

TEST(ErrorTextTable, ModemLineResultsHaveTheirTexts)
{
    const char* const texts[] = {"Unknown TAPI error",
                                 "Line not available",
                                 "Unable to link to modem",
                                 "Modem not available",
                                 "Invalid phone number",
                                 "TAPI fatal error.",
                                 "Orv line is busy",
                                 "The Orv station does not answer",
                                 "No dial tone.",
                                 "No connection for unavailable reason",
                                 "The modem gave no result to the dial"};
    // The texts are indexed by code - 1260, so the array must stay in code order without gaps:
    // 1260 is the first entry and 1270 the eleventh.
    for (int code = 1260; code <= 1270; ++code)
        EXPECT_EQ(OrvCommon::GetErrorText(code), texts[code - 1260]) << "code " << code;
}

TEST(ErrorCategory, HundredsAndTheSpecialBlock)
{
    // The category is the magnitude rounded down to a hundred: 50101 gives 50100, -9998 gives 9900
    // and 15 gives 0. The 256 values from 16777216 to 16777471 form one block that gives
    // 0x1000000; its neighbours 16777215 and 16777472 are rounded as usual. INT32_MIN is there
    // because its magnitude, 2147483648, does not fit an int; the result must still be 2147483600.
    struct Case {
        int code;
        int category;
    } cases[] = {
        {50101, 50100},
        {-9998, 9900},
        {15, 0},
        {-15, 0},
        {100, 100},
        {8815, 8800},
        {16777300, 0x1000000},
        {-16777300, 0x1000000},
        {16777216, 0x1000000},
        {16777471, 0x1000000},
        {16777472, 16777400},
        {16777215, 16777200},
        {INT32_MIN, 2147483600},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrvCommon::Category(c.code), c.category) << "code " << c.code;
}

TEST(ShortenText, KeepsUpToThirtyAndCutsLongerFromTheFront)
{
    // Exactly 30 is the longest text left alone, which is what fits a char[31] with its
    // terminator.
    const std::string thirty(30, 'a');
    EXPECT_EQ(OrvCommon::ShortenText(thirty), thirty);
    const std::string thirtyOne = "0123456789012345678901234567890";
    // One character too many costs four: three dots are added, so 27 of the 31 characters remain
    // and the result is 30 long.
    EXPECT_EQ(OrvCommon::ShortenText(thirtyOne), "..." + thirtyOne.substr(4));
    EXPECT_EQ(OrvCommon::ShortenText(thirtyOne).size(), 30u);
    EXPECT_EQ(OrvCommon::ShortenText(""), "");
}

TEST(FolderErrorText, NamesTheFolderAndAReasonAUserMends)
{
    // The errors are the system's errno values, with Linux numbers in the texts. The row with the
    // long folder is used again as cases[7] after the loop, so a row inserted before it must move
    // that index too. Its shortened form fills the field exactly: 13 characters up to the dots, 33
    // of the folder's name, 6 for "/data/" and 27 for the cause make 79.
    const struct {
        int osError;
        std::string folder, text;
    } cases[] = {
        {EROFS, "/srv/data/", "Bad path: /srv/data/ is read-only (OS error 30)"},
        {EACCES, "/srv/data/", "Bad path: /srv/data/ refuses access (OS error 13)"},
        {ENOSPC, "/srv/data/", "Bad path: /srv/data/: disk full (OS error 28)"},
        {EDQUOT, "/srv/data/", "Bad path: /srv/data/: disk quota exceeded (OS error 122)"},
        {ENOENT, "/srv/data/", "Bad path: /srv/data/ does not exist (OS error 2)"},
        // Another error keeps the code's text alone.
        {EIO, "/srv/data/", "Bad path"},
        {0, "/srv/data/", "Bad path"},
        // A long folder is named whole.
        {EROFS, "/" + std::string(100, 'f') + "/data/",
         "Bad path: /" + std::string(100, 'f') + "/data/ is read-only (OS error 30)"},
    };
    for (const auto& c : cases) {
        const std::string text = OrvCommon::FolderErrorText("Bad path", c.folder, c.osError);
        EXPECT_EQ(text, c.text) << c.osError;
    }
    // A response's field of 79 characters keeps the folder's end.
    EXPECT_EQ(OrvCommon::FitResponseText(cases[7].text),
              "Bad path: ..." + std::string(33, 'f') + "/data/ is read-only (OS error 30)");
}

// A folder of non-ASCII names shortened for a response's 79 characters,
// in a request's text and in the header that names the request: whatever
// byte the cut falls on, the text stays UTF-8, its cause whole.  A folder
// that is no UTF-8 is cut where the count falls.
TEST(FolderErrorText, ShorteningKeepsUtf8CharactersWhole)
{
    // Characters of two, three and four bytes, so that a cut can meet a sequence of each length.
    const std::string ue = "\xC3\x9C", e = "\xC3\xA9", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
    const std::string names = "/" + ue + "bersicht-" + e + "/St" + e + "tion-" + euro + "/K" + smile + "rbe/";
    for (size_t pad = 0; pad < 12; ++pad) {
        const std::string folder = "/srv/" + std::string(pad, 'd') + names + ue + "bersicht-" + e + names;
        SCOPED_TRACE(pad);
        const std::string text =
            OrvCommon::FitResponseText(OrvCommon::FolderErrorText("Bad path", folder, EROFS));
        // An upper bound and not an exact size, because moving a cut to the start of a character
        // can leave the text a few bytes short of 79.
        EXPECT_LE(text.size(), 79u);
        EXPECT_TRUE(OrvCommon::IsUtf8(text)) << text;
        // rfind with position 0 tests whether the text starts with the prefix, without searching
        // further.
        EXPECT_EQ(text.rfind("Bad path: ...", 0), 0u) << text;
        EXPECT_NE(text.find("rbe/ is read-only (OS error 30)"), std::string::npos) << text;
        // A longer prefix leaves less of the folder. With 13 bytes for "Bad path: ..." and 27 for
        // the cause, prefixes of 10, 11 and 12 bytes leave at most 29, 28 and 27 bytes, so the
        // shortening has to count the prefix and still cut inside the folder.
        for (const std::string prefix : {"Request1: ", "Request12: ", "Request100: "}) {
            const std::string header =
                OrvCommon::FitResponseText(prefix + OrvCommon::FolderErrorText("Bad path", folder, EROFS));
            EXPECT_LE(header.size(), 79u);
            EXPECT_TRUE(OrvCommon::IsUtf8(header)) << header;
            EXPECT_EQ(header.rfind(prefix + "Bad path: ...", 0), 0u) << header;
            EXPECT_NE(header.find("rbe/ is read-only (OS error 30)"), std::string::npos) << header;
        }
        // A text without a folder is cut in its middle, between two
        // characters: its beginning and its end stay.
        std::string plain = "Bad data: " + std::string(pad, 'x');
        // Adds two bytes at a time, so the text passes 90 bytes and needs cutting whatever pad is.
        // An odd pad shifts the characters by one byte against an even one, which puts the cuts on
        // different bytes of a character.
        while (plain.size() < 90)
            plain += ue;
        plain += " (record 7)";
        const std::string cut = OrvCommon::FitResponseText("Request1: " + plain);
        EXPECT_TRUE(OrvCommon::IsUtf8(cut)) << cut;
        // The text is cut on both sides of the dots, and each side may give up one byte of a
        // two-byte character, so the result can be two short: 79 - 2 = 77.
        EXPECT_GE(cut.size(), 77u);
        EXPECT_LE(cut.size(), 79u);
        EXPECT_EQ(cut.rfind("Request1: Bad data: ", 0), 0u) << cut;
        EXPECT_NE(cut.find("..."), std::string::npos) << cut;
        // The last 11 characters are the whole of " (record 7)".
        EXPECT_EQ(cut.substr(cut.size() - 11), " (record 7)") << cut;
    }
    // Latin-1 bytes are characters of their own: the count decides.
    const std::string latin = "/srv/" + std::string(60, '\xDC') + "/data/";
    // The 60 bytes are not valid UTF-8, so none is given up to save a character: 13 + 33 + 6 + 27
    // fills the 79 exactly.
    EXPECT_EQ(OrvCommon::FitResponseText(OrvCommon::FolderErrorText("Bad path", latin, EROFS)),
              "Bad path: ..." + std::string(33, '\xDC') + "/data/ is read-only (OS error 30)");
}

// A file's failure names the cause a user mends: the full disk, the first
// of its folders that is missing; the Win32 code of the failure is mapped
// back to the system's error.
TEST(FileErrorText, NamesAFullDiskAndTheFirstMissingFolder)
{
    corvane::test::TempDir dir;
    const std::string root = dir.Path();
    // The folders have to be real, since the text depends on which of them exist: "data" is there,
    // while "gone" and "sub" are not.
    std::filesystem::create_directories(root + "/data");
    const struct {
        // Both disk-full codes end as OS error 28, and both not-found codes as 2. For not-found
        // the path is followed from the top: in "/gone/deeper/x.cfg" it is "/gone/" that is named,
        // not the deeper folder. If all folders exist, it is the file that is missing and the
        // plain text stays.
        unsigned long error;
        std::string path, text;
    } cases[] = {
        {ERROR_DISK_FULL, root + "/data/TmpPq.p",
         "File write error: " + root + "/data/: disk full (OS error 28)"},
        {ERROR_HANDLE_DISK_FULL, root + "/data/x",
         "File write error: " + root + "/data/: disk full (OS error 28)"},
        {ERROR_PATH_NOT_FOUND, root + "/gone/deeper/x.cfg",
         "File write error: " + root + "/gone/ does not exist (OS error 2)"},
        {ERROR_FILE_NOT_FOUND, root + "/data/sub/x",
         "File write error: " + root + "/data/sub/ does not exist (OS error 2)"},
        {ERROR_WRITE_PROTECT, root + "/data/x",
         "File write error: " + root + "/data/ is read-only (OS error 30)"},
        // A file missing from a folder that is there, and other errors: the
        // code's text alone.
        {ERROR_FILE_NOT_FOUND, root + "/data/x", "File write error"},
        {ERROR_GEN_FAILURE, root + "/data/x", "File write error"},
        {0, root + "/data/x", "File write error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Whole; a response's field keeps its end.
        const std::string text = OrvCommon::FileErrorText("File write error", c.path, c.error);
        EXPECT_EQ(text, c.text);
        const std::string field = OrvCommon::FitResponseText(text);
        // The temporary folder's length differs between machines, so the place of the cut is not
        // fixed; the last 30 characters are compared instead. The minimum keeps the subtraction
        // from wrapping for the short plain text of 16 characters.
        const size_t end = std::min<size_t>(30, c.text.size());
        EXPECT_EQ(field.substr(field.size() - end), c.text.substr(c.text.size() - end));
        EXPECT_LE(field.size(), 79u);
    }
}

// A write error raised while the thread's last error is that of a noted
// file failure names the cause once; another error or code does not.
TEST(FileErrorText, AWriteErrorNamesTheNotedFailure)
{
    // The note holds a path and an error. The constructor uses it if its code is 16 and the
    // thread's last error equals the noted one, so both have to be set before the exception is
    // made.
    OrvCommon::NoteFileFailure("/srv/data/TmpPq.p", ERROR_DISK_FULL);
    SetLastError(ERROR_DISK_FULL);
    const EOrv32LogException first(4, 55005, 16);
    EXPECT_EQ(first.Message, "File write error: /srv/data/: disk full (OS error 28)");
    EXPECT_EQ(first.GetErrorCode(), 16);
    EXPECT_EQ(first.GetNumber(), 55005);
    // Same code and same last error as before, but the first exception consumed the note, so a
    // later unrelated write error cannot repeat an old cause.
    const EOrv32LogException again(4, 55005, 16);
    EXPECT_EQ(again.Message, "File write error"); // the note is used up

    OrvCommon::NoteFileFailure("/srv/data/TmpPq.p", ERROR_DISK_FULL);
    // The last error no longer matches the noted one, so the text stays plain although the code is
    // 16.
    SetLastError(ERROR_GEN_FAILURE); // a later failure of its own
    EXPECT_EQ(EOrv32LogException(4, 56000, 16).Message, "File write error");
    SetLastError(ERROR_DISK_FULL);
    // Here the last error matches again but the code is not 16; 1326 has no text of its own and
    // gets that of code 1.
    EXPECT_EQ(EOrv32LogException(4, 56000, 1326).Message, "Tracking code only");
    SetLastError(ERROR_SUCCESS);
    // The note outlives the test, so it is emptied here together with the last error; otherwise a
    // later write error with code 16 could pick it up.
    OrvCommon::NoteFileFailure("", 0);
}

TEST(EOrv32Exception, MessageComesFromTheCode)
{
    // The arguments are the number and then the code. Category and Message derive from the code:
    // 15 gives 0, although the number 50101 would give 50100.
    const EOrv32Exception e(50101, 15);
    EXPECT_EQ(e.GetCategory(), 0);
    EXPECT_EQ(e.GetErrorCode(), 15);
    EXPECT_EQ(e.Message, "File open error");
    EXPECT_EQ(e.GetNumber(), 50101);
    EXPECT_STREQ(e.GetText(), "");
    EXPECT_EQ(e.GetTextKind(), 0);
    EXPECT_EQ(e.GetReserved(), -1);
    EXPECT_EQ(e.GetDetail(), "");

    // The detail is stored apart and does not change Message. Code 2000 has no text, yet its
    // category is still computed from it.
    const EOrv32Exception withDetail(7, 2000, "detail");
    EXPECT_EQ(withDetail.Message, "Tracking code only");
    EXPECT_EQ(withDetail.GetDetail(), "detail");
    EXPECT_EQ(withDetail.GetCategory(), 2000);

    const EOrv32ParsingException parsing(1, -9998);
    EXPECT_EQ(parsing.Message, "Error while parsing native file");
    EXPECT_EQ(parsing.GetCategory(), 9900);
}

TEST(EOrv32FileException, ShortNameTextAndDetail)
{
    struct Case {
        std::string name;
        int osError;
        std::string shortName;
        // The short name, then a backslash, the letter t and the OS error if that is not 0. For a
        // long name the first 8 of its 30 characters are dropped to make room, dots included,
        // leaving 22; "\\t5" brings that to 25. With -2147483647 the sum would be 35, so the end
        // is cut to 30 and the number shows as -21474. A short name such as "x.dat" keeps all its
        // characters.
        std::string text;
        // 61 if the text carries an OS error, 60 if not.
        int kind;
    };
    // The constructor shortens it as ShortenText does: the last 27 of the 40 characters, from
    // index 13, behind three dots.
    const std::string forty = "C:\\recorders\\orv0001\\records\\rec_123.dat"; // 40 characters
    ASSERT_EQ(forty.size(), 40u);
    const std::string shortForty = "..." + forty.substr(13);
    const Case cases[] = {
        {forty, 5, shortForty, shortForty.substr(8) + "\\t5", 61},
        {forty, 0, shortForty, shortForty, 60},
        {"x.dat", 2, "x.dat", "x.dat\\t2", 61},
        {"x.dat", 0, "x.dat", "x.dat", 60},
        {"", 0, "", "", 60},
        // A long error number is cut so that the text stays 30 characters.
        {forty, -2147483647, shortForty, (shortForty.substr(8) + "\\t-2147483647").substr(0, 30), 61},
    };
    for (const Case& c : cases) {
        const EOrv32FileException e(c.name.c_str(), 50101, 15, c.osError);
        EXPECT_STREQ(e.GetFileName(), c.shortName.c_str()) << c.name;
        EXPECT_STREQ(e.GetText(), c.text.c_str()) << c.name;
        EXPECT_EQ(e.GetTextKind(), c.kind) << c.name;
        EXPECT_EQ(e.GetOsError(), c.osError);
        // The dots belong to the fixed prefix; the name behind them is the full one, so the detail
        // is where a shortened name can be read whole.
        EXPECT_EQ(e.GetDetail(), "File..." + c.name);
        EXPECT_EQ(e.Message, "File open error");
        EXPECT_EQ(e.GetNumber(), 50101);
    }
}

TEST(EEventLog, CodesTextsAndOsErrorDetail)
{
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {10200, "Cannot open log sync object"},
        {10201, "Cannot open log file"},
        {10202, "Cannot write to log file"},
        {10203, "Seek error"},
        {10204, "Read error"},
        {10205, "Data error in log file header"},
        {10206, ""},
        {15, ""},
    };
    for (const auto& c : cases) {
        const EEventLog e(c.code);
        EXPECT_EQ(e.Message, c.text);
        // Fixed at 8800 for this class and not derived from the code, which by the general rule
        // would give 10200 or 0.
        EXPECT_EQ(e.GetCategory(), 8800);
        EXPECT_EQ(e.GetErrorCode(), c.code);
        EXPECT_EQ(e.GetDetail(), "");
    }
    // The detail is filled when an OS error is passed, with its leading blank; the objects made
    // without one in the loop have an empty detail.
    const EEventLog seek(10203, 5);
    EXPECT_EQ(seek.Message, "Seek error");
    EXPECT_EQ(seek.GetDetail(), " OsError = 5");
    EXPECT_EQ(EEventLog(10204, -3).GetDetail(), " OsError = -3");
}

TEST(ExceptionCopies, CopiesKeepEveryFieldAndCatchAsBase)
{
    try {
        throw EOrv32FileException("C:\\data\\x.dat", 50102, 16, 112);
    } catch (const EAException& base) {
        // Caught through the base class by reference, so the object is not sliced and the cast
        // finds the thrown type again.
        const auto* file = dynamic_cast<const EOrv32FileException*>(&base);
        ASSERT_NE(file, nullptr);
        const EOrv32FileException copy(*file);
        EXPECT_EQ(copy.Message, "File write error");
        EXPECT_EQ(copy.GetNumber(), 50102);
        EXPECT_EQ(copy.GetOsError(), 112);
        EXPECT_STREQ(copy.GetFileName(), "C:\\data\\x.dat");
        EXPECT_STREQ(copy.GetText(), "C:\\data\\x.dat\\t112");
        EXPECT_EQ(copy.GetDetail(), "File...C:\\data\\x.dat");
        // Looks up the text of the code passed in, not of the exception's own code 16.
        EXPECT_EQ(copy.GetCodeText(22), "Error in file structure");
    }
}

// Kind 7 takes its cause from an error pending in the Kite stub's globals. They are shared by the
// whole process, so SetUp clears both the record and the flag, and TearDown drops the flag again
// for the tests that follow.
class LogExceptionKind7 : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&g_KiteRecord, 0, sizeof g_KiteRecord);
        g_KitePending = false;
    }
    void TearDown() override { g_KitePending = false; }
};

TEST_F(LogExceptionKind7, TakesCauseAndFileNameOfThePendingError)
{
    g_KitePending = true;
    g_KiteRecord.Cause = 26;
    // The pending cause 26 replaces the code 22 in m_LogCode and GetErrorCode, but Message still
    // is the text of 22. Code that shows both must not expect them to agree.
    const EOrv32LogException empty(7, 50300, 22);
    EXPECT_EQ(empty.m_LogCode, 26);
    EXPECT_EQ(empty.GetErrorCode(), 26);
    EXPECT_STREQ(empty.GetText(), "");
    EXPECT_EQ(empty.Message, "Error in file structure");
    EXPECT_EQ(empty.GetCategory(), 0);

    const std::string name = "/data/kite/config/cfgsystem_of_unit_7.bin";
    std::strcpy(g_KiteRecord.FileName, name.c_str());
    // The flag set at the start still holds, so this second exception reads the record again, now
    // with a name. At more than 30 characters, the name is shortened like other texts.
    const EOrv32LogException named(7, 50300, 22);
    EXPECT_STREQ(named.GetText(), OrvCommon::ShortenText(name).c_str());

    // A name that fills the whole field without a terminator is still read
    // within the field.
    std::memset(g_KiteRecord.FileName, 'n', sizeof g_KiteRecord.FileName);
    // The result is still 30 characters, three dots and 27 of the field's last ones, so the length
    // has to come from the field's size and not from a terminator.
    const EOrv32LogException full(7, 50300, 22);
    EXPECT_EQ(std::string(full.GetText()), "..." + std::string(27, 'n'));
}

TEST_F(LogExceptionKind7, KeepsItsCodeWithoutPendingErrorAndOtherKindsNeverAsk)
{
    // With no error pending, kind 7 behaves like the others and keeps the code it was given.
    const EOrv32LogException none(7, 50300, 22);
    EXPECT_EQ(none.m_LogCode, 22);
    EXPECT_EQ(none.GetErrorCode(), 22);

    g_KitePending = true;
    g_KiteRecord.Cause = 26;
    // An error is pending now, but kind 1 ignores it: the code stays 24 and does not become 26.
    const EOrv32LogException other(1, 50606, 24);
    EXPECT_EQ(other.m_LogCode, 24);
    EXPECT_EQ(other.GetLogKind(), 1);
}

TEST(EOrv32LogException, CapturesTheOsErrorWhenMade)
{
    SetLastError(32);
    // The last error is read in the constructor, so the 0 set afterwards does not change it. Code
    // that builds this exception must therefore do so before any call that could reset the last
    // error.
    const EOrv32LogException e(3, 50602, 16);
    SetLastError(0);
    EXPECT_EQ(e.GetOsError(), 32);
}

} // namespace
