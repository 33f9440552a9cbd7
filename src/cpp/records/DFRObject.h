// TDFRObject: the common base of the request executors: the recorder of the
// link, its connection and the link thread, and the time conversion of the
// executors' date records.
#pragma once

#include <cstdint>

class IConnectionMgr;
class TLinkThread;

// The executors' date and time record: years since 1900, month 1..12, day,
// hour, minute, second, then the microseconds as three bytes (/10000,
// (mod 10000)/100, mod 100).
constexpr int DFR_TIME_SIZE = 9;

class TDFRObject {
public:
    TDFRObject(uint16_t orvNumber, uint32_t orvType, IConnectionMgr* connectionMgr, TLinkThread* linkThread);

    // time[0] seconds since 1970-01-01 00:00:00, time[1] microseconds;
    // broken down in local time with the flag, else in universal time.  A
    // value that cannot be broken down (before 1970, microseconds outside
    // 0..999999) raises EOrv32LogException (kind 2, 52020, code 37).
    static void ConvertTime(uint8_t (&record)[DFR_TIME_SIZE], const int32_t time[2], bool local);

protected:
    uint16_t m_wOrvNumber;
    uint32_t m_OrvType;
    TLinkThread* m_pLinkThread;
    IConnectionMgr* m_pConnectionMgr;
};
