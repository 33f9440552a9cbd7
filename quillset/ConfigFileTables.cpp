/*
 * Gives the table readers a shared way to note a block of records during the load and to fetch
 * records from it later. NoteCountedBlock stores the block's bounds in a span; the read methods
 * make that span the current block again, so reads are checked against its end. Bytes come from
 * the in-memory image when it is available and from the ordinary read path otherwise.
 */
#include "quillset/ConfigFileTables.h"

#include "quillset/Exceptions.h"

#include <cstring>

namespace quillset {

void TConfigFileTables::NoteCountedBlock(TBlockSpan& span, uint32_t limit, uint32_t recordSize,
                                         uint16_t twiceLoc, uint16_t tooManyLoc)
{
    if (span.Seen())
        RaiseDataError(twiceLoc, 503);
    const uint16_t count = ReadBlockWord();
    if (count > limit)
        RaiseDataError(tooManyLoc, 501);
    // A record size of 0 skips the fit check, as a count says nothing about the length of
    // variable-size records.
    if (recordSize != 0)
        EnsureCountInBlock(count, recordSize, tooManyLoc);
    span.count = count;
    span.first = GetPosition();
    span.dataPos = CurrentBlockPos();
    span.length = CurrentBlockLength();
    SkipBlock();
}

void TConfigFileTables::ReadInBlock(const TBlockSpan& span, int64_t position, void* buffer, int64_t n)
{
    SetCurrentBlock(span.id, span.dataPos, span.length);
    if (position < static_cast<int64_t>(span.dataPos))
        ThrowFileException(61702, 500, -1, m_sFileName);
    if (HasImage() && IsOpen()) {
        // The checks of Seek and ReadBlockBytes, on the bytes in memory.
        const uint64_t end = static_cast<uint64_t>(span.dataPos) + span.length;
        // The sign test precedes the unsigned cast. With data at 100 and length 50, reading 10
        // bytes at 140 passes and 11 fails.
        if (n < 0 || static_cast<uint64_t>(position) + static_cast<uint64_t>(n) > end)
            ThrowFileException(61702, 500, -1, m_sFileName);
        int64_t available = 0;
        const uint8_t* p = ImageAt(position, &available);
        if (available < n) {
            // Short: the read takes what there is, then fails as the stream does.
            Seek(position);
            ReadBlockBytes(buffer, n);
            return;
        }
        std::memcpy(buffer, p, static_cast<size_t>(n));
        // Advances the position as a real read would, so that ReadOnInBlock can continue from
        // here.
        m_lImagePos = position + n;
        return;
    }
    Seek(position);
    ReadBlockBytes(buffer, n);
}

// The result may point into the image, leaving copy untouched, so callers must not write through
// it. Requests that fail the tests go to ReadInBlock, which raises the errors.
const uint8_t* TConfigFileTables::RecordInBlock(const TBlockSpan& span, int64_t position, void* copy,
                                                int64_t n)
{
    if (HasImage() && IsOpen() && position >= static_cast<int64_t>(span.dataPos) && n >= 0 &&
        static_cast<uint64_t>(position) + static_cast<uint64_t>(n) <=
            static_cast<uint64_t>(span.dataPos) + span.length) {
        int64_t available = 0;
        const uint8_t* p = ImageAt(position, &available);
        if (p != nullptr && available >= n) {
            SetCurrentBlock(span.id, span.dataPos, span.length);
            m_lImagePos = position + n;
            return p;
        }
    }
    ReadInBlock(span, position, copy, n);
    return static_cast<const uint8_t*>(copy);
}

// Does not seek: it continues where the previous read in the same block stopped.
void TConfigFileTables::ReadOnInBlock(const TBlockSpan& span, void* buffer, int64_t n)
{
    SetCurrentBlock(span.id, span.dataPos, span.length);
    ReadBlockBytes(buffer, n);
}

} // namespace quillset
