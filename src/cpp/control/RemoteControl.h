// Remote control, status and clock of the recorder of a link: remote start,
// reset and configuration backup, disk check, deletion and release of
// records, reading and setting the clock, the recorder's mode, and the
// status collection into "orvstat" and "orvlog" in the data folder.
//
// Every operation runs on the link thread of the order, over its TLinkThread
// (the executors are set for the request dispatcher by
// RegisterControlExecutors; the kinds' key rules are beside them).
// Lark and Wren recorders get TC57 instructions and remote commands, a Kite
// MMS requests and device files of the MMS file service.
//
// Status files ("orvstat", "orvlog") of the TC57 series: the recorder-file
// header (tag 1, length 4, {file code, 255, 1, 0}) and tagged records
// (u16 tag, u16 length, data), all little-endian; "orvstat" holds
//   50  identity record (28) + the recorder's 106-byte status record
//   51  detailed system status        52  one per sub-recorder: index, 0, status
//   53  hard-disk status              55  PQ cards: 'A', count, 16 bytes a card
//   54  software versions
// and "orvlog" one record 170: identity record + the log as received.
#pragma once

#include "src/cpp/orders/RecorderCheck.h"

#include "OrvCommon/OrvcomFile.h"

#include <cstdint>
#include <functional>

class CFile;
class TLinkThread;
class TRequestFile;

// Failure numbers of the remote control, status and clock requests.
enum : int {
    CTRL_REMOTE_MASK = 52500,
    CTRL_REMOTE_DURATION = 52501,
    CTRL_REMOTE_CONFIG = 52502,
    CTRL_REMOTE_UNIT = 52503,
    CTRL_REMOTE_UNIT_TYPE = 52504,
    CTRL_REMOTE_TRIGGER = 52505,
    CTRL_REMOTE_COMMAND = 52506,
    CTRL_REMOTE_ABORTED = 52507,
    CTRL_RESET_SERIES = 52510,
    CTRL_RESET_CODE = 52511,
    CTRL_RESET_FAILED = 52512,
    CTRL_HDU_SERIES = 52513,
    CTRL_HDU_CODE = 52514,
    CTRL_HDU_TECHNICIAN = 52515,
    CTRL_HDU_IDLE = 52516,
    CTRL_HDU_KITE_CODE = 52517,
    CTRL_HDU_KITE_FAILED = 52518,
    CTRL_HDU_ORIGIN = 52519,
    CTRL_HDU_COMMAND = 52520,
    CTRL_DELETE_SERIES = 52522,
    CTRL_DELETE_SUBORV = 52523,
    CTRL_DELETE_FROM = 52524,
    CTRL_DELETE_TO = 52525,
    CTRL_DELETE_ORIGIN = 52526,
    CTRL_DELETE_LIMITS = 52527,
    CTRL_DELETE_COMMAND = 52528,
    CTRL_RELEASE_SERIES = 52530,
    CTRL_RELEASE_RECORD = 52531,
    CTRL_RELEASE_SUBORV = 52532,
    CTRL_RELEASE_ORIGIN_KEY = 52533,
    CTRL_RELEASE_ORIGIN = 52534,
    CTRL_RELEASE_FAULTS = 52535,
    CTRL_RELEASE_ERASE = 52536,
    CTRL_TIME_SERIES = 52540,
    CTRL_TIME_INVALID = 52541,
    CTRL_TIME_BEFORE_1970 = 52542,
    CTRL_TIME_READ = 52543,
    CTRL_SET_TIME_SERIES = 52544,
    CTRL_SET_TIME_WREN = 52545,
    CTRL_SET_TIME_KITE = 52546,
    CTRL_STATUS_SECTION_LENGTH = 52550,
    CTRL_STATUS_RECORDER = 52551,
    CTRL_STATUS_VERSION = 52552,
    CTRL_STATUS_SUBORV_AB = 52553,
    CTRL_STATUS_SUBORV_CD = 52554,
    CTRL_STATUS_PQ_VERSION = 52555,
    CTRL_STATUS_PQ_CARDS = 52556,
    CTRL_STATUS_VERSIONS_LENGTH = 52557,
    CTRL_LOG_ORIGIN = 52560,
    CTRL_LOG_ASK = 52561,
    CTRL_LOG_RECEIVE = 52562,
    CTRL_KITE_FILE = 52563,
    // CTRL_STATUS_ORIGIN, CTRL_STATUS_ASK, CTRL_STATUS_RECEIVE (52564 to
    // 52566): RecorderCheck.h, the status record's own exchange.
    CTRL_STATUS_SUBORV_RECEIVE = 52567,
    CTRL_STATUS_HDU_RAISED = 52568,
    CTRL_STATUS_HDU_LOGGED = 52569,
    CTRL_STATUS_PQ_RAISED = 52570,
    CTRL_STATUS_PQ_LOGGED = 52571,
    CTRL_STATUS_VERSIONS_RAISED = 52572,
    CTRL_STATUS_VERSIONS_LOGGED = 52573,
    CTRL_LOG_LENGTH = 52574,
    CTRL_RUN_MODE = 52575
};

// Result codes of these requests.
enum : int {
    CTRL_RC_BAD_FILE_VERSION = 26,
    CTRL_RC_BAD_FILE_LENGTH = 27,
    CTRL_RC_BAD_SERIES = 31,
    CTRL_RC_BAD_SUBORV = 35,
    CTRL_RC_INVALID_DATE = 37,
    CTRL_RC_BAD_CARD = 39,
    CTRL_RC_TECHNICIAN = 1027,
    CTRL_RC_BAD_STATUS_LENGTH = 1090,
    CTRL_RC_NOT_RUNNING = 1091,
    CTRL_RC_NOT_PROCESSED = 1212,
    CTRL_RC_ORIGIN_MISMATCH = 1218,
    CTRL_RC_DISK_BUSY = 1221,
    CTRL_RC_MODE_REFUSED = 1227,
    CTRL_RC_VARIABLE_TIMEOUT = 1289
};

// Device file types of the Kite status files.
constexpr uint32_t KITE_FILE_LOG = 250001;
constexpr uint32_t KITE_FILE_STATUS = 250100;

// Sections of a status collection (flags of the request's Statuses).
enum : uint32_t {
    STATUS_SYSTEM = 1,
    STATUS_SUBORVS = 2,
    STATUS_HARD_DISK = 4,
    STATUS_VERSIONS = 8,
    STATUS_LOG = 16,
    STATUS_PQ_CARDS = 32
};

// The pauses of these requests (the remote start's wait, the mode polls,
// the disk-busy retries); tests replace them.  An empty function restores
// the real pause.
void SetControlSleeper(std::function<void(unsigned milliseconds)> sleeper);
void ControlSleep(unsigned milliseconds);

// A recorder file that hands its descriptor to the MMS file service.
class TDeviceFile : public TOrvcomFile {
public:
    using TOrvcomFile::TOrvcomFile;
    // The descriptor of the open file, -1 when none is open.
    int Descriptor() const;
};

// The work of each request, on the link thread of the order.
int RunRemoteStart(TLinkThread& link, TRequestFile& requestFile);
void RunResetOrv(TLinkThread& link, TRequestFile& requestFile);
void RunCheckHdu(TLinkThread& link, TRequestFile& requestFile);
void RunDeleteRecords(TLinkThread& link, TRequestFile& requestFile);
void RunReleaseRecord(TLinkThread& link, TRequestFile& requestFile);
void RunGetOrvTime(TLinkThread& link);
void RunSetOrvTime(TLinkThread& link);
void RunGetStatus(TLinkThread& link, TRequestFile& requestFile);
// Mode 0 run, 1 idle, 2 another mode; the status record goes to the main
// window.
int GetOrvMode(TLinkThread& link, int& mode);
int SetOrvMode(TLinkThread& link, int mode, uint8_t subOrvMask);
void ReturnToRunMode(TLinkThread& link, uint8_t subOrvMask);
int GetKiteDeviceFile(TLinkThread& link, uint32_t fileType);
int CollectStatus(TLinkThread& link, uint32_t flags, uint8_t subOrvMask);
int WriteStatusFile(TLinkThread& link, CFile& statusFile, const uint32_t (&positions)[10]);
int GetLogFile(TLinkThread& link);

// Sets the request dispatcher's executors of the remote control, status and
// clock requests.
void RegisterControlExecutors();
