// The Kite configuration access against scripted library answers.
#include "FakeKite.h"

#include "tests/shared/cpp/com/xml/TraceCapture.h"

#include "com/sys/Singleton.h"
#include "com/util/Assert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace HarlVontar;
using kitefake::S;

namespace {

// Fixture with a small set that loads without errors: one circuit with two channels, two
// quantities and a sensor. Tests change the script before they open the configuration. SetUp can
// also be called in the middle of a test to get back to this state.
class KiteFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The script outlives a test, so whatever the one before left in it has to go first.
        kitefake::Reset();
        // The ids decide where a member ends up: 10000 and 10001 are channels, 40000 and 40001
        // quantities and 23000 a sensor, by the ranges in _OrvKiteGetDeviceType.
        S().circuits.push_back(kitefake::Circuit(30000, "Feeder A", 1, {10000, 10001, 40000, 40001, 23000}));
        kitefake::ChannelDesc u;
        u.id = 10000;
        // Each channel gets one non-zero divisor, f68 here and f72 on the second, so the two ways
        // to a factor are both covered; ChannelFieldsAndFactor works them out.
        u.f68 = 2.0f;
        u.f60 = 3.0f;
        u.offset = 1.0f;
        S().channels[10000] = kitefake::Channel(u);
        kitefake::ChannelDesc i;
        i.id = 10001;
        i.name = "IL1";
        i.exponent = 1;
        i.f64 = 5.0f;
        i.f72 = 4.0f;
        S().channels[10001] = kitefake::Channel(i);
        kitefake::QuantityDesc rms;
        S().quantities[40000] = kitefake::Quantity(rms);
        kitefake::QuantityDesc freq;
        freq.id = 40001;
        freq.sensorType = 4001;
        freq.unit = 33;
        S().quantities[40001] = kitefake::Quantity(freq);
        // Channel 10001 and quantity 40001 get no entry. The library then answers 0, which loads
        // as an empty sensor list.
        S().sensors[10000] = {23010};
        S().sensors[40000] = {23020, 23021};
    }

    std::unique_ptr<DllKiteConfig> OpenConfig(const std::string& sensorFolder = "/sens")
    {
        // Owned from the start, so the object is destroyed when Open throws and a set it had
        // opened is closed.
        std::unique_ptr<DllKiteConfig> kite(new DllKiteConfig);
        kite->Open(7, "/cfg/", sensorFolder);
        return kite;
    }

    // What Open threw, as text; empty when it did not.
    std::string OpenFailure(const std::string& sensorFolder = "/sens")
    {
        // Local, so its destructor has run when the text is returned; a successful Open is
        // followed by a close. An assert_exception is not caught here and reaches the test.
        DllKiteConfig kite;
        try {
            kite.Open(7, "/cfg/", sensorFolder);
        } catch (const eDllKite_invalid_argument& e) {
            return e.what();
        }
        return "";
    }

    static bool Has(const std::vector<std::string>& lines, const std::string& text)
    {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    static bool HasPrefix(const std::vector<std::string>& lines, const std::string& text)
    {
        // rfind with start 0 can match at position 0 alone, which makes it a prefix test.
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.rfind(text, 0) == 0; });
    }
};

// ---- opening -----------------------------------------------------------------

TEST_F(KiteFake, ASetAlreadyOpenIsReportedAfterTheTwoLines)
{
    S().openResult = 1;
    xml_test::TraceCapture trace("xEW");
    EXPECT_EQ("One OrvConfig is already opened", OpenFailure());
    const auto lines = trace.Messages();
    ASSERT_EQ(2u, lines.size());
    // The literal is split after \xB0 because a hex escape takes in all hex digits that follow,
    // and the 7 would become part of it.
    EXPECT_EQ("Cannot Open OrvKite (Orv N\xB0"
              "7) config. (Pathname=/cfg/) inf path:/sens",
              lines[0]);
    EXPECT_EQ("Exception:One OrvConfig is already opened", lines[1]);
    // Nothing of ours was open: the other owner's set stays open.
    EXPECT_EQ(0, S().closes);
}

TEST_F(KiteFake, NoPqInTheSet)
{
    // The missing PQ is noticed after the set was opened and before the sensor descriptions are:
    // one close, and no attempt at the description file.
    S().pqInfo[0] = 0;
    xml_test::TraceCapture trace("E");
    EXPECT_EQ("PQ is NOT present in Orv !", OpenFailure());
    EXPECT_TRUE(Has(trace.Messages(), "PQ is NOT present !"));
    EXPECT_EQ(1, S().closes);
    EXPECT_EQ(0, S().sensOpens);
}

TEST_F(KiteFake, SensorFolderFallsBackToTheConfigurationFolder)
{
    auto kite = OpenConfig("");
    EXPECT_EQ("/cfg/", kite->m_strSensorFolder);
    EXPECT_EQ("/cfg/", S().sensFolder);
    EXPECT_FALSE(S().sensLanguageGiven);
    EXPECT_EQ(7, S().openedUnit);
    // The descriptions are needed during loading alone: their file is closed again when Open
    // returns, while the set itself stays open.
    EXPECT_EQ(1, S().sensCloses);
    // Closed by hand before the reset: the assignment below destroys the old object after the new
    // one has opened, and a close from its destructor would then hit the new set.
    kite->Close();
    // This drops the circuits as well; the second Open loads an empty set, which is no error.
    kitefake::Reset();
    kite = OpenConfig("/descriptions");
    EXPECT_EQ("/descriptions", S().sensFolder);
}

TEST_F(KiteFake, SecondCloseWritesTheLineAndClosesNothing)
{
    {
        auto kite = OpenConfig();
        xml_test::TraceCapture trace("W");
        kite->Close();
        EXPECT_EQ(1, S().closes);
        EXPECT_TRUE(trace.Messages().empty());
        kite->Close();
        EXPECT_EQ(1, S().closes);
        EXPECT_EQ((std::vector<std::string>{"OrvKite config was NOT opened."}), trace.Messages());
    }
    // The destructor did not close again.
    EXPECT_EQ(1, S().closes);
    {
        // Not closed by hand, so this time the destructor does it and the count goes from 1 to 2.
        auto kite = OpenConfig();
    }
    EXPECT_EQ(2, S().closes);
}

TEST_F(KiteFake, ExportFailuresCarryTheLastError)
{
    struct Case {
        const char* what;
        // Lambdas without captures convert to a plain function pointer; they can do without
        // captures since the script is reached through S().
        void (*arrange)();
        std::string text;
    } cases[] = {
        {"system", [] { S().systemResult = 3; }, "OrvKiteGetSystemInfo failed: "},
        {"pq", [] { S().pqResult = 1; }, "OrvKiteGetPQInfo failed: "},
        {"enum", [] { S().enumFailAt = 0; }, "OrvKite config was NOT opened or file not found"},
        {"channel", [] { S().channels.erase(10001); },
         "OrvKite config was NOT opened,file error, or calculated quantity not found"},
        {"quantity", [] { S().quantities.erase(40001); },
         "OrvKite config was NOT opened,file error, or calculated quantity not found"},
    };
    for (const Case& c : cases) {
        // Undoes the previous case. It must come before SetLastError, because the reset also
        // clears the pending error.
        SetUp();
        c.arrange();
        // The numbers are distinct so that a field printed in the wrong place shows up in the
        // text.
        kitefake::SetLastError(34, 23, 62107, -1, "cfgpq.bin");
        xml_test::TraceCapture trace("E");
        const std::string text = OpenFailure();
        EXPECT_EQ(c.text +
                      " Addittional Info: LogType=34 Cause=23 LocCode=62107 OsError=-1 FileName=cfgpq.bin",
                  text)
            << c.what;
        EXPECT_TRUE(Has(trace.Messages(), text)) << c.what;
        EXPECT_EQ(1, S().closes) << c.what;
        // The description file is closed again on the way out.
        EXPECT_EQ(S().sensOpens, S().sensCloses) << c.what;
    }
    SetUp();
    // Two ways to have no details: the sizing call for the last error fails, or it succeeds and
    // the second call finds nothing pending. Both give the same text.
    S().systemResult = 3;
    S().lastErrorFails = true;
    EXPECT_EQ("OrvKiteGetSystemInfo failed: No additional Info ", OpenFailure());
    SetUp();
    S().systemResult = 3;
    EXPECT_EQ("OrvKiteGetSystemInfo failed: No additional Info ", OpenFailure()) << "no error pending";
}

TEST_F(KiteFake, OneInstanceAtATime)
{
    com::sys::ScopedSingleton<DllKiteConfig> kite;
    kite.Open(7, "/cfg/", "");
    EXPECT_EQ(2u, kite.GetCalculatedQuantities().size());
    EXPECT_EQ(&kite, com::sys::ScopedSingleton<DllKiteConfig>::Instance());
    // The statement runs in a child process, so the assertion that ends it does not touch the
    // first instance.
    EXPECT_DEATH(com::sys::ScopedSingleton<DllKiteConfig> second, "instance == 0");
}

// ---- loading -----------------------------------------------------------------

TEST_F(KiteFake, MembersByDeviceKind)
{
    // Two ids fit none of the three lists: 99999 has no device kind and is reported, while 30001
    // is itself a circuit and is passed over without that line. Loading goes on after both, and
    // the other ids keep their order.
    S().circuits[0] =
        kitefake::Circuit(30000, "Feeder A", 1, {10000, 99999, 40000, 23000, 30001, 10001, 40001, 23001});
    xml_test::TraceCapture trace("E");
    auto kite = OpenConfig();
    ASSERT_EQ(1u, kite->m_Circuits.size());
    const DllOrvCircuit& c = kite->m_Circuits.front();
    EXPECT_EQ(30000u, c.m_dwId);
    EXPECT_EQ("Feeder A", c.m_strName);
    EXPECT_EQ(1, c.m_wNumber);
    EXPECT_EQ(0xABCD0001u, c.m_dwValue);
    EXPECT_EQ((std::list<uint32_t>{10000, 10001}), c.m_ChannelIds);
    EXPECT_EQ((std::list<uint32_t>{40000, 40001}), c.m_QuantityIds);
    EXPECT_EQ((std::list<uint32_t>{23000, 23001}), c.m_SensorIds);
    EXPECT_EQ((std::list<uint32_t>{23000, 23001}), kite->m_CircuitSensors);
    const auto lines = trace.Messages();
    // Exactly one such line, for 99999; the circuit id 30001 adds none.
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                  return l.rfind("OrvKiteGetDeviceType failed: ", 0) == 0;
              }));
}

TEST_F(KiteFake, AChannelOfTwoCircuitsIsHeldTwice)
{
    S().circuits.push_back(kitefake::Circuit(30001, "Feeder B", 2, {10001}));
    auto kite = OpenConfig();
    ASSERT_EQ(3u, kite->m_Channels.size());
    std::vector<uint32_t> ids;
    for (const DllChannelInfo& c : kite->m_Channels)
        ids.push_back(c.m_dwId);
    EXPECT_EQ((std::vector<uint32_t>{10000, 10001, 10001}), ids);
    // The lookup goes by id over the list of held channels, so both copies of 10001 match: 10000
    // and twice 10001 make 3 for the first circuit, and the two copies make 2 for the second.
    EXPECT_EQ(3u, kite->GetChannelsOfCircuit(kite->m_Circuits.front()).size());
    EXPECT_EQ(2u, kite->GetChannelsOfCircuit(kite->m_Circuits.back()).size());
    // Both circuits name channel 10001; the first in enumeration order is returned.
    EXPECT_EQ(30000u, kite->GetCircuitOfChannel(10001).m_dwId);
    EXPECT_EQ(30000u, kite->GetCircuitOfQuantity(kite->m_Quantities.front()).m_dwId);
    // An id that no circuit names is treated as a broken precondition and raises an assertion, not
    // eDllKite_invalid_argument.
    EXPECT_THROW(kite->GetCircuitOfChannel(10099), com::lang::assert_exception);
}

TEST_F(KiteFake, ChannelFieldsAndFactor)
{
    kitefake::ChannelDesc none;
    // Leaves f68 and f72 at 0. With neither divisor the factor is 1, and nothing is divided by
    // zero.
    none.id = 10002;
    none.f56 = 0.5f;
    S().channels[10002] = kitefake::Channel(none);
    S().circuits[0] = kitefake::Circuit(30000, "Feeder A", 1, {10000, 10001, 10002, 40000});
    auto kite = OpenConfig();
    ASSERT_EQ(3u, kite->m_Channels.size());
    auto it = kite->m_Channels.begin();
    // f68: (1 x 3 - 1) / 2
    EXPECT_FLOAT_EQ(1.0f, it->m_fFactor);
    EXPECT_EQ("UL1", it->m_strName);
    EXPECT_EQ(0x0310, it->m_wLocation);
    EXPECT_EQ(1u, it->m_dwFlagKind);
    EXPECT_EQ(2u, it->m_dwSignalKind);
    EXPECT_EQ(1u, it->m_dwPhase);
    EXPECT_EQ(29, it->m_byUnit);
    EXPECT_EQ(1, it->m_byHwValid);
    EXPECT_EQ(77, it->m_nHwValue);
    // Full scale is f56 times 32766: the default 1.0 gives 32766, and the 0.5 of the third channel
    // gives 16383.
    EXPECT_FLOAT_EQ(32766.0f, it->m_fFullScale);
    EXPECT_EQ((std::list<uint32_t>{23010}), it->m_Sensors);
    ++it;
    // f72: (10 x 5 - 0) / 4
    EXPECT_FLOAT_EQ(12.5f, it->m_fFactor);
    EXPECT_EQ(1, it->m_chExponent);
    ++it;
    EXPECT_FLOAT_EQ(1.0f, it->m_fFactor);
    EXPECT_FLOAT_EQ(16383.0f, it->m_fFullScale);
    // Addresses are compared: the lookup returns the element held in the list, not a copy, so the
    // pointer depends on the configuration staying alive.
    EXPECT_EQ(&*kite->m_Channels.begin(), kite->FindChannelBySensor(23010));
    xml_test::TraceCapture trace("E");
    // A miss gives a null pointer and an error line, no exception; callers have to check the
    // result.
    EXPECT_EQ(nullptr, kite->FindChannelBySensor(23999));
    EXPECT_TRUE(Has(trace.Messages(), "Cannot find a Channel using the sensor with id=23999"));
}

TEST_F(KiteFake, RecordSizesAreChecked)
{
    // A channel answer larger than the worst-case record.
    S().channelResult[10001] = 193;
    EXPECT_THROW(OpenConfig(), com::lang::assert_exception);
    // The failed assertion leaves Open by an exception too, and the set is closed on that way as
    // well.
    EXPECT_EQ(1, S().closes);
    // One smaller than an analog channel record.
    SetUp();
    // SetUp has removed the oversized answer, so 46 is the one wrong size here.
    S().channelResult[10001] = 46;
    EXPECT_NE(std::string::npos, OpenFailure().find("not a physical analog channel"));
    // A circuit whose member count does not fit its record.
    SetUp();
    std::vector<uint8_t> rec = kitefake::Circuit(30000, "Feeder A", 1, {10000, 40000});
    // Low byte of the member count. Three members need 48 + 12 = 60 bytes, but the record built
    // for two has 56.
    rec[46] = 3;
    S().circuits[0] = rec;
    EXPECT_EQ("OrvKite: circuit 30000 announces 3 members in a record of 56 bytes", OpenFailure());
    // With the right count the same record loads, so it was the count alone that was refused.
    rec[46] = 2;
    S().circuits[0] = rec;
    EXPECT_EQ("", OpenFailure());
    // A circuit that is not three-phase.
    SetUp();
    S().circuits[0] = kitefake::Circuit(30000, "Other", 1, {10000}, ORVKITE_CFG_TYPE_CIRCUIT_OTHER);
    EXPECT_THROW(OpenConfig(), com::lang::assert_exception);
}

TEST_F(KiteFake, SensorAnswersThatChange)
{
    auto kite = OpenConfig();
    S().sensors[10005] = {23001, 23002, 23003};
    // The sizing call announces 3 and the filling call 2. The list is cut to the two ids
    // delivered, and the difference is written as an error line.
    S().sensorsSecondResult[10005] = 2;
    xml_test::TraceCapture trace("E");
    EXPECT_EQ((std::list<uint32_t>{23001, 23002}), kite->GetSensorsOnChannel(10005));
    EXPECT_TRUE(HasPrefix(trace.Messages(), "Verification failed: newNbElement==nbElement"));
    // An answer above the announced count must not lengthen the list: the buffer was made for 3,
    // so 3 ids are kept.
    S().sensorsSecondResult[10005] = 5;
    EXPECT_EQ((std::list<uint32_t>{23001, 23002, 23003}), kite->GetSensorsOnChannel(10005));
    // Zero at the second call, after 3 were announced, counts as a failure and throws. Zero at the
    // first call, as for 10999 below, means no sensors and gives an empty list.
    S().sensorsSecondResult[10005] = 0;
    EXPECT_THROW(kite->GetSensorsOnChannel(10005), eDllKite_invalid_argument);
    EXPECT_TRUE(kite->GetSensorsOnChannel(10999).empty());
}

TEST_F(KiteFake, StartersAndTerminalBlocks)
{
    auto kite = OpenConfig();
    S().starters[23000] = {5012, 5004};
    EXPECT_EQ(5012, kite->GetCardNumberForPqStarter(23000));
    EXPECT_EQ(5004, kite->GetCalcTypeForPqStarter(23000));
    // A starter unknown to the library does not throw: the card number becomes -1 and the
    // calculation type 0.
    EXPECT_EQ(-1, kite->GetCardNumberForPqStarter(23001));
    EXPECT_EQ(0, kite->GetCalcTypeForPqStarter(23001));
    S().terminals[0x0310] = "X1.3";
    EXPECT_EQ("X1.3", GetTerminalBlockName(kite->m_Channels.front()));
    DllChannelInfo unknown;
    // There is no terminal block for this code, so the library answers 0.
    unknown.m_wLocation = 0xC000;
    try {
        GetTerminalBlockName(unknown);
        // Reached when nothing was thrown; without it a missing exception would pass unnoticed.
        ADD_FAILURE();
    } catch (const eDllKite_invalid_argument& e) {
        // The first 40 characters are the fixed part of the message; what follows is left
        // unchecked.
        EXPECT_EQ("OrvKite: Bad address of physical channel", std::string(e.what()).substr(0, 40));
    }
}

// ---- tables --------------------------------------------------------------------

TEST(KiteTables, Units)
{
    // 0 in the unit column stands for a refused code. 0x11D is accepted because the low byte alone
    // counts: 0x1D is 29, volts.
    struct Case {
        uint32_t code;
        int unit;
    } cases[] = {{1, PERUNIT},   {5, AMPS},   {29, VOLTS}, {33, HERTZ},     {38, WATTS},
                 {61, VA},       {62, WATTS}, {63, VARS},  {72, WATTHOURS}, {73, VARHOURS},
                 {0x11D, VOLTS}, {2, 0},      {0, 0},      {255, 0}};
    for (const Case& c : cases) {
        xml_test::TraceCapture trace("E");
        EXPECT_EQ(c.unit, ToPqUnit(c.code)) << c.code;
        // The error line and the result 0 go together: a known unit writes nothing, an unknown one
        // does.
        EXPECT_EQ(c.unit == 0, !trace.Messages().empty()) << c.code;
        if (c.unit == 0) {
            EXPECT_EQ("Invalid Unit found in file:" + std::to_string(c.code & 0xFF) +
                          " -> quantity skipped !",
                      trace.Messages()[0]);
        }
    }
}

TEST(KiteTables, Phases)
{
    for (uint32_t p : {0u, 1u, 2u, 3u, 4u})
        EXPECT_EQ(p, ToPqPhase(p));
    // The low byte, 3, is the phase; the bits above it are dropped.
    const uint32_t wide = 0x1203;
    EXPECT_EQ(3, ToPqPhase(wide));
}

TEST(KiteTables, QuantityIdClasses)
{
    // Rows lie at the edges of the id ranges, with the neighbours that fall outside. The column
    // "second" covers 4017 to 4042 and overlaps the input classes, so an id can be set in both.
    struct Case {
        uint16_t id;
        bool one, two, power2, power6, three, second, starter;
    } cases[] = {
        {4000, 1, 0, 0, 0, 0, 0, 0}, {4001, 0, 0, 0, 0, 0, 0, 0},   {4002, 1, 0, 0, 0, 0, 0, 0},
        {4004, 0, 0, 1, 0, 0, 0, 0}, {4006, 0, 0, 1, 0, 0, 0, 0},   {4007, 0, 0, 0, 0, 1, 0, 0},
        {4011, 0, 0, 0, 0, 1, 0, 0}, {4012, 1, 0, 0, 0, 0, 0, 0},   {4016, 1, 0, 0, 0, 0, 0, 0},
        {4017, 0, 1, 0, 0, 0, 1, 0}, {4028, 0, 1, 0, 0, 0, 1, 0},   {4029, 0, 0, 0, 1, 0, 1, 0},
        {4031, 0, 0, 0, 1, 0, 1, 0}, {4032, 0, 1, 0, 0, 0, 1, 0},   {4040, 0, 1, 0, 0, 0, 1, 0},
        {4041, 0, 0, 0, 0, 1, 1, 0}, {4042, 0, 0, 0, 0, 1, 1, 0},   {4043, 0, 0, 0, 0, 0, 0, 0},
        {3999, 0, 0, 0, 0, 0, 0, 0}, {0xFFFF, 0, 0, 0, 0, 0, 0, 0}, {5004, 0, 0, 0, 0, 0, 0, 1},
        {5005, 0, 0, 0, 0, 0, 0, 1}, {5012, 0, 0, 0, 0, 0, 0, 1},   {5006, 0, 0, 0, 0, 0, 0, 0},
        {5011, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.one, IsPqIdOneInput(c.id)) << c.id;
        EXPECT_EQ(c.two, IsPqIdTwoInputs(c.id)) << c.id;
        EXPECT_EQ(c.power2, IsPqIdPowerTwoInputs(c.id)) << c.id;
        EXPECT_EQ(c.power6, IsPqIdPowerSixInputs(c.id)) << c.id;
        EXPECT_EQ(c.three, IsPqIdThreeInputs(c.id)) << c.id;
        EXPECT_EQ(c.second, IsPqId4017To4042(c.id)) << c.id;
        EXPECT_EQ(c.starter, IsPqStarterCalcType(c.id)) << c.id;
    }
    // Every id of the two families is in exactly one input class, but 4001.
    for (uint16_t id = 4000; id <= 4042; ++id) {
        // Each predicate adds 0 or 1, so a sum of 1 means that the classes neither overlap nor
        // leave a gap. IsPqId4017To4042 is left out because it overlaps them.
        const int classes = IsPqIdOneInput(id) + IsPqIdTwoInputs(id) + IsPqIdPowerTwoInputs(id) +
                            IsPqIdPowerSixInputs(id) + IsPqIdThreeInputs(id);
        EXPECT_EQ(id == 4001 ? 0 : 1, classes) << id;
    }
}

TEST(KiteTables, QuantityTypes)
{
    // Ids of the two families share a type where the quantity matches: 4000 and 4017 both give 1.
    // Type 0 means no type, and an id can have an input class and still get it, as 4011 and 4016
    // do.
    struct Case {
        uint16_t code;
        int type;
    } cases[] = {{4000, 1},  {4017, 1},  {4019, 1},  {4001, 2},  {4002, 5},  {4022, 5},  {4003, 6},
                 {4004, 11}, {4029, 11}, {4005, 12}, {4030, 12}, {4006, 14}, {4031, 14}, {4007, 21},
                 {4041, 21}, {4008, 22}, {4042, 22}, {4009, 23}, {4010, 24}, {4012, 3},  {4025, 3},
                 {4013, 4},  {4028, 4},  {4014, 7},  {4034, 7},  {4015, 8},  {4037, 8},  {4038, 28},
                 {4039, 29}, {4040, 30}, {4011, 0},  {4016, 0},  {4043, 0},  {3999, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.type, DllCalcultatedQuantitie::GetQuantityType(c.code)) << c.code;
}

// ---- quantities ----------------------------------------------------------------

class KiteQuantities : public KiteFake {
protected:
    // Scripts one quantity and puts it on the member list. A rank other than 0 goes into integer
    // slot 1, together with a description that says parameter 62 is found there; without the
    // description the rank would not be read. The description holds for the type, so it serves the
    // other quantities of that type too.
    void Add(uint32_t id, uint16_t type, uint32_t card, uint16_t valueC = 0, uint8_t signal = 0,
             uint8_t phase = 1, int32_t rank = 0, uint8_t unit = 29)
    {
        kitefake::QuantityDesc q;
        q.id = id;
        q.sensorType = type;
        q.card = card;
        q.valueC = valueC;
        q.signal = signal;
        q.phase = phase;
        q.unit = unit;
        if (rank != 0)
            q.ints = {rank};
        S().quantities[id] = kitefake::Quantity(q);
        // The order of the Add calls is the order of loading, which decides between quantities
        // with equal sort keys.
        m_Members.push_back(id);
        if (rank != 0)
            S().params[type] = {kitefake::Param(62, 1)};
    }
    // Also checks that m_wPosition counts up from 0 along the list, so that the position stored in
    // a quantity is its place after sorting.
    std::vector<uint32_t> SortedIds(DllKiteConfig& kite)
    {
        std::vector<uint32_t> ids;
        uint16_t expected = 0;
        for (const DllCalcultatedQuantitie& q : kite.m_Quantities) {
            ids.push_back(q.m_dwId);
            EXPECT_EQ(expected++, q.m_wPosition);
        }
        return ids;
    }
    std::unique_ptr<DllKiteConfig> Load()
    {
        // Replaces the fixture's circuit, so its channels and sensors are no longer members and
        // just the added quantities are loaded.
        S().circuits[0] = kitefake::Circuit(30000, "Feeder A", 1, m_Members);
        return OpenConfig();
    }
    std::vector<uint32_t> m_Members;
};

TEST_F(KiteQuantities, SortKeysInOrder)
{
    // Removes the fixture's quantities, whose ids are used again below with other contents.
    S().quantities.clear();
    Add(40000, 4000, 5011); // card 5011 RMS
    Add(40001, 4001, 5011); // card 5011 FREQUENCY: before RMS
    Add(40002, 4000, 5010); // card 5010 first
    Add(40003, 4011, 5011); // type 0, rank 0: with the frequency
    Add(40004, 4012, 5010, 0, 0, 1, 5);
    Add(40005, 4012, 5010, 0, 0, 1, 3); // harmonic rank decides
    Add(40006, 4000, 5010, 1);          // value C after value C 0
    Add(40007, 4000, 5010, 0, 1);       // signal kind
    Add(40008, 4000, 5010, 0, 0, 0);    // phase 0 before phase 1
    Add(40009, 4000, 5010);             // equal to 40002: kept after it
    auto kite = Load();
    // The card outranks the type, so both 5011 frequencies come after the 5010 harmonics. The type
    // outranks value C: 40006 stays before 40005. Value C outranks the signal kind: 40007 comes
    // before 40006.
    EXPECT_EQ((std::vector<uint32_t>{40008, 40002, 40009, 40007, 40006, 40005, 40004, 40001, 40003, 40000}),
              SortedIds(*kite));
    // The sixth place is held by 40005, whose rank 3 puts it before the 5 of 40004.
    EXPECT_EQ(3, std::next(kite->m_Quantities.begin(), 5)->m_byHarmonicRank);
}

TEST_F(KiteQuantities, FieldsOfAQuantity)
{
    auto kite = OpenConfig();
    // 40000 is last although it was loaded first: 40001 has the same card and is a frequency,
    // which sorts before RMS.
    const DllCalcultatedQuantitie& q = kite->m_Quantities.back();
    EXPECT_EQ(40000u, q.m_dwId);
    EXPECT_EQ(33u, q.m_dwKind);
    EXPECT_EQ(33, q.m_wKind);
    EXPECT_EQ("U RMS", q.m_strName);
    EXPECT_EQ(1u, q.m_dwFlagKind);
    EXPECT_EQ(29, q.m_byUnit);
    EXPECT_EQ(3, q.m_byAux);
    EXPECT_EQ(4u, q.m_dwValueA);
    EXPECT_EQ(5u, q.m_dwValueB);
    // The stored 2.0 times 32766, the same multiplier as for channels.
    EXPECT_FLOAT_EQ(65532.0f, q.m_fFullScale);
    EXPECT_EQ(5010u, q.m_dwCardId);
    ASSERT_EQ(12u, q.m_ChannelNumbers.size());
    EXPECT_EQ(10011, q.m_ChannelNumbers[11]);
    // The six slots are taken over whole, even though the script filled none of them.
    EXPECT_EQ(6u, q.m_FloatParams.size());
    EXPECT_EQ(6u, q.m_IntParams.size());
    EXPECT_EQ(16u, q.m_Ranks.size());
    EXPECT_EQ((std::list<uint32_t>{23020, 23021}), q.m_Sensors);
    EXPECT_EQ(&q, kite->FindQuantityBySensor(23021));
    xml_test::TraceCapture trace("E");
    EXPECT_EQ(nullptr, kite->FindQuantityBySensor(4));
    EXPECT_TRUE(Has(trace.Messages(), "Cannot find a Calculated Quantity using the sensor with id=4"));
}

TEST_F(KiteQuantities, ParametersFromTheDescriptions)
{
    S().quantities.clear();
    kitefake::QuantityDesc h;
    h.id = 40000;
    h.sensorType = 4012;
    // Positions count from 1, so position 2 is the 9 and position 4 the 12. An index off by one
    // would read 0 or 258 as the rank. No description points at the 258, so it does no harm.
    h.ints = {0, 9, 258, 12};
    // Floats have positions of their own: 2 is used for the rank among the integers and for the
    // lower limit among the floats.
    h.floats = {0.0f, -5.0f, 250.0f};
    S().quantities[40000] = kitefake::Quantity(h);
    // Rank in slot 2, classes in slot 4, limits in float slots 2 and 3.
    S().params[4012] = {kitefake::Param(62, 2), kitefake::Param(73, 4), kitefake::Param(71, 2),
                        kitefake::Param(72, 3)};
    S().circuits[0] = kitefake::Circuit(30000, "Feeder A", 1, {40000});
    auto kite = OpenConfig();
    ASSERT_EQ(1u, kite->m_Quantities.size());
    const DllCalcultatedQuantitie& q = kite->m_Quantities.front();
    EXPECT_EQ(9, q.m_byHarmonicRank);
    EXPECT_EQ(12, q.m_nClasses);
    EXPECT_FLOAT_EQ(-5.0f, q.m_fClassMin);
    EXPECT_FLOAT_EQ(250.0f, q.m_fClassMax);
}

TEST_F(KiteQuantities, HarmonicRankOutsideOneTo255IsRefused)
{
    S().quantities.clear();
    // 258 does not fit the one-byte rank and would be cut to 2, a valid-looking value. The
    // quantity is dropped instead, and loading goes on with the next.
    Add(40000, 4012, 5010, 0, 0, 1, 258);
    Add(40001, 4000, 5010);
    xml_test::TraceCapture trace("E");
    auto kite = Load();
    EXPECT_EQ((std::vector<uint32_t>{40001}), SortedIds(*kite));
    EXPECT_TRUE(HasPrefix(trace.Messages(), "ORVKITE_SENS_PARAM_ID_HARMONIC_RANK value 258 for CQ id=40000"));
}

TEST_F(KiteQuantities, PositionsBeyondTheArraysAndPositionZero)
{
    S().quantities.clear();
    Add(40000, 4012, 5010);
    // There are six slots, so position 7 is out of bounds for integers and floats alike. Position
    // 0 means that the parameter is not there.
    S().params[4012] = {kitefake::Param(62, 7), kitefake::Param(73, 0), kitefake::Param(72, 7)};
    xml_test::TraceCapture trace("E");
    auto kite = Load();
    ASSERT_EQ(1u, kite->m_Quantities.size());
    EXPECT_EQ(0, kite->m_Quantities.front().m_byHarmonicRank);
    EXPECT_EQ(0, kite->m_Quantities.front().m_nClasses);
    EXPECT_EQ(0.0f, kite->m_Quantities.front().m_fClassMax);
    // The whole list is compared: position 7 gives a line in both cases, position 0 gives none.
    // The quantity is kept with zeros, unlike one whose rank is out of range.
    EXPECT_EQ((std::vector<std::string>{"ORVKITE_SENS_PARAM_ID_HARMONIC_RANK index (7) for CQ id=40000 is "
                                        "out of bound (max=6) : param set to 0",
                                        "ORVKITE_SENS_PARAM_ID_CLASS_MAX_VALUE index (7) for CQ id=40000 is "
                                        "out of bound (max=6) : param set to 0"}),
              trace.Messages());
}

TEST_F(KiteQuantities, ATypeWithoutDescriptionsIsSkippedAndAskedAgain)
{
    S().quantities.clear();
    Add(40000, 4002, 5010);
    // Second quantity of the same type: a failed read is not remembered, so the library is asked
    // again, giving two reads and two lines.
    Add(40001, 4002, 5010);
    Add(40002, 4000, 5010);
    S().paramFails.insert(4002);
    {
        xml_test::TraceCapture trace("E");
        auto kite = Load();
        EXPECT_EQ((std::vector<uint32_t>{40002}), SortedIds(*kite));
        const auto lines = trace.Messages();
        EXPECT_EQ(2,
                  std::count(
                      lines.begin(), lines.end(),
                      std::string("No Sensor parameters for Sensor type: 4002 Calculated quantity skipped")));
        EXPECT_EQ(2, S().paramReads[4002]);
    }
    // The next load finds the descriptions.
    S().paramFails.clear();
    auto kite = Load();
    EXPECT_EQ((std::vector<uint32_t>{40002, 40000, 40001}), SortedIds(*kite));
    // One more read for two quantities: within a load, descriptions that were found are used
    // again.
    EXPECT_EQ(3, S().paramReads[4002]);
    // Two loads, two reads: what was found is not carried over from one configuration object to
    // the next.
    EXPECT_EQ(2, S().paramReads[4000]) << "one read per load";
}

TEST_F(KiteQuantities, AnUnknownUnitSkipsItsQuantity)
{
    S().quantities.clear();
    // Unit code 2 is not in the table. The quantity is left out, and the load does not fail.
    Add(40000, 4000, 5010, 0, 0, 1, 0, 2);
    Add(40001, 4001, 5010, 0, 0, 1, 0, 33);
    xml_test::TraceCapture trace("E");
    auto kite = Load();
    EXPECT_EQ((std::vector<uint32_t>{40001}), SortedIds(*kite));
    EXPECT_TRUE(Has(trace.Messages(), "Invalid Unit found in file:2 -> quantity skipped !"));
}

TEST_F(KiteQuantities, DescriptionFileProblems)
{
    // A positive result is an error and stops Open; a negative one, as in the second half, is a
    // warning and loading goes on.
    S().sensOpenResult = 1;
    S().sensErrorPending = true;
    S().sensLastError.LogType = 50;
    S().sensLastError.LocCode = 64400;
    EXPECT_EQ("Cannot open Sensor Description file : Addittional Info: LogType=50 Cause=0 LocCode=64400 "
              "Error=0 FileName=",
              OpenFailure());
    // The file did not open, so there is nothing to close.
    EXPECT_EQ(0, S().sensCloses);
    SetUp();
    S().sensOpenResult = -1;
    xml_test::TraceCapture trace("W");
    auto kite = OpenConfig();
    // SetUp has cleared the pending error, so the warning has no details to show.
    EXPECT_EQ((std::vector<std::string>{"Open Sensor Description file with warning: No additional Info"}),
              trace.Messages());
    EXPECT_EQ(2u, kite->m_Quantities.size());
}

// ---- sub-devices -----------------------------------------------------------------

TEST_F(KiteFake, SubDevices)
{
    S().subOrvNames = {"Bay 1", "Bay 2", "", "", "", "Bay 6"};
    struct Case {
        int32_t id;
        int index;
        const char* name;
    } cases[] = {{1006, 0, "Bay 1"}, {1011, 5, "Bay 6"}, {1005, -1, ""}, {1012, -1, ""}, {-1, -1, ""}};
    // With no set open only the index is known.
    for (const Case& c : cases) {
        SubOrv s(c.id);
        EXPECT_EQ(c.index, s.m_nIndex) << c.id;
        EXPECT_EQ("", s.m_strName) << c.id;
    }
    // Held in a variable because its destructor would close the set, and the names can be read
    // while it is open.
    auto kite = OpenConfig();
    for (const Case& c : cases) {
        SubOrv s(c.id);
        EXPECT_EQ(c.index, s.m_nIndex) << c.id;
        EXPECT_EQ(c.name, s.m_strName) << c.id;
    }
}

} // namespace
