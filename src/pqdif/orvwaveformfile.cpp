/*
 * Reads recorded waveforms from two file layouts, Wren and Kite, and hands out one channel's
 * 16-bit samples at a time. Each constructor parses its headers in file order, because the record
 * description fixes the row shape against which the channel positions and the sample block are
 * checked. The samples lie row by row, one per channel, so the first fetch turns the whole record
 * into one run per channel in a memory cache, and later fetches copy from it. A record with one
 * channel, or too large for the cache, is read from the file again for each column.
 */
#include "src/pqdif/orvwaveformfile.h"

#include "com/util/Trace.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace HarlVontar {

namespace {

// Header fields are little-endian, whereas the samples are big-endian and go through BigEndian16.
uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The cast by way of uint16_t restores the sign: bytes FF FE give -2. Of a sample wider than two
// bytes only these first, most significant two are used.
int16_t BigEndian16(const uint8_t* p)
{
    return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

#ifdef __SSE2__
// Eight neighbouring channels (from `first`) of n rows of 16-bit samples,
// rows `row` bytes apart, to eight channel runs `stride` samples apart:
// blocks of 8 x 8 samples swapped to host order and transposed in
// registers.
void TransposeEight(const uint8_t* tile, size_t row, size_t n, int16_t* out, size_t stride, uint32_t first)
{
    // The factor 2 ties this function to samples of exactly two bytes.
    const uint8_t* src = tile + static_cast<size_t>(first) * 2;
    size_t r = 0;
    for (; r + 8 <= n; r += 8) {
        __m128i x[8];
        for (int i = 0; i < 8; ++i) {
            // Each load takes 16 bytes, the eight channels of one row, so the caller must make
            // sure that eight channels remain from `first`.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (r + i) * row));
            // SSE2 has no byte shuffle, so the two bytes of each sample are exchanged by shifting
            // both ways and joining.
            x[i] = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        }
        // Three rounds of interleaving follow: the a values pair up two rows, the b values hold
        // four rows of two channels (b0 has rows 0 to 3 of channels 0 and 1), and y[k] ends with
        // all eight rows of channel first + k.
        const __m128i a0 = _mm_unpacklo_epi16(x[0], x[1]), a1 = _mm_unpackhi_epi16(x[0], x[1]);
        const __m128i a2 = _mm_unpacklo_epi16(x[2], x[3]), a3 = _mm_unpackhi_epi16(x[2], x[3]);
        const __m128i a4 = _mm_unpacklo_epi16(x[4], x[5]), a5 = _mm_unpackhi_epi16(x[4], x[5]);
        const __m128i a6 = _mm_unpacklo_epi16(x[6], x[7]), a7 = _mm_unpackhi_epi16(x[6], x[7]);
        const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
        const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
        const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
        const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
        const __m128i y[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4),
                              _mm_unpacklo_epi64(b1, b5), _mm_unpackhi_epi64(b1, b5),
                              _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                              _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
        for (int i = 0; i < 8; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * stride + r), y[i]);
    }
    // The up to seven rows left after the last full block are done sample by sample.
    for (; r < n; ++r)
        for (int i = 0; i < 8; ++i)
            out[i * stride + r] = BigEndian16(src + r * row + 2 * i);
}
#endif

constexpr uint16_t kTagEnd = 0x07D0;
constexpr uint16_t kTagChannelTable = 0x4E25;
constexpr uint16_t kTagSamples = 0x4E26;

} // namespace

TOrvWaveformFile::TOrvWaveformFile(const std::string& fileName) : IOrvTemporaryFile(fileName, true) {}

std::string TOrvWaveformFile::Name24(const uint8_t* bytes)
{
    // A name that fills all 24 bytes has no terminating zero, so the length is bounded here and
    // not left to a C string function.
    size_t n = 0;
    while (n < 24 && bytes[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

// Sets the row shape and time base from the description block. It has to run before SetDataOffset
// and the channel table check, which use the counts stored here.
void TOrvWaveformFile::ParseRecordDescription(const uint8_t* d)
{
    const uint32_t rate = U32(d + 44);
    const uint32_t preTrigger = U32(d + 48);
    m_NbrOfMeasurements = U32(d + 52);
    m_NbrOfChannels = U16(d + 56);
    m_SampleWidth = d[58];
    m_TriggerMethodID = (d[59] & 0x40) != 0 ? 2 : 1;
    m_ChannelTime.StartDate = DecodeDeviceTime(d + 60);
    // Checked before the division below.
    if (rate == 0)
        throw FileReadFailed("Invalid sample rate 0 in " + m_FileName);
    // BigEndian16 reads two bytes per sample, so a narrower one would run into the next channel or
    // past the block.
    if (m_SampleWidth < 2)
        throw FileReadFailed("Invalid sample width " + std::to_string(m_SampleWidth) + " in " + m_FileName);
    if (m_NbrOfChannels == 0 && m_NbrOfMeasurements != 0)
        throw FileReadFailed("No channels in " + m_FileName);
    // A rate of 5000 gives an interval of 0.2, and 1000 samples before the trigger then give an
    // offset of 200.
    m_ChannelTime.SampleInterval = 1000.0 / static_cast<double>(rate);
    m_ChannelTime.TimeOffset = static_cast<double>(preTrigger) * m_ChannelTime.SampleInterval;
}

void TOrvWaveformFile::SetDataOffset(uint64_t dataOffset)
{
    m_DataOffset = dataOffset;
    // Multiplied in 64 bits: a 32-bit, a 16-bit and an 8-bit factor need at most 56 bits, so a
    // damaged header cannot wrap the product to a small size.
    const uint64_t need =
        static_cast<uint64_t>(m_NbrOfMeasurements) * m_NbrOfChannels * static_cast<uint64_t>(m_SampleWidth);
    const uint64_t size = FileSize("Reading file size failed");
    // The first test keeps the subtraction from wrapping below zero. Bytes beyond the needed block
    // are accepted.
    if (size < dataOffset || size - dataOffset < need)
        throw FileReadFailed("Sample block shorter than " + std::to_string(m_NbrOfMeasurements) +
                             " rows of " + std::to_string(m_NbrOfChannels) + " channels of " +
                             std::to_string(m_SampleWidth) + " bytes in " + m_FileName);
}

namespace {

// The memory of the last sample cache released, kept for the next record of
// a similar size: the first write to each small page of fresh memory (or of
// memory handed back with MADV_FREE) costs a fault, and for a record of tens
// of megabytes in small pages those faults take many times as long as
// reading the record.  Only a block up to this size is kept.
constexpr size_t kKeptCacheBytes = 64u << 20;

// A single slot shared by all readers of the process; data is null while it is empty, and both
// fields are touched only under the lock.
struct SpareSampleMemory {
    std::mutex lock;
    void* data = nullptr;
    size_t bytes = 0;
};

SpareSampleMemory& Spare()
{
    // Never destroyed: a reader may be released during the program's exit.
    static SpareSampleMemory* const spare = new SpareSampleMemory;
    return *spare;
}

} // namespace

void TOrvWaveformFile::SampleCache::Allocate(size_t samples, size_t stagingBytes)
{
    // Giving up the old block first puts it in the spare slot, where the search below may find it
    // again.
    Release();
    // Whole large pages from a large-page boundary: a part page at either
    // end would be filled in small pages.
    constexpr size_t kLargePage = 2u << 20;
    // Rounded up to 64 bytes so that the staging area starts on a boundary of its own: 1000
    // samples take 2000 bytes and staging begins at 2048.
    const size_t sampleBytes = (samples * sizeof(int16_t) + 63) / 64 * 64;
    const size_t want = (sampleBytes + stagingBytes + kLargePage - 1) / kLargePage * kLargePage;
    {
        SpareSampleMemory& spare = Spare();
        std::lock_guard<std::mutex> hold(spare.lock);
        // A spare more than twice the wanted size is left alone: for 4 MiB a block of 8 MiB is
        // taken, one of 10 MiB is not. A reused block still holds old samples, so the caller must
        // fill it.
        if (spare.data != nullptr && spare.bytes >= want && spare.bytes / 2 <= want) {
            data = static_cast<int16_t*>(spare.data);
            staging = reinterpret_cast<uint8_t*>(spare.data) + sampleBytes;
            // The full size of the mapping is kept, not the wanted one, because Release unmaps by
            // it.
            bytes = spare.bytes;
            // Emptying the slot moves ownership to this cache; otherwise two readers could share
            // the memory.
            spare.data = nullptr;
            spare.bytes = 0;
            return;
        }
    }
    // One large page more than needed guarantees that an aligned stretch of the wanted size lies
    // inside.
    void* p = ::mmap(nullptr, want + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
    // The surplus is cut off at both ends: a mapping at 3 MiB is used from 4 MiB, with 1 MiB
    // returned in front and 1 MiB behind.
    if (aligned > start)
        ::munmap(p, aligned - start);
    if (start + kLargePage > aligned)
        ::munmap(reinterpret_cast<void*>(aligned + want), start + kLargePage - aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), want, MADV_HUGEPAGE);
#endif
    data = reinterpret_cast<int16_t*>(aligned);
    staging = reinterpret_cast<uint8_t*>(aligned) + sampleBytes;
    bytes = want;
}

void TOrvWaveformFile::SampleCache::Release()
{
    if (data == nullptr)
        return;
    void* gone = data;
    size_t goneBytes = bytes;
    if (bytes <= kKeptCacheBytes) {
        SpareSampleMemory& spare = Spare();
        std::lock_guard<std::mutex> hold(spare.lock);
        // The block goes into the slot and the former spare comes out, so at most one is kept. A
        // block over the limit skips this and is itself unmapped below, outside the lock.
        std::swap(gone, spare.data);
        std::swap(goneBytes, spare.bytes);
    }
    if (gone != nullptr)
        ::munmap(gone, goneBytes);
    // Cleared so that a second Release does nothing.
    data = nullptr;
    staging = nullptr;
    bytes = 0;
}

// Fills either the given column or the whole cache. For the cache, position serves only the trace
// message; for a column it must be below the channel count, which the callers check.
void TOrvWaveformFile::ReadRows(uint32_t position, ValueSerie_t* column)
{
    // Whole rows in blocks of about a megabyte; with a column wanted only
    // that slot is kept, otherwise every row's slots go to the cache.
    const size_t row = static_cast<size_t>(m_NbrOfChannels) * m_SampleWidth;
    const size_t measurements = m_NbrOfMeasurements;
    // With 64 channels of two bytes a row has 128 bytes, so a block holds 8192 rows and a tile
    // below 512. The outer maximum keeps at least one row for very long rows, the inner one avoids
    // dividing by zero.
    const size_t rowsPerBlock = std::max<size_t>(1, (1u << 20) / std::max<size_t>(row, 1));
    // The rows read are staged behind the cache, in the same pages.
    std::vector<uint8_t> own;
    uint8_t* block;
    if (column != nullptr) {
        column->reserve(measurements);
        own.resize(rowsPerBlock * row);
        block = own.data();
    } else {
        m_Cache.Allocate(measurements * m_NbrOfChannels, rowsPerBlock * row);
        block = m_Cache.staging;
    }
    // Rows go to the channels' runs a tile at a time: the tile stays in the
    // second-level cache while each channel's run is written in order, a
    // stretch of about a kilobyte (with 64 channels) at a time; smaller
    // tiles switch between the channels' runs more often and fill the cache
    // more slowly.
    const size_t tileRows = std::max<size_t>(1, (64u << 10) / std::max<size_t>(row, 1));
    uint32_t done = 0;
    while (done < m_NbrOfMeasurements) {
        size_t rows = std::min<size_t>(rowsPerBlock, m_NbrOfMeasurements - done);
        // Computed in 64 bits, since a record can reach beyond 4 GiB.
        uint64_t at = m_DataOffset + static_cast<uint64_t>(done) * row;
        if (m_File == nullptr || ::fseeko(m_File, static_cast<off_t>(at), SEEK_SET) != 0 ||
            std::fread(block, 1, rows * row, m_File) != rows * row) {
            CORVANE_TRACE('E') << "ChannelIndex : " << position << ", measurement: " << done
                               << " NbrOfMeasurements: " << m_NbrOfMeasurements
                               << " NbrOfChannels:" << m_NbrOfChannels;
            // A half-filled cache is dropped. Cache() has not set m_Cached yet, so a later call
            // starts the read afresh.
            if (column == nullptr)
                m_Cache.Release();
            throw FileReadFailed("Reading datavalue failed");
        }
        if (column != nullptr) {
            const uint8_t* p = block + static_cast<size_t>(position) * m_SampleWidth;
            for (size_t r = 0; r < rows; ++r, p += row)
                column->push_back(BigEndian16(p));
        } else {
            for (size_t t = 0; t < rows; t += tileRows) {
                const size_t n = std::min(tileRows, rows - t);
                const uint8_t* tile = block + t * row;
                // Row done + t in the run of channel 0; the same row of channel c lies c *
                // measurements samples further on.
                int16_t* first = m_Cache.get() + done + t;
                uint32_t c = 0;
#ifdef __SSE2__
                // Wider samples would not match the fixed two-byte step of TransposeEight and take
                // the plain loop below.
                if (m_SampleWidth == 2)
                    for (; c + 8 <= m_NbrOfChannels; c += 8)
                        TransposeEight(tile, row, n, first + c * measurements, measurements, c);
#endif
                // Takes the channels left over from groups of eight, such as 8 and 9 of ten, or
                // all of them when the fast path did not run.
                for (; c < m_NbrOfChannels; ++c) {
                    int16_t* out = first + c * measurements;
                    const uint8_t* p = tile + static_cast<size_t>(c) * m_SampleWidth;
                    for (size_t r = 0; r < n; ++r, p += row)
                        out[r] = BigEndian16(p);
                }
            }
        }
        done += static_cast<uint32_t>(rows);
    }
}

// Loads the record on first use and tells whether it is in memory. A single channel is already
// contiguous in the file, so it is not cached. m_Cached is set only after ReadRows returns, so an
// exception leaves it false.
bool TOrvWaveformFile::Cache(uint32_t position)
{
    const uint64_t bytes = static_cast<uint64_t>(m_NbrOfMeasurements) * m_NbrOfChannels * sizeof(int16_t);
    if (!m_Cached && m_NbrOfChannels > 1 && bytes <= MaxCachedBytes) {
        ReadRows(position, nullptr);
        m_Cached = true;
    }
    return m_Cached;
}

// False means that no cached samples are available, also for a valid channel of a record that is
// not cached; samples is then empty. ReadColumn still delivers such a channel.
bool TOrvWaveformFile::ReadColumnSamples(uint32_t position, std::vector<int16_t>& samples)
{
    samples.clear();
    if (position >= m_NbrOfChannels || m_NbrOfMeasurements == 0 || !Cache(position))
        return false;
    CopyCached(position, samples);
    return true;
}

template <class Value>
void TOrvWaveformFile::CopyCached(uint32_t position, std::vector<Value>& out) const
{
    // One stream of the channel's own samples, which the memory system
    // fetches ahead of the copy.
    const size_t measurements = m_NbrOfMeasurements;
    // Position 3 of a record with 1000 rows covers samples 3000 to 3999. The cache must be loaded
    // before this is called.
    const int16_t* samples = m_Cache.get() + static_cast<size_t>(position) * measurements;
    out.assign(samples, samples + measurements);
}

ValueSerie_t TOrvWaveformFile::ReadColumn(uint32_t position)
{
    ValueSerie_t values;
    if (position >= m_NbrOfChannels || m_NbrOfMeasurements == 0)
        return values;
    Cache(position);
    // Without a cache each call reads the whole sample block from the file and keeps one column.
    if (!m_Cached) {
        ReadRows(position, &values);
        return values;
    }
    CopyCached(position, values);
    return values;
}

// ---------------------------------------------------------------- Wren

TOrvWrenTemporaryWaveformFile::TOrvWrenTemporaryWaveformFile(const std::string& dataFileName)
    : TOrvWaveformFile(dataFileName)
{
    // The order matters: the record description lies behind the parameter entries, whose count
    // ReadParamInfo stores.
    ReadHeader();
    ReadParamInfo();
    ReadRecordDescription();
}

void TOrvWrenTemporaryWaveformFile::ReadHeader()
{
    uint8_t h[28];
    ReadAt(0, h, sizeof h, "Reading header failed");
    m_RecorderType = U16(h);
    m_HeaderBytes[0] = h[2];
    m_HeaderBytes[1] = h[3];
    m_RecorderName = Name24(h + 4);
}

void TOrvWrenTemporaryWaveformFile::ReadParamInfo()
{
    uint8_t p[2];
    ReadAt(28, p, sizeof p, "Reading paraminfo failed");
    m_ParamInfo = p[0];
    m_ParamInfoCount = p[1];
}

void TOrvWrenTemporaryWaveformFile::ReadRecordDescription()
{
    uint8_t d[174];
    // Entries of 10 bytes each follow the first 30 bytes: with three of them the description
    // starts at 60 and the samples at 60 + 174 + 5 = 239.
    const uint64_t at = 30 + 10ull * m_ParamInfoCount;
    ReadAt(at, d, sizeof d, "Reading recorddescription failed");
    ParseRecordDescription(d);
    SetDataOffset(at + 174 + 5);
}

bool TOrvWrenTemporaryWaveformFile::GetChannelSamples(uint32_t channel, std::vector<int16_t>& samples)
{
    return channel < m_NbrOfChannels && ReadColumnSamples(channel, samples);
}

// A channel number outside the record throws here, while GetChannelSamples just returns false for
// it.
ValueSerie_t TOrvWrenTemporaryWaveformFile::GetChannelValues(uint32_t channel)
{
    if (channel >= m_NbrOfChannels)
        throw FileReadFailed("Channel " + std::to_string(channel) + " not in " + m_FileName + " (" +
                             std::to_string(m_NbrOfChannels) + " channels)");
    return ReadColumn(channel);
}

// ---------------------------------------------------------------- Kite

TOrvKiteTemporaryWaveformFile::TOrvKiteTemporaryWaveformFile(const std::string& dataFileName)
    : TOrvWaveformFile(dataFileName)
{
    // ReadChannelLayout must come last: it starts at the position set by SkipConsolidationData and
    // checks the table against the channel count of the record description.
    ReadHeader();
    ReadRecordDescription();
    SkipConsolidationData();
    ReadChannelLayout();
}

void TOrvKiteTemporaryWaveformFile::ReadHeader()
{
    uint8_t h[40];
    ReadAt(0, h, 8, "Reading header failed");
    // Tested after the first 8 bytes, so a file of another kind is reported as InvalidFile before
    // the rest of the header is read.
    if (U16(h) != 1)
        throw InvalidFile("Cannot open file " + m_FileName);
    ReadAt(8, h + 8, 32, "Reading header failed");
    m_RecorderType = U16(h + 12);
    m_HeaderBytes[0] = h[14];
    m_HeaderBytes[1] = h[15];
    m_RecorderName = Name24(h + 16);
}

void TOrvKiteTemporaryWaveformFile::ReadRecordDescription()
{
    uint8_t d[174];
    ReadAt(40, d, sizeof d, "Reading recorddescription failed");
    // The sample offset is not known yet; ReadChannelLayout sets it after walking the tagged area.
    ParseRecordDescription(d);
}

void TOrvKiteTemporaryWaveformFile::SkipConsolidationData()
{
    uint8_t l[4];
    ReadAt(216, l, sizeof l, "Reading consolidationdatalength failed");
    // The length counts from byte 220, behind its own four bytes: a length of 100 puts the tagged
    // area at 320.
    m_Position = 220ull + U32(l);
}

uint16_t TOrvKiteTemporaryWaveformFile::ReadWord(const std::string& text)
{
    uint8_t w[2];
    ReadAt(m_Position, w, sizeof w, text);
    // Moved on only after a successful read, so a failed one leaves the position at the tag.
    m_Position += 2;
    return U16(w);
}

void TOrvKiteTemporaryWaveformFile::ReadChannelLayout()
{
    // The tagged area is walked record by record by the lengths the
    // records give, so that a tag value inside a length or spare field is
    // never taken for a tag.  Outer records up to the end tag: a tag below
    // 1000 has a 16-bit length, one from 1000 a 32-bit length.
    auto tagFailed = [this](uint16_t tag) {
        // The stream flags are those left by the failed read, so they are looked at before
        // anything else touches the file. This helper ends in a throw, and neither loop goes on
        // after calling it.
        bool eof = m_File != nullptr && std::feof(m_File) != 0;
        bool error = m_File != nullptr && std::ferror(m_File) != 0;
        if (error)
            CORVANE_TRACE('E') << "Reading tag " << tag << " failed with unspecified error";
        else if (eof)
            CORVANE_TRACE('E') << "Reading tag " << tag << " failed because endoffile is encountered";
        throw FileReadFailed("Reading tag failed");
    };
    for (;;) {
        uint16_t tag = 0;
        try {
            tag = ReadWord("Reading tag failed");
        } catch (const FileReadFailed&) {
            tagFailed(kTagEnd);
        }
        // The end tag is 2000 itself, so it has to be recognised before the range check below
        // refuses it.
        if (tag == kTagEnd)
            break;
        if (tag >= 2000 || tag == 111 || tag == 115)
            throw FileReadFailed("Reading tag failed");
        uint8_t l[4] = {0, 0, 0, 0};
        ReadAt(m_Position, l, tag < 1000 ? 2 : 4, "Reading tag info failed");
        // Skips the length field and the content: with a length of 12, tag 500 moves on by 14
        // bytes and tag 1500 by 16.
        m_Position += (tag < 1000 ? 2 : 4) + static_cast<uint64_t>(tag < 1000 ? U16(l) : U32(l));
    }
    // The downloaded record's sub-blocks: tag, spare, info (length), spare.
    bool haveTable = false;
    for (;;) {
        uint8_t h[8];
        try {
            ReadAt(m_Position, h, sizeof h, "Reading tag failed");
        } catch (const FileReadFailed&) {
            tagFailed(haveTable ? kTagSamples : kTagChannelTable);
        }
        m_Position += sizeof h;
        const uint16_t tag = U16(h);
        const uint16_t info = U16(h + 4);
        if (tag == kTagChannelTable) {
            uint8_t c[4];
            ReadAt(m_Position, c, sizeof c, "Reading channel count failed");
            m_Position += 4;
            // Only the low 16 bits count the entries.
            const uint32_t count = U32(c) & 0xFFFF;
            std::map<uint16_t, uint16_t> table;
            for (uint32_t i = 0; i < count; ++i) {
                uint8_t e[6];
                ReadAt(m_Position, e, sizeof e, "Reading OrvKiteRecChannel failed");
                m_Position += 6;
                // Maps a channel number to its position in the row; the last two bytes of the
                // entry are not used. When a number occurs twice, the later entry wins.
                table[U16(e)] = U16(e + 2);
            }
            // A position outside the rows names no samples of this record.
            for (auto it = table.begin(); it != table.end();) {
                if (it->second >= m_NbrOfChannels) {
                    CORVANE_TRACE('W') << "Channel " << it->first << " at position " << it->second
                                       << " outside the " << m_NbrOfChannels << " channels of " << m_FileName;
                    it = table.erase(it);
                } else {
                    ++it;
                }
            }
            m_ChannelMap = std::move(table);
            haveTable = true;
            // The entries have already been stepped over one by one, so info must not be added as
            // for other blocks.
            continue;
        }
        // The position now stands right behind this block's 8-byte header, at the first sample.
        if (tag == kTagSamples)
            break;
        m_Position += info;
    }
    // The table has to come before the sample block, because the walk stops there.
    if (!haveTable)
        throw FileReadFailed("Channel table missing in " + m_FileName);
    SetDataOffset(m_Position);
}

bool TOrvKiteTemporaryWaveformFile::GetChannelSamples(uint32_t channel, std::vector<int16_t>& samples)
{
    // The range is checked before narrowing; otherwise channel 65537 would be looked up as channel
    // 1.
    auto it = channel <= 0xFFFF ? m_ChannelMap.find(static_cast<uint16_t>(channel)) : m_ChannelMap.end();
    return it != m_ChannelMap.end() && ReadColumnSamples(it->second, samples);
}

ValueSerie_t TOrvKiteTemporaryWaveformFile::GetChannelValues(uint32_t channel)
{
    auto it = channel <= 0xFFFF ? m_ChannelMap.find(static_cast<uint16_t>(channel)) : m_ChannelMap.end();
    // A channel missing from the table gives an empty series, unlike the Wren reader, which
    // throws.
    if (it == m_ChannelMap.end())
        return ValueSerie_t();
    return ReadColumn(it->second);
}

} // namespace HarlVontar
