// Evaluating the compiled equations of the description file with the failure
// recorded in the library's error record, and the answers of a channel's
// condition variables.
//
// How to use:
//   float v;
//   if (ComputeEquationText(rec.szGain, &v, MyVariables, &ctx) != 0) ...  // 64500 recorded
//
//   // Conditions of a channel description for one channel of the recorder:
//   TChannelConditionContext ctx = {&props, callerCallback, callerUserValue};
//   uint8_t truth = 0;
//   ComputeConditionText(rec.szCondition, &truth, AnswerChannelCondition, &ctx); // 64501
//
// A failure records LogType 50, Cause 23 and OsError = the equation's error
// code (EEquationError of Equation.h).
#ifndef GAUGEBOOK_COMPUTEEQUATION_H
#define GAUGEBOOK_COMPUTEEQUATION_H

#include "gaugebook/Equation.h"
#include "gaugebook/Gaugebook.h"

#include <cstdint>

// Location codes of the evaluator.
enum : uint16_t { LOC_COMPUTE_EQUATION = 64500, LOC_COMPUTE_CONDITION = 64501 };

// 0 evaluated, 1 failed (recorded).  *value is 0 after a failed evaluation and
// untouched after a failed parse.
uint8_t ComputeEquationText(const char* text, float* value, OrvKiteEquationCallback_t callback,
                            void* userData);
// The same for a condition: *truth 0 or 1.
uint8_t ComputeConditionText(const char* text, uint8_t* truth, OrvKiteEquationCallback_t callback,
                             void* userData);

// What the boolean variables of a channel condition are answered from: the
// properties of the channel under test, and the caller's callback for the
// properties of another channel (typechannel n, phasechannel n).
struct TChannelConditionContext {
    const OrvKiteSensChannelProps_t* m_pProps;
    OrvKiteSensChannelCallback_t m_pCallback;
    uintptr_t m_uUserValue; // the caller's value, passed back to its callback
};

// Variable callback for ComputeConditionText; userData is a
// TChannelConditionContext.  Answers the boolean ids 8 to 18 and refuses every
// other id, a missing context, and another channel the caller cannot describe.
int32_t AnswerChannelCondition(OrvKiteEquationRequest_t request, void* result, void* userData);

#endif // GAUGEBOOK_COMPUTEEQUATION_H
