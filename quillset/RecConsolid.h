// RecConsolid.h - the consolidated record file ("RecConsolid1.bin" ..
// "RecConsolid6.bin") and TRecConsolid, the process-wide object behind its
// exports.
//
// How to use: TheRecConsolid().Open(path); GetChannelName(id, ...) and
// GetChannel(id, ...) look descriptions up by configuration id; Close.
// Only the ids, counts and positions of the lists are held; the file stays
// open and each query seeks and reads one record.
#ifndef QUILLSET_RECCONSOLID_H
#define QUILLSET_RECCONSOLID_H

#include <cstdint>
#include <memory>
#include <string>

#include "quillset/ConfigFile.h"
#include "quillset/RecordChannel.h"
#include "quillset/RecordTypes.h"

namespace quillset {

class TRecConsolidFile : public TConfigFile {
public:
    explicit TRecConsolidFile(const std::string& path);

    uint16_t GetCurrentVersion(uint16_t* minor) override;
    int ParseBlock(uint16_t id) override;

    void LoadKeepOpen();
    // Reads the description of id into rec (the list's record size);
    // returns the list index.  nameLoc: LocCode for an id of no range.
    int ReadDescription(uint32_t id, uint8_t* rec, uint16_t outOfRangeLoc);
    int ReadName(uint32_t id, char* buffer, int32_t size);
    void FillChannel(uint32_t id, OrvKiteRecordChannel_t* out);

private:
    void Reset();

    DescriptionList m_Lists[DESCRIPTION_LIST_COUNT];
    StringSpan m_Tables[TABLE_COUNT];
};

class TRecConsolid {
public:
    TRecConsolid();
    ~TRecConsolid();
    TRecConsolid(const TRecConsolid&) = delete;
    TRecConsolid& operator=(const TRecConsolid&) = delete;

    int Open(const char* path);
    int Close();
    int GetChannelName(int32_t id, char* buffer, int32_t size);
    int GetChannel(int32_t id, OrvKiteRecordChannel_t* out);

private:
    bool m_bOpen;
    std::string m_sPath;
    std::unique_ptr<TRecConsolidFile> m_pFile;
};

TRecConsolid& TheRecConsolid();

} // namespace quillset

#endif
