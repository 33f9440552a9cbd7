// The reader of the PQ event file "tmppq.e" of a PQ download.
//
// File: the 28-byte header of the periodic file (u16 serial number, u8
// recorder type), then day blocks until the end: a day header and nbCards card
// sections, each a card header and dataLength bytes of 32-byte event records.
// Day and card headers are decoded by the recorder's PQ configuration; the
// records go to the event lists of the recorder's series.
//
// Usage:
//   TPQEvents events(biasMinutes, fromDate, toDate, recorderType);
//   bool flag = false;
//   bool ok = events.ReadEvents(folder + "tmppq.e", 0, cfg, &flag);
//   double last = events.lastDate;  events.fileError ...
//   TPQEventsLists& lists = events.GetLists();
// Failures are logged to the event log (function 75) and give false; the
// events read before a failure stay in the lists.
#pragma once

#include "pq2pqdif/src/cpp/PqEventsLists.h"
#include "pq2pqdif/src/cpp/PqPeriod.h"

#include "OrvCommon/OrvcomFile.h"

#include <cstdint>
#include <memory>
#include <string>

class TPQEvents : public TOrvcomFile {
public:
    TPQEvents(int32_t timeBias, double fromDate, double toDate, int32_t recorderType);
    ~TPQEvents() override;

    // Reads the whole file; true when it was read to its end and the lists
    // reported no error.  eventFlag is set when a list raised the flag.
    bool ReadEvents(const std::string& fileName, uint8_t unused, TPqConfig& configuration, bool* eventFlag);

    TPQEventsLists& GetLists() { return *lists; }

    double fromDate;
    double toDate;
    int32_t timeBias;
    double lastDate;
    int32_t recorderType;
    std::unique_ptr<TPQEventsLists> lists;
    bool fileError;

private:
    void ReadCardEvents(TPqConfig& configuration, TLogEvent& event, bool* eventFlag);
    // Passes over the card sections of a day block that is not read.
    void SkipCards(TPqConfig& configuration, uint8_t nbCards);
    bool ReportListError(double blockDate, const PeriodicFileHeader& header);
    void ReadOrFail(void* buffer, int count, const char* trace, int number, bool withName);

    std::string m_FileName;
    int32_t m_ReportedError = 0;
};
