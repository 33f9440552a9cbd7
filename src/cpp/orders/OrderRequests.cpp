// Reading and running a request file on the link thread.
#include "src/cpp/base/LogFunctions.h"
#include "src/cpp/base/RecordErrors.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/orders/RequestCheck.h"
#include "src/cpp/orders/RequestExecutor.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/shell/MainWindow.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "OrvCommon/StringTable.h"
#include "com/util/Trace.h"
#include "platform/win32/Path.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The modem configuration: the first buffer and its growth, and the sizes a
// configuration may declare for itself.
constexpr unsigned kModemConfigStep = 100;
constexpr uint32_t kModemConfigMinSize = 8;
constexpr uint32_t kModemConfigMaxSize = 65536;

std::mutex g_DialUpLock;
TDialUpEntriesFactory g_DialUpFactory;

void CopyField(char* field, size_t size, const std::string& value)
{
    std::memset(field, 0, size);
    std::memcpy(field, value.data(), value.size() < size - 1 ? value.size() : size - 1);
}

bool RequestFileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

void SetDialUpEntriesFactory(TDialUpEntriesFactory factory)
{
    std::lock_guard<std::mutex> g(g_DialUpLock);
    g_DialUpFactory = std::move(factory);
}

std::string GetShellFolderPath(int folderId)
{
    const char* v = std::getenv(("CORVANE_SHELL_FOLDER_" + std::to_string(folderId)).c_str());
    return v ? std::string(v) : std::string();
}

namespace {

// Started by hand (no suite to read the event log), a warning of the order
// is also one line on the standard error; the order runs on.
void WarnByHand(const TRequestFile& requestFile, const std::string& what)
{
    if (g_CorvaneParams.GetIPCMethod() != NO_IPC)
        return;
    std::fprintf(stderr, "Corvane: warning: %s: %s\n",
                 platform::win32::ResolvePath(requestFile.FileName()).c_str(), what.c_str());
    std::fflush(stderr);
}

// One warning line of the keys that no request of the file reads: the
// event names them as far as its text holds them, the trace in full.
void WarnUnreadKeys(const TRequestFile& requestFile, uint16_t orvNumber, int orvType)
{
    const std::vector<std::string> unread = UnreadKeys(requestFile);
    if (unread.empty())
        return;
    std::string names, lines;
    for (const std::string& line : unread) {
        names += (names.empty() ? "" : ", ") + line.substr(0, line.find(": "));
        lines += (lines.empty() ? "" : "; ") + line;
    }
    CORVANE_TRACE('W') << "Request file " << requestFile.FileName() << ": read by no request: " << lines;
    WarnByHand(requestFile, "read by no request: " + lines);
    TLogEvent warn(kFunctionTransaction);
    warn.SetRecorder(orvNumber, static_cast<uint8_t>(orvType), 0);
    warn.SetText(0, requestFile.FileName());
    warn.SetText(1, names);
    warn.LogSystemError(33, REQ_FILE_UNREAD_KEYS, ERR_REQ_FILE_KEY, OrvCommon::IDS_MSG_FILE_KEY, 0);
}

// The recorder is asked without a password: a refused login then has its
// cause in the log already.
void WarnNoPassword(const TRequestFile& requestFile, uint16_t orvNumber, int orvType)
{
    CORVANE_TRACE('W') << "Request file " << requestFile.FileName()
                       << ": [ConnectionParam] Password missing: the recorder is asked without one";
    WarnByHand(requestFile, "[ConnectionParam] Password missing: the recorder is asked without one");
    TLogEvent warn(kFunctionTransaction);
    warn.SetRecorder(orvNumber, static_cast<uint8_t>(orvType), 0);
    warn.SetText(0, requestFile.FileName());
    warn.SetText(1, "Password missing");
    warn.LogSystemError(33, LINK_BAD_PASSWORD, ERR_REQ_FILE_KEY, OrvCommon::IDS_MSG_FILE_KEY, 0);
}

} // namespace

void TLinkThread::ReadRequestFile()
{
    CORVANE_TRACE_ENTER_EXIT("TLinkThread::ReadRequestFile");
    {
        com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
        m_bNewRequest = false;
    }
    m_TransactionLog.BeginTransaction();
    m_KiteDirectoryOfOrder[0].clear();
    m_KiteDirectoryOfOrder[1].clear();
    LockWorkingFolder();
    try {
        while (!ReadRequestKeys()) {
        }
    } catch (...) {
        NameRecorderOfRefusedFile();
        throw;
    }
}

void TLinkThread::NameRecorderOfRefusedFile()
{
    if (GetLinkState() != LINK_IDLE)
        return;
    try {
        const TIniFile file(m_RequestFileName);
        const int32_t sn = file.ReadInteger("Device", "DeviceSN", 0);
        if (sn >= 1 && sn <= 0xFFFF)
            m_wOrvNumber = static_cast<uint16_t>(sn);
    } catch (const EIniFileException&) {
        // A file the profile reader refuses names no recorder.
    }
}

bool TLinkThread::ReadRequestKeys()
{
    TLogEvent ev(kFunctionTransaction);
    m_RequestFileName = g_CorvaneParams.GetWorkingDirectory() + "corvane.req";
    std::unique_ptr<TRequestFile> rf;
    std::string key;
    try {
        try {
            rf = std::make_unique<TRequestFile>(m_RequestFileName);
        } catch (const EIniFileException&) {
            // The profile reader refuses a file it will not hold: the order
            // is answered as for any request file that is no request file,
            // its text naming the size and the limit.
            EOrv32FileException e(m_RequestFileName.c_str(), REQ_FILE_BAD_TYPE, ERR_REQ_FILE_KEY, 0);
            struct stat st;
            const std::string path = platform::win32::ResolvePath(m_RequestFileName);
            const long long size = ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
            e.Message = "Request file too large (" + (size >= 0 ? std::to_string(size) : std::string("?")) +
                        " bytes, at most " + std::to_string(TIniFile::MaxFileSize) + ")";
            throw e;
        }
        {
            std::unique_lock<std::recursive_mutex> g;
            if (foMain)
                g = std::unique_lock<std::recursive_mutex>(foMain->GetCriticalSection());
            m_DataDirectory = rf->GetDataDirectory();
        }
        uint16_t number = 0;
        uint8_t type = 0;
        key = "DeviceSN";
        rf->ReadDeviceId(number, type);
        // An open line serves its own recorder only (a line closed meanwhile
        // aborts the order before it connects).
        const int state = GetLinkState();
        if (state != LINK_IDLE && state != LINK_HANGUP && number != m_wOrvNumber)
            throw EOrv32LogException(0, LINK_OTHER_RECORDER, ERR_BAD_ORV_SERIAL);
        m_wOrvNumber = number;
        m_OrvType = type;
        // The file's structure is checked first, then the keys of the link:
        // a mistake is named by its section and key before anything opens.
        // The count of requests is the order's; a request section or kind
        // that is wrong is that request's result, unless the password does
        // not check: it covers the count and the kinds, so the mistake is
        // named in its place.
        const TRequestRefusal structure = StructureRefusal(*rf);
        if (structure && structure.File)
            structure.Raise(*rf);
        if (const TRequestRefusal r = LinkKeyRefusal(*rf))
            r.Raise(*rf);
        TConnectionParams& p = m_ConnectionMgr->ConnectionParams();
        m_DeviceName = rf->TIniFile::ReadString("Device", "DeviceName", "");
        key = "HangupTimeout";
        int hangup = rf->TIniFile::ReadInteger("ConnectionParam", key, 0);
        m_HangupTimeout = hangup > 0 ? static_cast<uint32_t>(hangup) : 0;
        p.OrvType = m_OrvType;
        p.OrvNumber = number;
        key = "AccessType";
        int access = rf->TIniFile::ReadInteger("ConnectionParam", key, 0);
        if (access < ACCESS_TCP || access > ACCESS_RAS) {
            EOrv32FileException e(m_RequestFileName.c_str(), LINK_BAD_ACCESS_TYPE, ERR_REQ_FILE_KEY, 0);
            e.Message = rf->KeyErrorText(e.Message, key, "ConnectionParam");
            throw e;
        }
        p.AccessType = access;
        key = "UserName";
        std::string user = rf->ReadString(key, "ConnectionParam");
        if (user.size() > 16)
            throw EOrv32LogException(5, LINK_BAD_USER_NAME, ERR_REQ_FILE_KEY);
        CopyField(p.UserName, sizeof p.UserName, user);
        if (m_OrvType == ORV_TYPE_WREN || m_OrvType == ORV_TYPE_KITE) {
            key = "Password";
            std::string password;
            if (g_CorvaneParams.IsPasswordFromRequestFile()) {
                try {
                    password = rf->ReadPassword();
                } catch (const EOrv32FileException&) {
                    if (structure)
                        structure.Raise(*rf);
                    throw;
                }
                if (password.empty())
                    WarnNoPassword(*rf, m_wOrvNumber, m_OrvType);
            } else {
                password = g_CorvaneParams.GetPassword();
            }
            // The field holds 8 characters: a longer password would be cut
            // and the login fail for a reason nobody sees.
            bool tooLong = password.size() > sizeof p.Password - 1;
            std::memset(p.Password, 0, sizeof p.Password);
            if (tooLong) {
                std::fill(password.begin(), password.end(), '\0');
                throw EOrv32LogException(5, LINK_BAD_PASSWORD, ERR_REQ_FILE_KEY);
            }
            CopyField(p.Password, sizeof p.Password, password);
            std::fill(password.begin(), password.end(), '\0');
        }
        key = "IEDname";
        std::string ied = rf->ReadString(key, "ConnectionParam");
        if (ied.size() > 16)
            throw EOrv32LogException(5, LINK_BAD_IED_NAME, ERR_REQ_FILE_KEY);
        CopyField(p.IEDname, sizeof p.IEDname, ied);
        key = "CommAddress";
        p.CommAddress = static_cast<uint8_t>(rf->TIniFile::ReadInteger("ConnectionParam", key, 1));
        if (access == ACCESS_SERIAL) {
            key = "BaudRate";
            p.BaudRate = static_cast<uint32_t>(rf->TIniFile::ReadInteger("ConnectionParam", key, 19200));
        }
        key = (access == ACCESS_SERIAL || access == ACCESS_RAS) ? "ComPort" : "TapiLineID";
        p.ComPort = static_cast<uint32_t>(rf->TIniFile::ReadInteger("ConnectionParam", key, 1));
        key = access != ACCESS_TCP ? "PhoneNbr" : "IPAddress";
        std::string address = rf->ReadString(key, "ConnectionParam");
        if (address.size() > 64)
            throw EOrv32LogException(5, LINK_BAD_ADDRESS, ERR_REQ_FILE_KEY);
        // A call out over TCP needs the recorder's address: without one the
        // key is wrong, not the link.
        if (address.empty() && access == ACCESS_TCP && GetLinkState() == LINK_IDLE &&
            !g_CorvaneParams.IsNoConnection())
            throw EOrv32LogException(5, LINK_BAD_ADDRESS, ERR_REQ_FILE_KEY);
        // An address that is none would fail as a link to nowhere.
        if (!address.empty() && access == ACCESS_TCP) {
            const std::string refusal = AddressRefusal(address, m_OrvType != ORV_TYPE_KITE);
            if (!refusal.empty()) {
                EOrv32LogException e(5, LINK_BAD_ADDRESS, ERR_REQ_FILE_KEY);
                e.Message = refusal;
                throw e;
            }
        }
        CopyField(p.IPAddress, sizeof p.IPAddress, address);
        if (access == ACCESS_RAS) {
            key = "RasEntryName";
            std::string entry = rf->ReadString(key, "ConnectionParam");
            if (entry.empty() || entry.size() > 256)
                throw EOrv32LogException(5, LINK_BAD_RAS_ENTRY, ERR_REQ_FILE_KEY);
            CopyField(p.RasEntryName, sizeof p.RasEntryName, entry);
            UpdatePhoneBookSpeed(*rf);
        }
        if (access == ACCESS_MODEM) {
            key = "ModemConfig";
            ReadModemSetup(*rf);
        }
    } catch (const EOrv32LogException& e) {
        if (!rf)
            throw;
        RaiseRequestReadFailure(ev, e, *rf, key, "ConnectionParam");
    }
    WarnUnreadKeys(*rf, m_wOrvNumber, m_OrvType);
    return LockDataFolders(*rf);
}

void TLinkThread::ReadModemSetup(TRequestFile& requestFile)
{
    unsigned size = kModemConfigStep;
    for (;;) {
        std::vector<uint8_t> buffer;
        try {
            buffer.assign(size, 0);
        } catch (const std::bad_alloc&) {
            throw EOrv32LogException(0, LINK_MODEM_CONFIG_MEMORY, ERR_NO_MEMORY);
        }
        int r = requestFile.ReadHexBytes("ModemConfig", buffer.data(), size, "ConnectionParam");
        if (r == HEX_BYTES_MISSING)
            return;
        if (r == HEX_BYTES_TOO_LONG) {
            size += kModemConfigStep;
            continue;
        }
        if (r != HEX_BYTES_DECODED)
            throw EOrv32LogException(5, LINK_BAD_MODEM_CONFIG, ERR_REQ_FILE_KEY);
        // The bytes read are those of the text; the structure names its own
        // total size in its first word, which must be one it can have.
        std::string text = requestFile.TIniFile::ReadString("ConnectionParam", "ModemConfig", "");
        uint32_t read = static_cast<uint32_t>(text.size() / 2);
        if (read < kModemConfigMinSize)
            throw EOrv32LogException(5, LINK_BAD_MODEM_CONFIG, ERR_REQ_FILE_KEY);
        uint32_t total = static_cast<uint32_t>(buffer[0]) | static_cast<uint32_t>(buffer[1]) << 8 |
                         static_cast<uint32_t>(buffer[2]) << 16 | static_cast<uint32_t>(buffer[3]) << 24;
        if (total < kModemConfigMinSize || total > kModemConfigMaxSize)
            throw EOrv32LogException(5, LINK_BAD_MODEM_CONFIG, ERR_REQ_FILE_KEY);
        std::vector<uint8_t> config;
        try {
            config.assign(total, 0);
        } catch (const std::bad_alloc&) {
            throw EOrv32LogException(0, LINK_MODEM_CONFIG_MEMORY, ERR_NO_MEMORY);
        }
        std::memcpy(config.data(), buffer.data(), total < read ? total : read);
        m_ModemConfig.swap(config);
        return;
    }
}

void TLinkThread::UpdatePhoneBookSpeed(TRequestFile& requestFile)
{
    if (!g_CorvaneParams.GetEventFlag() || m_OrvType != ORV_TYPE_KITE)
        return;
    try {
        const std::string entry = m_ConnectionMgr->ConnectionParams().RasEntryName;
        if (entry == "?")
            return;
        std::unique_ptr<IDialUpEntries> entries;
        {
            std::lock_guard<std::mutex> g(g_DialUpLock);
            if (g_DialUpFactory)
                entries = g_DialUpFactory();
        }
        if (!entries || !entries->IsLoaded())
            return;
        bool found = false;
        for (const std::string& name : entries->GetEntryNames())
            found = found || name == entry;
        if (!found || entries->GetEntryType(entry) != 3)
            return;
        std::string book;
        for (int folderId : {35, 26}) {
            std::string folder = GetShellFolderPath(folderId);
            if (folder.empty())
                continue;
            std::string path =
                platform::win32::ResolvePath(folder + "\\Microsoft\\Network\\Connections\\Pbk\\Rasphone.pbk");
            if (!RequestFileExists(path))
                continue;
            TIniFile pbk(path);
            if (!pbk.ReadString(entry, "ConnectBPS", "").empty()) {
                book = path;
                break;
            }
        }
        if (book.empty())
            return;
        int speed = requestFile.TIniFile::ReadInteger("ConnectionParam", "BaudRate", 19200);
        TIniFile pbk(book);
        pbk.WriteString(entry, "ConnectBPS", std::to_string(speed));
    } catch (...) {
        CORVANE_TRACE('D') << "Phone-book speed not written";
    }
}

void TLinkThread::NameRefusedKey(const TRequestFile& requestFile)
{
    // A request refused for a key whose text is only the code's own gets
    // the key read last and its value, so that the response says which.
    const RequestResult_t r = m_TransactionLog.GetRequestResult(-1);
    if (!r.Error || (r.ErrorCode != ERR_REQ_FILE_KEY && r.ErrorCode != ERR_REQ_FILE_PATH) ||
        requestFile.GetCurrentKey().empty())
        return;
    const std::string text = m_TransactionLog.GetRequestErrorText(-1);
    if (text == OrvCommon::GetErrorText(r.ErrorCode))
        m_TransactionLog.SetRequestErrorText(requestFile.KeyErrorText(text, requestFile.GetCurrentKey()), -1);
}

void TLinkThread::NameLinkFailure()
{
    // A request that failed on the link gets the link's cause; one that met
    // a link lost or gone silent stops the order, as nothing more runs on it.
    const RequestResult_t r = m_TransactionLog.GetRequestResult(-1);
    if (!r.Error)
        return;
    std::string text = m_TransactionLog.GetRequestErrorText(-1);
    const std::string cause = m_ConnectionMgr->FailureCause();
    if (!cause.empty() && text.find(cause) == std::string::npos)
        text += ": " + cause;
    if (m_ConnectionMgr->LinkLost()) {
        EOrv32Exception e(r.ErrorNumber, r.ErrorCode);
        e.Message = text;
        m_TransactionLog.SetRequestError(e, true, -1);
    } else if (!cause.empty())
        m_TransactionLog.SetRequestErrorText(text, -1);
}

bool TLinkThread::ExecuteAllRequests()
{
    CORVANE_TRACE_ENTER_EXIT("TLinkThread::ExecuteAllRequests");
    TLogEvent ev(kFunctionTransaction);
    std::unique_ptr<TRequestFile> rf;
    int count = 0;
    m_RecorderNumber = -1;
    m_bRecorderChecked = false;
    m_bStatusChecks = false;
    m_RecorderModel = -1;
    // A failure before the first request is the order's own.
    try {
        m_DiskSpace.CheckFreeSpace(m_DataDirectory.c_str());
        rf = std::make_unique<TRequestFile>(m_RequestFileName);
        count = rf->TIniFile::ReadInteger("General", "NbRequest", -1);
        if (count < 1 || count > MAX_REQUEST_RESULTS) {
            EOrv32FileException e(m_RequestFileName.c_str(), LINK_BAD_REQUEST_COUNT, ERR_REQ_FILE_KEY, 0);
            e.Message = rf->KeyErrorText(e.Message, "NbRequest", "General") + " (1 to " +
                        std::to_string(MAX_REQUEST_RESULTS) + ")";
            throw e;
        }
    } catch (const EOrv32FileException& e) {
        ev.LogFileException(e, 0, 34);
        CORVANE_TRACE('X') << "Exception found in executeAllRequest : " << e.Message;
        m_TransactionLog.SetTransactionError(e);
        return false;
    } catch (EOrv32LogException& e) {
        ev.LogException(e, 0, LOG_LEVEL_DEFAULT);
        CORVANE_TRACE('X') << "Exception found in executeAllRequest : " << e.Message;
        m_TransactionLog.SetTransactionError(e);
        return false;
    }
    // Every request that is begun gets its result. A refusal of the request
    // itself (a key, a series that does not serve it, an unknown kind, a
    // failure its executor raises) is that request's result and the next
    // request runs; only a failure recorded with the abort flag, or one that
    // no executor can report, stops the order, and the transaction log then
    // names the request in the response header.
    // A stop (the line closed, in whatever state it found the order) lets
    // no further request begin, and the order is answered as aborted.
    for (int n = 1; n <= count && !AbortIfClosed(); ++n) {
        rf->SelectRequest(static_cast<unsigned>(n));
        const int kind = rf->ReadInteger("RequestType", -1);
        if (!m_TransactionLog.BeginRequest(kind))
            break;
        auto refused = [&](const EAException& e, bool stop) {
            CORVANE_TRACE('X') << "Exception found in executeAllRequest : " << e.Message;
            m_TransactionLog.SetRequestError(e, stop, -1);
        };
        try {
            const TRequestKind* entry = FindRequestKind(kind);
            if (!entry) {
                // A section that is not there is named, not its kind.
                EOrv32LogException e(0, LINK_BAD_REQUEST_KIND, ERR_BAD_COMMAND);
                const std::string section = "Request" + std::to_string(n);
                int32_t number = 0;
                std::string notANumber;
                if (!rf->SectionExists(section))
                    e.Message += ": [" + section + "] is missing";
                else if (!ReadIntegerKey(*rf, section, "RequestType", -1, number, &notANumber))
                    e.Message += ": " + notANumber;
                else
                    e.Message = rf->KeyErrorText(e.Message, "RequestType");
                throw e;
            }
            CORVANE_TRACE('T') << entry->TraceLine;
            if (entry->FunctionId >= 0)
                ev.m_FunctionId = entry->FunctionId;
            // What the request would be refused for is refused before
            // anything is sent for it.
            if (const TRequestRefusal r = RequestRefusal(*rf, static_cast<unsigned>(n), m_OrvType))
                r.Raise(*rf);
            const TRequestExecutor* executor = GetRequestExecutor(kind);
            if (!RecorderIsTheOrders(kind)) {
                // Refused, and the order stopped, before it reached the recorder.
            } else if (executor && *executor) {
                (*executor)(*this, *rf, kind);
            } else {
                // Not carried out by this build: the request says so and the
                // list goes on.
                EOrv32LogException e(0, LINK_NO_EXECUTOR, ERR_FATAL_REQUEST);
                ev.LogException(e, 0, LOG_LEVEL_DEFAULT);
                m_TransactionLog.SetRequestError(e, false, -1);
            }
        } catch (const EOrv32FileException& e) {
            ev.LogFileException(e, 0, 34);
            refused(e, false);
        } catch (EOrv32LogException& e) {
            ev.LogException(e, 0, LOG_LEVEL_DEFAULT);
            refused(e, false);
        } catch (const EOrv32Exception& e) {
            refused(e, false);
        } catch (const Sysutils::Exception& e) {
            refused(EOrv32Exception(LINK_REQUEST_UNEXPECTED, ERR_FATAL_REQUEST, e.Message), true);
        } catch (const std::exception& e) {
            refused(EOrv32Exception(LINK_REQUEST_UNEXPECTED, ERR_FATAL_REQUEST, e.what()), true);
        } catch (...) {
            refused(EOrv32Exception(LINK_REQUEST_UNEXPECTED, ERR_FATAL_REQUEST, "unknown exception"), true);
        }
        NameRefusedKey(*rf);
        NameLinkFailure();
        EndStatusCheck();
        m_ConnectionMgr->EndRequest(m_TransactionLog.GetRequestResult(-1).Error == 0);
        m_TransactionLog.EndRequest();
        CORVANE_TRACE('T') << "request executed";
    }
    // A stop that came during the last request is the order's too.
    AbortIfClosed();
    return true;
}
