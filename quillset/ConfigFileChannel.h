// ConfigFileChannel.h - the readers of "cfgchannels.bin" (every channel of
// the recorder) and "cfghardware.bin" (cards and modules of the hardware).
//
// How to use: the configuration-set object creates them for its folder and
// loads them with the set's unit number; the load only notes where each
// block's records are.  GetChannelInfo / GetPhysicalChannelInfo fill a full
// 192-byte OrvKiteChannelInfo_t with the layout of the channel and return
// the layout's size (copy that many bytes to the caller); for a physical
// analog channel the hardware reader's GetChannelLocation adds bytes 76..85.
// Queries read the file's image kept by the load; a channel by identifier is
// found at its index, a channel or a card by terminal code and a module by
// identifier through tables built on first need.
#ifndef QUILLSET_CONFIGFILECHANNEL_H
#define QUILLSET_CONFIGFILECHANNEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "quillset/ConfigFileTables.h"
#include "quillset/OrvKiteConfigRecords.h"

namespace quillset {

class TConfigFileChannel : public TConfigFileTables {
public:
    enum Kind { KIND_ANALOG, KIND_DIGITAL, KIND_CALC_ANALOG, KIND_CALC_DIGITAL, KIND_COUNT };
    enum { BLOCK_FIRST = 1300, BLOCK_NAMES = 1304 };

    explicit TConfigFileChannel(const std::string& path);

    int IsChannelConfig() const override { return 1; }
    int ReadContents(uint16_t unit) override;
    int ParseBlock(uint16_t id) override;
    int GetName(uint32_t id, char* buffer, int32_t size) override;
    uint16_t GetSensorKey(uint32_t id) override;

    int GetChannelInfo(uint32_t id, OrvKiteChannelInfo_t* info);
    int GetPhysicalChannelInfo(uint16_t terminalCode, OrvKiteChannelInfo_t* info);

    // Layout size of a channel identifier, 0 outside the four ranges.
    static int LayoutSize(uint32_t id);

private:
    void Reset();
    // Kind and file position of a channel's record (checks of the count and
    // of the block's presence included).
    int64_t RecordPosition(uint32_t id, Kind* kind) const;
    void Fill(Kind kind, const uint8_t* rec, OrvKiteChannelInfo_t* info);

    // Record index of the first record of a kind with each terminal code,
    // sorted by code; built on the first lookup by terminal code.
    struct TCodeEntry {
        uint16_t code;
        uint32_t index;
    };
    const std::vector<TCodeEntry>& TerminalTable(Kind kind);

    TBlockSpan m_Blocks[KIND_COUNT];
    bool m_bByTerminal[2]{};
    std::vector<TCodeEntry> m_ByTerminal[2];
    int32_t m_lNamesStart{};
    int32_t m_lNamesLast{};
};

class TConfigFileHardware : public TConfigFileTables {
public:
    enum { BLOCK_MAIN = 1200, BLOCK_LAST = 1208, CARD_SIZE = 24, MODULE_SIZE = 96 };

    explicit TConfigFileHardware(const std::string& path);

    int IsHardwareConfig() const override { return 1; }
    int ReadContents(uint16_t unit) override;
    int ParseBlock(uint16_t id) override;

    // Adds the hardware part (bytes 76..85) of the physical analog channel
    // wired at terminalCode: module byte and values of the channel's
    // position on its card, ucHwValid 1.  Throws when it is not found.
    void GetChannelLocation(uint16_t terminalCode, OrvKiteChannelInfo_t* info);

private:
    void Reset();
    // Builds the card and module tables on first need.
    void BuildTables();

    // Blocks 1200..1208 in order (1200 and 1208 keep only their position).
    TBlockSpan m_Blocks[9];
    struct TKeyEntry {
        uint32_t key;   // card number, or module identifier
        uint32_t value; // the card's module identifier, or the module's record index
    };
    bool m_bTables{};
    std::vector<TKeyEntry> m_Cards;   // by card number, first record of each
    std::vector<TKeyEntry> m_Modules; // by module identifier, first record of each
};

} // namespace quillset

#endif
