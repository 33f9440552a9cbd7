// Waveform conversion over device files written by the fixture writers of
// tools/ from the byte layouts: the Wren and Kite waveform temporary files,
// the Wren parameter file, the Kite configuration set, and the whole road
// through the adapter and the engine, read back by the independent reader.
#include "src/pqdif/devpqdifengine.h"
#include "src/pqdif/orv2pqdif.h"
#include "src/pqdif/orvparamfile.h"
#include "src/pqdif/orvwaveformfile.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "platform/vcl/DateTime.h"
#include "platform/vcl/IniFile.h"
#include "tests/shared/cpp/com/util/TestSupport.h"
#include "tests/src/pqdif/PqdifTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace HarlVontar;
using corvane::test::DumpPqdif;
using corvane::test::RunCommand;
using corvane::test::TDump;
using corvane::test::TempDir;
using corvane::test::TJson;

namespace {

// Makes one shell word of a text, which the JSON arguments need because of their double quotes,
// spaces and brackets. Inside single quotes the shell treats nothing as special except the closing
// quote, so an embedded quote ends the word, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string WaveQuote(const std::string& s)
{
    std::string r = "'";
    for (char c : s)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// Runs a fixture writer of tools/ and returns its standard output.
std::string Tool(const std::string& script, const std::string& args)
{
    // Starting at -1 makes the check below fail if the command never reports a status.
    int status = -1;
    std::string out = RunCommand(
        std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/" + script + " " + args, status);
    // The ASSERT macros return without a value and cannot stand in a function that returns a
    // string, so a failed script is recorded here and the test runs on, usually into a second
    // failure on the file that was not written.
    EXPECT_EQ(status, 0) << script << " " << args;
    return out;
}

// Keys absent from the JSON are left to the script's defaults, so a test names just the fields it
// is about. Reusing a name in the same folder overwrites the earlier record.
std::string WrenRecord(const TempDir& dir, const std::string& json, const std::string& name = "record.tmp")
{
    std::string path = dir.File(name);
    Tool("wren_record_fixtures.py", WaveQuote(path) + " " + WaveQuote(json));
    return path;
}

std::string KiteRecord(const TempDir& dir, const std::string& json, const std::string& name = "krecord.tmp")
{
    std::string path = dir.File(name);
    Tool("kite_fixtures.py", "waveform " + WaveQuote(path) + " " + WaveQuote(json));
    return path;
}

// The script is given the folder and the file name separately. The name goes into the command
// unquoted, so it must be a plain word without spaces or shell characters.
std::string WrenParam(const TempDir& dir, const std::string& json, const std::string& name = "PARAM_M.0")
{
    Tool("param_fixtures.py", "wren " + WaveQuote(dir.Path()) + " " + WaveQuote(json) + " --name " + name);
    return dir.File(name);
}

// Writes a request file with a single request, so 1 is the one valid request number. The type is
// written as given, which lets tests send unsupported ones. The extra text lands inside the Device
// section, because it comes before the General heading, and should end with its own line break.
// Each call replaces request.ini in the folder.
std::string WaveRequest(const TempDir& dir, const GUID& equipment, int type, const std::string& exportPath,
                        const std::string& extra = "")
{
    std::ostringstream os;
    os << "[Device]\r\nEquipmentGUIDString=" << equipment << "\r\nNominalFrequency=50\r\n"
       << extra << "[General]\r\nNbRequest=1\r\n[Request1]\r\nRequestType=" << type
       << "\r\n[PQDIF]\r\nExportPath=" << exportPath << "\r\n";
    std::string path = dir.File("request.ini");
    std::ofstream(path) << os.str();
    return path;
}

// Runs f and returns the message of an exception of type E or of a class derived from it. An
// exception of another type passes through and fails the test, so the comparison checks type and
// text together. If nothing is thrown, the marker text matches none of the expected messages.
template <class E, class F>
std::string WaveMessage(F f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

// Parameter file shared by the Wren tests. The dw48 value acts as a bit mask of circuits: 3 puts
// both voltages into Feeder A and Feeder B, 1 puts the current into Feeder A alone, which gives
// the three and two channels expected later. The input with code 2 yields no analog channel, and
// the block with tag 65 has to be stepped over on the way to the inputs.
const char* kWrenParam = R"({"kind": 22, "file_code": "Q", "version": "F", "pages": [], "event_groups": [],
  "analog_groups": [{"name": "Feeder A"}, {"name": "Feeder B"}],
  "before": [{"tag": 65, "hex": "00112233"}],
  "blocks": [{"ramctrl": 1, "muldex": 7, "inputs": [
     {"code": 0, "word": 0}, {"code": 1, "name": "U L1", "unit": "kV", "polarity": 1, "b5": 1, "gain": 0.5, "offset": 0.0, "dw48": 3},
     {"code": 0, "word": 1}, {"code": 1, "name": "U L2", "unit": "kV", "polarity": 1, "b5": 2, "gain": 0.25, "offset": 0.0, "dw48": 3},
     {"code": 0, "word": 2}, {"code": 1, "name": "I L1", "unit": "A", "polarity": 5, "b5": 1, "gain": 2.0, "offset": 0.0, "dw48": 1},
     {"code": 2, "name": "Trip"}]}]})";

} // namespace

TEST(WrenWaveformFile, RecordDescriptionAndSamples)
{
    TempDir dir;
    const std::string path = WrenRecord(dir, R"({"entries": 3, "channels": 3, "rows": 4, "width": 2,
        "rate": 5000000, "pre": 1000, "flags": 64,
        "values": [[-200, 256, 1, -1], [10, 20, 30, 40], [32767, -32768, 0, 5]]})");
    TOrvWrenTemporaryWaveformFile f(path);
    EXPECT_EQ(f.GetParamInfoCount(), 3);
    EXPECT_EQ(f.GetDataOffset(), 239u);
    EXPECT_EQ(f.GetNbrOfChannels(), 3u);
    EXPECT_EQ(f.GetNbrOfMeasurements(), 4u);
    EXPECT_EQ(f.GetRecorderType(), 2);
    EXPECT_EQ(f.GetRecorderName(), "WREN-01");
    EXPECT_EQ(f.GetTriggerMethodID(), 2);
    TChannelTimeInfo t = f.GetChannelTime(1);
    // The rate is in thousandths of a hertz: 5000000 is 5000 samples a second, or 0.0002 s between
    // samples. The 1000 samples before the trigger then last 0.2 s, the time offset checked next.
    EXPECT_DOUBLE_EQ(t.SampleInterval, 0.0002);
    EXPECT_DOUBLE_EQ(t.TimeOffset, 0.2);
    // A double near 39156 moves in steps of about 7.3e-12 day, or 0.63 microseconds, so a
    // tolerance of one microsecond is about as tight as this date can carry.
    EXPECT_NEAR((t.StartDate - 39156.0) * 86400.0, 14 * 3600 + 24 * 60 + 5.1234, 1e-6); // 14:24:05.123400
    EXPECT_EQ(f.ReadTriggerTime(), t.StartDate);
    // The values are picked to show decoding slips: 256 and 1 would trade places if the two bytes
    // were swapped, and the negative numbers here and the limits 32767 and -32768 in channel 2
    // would come out wrong if read as unsigned.
    EXPECT_EQ(f.GetChannelValues(0), (ValueSerie_t{-200, 256, 1, -1}));
    EXPECT_EQ(f.GetChannelValues(1), (ValueSerie_t{10, 20, 30, 40}));
    EXPECT_EQ(f.GetChannelValues(2), (ValueSerie_t{32767, -32768, 0, 5}));
    EXPECT_TRUE(f.HasChannel(2));
    EXPECT_FALSE(f.HasChannel(3));
    // Asking a Wren record for a channel it lacks is an error, unlike the Kite reader, which
    // returns an empty series.
    EXPECT_THROW(f.GetChannelValues(3), IOrvFile::FileReadFailed);
}

TEST(WrenWaveformFile, FlagsNamesWidthsAndEmptyRecords)
{
    struct Case {
        int flags;
        int method;
    };
    // Bit 0x40 alone decides the method: 0xBF sets all the other bits and still gives 1, while
    // 0xFF gives 2.
    for (Case c : {Case{0x40, 2}, Case{0x00, 1}, Case{0xBF, 1}, Case{0xFF, 2}}) {
        TempDir dir;
        TOrvWrenTemporaryWaveformFile f(WrenRecord(dir, "{\"flags\": " + std::to_string(c.flags) + "}"));
        EXPECT_EQ(f.GetTriggerMethodID(), c.method) << c.flags;
    }
    TempDir dir;
    TOrvWrenTemporaryWaveformFile named(WrenRecord(dir, R"({"name": "ABCDEFGHIJKLMNOPQRSTUVWXYZ"})"));
    // The name is cut after 24 characters, at X.
    EXPECT_EQ(named.GetRecorderName(), "ABCDEFGHIJKLMNOPQRSTUVWX");
    // Width 4: the sample stands in the first two bytes of its slot.
    TOrvWrenTemporaryWaveformFile wide(
        WrenRecord(dir, R"({"channels": 2, "width": 4, "values": [[1, 2, 3], [-4, -5, -6]]})", "wide.tmp"));
    EXPECT_EQ(wide.GetChannelValues(1), (ValueSerie_t{-4, -5, -6}));
    TOrvWrenTemporaryWaveformFile empty(
        WrenRecord(dir, R"({"channels": 2, "values": [[], []]})", "empty.tmp"));
    // A record with channels but no rows is valid and gives an empty series, not an exception.
    EXPECT_TRUE(empty.GetChannelValues(0).empty());
}

// Shapes around the reader's groups of eight channels, its tiles of rows and
// its one-megabyte blocks: every channel must read back as written.
TEST(WrenWaveformFile, EveryChannelOfLargeAndOddShapes)
{
    struct Case {
        int channels, rows, width;
    };
    // Eight channels fill one group exactly, 9 and 19 leave a partial group, and 1 and 2 never
    // fill one. The two big cases hold 19 x 30011 x 2 = 1140418 and 64 x 9000 x 2 = 1152000 bytes,
    // so both run past one block. Width 3 gives slots that are wider than the sample and of odd
    // size.
    for (Case c : {Case{8, 7, 2}, Case{9, 17, 2}, Case{19, 30011, 2}, Case{64, 9000, 2}, Case{16, 1000, 3},
                   Case{2, 5, 2}, Case{1, 3, 2}}) {
        SCOPED_TRACE(std::to_string(c.channels) + " x " + std::to_string(c.rows) + " width " +
                     std::to_string(c.width));
        TempDir dir;
        const std::string path = WrenRecord(dir, "{\"channels\": " + std::to_string(c.channels) +
                                                     ", \"rows\": " + std::to_string(c.rows) +
                                                     ", \"width\": " + std::to_string(c.width) + "}");
        // No values are passed in, so the script makes them up and leaves them in a JSON file
        // beside the record. That copy is the reference, independent of the reader under test.
        std::ifstream in(path + ".json");
        const TJson expected = TJson::Parse(std::string(std::istreambuf_iterator<char>(in), {}));
        TOrvWrenTemporaryWaveformFile f(path);
        ASSERT_EQ(f.GetNbrOfChannels(), static_cast<uint32_t>(c.channels));
        // Last channel first, then the rest: the order of the calls does not matter.
        for (int k = 0; k < c.channels; ++k) {
            // With 9 channels this gives 8, 0, 1 and so on up to 7.
            const int channel = (k + c.channels - 1) % c.channels;
            const ValueSerie_t got = f.GetChannelValues(channel);
            const TJson& want = expected["values"][channel];
            // The sizes must agree before the loop indexes both series, so this check stops the
            // test.
            ASSERT_EQ(got.size(), want.Size()) << channel;
            // Mismatches are counted so that a broken channel gives one failure line instead of up
            // to 30011.
            size_t wrong = 0;
            for (size_t i = 0; i < got.size(); ++i)
                wrong += got[i] != want[i].n;
            EXPECT_EQ(wrong, 0u) << "channel " << channel;
        }
    }
}

TEST(WrenWaveformFile, BadRecordsAreRefused)
{
    TempDir dir;
    // A file that cannot be opened is InvalidFile, while one that opens but ends early is
    // FileReadFailed. In the cases that follow, each larger truncate value gets the reader one
    // stage further, from header to parameter info to record description, and the message names
    // the stage that failed.
    EXPECT_EQ(
        WaveMessage<IOrvFile::InvalidFile>([&] { TOrvWrenTemporaryWaveformFile f(dir.File("none.tmp")); }),
        "Cannot open file " + dir.File("none.tmp"));
    EXPECT_EQ(WaveMessage<IOrvFile::FileReadFailed>(
                  [&] { TOrvWrenTemporaryWaveformFile f(WrenRecord(dir, R"({"truncate": 27})", "a")); }),
              "Reading header failed");
    EXPECT_EQ(WaveMessage<IOrvFile::FileReadFailed>(
                  [&] { TOrvWrenTemporaryWaveformFile f(WrenRecord(dir, R"({"truncate": 29})", "b")); }),
              "Reading paraminfo failed");
    EXPECT_EQ(WaveMessage<IOrvFile::FileReadFailed>(
                  [&] { TOrvWrenTemporaryWaveformFile f(WrenRecord(dir, R"({"truncate": 100})", "c")); }),
              "Reading recorddescription failed");
    // These records must be refused by the constructor, before a channel is asked for. A rate of 0
    // would leave no sample interval to compute, and a width of 0 or 1 cannot hold a two-byte
    // sample. With 4294967295, the largest 32-bit count, the data size no longer fits in 32 bits,
    // so the comparison with the file length must not wrap.
    for (const char* json : {R"({"rate": 0})", R"({"width": 1})", R"({"width": 0})", R"({"rows_field": 5})",
                             R"({"truncate": 232})", R"({"rows_field": 4294967295})"}) {
        EXPECT_THROW(TOrvWrenTemporaryWaveformFile f(WrenRecord(dir, json, "d")), IOrvFile::FileReadFailed)
            << json;
    }
}

TEST(WrenParamFile, CircuitsAndAnalogInputs)
{
    TempDir dir;
    TOrvWrenParamFileWaveform p(WrenParam(dir, kWrenParam));
    EXPECT_EQ(p.GetVersion(), 'F');
    ASSERT_EQ(p.GetNbrOfCircuits(), 2u);
    // The name is returned with its NUL padding, all 16 bytes of it. The expected string needs the
    // explicit length, because a plain literal would end at the first NUL. The conversion test
    // below finds the folder as plain Feeder A, so the padding must be gone by then.
    EXPECT_EQ(p.GetCircuitName(0), std::string("Feeder A\0\0\0\0\0\0\0\0", 16));
    ChannelInfoList_t a = p.GetCircuitChannelInfo(0), b = p.GetCircuitChannelInfo(1);
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 2u);
    const TLocalChannelInfo& u1 = a.front();
    EXPECT_EQ(u1.ChannelName, "U L1");
    EXPECT_EQ(u1.ObservationName, "Waveform");
    EXPECT_EQ(u1.PhaseID, ID_PHASE_AN);
    EXPECT_EQ(u1.QuantityMeasuredID, ID_QM_VOLTAGE);
    EXPECT_EQ(u1.QuantityUnitsID, ID_QU_VOLTS);
    EXPECT_EQ(u1.ChannelNumber, 0);
    // The gain 0.5 is multiplied by 1000 for the k of kV and by 0.0625, one sixteenth, giving
    // 31.25. The current has no kilo prefix and gets 2.0 x 0.0625 = 0.125. Both are exact in a
    // float, so they can be compared for equality.
    EXPECT_EQ(u1.Scale, 0.5f * 1000.0f * 0.0625f);
    // Scale rule 1 would bring in a square root of two, but flag bit 0, checked on the next line,
    // turns that off. The conversion test depends on it when it expects raw value times scale.
    EXPECT_EQ(u1.ScaleRule, 1);
    EXPECT_EQ(u1.Flags, 1u);
    const TLocalChannelInfo& i1 = a.back();
    EXPECT_EQ(i1.ChannelName, "I L1");
    EXPECT_EQ(i1.QuantityMeasuredID, ID_QM_CURRENT);
    EXPECT_EQ(i1.QuantityUnitsID, ID_QU_AMPS);
    EXPECT_EQ(i1.ChannelNumber, 2);
    EXPECT_EQ(i1.Scale, 2.0f * 0.0625f);
    EXPECT_EQ(b.back().ChannelName, "U L2");
    EXPECT_EQ(b.back().PhaseID, ID_PHASE_BN);
}

TEST(WrenParamFile, ErrorsNameWhatWasWrong)
{
    TempDir dir;
    EXPECT_EQ(WaveMessage<IOrvFile::FileReadFailed>([&] {
                  // The intact file is opened first, which shows that the failure comes from
                  // cutting it to 6 bytes and not from the fixture.
                  TOrvWrenParamFileWaveform p(WrenParam(dir, kWrenParam, "x"));
                  std::filesystem::resize_file(dir.File("x"), 6);
                  TOrvWrenParamFileWaveform q(dir.File("x"));
              }),
              "Reading header failed");
    // Version C is refused, while E and F get past this check in the other cases. The message
    // carries the full path, so the path is kept for the comparison.
    const std::string c = WrenParam(dir, R"({"version": "C"})", "c");
    EXPECT_EQ(WaveMessage<TOrvWrenParamFileWaveform::UnsupportedFileVersion>(
                  [&] { TOrvWrenParamFileWaveform p(c); }),
              "Unsupported file version (" + c + ")Version : C");
    EXPECT_EQ(WaveMessage<std::runtime_error>([&] {
                  TOrvWrenParamFileWaveform p(
                      WrenParam(dir, R"({"version": "F", "before": [{"tag": 111, "hex": ""}]})", "t"));
              }),
              "Tag not found");
    // The shared parameter file has kind 22 and loads; kind 30 is turned away.
    EXPECT_EQ(WaveMessage<std::runtime_error>(
                  [&] { TOrvWrenParamFileWaveform p(WrenParam(dir, R"({"kind": 30})", "k")); }),
              "Bad file coding");
    // An input structure of an unknown kind is an error naming the kind.
    EXPECT_EQ(WaveMessage<IOrvFile::FileReadFailed>([&] {
                  TOrvWrenParamFileWaveform p(WrenParam(
                      dir,
                      R"({"version": "E", "blocks": [{"inputs": [{"code": 0}, {"code": 3, "size": 8}]}]})",
                      "u"));
              }),
              "Unknown input structure type 3 in " + dir.File("u"));
}

TEST(WrenParamFile, UnitTexts)
{
    struct Case {
        const char* text;
        uint32_t units;
        uint32_t quantity;
        bool frequency;
        float kilo;
        float prefix;
    };
    // Kilo is reported by GetUnitFactor and other prefixes by PrefixFactor, so neither result
    // repeats the other: kV gives 1000 and 1, MW gives 1 and 1000000. VA and VAR must be told
    // apart although one begins with the other, and VAR counts in either case. A lone m has no
    // unit behind it and is not taken as milli. Hertz sets a quantity characteristic and leaves
    // the measured quantity at 0.
    const Case cases[] = {
        {"kV", ID_QU_VOLTS, ID_QM_VOLTAGE, false, 1000, 1},
        {"mA", ID_QU_AMPS, ID_QM_CURRENT, false, 1, 0.001f},
        {"VA", ID_QU_VA, ID_QM_POWER, false, 1, 1},
        {"kVA", ID_QU_VA, ID_QM_POWER, false, 1000, 1},
        {"VAR", ID_QU_VARS, ID_QM_POWER, false, 1, 1},
        {"var", ID_QU_VARS, ID_QM_POWER, false, 1, 1},
        {"Hz", ID_QU_HERTZ, 0, true, 1, 1},
        {"", 0, 0, false, 1, 1},
        {"MW", ID_QU_WATTS, ID_QM_POWER, false, 1, 1000000},
        {"m", 0, 0, false, 1, 1},
    };
    for (const Case& c : cases) {
        TUnitInfo u = TOrvWrenParamFileWaveform::ParseUnitText(c.text);
        EXPECT_EQ(u.QuantityUnitsID, c.units) << c.text;
        EXPECT_EQ(u.QuantityMeasuredID, c.quantity) << c.text;
        EXPECT_EQ(u.QuantityCharacteristicID == ID_QC_FREQUENCY, c.frequency) << c.text;
        EXPECT_EQ(u.PrefixFactor, c.prefix) << c.text;
        EXPECT_EQ(TOrvWrenParamFileWaveform::GetUnitFactor(c.text), c.kilo) << c.text;
    }
}

TEST(WrenConversion, RecordBecomesOneFilePerCircuit)
{
    TempDir dir;
    const std::string record = WrenRecord(dir, R"({"entries": 3, "channels": 3, "width": 2,
        "rate": 5000000, "pre": 1000, "flags": 64, "name": "REC1",
        "values": [[-200, 256, 1, -1], [10, 20, 30, 40], [100, -100, 50, -50]]})");
    const std::string param = WrenParam(dir, kWrenParam);
    const std::string request = WaveRequest(dir, WrenEquipmentGuid, 2, dir.File("export"));
    {
        // The block ends the adapter's life before the output is read back. The fifth argument is
        // the request number, here the single request of the file.
        TOrv2PQDIF dev(request, record, param, "", 1, 1);
        EXPECT_EQ(dev.GetExportPath(), dir.File("export"));
        TDevPQDIFEngine().Process(&dev, dev.GetExportPath(), 0, false);
    }
    // The output path is built from the export folder, the recorder name and the circuit name. The
    // file name takes 14:24:05 from the record, drops the fraction of a second and appends file
    // number 0, hence T1424050.
    const std::string folder = dir.File("export") + "/REC1/";
    const std::string file = "20070315T1424050.pqd";
    TDump a = DumpPqdif(folder + "Feeder A/" + file);
    TDump b = DumpPqdif(folder + "Feeder B/" + file);
    ASSERT_TRUE(a.ok) << a.Errors();
    ASSERT_TRUE(b.ok) << b.Errors();
    EXPECT_EQ(a.Record(1).Elem("tagEquipmentID")["value"].Str(), corvane::test::GuidText(WrenEquipmentGuid));
    const TJson& defns = a.Record(1).Elem("tagChannelDefns");
    ASSERT_EQ(defns["elements"].Size(), 3u);
    EXPECT_EQ(defns.Elem("tagOneChannelDefn").Elem("tagQuantityTypeID")["name"].Str(), "ID_QT_WAVEFORM");
    EXPECT_EQ(a.Record(3).Elem("tagTriggerMethodID")["value"].Int(), 2);
    EXPECT_EQ(a.Record(3).Elem("tagObservationName")["text"].Str(), "Waveform");
    // Each channel instance carries two series, times at index 0 and values at index 1. The lookup
    // without an index takes the first channel, U L1.
    const TJson& inst = a.Record(3).Elem("tagChannelInstances").Elem("tagOneChannelInst");
    std::vector<double> times =
        inst.Elem("tagSeriesInstances").Elem("tagOneSeriesInstance", 0).Elem("tagSeriesValues").Nums();
    std::vector<double> values =
        inst.Elem("tagSeriesInstances").Elem("tagOneSeriesInstance", 1).Elem("tagSeriesValues").Nums();
    ASSERT_EQ(times.size(), 4u);
    const std::vector<double> raw = {-200, 256, 1, -1};
    // The scale is 31.25, so raw -200 becomes -6250 and raw 256 becomes 8000.
    const double scale = 0.5f * 1000.0f * 0.0625f;
    for (size_t k = 0; k < 4; ++k) {
        // Times are relative to the trigger: with 0.2 s recorded before it, the four samples stand
        // at -0.2, -0.1998, -0.1996 and -0.1994.
        EXPECT_NEAR(times[k], -0.2 + 0.0002 * k, 1e-12);
        EXPECT_DOUBLE_EQ(values[k], raw[k] * scale);
    }
    // Feeder B has no current input, so its file defines two channels although the record holds
    // three.
    EXPECT_EQ(b.Record(1).Elem("tagChannelDefns")["elements"].Size(), 2u);
    // The index file in the export folder maps each circuit to its directory, relative to that
    // folder and written with a backslash even where the test itself opens files with forward
    // slashes.
    EXPECT_EQ(TIniFile(dir.File("export/PQDIFPOF.INI")).ReadString("DIRECTORYMAP", "Feeder B", ""),
              "REC1\\Feeder B");
}

TEST(WrenConversion, BadRequestsAndFilesLeaveNoFile)
{
    TempDir dir;
    const std::string record = WrenRecord(dir, R"({"channels": 3})");
    const std::string param = WrenParam(dir, kWrenParam);
    const GUID unknown = {0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Each refusal in this test comes from the TOrv2PQDIF constructor, since Process is never
    // called. The request file is rewritten before each attempt, so every case starts from its own
    // request.
    EXPECT_THROW(TOrv2PQDIF(WaveRequest(dir, unknown, 2, dir.File("export")), record, param, "", 1, 1),
                 TOrv2PQDIF::UnknownEquipment);
    EXPECT_EQ(WaveMessage<TOrvRequestFile::UnsupportedRequestType>([&] {
                  TOrv2PQDIF(WaveRequest(dir, WrenEquipmentGuid, 1, dir.File("export")), record, param, "", 1,
                             1);
              }),
              "Unsupported request type 1");
    // A PQ value log needs the PQ parameter files, which this folder lacks.
    EXPECT_ANY_THROW(TOrv2PQDIF(WaveRequest(dir, WrenEquipmentGuid, 100, dir.File("export")), record,
                                dir.Path(), "", 1, 1));
    EXPECT_EQ(WaveMessage<TOrvRequestFile::UnsupportedRequestType>([&] {
                  TOrv2PQDIF(WaveRequest(dir, WrenEquipmentGuid, 101, dir.File("export")), record, param, "",
                             1, 1);
              }),
              "Unsupported request type 101");
    // The request file declares one request, so number 2 is out of range.
    EXPECT_THROW(
        TOrv2PQDIF(WaveRequest(dir, WrenEquipmentGuid, 2, dir.File("export")), record, param, "", 2, 1),
        TOrvRequestFile::InvalidRequestNumber);
    // Request and parameter file are good in this case and the next, which leaves the record as
    // the cause: the adapter has to read it while being constructed, not at the first use of a
    // channel.
    EXPECT_THROW(TOrv2PQDIF(WaveRequest(dir, WrenEquipmentGuid, 2, dir.File("export")),
                            WrenRecord(dir, R"({"rate": 0})", "r0"), param, "", 1, 1),
                 IOrvFile::FileReadFailed);
    EXPECT_THROW(TOrv2PQDIF(WaveRequest(dir, WrenEquipmentGuid, 2, dir.File("export")),
                            WrenRecord(dir, R"({"rows": 4, "truncate": 230})", "short"), param, "", 1, 1),
                 IOrvFile::FileReadFailed);
    // After all the failed attempts even the export folder must be absent, so nothing may be
    // created on disk until the inputs have been accepted.
    EXPECT_FALSE(std::filesystem::exists(dir.File("export")));
}

TEST(KiteWaveformFile, TaggedAreaIsWalkedByLengths)
{
    TempDir dir;
    // The ramp runs from -640 to 59, so its zero falls on sample 640, the first one after the 640
    // samples before the trigger. A shift by a single sample would show.
    std::vector<double> ramp;
    for (int k = 0; k < 700; ++k)
        ramp.push_back(k - 640);
    std::ostringstream json;
    // Each channel entry is a number, a position in the row and its samples. With three slots in a
    // row, positions 0 to 2 exist. The five odd bytes of consolidation data and the spare tag are
    // there to be stepped over by their stored lengths; a reader that assumed fixed sizes would
    // lose its place.
    json
        << R"({"rate": 6400000, "pre": 640, "flags": 64, "consolidation_hex": "0102030405", "spare_tag": 20005,
        "row_slots": 3, "channels": [[10000, 0, [)";
    for (size_t k = 0; k < ramp.size(); ++k)
        json << (k ? "," : "") << ramp[k];
    json << R"(]], [10001, 2, [7, 8]], [10002, 2, [9]], [10003, 9, [1]]]})";
    TOrvKiteTemporaryWaveformFile f(KiteRecord(dir, json.str()));
    EXPECT_EQ(f.GetRecorderName(), "KITE-01");
    EXPECT_EQ(f.GetRecorderType(), 3);
    EXPECT_EQ(f.GetNbrOfChannels(), 3u);
    EXPECT_EQ(f.GetTriggerMethodID(), 2);
    // The Kite rate is also in thousandths of a hertz: 6400000 is 6400 samples a second, and 640
    // samples before the trigger last 0.1 s.
    EXPECT_DOUBLE_EQ(f.GetChannelTime(0).SampleInterval, 1.0 / 6400);
    EXPECT_DOUBLE_EQ(f.GetChannelTime(0).TimeOffset, 0.1);
    EXPECT_TRUE(f.HasChannel(10000));
    EXPECT_FALSE(f.HasChannel(10003)); // its position lies outside the rows
    EXPECT_FALSE(f.HasChannel(10004));
    // An unknown channel gives an empty series here instead of an exception, so callers cannot
    // rely on a throw to detect it.
    EXPECT_TRUE(f.GetChannelValues(10004).empty());
    ValueSerie_t v = f.GetChannelValues(10000);
    ASSERT_EQ(v.size(), 700u);
    EXPECT_EQ(v[640], 0.0);
    EXPECT_EQ(v[0], -640.0);
    // The same channel number twice: the later position wins.
    ValueSerie_t w = f.GetChannelValues(10002);
    // Channels 10001 and 10002 both name position 2. The later one brings a single sample, 9, and
    // the rest of its column is the filler 0x7F7F, or 32639, so the 8 of channel 10001 does not
    // show through.
    EXPECT_EQ(w[0], 9.0);
    EXPECT_EQ(w[1], static_cast<double>(0x7F7F));
}

TEST(KiteWaveformFile, BadRecordsAreRefused)
{
    TempDir dir;
    EXPECT_THROW(TOrvKiteTemporaryWaveformFile f(KiteRecord(dir, R"({"rate": 0})", "a")),
                 IOrvFile::FileReadFailed);
    EXPECT_THROW(TOrvKiteTemporaryWaveformFile f(KiteRecord(dir, R"({"width": 1})", "b")),
                 IOrvFile::FileReadFailed);
    EXPECT_THROW(TOrvKiteTemporaryWaveformFile f(KiteRecord(dir, R"({"rows_field": 9})", "c")),
                 IOrvFile::FileReadFailed);
    EXPECT_EQ(WaveMessage<IOrvFile::FileReadFailed>(
                  [&] { TOrvKiteTemporaryWaveformFile f(KiteRecord(dir, R"({"truncate": 30})", "d")); }),
              "Reading header failed");
    EXPECT_EQ(WaveMessage<IOrvFile::FileReadFailed>(
                  [&] { TOrvKiteTemporaryWaveformFile f(KiteRecord(dir, R"({"truncate": 300})", "e")); }),
              "Reading tag failed");
    // A good record is written first and then damaged, so the changed first byte is the sole
    // reason for the refusal.
    const std::string bad = KiteRecord(dir, "{}", "f");
    {
        // Opening for both input and output keeps the existing contents, where output alone would
        // empty the file. The block closes the stream, so the byte is on disk before the reader
        // opens the file.
        std::fstream s(bad, std::ios::in | std::ios::out | std::ios::binary);
        s.put(2);
    }
    // A wrong first byte is reported in the same way as a file that cannot be opened, not as a
    // failed read.
    EXPECT_EQ(WaveMessage<IOrvFile::InvalidFile>([&] { TOrvKiteTemporaryWaveformFile f(bad); }),
              "Cannot open file " + bad);
}

TEST(KiteConversion, ThreePhaseCircuitsBecomeFiles)
{
    TempDir dir;
    const std::string config = dir.File("Config");
    std::filesystem::create_directories(config);
    // The set covers the odd cases: the first circuit lists its members in descending order, the
    // second has no name and a member 11000 that no channel defines, and the third is not
    // three-phase.
    Tool("kite_fixtures.py", "set " + WaveQuote(config) + " " + WaveQuote(R"({
        "circuits": [
          {"id": 30000, "name": "Bus 1", "members": [10001, 10000]},
          {"id": 30001, "name": "", "members": [10002, 11000, 10003]},
          {"id": 30002, "name": "Other", "three_phase": false, "members": [10003]}],
        "channels": [
          {"id": 10000, "name": "U L1", "code_a": 1, "code_b": 1, "phase": 1, "unit": 29, "scale": 0.5, "offset": 1.0},
          {"id": 10001, "name": "I L1", "code_a": 1, "code_b": 2, "phase": 1, "unit": 5, "scale": 2.0},
          {"id": 10002, "name": "U L2", "code_a": 1, "code_b": 1, "phase": 2, "unit": 29, "scale": 1.0},
          {"id": 10003, "name": "U X", "code_a": 1, "code_b": 1, "phase": 3, "unit": 29, "scale": 1.0}]})"));
    {
        // A set of another unit than the recorder's is refused, naming both.
        const std::string other =
            WaveMessage<std::runtime_error>([&] { TOrvKiteParamFileWaveform o(config, 11); });
        EXPECT_NE(other.find("/Config/cfgsystem.bin: unit 1, not the recorder's 11"), std::string::npos)
            << other;
        TOrvKiteParamFileWaveform p(config, 1);
        // The circuit that is not three-phase is left out, so two of the three remain. The unnamed
        // one is called by its position counted from one, hence Circuit 2.
        ASSERT_EQ(p.GetNbrOfCircuits(), 2u);
        EXPECT_EQ(p.GetCircuitName(0), "Bus 1");
        EXPECT_EQ(p.GetCircuitName(1), "Circuit 2");
        // The second circuit's record is larger than the first's: read by its own size.
        EXPECT_EQ(p.GetCircuitChannelInfo(1).size(), 2u);
        ChannelInfoList_t l = p.GetCircuitChannelInfo(0);
        ASSERT_EQ(l.size(), 2u);
        // Channels follow the member order of the circuit, not their numbers, so 10001 comes
        // before 10000.
        EXPECT_EQ(l.front().ChannelNumber, 10001);
        EXPECT_EQ(l.front().QuantityUnitsID, ID_QU_AMPS);
        EXPECT_EQ(l.front().QuantityMeasuredID, ID_QM_CURRENT);
        EXPECT_EQ(l.back().QuantityUnitsID, ID_QU_VOLTS);
        EXPECT_EQ(l.back().PhaseID, ID_PHASE_AN);
        EXPECT_EQ(l.back().Scale, 0.5f);
        EXPECT_EQ(l.back().Offset, 1.0f);
        // One set at a time: a second reader cannot open it.
        EXPECT_THROW(TOrvKiteParamFileWaveform q(config, 1), std::runtime_error);
    }
    // Position 2 of the row belongs to no channel, and channel 10003, a member of the second
    // circuit, is not in this record at all. The second file must still be written and read back
    // without errors.
    const std::string record = KiteRecord(dir, R"({"name": "KREC", "rate": 6400000, "pre": 640,
        "row_slots": 4, "channels": [[10000, 0, [10, 20, 30]], [10001, 1, [1, 2, 3]], [10002, 3, [5, 6, 7]]]})");
    const std::string request = WaveRequest(dir, KiteEquipmentGuid, 2, dir.File("export"));
    {
        // The adapter opens the configuration set itself, which works because the reader in the
        // block above has been destroyed; a set admits one reader at a time.
        TOrv2PQDIF dev(request, record, config, "", 1, 1);
        TDevPQDIFEngine().Process(&dev, dev.GetExportPath(), 0, false);
    }
    TDump a = DumpPqdif(dir.File("export/KREC/Bus 1/20070315T1424000.pqd"));
    TDump b = DumpPqdif(dir.File("export/KREC/Circuit 2/20070315T1424000.pqd"));
    ASSERT_TRUE(a.ok) << a.Errors();
    ASSERT_TRUE(b.ok) << b.Errors();
    // The circuit skipped by the parameter reader must not leave a folder behind either.
    EXPECT_FALSE(std::filesystem::exists(dir.File("export/KREC/Other")));
    const TJson& inst = a.Record(3).Elem("tagChannelInstances");
    // Index 1 is channel 10000, the second member of Bus 1; index 0 is the current.
    std::vector<double> t = inst.Elem("tagOneChannelInst", 1)
                                .Elem("tagSeriesInstances")
                                .Elem("tagOneSeriesInstance", 0)
                                .Elem("tagSeriesValues")
                                .Nums();
    std::vector<double> v = inst.Elem("tagOneChannelInst", 1)
                                .Elem("tagSeriesInstances")
                                .Elem("tagOneSeriesInstance", 1)
                                .Elem("tagSeriesValues")
                                .Nums();
    ASSERT_EQ(t.size(), 3u);
    // The first sample lies 640 / 6400 = 0.1 s before the trigger.
    EXPECT_NEAR(t[0], -0.1, 1e-12);
    // Kite entries carry flag bit 0: no square root of two under rule 1.
    EXPECT_DOUBLE_EQ(v[1], 20 * 0.5 + 1.0);
    // The definitions keep the same member order as the instances, so the current comes first.
    EXPECT_EQ(
        a.Record(1).Elem("tagChannelDefns").Elem("tagOneChannelDefn", 0).Elem("tagChannelName")["text"].Str(),
        "I L1");
}

TEST(KiteParamFile, UnitCodes)
{
    // Several codes may share a unit, as 38 and 62 do for watts, and an unknown code such as 200
    // gives the same result as 0 instead of an error. The code is kept as an int because a uint8_t
    // would be printed as a character in the failure message.
    const std::pair<int, uint32_t> cases[] = {{1, ID_QU_PERUNIT},   {5, ID_QU_AMPS},   {29, ID_QU_VOLTS},
                                              {33, ID_QU_HERTZ},    {38, ID_QU_WATTS}, {62, ID_QU_WATTS},
                                              {61, ID_QU_VA},       {63, ID_QU_VARS},  {72, ID_QU_WATTHOURS},
                                              {73, ID_QU_VARHOURS}, {0, ID_QU_NONE},   {200, ID_QU_NONE}};
    for (auto c : cases)
        EXPECT_EQ(TOrvKiteParamFileWaveform::UnitsOfCode(static_cast<uint8_t>(c.first)), c.second) << c.first;
}
