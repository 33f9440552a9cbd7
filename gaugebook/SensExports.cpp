// The exported C functions of libGaugebook.so: each forwards to one worker of
// the description store or of an object the store owns.
#include "gaugebook/Gaugebook.h"

#include "gaugebook/FileCheck.h"
#include "gaugebook/Release.h"
#include "gaugebook/SensorClass.h"
#include "gaugebook/SensorsDescr.h"

namespace {

// No exception leaves the library: an unexpected one (out of memory) is
// recorded as an internal failure of the export with the given code.
template <class F>
int Guarded(int failure, uint16_t locCode, F body)
{
    // The failure value follows the export's own convention: 1 where the result is a status, -1
    // where counts or lengths are returned, 0 for the matching test and the sensor mode. body runs
    // before Guarded returns, so the lambdas may capture the export's parameters by reference.
    try {
        return body();
    } catch (...) {
        // The location code tells which export failed; the exception's own content is not kept.
        g_SensorsDescr.SetError(SENS_LOG_CALL, locCode, SENS_CAUSE_OBJECT, -1);
        return failure;
    }
}

} // namespace

GAUGEBOOK_API uint32_t _OrvKiteSensGetDllVersion(void)
{
    // A constant that needs no open file.
    return ORVKITE_SENS_DLL_VERSION;
}

GAUGEBOOK_API int _OrvKiteSensOpenDescrFile(const char* folder, const char* language)
{
    return Guarded(1, 64403, [&] { return g_SensorsDescr.OpenDescrFile(folder, language); });
}

GAUGEBOOK_API int _OrvKiteSensCloseDescrFile(void)
{
    return g_SensorsDescr.CloseDescrFile();
}

GAUGEBOOK_API int _OrvKiteSensGetFileName(char* buf, int len)
{
    return Guarded(-1, 64410, [&] { return g_SensorsDescr.GetFileName(buf, len); });
}

GAUGEBOOK_API int _OrvKiteSensGetLanguage(char* buf, int len)
{
    return Guarded(-1, 64411, [&] { return g_SensorsDescr.GetLanguage(buf, len); });
}

GAUGEBOOK_API int _OrvKiteSensIsDebugInternalVersion(void)
{
    return Guarded(-1, 64414, [&] { return g_SensorsDescr.IsDebugInternalVersion(); });
}

GAUGEBOOK_API int _OrvKiteSensGetFileVersion(int16_t* major, int16_t* minor, int32_t* date)
{
    return Guarded(1, 64405, [&] { return g_SensorsDescr.GetFileVersion(major, minor, date); });
}

GAUGEBOOK_API int _OrvKiteSensGetTranslationLanguages(char* buf, int size)
{
    return Guarded(-1, 64412, [&] { return g_SensorsDescr.GetTranslationLanguages(buf, size); });
}

GAUGEBOOK_API int _OrvKiteSensGetGlobalDspLoad(OrvKiteSensGlobalDspLoad_t* rec)
{
    return Guarded(-1, 64419, [&] { return g_SensorsDescr.GetGlobalDspLoad(rec); });
}

namespace {

// The class table, or NULL after recording the export's code for its absence.
TSensorClass* ClassTable(uint16_t locCode)
{
    TSensorClass* classes = g_SensorsDescr.GetClassTable();
    // The failure is recorded here, so the exports below only have to answer -1 when they get
    // NULL.
    if (!classes)
        g_SensorsDescr.SetError(SENS_LOG_CALL, locCode, SENS_CAUSE_OBJECT, -1);
    return classes;
}

} // namespace

GAUGEBOOK_API int _OrvKiteSensGetClassBase(uint8_t sensorClass)
{
    TSensorClass* classes = ClassTable(64300);
    // A missing table and an exception from the worker leave the same location code and cause, so
    // the record alone does not tell them apart. The seven exports that use ClassTable share this
    // pattern, each with its own code.
    return classes ? Guarded(-1, 64300, [&] { return classes->GetClassBase(sensorClass); }) : -1;
}

GAUGEBOOK_API int _OrvKiteSensGetClassName(uint8_t sensorClass, char* buf, int len)
{
    TSensorClass* classes = ClassTable(64301);
    return classes ? Guarded(-1, 64301, [&] { return classes->GetClassName(sensorClass, buf, len); }) : -1;
}

GAUGEBOOK_API int _OrvKiteSensGetSensorClass(uint16_t type)
{
    TSensorClass* classes = ClassTable(64302);
    return classes ? Guarded(-1, 64302, [&] { return classes->GetSensorClass(type); }) : -1;
}

GAUGEBOOK_API int _OrvKiteSensGetSensorSubClassName(uint16_t type, char* buf, int len)
{
    TSensorClass* classes = ClassTable(64303);
    return classes ? Guarded(-1, 64303, [&] { return classes->GetSensorSubClassName(type, buf, len); }) : -1;
}

GAUGEBOOK_API int _OrvKiteSensGetSensorType(uint8_t sensorClass, const char* subClassName)
{
    TSensorClass* classes = ClassTable(64304);
    return classes ? Guarded(-1, 64304, [&] { return classes->GetSensorType(sensorClass, subClassName); })
                   : -1;
}

GAUGEBOOK_API int _OrvKiteSensEnumSensors(uint8_t sensorClass, int16_t* types, int max)
{
    // The arguments go through unchanged, so a caller can size its array as
    // TRelease::ProcessSensors does: class 0 with a null array and max 0 gives the number of all
    // sensors, and a second call fills the types.
    TSensorClass* classes = ClassTable(64305);
    return classes ? Guarded(-1, 64305, [&] { return classes->EnumSensors(sensorClass, types, max); }) : -1;
}

GAUGEBOOK_API int _OrvKiteSensGetSensorLabel(uint16_t type, char* buf, int len)
{
    return Guarded(-1, 64421, [&] { return g_SensorsDescr.GetSensorLabel(type, buf, len); });
}

GAUGEBOOK_API int _OrvKiteSensGetSensorDefaultName(uint16_t type, char* buf, int len)
{
    return Guarded(-1, 64422, [&] { return g_SensorsDescr.GetSensorDefaultName(type, buf, len); });
}

GAUGEBOOK_API int _OrvKiteSensGetSensorInfo(int16_t type, OrvKiteSensInfo_t* rec)
{
    // The type is signed here, like the elements EnumSensors fills in, while most other exports
    // take it unsigned. The 16 bits are the same: type 40000 arrives here as -25536.
    return Guarded(-1, 64428, [&] { return g_SensorsDescr.GetSensorInfo(type, rec); });
}

GAUGEBOOK_API int _OrvKiteSensGetDspLoad(uint16_t type, OrvKiteSensDspLoad_t* rec)
{
    return Guarded(-1, 64433, [&] { return g_SensorsDescr.GetDspLoad(type, rec); });
}

GAUGEBOOK_API int _OrvKiteSensGetChannelDescr(uint16_t type, uint16_t channel, OrvKiteSensChannelDescr_t* rec)
{
    // A single record gives a status, so failure is 1; the variant for several records below uses
    // -1.
    return Guarded(1, 64436, [&] { return g_SensorsDescr.GetChannelDescr(type, channel, rec); });
}

GAUGEBOOK_API int _OrvKiteSensGetMultChannelDescr(uint16_t type, int filter, OrvKiteSensChannelDescr_t* recs,
                                                  int max)
{
    return Guarded(-1, 64440, [&] { return g_SensorsDescr.GetMultChannelDescr(type, filter, recs, max); });
}

GAUGEBOOK_API int _OrvKiteSensIsMatchingChannel(const OrvKiteSensChannelDescr_t* rec,
                                                const OrvKiteSensChannelProps_t* props,
                                                OrvKiteSensChannelCallback_t callback, uintptr_t userValue)
{
    // The callback runs inside the guard, so a C++ exception that escapes from it ends as result 0
    // with an error record instead of crossing the C interface.
    return Guarded(0, 64501, [&] { return SensIsMatchingChannel(rec, props, callback, userValue); });
}

GAUGEBOOK_API int _OrvKiteSensGetMultParamDescr(uint16_t type, OrvKiteSensParamDescr_t* recs, int max)
{
    return Guarded(-1, 64454, [&] { return g_SensorsDescr.GetMultParamDescr(type, recs, max); });
}

GAUGEBOOK_API int _OrvKiteSensGetSensorMode(uint16_t type)
{
    return Guarded(0, 64456, [&] { return g_SensorsDescr.GetSensorMode(type); });
}

GAUGEBOOK_API int _OrvKiteSensMakeReleaseFile(const char* language, int dropTest, int report,
                                              OrvKiteSensReleaseInfo_t* info)
{
    // The release maker belongs to the store and is not freed here. Its absence has a location
    // code of its own, unlike an exception during the work.
    TRelease* release = g_SensorsDescr.GetRelease();
    if (!release) {
        g_SensorsDescr.SetError(SENS_LOG_CALL, 64309, SENS_CAUSE_OBJECT, -1);
        return 1;
    }
    return Guarded(1, 64202, [&] {
        // The worker answers in a uint8_t, where 255 means that the open file is not an internal
        // one. The cast through int8_t turns 255 into -1 and leaves 0 and 1 as they are, so C
        // callers see 0, 1 or -1. Any nonzero dropTest or report counts as true.
        return int(int8_t(release->MakeReleaseFile(language, dropTest != 0, report != 0, info)));
    });
}

GAUGEBOOK_API int _OrvKiteSensCheckFile(void)
{
    // Fetched and tested like the release maker, again with a code of its own for a missing
    // object.
    TFileCheck* check = g_SensorsDescr.GetFileCheck();
    if (!check) {
        g_SensorsDescr.SetError(SENS_LOG_CALL, 64310, SENS_CAUSE_OBJECT, -1);
        return 1;
    }
    // The same narrowing as for the release: a result of 255 reaches the caller as -1.
    return Guarded(1, 64114, [&] { return int(int8_t(check->CheckDescrFile())); });
}

GAUGEBOOK_API int _OrvKiteSensGetLastError(OrvKiteLastError_t* rec)
{
    // Reads the record the other exports fill through SetError; this function adds no error of its
    // own.
    return g_SensorsDescr.GetLastError(rec);
}
