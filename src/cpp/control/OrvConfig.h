// The configuration of a recorder copied between the recorder and a folder
// of the computer (TOrvConfig), and the parameter changes sent to the
// sub-recorders and PQ cards of a Wren.
//
// Wren: a set of files with fixed names in the request's DataPath folder
// (TConfigFile), received with TC57 block transfers and sent as
// configuration files:
//   "CFG_SYS.BIN" system, "CFG_SB%02u.BIN" sub-recorders (ConfigFiles bit 0,
//   with the sensor files "SENSOR%02u.BIN"/".MAP", the PQ-card files
//   "PQCFG%02u.BIN" and the PQ code "PQCODE.BIN"), the item files
//   "MODEM.BIN" (bit 1), "AUTO_CAL.BIN" (2), "USERS.BIN" (3), "SENSORS.SIG"
//   (4), "TIMETRIG.BIN" (6), "CALIBR.BIN" (7); bit 8 the PQ code in a get.
// Kite: the device files of the configuration set, fetched through the
// parameter cache by their versions in the session information and sent
// through the MMS file service.
// Parameter changes: "MODIF.<digit><letter>" per sub-recorder and
// "MODIFPQ.<digit>" per PQ card in the link's data folder: 8 header bytes,
// u16 tag 140, u16 block count, blocks of u16 length (at most 144) + data.
//
// One TOrvConfig serves one request on the link thread: the executors of
// request kinds 4 (send), 5 (get) and 9 (parameter send) make it, call it
// and delete it (RegisterConfigExecutors).
#pragma once

#include "src/cpp/records/DFRObject.h"

#include "OrvCommon/CFile.h"

#include <cstdint>
#include <string>

class TRequestFile;
struct TLogEvent;

// Failure numbers of the configuration transfer.
enum : int {
    CFG_SEND_COUNT = 53400,
    CFG_SEND_IDLE = 53401,
    CFG_KITE_RIGHTS = 53402,
    CFG_PARAMS_IDLE = 53403,
    CFG_NO_FILES = 53408,
    CFG_CLEAR_TECHNICIAN = 53409,
    CFG_SUBORVS_KEY = 53411,
    CFG_PARAMS_SYSTEM = 53412,
    CFG_GET_SYS_ORIGIN = 53413,
    CFG_GET_SYS_ASK = 53414,
    CFG_GET_SYS_RECEIVE = 53415,
    CFG_GET_SUB_ORIGIN = 53416,
    CFG_GET_SUB_ASK = 53417,
    CFG_GET_SUB_RECEIVE = 53418,
    CFG_GET_ITEM_ORIGIN = 53420,
    CFG_GET_ITEM_ASK = 53421,
    CFG_GET_ITEM_RECEIVE = 53422,
    CFG_GET_SENSOR_CODE_ASK = 53423,
    CFG_GET_SENSOR_CODE_RECEIVE = 53424,
    CFG_GET_SENSOR_MAP_ASK = 53425,
    CFG_GET_SENSOR_MAP_RECEIVE = 53426,
    CFG_GET_PQ_ORIGIN = 53427,
    CFG_GET_PQ_ASK = 53428,
    CFG_GET_PQ_RECEIVE = 53429,
    CFG_GET_PQCODE_ASK = 53430,
    CFG_GET_PQCODE_RECEIVE = 53431,
    CFG_KITE_GET_SESSION = 53433,
    CFG_KITE_GET_STATE = 53434,
    CFG_KITE_SEND_SESSION = 53435,
    CFG_KITE_SEND_STATE = 53436,
    CFG_KITE_UPLOAD = 53437,
    CFG_SEND_SYS_ORIGIN = 53438,
    CFG_SEND_SYS_INSTRUCTION = 53439,
    CFG_SEND_SYS_FILE = 53440,
    CFG_SEND_SUB_ORIGIN = 53441,
    CFG_SEND_SUB_INSTRUCTION = 53442,
    CFG_SEND_SUB_FILE = 53443,
    CFG_SEND_ITEM_ORIGIN = 53444,
    CFG_SEND_TIME_TABLE = 53445,
    CFG_SEND_ITEM_INSTRUCTION = 53446,
    CFG_SEND_ITEM_FILE = 53447,
    CFG_SEND_SENSOR_CODE = 53448,
    CFG_SEND_SENSOR_CODE_FILE = 53449,
    CFG_SEND_SENSOR_MAP = 53450,
    CFG_SEND_SENSOR_MAP_FILE = 53451,
    CFG_SEND_PQ_ORIGIN = 53452,
    CFG_SEND_PQ_INSTRUCTION = 53453,
    CFG_SEND_PQ_FILE = 53454,
    CFG_SEND_CALIBR_ORIGIN = 53455,
    CFG_SEND_CALIBR_INSTRUCTION = 53456,
    CFG_SEND_CALIBR_FILE = 53457,
    CFG_MODIF_ORIGIN = 53458,
    CFG_MODIF_SPEED = 53459,
    CFG_MODIF_PQ_ORIGIN = 53460,
    CFG_MODIF_TAG = 53461,
    CFG_MODIF_REMOTE = 53462,
    CFG_MODIF_BLOCK_LENGTH = 53463,
    CFG_MODIF_BLOCK = 53464,
    CFG_PQCODE_INSTRUCTION = 53465,
    CFG_PQCODE_FILE = 53466,
    CFG_KITE_COUNT_OPEN = 53467,
    CFG_KITE_COUNT_USED = 53468,
    CFG_KITE_COUNT_FILE = 53469,
    CFG_SYS_FORMAT = 53470,
    CFG_SYS_RECORDER = 53471,
    CFG_SYS_SUBORVS = 53472,
    CFG_SENSORS_SIG = 53473,
    CFG_KITE_NONE_LISTED = 53474,
    CFG_SET_REPLACE = 53475
};

// The file kinds and item types of a Wren configuration.
enum : int {
    CFG_KIND_SYSTEM = 0,
    CFG_KIND_SUBORV = 1,
    CFG_ITEM_MODEM = 1,
    CFG_ITEM_AUTOCALL = 2,
    CFG_ITEM_USERS = 3,
    CFG_ITEM_SENSORS_SIG = 4,
    CFG_ITEM_TIME_TABLE = 6,
    CFG_ITEM_CALIBRATION = 7,
    CFG_ITEM_PQ_CODE = 8,
    CFG_ITEM_PQ_CARD = 9,
    CFG_ITEM_SENSOR_CODE = 10,
    CFG_ITEM_SENSOR_MAP = 11
};

// The size of a file as a directory search reports it; 0 when none exists.
uint32_t FileSizeOf(const std::string& fullName);

// One configuration file of a Wren in a folder.
class TConfigFile : public CFile {
public:
    // write: every open creates the file anew (a get); else every open
    // opens an existing file read-only (a send).
    TConfigFile(uint16_t orvNumber, const std::string& folder, bool write);
    ~TConfigFile() override;

    std::string GetSystemFileName(int kind, unsigned index) const;
    // Type 4 read-only also needs the file present and not empty (53473).
    std::string GetItemFileName(int type, unsigned index, TLogEvent& event) const;
    void OpenSystemFile(int kind, TLogEvent& event, unsigned index);
    void OpenItemFile(int type, TLogEvent& event, unsigned index);
    uint32_t GetSystemFileSize(int kind, unsigned index) const;
    uint32_t GetItemFileSize(int type, TLogEvent& event, unsigned index) const;
    // The ask (send false) or send instruction of the item types 1..4, 6, 7.
    static int GetInstructionId(int type, bool send);
    // Reads the counts of the open "CFG_SYS.BIN"; closes it, also on a
    // failure.  Returns the file's size.
    int ReadSystemCounts(TLogEvent& event, uint8_t& subOrvs, uint8_t& sensors, uint8_t& pqCards);

private:
    void OpenNamed(const std::string& name, TLogEvent& event);

    bool m_bWrite;
    uint16_t m_wOrvNumber;
    std::string m_Folder;
};

#pragma pack(push, 1)
// One sub-recorder's entry of SubOrvsToUpdate.
struct SubOrvUpdateEntry {
    uint8_t Letter; // of "MODIF.<i><letter>"; 0 nothing to send
    uint8_t Flags;  // bit 1 or 2: "Send speed & prefault:" after the file
    uint8_t First[2];
    uint8_t Second[4];
};
#pragma pack(pop)
static_assert(sizeof(SubOrvUpdateEntry) == 8, "a sub-recorder update entry is 8 bytes");

class TOrvConfig : public TDFRObject {
public:
    TOrvConfig(uint16_t orvNumber, uint32_t orvType, IConnectionMgr* connectionMgr, TLinkThread* linkThread);

    int GetConfig(TRequestFile& requestFile);
    int SendConfig(TRequestFile& requestFile);
    int SendParams(TRequestFile& requestFile);

    void ReadKeys(TRequestFile& requestFile);
    void ReadParamKeys(TRequestFile& requestFile, bool& stop);
    void GetWrenConfig(TLogEvent& event);
    void GetKiteConfig(TLogEvent& event);
    int CountWrenBytes();
    int PrepareKiteSend();
    void SendWrenConfig(TLogEvent& event);
    void SendKiteConfig(TLogEvent& event);
    void SendPqCode(TLogEvent& event, bool force);
    void SendParamsToUnits(TLogEvent& event);
    void SendModifFile(CFile& file);
    void TraceGetFile(const CFile& file);

private:
    int MainVersion() const;
    int PqCodeVersion() const;
    void ReceiveInto(TConfigFile& file, int number);

    uint32_t m_bGet = 0;
    uint32_t m_bRefreshParams = 0;
    uint32_t m_bGetAllFiles = 0;
    uint32_t m_bGetStatusFile = 0;
    uint8_t m_byClearFlags = 0;
    uint8_t m_bySubOrvCount = 0;
    uint8_t m_bySensorCount = 0;
    uint8_t m_byPqCards = 0;
    uint8_t m_byPqCardsToUpdate = 0;
    uint8_t m_bySubOrvsTouched = 0;
    uint8_t m_KiteFileKinds[26] = {};
    uint32_t m_dwConfigFiles = 0;
    std::string m_DataPath;
    // The text of the byte count's failure, which the send's own names.
    std::string m_CountFailure;
    const uint8_t* m_pWrenVersions = nullptr;
    SubOrvUpdateEntry m_SubOrvsToUpdate[6] = {};
};

// Sets the request dispatcher's executors of kinds 4, 5 and 9.
void RegisterConfigExecutors();
