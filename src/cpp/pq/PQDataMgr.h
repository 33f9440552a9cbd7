// TPQDataMgr: the power-quality requests of a request file for Wren and
// Kite recorders: periodic data (kind 100), PQ events (101) and the PQ
// parameter files (102).
//
// Periodic data and events are fetched day by day into a temporary file of
// the request's data folder, "TmpPq.p" or "TmpPq.e": the link's 28-byte
// identity record followed by each day's data as the recorder sends it.
// The first day is the request's FromDate (at most 30 days back) or, without
// one, the day after the newest entry of the recorder's PQ directory
// ("TmpPqDir", deleted after reading):
//   Wren  8-byte header (u16 recorder number at byte 2), then entries whose
//         last 4 bytes are the newest time stamp (s since 1970, UTC)
//   Kite  32-byte device-file header (file type 250300 at byte 8, u16
//         recorder number at byte 12), an 8-byte block (u16 25000 first),
//         then entries as for the Wren
// A directory without entries makes today the first day.  Periodic data is
// fetched up to yesterday, events up to today.  The file then goes to the PQ
// export (IPqExport) or, with the option "PQDIF-POF", to the conversion
// engine (TPqConversion); the date up to which data was acquired becomes the
// request's 8-byte value (days since 1899-12-30).
//
// The executor lives as long as its link thread (one per thread, made on the
// first PQ request); RegisterPqExecutors sets the dispatcher's executors.
#pragma once

#include "src/cpp/records/DFRObject.h"
#include "pq2pqdif/src/cpp/MPInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CFile;
class TOrvcomFile;
class TRequestFile;
struct TLogEvent;

// Failure numbers of the PQ data download.
enum : int {
    PQ_DAY_NO_DATA = 55003,
    PQ_DAY_FAILED = 55004,
    PQ_FIRST_DAY_FAILED = 55005, // also the export's parsing error
    PQ_DIR_FILE_TYPE = 55006,
    PQ_DIR_BLOCK_TAG = 55007,
    PQ_DIR_RECORDER = 55008,
    PQ_DIR_TIME_INVALID = 55009,
    PQ_DIR_TIME_FUTURE = 55010,
    PQ_DIR_ORIGIN = 55012,
    PQ_DIR_ASK = 55013,
    PQ_DIR_RECEIVE = 55014,
    PQ_DIR_KITE_FILE = 55015,
    PQ_DAY_ORIGIN = 55017,
    PQ_DAY_INSTRUCTION = 55018,
    PQ_EXPORT_STOPPED = 55019 // the PQ export stopped on a fault of its own
};

// Result codes of these failures.
enum : int {
    PQ_RC_TAG = 24,
    PQ_RC_FILE_CODE = 25,
    PQ_RC_BAD_SERIAL = 30,
    PQ_RC_INVALID_DATE = 37,
    PQ_RC_FAULT_ABORTED = 1084,
    PQ_RC_NO_EVENT = 1110,
    PQ_RC_NO_DATA = 1213,
    PQ_RC_PARSING = -9998
};

// Device file types of the Kite PQ files.
constexpr uint32_t KITE_FILE_PQ_DIRECTORY = 250300;
constexpr uint32_t KITE_FILE_PQ_PERIODIC = 250301;
constexpr uint32_t KITE_FILE_PQ_EVENTS = 250302;
// The first u16 of the block after the Kite PQ directory's header.
constexpr uint16_t KITE_PQ_DIRECTORY_TAG = 25000;

// Time units of the conversions (seconds each).
struct TimeUnits {
    static constexpr double Second = 1;
    static constexpr double Minute = 60 * Second;
    static constexpr double Hour = 60 * Minute;
    static constexpr double Day = 24 * Hour;
    static double Convert(double value, double from, double to) { return value * from / to; }
};

// The PQ export of the temporary files to PQDIF, as the data manager drives
// it: the configuration first, then one of the two files.
class IPqExport {
public:
    virtual ~IPqExport() = default;
    // False when the configuration could not be built (already reported
    // through the link thread).
    virtual bool GetOrvParameters(int orvType) = 0;
    // The last acquired date of the file (days since 1899-12-30), 0 when none.
    virtual double ProcessEventFile() = 0;
    virtual double ProcessPeriodicFile(int options) = 0;
    virtual bool IsPqParsingErrorSet() = 0;
    virtual void SetPqParsingError(bool set) = 0;
};

// What an export is made with; the pointers stay valid while it lives.
struct TPqExportRequest {
    TLinkThread* LinkThread;
    std::string DataPath;
    const HarlVontar::vtq_Device_t* Device;
    int NominalFrequency;
    int TimeBiasSeconds;
    double FromDate;
    double ToDate;
    TMpInfo* MpInfo;
    int OrvType;
};
typedef std::function<std::unique_ptr<IPqExport>(const TPqExportRequest&)> TPqExportFactory;
// Sets the export that the data manager makes; an empty one restores the
// program's.
void SetPqExportFactory(TPqExportFactory factory);
// The program's export: the PQ transfer to PQDIF files in the data folder.
std::unique_ptr<IPqExport> MakePqdifExport(const TPqExportRequest& request);

// The conversion of "TmpPq.p" by the record conversion engine.
struct TPqConversionRequest {
    std::string RequestFile;
    std::string DataFile;
    std::string DataFolder;
    std::string ProgramFolder;
    int RequestNumber{};
    int Flag{};
};
typedef std::function<void(const TPqConversionRequest&)> TPqConversion;
// Sets the conversion; an empty one restores the program's (the device
// adapter and the conversion engine).  Its exceptions reach the dispatcher.
void SetPqConversion(TPqConversion conversion);

// The clock of the PQ requests: the local date and time as days since
// 1899-12-30.  Tests set a fixed one; an empty function restores the real.
void SetPqClock(std::function<double()> clock);

class TPQDataMgr : public TDFRObject {
public:
    TPQDataMgr(uint16_t orvNumber, uint32_t orvType, IConnectionMgr* connectionMgr, TLinkThread* linkThread);

    void GetPQData(TRequestFile& requestFile, bool periodic, bool noConnection);
    void GetPQConfig(TRequestFile& requestFile);

    // 0, or 1 when the request ends.
    int Init(TRequestFile& requestFile, bool noConnection, bool periodic);
    // 0 the date of the newest entry, -1 no entry (today), 1 failed (logged
    // and recorded).
    int ReadPqDirectory(uint8_t (&date)[6]);
    // The recorder's PQ directory in "TmpPqDir", open and rewound.
    std::unique_ptr<TOrvcomFile> GetPqDirectory(TLogEvent& event);
    // 0 downloaded, -1 nothing to fetch, 1 failed (logged and recorded).
    int DownloadPqData(bool periodic);
    // 0, or the result of the day's transfer.
    int DownloadPqDay(CFile& file, const uint8_t (&day)[6], bool periodic, TLogEvent& event);
    // Whether the day (taken without its time, advanced by one day first
    // when asked) is past the end of the download.
    static bool IsDownloadDone(uint8_t (&day)[6], bool stopAtToday, bool advance);
    int TransferToPqdif(bool periodic, TRequestFile& requestFile);
    // target = {year - 1900, month, day, hour, minute, second} of the date.
    static void SetLastAcquiredDate(double date, uint8_t (&target)[6]);

    const uint8_t* GetLastAcquiredDate() const { return m_LastAcquiredDate; }

private:
    std::string FilePath(const char* name) const;
    void StoreRequestValue(double date);

    HarlVontar::vtq_Device_t m_Device;
    std::string m_DataPath;
    uint8_t m_LastAcquiredDate[6]{};
    int32_t m_NominalFrequency = 50;
    TMpInfo m_MpInfo;
    int32_t m_RecorderType;
    // Set when this request wrote the temporary file that the export takes.
    bool m_bFileWritten = false;
};

// Sets the request dispatcher's executors of the PQ requests.
void RegisterPqExecutors();
