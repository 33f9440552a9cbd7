// A Kite download folder from tools/pq_fixtures.py kite-events (its
// configuration set in Config and a PQ event file), the recorder's PQ
// configuration read from it through the real Quillset and Gaugebook, and
// records of the Kite event layout built in the test.
#pragma once

#include "pq2pqdif/src/cpp/PQEventKite.h"
#include "pq2pqdif/src/cpp/PqEvents.h"
#include "pq2pqdif/src/cpp/PqconfigKite.h"

#include "../PqFixtures.h"
#include "OrvCommon/EventLog.h"
#include "quillset/OrvKite.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kiteevents {

// 2000-01-02 00:00 and 10:00 of that day.
constexpr uint32_t kDay = 946771200;
constexpr uint32_t kTen = kDay + 36000;

// Sensors of the writer's default set: on the inputs UL1, UL2, IL1 (circuit
// 1), UL1 B (circuit 2), UL1 C (circuit 3), and on the quantities U1 RMS
// (gain 0.5, offset 1), U2 RMS (gain 1), I1 RMS, U1 H3 (circuit 1), B U1 RMS
// (circuit 2) and C U1 RMS (circuit 3).
enum : uint16_t {
    kSensorUL1 = 20000,
    kSensorUL2 = 20001,
    kSensorIL1 = 20002,
    kSensorULB = 20003,
    kSensorULC = 20004,
    kSensorU1Rms = 20010,
    kSensorU2Rms = 20011,
    kSensorI1Rms = 20012,
    kSensorU1H3 = 20013,
    kSensorBRms = 20014,
    kSensorCRms = 20015,
};
// Channel ids of the inputs.
enum : uint16_t { kChannelUL1 = 10000, kChannelUL2 = 10001, kChannelIL1 = 10002 };

// A Kite event record: 16-bit fields little-endian, 32-bit fields and
// floats as two little-endian words, the more significant first.
struct Record {
    uint8_t b[32] = {};
    explicit Record(uint16_t type) { U16(2, type); }
    Record& U16(int at, uint16_t v)
    {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
        return *this;
    }
    Record& U32(int at, uint32_t v)
    {
        U16(at, uint16_t(v >> 16));
        return U16(at + 2, uint16_t(v));
    }
    Record& F32(int at, float f)
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return U32(at, bits);
    }
};

// STD record: sensor, number, time, CQ id, ms, level, minimum/maximum, TI.
inline Record Std(uint16_t type, uint16_t sensor, uint32_t number, uint32_t sec, uint16_t ms, float level,
                  float minMax, uint16_t cq = 1, uint8_t ti = 80)
{
    Record r(type);
    r.U16(0, sensor).U32(4, number).U32(8, sec).U16(12, cq).U16(14, ms).F32(16, level).F32(20, minMax);
    r.U16(28, uint16_t(0x0100 | ti));
    return r;
}

// DSI start (level float) or end (duration seconds) record.
inline Record Dsi(uint16_t type, uint16_t sensor, uint16_t ref, uint32_t number, uint32_t sec, uint16_t ms,
                  float levelOrZero, uint32_t duration, float depth, float voltage)
{
    Record r(type);
    r.U16(0, sensor).U32(4, number).U32(8, sec).U16(12, ref).U16(14, ms);
    if (type == 101 || type == 103 || type == 105)
        r.U32(16, duration);
    else
        r.F32(16, levelOrZero);
    r.F32(20, depth).F32(24, voltage);
    return r;
}

inline Record Device(uint16_t type, uint32_t sec, uint32_t duration, uint16_t kindOrChannel,
                     uint16_t durationMs = 0, uint16_t ms = 0)
{
    Record r(type);
    r.U32(8, sec).U16(14, ms).U32(16, duration).U16(20, kindOrChannel).U16(22, durationMs);
    return r;
}

inline Record Info(uint32_t startSec, uint16_t startMs, uint32_t endSec, uint16_t endMs, uint32_t number,
                   uint16_t sub)
{
    Record r(210);
    r.U32(4, endSec).U32(8, startSec).U16(12, startMs).U16(14, endMs).U32(16, number).U16(22, sub);
    return r;
}

inline Record Rvc(uint16_t type, uint16_t sensor, uint32_t sec, float value)
{
    Record r(type);
    r.U16(0, sensor).U32(8, sec).F32(16, value);
    return r;
}

// The download folder and its open configuration.
class KiteEventSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Log = std::make_unique<TEventLogging>(0, dir.File("events.log").c_str(), nullptr);
    }
    void TearDown() override
    {
        reader.reset();
        cfg.reset();
        m_Log.reset();
    }

    // Writes the folder (the writer's description JSON) and reads its
    // configuration.
    void Write(const std::string& json = "{}", const std::string& options = "")
    {
        const std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                "/tools/pq_fixtures.py kite-events " + pqtest::Quote(dir.Path()) + " " +
                                pqtest::Quote(json) + " " + options + " 2>&1";
        int status = 0;
        const std::string out = orvtest::RunCommand(cmd, &status);
        ASSERT_EQ(0, status) << out;
        cfg.reset();
        cfg = std::make_unique<TPqConfigKite>(1, dir.Path(), "");
        uint8_t net = 0;
        cfg->ReadParameters(net, nullptr);
        ASSERT_EQ(50, net);
    }

    // Hands the records to the lists as the reader does for one card: with
    // the set open, closed afterwards.
    void Feed(HarlVontar::TPQEventsKiteLists& lists, std::initializer_list<Record> records, uint8_t card = 0,
              bool* endFlag = nullptr)
    {
        TLogEvent event(75);
        cfg->OpenConfig(card, event);
        bool flag = false;
        for (const Record& r : records)
            EXPECT_TRUE(lists.ProcessEvent(r.b, *cfg, 36527.0, card, &flag));
        cfg->CloseConfig();
        if (endFlag != nullptr)
            *endFlag = flag;
    }

    static HarlVontar::vtq_Event_t InfoOf(HarlVontar::TPQEventsKiteLists& lists, int index)
    {
        HarlVontar::vtq_Event_t e;
        lists.GetEventInfo(e, index);
        return e;
    }

    bool Read(double from = 0.0, double to = 1.0e9)
    {
        reader = std::make_unique<TPQEvents>(0, from, to, ORV_TYPE_KITE);
        return reader->ReadEvents(dir.File("tmppq.e"), 0, *cfg, &flag);
    }

    // Event-log lines that carry the number.
    size_t Logged(int number) const
    {
        const std::string text = corvane::test::ReadFile(dir.File("events.log"));
        const std::string key = ":" + std::to_string(number) + " ";
        size_t n = 0;
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
            ++n;
        return n;
    }

    // Runs the probe on the folder and compares with the writer's JSON.
    void ProbeMatchesTheWriter(const std::string& options = "")
    {
        int status = 0;
        std::string out = orvtest::RunCommand(
            std::string(CORVANE_BINARY_DIR) + "/bin/corvane_pqprobe events " + pqtest::Quote(dir.Path()) +
                " " + options + " > " + pqtest::Quote(dir.File("read.json")) + " 2>&1",
            &status);
        const std::string read = corvane::test::ReadFile(dir.File("read.json"));
        ASSERT_NE(2, status) << read;
        out = orvtest::RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                      "/tools/pq_fixtures.py compare-events " +
                                      pqtest::Quote(dir.File("tmppq.e.json")) + " " +
                                      pqtest::Quote(dir.File("read.json")) + " 2>&1",
                                  &status);
        EXPECT_EQ(0, status) << out << read;
    }

    orvtest::TempDir dir;
    std::unique_ptr<TPqConfigKite> cfg;
    std::unique_ptr<TPQEvents> reader;
    bool flag = false;

private:
    std::unique_ptr<TEventLogging> m_Log;
};

} // namespace kiteevents
