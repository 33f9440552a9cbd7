/*
 * Frames a file as a sequence of blocks, each with a 16-bit tag, for some tags a length, and then
 * the data. Reading or writing a header makes that block current by recording its tag, data
 * position and length. SelectBlock does the same for a block whose place is already known.
 * SkipBlock and ReadInBlock work against this shared state, so one of those calls has to come
 * first. A length of -1 marks a block without a stated end.
 */
#include "quillset/Orv32File.h"

#include "quillset/Exceptions.h"

namespace quillset {

TOrv32File::TOrv32File(const std::string& path)
    : COrvKiteFile(path, 1, 0), m_usBlockTag(0), m_lBlockPos(-1), m_lBlockLength(0)
{}

TOrv32File::~TOrv32File() = default;

uint16_t TOrv32File::ReadBlockHeader()
{
    uint8_t b[4];
    // Fewer than two bytes left counts as the end of the file, not as an error: the answer is tag
    // 0 with an empty block. A stored tag of 0 also returns 0.
    if (Read(b, 2, true) < 2) {
        m_usBlockTag = 0;
        m_lBlockLength = 0;
        m_lBlockPos = GetPosition();
        return 0;
    }
    const uint16_t tag = GetU16(b);
    int64_t length = -1;
    // Tags 1000 to 1999 have a 4-byte length, making a 6-byte header. Other tags have a 2-byte
    // length or none, as HasLengthField decides.
    if (tag >= 1000 && tag < 2000) {
        Read(b, 4, false);
        length = GetU32(b);
    } else if (HasLengthField(tag)) {
        Read(b, 2, false);
        length = GetU16(b);
    }
    m_usBlockTag = tag;
    m_lBlockLength = length;
    m_lBlockPos = GetPosition();
    return tag;
}

void TOrv32File::WriteBlockHeader(uint16_t tag, uint32_t length)
{
    uint8_t b[4];
    PutU16(b, tag);
    if (Write(b, 2) != 0)
        ThrowFileException(61000, 16, -1, m_sFileName);
    int64_t kept = -1;
    if (HasLengthField(tag)) {
        if (tag >= 1000) {
            PutU32(b, length);
            if (Write(b, 4) != 0)
                ThrowFileException(61001, 16, -1, m_sFileName);
        } else {
            PutU16(b, static_cast<uint16_t>(length));
            if (Write(b, 2) != 0)
                ThrowFileException(61002, 16, -1, m_sFileName);
        }
        kept = length;
    }
    // The state changes after the writes have succeeded, so a failed write leaves the earlier
    // block current.
    m_usBlockTag = tag;
    m_lBlockLength = kept;
    m_lBlockPos = GetPosition();
}

// Works from any point inside the block, so a caller may stop reading halfway. A position before
// the data or past its end means the bookkeeping was broken and raises an internal error. Without
// a length, the block is taken to run to the end of the file.
void TOrv32File::SkipBlock()
{
    if (m_usBlockTag == 0 || m_lBlockPos < 0)
        ThrowLogException(LOGEXC_INTERNAL, 61003, 1);
    const int64_t pos = GetPosition();
    if (pos < m_lBlockPos)
        ThrowLogException(LOGEXC_INTERNAL, 61004, 1);
    if (m_lBlockLength < 0) {
        SeekToEnd();
        return;
    }
    if (pos > BlockEnd())
        ThrowLogException(LOGEXC_INTERNAL, 61005, 1);
    Seek(BlockEnd());
}

void TOrv32File::SelectBlock(int64_t position, int64_t length, int64_t offset)
{
    m_lBlockPos = position;
    m_lBlockLength = length;
    // SkipBlock refuses tag 0, which a header read at the end of the file leaves behind, so a
    // non-zero filler replaces it. Any other tag is kept and need not belong to the selected
    // block.
    if (m_usBlockTag == 0)
        m_usBlockTag = 0xFFFF;
    Seek(position + offset);
}

void TOrv32File::ReadInBlock(void* buffer, int64_t n)
{
    const int64_t pos = GetPosition();
    // Checked before reading, so a refused request consumes nothing. With a negative length just
    // the lower bound applies.
    if (n < 0 || pos < m_lBlockPos || (m_lBlockLength >= 0 && pos + n > BlockEnd()))
        ThrowFileException(61008, 500, -1, m_sFileName);
    // The request fitted the block but the file ended early, hence a different cause from the
    // range failure above.
    if (Read(buffer, n, true) < n)
        ThrowFileException(61007, 14, -1, m_sFileName);
}

// The NUL is consumed but not counted. If size or limit stops the loop first, the rest stays
// unread: size 4 on "ABCDE" stores "ABC", returns 3 and leaves the position at D. A negative limit
// means none. The block's end is not checked here, so the caller must pass a limit to stay inside
// it.
int TOrv32File::ReadString(char* buffer, int32_t size, int64_t limit)
{
    if (buffer == nullptr || size < 1)
        ThrowLogException(LOGEXC_INTERNAL, 0, 1);
    int32_t n = 0;
    while (n < size - 1 && (limit < 0 || n < limit)) {
        char c = 0;
        if (Read(&c, 1, true) < 1 || c == '\0')
            break;
        buffer[n++] = c;
    }
    buffer[n] = '\0';
    return n;
}

} // namespace quillset
