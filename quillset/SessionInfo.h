// SessionInfo.h - "SessionInfo.bin" and the session-information family.
//
// How to use: TheSessionInfo() is the family's process-wide object; its
// workers serve _OrvKiteOpenSessionInfo .. _OrvKiteGetFileName
// (ExportsSession.cpp).  TSessionInfoFile reads the file's common header and
// fixed 272-byte body and answers the versions the session records.
#ifndef QUILLSET_SESSIONINFO_H
#define QUILLSET_SESSIONINFO_H

#include <cstdint>
#include <memory>
#include <string>

#include "quillset/ConfigFile.h"
#include "quillset/OrvKite.h"

namespace quillset {

// A file version: major, minor, third, fourth.
struct TFileVersion {
    uint16_t part[4];
};

class TSessionInfoFile : public TConfigFile {
public:
    enum { BODY_SIZE = 272 };

    explicit TSessionInfoFile(const std::string& path);

    uint16_t GetCurrentVersion(uint16_t* minor) override;
    int Load(uint16_t unit) override;

    // Version the session records for a type identifier; false when it
    // records none (major and minor 0).  Loads the body first if needed.
    bool GetFileVersion(uint32_t typeId, uint16_t unit, TFileVersion& version);
    void FillSessionInfo(OrvKiteSessionInfo_t& info) const;
    const uint8_t* Body() const { return m_Body; }
    int SubOrvCount() const { return m_iSubOrvCount; }

private:
    uint8_t m_Body[BODY_SIZE];
    int m_iSubOrvCount;
};

class TSessionInfo {
public:
    TSessionInfo();

    int Open(const char* sessionFolder, const char* configFolder);
    int Close();
    int GetSessionInfo(OrvKiteSessionInfo_t* info);
    int GetUpdateConfigInfo(uint8_t kind, int16_t* state, uint32_t* typeId, uint32_t* recordedVersion);
    int GetFileName(uint8_t kind, char* name, uint32_t* typeId);

    // Version of a configuration file on disk; false when it cannot be read.
    bool ReadConfigFileVersion(uint32_t typeId, TFileVersion& version);

    bool IsOpen() const { return m_bOpen; }

private:
    void Reset();
    TSessionInfoFile* CreateReader();

    bool m_bOpen;
    std::string m_sSessionFolder;
    std::string m_sConfigFolder;
    uint16_t m_usUnit;
    std::unique_ptr<TSessionInfoFile> m_pReader;
};

TSessionInfo& TheSessionInfo();

} // namespace quillset

#endif
