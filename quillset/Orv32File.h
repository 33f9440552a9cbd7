// Orv32File.h - TOrv32File, the outer-block layer of record and calculated
// record files: 8-byte file header, then blocks of a u16 tag and a length
// field whose width depends on the tag (u16 below 1000, u32 from 1000 to
// 1999, none from 2000 and for 111 and 115: such a block runs to the end).
//
// How to use: ReadBlockHeader/WriteBlockHeader make a block current;
// SelectBlock(pos, length, offset) makes a noted block current again and
// seeks into it; ReadInBlock reads exactly n bytes that must lie inside the
// current block.  Every failure throws (the file raises on error).
#ifndef QUILLSET_ORV32FILE_H
#define QUILLSET_ORV32FILE_H

#include <cstdint>
#include <string>

#include "quillset/CFile.h"

namespace quillset {

class TOrv32File : public COrvKiteFile {
public:
    explicit TOrv32File(const std::string& path);
    ~TOrv32File() override;

    static bool HasLengthField(uint16_t tag) { return tag < 2000 && tag != 111 && tag != 115; }

    uint16_t ReadBlockHeader();
    void WriteBlockHeader(uint16_t tag, uint32_t length);
    void SkipBlock();
    void SelectBlock(int64_t position, int64_t length, int64_t offset);
    void ReadInBlock(void* buffer, int64_t n);
    // Reads a NUL-terminated string from the current position: at most
    // size - 1 characters and at most limit bytes (limit < 0: none); the
    // buffer is always terminated; returns the string's length.
    int ReadString(char* buffer, int32_t size, int64_t limit = -1);

    uint16_t BlockTag() const { return m_usBlockTag; }
    int64_t BlockPosition() const { return m_lBlockPos; }
    int64_t BlockLength() const { return m_lBlockLength; }
    int64_t BlockEnd() const { return m_lBlockPos + m_lBlockLength; }

protected:
    uint16_t m_usBlockTag;
    int64_t m_lBlockPos;
    int64_t m_lBlockLength; // -1: no length field (runs to the end of the file)
};

} // namespace quillset

#endif
