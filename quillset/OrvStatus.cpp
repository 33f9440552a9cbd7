/*
 * Serves status data from one block-structured file: TOrvStatus is the process-wide front, and
 * TOrvStatusFile finds, checks and converts the blocks. A query goes through Query, which runs the
 * reader's work inside RunWorker, and the reader answers with the number of bytes it filled or 0.
 * Direct queries and the enumeration share one file position, so each piece of work seeks before
 * it reads. GetConfigStatus must succeed before module queries, and GetErrorStatusInfo before
 * error entries, because these set the counts the later calls depend on.
 */
#include "quillset/OrvStatus.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "quillset/Exceptions.h"
#include "quillset/OrvKite.h"
#include "platform/win32/Path.h"
#include "quillset/Worker.h"

namespace quillset {

// The function-local static is built on the first call, and later calls return the same object.
// Its destructor drops a reader that is still open at exit.
TOrvStatus& TheOrvStatus()
{
    static TOrvStatus instance;
    return instance;
}

namespace {

// Layout sizes in bytes that the length checks are built on. A board is its head plus eight units,
// 64 + 8 * 92 = 800, and the largest enumerated structure is a board behind a two-byte type, 802.
enum {
    BLOCK_GEN = 21000,
    BLOCK_SUBORV = 21007,
    BLOCK_BOARDS = 21008,
    BLOCK_CONFIG = 21006,
    BLOCK_ERROR = 21015,
    GEN_SIZE = 100,
    SUBORV_SIZE = 76,
    BOARD_SIZE = 800,
    BOARD_HEAD = 64,
    ACQ_UNIT_SIZE = 92,
    CONFIG_SIZE = 56,
    MODULE_SIZE = 32,
    ERROR_INFO_SIZE = 16,
    ERROR_ENTRY_SIZE = 16,
    MAX_STRUCT = 802,
};

// A block of device records as the enumeration hands them out.
struct EnumBlock {
    uint16_t id;
    bool counted;
    uint32_t recordSize;
    int32_t structSize;
    uint16_t deviceType; // 0: by the record's identifier
    uint32_t limit;
    uint16_t limitLoc;
    uint16_t readLoc;
    uint16_t sizeLoc;
};

// structSize is the two-byte type plus the converted record, so plain copies give recordSize + 2
// (52 becomes 54). Rows 21000, 21007 and 21003 are larger because their converters add bytes. A
// new row must keep recordSize within BOARD_SIZE and structSize within MAX_STRUCT, since
// ParseEnumRecord uses fixed buffers of those sizes.
const EnumBlock kEnumBlocks[] = {
    {21000, false, 100, 104, 1, 1, 0, 61558, 61559},    {21001, false, 52, 54, 2, 1, 0, 61560, 61561},
    {21002, true, 72, 74, 17, 1, 61550, 61570, 61571},  {21003, true, 12, 16, 35, 100, 61555, 61580, 61581},
    {21004, false, 84, 86, 3, 1, 0, 61562, 61563},      {21005, false, 248, 250, 8, 1, 0, 61564, 61565},
    {21007, true, 76, 80, 7, 6, 61554, 61578, 61579},   {21008, true, 800, 802, 19, 6, 61551, 61572, 61573},
    {21009, true, 84, 86, 23, 24, 61552, 61574, 61575}, {21010, true, 88, 90, 11, 1, 61548, 61566, 61567},
    {21011, true, 96, 98, 24, 24, 61553, 61576, 61577}, {21012, true, 48, 50, 12, 1, 61549, 61568, 61569},
    {21016, true, 88, 90, 0, 128, 61556, 61582, 61583}, {21017, true, 76, 78, 0, 20, 61584, 61585, 61586},
};

// A null result means the block is not enumerated. Configuration (21006) and error (21015) blocks
// fall under this and are stepped over.
const EnumBlock* EnumBlockOf(uint16_t id)
{
    for (const EnumBlock& b : kEnumBlocks)
        if (b.id == id)
            return &b;
    return nullptr;
}

// Copies a text field up to its first NUL and pads it with NULs.
void CopyText(uint8_t* out, const uint8_t* in, size_t size)
{
    const size_t n = strnlen(reinterpret_cast<const char*>(in), size);
    std::memcpy(out, in, n);
    std::memset(out + n, 0, size - n);
}

} // namespace

// ---------------------------------------------------------------- the file

TOrvStatusFile::TOrvStatusFile(const std::string& path)
    : TConfigFile(path, FILETYPE_STATUS, 1), m_bConfigValid(false), m_usModuleCount(0), m_bErrorValid(false),
      m_ulErrorCount(0), m_ulErrorNext(0), m_bEnumStarted(false), m_EnumPos(0), m_EnumBlockEnd(0),
      m_usEnumBlock(0), m_ulEnumLeft(0)
{}

uint16_t TOrvStatusFile::GetCurrentVersion(uint16_t* minor)
{
    if (minor)
        *minor = 1;
    return 1;
}

// Opens the file and has its header checked against the status file type, the expected unit and
// the accepted version range. Only the returned version words are passed on; the minor values are
// not used here.
void TOrvStatusFile::OpenAndCheck(uint16_t unit)
{
    Open(true);
    uint16_t minor = 0;
    const uint16_t lowest = GetLowestVersion(&minor);
    const uint16_t current = GetCurrentVersion(&minor);
    CheckHeader(FILETYPE_STATUS, unit, current, lowest);
}

// Only a hit is remembered, so an absent block is searched for again on each call. The search
// starts from the beginning of the file because earlier reads may have left the position anywhere.
bool TOrvStatusFile::Find(uint16_t id, TFound& found)
{
    if (found.pos > 0)
        return true;
    Seek(0);
    const int64_t length = FindBlock(id, 0, -1);
    if (length < 0)
        return false;
    found.pos = GetPosition();
    found.length = static_cast<uint32_t>(length);
    return true;
}

// The range is tested against both the block and the real file size before the read, so a block
// header that claims more than the file holds is reported with shortLoc as well. The last byte of
// the block may be read, but nothing after it.
void TOrvStatusFile::ReadAt(const TFound& found, int64_t offset, void* buffer, int64_t n, uint16_t shortLoc)
{
    if (offset < 0 || offset + n > static_cast<int64_t>(found.length) || found.pos + offset + n > GetSize())
        ThrowFileException(shortLoc, 14, -1, m_sFileName);
    Seek(found.pos + offset);
    if (Read(buffer, n, true) < n)
        ThrowFileException(shortLoc, 14, -1, m_sFileName);
}

// Turns 100 stored bytes into 102: the 24-byte text at 76 can be full, and the two zero bytes
// behind it make sure it ends. out must have room for all 102.
void TOrvStatusFile::ConvertGenStatus(const uint8_t* in, uint8_t* out) const
{
    std::memcpy(out, in, 76);
    CopyText(out + 76, in + 76, 24);
    out[100] = 0;
    out[101] = 0;
}

// Same scheme as the general status, with the text at 52: 76 stored bytes become 78.
void TOrvStatusFile::ConvertSubOrv(const uint8_t* in, uint8_t* out) const
{
    std::memcpy(out, in, 52);
    CopyText(out + 52, in + 52, 24);
    out[76] = 0;
    out[77] = 0;
}

int TOrvStatusFile::GetGenStatus(uint8_t* out)
{
    if (!Find(BLOCK_GEN, m_Gen))
        RaiseDataError(61525, 14);
    if (m_Gen.length != GEN_SIZE)
        RaiseDataError(61524, 27);
    uint8_t rec[GEN_SIZE];
    ReadAt(m_Gen, 0, rec, GEN_SIZE, 61526);
    ConvertGenStatus(rec, out);
    return ORVKITE_SIZE_GEN_STATUS;
}

// Returns the first record whose leading 32-bit word equals id, or 0 without an error when none
// matches. The block must be exactly the count word plus the records, so three records need 4 + 3
// * 76 = 232 bytes.
int TOrvStatusFile::GetSubOrvStatus(uint8_t* out, uint32_t id)
{
    if (!Find(BLOCK_SUBORV, m_SubOrv) || m_SubOrv.length < 4)
        RaiseDataError(61528, 14);
    uint8_t word[4];
    ReadAt(m_SubOrv, 0, word, 4, 61529);
    // Only the low 16 bits of the four-byte word are the count.
    const uint32_t count = GetU16(word);
    if (m_SubOrv.length != 4 + static_cast<uint64_t>(SUBORV_SIZE) * count)
        RaiseDataError(61527, 27);
    uint8_t rec[SUBORV_SIZE];
    for (uint32_t i = 0; i < count; ++i) {
        ReadAt(m_SubOrv, 4 + static_cast<int64_t>(SUBORV_SIZE) * i, rec, SUBORV_SIZE, 61529);
        if (GetU32(rec) == id) {
            ConvertSubOrv(rec, out);
            return ORVKITE_SIZE_SUBORV_STATUS;
        }
    }
    return 0;
}

// Scans every board, reading one 800-byte board at a time, and keeps the hit in a local copy, so
// out, position and boardIndex stay untouched if the unit is missing or a read fails midway. An
// unknown id gives 0 without an error.
int TOrvStatusFile::GetAcqUnitStatus(uint8_t* out, uint32_t id, int32_t* position, int32_t* boardIndex,
                                     int32_t* boardCount)
{
    if (!Find(BLOCK_BOARDS, m_Boards) || m_Boards.length < 4)
        RaiseDataError(61531, 14);
    uint8_t word[4];
    ReadAt(m_Boards, 0, word, 4, 61532);
    const uint32_t count = GetU16(word);
    if (m_Boards.length != 4 + static_cast<uint64_t>(BOARD_SIZE) * count)
        RaiseDataError(61530, 27);
    // Set before the search, so the caller learns the number of boards even when the unit is not
    // found.
    if (boardCount != nullptr)
        *boardCount = static_cast<int32_t>(count);
    std::vector<uint8_t> board(BOARD_SIZE);
    uint8_t unit[ACQ_UNIT_SIZE];
    bool found = false;
    int32_t foundBoard = -1;
    int32_t foundPosition = -1;
    for (uint32_t b = 0; b < count; ++b) {
        ReadAt(m_Boards, 4 + static_cast<int64_t>(BOARD_SIZE) * b, board.data(), BOARD_SIZE, 61532);
        for (int u = 0; u < 8; ++u) {
            // Unit u starts at 64 + 92 * u; the last one, u = 7, starts at 708 and ends at 800,
            // exactly the end of the board.
            const uint8_t* rec = board.data() + BOARD_HEAD + ACQ_UNIT_SIZE * u;
            if (GetU32(rec) == id) {
                // The last board holding the unit wins.
                std::memcpy(unit, rec, ACQ_UNIT_SIZE);
                found = true;
                foundBoard = static_cast<int32_t>(b);
                foundPosition = u;
                break;
            }
        }
    }
    if (!found)
        return 0;
    std::memcpy(out, unit, ACQ_UNIT_SIZE);
    if (boardIndex != nullptr)
        *boardIndex = foundBoard;
    if (position != nullptr)
        *position = foundPosition;
    return ORVKITE_SIZE_ACQ_UNIT_STATUS;
}

// Copies the fixed head and remembers the module count for GetConfigModuleStatus. The length must
// match exactly: three modules need 56 + 3 * 32 = 152 bytes. On a mismatch the remembered count is
// withdrawn before the error is raised, so module queries are refused too.
int TOrvStatusFile::GetConfigStatus(uint8_t* out)
{
    if (!Find(BLOCK_CONFIG, m_Config))
        RaiseDataError(61535, 14);
    if (m_Config.length < CONFIG_SIZE)
        RaiseDataError(61534, 27);
    uint8_t rec[CONFIG_SIZE];
    ReadAt(m_Config, 0, rec, CONFIG_SIZE, 61536);
    const uint16_t modules = GetU16(rec + 54);
    // The module count must match the block on every call.
    if (m_Config.length != CONFIG_SIZE + static_cast<uint64_t>(MODULE_SIZE) * modules) {
        m_usModuleCount = 0;
        m_bConfigValid = false;
        RaiseDataError(61537, 27);
    }
    m_usModuleCount = modules;
    m_bConfigValid = true;
    std::memcpy(out, rec, CONFIG_SIZE);
    return ORVKITE_SIZE_CONFIG_STATUS;
}

// Depends on an earlier successful GetConfigStatus, which both located m_Config and set the count.
// Index is zero-based; index 2 reads 32 bytes at 56 + 64 = 120.
int TOrvStatusFile::GetConfigModuleStatus(uint8_t* out, int32_t index)
{
    if (!m_bConfigValid)
        ThrowLogException(LOGEXC_INTERNAL, 61540, 1);
    if (index < 0 || index >= m_usModuleCount)
        ThrowLogException(LOGEXC_INTERNAL, 61539, 1);
    uint8_t rec[MODULE_SIZE];
    ReadAt(m_Config, CONFIG_SIZE + static_cast<int64_t>(MODULE_SIZE) * index, rec, MODULE_SIZE, 61538);
    std::memcpy(out, rec, MODULE_SIZE);
    return ORVKITE_SIZE_CONFIG_MODULE_STATUS;
}

// Also rewinds the entry cursor, so calling it again restarts GetErrorStatusEntry at the first
// entry. With five entries the block must be 16 + 5 * 16 = 96 bytes long.
int TOrvStatusFile::GetErrorStatusInfo(uint8_t* out)
{
    if (!Find(BLOCK_ERROR, m_Error))
        RaiseDataError(61542, 14);
    if (m_Error.length < ERROR_INFO_SIZE)
        RaiseDataError(61541, 27);
    uint8_t rec[ERROR_INFO_SIZE];
    ReadAt(m_Error, 0, rec, ERROR_INFO_SIZE, 61543);
    const uint32_t count = GetU32(rec + 12);
    m_ulErrorNext = 0;
    if (m_Error.length != ERROR_INFO_SIZE + static_cast<uint64_t>(ERROR_ENTRY_SIZE) * count) {
        m_ulErrorCount = 0;
        m_bErrorValid = false;
        RaiseDataError(61544, 27);
    }
    m_ulErrorCount = count;
    m_bErrorValid = true;
    std::memcpy(out, rec, ERROR_INFO_SIZE);
    return ORVKITE_SIZE_ERROR_STATUS_INFO;
}

// Hands out up to n entries from the cursor and returns the bytes copied. With five entries and n
// = 3, successive calls give 48 bytes, then 32, and the third raises Cause 14. The exhausted test
// comes first, so it applies to n <= 0 as well.
int TOrvStatusFile::GetErrorStatusEntry(uint8_t* out, int32_t n)
{
    if (!m_bErrorValid)
        ThrowLogException(LOGEXC_INTERNAL, 61547, 1);
    const uint32_t left = m_ulErrorCount - m_ulErrorNext;
    if (left == 0)
        RaiseDataError(61546, 14);
    // A count of 0 or less reads nothing and leaves the cursor.
    if (n <= 0)
        return 0;
    uint32_t take = static_cast<uint32_t>(n) < left ? static_cast<uint32_t>(n) : left;
    // Keeps the byte count within int, which is the return type; larger requests are served in
    // several calls.
    if (take > INT_MAX / ERROR_ENTRY_SIZE)
        take = INT_MAX / ERROR_ENTRY_SIZE;
    std::vector<uint8_t> entries(static_cast<size_t>(take) * ERROR_ENTRY_SIZE);
    ReadAt(m_Error, ERROR_INFO_SIZE + static_cast<int64_t>(ERROR_ENTRY_SIZE) * m_ulErrorNext, entries.data(),
           static_cast<int64_t>(entries.size()), 61545);
    std::memcpy(out, entries.data(), entries.size());
    // Advanced only after the read has succeeded, so a failed call can be repeated for the same
    // entries.
    m_ulErrorNext += take;
    return static_cast<int>(entries.size());
}

// Needs m_ulEnumLeft above 0 and the block fields set by GetNextDeviceStatusStruct. It reads the
// record, settles its device type, and moves on only if the record was copied out or skipped; any
// exception leaves the position as it was.
int TOrvStatusFile::ParseEnumRecord(uint8_t* out, int32_t size, bool* skipped)
{
    *skipped = false;
    const EnumBlock* b = EnumBlockOf(m_usEnumBlock);
    if (b == nullptr)
        ThrowLogException(LOGEXC_INTERNAL, 61557, 501);
    uint8_t rec[BOARD_SIZE];
    if (m_EnumPos + b->recordSize > m_EnumBlockEnd)
        ThrowFileException(b->readLoc, 14, -1, m_sFileName);
    Seek(m_EnumPos);
    if (Read(rec, b->recordSize, true) < static_cast<int64_t>(b->recordSize))
        ThrowFileException(b->readLoc, 14, -1, m_sFileName);
    uint16_t type = b->deviceType;
    // These two blocks mix device kinds, so the type comes from the record's first word. In 21016,
    // id 51073 gives 46, 51074 gives 49, and 51200 keeps type 0 and is skipped. Records of 21017
    // always get a type.
    if (b->id == 21016) {
        const uint32_t id = GetU32(rec);
        if (id >= 51010 && id <= 51073)
            type = 46;
        else if (id >= 51074 && id <= 51199)
            type = 49;
    } else if (b->id == 21017) {
        type = GetU32(rec) == 5800 ? 50 : 48;
    }
    // After the last record the position jumps to the block's end, so surplus bytes behind the
    // records are not mistaken for a block header.
    auto consume = [&] {
        m_EnumPos += b->recordSize;
        if (--m_ulEnumLeft == 0)
            m_EnumPos = m_EnumBlockEnd;
    };
    if (type == 0) {
        // A record of no known device: step over it and go on.
        consume();
        *skipped = true;
        return 0;
    }
    // Sizing and a buffer that is too small only peek: the record stays
    // the next one to hand out.
    if (out == nullptr)
        return b->structSize;
    if (size < b->structSize)
        ThrowLogException(LOGEXC_INTERNAL, b->sizeLoc, 27);
    uint8_t result[MAX_STRUCT];
    // Zeroed first so that bytes no conversion writes reach the caller as 0.
    std::memset(result, 0, sizeof result);
    PutU16(result, type);
    uint8_t* o = result + 2;
    switch (b->id) {
    case 21000: ConvertGenStatus(rec, o); break;
    case 21007: ConvertSubOrv(rec, o); break;
    case 21003:
        // The leading 16-bit word is widened to 32 bits, which shifts the rest by two: 2 + 4 + 6 +
        // 4 = 16 bytes in all.
        PutU32(o, GetU16(rec));
        std::memcpy(o + 4, rec + 2, 6);
        std::memcpy(o + 10, rec + 8, 4);
        break;
    default:
        std::memcpy(o, rec, b->recordSize);
        // For these header words, bytes 73 to 75 of the record are replaced by 2 instead of being
        // passed through.
        if (b->id == 21010 && HeaderWord(16) == 1 && HeaderWord(18) == 0)
            std::memset(o + 73, 2, 3);
        break;
    }
    std::memcpy(out, result, static_cast<size_t>(b->structSize));
    consume();
    return b->structSize;
}

// Alternates between two states: with records left it lets ParseEnumRecord deliver one, otherwise
// it reads the block header at m_EnumPos. At the end of the file or at a block id of 0 it logs a
// warning and returns 0. The position stays there, so further calls end the same way; a newly
// opened reader starts over.
int TOrvStatusFile::GetNextDeviceStatusStruct(uint8_t* out, int32_t size)
{
    if (!m_bEnumStarted) {
        m_bEnumStarted = true;
        m_EnumPos = 0;
        m_ulEnumLeft = 0;
        m_usEnumBlock = 0;
    }
    for (;;) {
        if (m_ulEnumLeft > 0) {
            bool skipped = false;
            const int r = ParseEnumRecord(out, size, &skipped);
            if (!skipped)
                return r;
            continue;
        }
        // The next block header; the common header reads as block 1 of 24
        // bytes and is stepped over like any other block.
        Seek(m_EnumPos);
        uint8_t h[8];
        if (Read(h, 8, true) < 8)
            break;
        const uint16_t id = GetU16(h);
        const uint32_t length = GetU32(h + 4);
        if (id == 0)
            break;
        const int64_t data = m_EnumPos + 8;
        // The length excludes the eight header bytes: a block at 32 with length 80 has its data at
        // 40 and the next header at 120.
        const int64_t end = data + length;
        const EnumBlock* b = EnumBlockOf(id);
        if (length == 0 || b == nullptr) {
            m_EnumPos = end;
            continue;
        }
        if (!b->counted) {
            m_usEnumBlock = id;
            m_ulEnumLeft = 1;
            m_EnumBlockEnd = end;
            m_EnumPos = data;
            continue;
        }
        uint8_t word[4];
        if (length < 4 || Read(word, 4, true) < 4)
            ThrowFileException(b->readLoc, 14, -1, m_sFileName);
        const uint32_t count = GetU16(word);
        if (count == 0) {
            m_EnumPos = end;
            continue;
        }
        // Checked before any state changes, so a bad count leaves the position at this block's
        // header. For 21007, six records pass if length is at least 4 + 6 * 76 = 460, and seven
        // exceed the limit.
        if (count > b->limit || 4 + static_cast<uint64_t>(count) * b->recordSize > length)
            ThrowLogException(LOGEXC_INTERNAL, b->limitLoc, 501);
        m_usEnumBlock = id;
        m_ulEnumLeft = count;
        m_EnumBlockEnd = end;
        m_EnumPos = data + 4;
    }
    RecordError(ORVKITE_LOG_WARNING, 61533, 14, m_sFileName.c_str());
    return 0;
}

// ---------------------------------------------------------------- the object

TOrvStatus::TOrvStatus() : m_bOpen(false), m_usUnit(0) {}

TOrvStatus::~TOrvStatus()
{
    Reset();
}

void TOrvStatus::Reset()
{
    m_pReader.reset();
    m_sFolder.clear();
    m_bOpen = false;
}

// Returns 0 on success and 1 on failure. A second Open is refused and leaves the current file in
// use; after a failed header check everything is reset, so Open can be tried again.
int TOrvStatus::Open(const char* folder, uint16_t unit)
{
    if (m_bOpen) {
        RecordError(ORVKITE_LOG_CALL, 61500, 15);
        return 1;
    }
    Reset();
    m_usUnit = unit;
    m_sFolder = platform::win32::FolderPath(folder);
    try {
        // The name is appended without a separator, so the folder text has to bring its own.
        m_pReader = std::make_unique<TOrvStatusFile>(m_sFolder + "Orvstat");
    } catch (const std::bad_alloc&) {
        RecordError(ORVKITE_LOG_CALL, 61502, 1);
        return 1;
    }
    const int result = RunWorker(61501, 1, [&] {
        m_pReader->OpenAndCheck(m_usUnit);
        return 0;
    });
    if (result != 0) {
        Reset();
        return 1;
    }
    // Set last, so queries are not let through to a file whose header was not accepted.
    m_bOpen = true;
    return 0;
}

int TOrvStatus::Close()
{
    const bool wasOpen = m_bOpen;
    Reset();
    return wasOpen ? 0 : -1;
}

// Unlike the other queries, a null pointer is an error here, not a request for a size, and it is
// reported before the open state is looked at.
int TOrvStatus::GetTime(int32_t* time)
{
    if (time == nullptr) {
        RecordError(ORVKITE_LOG_CALL, 61506, 101);
        return 1;
    }
    if (!m_bOpen) {
        RecordError(ORVKITE_LOG_CALL, 61505, 54);
        return 1;
    }
    if (!m_pReader || !m_pReader->IsOpen()) {
        RecordError(ORVKITE_LOG_CALL, 61504, 54);
        return 1;
    }
    return RunWorker(61503, 1, [&] {
        *time = static_cast<int32_t>(m_pReader->GetTime());
        return 0;
    });
}

// The size answer comes before the open check, so callers can ask for it with no file open.
// Passing size 0 turns that answer off and lets a null buffer through to the body.
template <class F>
int TOrvStatus::Query(const void* out, int size, uint16_t otherLoc, uint16_t notOpenLoc, F&& body)
{
    if (out == nullptr && size > 0)
        return size;
    if (!m_bOpen || !m_pReader) {
        RecordError(ORVKITE_LOG_CALL, notOpenLoc, 54);
        return 0;
    }
    return RunWorker(otherLoc, 0, body);
}

int TOrvStatus::GetGenStatus(void* out)
{
    return Query(out, ORVKITE_SIZE_GEN_STATUS, 61507, 61508,
                 [&] { return m_pReader->GetGenStatus(static_cast<uint8_t*>(out)); });
}

int TOrvStatus::GetSubOrvStatus(void* out, uint32_t id)
{
    return Query(out, ORVKITE_SIZE_SUBORV_STATUS, 61509, 61510,
                 [&] { return m_pReader->GetSubOrvStatus(static_cast<uint8_t*>(out), id); });
}

int TOrvStatus::GetAcqUnitStatus(void* out, uint32_t id, int32_t* position, int32_t* boardIndex,
                                 int32_t* boardCount)
{
    return Query(out, ORVKITE_SIZE_ACQ_UNIT_STATUS, 61511, 61512, [&] {
        return m_pReader->GetAcqUnitStatus(static_cast<uint8_t*>(out), id, position, boardIndex, boardCount);
    });
}

int TOrvStatus::GetNextDeviceStatusStruct(void* out, int32_t size)
{
    // No size answer of its own: without a buffer the enumeration peeks.
    return Query(out, 0, 61513, 61514,
                 [&] { return m_pReader->GetNextDeviceStatusStruct(static_cast<uint8_t*>(out), size); });
}

int TOrvStatus::GetConfigStatus(void* out)
{
    return Query(out, ORVKITE_SIZE_CONFIG_STATUS, 61515, 61516,
                 [&] { return m_pReader->GetConfigStatus(static_cast<uint8_t*>(out)); });
}

int TOrvStatus::GetConfigModuleStatus(void* out, int32_t index)
{
    return Query(out, ORVKITE_SIZE_CONFIG_MODULE_STATUS, 61517, 61518,
                 [&] { return m_pReader->GetConfigModuleStatus(static_cast<uint8_t*>(out), index); });
}

int TOrvStatus::GetErrorStatusInfo(void* out)
{
    return Query(out, ORVKITE_SIZE_ERROR_STATUS_INFO, 61519, 61520,
                 [&] { return m_pReader->GetErrorStatusInfo(static_cast<uint8_t*>(out)); });
}

// Without a buffer the answer is the room needed for n entries, regardless of how many are left
// and of whether a file is open. The division guards the product against int overflow. The null
// case is finished here, so Query's own size answer is not reached.
int TOrvStatus::GetErrorStatusEntry(void* out, int32_t n)
{
    if (out == nullptr) {
        if (n <= 0)
            return 0;
        if (n > INT_MAX / ORVKITE_SIZE_ERROR_STATUS_ENTRY) {
            RecordError(ORVKITE_LOG_CALL, 61521, 101);
            return 0;
        }
        return ORVKITE_SIZE_ERROR_STATUS_ENTRY * n;
    }
    return Query(out, ORVKITE_SIZE_ERROR_STATUS_ENTRY, 61521, 61522,
                 [&] { return m_pReader->GetErrorStatusEntry(static_cast<uint8_t*>(out), n); });
}

} // namespace quillset
