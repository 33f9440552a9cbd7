// A Wren download folder with a PQ event file from the fixture writer
// (tools/pq_fixtures.py events), its PQ configuration, the reader over it and
// the event log of the read.
#pragma once

#include "pq2pqdif/src/cpp/PQEventWren.h"
#include "pq2pqdif/src/cpp/PqConfigWren.h"
#include "pq2pqdif/src/cpp/PqEvents.h"

#include "../PqFixtures.h"
#include "OrvCommon/EventLog.h"
#include "com/util/Assert.h"
#include "quillset/OrvKite.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace pqtest {

// 2000-01-02 00:00 and 10:00 of that day.
constexpr int32_t kDay = 946771200;
constexpr int32_t kTen = kDay + 36000;

class WrenEventFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Log = std::make_unique<TEventLogging>(0, dir.File("events.log").c_str(), nullptr);
    }
    void TearDown() override { m_Log.reset(); }

    // Writes the folder from a description; options as for the writer.
    void Write(const std::string& json, const std::string& options = "")
    {
        const std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                "/tools/pq_fixtures.py events " + Quote(dir.Path()) + " " + Quote(json) +
                                " " + options + " 2>&1";
        int status = 0;
        const std::string out = orvtest::RunCommand(cmd, &status);
        ASSERT_EQ(0, status) << out;
        cfg = std::make_unique<TPqConfigWren>(dir.Path() + "/");
        TLogEvent event(75);
        uint8_t net = 0, harmonics = 0;
        double last = 0;
        cfg->ReadConfigurations(dir.Path() + "/", event, net, harmonics, last);
    }

    // One day block of one card with the given records (JSON objects).
    void WriteDay(const std::string& records, const std::string& options = "")
    {
        Write("{\"days\":[{\"time\":" + std::to_string(kDay) + ",\"cards\":[{\"number\":0,\"records\":[" +
                  records + "]}]}]}",
              options);
    }

    bool Read(double from = 0.0, double to = 1.0e9, int32_t bias = 0)
    {
        reader = std::make_unique<TPQEvents>(bias, from, to, ORV_TYPE_WREN);
        return reader->ReadEvents(dir.File("tmppq.e"), 0, *cfg, &flag);
    }

    HarlVontar::TPQEventsWrenLists& Lists()
    {
        return dynamic_cast<HarlVontar::TPQEventsWrenLists&>(reader->GetLists());
    }

    HarlVontar::vtq_Event_t Info(int index)
    {
        HarlVontar::vtq_Event_t e;
        reader->GetLists().GetEventInfo(e, index);
        return e;
    }

    // Event-log lines that carry the number.
    size_t Logged(int number)
    {
        const std::string text = corvane::test::ReadFile(dir.File("events.log"));
        const std::string key = ":" + std::to_string(number) + " ";
        size_t n = 0;
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
            ++n;
        return n;
    }

    orvtest::TempDir dir;
    std::unique_ptr<TPqConfigWren> cfg;
    std::unique_ptr<TPQEvents> reader;
    bool flag = false;

private:
    std::unique_ptr<TEventLogging> m_Log;
};

} // namespace pqtest
