/*
 * Fetches a recorder's directory of records and, unless Filters is 0, exports it as text to
 * Orvdir.txt. GetDirectory reads the request, loads the parameters and takes one of two paths. The
 * TC57 path asks the selected sub-recorders in turn, rewrites each raw answer into a directory
 * file with uniform entries and gathers these in m_DirExportList, which is exported once at the
 * end. The Kite path downloads a single file, has the directory library read it and exports the
 * lines in the library's order. Failures in either path are thrown and become a result number in
 * GetDirectory.
 */
#include "src/cpp/records/DfrDirectory.h"

#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/records/GetParams.h"
#include "src/cpp/records/KiteFiles.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/records/LittleEndian.h"
#include "src/cpp/shell/MainWindowServices.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/records/RecordErrors.h"
#include "src/cpp/tc57/Tc57Frames.h"
#include "src/mms/MmsGlue.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "OrvCommon/HandOverFile.h"
#include "OrvCommon/OrvcomFile.h"
#include "com/util/Trace.h"
#include "platform/vcl/DateTime.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Path.h"
#include "quillset/OrvKite.h"
#include "quillset/RecordTypes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>

namespace {

constexpr int kFunctionDirectory = 14;
constexpr int kSetDateLimits = 45047;

// Two extra numbers of this unit for input the recorder's format does not
// allow: a Lark sub-recorder without words per row, a record rate of 0.
constexpr int DIR_ZERO_RATE = 56324;

// The directory file: kind 32, sub-kind 2; the tags of its parts.
const unsigned char kDirFileHeader[4] = {32, 0xFF, 2, 0};
constexpr uint16_t kTagHeader = 100;
constexpr uint16_t kTagEntries = 101;
constexpr uint16_t kHeaderLength = 42;

// The Kite directory file type and the transfer flags of its download.
constexpr uint32_t kKiteDirectoryType = 250200;
constexpr uint32_t kKiteTransferFlags = 18;
// The names the directory library reads the long and the compact directory by.
// The library's names, which a staging folder may hold.
constexpr const char* kKiteLongDirName = platform::win32::kStagedFileNames[0];
constexpr const char* kKiteCompactDirName = platform::win32::kStagedFileNames[1];

using le::Put16;
using le::Put32;
using le::U16;
using le::U32;

int Report(TLinkThread* link, TLogEvent& ev, const EAException& e)
{
    return ReportRequestFailure(link, ev, e, true);
}

// Picks the export fields out of a directory file entry by fixed offsets. ReadLarkEntry and
// ReadWrenEntry both fill that layout, so an offset changed in one of the three must change in
// all.
OrvDirExportEntry ExportEntryOf(const uint8_t (&entry)[DIR_ENTRY_SIZE])
{
    OrvDirExportEntry x{};
    x.RecordNumber = U16(entry + 4);
    x.SamplingRate = U32(entry + 6);
    x.PreTrigger = U32(entry + 10);
    x.Samples = U32(entry + 14);
    x.WordsPerRow = U16(entry + 18);
    x.BytesPerWord = entry[20];
    std::memcpy(x.Time, entry + 22, DFR_TIME_SIZE);
    x.TriggerWeight = U16(entry + 32);
    return x;
}

} // namespace

TDfrDirectory::TDfrDirectory(uint16_t orvNumber, uint32_t orvType, IConnectionMgr* connectionMgr,
                             TLinkThread* linkThread)
    : TDFRObject(orvNumber, orvType, connectionMgr, linkThread)
{}

// The suffix is the zero-based sub-recorder: 2 gives "DIR_HD.2" or "DIR_MEM.2".
std::string TDfrDirectory::MakeDirFileName(uint8_t subOrv, bool hardDisk)
{
    return (hardDisk ? "DIR_HD." : "DIR_MEM.") + std::to_string(subOrv);
}

// Returns 1 when the new time is later, -1 when it is earlier and 0 when all bytes agree.
// Comparing byte by byte is enough because the record runs from the year down to the smallest part
// of the fraction.
int TDfrDirectory::CompareTimes(const uint8_t* newTime, const uint8_t* listedTime)
{
    for (int i = 0; i < DFR_TIME_SIZE; ++i) {
        if (listedTime[i] < newTime[i])
            return 1;
        if (listedTime[i] > newTime[i])
            return -1;
    }
    return 0;
}

// Puts a fallback in place of each date or time byte out of range and returns false if there was
// one. Year bytes 70 to 138 stand for 1970 to 2038. The three fraction bytes are not looked at.
bool TDfrDirectory::CheckTime(uint8_t* t)
{
    bool ok = true;
    auto check = [&ok](uint8_t& v, unsigned lo, unsigned hi, uint8_t fallback) {
        if (v < lo || v > hi) {
            v = fallback;
            ok = false;
        }
    };
    check(t[0], 70, 138, 70);
    check(t[1], 1, 12, 1);
    check(t[2], 1, 31, 1);
    check(t[3], 0, 23, 0);
    check(t[4], 0, 59, 0);
    check(t[5], 0, 59, 0);
    return ok;
}

// Returns the index the entry got, so that a caller can go on behind it. With listed times 9, 7,
// 3, a new 7 scanned from 0 lands at index 1, in front of the listed 7.
size_t TDfrDirectory::InsertExportEntry(const OrvDirExportEntry& entry, size_t from)
{
    if (from > m_DirExportList.size())
        from = m_DirExportList.size();
    // The place is the first listed entry from `from` on that is not later
    // than the new one.  While the list is ordered (newest first) a binary
    // search finds the place the scan would find.
    auto begin = m_DirExportList.begin() + static_cast<std::ptrdiff_t>(from);
    auto later = [&entry](const OrvDirExportEntry& listed) {
        return CompareTimes(entry.Time, listed.Time) < 0;
    };
    auto at = begin;
    // The binary search needs all later entries to stand before all others, which holds only while
    // the list is ordered. Once it is not, the linear scan stops at the first entry that is not
    // later.
    if (m_bListOrdered) {
        at = std::partition_point(begin, m_DirExportList.end(), later);
    } else {
        while (at != m_DirExportList.end() && later(*at))
            ++at;
    }
    // An entry put in front of an earlier one (a scan that started behind
    // the place) leaves the list unordered from then on.
    if (at != m_DirExportList.begin() && CompareTimes(entry.Time, (at - 1)->Time) > 0)
        m_bListOrdered = false;
    // Taken before the insertion, which may move the vector's storage and invalidate the iterator.
    const size_t pos = static_cast<size_t>(at - m_DirExportList.begin());
    m_DirExportList.insert(at, entry);
    return pos;
}

void TDfrDirectory::InsertExportEntries(std::vector<OrvDirExportEntry> entries)
{
    // The merge below needs an ordered list. For an unordered one each entry is scanned in from
    // the front instead.
    if (!m_bListOrdered) {
        for (const OrvDirExportEntry& e : entries)
            InsertExportEntry(e, 0);
        return;
    }
    // A scan from the front puts each entry behind the later ones and in
    // front of those of its own time: the list stays newest first, and of
    // equal times the entry inserted last comes first.  Reversed, then
    // sorted stably, the new entries are in that order among themselves; the
    // merge puts them in front of listed entries of the same time.
    auto newer = [](const OrvDirExportEntry& a, const OrvDirExportEntry& b) {
        // Strictly later, so that equal times count as equivalent and the stable sort and the
        // merge keep their order.
        return CompareTimes(a.Time, b.Time) > 0;
    };
    // Entries A at 5, B at 5 and C at 7 become C, B, A here, and the sort leaves them so: newest
    // first, and B in front of A because it came later.
    std::reverse(entries.begin(), entries.end());
    std::stable_sort(entries.begin(), entries.end(), newer);
    if (m_DirExportList.empty()) {
        m_DirExportList = std::move(entries);
        return;
    }
    std::vector<OrvDirExportEntry> merged;
    merged.reserve(entries.size() + m_DirExportList.size());
    std::merge(entries.begin(), entries.end(), m_DirExportList.begin(), m_DirExportList.end(),
               std::back_inserter(merged), newer);
    m_DirExportList = std::move(merged);
}

// ------------------------------------------------------------ the request

int TDfrDirectory::GetDirectory(TRequestFile& requestFile)
{
    // Problems in the request file are handled in the first block, before the recorder is asked
    // for anything. From then on a failure ends as a nonzero result that is also shown in the
    // summary line.
    CORVANE_TRACE_ENTER_EXIT("TDfrDirectory::GetDirectory");
    TLogEvent ev(kFunctionDirectory);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    int selection = 255;
    bool hasFromDate = false;
    // The preset is yesterday. It is handed on only when hasFromDate becomes true; otherwise the
    // paths below get a null pointer and set no lower limit.
    System::TDateTime fromDate = Sysutils::Date() - 1.0;
    try {
        m_Origin = requestFile.ReadInteger("Origin", 1);
        selection = requestFile.ReadInteger("SubOrvs", 255);
        if (selection == 0)
            throw EOrv32LogException(5, DIR_NO_SUBORVS, ERR_KEY);
        m_Filters = static_cast<uint32_t>(requestFile.ReadInteger("Filters", 7));
        // Without filters there would be no column to export. A pipe start or the event flag lets
        // 0 through, and then the download itself is kept and no text is written.
        if (m_Filters == 0 && g_CorvaneParams.IsNotPipeIPC() && !g_CorvaneParams.GetEventFlag())
            throw EOrv32LogException(5, DIR_NO_FILTERS, ERR_KEY);
        try {
            hasFromDate = requestFile.ReadFromDate(fromDate);
        } catch (const Sysutils::EConvertError& c) {
            throw RequestDateError(DIR_KITE_FROM_DATE, c);
        }
        m_strDataPath = requestFile.ReadDirectory("DataPath");
    } catch (const EOrv32LogException& e) {
        RaiseRequestReadFailure(ev, e, requestFile, requestFile.GetCurrentKey());
    }

    m_pConnectionMgr->ResetProgress(1, 0);
    // The parameters come first because the TC57 path takes the number of sub-recorders from them,
    // and the Lark entries their revision and words per row.
    int result = m_pConnectionMgr->GetParameters(0, 0, nullptr, 0, 0);
    if (result != 0) {
        EOrv32LogException e(6, DIR_PARAMETERS, result);
        // The parameter download recorded why it failed ("... is read-only
        // (OS error 30)"): that text stays under the directory's number.
        const RequestResult_t before = m_pLinkThread->GetTransactionLog().GetRequestResult(-1);
        // The logged text is taken over only if its code equals this result, so that the text of
        // some other failure does not appear under this number.
        if (before.Error && before.ErrorCode == result)
            e.Message = m_pLinkThread->GetTransactionLog().GetRequestErrorText(-1);
        else if (IsRecorderRefusal(result))
            // A recorder of another series refuses the download of this one.
            e.Message += m_pLinkThread->OtherSeriesText();
        // Only the low eight bits choose sub-recorders, as the casts to uint8_t below keep no
        // more.
        m_pLinkThread->LogException(e, true);
    } else if ((selection & 0xFF) != 0) {
        try {
            const System::TDateTime* from = hasFromDate ? &fromDate : nullptr;
            if (m_OrvType == ORV_TYPE_KITE)
                result = GetKiteDirectory(static_cast<uint8_t>(selection), from, requestFile, ev);
            else
                result = GetTC57Directory(static_cast<uint8_t>(selection), from, ev);
        } catch (const EOrv32FileException& e) {
            result = Report(m_pLinkThread, ev, e);
        } catch (const EOrv32LogException& e) {
            result = Report(m_pLinkThread, ev, e);
        } catch (const EAException& e) {
            // The cause goes to the trace only; the report carries the general number for
            // unexpected failures. The same holds for standard exceptions below.
            CORVANE_TRACE('X') << "GetDirectory: " << e.Message;
            result = Report(m_pLinkThread, ev, EOrv32LogException(1, DIR_UNEXPECTED, ERR_UNEXPECTED));
        } catch (const std::exception& e) {
            CORVANE_TRACE('X') << "GetDirectory: " << e.what();
            result = Report(m_pLinkThread, ev, EOrv32LogException(1, DIR_UNEXPECTED, ERR_UNEXPECTED));
        }
    }
    // On success a single blank replaces the progress text the steps left in the summary line.
    char text[64];
    if (result != 0)
        std::snprintf(text, sizeof text, "Get Directory failed - error %u", static_cast<unsigned>(result));
    else
        std::snprintf(text, sizeof text, " ");
    m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, text);
    return result;
}

int TDfrDirectory::GetTC57Directory(uint8_t selection, const System::TDateTime* fromDate, TLogEvent& event)
{
    // Runs one sub-recorder to its end before the next: set the origin, ask for the directory,
    // receive the raw file, convert it. An exception leaves the loop and also skips the export, so
    // an earlier Orvdir.txt stays as it was.
    CORVANE_TRACE_ENTER_EXIT("TDfrDirectory::GetTC57Directory");
    TGetParams& params = m_pConnectionMgr->GetParams();
    const int count = params.GetSubOrvCount();
    m_pLinkThread->GetTransactionLog().SetRequestInfo(2, count, -1);
    int result = 0;
    for (int n = 0; n < count; ++n) {
        // Bit n stands for sub-recorder n, shown to the user as n + 1: a selection of 5 asks
        // "sub-Orv 1" and "sub-Orv 3". Bits at or above the count are never reached.
        if (!(selection & (1u << n)))
            continue;
        char text[64];
        std::snprintf(text, sizeof text, "Get Directory from sub-Orv %u", static_cast<unsigned>(n + 1));
        m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, text);
        int a;
        // A Lark gets the sub-recorder counted from 1, and only if it has several; the answer
        // tested below is that of the reset. The other type gets it counted from 0, with the
        // origin in the first byte.
        if (m_OrvType == ORV_TYPE_LARK) {
            if (count > 1) {
                const uint8_t p[3] = {0, static_cast<uint8_t>(n + 1), 0};
                m_pConnectionMgr->SendInstructionParams(TC_INIT_ORIGIN, p, 3);
            }
            a = m_pConnectionMgr->SendInstruction(TC_SEND_RESET_ACQUIS);
        } else {
            const uint8_t p[3] = {static_cast<uint8_t>(m_Origin & 0xFF), static_cast<uint8_t>(n), 0};
            a = m_pConnectionMgr->SendInstructionParams(TC_INIT_ORIGIN, p, 3);
            // The date limit is sent only for origin 3, after the origin was accepted and if the
            // request names a date. Its answer replaces the first one, so a refused limit also
            // raises DIR_ORIGIN_REFUSED.
            if (a == TC57_ACK && m_Origin == 3 && fromDate) {
                unsigned short y, m, d;
                fromDate->DecodeDate(&y, &m, &d);
                // The year is counted from 1900 and the time of day is zero: 15 March 2024 is sent
                // as 124, 3, 15, 0, 0, 0.
                const uint8_t limits[6] = {static_cast<uint8_t>((y - 1900) & 0xFF),
                                           static_cast<uint8_t>(m),
                                           static_cast<uint8_t>(d),
                                           0,
                                           0,
                                           0};
                a = m_pConnectionMgr->SendInstructionData(kSetDateLimits, 6, limits);
            }
        }
        if (a != TC57_ACK)
            throw EOrv32LogException(4, DIR_ORIGIN_REFUSED, a + TC57_ANSWER_BASE);
        const uint8_t zero[3] = {0, 0, 0};
        a = m_pConnectionMgr->SendInstructionParams(TC_ASK_DIRECTORY, zero, 3);
        if (a != TC57_ACK)
            throw EOrv32LogException(4, DIR_ASK_REFUSED, a + TC57_ANSWER_BASE);
        const std::string rawName = m_strDataPath + "TPDIR." + std::to_string(n);
        TOrvcomFile raw(&m_pLinkThread->GetDiskSpace());
        raw.Open(rawName.c_str(), false, true);
        result = m_pConnectionMgr->ReceiveBlocks(raw);
        // With Filters 0 the raw file is itself the outcome: it is neither converted here nor
        // deleted below.
        if (result == 0 && m_Filters != 0)
            ParseDirFile(raw, static_cast<uint8_t>(n), event);
        raw.Close();
        // Deleted only after it was closed and converted. If ParseDirFile throws, this is not
        // reached and the raw file remains.
        if (result == 0 && m_Filters != 0)
            ::unlink(platform::win32::ResolvePath(rawName).c_str());
        if (result != 0) {
            // A Lark sub-recorder without data does not end the request: the case is logged with
            // the bit of that sub-recorder, and the loop goes on to the next.
            if (m_OrvType == ORV_TYPE_LARK && result == ERR_NO_DATA) {
                TLogEvent ev(kFunctionDirectory);
                ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), static_cast<uint8_t>(1u << n));
                ev.LogSystemError(17, DIR_LARK_NO_DATA, ERR_NO_DATA, 0, 0);
                continue;
            }
            throw EOrv32LogException(4, DIR_TRANSFER, result);
        }
    }
    // One export covers all sub-recorders asked. If none had an entry, an empty file is still
    // written.
    if (m_Filters != 0)
        ExportList(event);
    return result;
}

// ------------------------------------------------------------ raw directories

void TDfrDirectory::ParseDirFile(CFile& raw, uint8_t subOrv, TLogEvent& event)
{
    TOrvcomFile dir(&m_pLinkThread->GetDiskSpace());
    // Origin 3 is kept as DIR_HD and other origins as DIR_MEM, so a directory of one kind does not
    // replace that of the other.
    const std::string name = m_pLinkThread->GetDataDirectory() + MakeDirFileName(subOrv, m_Origin == 3);
    THandOverFile handOver(name);
    try {
        WriteDirFile(raw, dir, handOver, subOrv, event);
    } catch (const EOrv32FileException& e) {
        // A failure of the temporary is one of the directory file.
        throw handOver.Named(e);
    }
}

// Converts the raw answer into the directory file and fills the export list on the way. The number
// of entries is known only at the end, so the header is first written with 0 and then overwritten
// in place. The final name is taken last, after both the entries and the header are complete.
void TDfrDirectory::WriteDirFile(CFile& raw, TOrvcomFile& dir, THandOverFile& handOver, uint8_t subOrv,
                                 TLogEvent& event)
{
    raw.Seek(0, 0);
    // Size of a raw entry, fixed for a Lark and given by the file header for a Wren; k is the
    // number of extensions behind each written entry, 0 or 1.
    int entrySize = 32;
    int k = 0;
    const bool wren = m_OrvType != ORV_TYPE_LARK;
    if (wren)
        entrySize = ReadWrenHeader(raw, k);
    OpenFileRetry(dir, handOver.Temporary().c_str(), false, event, kDirFileHeader);
    // Set after the opening, so that later reports show the final name and not that of the
    // temporary file.
    event.SetText(0, handOver.Name());
    uint8_t head[4];
    Put16(head, kTagHeader);
    Put16(head + 2, kHeaderLength);
    dir.Write(head, 4);
    OrvIdentityRecord id{};
    m_pLinkThread->FillIdentityRecord(id);
    dir.Write(&id, sizeof id);
    // Remembered so that the seek after the loop can return to the header. A part written in front
    // of it must come before this line.
    const int headerAt = dir.GetPosition();
    uint8_t dirHeader[14];
    auto fillHeader = [&](uint32_t count) {
        dirHeader[0] = static_cast<uint8_t>(m_Origin & 0xFF);
        dirHeader[1] = subOrv;
        Put32(dirHeader + 2, count);
        // The announced size includes the extension and must match what the loop writes for each
        // entry, or a reader stepping by it would lose its place.
        Put16(dirHeader + 6, static_cast<uint16_t>(DIR_ENTRY_SIZE + DIR_EXTENSION_SIZE * k));
        dirHeader[8] = static_cast<uint8_t>(k);
        std::memset(dirHeader + 9, 0xFF, 5);
    };
    fillHeader(0);
    dir.Write(dirHeader, sizeof dirHeader);
    Put16(head, kTagEntries);
    dir.Write(head, 2);

    uint32_t count = 0;
    // Every scan from the front (a Lark, or a Wren asked with Origin 3): the
    // entries are collected and put into the list at once; otherwise each
    // scan goes on behind the place of the entry before.
    const bool fromFront = !wren || m_Origin == 3;
    std::vector<OrvDirExportEntry> collected;
    size_t p = 0;
    uint8_t entry[DIR_ENTRY_SIZE];
    uint8_t extension[DIR_EXTENSION_SIZE];
    try {
        for (;;) {
            const bool more =
                wren ? ReadWrenEntry(raw, entrySize, entry, extension) : ReadLarkEntry(raw, subOrv, entry);
            if (!more)
                break;
            if (fromFront)
                collected.push_back(ExportEntryOf(entry));
            else
                p = InsertExportEntry(ExportEntryOf(entry), p) + 1;
            ++count;
            dir.Write(entry, DIR_ENTRY_SIZE);
            if (k == 1)
                dir.Write(extension, DIR_EXTENSION_SIZE);
        }
    } catch (...) {
        // The entries read before the failure still reach the list, as they would if inserted one
        // by one. For the other way of inserting, collected is empty and this does nothing.
        InsertExportEntries(std::move(collected));
        throw;
    }
    InsertExportEntries(std::move(collected));
    fillHeader(count);
    dir.Seek(headerAt, 0);
    dir.Write(dirHeader, sizeof dirHeader);
    handOver.Commit(dir);
}

// Decodes one 32-byte Lark entry into the common layout. Returns false at the end of the file and
// throws for a partial entry, a different recorder or sub-recorder, or values that cannot be used.
bool TDfrDirectory::ReadLarkEntry(CFile& raw, uint8_t subOrv, uint8_t (&entry)[DIR_ENTRY_SIZE])
{
    uint8_t r[32];
    const int got = raw.Read(r, 32, true);
    if (got <= 0)
        return false;
    if (got < 32)
        throw EOrv32LogException(1, DIR_LARK_SHORT, ERR_END_OF_FILE);
    unsigned number = 0;
    bool digits = true;
    for (int i = 2; i <= 4; ++i) {
        if (r[i] < '0' || r[i] > '9')
            digits = false;
        // A character that is no digit may spoil the number, but the flag then refuses the entry
        // whatever the number is.
        number = number * 10 + static_cast<unsigned>(r[i] - '0');
    }
    if (r[1] < 76 || !digits || number != m_wOrvNumber)
        throw EOrv32LogException(1, DIR_LARK_BAD_ENTRY, ERR_STRUCTURE);
    // The first byte counts downwards: 59 is sub-recorder 0, 58 is sub-recorder 1.
    if (59 - r[0] != subOrv)
        throw EOrv32LogException(1, DIR_LARK_SUBORV, ERR_BAD_SUBORV);
    TGetParams& params = m_pConnectionMgr->GetParams();
    std::memset(entry, 0, sizeof entry);
    entry[0] = 0xFF;
    entry[1] = subOrv;
    Put16(entry + 2, params.GetSubOrvRev(subOrv));
    unsigned record = 0;
    // Four decimal digits, of which only the low four bits count, so the characters "0123" give
    // 123.
    for (int i = 6; i <= 9; ++i)
        record = record * 10 + (r[i] & 15u);
    Put16(entry + 4, static_cast<uint16_t>(record));
    // The rate is a three-digit decimal number with a power of ten, kept in thousandths of a
    // hertz. Bytes 0x20 and 0xB1 hold the digits 120 and the exponent 11 - 11 = 0, which gives
    // 120000. With 0xC1 as the second byte the exponent is 1 and the rate 1200000, with 0xA1 it is
    // -1 and the rate 12000.
    uint32_t rate = ((r[13] & 15u) + (r[13] >> 4) * 10u + (r[14] & 15u) * 100u) * 1000u;
    const int e = (r[14] >> 4) - 11;
    // At most one of the two loops runs, depending on the sign of the exponent.
    for (int i = 0; i < e; ++i)
        rate *= 10;
    for (int i = 0; i > e; --i)
        rate /= 10;
    Put32(entry + 6, rate);
    Put32(entry + 10, U16(r + 22));
    const uint8_t words = params.GetSubOrvParam(subOrv);
    // A sub-recorder whose parameters give no words per row has no samples
    // to count: refused instead of divided by.
    if (words == 0)
        throw EOrv32LogException(1, DIR_LARK_NO_WORDS, ERR_STRUCTURE);
    // Computed in 64 bits, as the product can reach 65535 * 255 * 512, about 8.5 thousand million.
    // For example 10 * 2 * 512 = 10240 words at 20 words per row are 512 samples.
    const uint64_t blocks = static_cast<uint64_t>(U16(r + 18)) * (static_cast<uint64_t>(r[20]) * 512u);
    Put32(entry + 14, static_cast<uint32_t>(blocks / words));
    Put16(entry + 18, words);
    entry[20] = 2;
    entry[21] = 0;
    uint8_t* t = entry + 22;
    // Seven bits hold a two-digit year, and values below 70 belong to the next century: 24 becomes
    // 124, which is 2024, while 99 stays 1999.
    unsigned year = r[28] & 0x7Fu;
    if (year < 70)
        year += 100;
    t[0] = static_cast<uint8_t>(year);
    t[1] = r[27] & 15;
    t[2] = r[26] & 31;
    t[3] = r[29] & 31;
    t[4] = r[30] & 63;
    t[5] = r[31] & 63;
    // The fraction is packed into the high bits that the masks above cut off. For 75 hundredths
    // the high half of byte 27 holds 11 and the top three bits of byte 26 hold 4: 0x80 shifted
    // right gives 64, and 64 + 11 = 75. The next byte is put together in the same way from bytes
    // 31, 30 and 29.
    t[6] = static_cast<uint8_t>((r[27] >> 4) + ((r[26] & 0xE0) >> 1));
    t[7] = static_cast<uint8_t>((r[31] >> 6) + ((r[30] & 0xC0) >> 4) + ((r[29] & 0xE0) >> 1));
    t[8] = 0;
    // The fallbacks CheckTime put in are not used here: one bad byte refuses the entry.
    if (!CheckTime(t))
        throw EOrv32LogException(1, DIR_LARK_TIME, ERR_BAD_DATE);
    entry[31] = 0xFF;
    Put16(entry + 32, 0);
    std::memset(entry + 34, 0xFF, 4);
    return true;
}

// Returns the size of the raw entries and sets the number of extensions, both from the form
// letter: 32 bytes without extension for A, 98 and 38 bytes with one for B and C. Leaves the file
// at the first entry.
int TDfrDirectory::ReadWrenHeader(CFile& raw, int& extensions)
{
    uint8_t h[6];
    if (raw.Read(h, 6, true) != 6)
        throw EOrv32LogException(1, DIR_WREN_FORM, ERR_STRUCTURE);
    if (h[1] != 'A' && h[1] != 'B' && h[1] != 'C')
        throw EOrv32LogException(1, DIR_WREN_FORM, ERR_STRUCTURE);
    if (U16(h + 2) != m_wOrvNumber)
        throw BadSerialNumber(1, DIR_WREN_RECORDER, ERR_BAD_SERIAL, U16(h + 2), m_wOrvNumber);
    extensions = h[1] == 'A' ? 0 : 1;
    return h[1] == 'A' ? 32 : h[1] == 'B' ? 98 : 38;
}

bool TDfrDirectory::ReadWrenEntry(CFile& raw, int entrySize, uint8_t (&entry)[DIR_ENTRY_SIZE],
                                  uint8_t (&extension)[DIR_EXTENSION_SIZE])
{
    // Room for the largest form, the 98 bytes of B. The size test below keeps the read inside it.
    uint8_t r[98];
    if (entrySize < 32 || entrySize > static_cast<int>(sizeof r))
        throw EOrv32LogException(1, DIR_WREN_FORM, ERR_STRUCTURE);
    const int got = raw.Read(r, entrySize, true);
    if (got <= 0)
        return false;
    if (got < entrySize)
        throw EOrv32LogException(1, DIR_WREN_SHORT, ERR_END_OF_FILE);
    if (r[1] > 5)
        throw EOrv32LogException(1, DIR_WREN_SUBORV, ERR_BAD_SUBORV);
    // Bytes not set below keep 0xFF: byte 0, byte 31 and those from 34 on, the same ones
    // ReadLarkEntry fills with 0xFF itself.
    std::memset(entry, 0xFF, sizeof entry);
    entry[1] = r[1];
    std::memcpy(entry + 2, r + 2, 2);   // parameter revision
    std::memcpy(entry + 4, r + 4, 2);   // record number
    std::memcpy(entry + 6, r + 6, 12);  // rate, pre-trigger samples, samples
    std::memcpy(entry + 18, r + 18, 4); // words per row, bytes per word, flags
    uint8_t* t = entry + 22;
    std::memcpy(t, r + 22, 6);
    if (entrySize == 32) {
        t[6] = r[28];
        t[7] = r[29];
        t[8] = 0;
    } else {
        // The longer forms give the fraction in units of 1/60000 second, so 600 units are a
        // hundredth and 6 are a tenth of a millisecond. A value of 30005 gives 50, then 5 / 6 = 0,
        // then 501 / 6 = 83, which is 500083 microseconds.
        const unsigned f = U16(r + 28);
        const unsigned rest = f % 600;
        t[6] = static_cast<uint8_t>(f / 600);
        t[7] = static_cast<uint8_t>(rest / 6);
        t[8] = static_cast<uint8_t>(((rest % 6) * 100 + 1) / 6);
    }
    std::memcpy(entry + 32, r + 30, 2); // trigger weight
    // The extension repeats the four bytes at offset 10, also present in the entry, and adds bytes
    // 32 to 37. What form B holds beyond these is not carried over.
    if (entrySize > 32) {
        std::memcpy(extension, r + 10, 4);
        std::memcpy(extension + 4, r + 32, 2);
        extension[6] = r[34];
        extension[7] = r[35];
        std::memcpy(extension + 8, r + 36, 2);
    }
    return true;
}

// ------------------------------------------------------------ text export

std::string TDfrDirectory::FormatExportLine(const OrvDirExportEntry& x, uint32_t filters)
{
    // Only the columns of bits 3 and 5 divide by the rate, so a rate of 0 is refused just when one
    // of them is wanted.
    if ((filters & (8 | 32)) && x.SamplingRate == 0)
        throw EOrv32LogException(1, DIR_ZERO_RATE, ERR_STRUCTURE);
    std::string line;
    char buf[64];
    // Each set bit adds one column, in the order of the bits. The default of 7 gives the record
    // number, the time and the size.
    for (int bit = 0; bit < 8; ++bit) {
        if (!(filters & (1u << bit)))
            continue;
        if (!line.empty())
            line += '\t';
        buf[0] = 0;
        switch (bit) {
        case 0: std::snprintf(buf, sizeof buf, "%5u", x.RecordNumber); break;
        case 1: {
            // Milliseconds come from the first two fraction bytes: 12 and 34 give 120 + 3 = 123.
            // The first byte is not held below 100 when entries are read, so a result above 999 is
            // shown as 0.
            unsigned ms = x.Time[6] * 10u + x.Time[7] / 10u;
            if (ms > 999)
                ms = 0;
            std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%u", 1900u + x.Time[0], x.Time[1],
                          x.Time[2], x.Time[3], x.Time[4], x.Time[5], ms);
            break;
        }
        case 2: {
            // Widened before multiplying, so that long records do not overflow 32 bits. The size
            // is rounded to the nearest kilobyte: 1535 bytes give 1 and 1536 give 2.
            const uint64_t bytes = static_cast<uint64_t>(x.Samples) * x.WordsPerRow * x.BytesPerWord;
            std::snprintf(buf, sizeof buf, "%5u", static_cast<unsigned>((bytes + 512) / 1024));
            break;
        }
        // The rate is in thousandths of a hertz, so the factor 1000 makes this seconds: 2400
        // samples at 1200000 are 2.000.
        case 3: std::snprintf(buf, sizeof buf, "%.3f", x.Samples * 1000.0 / x.SamplingRate); break;
        case 4: std::snprintf(buf, sizeof buf, "%u", x.SamplingRate / 1000u); break;
        case 5: std::snprintf(buf, sizeof buf, "%.3f", x.PreTrigger * 1000.0 / x.SamplingRate); break;
        case 6:
            // A weight of 0 leaves the column empty.
            if (x.TriggerWeight != 0)
                std::snprintf(buf, sizeof buf, "%u", x.TriggerWeight);
            break;
        default: break;
        }
        line += buf;
    }
    return line;
}

void TDfrDirectory::WriteExportLine(std::string& file, const OrvDirExportEntry& entry, uint32_t filters)
{
    file += FormatExportLine(entry, filters) + "\r\n";
}

void TDfrDirectory::CreateExportFile(const std::string& text, TLogEvent& event)
{
    // Written beside its final name, which it takes only when it is whole:
    // a failed export leaves the previous one as it was.
    const std::string name = m_strDataPath + "Orvdir.txt";
    THandOverFile handOver(name);
    TOrvcomFile f(&m_pLinkThread->GetDiskSpace());
    try {
        OpenFileRetry(f, handOver.Temporary().c_str(), false, event, nullptr);
        event.SetText(0, name);
        // An empty list still produces a file, with nothing in it, so an older export does not
        // stay behind as if it were current.
        if (!text.empty())
            f.Write(text.data(), static_cast<int>(text.size()));
        handOver.Commit(f);
    } catch (const EOrv32FileException& e) {
        f.Close();
        event.SetText(0, name);
        // Named by the export file, with the cause the failure named (the
        // folder and the system's error).
        EOrv32FileException named(name.c_str(), e.GetNumber(), e.GetErrorCode(), e.GetOsError());
        named.Message = e.Message;
        throw named;
    }
}

void TDfrDirectory::ExportList(TLogEvent& event)
{
    // The whole text is built before a file is opened. An entry FormatExportLine refuses therefore
    // leaves the previous export untouched.
    std::string text;
    for (const OrvDirExportEntry& x : m_DirExportList)
        WriteExportLine(text, x, m_Filters);
    CreateExportFile(text, event);
}

void TDfrDirectory::ExportKiteDirectory(const std::string& lines, TLogEvent& event)
{
    CreateExportFile(lines, event);
}

// ------------------------------------------------------------ Kite

int TDfrDirectory::GetKiteDirectory(uint8_t selection, const System::TDateTime* fromDate,
                                    TRequestFile& requestFile, TLogEvent& event)
{
    // Downloads into a temporary file, checks it for being cut, lets the library read it and only
    // then gives it its final name. The text export comes last and is built from that same
    // reading.
    CORVANE_TRACE_ENTER_EXIT("TDfrDirectory::GetKiteDirectory");
    System::TDateTime toDate;
    bool hasToDate = false;
    try {
        hasToDate = requestFile.ReadToDate(toDate);
    } catch (const Sysutils::EConvertError& c) {
        throw RequestDateError(DIR_KITE_TO_DATE, c);
    }
    // Bit 2 asks for the compact directory and wins over bits 0 and 1: a selection of 5 sends 4,
    // while 3 sends 3. The default of 255 contains the bit as well.
    const bool second = (selection & 4) != 0;
    MmsFileRequest request;
    int64_t from = 0;
    if (fromDate) {
        // A date before 1970 comes out negative and is refused, since the request field is
        // unsigned.
        from = DateTimeToUnixTime(*fromDate, false);
        if (from < 0)
            throw RequestKeyError(requestFile, 4, DIR_KITE_FROM_DATE, ERR_KEY, "FromDate");
        request.StartValue = static_cast<uint32_t>(from);
    }
    if (hasToDate) {
        const int to = DateTimeToUnixTime(toDate, false);
        // Adds 23 hours and 59 minutes, so that a date without a time takes in its own day.
        // FromDate and ToDate may thus be the same day, while an end before the start is refused
        // below. The sum is 64 bits wide and cannot overflow.
        const int64_t end = to < 0 ? -1 : static_cast<int64_t>(to) + 86340;
        if (end < 0 || end < from || end > 0xFFFFFFFFll)
            throw RequestKeyError(requestFile, 4, DIR_KITE_TO_DATE, ERR_KEY, "ToDate");
        request.ToTime = static_cast<uint32_t>(end);
    }
    request.FileTypeId = kKiteDirectoryType;
    request.DirSelection = second ? 4u : (selection & 3u);
    m_pLinkThread->GetTransactionLog().SetRequestInfo(2, second ? 1 : 0, -1);

    // The first directory becomes "Orvdir"; the second keeps "Orvdir_c"
    // beside it, so that neither overwrites the other. The suite's pipe
    // start and /Event+ keep the download under its own name.  Either
    // replaces its previous file only when it is whole and the directory
    // library reads it.
    std::string kept = second ? "TpDir_c" : "TpDir";
    if (g_CorvaneParams.IsNotPipeIPC() && !g_CorvaneParams.GetEventFlag())
        kept = second ? kKiteCompactDirName : kKiteLongDirName;
    const std::string what =
        second ? "the compact directory Orvdir_c (SubOrvs bit 2)" : "the record directory";
    THandOverFile handOver(m_strDataPath + kept);
    // The transfer writes through this descriptor straight into the temporary file, so handOver
    // must outlive the call.
    request.FileHandle = static_cast<uint32_t>(handOver.Fd());
    m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, "Get DFR directory");
    m_pConnectionMgr->BeginTransfer();
    const int result = m_pConnectionMgr->MmsGetFile(request, kKiteTransferFlags);
    if (result != 0)
        throw EOrv32LogException(4, DIR_KITE_TRANSFER, result);
    event.SetText(0, m_strDataPath + kept);
    // An empty answer means that no part is cut. Otherwise the text describes the sizes and
    // becomes part of the message.
    const std::string cut = kitefiles::CutSizes(handOver.Temporary(), kitefiles::Form::Directory);
    if (!cut.empty()) {
        EOrv32LogException e(4, DIR_KITE_TRANSFER, ERR_BAD_LENGTH);
        e.Message = what + (second ? " is cut: " : " from the recorder is cut: ") + cut;
        throw e;
    }
    // The export is what this request downloaded, never an older directory
    // of that folder.
    const std::string text = ReadKiteDirectory(handOver.Temporary(), second, what);
    // Stands after the reading, which uses the temporary path, and before NoteKiteDirectory, which
    // is given the final one.
    handOver.Commit();
    m_pLinkThread->NoteKiteDirectory(second, m_strDataPath + kept);
    if (m_Filters != 0)
        ExportKiteDirectory(text, event);
    return 0;
}

namespace {

// A directory the library does not read: the text says which and why (the
// library's cause), the event names the file.
[[noreturn]] void UnreadableDirectory(const std::string& what, int number)
{
    // The message is put together from the directory's description and the text of the code, for
    // example "the record directory: " followed by the cause.
    EOrv32LogException e(7, number, ERR_TRACKING);
    e.Message = what + ": " + OrvCommon::GetErrorText(e.GetErrorCode());
    throw e;
}

} // namespace

// Opens the directory through the library and returns its entries as export lines. With Filters 0
// the lines are empty and the caller drops them, but the reading still proves that the library
// accepts the file.
std::string TDfrDirectory::ReadKiteDirectory(const std::string& path, bool compact, const std::string& what)
{
    int32_t count = 0;
    const char* libraryName = compact ? kKiteCompactDirName : kKiteLongDirName;
    // The library is given a folder and expects its own file name there, so the download is staged
    // under that name.
    const kitefiles::TStagedFile stage(m_strDataPath, platform::win32::ResolvePath(path), libraryName,
                                       DIR_KITE_OPEN);
    if (_OrvKiteOpenOrvDir(stage.Folder().c_str(), m_wOrvNumber, static_cast<uint8_t>(compact ? 1 : 0),
                           &count) != 0)
        UnreadableDirectory(what, DIR_KITE_OPEN);
    // Closes the directory on every way out, including the exceptions below. Being declared after
    // the stage it is destroyed first, so the library lets go before the stage is taken down.
    struct Closer {
        ~Closer() { _OrvKiteCloseOrvDir(); }
    } closer;
    std::string text;
    // The library takes no index: each call delivers the next entry, and a return value other than
    // the size of the structure is a failure.
    for (int32_t i = 0; i < count; ++i) {
        OrvKiteDirEntry_t e{};
        if (_OrvKiteGetOrvDirEntry(&e) != ORVKITE_SIZE_DIR_ENTRY)
            UnreadableDirectory(what, DIR_KITE_ENTRY);
        OrvDirExportEntry x{};
        x.RecordNumber = e.ulRecordNumber;
        x.Samples = e.ulSamples;
        x.SamplingRate = e.ulSamplingRate;
        x.PreTrigger = e.ulPreTriggerSamples;
        int32_t t[2];
        std::memcpy(t, &e.Time, sizeof t);
        // Shown in local time. A time ConvertTime refuses ends the whole reading, and the previous
        // directory file stays in place.
        ConvertTime(x.Time, t, true);
        x.BytesPerWord = e.ucBytesPerWord;
        x.WordsPerRow = e.usWordsPerRow;
        x.TriggerWeight = e.usTriggerWeight;
        WriteExportLine(text, x, m_Filters);
    }
    OrvKiteDirInfo_t info{};
    if (_OrvKiteGetOrvDirInfo(&info) != ORVKITE_SIZE_DIR_INFO)
        UnreadableDirectory(what, DIR_KITE_INFO);
    // The note follows the last entry, so a reader of the export sees that the list does not hold
    // everything.
    if (info.ucFlags & 8)
        text += "More entries available\r\n";
    return text;
}

// Each request gets its own object and so starts with an empty export list. The result is not
// passed on, as GetDirectory has already shown it.
void RunDirectoryRequest(TLinkThread& linkThread, TRequestFile& requestFile)
{
    TDfrDirectory d(linkThread.GetOrvNumber(), static_cast<uint32_t>(linkThread.GetOrvType()),
                    &linkThread.GetConnectionMgr(), &linkThread);
    d.GetDirectory(requestFile);
}
