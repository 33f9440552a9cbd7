// SystemReaders.h - the readers of "cfgsystem.bin" and "cfgsuborv1.bin" ..
// "cfgsuborv6.bin".
//
// How to use: construct with the file's full path (the sub-unit reader also
// with its index 0..5), Load(unit), then read the parsed record through the
// accessors.  The configuration-set object (OrvConfig.h) holds one of each
// in its reader slots and loads them on first use.
#ifndef QUILLSET_SYSTEMREADERS_H
#define QUILLSET_SYSTEMREADERS_H

#include <cstdint>
#include <string>

#include "quillset/ConfigFile.h"

namespace quillset {

class TConfigFileSystem : public TConfigFile {
public:
    enum { RECORD_SIZE = 88, BLOCK_SYSTEM = 1100 };

    explicit TConfigFileSystem(const std::string& path);

    // A small file: read in one piece.
    bool KeepsImage() const override { return true; }

    uint16_t GetCurrentVersion(uint16_t* minor) override;
    int IsSystemConfig() const override { return 1; }
    int ReadContents(uint16_t unit) override;
    int ParseBlock(uint16_t id) override;

    bool HasSystemRecord() const { return m_bySystemPresent != 0; }
    const uint8_t* Record() const { return m_Record; }
    uint8_t CreationStatus() const { return m_Record[60]; }
    uint8_t SubOrvMask() const { return m_Record[53]; }
    int SubOrvCount() const { return m_iSubOrvCount; }
    uint8_t FileUseByte54() const { return m_Record[54]; }
    uint8_t FileUseByte55() const { return m_Record[55]; }

private:
    void Reset();
    int ParseSystemBlock();

    uint8_t m_bySystemPresent{};
    uint8_t m_Record[RECORD_SIZE]{};
    int m_iSubOrvCount{};
};

class TConfigFileSubOrv : public TConfigFile {
public:
    enum { RECORD_SIZE = 52, BLOCK_SUBORV = 1700, TYPE_PART_MAX = 32 };

    TConfigFileSubOrv(const std::string& path, int index);

    // A small file: read in one piece.
    bool KeepsImage() const override { return true; }

    uint16_t GetCurrentVersion(uint16_t* minor) override;
    int IsSubOrvConfig() const override { return 1; }
    int ReadContents(uint16_t unit) override;
    int ParseBlock(uint16_t id) override;

    int GetIndex() const { return m_iIndex; }
    // Name field (24 bytes, NUL-padded as in the file).
    const char* NameField() const { return reinterpret_cast<const char*>(m_Record + 12); }
    int GetType() const;       // 1, 2, 3, or 0 for another value
    int GetBoardIndex() const; // 0 or 1 for boards 5010/5011, else 0
    int32_t GetAcqSpeed() const;
    uint8_t GetTypeByte() const { return m_byType; }
    const uint8_t* TypePart() const { return m_TypePart; }

private:
    void Reset();
    int ParseSubOrvBlock();

    int m_iIndex;
    uint8_t m_byType{};
    uint8_t m_Record[RECORD_SIZE]{};
    uint8_t m_TypePart[TYPE_PART_MAX]{};
};

} // namespace quillset

#endif
