// The equation export and the evaluators that record their failures.
#include "gaugebook/ComputeEquation.h"

#include "gaugebook/SensorsDescr.h"

namespace {

// EQ_OK in a failure record would read as no error, so it is replaced by EQ_ERR_CREATE; both
// callers here pass only other codes.
void RecordFailure(uint16_t locCode, uint8_t code)
{
    g_SensorsDescr.SetError(SENS_LOG_CALL, locCode, SENS_CAUSE_DATA,
                            code != EQ_OK ? int32_t(code) : int32_t(EQ_ERR_CREATE));
}

} // namespace

uint8_t ComputeEquationText(const char* text, float* value, OrvKiteEquationCallback_t callback,
                            void* userData)
{
    const uint8_t code = EvaluateEquationFloat(text, value, callback, userData);
    if (code == EQ_OK)
        return 0;
    RecordFailure(LOC_COMPUTE_EQUATION, code);
    return 1;
}

// Differs from ComputeEquationText in the evaluator and in the location code, which tells a failed
// condition from a failed number in the error record.
uint8_t ComputeConditionText(const char* text, uint8_t* truth, OrvKiteEquationCallback_t callback,
                             void* userData)
{
    const uint8_t code = EvaluateEquationBool(text, truth, callback, userData);
    if (code == EQ_OK)
        return 0;
    RecordFailure(LOC_COMPUTE_CONDITION, code);
    return 1;
}

GAUGEBOOK_API int _OrvKiteComputeEquation(const char* equation, float* result,
                                          OrvKiteEquationCallback_t callback, void* userData)
{
    if (!result) {
        // Nowhere to put the value: a call error, not an equation error.
        g_SensorsDescr.SetError(SENS_LOG_CALL, LOC_COMPUTE_EQUATION, SENS_CAUSE_ARGUMENT, -1);
        return 1;
    }
    // A failure is recorded inside ComputeEquationText, so nothing is added here; the export just
    // passes on its 0 or 1.
    return ComputeEquationText(equation, result, callback, userData);
}
