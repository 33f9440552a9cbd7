// ConfigFileTables.h - what the readers of the channel, hardware, circuit,
// sensor and PQ files share: blocks of counted records that are found
// during the load and read again, record by record, by later queries.
//
// How to use (writing such a reader): derive from TConfigFileTables instead
// of TConfigFile.  In ParseBlock, NoteCountedBlock(span, limit, recordSize,
// twiceLoc, tooManyLoc) checks that the block is new, reads its count,
// checks it against the limit and against the block's length, and keeps
// count, position and extent.  The load keeps the file's bytes in memory, so
// a query reads them without opening the file again: it still brackets its
// reads with TConfigFileTables::TQuerySession and reads with
// ReadInBlock(span, position, buffer, n), which is bounded by that block's
// own extent, not by whatever block the load met last.  A file replaced on
// disk after the load is not seen until the reader is loaded again.
#ifndef QUILLSET_CONFIGFILETABLES_H
#define QUILLSET_CONFIGFILETABLES_H

#include <cstdint>
#include <string>

#include "quillset/ConfigFile.h"

namespace quillset {

class TConfigFileTables : public TConfigFile {
public:
    // One block of the file as the load found it.
    struct TBlockSpan {
        uint16_t id = 0;
        uint32_t count = 0;   // records announced by the block word
        int64_t first = -1;   // position of the first record, -1 until seen
        uint32_t dataPos = 0; // the block's data (after its 8-byte header)
        uint32_t length = 0;  // the block's data length
        bool Seen() const { return first >= 0; }
        void Reset(uint16_t blockId)
        {
            *this = TBlockSpan();
            id = blockId;
        }
    };

    // Opens the reader's file (its image in memory) for one query and closes
    // it again.
    class TQuerySession {
    public:
        explicit TQuerySession(TConfigFile& file) : m_File(file) { m_File.Open(true); }
        ~TQuerySession() { m_File.Close(); }
        TQuerySession(const TQuerySession&) = delete;
        TQuerySession& operator=(const TQuerySession&) = delete;

    private:
        TConfigFile& m_File;
    };

    TConfigFileTables(const std::string& path, uint32_t typeId) : TConfigFile(path, typeId, 1) {}

    bool KeepsImage() const override { return true; }

    uint16_t GetCurrentVersion(uint16_t* minor) override
    {
        if (minor)
            *minor = 0;
        return 1;
    }

protected:
    // Reads the block word of the current block into span (see above).
    // A span seen before fails with twiceLoc (503); a count above limit, or
    // more records than the block holds, with tooManyLoc (501).
    void NoteCountedBlock(TBlockSpan& span, uint32_t limit, uint32_t recordSize, uint16_t twiceLoc,
                          uint16_t tooManyLoc);
    // Makes span's block current again, seeks to position and reads n bytes
    // that must lie inside that block.
    void ReadInBlock(const TBlockSpan& span, int64_t position, void* buffer, int64_t n);
    // The same n bytes in place: a pointer into the file's bytes in memory
    // when they are all there, else read into copy (room for n bytes) and
    // copy.  The checks, failures and position after are ReadInBlock's.
    const uint8_t* RecordInBlock(const TBlockSpan& span, int64_t position, void* copy, int64_t n);
    // The same, from the current position.
    void ReadOnInBlock(const TBlockSpan& span, void* buffer, int64_t n);
    // Reads a name of a noted string table into buffer (at most size bytes).
    int ReadName(uint16_t offset, int32_t start, int32_t last, char* buffer, int32_t size)
    {
        return ReadStringAt(offset, start, last, buffer, size);
    }
};

} // namespace quillset

#endif
