/*
 * Carries out the configuration get, the configuration send and the parameter send of a recorder,
 * one TOrvConfig object per request. The request file's keys choose the files, and the recorder
 * type chooses the path: Kite recorders go through the _OrvKite session functions, the others
 * through numbered instructions that must be acknowledged. A get gathers its files in a staging
 * folder and commits them as one set. A send measures the set first, and this step also fills the
 * counts or the kind list on which the sending loops run, so it has to come before them. Failures
 * below the request methods travel as exceptions; the request methods log them and record them on
 * the link.
 */
#include "src/cpp/control/OrvConfig.h"

#include "src/cpp/control/RemoteControl.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/orders/RequestExecutor.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/ports/ConnectionItf.h"
#include "src/cpp/tc57/Tc57Frames.h"
#include "src/cpp/records/GetParams.h"
#include "src/cpp/records/LittleEndian.h"
#include "src/cpp/records/RecordErrors.h"
#include "src/cpp/shell/CommandLine.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "OrvCommon/StringTable.h"
#include "com/util/Assert.h"
#include "com/util/Trace.h"
#include "platform/win32/Errors.h"
#include "platform/win32/HandOver.h"
#include "platform/win32/Path.h"
#include "quillset/OrvKite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kFunctionParams = 38;
constexpr int kFunctionGet = 50;
constexpr int kFunctionSend = 51;

// Bytes read from the start of the system file; ReadSystemCounts looks no further than offset 63
// of them.
constexpr int kSystemFileHead = 332;
constexpr int kSubOrvFileHead = 46;
constexpr int kPqCodeHead = 16;
// Expected little-endian value of bytes 8 and 9 of a MODIF file; SendModifFile refuses a file with
// another one.
constexpr uint16_t kModifTag = 140;
// Limit of one block's data and also the size of the buffer it is read into, so the two cannot
// drift apart.
constexpr int kModifMaxBlock = 144;
// With this bit in the session value a Kite send is allowed without technician mode.
constexpr uint32_t kKiteSessionBit = 0x800;
// Kinds 0 and 9 plus the 18 that the loop of PrepareKiteSend can offer (1 to 26 without 9 and
// without 16 to 22) make exactly 20. Widening that loop means raising this number and looking at
// the size of m_KiteFileKinds.
constexpr int kMaxKiteKinds = 20;
constexpr uint32_t kPqCodeTimeout = 25000;

// The format must hold exactly one conversion for an unsigned value, since nothing checks it at
// run time. Text beyond 159 characters is cut.
std::string ConfigText(const char* format, unsigned value)
{
    char text[160];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// One parameter byte goes with the instruction even where the caller gives none; it is then 0.
int Instruction(IConnectionMgr& cm, int id, uint8_t p1 = 0)
{
    return cm.SendInstructionParams(id, &p1, 1);
}

// Selects the unit that the following instructions address. The calls here use (0, 0) for the
// recorder itself, (1, i) for sub-recorder i and (4, l) for PQ card l. The choice must be made
// again when a loop moves to another unit.
int Origin(IConnectionMgr& cm, uint8_t origin, uint8_t index)
{
    const uint8_t p[2] = {origin, index};
    return cm.SendInstructionParams(TC_INIT_ORIGIN, p, 2);
}

// Fails with the refused answer unless it is the acknowledge.
void Expect(int answer, int number)
{
    // The answer is shifted by TC57_ANSWER_BASE so that the logged code can be told from the codes
    // that file transfers return, which are thrown unshifted.
    if (answer != TC57_ACK)
        throw EOrv32LogException(4, number, answer + TC57_ANSWER_BASE);
}

// Gives an empty string when the library has no name for the kind; TStagedSet::Retire relies on
// that and ignores such a name.
std::string KiteConfigFileName(uint8_t kind)
{
    char name[260] = {};
    uint32_t typeId = 0;
    if (_OrvKiteGetFileName(kind, name, &typeId) <= 0)
        return std::string();
    return name;
}

// Logs a failure with the executor's event and records it for the request.
void ReportConfigError(TLinkThread& link, TLogEvent& ev, const EOrv32FileException& e, bool abort)
{
    // Two records are made of one failure: the event log entry, which carries the texts and
    // recorder set on the event so far, and the link's entry, which belongs to the request. The
    // abort flag is handed on to the link only.
    ev.LogFileException(e, 0, 34);
    link.LogException(e, abort);
}

void ReportConfigError(TLinkThread& link, TLogEvent& ev, EOrv32LogException& e, bool abort)
{
    ev.LogException(e, 0, LOG_LEVEL_DEFAULT);
    link.LogException(e, abort);
}

// A configuration set fetched into a staging folder of the data folder and
// handed over into its folders as one (CommitStagedSet); the staging folder
// goes with the object, whatever came of it.
class TStagedSet {
public:
    // When the folder cannot be made, Fail throws out of the constructor. The destructor then does
    // not run, so it can count on a folder that was really created.
    explicit TStagedSet(const std::string& dataFolder) : m_DataFolder(dataFolder)
    {
        if (const int err = platform::win32::MakeStagingFolder(
                platform::win32::ResolvePath(platform::win32::FolderPath(dataFolder)), m_Folder))
            Fail(ERR_CREATE, platform::win32::Win32ErrorFromErrno(err));
    }
    // Splits the path at its last slash, for example "/data/set/tmp1" into "/data/set/" and
    // "tmp1", and removes the folder relative to a descriptor of its parent. If the parent cannot
    // be opened the folder stays behind without a report, because a destructor that runs during a
    // failure must not throw a second one.
    ~TStagedSet()
    {
        const size_t slash = m_Folder.rfind('/');
        const int parent = ::open(m_Folder.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent >= 0) {
            platform::win32::RemoveStagingFolder(parent, m_Folder.substr(slash + 1));
            ::close(parent);
        }
    }
    // A copy would name the same folder, and the first of the two objects to go would remove it
    // under the other.
    TStagedSet(const TStagedSet&) = delete;
    TStagedSet& operator=(const TStagedSet&) = delete;

    const std::string& Folder() const { return m_Folder; }
    // Notes a file before it comes into the staging folder.
    void Add(const std::string& name)
    {
        // The name enters m_Names only after it was noted, so a failure here leaves the list
        // without it.
        if (const DWORD e = platform::win32::NoteStagedName(m_Folder, name))
            Fail(ERR_WRITE, e);
        m_Names.push_back(name);
    }
    // A file noted that is not part of the set after all (it came empty):
    // the folders' one goes with the move.
    void Drop(const std::string& name)
    {
        // The name moves from one list to the other, so that Commit does not look for a staged
        // file which has been deleted.
        m_Names.erase(std::remove(m_Names.begin(), m_Names.end(), name), m_Names.end());
        m_Removed.push_back(name);
    }
    // A file of the set's kinds that the new set lacks: a folder's one goes
    // with the move where an earlier get placed it.
    void Retire(const std::string& name)
    {
        if (!name.empty())
            m_Retired.push_back(name);
    }
    const std::vector<std::string>& Names() const { return m_Names; }
    // The list of folders must not be empty, since a failure is reported against its last entry.
    // For a Wren set that is the data folder; for a Kite set it is the configuration folder when
    // that one differs.
    void Commit(const std::vector<std::string>& folders)
    {
        if (const DWORD e =
                platform::win32::CommitStagedSet(m_Folder, folders, m_Names, m_Removed, m_Retired))
            Fail(ERR_WRITE, e, folders.back());
    }

private:
    // The failure names the folder and the system's cause ("disk full").
    [[noreturn]] void Fail(int code, DWORD e, const std::string& folder = std::string())
    {
        // Failures before the commit pass no folder and are reported against the data folder, the
        // one the request asked for, and not against the temporary one.
        const std::string& where = folder.empty() ? m_DataFolder : folder;
        EOrv32FileException failure(where.c_str(), CFG_SET_REPLACE, code, static_cast<int>(e));
        failure.Message = OrvCommon::FileErrorText(failure.Message, where, e);
        throw failure;
    }

    std::string m_DataFolder;
    std::string m_Folder;
    // This list and the two below hold bare file names without a folder, because the same names
    // apply to the staging folder and to each target folder.
    std::vector<std::string> m_Names;
    std::vector<std::string> m_Removed;
    std::vector<std::string> m_Retired;
};

// Resolves the path first and then keeps what follows the last slash. Without a slash rfind gives
// npos, npos + 1 wraps to 0, and the whole text is returned.
std::string BaseName(const std::string& path)
{
    const std::string resolved = platform::win32::ResolvePath(path);
    return resolved.substr(resolved.rfind('/') + 1);
}

} // namespace

// The result 0 stands for a missing file, an empty one and anything that is not a regular file, so
// callers can use it as a test for usable content. Sizes above 32 bits are held at 0xFFFFFFFF; a 5
// GB file, for instance, gives 4294967295 and not the wrapped remainder.
uint32_t FileSizeOf(const std::string& fullName)
{
    struct stat st;
    const std::string path = platform::win32::ResolvePath(fullName);
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
}

// ------------------------------------------------------------ TConfigFile

TConfigFile::TConfigFile(uint16_t orvNumber, const std::string& folder, bool write)
    : m_bWrite(write), m_wOrvNumber(orvNumber), m_Folder(folder)
{}

// Closes a file that an exception left open, which is why the transfer methods can throw without
// closing their TConfigFile.
TConfigFile::~TConfigFile()
{
    if (IsOpen())
        Close();
}

// Builds the path only and does not look at the disk. Sub-recorder index 3 gives "CFG_SB03.BIN";
// the index is ignored for the system file, and another kind is an assertion failure.
std::string TConfigFile::GetSystemFileName(int kind, unsigned index) const
{
    if (kind == CFG_KIND_SYSTEM)
        return platform::win32::JoinPath(m_Folder, "CFG_SYS.BIN");
    if (kind == CFG_KIND_SUBORV) {
        char name[32];
        std::snprintf(name, sizeof name, "CFG_SB%02u.BIN", index);
        return platform::win32::JoinPath(m_Folder, name);
    }
    com::lang::AssertionFailed("FALSE", __FILE__, __LINE__);
}

// Builds the path of an item file; the index matters only for PQ card and sensor files, so sensor
// 4 has "SENSOR04.BIN" and "SENSOR04.MAP". In read mode this is more than a name lookup:
// SENSORS.SIG must exist with content, or the call throws. That also holds for callers that merely
// ask for a size.
std::string TConfigFile::GetItemFileName(int type, unsigned index, TLogEvent& event) const
{
    char name[32];
    switch (type) {
    case CFG_ITEM_MODEM: std::snprintf(name, sizeof name, "MODEM.BIN"); break;
    case CFG_ITEM_AUTOCALL: std::snprintf(name, sizeof name, "AUTO_CAL.BIN"); break;
    case CFG_ITEM_USERS: std::snprintf(name, sizeof name, "USERS.BIN"); break;
    case CFG_ITEM_SENSORS_SIG: std::snprintf(name, sizeof name, "SENSORS.SIG"); break;
    case CFG_ITEM_TIME_TABLE: std::snprintf(name, sizeof name, "TIMETRIG.BIN"); break;
    case CFG_ITEM_CALIBRATION: std::snprintf(name, sizeof name, "CALIBR.BIN"); break;
    case CFG_ITEM_PQ_CODE: std::snprintf(name, sizeof name, "PQCODE.BIN"); break;
    case CFG_ITEM_PQ_CARD: std::snprintf(name, sizeof name, "PQCFG%02u.BIN", index); break;
    case CFG_ITEM_SENSOR_CODE: std::snprintf(name, sizeof name, "SENSOR%02u.BIN", index); break;
    case CFG_ITEM_SENSOR_MAP: std::snprintf(name, sizeof name, "SENSOR%02u.MAP", index); break;
    default: com::lang::AssertionFailed("FALSE", __FILE__, __LINE__);
    }
    const std::string full = platform::win32::JoinPath(m_Folder, name);
    // The check is skipped in write mode, because a get asks for the name before the file exists.
    if (type == CFG_ITEM_SENSORS_SIG && !m_bWrite) {
        event.SetText(0, full);
        if (FileSizeOf(full) == 0) {
            EOrv32LogException missing(1, CFG_SENSORS_SIG, 2);
            // FileSizeOf gives 0 in both cases, so a second look at the disk decides whether the
            // message says that the file is empty or that it is missing.
            const bool empty = ::access(platform::win32::ResolvePath(full).c_str(), F_OK) == 0;
            missing.Message = (empty ? "Empty file: " : missing.Message + ": ") + full;
            throw missing;
        }
    }
    return full;
}

// Closes whatever file was open, so one object can walk through a whole set. The event gets the
// name before the open, so that a failed open is logged with the file it concerns.
void TConfigFile::OpenNamed(const std::string& name, TLogEvent& event)
{
    if (IsOpen())
        Close();
    event.SetText(0, name);
    Open(platform::win32::ResolvePath(name).c_str(), !m_bWrite, true);
}

void TConfigFile::OpenSystemFile(int kind, TLogEvent& event, unsigned index)
{
    OpenNamed(GetSystemFileName(kind, index), event);
}

void TConfigFile::OpenItemFile(int type, TLogEvent& event, unsigned index)
{
    OpenNamed(GetItemFileName(type, index, event), event);
}

uint32_t TConfigFile::GetSystemFileSize(int kind, unsigned index) const
{
    return FileSizeOf(GetSystemFileName(kind, index));
}

// Can throw for SENSORS.SIG in read mode, as GetItemFileName does; other absent files just count
// as 0 bytes.
uint32_t TConfigFile::GetItemFileSize(int type, TLogEvent& event, unsigned index) const
{
    return FileSizeOf(GetItemFileName(type, index, event));
}

// Covers the six item types that the common loops and the calibration step handle. Sensor and PQ
// files have instructions of their own at the place of use, and asking for them here is an
// assertion failure.
int TConfigFile::GetInstructionId(int type, bool send)
{
    switch (type) {
    case CFG_ITEM_MODEM: return send ? TC_SEND_MODEM_STRINGS : TC_ASK_MODEM_STRINGS;
    case CFG_ITEM_AUTOCALL: return send ? TC_SEND_AUTOCALL_TABLE : TC_ASK_AUTOCALL_TABLE;
    case CFG_ITEM_USERS: return send ? TC_SEND_OPERATORS_TABLE : TC_ASK_OPERATORS_TABLE;
    case CFG_ITEM_SENSORS_SIG: return send ? TC_SEND_SENSOR_DESCRIPTION : TC_ASK_SENSOR_DESCRIPTION;
    case CFG_ITEM_TIME_TABLE: return send ? TC_SEND_TIME_TABLE : TC_GET_TIME_TABLE;
    case CFG_ITEM_CALIBRATION: return send ? TC_SEND_CALIBRATION : TC_ASK_CALIBRATION;
    default: com::lang::AssertionFailed("FALSE", __FILE__, __LINE__);
    }
}

// Expects the system file open at its first byte, and leaves it closed on success and on failure
// alike. Returns the file's size, which the send uses for its byte total. The counts are stored
// before the checks, so they mean nothing to a caller that catches the exception.
int TConfigFile::ReadSystemCounts(TLogEvent&, uint8_t& subOrvs, uint8_t& sensors, uint8_t& pqCards)
{
    try {
        // Formats before 'F' carry no PQ card count, so it has to start at zero.
        pqCards = 0;
        uint8_t head[kSystemFileHead];
        Read(head, kSystemFileHead, false);
        // The second byte is the format letter and decides where the counts stand. A file with
        // letter 'F' and the values 2, 4 and 1 at offsets 53, 62 and 63 gives two sub-recorders,
        // four sensors and one PQ card. In a 'D' file the first two counts are read at 47 and 56
        // instead. Letters after 'F' are refused, as their layout is not known here.
        const uint8_t letter = head[1];
        if (letter < 'E') {
            subOrvs = head[47];
            sensors = head[56];
        } else if (letter == 'E' || letter == 'F') {
            subOrvs = head[53];
            sensors = head[62];
            // A value of 128 or more is taken as no PQ card, not as a count.
            if (letter == 'F' && head[63] < 128)
                pqCards = head[63];
        } else {
            throw EOrv32LogException(1, CFG_SYS_FORMAT, CTRL_RC_BAD_FILE_VERSION);
        }
        // Bytes 10 and 11, low byte first, hold the number of the recorder the set belongs to; the
        // bytes 34 12 (hex) mean 0x1234. A set of another recorder is refused, both when it is
        // received and before it is sent.
        if (le::U16(head + 10) != m_wOrvNumber)
            throw BadSerialNumber(1, CFG_SYS_RECORDER, ERR_BAD_FILE_SERIAL, le::U16(head + 10), m_wOrvNumber);
        // The upper limit matters beyond this file format: the count later drives shifts into the
        // one-byte mask m_bySubOrvsTouched.
        if (subOrvs == 0 || subOrvs > 6)
            throw EOrv32LogException(1, CFG_SYS_SUBORVS, 23);
        const int size = GetSize();
        Close();
        return size;
    } catch (...) {
        if (IsOpen())
            Close();
        throw;
    }
}

// ------------------------------------------------------------- TOrvConfig

TOrvConfig::TOrvConfig(uint16_t orvNumber, uint32_t orvType, IConnectionMgr* connectionMgr,
                       TLinkThread* linkThread)
    : TDFRObject(orvNumber, orvType, connectionMgr, linkThread)
{
    if (orvType < ORV_TYPE_WREN)
        com::lang::AssertionFailed("OrvType >= ORV_TYPE_WREN", __FILE__, __LINE__);
}

// Joins major and minor number into one comparable value, so 2 and 63 give 263, the limit used for
// the time table. Without a version table the result is 0, which compares as older than every
// limit.
int TOrvConfig::MainVersion() const
{
    return m_pWrenVersions ? m_pWrenVersions[0] * 100 + m_pWrenVersions[1] : 0;
}

// Same form as MainVersion, from the third and fourth entry of the table. The result 0 for a
// missing table makes SendPqCode treat any file version above 0 as newer.
int TOrvConfig::PqCodeVersion() const
{
    return m_pWrenVersions ? m_pWrenVersions[2] * 100 + m_pWrenVersions[3] : 0;
}

// The mask is tested first, so no message text is built when data display is off.
void TOrvConfig::TraceGetFile(const CFile& file)
{
    if ((g_DebugMask & DISPLAY_DATA) == 0)
        return;
    m_pLinkThread->DisplayMessage(DISPLAY_DATA, std::string("Get ") + file.GetFileName());
    m_pLinkThread->DisplayMessage(DISPLAY_DATA, " ");
}

// The file must already be open for writing; it stays open afterwards, because some callers read
// it back before they close it.
void TOrvConfig::ReceiveInto(TConfigFile& file, int number)
{
    const int r = m_pConnectionMgr->ReceiveBlocks(file);
    if (r != 0)
        throw EOrv32LogException(4, number, r);
}

// Needs m_bGet set beforehand, since a get and a send read different keys. It runs outside the
// callers' try blocks, so a bad key leaves GetConfig or SendConfig as an exception and is not
// logged by them.
void TOrvConfig::ReadKeys(TRequestFile& requestFile)
{
    m_DataPath = requestFile.ReadDirectory("DataPath");
    m_dwConfigFiles = static_cast<uint32_t>(requestFile.ReadInteger("ConfigFiles", 65535));
    // Only a plain Wren supplies the version table; for other types this line leaves the pointer
    // alone.
    if (m_OrvType == ORV_TYPE_WREN)
        m_pWrenVersions = m_pConnectionMgr->GetWrenVersions();
    if (m_bGet) {
        // The same key means different things by type. The value 3 asks a Kite for all files and
        // for the status file as well; for other recorders only bit 0 counts, and it asks for
        // fresh parameters before the get.
        const int o = requestFile.ReadInteger("OptionFlags", 0);
        if (m_OrvType == ORV_TYPE_KITE) {
            m_bGetAllFiles = o & 1;
            m_bGetStatusFile = (o >> 1) & 1;
        } else {
            m_bRefreshParams = o & 1;
        }
        return;
    }
    const std::string name = m_pLinkThread->GetRequestFileName();
    // Checked for a send only: a get with no bits set is not refused here.
    if (m_dwConfigFiles == 0)
        throw EOrv32FileException(name.c_str(), CFG_NO_FILES, ERR_REQ_FILE_KEY, 0);
    // Cut to one byte before the test, so higher bits of the key have no effect. Bit 0 is accepted
    // in technician mode only.
    m_byClearFlags = static_cast<uint8_t>(requestFile.ReadInteger("ClearFlags", 0) & 0xFF);
    if ((m_byClearFlags & 1) && !g_CorvaneParams.GetTechnicianMode())
        throw EOrv32FileException(name.c_str(), CFG_CLEAR_TECHNICIAN, ERR_REQ_FILE_KEY, 0);
}

// -------------------------------------------------------------------- get

int TOrvConfig::GetConfig(TRequestFile& requestFile)
{
    TLogEvent ev(kFunctionGet);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    // Must come before ReadKeys, which would otherwise demand the keys of a send.
    m_bGet = 1;
    ReadKeys(requestFile);
    int code = 0;
    try {
        m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, "Get Orv configuration");
        m_pConnectionMgr->ResetProgress(1, 0);
        if (m_OrvType == ORV_TYPE_KITE) {
            GetKiteConfig(ev);
            if (m_bGetStatusFile)
                m_pLinkThread->GetKiteDeviceFile(KITE_FILE_STATUS);
        } else {
            int r = 0;
            if (m_bRefreshParams) {
                uint8_t slot = 0;
                r = m_pConnectionMgr->GetParameters(0, 0, &slot, 0, 0);
            }
            if (r == 0)
                GetWrenConfig(ev);
        }
        return 0;
    } catch (const EOrv32FileException& e) {
        ReportConfigError(*m_pLinkThread, ev, e, true);
        code = e.GetErrorCode();
    } catch (EOrv32LogException& e) {
        ReportConfigError(*m_pLinkThread, ev, e, true);
        code = e.GetErrorCode();
    }
    m_pLinkThread->DisplayMessage(
        DISPLAY_SUMMARY, ConfigText("Get Configuration failed - error %u", static_cast<unsigned>(code)));
    return 1;
}

void TOrvConfig::GetWrenConfig(TLogEvent& event)
{
    IConnectionMgr& cm = *m_pConnectionMgr;
    // The files come into a staging folder and replace those of the data
    // folder only once all came.
    TStagedSet staged(m_DataPath);
    // Declared after the staged set and therefore destroyed before it: a file left open by a
    // failure is closed before its folder is removed. Write mode also keeps GetItemFileName from
    // demanding an existing SENSORS.SIG.
    TConfigFile f(m_wOrvNumber, staged.Folder(), true);
    // A text names the file of the data folder the staged one stands for.
    auto openSystem = [&](int kind, unsigned index) {
        const std::string name = BaseName(f.GetSystemFileName(kind, index));
        // The name is noted before the open creates the file. Opening sets the event's text to the
        // staging path, so the text can only be replaced by the data folder's path afterwards.
        staged.Add(name);
        f.OpenSystemFile(kind, event, index);
        event.SetText(0, platform::win32::JoinPath(m_DataPath, name));
    };
    auto openItem = [&](int type, unsigned index) {
        const std::string name = BaseName(f.GetItemFileName(type, index, event));
        staged.Add(name);
        f.OpenItemFile(type, event, index);
        event.SetText(0, platform::win32::JoinPath(m_DataPath, name));
    };
    const int v = MainVersion();
    // Stays false unless the system files are fetched and the first sub-recorder's file has format
    // letter 'D' or later. A get without bit 0 therefore asks for no sensor files.
    bool sensorFiles = false;
    if (m_dwConfigFiles & 1) {
        Expect(Origin(cm, 0, 0), CFG_GET_SYS_ORIGIN);
        Expect(Instruction(cm, TC_ASK_CONFIG_FILES), CFG_GET_SYS_ASK);
        openSystem(CFG_KIND_SYSTEM, 0);
        ReceiveInto(f, CFG_GET_SYS_RECEIVE);
        // The file was just written up to its end, so it is rewound before the counts are read
        // back from it. ReadSystemCounts also closes it, and the loops below depend on the counts
        // it stores.
        f.Seek(0, 0);
        f.ReadSystemCounts(event, m_bySubOrvCount, m_bySensorCount, m_byPqCards);
        for (uint8_t i = 0; i < m_bySubOrvCount; ++i) {
            int a = Origin(cm, 1, i);
            // This does not go through Expect because a data answer is reported with the code 1030
            // in place of its own value; other refusals keep theirs.
            if (a != TC57_ACK)
                throw EOrv32LogException(4, CFG_GET_SUB_ORIGIN,
                                         (a == TC57_ANSWER_DATA ? 1030 : a) + TC57_ANSWER_BASE);
            Expect(Instruction(cm, TC_ASK_CONFIG_FILES), CFG_GET_SUB_ASK);
            openSystem(CFG_KIND_SUBORV, i);
            TraceGetFile(f);
            ReceiveInto(f, CFG_GET_SUB_RECEIVE);
            if (i == 0) {
                uint8_t head[kSubOrvFileHead];
                f.Seek(0, 0);
                f.Read(head, kSubOrvFileHead, false);
                sensorFiles = head[1] >= 'D';
            }
            f.Close();
        }
    }
    Expect(Origin(cm, 0, 0), CFG_GET_ITEM_ORIGIN);
    // The type constant doubles as the bit number in ConfigFiles. The time table is asked only
    // from version 2.63 on, and so never when the version is unknown and reads as 0.
    for (int t : {CFG_ITEM_MODEM, CFG_ITEM_AUTOCALL, CFG_ITEM_USERS, CFG_ITEM_SENSORS_SIG,
                  CFG_ITEM_TIME_TABLE, CFG_ITEM_CALIBRATION}) {
        if ((m_dwConfigFiles & (1u << t)) == 0 || (t == CFG_ITEM_TIME_TABLE && v < 263))
            continue;
        Expect(Instruction(cm, TConfigFile::GetInstructionId(t, false)), CFG_GET_ITEM_ASK);
        openItem(t, 0);
        TraceGetFile(f);
        const int r = cm.ReceiveBlocks(f);
        if (r != 0) {
            // Two refusals mean only that the recorder has no such file: 1212 for the time table
            // and 1213 for SENSORS.SIG. They are shown and the get goes on, while another code, or
            // the same code for another item, ends it.
            if ((t == CFG_ITEM_TIME_TABLE && r == 1212) || (t == CFG_ITEM_SENSORS_SIG && r == 1213))
                m_pLinkThread->DisplayMessage(DISPLAY_DATA, "  Not available");
            else
                throw EOrv32LogException(4, CFG_GET_ITEM_RECEIVE, r);
        }
        // Taken while the file is still open, since both are needed after the close. An empty
        // file, which a tolerated refusal can leave, is deleted from the staging folder and
        // dropped from the set, so that the data folder is not given an empty one.
        const int size = f.GetSize();
        const std::string name = f.GetFileName();
        f.Close();
        if (size == 0) {
            ::unlink(platform::win32::ResolvePath(name).c_str());
            staged.Drop(BaseName(name));
        }
    }
    // Counts sensors whose two files both arrived, and not those the system file announces. When
    // early firmware refuses the first one this stays 0, and the sensor files of an earlier get
    // are retired below.
    unsigned sensorsFetched = 0;
    if (sensorFiles) {
        for (uint8_t k = 0; k < m_bySensorCount; ++k) {
            const int a = Instruction(cm, TC_ASK_SENSOR_CODE, k);
            // Only a refusal of the very first sensor can mean that the firmware lacks these
            // files; once one was delivered, a refusal is an error. The limit 230 stands for
            // version 2.30, and an unknown version, 0, falls under it too.
            if (a != TC57_ACK) {
                // Early firmware has no sensor files at all.
                if (k == 0 && v <= 230)
                    break;
                throw EOrv32LogException(4, CFG_GET_SENSOR_CODE_ASK, a + TC57_ANSWER_BASE);
            }
            openItem(CFG_ITEM_SENSOR_CODE, k);
            TraceGetFile(f);
            ReceiveInto(f, CFG_GET_SENSOR_CODE_RECEIVE);
            f.Close();
            Expect(Instruction(cm, TC_ASK_SENSOR_MAP, k), CFG_GET_SENSOR_MAP_ASK);
            openItem(CFG_ITEM_SENSOR_MAP, k);
            TraceGetFile(f);
            ReceiveInto(f, CFG_GET_SENSOR_MAP_RECEIVE);
            f.Close();
            sensorsFetched = k + 1u;
        }
    }
    for (uint8_t l = 0; l < m_byPqCards; ++l) {
        Expect(Origin(cm, 4, l), CFG_GET_PQ_ORIGIN);
        Expect(Instruction(cm, TC_GET_PQ_PARAMS, l), CFG_GET_PQ_ASK);
        openItem(CFG_ITEM_PQ_CARD, l);
        TraceGetFile(f);
        ReceiveInto(f, CFG_GET_PQ_RECEIVE);
        f.Close();
    }
    // The code file is asked once for the recorder, not per card, and only when there is a card
    // and bit 8 is set.
    if (m_byPqCards > 0 && (m_dwConfigFiles & (1u << 8))) {
        Expect(Instruction(cm, TC_GET_PQ_CODE), CFG_GET_PQCODE_ASK);
        openItem(CFG_ITEM_PQ_CODE, 0);
        TraceGetFile(f);
        ReceiveInto(f, CFG_GET_PQCODE_RECEIVE);
        f.Close();
    }
    if (f.IsOpen())
        f.Close();
    // A set with fewer sub-recorders, sensors or PQ cards replaces the
    // files of those the recorder no longer has.
    if (m_dwConfigFiles & 1) {
        for (unsigned i = 0; i < 100; ++i) {
            if (i >= m_bySubOrvCount)
                staged.Retire(BaseName(f.GetSystemFileName(CFG_KIND_SUBORV, i)));
            if (i >= sensorsFetched) {
                staged.Retire(BaseName(f.GetItemFileName(CFG_ITEM_SENSOR_CODE, i, event)));
                staged.Retire(BaseName(f.GetItemFileName(CFG_ITEM_SENSOR_MAP, i, event)));
            }
            if (i >= m_byPqCards)
                staged.Retire(BaseName(f.GetItemFileName(CFG_ITEM_PQ_CARD, i, event)));
        }
    }
    // Nothing in the data folder has been replaced up to here; an exception above leaves the
    // earlier set as it was.
    staged.Commit({m_DataPath});
}

void TOrvConfig::GetKiteConfig(TLogEvent& event)
{
    // Stands outside the try block, so a session that did not open is not closed.
    if (_OrvKiteOpenSessionInfo(m_pLinkThread->GetDataDirectory().c_str(), m_DataPath.c_str()) != 0)
        throw EOrv32LogException(7, CFG_KITE_GET_SESSION, 1);
    try {
        // The files come into a staging folder and replace the set, in the
        // data folder and in the configuration folder, only once all came.
        // A staging folder that cannot be made (a full disk) closes the
        // session information as any other failure does.
        TStagedSet staged(m_DataPath);
        TGetParams& params = m_pConnectionMgr->GetParams();
        // Kinds 16 to 22 are passed over, as they are in PrepareKiteSend.
        for (uint8_t k = 0; k <= 26; ++k) {
            if (k > 15 && k < 23)
                continue;
            int16_t state = 0;
            uint32_t typeId = 0, recorded = 0;
            if (_OrvKiteGetUpdateConfigInfo(k, &state, &typeId, &recorded) != 0)
                throw EOrv32LogException(7, CFG_KITE_GET_STATE, 1);
            m_pLinkThread->ShowFileVersionStatus(typeId, static_cast<uint16_t>(state));
            // A kind the session no longer lists: the file an earlier get
            // placed is no longer the recorder's.
            if (state == 1)
                staged.Retire(KiteConfigFileName(k));
            // Kinds from 23 on with state 0 are fetched only when the request asks for all files;
            // lower kinds with state 0 are always fetched. With state 0, kind 24 is skipped by
            // default and kind 5 is not.
            if (state == 1 || (state == 0 && k >= 23 && !m_bGetAllFiles))
                continue;
            staged.Add(KiteConfigFileName(k));
            params.GetKiteParamFile(k, staged.Folder(), event);
        }
        // Without this check an empty list would be committed and reported as a successful get.
        if (staged.Names().empty()) {
            EOrv32LogException none(4, CFG_KITE_NONE_LISTED, 1044);
            none.Message =
                none.Message + ": " + "the session information lists none of the configuration files asked";
            throw none;
        }
        std::vector<std::string> folders{m_DataPath};
        const std::string configFolder = params.GetConfigFolder();
        // Both paths are resolved before the comparison, so two spellings of one folder do not
        // make it a target twice.
        if (platform::win32::ResolvePath(platform::win32::FolderPath(configFolder)) !=
            platform::win32::ResolvePath(platform::win32::FolderPath(m_DataPath))) {
            if (platform::win32::MakeFolders(configFolder) != 0)
                throw EOrv32LogException(3, PARAM_KITE_FOLDER, ERR_CREATE);
            folders.push_back(configFolder);
        }
        // The staged set is destroyed at the end of the try block, or during unwinding, so the
        // staging folder is gone before the session information is closed on either way out.
        staged.Commit(folders);
    } catch (...) {
        _OrvKiteCloseSessionInfo();
        throw;
    }
    _OrvKiteCloseSessionInfo();
}

// ------------------------------------------------------------------- send

int TOrvConfig::SendConfig(TRequestFile& requestFile)
{
    TLogEvent ev(kFunctionSend);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    ReadKeys(requestFile);
    try {
        // Done before the recorder's mode is changed, so that an incomplete set is found while it
        // is still running. The result is a byte total for the progress display, or -1 for a
        // failure that the counting method has already logged without abort. The exception thrown
        // next repeats its text and is the one logged with abort.
        const int n = m_OrvType == ORV_TYPE_KITE ? PrepareKiteSend() : CountWrenBytes();
        if (n < 0) {
            // The count's own failure names the file the send lacks.
            EOrv32LogException count(4, CFG_SEND_COUNT, 1092);
            if (!m_CountFailure.empty())
                count.Message = count.Message + ": " + m_CountFailure;
            throw count;
        }
        m_pConnectionMgr->ResetProgress(3, static_cast<uint32_t>(n));
        m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, "Send Orv configuration");
        const int r = m_pLinkThread->SetOrvMode(1, m_byClearFlags);
        if (r != 0)
            throw EOrv32LogException(4, CFG_SEND_IDLE, r);
        if (m_OrvType == ORV_TYPE_KITE) {
            // Either technician mode or the session bit is enough. The mode was already changed
            // above, so the refusal leaves by exception like other failures and still passes
            // through ReturnToRunMode.
            if (!g_CorvaneParams.GetTechnicianMode() &&
                (m_pConnectionMgr->GetSessionValue() & kKiteSessionBit) == 0) {
                // Nothing was sent: the program refuses the send, naming
                // what the order lacks (logged here with that text).
                EOrv32LogException refused(6, CFG_KITE_RIGHTS, 1222);
                refused.Message = "No technician mode (the suite sets it) and no send right (session bit 0x800)";
                ev.SetText(0, refused.Message);
                ev.LogError(18, CFG_KITE_RIGHTS, 1222, OrvCommon::IDS_MSG_TEXT, 0);
                throw refused;
            }
            SendKiteConfig(ev);
        } else {
            SendWrenConfig(ev);
        }
    } catch (const EOrv32FileException& e) {
        ReportConfigError(*m_pLinkThread, ev, e, true);
    } catch (EOrv32LogException& e) {
        ReportConfigError(*m_pLinkThread, ev, e, true);
    }
    // Also reached after a logged failure, so that a broken transfer does not leave the recorder
    // out of run mode. The return value tells only whether this step worked; a transfer failure is
    // found in the link's record.
    try {
        m_pLinkThread->ReturnToRunMode(m_bySubOrvsTouched);
        return 0;
    } catch (EOrv32LogException& e) {
        ReportConfigError(*m_pLinkThread, ev, e, true);
        m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, ConfigText("Send Configuration failed - error %u",
                                                                  static_cast<unsigned>(e.GetErrorCode())));
        return 1;
    }
}

// Besides the total it fills the three counts on which the loops of SendWrenConfig run. Returns -1
// on failure, with the reason kept in m_CountFailure for the caller's message.
int TOrvConfig::CountWrenBytes()
{
    TLogEvent ev(kFunctionSend);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    try {
        TConfigFile f(m_wOrvNumber, m_DataPath, false);
        uint32_t n = 0;
        if (m_dwConfigFiles & 1) {
            f.OpenSystemFile(CFG_KIND_SYSTEM, ev, 0);
            // ReadSystemCounts closes the system file again, so the size queries that follow work
            // with no file open.
            n = static_cast<uint32_t>(f.ReadSystemCounts(ev, m_bySubOrvCount, m_bySensorCount, m_byPqCards));
            for (unsigned i = 0; i < m_bySubOrvCount; ++i)
                n += f.GetSystemFileSize(CFG_KIND_SUBORV, i);
            for (int t : {CFG_ITEM_MODEM, CFG_ITEM_AUTOCALL, CFG_ITEM_USERS, CFG_ITEM_SENSORS_SIG,
                          CFG_ITEM_TIME_TABLE})
                n += f.GetItemFileSize(t, ev, 0);
            for (unsigned k = 0; k < m_bySensorCount; ++k)
                n += f.GetItemFileSize(CFG_ITEM_SENSOR_CODE, ev, k) +
                     f.GetItemFileSize(CFG_ITEM_SENSOR_MAP, ev, k);
            if (m_byPqCards > 0) {
                n += f.GetItemFileSize(CFG_ITEM_PQ_CODE, ev, 0);
                for (unsigned k = 0; k < m_byPqCards; ++k)
                    n += f.GetItemFileSize(CFG_ITEM_PQ_CARD, ev, k);
            }
        }
        if (m_dwConfigFiles & (1u << 7))
            n += f.GetItemFileSize(CFG_ITEM_CALIBRATION, ev, 0);
        // A larger total would turn negative in the cast and look like a failure to the caller, so
        // it is held at the highest int.
        return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
    } catch (const EOrv32FileException& e) {
        // The file name is added only where the message does not already contain it.
        m_CountFailure = e.Message.find(e.GetFileName()) == std::string::npos
                             ? e.Message + ": " + e.GetFileName()
                             : e.Message;
        ReportConfigError(*m_pLinkThread, ev, e, false);
    } catch (EOrv32LogException& e) {
        m_CountFailure = e.Message;
        ReportConfigError(*m_pLinkThread, ev, e, false);
    }
    return -1;
}

// Chooses the kinds to send, in sending order, and returns their total size or -1. From here on
// m_dwConfigFiles is no longer the request's bit mask but the number of entries in
// m_KiteFileKinds, and SendKiteConfig reads it that way.
int TOrvConfig::PrepareKiteSend()
{
    TLogEvent ev(kFunctionSend);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    // Tells the end of the method whether there is a configuration to close, since a failure can
    // come before or after the open.
    bool open = false;
    try {
        std::memset(m_KiteFileKinds, 0, sizeof m_KiteFileKinds);
        // Kinds 0 and 9 are listed first whether or not the library reports them as used; the loop
        // below leaves both out so that neither is sent twice.
        m_KiteFileKinds[0] = 0;
        m_KiteFileKinds[1] = 9;
        m_dwConfigFiles = 2;
        uint32_t n = FileSizeOf(platform::win32::JoinPath(m_DataPath, KiteConfigFileName(0))) +
                     FileSizeOf(platform::win32::JoinPath(m_DataPath, KiteConfigFileName(9)));
        if (_OrvKiteOpenOrvConfig(m_DataPath.c_str(), m_wOrvNumber) != 0)
            throw EOrv32LogException(7, CFG_KITE_COUNT_OPEN, 1);
        open = true;
        for (uint8_t k = 1; k <= 26; ++k) {
            if (k == 9 || (k >= 16 && k <= 22))
                continue;
            uint8_t used = 0;
            if (_OrvKiteIsConfigFileUsed(k, &used) != 0)
                throw EOrv32LogException(7, CFG_KITE_COUNT_USED, 1);
            if (!used)
                continue;
            const std::string path = platform::win32::JoinPath(m_DataPath, KiteConfigFileName(k));
            const uint32_t size = FileSizeOf(path);
            // A kind that the configuration uses must have a file with content. This fails the
            // count, before anything is transferred.
            if (size == 0)
                throw EOrv32FileException(path.c_str(), CFG_KITE_COUNT_FILE, 2, 0);
            // The list has room for the used kinds of one set.
            if (m_dwConfigFiles >= static_cast<uint32_t>(kMaxKiteKinds))
                throw EOrv32LogException(7, CFG_KITE_COUNT_USED, 1);
            m_KiteFileKinds[m_dwConfigFiles++] = k;
            n += size;
        }
        _OrvKiteCloseOrvConfig();
        return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
    } catch (const EOrv32FileException& e) {
        m_CountFailure = e.Message.find(e.GetFileName()) == std::string::npos
                             ? e.Message + ": " + e.GetFileName()
                             : e.Message;
        ReportConfigError(*m_pLinkThread, ev, e, false);
    } catch (EOrv32LogException& e) {
        m_CountFailure = e.Message;
        ReportConfigError(*m_pLinkThread, ev, e, false);
    }
    if (open)
        _OrvKiteCloseOrvConfig();
    return -1;
}

// Relies on the counts from CountWrenBytes when bit 0 is set. SendParams comes here without
// counting, which works because it refuses bit 0 and the loops over sub-recorders, sensors and PQ
// cards all stand behind that bit.
void TOrvConfig::SendWrenConfig(TLogEvent& event)
{
    IConnectionMgr& cm = *m_pConnectionMgr;
    TConfigFile f(m_wOrvNumber, m_DataPath, false);
    auto sendFile = [&](int number) {
        const int r = cm.SendConfigFile(f);
        if (r != 0)
            throw EOrv32LogException(4, number, r);
        f.Close();
    };
    if (m_dwConfigFiles & 1) {
        f.OpenSystemFile(CFG_KIND_SYSTEM, event, 0);
        Expect(Origin(cm, 0, 0), CFG_SEND_SYS_ORIGIN);
        Expect(Instruction(cm, TC_SEND_CONFIG_FILES), CFG_SEND_SYS_INSTRUCTION);
        sendFile(CFG_SEND_SYS_FILE);
        for (uint8_t i = 0; i < m_bySubOrvCount; ++i) {
            f.OpenSystemFile(CFG_KIND_SUBORV, event, i);
            // Marked before the first instruction to the unit, so that a failure in the middle
            // still hands it to ReturnToRunMode. Index 2 sets the value 4.
            m_bySubOrvsTouched |= static_cast<uint8_t>(1 << i);
            Expect(Origin(cm, 1, i), CFG_SEND_SUB_ORIGIN);
            Expect(Instruction(cm, TC_SEND_CONFIG_FILES), CFG_SEND_SUB_INSTRUCTION);
            sendFile(CFG_SEND_SUB_FILE);
        }
    }
    Expect(Origin(cm, 0, 0), CFG_SEND_ITEM_ORIGIN);
    for (int t :
         {CFG_ITEM_MODEM, CFG_ITEM_AUTOCALL, CFG_ITEM_USERS, CFG_ITEM_SENSORS_SIG, CFG_ITEM_TIME_TABLE}) {
        if ((m_dwConfigFiles & (1u << t)) == 0)
            continue;
        // The time table is the one item of this list that may be absent or empty; the others are
        // opened regardless.
        if (t == CFG_ITEM_TIME_TABLE && f.GetItemFileSize(t, event, 0) == 0)
            continue;
        f.OpenItemFile(t, event, 0);
        const int a = Instruction(cm, TConfigFile::GetInstructionId(t, true));
        if (a != TC57_ACK) {
            // A recorder that refuses the time table does not stop the send: the refusal is
            // logged, the file is closed and the next item follows. The code 1212 from the
            // transfer itself is tolerated for this item as well.
            if (t == CFG_ITEM_TIME_TABLE) {
                event.LogSystemError(17, CFG_SEND_TIME_TABLE, 1096, 0, 0);
                f.Close();
                continue;
            }
            throw EOrv32LogException(4, CFG_SEND_ITEM_INSTRUCTION, a + TC57_ANSWER_BASE);
        }
        const int r = cm.SendConfigFile(f);
        if (r != 0 && !(t == CFG_ITEM_TIME_TABLE && r == 1212))
            throw EOrv32LogException(4, CFG_SEND_ITEM_FILE, r);
        f.Close();
    }
    if (m_dwConfigFiles & 1) {
        for (uint8_t k = 0; k < m_bySensorCount; ++k) {
            f.OpenItemFile(CFG_ITEM_SENSOR_CODE, event, k);
            Expect(Instruction(cm, TC_SEND_SENSOR_CODE), CFG_SEND_SENSOR_CODE);
            sendFile(CFG_SEND_SENSOR_CODE_FILE);
            f.OpenItemFile(CFG_ITEM_SENSOR_MAP, event, k);
            Expect(Instruction(cm, TC_SEND_SENSOR_MAP), CFG_SEND_SENSOR_MAP);
            sendFile(CFG_SEND_SENSOR_MAP_FILE);
        }
        for (uint8_t k = 0; k < m_byPqCards; ++k) {
            // The code goes out once, ahead of the first card's parameters and before a card is
            // selected as origin. Any clear flag forces it whatever its version.
            if (k == 0)
                SendPqCode(event, m_byClearFlags != 0);
            Expect(Origin(cm, 4, k), CFG_SEND_PQ_ORIGIN);
            f.OpenItemFile(CFG_ITEM_PQ_CARD, event, k);
            Expect(Instruction(cm, TC_SEND_PQ_PARAMS), CFG_SEND_PQ_INSTRUCTION);
            sendFile(CFG_SEND_PQ_FILE);
        }
    }
    if (m_dwConfigFiles & (1u << 7)) {
        f.OpenItemFile(CFG_ITEM_CALIBRATION, event, 0);
        Expect(Origin(cm, 0, 0), CFG_SEND_CALIBR_ORIGIN);
        Expect(Instruction(cm, TC_SEND_CALIBRATION), CFG_SEND_CALIBR_INSTRUCTION);
        sendFile(CFG_SEND_CALIBR_FILE);
    }
    cm.UpdateProgress(0, true);
}

// Sends the PQ code when forced or when the file is newer than the recorder's. Bytes 4 and 5 of
// the file are major and minor version: 1 and 20 give 120, which is sent to a recorder at 115 and
// skipped at 120 or above.
void TOrvConfig::SendPqCode(TLogEvent& event, bool force)
{
    TConfigFile f(m_wOrvNumber, m_DataPath, false);
    f.OpenItemFile(CFG_ITEM_PQ_CODE, event, 0);
    bool wanted = force;
    if (!force) {
        uint8_t head[kPqCodeHead];
        f.Read(head, kPqCodeHead, false);
        // Puts the file back to its start, so that the send begins at the same position as in the
        // forced case.
        f.Seek(0, 0);
        wanted = head[4] * 100 + head[5] > PqCodeVersion();
    }
    if (wanted) {
        Expect(Instruction(*m_pConnectionMgr, TC_SEND_PQ_CODE), CFG_PQCODE_INSTRUCTION);
        m_pConnectionMgr->SetPortTimeout(kPqCodeTimeout);
        const int r = m_pConnectionMgr->SendConfigFile(f);
        if (r != 0)
            throw EOrv32LogException(4, CFG_PQCODE_FILE, r);
        return;
    }
    m_pLinkThread->DisplayMessage(DISPLAY_DATA, "PQ code skipped");
    // The file's size is part of the total from CountWrenBytes, so a skipped file still has to
    // advance the progress.
    m_pConnectionMgr->UpdateProgress(static_cast<uint32_t>(f.GetSize()), false);
}

void TOrvConfig::SendKiteConfig(TLogEvent& event)
{
    if (_OrvKiteOpenSessionInfo(m_pLinkThread->GetDataDirectory().c_str(), m_DataPath.c_str()) != 0)
        throw EOrv32LogException(7, CFG_KITE_SEND_SESSION, 1);
    try {
        // Needs the kind list of PrepareKiteSend. The second condition keeps the index inside the
        // array whatever the count says.
        for (uint32_t i = 0; i < m_dwConfigFiles && i < sizeof m_KiteFileKinds; ++i) {
            const uint8_t k = m_KiteFileKinds[i];
            const std::string name = KiteConfigFileName(k);
            const std::string path = platform::win32::JoinPath(m_DataPath, name);
            // Kinds 23, 24 and 26 may be left out when their state shows no need; kind 25 and
            // those below 23 are sent without asking. Any clear flag turns the shortcut off, so
            // that everything listed is sent.
            if (k >= 23 && k != 25 && m_byClearFlags == 0) {
                int16_t state = 0;
                uint32_t typeId = 0, recorded = 0;
                if (_OrvKiteGetUpdateConfigInfo(k, &state, &typeId, &recorded) != 0)
                    throw EOrv32LogException(7, CFG_KITE_SEND_STATE, 1);
                m_pLinkThread->ShowFileVersionStatus(typeId, static_cast<uint16_t>(state));
                if (state == 0 || state == 4 || state == 6 || state == 8 || state == 10) {
                    const uint32_t size = FileSizeOf(path);
                    // The skipped file is announced and counted as done with its full size, which
                    // keeps the progress in step with the total.
                    m_pConnectionMgr->SetTransferFile(-1, size, 0);
                    m_pConnectionMgr->UpdateProgress(size, true);
                    continue;
                }
            }
            event.SetText(0, name);
            const int r = m_pConnectionMgr->MmsSendFile(path, FileSizeOf(path));
            if (r != 0)
                throw EOrv32LogException(1, CFG_KITE_UPLOAD, r);
        }
    } catch (...) {
        _OrvKiteCloseSessionInfo();
        throw;
    }
    _OrvKiteCloseSessionInfo();
}

// --------------------------------------------------------- parameter send

void TOrvConfig::ReadParamKeys(TRequestFile& requestFile, bool& stop)
{
    const std::string name = m_pLinkThread->GetRequestFileName();
    // Read into a local buffer first, so a malformed key leaves the member untouched. The bytes
    // are then copied over the entries as they are, which makes the memory layout of
    // SubOrvUpdateEntry the format of the key: a change to that type changes what request files
    // mean.
    uint8_t entries[sizeof m_SubOrvsToUpdate] = {};
    if (requestFile.ReadHexBytes("SubOrvsToUpdate", entries, sizeof entries) != 1)
        throw EOrv32FileException(name.c_str(), CFG_SUBORVS_KEY, ERR_REQ_FILE_KEY, 0);
    std::memcpy(m_SubOrvsToUpdate, entries, sizeof entries);
    // The letter becomes part of a file name: only a letter is taken.
    for (const SubOrvUpdateEntry& e : m_SubOrvsToUpdate)
        if (e.Letter != 0 && (e.Letter < 'A' || e.Letter > 'Z'))
            throw EOrv32FileException(name.c_str(), CFG_SUBORVS_KEY, ERR_REQ_FILE_KEY, 0);
    m_byPqCardsToUpdate = static_cast<uint8_t>(requestFile.ReadInteger("PqCardsToUpdate", 0) & 0xFF);
    m_dwConfigFiles = static_cast<uint32_t>(requestFile.ReadInteger("ConfigFiles", 0));
    // The system files need the counts that only a full send or a get reads, so a parameter send
    // may not ask for them.
    if (m_dwConfigFiles & 1)
        throw EOrv32FileException(name.c_str(), CFG_PARAMS_SYSTEM, ERR_REQ_FILE_KEY, 0);
    // The folder key is required only when files go along with the parameters.
    if (m_dwConfigFiles != 0)
        m_DataPath = requestFile.ReadDirectory("DataPath");
    stop = (requestFile.ReadInteger("OptionFlags", 0) & 8) != 0;
}

// Sends the changed parameters and, if asked, item files. When OptionFlags has the value 8 set,
// the recorder's mode is changed first and ReturnToRunMode is called at the end, after a failure
// too. Without it the method returns straight after the transfer, as there is no mode to restore.
// Exceptions from the key reading and from the mode change go to the caller.
int TOrvConfig::SendParams(TRequestFile& requestFile)
{
    TLogEvent ev(kFunctionParams);
    bool stop = false;
    ReadParamKeys(requestFile, stop);
    if (stop) {
        const int r = m_pLinkThread->SetOrvMode(1, 0);
        if (r != 0)
            throw EOrv32LogException(4, CFG_PARAMS_IDLE, r);
        ControlSleep(100);
    }
    m_pConnectionMgr->SetProgressStep(500);
    m_pConnectionMgr->ResetProgress(1, 0);
    try {
        SendParamsToUnits(ev);
        if (m_dwConfigFiles != 0)
            SendWrenConfig(ev);
        if (!stop)
            return 0;
    } catch (const EOrv32FileException& e) {
        ReportConfigError(*m_pLinkThread, ev, e, true);
        if (!stop)
            return 1;
    } catch (EOrv32LogException& e) {
        ReportConfigError(*m_pLinkThread, ev, e, true);
        if (!stop)
            return 1;
    }
    try {
        m_pLinkThread->ReturnToRunMode(m_bySubOrvsTouched);
        return 0;
    } catch (EOrv32LogException& e) {
        ReportConfigError(*m_pLinkThread, ev, e, true);
        m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, ConfigText("Send parameters failed - error %u",
                                                                  static_cast<unsigned>(e.GetErrorCode())));
        return 1;
    }
}

// Works through up to six sub-recorders and then up to eight PQ cards, and stops at the first
// failure by exception. Units already served keep their new parameters.
void TOrvConfig::SendParamsToUnits(TLogEvent& event)
{
    const std::string folder = m_pLinkThread->GetDataDirectory();
    // One object serves all units in turn; SendModifFile closes it on success and on failure, so
    // the next Open finds it free.
    CFile file;
    for (uint8_t i = 0; i < 6; ++i) {
        const SubOrvUpdateEntry& e = m_SubOrvsToUpdate[i];
        // A letter of zero marks a sub-recorder without changes.
        if (e.Letter == 0)
            continue;
        m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, ConfigText("Send parameters to sub-orv %u", i + 1u));
        event.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), static_cast<uint8_t>(1 << i));
        m_bySubOrvsTouched |= static_cast<uint8_t>(1 << i);
        // The name carries the zero-based index and the letter of the entry: index 2 with letter
        // 'C' reads "MODIF.2C", while the display calls the same unit number 3. The file is
        // deleted only after it was sent completely, so a failed one stays in the folder.
        const std::string path =
            platform::win32::JoinPath(folder, std::string("MODIF.") + char('0' + i) + char(e.Letter));
        event.SetText(0, path);
        file.Open(platform::win32::ResolvePath(path).c_str(), true, true);
        Expect(Origin(*m_pConnectionMgr, 1, i), CFG_MODIF_ORIGIN);
        SendModifFile(file);
        ::unlink(platform::win32::ResolvePath(path).c_str());
        // The extra command follows only when at least one of the flag values 2 and 4 is set, and
        // it comes after the parameter file.
        if (e.Flags & 6) {
            // The first byte carries the entry's flags.
            const uint8_t data[7] = {e.Flags,     e.First[0],  e.First[1], e.Second[0],
                                     e.Second[1], e.Second[2], e.Second[3]};
            const int r = m_pConnectionMgr->SendRemoteCommand(TC_SEND_SPEED_PREFAULT, 7, data);
            if (r != 0)
                throw EOrv32LogException(4, CFG_MODIF_SPEED, r);
        }
    }
    // Takes the last sub-recorder's bit off the event, so that PQ card failures are not logged
    // against it.
    event.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    for (uint8_t j = 0; j < 8; ++j) {
        if ((m_byPqCardsToUpdate & (1 << j)) == 0)
            continue;
        m_pLinkThread->DisplayMessage(DISPLAY_SUMMARY, ConfigText("Send parameters to PQ card %u", j + 1u));
        // Card index 3 reads "MODIFPQ.3"; eight cards at most keep the index to one digit.
        const std::string path = platform::win32::JoinPath(folder, std::string("MODIFPQ.") + char('0' + j));
        event.SetText(0, path);
        file.Open(platform::win32::ResolvePath(path).c_str(), true, true);
        Expect(Origin(*m_pConnectionMgr, 4, j), CFG_MODIF_PQ_ORIGIN);
        SendModifFile(file);
        ::unlink(platform::win32::ResolvePath(path).c_str());
    }
}

// Takes a file open at its first byte. Ten bytes end with the tag, two more give the number of
// blocks, and each block is a two-byte length followed by its data. The tag is checked before the
// recorder hears of the transfer.
void TOrvConfig::SendModifFile(CFile& file)
{
    try {
        uint8_t head[12];
        file.Read(head, 10, false);
        if (le::U16(head + 8) != kModifTag)
            throw EOrv32LogException(1, CFG_MODIF_TAG, 24);
        file.Read(head + 10, 2, false);
        const unsigned blocks = le::U16(head + 10);
        Expect(Instruction(*m_pConnectionMgr, TC_INIT_REMOTE), CFG_MODIF_REMOTE);
        m_pConnectionMgr->BeginTransfer();
        uint8_t block[kModifMaxBlock];
        for (unsigned b = 0; b < blocks; ++b) {
            uint8_t len[2];
            file.Read(len, 2, false);
            const int n = le::U16(len);
            // Must stand before the read, because the length comes from the file and the buffer
            // holds 144 bytes: length bytes 90 00 (hex), 144, are accepted and 91 00, 145, are
            // refused.
            if (n > kModifMaxBlock)
                throw EOrv32LogException(4, CFG_MODIF_BLOCK_LENGTH, 100);
            file.Read(block, n, false);
            // The instruction alternates with the block number, starting with the even one for
            // block 0, and each block must be acknowledged before the next is read.
            const int a = m_pConnectionMgr->SendInstructionData(
                (b & 1) ? TC_DATA_BLOCK_ODD : TC_DATA_BLOCK_EVEN, static_cast<uint16_t>(n), block);
            Expect(a, CFG_MODIF_BLOCK);
            m_pConnectionMgr->UpdateProgress(static_cast<uint32_t>(n + 6), false);
        }
        file.Close();
    } catch (...) {
        // The file object belongs to the caller and outlives this call, so it is closed here
        // before the exception goes on.
        if (file.IsOpen())
            file.Close();
        throw;
    }
}

// --------------------------------------------------------------- executors

namespace {

// A Lark keeps no configuration set of its own: its requests of these kinds
// are refused before the transfer object exists.
TOrvConfig MakeConfig(TLinkThread& link)
{
    // Turns into an exception, which can be reported, what the constructor of TOrvConfig would
    // otherwise treat as an assertion failure.
    const uint32_t type = static_cast<uint32_t>(link.GetOrvType());
    if (type < ORV_TYPE_WREN)
        throw EOrv32LogException(0, LINK_BAD_REQUEST_KIND, CTRL_RC_BAD_SERIES);
    return TOrvConfig(link.GetOrvNumber(), type, &link.GetConnectionMgr(), &link);
}

} // namespace

// Has to run before requests of these three kinds are dispatched. Each executor builds a temporary
// TOrvConfig, so no counts, flags or kind lists pass from one request to the next. The integer
// results are dropped, so what the caller learns of a failure comes from the link's record or from
// an exception that escapes.
void RegisterConfigExecutors()
{
    SetRequestExecutor(REQ_SEND_CONFIG,
                       [](TLinkThread& l, TRequestFile& rf, int) { MakeConfig(l).SendConfig(rf); });
    SetRequestExecutor(REQ_GET_CONFIG,
                       [](TLinkThread& l, TRequestFile& rf, int) { MakeConfig(l).GetConfig(rf); });
    SetRequestExecutor(REQ_SEND_PARAMS,
                       [](TLinkThread& l, TRequestFile& rf, int) { MakeConfig(l).SendParams(rf); });
}
