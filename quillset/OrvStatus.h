// OrvStatus.h - the status file "Orvstat": general, sub-unit, board and
// acquisition-unit status, other device records, configuration and error
// status, read by direct queries and by an enumeration of device records.
//
// How to use: TheOrvStatus() is the process-wide object behind the status
// exports (ExportsStatus.cpp).  Open keeps the file open until Close.  The
// direct queries find their block (remembering where it is) and check its
// length on every call; the enumeration keeps a position of its own, so
// direct queries in between do not disturb it, and a call without a buffer
// or with one that is too small only peeks at the next structure.
#ifndef QUILLSET_ORVSTATUS_H
#define QUILLSET_ORVSTATUS_H

#include <cstdint>
#include <memory>
#include <string>

#include "quillset/ConfigFile.h"

namespace quillset {

class TOrvStatusFile : public TConfigFile {
public:
    explicit TOrvStatusFile(const std::string& path);

    uint16_t GetCurrentVersion(uint16_t* minor) override;
    void OpenAndCheck(uint16_t unit);

    int GetGenStatus(uint8_t* out);
    int GetSubOrvStatus(uint8_t* out, uint32_t id);
    int GetAcqUnitStatus(uint8_t* out, uint32_t id, int32_t* position, int32_t* boardIndex,
                         int32_t* boardCount);
    int GetConfigStatus(uint8_t* out);
    int GetConfigModuleStatus(uint8_t* out, int32_t index);
    int GetErrorStatusInfo(uint8_t* out);
    int GetErrorStatusEntry(uint8_t* out, int32_t n);
    int GetNextDeviceStatusStruct(uint8_t* out, int32_t size);

private:
    // Where a block's data lies; pos 0 until it was found.
    struct TFound {
        int64_t pos = 0;
        uint32_t length = 0;
    };
    // Finds a block (remembered after the first search): false when absent.
    bool Find(uint16_t id, TFound& found);
    // Reads n bytes at offset of a found block; fewer than n (also beyond
    // the block's length) fail with shortLoc, Cause 14.
    void ReadAt(const TFound& found, int64_t offset, void* buffer, int64_t n, uint16_t shortLoc);
    // Enumeration: the record of the current block at m_EnumPos.
    int ParseEnumRecord(uint8_t* out, int32_t size, bool* skipped);
    void ConvertGenStatus(const uint8_t* in, uint8_t* out) const;
    void ConvertSubOrv(const uint8_t* in, uint8_t* out) const;

    TFound m_Gen, m_SubOrv, m_Boards, m_Config, m_Error;
    bool m_bConfigValid;
    uint16_t m_usModuleCount;
    bool m_bErrorValid;
    uint32_t m_ulErrorCount;
    uint32_t m_ulErrorNext;

    // Enumeration state.
    bool m_bEnumStarted;
    int64_t m_EnumPos;      // next record, or next block header when m_ulEnumLeft is 0
    int64_t m_EnumBlockEnd; // end of the current block's data
    uint16_t m_usEnumBlock;
    uint32_t m_ulEnumLeft;
};

class TOrvStatus {
public:
    TOrvStatus();
    ~TOrvStatus();

    int Open(const char* folder, uint16_t unit);
    int Close();
    int GetTime(int32_t* time);
    int GetGenStatus(void* out);
    int GetSubOrvStatus(void* out, uint32_t id);
    int GetAcqUnitStatus(void* out, uint32_t id, int32_t* position, int32_t* boardIndex, int32_t* boardCount);
    int GetNextDeviceStatusStruct(void* out, int32_t size);
    int GetConfigStatus(void* out);
    int GetConfigModuleStatus(void* out, int32_t index);
    int GetErrorStatusInfo(void* out);
    int GetErrorStatusEntry(void* out, int32_t n);

private:
    void Reset();
    // Common frame of the queries: size without buffer, the open check,
    // then the reader's work inside the worker's handlers.
    template <class F>
    int Query(const void* out, int size, uint16_t otherLoc, uint16_t notOpenLoc, F&& body);

    bool m_bOpen;
    std::string m_sFolder;
    uint16_t m_usUnit;
    std::unique_ptr<TOrvStatusFile> m_pReader;
};

TOrvStatus& TheOrvStatus();

} // namespace quillset

#endif
