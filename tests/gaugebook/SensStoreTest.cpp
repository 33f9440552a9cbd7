// The description store through the C exports: open and close, error record,
// file version, text getters, sensor information, DSP loads, channels,
// parameters, mode and channel match.
#include <cstring>
#include <vector>

#include "SensFixture.h"

namespace {

using SensStoreTest = SensFixture;

// Runs first in a fresh process: no failure has been recorded yet.
TEST_F(SensStoreTest, LastErrorIsEmptyUntilTheFirstFailureAndThenStays) {
  OrvKiteLastError_t e;
  EXPECT_EQ(_OrvKiteSensGetLastError(nullptr), 292);
  if (_OrvKiteSensGetLastError(&e) == 0) {
    OpenDescription(InternalDescription());
    EXPECT_EQ(_OrvKiteSensGetLastError(&e), 0) << "a successful open records nothing";
  }
  _OrvKiteSensCloseDescrFile();
  char buf[8];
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

TEST_F(SensStoreTest, VersionWord) { EXPECT_EQ(_OrvKiteSensGetDllVersion(), 0x01020004u); }

TEST_F(SensStoreTest, OpensTheLanguageFileOrFallsBackToEnu) {
  Write("OrvKiteSensor_enu.inf", InternalDescription());
  Write("OrvKiteSensor_fra.inf", InternalDescription());
  char buf[300];
  struct Case {
    std::string folder;
    const char *lang;
    int result;
    const char *language;
  } cases[] = {
      {m_Dir, "fra", 0, "fra"},       {m_Dir + "\\", "fra", 0, "fra"}, {m_Dir, "deu", -1, "enu"},
      {m_Dir, nullptr, 0, "enu"},     {m_Dir, "", 0, "enu"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder + " " + (c.lang ? c.lang : "(null)"));
    OrvKiteLastError_t before = {}, after = {};
    int pending = _OrvKiteSensGetLastError(&before);
    ASSERT_EQ(_OrvKiteSensOpenDescrFile(c.folder.c_str(), c.lang), c.result);
    EXPECT_EQ(_OrvKiteSensGetLastError(&after), pending);
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0) << "the fall-back records nothing";
    EXPECT_EQ(_OrvKiteSensGetLanguage(buf, sizeof buf), int(strlen(c.language)));
    EXPECT_STREQ(buf, c.language);
    std::string expected = m_Dir + "\\OrvKiteSensor_" + c.language + ".inf";
    EXPECT_EQ(_OrvKiteSensGetFileName(nullptr, 0), int(expected.size()));
    EXPECT_EQ(_OrvKiteSensGetFileName(buf, sizeof buf), int(expected.size()));
    EXPECT_EQ(buf, expected);
    EXPECT_EQ(_OrvKiteSensCloseDescrFile(), 0);
  }
}

TEST_F(SensStoreTest, LanguageThatIsNoPlainNameFallsBack) {
  Write("OrvKiteSensor_enu.inf", InternalDescription());
  ASSERT_EQ(system(("mkdir '" + Path("OrvKiteSensor_x") + "'").c_str()), 0);
  Write("OrvKiteSensor_x/y.inf", "[File]\nVersion=9.9\n");
  EXPECT_EQ(_OrvKiteSensOpenDescrFile(m_Dir.c_str(), "x/y"), -1);
  char buf[8];
  _OrvKiteSensGetLanguage(buf, sizeof buf);
  EXPECT_STREQ(buf, "enu");
}

TEST_F(SensStoreTest, MissingFileFailsWithItsPath) {
  Write("OrvKiteSensor_fra.inf.bak", "");
  EXPECT_EQ(_OrvKiteSensOpenDescrFile(m_Dir.c_str(), "fra"), 1);
  OrvKiteLastError_t e = LastError();
  EXPECT_EQ(int(e.LogType), 34);
  EXPECT_EQ(int(e.LocCode), 64401);
  EXPECT_EQ(int(e.Cause), 15);
  EXPECT_EQ(int(e.OsError), 2);
  EXPECT_EQ(std::string(e.FileName), m_Dir + "\\OrvKiteSensor_enu.inf");
  EXPECT_EQ(_OrvKiteSensGetFileName(nullptr, 0), -1) << "the store stays closed";
  EXPECT_EQ(LastLocCode(), 64410);
  EXPECT_EQ(_OrvKiteSensCloseDescrFile(), -1);
}

TEST_F(SensStoreTest, NullFolderFails) {
  EXPECT_EQ(_OrvKiteSensOpenDescrFile(nullptr, "enu"), 1);
  OrvKiteLastError_t e = LastError();
  EXPECT_EQ(int(e.LocCode), 64403);
  EXPECT_EQ(int(e.LogType), 50);
  EXPECT_EQ(int(e.Cause), 1);
  EXPECT_EQ(_OrvKiteSensCloseDescrFile(), -1);
}

TEST_F(SensStoreTest, SecondOpenIsRefusedAndSecondCloseRecordsNothing) {
  OpenDescription(InternalDescription());
  Write("OrvKiteSensor_fra.inf", "[File]\nVersion=9.1\nDate=2020/1/1\n");
  EXPECT_EQ(_OrvKiteSensOpenDescrFile(m_Dir.c_str(), "fra"), 1);
  OrvKiteLastError_t e = LastError();
  EXPECT_EQ(int(e.LocCode), 64400);
  EXPECT_EQ(int(e.Cause), 1);
  EXPECT_EQ(std::string(e.FileName), m_Dir + "\\OrvKiteSensor_enu.inf");
  int16_t major = 0, minor = 0;
  int32_t date = 0;
  EXPECT_EQ(_OrvKiteSensGetFileVersion(&major, &minor, &date), 0) << "the first file stays open";
  EXPECT_EQ(major, 2);
  EXPECT_EQ(_OrvKiteSensCloseDescrFile(), 0);
  EXPECT_EQ(_OrvKiteSensCloseDescrFile(), -1);
  OrvKiteLastError_t again = LastError();
  EXPECT_EQ(memcmp(&e, &again, sizeof e), 0);
}

TEST_F(SensStoreTest, FileVersionAndDate) {
  OpenDescription(InternalDescription());
  int16_t major = -1, minor = -1;
  int32_t date = -1;
  EXPECT_EQ(_OrvKiteSensGetFileVersion(&major, &minor, &date), 0);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 5);
  EXPECT_EQ(date, 1268611200);  // 2010-03-15 00:00 UTC
}

TEST_F(SensStoreTest, FileVersionWarnings) {
  struct Case {
    const char *text;
    int result;
    uint16_t loc;
    int16_t major;
    int32_t date;
  } cases[] = {
      {"[File]\nVersion=3.1\n", -1, 64406, 3, 0},
      {"[File]\nVersion=abc\nDate=2010/3/15\n", -1, 64404, 0, 1268611200},
      {"[File]\nDate=10/3/15\n", 0, 0, 0, 1268611200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    OpenDescription(c.text);
    int16_t major = -1, minor = -1;
    int32_t date = -1;
    EXPECT_EQ(_OrvKiteSensGetFileVersion(&major, &minor, &date), c.result);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(date, c.date);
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
  EXPECT_EQ(_OrvKiteSensGetFileVersion(&major, &minor, &date), 1);
  EXPECT_EQ(LastLocCode(), 64408);
}

TEST_F(SensStoreTest, BufferRuleOfTheTextGetters) {
  OpenDescription(InternalDescription());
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
  EXPECT_STREQ(buf, "Vol");
  EXPECT_EQ(_OrvKiteSensGetSensorLabel(100, nullptr, 0), 7);
  // No room at all: -1 and nothing recorded.
  OrvKiteLastError_t before = {}, after = {};
  int pending = _OrvKiteSensGetLastError(&before);
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(_OrvKiteSensGetLanguage(buf, 0), -1);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(_OrvKiteSensGetLastError(&after), pending);
  EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
}

TEST_F(SensStoreTest, LabelAndDefaultName) {
  OpenDescription(InternalDescription());
  char buf[40];
  EXPECT_EQ(_OrvKiteSensGetSensorLabel(100, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "Voltage");
  EXPECT_EQ(_OrvKiteSensGetSensorDefaultName(100, buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "U direct");
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(_OrvKiteSensGetSensorDefaultName(101, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(_OrvKiteSensGetSensorLabel(999, buf, sizeof buf), -1);
  EXPECT_EQ(LastLocCode(), 64420);
}

TEST_F(SensStoreTest, TranslationLanguages) {
  OpenDescription(InternalDescription());
  char buf[32];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(_OrvKiteSensGetTranslationLanguages(buf, sizeof buf), 3);
  EXPECT_EQ(memcmp(buf, "enu\0fra\0deu\0", 12), 0);
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(_OrvKiteSensGetTranslationLanguages(buf, 9), 3) << "languages that do not fit are skipped";
  EXPECT_EQ(memcmp(buf, "enu\0fra\0x", 9), 0);
  EXPECT_EQ(_OrvKiteSensGetTranslationLanguages(nullptr, 0), 3);
  _OrvKiteSensCloseDescrFile();
  OpenDescription("[Translation]\nLanguages=\"enu\",\"fra\n");
  EXPECT_EQ(_OrvKiteSensGetTranslationLanguages(buf, sizeof buf), -1);
  EXPECT_EQ(LastLocCode(), 64412);
}

TEST_F(SensStoreTest, SensorInformation) {
  OpenDescription(InternalDescription());
  OrvKiteSensInfo_t info;
  memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(_OrvKiteSensGetSensorInfo(100, nullptr), 364);
  ASSERT_EQ(_OrvKiteSensGetSensorInfo(100, &info), 364);
  EXPECT_EQ(info.Digital, 0);
  EXPECT_EQ(info.Valid, 1);
  EXPECT_EQ(int(info.SensorType), 100);
  EXPECT_EQ(int(info.SignalType), 1);
  EXPECT_EQ(int(info.AcDc), 1);
  EXPECT_EQ(int(info.Phase), 1);
  EXPECT_EQ(uint32_t(info.NumQuantities), 4u | (1u << 16));
  EXPECT_EQ(uint32_t(info.Circuit), 2u | (9u << 16));
  EXPECT_STREQ(info.Unit.szText, "V");
  EXPECT_EQ(info.Unit.byChannel, 0);
  EXPECT_STREQ(info.Gain, "2");
  EXPECT_STREQ(info.Offset, "0");
  EXPECT_STREQ(info.Nominal, "1");
  EXPECT_STREQ(info.Exponent, "0");

  ASSERT_EQ(_OrvKiteSensGetSensorInfo(400, &info), 364);
  EXPECT_EQ(info.Digital, 1);
  EXPECT_EQ(int(info.SignalType), 2);
  EXPECT_EQ(int(info.AcDc), 2);
  EXPECT_EQ(int(info.Phase), 5 + 2 * 256);
  EXPECT_EQ(uint32_t(info.Circuit), 1u);
  EXPECT_EQ(uint32_t(info.NumQuantities), 1u | (1u << 16));
  EXPECT_STREQ(info.Gain, "1");
  EXPECT_STREQ(info.Exponent, "0");
}

TEST_F(SensStoreTest, SensorInformationStopsAtTheFirstBadKey) {
  OpenDescription("[Sensor5]\nSignalType=voltage,ac\nPhase=phasechannel300\nCircuit=none\n");
  OrvKiteSensInfo_t info;
  memset(&info, 0xAB, sizeof info);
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
  EXPECT_EQ(_OrvKiteSensGetSensorInfo(5, nullptr), 364);
}

TEST_F(SensStoreTest, DspLoads) {
  OpenDescription(InternalDescription());
  OrvKiteSensDspLoad_t load;
  memset(&load, 0xAB, sizeof load);
  ASSERT_EQ(_OrvKiteSensGetDspLoad(100, &load), 160);
  EXPECT_EQ(float(load.Load10k.Load), 5.0f);
  EXPECT_EQ(float(load.Load10k.Ninth), 9.0f);
  EXPECT_EQ(float(load.Load10k.Loads[7]), 8.0f);
  EXPECT_EQ(float(load.Load12k.Load), 16.0f) << "the sixth number for the second rate";
  EXPECT_EQ(float(load.Load12k.Ninth), 19.0f);
  const OrvKiteSensDspLoadBlock_t zero = {};
  EXPECT_EQ(memcmp(&load.Load10ka, &zero, sizeof zero), 0);
  EXPECT_EQ(memcmp(&load.Load12ka, &zero, sizeof zero), 0);
  EXPECT_EQ(_OrvKiteSensGetDspLoad(700, &load), -1) << "DspLoad10k and DspLoad12k are required";
  EXPECT_EQ(LastLocCode(), 64430);
  EXPECT_EQ(_OrvKiteSensGetDspLoad(700, nullptr), 160);

  OrvKiteSensGlobalDspLoad_t global;
  EXPECT_EQ(_OrvKiteSensGetGlobalDspLoad(&global), 16);
  EXPECT_EQ(float(global.In10k), 1.5f);
  EXPECT_EQ(float(global.Out10k), 2.0f);
  EXPECT_EQ(float(global.In12k), 0.5f);
  EXPECT_EQ(float(global.Out12k), 0.25f);
}

TEST_F(SensStoreTest, ChannelDescriptions) {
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
  EXPECT_EQ(_OrvKiteSensGetChannelDescr(100, 2, nullptr), 0);
  EXPECT_EQ(_OrvKiteSensGetChannelDescr(100, 3, &ch), -1);
  EXPECT_EQ(LastLocCode(), 64434);

  OrvKiteSensChannelDescr_t chans[4];
  EXPECT_EQ(_OrvKiteSensGetMultChannelDescr(100, 0, nullptr, 0), 2);
  EXPECT_EQ(_OrvKiteSensGetMultChannelDescr(100, 32, chans, 4), 1);
  EXPECT_STREQ(chans[0].szName, "D1");
  EXPECT_EQ(_OrvKiteSensGetMultChannelDescr(100, 0, chans, 1), 1) << "stops at max";
  EXPECT_EQ(_OrvKiteSensGetMultChannelDescr(999, 0, chans, 4), -1);
  EXPECT_EQ(LastLocCode(), 64438);
}

TEST_F(SensStoreTest, ParameterDescriptions) {
  OpenDescription(InternalDescription());
  EXPECT_EQ(_OrvKiteSensGetMultParamDescr(100, nullptr, 0), 3);
  std::vector<OrvKiteSensParamDescr_t> recs(3);
  memset(recs.data(), 0xAB, recs.size() * sizeof recs[0]);
  ASSERT_EQ(_OrvKiteSensGetMultParamDescr(100, recs.data(), 2), 2) << "limited to max";
  EXPECT_EQ(recs[0].byValueType, 1);
  EXPECT_EQ(recs[0].bySlot, 1);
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

  OpenDescription("[Sensor7]\nIntParam2=Hysteresis,\"H\"\nFormatIntParam3=Signed,1\n");
  EXPECT_EQ(_OrvKiteSensGetMultParamDescr(7, recs.data(), 3), -1);
  EXPECT_EQ(LastLocCode(), 64445);
  EXPECT_EQ(_OrvKiteSensGetMultParamDescr(7, nullptr, 0), 1) << "modifiers are skipped without records";
  EXPECT_EQ(_OrvKiteSensGetMultParamDescr(8, recs.data(), 3), -1);
  EXPECT_EQ(LastLocCode(), 64442);
}

TEST_F(SensStoreTest, SensorMode) {
  OpenDescription(InternalDescription());
  EXPECT_EQ(_OrvKiteSensGetSensorMode(100), 4);
  EXPECT_EQ(_OrvKiteSensGetSensorMode(101), 3);
  EXPECT_EQ(_OrvKiteSensGetSensorMode(400), 0);
  _OrvKiteSensCloseDescrFile();
  EXPECT_EQ(_OrvKiteSensGetSensorMode(100), 0);
  EXPECT_EQ(LastLocCode(), 64456);
}

int DescribeVoltageChannel(int channel, OrvKiteSensChannelProps_t *out, uint32_t user) {
  if (channel != 2 || user != 77) return 1;
  memset(out, 0, sizeof *out);
  out->Type = 1;
  out->AcDc = 1;
  out->Phase = 2;
  return 0;
}

TEST_F(SensStoreTest, ChannelMatch) {
  OpenDescription(
      "[Sensor9]\n"
      "Channel1=AnalogIn,\"A\",,,typevoltage&!phasen,,busfast\n"
      "Channel2=DigitalIn,\"D\",,,0,,busfast\n"
      "Channel3=AnalogIn,\"B\",,,typechannel2,,busfast,phasechannel2\n"
      "Channel4=AnalogIn,\"C\",,,1,,busvirtual\n");
  OrvKiteSensChannelDescr_t a, d, b, c;
  ASSERT_EQ(_OrvKiteSensGetChannelDescr(9, 1, &a), 0);
  ASSERT_EQ(_OrvKiteSensGetChannelDescr(9, 2, &d), 0);
  ASSERT_EQ(_OrvKiteSensGetChannelDescr(9, 3, &b), 0);
  ASSERT_EQ(_OrvKiteSensGetChannelDescr(9, 4, &c), 0);
  OrvKiteSensChannelProps_t voltageR = {0, 0, 0, 1, 0, 1, 0, 1, 0};
  OrvKiteSensChannelProps_t voltageN = {0, 0, 0, 1, 0, 1, 0, 4, 0};
  OrvKiteSensChannelProps_t current = {0, 0, 0, 2, 0, 1, 0, 1, 0};
  OrvKiteSensChannelProps_t digital = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  OrvKiteSensChannelProps_t voltageS = {0, 0, 0, 1, 0, 1, 0, 2, 0};
  OrvKiteSensChannelProps_t onSensor = {0, 1, 5, 1, 0, 1, 0, 1, 0};
  EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&a, &voltageR, nullptr, 0), 1);
  EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&a, &voltageN, nullptr, 0), 0);
  EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&a, &current, nullptr, 0), 0);
  EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&a, &digital, nullptr, 0), 0);
  EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&d, &digital, nullptr, 0), 1) << "conditions not looked at";
  EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&d, &voltageR, nullptr, 0), 0);
  // Channel 2's properties come from the caller; the exclusion names its phase.
  EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&b, &voltageR, DescribeVoltageChannel, 77), 1);
  EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&b, &voltageS, DescribeVoltageChannel, 77), 0);
  EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&b, &voltageR, nullptr, 0), 0);
  // Bus set: 7 for a channel without sensor, 8 for one on a sensor.
  EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&c, &voltageR, nullptr, 0), 0);
  EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&c, &onSensor, nullptr, 0), 1);
  EXPECT_EQ(_OrvKiteSensIsMatchingChannel(&a, &onSensor, nullptr, 0), 0);
}

}  // namespace
