/*
 * Appends records to a temporary file and hands it over to the target on Close. Each body is
 * written first, 64 bytes past m_Position, and its header afterwards, because the stored size and
 * checksum are known only then. Writes go to absolute offsets, so m_Position alone decides where a
 * record lands, and it moves only once the header is written. Close goes back to the header at
 * m_LastHeader to end the chain of records.
 */
#include "platform/pqdif/format/PqdifRecordFile.h"

#include "platform/pqdif/format/PqdifStandardIds.h"

#include "platform/win32/Errors.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace Mirel::PQDIFAPI {

namespace {

#pragma pack(push, 1)
struct TRecordHeader {
    GUID Signature;
    GUID Type;
    int32_t HeaderSize;
    int32_t BodySize;
    int32_t NextRecord;
    uint32_t Checksum;
    uint8_t Reserved[16];
};
#pragma pack(pop)
static_assert(sizeof(TRecordHeader) == 64, "a record header is 64 bytes");

// Record links are signed 32-bit file offsets, so no record may end beyond 2147483647.
constexpr int64_t MaxOffset = std::numeric_limits<int32_t>::max();

// Reads errno, so it must be called before another library call can change it.
std::string IoError(const std::string& what, const std::string& name)
{
    return what + " [" + name + "] failed: " + std::strerror(errno);
}

} // namespace

TPqdifRecordFile::TPqdifRecordFile(const std::string& fileName)
    : m_FileName(fileName), m_Replacement(std::make_unique<platform::win32::FileReplacement>(fileName))
{
    if (m_Replacement->Error())
        throw pqdifAPI_exception("can not open pqdif file", m_Replacement->Error());
    // A copy of the descriptor that is never closed in this class; -1 marks the file as closed.
    m_Fd = m_Replacement->Fd();
}

TPqdifRecordFile::~TPqdifRecordFile()
{
    Discard();
}

void TPqdifRecordFile::Discard()
{
    m_Fd = -1;
    m_Replacement->Discard();
}

void TPqdifRecordFile::WriteAt(const void* data, size_t size, int64_t offset)
{
    const char* p = static_cast<const char*>(data);
    // pwrite may take only part of the data. If 60 of 100 bytes go out, the next pass writes the
    // other 40 at offset + 60.
    while (size > 0) {
        ssize_t n = ::pwrite(m_Fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw pqdifAPI_exception(IoError("Writing", m_FileName),
                                     platform::win32::Win32ErrorFromErrno(errno));
        }
        // A write of nothing sets no errno, so EIO is put in to give the exception a definite code
        // and to keep the loop from running forever.
        if (n == 0) {
            errno = EIO;
            throw pqdifAPI_exception(IoError("Writing", m_FileName),
                                     platform::win32::Win32ErrorFromErrno(errno));
        }
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
}

void TPqdifRecordFile::WriteBody(const GUID& type, const std::vector<TPqdifPiece>& pieces, int64_t bodySize,
                                 bool compress)
{
    // Feeds the vector through the callback form, with at as the index of the next piece.
    size_t at = 0;
    WriteBody(
        type,
        [&](TPqdifPiece& piece) {
            if (at == pieces.size())
                return false;
            piece = pieces[at++];
            return true;
        },
        bodySize, compress);
}

void TPqdifRecordFile::WriteBody(const GUID& type, const std::function<bool(TPqdifPiece&)>& next,
                                 int64_t bodySize, bool compress)
{
    if (m_Fd < 0)
        throw pqdifAPI_exception("Writing [" + m_FileName + "] failed: the file is closed");
    int64_t position = m_Position + 64;
    uint32_t checksum = 0;
    int64_t stored = 0;
    // The limit is tested before a byte goes out, so bodySize must equal the sum of the pieces.
    // The compressed branch doesn't use bodySize and tests the stored bytes as they come.
    if (!compress) {
        if (position + bodySize > MaxOffset)
            throw pqdifAPI_exception("PQDIF file larger than 2 GB: [" + m_FileName + "]");
        // Small pieces (counts, element headers, scalars) are gathered, so a
        // record takes a few writes instead of one per element.
        constexpr size_t Gather = 64 * 1024;
        std::vector<char> gathered;
        gathered.reserve(Gather);
        int64_t gatheredAt = position;
        auto flushGathered = [&]() {
            if (!gathered.empty()) {
                WriteAt(gathered.data(), gathered.size(), gatheredAt);
                gathered.clear();
            }
        };
        for (TPqdifPiece piece{nullptr, 0}; next(piece);) {
            // Pieces of 16384 bytes or more skip the buffer. It is flushed first because it must
            // stay one contiguous run: small pieces following the large one would otherwise land
            // at the wrong offset.
            if (piece.Size >= Gather / 4) {
                flushGathered();
                WriteAt(piece.Data, piece.Size, position + stored);
            } else {
                if (gathered.size() + piece.Size > Gather)
                    flushGathered();
                if (gathered.empty())
                    gatheredAt = position + stored;
                const char* data = static_cast<const char*>(piece.Data);
                // Copied, because the bytes of a piece are valid only until next is called again.
                gathered.insert(gathered.end(), data, data + piece.Size);
            }
            stored += static_cast<int64_t>(piece.Size);
        }
        flushGathered();
    } else {
        z_stream z;
        // Zeroed allocator fields make zlib use its own memory functions.
        std::memset(&z, 0, sizeof z);
        if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        unsigned char out[4096];
        checksum = static_cast<uint32_t>(adler32(0L, Z_NULL, 0));
        // Writes the pending output once it passes half of the 4096-byte buffer, or whatever there
        // is when all is set. The checksum runs over these compressed bytes, in file order.
        auto flushOut = [&](bool all) {
            size_t pending = sizeof out - z.avail_out;
            if (pending > (all ? 0 : 2048)) {
                if (position + stored + static_cast<int64_t>(pending) > MaxOffset)
                    throw pqdifAPI_exception("PQDIF file larger than 2 GB: [" + m_FileName + "]");
                WriteAt(out, pending, position + stored);
                checksum = static_cast<uint32_t>(adler32(checksum, out, static_cast<uInt>(pending)));
                stored += static_cast<int64_t>(pending);
                z.next_out = out;
                z.avail_out = sizeof out;
            }
        };
        z.next_out = out;
        z.avail_out = sizeof out;
        try {
            for (TPqdifPiece piece{nullptr, 0}; next(piece);) {
                const Bytef* data = static_cast<const Bytef*>(piece.Data);
                size_t left = piece.Size;
                while (left > 0) {
                    // avail_in is a 32-bit count, so a larger piece is fed in chunks of at most 1
                    // GiB.
                    uInt chunk = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
                    z.next_in = const_cast<Bytef*>(data);
                    z.avail_in = chunk;
                    while (z.avail_in > 0) {
                        if (z.avail_out == 0)
                            flushOut(true);
                        deflate(&z, Z_NO_FLUSH);
                        flushOut(false);
                    }
                    data += chunk;
                    left -= chunk;
                }
            }
            int rc;
            // Z_FINISH has to be repeated until Z_STREAM_END, since the rest of the stream may not
            // fit the output buffer in one call. The last pass flushes even a few bytes.
            do {
                if (z.avail_out == 0)
                    flushOut(true);
                rc = deflate(&z, Z_FINISH);
                flushOut(rc == Z_STREAM_END);
            } while (rc == Z_OK || rc == Z_BUF_ERROR);
            if (rc != Z_STREAM_END)
                throw pqdifAPI_exception("Compressing a record of [" + m_FileName + "] failed");
        } catch (...) {
            // zlib's state has no destructor, and both next and WriteAt may throw.
            deflateEnd(&z);
            throw;
        }
        deflateEnd(&z);
    }
    TRecordHeader header{};
    std::memset(&header, 0, sizeof header);
    header.Signature = PQDIF_RECORD_SIGNATURE;
    header.Type = type;
    header.HeaderSize = 64;
    header.BodySize = static_cast<int32_t>(stored);
    // Links to where a following record would start: a first record with 100 stored bytes links to
    // 0 + 64 + 100 = 164. Close sets the link of the last record to 0.
    header.NextRecord = static_cast<int32_t>(m_Position + 64 + stored);
    header.Checksum = checksum;
    WriteAt(&header, sizeof header, m_Position);
    m_LastHeader = m_Position;
    m_Position += 64 + stored;
}

void TPqdifRecordFile::Close()
{
    if (m_Fd < 0)
        throw pqdifAPI_exception("Closing [" + m_FileName + "] failed: the file is closed");
    try {
        // With no record written there is no link to end.
        if (m_LastHeader >= 0) {
            int32_t zero = 0;
            // NextRecord is at offset 40: two 16-byte GUIDs and two 4-byte sizes precede it.
            WriteAt(&zero, sizeof zero, m_LastHeader + 40);
        }
    } catch (...) {
        Discard();
        throw;
    }
    // Cleared before the commit, so that the file counts as closed even when the commit fails and
    // a second Close throws.
    m_Fd = -1;
    // Flushed, closed and renamed over the target, or the target stays.
    if (const DWORD error = m_Replacement->Commit()) {
        std::string text = platform::win32::Win32ErrorText(error);
        // Trailing line breaks of the system text are cut to keep the message on one line.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        throw pqdifAPI_exception("Writing [" + m_FileName + "] failed: " + text, error);
    }
}

} // namespace Mirel::PQDIFAPI
