#include "quillset/ConfigFileTables.h"

#include "quillset/Exceptions.h"

namespace quillset {

void TConfigFileTables::NoteCountedBlock(TBlockSpan& span, uint32_t limit, uint32_t recordSize,
                                         uint16_t twiceLoc, uint16_t tooManyLoc)
{
    if (span.Seen())
        RaiseDataError(twiceLoc, 503);
    const uint16_t count = ReadBlockWord();
    if (count > limit)
        RaiseDataError(tooManyLoc, 501);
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
    Seek(position);
    ReadBlockBytes(buffer, n);
}

void TConfigFileTables::ReadOnInBlock(const TBlockSpan& span, void* buffer, int64_t n)
{
    SetCurrentBlock(span.id, span.dataPos, span.length);
    ReadBlockBytes(buffer, n);
}

} // namespace quillset
