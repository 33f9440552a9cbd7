// Command termination and LastApplError information reports.
#include "src/mms/MmsCommandReports.h"

#include "src/mms/MmsPdu.h"

#include <cstdio>
#include <cstring>

namespace {

// One report has to fit in here completely, including the LastApplError variable that SendOper may
// add.
constexpr uint16_t kReportBuffer = 512;

// Written in reverse, so the peer finds the category before the identification. A null orIdent
// becomes an empty octet string whatever length was passed with it.
uint16_t Origin(int32_t orCat, const uint8_t* orIdent, int orIdentLength, BerCoder* c)
{
    uint16_t n = BerPutTagLength(0x89, BerPutOctets(orIdent, uint32_t(orIdent ? orIdentLength : 0), c), c);
    n = uint16_t(n + BerPutTaggedUnsigned(0x85, uint32_t(orCat), c));
    return BerPutTagLength(0xA2, n, c);
}

// ctlVal element, operTm, Origin, ctlNum, then the tail; wrapped A2.
template <typename F>
uint16_t Oper(F ctlVal, const TMmsUtcTime* t, int32_t test, const uint8_t* check, const TMmsUtcTime* operTm,
              int32_t orCat, const uint8_t* orIdent, int orIdentLength, const uint32_t* ctlNum, BerCoder* c)
{
    // Starts with the tail because the encoder works from the back; the value, added last, becomes
    // the first member. Moving any of these steps would change the order of members that the peer
    // sees.
    uint16_t n = EncodeControlTail(t, test, check, c);
    // A null pointer leaves the member out altogether, which is not the same as sending the number
    // 0.
    if (ctlNum)
        n = uint16_t(n + BerPutTaggedUnsigned(0x86, *ctlNum, c));
    n = uint16_t(n + Origin(orCat, orIdent, orIdentLength, c));
    if (operTm)
        n = uint16_t(n + BerPutTagLength(0x91, BerPutUtcTime(operTm, 8, c), c));
    // The caller's functor puts the complete element, tag included, and returns its length, so
    // this template needs to know nothing about the value's type.
    n = uint16_t(n + ctlVal(c));
    // An encoder error anywhere above surfaces as length 0, which SendOper takes as a sign to send
    // nothing.
    return c->error ? 0 : BerPutTagLength(0xA2, n, c);
}

// Guards the dereferences in Send, so it has to be called before Send. The tests run from the
// outside in, each pointer being checked before it is followed.
bool Ready(MmsConnection* mc)
{
    return mc && mc->state == 1 && mc->transport && mc->transport->provider;
}

int Send(MmsConnection* mc, BerCoder* c)
{
    // Closes the report around the values and names gathered in c. This must come last, as it
    // completes the PDU, and an error from any earlier step stops the report here.
    uint16_t n = BerFinishInformationReport(mc, 1, c, WrapForPeer);
    if (!n || c->error)
        return 0;
    return TpWriteTsdu(BerEncodedData(c), BerEncodedLength(c), mc->transport, mc->transport->provider);
}

// The variable names of an Oper report; the second variable when Error is set.
template <typename E>
int SendOper(MmsConnection* mc, const char* variable, const char* domain, E encode, int32_t orCat,
             const uint8_t* orIdent, int orIdentLength, uint32_t ctlNum, int32_t error, int32_t addCause)
{
    // The name is needed even when only the Oper goes out; further down its length is measured
    // without another test.
    if (!Ready(mc) || !variable)
        return 0;
    uint8_t buffer[kReportBuffer];
    BerCoder c{};
    BerInitEncoder(&c, buffer, sizeof(buffer));
    // The value goes in first, then its name. The second variable follows the same pattern, so
    // values and names stay in matching order.
    if (!encode(&c))
        return 0;
    BerAppendVariableName(variable, domain, &c);
    // An error of 0 means the control ended well and the Oper travels alone. Any other value adds
    // a second variable that explains the failure.
    if (error != 0) {
        char object[MMS_NAME_LEN + 1];
        size_t n = std::strlen(variable);
        // Bounding the length first keeps the copy and its terminator inside object, which has one
        // byte more than MMS_NAME_LEN.
        if (n > MMS_NAME_LEN)
            n = MMS_NAME_LEN;
        // Drops the last five characters, the length of "$Oper", to get from the variable to the
        // control object: "CSWI1$CO$Pos$Oper" has 17 characters and leaves "CSWI1$CO$Pos" with 12.
        // The ending itself is not compared, and a name of five characters or fewer stays whole.
        if (n > 5)
            n -= 5;
        std::memcpy(object, variable, n);
        object[n] = 0;
        if (!EncodeLastApplError(object, domain, error, orCat, orIdent, orIdentLength, ctlNum, addCause, &c))
            return 0;
        // This name belongs to no domain, hence the null; the domain of the control appears inside
        // the value instead.
        BerAppendVariableName("LastApplError", nullptr, &c);
    }
    return Send(mc, &c);
}

} // namespace

// Encodes the members that close an Oper. Put in reverse, they reach the peer as time, test flag
// and check bits. The result is their joint length without a wrapper, since Oper continues in
// front of them.
uint16_t EncodeControlTail(const TMmsUtcTime* t, int32_t test, const uint8_t* check, BerCoder* c)
{
    // Only two bits are sent, so one byte is enough. Without a check argument both bits are 0.
    uint8_t bits = check ? check[0] : 0;
    uint16_t n = BerPutTagLength(0x84, BerPutBitString(&bits, 2, c), c);
    n = uint16_t(n + BerPutTaggedUnsigned(0x83, uint32_t(test), c));
    // The time member is not optional here: a null t is sent as a zero time and the member keeps
    // its place.
    TMmsUtcTime zero{0, 0, 0};
    n = uint16_t(n + BerPutTagLength(0x91, BerPutUtcTime(t ? t : &zero, 8, c), c));
    return c->error ? 0 : n;
}

uint16_t EncodeLastApplError(const char* controlObject, const char* domain, int32_t error, int32_t orCat,
                             const uint8_t* orIdent, int orIdentLength, uint32_t ctlNum, int32_t addCause,
                             BerCoder* c)
{
    // The extra 2 are the slash and the terminator. A longer reference would be cut by snprintf,
    // not overrun, and null parts become empty, so a missing domain gives "/object".
    char reference[MMS_DOMAIN_LEN + MMS_NAME_LEN + 2];
    std::snprintf(reference, sizeof(reference), "%s/%s", domain ? domain : "",
                  controlObject ? controlObject : "");
    // Additional cause and error share the tag 0x85, so only their position tells them apart. In
    // the peer's order the members are reference, error, origin, control number and additional
    // cause.
    uint16_t n = BerPutTaggedUnsigned(0x85, uint32_t(addCause), c);
    n = uint16_t(n + BerPutTaggedUnsigned(0x86, ctlNum, c));
    n = uint16_t(n + Origin(orCat, orIdent, orIdentLength, c));
    n = uint16_t(n + BerPutTaggedUnsigned(0x85, uint32_t(error), c));
    n = uint16_t(n + BerPutTagLength(0x8A, BerPutString(reference, c), c));
    return c->error ? 0 : BerPutTagLength(0xA2, n, c);
}

// Sends the error structure as the only variable of a report, whereas SendOper attaches it to an
// Oper. The control object is used as passed, with nothing cut from its end. Returns 0 when the
// connection is not ready or encoding fails.
int SendLastApplError(MmsConnection* mc, const char* controlObject, const char* domain, int32_t error,
                      int32_t orCat, const uint8_t* orIdent, int orIdentLength, uint32_t ctlNum,
                      int32_t addCause)
{
    if (!Ready(mc))
        return 0;
    uint8_t buffer[kReportBuffer];
    BerCoder c{};
    BerInitEncoder(&c, buffer, sizeof(buffer));
    if (!EncodeLastApplError(controlObject, domain, error, orCat, orIdent, orIdentLength, ctlNum, addCause,
                             &c))
        return 0;
    BerAppendVariableName("LastApplError", nullptr, &c);
    return Send(mc, &c);
}

// This and the next functions differ only in the element they put for the value and in whether
// they pass a control number to Oper. Handing over the address of ctlNum is what makes the member
// appear; the pointer is used only during the call.
uint16_t EncodeOperInteger(int32_t v, const TMmsUtcTime* t, int32_t test, const uint8_t* check,
                           const TMmsUtcTime* operTm, int32_t orCat, const uint8_t* orIdent,
                           int orIdentLength, uint32_t ctlNum, BerCoder* c)
{
    return Oper([&](BerCoder* x) { return BerPutTaggedUnsigned(0x85, uint32_t(v), x); }, t, test, check,
                operTm, orCat, orIdent, orIdentLength, &ctlNum, c);
}

uint16_t EncodeOperUnsigned(uint32_t v, const TMmsUtcTime* t, int32_t test, const uint8_t* check,
                            const TMmsUtcTime* operTm, int32_t orCat, const uint8_t* orIdent,
                            int orIdentLength, uint32_t ctlNum, BerCoder* c)
{
    // The value has the same tag 0x86 as the control number. The peer separates them by position,
    // one being first and the other behind the origin.
    return Oper([&](BerCoder* x) { return BerPutTaggedUnsigned(0x86, v, x); }, t, test, check, operTm, orCat,
                orIdent, orIdentLength, &ctlNum, c);
}

uint16_t EncodeOperBoolean(int32_t v, const TMmsUtcTime* t, int32_t test, const uint8_t* check,
                           const TMmsUtcTime* operTm, int32_t orCat, const uint8_t* orIdent,
                           int orIdentLength, uint32_t ctlNum, BerCoder* c)
{
    // The number is encoded as passed, without being reduced to 0 or 1.
    return Oper([&](BerCoder* x) { return BerPutTaggedUnsigned(0x83, uint32_t(v), x); }, t, test, check,
                operTm, orCat, orIdent, orIdentLength, &ctlNum, c);
}

// The unnamed parameter keeps the signature equal to that of the other encoders, but its value is
// ignored: the null pointer leaves the control number out.
uint16_t EncodeOperFloat(float v, const TMmsUtcTime* t, int32_t test, const uint8_t* check,
                         const TMmsUtcTime* operTm, int32_t orCat, const uint8_t* orIdent, int orIdentLength,
                         uint32_t, BerCoder* c)
{
    return Oper([&](BerCoder* x) { return BerPutTagLength(0x87, BerPutFloat(v, x), x); }, t, test, check,
                operTm, orCat, orIdent, orIdentLength, nullptr, c);
}

uint16_t EncodeOperIntegerNoCtlNum(int32_t v, const TMmsUtcTime* t, int32_t test, const uint8_t* check,
                                   const TMmsUtcTime* operTm, int32_t orCat, const uint8_t* orIdent,
                                   int orIdentLength, uint32_t, BerCoder* c)
{
    // The same value element as in EncodeOperInteger; only the null pointer in place of a control
    // number sets the two apart.
    return Oper([&](BerCoder* x) { return BerPutTaggedUnsigned(0x85, uint32_t(v), x); }, t, test, check,
                operTm, orCat, orIdent, orIdentLength, nullptr, c);
}

int SendOperInteger(MmsConnection* mc, const char* variable, const char* domain, int32_t v,
                    const TMmsUtcTime* t, int32_t test, const uint8_t* check, const TMmsUtcTime* operTm,
                    int32_t orCat, const uint8_t* orIdent, int orIdentLength, uint32_t ctlNum, int32_t error,
                    int32_t addCause)
{
    // The lambda may capture by reference because SendOper calls it before returning. The origin
    // and the control number are passed a second time, outside the lambda, for the LastApplError
    // variable.
    return SendOper(
        mc, variable, domain,
        [&](BerCoder* c) {
            return EncodeOperInteger(v, t, test, check, operTm, orCat, orIdent, orIdentLength, ctlNum, c);
        },
        orCat, orIdent, orIdentLength, ctlNum, error, addCause);
}

int SendOperUnsigned(MmsConnection* mc, const char* variable, const char* domain, uint32_t v,
                     const TMmsUtcTime* t, int32_t test, const uint8_t* check, const TMmsUtcTime* operTm,
                     int32_t orCat, const uint8_t* orIdent, int orIdentLength, uint32_t ctlNum, int32_t error,
                     int32_t addCause)
{
    return SendOper(
        mc, variable, domain,
        [&](BerCoder* c) {
            return EncodeOperUnsigned(v, t, test, check, operTm, orCat, orIdent, orIdentLength, ctlNum, c);
        },
        orCat, orIdent, orIdentLength, ctlNum, error, addCause);
}

int SendOperBoolean(MmsConnection* mc, const char* variable, const char* domain, int32_t v,
                    const TMmsUtcTime* t, int32_t test, const uint8_t* check, const TMmsUtcTime* operTm,
                    int32_t orCat, const uint8_t* orIdent, int orIdentLength, uint32_t ctlNum, int32_t error,
                    int32_t addCause)
{
    return SendOper(
        mc, variable, domain,
        [&](BerCoder* c) {
            return EncodeOperBoolean(v, t, test, check, operTm, orCat, orIdent, orIdentLength, ctlNum, c);
        },
        orCat, orIdent, orIdentLength, ctlNum, error, addCause);
}

// Has no control number to offer. The 0 given to the encoder is ignored, while the 0 given to
// SendOper does appear in the LastApplError structure when error is not 0.
int SendOperFloat(MmsConnection* mc, const char* variable, const char* domain, float v, const TMmsUtcTime* t,
                  int32_t test, const uint8_t* check, const TMmsUtcTime* operTm, int32_t orCat,
                  const uint8_t* orIdent, int orIdentLength, int32_t error, int32_t addCause)
{
    return SendOper(
        mc, variable, domain,
        [&](BerCoder* c) {
            return EncodeOperFloat(v, t, test, check, operTm, orCat, orIdent, orIdentLength, 0, c);
        },
        orCat, orIdent, orIdentLength, 0, error, addCause);
}

int SendOperIntegerNoCtlNum(MmsConnection* mc, const char* variable, const char* domain, int32_t v,
                            const TMmsUtcTime* t, int32_t test, const uint8_t* check,
                            const TMmsUtcTime* operTm, int32_t orCat, const uint8_t* orIdent,
                            int orIdentLength, int32_t error, int32_t addCause)
{
    return SendOper(
        mc, variable, domain,
        [&](BerCoder* c) {
            // As in the float variant, this 0 only fills the parameter and is not encoded.
            return EncodeOperIntegerNoCtlNum(v, t, test, check, operTm, orCat, orIdent, orIdentLength, 0, c);
        },
        orCat, orIdent, orIdentLength, 0, error, addCause);
}
