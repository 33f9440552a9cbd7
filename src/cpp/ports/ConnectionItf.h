// IConnectionMgr: what the link thread, the request executors and the
// parameter cache use of the connection to one recorder.  The connection
// manager implements it; tests drive the link thread with a scripted double.
//
// Every operation runs on the link thread except AbortConnection and
// SetAutoCallAnswer, which the main thread calls.  Results follow the
// recorder protocol: 3 is the acknowledge of a TC57 instruction, any other
// answer A becomes the code A + 1010 in the callers.
#pragma once

#include "src/cpp/ports/Ports.h" // the access types

#include "platform/win32/Types.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CFile;
class TGetParams;
class TLinkThread;

// The TC57 answer that acknowledges an instruction.
constexpr int TC57_ACK = 3;
// Answer codes are the answer plus this value.
constexpr int TC57_ANSWER_BASE = 1010;

// The TC57 instruction text ids that the transactions send.
enum {
    TC_SEND_RESET_ACQUIS = 45001,
    TC_ASK_AQUIS = 45007,
    TC_ASK_PARAMS_FULL = 45008,
    TC_ASK_PARAMS_REVISION = 45009,
    TC_ASK_DIRECTORY = 45010,
    TC_INIT_ORIGIN = 45012,
    TC_INIT_REMOTE = 45013,
    TC_ASK_SOFT_VERSION = 45014,
    TC_ASK_CONFIG_FILES = 45023,
    TC_ASK_FILE_VERSIONS = 45035,
    TC_GET_PQ_PARAMS = 45042
};

// The instructions of the remote control, status, clock, configuration and
// PQ transactions.
enum {
    TC_ASK_MODEM_STRINGS = 45015,
    TC_SEND_MODEM_STRINGS = 45016,
    TC_ASK_AUTOCALL_TABLE = 45017,
    TC_SEND_AUTOCALL_TABLE = 45018,
    TC_ASK_OPERATORS_TABLE = 45019,
    TC_SEND_OPERATORS_TABLE = 45020,
    TC_SEND_DATE_TIME = 45022,
    TC_SEND_CONFIG_FILES = 45024,
    TC_RELEASE_FAULTS = 45025,
    TC_ASK_STATUS = 45026,
    TC_ASK_CALIBRATION = 45027,
    TC_SEND_CALIBRATION = 45028,
    TC_SEND_SENSOR_DESCRIPTION = 45029,
    TC_ASK_SENSOR_DESCRIPTION = 45030,
    TC_SEND_SENSOR_CODE = 45031,
    TC_SEND_SENSOR_MAP = 45032,
    TC_ASK_SENSOR_CODE = 45036,
    TC_ASK_SENSOR_MAP = 45037,
    TC_ASK_EVENT_LOG = 45038,
    TC_SEND_TIME_TABLE = 45039,
    TC_GET_TIME_TABLE = 45040,
    TC_SEND_PQ_PARAMS = 45041,
    TC_SEND_PQ_CODE = 45043,
    TC_GET_PQ_CODE = 45044,
    TC_SET_DATE_LIMITS = 45047,
    TC_SET_TIME = 45049,
    TC_GET_PQ_PERIODIC = 45050,
    TC_DATA_BLOCK_EVEN = 45051,
    TC_DATA_BLOCK_ODD = 45052,
    TC_SET_RUN_MODE = 45053,
    TC_SET_IDLE_MODE = 45054,
    TC_REMOTE_START = 45055,
    TC_SEND_SPEED_PREFAULT = 45056,
    TC_CLEAR_ALL_FILES = 45057,
    TC_ERASE_SOME_FAULTS = 45058,
    TC_ERASE_BETWEEN_DATES = 45059,
    TC_INIT_HDU_CHECK = 45060
};

// The MMS requests of a Kite link (IConnectionMgr::MmsRequest) and their
// data: 1 record trigger (int32_t[3] durations of sub-devices 1..3), 2 mode
// (int32_t), 3 mode and status read into the result slots, 6 configuration
// clear (text), 7 configuration backup, 8 warm reset, 9 disk check (text),
// 10 date and time read (MmsCalendarTime), 11 date and time write (text).
enum {
    MMS_REQ_RECORD_TRIGGER = 1,
    MMS_REQ_SET_MODE = 2,
    MMS_REQ_GET_MODE = 3,
    MMS_REQ_CONFIG_CLEAR = 6,
    MMS_REQ_CONFIG_BACKUP = 7,
    MMS_REQ_WARM_RESET = 8,
    MMS_REQ_CHECK_HDU = 9,
    MMS_REQ_GET_DATE_TIME = 10,
    MMS_REQ_SET_DATE_TIME = 11
};
// Result slots of the mode and status read (int32_t each).
constexpr int MMS_SLOT_MODE = 3;
constexpr int MMS_SLOT_STATUS = 4;

// The calendar time of the MMS client.
struct MmsCalendarTime {
    int32_t Year;
    int32_t Month;
    int32_t Day;
    int32_t Hour;
    int32_t Minute;
    int32_t Second;
    int32_t Millisecond;
};

// The connection parameters of a link, filled from the request file.
struct TConnectionParams {
    int32_t AccessType = ACCESS_TCP;
    uint32_t OrvType = 0;
    uint8_t CommAddress = 1;
    uint32_t ComPort = 1;
    uint32_t BaudRate = 19200;
    char IPAddress[65] = {};
    char RasEntryName[257] = {};
    char UserName[17] = {};
    char Password[9] = {};
    char IEDname[17] = {};
    uint16_t OrvNumber = 0; // the request's recorder number
};

// The fields of a record-download request that the record request sends.
struct TRecordRequest {
    uint8_t SubOrvNum = 0;
    uint8_t Origin = 0;
    uint8_t Groups = 0;
    uint32_t GroupsSelected = 0;
    uint32_t FirstSample = 0;
    uint32_t LastSample = 0;
};

// What the MMS identify of a Kite link gives.
struct TOrvIdentify {
    uint32_t OrvNumber = 0;
    float HardwareVersion = 0;
    float SoftwareVersion = 0;
};

// The 48-byte file request of the MMS file service: twelve u32, 0 unless set.
#pragma pack(push, 1)
struct MmsFileRequest {
    uint32_t Word0 = 0;
    uint32_t FileTypeId = 0; // device file type identifier
    uint32_t Word8 = 0;
    uint32_t FileHandle = 0; // descriptor of the open destination file
    uint32_t Word16 = 0;
    uint32_t Word20 = 0;
    uint32_t FileNumber = 0;
    uint32_t DirSelection = 0;
    uint32_t Word32 = 0;
    uint32_t StartValue = 0; // first sample or from-time (s since 1970)
    uint32_t ToTime = 0;     // to-time (s since 1970)
    uint32_t Word44 = 0;
};
#pragma pack(pop)
static_assert(sizeof(MmsFileRequest) == 48, "the MMS file request is 48 bytes");
static_assert(offsetof(MmsFileRequest, FileHandle) == 12, "file request layout");
static_assert(offsetof(MmsFileRequest, StartValue) == 36, "file request layout");

class IConnectionMgr {
public:
    virtual ~IConnectionMgr() = default;

    virtual TConnectionParams& ConnectionParams() = 0;

    // Opening, answering and closing.
    virtual bool OpenConnection(TLinkThread* linkThread) = 0;
    virtual void CloseConnection() = 0;
    virtual void AbortConnection() = 0;
    virtual void ResetForNewRequest() = 0;
    // After each request of an order, with whether it succeeded.
    virtual void EndRequest(bool /*succeeded*/) {}
    // After a request that failed: why the link's last exchange failed,
    // where its code alone does not say (empty otherwise).
    virtual std::string FailureCause() { return std::string(); }
    // True once the link can carry no further request (a Kite's MMS link
    // lost, silent or left in a transfer): the order stops there.
    virtual bool LinkLost() { return false; }
    // True once the line can carry no further order (its link lost, silent,
    // refused, its transport closed): the order's end hangs it up instead of
    // holding it for the next order.
    virtual bool LineDead() { return LinkLost(); }
    // A line held from an earlier order takes up the next one: what the
    // link fetched for itself at its opening is fetched again for the new
    // order's folders.  False when that cannot be done: the line is then
    // opened anew.
    virtual bool ServeHeldOrder() { return true; }
    // The last file fetched was refused by the recorder's answer.
    virtual bool FileRefused() { return false; }
    // 2 a call arrived, 0 the stop event was set, 1 failure (logged).
    virtual int WaitForCall(TLinkThread* linkThread, HANDLE stopListenEvent) = 0;
    // The call value (>= 0) or -1 (logged).
    virtual int AcceptCall(uint16_t& orvNumber, uint32_t& orvType) = 0;
    virtual void SetAutoCallAnswer(uint8_t answer) = 0;
    virtual void AnswerAutoCall() = 0;
    virtual bool OpenSession() = 0;
    virtual bool OpenMmsLink(bool answering) = 0;
    virtual bool IsAborted() = 0;

    // Session facts.
    virtual std::string GetConnectTimeText() = 0;
    virtual uint32_t GetSessionValue() = 0;
    virtual TOrvIdentify GetIdentity() = 0;
    // Five bytes: firmware major, minor, PQ code major, minor, card kind.
    virtual const uint8_t* GetWrenVersions() = 0;

    // TC57 exchanges of Lark and Wren links.
    virtual int SendInstruction(int textId) = 0;
    // Up to three parameter bytes.
    virtual int SendInstructionParams(int textId, const uint8_t* params, int count) = 0;
    virtual int SendInstructionData(int textId, uint16_t length, const uint8_t* data) = 0;
    // One data frame of at most `maximum` bytes.
    virtual int AskDataBlock(int textId, uint8_t* buffer, uint8_t param, uint16_t& length,
                             uint16_t maximum) = 0;
    // Receives a file as data frames into the open file: 0 or a transfer code.
    virtual int ReceiveBlocks(CFile& file) = 0;
    virtual int ReceiveFile(CFile& file, uint32_t& bytes, bool zmodem) = 0;
    // Why the last ReceiveFile failed where its result does not say it, or "".
    virtual std::string GetTransferFault() const { return std::string(); }
    // "Init Origin:" and the sample limits and groups of a record download:
    // 0, an answer code, or -1 when the port refuses to start.
    virtual int RequestRecord(const TRecordRequest& request) = 0;
    virtual int SendRemoteCommand(int textId, uint8_t length, const uint8_t* data) = 0;
    virtual int AskDateTime(uint8_t* buffer) = 0;
    virtual int SendConfigFile(CFile& file) = 0;

    // MMS exchanges of Kite links.
    virtual int MmsGetFile(MmsFileRequest& request, uint32_t flags) = 0;
    virtual int MmsSendFile(const std::string& path, uint32_t expectedBytes) = 0;
    virtual int MmsRequest(int kind, void* data) = 0;
    // Registers where the next mode and status read stores its values.
    virtual void SetMmsResultBuffer(int /*slot*/, void* /*buffer*/) {}

    // Parameter cache.
    // Kind 0 parameter download, 1 PQ parameters, 2 the file of a revision.
    virtual int GetParameters(int kind, uint8_t subOrv, uint8_t* slot, uint16_t revision,
                              uint16_t revision2) = 0;
    virtual TGetParams& GetParams() = 0;
    // Lark and Wren: the recorder's system parameter file fetched whatever
    // the cache holds (TGetParams::DownloadSystemParams), which gives the
    // link thread the recorder's own number.  0, or the failure's code;
    // raises the transfer's failures.
    virtual int FetchSystemParams() = 0;
    virtual std::string GetParamFileName(uint8_t subOrv) = 0;
    virtual uint8_t GetPqCardCount() = 0;

    // Progress of the transfers.
    virtual void ResetProgress(uint8_t state, uint32_t size) = 0;
    virtual void BeginTransfer() = 0;
    virtual void SetTransferFile(int32_t fileNumber, uint32_t expectedBytes, uint8_t compression) = 0;
    // The most bytes the next file (ReceiveFile) may bring, 0 for no bound:
    // more fails the transfer.  The transfer clears it.
    virtual void SetTransferLimit(uint32_t /*bytes*/) {}
    // The size the next file (ReceiveFile) has when it is known, 0 when
    // not: fewer bytes fail the transfer as more do.  The transfer clears it.
    virtual void SetTransferSize(uint32_t /*bytes*/) {}
    virtual void AddExpectedSize(uint32_t bytes) = 0;
    virtual void SetProgressStep(uint16_t bytes) = 0;
    virtual void UpdateProgress(uint32_t bytes, bool forced) = 0;
    // Ends the progress display of a request.
    virtual void EndProgress() {}
    // The TC57 port's time-outs (the next request sets 10000 ms again).
    virtual void SetPortTimeout(uint32_t /*milliseconds*/) {}
};
