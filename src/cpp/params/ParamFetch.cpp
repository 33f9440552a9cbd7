/*
 * Brings a recorder's parameter files into the data folder and leaves out downloads whose local
 * version is known to match. RunGetParameters gets the cached TGetParams from EnsureParamCache and
 * picks the method by request kind and recorder type. Lark and Wren files are asked for by
 * instructions and arrive through ReceiveBlocks; Kite files arrive through MmsGetFile, guided by
 * the session information that GetSystemInfo downloads. A file is received under a temporary name
 * and replaces its target only once the transfer has succeeded. The version tables, the unit mask
 * and the file slots of TGetParams carry what one call learned to the next.
 */
#include "src/cpp/params/ParamFetch.h"

#include "src/cpp/base/LittleEndian.h"
#include "src/cpp/base/RecordErrors.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/params/KiteFiles.h"
#include "src/cpp/ports/ConnectionItf.h"
#include "src/cpp/ports/LinkText.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "OrvCommon/HandOverFile.h"
#include "OrvCommon/OrvcomFile.h"
#include "com/util/Assert.h"
#include "com/util/Trace.h"
#include "platform/win32/Errors.h"
#include "platform/win32/HandOver.h"
#include "platform/win32/Path.h"
#include "quillset/OrvKite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

// Writes the failure to the event log by its type, passes it to the link thread and returns its
// code, so a catch block can end with one return statement. An exception of neither type skips the
// event log but still reaches the link thread. The log call works on its own copy, so the link
// thread gets e as it was thrown.
int ReportRequestFailure(TLinkThread* link, TLogEvent& ev, const EAException& e, bool abortTransaction)
{
    if (auto f = dynamic_cast<const EOrv32FileException*>(&e))
        ev.LogFileException(*f, 0, 34);
    else if (auto l = dynamic_cast<const EOrv32LogException*>(&e)) {
        EOrv32LogException copy(*l);
        ev.LogException(copy, 0, LOG_LEVEL_DEFAULT);
    }
    link->LogException(e, abortTransaction);
    return e.GetErrorCode();
}

namespace {

// Event-log functions of the downloads.
constexpr int kFunctionSessionInfo = 13;
constexpr int kFunctionSystemParams = 15;
constexpr int kFunctionSubOrvParams = 16;
constexpr int kFunctionPqCards = 50;

// Tags and file codes of the parameter files.
constexpr uint16_t kTagSystem = 60;
constexpr uint16_t kTagWren = 70;
constexpr uint16_t kTagLark = 71;
constexpr uint8_t kCodeSystem = 21;
constexpr uint8_t kCodeWren = 22;
constexpr uint8_t kCodeLark = 23;

constexpr int kSystemBlock = 332;
constexpr int kWrenBlock = 46;
constexpr int kLarkBlock = 64;
constexpr int kPqCardHead = 88;
// The answer of "Ask File versions:".
constexpr uint16_t kFileVersionsMax = 52;
constexpr uint16_t kFileVersionsUsed = 36;

// The Kite file kinds.
constexpr uint8_t kKindSessionInfo = 22;
constexpr uint8_t kKindChannels = 2;
constexpr uint8_t kKindConsolidated = 16;
constexpr uint8_t kKiteParamKinds[] = {2, 10, 11, 12, 13, 14, 15};
constexpr uint8_t kKitePqKinds[] = {0, 2, 4, 7, 1, 3};

// A folder of that name counts as absent, and so does a path that stat refuses for whatever
// reason.
bool ParamFileExists(const std::string& name)
{
    struct stat st;
    return ::stat(platform::win32::ResolvePath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

using le::U16;

// osError: the Win32 error of the failed step; the text names the folder
// that went missing or refuses the file, and the system's error.
[[noreturn]] void FileFail(const std::string& name, int number, int code, int osError = 0)
{
    EOrv32FileException e(name.c_str(), number, code, osError);
    e.Message = OrvCommon::FileErrorText(e.Message, platform::win32::ResolvePath(name),
                                         static_cast<unsigned long>(osError));
    throw e;
}

// The four descriptor bytes of a parameter file.
struct Descriptor {
    unsigned char b[4];
};

// A parameter file being written: a temporary file of the destination's
// folder, under the link's disk quota; it replaces the destination whole
// when placed, else it is removed.
class TempParamFile {
public:
    TempParamFile(TDiskSpace* quota, const std::string& target)
        : m_File(quota),
          m_HandOver(target, platform::win32::FileReplacement::Kind::ByName, PARAM_NO_TEMP, ERR_BAD_PATH)
    {}
    // This body runs before the members are destroyed, so the file is closed before m_HandOver
    // gives up the temporary name.
    ~TempParamFile()
    {
        if (m_File.IsOpen())
            m_File.Close();
    }
    TOrvcomFile& File() { return m_File; }
    const std::string& Path() const { return m_HandOver.Temporary(); }
    // Closes the file (a failed close is a failed write) and hands it over.
    void Place()
    {
        // The close comes before the commit because a write error may show only at the close, and
        // the target must then stay as it was. GetSubOrvParams never opens this object's file
        // (DownloadParamFile writes to the path through its own), so for it only the commit runs.
        if (m_File.IsOpen() && !m_File.Close())
            FileFail(m_HandOver.Name(), ORV_FILE_WRITE, ERR_WRITE, static_cast<int>(GetLastError()));
        if (const DWORD error = m_HandOver.Replacement().Commit())
            FileFail(m_HandOver.Name(), PARAM_COPY, ERR_FILE_IN_USE, static_cast<int>(error));
    }

private:
    TOrvcomFile m_File;
    THandOverFile m_HandOver;
};

// The Kite session information, closed on every way out.
class SessionInfoGuard {
public:
    SessionInfoGuard(const std::string& dataPath, const std::string& configFolder, int number)
    {
        // The library's open and close calls take no session handle, so the callers keep one guard
        // at a time: GetKiteUpdateState, which opens its own, is not called while another guard
        // lives. The number tells which caller's open failed.
        if (_OrvKiteOpenSessionInfo(platform::win32::ResolvePath(dataPath).c_str(),
                                    platform::win32::ResolvePath(configFolder).c_str()) != 0)
            throw EOrv32LogException(7, number, ERR_TRACKING);
        m_bOpen = true;
    }
    ~SessionInfoGuard()
    {
        if (m_bOpen)
            _OrvKiteCloseSessionInfo();
    }

private:
    bool m_bOpen = false;
};

// Passes false for the abort flag: a parameter file that fails does not by itself ask for the
// whole order to stop.
int ReportParamFailure(TLinkThread* link, TLogEvent& ev, const EAException& e)
{
    return ReportRequestFailure(link, ev, e, false);
}

} // namespace

TGetParams::TGetParams(IConnectionMgr* connectionMgr, TLinkThread* linkThread, uint32_t orvType)
    : m_OrvType(orvType), m_DataPath(linkThread->GetDataDirectory()), m_pLinkThread(linkThread),
      m_pConnectionMgr(connectionMgr)
{}

TGetParams::~TGetParams() = default;

// The flags and slots describe the files of one folder, so a new path drops them and the next
// request looks at the new folder afresh. The same path keeps them, which lets a later request
// reuse what an earlier one fetched. m_KiteRecordedVersion comes from the recorder and is left
// alone.
void TGetParams::SetDataPath(const std::string& path)
{
    if (path == m_DataPath)
        return;
    m_DataPath = path;
    m_bPqCardsChecked = false;
    m_bSystemParamsLoaded = false;
    m_bFileVersionsKnown = false;
    m_pParamFileSlots.reset();
    m_bConfigDownloaded = false;
    m_byDownloadedMask = 0;
}

// Counts the set bits of the mask: 3 gives 2 units. GetSubOrvParams uses the count as the end of
// its unit numbers, which holds as long as the mask is filled from bit 0 upward without gaps, as
// ReadParamFileVersion and DownloadParamFile do.
int TGetParams::GetSubOrvCount() const
{
    COM_ASSERT(m_OrvType <= ORV_TYPE_WREN);
    int n = 0;
    for (int i = 0; i < MAX_NBR_SUBORVS; ++i)
        n += (m_bySubOrvMask >> i) & 1;
    return n;
}

std::string TGetParams::GetConfigFolder() const
{
    // The path is joined by plain concatenation, here and for the file names below, so m_DataPath
    // must end with a separator.
    return m_DataPath + "Config\\";
}

// A letter from 'A' to 'Z' names the file of a particular version, and 0 the current file: unit 1
// gives "PARAM_HD.1B" for 'B' and "PARAM_M.1" for 0.
std::string TGetParams::GetParamFileName(uint8_t subOrv, char letter) const
{
    if (!(subOrv < MAX_NBR_SUBORVS))
        com::lang::AssertionFailed("bySubOrv < MAX_NBR_SUBORVS", __FILE__, __LINE__);
    if (letter >= 'A' && letter <= 'Z')
        return m_DataPath + Printf("PARAM_HD.%u%c", subOrv, letter);
    return m_DataPath + Printf("PARAM_M.%u", subOrv);
}

// Returns the version held in a local parameter file, or -1 when the file is missing or cannot be
// read. Reading the system file has a second effect the other methods rely on: it sets the unit
// bits in m_bySubOrvMask and, for format 'F', m_byPqCardCount.
int TGetParams::ReadParamFileVersion(const std::string& fileName)
{
    TLogEvent ev(kFunctionSubOrvParams);
    if (!ParamFileExists(fileName))
        return -1;
    try {
        TOrvcomFile f(&m_pLinkThread->GetDiskSpace());
        OpenFileRetry(f, fileName.c_str(), true, ev, nullptr);
        uint8_t head[10];
        if (f.Read(head, sizeof head, true) != static_cast<int>(sizeof head))
            FileFail(fileName, PARAM_SYS_LENGTH, ERR_END_OF_FILE);
        // The tag lies at offset 8, where the download methods write it behind the file's header,
        // and decides how the rest is read.
        const uint16_t tag = U16(head + 8);
        int version;
        if (tag == kTagSystem) {
            uint8_t len[2];
            // These two bytes are the length that DownloadSystemParams fills in at offset 10.
            // Reading them moves on to the block, which starts at 12.
            if (f.Read(len, 2, true) != 2)
                FileFail(fileName, PARAM_SYS_LENGTH, ERR_END_OF_FILE);
            uint8_t block[kSystemBlock];
            if (f.Read(block, kSystemBlock, true) != kSystemBlock)
                FileFail(fileName, PARAM_SYS_BLOCK, ERR_END_OF_FILE);
            version = U16(block + 2);
            const uint8_t letter = block[1];
            int count;
            // The format letter says where the unit count lies: byte 47 below 'E', byte 53 for 'E'
            // and 'F'. A later letter is refused, since its layout is not known here and a wrong
            // byte would be taken for the count.
            if (letter < 'E') {
                count = block[47];
            } else if (letter <= 'F') {
                count = block[53];
                // Only format 'F' carries a PQ card count, so the other formats leave
                // m_byPqCardCount as it was. It is capped at the number of versions the recorder's
                // answer is read for.
                if (letter == 'F')
                    m_byPqCardCount = block[63] > MAX_PQ_CARDS ? MAX_PQ_CARDS : block[63];
            } else {
                throw EOrv32LogException(1, PARAM_SYS_FORMAT, ERR_BAD_VERSION);
            }
            if (count > MAX_NBR_SUBORVS)
                count = MAX_NBR_SUBORVS;
            // One bit for each unit from bit 0 up: a count of 3 sets 1, 2 and 4, so an empty mask
            // becomes 7.
            for (int i = 0; i < count; ++i)
                m_bySubOrvMask |= static_cast<uint8_t>(1u << i);
        } else if (tag == kTagWren) {
            uint8_t block[kWrenBlock];
            // DownloadParamFile writes five bytes from offset 8 (tag, length and kind), so the
            // block starts at 13.
            f.Seek(13, 0);
            if (f.Read(block, kWrenBlock, true) != kWrenBlock)
                FileFail(fileName, PARAM_WREN_BLOCK, ERR_END_OF_FILE);
            version = U16(block + 2);
        } else if (tag == kTagLark) {
            uint8_t b;
            // A Lark block starts at 13 too, so 63 is its byte 50, the same byte DownloadParamFile
            // stores in m_wSubOrvRev.
            f.Seek(63, 0);
            if (f.Read(&b, 1, true) != 1)
                FileFail(fileName, PARAM_LARK_VERSION, ERR_END_OF_FILE);
            version = b;
        } else {
            throw EOrv32LogException(1, PARAM_BAD_TAG, ERR_BAD_TAG);
        }
        m_pLinkThread->DisplayMessage(DISPLAY_DEBUG,
                                      Printf("Read ParamFile: TagFile=%u, FSversion=%d", tag, version));
        return version;
    } catch (const EOrv32FileException& e) {
        // Errors end here as a log entry and the result -1, so callers treat an unreadable file
        // like a missing one.
        ev.LogFileException(e, 0, 34);
    } catch (EOrv32LogException& e) {
        ev.LogException(e, 0, LOG_LEVEL_DEFAULT);
    }
    return -1;
}

// ------------------------------------------------------------ Lark and Wren

int TGetParams::GetSystemParams()
{
    CORVANE_TRACE_ENTER_EXIT("TGetParams::GetSystemParams");
    TLogEvent ev(kFunctionSystemParams);
    ev.SetRecorder(m_pLinkThread->GetOrvNumber(), static_cast<uint8_t>(m_OrvType), 0);
    try {
        uint8_t versions[kFileVersionsMax] = {};
        uint16_t length = 0;
        // The answer holds the system file's revision at 0, the unit revisions from 2, the
        // configuration version at 18 and the PQ card versions from 20. One shorter than 36 bytes
        // is ignored whole, so no table is filled from bytes that did not arrive. Without known
        // versions nothing can be compared and the file is downloaded.
        if (m_pConnectionMgr->AskDataBlock(TC_ASK_FILE_VERSIONS, versions, 0, length, kFileVersionsMax) ==
                0 &&
            length >= kFileVersionsUsed) {
            m_wSystemParamsRev = U16(versions);
            for (int i = 0; i < MAX_NBR_SUBORVS; ++i)
                m_wSubOrvRev[i] = U16(versions + 2 + 2 * i);
            m_wConfigVersion = U16(versions + 18);
            for (int i = 0; i < MAX_PQ_CARDS; ++i)
                m_wPqCardVersion[i] = U16(versions + 20 + 2 * i);
            m_bFileVersionsKnown = true;
        }
        if (m_bFileVersionsKnown) {
            // Besides giving the version to compare, this read fills the unit mask and card count,
            // which are needed even when no download follows. On a match m_bSystemParamsLoaded is
            // not set, since it stands for a download.
            int local = ReadParamFileVersion(m_DataPath + "param_s");
            if (local >= 0 && local == m_wSystemParamsRev)
                return 0;
        }
        return DownloadSystemParams();
    } catch (const EOrv32FileException& e) {
        return ReportParamFailure(m_pLinkThread, ev, e);
    } catch (const EOrv32LogException& e) {
        return ReportParamFailure(m_pLinkThread, ev, e);
    }
}

// Fetches "param_s" in a fixed order: write the tag, receive the blocks, fill in the length, check
// recorder and format, then place the file. A failure on the way throws and leaves the previous
// file untouched. The result is -1 only when the placed file cannot be read back, else 0.
int TGetParams::DownloadSystemParams()
{
    TLogEvent ev(kFunctionSystemParams);
    ev.SetRecorder(m_pLinkThread->GetOrvNumber(), static_cast<uint8_t>(m_OrvType), 0);
    const std::string fileName = m_DataPath + "param_s";
    m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, "Get System Parameter file");
    TempParamFile tmp(&m_pLinkThread->GetDiskSpace(), fileName);
    TOrvcomFile& f = tmp.File();
    unsigned char desc[4] = {kCodeSystem, 255, 1, 1};
    OpenFileRetry(f, tmp.Path().c_str(), false, ev, desc);
    // The length half stays 0 for now, because the size is known only after the last block has
    // arrived.
    uint8_t tagLen[4] = {kTagSystem, 0, 0, 0};
    f.Write(tagLen, 4);
    int a = m_pConnectionMgr->SendInstruction(TC_INIT_ORIGIN);
    if (a != TC57_ACK)
        throw EOrv32LogException(4, PARAM_SYS_ORIGIN, a + TC57_ANSWER_BASE);
    a = m_pConnectionMgr->SendInstruction(TC_ASK_CONFIG_FILES);
    if (a != TC57_ACK)
        throw EOrv32LogException(4, PARAM_SYS_ASK, a + TC57_ANSWER_BASE);
    // The progress shows this file, of a size not known before it ends, not
    // the number and size of a record moved before it.
    m_pConnectionMgr->SetTransferFile(-1, 0, 0);
    int c = m_pConnectionMgr->ReceiveBlocks(f);
    if (c != 0)
        throw EOrv32LogException(4, PARAM_SYS_RECEIVE, c);
    const int size = f.GetSize();
    // The length field has 16 bits: a longer file is refused, not wrapped.
    if (size - 12 > 0xFFFF || size < 12)
        FileFail(fileName, PARAM_SYS_TOO_LONG, ERR_BAD_LENGTH);
    // Twelve bytes come before the block: 8 of header, 2 of tag and 2 of length. A file of 344
    // bytes has the length 332, or 0x014C, stored as 0x4C, 0x01.
    uint8_t len[2] = {static_cast<uint8_t>((size - 12) & 0xFF), static_cast<uint8_t>((size - 12) >> 8)};
    f.Seek(10, 0);
    f.Write(len, 2);
    uint8_t block[kSystemBlock];
    // Writing the length at 10 and 11 leaves the position at 12, the start of the block, so no
    // seek is needed. A step put between the two must keep that position.
    if (f.Read(block, kSystemBlock, true) != kSystemBlock)
        FileFail(fileName, PARAM_SYS_READ, ERR_END_OF_FILE);
    // The number is passed on before it is compared, so the link thread learns it even when the
    // check below throws. That check stands ahead of Place, so another recorder's file cannot
    // replace the local one.
    m_pLinkThread->NoteRecorderNumber(U16(block + 10));
    if (U16(block + 10) != m_pLinkThread->GetOrvNumber())
        throw BadSerialNumber(2, PARAM_SYS_RECORDER, ERR_BAD_FILE_SERIAL, U16(block + 10),
                              m_pLinkThread->GetOrvNumber());
    // Byte 7 belongs to the header ahead of the tag. It is set to 0 for format 'A' and keeps its
    // written value for 'B' to 'F'.
    if (block[1] == 'A') {
        uint8_t flag = 0;
        f.Seek(7, 0);
        f.Write(&flag, 1);
    } else if (block[1] > 'F') {
        throw EOrv32LogException(2, PARAM_SYS_NEW_FORMAT, ERR_BAD_VERSION);
    }
    tmp.Place();
    // Read back at once: a file gone already (its folder removed since)
    // fails naming what is missing, not as a file that could not be read.
    if (!ParamFileExists(fileName))
        FileFail(fileName, PARAM_SYS_READ, ERR_FILE_OPEN, ERROR_FILE_NOT_FOUND);
    // This read does more than check the file: it sets the unit mask and card count from the new
    // content. A file that fails it is removed, so the next request finds none and downloads
    // again.
    if (ReadParamFileVersion(fileName) < 0) {
        RemoveFile(fileName);
        return -1;
    }
    m_bSystemParamsLoaded = true;
    return 0;
}

// Receives one unit's parameter file into fileName, which the caller gives as a temporary path and
// places itself. On success m_wSubOrvRev holds the revision just received, which GetSubOrvParams
// compares with its local file. A recorder that refuses the request gives a nonzero result; other
// failures throw.
int TGetParams::DownloadParamFile(uint8_t subOrv, uint8_t kind, bool full, uint16_t revision,
                                  const std::string& fileName)
{
    COM_ASSERT(subOrv < MAX_NBR_SUBORVS);
    TLogEvent ev(kFunctionSubOrvParams);
    const bool wren = m_OrvType == ORV_TYPE_WREN;
    unsigned char desc[4] = {wren ? kCodeWren : kCodeLark, 255, 1, static_cast<unsigned char>(wren ? 1 : 0)};
    int a;
    // The recorders number their units differently: unit 1 is sent as {kind, 1, 0} to a Wren and
    // as {0, 2, 0} to a Lark. The Lark must also acknowledge a second instruction before the file
    // can be asked for.
    if (wren) {
        const uint8_t p[3] = {kind, subOrv, 0};
        a = m_pConnectionMgr->SendInstructionParams(TC_INIT_ORIGIN, p, 3);
    } else {
        const uint8_t p[3] = {0, static_cast<uint8_t>(subOrv + 1), 0};
        a = m_pConnectionMgr->SendInstructionParams(TC_INIT_ORIGIN, p, 3);
        if (a == TC57_ACK)
            a = m_pConnectionMgr->SendInstruction(TC_SEND_RESET_ACQUIS);
    }
    if (a != TC57_ACK)
        throw EOrv32LogException(4, PARAM_SUB_ORIGIN, a + TC57_ANSWER_BASE);
    const uint8_t flag = full ? 0 : 255;
    if (kind == 1) {
        const uint8_t p[3] = {flag, 0, 0};
        a = m_pConnectionMgr->SendInstructionParams(TC_ASK_PARAMS_FULL, p, 3);
    } else {
        // The revision goes low byte first: 300, or 0x012C, is sent as 44, 1.
        const uint8_t p[3] = {flag, static_cast<uint8_t>(revision & 0xFF),
                              static_cast<uint8_t>(revision >> 8)};
        a = m_pConnectionMgr->SendInstructionParams(TC_ASK_PARAMS_REVISION, p, 3);
    }
    // A refusal at this point is returned, not thrown, so that GetSubOrvParams can go on with the
    // next unit.
    if (a != TC57_ACK)
        return a + TC57_ANSWER_BASE;
    TOrvcomFile f(&m_pLinkThread->GetDiskSpace());
    try {
        OpenFileRetry(f, fileName.c_str(), false, ev, desc);
        // The bytes are the tag, two for the length, filled in later, and the kind. The position p
        // taken after them is the start of the received block, from which the offsets below are
        // counted.
        const uint8_t head[5] = {static_cast<uint8_t>(wren ? kTagWren : kTagLark), 0, 0, 0, kind};
        f.Write(head, 5);
        const int p = f.GetPosition();
        int c = m_pConnectionMgr->ReceiveBlocks(f);
        if (c != 0)
            throw EOrv32LogException(4, PARAM_SUB_RECEIVE, c);
        f.Seek(p, 0);
        if (wren) {
            uint8_t block[kWrenBlock];
            if (f.Read(block, kWrenBlock, true) != kWrenBlock)
                FileFail(fileName, PARAM_WREN_READ, ERR_END_OF_FILE);
            m_pLinkThread->NoteRecorderNumber(U16(block + 10));
            if (U16(block + 10) != m_pLinkThread->GetOrvNumber())
                throw BadSerialNumber(2, PARAM_SUB_RECORDER, ERR_BAD_FILE_SERIAL, U16(block + 10),
                                      m_pLinkThread->GetOrvNumber());
            // Wren formats below 'C' get 0 in byte 7 of the header, as format 'A' does for the
            // system file.
            if (block[1] < 'C') {
                uint8_t zero = 0;
                f.Seek(7, 0);
                f.Write(&zero, 1);
            }
            m_wSubOrvRev[subOrv] = U16(block + 2);
        } else {
            uint8_t block[kLarkBlock];
            if (f.Read(block, kLarkBlock, true) != kLarkBlock)
                FileFail(fileName, PARAM_LARK_READ, ERR_END_OF_FILE);
            // In the file the block's first byte is replaced by a mark that tells the units apart:
            // 187 for unit 0, 186 for unit 1. The copy in memory was read before and keeps the
            // received byte.
            uint8_t mark = static_cast<uint8_t>(187 - subOrv);
            f.Seek(p, 0);
            f.Write(&mark, 1);
            m_wSubOrvRev[subOrv] = block[50];
            m_bySubOrvParam[subOrv] = block[24];
            // Unit 0 of a Lark tells whether there is a second unit. A value above 1 gives mask 3,
            // and the loop in GetSubOrvParams, which asks for the count on each pass, then goes on
            // to unit 1.
            if (subOrv == 0)
                m_bySubOrvMask = block[51] > 1 ? 3 : 1;
        }
        const int size = f.GetSize();
        // The length counts the kind byte as well as the block, hence the 1: a Wren file of 59
        // bytes with p at 13 gets 47. It is written at p - 3, behind the two tag bytes.
        const int length = size - p + 1;
        // The length field has 16 bits: a longer file is refused, not wrapped.
        if (length > 0xFFFF)
            FileFail(fileName, PARAM_SUB_TOO_LONG, ERR_BAD_LENGTH);
        const uint8_t len[2] = {static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
        f.Seek(p - 3, 0);
        f.Write(len, 2);
        // The quota is charged once the whole size is known. When it refuses, the exception leaves
        // the old file in place, as nothing has been handed over yet.
        if (!m_pLinkThread->GetDiskSpace().Consume(size))
            FileFail(fileName, PARAM_QUOTA, ERR_DISK_FULL);
        m_pConnectionMgr->AddExpectedSize(static_cast<uint32_t>(size));
        f.CloseWritten();
    } catch (...) {
        // The file is this method's own, so the caller's TempParamFile cannot close it. It is
        // closed here before the caller drops the temporary file.
        if (f.IsOpen())
            f.Close();
        throw;
    }
    return 0;
}

// Kind 1 brings the current files of the units from 0 up, whatever subOrv says. Kind 3, for a Wren
// only, brings one unit's file of the given revision under the given letter. A unit that is
// refused does not stop the others, and the first such code is returned at the end. An exception
// stops the loop, but files placed before it stay.
int TGetParams::GetSubOrvParams(uint8_t kind, uint16_t revision, uint8_t subOrv, char letter)
{
    CORVANE_TRACE_ENTER_EXIT("TGetParams::GetSubOrvParams");
    TLogEvent ev(kFunctionSubOrvParams);
    ev.SetRecorder(m_pLinkThread->GetOrvNumber(), static_cast<uint8_t>(m_OrvType), 0);
    int result = 0;
    try {
        uint8_t first = subOrv;
        if (kind == 1) {
            if (m_OrvType == ORV_TYPE_WREN) {
                // The system file has to come first on a Wren: it sets the unit mask on which the
                // loop below depends, and with it the version tables are asked for.
                int r = GetSystemParams();
                if (r != 0)
                    return r;
                // GetPqCardParams would call GetSystemParams again if the versions were still
                // unknown, so it is left out in that case.
                if (m_bFileVersionsKnown) {
                    r = GetPqCardParams();
                    if (r != 0)
                        return r;
                }
            }
            first = 0;
        } else if (!(kind == 3 && m_OrvType == ORV_TYPE_WREN)) {
            throw EOrv32LogException(1, PARAM_BAD_KIND, ERR_KEY);
        }
        if (first >= MAX_NBR_SUBORVS)
            throw EOrv32LogException(1, PARAM_BAD_KIND, ERR_BAD_SUBORV);
        // The count is read again on each pass because a Lark's unit 0 may raise it from 1 to 2
        // during the loop. For kind 3 the loop runs once.
        for (uint8_t s = first; kind == 1 ? s < GetSubOrvCount() : s == first; ++s) {
            std::string text = Printf("Get Parameter file from sub-orv %u", s + 1u);
            std::string fileName;
            bool full = true;
            int local = -1;
            if (kind == 1) {
                fileName = GetParamFileName(s, 0);
                local = ParamFileExists(fileName) ? ReadParamFileVersion(fileName) : -1;
                if (local >= 0) {
                    // Known versions settle the matter without a transfer: an equal revision skips
                    // the unit. Otherwise a readable local file leads to a first request with full
                    // false, and the revision that comes back decides.
                    if (m_OrvType == ORV_TYPE_WREN && m_bFileVersionsKnown) {
                        m_pLinkThread->GetTransactionLog().SetConfigVersion(m_wConfigVersion);
                        if (m_wSubOrvRev[s] == local)
                            continue;
                    }
                    full = false;
                }
            } else {
                text += Printf(" (Rev %u)", revision);
                fileName = GetParamFileName(s, letter);
            }
            m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, text);
            TempParamFile tmp(&m_pLinkThread->GetDiskSpace(), fileName);
            int r = DownloadParamFile(s, kind, full, revision, tmp.Path());
            if (r == 0 && !full) {
                // Only the low bytes are compared, as a Lark's version is a single byte. On a
                // match the temporary file is dropped with tmp and the local file stays; a
                // difference leads to a second, full download to the same temporary path.
                if ((m_wSubOrvRev[s] & 0xFF) == (local & 0xFF))
                    continue;
                m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, "  New Parameter file ... updating");
                r = DownloadParamFile(s, kind, true, revision, tmp.Path());
            }
            if (r != 0) {
                // The first failing sub-recorder is the one reported.
                if (result == 0)
                    result = r;
                continue;
            }
            tmp.Place();
            // Set only after Place, so the mask names the units whose file was really replaced:
            // units 0 and 2 give 5. Skipped and failed units leave their bit as it was.
            m_byDownloadedMask |= static_cast<uint8_t>(1u << s);
        }
    } catch (const EOrv32FileException& e) {
        return ReportParamFailure(m_pLinkThread, ev, e);
    } catch (const EOrv32LogException& e) {
        return ReportParamFailure(m_pLinkThread, ev, e);
    }
    return result;
}

// Returns the 16-bit number at offset 2, or -1 when the file is missing or shorter than 88 bytes.
// No card version equals -1, so such a file is always fetched again.
int TGetParams::ReadPqCardVersion(const std::string& fileName)
{
    int fd = ::open(platform::win32::ResolvePath(fileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    uint8_t head[kPqCardHead];
    ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    return n == kPqCardHead ? U16(head + 2) : -1;
}

int TGetParams::GetPqCardParams()
{
    CORVANE_TRACE_ENTER_EXIT("TGetParams::GetPqCardParams");
    if (m_OrvType != ORV_TYPE_WREN)
        return PARAM_RESULT_NOT_WREN;
    // The flag is set after the last card, so a failure half way leaves it clear and the next call
    // checks the cards again. Cards already replaced then match and are not fetched twice.
    if (m_bPqCardsChecked)
        return 0;
    TLogEvent ev(kFunctionPqCards);
    ev.SetRecorder(m_pLinkThread->GetOrvNumber(), static_cast<uint8_t>(m_OrvType), 0);
    try {
        // GetSystemParams is what fills both m_byPqCardCount and m_wPqCardVersion, the two things
        // the loop below works with.
        if (!m_bFileVersionsKnown) {
            int r = GetSystemParams();
            if (r != 0)
                return r;
        }
        for (uint8_t i = 0; i < m_byPqCardCount && i < MAX_PQ_CARDS; ++i) {
            std::string fileName = m_DataPath + Printf("PqCfg0%u.bin", i);
            int v = ReadPqCardVersion(fileName);
            m_pLinkThread->DisplayMessage(DISPLAY_DEBUG, Printf("Read %s : version=%d", fileName.c_str(), v));
            if (v != m_wPqCardVersion[i])
                GetPqCardFile(i, fileName);
        }
        m_bPqCardsChecked = true;
    } catch (const EOrv32FileException& e) {
        return ReportParamFailure(m_pLinkThread, ev, e);
    } catch (const EOrv32LogException& e) {
        return ReportParamFailure(m_pLinkThread, ev, e);
    }
    return 0;
}

void TGetParams::GetPqCardFile(uint8_t card, const std::string& fileName)
{
    // Both instructions must be acknowledged before the temporary file is made, so a refused card
    // costs no file.
    const uint8_t origin[2] = {4, card};
    int a = m_pConnectionMgr->SendInstructionParams(TC_INIT_ORIGIN, origin, 2);
    if (a != TC57_ACK)
        throw EOrv32LogException(4, PARAM_PQ_ORIGIN, a + TC57_ANSWER_BASE);
    a = m_pConnectionMgr->SendInstructionParams(TC_GET_PQ_PARAMS, &card, 1);
    if (a != TC57_ACK)
        throw EOrv32LogException(4, PARAM_PQ_ASK, a + TC57_ANSWER_BASE);
    TempParamFile tmp(&m_pLinkThread->GetDiskSpace(), fileName);
    CFile f;
    f.Open(tmp.Path().c_str(), false, true);
    m_pLinkThread->DisplayMessage(DISPLAY_DATA, Printf("Get parameters of PQ card #%u", card + 1u));
    int c = m_pConnectionMgr->ReceiveBlocks(f);
    // The file is closed before either result is looked at, so it is not left open when the
    // transfer failed. A transfer error is reported ahead of a failed close, being the earlier
    // cause.
    const bool closed = f.Close();
    if (c != 0)
        throw EOrv32LogException(4, PARAM_PQ_RECEIVE, c);
    if (!closed)
        FileFail(fileName, ORV_FILE_WRITE, ERR_WRITE, static_cast<int>(GetLastError()));
    tmp.Place();
}

// --------------------------------------------------------------------- Kite

namespace {

// A file of the recorder whose structure says it is kept whole: what it is
// called in a failure, how its length is told, the number of that failure.
struct WholeFile {
    std::string what;
    kitefiles::Form form;
    int number;
};

// Downloads one device file into a temporary file of the folder, which
// replaces the file of the name when whole.  Returns the file service's
// result; a file that `whole` describes and that arrived shorter than its
// structure says fails (kind 4, its number, "Bad file length") with a text
// that names it and its sizes, and the previous file stays.
int MmsDownload(IConnectionMgr* cm, const std::string& folder, const std::string& name, uint32_t typeId,
                uint32_t flags, uint32_t fileNumber = 0, uint32_t startValue = 0,
                const WholeFile* whole = nullptr)
{
    const std::string target = platform::win32::JoinPath(folder, name);
    THandOverFile handOver(target, platform::win32::FileReplacement::Kind::ByName, PARAM_NO_TEMP,
                           ERR_BAD_PATH);
    MmsFileRequest request;
    request.FileTypeId = typeId;
    // The connection writes through the descriptor of the temporary file, so handOver must live
    // until MmsGetFile has returned. On a nonzero result nothing is committed and the target stays
    // as it was.
    request.FileHandle = static_cast<uint32_t>(handOver.Fd());
    request.FileNumber = fileNumber;
    request.StartValue = startValue;
    const int r = cm->MmsGetFile(request, flags);
    if (r != 0)
        return r;
    if (whole) {
        // Measured while the file still has its temporary name; after the commit the previous file
        // would be gone. Callers that pass no description get the file without this check.
        const std::string cut = kitefiles::CutSizes(handOver.Temporary(), whole->form);
        if (!cut.empty()) {
            EOrv32LogException e(4, whole->number, ERR_BAD_LENGTH);
            e.Message = whole->what + " from the recorder is cut: " + cut;
            throw e;
        }
    }
    if (const DWORD error = handOver.Replacement().Commit())
        throw EOrv32FileException(target.c_str(), PARAM_KITE_COPY, ERR_WRITE, static_cast<int>(error));
    return 0;
}

std::string KiteFileName(uint8_t kind, uint32_t* typeId)
{
    char name[260] = {};
    *typeId = 0;
    // An empty name means that the library knows no file for the kind. The callers test for it
    // before they build a path, which would otherwise name the folder itself.
    if (_OrvKiteGetFileName(kind, name, typeId) <= 0)
        return std::string();
    return name;
}

} // namespace

// Returns 1 when the session information was fetched and read, and 0 when a quiet caller's
// download failed. Quiet covers the download only: an unsuitable library or a session file that
// cannot be opened throws in both modes. Nothing is reported here, so the caller must catch.
int TGetParams::GetSystemInfo(uint32_t* sessionValue, bool quiet)
{
    CORVANE_TRACE_ENTER_EXIT("TGetParams::GetSystemInfo");
    COM_ASSERT(m_OrvType == ORV_TYPE_KITE);
    TLogEvent ev(kFunctionSessionInfo);
    if (sessionValue)
        *sessionValue = 0;
    // Cleared before anything can fail, so that versions of an earlier session are not taken for
    // current ones.
    std::memset(m_KiteRecordedVersion, 0, sizeof m_KiteRecordedVersion);
    const uint32_t dll = static_cast<uint32_t>(_OrvKiteGetDllVersion());
    // The top byte must be 1 and the next at least 2: 0x01020000 passes, while 0x01010000 and
    // 0x02050000 are refused.
    if ((dll >> 24) != 1 || ((dll >> 16) & 0xFF) < 2)
        throw EOrv32LogException(1, PARAM_KITE_LIBRARY, ERR_LIBRARY);
    uint32_t typeId = 0;
    std::string name = KiteFileName(kKindSessionInfo, &typeId);
    if (name.empty())
        throw EOrv32LogException(1, PARAM_KITE_NO_NAME, ERR_TRACKING);
    m_pLinkThread->DisplayMessage(DISPLAY_COMMANDS, "Get System Info");
    const WholeFile whole{name, kitefiles::Form::Session, PARAM_KITE_SESSION_GET};
    int r = 0;
    try {
        r = MmsDownload(m_pConnectionMgr, m_DataPath, name, typeId, 0, 0, 0, &whole);
    } catch (const EOrv32LogException&) {
        // Cut: the previous session information stays.
        if (!quiet)
            throw;
        return 0;
    }
    if (r != 0) {
        if (!quiet)
            throw EOrv32LogException(4, PARAM_KITE_SESSION_GET, r);
        // A quiet caller tells the failure by the result.
        return 0;
    }
    SessionInfoGuard session(m_DataPath, GetConfigFolder(), PARAM_KITE_SESSION_OPEN);
    OrvKiteSessionInfo_t info;
    // The returned size must match the structure this code was built with; a library with another
    // layout would otherwise fill the fields wrongly.
    if (_OrvKiteGetSessionInfo(&info) != ORVKITE_SIZE_SESSION_INFO)
        throw EOrv32LogException(7, PARAM_KITE_SESSION_SIZE, ERR_TRACKING);
    m_wConfigVersion = static_cast<uint16_t>(info.ulConfigVersion & 0xFFFF);
    m_pLinkThread->GetTransactionLog().SetConfigVersion(m_wConfigVersion);
    if (sessionValue)
        *sessionValue = info.ulValueA;
    // Checked before the loop because the unit number indexes m_KiteRecordedVersion. The kind
    // asked for is 16 plus the unit, so unit 2 is kind 18.
    if (info.ucSubOrvCount > MAX_NBR_SUBORVS)
        throw EOrv32LogException(1, PARAM_KITE_UNITS, ERR_BAD_SUBORV);
    for (uint8_t e = 0; e < info.ucSubOrvCount; ++e) {
        int16_t state = 0;
        uint32_t id = 0, recorded = 0;
        if (_OrvKiteGetUpdateConfigInfo(static_cast<uint8_t>(kKindConsolidated + e), &state, &id,
                                        &recorded) != 0)
            throw EOrv32LogException(7, PARAM_KITE_UPDATE, ERR_TRACKING);
        m_KiteRecordedVersion[e] = recorded;
    }
    m_bFileVersionsKnown = true;
    return 1;
}

// Returns 0 or throws, and so both callers ignore the result. The name is put into the caller's
// event first, so a failure logged through that event can carry the file concerned.
int TGetParams::GetKiteParamFile(uint8_t fileKind, const std::string& folder, TLogEvent& event)
{
    uint32_t typeId = 0;
    std::string name = KiteFileName(fileKind, &typeId);
    if (name.empty())
        throw EOrv32LogException(1, PARAM_KITE_NO_NAME, ERR_TRACKING);
    m_pLinkThread->DisplayMessage(DISPLAY_COMMANDS, "Get parameters (" + name + ")");
    event.SetText(0, name);
    int r = MmsDownload(m_pConnectionMgr, folder, name, typeId, 0);
    if (r != 0) {
        m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, "Invalid Connection State");
        throw EOrv32LogException(1, PARAM_KITE_GET, r);
    }
    return 0;
}

namespace {

bool MakeFolder(const std::string& folder)
{
    return platform::win32::MakeFolders(folder) == 0;
}

} // namespace

// Copies a file already fetched into another folder to the configuration folder, replacing the one
// there in a single step. The source is read whole before the target's temporary file is made, so
// an unreadable source changes nothing.
void TGetParams::KeepInConfigFolder(uint8_t fileKind, const std::string& folder)
{
    constexpr int kCodeFileRead = 21;
    const std::string configFolder = GetConfigFolder();
    const std::string from = platform::win32::ResolvePath(platform::win32::FolderPath(folder));
    // The paths are compared in their resolved form, so two spellings that resolve alike count as
    // one folder and the file is not copied onto itself.
    if (from == platform::win32::ResolvePath(platform::win32::FolderPath(configFolder)))
        return;
    uint32_t typeId = 0;
    const std::string name = KiteFileName(fileKind, &typeId);
    if (name.empty())
        throw EOrv32LogException(1, PARAM_KITE_NO_NAME, ERR_TRACKING);
    if (!MakeFolder(configFolder))
        throw EOrv32LogException(3, PARAM_KITE_FOLDER, ERR_CREATE);
    const std::string source = platform::win32::JoinPath(folder, name);
    std::ifstream in(platform::win32::ResolvePath(source), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A source that could not be opened leaves the stream failed without end of file and is caught
    // here. An empty file passes and gives an empty copy.
    if (!in.good() && !in.eof())
        FileFail(source, PARAM_KITE_COPY, kCodeFileRead, static_cast<int>(ERROR_READ_FAULT));
    const std::string target = platform::win32::JoinPath(configFolder, name);
    THandOverFile handOver(target, platform::win32::FileReplacement::Kind::ByName, PARAM_NO_TEMP,
                           ERR_BAD_PATH);
    for (size_t done = 0; done < bytes.size();) {
        // One call may write fewer bytes than asked, so the loop goes on from the count reached:
        // after 4096 of 10000 bytes the next call offers 5904. An interrupted call is repeated. A
        // result of 0 is taken as a full disk, since repeating it might never end.
        const ssize_t n = ::write(handOver.Fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            FileFail(target, PARAM_KITE_COPY, ERR_WRITE,
                     static_cast<int>(platform::win32::Win32ErrorFromErrno(n < 0 ? errno : ENOSPC)));
        done += static_cast<size_t>(n);
    }
    if (const DWORD error = handOver.Replacement().Commit())
        FileFail(target, PARAM_KITE_COPY, ERR_WRITE, static_cast<int>(error));
}

int TGetParams::GetKiteParams()
{
    CORVANE_TRACE_ENTER_EXIT("TGetParams::GetKiteParams");
    TLogEvent ev(kFunctionSubOrvParams);
    ev.SetRecorder(m_pLinkThread->GetOrvNumber(), static_cast<uint8_t>(m_OrvType), 0);
    try {
        const std::string folder = GetConfigFolder();
        if (!MakeFolder(folder))
            throw EOrv32LogException(3, PARAM_KITE_FOLDER, ERR_CREATE);
        // Opened after the folder has been made, since the library is given that folder too. The
        // guard stays open for the loop, which asks the session for each kind's state.
        SessionInfoGuard session(m_DataPath, folder, PARAM_KITE_OPEN);
        for (uint8_t kind : kKiteParamKinds) {
            int16_t state = 0;
            uint32_t id = 0, recorded = 0;
            if (_OrvKiteGetUpdateConfigInfo(kind, &state, &id, &recorded) != 0)
                throw EOrv32LogException(7, PARAM_KITE_STATE, ERR_TRACKING);
            m_pLinkThread->ShowFileVersionStatus(kind, static_cast<uint16_t>(state));
            // State 1 is skipped like state 0, but for the kinds 2 and 10 it leaves a warning in
            // the event log. The other kinds may be unrecorded without notice.
            if (state == 1 && kind <= 10) {
                TLogEvent warn(kFunctionSubOrvParams);
                warn.SetRecorder(m_pLinkThread->GetOrvNumber(), static_cast<uint8_t>(m_OrvType), 0);
                warn.LogSystemError(49, PARAM_KITE_NOT_RECORDED, ERR_NOT_RECORDED, 0, 0);
            }
            if (state == 0 || state == 1)
                continue;
            GetKiteParamFile(kind, folder, ev);
            if (kind == kKindChannels)
                m_bConfigDownloaded = true;
            // Kinds 10 to 15 map to bits 0 to 5, so kind 12 sets the value 4. Kind 2 has its own
            // flag above.
            if (kind >= 10 && kind <= 15)
                m_byDownloadedMask |= static_cast<uint8_t>(1u << (kind - 10));
        }
    } catch (const EOrv32FileException& e) {
        return ReportParamFailure(m_pLinkThread, ev, e);
    } catch (const EOrv32LogException& e) {
        return ReportParamFailure(m_pLinkThread, ev, e);
    }
    return 0;
}

int TGetParams::GetKitePqParams()
{
    CORVANE_TRACE_ENTER_EXIT("TGetParams::GetKitePqParams");
    TLogEvent ev(kFunctionSubOrvParams);
    ev.SetRecorder(m_pLinkThread->GetOrvNumber(), static_cast<uint8_t>(m_OrvType), 0);
    try {
        const std::string folder = GetConfigFolder();
        if (!MakeFolder(folder))
            throw EOrv32LogException(3, PARAM_KITE_FOLDER, ERR_CREATE);
        SessionInfoGuard session(m_DataPath, folder, PARAM_KITE_OPEN);
        // Unlike GetKiteParams, no state is asked for: each kind of the list is downloaded on each
        // call. The first failure ends the loop, and files placed before it stay.
        for (uint8_t kind : kKitePqKinds) {
            GetKiteParamFile(kind, folder, ev);
            if (kind == kKindChannels)
                m_bConfigDownloaded = true;
        }
    } catch (const EOrv32FileException& e) {
        return ReportParamFailure(m_pLinkThread, ev, e);
    } catch (const EOrv32LogException& e) {
        return ReportParamFailure(m_pLinkThread, ev, e);
    }
    return 0;
}

// Returns the state as the library gives it and leaves its meaning to the caller. It opens the
// session itself, so it must be called with no other guard alive; the session is closed again
// before GetKiteConsolidInfo starts its download.
int16_t TGetParams::GetKiteUpdateState(uint8_t unit, uint32_t* version)
{
    SessionInfoGuard session(m_DataPath, GetConfigFolder(), PARAM_KITE_UNIT_OPEN);
    int16_t state = 0;
    uint32_t id = 0, recorded = 0;
    if (_OrvKiteGetUpdateConfigInfo(static_cast<uint8_t>(kKindConsolidated + unit), &state, &id, &recorded) !=
        0)
        throw EOrv32LogException(7, PARAM_KITE_UNIT_STATE, ERR_TRACKING);
    if (version)
        *version = recorded;
    m_pLinkThread->ShowFileVersionStatus(kKindConsolidated + unit, static_cast<uint16_t>(state));
    return state;
}

// Brings one unit's consolidated file for the slot chosen by GetParamFile, which must have made
// the slot table before. A current version goes to slot 0 and is downloaded only when its state is
// 2 to 10. State 0 means the local file will do and only the slot is noted; state 1 means that the
// recorder has none.
int TGetParams::GetKiteConsolidInfo(uint8_t unit, uint8_t* slot, uint16_t version, uint16_t revision,
                                    bool current)
{
    TLogEvent ev(kFunctionSubOrvParams);
    m_LastFailureText.clear();
    try {
        if (current) {
            *slot = 0;
            int16_t state = GetKiteUpdateState(unit, nullptr);
            if (state == 0) {
                m_pParamFileSlots[0] = Slot{version, revision, unit};
                return 0;
            }
            if (state == 1)
                throw EOrv32LogException(4, PARAM_KITE_CONSOLID_NONE, ERR_NOT_RECORDED);
            if (state < 2 || state > 10)
                throw EOrv32LogException(0, PARAM_KITE_CONSOLID_STATE, ERR_TRACKING);
        }
        uint32_t typeId = 0;
        std::string name = KiteFileName(static_cast<uint8_t>(kKindConsolidated + unit), &typeId);
        if (name.empty())
            throw EOrv32LogException(1, PARAM_KITE_CONSOLID_NAME, ERR_TRACKING);
        // Slot 0 keeps the library's name. Other slots take a letter, so versions lie side by
        // side: unit 0 in slot 2 becomes "RecConsolid1B.bin".
        if (*slot > 0)
            name = Printf("RecConsolid%01u%c.bin", unit + 1u, static_cast<char>('A' - 1 + *slot));
        m_pLinkThread->DisplayMessage(
            DISPLAY_COMMANDS,
            Printf("Get sub-Orv consolidation info in %s (version %u)", name.c_str(), version));
        // A versioned download carries the version and revision wanted.
        const WholeFile whole{name, kitefiles::Form::Blocks, PARAM_KITE_CONSOLID_GET};
        int r = MmsDownload(m_pConnectionMgr, m_DataPath, name, typeId, 0, version, revision, &whole);
        if (r != 0)
            throw EOrv32LogException(4, PARAM_KITE_CONSOLID_GET, r);
        // Noted only after the file is in place, so a failed download does not leave a slot that
        // claims to hold the version.
        m_pParamFileSlots[*slot] = Slot{version, revision, unit};
    } catch (EOrv32LogException& e) {
        // The failure goes to the event log but not to the link thread here. Its text is kept in
        // m_LastFailureText beside the returned code.
        m_LastFailureText = e.Message;
        ev.LogException(e, 0, LOG_LEVEL_DEFAULT);
        return e.GetErrorCode();
    }
    return 0;
}

// ----------------------------------------------------- files of a version

int TGetParams::GetParamFile(uint8_t index, uint8_t* slot, uint16_t version, uint16_t revision)
{
    COM_ASSERT(slot != nullptr);
    COM_ASSERT(m_OrvType >= ORV_TYPE_WREN);
    m_LastFailureText.clear();
    if (index >= MAX_NBR_SUBORVS)
        return ERR_BAD_SUBORV;
    bool current = false;
    uint8_t start = 0;
    if (m_OrvType == ORV_TYPE_KITE) {
        // The recorded version holds the revision in its upper half: version 5 with revision 1 is
        // 0x00010005, or 65541. Only an exact match counts as current. Other Kite versions start
        // their search at slot 1, which keeps slot 0 for the current file.
        const uint32_t wanted = static_cast<uint32_t>(version) | static_cast<uint32_t>(revision) << 16;
        current = wanted == m_KiteRecordedVersion[index];
        start = current ? 0 : 1;
    }
    uint8_t found = start;
    if (!m_pParamFileSlots) {
        // The table is made on first use, and Index 255 marks a free slot. SetDataPath drops the
        // table, because its entries speak of files in the old folder.
        m_pParamFileSlots.reset(new Slot[MAX_PARAMETER_FILES]());
        for (int i = 0; i < MAX_PARAMETER_FILES; ++i)
            m_pParamFileSlots[i] = Slot{0, 0xFFFF, 255};
    } else {
        for (found = start; found < MAX_PARAMETER_FILES; ++found) {
            const Slot& s = m_pParamFileSlots[found];
            // The first free slot ends the search, so slots have to be filled in order: an entry
            // behind a gap would not be found. With no free slot left the caller gets
            // PARAM_RESULT_NO_SLOT; no older version is pushed out.
            if (s.Index == 255)
                break;
            if (s.Index == index && s.Version == version &&
                (!(m_OrvType == ORV_TYPE_KITE && current) || s.Revision == revision)) {
                *slot = found;
                return 0;
            }
        }
        if (found >= MAX_PARAMETER_FILES)
            return PARAM_RESULT_NO_SLOT;
    }
    *slot = found;
    if (m_OrvType == ORV_TYPE_WREN)
        return GetWrenParamFile(index, version, slot);
    return GetKiteConsolidInfo(index, slot, version, revision, current);
}

// Finds or fetches a Wren unit's file of the wanted version. Slot 0 stands for the current file;
// when its version differs, the search moves on to the lettered files. The slot that holds the
// file in the end is written back through slotOut.
int TGetParams::GetWrenParamFile(uint8_t subOrv, uint16_t version, uint8_t* slotOut)
{
    uint8_t slot = *slotOut;
    if (slot == 0) {
        int v = ReadParamFileVersion(GetParamFileName(subOrv, 0));
        if (v < 0)
            return PARAM_RESULT_NO_FILE;
        // The slot gets the version really found in the file, not the wanted one, so a later
        // request for the current version can be met from the table.
        m_pParamFileSlots[0] = Slot{static_cast<uint16_t>(v), 0xFFFF, subOrv};
        if (v == version)
            return 0;
        slot = 1;
        // The next slot may already hold this version or be taken.
        for (; slot < MAX_PARAMETER_FILES; ++slot) {
            // GetParamFile stopped at slot 0 and never saw these entries, so they are searched
            // here by the same rule: a match is used, the first free slot is taken.
            const Slot& s = m_pParamFileSlots[slot];
            if (s.Index == 255)
                break;
            if (s.Index == subOrv && s.Version == version) {
                *slotOut = slot;
                return 0;
            }
        }
        if (slot >= MAX_PARAMETER_FILES)
            return PARAM_RESULT_NO_SLOT;
        *slotOut = slot;
    }
    if (!(slot >= 1 && slot < MAX_PARAMETER_FILES))
        com::lang::AssertionFailed("(n >= 1) && (n<MAX_PARAMETER_FILES)", __FILE__, __LINE__);
    // Slot 1 gives 'A' and slot 3 gives 'C'. Slot 0 would give '@', which is why the range is
    // checked first.
    const char letter = static_cast<char>('A' - 1 + slot);
    bool have = false;
    // The 'A' file may remain in the folder from earlier work and is used when its version
    // matches. The files of later slots are downloaded without such a look.
    if (slot == 1) {
        int v = ReadParamFileVersion(GetParamFileName(subOrv, 'A'));
        have = v == version;
    }
    if (!have) {
        int r = GetSubOrvParams(3, version, subOrv, letter);
        if (r != 0)
            return r;
    }
    m_pParamFileSlots[slot] = Slot{version, 0xFFFF, subOrv};
    return 0;
}

// ------------------------------------------------ the connection's request

TGetParams& EnsureParamCache(std::unique_ptr<TGetParams>& cache, IConnectionMgr& connection,
                             TLinkThread& linkThread)
{
    // The object keeps the addresses of the connection and the link thread and the recorder type
    // of the first call. Later calls update only the data folder, so the cache must be dropped
    // before either object goes away or the recorder type changes.
    if (!cache)
        cache = std::make_unique<TGetParams>(&connection, &linkThread, connection.ConnectionParams().OrvType);
    else
        cache->SetDataPath(linkThread.GetDataDirectory());
    return *cache;
}

// Kind 0 brings the parameter files, kind 1 the PQ files and kind 2 one unit's file of a given
// version, for which revision is the version and revision2 a Kite's revision. Failures that the
// methods report come back as a nonzero result, shown as a message and returned unchanged.
int RunGetParameters(std::unique_ptr<TGetParams>& cache, IConnectionMgr& connection, TLinkThread& linkThread,
                     int kind, uint8_t index, uint8_t* slot, uint16_t revision, uint16_t revision2)
{
    const bool kite = connection.ConnectionParams().OrvType == ORV_TYPE_KITE;
    TGetParams& p = EnsureParamCache(cache, connection, linkThread);
    int r;
    switch (kind) {
    case 0: r = kite ? p.GetKiteParams() : p.GetSubOrvParams(1, revision, index, 'A'); break;
    case 1: r = kite ? p.GetKitePqParams() : p.GetPqCardParams(); break;
    case 2: {
        uint8_t dummy = 0;
        // The methods below write the slot without testing the pointer, so a caller that does not
        // want it is given a local one.
        r = p.GetParamFile(index, slot ? slot : &dummy, revision, kite ? revision2 : 0);
        break;
    }
    default: r = PARAM_RESULT_NOT_WREN; break;
    }
    if (r != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Get parameters failed - error %u", static_cast<unsigned>(r));
        linkThread.DisplayMessage(DISPLAY_SUMMARY, text);
    } else if (kind == 0) {
        // The flag is 512 for a Kite's channel file and 256 for a downloaded system file. Both lie
        // above the 8-bit mask, so the sum stays readable: the system file with units 0 and 1
        // gives 256 + 3 = 259. It goes to the last result of the order.
        int info = kite ? (p.IsConfigDownloaded() ? 512 : 0) : (p.IsSystemParamsLoaded() ? 256 : 0);
        linkThread.GetTransactionLog().SetRequestInfo(1, info + p.GetDownloadedMask(), -1);
    }
    return r;
}
