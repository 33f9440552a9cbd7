// ConfigFile.h - the common frame of the Kite device files and TConfigFile,
// the base of their readers.
//
// How to use (writing a reader): derive from TConfigFile, pass the file's full
// path and type identifier to the constructor, and override
//   GetCurrentVersion  - the accepted format version (1 for every reader),
//   ParseBlock(id)     - read one block (ReadBlockWord, ReadBlockBytes,
//                        NoteBlockSpan, RaiseDataError) or SkipBlock it;
//                        check every count read from the file with
//                        EnsureCountInBlock before reading its records;
//                        return 0, or 1 after a tolerable irregularity (Warn),
//   EndOfBlocks        - optional, runs once after the last block,
// and optionally ReadContents to reset what a previous failed load left.
// Load(unit) opens the file, checks its 32-byte common header, walks the
// blocks and closes the file; the walk always continues at the end of the
// block just handled.  Every check throws (CMyFileException/CLogException)
// because readers are built with the raise-on-error flag set.
#ifndef QUILLSET_CONFIGFILE_H
#define QUILLSET_CONFIGFILE_H

#include <cstdint>
#include <string>

#include "quillset/CFile.h"

namespace quillset {

// Type identifiers of the files the library knows by name.
enum : uint32_t {
    FILETYPE_NONE = 0,
    FILETYPE_SYSTEM = 100001,
    FILETYPE_HARDWARE = 100002,
    FILETYPE_CHANNELS = 100003,
    FILETYPE_SENSORS = 100004,
    FILETYPE_CIRCUITS = 100005,
    FILETYPE_DFR = 100006,
    FILETYPE_SUBORV1 = 100007,      // .. 100012
    FILETYPE_RECCONSOLID1 = 100019, // .. 100024
    FILETYPE_RTU = 100031,
    FILETYPE_PQ = 100032,
    FILETYPE_COMM = 100033,
    FILETYPE_OPERATORS = 100034,
    FILETYPE_PMU = 100035,
    FILETYPE_SENSORCODE = 150001,
    FILETYPE_PQCODE = 150002,
    FILETYPE_PMUCODE = 150004,
    FILETYPE_SESSIONLIST = 250000,
    FILETYPE_LOGGING = 250001,
    FILETYPE_SESSIONINFO = 250002,
    FILETYPE_STATUS = 250100,
    FILETYPE_DIRECTORY = 300000,
    FILETYPE_DIRECTORY2 = 300001,
};

// File kind (the callers' one-byte names of configuration files) to type
// identifier; 0 for a kind that names no file.
uint32_t FileKindToFileTypeId(uint8_t kind);
// Configuration file name of a type identifier: 0 and the name, or 1.
// 250000 has no configuration-file name (see the session information).
int FileTypeIdToFileName(uint32_t typeId, std::string& name);
// True for the code files, whose version has four parts in the header.
bool IsCodeFileType(uint32_t typeId);

// Compares two version quadruples part by part: 0 equal, else 3/4 (major),
// 5/6 (minor), 7/8 (third), 9/10 (fourth); odd when the first is greater.
int CompareFileVersions(uint16_t major1, uint16_t minor1, uint16_t major2, uint16_t minor2, uint16_t third1,
                        uint16_t third2, uint16_t fourth1, uint16_t fourth2);
// 1 when either is 1, else -1 when either is -1, else 0.
int CombineResults(int a, int b);

class TConfigFile : public COrvKiteFile {
public:
    TConfigFile(const std::string& path, uint32_t typeId, uint8_t raiseOnError);

    virtual uint16_t GetCurrentVersion(uint16_t* minor) = 0;
    virtual uint16_t GetLowestVersion(uint16_t* minor);
    virtual int IsSystemConfig() const { return 0; }
    virtual int IsHardwareConfig() const { return 0; }
    virtual int IsChannelConfig() const { return 0; }
    virtual int IsSensorConfig() const { return 0; }
    virtual int IsCircuitConfig() const { return 0; }
    virtual int IsPqConfig() const { return 0; }
    virtual int IsReservedKind27() const { return 0; }
    virtual int IsSubOrvConfig() const { return 0; }
    virtual int IsReservedKind29() const { return 0; }
    virtual int IsLoaded() const { return m_byLoaded; }
    virtual int GetRecorderType() const;
    virtual int Load(uint16_t unit);
    virtual int ReadContents(uint16_t unit);
    virtual int CompareVersion(uint16_t expectedMajor, uint16_t expectedMinor) const;
    virtual int64_t FindBlockAndMark(uint16_t wantedId, uint16_t endId, int64_t limit);
    virtual int GetName(uint32_t id, char* buffer, int32_t size);
    virtual uint16_t GetSensorKey(uint32_t id);
    virtual int ParseBlocks();
    virtual uint16_t NextBlock(bool quiet, uint32_t* length);
    virtual int WriteBlockHeader(uint16_t id, uint32_t length, bool withWord);
    virtual int WriteArrayBlockHeader(uint16_t id, uint16_t elementSize, uint32_t count);
    virtual uint16_t ReadBlockWord();
    virtual int SkipBlock();
    virtual int ParseBlock(uint16_t id);
    virtual int EndOfBlocks() { return 0; }
    // True for readers whose queries read the file again after the load:
    // the load then keeps the file's bytes in memory for them.
    virtual bool KeepsImage() const { return false; }

    // Reads and checks the common header: 0, or 1 when it was short or
    // failed with the raise-on-error flag clear.  lowest < 0: only current.
    int CheckHeader(uint32_t expectedTypeId, uint16_t unit, uint16_t current, int32_t lowest);
    // Reads an 8-byte block header: 0, or 1 (id and length 0) when short.
    int ReadBlockHeader(uint16_t* id, uint32_t* length);
    void EnsureInBlock(int64_t n);
    // Checks a count read from the file before its records are read: count
    // records of elementSize bytes must fit in what is left of the current
    // block, else CLogException class 2 (locCode, 501) naming the file.
    void EnsureCountInBlock(uint32_t count, uint32_t elementSize, uint16_t locCode);
    void ReadBlockBytes(void* buffer, int64_t n);
    // Remembers the current block (from the current position) and skips it.
    void NoteBlockSpan(int32_t* start, int32_t* lastOffset);
    // Reads the NUL-terminated string at start + offset of a noted span into
    // buffer (size bytes, cut and terminated); returns the bytes read.
    int ReadStringAt(int32_t offset, int32_t start, int32_t lastOffset, char* buffer, int32_t size);
    [[noreturn]] void RaiseDataError(uint16_t locCode, uint16_t cause);
    static int Warn(uint16_t /*locCode*/, uint16_t /*cause*/) { return 1; }

    uint32_t GetTypeId() const { return m_ulTypeId; }
    uint32_t CurrentBlockId() const { return m_ulBlockId; }
    uint32_t CurrentBlockPos() const { return m_ulBlockPos; }
    uint32_t CurrentBlockLength() const { return m_ulBlockLength; }
    // File version (major, minor, third, fourth) of the header read last.
    void GetHeaderVersion(uint16_t version[4]) const;

protected:
    void SetCurrentBlock(uint32_t id, uint32_t pos, uint32_t length);

    uint32_t m_ulTypeId;
    uint8_t m_byLoaded;
    uint32_t m_ulBlockId;
    uint32_t m_ulBlockPos;
    uint32_t m_ulBlockLength;
};

} // namespace quillset

#endif
