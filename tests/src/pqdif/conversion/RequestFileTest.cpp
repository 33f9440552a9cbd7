// The conversion's request-file reader and the file naming policy.
#include "src/pqdif/filepolicy.h"
#include "src/pqdif/orvrequestfile.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "com/util/Guid.h"
#include "platform/vcl/DateTime.h"
#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace HarlVontar;
using corvane::test::TempDir;

namespace {

// The file name is fixed, so a second call in the same folder replaces the first request; query
// one reader before writing the next. The stream is a temporary that closes at the end of its
// statement, so the text is on disk before the path is returned.
std::string WriteRequest(const TempDir& dir, const std::string& text)
{
    std::string path = dir.File("request.ini");
    std::ofstream(path) << text;
    return path;
}

} // namespace

TEST(OrvRequestFile, DatesParseFieldByFieldAndKeepTheTime)
{
    struct Case {
        const char* text;
        double expected; // < 0: conversion error
    };
    // Dates count days from 1899-12-30 with the time as a fraction, so 2007-03-15 is 39156 and
    // 10:20:30 adds 37230 / 86400. Short and zero-padded fields both parse, while a missing
    // separator, an empty field, a year of zero or a day the calendar lacks must raise an error
    // rather than give a nearby date.
    const Case cases[] = {
        {"2007-03-15", 39156.0},
        {"2007-3-5", 39146.0},
        {"2007-003-005", 39146.0},
        {"2007-03-15 10:20:30", 39156.0 + (10 * 3600 + 20 * 60 + 30) / 86400.0},
        {"2007-03-15T10:20", 39156.0 + (10 * 3600 + 20 * 60) / 86400.0},
        {"2007-03-15 10:20:30.5", 39156.0 + (10 * 3600 + 20 * 60 + 30.5) / 86400.0},
        {" 2007-03-15 ", 39156.0},
        {"20070315", -1},
        {"0000-03-15", -1},
        {"2007-13-01", -1},
        {"2007-02-30", -1},
        {"2007-03-15 25:00", -1},
        {"2007-03-15 junk", -1},
        {"-2007-03-15", -1},
        {"2007--15", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        if (c.expected < 0) {
            EXPECT_THROW(TOrvRequestFile::ParseDate(c.text), Sysutils::EConvertError) << c.text;
        } else {
            EXPECT_NEAR(TOrvRequestFile::ParseDate(c.text), c.expected, 1e-9) << c.text;
        }
    }
    // A text made up of zeros comes back whole, neither emptied nor cut down to one zero.
    EXPECT_EQ(TOrvRequestFile::StripLeadingZeros("0007"), "7");
    EXPECT_EQ(TOrvRequestFile::StripLeadingZeros("000"), "000");
    EXPECT_EQ(TOrvRequestFile::StripLeadingZeros(""), "");
}

TEST(OrvRequestFile, RequestsAreNumberedFromOneToNbRequest)
{
    TempDir dir;
    const std::string path = WriteRequest(dir, "[General]\nNbRequest=4\n"
                                               "[Request1]\nRequestType=2\nFromDate=2007-03-15\n"
                                               "[Request2]\nRequestType=100\n"
                                               "[Request3]\nRequestType=1\n"
                                               "[Request4]\nToDate=2007-03-16 12:00:00\n");
    TOrvRequestFile req(path);
    for (uint32_t n = 1; n <= 4; ++n)
        EXPECT_EQ(req.GetRequestSection(n), "Request" + std::to_string(n));
    // Both neighbours of the valid range 1 to 4 are tried, since numbering starts at one and 0
    // must not slip through as a first index.
    for (uint32_t n : {0u, 5u}) {
        try {
            req.GetRequestSection(n);
            FAIL() << n;
        } catch (const TOrvRequestFile::InvalidRequestNumber& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid request number " + std::to_string(n));
        }
    }
    EXPECT_EQ(req.GetQuantityType(1), ID_QT_WAVEFORM);
    EXPECT_EQ(req.GetQuantityType(2), ID_QT_VALUELOG);
    // Section 3 holds type 1, and section 4 has no RequestType at all, which reads as 0; both are
    // reported with the number that was read.
    for (uint32_t n : {3u, 4u}) {
        try {
            req.GetQuantityType(n);
            FAIL() << n;
        } catch (const TOrvRequestFile::UnsupportedRequestType& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unsupported request type ") + (n == 3 ? "1" : "0"));
        }
    }
    EXPECT_EQ(req.GetFromDate(1), 39156.0);
    // Without a FromDate the range starts at 36526, which is 2000-01-01.
    EXPECT_EQ(req.GetFromDate(2), 36526.0);
    EXPECT_NEAR(req.GetToDate(4), 39157.5, 1e-9);
    double now = Sysutils::Now();
    // Without a ToDate the range ends one day from now. The clock moves between the two calls, so
    // 0.01 day, about 14 minutes, is allowed.
    EXPECT_NEAR(req.GetToDate(1), now + 1.0, 0.01);
}

TEST(OrvRequestFile, DeviceKeysDefaultsAndErrors)
{
    TempDir dir;
    std::ostringstream guid;
    guid << WrenEquipmentGuid;
    TOrvRequestFile req(WriteRequest(dir, "[Device]\nEquipmentGUIDString=" + guid.str() +
                                              "\nDeviceSN=1234\n[PQDIF]\nExportPath=C:\\Data\n"));
    EXPECT_EQ(req.GetEquipmentGUID(), WrenEquipmentGuid);
    EXPECT_EQ(req.GetNominalFrequency(), 50u);
    EXPECT_EQ(req.GetDeviceSN(), 1234u);
    EXPECT_EQ(req.GetNbRequest(), 0u);
    EXPECT_EQ(req.GetExportPath(), "C:\\Data");

    // A file that does not exist is accepted by the constructor and reads as one with no keys.
    // Export path and frequency then have defaults, but the equipment GUID has none and throws,
    // and with zero requests even number 1 is out of range.
    TOrvRequestFile missing(dir.File("none.ini"));
    EXPECT_EQ(missing.GetExportPath(), "");
    EXPECT_EQ(missing.GetNominalFrequency(), 50u);
    EXPECT_THROW(missing.GetEquipmentGUID(), com::util::GUID_error);
    EXPECT_THROW(missing.GetRequestSection(1), TOrvRequestFile::InvalidRequestNumber);
    try {
        TOrvRequestFile empty("");
        FAIL();
    } catch (const TOrvRequestFile::EmptyFileName& e) {
        EXPECT_EQ(std::string(e.what()), "Filename not specified");
    }

    // A path longer than the profile reader returns whole is an error, not cut.
    TOrvRequestFile longPath(WriteRequest(dir, "[PQDIF]\nExportPath=/" + std::string(3000, 'x') + "\n"));
    // This check has to come before the next WriteRequest, which overwrites the same request.ini.
    EXPECT_THROW(longPath.GetExportPath(), TOrvRequestFile::ValueTooLong);
    TOrvRequestFile longOk(WriteRequest(dir, "[PQDIF]\nExportPath=/" + std::string(400, 'x') + "\n"));
    // The leading slash and 400 letters make 401 characters.
    EXPECT_EQ(longOk.GetExportPath().size(), 401u);
}

TEST(FilePolicy, NamesByTheDownloadTime)
{
    struct Case {
        double time;
        int32_t number;
        const char* name;
    };
    // The name is date, T, time and then the number without padding: 39156.6 is 14:24:00, so
    // number 0 gives T142400 followed by 0, and number 12 at midnight gives T000000 followed by
    // 12. The 23:59:59 case is a fraction with no exact binary form and must not slip back to
    // second 58.
    const Case cases[] = {
        {39156.6, 0, "20070315T1424000.pqd"},
        {39156.0, 12, "20070315T00000012.pqd"},
        {39156.0 + (23 * 3600 + 59 * 60 + 59) / 86400.0, 3, "20070315T2359593.pqd"},
        {36526.5, 0, "20000101T1200000.pqd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDownloadTimePQdifPolicy("pqd", c.time, c.number).GetFileName(), c.name);
    EXPECT_EQ(TDownloadTimePQdifPolicy("pqd", 39156.6, 0).GetDirectory(), ProgramFolder());
    // The local class supplies just the file name, so the directory checked below is the one
    // IFilePolicy itself works out: a closing backslash is added when absent and not doubled when
    // present.
    struct TPolicy : IFilePolicy {
        explicit TPolicy(const std::string& d) : IFilePolicy(d) {}
        std::string GetFileName() override { return ""; }
    };
    EXPECT_EQ(TPolicy("C:\\Out").GetDirectory(), "C:\\Out\\");
    EXPECT_EQ(TPolicy("C:\\Out\\").GetDirectory(), "C:\\Out\\");
}
