// The connection manager: opening and closing a Lark or Wren link, sessions,
// inbound calls, the Wren status query, file reception and the progress
// record.
#include "src/cpp/links/ConnectionMgr.h"
#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/shell/DebugDialog.h"
#include "src/cpp/ports/LinkText.h"
#include "src/cpp/records/GetParams.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/base/LogFunctions.h"
#include "src/cpp/shell/MainWindow.h"
#include "src/cpp/shell/MainWindowServices.h"
#include "src/cpp/links/MmsLinkView.h"
#include "src/cpp/links/OrvRasMgr.h"
#include "src/cpp/ports/OrvSocket.h"
#include "src/cpp/ports/SerialLink.h"
#include "src/cpp/orders/TransactionLog.h"

#include "src/mms/container/MmsContainer.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "OrvCommon/OrvcomFile.h"
#include "OrvCommon/StringTable.h"
#include "com/util/DateTime.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Events.h"
#include "platform/win32/FileShare.h"
#include "platform/win32/HandOver.h"
#include "platform/win32/Path.h"
#include "platform/win32/Process.h"
#include "platform/serial/Serial.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

constexpr int kStatusFileBytes = 123;
constexpr const char* kStatusFileName = "STATUS.TMP";

// An unset variable and one set to an empty string both give the default login.
std::string TechnicianLogin()
{
    const char* v = std::getenv(kTechnicianLoginVariable);
    return v && *v ? std::string(v) : std::string(kTechnicianLoginDefault);
}

// The version "SFT-WUX-<major digit><minor digits>" of a status line, read
// inside the line's length only: the major must be a digit; the minor is the
// run of digits after it (0 when there is none).
bool ParseVersionLine(const char* line, size_t length, const char* prefix, uint8_t& major, uint8_t& minor)
{
    // One character past the prefix is required, so both the comparison and the read of line[p]
    // stay inside the line. The outputs are written only when true is returned.
    const size_t p = std::strlen(prefix);
    if (length < p + 1 || std::memcmp(line, prefix, p) != 0)
        return false;
    if (line[p] < '0' || line[p] > '9')
        return false;
    // The minor takes at most three digits and must fit a byte. "SFT-WUX-512" gives major 5 and
    // minor 12; "SFT-WUX-5300" is refused because 300 exceeds 255; a fourth minor digit would
    // simply be left unread.
    unsigned value = 0;
    size_t digits = 0;
    for (size_t i = p + 1; i < length && digits < 3 && line[i] >= '0' && line[i] <= '9'; ++i, ++digits)
        value = value * 10 + static_cast<unsigned>(line[i] - '0');
    if (value > 255)
        return false;
    major = static_cast<uint8_t>(line[p] - '0');
    minor = static_cast<uint8_t>(value);
    return true;
}

// The text of a port that did not open, with what the order asked and the
// system's reason: the device a COM port maps to, or the modem line and the
// setting that lists the lines.  The device and the reason come last, so
// that a text cut to the event log's length keeps them.
std::string PortOpenText(const std::string& text, int access, uint32_t port, int result, DWORD lastError)
{
    // Only a COM port has a device path to name, so for another access type the text comes back
    // unchanged.
    if (access != ACCESS_SERIAL)
        return text;
    const std::string com = "COM" + std::to_string(port);
    const std::string device = platform::serial::ComDevicePath(com);
    // This piece closes the parenthesis that the returns below open before the COM name, giving
    // for instance "(COM3, OS error 2)". The refused-settings text closes its own, since it shows
    // no system error.
    const std::string error = ", OS error " + std::to_string(lastError) + ")";
    if (result == PORT_ERR_IN_USE)
        return text + ": in use by another program: " + device + " (" + com + error;
    if (result == PORT_ERR_CONFIG)
        return text + ": settings refused: " + device + " (" + com + ")";
    if (lastError == ERROR_FILE_NOT_FOUND || lastError == ERROR_PATH_NOT_FOUND)
        return text + ": no device " + device + " (" + com + error;
    if (lastError == ERROR_ACCESS_DENIED)
        return text + ": no permission for " + device + " (" + com + error;
    return text + ": cannot open " + device + " (" + com + error;
}

// The text of a modem dial that failed: what the modem answered and the
// number dialled; the setting that lists the lines only when the line is
// not among them.
std::string ModemDialText(const std::string& text, TSerialLink& link, uint32_t line, int result,
                          const std::string& number)
{
    // Without a modem object the count is 0, so the test below holds for whatever line was asked
    // and returns. That is what allows tapi to be used without a further null check afterwards.
    const com::io::tapi::TTapiComm* tapi = link.GetTapiComm();
    const DWORD lines = tapi ? tapi->GetLineCount() : 0;
    if (line >= lines)
        return text + ": no modem line " + std::to_string(line) + " (CORVANE_TAPI_LINES lists " +
               std::to_string(lines) + ")";
    const std::string dialled = ", dialled " + (number.empty() ? std::string("no number") : number);
    // The modem's own words come before the result code: the silent case is looked at only when no
    // answer text was kept.
    if (!tapi->GetModemAnswer().empty())
        return text + ": modem " + tapi->GetModemAnswer() + dialled;
    if (result == com::io::tapi::TAPI_ERR_MODEM_SILENT)
        return text + ": no modem answer" + dialled;
    return text + ": modem line " + std::to_string(line) + dialled;
}

// What a text says beyond its code's own text ("Unable to open
// communication port: no device ..." gives "no device ..."), or "".
std::string DetailOf(const EAException& e)
{
    // The stored message is compared with the code's standard text plus ": ". A message that is
    // shorter, or that was written freely, does not match and yields no detail, which LogAndStore
    // takes as the sign to log the exception in the ordinary way.
    const std::string plain = OrvCommon::GetErrorText(e.GetErrorCode()) + ": ";
    return e.Message.compare(0, plain.size(), plain) == 0 ? e.Message.substr(plain.size()) : std::string();
}

// The search is bounded by length and does not rely on a terminator. Testing i + n rather than
// length - n keeps the unsigned arithmetic from wrapping when the text is shorter than the word
// sought.
bool Contains(const char* text, size_t length, const char* what)
{
    const size_t n = std::strlen(what);
    for (size_t i = 0; i + n <= length; ++i)
        if (std::memcmp(text + i, what, n) == 0)
            return true;
    return false;
}

} // namespace

// The program's link thread as the connection sees it; the progress record
// goes to the main window.
class TLinkThreadLink : public ILinkThreadServices {
public:
    // The thread is only borrowed: it must outlive this adapter, which does not delete it.
    explicit TLinkThreadLink(TLinkThread* thread) : m_pThread(thread) {}
    void DisplayMessage(uint16_t displayClass, const std::string& text) override
    {
        m_pThread->DisplayMessage(displayClass, text);
    }
    std::string GetDataDirectory() override { return m_pThread->GetDataDirectory(); }
    TDiskSpace& GetDiskSpace() override { return m_pThread->GetDiskSpace(); }
    TTransactionLog& GetTransactionLog() override { return m_pThread->GetTransactionLog(); }
    void PostTransferProgress(const TransferProgress_t& record) override
    {
        // The window takes the record as raw bytes, so the structure's size has to equal
        // kTransferStatisticsSize; adding a field without changing that constant stops the build.
        uint8_t bytes[kTransferStatisticsSize];
        static_assert(sizeof record == kTransferStatisticsSize, "the progress record is posted whole");
        std::memcpy(bytes, &record, sizeof bytes);
        // Without a main window the record is dropped, and the transfer goes on unaffected.
        if (foMain)
            foMain->PostTransferStatistics(bytes);
    }

private:
    TLinkThread* m_pThread;
};

// Entry for the real link thread. The thread itself is kept in m_pOwner for the parameter methods,
// which need more than ILinkThreadServices offers, and the connection work then runs through the
// adapter. A link opened directly through the other overload does not set m_pOwner.
bool TConnectionMgr::OpenConnection(TLinkThread* linkThread)
{
    m_pOwner = linkThread;
    m_pOwnerLink = std::make_unique<TLinkThreadLink>(linkThread);
    return OpenConnection(m_pOwnerLink.get());
}

TConnectionMgr::TConnectionMgr()
{
    // File number -1 stands for no file yet, as after ResetProgress; 0 would look like a real
    // number.
    m_Progress.nFileNumber = -1;
}

TConnectionMgr::~TConnectionMgr()
{
    // The MMS service is closed before the dial-up line is hung up, so that the line it may run
    // over still stands while it closes.
    if (m_pMMSService)
        m_pMMSService->Close();
    m_pMMSService.reset();
    if (m_pRasPort)
        m_pRasPort->HangUp();
    m_pRasPort.reset();
    if (m_pComPort)
        m_pComPort->Close();
}

int TConnectionMgr::WaitForCall(TLinkThread* linkThread, HANDLE stopEvent)
{
    m_pOwner = linkThread;
    m_pOwnerLink = std::make_unique<TLinkThreadLink>(linkThread);
    return WaitForCall(m_pOwnerLink.get(), stopEvent);
}

// Needs the TLinkThread given to OpenConnection or WaitForCall. CloseConnection clears it, so a
// call made after closing returns 1287 and does not reach the recorder.
int TConnectionMgr::GetParameters(int kind, uint8_t subOrv, uint8_t* slot, uint16_t revision,
                                  uint16_t revision2)
{
    if (!m_pOwner)
        return 1287;
    return RunGetParameters(m_pOrvParams, *this, *m_pOwner, kind, subOrv, slot, revision, revision2);
}

// Gives access to a parameter cache that already exists and does not create one. A reference has
// no way to say "none", hence the throw. CloseConnection destroys the cache, so the reference must
// not be kept beyond the connection.
TGetParams& TConnectionMgr::GetParams()
{
    if (!m_pOrvParams)
        throw EOrv32LogException(4, CONN_SESSION, 1287);
    return *m_pOrvParams;
}

int TConnectionMgr::FetchSystemParams()
{
    // The same precondition as in GetParameters, reported as a return code here, while
    // GetParamFileName has to throw because its result is a string.
    if (!m_pOwner)
        return 1287;
    return EnsureParamCache(m_pOrvParams, *this, *m_pOwner).DownloadSystemParams();
}

std::string TConnectionMgr::GetParamFileName(uint8_t subOrv)
{
    if (!m_pOwner)
        throw EOrv32LogException(4, CONN_SESSION, 1287);
    return EnsureParamCache(m_pOrvParams, *this, *m_pOwner).GetParamFileName(subOrv, 0);
}

uint8_t TConnectionMgr::GetPqCardCount()
{
    return GetParams().GetPqCardCount();
}

// Common end of the failure paths: writes the exception to the event log under functionId and then
// hands it to the transaction log. An exception of neither class tested below skips the event log
// but still reaches the transaction log.
void TConnectionMgr::LogAndStore(const EAException& e, int functionId)
{
    TLogEvent ev(functionId);
    if (const EOrv32LogException* le = dynamic_cast<const EOrv32LogException*>(&e)) {
        EOrv32LogException copy(*le);
        const std::string detail = DetailOf(e);
        // Only kind 4 with added detail takes the route through IDS_MSG_TEXT. The others are
        // logged by their number and code alone, as their standard text says everything.
        if (le->GetLogKind() == 4 && !detail.empty()) {
            // What the text names (the device, the setting, the address
            // asked) goes into the log with the number and code (its end,
            // as far as a text of the log holds), and whole into the lines.
            Display(DISPLAY_LINE_CONNECTION, e.Message);
            ev.SetText(0, detail);
            ev.LogError(18, le->GetNumber(), le->GetLogCode(), OrvCommon::IDS_MSG_TEXT, 0);
        } else {
            ev.LogException(copy, 0, LOG_LEVEL_DEFAULT);
        }
    } else if (const EOrv32Exception* oe = dynamic_cast<const EOrv32Exception*>(&e)) {
        ev.SetText(0, e.Message);
        ev.LogError(50, oe->GetNumber(), e.GetErrorCode(), OrvCommon::IDS_MSG_TEXT, 0);
    }
    // There may be no link thread, for instance after CloseConnection, and then the event log
    // entry is all that remains.
    if (m_pLinkThread)
        m_pLinkThread->GetTransactionLog().SetTransactionError(e);
}

// Chooses between the MMS link and a serial, modem or socket port by the recorder type. Failures
// come back as false and not as exceptions on the port path, since OpenPortLink catches and logs
// them.
bool TConnectionMgr::OpenConnection(ILinkThreadServices* linkThread)
{
    m_pLinkThread = linkThread;
    {
        // The throughput of an earlier connection is cleared under the lock because GetProgress
        // copies the record under the same lock.
        com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
        m_dwThroughput = 0;
        m_Progress.dwThroughput = 0;
    }
    if (m_ConnectionParams.OrvType == ORV_TYPE_KITE) {
        // Kite recorders are reached through the MMS link.
        if (!OpenMmsLink(false))
            return false;
        if (!m_bConnected)
            Display(DISPLAY_TRANSACTION_SUMMARY, "Connection to Orv failed");
        return m_bConnected;
    }
    // The outcome is read from m_bConnected, which OpenSession sets only after the recorder has
    // accepted the session.
    OpenPortLink();
    if (!m_bConnected)
        Display(DISPLAY_TRANSACTION_SUMMARY, "Connection to Orv failed");
    return m_bConnected;
}

// Works in three stages: make the port object, open it, then start the session. A failure at any
// stage is thrown, so that the handlers at the end are the single place where it is logged and
// turned into false.
bool TConnectionMgr::OpenPortLink()
{
    try {
        int result = 0;
        const int access = m_ConnectionParams.AccessType;
        {
            // The port is made under the lock; it is opened outside it, so
            // that an abort from the main thread reaches a connect or a dial.
            com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
            if (m_pComPort) {
                m_pComPort->Close();
                m_pComPort.reset();
            }
            // The value goes back to -1 wherever the port is replaced, here as in AttachPort and
            // CloseConnection, so that no timeout remembered for the old port is taken as valid
            // for the new one.
            m_nTimeoutTotal = -1;
            if (access == ACCESS_SERIAL || access == ACCESS_MODEM)
                m_pComPort = std::make_unique<TSerialLink>(access, m_pLinkThread);
            else if (access == ACCESS_TCP)
                m_pComPort = std::make_unique<TOrvSocket>(m_pLinkThread);
            else {
                EOrv32LogException e(4, CONN_TC57_RAS, 1026);
                e.Message += ": dial-up (AccessType=3) is for a Kite recorder only";
                throw e;
            }
        }
        // The casts rely on the same access value having chosen the class above; a new access type
        // must be added in both places. For a modem the IPAddress field carries the number to
        // dial.
        if (access == ACCESS_TCP)
            result = static_cast<TOrvSocket*>(m_pComPort.get())->Open(m_ConnectionParams.IPAddress);
        else
            result = static_cast<TSerialLink*>(m_pComPort.get())
                         ->Open(static_cast<int>(m_ConnectionParams.ComPort), m_ConnectionParams.IPAddress,
                                m_ConnectionParams.BaudRate);
        if (result != 0) {
            // The system error is fetched before anything else runs, because building the
            // exception and its text may make calls that overwrite it.
            const DWORD lastError = GetLastError();
            EOrv32LogException e(4, CONN_PORT_OPEN, result);
            // The detail is added behind the code's standard text and not put in its place, since
            // DetailOf finds it later by stripping exactly that beginning.
            if (access == ACCESS_MODEM)
                e.Message = ModemDialText(e.Message, *static_cast<TSerialLink*>(m_pComPort.get()),
                                          m_ConnectionParams.ComPort, result, m_ConnectionParams.IPAddress);
            else
                e.Message = PortOpenText(e.Message, access, m_ConnectionParams.ComPort, result, lastError);
            throw e;
        }
        m_Info.Kind = m_ConnectionParams.AccessType == ACCESS_TCP      ? "TCP/IP"
                      : m_ConnectionParams.AccessType == ACCESS_SERIAL ? "RS232"
                                                                       : "Modem";
        m_Info.Detail = m_ConnectionParams.IPAddress;
        // The texts are needed before the session starts, because OpenSession already sends
        // instructions. CloseConnection drops them again, so they are loaded for each new link.
        m_Tc57.LoadInstructionTexts();
        // OpenSession returns false only when there is no port. Its other failures are thrown with
        // a more exact number and do not pass through this line.
        if (!OpenSession())
            throw EOrv32LogException(4, CONN_SESSION, TC57_RC_SESSION);
        return true;
    } catch (const std::bad_alloc&) {
        EOrv32Exception e(CONN_MEMORY, 100, "Not enough memory");
        LogAndStore(e, kFunctionConnect);
    } catch (const ESocketError& se) {
        EOrv32Exception e(CONN_OPEN_SOCKET, 1280, se.Message);
        if (!se.Cause.empty())
            e.Message += ": " + se.Cause;
        // The line display gets the short message, while the logged exception also carries the
        // cause when there is one.
        Display(DISPLAY_LINE_CONNECTION, se.Message);
        LogAndStore(e, kFunctionConnect);
    } catch (const EAException& e) {
        LogAndStore(e, kFunctionConnect);
    }
    return false;
}

// Starts the session on an open port. A Wren recorder gets a login frame and answers with the
// session rights; another type gets a reset instruction and only has to acknowledge it.
// m_bConnected turns true at the very end, so a throw on the way leaves it false.
bool TConnectionMgr::OpenSession()
{
    m_bConnected = false;
    if (!m_pComPort)
        return false;
    if (m_ConnectionParams.OrvType == ORV_TYPE_WREN) {
        // Room for the longest login: 16 + 1 + 8 + 1 = 26 bytes with user and password, 16 + 1 + 4
        // + 1 = 22 in technician mode. The overhead is added on top for the frame itself.
        uint8_t frame[32 + TC57_FRAME_OVERHEAD] = {};
        int n = 0;
        if (g_CorvaneParams.GetTechnicianMode()) {
            uint8_t clock[6] = {};
            // The technician login contains the recorder's own clock, so the clock has to be asked
            // for before the login can be built. Only the first 4 of the 6 bytes go into the
            // frame.
            const int r = AskDateTime(clock);
            if (r != 0)
                throw EOrv32LogException(4, CONN_TECHNICIAN_DATE, r);
            const std::string login = TechnicianLogin().substr(0, 16);
            std::memcpy(frame, login.data(), login.size());
            n = static_cast<int>(login.size());
            frame[n++] = 0;
            std::memcpy(frame + n, clock, 4);
            n += 4;
            frame[n++] = 0;
        } else {
            // The lengths are capped because a field filled to its full width may have no
            // terminator. A 5-character user and a 4-character password give n = 5 + 1 + 4 + 1 =
            // 11.
            const size_t user = strnlen(m_ConnectionParams.UserName, 16);
            const size_t password = strnlen(m_ConnectionParams.Password, 8);
            std::memcpy(frame, m_ConnectionParams.UserName, user);
            n = static_cast<int>(user);
            frame[n++] = 0;
            std::memcpy(frame + n, m_ConnectionParams.Password, password);
            n += static_cast<int>(password);
            frame[n++] = 0;
        }
        const int answer = m_Tc57.SendLogin(n, frame);
        std::memset(frame, 0, sizeof frame);
        // An acknowledgement alone is not enough here: the recorder must announce data, as the
        // rights arrive in the next frame. Adding TC57_RESULT_OFFSET turns the port's result into
        // an error code of the TC57 range.
        if (answer != TC57_ANSWER_DATA) {
            EOrv32LogException e(4, CONN_SESSION_ANSWER, answer + TC57_RESULT_OFFSET);
            // A recorder answers only the frames of its own address.
            if (answer == PORT_TIMEOUT)
                e.Message += ": no recorder answered CommAddress " +
                             std::to_string(static_cast<unsigned>(m_ConnectionParams.CommAddress));
            else if (answer == PORT_DISCONNECTED && !m_sLinkCause.empty())
                e.Message += ": " + m_sLinkCause;
            throw e;
        }
        uint8_t data[6] = {};
        int count = 0;
        uint8_t address = 0;
        const int r = m_Tc57.ReadDataFrame(data, 6, count, address);
        // An announcement of further frames is logged but does not end the session; the data
        // already read still has to pass the checks below.
        if (r == TC57_FRAME_MORE) {
            TLogEvent ev(kFunctionConnect);
            ev.LogError(50, CONN_SESSION_MORE, TC57_RC_SESSION, 0, 0);
        } else if (r != TC57_FRAME_LAST) {
            EOrv32LogException e(4, CONN_SESSION_FRAME, r);
            if ((r == TC57_RC_TIMEOUT || r == TC57_RC_DISCONNECTED) && !m_sLinkCause.empty())
                e.Message += ": " + m_sLinkCause;
            throw e;
        }
        // Length and sender are both checked before the rights are taken, so a frame of another
        // size or from another address cannot set them.
        if (count != 4)
            throw EOrv32LogException(4, CONN_SESSION_LENGTH, TC57_RC_BAD_LENGTH);
        if (address != m_ConnectionParams.CommAddress)
            throw EOrv32LogException(4, CONN_SESSION_ADDRESS, TC57_RC_SESSION);
        // The rights arrive lowest byte first: 01 02 00 80 gives 0x80000201. The last byte is made
        // unsigned before the shift, since as an int it could run into the sign bit.
        m_dwSessionRights = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
        if (m_pLinkThread)
            m_pLinkThread->GetTransactionLog().SetSessionRights(static_cast<int>(m_dwSessionRights));
    } else {
        if (SendInstruction(IDS_SEND_RESET_ACQUIS) != TC57_ANSWER_ACK)
            throw EOrv32LogException(4, CONN_LARK_RESET, TC57_RC_SESSION);
    }
    m_bConnected = true;
    // UpdateProgress posts when the position has moved by more than this many bytes. A line of
    // 9600 baud gets 2000, one of 115200 gets 8000, so a faster link does not post for every small
    // advance.
    m_wProgressStep = m_pComPort->GetBaudRate() > 20000 ? 8000 : 2000;
    return m_bConnected;
}

// Takes ownership of a ready port and closes the one it replaces. It starts no session and leaves
// m_bConnected as it was.
void TConnectionMgr::AttachPort(std::unique_ptr<TAbstractPort> port, ILinkThreadServices* linkThread)
{
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    if (m_pComPort)
        m_pComPort->Close();
    m_pComPort = std::move(port);
    m_pLinkThread = linkThread;
    m_nTimeoutTotal = -1;
}

// Ends the link in a fixed order: the Kite side, the goodbye to the recorder, the port, and last
// what belonged to the session. It can be called with nothing open, as each step checks for its
// own object.
void TConnectionMgr::CloseConnection()
{
    // The two pointers are tested as well as the type, so an MMS or dial-up object is closed even
    // if the recorder type in the parameters is no longer Kite.
    if (m_ConnectionParams.OrvType == ORV_TYPE_KITE || m_pMMSService || m_pRasPort)
        CloseKiteLink();
    if (m_bConnected && m_pComPort && m_ConnectionParams.OrvType != ORV_TYPE_KITE) {
        // The disconnect instruction needs the port still open and the instruction texts still
        // loaded, so it comes before both are given up. Its answer is not looked at, since the
        // port is closed either way.
        WaitUnlessAborted(100);
        SendInstruction(IDS_SEND_DISCONNECT);
        Display(DISPLAY_TRANSACTION_SUMMARY, " ");
    }
    m_bConnected = false;
    {
        // AbortConnection uses the port pointer from another thread under this lock; destroying
        // the port outside it could pull the object away in the middle of an abort.
        com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
        if (m_pComPort) {
            m_pComPort->Close();
            m_pComPort.reset();
        }
        m_nTimeoutTotal = -1;
    }
    m_Tc57.ForgetInstructionTexts();
    m_pOrvParams.reset();
    // A null link thread also marks the connection as idle: AbortConnection then returns without
    // doing anything.
    m_pLinkThread = nullptr;
    m_pOwner = nullptr;
}

// Meant to be called from another thread while the link thread is busy in a connect or a transfer.
// It sets the flag and wakes whichever of the port, dial-up and MMS objects exist. A second call
// does nothing until ResetForNewRequest has cleared the flag.
void TConnectionMgr::AbortConnection()
{
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    if (!m_pLinkThread || m_bAbort)
        return;
    m_bAbort = true;
    if (m_pComPort)
        m_pComPort->Abort();
    if (m_pRasPort)
        m_pRasPort->Abort();
    if (m_pMMSService)
        m_pMMSService->Abort();
}

bool TConnectionMgr::IsAborted()
{
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    return m_bAbort;
}

// Prepares a standing connection for the next request: clears the abort flag, the announced sizes
// and the throughput. Without a connection it leaves everything alone, the abort flag included.
void TConnectionMgr::ResetForNewRequest()
{
    if (!m_bConnected)
        return;
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    m_bAbort = false;
    // A limit left by an earlier request would otherwise be taken over by the next ReceiveFile and
    // cut a file it was not meant for.
    m_dwTransferLimit = 0;
    m_dwTransferSize = 0;
    if (m_pMMSService)
        m_pMMSService->ClearAbort();
    m_dwThroughput = 0;
    m_Progress.dwThroughput = 0;
    if (m_pComPort) {
        m_pComPort->Reset();
        m_nTimeoutTotal = 10000;
        m_nTimeoutInterval = 0;
    }
}

void TConnectionMgr::EndRequest(bool succeeded)
{
    // The silence mark is lifted only after a success. After a failure it stays, so that LineDead
    // can still report a recorder that did not answer.
    if (succeeded && m_pComPort)
        m_pComPort->ForgetSilence();
    // The cause belongs to the request that just ended.
    m_sMmsCause.clear();
    m_sLinkCause.clear();
    m_UnitId = 0;
}

// Tells whether the link can still serve a request. The MMS state decides first; the port is
// consulted only when there is no MMS service.
bool TConnectionMgr::LineDead()
{
    if (m_iMmsLost != 0)
        return true;
    // A Kite association that no longer stands.
    if (m_pMMSService)
        return m_pMMSService->GetServerState() != 4;
    // A TC57 line whose peer closed it, an aborted exchange or a recorder
    // that let a whole exchange pass unanswered.
    if (!m_pComPort)
        return m_bConnected;
    const int32_t state = m_pComPort->GetState();
    return state == PORT_DISCONNECTED || state == PORT_ABORTED || m_pComPort->IsSilent();
}

bool TConnectionMgr::IsSlowLink()
{
    // Only a dial-up link can be slow.
    return m_pRasPort && m_pRasPort->GetConnectSpeed() < 5001;
}

void TConnectionMgr::SetAutoCallAnswer(uint8_t answer)
{
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    m_bAutoCallAnswer = answer != 0;
}

ConnectionInfo_t TConnectionMgr::GetConnectionInfo() const
{
    return m_Info;
}

std::string TConnectionMgr::GetConnectTimeText()
{
    // ResetProgress sets m_ConnectTime too, so after a progress reset the text shows that moment
    // and not the one when the call was accepted.
    return com::util::FormatDateTime(m_ConnectTime, "%4%:%5%:%6%");
}

// Blocks until a call comes, the stop event is set or something fails. Returns 2 for a call, with
// the port left open for AcceptCall; 0 when stopped and 1 on failure, both after closing the
// connection.
int TConnectionMgr::WaitForCall(ILinkThreadServices* linkThread, HANDLE stopEvent)
{
    m_pLinkThread = linkThread;
    // A manual-reset event: once the port has signalled the call, it stays set until the wait sees
    // it.
    HANDLE connectEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    int result = 1;
    try {
        // The third place is filled only for a modem with a TAPI object, and count grows with it,
        // so the wait does not look at the null handle.
        HANDLE events[3] = {connectEvent, stopEvent, nullptr};
        DWORD count = 2;
        {
            com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
            m_nTimeoutTotal = -1;
            if (m_ConnectionParams.AccessType == ACCESS_TCP) {
                m_pComPort = std::make_unique<TAnswerSocket>(m_pLinkThread);
                if (m_pComPort->WaitForCall(connectEvent, 0) != 0)
                    throw EOrv32Exception(CONN_WAIT_SOCKET, 1280, "The listener cannot be opened");
            } else if (m_ConnectionParams.AccessType == ACCESS_MODEM) {
                auto port = std::make_unique<TSerialLink>(ACCESS_MODEM, m_pLinkThread);
                if (port->WaitForCall(connectEvent, static_cast<int>(m_ConnectionParams.ComPort)) != 0)
                    throw EOrv32LogException(6, CONN_TAPI_WAIT, 1);
                if (port->GetTapiComm())
                    events[count++] = port->GetTapiComm()->GetEventHandle();
                // The port is handed to the manager only once it is waiting; if the wait cannot be
                // started, the local pointer destroys it.
                m_pComPort = std::move(port);
            } else {
                throw EOrv32LogException(4, CONN_ANSWER_ACCESS, 1026);
            }
        }
        for (;;) {
            const DWORD w = WaitForMultipleObjects(count, events, FALSE, INFINITE);
            if (g_DebugMask & DISPLAY_PROTOCOL_DEBUG)
                Display(DISPLAY_PROTOCOL_DEBUG,
                        Printf("WaitForCall: event received (%u)", static_cast<unsigned>(w)));
            // When several events are set the wait returns the lowest index, so a call that
            // arrives together with the stop request is still reported as a call.
            if (w == WAIT_OBJECT_0) {
                CloseHandle(connectEvent);
                return 2;
            }
            if (w == WAIT_OBJECT_0 + 1) {
                result = 0;
                break;
            }
            // Line messages have to be fetched here for the modem object to act on them; after
            // that the wait goes on with the same events.
            if (w == WAIT_OBJECT_0 + 2) {
                static_cast<TSerialLink*>(m_pComPort.get())->GetTapiComm()->GetLineMessage();
                continue;
            }
            break; // the wait itself failed
        }
    } catch (const ESocketError& se) {
        EOrv32Exception e(CONN_WAIT_SOCKET, 1280, se.Message);
        Display(DISPLAY_LINE_CONNECTION, se.Message);
        LogAndStore(e, kFunctionConnect);
    } catch (const EAException& e) {
        LogAndStore(e, kFunctionConnect);
    }
    CloseHandle(connectEvent);
    // Closing comes after the handlers, because LogAndStore still needs the link thread that
    // CloseConnection clears.
    CloseConnection();
    return result;
}

// Second half of an inbound call, after WaitForCall has returned 2: answers, then learns from the
// handshake who is calling. Returns the handshake's 16-bit detail, or -1 on failure, which cannot
// be confused with it. The port stays open after a failure until CloseConnection is called.
int TConnectionMgr::AcceptCall(uint16_t& orvNumber, uint32_t& orvType)
{
    try {
        std::string description;
        if (!m_pComPort)
            throw EOrv32LogException(4, CONN_ACCEPT_ACCESS, 1026);
        if (m_ConnectionParams.AccessType == ACCESS_TCP) {
            m_pComPort->Answer();
            const std::string caller = static_cast<TAnswerSocket*>(m_pComPort.get())->GetRemoteAddress();
            description = Printf("%s from %s", "TCP/IP", caller.c_str());
            m_Info = {"TCP/IP", caller};
        } else if (m_ConnectionParams.AccessType == ACCESS_MODEM) {
            if (!m_pComPort->Answer())
                throw EOrv32LogException(6, CONN_TAPI_ANSWER, 1);
            description = "modem port";
            m_Info = {"Modem", description};
        } else {
            throw EOrv32LogException(4, CONN_ACCEPT_ACCESS, 1026);
        }
        m_nTimeoutTotal = -1;
        Display(DISPLAY_LINE_CONNECTION, "Connection accepted on " + description);
        m_Tc57.LoadInstructionTexts();
        // Taken before the handshake, so the time shown is that of the call and not of the end of
        // the exchange.
        m_ConnectTime = Sysutils::Now();
        uint16_t detail = 0;
        int series = 0;
        const int r = m_Tc57.Handshake(orvNumber, series, detail);
        if (r != 0)
            throw EOrv32LogException(4, CONN_HANDSHAKE, r);
        std::string text = Printf("Orv %u on line", static_cast<unsigned>(orvNumber));
        if (g_DebugMask & DISPLAY_TRANSACTION_TIME)
            text += " at " + GetConnectTimeText();
        Display(DISPLAY_TRANSACTION_SUMMARY, text);
        // The type reported by the caller replaces the configured one, so that later decisions by
        // type, such as those in CloseConnection, follow the recorder really on the line.
        m_ConnectionParams.OrvType = static_cast<uint32_t>(series);
        orvType = static_cast<uint32_t>(series);
        return detail;
    } catch (const EAException& e) {
        LogAndStore(e, kFunctionConnect);
    }
    return -1;
}

// Asks a Wren recorder for its status file once and keeps the versions found. The pointer leads to
// the five bytes inside this object: it must not be freed and lasts only as long as the manager.
const uint8_t* TConnectionMgr::GetWrenVersions()
{
    static_assert(sizeof(TWrenVersions) == 5, "five version bytes");
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&m_WrenVersions);
    // Major 0 means not known yet. A status without a readable main version leaves it 0, so the
    // next call asks the recorder again.
    if (m_WrenVersions.byMainMajor != 0)
        return bytes;
    const std::string folder = m_pLinkThread ? m_pLinkThread->GetDataDirectory() : std::string(".");
    // The status file is read here and kept nowhere: a temporary of the
    // program's own name, removed once read (or left to the sweep of the
    // folder when the program is killed meanwhile).
    std::string path =
        platform::win32::JoinPath(folder, std::string(platform::win32::kTemporaryStem) + "any.XXXXXX");
    path = platform::win32::ResolvePath(path);
    // mkstemp creates the file and so reserves a unique name. It is then opened again as a HANDLE,
    // the form ReceiveBlocks takes, with no sharing allowed.
    const int made = ::mkstemp(&path[0]);
    if (made < 0) {
        platform::win32::SetLastErrorFromErrno();
        throw EOrv32FileException(kStatusFileName, ORV_FILE_OPEN, 1, GetLastError());
    }
    ::close(made);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The reason is kept before the file is removed, as the removal could replace it.
        const DWORD error = GetLastError();
        ::unlink(path.c_str());
        throw EOrv32FileException(kStatusFileName, ORV_FILE_OPEN, 1, error);
    }
    // Used for the failures between opening and reading: the file is closed and removed before the
    // throw, as no handler in this method would do it.
    auto fail = [&](int number, int code) {
        CloseHandle(file);
        ::unlink(path.c_str());
        throw EOrv32LogException(4, number, code);
    };
    const int answer = SendInstructionParams(IDS_ASK_SOFT_VERSION, 0);
    // Only an acknowledgement may precede the blocks. An announcement of data is a valid answer in
    // the wrong place and gets the bad-header code; the other answers are shifted into the TC57
    // range.
    if (answer != TC57_ANSWER_ACK)
        fail(CONN_SOFT_VERSION,
             answer == TC57_ANSWER_DATA ? TC57_RC_BAD_HEADER : answer + TC57_RESULT_OFFSET);
    const int r = m_Tc57.ReceiveBlocks(file);
    if (r != 0)
        fail(CONN_STATUS_FILE, r);
    // One byte more than is read, all zero, so the text ends in NUL even when the file fills the
    // whole buffer.
    char text[kStatusFileBytes + 1] = {};
    DWORD read = 0;
    // After receiving, the file position stands behind the last block; without going back the read
    // would return nothing.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ReadFile(file, text, kStatusFileBytes, &read, nullptr);
    CloseHandle(file);
    ::unlink(path.c_str());

    // Three NUL-terminated lines, each taken only inside the bytes read.
    const char* lines[3] = {"", "", ""};
    size_t lengths[3] = {0, 0, 0};
    size_t at = 0;
    // For the 6 bytes "AB", NUL, "CD", NUL the lines start at 0 and 3, both of length 2, and the
    // third stays empty. A last line without NUL ends where the bytes end.
    for (int i = 0; i < 3 && at < read; ++i) {
        lines[i] = text + at;
        while (at < read && text[at] != '\0')
            ++at;
        lengths[i] = static_cast<size_t>(text + at - lines[i]);
        ++at;
    }
    // The versions are gathered in a local and stored at the end, so a failed query leaves the
    // kept ones unchanged. Whatever is not recognised stays 0.
    TWrenVersions v = {};
    if (Contains(lines[0], lengths[0], "MIRAB01")) {
        v.byCardKind = 1;
        Display(DISPLAY_TRANSACTION_SUMMARY, "MIRAB 01 communication card detected");
    } else if (Contains(lines[0], lengths[0], "MIRAB03")) {
        v.byCardKind = 3;
        Display(DISPLAY_TRANSACTION_SUMMARY, "MIRAB 03 communication card detected");
    } else if (Contains(lines[0], lengths[0], "MIRAB02")) {
        v.byCardKind = 2;
    }
    if (ParseVersionLine(lines[1], lengths[1], "SFT-WUX-", v.byMainMajor, v.byMainMinor))
        Display(DISPLAY_COMMANDS, Printf("Main firmware version %u.%u", v.byMainMajor, v.byMainMinor));
    if (ParseVersionLine(lines[2], lengths[2], "SFT-WUY-", v.byPqMajor, v.byPqMinor))
        Display(DISPLAY_COMMANDS, Printf("PQ code version %u.%u", v.byPqMajor, v.byPqMinor));
    // The pointer returned was taken from this member, so it shows the new values without being
    // set again.
    m_WrenVersions = v;
    return bytes;
}

// Receives one file by the method that fits the link: the TCP transfer for a socket, whatever the
// zmodem flag says, otherwise ZMODEM or TC57 blocks. Returns 0 on success.
int TConnectionMgr::ReceiveFile(HANDLE file, uint32_t& bytes, bool zmodem)
{
    int result;
    // The file may bring what the request announced, no more.
    m_dwFileLimit = m_dwTransferLimit;
    // The announced limit and size are moved to the file and cleared at once, so each announcement
    // serves one file only and the next one is not held to it.
    m_dwTransferLimit = 0;
    m_dwFileSize = m_dwTransferSize;
    m_dwTransferSize = 0;
    m_TransferFault.clear();
    m_Zmodem.ForgetFileLength();
    m_bPeerStillSending = false;
    m_dwBytesInFlight = 0;
    if (m_ConnectionParams.AccessType == ACCESS_TCP) {
        result = m_Tc57.GetTCPfile(file);
        EndTransferCause(result);
        // The transfer has no second try: one that a wait without a byte
        // ended (not a trickle, not records without data) leaves the
        // recorder silent.
        if (result == PORT_TIMEOUT + TC57_RESULT_OFFSET && !m_bPeerStillSending && m_pComPort &&
            m_pComPort->LastWaitWasSilent())
            m_pComPort->MarkSilent();
        if (result != 0)
            CleanupTcpTransfer();
    } else if (zmodem) {
        m_Zmodem.ForgetUncompressed();
        m_nTimeoutTotal = -1;
        result = m_Zmodem.Receive(file);
        EndTransferCause(result);
        // The transfer is cancelled first; a sender that keeps on sending regardless then has to
        // be stopped, or its bytes would be read as the answer to the next instruction.
        if (result != 0) {
            m_Zmodem.Cancel();
            if (m_bPeerStillSending)
                StopSender(false);
        }
    } else {
        result = m_Tc57.ReceiveBlocks(file);
    }
    m_dwFileLimit = 0;
    m_dwFileSize = 0;
    m_Zmodem.ForgetFileLength();
    // The count is handed out after a failure too, so the caller can tell how much had come. It
    // holds the bytes received, not the uncompressed size.
    bytes = m_dwFileBytes;
    return result;
}

int TConnectionMgr::ReceiveFile(CFile& file, uint32_t& bytes, bool zmodem)
{
    // The file object takes the place of the handle, which is passed as invalid. The pointer is
    // set only for the length of this call, as the object belongs to the caller.
    m_pSinkFile = &file;
    const int result = ReceiveFile(INVALID_HANDLE_VALUE, bytes, zmodem);
    m_pSinkFile = nullptr;
    return result;
}

void TConnectionMgr::AnswerAutoCall()
{
    // The setting is copied so that the lock is free again during the exchange with the recorder;
    // held longer, it would keep AbortConnection waiting.
    bool accept;
    {
        com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
        accept = m_bAutoCallAnswer;
    }
    m_Tc57.AnswerAutoCall(accept);
}

int32_t TConnectionMgr::DiskQuota()
{
    return m_pLinkThread ? m_pLinkThread->GetDiskSpace().GetQuota() : 0;
}

// --- progress record -------------------------------------------------------

void TConnectionMgr::PostProgress()
{
    PostProgress(m_Progress);
}

// Completes the record and posts it. It writes the error count into the record passed in, kept at
// 65535 when the line reports more, since the field has 16 bits.
void TConnectionMgr::PostProgress(TransferProgress_t& record)
{
    // Called under the lock.
    if (m_pRasPort) {
        const uint32_t errors = m_pRasPort->GetLinkErrors();
        record.wErrors = static_cast<uint16_t>(errors >= 0xFFFF ? 0xFFFF : errors);
    }
    // ShowBytesInFlight and UpdateProgress both measure their quiet time from here, so a post by
    // one also holds back the other.
    m_LastPost = std::chrono::steady_clock::now();
    if (m_pLinkThread)
        m_pLinkThread->PostTransferProgress(record);
}

// Shows bytes that have arrived but are not yet counted, so that a slow line does not seem to
// stand still. It shows nothing when the count is of uncompressed bytes, or when a post was made
// too recently.
void TConnectionMgr::ShowBytesInFlight(uint32_t pending)
{
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    const auto now = std::chrono::steady_clock::now();
    if (pending == 0 || m_Zmodem.CountsUncompressed() || now - m_LastPost < kProgressQuiet ||
        (m_bStepPosted && now - m_LastStepPost < m_ProgressInterval))
        return;
    // Works on a copy: the pending bytes are added for good by a later UpdateProgress. With 4000
    // counted and 1000 pending the window shows 5000, while the counter stays at 4000.
    TransferProgress_t record = m_Progress;
    record.dwFileBytes = m_dwFileBytes + pending;
    record.dwTotalBytes += pending;
    const double seconds = (static_cast<double>(Sysutils::Now()) - m_StartTime) * 86400.0;
    const uint32_t whole = seconds > 0 ? static_cast<uint32_t>(seconds) : 0;
    if (whole > 0)
        record.dwThroughput = record.dwTotalBytes / whole;
    PostProgress(record);
}

TransferProgress_t TConnectionMgr::GetProgress()
{
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    return m_Progress;
}

// Starts a new series of files, while BeginTransfer starts one file within it. An expected total
// of 0 means unknown, and AddExpectedSize leaves it so.
void TConnectionMgr::ResetProgress(uint8_t state, uint32_t expectedTotal)
{
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    std::memset(&m_Progress, 0, sizeof m_Progress);
    m_Progress.nFileNumber = -1;
    m_Progress.byState = state;
    m_Progress.dwTotalSize = expectedTotal;
    m_dwFinishedBytes = 0;
    m_dwFileBytes = 0;
    m_dwLastPosted = 0;
    m_bStepPosted = false;
    m_StartTime = Sysutils::Now();
    m_ConnectTime = m_StartTime;
    m_dwThroughput = 0;
}

void TConnectionMgr::BeginTransfer()
{
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    // The position last posted is added to the finished bytes, from which UpdateProgress builds
    // the total when counting uncompressed bytes. With 30000 finished, a new file at 500 gives
    // 30500. The tail of a file is included only if its last update was forced.
    m_dwFinishedBytes += m_dwLastPosted;
    m_dwFileBytes = 0;
    m_dwLastPosted = 0;
    // The new file starts at 0, not at the end of the one before.
    m_Progress.dwFileBytes = 0;
    m_bStepPosted = false;
    m_Zmodem.RestartUncompressedPosition();
    m_bUnitTransfer = true;
    // SetTransferFile has to come first, as it supplies the size tested here and overwrites the
    // state. The bit is added for a compressed file once its uncompressed position is counted and
    // can be set against that size.
    if (m_Zmodem.CountsUncompressed() && m_Progress.dwFileSize != 0)
        m_Progress.byState |= 2;
    PostProgress();
}

void TConnectionMgr::SetTransferFile(int32_t fileNumber, uint32_t expectedSize, uint8_t compression)
{
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    m_Progress.dwFileSize = expectedSize;
    m_Progress.nFileNumber = fileNumber;
    m_Progress.byCompression = compression;
    // The value 3 is state 1 plus the bit 2 that BeginTransfer uses. It is given when the size is
    // known and the bytes received can be compared with it directly, so not for a compressed file.
    m_Progress.byState = (expectedSize != 0 && compression == 0) ? 3 : 1;
}

// Adds received bytes and posts the record when enough has changed. The counters grow even when
// nothing is posted, so the next post makes up for the ones held back; force skips the limits, for
// a final position.
void TConnectionMgr::UpdateProgress(uint32_t bytes, bool force)
{
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    m_dwFileBytes += bytes;
    uint32_t shown;
    if (m_Zmodem.CountsUncompressed()) {
        shown = m_Zmodem.UncompressedPosition();
        // Here the total is computed anew from the finished files and the current position, while
        // the branch below adds up what was received.
        m_Progress.dwTotalBytes = m_dwFinishedBytes + shown;
        // A ratio only once bytes have come, and kept to 16 bits.
        if (m_dwFileBytes != 0) {
            // The ratio is kept in tenths: 30000 bytes unpacked from 12000 received give 25, for
            // 2.5. The product is formed in 64 bits because a large file times 10 would overflow
            // 32.
            const uint64_t ratio = static_cast<uint64_t>(shown) * 10 / m_dwFileBytes;
            m_Progress.wRatio = static_cast<uint16_t>(ratio > 0xFFFF ? 0xFFFF : ratio);
        }
    } else {
        shown = m_dwFileBytes;
        m_Progress.dwTotalBytes += bytes;
    }
    if (!force) {
        // A post when the position moved by more than the step (counted in
        // full: a long wait may gather more than 64 KiB), or moved at all
        // with no post for kProgressQuiet (a slow line), and no more often
        // than the interval, so that a fast link cannot flood the main
        // window and the suite with records nobody needs.
        const auto now = std::chrono::steady_clock::now();
        const bool quiet = shown != m_dwLastPosted && now - m_LastPost >= kProgressQuiet;
        // With a step of 2000, a move from 10000 to 12000 is not yet posted, one to 12001 is.
        if (shown - m_dwLastPosted <= m_wProgressStep && !quiet)
            return;
        if (m_bStepPosted && now - m_LastStepPost < m_ProgressInterval)
            return;
        m_bStepPosted = true;
        m_LastStepPost = now;
    }
    m_Progress.dwFileBytes = shown;
    m_dwLastPosted = shown;
    // The clock counts in days, hence the factor 86400. Less than a full second, or a clock set
    // back, gives 0, and the throughput then keeps its value, which also avoids a division by
    // zero.
    const double seconds = (static_cast<double>(Sysutils::Now()) - m_StartTime) * 86400.0;
    const uint32_t whole = seconds > 0 ? static_cast<uint32_t>(seconds) : 0;
    if (whole > 0) {
        m_dwThroughput = m_Progress.dwTotalBytes / whole;
        m_Progress.dwThroughput = m_dwThroughput;
    }
    PostProgress();
}

void TConnectionMgr::AddExpectedSize(uint32_t bytes)
{
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    // A total of 0 means unknown; adding to it would show a part as if it were the whole.
    if (m_Progress.dwTotalSize != 0)
        m_Progress.dwTotalSize += bytes;
}

void TConnectionMgr::EndProgress()
{
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    // State 0 tells the window that the transfer is over. This post does not wait for the
    // interval, and the other fields keep their last values.
    m_Progress.byState = 0;
    PostProgress();
}
