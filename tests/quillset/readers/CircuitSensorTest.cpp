// Circuit and sensor readers: _OrvKiteConfigEnumCircuit,
// _OrvKiteConfigGetSensorsOnChannel and the PQ-starter queries.
#include <vector>

#include "ReadersSupport.h"

namespace readertest {
namespace {

// A result takes 48 bytes plus 4 per member, so these circuits give 60, 48 and 52 bytes.
const char* const kCircuits = R"({"circuits": [
  {"id": 30000, "name": "Feeder A", "three_phase": true, "w8": 65000, "w10": 7, "members": [10000, 10001, 10002]},
  {"id": 30001, "name": "Aux", "members": []},
  {"id": 30002, "name": "Feeder B", "three_phase": true, "members": [11000]}
]})";

// Terminal 784 is 0x0310, the key by which the sensor tests tie sensors to channel 10000.
const char* const kCircuitChannels = R"({"analog": [{"id": 10000, "name": "UL1", "terminal": 784}]})";

// Channel 10000 has the sensor key 0x0310 (its terminal code).
const char* const kSensors = R"({
  "sensors": [{"id": 20000, "name": "CT", "own_key": 1280, "carrier_key": 17168},
              {"id": 20001, "carrier_key": 50000},
              {"id": 20002, "carrier_key": 785}],
  "sensors2": [{"id": 21000, "carrier_key": 784}, {"id": 21001, "carrier_key": 1280}],
  "starters": [{"id": 23000, "carrier_key": 784, "card": 4, "calc_type": 7},
               {"id": 23001, "card": 0, "calc_type": 2}]
})";

// Writes the four files together and opens the set. A test that replaces a file has to close the
// set first if its queries should see the change.
class QuillsetCircuitsSensors : public TReaderTest {
protected:
    void WriteSet(const std::string& circuits = kCircuits, const std::string& sensors = kSensors)
    {
        TFixtureBatch b;
        b.Add("system", dir.Path("cfgsystem.bin"), kSystemUsingAll);
        b.Add("channels", dir.Path("cfgchannels.bin"), kCircuitChannels);
        b.Add("circuits", dir.Path("cfgcircuits.bin"), circuits);
        b.Add("sensors", dir.Path("cfgsensors.bin"), sensors);
        ASSERT_TRUE(b.Write(dir));
        OpenSet();
    }
    // The cursor goes in and comes out: it names the circuit returned last, and the search goes on
    // after it.
    int Enum(uint32_t* cursor, uint16_t filter, std::vector<uint8_t>& buf)
    {
        return _OrvKiteConfigEnumCircuit(cursor, filter, reinterpret_cast<OrvKiteCircuitInfo_t*>(buf.data()),
                                         static_cast<int32_t>(buf.size()));
    }
};

TEST_F(QuillsetCircuitsSensors, EnumerationWithAFilter)
{
    WriteSet();
    std::vector<uint8_t> buf(200, 0xAB);
    uint32_t cursor = 0;
    ASSERT_EQ(Enum(&cursor, 1, buf), 60);
    EXPECT_EQ(cursor, 30000u);
    EXPECT_EQ(U32(buf.data(), 0), 30000u);
    EXPECT_EQ(buf[4], ORVKITE_CFG_TYPE_CIRCUIT_3PHASE);
    EXPECT_STREQ(reinterpret_cast<char*>(buf.data() + 5), "Feeder A");
    EXPECT_EQ(U16(buf.data(), 38), 7);
    // w8 comes after w10 in the result and is widened to 32 bits, so 65000 stays positive.
    EXPECT_EQ(U32(buf.data(), 40), 65000u);
    EXPECT_EQ(static_cast<int16_t>(U16(buf.data(), 44)), -1);
    EXPECT_EQ(U16(buf.data(), 46), 3);
    EXPECT_EQ(U32(buf.data(), 48), 10000u);
    EXPECT_EQ(U32(buf.data(), 56), 10002u);
    EXPECT_EQ(buf[60], 0xAB);
    // Circuit 30001 is not three-phase and is passed over, so the cursor goes from 30000 straight
    // to 30002.
    ASSERT_EQ(Enum(&cursor, 1, buf), 52);
    EXPECT_EQ(cursor, 30002u);
    EXPECT_EQ(U32(buf.data(), 48), 11000u);
    EXPECT_EQ(Enum(&cursor, 1, buf), 0);
    // The end sets the cursor back to 0, which is why the next enumeration can start without
    // setting it.
    EXPECT_EQ(cursor, 0u);

    // Filter 2: the circuit that is not three-phase, with no members.
    ASSERT_EQ(Enum(&cursor, 2, buf), 48);
    EXPECT_EQ(cursor, 30001u);
    EXPECT_EQ(buf[4], ORVKITE_CFG_TYPE_CIRCUIT_OTHER);
    EXPECT_EQ(U16(buf.data(), 46), 0);
    EXPECT_EQ(Enum(&cursor, 2, buf), 0);

    char name[16];
    EXPECT_EQ(_OrvKiteConfigGetChannelName(30001, 0, name, sizeof name), 4);
    EXPECT_STREQ(name, "Aux");
}

TEST_F(QuillsetCircuitsSensors, CursorAndBufferSize)
{
    WriteSet();
    std::vector<uint8_t> buf(200);
    uint32_t cursor = 0;
    // Sizing moves the cursor; a caller keeps a copy for the second call.
    EXPECT_EQ(_OrvKiteConfigEnumCircuit(&cursor, 0, nullptr, 0), 60);
    EXPECT_EQ(cursor, 30000u);
    uint32_t again = 0;
    std::vector<uint8_t> small(50);
    // 50 bytes cannot take the 60 needed, and nothing is skipped: the same cursor works again with
    // a larger buffer.
    EXPECT_EQ(Enum(&again, 0, small), -1);
    ExpectError({50, 61915, 101}, "", kitetest::kAnyOsError);
    EXPECT_EQ(again, 0u) << "a refused buffer leaves the cursor";
    EXPECT_EQ(Enum(&again, 0, buf), 60);
    EXPECT_EQ(again, 30000u);

    uint32_t last = 30002;
    EXPECT_EQ(Enum(&last, 0, buf), 0);
    EXPECT_EQ(last, 0u);
    // 30400 and 30003 are both refused, but at different locations. 30003 is the first identifier
    // after the three circuits in the file.
    uint32_t bad = 30400;
    EXPECT_EQ(Enum(&bad, 0, buf), -1);
    ExpectError({50, 61912, 502}, "", kitetest::kAnyOsError);
    uint32_t beyond = 30003;
    EXPECT_EQ(Enum(&beyond, 0, buf), -1);
    ExpectError({50, 61913, 502}, "", kitetest::kAnyOsError);
    uint32_t start = 0;
    EXPECT_EQ(Enum(&start, 3, buf), -1);
    ExpectError({50, 61914, 23}, "", kitetest::kAnyOsError);
    // The filter is looked at when there is a circuit to compare. After the last one, even filter
    // 3 ends normally.
    uint32_t end = 30002;
    EXPECT_EQ(Enum(&end, 3, buf), 0) << "no circuit left to examine";
    EXPECT_EQ(_OrvKiteConfigEnumCircuit(nullptr, 0, nullptr, 0), -1);
    ExpectError({50, 61911, 101}, "", kitetest::kAnyOsError);
}

TEST_F(QuillsetCircuitsSensors, CircuitIdentifiersMustFollowEachOther)
{
    // Record i must have identifier 30000 + i. The first file breaks this at index 2, the second
    // at index 0.
    const char* const files[] = {
        R"({"circuits": [{"id": 30000}, {"id": 30001}, {"id": 30003}]})",
        R"({"circuits": [{"id": 30001}]})",
    };
    for (const char* f : files) {
        CloseEverything();
        WriteSet(f);
        std::vector<uint8_t> buf(100);
        uint32_t cursor = 0;
        // In the first file circuit 30000 itself is in order, yet the enumeration fails at once,
        // so the identifiers are checked before a circuit is returned.
        EXPECT_EQ(Enum(&cursor, 0, buf), -1) << f;
        ExpectError({34, 61904, 502}, dir.Path("cfgcircuits.bin"), kitetest::kAnyOsError);
    }
}

TEST_F(QuillsetCircuitsSensors, MemberListMustStayInsideItsBlock)
{
    // The record announces 40 members; its block ends after two.
    WriteSet(R"({"circuits": [{"id": 30000, "members": [1, 2]}]})");
    std::vector<uint8_t> buf(400);
    uint32_t cursor = 0;
    // The untouched file must work first, with 48 + 2 * 4 = 56 bytes, so that the later failure
    // comes from the patch.
    EXPECT_EQ(Enum(&cursor, 0, buf), 56);
    CloseEverything();
    // Patch the member count of the only record (head offset 18) to 40.
    const std::string path = dir.Path("cfgcircuits.bin");
    std::string bytes = kitetest::ReadBytes(path);
    // Header 32, block 1500 (8 + 4 + 16), block 1501 header 8 + word 4.
    const size_t head = 32 + 28 + 12;
    // The head starts at 72, so the count is at byte 90. Changing its low byte is enough, as the
    // high byte is already 0 for a count of 2.
    bytes[head + 18] = 40;
    kitetest::WriteBytes(path, bytes);
    OpenSet();
    cursor = 0;
    EXPECT_EQ(Enum(&cursor, 0, buf), -1);
    ExpectError({34, 61702, 500}, path);
}

TEST_F(QuillsetCircuitsSensors, SensorsMatchedByCarrierKey)
{
    WriteSet();
    uint32_t ids[8] = {};
    // Key 0x0310: 0x4310 matches by its low 14 bits, 0xC350 and 0x0311 do not.
    ASSERT_EQ(_OrvKiteConfigGetSensorsOnChannel(10000, ids, sizeof ids), 3);
    EXPECT_EQ(ids[0], 20000u);
    EXPECT_EQ(ids[1], 23000u);
    EXPECT_EQ(ids[2], 21000u);
    uint32_t two[2] = {};
    // The result is the number of matches, not of identifiers stored, so a caller compares it with
    // the room it gave.
    EXPECT_EQ(_OrvKiteConfigGetSensorsOnChannel(10000, two, sizeof two), 3);
    EXPECT_EQ(two[1], 23000u);
    EXPECT_EQ(_OrvKiteConfigGetSensorsOnChannel(10000, nullptr, 0), 3);
    // A sensor's own key (0x0500) carries sensor 21001.
    ASSERT_EQ(_OrvKiteConfigGetSensorsOnChannel(20000, ids, sizeof ids), 1);
    EXPECT_EQ(ids[0], 21001u);
    char name[8];
    EXPECT_EQ(_OrvKiteConfigGetChannelName(20000, 0, name, sizeof name), 3);
    EXPECT_STREQ(name, "CT");
    // A circuit cannot carry sensors. The result is -1, since 0 would read as no matches.
    EXPECT_EQ(_OrvKiteConfigGetSensorsOnChannel(30000, ids, sizeof ids), -1);
    ExpectError({50, 61251, 101});
}

TEST_F(QuillsetCircuitsSensors, MoreMatchesThanTheBufferHolds)
{
    WriteSet(kCircuits, R"({"sensors": [{"id": 20000, "carrier_key": 784}, {"id": 20001, "carrier_key": 784},
        {"id": 20002, "carrier_key": 784}, {"id": 20003, "carrier_key": 784}, {"id": 20004, "carrier_key": 784}]})");
    uint32_t ids[4] = {0, 0, 0, 0xEEEEEEEE};
    // The size is in bytes: 12 leaves room for three identifiers, and the fourth slot must keep
    // its marker.
    EXPECT_EQ(_OrvKiteConfigGetSensorsOnChannel(10000, ids, 12), 5);
    EXPECT_EQ(ids[2], 20002u);
    EXPECT_EQ(ids[3], 0xEEEEEEEEu);
}

TEST_F(QuillsetCircuitsSensors, ATableThatCannotBeBuiltIsAnError)
{
    WriteSet();
    char name[8];
    ASSERT_EQ(_OrvKiteConfigGetChannelName(20000, 0, name, sizeof name), 3); // loads the sensor file
    // The file loses its records after the load: the open set answers from
    // what it loaded, the set opened again meets the short file.
    const std::string path = dir.Path("cfgsensors.bin");
    kitetest::WriteBytes(path, kitetest::ReadBytes(path).substr(0, 60));
    uint32_t ids[4];
    EXPECT_EQ(_OrvKiteConfigGetSensorsOnChannel(10000, ids, sizeof ids), 3);
    ASSERT_EQ(_OrvKiteCloseOrvConfig(), 0);
    OpenSet();
    // The cut file gives -1 and not an empty result, so a caller can tell a broken file from a
    // channel without sensors.
    EXPECT_EQ(_OrvKiteConfigGetSensorsOnChannel(10000, ids, sizeof ids), -1);
    ExpectError({34, 61605, 14}, path);
}

TEST_F(QuillsetCircuitsSensors, PqStarterQueries)
{
    int32_t card = 99;
    int16_t type = 99;
    // Without an open set both queries return 1 and leave the output as it was, hence the 99
    // checked below.
    EXPECT_EQ(_OrvKiteGetCardNumberForPqStarter(23000, &card), 1);
    ExpectError({50, 61256, 54});
    EXPECT_EQ(_OrvKiteGetCalcTypeForPqStarter(23000, &type), 1);
    ExpectError({50, 61260, 54});
    EXPECT_EQ(card, 99);

    WriteSet();
    // Right after opening the set: the sensor file is loaded for the answer.
    ASSERT_EQ(_OrvKiteGetCardNumberForPqStarter(23000, &card), 0);
    EXPECT_EQ(card, 4);
    ASSERT_EQ(_OrvKiteGetCalcTypeForPqStarter(23000, &type), 0);
    EXPECT_EQ(type, 7);
    // Set beforehand because success does not mean the value was written: for card 0 the call
    // returns 0 and leaves the variable alone.
    card = -1;
    ASSERT_EQ(_OrvKiteGetCardNumberForPqStarter(23001, &card), 0);
    EXPECT_EQ(card, -1) << "a card number of 0 is not reported";
    ASSERT_EQ(_OrvKiteGetCalcTypeForPqStarter(23001, &type), 0);
    EXPECT_EQ(type, 2);
    // Here -1 is written by the call, which the starting value 5 makes visible. A caller that
    // starts with -1 cannot tell this case from card 0.
    card = 5;
    ASSERT_EQ(_OrvKiteGetCardNumberForPqStarter(20000, &card), 0);
    EXPECT_EQ(card, -1) << "not a PQ starter";
    EXPECT_EQ(_OrvKiteGetCardNumberForPqStarter(23000, nullptr), 1);
    ExpectError({50, 61258, 101});
}

} // namespace
} // namespace readertest
