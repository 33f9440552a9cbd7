// CRfcFileService: one file transfer beside MMS on the RFC 1006 connection
// of a Kite recorder.  Sending reads the file in chunks that the container
// writes as TSDUs; receiving writes the TSDUs that follow the recorder's
// file answer into the caller's file until the announced length.
//
// The file answer (first TSDU after a fetch command):
//   0       0 the file follows, 0xFF refused (octet 1: error number)
//   4..7    file type id, least significant octet first
//   8..11   file length, most significant octet first
//   16..19  file number, least significant octet first
//   24..    file name, terminated by a zero octet
#pragma once

#include "src/mms/MmsTime.h"
#include "src/mms/Transport.h"

#include "OrvCommon/CFile.h"

#include <cstdint>
#include <memory>

constexpr uint32_t RFC_FILE_ANSWER_MIN = 25;
constexpr int RFC_FILE_BUFFER = 32767;
// Result of a transfer that failed while writing the received file.
constexpr uint32_t RFC_RESULT_WRITE_ERROR = 16;
// Result of a send whose file could not be read.
constexpr uint32_t RFC_RESULT_READ_ERROR = 15;

class CRfcFileService {
public:
    CRfcFileService();
    ~CRfcFileService();
    CRfcFileService(const CRfcFileService&) = delete;
    CRfcFileService& operator=(const CRfcFileService&) = delete;

    // 0 ready; otherwise the error code of the file failure.
    int StartSend(TRfcFileParams* params, const char* path, bool slowLink);
    // True when the answer is sound and the reception started.
    bool StartReceive(TRfcFileParams* params, const uint8_t* answer, int length);
    // True when octets were read into the buffer; false at the end of the
    // file or on a read error (ReadFailed tells which).
    bool ReadChunk(int maximum);
    const uint8_t* GetBuffer() const { return m_pucBuffer.get(); }
    uint16_t GetCount() const { return m_usCount; }
    bool ReadFailed() const { return m_bReadFailed; }
    // True when the file is complete (or failed: WriteFailed).
    bool WriteData(const uint8_t* data, int count);
    bool WriteFailed() const { return m_bWriteFailed; }
    // True (and the service closed) once the inactivity time-out or the
    // deadline of the whole file passed.
    bool CheckTimeout();
    // Milliseconds until CheckTimeout will hold.
    int32_t RemainingMs() const;
    // The deadline of a whole file, fixed when the transfer starts: the
    // allowance plus the file's length at the given octets per second (the
    // slowest speed the link is set for), so that a peer that keeps a
    // transfer alive far below that speed fails like a silent one.
    void SetWholeFileRule(uint32_t allowanceMs, uint32_t octetsPerSecond)
    {
        m_ulAllowanceMs = allowanceMs;
        m_ulSlowestRate = octetsPerSecond;
    }
    void SetTimeout(uint32_t ms) { m_ulTimeout = ms; }
    uint32_t GetTimeout() const { return m_ulTimeout; }
    uint32_t GetFileLength() const { return m_ulFileLength; }
    uint32_t GetReceived() const { return m_ulReceived; }
    // Whether the last CheckTimeout that held was the whole file's deadline
    // (octets still came, too slowly), and that deadline in ms.
    bool TooSlow() const { return m_bTooSlow; }
    int32_t WholeMs() const { return m_lWholeMs; }
    void Close();

private:
    uint16_t m_usCount = 0;
    uint32_t m_ulFileLength = 0;
    uint32_t m_ulReceived = 0;
    uint32_t m_ulTimeout = 20000;
    CFile m_DataFile;
    TClockStamp m_Stamp = {};
    uint32_t m_ulAllowanceMs = 30000;
    uint32_t m_ulSlowestRate = 0; // 0: no deadline for the whole file
    TClockStamp m_Start = {};
    int32_t m_lWholeMs = -1;
    bool m_bTooSlow = false;
    void StartWholeFile();
    std::unique_ptr<uint8_t[]> m_pucBuffer;
    TRfcFileParams* m_pParams = nullptr;
    bool m_bReadFailed = false;
    bool m_bWriteFailed = false;
};

// Closes and deletes the service held in the pointer and clears it.
void DeleteFileService(void** holder);
