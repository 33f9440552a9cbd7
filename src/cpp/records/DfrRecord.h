// TDfrRecord: the record-download request.  It fetches one record of the
// recorder into the record temporary file "tp_<record>.<sub-recorder>" of
// the request's data folder: for Lark and Wren over the TC57 link (TCP file
// transfer, ZMODEM or block transfer) behind the identity, the parameter
// block, the directory entry's extensions and the record header; for Kite
// over the MMS file service behind the header, block 110 and the
// consolidated record file (block 1001).
//
// One object serves every record request of a link:
//   TDfrRecord r(orvNumber, orvType, &connection, &linkThread);
//   r.GetRecord(requestFile);    // 0, 1 (transaction aborted) or -1
#pragma once

#include "src/cpp/records/Comtrade.h"
#include "src/cpp/records/DFRObject.h"
#include "src/cpp/records/RecordHeader.h"

#include "OrvCommon/CFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class THandOverFile;
class TRequestFile;
struct TLogEvent;

// Failure numbers of the record download.
enum : int {
    REC_TRANSFER = 56000,
    REC_NO_NUMBER = 56002,
    REC_BAD_SUBORV = 56003,
    REC_BAD_ORIGIN = 56004,
    REC_BAD_GROUPS = 56005,
    REC_BAD_COMPRESSION = 56006,
    REC_BAD_SAMPLES = 56007,
    REC_BAD_OPTION = 56008,
    REC_BAD_FILE_NAME = 56009,
    REC_CONSOLID_OPEN = 56010,
    REC_CONSOLID_NAME = 56011,
    REC_CONSOLID_NAME2 = 56012,
    REC_CONSOLID_REVISION = 56014,
    REC_REQUEST = 56015,
    REC_ASK_REFUSED = 56016,
    REC_LARK_GROUPS = 56020,
    REC_NO_SAMPLES = 56021,
    REC_LAST_CLAMPED = 56022,
    REC_DIR_RECORDER = 56025,
    REC_DIR_SUBORV = 56026,
    REC_NOT_IN_DIR = 56027,
    REC_PARAMETERS = 56028,
    REC_DIR_ENTRY = 56029,
    REC_KITE_DIR_OPEN = 56030,
    REC_KITE_DIR_ENTRY = 56031,
    REC_KITE_NOT_IN_DIR = 56032,
    REC_KITE_SUBUNIT = 56033,
    REC_KITE_PARAMETERS = 56034,
    // Conversion and Kite post-processing.
    REC_PQDIF_STD = 56018,
    REC_PQDIF_OTHER = 56019,
    REC_WREN_CHANNEL = 56035,
    REC_WREN_CHANNEL_TYPE = 56036,
    REC_LARK_ANALOG = 56037,
    REC_LARK_EVENT = 56038,
    REC_CONSOLID_NOT_OPENED = 56040,
    REC_NO_CHANNEL_LIST = 56041,
    REC_CHANNEL_NOT_FOUND = 56042,
    REC_CHANNEL_KIND = 56043,
    REC_NO_SAMPLE_BLOCK = 56045,
    REC_SHIFT_PARTIAL_ROW = 56046,
    REC_NO_END_TAG = 56047,
    REC_REPACK = 56049,
    REC_REPACK_OPEN = 56050,
    REC_REPACK_CHANNELS = 56051,
    REC_REPACK_END_TAG = 56052,
    REC_SHIFT_SAMPLES = 56053,
    REC_SHIFT_RENAME = 56054,
    REC_SHIFT_OTHER = 56055
};

// What the record conversion hands to the PQDIF conversion: the request
// file, the record temporary file, the parameter file (Wren) or the
// configuration folder (Kite), the folder text, the request number, the
// flag, and the export path of the request file's [PQDIF] section.
// A channel of a Kite record as the record's consolidated file describes
// it: its identifier, name and unit code.
struct TRecordChannel {
    uint16_t Id = 0;
    std::string Name;
    uint8_t UnitCode = 0;
};

struct TPqdifHandOff {
    std::string RequestFile;
    std::string RecordFile;
    std::string ParameterPath;
    std::string FolderText;
    int32_t RequestNumber = 0;
    uint32_t RecordNumber = 0;
    uint8_t Flag = 1;
    bool Kite = false;
    // Kite: the record's analog channels, each of which a circuit of the
    // configuration set must hold under the same name and quantity.
    std::vector<TRecordChannel> Channels;
};
// Runs the PQDIF conversion; throws what the conversion throws.
using PqdifConverter = std::function<void(const TPqdifHandOff&)>;
// Replaces the PQDIF conversion (tests record the hand-off); an empty
// function restores the program's own.  Returns the previous one.
PqdifConverter SetPqdifConverter(PqdifConverter converter);

// The advance of the Kite channels: rows = number of sample rows,
// rowSize bytes each, read from `in` and written to `out`; each 16-bit word
// at a listed position takes the value of the row advance + 1 rows later,
// or 128 where no such row exists.  Reads and writes in large blocks with a
// window of the rows ahead.  Returns the rows written.
uint64_t ShiftSampleRows(CFile& in, CFile& out, uint32_t rowSize, uint64_t rows, int advance,
                         const std::vector<uint32_t>& words);

class TDfrRecord : public TDFRObject {
public:
    TDfrRecord(uint16_t orvNumber, uint32_t orvType, IConnectionMgr* connectionMgr, TLinkThread* linkThread);
    ~TDfrRecord();

    int GetRecord(TRequestFile& requestFile);

    void ReadRequest(TRequestFile& requestFile);
    void SetCompressionMode();
    void ReadLinkKind();
    int CreateTempFile();
    // The sizes of what the recorder sends for the request (header filled),
    // all worked out from the rows it sends (RecordSize):
    struct TRecordSize {
        uint64_t Rows = 0;        // rows of samples
        uint64_t SampleBytes = 0; // their bytes, uncompressed
        uint32_t Shown = 0;       // the file's size for the progress, 0 when not known
        uint32_t Known = 0;       // the size the file must have, 0 when not known
        uint32_t Largest = 0;     // the most bytes the file may bring
    };
    TRecordSize RecordSize(const OrvRecordHeader& header) const;
    // 0 when the Kite download at `downloadAt` of the temporary file holds
    // the sample bytes its directory entry gives from the first sample
    // asked, no fewer and no more, else ERR_BAD_LENGTH.
    int CheckKiteSamples(uint32_t downloadAt);
    int CreateKiteTempFile();
    void ReadDirEntry(uint8_t (&entry)[38], TLogEvent& event);
    void ReadKiteDirEntry(OrvKiteDirEntry_t& entry, uint8_t& index, TLogEvent& event);
    void FillRecordHeader(OrvRecordHeader& header, uint32_t samples);
    int ReceiveRecord(uint32_t& bytes);
    int ReceiveKiteRecord(uint32_t& bytes);

    // Kite post-processing (records of Origin 5 sampled at 1 kHz or more).
    // 0, or the number of the failure (logged) that left the download as it
    // came.
    int ShiftKiteChannels(const std::string& dataFolder);
    bool RepackKiteRecord(const std::string& tempFile, const std::string& outFile);
    static int GetShiftForRate(uint32_t rateMilliHz);
    bool NeedsShift(uint32_t rateMilliHz) const;
    static bool IsShiftedChannelKind(uint16_t calcType);

    // Conversion of the record temporary file.
    int ConvertToComtrade();
    void LoadParamChannels(TLogEvent& event);
    // One item of the parameter file (its step code and channel item) into
    // the consolidation; link (may be null) shows why an item is refused.
    static void AddParamItem(TConsolidInfo& consolid, uint32_t stepCode, const uint8_t* item,
                             TLinkThread* link);
    void OpenTempFile(CFile& file);
    void LoadKiteChannels();
    // Each channel of the Kite record's channel list, as its consolidated
    // file describes it.
    void ForEachKiteChannel(const std::function<void(const OrvKiteRecordChannel_t&)>& each);
    int32_t OpenKiteTempFile(CFile& file, uint16_t subBlockType);
    int ExportToPqdif(TRequestFile& requestFile, TLogEvent& event);
    // True when an earlier request of the order asked for this record's
    // download as it comes (OptionFlags 0) under the name this request's
    // download has: that file is the order's, not the conversion's, and
    // stays when this request converts it.
    bool DownloadAskedBefore(const TRequestFile& requestFile) const;

    // The request as the connection's record request reads it.
    uint8_t GetSubOrv() const { return m_bySubOrv; }
    uint8_t GetOrigin() const { return m_byOrigin; }
    uint32_t GetFirstSample() const { return m_FirstSample; }
    uint32_t GetLastSample() const { return m_LastSample; }
    uint8_t GetGroups() const { return m_byGroups; }
    int32_t GetGroupsSelected() const { return m_GroupsSelected; }
    uint8_t GetMode() const { return m_byMode; }
    const char* GetTempFileName() const { return m_szTempFileName.c_str(); }
    uint32_t GetOptionFlags() const { return m_OptionFlags; }
    const std::string& GetComtradeName() const { return m_strComtradeName; }
    const TConsolidInfo* GetConsolidInfo() const { return m_pConsolidInfo.get(); }

private:
    // The transfer mode of a Lark's or Wren's request (SetCompressionMode)
    // and the letter its download's name ends with.
    static uint8_t TransferMode(bool wren, uint8_t groups, uint8_t compression);
    static char ModeLetter(uint8_t mode);
    void AppendTempName(const char* text);
    void FailPreparation(const EAException& e, TLogEvent& event);
    // The download goes into a temporary of its own and replaces the file
    // m_szTempFileName names only once it is whole: a failed, cut or killed
    // download leaves the previous file as it was.  BeginDownload makes the
    // temporary (EOrv32FileException when it cannot); DownloadFile names
    // the file being written (the temporary until the hand-over, then
    // m_szTempFileName); HandOverDownload puts it in place
    // (EOrv32FileException naming m_szTempFileName when it cannot, the
    // previous file staying); DropDownload removes a temporary not handed
    // over.
    void BeginDownload();
    const std::string& DownloadFile() const;
    void HandOverDownload();
    void DropDownload();
    void ShiftRows(CFile& repacked, CFile& shifted, const OrvRecordHeader& header, uint32_t sampleBytes,
                   const std::vector<uint32_t>& words);

    uint32_t m_RecordNumber = 0;
    uint8_t m_bySubOrv = 0;
    uint8_t m_byOrigin = 1;
    uint8_t m_byGroups = 0;
    uint8_t m_byCompression = 0;
    uint8_t m_byMode = 0;
    uint8_t m_byNominalFrequency = 50;
    bool m_bUseProtocol = false;
    int32_t m_GroupsSelected = -1;
    uint32_t m_FirstSample = 0;
    uint32_t m_LastSample = 0;
    std::string m_szTempFileName;
    int32_t m_KiteOrigin = 5;
    uint32_t m_LinkKind = 0;
    uint32_t m_OptionFlags = 0;
    CFile m_TempFile;
    // The temporary of the download while it is not handed over.
    std::unique_ptr<THandOverFile> m_Download;
    std::string m_strConsolidFilename;
    std::string m_strComtradeName;
    std::unique_ptr<TConsolidInfo> m_pConsolidInfo;
    // The record's sample count from its directory entry.
    uint32_t m_EntrySamples = 0;
    // Kite: the sample bytes the directory entry gives from the first sample
    // asked (RecordSize).
    uint64_t m_KiteSampleBytes = 0;
    // The download is the order's own (DownloadAskedBefore): no conversion
    // or failure removes it.
    bool m_bDownloadAsked = false;
};

// Carries out a record request with the link's one record object.
void RunRecordRequest(TLinkThread& linkThread, TRequestFile& requestFile);
