// Reports that tell a client the outcome of a control on the responder
// side: the command termination report with the control's Oper structure,
// and the "LastApplError" report of a failed control.
#pragma once

#include "src/mms/MmsTypes.h"

#include <cstdint>

// Check: a bit string whose first 2 bits are used; times in the UTC form.
uint16_t EncodeLastApplError(const char* controlObject, const char* domain, int32_t error, int32_t orCat,
                             const uint8_t* orIdent, int orIdentLength, uint32_t ctlNum, int32_t addCause,
                             BerCoder* c);
// Returns 0 when nothing was sent, because the connection is not ready or the encoding failed;
// otherwise the result of the transport write.
int SendLastApplError(MmsConnection* mc, const char* controlObject, const char* domain, int32_t error,
                      int32_t orCat, const uint8_t* orIdent, int orIdentLength, uint32_t ctlNum,
                      int32_t addCause);
// Call this before putting the other Oper members: the encoder fills its buffer from the back, so
// what is put first ends up last. A null check or t is encoded as zeros.
uint16_t EncodeControlTail(const TMmsUtcTime* t, int32_t test, const uint8_t* check, BerCoder* c);

// Declares one encoder per value type, all with the same parameters. The bodies are written out by
// hand, so a change to this list must be repeated in each definition. All return the encoded
// length, or 0 on error.
#define MMS_OPER_ENCODER(Name, T)                                                                            \
    uint16_t EncodeOper##Name(T ctlVal, const TMmsUtcTime* t, int32_t test, const uint8_t* check,            \
                              const TMmsUtcTime* operTm, int32_t orCat, const uint8_t* orIdent,              \
                              int orIdentLength, uint32_t ctlNum, BerCoder* c);
// Float and IntegerNoCtlNum accept ctlNum like the rest but do not encode it.
MMS_OPER_ENCODER(Integer, int32_t)
MMS_OPER_ENCODER(Unsigned, uint32_t)
MMS_OPER_ENCODER(Boolean, int32_t)
MMS_OPER_ENCODER(Float, float)
MMS_OPER_ENCODER(IntegerNoCtlNum, int32_t)
#undef MMS_OPER_ENCODER

#define MMS_OPER_SENDER(Name, T)                                                                             \
    int SendOper##Name(MmsConnection* mc, const char* variable, const char* domain, T ctlVal,                \
                       const TMmsUtcTime* t, int32_t test, const uint8_t* check, const TMmsUtcTime* operTm,  \
                       int32_t orCat, const uint8_t* orIdent, int orIdentLength, uint32_t ctlNum,            \
                       int32_t error, int32_t addCause);
MMS_OPER_SENDER(Integer, int32_t)
MMS_OPER_SENDER(Unsigned, uint32_t)
MMS_OPER_SENDER(Boolean, int32_t)
#undef MMS_OPER_SENDER
int SendOperFloat(MmsConnection* mc, const char* variable, const char* domain, float ctlVal,
                  const TMmsUtcTime* t, int32_t test, const uint8_t* check, const TMmsUtcTime* operTm,
                  int32_t orCat, const uint8_t* orIdent, int orIdentLength, int32_t error, int32_t addCause);
// Declared by hand, like the float sender, because the macro would add a ctlNum parameter that
// these two lack. With error 0 the report holds the Oper alone; otherwise a LastApplError with
// control number 0 joins it.
int SendOperIntegerNoCtlNum(MmsConnection* mc, const char* variable, const char* domain, int32_t ctlVal,
                            const TMmsUtcTime* t, int32_t test, const uint8_t* check,
                            const TMmsUtcTime* operTm, int32_t orCat, const uint8_t* orIdent,
                            int orIdentLength, int32_t error, int32_t addCause);
