// OrvLogging.h - the logging file "Orvlog": an information record and
// fixed-size entries, read one batch after the other.
//
// How to use: TheOrvLogging() is the process-wide object behind the logging
// exports (ExportsLogging.cpp).  Open(folder, unit, &count) keeps the file
// open until Close; GetEntry(buffer, n) hands out the next n entries (60
// bytes each), moving its cursor only by the entries it stored.
#ifndef QUILLSET_ORVLOGGING_H
#define QUILLSET_ORVLOGGING_H

#include <cstdint>
#include <memory>
#include <string>

#include "quillset/ConfigFile.h"

namespace quillset {

class TOrvLoggingFile : public TConfigFile {
public:
    enum { BLOCK_INFO = 50000, BLOCK_ENTRIES = 50001, INFO_SIZE = 24, ENTRY_SIZE = 64, ENTRY_RECORD = 60 };

    explicit TOrvLoggingFile(const std::string& path);

    uint16_t GetCurrentVersion(uint16_t* minor) override;
    // Opens the file and reads up to the first entry; the file stays open.
    void OpenAndLoad(uint16_t unit);
    const uint8_t* Info() const { return m_Info; }
    // Reads entries index .. index + n - 1 (60-byte records) into out.
    void ReadEntries(int32_t index, int32_t n, uint8_t* out);

private:
    uint8_t m_Info[INFO_SIZE];
    uint32_t m_ulEntriesPos;
    uint32_t m_ulEntriesLength;
};

class TOrvLogging {
public:
    TOrvLogging();
    ~TOrvLogging();

    int Open(const char* folder, uint16_t unit, int32_t* count);
    int Close();
    int GetTime(int32_t* time);
    int GetInfo(void* info);
    int GetEntry(void* entries, int32_t wanted);

private:
    void Reset();

    bool m_bOpen;
    std::string m_sFolder;
    uint16_t m_usUnit;
    std::unique_ptr<TOrvLoggingFile> m_pReader;
    int32_t m_lEntries;
    int32_t m_lNext;
};

TOrvLogging& TheOrvLogging();

} // namespace quillset

#endif
