// Record.h - TRecord, the process-wide object behind the record exports:
// at most one open record file (the reader) and at most one calculated
// record file being written from it (the writer).
//
// How to use: TheRecord().OpenRecord(path) ... CloseRecord(); the record
// queries (Record.cpp) and the calculated record writer
// (CalcRecordWriter.cpp) are members.  Each member checks its state,
// records its own failures and never throws.
#ifndef QUILLSET_RECORD_H
#define QUILLSET_RECORD_H

#include <cstdint>
#include <memory>
#include <string>

#include "quillset/RecordFile.h"
#include "quillset/RecordTypes.h"

namespace quillset {

class TRecord {
public:
    TRecord();
    ~TRecord();
    TRecord(const TRecord&) = delete;
    TRecord& operator=(const TRecord&) = delete;

    // The record file (Record.cpp).
    int OpenRecord(const char* path);
    int CloseRecord();
    int GetNumChannels(int32_t* count, uint8_t withCalculated);
    int GetChannel(int32_t index, OrvKiteRecordChannel_t* out);
    int GetSOrvName(char* buffer, int32_t size);

    // Triggers, circuits and layout of the open record (Record.cpp).
    int GetTriggeredChannelId();
    int GetTriggerId();
    int GetTriggerType();
    int GetSynchroState();
    int GetTriggerWeight();
    int GetTriggeredChannelName(char* buffer, int32_t size);
    int GetTriggerName(uint16_t id, char* buffer, int32_t size);
    int GetCircuitIds(int16_t* ids, int32_t most);
    int GetCircuitNamesForChannel(uint16_t channelId, char* buffer, int32_t size);
    int GetLayout(OrvKiteRecordLayout_t* out);
    int EnumLayoutPage(uint32_t* cursor, uint8_t mask, OrvKiteLayoutPage_t* out);
    int EnumLayoutChannel(uint32_t* cursor, char kind, OrvKiteLayoutChannel_t* out);

    // The calculated record file (CalcRecordWriter.cpp).
    int CreateCalc(const char* path, int32_t count, uint8_t infoValue);
    int CloseCalc();
    int AppendCalcInfo();
    int AppendCalcConfig();
    int AppendCalcChannel(int32_t index, const OrvKiteRecordChannel_t* channel);

private:
    template <class F>
    int RunValue(F&& body);
    int AppendCalcBlock(uint16_t tag, uint16_t noFileLoc, uint16_t noRecordLoc, uint16_t missingLoc,
                        uint16_t shortLoc, uint16_t otherLoc);
    void FinishCalc();

    bool m_bRecordOpen;
    std::string m_sRecordPath;
    std::unique_ptr<TRecordFile> m_pReader;

    // Calculated record file.
    bool m_bCalcOpen;
    std::string m_sCalcPath;
    std::unique_ptr<TRecordFile> m_pWriter;
    uint8_t m_CalcInfo[TRecordFile::INFO_SIZE];
    int32_t m_lCalcCount;    // calculated channels announced at create
    int32_t m_lCalcAppended; // calculated channels written
    int64_t m_lCalcBlockPos; // data of the written block 1002, -1 until written
    int64_t m_lCalcBlockLen;
    bool m_bInfoWritten;
    bool m_bConfigWritten;
};

TRecord& TheRecord();

} // namespace quillset

#endif
