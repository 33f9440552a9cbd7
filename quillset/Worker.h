// Worker.h - how an export reaches its family's object and the error record.
//
// How to use (writing an export): the export calls one worker member of its
// family's object.  Inside the worker, direct failures are recorded with
//     RecordError(ORVKITE_LOG_CALL, locCode, cause);      // no file name
// and the reader work runs inside
//     return RunWorker(catchAllLocCode, failValue, [&] { ...; return result; });
// which records a CMyFileException (LogType 34), a CLogException (34 for
// data classes, 50 for class 0), a CMemoryException (50, its LocCode, 1) and
// anything else (50, catchAllLocCode, 1), then returns failValue.  No
// exception leaves RunWorker.  The record lives in the configuration-set
// object (OrvConfig.h); it is never cleared once a failure was recorded.
#ifndef QUILLSET_WORKER_H
#define QUILLSET_WORKER_H

#include <cstdint>

#include "quillset/Exceptions.h"

namespace quillset {

void RecordError(uint16_t logType, uint16_t locCode, int32_t cause, const char* fileName = nullptr);
void RecordFileException(const CMyFileException& e);
void RecordLogException(const CLogException& e);

template <class R, class F>
R RunWorker(uint16_t catchAllLocCode, R failValue, F&& body) noexcept
{
    try {
        return body();
    } catch (const CMyFileException& e) {
        RecordFileException(e);
    } catch (const CLogException& e) {
        RecordLogException(e);
    } catch (const CMemoryException& e) {
        RecordError(50, e.GetLocCode(), 1);
    } catch (...) {
        RecordError(50, catchAllLocCode, 1);
    }
    return failValue;
}

} // namespace quillset

#endif
