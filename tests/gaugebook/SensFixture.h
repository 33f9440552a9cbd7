// Fixture of the export tests: a temporary folder with description files,
// and the store closed again after each test.
#ifndef TESTS_GAUGEBOOK_SENSFIXTURE_H
#define TESTS_GAUGEBOOK_SENSFIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "gaugebook/Gaugebook.h"

// An internal description file with three classes, sensors of each, test
// and obsolete sensors, a dictionary and sections the release drops.
inline const char* InternalDescription()
{
    // Several tests count on exact values here: six enumerated sensors, class bases 100, 400 and
    // 700, and the attribute test on sensors 101 and 450 alone. Sensor 400 is obsolete but not
    // test, so it survives a release. Changing a type or attribute shifts those numbers.
    return "[File]\n"
           "Version=2.5\n"
           "Date=2010/3/15\n"
           "\n"
           "[Debug]\n"
           "Version=Harl R&D Internal\n"
           "\n"
           "[Translation]\n"
           "Languages=\"enu\",\"fra\",\"deu\"\n"
           "\"Voltage\"=\"Tension\",\"Spannung\"\n"
           "\"Clamp\"=\"Pince\",\"Zange\"\n"
           "\n"
           "[DspLoad]\n"
           "SensorInOut10k=1.5,2\n"
           "SensorInOut12k=0.5,0.25\n"
           "\n"
           "[Classes]\n"
           "Voltage=100\n"
           "Current=400\n"
           "Other=700\n"
           "\n"
           "[Sensor100]\n"
           "Class=Voltage, Direct\n"
           "Label=\"Voltage\",\"U direct\"\n"
           "SignalType=voltage,ac\n"
           "Phase=phaseR\n"
           "Scale=2,0,1,\"V\",0\n"
           "Circuit=mandatory,phaseR|phaseN\n"
           "NumQuantities=4\n"
           "DspLoad10k=1,2,3,4,5,6,7,8,9\n"
           "DspLoad12k=11,12,13,14,15,16,17,18,19\n"
           "Mode=\"AllCurrents\"\n"
           "Channel1=AnalogIn,\"U1\",circuit,auto,typevoltage,,busfast|busrms\n"
           "Channel2=DigitalIn,\"D1\"\n"
           "BoolParam1=Threshold,\"Alarm\",runtime,optionalchannel2\n"
           "IntParam2=Hysteresis,\"Hyst\"\n"
           "FormatIntParam2=Signed,5,0,100\n"
           "FloatParam3=NominalValue,\"Nominal\"\n"
           "\n"
           "[Sensor101]\n"
           "Class=Voltage\n"
           "Label=\"Test voltage\"\n"
           "Attributes=test\n"
           "Mode=\"All\"\n"
           "\n"
           "[Sensor400]\n"
           "Class=Current, Clamp\n"
           "Label=\"Current\",\"Clamp\"\n"
           "Attributes=obsolete\n"
           "Channel1=DigitalIn,\"D\"\n"
           "SignalType=current,dc\n"
           "Phase=phasechannel2\n"
           "\n"
           "[Sensor450]\n"
           "Class=Current, Probe\n"
           "Label=\"Probe\"\n"
           "Attributes=obsolete, test\n"
           "\n"
           "[Sensor700]\n"
           "Class=Other\n"
           "Label=\"Other\"\n"
           "\n"
           "[Sensor00710]\n"
           "Label=\"Leading zeros\"\n"
           "\n"
           "[sensor720]\n"
           "Label=\"Lower case\"\n";
}

// The exports take no handle, so the open store is state shared by all tests of the process.
// Closing it in TearDown keeps one test's file from being seen by the next.
class SensFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/gaugebook_test.XXXXXX";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test writes files
        // with an empty m_Dir.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_Dir = tmpl;
    }
    void TearDown() override
    {
        _OrvKiteSensCloseDescrFile();
        std::string cmd = "rm -rf '" + m_Dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string Path(const std::string& name) const { return m_Dir + "/" + name; }
    std::string Write(const std::string& name, const std::string& text) const
    {
        // The stream is a temporary that is destroyed at the end of this statement, so the text is
        // flushed and the file closed before the path is returned.
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }
    std::string Read(const std::string& name) const
    {
        // A file that cannot be opened reads as an empty string, just like an empty file; Exists
        // tells the two apart.
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Exists(const std::string& name) const { return access(Path(name).c_str(), F_OK) == 0; }
    // Writes the description of language lang and opens it.
    void OpenDescription(const std::string& text, const char* lang = "enu")
    {
        Write(std::string("OrvKiteSensor_") + lang + ".inf", text);
        // ASSERT in a helper leaves just the helper: the calling test is marked as failed but runs
        // on.
        ASSERT_EQ(_OrvKiteSensOpenDescrFile(m_Dir.c_str(), lang), 0);
    }
    static OrvKiteLastError_t LastError()
    {
        OrvKiteLastError_t e;
        memset(&e, 0, sizeof e);
        // Any other return value fails the test, so call this where an error is known to be
        // recorded.
        EXPECT_EQ(_OrvKiteSensGetLastError(&e), 292);
        return e;
    }
    static uint16_t LastLocCode() { return LastError().LocCode; }
    // The FileID that the independent tool computes for a file.
    std::string PythonFileId(const std::string& name) const
    {
        // Both macros must come from the build of each target that includes this header.
        std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                          "/tools/gaugebook_fileid.py '" + Path(name) + "'";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            return "popen failed";
        char buf[64] = {0};
        // No output becomes an empty string, which cannot equal an ID of four digits.
        if (!fgets(buf, sizeof buf, p))
            buf[0] = 0;
        pclose(p);
        std::string id(buf);
        // fgets keeps the line end, which would spoil the comparison with an ID cut from the file.
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
            id.pop_back();
        return id;
    }

    std::string m_Dir;
};

#endif
