// The request file: a table of request-file fixtures with the error or the
// value each gives, the typed readers, the measurement points, the protected
// password (written by the suite-side tools/request_password.py) and the dump
// tool.
#include "OrderFilesSupport.h"

#include "src/cpp/base/RequestPassword.h"
#include "src/cpp/orders/RequestFile.h"

#include "com/util/Assert.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Guid.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>

namespace {

using namespace orderfiles;

// Writes small request files into a temporary folder, opens each through TRequestFile and compares
// what its readers return or raise with tables of expected values. The constructor already checks
// the signature and the data directory, so those refusals come from opening, the others from a
// reader called later. Readers work on a current section and key that tests set with SelectRequest
// and inspect after a failure. Several tests also run corvane_reqdump on the same path, so the
// program and the tool are held to the same wording and numbers.
class RequestFileTest : public ::testing::Test {
protected:
    // Writes corvane.req with the text and opens it.
    std::unique_ptr<TRequestFile> Open(const std::string& text)
    {
        // The text must be on disk before the constructor runs, since that reads it and raises on
        // a bad signature or folder. Each call overwrites the same corvane.req, so a test holds
        // one file at a time on disk, though it may keep several opened objects.
        WriteFile(Path(), text);
        return std::make_unique<TRequestFile>(Path());
    }
    std::string Path() const { return m_dir.File("corvane.req"); }

    // The number of the numbered exception that the action raises; 0 for none.
    static int NumberOf(const std::function<void()>& action, std::string* fileName = nullptr)
    {
        // The file exception has its own handler because it alone has a file name to hand back;
        // *fileName stays as it was for the other kind and when nothing is raised. An exception of
        // another type passes through and fails the test.
        try {
            action();
        } catch (const EOrv32FileException& e) {
            if (fileName)
                *fileName = e.GetFileName();
            return e.GetNumber();
        } catch (const EOrv32Exception& e) {
            return e.GetNumber();
        }
        return 0;
    }

    // The test framework builds a new fixture for each test, so a test starts with its own folder
    // and no corvane.req in it.
    TempDir m_dir;
};

// Section and key names are matched in any letter case, but the value of FileType is not:
// "request" is refused with 50800 while "[SIGNATURE]" and "filetype" are taken. The type is judged
// before the version, and the version as a number, so 0x1 passes as 1.
TEST_F(RequestFileTest, SignatureAndDataDirectoryTable)
{
    const std::string data = m_dir.Path() + "/data";
    // The folder must exist before the table runs: the rows that name it expect it to be accepted,
    // and a missing one would give 50802 as the row "/missing" does.
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    const struct {
        std::string text;
        // 0 stands for a file that opens; another number is the one the constructor has to raise.
        int number;
        int code;
        // The separator at the end is part of the expectation. A folder written without one comes
        // back with a backslash added, one written with "/" keeps it, and the request file's own
        // folder ends in "/".
        std::string dataDirectory; // expected when accepted
    } cases[] = {
        {"[Device]\nDeviceSN=1\n", 50800, 1042, ""},
        {"[Signature]\nFileType=request\nFileVersion=1\n", 50800, 1042, ""},
        {"[Signature]\nFileType=Requests\nFileVersion=1\n", 50800, 1042, ""},
        {"[Signature]\nFileType=Request\n", 50801, 1042, ""},
        {"[Signature]\nFileType=Request\nFileVersion=2\n", 50801, 1042, ""},
        {"[Signature]\nFileType=Request\nFileVersion=1\n", 0, 0, m_dir.Path() + "/"},
        {"[SIGNATURE]\n filetype = \"Request\" \nFILEVERSION=0x1\n", 0, 0, m_dir.Path() + "/"},
        {RequestText("[Device]\nDataDirectory=" + data + "\n"), 0, 0, data + "\\"},
        {RequestText("[Device]\nDataDirectory=" + data + "/\n"), 0, 0, data + "/"},
        {RequestText("[Device]\nDataDirectory=" + data + "/missing\n"), 50802, 1043, ""},
        // An empty folder is a missing one: the request file's.
        {RequestText("[Device]\nDataDirectory=\n"), 0, 0, m_dir.Path() + "/"},
    };
    for (const auto& c : cases) {
        WriteFile(Path(), c.text);
        try {
            TRequestFile rf(Path());
            // Reached when the file opens, so a row that should have been refused fails here on
            // its number. The reverse, a good row that raises, fails in the handler, where its 0
            // meets the real number.
            EXPECT_EQ(c.number, 0) << c.text;
            EXPECT_EQ(rf.GetDataDirectory(), c.dataDirectory) << c.text;
            // Opening leaves [Device] as the current section, so reads that follow without
            // SelectRequest start from there.
            EXPECT_EQ(rf.GetCurrentSection(), "Device");
        } catch (const EOrv32FileException& e) {
            EXPECT_EQ(e.GetNumber(), c.number) << c.text;
            EXPECT_EQ(e.GetErrorCode(), c.code) << c.text;
        }
    }
}

TEST_F(RequestFileTest, MissingFolderNamesTheFolder)
{
    // DataPath stands in [Request1] alone, so the same reader can be seen failing for request 1
    // and falling back for request 2.
    auto rf = Open(RequestText("[Request1]\nDataPath=" + m_dir.Path() + "/gone\n"));
    rf->SelectRequest(1);
    std::string name;
    EXPECT_EQ(NumberOf([&] { rf->ReadDirectory("DataPath"); }, &name), 50802);
    // For a missing folder the exception carries the folder, not the request file. The name is
    // compared after ShortenText because a temporary path may be longer than the exception keeps.
    EXPECT_EQ(name, OrvCommon::ShortenText(m_dir.Path() + "/gone"));
    // The current key outlives the exception; a caller that reports the failure can still ask
    // which key was being read.
    EXPECT_EQ(rf->GetCurrentKey(), "DataPath");
    rf->SelectRequest(2); // no DataPath: the data directory
    EXPECT_EQ(rf->ReadDirectory("DataPath"), m_dir.Path() + "/");
    // The text has no [Request2], yet selecting it raises nothing: the section name and request
    // number move on, and keys looked up there are simply missing.
    EXPECT_EQ(rf->GetCurrentSection(), "Request2");
    EXPECT_EQ(rf->GetRequestNumber(), 2);
}

// A folder key that names a file, a folder that is missing and one too long
// are told by key, the same by the program and by corvane_reqdump; a folder
// of the longest length is taken.
TEST_F(RequestFileTest, FolderRefusalsAreTheSameInTheProgramAndTheDumpTool)
{
    const std::string tool = Quote(std::string(CORVANE_BINARY_DIR) + "/bin/corvane_reqdump");
    const std::string file = m_dir.File("afile");
    WriteFile(file, "x");
    // Folders of 235 and 236 characters.
    const std::string base = m_dir.Path() + "/";
    // Fills the last folder name with as many letters as bring the whole path to the limit: with a
    // base of 20 characters that is 215, making 235. The base has to be shorter than the limit,
    // since the subtraction is unsigned.
    const std::string longest = base + std::string(REQ_FILE_LONGEST_FOLDER - base.size(), 'M');
    const std::string longer = longest + "N";
    // Both folders are created, so that the longer one is refused for its length (50810) and not
    // for being missing (50802). The "/" that the rows add at the end is not counted: 235
    // characters and a slash are taken.
    std::filesystem::create_directories(longest);
    std::filesystem::create_directories(longer);
    const struct {
        std::string folder;
        std::string message; // the program's, or "" when taken
        std::string dump;    // the dump tool's line
        int status;
    } cases[] = {
        {file, "DataDirectory \"" + file + "\" is a file, not a folder",
         "refused: error 50802 code 1043 (Invalid path in request file): DataDirectory \"" + file +
             "\" is a file, not a folder\n",
         1},
        // A missing folder: what the program says (whole: the response's
        // field cuts it in its middle), the dump tool after the code's own
        // text.
        {base + "missing", "Invalid path in request file: DataDirectory: no such folder " + base + "missing",
         "refused: error 50802 code 1043 (Invalid path in request file): DataDirectory: no such folder " +
             base + "missing\n",
         1},
        {longer + "/", "DataDirectory: a path of 236 characters, at most 235",
         "refused: error 50810 code 1043 (Invalid path in request file): DataDirectory: a path of 236 "
         "characters, at most 235\n",
         1},
        {longest + "/", "", "DataDirectory = " + longest + "/\n", 0},
        {base, "", "DataDirectory = " + base + "\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // Apart from the folder the file is complete, with a recorder, an address and one request,
        // so the tool's status depends on DataDirectory alone.
        WriteFile(Path(), RequestText("[Device]\nDeviceSN=17\nDeviceType=2\nDataDirectory=" + c.folder +
                                      "\n[ConnectionParam]\nIPAddress=10.1.2.3\n[General]\nNbRequest=1\n"
                                      "[Request1]\nRequestType=7\n"));
        // Stays empty when the constructor accepts the folder, which is what the rows with an
        // empty message expect.
        std::string message;
        try {
            TRequestFile rf(Path());
        } catch (const EOrv32FileException& e) {
            message = e.Message;
        }
        EXPECT_EQ(message, c.message);
        // The response's field keeps the folder's last part.
        if (!c.message.empty()) {
            // FitResponseText shortens in the middle, so the end must survive. Eight characters
            // suffice to see it: for the missing folder they are "/missing", for the overlong one
            // "most 235".
            const std::string field = OrvCommon::FitResponseText(message);
            EXPECT_EQ(field.substr(field.size() - 8), c.message.substr(c.message.size() - 8));
        }
        int status = -1;
        const std::string out = Shell(tool + " " + Quote(Path()), &status);
        // Status 1 means that the file could not be opened as a request file, 0 that nothing was
        // refused. Other tests here expect 3, for a file that opens but holds a refused value.
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.dump), std::string::npos) << c.dump << out;
    }
}

// The range has to be checked on the whole integer before it is narrowed to the 16-bit serial and
// the 8-bit type, or 65537 would pass as recorder 1 and type 257 as type 1. Serials run from 1 to
// 65535; type 3 is taken and 4 refused. Hexadecimal text counts as a number, "12ab" does not.
TEST_F(RequestFileTest, DeviceIdTable)
{
    const struct {
        std::string device;
        int number;
        uint16_t serial;
        uint8_t type;
    } cases[] = {
        {"DeviceType=2\n", 50805, 0, 0},
        {"DeviceSN=0\nDeviceType=2\n", 50805, 0, 0},
        {"DeviceSN=65536\nDeviceType=2\n", 50805, 0, 0}, // would be recorder 0
        {"DeviceSN=65537\nDeviceType=2\n", 50805, 0, 0}, // would be recorder 1
        {"DeviceSN=-1\nDeviceType=2\n", 50805, 0, 0},
        {"DeviceSN=12ab\nDeviceType=2\n", 50805, 0, 0},
        {"DeviceSN=65535\nDeviceType=3\n", 0, 65535, 3},
        {"DeviceSN=0x10\nDeviceType=1\n", 0, 16, 1},
        {"DeviceSN=7\n", 50806, 0, 0},
        {"DeviceSN=7\nDeviceType=4\n", 50806, 0, 0},
        {"DeviceSN=7\nDeviceType=257\n", 50806, 0, 0}, // would be type 1
    };
    for (const auto& c : cases) {
        auto rf = Open(RequestText("[Device]\n" + c.device));
        // Both start at 0, a value that no accepted row expects, so a reader that returned without
        // filling them would be noticed.
        uint16_t serial = 0;
        uint8_t type = 0;
        try {
            rf->ReadDeviceId(serial, type);
            EXPECT_EQ(c.number, 0) << c.device;
            EXPECT_EQ(serial, c.serial) << c.device;
            EXPECT_EQ(type, c.type) << c.device;
        } catch (const EOrv32LogException& e) {
            EXPECT_EQ(e.GetNumber(), c.number) << c.device;
            EXPECT_EQ(e.GetLogKind(), 5);
            EXPECT_EQ(e.GetErrorCode(), 1042);
        }
        // The reader sets its current key to "Device" for the pair, whether it succeeds or raises;
        // the key at fault is named in the message instead.
        EXPECT_EQ(rf->GetCurrentKey(), "Device");
    }
}

TEST_F(RequestFileTest, DeviceIdentity)
{
    // The capture must exist before the first read, because a bad GUID raises nothing and shows
    // itself only in the debug text.
    orvtest::DebugCapture capture(m_dir);
    // The serial is kept here as text, so "0042" keeps its zeros, unlike the number that
    // ReadDeviceId gives. The quotes around the name are taken off, and the GUID's hexadecimal
    // digits may be in either case.
    auto rf = Open(RequestText("[Device]\nDeviceSN=0042\nDeviceName=\"Wren 7\"\nFirmware=7.99\n"
                               "EquipmentGUIDString={0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}\n"));
    HarlVontar::vtq_Device_t d = rf->ReadDevice();
    EXPECT_EQ(d.DeviceName, "Wren 7");
    EXPECT_EQ(d.SerialNumber, "0042");
    EXPECT_EQ(d.Firmware, "7.99");
    EXPECT_EQ(com::util::StringToGUID("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"), d.EquipmentGuid);
    EXPECT_TRUE(d.VendorGuid == HarlVontar::VendorGuid);
    // Guards the line before: two null GUIDs would be equal too, and the comparison would then
    // prove nothing.
    EXPECT_FALSE(d.VendorGuid == GUID_NULL);
    for (float r : d.Ratios)
        EXPECT_EQ(r, 0.0f);
    // This must be checked before the second file is read, since the same capture collects the
    // 50803 expected further down.
    EXPECT_EQ(capture.Text().find("50803"), std::string::npos);

    // A GUID cut short does not stop the order: the device is returned with a null GUID and the
    // fault is traced under 50803.
    rf = Open(RequestText("[Device]\nDeviceSN=1\nEquipmentGUIDString={0f1e2d3c-4b5a}\n"));
    d = rf->ReadDevice();
    EXPECT_TRUE(d.EquipmentGuid == GUID_NULL);
    EXPECT_NE(capture.Text().find("50803"), std::string::npos) << capture.Text();
    // Neither the frequency nor the time bias is in this file, so these are the defaults: 50 and
    // 0.
    EXPECT_EQ(rf->ReadNominalFrequency(), 50);
    EXPECT_EQ(rf->ReadTimeBias(), 0);
}

TEST_F(RequestFileTest, DatesTable)
{
    // A mark that no row's date equals. If it is still in the variable after a read, the reader
    // left the caller's value alone.
    const System::TDateTime before(1234.0);
    const struct {
        std::string line; // the FromDate line, or none
        bool present;
        double expected; // days
        // When set, the read must raise EConvertError, and the expected value of the row is not
        // looked at; the date is compared with the mark instead.
        bool conversionError;
    } cases[] = {
        {"", false, before, false},
        // An empty date is none, as a missing one.
        {"FromDate=\n", false, before, false},
        {"FromDate=  \n", false, before, false},
        {"FromDate=2012-03-15\n", true, Sysutils::EncodeDate(2012, 3, 15), false},
        {"FromDate=2012-03-15 14:05:09\n", true,
         Sysutils::EncodeDate(2012, 3, 15) + Sysutils::EncodeTime(14, 5, 9, 0), false},
        {"FromDate=2012-03-15 14:05:09.250\n", true,
         Sysutils::EncodeDate(2012, 3, 15) + Sysutils::EncodeTime(14, 5, 9, 250), false},
        // A fraction is a decimal fraction of the second.
        {"FromDate=2012-03-15 14:05:09.5\n", true,
         Sysutils::EncodeDate(2012, 3, 15) + Sysutils::EncodeTime(14, 5, 9, 500), false},
        {"FromDate=2012-3-5\n", true, Sysutils::EncodeDate(2012, 3, 5), false},
        // Another form is no date: it would read as day 0, 30 December 1899.
        {"FromDate=2012-03-15 14:05\n", true, 0.0, true},
        {"FromDate=yesterday\n", true, 0.0, true},
        {"FromDate=14.12.2026\n", true, 0.0, true},
        {"FromDate=14/12/2026\n", true, 0.0, true},
        {"FromDate=2026/12/14\n", true, 0.0, true},
        {"FromDate=20261214\n", true, 0.0, true},
        {"FromDate=46370\n", true, 0.0, true},
        {"FromDate=26-12-14\n", true, 0.0, true},
        {"FromDate=2026-12-14T10:00:00\n", true, 0.0, true},
        {"FromDate=2026-12-14 10:00:00 UTC\n", true, 0.0, true},
        {"FromDate=2012-02-30\n", true, 0.0, true},
        {"FromDate=2012-03-15 24:00:00\n", true, 0.0, true},
    };
    for (const auto& c : cases) {
        auto rf = Open(RequestText("[Request1]\nRequestType=1\n" + c.line));
        rf->SelectRequest(1);
        System::TDateTime date = before;
        try {
            // The result tells whether the key holds a date. A missing or blank one gives false
            // and leaves the date as it was, which is why those rows expect the mark.
            EXPECT_EQ(rf->ReadFromDate(date), c.present) << c.line;
            EXPECT_FALSE(c.conversionError) << c.line;
            // The tolerance is in days: 1e-9 of a day is about 0.09 milliseconds, fine enough to
            // tell 09.250 from its neighbouring milliseconds while allowing for rounding in the
            // sum of date and time.
            EXPECT_NEAR(date.Val, c.expected, 1e-9) << c.line;
        } catch (const Sysutils::EConvertError& e) {
            EXPECT_TRUE(c.conversionError) << c.line;
            // The text names the key and the value as written, and fits a
            // response's error text.
            const std::string value = c.line.substr(9, c.line.size() - 10);
            // Cuts the value out of the row: "FromDate=" is 9 characters and the line end 1 more.
            // "FromDate=yesterday" with its line end has 19, so 9 characters from position 9 give
            // "yesterday".
            EXPECT_EQ(e.Message.rfind("FromDate \"" + value + "\" ", 0), 0u) << e.Message;
            EXPECT_LE(e.Message.size(), 79u) << e.Message;
            // A failed conversion must not leave half a result: the caller's date is assigned
            // after the text has proved good.
            EXPECT_EQ(date.Val, before.Val) << c.line;
        }
        // ToDate is in none of the rows, so it reads as absent even where FromDate is faulty; a
        // bad FromDate is not reported through ToDate.
        System::TDateTime to = before;
        EXPECT_FALSE(rf->ReadToDate(to));
        EXPECT_EQ(to.Val, before.Val);
    }
}

TEST_F(RequestFileTest, DateErrorsNameTheKeyAndTheForm)
{
    auto rf = Open(RequestText("[Request1]\nRequestType=1\nToDate=14.12.2026\nFromDate=2012-02-30\n"));
    rf->SelectRequest(1);
    System::TDateTime date;
    try {
        rf->ReadToDate(date);
        // Without this line a reader that accepted the text would skip the handler and the test
        // would pass with nothing checked.
        ADD_FAILURE() << "14.12.2026 read as a date";
    } catch (const Sysutils::EConvertError& e) {
        EXPECT_EQ(e.Message, "ToDate \"14.12.2026\" is not a date YYYY-MM-DD [hh:mm:ss]");
    }
    try {
        rf->ReadFromDate(date);
        ADD_FAILURE() << "30 February read as a date";
    } catch (const Sysutils::EConvertError& e) {
        // This text has the right form but names a day that February does not have, so it gets
        // another message than a text of the wrong form; the user learns whether to mend the
        // layout or the day.
        EXPECT_EQ(e.Message, "FromDate \"2012-02-30\" names no day or time of the calendar");
    }
    // A value too long for a response's text is whole, the form after it.
    auto lengthy = Open(RequestText("[Request1]\nFromDate=" + std::string(200, 'x') + "\n"));
    lengthy->SelectRequest(1);
    try {
        lengthy->ReadFromDate(date);
        ADD_FAILURE();
    } catch (const Sysutils::EConvertError& e) {
        EXPECT_EQ(e.Message,
                  "FromDate \"" + std::string(200, 'x') + "\" is not a date YYYY-MM-DD [hh:mm:ss]");
    }
}

// A range whose ToDate is a day before its FromDate holds no day and is
// refused by ToDate with both dates as written; a range of one day or more,
// and one with a date of its own fault, is not.
TEST_F(RequestFileTest, DateRangeOfNoDayIsRefusedByToDate)
{
    // ReadToDate looks up FromDate itself, in whichever order the two lines stand, and compares
    // calendar days, not moments. 14 December 23:59:59 is refused against the 15th, one second
    // short of it, while midnight of the 15th is taken against 10:00 of the same day.
    const struct {
        const char* dates;
        const char* refusal; // of ReadToDate, or "" when it reads
    } cases[] = {
        {"FromDate=2026-12-15\nToDate=2026-12-01\n", "ToDate 2026-12-01 is before FromDate 2026-12-15"},
        {"FromDate=2026-12-15\nToDate=2026-12-14 23:59:59\n",
         "ToDate 2026-12-14 23:59:59 is before FromDate 2026-12-15"},
        {"ToDate=2026-12-01\nFromDate=2026-12-15 08:00:00\n",
         "ToDate 2026-12-01 is before FromDate 2026-12-15 08:00:00"},
        // Good ranges: the same day (whatever the times), later days.
        {"FromDate=2026-12-15\nToDate=2026-12-15\n", ""},
        {"FromDate=2026-12-15 10:00:00\nToDate=2026-12-15\n", ""},
        {"FromDate=2026-12-15\nToDate=2026-12-16\n", ""},
        {"FromDate=2026-12-15\n", ""},
        {"ToDate=2026-12-01\n", ""},
        {"FromDate=\nToDate=2026-12-01\n", ""},
        // FromDate's own fault is told where FromDate is read.
        {"FromDate=15.12.2026\nToDate=2026-12-01\n", ""},
        {"FromDate=2026-02-30\nToDate=2026-02-01\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dates);
        auto rf = Open(RequestText(std::string("[Request1]\nRequestType=100\n") + c.dates));
        // Both dates are looked up in the selected request's section, so the selection must come
        // before the read.
        rf->SelectRequest(1);
        System::TDateTime to(-1.0);
        std::string refusal;
        try {
            rf->ReadToDate(to);
        } catch (const Sysutils::EConvertError& e) {
            refusal = e.Message;
            // Although FromDate was read for the comparison, the current key is ToDate again when
            // the refusal is raised, so the error is reported against the key that is told to
            // change.
            EXPECT_EQ(rf->GetCurrentKey(), "ToDate");
        }
        EXPECT_EQ(refusal, c.refusal);
    }
}

// corvane_reqdump marks the range under the number the request's kind
// fails with, and its status says a value is refused.
TEST_F(RequestFileTest, DumpToolMarksADateRangeOfNoDay)
{
    const std::string tool = Quote(std::string(CORVANE_BINARY_DIR) + "/bin/corvane_reqdump");
    const struct {
        // The same fault has a different number by kind of request: 55009 for kinds 100 and 101,
        // 52525 for 11 and 56311 for 1. The words after the number are the same in the four rows.
        int kind;
        std::string line;
    } cases[] = {
        {100,
         "  ToDate = error 55009 code 1042 (Key missing or wrong value in request file): ToDate 2026-12-01 "
         "is before FromDate 2026-12-15\n"},
        {101,
         "  ToDate = error 55009 code 1042 (Key missing or wrong value in request file): ToDate 2026-12-01 "
         "is before FromDate 2026-12-15\n"},
        {11,
         "  ToDate = error 52525 code 1042 (Key missing or wrong value in request file): ToDate 2026-12-01 "
         "is before FromDate 2026-12-15\n"},
        {1,
         "  ToDate = error 56311 code 1042 (Key missing or wrong value in request file): ToDate 2026-12-01 "
         "is before FromDate 2026-12-15\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        WriteFile(Path(), RequestText("[Device]\nDeviceSN=17\nDeviceType=2\n[ConnectionParam]\nAccessType=0\n"
                                      "IPAddress=10.1.2.3\n[General]\nNbRequest=1\n[Request1]\nRequestType=" +
                                      std::to_string(c.kind) + "\nFromDate=2026-12-15\nToDate=2026-12-01\n"));
        int status = -1;
        const std::string out = Shell(tool + " " + Quote(Path()), &status);
        // The file itself opens and is whole but for the range, so the tool goes through it to the
        // end and answers 3, not 1.
        EXPECT_EQ(status, 3) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << c.line << out;
    }
}

// A request file saved with a UTF-8 byte-order mark (as Windows Notepad
// saves it) reads as one without.
TEST_F(RequestFileTest, ByteOrderMarkIsSkipped)
{
    // The literal is broken before the "d" because a hexadecimal escape takes in each hex digit
    // that follows; unbroken, the "d" would become part of the escape.
    const std::string body =
        "[Device]\nDeviceSN=17\nDeviceType=2\nDeviceName=Umspannwerk S\xC3\xBC"
        "d\n[ConnectionParam]\nAccessType=0\nIPAddress=10.1.2.3\n[General]\nNbRequest=1\n"
        "[Request1]\nRequestType=7\n";
    for (const std::string& eol : {std::string("\n"), std::string("\r\n")}) {
        // The mark stands directly before "[Signature]". If it were not skipped, it would belong
        // to the first line, the section would not be recognised and opening would fail with a
        // wrong file type.
        std::string text = "\xEF\xBB\xBF" + RequestText(body);
        // Turns the line ends into CR LF. After a replacement at p the line feed lies at p + 1, so
        // the search goes on at p + 2; from p + 1 it would find the same one again and never end.
        if (eol != "\n")
            for (size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p + 2))
                text.replace(p, 1, eol);
        auto rf = Open(text);
        uint16_t sn = 0;
        uint8_t type = 0;
        rf->ReadDeviceId(sn, type);
        EXPECT_EQ(sn, 17);
        // The mark is dropped but the name's UTF-8 bytes are handed on as they stand in the file.
        EXPECT_EQ(rf->ReadDevice().DeviceName, "Umspannwerk S\xC3\xBC"
                                               "d");
        int status = -1;
        const std::string out = Shell(
            Quote(std::string(CORVANE_BINARY_DIR) + "/bin/corvane_reqdump") + " " + Quote(Path()), &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("  RequestType = 7  [clock read]\n"), std::string::npos) << out;
    }
}

TEST_F(RequestFileTest, KeyErrorTextsNameTheKeyAndItsValue)
{
    auto rf = Open(RequestText("[Device]\nDeviceSN=0\n[Request1]\nRecordNum=-4\nFileName=\n"));
    rf->SelectRequest(1);
    const std::string code = "Key missing or wrong value in request file";
    const struct {
        // An empty section means the selected request, here [Request1]. A key can be wrong in
        // three ways, each worded differently: it has a value, which is quoted, it is there but
        // empty, or it is missing.
        std::string key, section, text;
    } cases[] = {
        {"RecordNum", "", code + ": RecordNum=-4"},
        {"SubOrvNum", "", code + ": SubOrvNum missing"},
        {"FileName", "", code + ": FileName empty"},
        {"IPAddress", "ConnectionParam", code + ": IPAddress missing"},
        {"DeviceSN", "Device", code + ": DeviceSN=0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rf->KeyErrorText(code, c.key, c.section), c.text) << c.key;
    // A key written in another section is named where it stands (the
    // sections' names in any case); missing from every section, it is missing.
    auto astray = Open(RequestText("[Device]\nIPAddress=10.0.0.1\n[request1]\nDataPath=/tmp\n"));
    // Request 2 has no section of its own in this text, so DataPath, which stands under
    // [request1], counts as misplaced for it.
    astray->SelectRequest(2);
    EXPECT_EQ(astray->KeyErrorText(code, "IPAddress", "ConnectionParam"),
              "IPAddress is in [Device]; it belongs in [ConnectionParam]");
    // The section where the key was found is given as the file spells it, in small letters, and
    // the section where it belongs in the program's spelling.
    EXPECT_EQ(astray->KeyErrorText(code, "DataPath"), "DataPath is in [request1]; it belongs in [Request2]");
    // Asked for "Request1", the lookup matches [request1] in spite of the letter case, so the key
    // is in its place and its value is reported.
    EXPECT_EQ(astray->KeyErrorText(code, "DataPath", "Request1"), code + ": DataPath=/tmp");
    EXPECT_EQ(astray->KeyErrorText(code, "PhoneNbr", "ConnectionParam"), code + ": PhoneNbr missing");
    // A long value is whole (a response's field cuts it in its middle).
    auto lengthy = Open(RequestText("[Request1]\nRecordNum=" + std::string(100, '9') + "\n"));
    lengthy->SelectRequest(1);
    const std::string text = lengthy->KeyErrorText(code, "RecordNum");
    EXPECT_EQ(text, code + ": RecordNum=" + std::string(100, '9'));
    // The device identity's refusals name their key.
    uint16_t sn = 0;
    uint8_t type = 0;
    try {
        // Two other files have been written over corvane.req since rf was opened, and neither has
        // a DeviceSN. That the message still says DeviceSN=0 shows that an opened request file
        // answers from what it read at opening.
        rf->ReadDeviceId(sn, type);
        ADD_FAILURE();
    } catch (const EOrv32LogException& e) {
        EXPECT_EQ(e.GetNumber(), REQ_FILE_BAD_SERIAL);
        EXPECT_EQ(e.Message, code + ": DeviceSN=0");
    }
}

TEST_F(RequestFileTest, MissingRequestFileIsNotAWrongSignature)
{
    std::string name;
    // Nothing has been written to the folder yet, so the file is truly absent. A missing file must
    // have its own number, or the user would be sent to mend a signature that is not there.
    EXPECT_EQ(NumberOf([&] { TRequestFile rf(m_dir.File("corvane.req")); }, &name), REQ_FILE_MISSING);
    try {
        // Opened a second time because NumberOf hands back just the number and the file name, not
        // the code and the text. The message gives the file's name without its folder.
        TRequestFile rf(m_dir.File("corvane.req"));
    } catch (const EOrv32FileException& e) {
        EXPECT_EQ(e.GetErrorCode(), ERR_FILE_NOT_FOUND);
        EXPECT_EQ(e.Message, "File not found: no request file corvane.req");
    }
    // A file without a signature is still one of a wrong signature, named.
    try {
        // The exception comes out of the constructor inside Open, so there is no object to ask.
        Open("[Device]\nDeviceSN=17\n");
        ADD_FAILURE();
    } catch (const EOrv32FileException& e) {
        EXPECT_EQ(e.GetNumber(), REQ_FILE_BAD_TYPE);
        EXPECT_EQ(e.Message, "Key missing or wrong value in request file: FileType missing");
    }
}

TEST_F(RequestFileTest, OptionsTable)
{
    const struct {
        std::string value;
        // The words are looked for anywhere in the value, in exact letter case and with no fixed
        // separator, and their bits are added. No-Rec is 1, No-Hist and No-IEC together are 6, and
        // PQDIF-POF is 8: "PQDIF-POF,No-Rec" gives 8 + 1 = 9 and the four together 15. "no-rec"
        // gives 0.
        int bits;
    } cases[] = {
        {"", 0},       {"No-Rec", 1},         {"PQDIF-POF,No-Rec", 9},
        {"no-rec", 0}, {"No-Hist No-IEC", 6}, {"xNo-IECx;No-Rec;No-Hist;PQDIF-POF", 15},
    };
    for (const auto& c : cases) {
        auto rf = Open(RequestText("[Request1]\nOption=" + c.value + "\n"));
        rf->SelectRequest(1);
        EXPECT_EQ(rf->ReadOptions(), c.bits) << c.value;
        EXPECT_EQ(rf->GetCurrentKey(), "Option");
    }
}

TEST_F(RequestFileTest, HexBytesTable)
{
    const struct {
        std::string line;
        // 1 means bytes were read and 0 that the key is missing or empty; -1 means more bytes than
        // the buffer holds, and -2 text that is not whole pairs of hexadecimal digits. The nine
        // digits give -2, not -1: the pairing is what is reported there.
        int result;
        std::vector<uint8_t> buffer; // after the read, from 0xEE filled
    } cases[] = {
        {"", 0, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"Hex=\n", 0, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"Hex=0a1B2c3D\n", 1, {0x0A, 0x1B, 0x2C, 0x3D}},
        {"Hex=FF00\n", 1, {0xFF, 0x00, 0xEE, 0xEE}},
        {"Hex=0A1B2C3D4E\n", -1, {0xEE, 0xEE, 0xEE, 0xEE}}, // one byte past the field
        {"Hex=0A1B2C3D4\n", -2, {0xEE, 0xEE, 0xEE, 0xEE}},  // odd digit count
        {"Hex=0A1G\n", -2, {0xEE, 0xEE, 0xEE, 0xEE}},       // not a hex digit
        {"Hex=0A 1B\n", -2, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const auto& c : cases) {
        auto rf = Open(RequestText("[Request1]\n" + c.line + "[Other]\nHex=0102\n"));
        rf->SelectRequest(1);
        // A filled buffer shows exactly which bytes were written. FF00 changes the first two and
        // leaves the rest at 0xEE, and a refused value must change none, not even the digits
        // before the bad one.
        std::vector<uint8_t> buffer(4, 0xEE);
        EXPECT_EQ(rf->ReadHexBytes("Hex", buffer.data(), 4), c.result) << c.line;
        EXPECT_EQ(buffer, c.buffer) << c.line;
        std::vector<uint8_t> other(2, 0);
        // A section given as the last argument is used instead of the selected request, and works
        // the same after the read before it was refused.
        EXPECT_EQ(rf->ReadHexBytes("Hex", other.data(), 2, "Other"), 1);
        EXPECT_EQ(other, (std::vector<uint8_t>{1, 2}));
    }
}

TEST_F(RequestFileTest, MeasurementPointsTable)
{
    const std::string ratios0 = "L1VoltageRatio_Dev=2\nL1VoltageRatio_Net=200.5\nLNCurrentRatio_Net=7\n";
    const struct {
        std::string text;
        // True when NbOfMP is missing or negative: the points are then left to the configuration,
        // and the circuits written in the file are not read. NbOfMP=0 is a different answer, no
        // circuit but still the recorder's own point.
        bool fromConfiguration;
        // The recorder's own point has an empty name and comes last. In the last row NbOfMP
        // promises 5 circuits, but reading stops at [Circuit2], whose name is empty, so "Circuit
        // 9" after it is not taken: two circuits and the own point make three.
        std::vector<std::string> names;
    } cases[] = {
        {"", true, {}},
        {"[PQDIF]\nNbOfMP=-1\n[Circuit0]\nCircuitName=Circuit 1\n", true, {}},
        {"[PQDIF]\nNbOfMP=0\n", false, {""}},
        {"[PQDIF]\nNbOfMP=5\n[Circuit0]\nCircuitName=Circuit 1\n" + ratios0 +
             "[Circuit1]\nCircuitName=Circuit 3\n[Circuit2]\nCircuitName=\n[Circuit3]\nCircuitName=Circuit "
             "9\n",
         false,
         {"Circuit 1", "Circuit 3", ""}},
    };
    for (const auto& c : cases) {
        auto rf = Open(RequestText(c.text));
        TMpInfo mp = rf->ReadMpInfo();
        EXPECT_EQ(mp.FromConfiguration, c.fromConfiguration) << c.text;
        std::vector<std::string> names;
        for (const auto& p : mp.Points)
            names.push_back(p.Name);
        EXPECT_EQ(names, c.names) << c.text;
    }

    auto rf = Open(RequestText(cases[3].text));
    TMpInfo mp = rf->ReadMpInfo();
    // Ends the test at once if the count is wrong, since the lines below index the points
    // directly.
    ASSERT_EQ(mp.Points.size(), 3u);
    // The recorder's own point repeats the ratios of Circuit0; others are 1.0.
    for (size_t i : {size_t(0), size_t(2)}) {
        EXPECT_EQ(mp.Points[i].Ratios[HarlVontar::MP_L1_VOLTAGE_DEV], 2.0f);
        EXPECT_EQ(mp.Points[i].Ratios[HarlVontar::MP_L1_VOLTAGE_NET], 200.5f);
        EXPECT_EQ(mp.Points[i].Ratios[HarlVontar::MP_LN_CURRENT_NET], 7.0f);
        // The text gives no ratio for L2, so it takes the default of 1.0 while its neighbours are
        // read from the file.
        EXPECT_EQ(mp.Points[i].Ratios[HarlVontar::MP_L2_VOLTAGE_DEV], 1.0f);
    }
    for (float r : mp.Points[1].Ratios)
        EXPECT_EQ(r, 1.0f);
    // The lookup goes by the number in the name, not by position: "Circuit 3" is the second point,
    // so 3 gives index 1. Number 0 finds the recorder's own point, whose name has no number, and a
    // circuit that is not listed gives -1.
    EXPECT_EQ(mp.GetMPIndex(3), 1);
    EXPECT_EQ(mp.GetMPIndex(1), 0);
    EXPECT_EQ(mp.GetMPIndex(0), 2);
    EXPECT_EQ(mp.GetMPIndex(2), -1);
    EXPECT_EQ(mp.GetCircuitNumber(1), 3);
    // A negative circuit number is a caller's mistake and is asserted, whereas an unknown one is
    // an ordinary answer of -1.
    EXPECT_THROW(mp.GetMPIndex(-1), com::lang::assert_exception);
}

// The number is the run of decimal digits after the word: "12b" stops at the letter and gives 12,
// and "07" is 7. A name without digits gives 0, the same value as the recorder's own point.
TEST(MpInfoTest, CircuitNumbers)
{
    EXPECT_EQ(TMpInfo::CircuitNumberOf("Circuit 3"), 3);
    EXPECT_EQ(TMpInfo::CircuitNumberOf("Circuit 12b"), 12);
    EXPECT_EQ(TMpInfo::CircuitNumberOf("Circuit 07"), 7);
    EXPECT_EQ(TMpInfo::CircuitNumberOf(""), 0);
    EXPECT_EQ(TMpInfo::CircuitNumberOf("Feeder"), 0);
    TMpInfo mp;
    // With an empty list there is not even a point of the recorder, so 0 is not found either.
    EXPECT_EQ(mp.GetMPIndex(0), -1);
    mp.Points.resize(3);
    mp.Points[0].Name = "Circuit 4";
    mp.Points[1].Name = "Bay 4";
    EXPECT_EQ(mp.GetMPIndex(4), 0); // the first of two
}

TEST_F(RequestFileTest, RatioValues)
{
    // The number at the start of the text counts and a unit after it is ignored, so 2.5kV gives
    // 2.5. Where no number can be read, as in "abc", an empty value or a missing key, the default
    // applies; it is handed over as text.
    auto rf = Open(RequestText("[Circuit0]\nA=2.5kV\nB=abc\nC=  -3e2\nD=\n"));
    EXPECT_EQ(rf->ReadFloat("Circuit0", "A", "1.0"), 2.5f);
    EXPECT_EQ(rf->ReadFloat("Circuit0", "B", "1.0"), 1.0f);
    EXPECT_EQ(rf->ReadFloat("Circuit0", "C", "1.0"), -300.0f);
    EXPECT_EQ(rf->ReadFloat("Circuit0", "D", "1.0"), 1.0f);
    EXPECT_EQ(rf->ReadFloat("Circuit0", "Missing", "1.0"), 1.0f);
}

// A request file of a Wren recorder with two requests and the password value.
std::string PasswordFile(const std::string& deviceName, const std::string& password)
{
    // Holds what the password is bound to: device name, serial number, and the requests' kinds and
    // dates. A value made for other particulars must fail the check, so what the tests pass to the
    // tool has to agree with these lines.
    return RequestText("[Device]\nDeviceSN=1234\nDeviceType=2\nDeviceName=" + deviceName +
                       "\n[ConnectionParam]\nPassword=" + password +
                       "\n[General]\nNbRequest=2\n[Request1]\nRequestType=1\nFromDate=2012-03-15\n"
                       "[Request2]\nRequestType=100\n");
}

TEST_F(RequestFileTest, ProtectedPassword)
{
    ScopedEnv env;
    // A passphrase set in the environment of the test run would change the check, so the variable
    // is removed and the built-in one applies.
    env.Unset(kRequestPassphraseVariable);
    int status = -1;
    std::string value;
    value = Shell(Tool("request_password.py") +
                      " --password s3cret --device 'Wren 7' --serial 1234 --types 1,100 --dates 2012-03-15,",
                  &status);
    ASSERT_EQ(status, 0);
    // Drops the line end that the tool prints after the value; left in, it would break the
    // Password line in the file.
    value.pop_back();
    auto rf = Open(PasswordFile("Wren 7", value));
    EXPECT_EQ(rf->ReadPassword(), "s3cret");

    // The value is unchanged but the file names another device, so the check has to fail: a
    // password cannot be carried over to another recorder's request file.
    rf = Open(PasswordFile("Wren 8", value));
    std::string name;
    EXPECT_EQ(NumberOf([&] { rf->ReadPassword(); }, &name), 50809);
    EXPECT_EQ(name, OrvCommon::ShortenText(Path()));
    try {
        rf->ReadPassword();
    } catch (const EOrv32FileException& e) {
        EXPECT_EQ(e.Message, "Bad data field in file: Password does not match the device and requests");
    }
    // A from-date that is no date is no matter of the password: its text, as
    // written, is what the check takes.
    value = Shell(Tool("request_password.py") +
                      " --password s3cret --device 'Wren 7' --serial 1234 --types 1,100 --dates 14.12.2026,",
                  &status);
    value.pop_back();
    std::string text = PasswordFile("Wren 7", value);
    // Both dates are ten characters long, so the exchange leaves the rest of the text in place.
    // The file then carries the same date text the value was made with.
    text.replace(text.find("2012-03-15"), 10, "14.12.2026");
    rf = Open(text);
    EXPECT_EQ(rf->ReadPassword(), "s3cret");

    // Another passphrase on this installation: the suite's value no longer checks.
    env.Set(kRequestPassphraseVariable, "Other.pass");
    rf = Open(PasswordFile("Wren 7", value));
    // Value and file are the pair that passed at first; the passphrase alone has changed, so that
    // is what the refusal depends on. A value made with the new passphrase is accepted again
    // below.
    EXPECT_EQ(NumberOf([&] { rf->ReadPassword(); }), 50809);
    value = Shell(Tool("request_password.py") + " --passphrase Other.pass" +
                      " --password s3cret --device 'Wren 7' --serial 1234 --types 1,100",
                  &status);
    value.pop_back();
    rf = Open(PasswordFile("Wren 7", value));
    EXPECT_EQ(rf->ReadPassword(), "s3cret");
}

// A device name that is not ASCII: its bytes in the file are those the
// password was made of (request_password.py --encoding), and a refusal says
// which encoding the file's name is in.
TEST_F(RequestFileTest, PasswordOfADeviceNameInTheFilesEncoding)
{
    ScopedEnv env;
    env.Unset(kRequestPassphraseVariable);
    const std::string utf8 = "Umspannwerk S\xC3\xBC"
                             "d";
    const std::string latin1 = "Umspannwerk S\xFC"
                               "d";
    const struct {
        std::string fileName; // the bytes of the file
        const char* encoding;
        std::string refusal; // empty: the password checks
    } cases[] = {
        {utf8, "utf-8", ""},
        {latin1, "latin-1", ""},
        {latin1, "cp1252", ""},
        {utf8, "latin-1", "Password does not match the device and requests; DeviceName in UTF-8"},
        {latin1, "utf-8", "Password does not match the device and requests; DeviceName not in UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + c.fileName);
        int status = -1;
        // The tool is given the name in UTF-8 in each row and turns it into the bytes of
        // --encoding before protecting it. The check compares bytes, so it passes where that
        // encoding is the one the file was saved in; for this name latin-1 and cp1252 give the
        // same byte.
        std::string value =
            Shell(Tool("request_password.py") + " --password s3cret --device " + Quote(utf8) +
                      " --serial 1234 --types 1,100 --dates 2012-03-15, --encoding " + c.encoding,
                  &status);
        ASSERT_EQ(status, 0) << value;
        value.pop_back();
        auto rf = Open(PasswordFile(c.fileName, value));
        try {
            EXPECT_EQ(rf->ReadPassword(), "s3cret");
            // A row that expects a refusal but checks all the same fails here, as its text is not
            // empty.
            EXPECT_EQ(c.refusal, "");
        } catch (const EOrv32FileException& e) {
            EXPECT_EQ(e.GetNumber(), 50809);
            EXPECT_EQ(e.Message, c.refusal);
        }
    }
    // A name the encoding cannot write: one line, no password shown.
    int status = -1;
    // No --encoding is given, and the tool's default cannot write these letters. The error stream
    // is joined to the output so that the checks below see both, also for the password.
    const std::string refused =
        Shell(Tool("request_password.py") + " --password s3cret --device '\xC5\x81\xC3\xB3"
                                            "d\xC5\xBA' --serial 1 "
                                            "--types 1 2>&1",
              &status);
    EXPECT_EQ(status, 2) << refused;
    EXPECT_NE(refused.find("cannot write (--encoding utf-8?)"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("s3cret"), std::string::npos) << refused;
    // Counting line ends proves that a single message was printed and no stack trace.
    EXPECT_EQ(std::count(refused.begin(), refused.end(), '\n'), 1) << refused;
}

TEST_F(RequestFileTest, PasswordWithoutRequestsAndWithoutValue)
{
    // NbRequest 0: count and both exclusive-ors are zero.
    const std::string value = Protect("pw;Kite 1;99;0;0;0");
    auto rf =
        Open(RequestText("[Device]\nDeviceSN=99\nDeviceName=Kite 1\n[ConnectionParam]\nPassword=" + value +
                         "\n[General]\nNbRequest=0\n[Request1]\nRequestType=5\n"));
    EXPECT_EQ(rf->ReadPassword(), "pw");
    // Same value, but NbRequest=1 now brings [Request1] into the check: the count becomes 1 and
    // the kinds' exclusive-or 5, where the value holds zeros. Above, with NbRequest=0, that
    // section was there too and did not count.
    rf = Open(RequestText("[Device]\nDeviceSN=99\nDeviceName=Kite 1\n[ConnectionParam]\nPassword=" + value +
                          "\n[General]\nNbRequest=1\n[Request1]\nRequestType=5\n"));
    EXPECT_EQ(NumberOf([&] { rf->ReadPassword(); }), 50809);
    // An empty password is returned as it is, with no check against a device, which this text does
    // not even have.
    rf = Open(RequestText("[ConnectionParam]\nPassword=\n"));
    EXPECT_EQ(rf->ReadPassword(), "");
}

TEST_F(RequestFileTest, DumpToolShowsWhatTheFileYields)
{
    const std::string tool = Quote(std::string(CORVANE_BINARY_DIR) + "/bin/corvane_reqdump");
    // The fields are the password, the device name, the serial, the count of requests and the
    // exclusive-or of their kinds: 1 xor 100 = 101.
    const std::string value = Protect("topsecret;Wren 7;1234;2;101;0");
    // [Request2] stands twice in the text, its kind under the first heading and Option and
    // DataPath under the second; the dump is expected to show all three.
    WriteFile(Path(), PasswordFile("Wren 7", value) + "[Request2]\nOption=No-Rec\nDataPath=" + m_dir.Path() +
                          "/nowhere\n[PQDIF]\nNbOfMP=0\n");
    int status = -1;
    const std::string out = Shell(tool + " " + Quote(Path()), &status);
    EXPECT_EQ(status, 3) << "a folder that does not exist is refused\n" << out;
    EXPECT_NE(out.find("  DeviceSN, DeviceType = recorder 1234, type 2 (Wren)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DeviceName = Wren 7\n"), std::string::npos) << out;
    // The tool tells that the password checked and how long it is, and the next line makes sure
    // that the password itself is nowhere in the output.
    EXPECT_NE(out.find("Password = checked, 9 characters\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("topsecret"), std::string::npos) << out;
    EXPECT_NE(out.find("  RequestType = 100  [PQ periodic data]\n"), std::string::npos) << out;
    // Compares just the first 16 characters of the folder, enough to see that the path follows the
    // message.
    EXPECT_NE(out.find("  DataPath = error 50802 code 1043 (Invalid path in request file): DataPath: no such "
                       "folder " +
                       m_dir.Path().substr(0, 16)),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  Option = No-Rec  [no Record.pqd]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  FromDate = 2012-03-15 00:00:00.000  [YYYY-MM-DD [hh:mm:ss]]\n"), std::string::npos)
        << out;
    // NbOfMP=0: no circuit of its own, the recorder's point only.
    EXPECT_NE(out.find("MeasurementPoints = 0\n  recorder's own 1 1 "), std::string::npos) << out;
    // One circuit: that point, then the recorder's (Circuit0's ratios).
    WriteFile(Path() + ".mp", RequestText("[PQDIF]\nNbOfMP=1\n[Circuit0]\nCircuitName=Feeder 2\n"
                                          "L1VoltageRatio_Net=200\n"));
    const std::string one = Shell(tool + " " + Quote(Path() + ".mp"), &status);
    EXPECT_NE(one.find("MeasurementPoints = 1\n  [0] \"Feeder 2\" 1 200 "), std::string::npos) << one;
    EXPECT_NE(one.find("\n  recorder's own 1 200 "), std::string::npos) << one;
    // The recorder's own point is listed under its own words and not as a numbered circuit, so
    // with one circuit there is no second index.
    EXPECT_EQ(one.find("[1]"), std::string::npos) << one;
    // The same file with the folder: nothing refused.
    std::filesystem::create_directories(m_dir.Path() + "/nowhere");
    // The folder was the one thing refused in this file, so creating it must bring the status from
    // 3 to 0 without a change to the text.
    EXPECT_EQ(Shell(tool + " " + Quote(Path()), &status).find("error"), std::string::npos);
    EXPECT_EQ(status, 0);

    WriteFile(Path(), "[Signature]\nFileType=Request\nFileVersion=3\n");
    const std::string refused = Shell(tool + " " + Quote(Path()), &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(refused.find("refused: error 50801 code 1042 (Key missing or wrong value in request file): "
                           "[Signature] FileVersion is not 1\n"),
              std::string::npos)
        << refused;

    // A file that is not there is not a file of the wrong type.
    const std::string missing = Shell(tool + " " + Quote(Path() + ".none"), &status);
    EXPECT_EQ(status, 1);
    // Compared whole, since a missing file gets this one line with no error number.
    EXPECT_EQ(missing, "refused: " + Path() + ".none: no such file\n");
}

TEST_F(RequestFileTest, DumpToolNamesEveryKeyOfARequestKind)
{
    const std::string tool = Quote(std::string(CORVANE_BINARY_DIR) + "/bin/corvane_reqdump");
    WriteFile(Path(),
              RequestText("[Device]\nDeviceSN=17\nDeviceType=2\n[ConnectionParam]\nAccessType=1\nComPort=2\n"
                          "[General]\nNbRequest=3\n[Request1]\nRequestType=2\nRecordNum=5\nSubOrvNum=0\n"
                          "Origin=3\nOptionFlags=2\n[Request2]\nRequestType=2\nOptionFlags=7\n"
                          "[Request3]\nRequestType=42\n"));
    int status = -1;
    const std::string out = Shell(tool + " " + Quote(Path()), &status);
    EXPECT_EQ(status, 3) << "values refused\n" << out;
    // Each line holds the value, or the default in its place, and then its meaning. A default can
    // itself be refused: the second request has no RecordNum, which reads as -1 and is marked with
    // 56002.
    for (const char* line : {
             "  AccessType = 1  [link: serial line COM<ComPort> at BaudRate]\n",
             "  ComPort = 2  [COM port (CORVANE_COM_MAP maps it to a device)]\n",
             "  BaudRate = (missing: 19200)  [line speed in bit/s]\n",
             "  RequestType = 2  [record]\n",
             "  RecordNum = 5  [record number: record 5]\n",
             "  SubOrvNum = 0  [sub-recorder of a Lark or Wren, 0 to 5: sub-recorder 1]\n",
             "  Origin = 3  [where the record lies: hard disk, with its own parameter file (Lark, Wren)]\n",
             "  OptionFlags = 2  [output: COMTRADE, binary data file]\n",
             "  FileName = (missing: the record number)  [name of the COMTRADE pair (OptionFlags 1 and 2)]\n",
             // The second request: what the program would refuse.
             "  RecordNum = (missing: -1)  [record number: negative, refused (56002)]\n",
             "  OptionFlags = 7  [output: refused (56008)]\n",
             "  RequestType = 42  [unknown kind, refused (52012)]\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // The dump explains the keys that the chosen link uses; an address line here would suggest
    // that one is needed for a serial port.
    EXPECT_EQ(out.find("IPAddress"), std::string::npos) << "a serial link has no address\n" << out;
}

// An address that is none and a COMTRADE name that breaks a rule are marked
// refused with the program's text; the tool's status says so.
TEST_F(RequestFileTest, DumpToolMarksRefusedAddressesAndNames)
{
    const std::string tool = Quote(std::string(CORVANE_BINARY_DIR) + "/bin/corvane_reqdump");
    const struct {
        std::string keys;
        std::string line; // of the dump
        int status;
    } cases[] = {
        {"IPAddress=127.0.0.300\n",
         "  IPAddress = 127.0.0.300  [the recorder's address, at most 64 characters: refused: IPAddress "
         "\"127.0.0.300\" is no address: a.b.c.d or a host name (52006)]\n",
         3},
        {"IPAddress=recorder-7.example.net\n",
         "  IPAddress = recorder-7.example.net  [the recorder's address, at most 64 characters]\n", 0},
        {"IPAddress=10.1.2.3\nFileName=../x\n",
         "  FileName = ../x  [name of the COMTRADE pair (OptionFlags 1 and 2): refused: FileName \"../x\": a "
         "file "
         "name, no folder (56009)]\n",
         3},
        {"IPAddress=10.1.2.3\nFileName=" + std::string(230, 'r') + "\n",
         ": refused: FileName: a name of 230 characters, at most 214 (56009)]\n", 3},
    };
    for (const auto& c : cases) {
        // The keys of [ConnectionParam] and of a record request written as a COMTRADE pair.
        std::string keys = c.keys;
        const size_t split = keys.find("FileName");
        const std::string record = split == std::string::npos ? std::string() : keys.substr(split);
        keys = keys.substr(0, split);
        WriteFile(Path(),
                  RequestText("[Device]\nDeviceSN=17\nDeviceType=2\n[ConnectionParam]\nAccessType=0\n" +
                              keys +
                              "[General]\nNbRequest=1\n[Request1]\nRequestType=2\nRecordNum=1\n"
                              "SubOrvNum=0\nOptionFlags=2\n" +
                              record));
        int status = -1;
        const std::string out = Shell(tool + " " + Quote(Path()), &status);
        EXPECT_EQ(status, c.status) << c.keys << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << c.line << out;
    }
}

// The rules of an address and of a file name, at their edges.
TEST(RequestFileRules, AddressesAndFileNames)
{
    // Repeats a string and not a char, because "ü" is two bytes in UTF-8 and the fill constructor
    // of std::string takes a single one.
    const auto Repeat = [](const std::string& text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += text;
        return out;
    };
    for (const char* address :
         {"10.1.2.3", "0.0.0.0", "255.255.255.255", "localhost", "recorder-7.example.net", "host.", "a1"})
        EXPECT_EQ(AddressRefusal(address, true), "") << address;
    // A text of digits and dots must be a full address and is not tried as a host name: "1.2.3"
    // and "1.2.3.4.5" are refused, and so is a part with a leading zero. Ports and URL prefixes
    // are no part of an address either.
    for (const char* address :
         {"127.0.0.300", "127.0.0.1:20000", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.4.", "-recorder",
          "recorder-", "a..b", "two words", "10.1.2", "http://x"})
        EXPECT_NE(AddressRefusal(address, true), "") << address;
    // A Kite's MMS link takes addresses only.
    EXPECT_EQ(AddressRefusal("10.1.2.3", false), "");
    // With host names ruled out by the second argument, the message must not offer one, so it ends
    // after "a.b.c.d".
    EXPECT_EQ(AddressRefusal("localhost", false), "IPAddress \"localhost\" is no address: a.b.c.d");
    // A long value is whole, the rule after it.
    const std::string text = AddressRefusal(std::string(64, 'x') + ":1", true);
    EXPECT_EQ(text, "IPAddress \"" + std::string(64, 'x') + ":1\" is no address: a.b.c.d or a host name");

    // The configuration file's name takes at most 218 characters; a name
    // in the request file's code page is checked as it is written, in UTF-8.
    for (const std::string& name : {std::string("record1"), std::string("Süd 1.x"), std::string(214, 'n'),
                                    Repeat("ü", 107), std::string("Jos\xE9"), std::string("\xD1")})
        EXPECT_EQ(FileNameRefusal("FileName", name, 4), "") << name;
    // The last argument, 4, is the room for the extension: 218 - 4 leaves 214. The limit counts
    // UTF-8 bytes, so 107 "ü" fit and 108 make 216. The 120 single bytes of the other code page
    // become two bytes each, 240. An overlong name is told by its length and not quoted.
    const struct {
        std::string name;
        std::string text;
    } refused[] = {
        {"../x", "FileName \"../x\": a file name, no folder"},
        {"sub/x", "FileName \"sub/x\": a file name, no folder"},
        {"sub\\x", "FileName \"sub\\x\": a file name, no folder"},
        {std::string(215, 'n'), "FileName: a name of 215 characters, at most 214"},
        {std::string(251, 'n'), "FileName: a name of 251 characters, at most 214"},
        {Repeat("ü", 108), "FileName: a name of 216 bytes, at most 214"},
        {std::string(120, '\xFC'), "FileName: a name of 240 bytes, at most 214"},
        {"a:b", "FileName \"a:b\": no \":\" or control character in a file name"},
        {"a\tb", "FileName \"a\tb\": no \":\" or control character in a file name"},
        {" x", "FileName \" x\": no blank at either end of a file name"},
        {"..", "FileName \"..\": names no file"},
        {".", "FileName \".\": names no file"},
        {".record", "FileName \".record\": a name beginning with \".\" hides the file"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(FileNameRefusal("FileName", c.name, 4), c.text) << c.name;
}

// The sweep of a folder takes every name that begins with the stem of the
// program's temporaries: the request may give no file (with its extension)
// or folder such a name.
TEST_F(RequestFileTest, NamesTheSweepWouldTakeAreRefused)
{
    using OrvCommon::NameUse;
    const struct {
        const char* name;
        // The use decides about the bare stem. As a file "~cv-tmp" gets an extension and becomes
        // "~cv-tmp.cfg", which the sweep would take, so it is refused; a folder keeps the name as
        // it is and is accepted. The stem counts only at the beginning, in this letter case and
        // with its dot.
        NameUse use;
    } good[] = {
        {"record1", NameUse::FileName},          {"~cv-tmp2", NameUse::FileName},
        {"cv-tmp.rec", NameUse::FileName},       {"~cv-tmpx.rec", NameUse::FileName},
        {"~CV-TMP.rec", NameUse::FileName},      {"rec~cv-tmp.", NameUse::FileName},
        {"~cv-tmp", NameUse::FolderName},        {"Substation North", NameUse::FolderName},
        {"~cv-tmp-feeder", NameUse::FolderName},
    };
    for (const auto& c : good)
        EXPECT_EQ(ReservedNameRefusal("FileName", c.name, c.use), "") << c.name;
    const struct {
        const char* key;
        const char* name;
        NameUse use;
    } refused[] = {
        {"FileName", "~cv-tmp.rec", NameUse::FileName},
        {"FileName", "~cv-tmp.", NameUse::FileName},
        {"FileName", "~cv-tmp", NameUse::FileName}, // "~cv-tmp.cfg"
        {"FileName", "~cv-tmp.any.Ab12Cd", NameUse::FileName},
        {"DeviceName", "~cv-tmp.North", NameUse::FolderName},
        {"CircuitName", "~cv-tmp.XYZ789", NameUse::FolderName},
    };
    for (const auto& c : refused)
        EXPECT_EQ(ReservedNameRefusal(c.key, c.name, c.use),
                  std::string(c.key) + " \"" + c.name + "\": begins as a temporary does (\"~cv-tmp.\")")
            << c.name;
    // The rule of a file name holds it.
    EXPECT_EQ(FileNameRefusal("FileName", "~cv-tmp.rec", 4),
              "FileName \"~cv-tmp.rec\": begins as a temporary does (\"~cv-tmp.\")");
}

TEST_F(RequestFileTest, RequestFileOfTwoMegabytesIsRefusedUnread)
{
    const std::string tool = Quote(std::string(CORVANE_BINARY_DIR) + "/bin/corvane_reqdump");
    // The signature is good, so that the size remains as the reason for the refusal.
    std::string text = "[Signature]\nFileType=Request\nFileVersion=1\n[General]\nNbRequest=1\n";
    // Fills up with semicolons to exactly 2 * 1024 * 1024 = 2097152 bytes, the figure the message
    // must show.
    text += std::string(2 * 1024 * 1024 - text.size(), ';');
    WriteFile(Path(), text);
    int status = -1;
    const std::string out = Shell(tool + " " + Quote(Path()), &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("refused: Profile file " + Path() + " is too large (2097152 bytes"), std::string::npos)
        << out;
    // Nothing else touched: the file as it was, and no other file beside it.
    std::ifstream in(Path(), std::ios::binary);
    std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of two megabytes.
    EXPECT_TRUE(back == text);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Path())) {
        (void)e;
        // Counts the entries of the folder; the one expected is corvane.req itself, so a temporary
        // or a copy left by the tool would show.
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

} // namespace
