/*
 * Puts one process-wide object in front of the record reader: it checks arguments and state, then
 * lets the reader do the file work. OpenRecord must have loaded a reader before the queries get
 * through; otherwise they record a failure and return their own failure value, which is 1, 0 or -1
 * depending on the method. The work itself runs inside RunWorker or, for the trigger and circuit
 * queries, RunValue. CloseRecord drops the reader, and the destructor finishes a calculated file
 * that is still being written before it does the same.
 */
#include "quillset/Record.h"

#include <cstring>
#include <new>

#include "quillset/OrvKite.h"
#include "quillset/Worker.h"

namespace quillset {

TRecord& TheRecord()
{
    // Built on the first call, which the language makes thread-safe, and destroyed at exit or
    // unload.
    static TRecord instance;
    return instance;
}

TRecord::TRecord()
    : m_bRecordOpen(false), m_bCalcOpen(false), m_CalcInfo{}, m_lCalcCount(0), m_lCalcAppended(0),
      m_lCalcBlockPos(-1), m_lCalcBlockLen(0), m_bInfoWritten(false), m_bConfigWritten(false)
{}

TRecord::~TRecord()
{
    // At unload the error record may already be gone: finish the
    // calculated file without recording anything.
    if (m_pWriter) {
        // An exception leaving a destructor ends the process, so a failed finish is swallowed and
        // the writer is still closed below.
        try {
            FinishCalc();
        } catch (...) {
        }
        m_pWriter->Close();
    }
    m_pWriter.reset();
    CloseRecord();
}

// ---------------------------------------------------------------- record file

int TRecord::OpenRecord(const char* path)
{
    // An open record is not replaced; the caller has to call CloseRecord first.
    if (m_bRecordOpen) {
        RecordError(ORVKITE_LOG_CALL, 62700, 15);
        return 1;
    }
    if (path == nullptr) {
        RecordError(ORVKITE_LOG_CALL, 62701, 101);
        return 1;
    }
    return RunWorker(62701, 1, [&] {
        m_pReader.reset();
        m_sRecordPath = path;
        m_pReader.reset(new (std::nothrow) TRecordFile(m_sRecordPath));
        if (!m_pReader) {
            RecordError(ORVKITE_LOG_CALL, 62702, 1);
            return 1;
        }
        try {
            // The file stays open because later queries read channels and configuration from it on
            // first use.
            m_pReader->Load(true);
        } catch (...) {
            // Drop the half-loaded reader before the exception goes on, so no later call finds it.
            m_pReader.reset();
            throw;
        }
        // Set only after Load succeeds: the queries test this flag alone and then use m_pReader
        // without a null check.
        m_bRecordOpen = true;
        return 0;
    });
}

int TRecord::CloseRecord()
{
    // Remember the state before it is cleared; closing with nothing open is harmless and gives -1.
    const bool wasOpen = m_bRecordOpen;
    if (m_pReader)
        m_pReader->Close();
    m_pReader.reset();
    m_bRecordOpen = false;
    return wasOpen ? 0 : -1;
}

int TRecord::GetNumChannels(int32_t* count, uint8_t withCalculated)
{
    if (count == nullptr) {
        RecordError(ORVKITE_LOG_CALL, 62705, 101);
        return 1;
    }
    if (!m_bRecordOpen) {
        RecordError(ORVKITE_LOG_CALL, 62704, 54);
        return 1;
    }
    return RunWorker(62703, 1, [&] { return m_pReader->GetNumChannels(count, withCalculated != 0); });
}

int TRecord::GetChannel(int32_t index, OrvKiteRecordChannel_t* out)
{
    // A null out asks for the structure size, and this works even with no record open. Success
    // also returns a size, so failure here is 0, not 1.
    if (out == nullptr)
        return ORVKITE_SIZE_RECORD_CHANNEL;
    if (!m_bRecordOpen) {
        RecordError(ORVKITE_LOG_CALL, 62707, 54);
        return 0;
    }
    return RunWorker(62706, 0, [&] { return m_pReader->GetChannel(index, out); });
}

int TRecord::GetSOrvName(char* buffer, int32_t size)
{
    // A buffer of no bytes cannot take even the terminator.
    if (buffer == nullptr || size < 1) {
        RecordError(ORVKITE_LOG_CALL, 62710, 101);
        return 1;
    }
    if (!m_bRecordOpen) {
        RecordError(ORVKITE_LOG_CALL, 62709, 54);
        return 1;
    }
    return RunWorker(62708, 1, [&] { return m_pReader->GetSOrvName(buffer, size); });
}

// ---------------------------------------------------------------- triggers and circuits

// The trigger and circuit queries record every failure as (50, 0, 1).
template <class F>
int TRecord::RunValue(F&& body)
{
    // A closed record is recorded with 54, an exception from the body with 1. Both return 0, so
    // the caller cannot tell them from a query whose own answer is 0.
    if (!m_bRecordOpen) {
        RecordError(ORVKITE_LOG_CALL, 0, 54);
        return 0;
    }
    try {
        return body();
    } catch (...) {
        RecordError(ORVKITE_LOG_CALL, 0, 1);
    }
    return 0;
}

int TRecord::GetTriggeredChannelId()
{
    // The reader is touched only inside the lambda, which RunValue calls after it has checked that
    // a record is open.
    return RunValue([&] { return m_pReader->GetTriggeredChannelId(); });
}
int TRecord::GetTriggerId()
{
    return RunValue([&] { return m_pReader->GetTriggerId(); });
}
int TRecord::GetTriggerType()
{
    return RunValue([&] { return m_pReader->GetTriggerType(); });
}
int TRecord::GetSynchroState()
{
    return RunValue([&] { return m_pReader->GetSynchroState(); });
}
int TRecord::GetTriggerWeight()
{
    return RunValue([&] { return m_pReader->GetTriggerWeight(); });
}

int TRecord::GetTriggeredChannelName(char* buffer, int32_t size)
{
    return RunValue([&] { return m_pReader->GetTriggeredChannelName(buffer, size); });
}

int TRecord::GetTriggerName(uint16_t id, char* buffer, int32_t size)
{
    return RunValue([&] { return m_pReader->GetTriggerName(id, buffer, size); });
}

int TRecord::GetCircuitIds(int16_t* ids, int32_t most)
{
    return RunValue([&] { return m_pReader->GetCircuitIds(ids, most); });
}

int TRecord::GetCircuitNamesForChannel(uint16_t channelId, char* buffer, int32_t size)
{
    return RunValue([&] { return m_pReader->GetCircuitNamesForChannel(channelId, buffer, size); });
}

// ---------------------------------------------------------------- layout

int TRecord::GetLayout(OrvKiteRecordLayout_t* out)
{
    // Unlike in GetChannel, a null out is an error here and not a size query.
    if (out == nullptr) {
        RecordError(ORVKITE_LOG_CALL, 62725, 101);
        return 1;
    }
    if (!m_bRecordOpen) {
        RecordError(ORVKITE_LOG_CALL, 62724, 54);
        return 1;
    }
    return RunWorker(62723, 1, [&] { return m_pReader->GetLayout(out); });
}

int TRecord::EnumLayoutPage(uint32_t* cursor, uint8_t mask, OrvKiteLayoutPage_t* out)
{
    // The two enumerations report failure as -1, in contrast to the 1 of GetLayout.
    if (!m_bRecordOpen) {
        RecordError(ORVKITE_LOG_CALL, 62727, 54);
        return -1;
    }
    return RunWorker(62726, -1, [&] { return m_pReader->EnumLayoutPage(cursor, mask, out); });
}

int TRecord::EnumLayoutChannel(uint32_t* cursor, char kind, OrvKiteLayoutChannel_t* out)
{
    if (!m_bRecordOpen) {
        RecordError(ORVKITE_LOG_CALL, 62729, 54);
        return -1;
    }
    return RunWorker(62728, -1, [&] { return m_pReader->EnumLayoutChannel(cursor, kind, out); });
}

} // namespace quillset
