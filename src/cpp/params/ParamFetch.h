// TGetParams: the parameter files of the recorder of a link, downloaded over
// the open link into the request file's data directory and kept there as a
// cache from one connection to the next.
//
// Lark and Wren: the system parameter file "param_s", one file per
// sub-recorder "PARAM_M.<n>" (older versions that records refer to as
// "PARAM_HD.<n><letter>") and, for a Wren, one file per PQ card
// "PqCfg0<card>.bin"; a file is fetched only when the recorder reports a
// version other than the local copy's.  Kite: the session information
// "SessionInfo.bin" in the data directory and the configuration files in its
// "Config\" folder, read through the device-file library.
//
// Downloads go to a temporary file of the destination's folder, renamed into
// place when whole, so that a failed transfer never leaves a partial file
// under the cache's names.
//
// One cache belongs to the connection; it is made on first use
// (EnsureParamCache), follows the data directory of each request file and
// runs on the link thread.  Failures are recorded as the current request's
// result (without abort) and their codes returned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class EAException;
class IConnectionMgr;
class TLinkThread;
struct TLogEvent;

// The most sub-recorders of a recorder, PQ cards of a Wren, and parameter
// files of different versions one cache keeps track of.
constexpr int MAX_NBR_SUBORVS = 6;
constexpr int MAX_PQ_CARDS = 8;
constexpr int MAX_PARAMETER_FILES = 27;

// Failure numbers of the parameter cache.
enum {
    PARAM_SYS_LENGTH = 53200,
    PARAM_SYS_BLOCK = 53201,
    PARAM_SYS_FORMAT = 53202,
    PARAM_WREN_BLOCK = 53203,
    PARAM_LARK_VERSION = 53204,
    PARAM_BAD_TAG = 53205,
    PARAM_SYS_ORIGIN = 53207,
    PARAM_SYS_ASK = 53208,
    PARAM_SYS_RECEIVE = 53209,
    PARAM_SYS_READ = 53210,
    PARAM_SYS_RECORDER = 53211,
    PARAM_SYS_NEW_FORMAT = 53212,
    PARAM_SYS_TOO_LONG = 53213,
    PARAM_PQ_ORIGIN = 53215,
    PARAM_PQ_ASK = 53216,
    PARAM_PQ_RECEIVE = 53217,
    PARAM_SUB_ORIGIN = 53220,
    PARAM_SUB_RECEIVE = 53221,
    PARAM_WREN_MEMORY = 53222,
    PARAM_WREN_READ = 53223,
    PARAM_SUB_RECORDER = 53224,
    PARAM_LARK_MEMORY = 53225,
    PARAM_LARK_READ = 53226,
    PARAM_QUOTA = 53227,
    PARAM_SUB_TOO_LONG = 53228,
    PARAM_BAD_KIND = 53230,
    PARAM_NO_TEMP = 53231,
    PARAM_COPY = 53232,
    PARAM_KITE_LIBRARY = 53234,
    PARAM_KITE_SESSION_GET = 53235,
    PARAM_KITE_SESSION_OPEN = 53236,
    PARAM_KITE_SESSION_SIZE = 53237,
    PARAM_KITE_UNITS = 53238,
    PARAM_KITE_UPDATE = 53239,
    PARAM_KITE_NO_NAME = 53240,
    PARAM_KITE_GET = 53241,
    PARAM_KITE_COPY = 53242,
    PARAM_KITE_FOLDER = 53243,
    PARAM_KITE_OPEN = 53244,
    PARAM_KITE_STATE = 53245,
    PARAM_KITE_NOT_RECORDED = 53246,
    PARAM_KITE_UNIT_OPEN = 53248,
    PARAM_KITE_UNIT_STATE = 53249,
    PARAM_KITE_CONSOLID_NONE = 53250,
    PARAM_KITE_CONSOLID_STATE = 53251,
    PARAM_KITE_CONSOLID_NAME = 53252,
    PARAM_KITE_CONSOLID_GET = 53253
};

// Result codes of the cache besides the failures' own.
constexpr int PARAM_RESULT_NO_FILE = 21;
constexpr int PARAM_RESULT_NOT_WREN = 206;
constexpr int PARAM_RESULT_NO_SLOT = 1071;

class TGetParams {
public:
    TGetParams(IConnectionMgr* connectionMgr, TLinkThread* linkThread, uint32_t orvType);
    ~TGetParams();
    TGetParams(const TGetParams&) = delete;
    TGetParams& operator=(const TGetParams&) = delete;

    // A new data directory forgets what was checked in the old one.
    void SetDataPath(const std::string& path);
    const std::string& GetDataPath() const { return m_DataPath; }
    int GetSubOrvCount() const;
    std::string GetConfigFolder() const;
    // "PARAM_M.<n>", or "PARAM_HD.<n><letter>" for a letter 'A'..'Z'.
    std::string GetParamFileName(uint8_t subOrv, char letter) const;
    // The file-system version of a local Lark/Wren parameter file, -1 when
    // it does not exist or cannot be read.
    int ReadParamFileVersion(const std::string& fileName);

    // Lark and Wren.
    int GetSystemParams();
    // The system parameter file fetched whatever the local copy's version:
    // the recorder's own number read from it goes to the link thread
    // (NoteRecorderNumber), then the file is placed when it is the order's
    // recorder's.  0, or -1 when the placed file cannot be read back; raises
    // its failures (nothing is placed then).
    int DownloadSystemParams();
    // 0, or the refused answer + 1010; raises the transfer's failures.
    int DownloadParamFile(uint8_t subOrv, uint8_t kind, bool full, uint16_t revision,
                          const std::string& fileName);
    // Kind 1: every sub-recorder's current file; kind 3 (Wren): the given
    // revision of one sub-recorder under the letter.  0, or the code of the
    // first failure.
    int GetSubOrvParams(uint8_t kind, uint16_t revision, uint8_t subOrv, char letter);
    int GetPqCardParams();
    void GetPqCardFile(uint8_t card, const std::string& fileName);

    // Kite.  GetSystemInfo: 1 when the session information was read, 0 when
    // a quiet call failed (a call that is not quiet raises).
    int GetSystemInfo(uint32_t* sessionValue, bool quiet);
    int GetKiteParams();
    int GetKitePqParams();
    // Raises its failures; 0 when the file is in place.
    int GetKiteParamFile(uint8_t fileKind, const std::string& folder, TLogEvent& event);
    // A file of the configuration set fetched into `folder` (a configuration
    // get) is also handed over into the configuration folder, where the
    // record conversion and the PQ export read the set; nothing when that is
    // `folder` itself.  Raises its failures.
    void KeepInConfigFolder(uint8_t fileKind, const std::string& folder);
    int16_t GetKiteUpdateState(uint8_t unit, uint32_t* version);
    int GetKiteConsolidInfo(uint8_t unit, uint8_t* slot, uint16_t version, uint16_t revision, bool current);

    // Wren and Kite: the slot (0..26) whose file holds that version.
    int GetParamFile(uint8_t index, uint8_t* slot, uint16_t version, uint16_t revision);

    // What the other requests read.
    uint16_t GetSubOrvRev(unsigned subOrv) const
    {
        return subOrv < MAX_NBR_SUBORVS ? m_wSubOrvRev[subOrv] : 0;
    }
    uint8_t GetSubOrvParam(unsigned subOrv) const
    {
        return subOrv < MAX_NBR_SUBORVS ? m_bySubOrvParam[subOrv] : 0;
    }
    uint8_t GetPqCardCount() const { return m_byPqCardCount; }
    uint8_t GetSubOrvMask() const { return m_bySubOrvMask; }
    uint16_t GetConfigVersion() const { return m_wConfigVersion; }
    bool IsConfigDownloaded() const { return m_bConfigDownloaded; }
    bool IsSystemParamsLoaded() const { return m_bSystemParamsLoaded; }
    uint8_t GetDownloadedMask() const { return m_byDownloadedMask; }
    // The text of the last failed consolidated-record download (the result
    // of GetParamFile gives only its code); empty after a download that
    // worked.
    const std::string& GetLastFailureText() const { return m_LastFailureText; }
    uint32_t GetKiteRecordedVersion(unsigned unit) const
    {
        return unit < MAX_NBR_SUBORVS ? m_KiteRecordedVersion[unit] : 0;
    }

private:
    struct Slot {
        uint16_t Version;
        uint16_t Revision;
        uint8_t Index; // 255: free
    };

    int GetWrenParamFile(uint8_t subOrv, uint16_t version, uint8_t* slot);
    int ReadPqCardVersion(const std::string& fileName);

    uint32_t m_OrvType;
    uint16_t m_wConfigVersion = 0;
    bool m_bFileVersionsKnown = false;
    std::string m_DataPath;
    TLinkThread* m_pLinkThread;
    IConnectionMgr* m_pConnectionMgr;
    std::unique_ptr<Slot[]> m_pParamFileSlots;
    uint32_t m_KiteRecordedVersion[MAX_NBR_SUBORVS] = {};
    bool m_bConfigDownloaded = false;
    uint8_t m_bySubOrvMask = 1;
    uint8_t m_byPqCardCount = 0;
    bool m_bSystemParamsLoaded = false;
    bool m_bPqCardsChecked = false;
    uint8_t m_byDownloadedMask = 0;
    std::string m_LastFailureText;
    uint16_t m_wSystemParamsRev = 0;
    uint16_t m_wSubOrvRev[MAX_NBR_SUBORVS] = {};
    uint16_t m_wPqCardVersion[MAX_PQ_CARDS] = {};
    uint8_t m_bySubOrvParam[MAX_NBR_SUBORVS] = {};
};

// The connection's cache: made on first use, else given the link thread's
// current data directory.
TGetParams& EnsureParamCache(std::unique_ptr<TGetParams>& cache, IConnectionMgr& connection,
                             TLinkThread& linkThread);
// The connection's parameter request: kind 0 the parameter download, 1 the
// PQ parameters, 2 the file of a version (its slot into *slot).  After a
// successful kind 0 the request's first information value notes what was
// fetched.
int RunGetParameters(std::unique_ptr<TGetParams>& cache, IConnectionMgr& connection, TLinkThread& linkThread,
                     int kind, uint8_t index, uint8_t* slot, uint16_t revision, uint16_t revision2);

// Logs a caught failure of a request's step (file exceptions at level 34,
// log exceptions at their kind's level) and records it as the current
// request's result, with the abort flag as given; returns its code.
int ReportRequestFailure(TLinkThread* link, TLogEvent& ev, const EAException& e, bool abortTransaction);
