// Sensor classes through the C exports.
#include <cstring>
#include <vector>

#include "SensFixture.h"

namespace {

using SensClassTest = SensFixture;

// Checks how the class table, read from the [Classes] section, divides the sensor types into
// ranges, and how types, names, sub-classes and enumerations are looked up through it. A test
// writes a description into the fixture's temporary folder, opens it and then queries that one
// open store. Failures are checked in two steps: first the return value, then the location code of
// the last error, which has to be read before the next failing call records its own.
TEST_F(SensClassTest, ClassOfATypeAtTheBoundaries)
{
    OpenDescription(InternalDescription());
    // A class runs from its base to one below the next base: with 100, 400 and 700, type 399 is
    // still class 1 and 400 begins class 2. The last class is open upwards, so 65535, the largest
    // uint16_t, is in class 3.
    struct Case {
        uint16_t type;
        int cls;
    } cases[] = {{0, -1}, {99, -1}, {100, 1}, {399, 1}, {400, 2}, {699, 2}, {700, 3}, {65535, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(_OrvKiteSensGetSensorClass(c.type), c.cls) << c.type;
}

TEST_F(SensClassTest, BaseAndNameByClassNumber)
{
    OpenDescription(InternalDescription());
    EXPECT_EQ(_OrvKiteSensGetClassBase(1), 100);
    EXPECT_EQ(_OrvKiteSensGetClassBase(3), 700);
    char buf[16];
    // The result is the length of the name without its terminator.
    EXPECT_EQ(_OrvKiteSensGetClassName(2, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "Current");
    struct Case {
        uint8_t cls;
        uint16_t baseLoc, nameLoc;
    } cases[] = {{0, 64001, 64003}, {4, 64000, 64002}, {128, 64001, 64003}, {255, 64001, 64003}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.cls));
        EXPECT_EQ(_OrvKiteSensGetClassBase(c.cls), -1);
        OrvKiteLastError_t e = LastError();
        EXPECT_EQ(int(e.LocCode), c.baseLoc);
        EXPECT_EQ(int(e.Cause), 101);
        EXPECT_EQ(int(e.LogType), 50);
        EXPECT_EQ(_OrvKiteSensGetClassName(c.cls, buf, sizeof buf), -1);
        EXPECT_EQ(LastLocCode(), c.nameLoc);
    }
}

TEST_F(SensClassTest, EnumerationInFileOrder)
{
    OpenDescription(InternalDescription());
    int16_t types[16];
    ASSERT_EQ(_OrvKiteSensEnumSensors(0, types, 16), 6);
    EXPECT_EQ(std::vector<int16_t>(types, types + 6), std::vector<int16_t>({100, 101, 400, 450, 700, 710}));
    ASSERT_EQ(_OrvKiteSensEnumSensors(2, types, 16), 2);
    EXPECT_EQ(types[0], 400);
    EXPECT_EQ(types[1], 450);
    // A null array with a maximum of 0 returns the full count, so a caller can size its array
    // first.
    EXPECT_EQ(_OrvKiteSensEnumSensors(1, nullptr, 0), 2);
    EXPECT_EQ(_OrvKiteSensEnumSensors(0, types, 3), 3) << "stores at most max types";
    EXPECT_EQ(_OrvKiteSensEnumSensors(4, types, 16), -1);
    EXPECT_EQ(LastLocCode(), 64010);
    // Sensor00710 counts as 710, but its keys are not found under that type.
    char buf[32];
    EXPECT_EQ(_OrvKiteSensGetSensorLabel(710, buf, sizeof buf), -1);
    // The lower-case section is no sensor section, yet read directly by type.
    EXPECT_EQ(_OrvKiteSensGetSensorLabel(720, buf, sizeof buf), 10);
}

TEST_F(SensClassTest, EnumerationKeepsTheOrderOfTheSectionsNotTheNumbers)
{
    OpenDescription("[Classes]\nA=100\nB=400\n[Sensor500]\n[Sensor120]\nLabel=\"x\"\n"
                    "[Other]\n[Sensor450]\n[Sensor99]\n[Sensor70000]\n");
    int16_t types[8];
    ASSERT_EQ(_OrvKiteSensEnumSensors(0, types, 8), 3) << "99 lies below the first class, 70000 is no type";
    // [Other] between the sensor sections does not end the enumeration.
    EXPECT_EQ(std::vector<int16_t>(types, types + 3), std::vector<int16_t>({500, 120, 450}));
    ASSERT_EQ(_OrvKiteSensEnumSensors(2, types, 8), 2);
    EXPECT_EQ(std::vector<int16_t>(types, types + 2), std::vector<int16_t>({500, 450}));
}

TEST_F(SensClassTest, SubClassesAndTypeLookup)
{
    OpenDescription(InternalDescription());
    char buf[32];
    EXPECT_EQ(_OrvKiteSensGetSensorSubClassName(400, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "Clamp");
    // Filled with x so that the empty string below proves that a terminator is written even when
    // the length is 0.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(_OrvKiteSensGetSensorSubClassName(101, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // A type without a section gives 0 as well, so the result does not tell it from a sensor
    // without sub-class.
    EXPECT_EQ(_OrvKiteSensGetSensorSubClassName(999, buf, sizeof buf), 0);
    // Letter case is ignored: "Probe" in the file is found as PROBE.
    EXPECT_EQ(_OrvKiteSensGetSensorType(2, "PROBE"), 450);
    EXPECT_EQ(_OrvKiteSensGetSensorType(2, "clamp"), 400);
    EXPECT_EQ(_OrvKiteSensGetSensorType(1, nullptr), 101) << "first type without sub-class";
    EXPECT_EQ(_OrvKiteSensGetSensorType(1, ""), 101);
    EXPECT_EQ(_OrvKiteSensGetSensorType(1, "Clamp"), -1);
    EXPECT_EQ(_OrvKiteSensGetSensorType(9, "Clamp"), -1);
    EXPECT_EQ(LastLocCode(), 64007);
}

TEST_F(SensClassTest, BadClassLineLeavesTheTableUnread)
{
    // 70001 exceeds a uint16_t and "many" is no number. Either one spoils the whole table, so even
    // the valid A=100 yields nothing.
    for (const char* value : {"70001", "many"}) {
        SCOPED_TRACE(value);
        OpenDescription(std::string("[Classes]\nA=100\nB=") + value + "\n[Sensor100]\nClass=A, Sub\n");
        OrvKiteLastError_t before = {}, after = {};
        int pending = _OrvKiteSensGetLastError(&before);
        char buf[16];
        EXPECT_EQ(_OrvKiteSensGetClassBase(1), -1);
        EXPECT_EQ(_OrvKiteSensGetClassName(1, buf, sizeof buf), -1);
        EXPECT_EQ(_OrvKiteSensGetSensorClass(100), -1);
        EXPECT_EQ(_OrvKiteSensEnumSensors(0, nullptr, 0), -1);
        EXPECT_EQ(_OrvKiteSensGetLastError(&after), pending);
        EXPECT_EQ(memcmp(&before, &after, sizeof before), 0) << "nothing recorded";
        // Unlike the four calls above, this lookup does record an error.
        EXPECT_EQ(_OrvKiteSensGetSensorType(1, nullptr), -1);
        EXPECT_EQ(LastLocCode(), 64007);
        // The sub-class comes from the sensor's own section and needs no class table.
        EXPECT_EQ(_OrvKiteSensGetSensorSubClassName(100, buf, sizeof buf), 3);
        _OrvKiteSensCloseDescrFile();
    }
}

TEST_F(SensClassTest, TableBelongsToTheOpenFile)
{
    OpenDescription(InternalDescription());
    EXPECT_EQ(_OrvKiteSensGetClassBase(1), 100);
    _OrvKiteSensCloseDescrFile();
    EXPECT_EQ(_OrvKiteSensGetClassBase(1), -1) << "no class table without a file";
    EXPECT_EQ(LastLocCode(), 64013);
    OpenDescription("[Classes]\nOnly=5000\n", "fra");
    EXPECT_EQ(_OrvKiteSensGetClassBase(1), 5000) << "another file brings its own classes";
    EXPECT_EQ(_OrvKiteSensGetClassBase(2), -1);
    EXPECT_EQ(_OrvKiteSensGetSensorClass(100), -1);
}

TEST_F(SensClassTest, EmptyClassesSection)
{
    OpenDescription("[Classes]\n[Sensor3]\nLabel=\"x\"\n");
    int16_t types[4];
    // With no class there is no lowest base, so type 3 is not filtered out as 99 was above.
    EXPECT_EQ(_OrvKiteSensEnumSensors(0, types, 4), 1);
    EXPECT_EQ(types[0], 3);
    EXPECT_EQ(_OrvKiteSensGetClassBase(1), -1);
    EXPECT_EQ(LastLocCode(), 64000);
}

} // namespace
