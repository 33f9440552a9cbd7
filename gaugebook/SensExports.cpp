// The exported C functions of libGaugebook.so: each forwards to one worker of
// the description store or of an object the store owns.
#include "gaugebook/Gaugebook.h"

#include "gaugebook/FileCheck.h"
#include "gaugebook/SensorsDescr.h"

GAUGEBOOK_API uint32_t _OrvKiteSensGetDllVersion(void) { return ORVKITE_SENS_DLL_VERSION; }

GAUGEBOOK_API int _OrvKiteSensOpenDescrFile(const char *folder, const char *language) {
  return g_SensorsDescr.OpenDescrFile(folder, language);
}

GAUGEBOOK_API int _OrvKiteSensCloseDescrFile(void) { return g_SensorsDescr.CloseDescrFile(); }

GAUGEBOOK_API int _OrvKiteSensGetFileName(char *buf, int len) {
  return g_SensorsDescr.GetFileName(buf, len);
}

GAUGEBOOK_API int _OrvKiteSensGetLanguage(char *buf, int len) {
  return g_SensorsDescr.GetLanguage(buf, len);
}

GAUGEBOOK_API int _OrvKiteSensIsDebugInternalVersion(void) {
  return g_SensorsDescr.IsDebugInternalVersion();
}

GAUGEBOOK_API int _OrvKiteSensCheckFile(void) {
  TFileCheck *check = g_SensorsDescr.GetFileCheck();
  if (!check) {
    g_SensorsDescr.SetError(SENS_LOG_CALL, 64310, SENS_CAUSE_OBJECT, -1);
    return 1;
  }
  return int8_t(check->CheckDescrFile());
}

GAUGEBOOK_API int _OrvKiteSensGetLastError(OrvKiteLastError_t *rec) {
  return g_SensorsDescr.GetLastError(rec);
}
