#include "src/cpp/records/DfrRecord.h"

#include "src/cpp/base/LittleEndian.h"
#include "src/cpp/base/LogFunctions.h"
#include "src/cpp/base/RecordErrors.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/params/KiteFiles.h"
#include "src/cpp/params/ParamFetch.h"
#include "src/cpp/ports/ConnectionItf.h"
#include "src/cpp/records/DfrDirectory.h"
#include "src/cpp/records/RecordFile.h"
#include "src/cpp/shell/MainWindow.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "OrvCommon/CleanName.h"
#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "OrvCommon/HandOverFile.h"
#include "OrvCommon/OrvcomFile.h"
#include "com/util/Trace.h"
#include "platform/win32/Path.h"
#include "quillset/OrvKite.h"
#include "quillset/RecordTypes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

// A name written with an ending of the pair (".cfg", ".dat", in any case)
// names the pair without it: "fault.cfg" is "fault.cfg" and "fault.dat".
std::string PairStem(const std::string& name)
{
    const size_t n = name.size();
    if (n > 4 && name[n - 4] == '.' &&
        (::strcasecmp(name.c_str() + n - 3, "cfg") == 0 || ::strcasecmp(name.c_str() + n - 3, "dat") == 0))
        return name.substr(0, n - 4);
    return name;
}

using le::U16;
using le::U32;
using recordfile::kKiteConsolidType;
using recordfile::kKiteHeader;
using recordfile::kKiteRecordType;
using recordfile::kKiteSecondRecordType;
using recordfile::kTagConsolid;
using recordfile::kTagEnd;
using recordfile::kTagIdentity;
using recordfile::kTagIdentityLength;
using recordfile::WriteU16;
using recordfile::WriteU32;

// A file that an earlier record directory request leaves in the data
// folder: when it is not there the failure names it and says what makes it;
// when the data folder itself has gone, it names the folder.
EOrv32LogException MissingDirectoryFile(const std::string& path, EOrv32LogException e)
{
    struct stat st;
    if (::stat(platform::win32::ResolvePath(path).c_str(), &st) == 0)
        return e;
    const std::string gone = OrvCommon::FileErrorText(e.Message, path, ERROR_PATH_NOT_FOUND);
    if (gone != e.Message) {
        e.Message = gone;
        return e;
    }
    const size_t slash = path.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    e.Message = "No " + name + " in the data folder: a record directory request makes it";
    return e;
}

// "Record not in Orv directory" with the record asked for and the records
// the directory holds, runs of numbers shown as ranges ("1-5, 9").
EOrv32LogException NotInDirectory(int number, int code, uint32_t record, const std::string& directory,
                                  std::vector<uint32_t> held)
{
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    std::string list;
    constexpr size_t kMostShown = 400;
    for (size_t i = 0; i < held.size() && list.size() < kMostShown;) {
        size_t j = i;
        while (j + 1 < held.size() && held[j + 1] == held[j] + 1)
            ++j;
        list += (list.empty() ? "" : ", ") + std::to_string(held[i]);
        if (j > i)
            list += (j == i + 1 ? ", " : "-") + std::to_string(held[j]);
        i = j + 1;
        if (i < held.size() && list.size() >= kMostShown)
            list += ", ...";
    }
    EOrv32LogException e(1, number, code);
    e.Message += ": record " + std::to_string(record) + "; " + directory + " holds " +
                 (held.empty() ? std::string("no record") : list);
    return e;
}

} // namespace

TDfrRecord::TDfrRecord(uint16_t orvNumber, uint32_t orvType, IConnectionMgr* connectionMgr,
                       TLinkThread* linkThread)
    : TDFRObject(orvNumber, orvType, connectionMgr, linkThread)
{}

TDfrRecord::~TDfrRecord() = default;

void TDfrRecord::AppendTempName(const char* text)
{
    m_szTempFileName += text;
}

// ------------------------------------------------------------ the request

void TDfrRecord::ReadRequest(TRequestFile& rf)
{
    TLogEvent ev(kFunctionRecord);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    const bool kite = m_OrvType == ORV_TYPE_KITE;
    try {
        const int number = rf.ReadInteger("RecordNum", -1);
        if (number < 0)
            throw EOrv32LogException(5, REC_NO_NUMBER, ERR_KEY);
        m_RecordNumber = static_cast<uint32_t>(number);
        const int sub = rf.ReadInteger("SubOrvNum", -1);
        if (!kite && (sub < 0 || sub > 5))
            throw EOrv32LogException(5, REC_BAD_SUBORV, ERR_KEY);
        m_bySubOrv = static_cast<uint8_t>(sub < 0 ? 0 : sub);
        const int origin = rf.ReadInteger("Origin", 1);
        if (kite) {
            if (origin != 5 && origin != 6)
                throw EOrv32LogException(5, REC_BAD_ORIGIN, ERR_KEY);
            m_KiteOrigin = origin;
        } else {
            m_byOrigin = static_cast<uint8_t>(origin);
        }
        const int groups = rf.ReadInteger("Groups", 0);
        if (groups < 0 || groups > 3)
            throw EOrv32LogException(5, REC_BAD_GROUPS, ERR_KEY);
        m_byGroups = static_cast<uint8_t>(groups);
        m_GroupsSelected = groups == 1 ? rf.ReadInteger("GroupsSelected", -1) : -1;
        const int first = rf.ReadInteger("FirstSample", 0);
        const int last = rf.ReadInteger("LastSample", 0);
        // Sample limits are counts from 0; a last sample of 0 means "to the
        // end", and a first one behind the last is refused.
        if (first < 0 || last < 0 || (last != 0 && first > last))
            throw RequestKeyError(rf, 5, REC_BAD_SAMPLES, ERR_KEY, first < 0 ? "FirstSample" : "LastSample");
        m_FirstSample = static_cast<uint32_t>(first);
        m_LastSample = static_cast<uint32_t>(last);
        const int compression = rf.TIniFile::ReadInteger("ConnectionParam", "Compression", 0);
        if (compression < 0 || compression > 4)
            throw RequestKeyError(rf, 5, REC_BAD_COMPRESSION, ERR_KEY, "Compression", "ConnectionParam");
        m_byCompression = static_cast<uint8_t>(compression);
        m_bUseProtocol = false;
        if (m_OrvType == ORV_TYPE_WREN)
            m_bUseProtocol = rf.TIniFile::ReadInteger("ConnectionParam", "Protocol", 0) > 0;
        ReadLinkKind();
        m_szTempFileName = rf.ReadDirectory("DataPath");
        const int options = rf.ReadInteger("OptionFlags", 0);
        if (options < 0 || options > 3)
            throw EOrv32LogException(5, REC_BAD_OPTION, ERR_KEY);
        m_OptionFlags = static_cast<uint32_t>(options);
        m_strComtradeName.clear();
        const auto refuse = [](const std::string& refusal) {
            if (refusal.empty())
                return;
            EOrv32LogException e(5, REC_BAD_FILE_NAME, ERR_KEY);
            e.Message = refusal;
            throw e;
        };
        if (options == 3) {
            // The export's folders are named after the device and its
            // circuits: none may be taken for a temporary by the sweep.
            const auto folder = OrvCommon::NameUse::FolderName;
            refuse(ReservedNameRefusal("DeviceName", rf.TIniFile::ReadString("Device", "DeviceName", ""),
                                       folder));
            for (unsigned k = 0;; ++k) {
                const std::string circuit =
                    rf.TIniFile::ReadString("Circuit" + std::to_string(k), "CircuitName", "");
                if (circuit.empty())
                    break;
                refuse(ReservedNameRefusal("CircuitName", circuit, folder));
            }
        }
        if (options == 1 || options == 2) {
            std::string name = rf.ReadString("FileName", std::string());
            if (name.empty())
                name = std::to_string(m_RecordNumber);
            name = PairStem(name);
            // A plain file name (no folder, no way out of the data folder)
            // with room for the extension of the pair.
            refuse(FileNameRefusal("FileName", name, std::strlen(".cfg")));
            m_strComtradeName = m_szTempFileName + OrvCommon::EntryName(name, OrvCommon::NameUse::FileName);
            m_byNominalFrequency = static_cast<uint8_t>(rf.ReadNominalFrequency());
        }
    } catch (const EOrv32LogException& e) {
        RaiseRequestReadFailure(ev, e, rf, rf.GetCurrentKey());
    }
}

void TDfrRecord::ReadLinkKind()
{
    if (m_pConnectionMgr->ConnectionParams().AccessType == ACCESS_TCP) {
        m_LinkKind = 4;
        return;
    }
    m_LinkKind = 0;
    if (m_OrvType == ORV_TYPE_WREN) {
        const uint8_t* v = m_pConnectionMgr->GetWrenVersions();
        m_LinkKind = v ? v[4] : 0;
    }
}

uint8_t TDfrRecord::TransferMode(bool wren, uint8_t groups, uint8_t compression)
{
    switch (groups) {
    case 0: return wren && compression == 4 ? 6 : 0;
    case 1: return compression == 4 ? 14 : 8;
    default: return 1;
    }
}

char TDfrRecord::ModeLetter(uint8_t mode)
{
    return mode == 6 || mode == 14 ? 'h' : mode == 8 ? 'g' : mode == 1 ? 'e' : 'a';
}

void TDfrRecord::SetCompressionMode()
{
    const bool wren = m_OrvType == ORV_TYPE_WREN;
    if (m_byGroups == 1 && !wren)
        throw EOrv32LogException(0, REC_LARK_GROUPS, ERR_TRACKING);
    m_byMode = TransferMode(wren, m_byGroups, m_byCompression);
    if (m_LinkKind == 0 || m_byMode == 1)
        m_bUseProtocol = false;
    static const char* const kWords[8] = {"none", "events only", "none",    "none",
                                          "none", "none",        "Huffman", "none"};
    m_pLinkThread->DisplayMessage(DISPLAY_DATA, std::string("  Compression: ") + kWords[m_byMode & 7]);
    m_pLinkThread->DisplayMessage(DISPLAY_DATA, " ");
}

void TDfrRecord::FillRecordHeader(OrvRecordHeader& h, uint32_t samples)
{
    // An entry of no sample, or a Lark's of one row (its first row is no
    // sample), has nothing to download.
    if (samples == 0 || (m_OrvType == ORV_TYPE_LARK && samples == 1)) {
        EOrv32LogException e(2, REC_NO_SAMPLES, ERR_BAD_LENGTH);
        e.Message += ": the directory entry of record " + std::to_string(m_RecordNumber) + " holds no sample";
        throw e;
    }
    std::memset(&h, 0, sizeof h);
    h.Marker21 = 0xFF;
    h.RecordNumber = m_RecordNumber;
    std::snprintf(h.Title, sizeof h.Title, "%s", "New Record");
    h.Selection = 2;
    // The record's last sample: a Lark's first row is no sample, its
    // samples 0 .. samples - 2 lie in rows 1 .. samples - 1.
    const uint32_t end = m_OrvType == ORV_TYPE_LARK && samples > 1 ? samples - 2 : samples - 1;
    h.FirstSample = m_FirstSample;
    h.LastSample = m_LastSample == 0 ? samples - 1 : m_LastSample;
    if (m_LastSample > end) {
        h.LastSample = end;
        TLogEvent ev(kFunctionRecord);
        ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
        ev.LogError(34, REC_LAST_CLAMPED, ERR_TRACKING, 0, 0);
    }
    // A first sample behind the record's end is not a part of it: the key is
    // refused before the download, with the record's last sample (its
    // directory entry tells).  (The header is packed: its fields are copied,
    // never bound to a reference.)
    const uint32_t last = h.LastSample;
    if (h.FirstSample > std::min(last, end)) {
        // Both figures whole: the text stays within a response's error field.
        EOrv32LogException e(5, REC_BAD_SAMPLES, ERR_KEY);
        e.Message = "FirstSample=" + std::to_string(m_FirstSample) + " past the record's end (0 to " +
                    std::to_string(end) + ")";
        throw e;
    }
    if (h.FirstSample == 0 && h.LastSample >= end)
        h.Selection = 3;
    // A Wren is sent the header's window: with its last sample, not 0, when
    // only the first one is asked.
    if (m_FirstSample != 0 || m_LastSample != 0)
        m_LastSample = h.LastSample;
}

void TDfrRecord::FailPreparation(const EAException& e, TLogEvent& ev)
{
    // A window behind the record's end is this request's key, as a key
    // refused before the download: the order goes on.
    const auto* log = dynamic_cast<const EOrv32LogException*>(&e);
    ReportRequestFailure(m_pLinkThread, ev, e, !log || log->GetNumber() != REC_BAD_SAMPLES);
    // The file of the download's name is not touched: only its temporary goes.
    DropDownload();
}

void TDfrRecord::BeginDownload()
{
    DropDownload();
    m_Download = std::make_unique<THandOverFile>(m_szTempFileName);
}

const std::string& TDfrRecord::DownloadFile() const
{
    return m_Download ? m_Download->Temporary() : m_szTempFileName;
}

void TDfrRecord::HandOverDownload()
{
    // The download's own descriptor is closed (and its close checked) when
    // the transfer ends; the hand-over flushes, renames and flushes the folder.
    std::unique_ptr<THandOverFile> download = std::move(m_Download);
    download->Commit();
}

void TDfrRecord::DropDownload()
{
    m_TempFile.Close();
    m_Download.reset();
}

TDfrRecord::TRecordSize TDfrRecord::RecordSize(const OrvRecordHeader& h) const
{
    // The rows sent: a Kite's from the first sample asked to the end; a
    // Lark, which is sent no window, its whole record (its first row no
    // sample) and the conversion cuts the samples asked; a Wren the header's
    // first to last sample, which it is sent, and every row for the
    // events-only modes, whose first sample is not the recorder's.
    TRecordSize s;
    const bool kite = m_OrvType == ORV_TYPE_KITE;
    if (kite)
        s.Rows = m_EntrySamples - h.FirstSample;
    else if (m_OrvType == ORV_TYPE_LARK || m_byGroups > 1)
        s.Rows = m_EntrySamples;
    else
        s.Rows = static_cast<uint64_t>(h.LastSample) - h.FirstSample + 1;
    s.SampleBytes = s.Rows * h.WordsPerRow * h.BytesPerWord;
    // In front of them a Kite's file has its header and sub-blocks (about
    // 40 bytes), a Lark's or Wren's the 5-byte block.
    const uint64_t bytes = s.SampleBytes + (kite ? 40 : 5);
    auto bound = [](uint64_t b) { return b > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(b); };
    // Known for all groups sent as they are; Huffman coding and a choice of
    // groups leave it open, and a Huffman-coded record may take up to twice
    // its rows.
    const bool huffman = m_byMode == 6 || m_byMode == 14;
    s.Shown = kite || m_byGroups == 0 ? bound(bytes) : 0;
    s.Known =
        !kite && m_byGroups == 0 && m_byMode == 0 && bytes <= 0xFFFFFFFFu ? static_cast<uint32_t>(bytes) : 0;
    s.Largest = bound(huffman ? bytes + s.SampleBytes : bytes);
    return s;
}

int TDfrRecord::CreateTempFile()
{
    TLogEvent ev(kFunctionRecord);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), static_cast<uint8_t>(1u << m_bySubOrv));
    const std::string folder = m_szTempFileName;
    try {
        char name[64];
        std::snprintf(name, sizeof name, "tp_%u.%01u", m_RecordNumber, static_cast<unsigned>(m_bySubOrv));
        AppendTempName(name);
        SetCompressionMode();
        const char tail[2] = {ModeLetter(m_byMode), 0};
        AppendTempName(tail);
        BeginDownload();
        m_TempFile.Open(DownloadFile().c_str(), false, true);
        OrvIdentityRecord id{};
        m_pLinkThread->FillIdentityRecord(id);
        m_TempFile.Write(&id, sizeof id);
        uint8_t entry[38];
        ReadDirEntry(entry, ev);
        OrvRecordHeader h{};
        m_EntrySamples = U32(entry + 14);
        FillRecordHeader(h, m_EntrySamples);
        h.SubOrv = m_bySubOrv;
        h.SamplingRate = U32(entry + 6);
        h.PreTrigger = U32(entry + 10);
        h.Samples = m_EntrySamples;
        h.WordsPerRow = U16(entry + 18);
        h.BytesPerWord = entry[20];
        h.Flags = entry[21];
        std::memcpy(h.Time, entry + 22, DFR_TIME_SIZE);
        h.TriggerWeight = U16(entry + 32);
        h.Marker69 = 0x81;
        switch (m_byGroups) {
        case 0:
            h.GroupSelection = -1;
            h.Selection |= 4;
            break;
        case 1:
            h.GroupSelection = m_GroupsSelected;
            h.Selection = 0;
            break;
        case 3:
            h.GroupSelection = 0;
            h.Groups3 = 3;
            m_FirstSample = 0;
            m_LastSample = 0;
            break;
        default: h.GroupSelection = 0; break;
        }
        ev.SetText(0, m_szTempFileName);
        m_TempFile.Write(&h, sizeof h);
        const TRecordSize sizes = RecordSize(h);
        m_pConnectionMgr->SetTransferFile(static_cast<int32_t>(m_RecordNumber), sizes.Shown, m_byCompression);
        m_pConnectionMgr->SetTransferLimit(sizes.Largest);
        m_pConnectionMgr->SetTransferSize(sizes.Known);
        return 0;
    } catch (const EOrv32FileException& e) {
        FailPreparation(m_Download ? m_Download->Named(e) : e, ev);
    } catch (const EOrv32LogException& e) {
        FailPreparation(e, ev);
    }
    return 1;
}

void TDfrRecord::ReadDirEntry(uint8_t (&entry)[38], TLogEvent& ev)
{
    const std::string name =
        m_pLinkThread->GetDataDirectory() + TDfrDirectory::MakeDirFileName(m_bySubOrv, m_byOrigin != 1);
    ev.SetText(0, name);
    CFile dir;
    unsigned char id[28];
    if (!OpenAndCheckHeader(dir, name.c_str(), 32, 2, 100, id)) {
        throw MissingDirectoryFile(name, EOrv32LogException(6, REC_DIR_ENTRY, 22));
    }
    if (U16(id) != m_wOrvNumber)
        throw BadSerialNumber(1, REC_DIR_RECORDER, ERR_BAD_SERIAL, U16(id), m_wOrvNumber);
    uint8_t head[14];
    dir.Read(head, 14, false);
    if (head[1] != m_bySubOrv)
        throw EOrv32LogException(1, REC_DIR_SUBORV, ERR_BAD_SUBORV);
    const uint32_t count = U32(head + 2);
    const uint16_t size = U16(head + 6);
    const uint8_t n = head[8];
    // The entry must hold its 38 bytes and the extensions it announces.
    if (size < 38 + 10u * n)
        throw EOrv32LogException(1, REC_DIR_ENTRY, 22);
    const int paramAt = m_TempFile.GetPosition();
    const uint8_t block[2] = {0, n};
    m_TempFile.Write(block, 2);
    uint8_t tag[2];
    dir.Read(tag, 2, false);
    std::vector<uint8_t> e(size);
    std::vector<uint32_t> held;
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
        dir.Read(e.data(), size, false);
        if (U16(e.data() + 4) == m_RecordNumber) {
            found = true;
            break;
        }
        held.push_back(U16(e.data() + 4));
    }
    dir.Close();
    if (!found) {
        const size_t slash = name.find_last_of("\\/");
        throw NotInDirectory(REC_NOT_IN_DIR, ERR_NOT_IN_DIR, m_RecordNumber, name.substr(slash + 1), held);
    }
    std::memcpy(entry, e.data(), 38);
    ev.SetText(0, m_szTempFileName);
    if (n)
        m_TempFile.Write(e.data() + 38, 10 * n);
    // Origin 3 looks up the parameter file of the record's revision. A Lark
    // keeps only the current parameter file of each sub-recorder (index 0):
    // it has no files of older revisions to look up.
    if (m_byOrigin == 3 && m_OrvType != ORV_TYPE_LARK) {
        uint8_t index = 0;
        const int r = m_pConnectionMgr->GetParameters(2, m_bySubOrv, &index, U16(entry + 2), 0);
        if (r == PARAM_RESULT_NO_FILE)
            throw MissingDirectoryFile(m_pConnectionMgr->GetParamFileName(m_bySubOrv),
                                       EOrv32LogException(4, REC_PARAMETERS, r));
        if (r != 0)
            throw EOrv32LogException(4, REC_PARAMETERS, r);
        const int end = m_TempFile.GetPosition();
        m_TempFile.Seek(paramAt, 0);
        m_TempFile.Write(&index, 1);
        m_TempFile.Seek(end, 0);
    }
}

bool TDfrRecord::DownloadAskedBefore(const TRequestFile& rf) const
{
    const bool kite = m_OrvType == ORV_TYPE_KITE;
    const std::string download = platform::win32::ResolvePath(m_szTempFileName);
    const std::string folder = download.substr(0, download.find_last_of('/') + 1);
    for (int k = 1; k < rf.GetRequestNumber(); ++k) {
        const std::string section = "Request" + std::to_string(k);
        if (rf.TIniFile::ReadInteger(section, "RequestType", -1) != 2 ||
            rf.TIniFile::ReadInteger(section, "RecordNum", -1) != static_cast<int>(m_RecordNumber) ||
            rf.TIniFile::ReadInteger(section, "OptionFlags", 0) != 0)
            continue;
        // A Kite's download is named by the record and the sub-recorder of
        // its directory entry; a Lark's or Wren's by the sub-recorder asked
        // and the transfer mode.
        if (!kite) {
            const int groups = rf.TIniFile::ReadInteger(section, "Groups", 0);
            if (rf.TIniFile::ReadInteger(section, "SubOrvNum", -1) != m_bySubOrv || groups < 0 ||
                groups > 3 ||
                ModeLetter(TransferMode(m_OrvType == ORV_TYPE_WREN, static_cast<uint8_t>(groups),
                                        m_byCompression)) != ModeLetter(m_byMode))
                continue;
        }
        std::string data = rf.TIniFile::ReadString(section, "DataPath", "");
        if (data.empty())
            data = rf.GetDataDirectory();
        if (data.empty())
            continue;
        if (data.back() != '/' && data.back() != '\\')
            data += '/';
        std::error_code ec;
        if (std::filesystem::equivalent(platform::win32::ResolvePath(data), folder, ec))
            return true;
    }
    return false;
}

// ------------------------------------------------------------ Kite

void TDfrRecord::ReadKiteDirEntry(OrvKiteDirEntry_t& entry, uint8_t& index, TLogEvent& ev)
{
    const bool compact = m_KiteOrigin == 6;
    const char* libraryName = compact ? "Orvdir_c" : "Orvdir";
    // The directory that this order downloaded, whatever name it is kept
    // under; else the one an earlier order left in the data folder.
    std::string path = m_pLinkThread->GetKiteDirectoryOfOrder(compact);
    if (path.empty())
        path = m_pLinkThread->GetDataDirectory() + libraryName;
    ev.SetText(0, path);
    const std::string resolved = platform::win32::ResolvePath(path);
    const size_t slash = resolved.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : resolved.substr(0, slash);
    std::unique_ptr<kitefiles::TStagedFile> stage;
    struct stat st;
    if (resolved.substr(slash + 1) != libraryName && ::stat(resolved.c_str(), &st) == 0) {
        stage = std::make_unique<kitefiles::TStagedFile>(m_pLinkThread->GetDataDirectory(), resolved,
                                                         libraryName, REC_KITE_DIR_OPEN);
        folder = stage->Folder();
    }
    int32_t count = 0;
    if (_OrvKiteOpenOrvDir(folder.c_str(), m_wOrvNumber, static_cast<uint8_t>(compact ? 1 : 0), &count) !=
        0) {
        EOrv32LogException e =
            MissingDirectoryFile(path, EOrv32LogException(7, REC_KITE_DIR_OPEN, ERR_TRACKING));
        // The order made the other directory: the text says which one and
        // the Origin that reads it.
        if (e.Message.compare(0, 3, "No ") == 0 && m_pLinkThread->GetKiteDirectoryOfOrder(compact).empty() &&
            !m_pLinkThread->GetKiteDirectoryOfOrder(!compact).empty())
            e.Message = std::string("No ") + libraryName + " in the data folder: this order made " +
                        (compact ? "Orvdir, which Origin=5 reads" : "Orvdir_c, which Origin=6 reads");
        throw e;
    }
    std::vector<uint32_t> held;
    bool found = false;
    for (int32_t i = 0; i < count; ++i) {
        if (_OrvKiteGetOrvDirEntry(&entry) != ORVKITE_SIZE_DIR_ENTRY) {
            _OrvKiteCloseOrvDir();
            throw EOrv32LogException(7, REC_KITE_DIR_ENTRY, ERR_TRACKING);
        }
        if (entry.ulRecordNumber == m_RecordNumber) {
            found = true;
            break;
        }
        held.push_back(entry.ulRecordNumber);
    }
    _OrvKiteCloseOrvDir();
    if (!found)
        throw NotInDirectory(REC_KITE_NOT_IN_DIR, ERR_NOT_IN_DIR, m_RecordNumber, libraryName, held);
    m_bySubOrv = entry.ucSubUnit;
    if (m_bySubOrv > 5)
        throw EOrv32LogException(2, REC_KITE_SUBUNIT, ERR_BAD_SUBORV);
    index = 0;
    const int r =
        m_pConnectionMgr->GetParameters(2, m_bySubOrv, &index, entry.usWord30[0], entry.usWord30[1]);
    if (r != 0) {
        EOrv32LogException e(4, REC_KITE_PARAMETERS, r);
        const std::string& text = m_pConnectionMgr->GetParams().GetLastFailureText();
        if (!text.empty())
            e.Message = text;
        throw e;
    }
}

int TDfrRecord::CreateKiteTempFile()
{
    TLogEvent ev(kFunctionRecord);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    try {
        OrvKiteDirEntry_t entry{};
        uint8_t index = 0;
        ReadKiteDirEntry(entry, index, ev);
        char name[64];
        std::snprintf(name, sizeof name, "tp_%u.%01u", m_RecordNumber, static_cast<unsigned>(m_bySubOrv));
        AppendTempName(name);
        BeginDownload();
        OpenFileRetry(m_TempFile, DownloadFile().c_str(), false, ev, kKiteHeader);
        WriteU16(m_TempFile, kTagIdentity);
        WriteU16(m_TempFile, kTagIdentityLength);
        OrvIdentityRecord id{};
        m_pLinkThread->FillIdentityRecord(id);
        m_TempFile.Write(&id, sizeof id);
        OrvRecordHeader h{};
        m_EntrySamples = entry.ulSamples;
        FillRecordHeader(h, m_EntrySamples);
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&entry);
        h.SubOrv = m_bySubOrv;
        h.KiteRevision = U16(raw + 30);
        h.KiteWord32 = U16(raw + 32);
        h.SamplingRate = entry.ulSamplingRate;
        h.PreTrigger = entry.ulPreTriggerSamples;
        h.Samples = entry.ulSamples;
        h.WordsPerRow = entry.usWordsPerRow;
        h.BytesPerWord = entry.ucBytesPerWord;
        h.Flags = static_cast<uint8_t>(raw[19] | raw[62]);
        int32_t t[2];
        std::memcpy(t, raw + 20, sizeof t);
        ConvertTime(h.Time, t, m_OptionFlags == 1 || m_OptionFlags == 2);
        h.TriggerWeight = U16(raw + 38);
        h.KiteWord40 = U16(raw + 40);
        h.KiteWord50 = U16(raw + 50);
        h.KiteWord60 = U16(raw + 60);
        h.GroupSelection = -1;
        h.Selection |= 4;
        char consolid[64];
        if (index != 0)
            std::snprintf(consolid, sizeof consolid, "RecConsolid%01u%c.bin", m_bySubOrv + 1u, 64 + index);
        else
            std::snprintf(consolid, sizeof consolid, "RecConsolid%01u.bin", m_bySubOrv + 1u);
        m_strConsolidFilename = m_pLinkThread->GetDataDirectory() + consolid;
        if (raw[19] & 8) {
            try {
                if (_OrvKiteOpenRecConsolidFile(
                        platform::win32::ResolvePath(m_strConsolidFilename).c_str()) != 0)
                    throw EOrv32LogException(7, REC_CONSOLID_OPEN, ERR_TRACKING);
                struct Closer {
                    ~Closer() { _OrvKiteCloseRecConsolidFile(); }
                } closer;
                if (_OrvKiteGetRecConsolidChannelName(U32(raw + 52), h.TriggeredChannel, 32) <= 0)
                    throw EOrv32LogException(7, REC_CONSOLID_NAME, ERR_TRACKING);
                if (U16(raw + 40) != 0 &&
                    _OrvKiteGetRecConsolidChannelName(U32(raw + 42), h.SecondChannel, 32) <= 0)
                    throw EOrv32LogException(7, REC_CONSOLID_NAME2, ERR_TRACKING);
            } catch (EOrv32LogException& warning) {
                TLogEvent w(kFunctionRecord);
                w.SetText(0, m_strConsolidFilename);
                w.LogException(warning, 0, 33);
            }
        }
        ev.SetText(0, m_szTempFileName);
        m_TempFile.Write(&h, sizeof h);
        CFile c;
        unsigned char head32[32];
        if (!OpenAndCheckHeader32(c, m_strConsolidFilename.c_str(),
                                  static_cast<int>(kKiteConsolidType + m_bySubOrv), 1, head32))
            throw MissingDirectoryFile(m_strConsolidFilename,
                                       EOrv32LogException(6, REC_CONSOLID_OPEN, ERR_TRACKING));
        if (U16(head32 + 20) != U16(raw + 30))
            throw EOrv32LogException(1, REC_CONSOLID_REVISION, ERR_PARAM_VERSION);
        const int size = c.GetSize();
        WriteU16(m_TempFile, kTagConsolid);
        WriteU32(m_TempFile, static_cast<uint32_t>(size));
        m_TempFile.Write(head32, 32);
        m_TempFile.CopyFrom(c, 0);
        c.Close();
        WriteU16(m_TempFile, kTagEnd);
        const TRecordSize sizes = RecordSize(h);
        m_KiteSampleBytes = sizes.SampleBytes;
        m_pConnectionMgr->SetTransferFile(static_cast<int32_t>(m_RecordNumber), sizes.Shown, 0);
        return 0;
    } catch (const EOrv32FileException& e) {
        FailPreparation(m_Download ? m_Download->Named(e) : e, ev);
    } catch (const EOrv32LogException& e) {
        FailPreparation(e, ev);
    }
    return 1;
}

// ------------------------------------------------------------ the download

int TDfrRecord::ReceiveRecord(uint32_t& bytes)
{
    bytes = 0;
    struct Closer {
        CFile& f;
        ~Closer() { f.Close(); }
    } closer{m_TempFile};
    char text[64];
    std::snprintf(text, sizeof text, "Get fault %u Mode=%u", m_RecordNumber, static_cast<unsigned>(m_byMode));
    m_pLinkThread->DisplayMessage(DISPLAY_DEBUG, text);
    TRecordRequest request;
    request.SubOrvNum = m_bySubOrv;
    request.Origin = m_byOrigin;
    request.Groups = m_byGroups;
    request.GroupsSelected = static_cast<uint32_t>(m_GroupsSelected);
    request.FirstSample = m_FirstSample;
    request.LastSample = m_LastSample;
    const int r = m_pConnectionMgr->RequestRecord(request);
    if (r != 0)
        throw EOrv32LogException(4, REC_REQUEST, r);
    const uint8_t p[3] = {static_cast<uint8_t>(m_RecordNumber & 0xFF),
                          static_cast<uint8_t>(m_RecordNumber >> 8),
                          static_cast<uint8_t>(m_byMode | (m_bUseProtocol ? 0x80 : 0))};
    const int a = m_pConnectionMgr->SendInstructionParams(TC_ASK_AQUIS, p, 3);
    if (a != TC57_ACK)
        throw EOrv32LogException(4, REC_ASK_REFUSED, a + TC57_ANSWER_BASE);
    const int received = m_pConnectionMgr->ReceiveFile(m_TempFile, bytes, m_bUseProtocol);
    // A download whose file does not close cleanly is not whole.
    if (!m_TempFile.Close() && received == 0)
        return ERR_WRITE;
    return received;
}

int TDfrRecord::ReceiveKiteRecord(uint32_t& bytes)
{
    bytes = 0;
    struct Closer {
        CFile& f;
        ~Closer() { f.Close(); }
    } closer{m_TempFile};
    MmsFileRequest request;
    request.FileTypeId = m_KiteOrigin == 6 ? kKiteSecondRecordType : kKiteRecordType;
    request.FileNumber = m_RecordNumber;
    request.StartValue = m_FirstSample;
    m_TempFile.Seek(0, 2);
    const int before = m_TempFile.GetSize();
    // The file service writes through a descriptor of its own at the end of
    // the file.
    const int fd =
        ::open(platform::win32::ResolvePath(DownloadFile()).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        const int osError = errno;
        EOrv32FileException e(m_szTempFileName.c_str(), ORV_FILE_OPEN, 3, osError);
        e.Message = OrvCommon::FolderErrorText(e.Message, m_szTempFileName, osError);
        throw e;
    }
    request.FileHandle = static_cast<uint32_t>(fd);
    int result = m_pConnectionMgr->MmsGetFile(request, 4);
    if (::close(fd) != 0 && result == 0)
        result = ERR_WRITE;
    const int after = m_TempFile.GetSize();
    bytes = after > before ? static_cast<uint32_t>(after - before) : 0;
    if (!m_TempFile.Close() && result == 0)
        result = ERR_WRITE;
    if (result == 0 && bytes != 0)
        result = CheckKiteSamples(static_cast<uint32_t>(before));
    return result;
}

int TDfrRecord::CheckKiteSamples(uint32_t downloadAt)
{
    // The recorder's file must hold the rows its directory entry gives from
    // the first sample asked: a shorter or a longer one is not the record.
    CFile f;
    try {
        if (!f.Open(DownloadFile().c_str(), true, false))
            return 0;
        uint8_t common[32];
        f.Seek(static_cast<int>(downloadAt), 0);
        if (f.Read(common, sizeof common, true) != static_cast<int>(sizeof common) ||
            SeekIndexedRecord(f, static_cast<short>(recordfile::kSampleBlock),
                              static_cast<short>(recordfile::kSampleBlock)) != -2)
            return 0; // no sample block: the conversion tells
        const uint64_t have = static_cast<uint64_t>(f.GetSize() - f.GetPosition());
        if (have == m_KiteSampleBytes)
            return 0;
        char text[128];
        std::snprintf(text, sizeof text, "  Record %s than its directory entry: %llu of %llu sample bytes",
                      have < m_KiteSampleBytes ? "shorter" : "longer", static_cast<unsigned long long>(have),
                      static_cast<unsigned long long>(m_KiteSampleBytes));
        m_pLinkThread->DisplayMessage(DISPLAY_COMMANDS, text);
        return ERR_BAD_LENGTH;
    } catch (const EAException&) {
        return 0; // the conversion reads it and tells
    }
}

int TDfrRecord::GetRecord(TRequestFile& requestFile)
{
    CORVANE_TRACE_ENTER_EXIT("TDfrRecord::GetRecord");
    TLogEvent ev(kFunctionRecord);
    m_szTempFileName.clear();
    ReadRequest(requestFile);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), static_cast<uint8_t>(1u << m_bySubOrv));
    const bool kite = m_OrvType == ORV_TYPE_KITE;
    if ((kite ? CreateKiteTempFile() : CreateTempFile()) != 0)
        return 1;
    m_bDownloadAsked = m_OptionFlags != 0 && DownloadAskedBefore(requestFile);
    // A download that is not handed over leaves no file behind, however the
    // request ends.
    struct Dropper {
        TDfrRecord& record;
        ~Dropper() { record.DropDownload(); }
    } dropper{*this};
    int status = 0;
    int code = 0;
    uint32_t bytes = 0;
    int converted = 0;
    bool keepDownload = false;
    bool handedOver = false;
    try {
        char text[80];
        std::snprintf(text, sizeof text, "Get record %u from sub-Orv %u", m_RecordNumber, m_bySubOrv + 1u);
        m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, text);
        int result = kite ? ReceiveKiteRecord(bytes) : ReceiveRecord(bytes);
        // A download that brought no byte holds no record.
        if (result == 0 && bytes == 0)
            result = ERR_BAD_LENGTH;
        // Only a whole download replaces the file of its name; what follows
        // reads the file handed over.
        if (result == 0) {
            try {
                HandOverDownload();
                handedOver = true;
            } catch (const EOrv32FileException& e) {
                // The previous file stays; the failure names it with its cause.
                code = e.GetErrorCode();
                status = -1;
                ev.LogFileException(e, 0, 34);
                m_pLinkThread->LogException(e, false);
            }
        } else {
            DropDownload();
        }
        // A whole Groups 1 download stays as it came (nothing follows it);
        // a failed one fails the request below.
        if (!kite && m_byGroups == 1 && handedOver)
            return 0;
        // Only a whole download is post-processed and converted: a failed
        // or cut transfer is never handed over, its partial bytes would
        // convert into wrong samples.
        if (handedOver) {
            if (kite && m_KiteOrigin == 5) {
                // Unadvanced, the channels would be off by their advance:
                // the request fails and the download stays.
                if (const int failure = ShiftKiteChannels(requestFile.ReadDirectory("DataPath"))) {
                    keepDownload = true;
                    throw EOrv32LogException(1, failure, ERR_CONVERSION);
                }
            }
            if (m_OptionFlags == 3) {
                ExportToPqdif(requestFile, ev);
            } else if (m_OptionFlags == 1 || m_OptionFlags == 2) {
                converted = ConvertToComtrade();
            }
        }
        if (result != 0) {
            EOrv32LogException e(4, REC_TRANSFER, result);
            const std::string fault = m_pConnectionMgr->GetTransferFault();
            if (!fault.empty())
                e.Message += ": " + fault;
            throw e;
        }
    } catch (const EOrv32LogException& e) {
        code = e.GetErrorCode();
        status = code == ERR_DISCONNECTED || code == ERR_ABORTED || code == ERR_TIMEOUT ? 1 : -1;
        if (code != ERR_ABORTED) {
            EOrv32LogException logged(e);
            ev.LogException(logged, 0, LOG_LEVEL_DEFAULT);
        }
        m_pLinkThread->LogException(e, status == 1);
    }
    if (handedOver && m_byMode == 1 && status != 0 && !keepDownload && !m_bDownloadAsked)
        RemoveFile(m_szTempFileName);
    if (bytes != 0 && converted != 1) {
        WPARAM w = m_byMode;
        if (status != 0)
            w += 256 * (code == ERR_ABORTED ? 3 : 1);
        if (foMain)
            PostMessage(foMain->Handle(), WM_CORVANE_RECORD_PROGRESS, w, static_cast<LPARAM>(m_RecordNumber));
    }
    if (status != 0) {
        char text[128];
        if (code == ERR_ABORTED)
            std::snprintf(text, sizeof text, "  Get record %u aborted (%u bytes received)", m_RecordNumber,
                          bytes);
        else
            std::snprintf(text, sizeof text, "  Get record %u failed: error %u (%u bytes received)",
                          m_RecordNumber, static_cast<unsigned>(code), bytes);
        m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, text);
    }
    return status;
}

void RunRecordRequest(TLinkThread& linkThread, TRequestFile& requestFile)
{
    // One record object per link thread, kept until the thread ends.
    static thread_local std::unique_ptr<TDfrRecord> record;
    static thread_local TLinkThread* owner = nullptr;
    if (!record || owner != &linkThread) {
        record = std::make_unique<TDfrRecord>(linkThread.GetOrvNumber(),
                                              static_cast<uint32_t>(linkThread.GetOrvType()),
                                              &linkThread.GetConnectionMgr(), &linkThread);
        owner = &linkThread;
    }
    record->GetRecord(requestFile);
}
