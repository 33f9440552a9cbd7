// ConfigFilePq.h - the reader of "cfgpq.bin": the recorder's PQ function and
// its PQ calculated quantities.
//
// How to use: the configuration-set object creates and loads it.  The load
// keeps the 72-byte PQ information record and an index of the quantity
// records (identifier, position, run length).  A record may stand for a run
// of consecutive identifiers; GetPqCalculatedQuantityInfo rebuilds the
// description of a run member from the run's record (the member's offset in
// one integer parameter, two float parameters from the modifier records
// that follow).  Queries read the file's bytes that the load keeps.
#ifndef QUILLSET_CONFIGFILEPQ_H
#define QUILLSET_CONFIGFILEPQ_H

#include <cstdint>
#include <string>
#include <vector>

#include "quillset/ConfigFileTables.h"
#include "quillset/OrvKiteConfigRecords.h"

namespace quillset {

class TConfigFilePq : public TConfigFileTables {
public:
    enum {
        BLOCK_INFO = 2000,
        BLOCK_QUANTITIES = 2001,
        BLOCK_NAMES = 2002,
        INFO_SIZE = 72,
        RECORD_SIZE = 284,
        MAX_QUANTITIES = 4000
    };

    explicit TConfigFilePq(const std::string& path);

    int IsPqConfig() const override { return 1; }
    int ReadContents(uint16_t unit) override;
    int ParseBlock(uint16_t id) override;
    int GetName(uint32_t id, char* buffer, int32_t size) override;
    // The first channel identifier of the quantity's own record; 0xFFFF for
    // a run member.
    uint16_t GetSensorKey(uint32_t id) override;

    // Fills the 20-byte record; false on success (throws otherwise).
    bool GetPqInfo(OrvKitePqInfo_t* info);
    // Fills the 310-byte record and returns 310 (a failure may leave it
    // partly filled).
    int GetPqCalculatedQuantityInfo(uint32_t id, OrvKitePqCalcQtyInfo_t* info);

private:
    struct TEntry {
        uint32_t id;
        uint32_t pos;
        uint16_t runLength; // 0 for a modifier record
    };
    void Reset();
    void ParseInfo();
    void BuildIndex();
    size_t FindRecord(uint32_t id) const;

    uint8_t m_Info[INFO_SIZE]{};
    bool m_bInfoRead{};
    bool m_bIndexed{};
    std::vector<TEntry> m_Index; // by increasing id
    // Per entry, the last entry at or before it that starts a run of more
    // than one quantity, or -1: a look-up is a binary search.
    std::vector<int32_t> m_RunBefore;
    TBlockSpan m_Quantities;
    int32_t m_lNamesStart{};
    int32_t m_lNamesLast{};
};

} // namespace quillset

#endif
