// The post-processing of Kite records sampled at 1 kHz or more: the samples
// of the channels whose calculation type is 7, 16 or 17 are advanced by one
// or more rows (by the sampling rate).  The channel list comes from a
// repacked copy of the download that the device-file library can open
// ("sRb_<record>.<sub>"); the rewritten samples go to a temporary of the
// record temporary file, which they then replace whole.  Every failure leaves
// the download as it came, writes an event and fails the request: converted
// unadvanced, the channels would be off by their advance.
#include "src/cpp/records/DfrRecord.h"

#include "src/cpp/base/LittleEndian.h"
#include "src/cpp/base/LogFunctions.h"
#include "src/cpp/base/RecordErrors.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/records/RecordFile.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "OrvCommon/HandOverFile.h"
#include "OrvCommon/OrvcomFile.h"
#include "OrvCommon/StringTable.h"
#include "com/util/Trace.h"
#include "platform/win32/Path.h"
#include "quillset/OrvKite.h"
#include "quillset/RecordTypes.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using recordfile::kKiteRecordType;
using recordfile::kSampleBlock;
using recordfile::kTagDataHeader;
using recordfile::kTagEnd;
using recordfile::kTagIdentity;
using recordfile::WriteU16;
using recordfile::WriteU32;

constexpr uint32_t kShiftFromRate = 1000000; // 1 kHz in mHz
// The sample word of a row that no later row fills: the advance runs past the
// end of the recording.
constexpr uint16_t kShiftedOutSample = 128;
// Rows read or written at once by the advance.
constexpr size_t kBlockBytes = 1 << 20;

std::string Resolve(const std::string& path)
{
    return platform::win32::ResolvePath(path);
}

// Reads up to `count` bytes; the bytes read.
size_t ReadBlock(CFile& f, uint8_t* to, size_t count)
{
    // A single read may return less than asked, so the loop goes on until `count` bytes are in or
    // a read yields nothing. The caller finds a file that ends early by comparing the result with
    // what it asked for.
    size_t done = 0;
    while (done < count) {
        // CFile reads take an int count, so one request is capped at 2^30 bytes.
        const int want = static_cast<int>(std::min<size_t>(count - done, 1u << 30));
        const int got = f.Read(to + done, want, true);
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

} // namespace

// Copies `rows` rows from `in` to `out`, giving each listed word the value it has `advance` + 1
// rows later; the other words pass unchanged. With 5 rows and advance 1, rows 0 to 2 take the
// words of rows 2 to 4, and rows 3 and 4 get the shifted-out sample. Both files must already stand
// at their first sample. Returns the rows written, 0 when there are none.
uint64_t ShiftSampleRows(CFile& in, CFile& out, uint32_t rowSize, uint64_t rows, int advance,
                         const std::vector<uint32_t>& words)
{
    if (rowSize == 0)
        throw EOrv32LogException(3, REC_SHIFT_SAMPLES, ERR_UNEXPECTED);
    // A word is two bytes at offset 2 * w and must end inside the row: a row of 40 bytes allows
    // words 0 to 19. The 64-bit product keeps a huge word number from wrapping past the check.
    for (uint32_t w : words)
        if (2ull * w + 2 > rowSize)
            throw EOrv32LogException(1, REC_REPACK_CHANNELS, ERR_STRUCTURE);
    // The advance is coded one less than the rows it spans, so 0 means one row and 4 means five. A
    // negative advance would also move one row; ShiftKiteChannels keeps -1 away from here.
    const size_t ahead = static_cast<size_t>(advance < 0 ? 0 : advance) + 1;
    // At least one row per block, even when a single row is larger than kBlockBytes.
    const size_t blockRows = std::max<size_t>(1, kBlockBytes / rowSize);
    // The window: a block of rows being finished and the rows ahead of it.
    std::vector<uint8_t> window((blockRows + ahead) * rowSize);
    uint64_t toRead = rows;
    uint64_t written = 0;
    size_t have = 0;
    for (;;) {
        // Rows carried over from the last pass take up part of the window, so just the free rest
        // is filled.
        const size_t room = blockRows + ahead - have;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(room, toRead));
        if (want) {
            const size_t got = ReadBlock(in, window.data() + have * rowSize, want * rowSize);
            if (got != want * rowSize)
                throw EOrv32LogException(1, REC_SHIFT_SAMPLES, ERR_BAD_LENGTH);
            have += want;
            toRead -= want;
        }
        if (have == 0)
            break;
        // Rows whose later row is in the window, or all when nothing follows.
        const size_t finish = toRead == 0 ? have : (have > ahead ? have - ahead : 0);
        // Ascending order matters: row k takes from row k + ahead, which must still hold its own
        // samples at that moment. A word listed twice is simply copied twice with the same result.
        for (size_t k = 0; k < finish; ++k) {
            uint8_t* row = window.data() + k * rowSize;
            if (k + ahead < have) {
                const uint8_t* later = row + ahead * rowSize;
                for (uint32_t w : words) {
                    row[2 * w] = later[2 * w];
                    row[2 * w + 1] = later[2 * w + 1];
                }
            } else {
                for (uint32_t w : words)
                    le::Put16(row + 2 * w, kShiftedOutSample);
            }
        }
        if (finish) {
            out.Write(window.data(), static_cast<int>(finish * rowSize));
            written += finish;
            // The held-back rows move to the front of the window and become the first rows of the
            // next pass. The ranges can overlap, hence memmove.
            std::memmove(window.data(), window.data() + finish * rowSize, (have - finish) * rowSize);
            have -= finish;
        }
        if (toRead == 0 && have == 0)
            break;
    }
    return written;
}

// The advance for a sampling rate in mHz, as ShiftSampleRows takes it, one less than the rows
// moved: 4000000 (4 kHz) gives 1, so two rows. Rates must match exactly; 1 kHz, for one, gives -1,
// which means the samples stay as they are. Do not confuse that with 0, which is a real advance of
// one row.
int TDfrRecord::GetShiftForRate(uint32_t rate)
{
    switch (rate) {
    case 2000000:
    case 2500000:
    case 3000000: return 0;
    case 4000000:
    case 5000000:
    case 6000000: return 1;
    case 10000000:
    case 12000000: return 4;
    default: return -1;
    }
}

bool TDfrRecord::NeedsShift(uint32_t rate) const
{
    return m_KiteOrigin == 5 && rate >= kShiftFromRate;
}

bool TDfrRecord::IsShiftedChannelKind(uint16_t calcType)
{
    return calcType == 7 || calcType == 16 || calcType == 17;
}

// Builds the repacked copy: the blocks before the end tag, the description behind the common
// header wrapped as a data header record, a new end tag, then the bare samples. Returns false,
// with the output not handed over, when a block is absent, the record type differs or an
// EAException is caught.
bool TDfrRecord::RepackKiteRecord(const std::string& tempFile, const std::string& outFile)
{
    TLogEvent ev(kFunctionRecord);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), static_cast<uint8_t>(1u << m_bySubOrv));
    CFile out;
    CFile temp;
    try {
        THandOverFile handOver(outFile);
        OpenFileRetry(out, handOver.Temporary().c_str(), false, ev, nullptr);
        unsigned char id[28];
        if (OpenAndCheckHeader(temp, tempFile.c_str(), recordfile::kKind, recordfile::kKiteSubKind,
                               kTagIdentity, id)) {
            OrvRecordHeader h{};
            temp.Read(&h, sizeof h, false);
            if (SeekTaggedRecord(temp, static_cast<short>(kTagEnd), static_cast<short>(kTagEnd)) == -2) {
                // The seek stops just behind the two-byte end tag; stepping back over it gives the
                // length of the part that is copied unchanged.
                const int end = temp.GetPosition() - 2;
                uint8_t common[32];
                temp.Read(common, sizeof common, false);
                // The 32-byte common header is read for its type at offset 8 and is not copied;
                // the data taken over starts behind it.
                const int after = temp.GetPosition();
                if (le::U32(common + 8) == kKiteRecordType &&
                    SeekIndexedRecord(temp, static_cast<short>(kSampleBlock),
                                      static_cast<short>(kSampleBlock)) == -2) {
                    const int samplesAt = temp.GetPosition();
                    // What lies between the common header and the 8-byte header of the sample
                    // block. With `after` at 500 and the samples at 1708, that is 1200 bytes.
                    const uint32_t length = static_cast<uint32_t>(samplesAt - after - 8);
                    temp.Seek(0, 0);
                    out.CopyFrom(temp, static_cast<unsigned>(end));
                    WriteU16(out, kTagDataHeader);
                    // Tags from 1000 on carry a 32-bit length, so this one is not written with
                    // WriteU16.
                    WriteU32(out, length);
                    temp.Seek(after, 0);
                    // A count of 0 serves below to copy the rest of the file, so an empty
                    // description must skip the copy.
                    if (length)
                        out.CopyFrom(temp, length);
                    WriteU16(out, kTagEnd);
                    temp.Seek(samplesAt, 0);
                    if (out.CopyFrom(temp, 0) != 0) {
                        handOver.Commit(out);
                        temp.Close();
                        return true;
                    }
                    CORVANE_TRACE('W') << "Repack: no sample in " << tempFile;
                }
            }
        }
    } catch (const EAException& e) {
        CORVANE_TRACE('W') << "Repack of " << tempFile << " failed: " << e.GetErrorCode();
    }
    out.Close();
    temp.Close();
    return false;
}

// Checks the header's figures, then advances the whole rows found in `sampleBytes`. The row count
// comes from the bytes present, while the header's sample numbers serve for the check and the
// trace. `repacked` must stand at the first sample, and `shifted` behind the part copied from the
// download.
void TDfrRecord::ShiftRows(CFile& repacked, CFile& shifted, const OrvRecordHeader& h, uint32_t sampleBytes,
                           const std::vector<uint32_t>& words)
{
    // The row size in 32 bits: a 16-bit product would wrap for wide rows.
    const uint32_t rowSize = static_cast<uint32_t>(h.WordsPerRow) * h.BytesPerWord;
    if (rowSize == 0)
        throw EOrv32LogException(3, REC_SHIFT_SAMPLES, ERR_UNEXPECTED);
    // Without a last sample in the header, the sample count stands in: 5000 samples give 4999. If
    // both are zero the result is 0, which the next check refuses.
    const uint32_t last = h.LastSample != 0 ? h.LastSample : (h.Samples ? h.Samples - 1 : 0);
    const uint32_t first = h.FirstSample;
    if (first >= last)
        throw EOrv32LogException(3, REC_SHIFT_SAMPLES, ERR_UNEXPECTED);
    const uint32_t rows = sampleBytes / rowSize;
    // The number of the last row present, for the trace: 50 rows from sample 100 end at 149. It is
    // signed and 64 bits wide so that zero rows from sample 0 give -1.
    const int64_t lastRow = static_cast<int64_t>(rows) + first - 1;
    CORVANE_TRACE('D') << "First Sample: " << first;
    CORVANE_TRACE('D') << "Calculated Last Sample Number: " << lastRow;
    CORVANE_TRACE('D') << "Last Sample from Header: " << last;
    if (sampleBytes % rowSize) {
        // The rewritten file holds whole rows only: say what is left out.
        CORVANE_TRACE('W') << "Shift: " << sampleBytes % rowSize << " bytes of a partial last row dropped";
        TLogEvent ev(kFunctionRecord);
        ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), static_cast<uint8_t>(1u << m_bySubOrv));
        ev.SetText(0, m_szTempFileName);
        ev.SetText(1, std::to_string(sampleBytes % rowSize) + " bytes dropped");
        ev.LogSystemError(33, REC_SHIFT_PARTIAL_ROW, ERR_BAD_LENGTH, OrvCommon::IDS_MSG_STATUS, 0);
    }
    ShiftSampleRows(repacked, shifted, rowSize, rows, GetShiftForRate(h.SamplingRate), words);
}

// Returns 0 when the record was rewritten or needs no advance, else the number of the failure,
// which is also logged. The download's name is touched by the final commit alone, so the steps
// before it can fail without changing the record.
int TDfrRecord::ShiftKiteChannels(const std::string& dataFolder)
{
    CORVANE_TRACE_ENTER_EXIT("TDfrRecord::ShiftKiteChannels");
    if (m_OrvType != ORV_TYPE_KITE || m_KiteOrigin != 5)
        return 0;
    char name[64];
    std::snprintf(name, sizeof name, "sRb_%u.%01u", m_RecordNumber, static_cast<unsigned>(m_bySubOrv));
    // The name is appended without a separator, so `dataFolder` must end with one.
    const std::string repackedName = dataFolder + name;
    TLogEvent ev(kFunctionRecord);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), static_cast<uint8_t>(1u << m_bySubOrv));
    CFile temp;
    CFile shifted;
    CFile repacked;
    bool recordOpen = false;
    int failure = 0;
    try {
        unsigned char id[28];
        if (!OpenAndCheckHeader(temp, m_szTempFileName.c_str(), recordfile::kKind, recordfile::kKiteSubKind,
                                kTagIdentity, id))
            throw EOrv32LogException(1, REC_NO_END_TAG, ERR_BAD_CODE); // the header check logged why
        OrvRecordHeader h{};
        temp.Read(&h, sizeof h, false);
        if (!NeedsShift(h.SamplingRate)) {
            temp.Close();
            return 0;
        }
        if (SeekTaggedRecord(temp, static_cast<short>(kTagEnd), static_cast<short>(kTagEnd)) != -2)
            throw EOrv32LogException(1, REC_NO_END_TAG, ERR_BAD_CODE);
        if (SeekIndexedRecord(temp, static_cast<short>(kSampleBlock), static_cast<short>(kSampleBlock)) != -2)
            throw EOrv32LogException(1, REC_NO_SAMPLE_BLOCK, ERR_BAD_CODE);
        const int samplesAt = temp.GetPosition();
        // Everything from the first sample to the end of the file counts as samples. Position and
        // size are taken here because the file is closed before the repacking.
        const uint32_t sampleBytes = static_cast<uint32_t>(temp.GetSize() - samplesAt);
        // The shifted record replaces the download whole, or not at all.
        THandOverFile handOver(m_szTempFileName);
        OpenFileRetry(shifted, handOver.Temporary().c_str(), false, ev, nullptr);
        temp.Seek(0, 0);
        // The headers and sub-blocks in front of the samples go over byte for byte; the samples
        // are appended later from the repacked copy.
        shifted.CopyFrom(temp, static_cast<unsigned>(samplesAt));
        temp.Close();
        if (!RepackKiteRecord(m_szTempFileName, repackedName))
            throw EOrv32LogException(1, REC_REPACK, ERR_FILE_OPEN);
        if (_OrvKiteOpenRecordFile(Resolve(repackedName).c_str()) != 0)
            throw EOrv32LogException(1, REC_REPACK_OPEN, ERR_FILE_OPEN);
        // Tells the cleanup below that the library still holds the record file, should an
        // exception leave this block early.
        recordOpen = true;
        std::vector<uint32_t> words;
        bool listed = true;
        int32_t count = 0;
        if (_OrvKiteGetRecordNumChannels(&count, 1) != 0)
            listed = false;
        for (int32_t i = 0; listed && i < count; ++i) {
            OrvKiteRecordChannel_t c{};
            if (_OrvKiteGetRecordChannel(i, &c) != static_cast<int>(sizeof c)) {
                listed = false;
                break;
            }
            if (IsShiftedChannelKind(c.usCalcType))
                words.push_back(c.usNumber);
        }
        _OrvKiteCloseRecordFile();
        recordOpen = false;
        // Thrown after the library file is closed, so that an incomplete channel list leaves
        // nothing open.
        if (!listed)
            throw EOrv32LogException(1, REC_REPACK_CHANNELS, ERR_STRUCTURE);
        OpenFileRetry(repacked, repackedName.c_str(), true, ev, nullptr);
        // In the repacked copy the samples follow the end tag directly, without a sub-block
        // header, so this seek leaves the file at the first row.
        if (SeekTaggedRecord(repacked, static_cast<short>(kTagEnd), static_cast<short>(kTagEnd)) != -2)
            throw EOrv32LogException(1, REC_REPACK_END_TAG, ERR_BAD_CODE);
        // With no channel to advance, or a rate that has no advance, the samples are copied
        // unchanged and the record keeps its content.
        if (words.empty() || GetShiftForRate(h.SamplingRate) == -1)
            shifted.CopyFrom(repacked, 0);
        else
            ShiftRows(repacked, shifted, h, sampleBytes, words);
        repacked.Close();
        RemoveFile(repackedName);
        // One rename over the download: nothing of it is removed before the
        // shifted samples are in place.
        try {
            handOver.Commit(shifted);
        } catch (const EOrv32FileException&) {
            throw EOrv32LogException(3, REC_SHIFT_RENAME, ERR_UNEXPECTED);
        }
        char text[96];
        std::snprintf(text, sizeof text, "  Record %u: %zu channel(s) advanced", m_RecordNumber,
                      words.size());
        m_pLinkThread->DisplayMessage(DISPLAY_DEBUG, text);
        return 0;
    } catch (const EOrv32LogException& e) {
        failure = e.GetNumber();
    } catch (...) {
        failure = REC_SHIFT_OTHER;
    }
    // The failure path: closes what may still be open and removes the repacked copy before the
    // event is logged with the failure's number.
    if (recordOpen)
        _OrvKiteCloseRecordFile();
    temp.Close();
    shifted.Close();
    repacked.Close();
    RemoveFile(repackedName);
    ev.SetText(0, m_szTempFileName);
    ev.LogSystemError(32, failure, ERR_EVENT, 0, 0);
    return failure;
}
