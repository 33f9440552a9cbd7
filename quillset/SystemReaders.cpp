/*
 * Loads two small configuration files, each holding one fixed-size record in a known block. A load
 * clears the old record, then leaves the reading to TConfigFile::ReadContents; ParseBlock picks
 * its own block id and skips others. The parse methods check a local copy and store it in the
 * members last, so a block that raises leaves them untouched. The accessors show defaults until a
 * block has been accepted.
 */
#include "quillset/SystemReaders.h"

#include <cstring>

#include "quillset/OrvKite.h"

namespace quillset {

namespace {

// Each pass clears the lowest set bit, so the loop runs once per set bit: 0x0D becomes 0x0C, 0x08,
// then 0, giving 3.
int CountBits(uint8_t mask)
{
    int n = 0;
    for (; mask != 0; mask &= static_cast<uint8_t>(mask - 1))
        ++n;
    return n;
}

} // namespace

// ---------------------------------------------------------------- system

TConfigFileSystem::TConfigFileSystem(const std::string& path) : TConfigFile(path, FILETYPE_SYSTEM, 1)
{
    Reset();
}

void TConfigFileSystem::Reset()
{
    m_bySystemPresent = 0;
    std::memset(m_Record, 0, sizeof m_Record);
    // CreationStatus() answers 2 until a block is accepted.
    m_Record[60] = 2;
    m_iSubOrvCount = 0;
}

uint16_t TConfigFileSystem::GetCurrentVersion(uint16_t* minor)
{
    if (minor)
        *minor = 0;
    return 1;
}

int TConfigFileSystem::ReadContents(uint16_t unit)
{
    Reset();
    return TConfigFile::ReadContents(unit);
}

int TConfigFileSystem::ParseBlock(uint16_t id)
{
    if (id == BLOCK_SYSTEM)
        return ParseSystemBlock();
    SkipBlock();
    return 0;
}

int TConfigFileSystem::ParseSystemBlock()
{
    if (ReadBlockWord() != 1)
        RaiseDataError(62400, 501);
    uint8_t rec[RECORD_SIZE];
    ReadBlockBytes(rec, RECORD_SIZE);
    if (GetU32(rec) != 1000)
        RaiseDataError(62401, 502);
    if (GetU16(rec + 4) == 0)
        RaiseDataError(62402, 30);
    if (GetU16(rec + 6) != ORV_SERIES_KITE)
        RaiseDataError(62403, 31);
    int result = 0;
    // A nonzero word here is tolerated with a warning and zeroed in the local copy, so Record()
    // shows 0 at this offset.
    if (GetU16(rec + 8) != 0) {
        result = Warn(62404, 31);
        PutU16(rec + 8, 0);
    }
    std::memcpy(m_Record, rec, RECORD_SIZE);
    m_bySystemPresent = 1;
    m_iSubOrvCount = CountBits(m_Record[53]);
    return result;
}

// ---------------------------------------------------------------- sub-unit

TConfigFileSubOrv::TConfigFileSubOrv(const std::string& path, int index)
    : TConfigFile(path, FILETYPE_SUBORV1 + static_cast<uint32_t>(index), 1), m_iIndex(index)
{
    Reset();
}

void TConfigFileSubOrv::Reset()
{
    m_byType = 0;
    std::memset(m_Record, 0, sizeof m_Record);
    std::memset(m_TypePart, 0, sizeof m_TypePart);
}

uint16_t TConfigFileSubOrv::GetCurrentVersion(uint16_t* minor)
{
    if (minor)
        *minor = 0;
    return 1;
}

int TConfigFileSubOrv::ReadContents(uint16_t unit)
{
    Reset();
    return TConfigFile::ReadContents(unit);
}

int TConfigFileSubOrv::ParseBlock(uint16_t id)
{
    if (id == BLOCK_SUBORV)
        return ParseSubOrvBlock();
    SkipBlock();
    return 0;
}

int TConfigFileSubOrv::ParseSubOrvBlock()
{
    if (ReadBlockWord() != 1)
        RaiseDataError(62300, 501);
    uint8_t rec[RECORD_SIZE];
    ReadBlockBytes(rec, RECORD_SIZE);
    const uint32_t id = GetU32(rec);
    if (id < 1006 || id > 1011)
        RaiseDataError(62301, 502);
    // The range check alone would accept another sub-unit's record; index 2 must find id 1008
    // exactly.
    if (id != 1006u + static_cast<uint32_t>(m_iIndex))
        RaiseDataError(62302, 502);
    int result = 0;
    const uint32_t board = GetU32(rec + 8);
    // An unknown board only warns and stays in the record; GetBoardIndex() then answers 0, the
    // same as for board 5010.
    if (board != 0 && board != 5010 && board != 5011)
        result = CombineResults(Warn(62303, 502), result);
    const uint8_t type = rec[4];
    int partSize;
    int continuationAt;
    // The type byte decides how many bytes follow the record; the last two of them form the word
    // tested at the end.
    if (type == 1 || type == 2) {
        partSize = 32;
        continuationAt = 30;
    } else if (type == 3) {
        partSize = 24;
        continuationAt = 22;
    } else {
        RaiseDataError(62304, 23);
    }
    // Zero-filled because all 32 bytes are copied to the member, while type 3 reads only 24.
    uint8_t part[TYPE_PART_MAX] = {};
    ReadBlockBytes(part, partSize);
    if (type == 1 || type == 2) {
        const uint16_t locs[2] = {62305, 62306};
        // The values at offsets 4 and 8 must be 0 or within 50000 to 50099; another value is
        // warned about and replaced by 0.
        for (int i = 0; i < 2; ++i) {
            const uint32_t v = GetU32(part + 4 + 4 * i);
            if (v != 0 && (v < 50000 || v > 50099)) {
                result = CombineResults(Warn(locs[i], 502), result);
                PutU32(part + 4 + 4 * i, 0);
            }
        }
    }
    std::memcpy(m_Record, rec, RECORD_SIZE);
    std::memcpy(m_TypePart, part, sizeof m_TypePart);
    m_byType = type;
    if (GetU16(part + continuationAt) != 0)
        SkipBlock();
    return result;
}

int TConfigFileSubOrv::GetType() const
{
    return (m_byType >= 1 && m_byType <= 3) ? m_byType : 0;
}

int TConfigFileSubOrv::GetBoardIndex() const
{
    const uint32_t board = GetU32(m_Record + 8);
    return (board == 5010 || board == 5011) ? static_cast<int>(board - 5010) : 0;
}

int32_t TConfigFileSubOrv::GetAcqSpeed() const
{
    return static_cast<int32_t>(GetU32(m_Record + 36));
}

} // namespace quillset
