// TDfrDirectory: the record-directory request.  For Lark and Wren recorders
// it asks each selected sub-recorder for its directory over the TC57 link
// (raw file "TPDIR.n"), turns it into the directory file "DIR_HD.n" /
// "DIR_MEM.n" (38-byte entries) and a list sorted by trigger time; for Kite
// recorders it fetches the directory through the MMS file service and moves
// it to "Orvdir".  Both can write the text export "Orvdir.txt".
//
// Usage (one object per request, on the link thread):
//   TDfrDirectory d(orvNumber, orvType, &connection, &linkThread);
//   int result = d.GetDirectory(requestFile);   // 0, or the failure code
#pragma once

#include "src/cpp/records/DFRObject.h"

#include <cstdint>
#include <string>
#include <vector>

class CFile;
class THandOverFile;
class TOrvcomFile;
class TRequestFile;
struct TLogEvent;
namespace System {
class TDateTime;
}

// Failure numbers of the record directory.
enum : int {
    DIR_NO_SUBORVS = 56300,
    DIR_NO_FILTERS = 56301,
    DIR_PARAMETERS = 56302,
    DIR_UNEXPECTED = 56303,
    DIR_ORIGIN_REFUSED = 56305,
    DIR_ASK_REFUSED = 56306,
    DIR_LARK_NO_DATA = 56307,
    DIR_TRANSFER = 56308,
    DIR_KITE_FROM_DATE = 56310,
    DIR_KITE_TO_DATE = 56311,
    DIR_KITE_TRANSFER = 56312,
    DIR_KITE_MOVE = 56313,
    DIR_LARK_SHORT = 56315,
    DIR_LARK_BAD_ENTRY = 56316,
    DIR_LARK_SUBORV = 56317,
    DIR_LARK_TIME = 56318,
    DIR_LARK_NO_WORDS = 56319,
    DIR_WREN_SHORT = 56320,
    DIR_WREN_SUBORV = 56321,
    DIR_WREN_FORM = 56322,
    DIR_WREN_RECORDER = 56323,
    DIR_KITE_OPEN = 56325,
    DIR_KITE_ENTRY = 56326,
    DIR_KITE_INFO = 56327
};

#pragma pack(push, 1)
// One record of the text export (30 bytes).
struct OrvDirExportEntry {
    uint32_t RecordNumber;
    uint32_t Samples;
    uint32_t SamplingRate; // mHz
    uint32_t PreTrigger;
    uint8_t Time[DFR_TIME_SIZE];
    uint8_t BytesPerWord;
    uint16_t WordsPerRow;
    uint16_t TriggerWeight;
};
#pragma pack(pop)
static_assert(sizeof(OrvDirExportEntry) == 30, "the export entry is 30 bytes");

// The 38-byte entry of a directory file and its 10-byte extension block.
constexpr int DIR_ENTRY_SIZE = 38;
constexpr int DIR_EXTENSION_SIZE = 10;

class TDfrDirectory : public TDFRObject {
public:
    TDfrDirectory(uint16_t orvNumber, uint32_t orvType, IConnectionMgr* connectionMgr,
                  TLinkThread* linkThread);

    int GetDirectory(TRequestFile& requestFile);

    int GetTC57Directory(uint8_t selection, const System::TDateTime* fromDate, TLogEvent& event);
    int GetKiteDirectory(uint8_t selection, const System::TDateTime* fromDate, TRequestFile& requestFile,
                         TLogEvent& event);
    void ParseDirFile(CFile& raw, uint8_t subOrv, TLogEvent& event);
    // The directory file's entries, into the temporary of the hand-over.
    void WriteDirFile(CFile& raw, TOrvcomFile& dir, THandOverFile& handOver, uint8_t subOrv,
                      TLogEvent& event);
    bool ReadLarkEntry(CFile& raw, uint8_t subOrv, uint8_t (&entry)[DIR_ENTRY_SIZE]);
    // The entry size; extensions out: 0 or 1.
    int ReadWrenHeader(CFile& raw, int& extensions);
    bool ReadWrenEntry(CFile& raw, int entrySize, uint8_t (&entry)[DIR_ENTRY_SIZE],
                       uint8_t (&extension)[DIR_EXTENSION_SIZE]);
    // 1 when the listed entry is earlier than the new one, -1 when later, 0
    // when equal (byte by byte over the 9 time bytes).
    static int CompareTimes(const uint8_t* newTime, const uint8_t* listedTime);
    // Year 70..138, month 1..12, day 1..31, hour, minute, second; a field out
    // of range is set to 70, 1, 1, 0, 0, 0 and makes the result false.
    static bool CheckTime(uint8_t* time);
    static std::string MakeDirFileName(uint8_t subOrv, bool hardDisk);

    // The export list: inserted in front of the first listed entry that is
    // not later, scanning from `from`; returns the position taken.
    size_t InsertExportEntry(const OrvDirExportEntry& entry, size_t from);
    // The entries put into the export list as if each were inserted in
    // turn with a scan from the front: one sort and one merge instead of a
    // scan and a move of the list per entry.
    void InsertExportEntries(std::vector<OrvDirExportEntry> entries);
    const std::vector<OrvDirExportEntry>& GetExportList() const { return m_DirExportList; }
    // One line of the text export (without the line end) for the filters.
    static std::string FormatExportLine(const OrvDirExportEntry& entry, uint32_t filters);
    // Appends the entry's line and its line end to the export text.
    static void WriteExportLine(std::string& file, const OrvDirExportEntry& entry, uint32_t filters);
    void ExportList(TLogEvent& event);
    // The Kite directory's export: the lines that ReadKiteDirectory gave.
    void ExportKiteDirectory(const std::string& lines, TLogEvent& event);
    // Reads the Kite directory file at `path` (a download not yet handed
    // over, under any name) through the directory library, the compact form
    // when `compact` is set, and gives the lines of its text export.  A file
    // the library cannot read fails with a text that names `what`.
    std::string ReadKiteDirectory(const std::string& path, bool compact, const std::string& what);
    void SetFilters(uint32_t filters) { m_Filters = filters; }
    void SetDataPath(const std::string& path) { m_strDataPath = path; }
    void SetOrigin(int32_t origin) { m_Origin = origin; }

private:
    // Replaces "Orvdir.txt" of the data path with the text, whole or not at
    // all (the file error of the export when it cannot).
    void CreateExportFile(const std::string& text, TLogEvent& event);

    uint32_t m_Filters = 7;
    std::vector<OrvDirExportEntry> m_DirExportList; // newest first
    bool m_bListOrdered = true;                     // no entry is earlier than one behind it
    std::string m_strDataPath;
    int32_t m_Origin = 1;
};

// Carries out a directory request (the executor of REQ_GET_DIRECTORY).
void RunDirectoryRequest(TLinkThread& linkThread, TRequestFile& requestFile);
