// ConfigFileCircuit.h - the readers of "cfgcircuits.bin" (circuits, each a
// named group of channels) and "cfgsensors.bin" (sensors and PQ starters).
//
// How to use: the configuration-set object creates and loads them.  The
// circuit reader indexes its variable-length records while loading;
// EnumCircuit walks them from a cursor.  The sensor reader notes its three
// record blocks while loading and builds a lookup table per block on first
// need (GetSensorsOnChannel, the PQ-starter lookups); a table whose
// building fails is discarded and the failure thrown, so the next query
// tries again.  Queries read the file's image kept by the load.
#ifndef QUILLSET_CONFIGFILECIRCUIT_H
#define QUILLSET_CONFIGFILECIRCUIT_H

#include <cstdint>
#include <string>
#include <vector>

#include "quillset/ConfigFileTables.h"
#include "quillset/OrvKiteConfigRecords.h"

namespace quillset {

class TConfigFileCircuit : public TConfigFileTables {
public:
    enum { BLOCK_HEAD = 1500, BLOCK_CIRCUITS = 1501, BLOCK_NAMES = 1502, HEAD_SIZE = 20, MAX_CIRCUITS = 400 };

    explicit TConfigFileCircuit(const std::string& path);

    int IsCircuitConfig() const override { return 1; }
    int ReadContents(uint16_t unit) override;
    int ParseBlock(uint16_t id) override;
    int GetName(uint32_t id, char* buffer, int32_t size) override;

    // The next circuit after *cursor (0: the first) that passes the filter
    // (0 all, 1 three-phase, 2 others): its size 48 + 4 x members, with the
    // record copied when a buffer is given; 0 and *cursor 0 at the end.
    int EnumCircuit(uint32_t* cursor, uint16_t filter, OrvKiteCircuitInfo_t* buffer, int32_t size);

private:
    struct TEntry {
        uint16_t id;
        uint32_t pos;
    };
    void Reset();
    void BuildIndex();
    size_t Position(uint32_t id) const;

    bool m_bIndexed{};
    std::vector<TEntry> m_Index;
    TBlockSpan m_Circuits;
    int32_t m_lNamesStart{};
    int32_t m_lNamesLast{};
};

class TConfigFileSensor : public TConfigFileTables {
public:
    enum Table { TABLE_SENSOR, TABLE_SENSOR2, TABLE_STARTER, TABLE_COUNT };
    enum { BLOCK_NAMES = 1402 };

    explicit TConfigFileSensor(const std::string& path);

    int IsSensorConfig() const override { return 1; }
    int ReadContents(uint16_t unit) override;
    int ParseBlock(uint16_t id) override;
    int GetName(uint32_t id, char* buffer, int32_t size) override;
    uint16_t GetSensorKey(uint32_t id) override;

    // Sensors whose carrier key matches key (keys with bits 15 and 14 both
    // set compare whole, others by their low 14 bits): the count, of which
    // the first size / 4 identifiers are stored when ids is given.
    int GetSensorsOnChannel(uint32_t id, uint16_t key, uint32_t* ids, int32_t size);
    // PQ starters: an identifier outside 23000..23599 gives -1; a matching
    // entry sets the value (a card number of 0 is not reported); no match
    // leaves it.  Returns 0; a table that cannot be read throws.
    int GetCardNumberForPqStarter(uint32_t id, int32_t* card);
    int GetCalcTypeForPqStarter(uint32_t id, int16_t* calcType);

private:
    struct TEntry {
        uint16_t id;
        uint16_t carrier;
        uint16_t card;
        uint16_t calcType;
    };
    void Reset();
    int64_t RecordPosition(uint32_t id, Table* table) const;
    // Builds a table while the file is open (no-op once built).
    void BuildTable(Table table);
    // Builds the PQ-starter table, opening the file when needed.
    void EnsureStarterTable();

    // Positions in a table, sorted by a key (the normalised carrier key, or
    // the identifier); entries of equal key stay in file order.
    struct TKeyRef {
        uint16_t key;
        uint32_t pos;
    };
    TBlockSpan m_Blocks[TABLE_COUNT];
    bool m_bBuilt[TABLE_COUNT]{};
    std::vector<TEntry> m_Tables[TABLE_COUNT];
    std::vector<TKeyRef> m_ByCarrier[TABLE_COUNT];
    std::vector<TKeyRef> m_ById[TABLE_COUNT];
    int32_t m_lNamesStart{};
    int32_t m_lNamesLast{};
};

} // namespace quillset

#endif
