// RecordsSupport.h - helpers of the record-family tests: the multi-channel
// record fixture, error expectations and byte access to written files.
#ifndef TESTS_QUILLSET_RECORDS_RECORDSSUPPORT_H
#define TESTS_QUILLSET_RECORDS_RECORDSSUPPORT_H

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "quillset/OrvKite.h"
#include "quillset/RecordTypes.h"
#include "tests/quillset/ApiSupport.h"
#include "tests/quillset/KiteFixtures.h"

namespace kitetest {

// Descriptions of the multi-channel record: one of every kind.
inline std::string FullDescriptions()
{
    return R"([
      {"id": 10000, "name": "UL1", "flag": 6, "b13": 1, "b14": 2, "b15": 253, "words": [1,2,3,4,5,6,7], "key": 4660},
      {"id": 10001, "name": "UL2", "flag": 0, "key": 7},
      {"id": 11000, "name": "DI1", "key": 801, "b15": 9},
      {"id": 12000, "name": "P", "flag": 12, "b13": 3, "b14": 4, "b15": 5, "words": [11,12,13], "calc": 5, "key": 85, "aux": 102},
      {"id": 13000, "name": "CD", "calc": 3, "key": 4, "aux": 8},
      {"id": 40000, "name": "Freq", "flag": 8, "b13": 6, "b14": 7, "b15": 8, "words": [21,22,23], "calc": 9, "key": 10, "aux": 11},
      {"id": 20000, "name": "S1", "calc": 1, "key": 2, "aux": 3},
      {"id": 21010, "name": "S2", "calc": 4, "key": 5},
      {"id": 23000, "name": "S3", "calc": 6, "key": 7, "aux": 8}
    ])";
}

// The recorded channel list of the multi-channel record: [id, number, bit, list flags].
inline std::string FullChannelList()
{
    return "[[10000,0,0,255],[10001,1,0,1],[11000,2,3,255],[12000,3,0,255],[13000,4,5,255],"
           "[40000,5,0,255],[20000,6,0,255],[21010,7,0,255],[23000,8,0,255]]";
}

// A record file of nine recorded channels; configExtra and dataExtra are
// further JSON members of the image and of the data header, infoExtra of
// block 110.
inline std::string FullRecordJson(const std::string& configExtra = "", const std::string& infoExtra = "",
                                  const std::string& dataExtra = "")
{
    return std::string(R"({"info": {"channels": 9, "device_name": "KITE-7")") + infoExtra +
           R"(}, "data_header": {"channels": )" + FullChannelList() + dataExtra +
           R"(}, "config": {"descriptions": )" + FullDescriptions() +
           R"(, "subunit": {"name": "Feeder A", "suborv_type": 1})" + configExtra + "}}";
}

inline void ExpectLastError(int logType, int locCode, int cause, const std::string& file = std::string())
{
    ExpectError({logType, locCode, cause}, file, kAnyOsError);
}

// Closes every family of the record tests.
inline void CloseRecordFamilies()
{
    _OrvKiteCloseCalcRecordFile();
    _OrvKiteCloseRecordFile();
    _OrvKiteCloseRecConsolidFile();
    _OrvKiteCloseOrvDir();
}

inline uint16_t U16At(const std::string& bytes, size_t offset)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(offset)) |
                                 (static_cast<uint8_t>(bytes.at(offset + 1)) << 8));
}

inline uint32_t U32At(const std::string& bytes, size_t offset)
{
    return U16At(bytes, offset) | (static_cast<uint32_t>(U16At(bytes, offset + 2)) << 16);
}

class RecordTest : public ::testing::Test {
protected:
    void SetUp() override { CloseRecordFamilies(); }
    void TearDown() override { CloseRecordFamilies(); }

    // Writes a record file and opens it; fails the test when it does not open.
    std::string OpenRecord(const std::string& json, const std::string& name = "rec.dat")
    {
        const std::string path = m_Dir.Path(name);
        EXPECT_TRUE(WriteFixture("record", path, json));
        EXPECT_EQ(_OrvKiteOpenRecordFile(path.c_str()), 0) << json;
        return path;
    }

    TTempDir m_Dir;
};

} // namespace kitetest

#endif
