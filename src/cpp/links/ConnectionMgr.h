// TConnectionMgr: the connection to one Lark or Wren recorder over TCP, a
// serial line or a TAPI modem, or to a Kite recorder over MMS, with the
// transfer progress record; it holds and runs the TC57 link (TTc57Link: the
// exchanges and the block, file and TCP transfers) and the ZMODEM receiver
// (TZmodemReceiver), which use it through ITc57Host and IZmodemHost.
//
// Usage (the link thread that owns it, through IConnectionMgr; tests and
// tools pass their own ILinkThreadServices):
//   mgr.ConnectionParams() = ...;              // from [ConnectionParam]
//   if (mgr.OpenConnection(&thread)) {         // port + session
//       mgr.ResetForNewRequest();
//       int answer = mgr.SendInstructionParams(IDS_ASK_AQUIS, lo, hi, mode);
//       uint32_t bytes; int rc = mgr.ReceiveFile(file, bytes, zmodem);
//   }
//   mgr.CloseConnection();
// Answer mode: WaitForCall(&thread, stopEvent) == 2, then AcceptCall(number, series).
// The main thread calls only AbortConnection and SetAutoCallAnswer.
//
// Results follow the link's codes (tc57/Tc57Frames.h): exchanges return answer
// codes (3 acknowledgement, 104 data frame, 11 end of data, 200 + refusal,
// negative port outcomes); transfers return 0 or a result code.
#pragma once

#include "src/cpp/orders/LinkThreadServices.h"
#include "src/cpp/ports/ConnectionItf.h"
#include "src/cpp/ports/Ports.h"
#include "src/cpp/tc57/Tc57Link.h"
#include "src/cpp/zmodem/ZmodemReceiver.h"

#include "com/sys/CriticalSection.h"
#include "platform/vcl/DateTime.h"
#include "platform/win32/Types.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TLinkThreadLink;
class TMMSdContainer;
class TOrvRasMgr;
class TMmsLinkView;

// Error numbers of the connection manager.
enum : int {
    CONN_TAPI_WAIT = 53000,
    CONN_ANSWER_ACCESS = 53001,
    CONN_WAIT_SOCKET = 53002,
    CONN_TAPI_ANSWER = 53003,
    CONN_ACCEPT_ACCESS = 53004,
    CONN_HANDSHAKE = 53005,
    CONN_SOFT_VERSION = 53006,
    CONN_STATUS_FILE = 53007,
    CONN_KITE_ACCESS = 53009,
    CONN_KITE_TRANSPORT = 53010,
    CONN_KITE_CONNECT = 53011,
    CONN_KITE_STATE = 53012,
    CONN_KITE_NUMBER = 53013,
    CONN_KITE_IDENTIFY = 53014,
    CONN_KITE_EXCEPTION = 53015,
    CONN_KITE_LOST = 53016,
    CONN_TC57_RAS = 53017,
    CONN_PORT_OPEN = 53018,
    CONN_SESSION = 53019,
    CONN_MEMORY = 53020,
    CONN_OPEN_SOCKET = 53021,
    CONN_TECHNICIAN_DATE = 53023,
    CONN_SESSION_ANSWER = 53024,
    CONN_SESSION_MORE = 53025,
    CONN_SESSION_FRAME = 53026,
    CONN_SESSION_LENGTH = 53027,
    CONN_SESSION_ADDRESS = 53028,
    CONN_LARK_RESET = 53029
};
// The built-in technician login, a setting (environment variable) with this
// default.
constexpr const char* kTechnicianLoginVariable = "CORVANE_TECHNICIAN_LOGIN";
constexpr const char* kTechnicianLoginDefault = "ORVWREN";
// The service login of a Kite link in the technician mode ("user:password").
constexpr const char* kKiteServiceLoginVariable = "CORVANE_KITE_SERVICE_LOGIN";
// The recorder's address behind a dial-up link, and behind its serial port 1.
constexpr const char* kKiteRasAddressVariable = "CORVANE_KITE_RAS_ADDRESS";
constexpr const char* kKiteRasSerialAddressVariable = "CORVANE_KITE_RAS_SERIAL_ADDRESS";
// The password option's value that asks for the IED name of the recorder.
constexpr const char* kIedDiscoveryPassword = "?";

#pragma pack(push, 1)
// The transfer progress record posted with WM_APP+7, 32 bytes little-endian.
struct TransferProgress_t {
    uint16_t wCode; // 0 as posted
    uint8_t byCompression;
    uint8_t byState; // bit 0 running, bit 1 counts comparable with the size
    uint32_t dwFileBytes;
    uint32_t dwFileSize;
    uint32_t dwTotalBytes;
    uint32_t dwTotalSize;
    uint32_t dwThroughput;
    int32_t nFileNumber; // -1 none
    uint16_t wRatio;     // tenths
    uint16_t wErrors;
};
#pragma pack(pop)
static_assert(sizeof(TransferProgress_t) == 32, "the progress record is 32 bytes");
static_assert(offsetof(TransferProgress_t, dwFileBytes) == 4, "progress layout");
static_assert(offsetof(TransferProgress_t, nFileNumber) == 24, "progress layout");
static_assert(offsetof(TransferProgress_t, wErrors) == 30, "progress layout");

// The two display texts of a link.
struct ConnectionInfo_t {
    std::string Kind; // "TCP/IP", "RS232", "Modem" or "RAS"
    std::string Detail;
};

// The Wren firmware: main major, minor, PQ code major, minor, card kind.
struct TWrenVersions {
    uint8_t byMainMajor;
    uint8_t byMainMinor;
    uint8_t byPqMajor;
    uint8_t byPqMinor;
    uint8_t byCardKind; // 0 none or unknown, 1 MIRAB01, 2 MIRAB02, 3 MIRAB03
};

class TConnectionMgr : public IConnectionMgr, private ITc57Host, private IZmodemHost {
public:
    TConnectionMgr();
    ~TConnectionMgr() override;
    TConnectionMgr(const TConnectionMgr&) = delete;
    TConnectionMgr& operator=(const TConnectionMgr&) = delete;

    TConnectionParams m_ConnectionParams;
    TConnectionParams& ConnectionParams() override { return m_ConnectionParams; }

    // --- opening, calls, closing -----------------------------------------
    bool OpenConnection(TLinkThread* linkThread) override;
    bool OpenConnection(ILinkThreadServices* linkThread);
    bool OpenPortLink();
    bool OpenSession() override;
    void CloseConnection() override;
    void AbortConnection() override;
    void ResetForNewRequest() override;
    // A request that succeeded leaves its link live: a time-out that its
    // executor took for the recorder's answer (a PQ download's later day)
    // does not make the next request's exchanges one try each.
    void EndRequest(bool succeeded) override;
    std::string FailureCause() override { return m_sMmsCause.empty() ? m_sLinkCause : m_sMmsCause; }
    bool LinkLost() override { return m_iMmsLost != 0; }
    bool LineDead() override;
    bool ServeHeldOrder() override;
    bool FileRefused() override;
    // The opening's code of a session information that did not come, from
    // the transfer's result.
    int SessionFailureCode(int result);
    bool IsSlowLink();
    // 2 a call arrived (the port stays), 0 stopped, 1 failure (logged).
    int WaitForCall(TLinkThread* linkThread, HANDLE stopEvent) override;
    int WaitForCall(ILinkThreadServices* linkThread, HANDLE stopEvent);
    // The handshake's detail word (>= 0), or -1 (logged).
    int AcceptCall(uint16_t& orvNumber, uint32_t& orvType) override;
    void SetAutoCallAnswer(uint8_t answer) override;
    void AnswerAutoCall() override;
    // The TWrenVersions bytes, asked of the recorder until its main major is known.
    const uint8_t* GetWrenVersions() override;
    int ReceiveFile(HANDLE file, uint32_t& bytes, bool zmodem);
    int ReceiveFile(CFile& file, uint32_t& bytes, bool zmodem) override;
    std::string GetConnectTimeText() override;
    uint32_t GetSessionValue() override { return m_dwSessionRights; }
    bool IsAborted() override;

    // --- Kite links and the parameter cache ------------------------------
    bool OpenMmsLink(bool answering) override;
    TOrvIdentify GetIdentity() override { return m_Identity; }
    int MmsGetFile(MmsFileRequest& request, uint32_t flags) override;
    int MmsSendFile(const std::string& path, uint32_t expectedBytes) override;
    int MmsRequest(int kind, void* data) override;
    // The mode and status reads store into the caller's buffers, through
    // the session's result slots.
    void SetMmsResultBuffer(int slot, void* buffer) override;
    int GetPlate();
    // The recorder's domain names, ", " between them ("" when the read
    // failed); `out`, when given, gets the IED name before "ORV".
    std::string GetLogicalDeviceNames(char* out);
    // Mode 0 until the client settles, 1 until the file transfer ended,
    // 2 until no request is pending; 53016 when the association is lost.
    void WaitMms(int mode);
    TMMSdContainer* GetMmsService() { return m_pMMSService.get(); }
    // The MMS PDU size of the link (smaller on slow dial-up links).
    uint16_t GetMmsPduSize() const { return m_wMmsPduSize; }
    // The parameter cache needs the owning link thread.
    int GetParameters(int kind, uint8_t subOrv, uint8_t* slot, uint16_t revision,
                      uint16_t revision2) override;
    TGetParams& GetParams() override;
    int FetchSystemParams() override;
    std::string GetParamFileName(uint8_t subOrv) override;
    uint8_t GetPqCardCount() override;
    bool IsConnected() const { return m_bConnected; }
    TAbstractPort* GetPort() { return m_pComPort.get(); }
    // Makes the link use an opened port (answer mode and tests); owned from then.
    void AttachPort(std::unique_ptr<TAbstractPort> port, ILinkThreadServices* linkThread);
    ConnectionInfo_t GetConnectionInfo() const;

    // --- progress record --------------------------------------------------
    void ResetProgress(uint8_t state, uint32_t expectedTotal) override;
    void BeginTransfer() override;
    void SetTransferFile(int32_t fileNumber, uint32_t expectedSize, uint8_t compression) override;
    void SetTransferLimit(uint32_t bytes) override { m_dwTransferLimit = bytes; }
    void SetTransferSize(uint32_t bytes) override { m_dwTransferSize = bytes; }
    // Why the last ReceiveFile refused what came, when its result does not
    // say it ("" otherwise).
    const std::string& TransferFault() const { return m_TransferFault; }
    std::string GetTransferFault() const override { return m_TransferFault; }
    void UpdateProgress(uint32_t bytes, bool force) override;
    void AddExpectedSize(uint32_t bytes) override;
    void EndProgress() override;
    void SetPortTimeout(uint32_t milliseconds) override;
    void SetProgressStep(uint16_t bytes) override { m_wProgressStep = bytes; }
    // The least time between two posts that the byte step makes within one
    // file (forced posts and the start of a file are not held back).
    void SetProgressInterval(std::chrono::milliseconds interval) { m_ProgressInterval = interval; }
    static constexpr std::chrono::milliseconds kProgressInterval{250};
    // While bytes come, the longest time without a post, whatever the step:
    // a slow line shows its progress too.
    static constexpr std::chrono::milliseconds kProgressQuiet{1000};
    TransferProgress_t GetProgress();
    uint32_t GetCurrentFileBytes() const override { return m_dwFileBytes; }

    // --- TC57 exchanges and transfers, the TC57 link's ----------------------
    int SendInstruction(int id) override { return m_Tc57.SendInstruction(id); }
    int SendInstructionParams(int id, uint8_t p1, uint8_t p2 = 0, uint8_t p3 = 0)
    {
        return m_Tc57.SendInstructionParams(id, p1, p2, p3);
    }
    int SendInstructionParams(int id, const uint8_t* params, int count) override
    {
        return m_Tc57.SendInstructionParams(id, params, count);
    }
    int SendInstructionData(int id, uint16_t length, const uint8_t* data) override
    {
        return m_Tc57.SendInstructionData(id, length, data);
    }
    int SendRemoteCommand(int id, uint8_t count, const uint8_t* buffer) override
    {
        return m_Tc57.SendRemoteCommand(id, count, buffer);
    }
    void CountError() override;
    int ReceiveBlocks(HANDLE file) { return m_Tc57.ReceiveBlocks(file); }
    int ReceiveBlocks(CFile& file) override;
    int SendConfigFile(CFile& file) override { return m_Tc57.SendConfigFile(file); }
    int RequestRecord(const TRecordRequest& request) override { return m_Tc57.RequestRecord(request); }
    int AskDataBlock(int id, uint8_t* buffer, uint8_t parameter, uint16_t& count, uint16_t maximum) override
    {
        return m_Tc57.AskDataBlock(id, buffer, parameter, count, maximum);
    }
    int AskDateTime(uint8_t* buffer) override { return m_Tc57.AskDateTime(buffer); }

private:
    friend class TMmsLinkView;
    // What the TC57 link and the ZMODEM receiver use of the connection
    // (ITransferHost, ITc57Host, IZmodemHost) beyond the progress record's
    // and the file's above.
    TAbstractPort* Port() override { return m_pComPort.get(); }
    void MarkPeerStillSending() override { m_bPeerStillSending = true; }
    void SetTransferFault(const std::string& fault) override { m_TransferFault = fault; }
    void NoteBytesInFlight(uint32_t bytes) override { m_dwBytesInFlight = bytes; }
    bool SetPortTimeoutsAnew(int total, int interval) override;
    int32_t DiskQuota() override;
    void CleanupTcpTransfer();
    void OpenKiteLink(bool answering);
    void CloseKiteLink();
    // Notes that the MMS link carries no further request (code: 1005 lost,
    // 1008 silent, 1007 stopped in a transfer) and why; returns the code.
    int LoseMmsLink(int code, const std::string& cause);
    // The code of the link noted lost, with the cause that it was so before.
    int DeadMmsLink();
    // The cause of an association that did not stand.
    std::string AssociationCause();
    // The cause of a file fetch that failed with the result.
    std::string FileCause(int result, uint32_t typeId);
    void Display(uint16_t displayClass, const std::string& text) override;
    void PostProgress();
    void PostProgress(TransferProgress_t& record);
    // Posts the figures with bytes of a record still being read (not yet in
    // the file, not counted) when nothing was posted for kProgressQuiet.
    void ShowBytesInFlight(uint32_t pending) override;
    void LogAndStore(const class EAException& e, int functionId);
    // What a failure of a Lark or Wren link names (LinkCause.cpp): the unit
    // of the recorder's work awaited, from the instruction that asks for it
    // (polls and the closing instructions ask for none), begun when it is
    // sent; a new unit drops the cause of the one before.
    void BeginUnit(int id, uint8_t p1, uint8_t p2) override;
    std::string UnitText() const;
    // The cause of a link failure with the result (a port code or a result
    // code): the unit, how far it came, how long the link waited or how
    // slowly it received, and the modem's word; "" for any other result.
    std::string LinkCause(int result);
    // Keeps LinkCause(result) as the request's cause (FailureCause).
    void NoteLinkFailure(int result) override;
    // At the end of a transfer with the result: a transfer fault of its own
    // stays the cause; a link failure is named (TransferFault as well); any
    // other result names none.
    void EndTransferCause(int result) override;
    int WriteData(HANDLE file, const uint8_t* data, int count) override;
    // ERR_BAD_LENGTH is of RecordErrors.h.
    int CheckTransferLimit(uint32_t done, uint32_t count, int64_t limit) override;
    // The known sizes: the request's and the one announced (the ZMODEM file
    // header's).
    int CheckTransferEnd(uint32_t received, int64_t announced) override;
    // The smallest of the request's bound, its known size and the length
    // announced (the ZMODEM file header's); -1 for none.
    int64_t FileLimit(int64_t announced) const override;
    // After a transfer that the recorder may still be sending: tells it to
    // stop and drops what arrives until the line is quiet.
    void StopSender(bool resetAcquisition);
    void SetPortTimeouts(int total, int interval) override;
    void WaitUnlessAborted(unsigned milliseconds) override;

    ILinkThreadServices* m_pLinkThread = nullptr;
    // The program's link thread behind m_pLinkThread, when it is one.
    TLinkThread* m_pOwner = nullptr;
    std::unique_ptr<TLinkThreadLink> m_pOwnerLink;
    std::unique_ptr<TGetParams> m_pOrvParams;
    // The file the receivers write to when the caller gave a CFile.
    CFile* m_pSinkFile = nullptr;
    std::unique_ptr<TAbstractPort> m_pComPort;
    std::unique_ptr<TOrvRasMgr> m_pRasPort;
    std::unique_ptr<TMmsLinkView> m_pMmsView;
    std::unique_ptr<TMMSdContainer> m_pMMSService;
    TOrvIdentify m_Identity;
    uint16_t m_wMmsPduSize = 4096;

    bool m_bConnected = false;
    bool m_bAbort = false;
    // Set once the MMS link carries no further request (LoseMmsLink).
    int m_iMmsLost = 0;
    // Why the last MMS exchange failed, beyond its code.
    std::string m_sMmsCause;
    // Why the last TC57 exchange or transfer failed on the link, beyond its
    // code, and the unit it awaited.
    std::string m_sLinkCause;
    int m_UnitId = 0;
    uint16_t m_wUnitRecord = 0;
    std::chrono::steady_clock::time_point m_UnitStart;
    bool m_bUnitTransfer = false; // a transfer began in the unit
    // Bytes of a TCP record read but not yet counted in the file.
    uint32_t m_dwBytesInFlight = 0;
    bool m_bAutoCallAnswer = false;
    uint32_t m_dwSessionRights = 0;
    System::TDateTime m_ConnectTime;
    TWrenVersions m_WrenVersions = {};
    ConnectionInfo_t m_Info;

    // Progress counters.
    uint16_t m_wProgressStep = 2000;
    uint32_t m_dwFileBytes = 0;     // bytes of the current file
    uint32_t m_dwLastPosted = 0;    // shown position at the last post
    uint32_t m_dwFinishedBytes = 0; // finished files of the request
    uint32_t m_dwThroughput = 0;
    // The most bytes the next file may bring (0: no bound), for ReceiveFile.
    uint32_t m_dwTransferLimit = 0;
    // The bound of the file being received (0: none).
    uint32_t m_dwFileLimit = 0;
    // The size the next file has (0: not known), for ReceiveFile, and the
    // one of the file being received.
    uint32_t m_dwTransferSize = 0;
    uint32_t m_dwFileSize = 0;
    std::string m_TransferFault;
    // The failed transfer left the recorder sending.
    bool m_bPeerStillSending = false;
    std::chrono::milliseconds m_ProgressInterval = kProgressInterval;
    // The time of the last post of the byte step in the current file.
    std::chrono::steady_clock::time_point m_LastStepPost;
    bool m_bStepPosted = false;
    // The time of the last post of any kind.
    std::chrono::steady_clock::time_point m_LastPost;
    System::TDateTime m_StartTime;
    TransferProgress_t m_Progress = {};

    // The port's time-outs as last set here (-1: unknown).
    int m_nTimeoutTotal = -1;
    int m_nTimeoutInterval = -1;

    com::sys::CriticalSection m_Lock;
    TTc57Link m_Tc57{*this, m_ConnectionParams};
    TZmodemReceiver m_Zmodem{*this};
};
