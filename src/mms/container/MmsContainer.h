// TMMSdContainer: the MMS session of one Kite link.  It owns the RFC 1006
// provider, the client context with its one association to the recorder
// (the remote server), the connection record the association runs on and
// the file transfer beside MMS on the same transport connection.
//
// The container has no thread: the link thread calls every operation and
// pumps ProcessEvents (WaitForEvents blocks in poll between passes) until
// the association is ready, a request completed or a transfer ended.
//
//   TMMSdContainer mms(&view);
//   mms.OpenTransport("IED1", 0);
//   mms.Connect(orvNumber, "10.1.2.3", user, password, 4096);
//   while (mms.ProcessEvents() == 0) mms.WaitForEvents(20);
//   mms.SetResultBuffer(0, &serial); ...
//   mms.Request(MMSREQ_IDENTIFY, nullptr);
//   while (mms.HasPendingRequests()) { mms.ProcessEvents(); mms.WaitForEvents(20); }
//   mms.Conclude(); ... mms.Close();
//
// Results: the operation's return value, the status record g_MmsStatus and
// the result buffers.
#pragma once

#include "src/mms/MmsClient.h"
#include "src/mms/MmsGlue.h"

#include <cstdint>
#include <memory>
#include <string>

// The status record of the MMS requests.
struct TMmsStatus {
    uint32_t invokeId; // of the last Read or Write sent
    uint32_t status;   // 1 running, 1285 associating, 0 done, else a result code
};
extern TMmsStatus g_MmsStatus;
void SetMmsStatus(uint32_t status);
uint32_t GetMmsStatus();

// Request kinds of TMMSdContainer::Request.
enum : int {
    MMSREQ_IDENTIFY = 0,
    MMSREQ_RECORD_TRIGGER = 1,
    MMSREQ_SET_MODE = 2,
    MMSREQ_READ_STATUS = 3,
    MMSREQ_CLEAR_CONFIG = 6,
    MMSREQ_BACKUP_CONFIG = 7,
    MMSREQ_WARM_RESET = 8,
    MMSREQ_CHECK_HDU = 9,
    MMSREQ_READ_CLOCK = 10,
    MMSREQ_SET_CLOCK = 11,
    MMSREQ_GET_LD_NAMES = 12
};

// Status words of the MMS link.
constexpr uint32_t MMS_STATUS_RUNNING = 1;
constexpr uint32_t MMS_STATUS_ASSOCIATING = 1285;
constexpr uint32_t MMS_STATUS_FAILED = 1288;
constexpr uint32_t MMS_STATUS_TIMEOUT = 1289;
constexpr uint32_t MMS_STATUS_CLOSED = 1005;
constexpr uint32_t MMS_STATUS_AUTH_ABORT = 1222;
constexpr uint32_t MMS_RESULT_BAD_STATE = 1287;

struct TIECobjects {
    enum : int32_t { CLASS_FLOAT = 0, CLASS_NUMSTR = 1, CLASS_INT = 2, CLASS_BOOL = 3, CLASS_DATETIME = 5 };
};

// One row of the object references: the names of protocol 1.0, of 1.2 and
// 1.5, and of 1.7.
struct TIECObjectRow {
    char variant[3][65];
};

// Rows of the object-reference table.
enum : int {
    IEC_SERIAL_NUMBER = 0,
    IEC_HW_REVISION,
    IEC_SW_REVISION,
    IEC_HEALTH,
    IEC_MODE_STATUS,
    IEC_MODE_CONTROL,
    IEC_DATE_TIME,
    IEC_SET_DATE_TIME,
    IEC_WARM_RESET,
    IEC_CONFIG_CLEAR,
    IEC_CONFIG_BACKUP,
    IEC_CHECK_HDU,
    IEC_RECORD_TRIGGER,
    IEC_OBJECT_ROWS
};
extern const TIECObjectRow g_IECObjects[IEC_OBJECT_ROWS];

struct TIECObjectRequest {
    int32_t subDevice;
    void* result;
    int32_t varClass;
    const TIECObjectRow* row;
};

// The logins of associations the recorder opens: a setting
// (CORVANE_MMS_RESPONDER_LOGINS, entries "user:password" separated by ";").
void LoadResponderLogins(char (*logins)[MMS_LOGIN_LEN + 1]);

class CRfcFileService;

// The session's waits: for the association's answer, a read's and a write's.
constexpr int32_t kMmsAssociationTimeoutMs = 10000;
constexpr int32_t kMmsReadTimeoutMs = 5000;
constexpr int32_t kMmsWriteTimeoutMs = 6000;

// The slowest speed of a link over TCP/IP, octets per second (19.2 kbit/s).
constexpr uint32_t kMmsDefaultSlowestRate = 2400;

class TMMSdContainer {
public:
    explicit TMMSdContainer(IMmsLinkView* linkThread);
    ~TMMSdContainer();
    TMMSdContainer(const TMMSdContainer&) = delete;
    TMMSdContainer& operator=(const TMMSdContainer&) = delete;

    bool OpenTransport(const char* iedName, int unused);
    // The recorder's MMS port that the transport calls (after OpenTransport).
    uint16_t RemotePort() const { return m_Config.remotePort; }
    bool Connect(uint16_t orvNumber, const char* remoteAddress, const char* user, const char* password,
                 uint16_t maxPduSize);
    int ProcessEvents();
    // Blocks on the transport's socket until it has something, a time-out of
    // the session or of a transfer falls due (PeerReady: ProcessEvents has
    // work), the abort descriptor (-1 none) is readable, or the deadline
    // passes.
    com::io::PeerWaitResult WaitForEvents(const com::io::Deadline& deadline, int abortFd);
    // The same, with a deadline of ms from now and no abort.
    void WaitForEvents(int ms);
    void SetProtocolVersion(float* version, float softwareVersion);
    float GetProtocolVersion() const { return m_fProtocolVersion; }
    void SetResultBuffer(int slot, void* buffer);
    bool Request(int kind, void* data);
    int StartFileGet(const TRfcFileParams* request, uint8_t parameterMask);
    int StartFileSend(const char* path, bool slowLink);
    int PollFileTransfer();
    void WaitTransferEnd();
    void AbortFileTransfer(uint32_t rate);
    // Ends a running transfer with the result: the caller's file is no
    // longer written, whatever still arrives.
    void EndFileTransfer(uint32_t result);
    uint32_t GetFileResult();
    // The recorder's answer to the last fetch: its error number when it
    // refused the file (-1 otherwise), whether the answer was malformed,
    // and the octets of the file announced and received.
    int FileRefusal() const { return m_iFileRefusal; }
    bool FileAnswerMalformed() const { return m_bAnswerMalformed; }
    // The answer of the last get announced another file than the one asked:
    // its type and name (empty when it was the file asked).
    const std::string& FileAnswerOther() const { return m_sAnswerOther; }
    // The answer of the last get came twice, the second where the file
    // begins (FileAnswerOther names the file it announces).
    bool FileAnswerRepeated() const { return m_bAnswerRepeated; }
    uint32_t FileAnnounced() const { return m_ulAnnounced; }
    uint32_t FileReceived() const { return m_ulReceived; }
    // The last fetch ended by the deadline of its whole file while octets
    // still came, and that deadline in ms.
    bool FileTooSlow() const { return m_bFileTooSlow; }
    int32_t FileWholeMs() const { return m_lFileWholeMs; }
    // How long a fetch waits for the recorder's file answer, ms.
    static int32_t FileAnswerWaitMs();
    void Conclude();
    void Close();
    int GetServerState();
    // Why the last connection to a recorder could not be made (errno), 0
    // when it was made.
    int GetConnectError() const { return m_Provider.connectError; }
    // What was wrong with the recorder's connect confirm, empty when
    // nothing was: a second confirm, or one that answers another
    // connection's request.
    std::string ConfirmFault() const;
    bool HasPendingRequests();
    void SetIEDName(const char* iedName);
    const char* GetIEDName() const { return m_szIEDName; }
    TMmsAssociation* GetRemoteServer() const { return m_pServer; }
    // The item name of a row under the protocol version.
    std::string GetObjectName(const TIECObjectRow* row) const;
    // The file request of the connection record (tests and the link read it).
    TRfcFileParams& FileParams() { return m_pMachine->fileParams; }
    MmsConnection& Machine() { return *m_pMachine; }
    uint32_t AbortTimeout() const { return m_ulAbortTimeout; }
    // The slowest speed the link is set for, in octets per second: a file
    // transfer fails with 1008 once it took longer than its length at this
    // speed plus the file answer's wait.
    void SetSlowestRate(uint32_t octetsPerSecond) { m_ulSlowestRate = octetsPerSecond; }
    // The abort of the link: ends the waits of the link and of the session
    // at once (another thread may call Abort); ClearAbort before the next
    // request.
    void Abort() { m_Abort.Signal(); }
    void ClearAbort();
    int AbortFd() const { return m_Abort.Fd(); }

    // IEC 61850 requests.
    bool ReadObjects(TIECObjectRequest* list, int count);
    bool WriteObject(const TIECObjectRow* row, const char* valueText, int subDevice);
    bool TriggerRecord(const uint32_t* values);

private:
    static int OnTransportData(TpConnection* c, TpProvider* p);
    static int OnTransportConnect(TpConnection* c, TpProvider* p);
    static int OnTransportDisconnect(TpConnection* c, TpProvider* p, int reasonClass, int reason);
    static int OnTransportClosed(TpConnection* c, TpProvider* p);
    void HandleData(TpConnection* c);
    void ResetConnection(MmsConnection* mc);
    void InitClientContext();
    TMmsAssociation* CreateRemoteServer();
    TMmsAssociation* GetWritableServer();
    void SendFileStep(MmsConnection* mc);
    void DropFileService(MmsConnection* mc);
    void EndTransfer(MmsConnection* mc, uint32_t result);
    int GetChunkLimit(TpConnection* c);

    float m_fProtocolVersion = 1.2f;
    bool m_bTransportOpen = false;
    char m_szIEDName[17] = {};
    std::unique_ptr<TMmsClientContext> m_pContext;
    TMmsAssociation* m_pServer = nullptr;
    TpConfig m_Config{};
    TpProvider m_Provider;
    TpConnectionEntry m_Entry;
    std::unique_ptr<MmsConnection> m_pMachine;
    TClockStamp m_TransferStamp = {};
    MmsInitiateParams m_Initiate{};
    MmsAssociationParams m_Acse{};
    MmsAddresses m_Addresses{};
    void* m_Results[5] = {};
    TIECObjectRequest m_Identify[3]{};
    TIECObjectRequest m_Status[2]{};
    TIECObjectRequest m_Clock[1]{};
    uint32_t m_ulAbortTimeout = 0;
    int m_iFileRefusal = -1;
    std::string m_sAnswerOther;
    std::string m_sAnswer;
    bool m_bAnswerRepeated = false;
    bool m_bAnswerMalformed = false;
    uint32_t m_ulAnnounced = 0;
    uint32_t m_ulReceived = 0;
    bool m_bFileTooSlow = false;
    int32_t m_lFileWholeMs = -1;
    uint32_t m_ulSlowestRate = kMmsDefaultSlowestRate;
    TMmsEvent m_Abort;
    std::unique_ptr<uint8_t[]> m_pRx;
    std::unique_ptr<uint8_t[]> m_pAnswer;
};

// The GetNameList of the domains into a caller buffer of at least 100
// octets: the names one after the other, each terminated.
bool RequestLDNames(TMmsAssociation* server, char* buffer);
bool SendWriteRequest(TMmsRequest* request);
