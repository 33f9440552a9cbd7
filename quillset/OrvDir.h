// OrvDir.h - the directory file ("Orvdir", long form, or "Orvdir_c",
// compact form) and TOrvDir, the process-wide object behind the directory
// exports.
//
// How to use: TheOrvDir().Open(folder, unit, compact, &count), then
// GetInfo once and GetEntry once per entry in file order; Close.  The file
// stays open between the calls and is read one entry per call.
#ifndef QUILLSET_ORVDIR_H
#define QUILLSET_ORVDIR_H

#include <cstdint>
#include <memory>
#include <string>

#include "quillset/ConfigFile.h"
#include "quillset/RecordTypes.h"

namespace quillset {

// Converts an 8-byte file time (u32 seconds, u16 ticks of 1/60,000 s);
// ticks of 60,000 or more are refused as a content error of file.
void ConvertDirTime(const uint8_t* p, OrvKiteTime_t* out, TConfigFile& file);

class TOrvDirFile : public TConfigFile {
public:
    enum {
        INFO_SIZE = 96,
        ENTRY_SIZE = 40,
        LONG_EXTRA_SIZE = 20,
        BLOCK_INFO = 10000,
        BLOCK_LONG_ENTRIES = 10001,
        BLOCK_COMPACT_ENTRIES = 10002,
    };

    TOrvDirFile(const std::string& path, bool compact);

    uint16_t GetCurrentVersion(uint16_t* minor) override;
    // Opens the file, checks its header, reads the information and leaves
    // the file positioned at the first entry.
    void LoadKeepOpen(uint16_t unit);
    bool IsCompact() const { return m_bCompact; }
    bool IsDirLoaded() const { return m_bDirLoaded; }
    const uint8_t* Info() const { return m_Info; }
    void FillInfo(OrvKiteDirInfo_t* out);
    // Reads the next entry into out; 64.
    int ReadEntry(OrvKiteDirEntry_t* out);

private:
    bool m_bCompact;
    bool m_bDirLoaded;
    uint8_t m_Info[INFO_SIZE];
};

class TOrvDir {
public:
    TOrvDir();
    ~TOrvDir();
    TOrvDir(const TOrvDir&) = delete;
    TOrvDir& operator=(const TOrvDir&) = delete;

    int Open(const char* folder, uint16_t unit, uint8_t compact, int32_t* count);
    int Close();
    int GetTime(int32_t* time);
    int GetInfo(OrvKiteDirInfo_t* out);
    int GetEntry(OrvKiteDirEntry_t* out);

private:
    void Release();

    bool m_bOpen;
    std::string m_sFolder;
    uint16_t m_usUnit;
    std::unique_ptr<TOrvDirFile> m_pFile;
    int32_t m_lEntries;
    int32_t m_lEntriesRead;
};

TOrvDir& TheOrvDir();

} // namespace quillset

#endif
