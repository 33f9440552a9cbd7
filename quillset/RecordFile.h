// RecordFile.h - TRecordFile, the reader (and the writer's file object) of
// record and calculated record files.
//
// How to use: construct with the path, Load(true) (header, block 110 and
// the positions of the outer blocks; the file stays open), then query.
// Everything beyond the outer block table is read on first use: the
// recorded channel list (block 1000, sub-block 20005), the calculated
// channel count (block 1002) and the configuration image (block 1001),
// whose sub-blocks are walked once.  Every read is bounded by the block
// that holds it; every failure throws (see Exceptions.h).  The trigger,
// circuit and layout queries are in RecordLayout.cpp.
#ifndef QUILLSET_RECORDFILE_H
#define QUILLSET_RECORDFILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "quillset/Orv32File.h"
#include "quillset/RecordChannel.h"
#include "quillset/RecordTypes.h"

namespace quillset {

class TRecordFile : public TOrv32File {
public:
    enum {
        FILE_HEADER_SIZE = 8,
        INFO_SIZE = 202,
        INFO_ID_SIZE = 28,
        LIST_ENTRY_SIZE = 6,
        SUBUNIT_SIZE = 52,
        SUBUNIT_EXTRA_MAX = 32,
        TRIGGER_DATA_SIZE = 60,
        LAYOUT_HEADER_SIZE = 44,
        NAME_MAX = 32,
    };
    enum { LAYOUT_PAGES, LAYOUT_STAR, LAYOUT_PLUS, LAYOUT_COMMA, LAYOUT_LIST_COUNT };

    explicit TRecordFile(const std::string& path);
    ~TRecordFile() override;

    int SeekRelative(int64_t offset) override;

    void Clear();
    void Load(bool keepOpen);

    // Recorded and calculated channels (RecordFile.cpp).
    int GetNumChannels(int32_t* count, bool withCalculated);
    int GetChannel(int32_t index, OrvKiteRecordChannel_t* out);
    int GetSOrvName(char* buffer, int32_t size);
    void GetDescription(uint32_t id, OrvKiteRecordChannel_t* out);
    int ReadTableString(int64_t offset, int64_t tablePosition, int64_t tableLast, char* buffer, int32_t size);
    void ReadChannelList();
    void ReadCalculatedCount();
    void ParseConfiguration();

    // Triggers, circuits and layout (RecordLayout.cpp).
    int GetTriggeredChannelId();
    int GetTriggerId();
    int GetTriggerType();
    int GetSynchroState();
    int GetTriggerWeight();
    int GetTriggeredChannelName(char* buffer, int32_t size);
    int GetTriggerName(uint16_t id, char* buffer, int32_t size);
    int GetCircuitIds(int16_t* ids, int32_t most);
    int GetCircuitNamesForChannel(uint16_t channelId, char* buffer, int32_t size);
    int GetLayout(OrvKiteRecordLayout_t* out);
    int EnumLayoutPage(uint32_t* cursor, uint8_t mask, OrvKiteLayoutPage_t* out);
    int EnumLayoutChannel(uint32_t* cursor, char kind, OrvKiteLayoutChannel_t* out);

    // Sub-blocks of blocks 1000 and 1001.
    virtual int64_t FindSubBlock(uint16_t type, uint16_t endType, int64_t limit);
    virtual void SkipSubBlock();
    virtual uint16_t ReadCount();

    bool HasInfo() const { return m_bInfoRead; }
    const uint8_t* Info() const { return m_Info; }
    int64_t Block1000Pos() const { return m_lPos1000; }
    int64_t Block1000Length() const { return m_lLen1000; }
    int64_t Block1001Pos() const { return m_lPos1001; }
    int64_t Block1001Length() const { return m_lLen1001; }

private:
    struct LayoutList {
        bool present = false;
        int32_t count = 0;
        int64_t position = -1;
        uint32_t firstId = 0;
    };

    void ClearConfiguration();
    void SelectConfiguration(int64_t offset);
    void HandleSubBlock(uint16_t type);
    void ReadDescriptionList(int listIndex);
    void ReadSubUnit();
    void ReadTriggerItems();
    void ReadCircuits();
    void ReadLayoutHeader();
    void ReadLayoutList(int list);
    bool SupportsCircuits() const;
    void NoteSubBlockSpan(StringSpan& span);
    void CheckListCount(uint32_t count, uint32_t recordSize, uint16_t locCode);
    uint32_t NextOfLayoutList(int list, uint32_t* cursor, OrvKiteLayoutChannel_t* out);
    void RequireInfo() const;
    int ReadTriggerWord(int offset);

    // File header bytes 6 and 7.
    uint8_t m_Header6{};
    uint8_t m_Header7{};
    bool m_bInfoRead{};
    uint8_t m_Info[INFO_SIZE]{};
    int64_t m_lPos1000{}, m_lLen1000{};
    int64_t m_lPos1001{}, m_lLen1001{};
    int64_t m_lPos1002{}, m_lLen1002{};
    int64_t m_lPos2000{};

    int32_t m_lChannelCount{}; // -1 until read
    std::vector<uint8_t> m_ChannelList;
    int32_t m_lCalcCount{}; // -1 until read
    int64_t m_lCalcPos{};

    bool m_bConfigParsed{};
    uint16_t m_usVersion{};
    uint16_t m_usVersion2{};
    DescriptionList m_Lists[DESCRIPTION_LIST_COUNT];
    StringSpan m_Tables[TABLE_COUNT];
    bool m_bSubUnit{};
    uint8_t m_SubUnit[SUBUNIT_SIZE + SUBUNIT_EXTRA_MAX]{};

    DescriptionList m_TriggerItems; // 1809
    StringSpan m_TriggerNames;      // 1810
    DescriptionList m_Circuits;     // 1501 (blockLength: the sub-block's end)
    StringSpan m_CircuitNames;      // 1502
    bool m_bCircuitsSeen{};
    bool m_bLayout{};
    uint8_t m_Layout[LAYOUT_HEADER_SIZE]{};
    LayoutList m_LayoutLists[LAYOUT_LIST_COUNT];
    StringSpan m_PageNames;    // 1706
    StringSpan m_ChannelNames; // 1707

    // Current sub-block.
    uint16_t m_usSubType{};
    int64_t m_lSubPos{};
    int64_t m_lSubLength{};
};

} // namespace quillset

#endif
