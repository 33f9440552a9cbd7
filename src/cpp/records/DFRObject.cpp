/*
 * Keeps the recorder number and type, the connection and the link thread for derived executors,
 * and breaks a pair of seconds and microseconds down into their nine-byte date record.
 */
#include "src/cpp/records/DFRObject.h"

#include "src/cpp/orders/LinkThread.h"

#include "OrvCommon/Exceptions.h"

#include <ctime>

TDFRObject::TDFRObject(uint16_t orvNumber, uint32_t orvType, IConnectionMgr* connectionMgr,
                       TLinkThread* linkThread)
    : m_wOrvNumber(orvNumber), m_OrvType(orvType), m_pLinkThread(linkThread), m_pConnectionMgr(connectionMgr)
{}

void TDFRObject::ConvertTime(uint8_t (&record)[DFR_TIME_SIZE], const int32_t time[2], bool local)
{
    const int32_t seconds = time[0];
    const int32_t micro = time[1];
    struct tm t = {};
    time_t s = seconds;
    // The system's own run time breaks down no time before 1970.
    bool ok = seconds >= 0 && micro >= 0 && micro <= 999999 &&
              (local ? ::localtime_r(&s, &t) : ::gmtime_r(&s, &t)) != nullptr && t.tm_year >= 0 &&
              t.tm_year <= 255;
    // Raised before the first byte is written, so a refused time leaves the caller's record
    // unchanged.
    if (!ok)
        throw EOrv32LogException(2, LINK_BAD_TIME, ERR_INVALID_DATE);
    record[0] = static_cast<uint8_t>(t.tm_year);
    record[1] = static_cast<uint8_t>(t.tm_mon + 1);
    record[2] = static_cast<uint8_t>(t.tm_mday);
    record[3] = static_cast<uint8_t>(t.tm_hour);
    record[4] = static_cast<uint8_t>(t.tm_min);
    record[5] = static_cast<uint8_t>(t.tm_sec);
    // Two decimal digits of the fraction go into each byte: 123456 microseconds give 12, 34 and
    // 56.
    record[6] = static_cast<uint8_t>(micro / 10000);
    record[7] = static_cast<uint8_t>((micro % 10000) / 100);
    record[8] = static_cast<uint8_t>(micro % 100);
}
