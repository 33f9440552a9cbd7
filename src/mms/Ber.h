// ASN.1 BER coder of the MMS stack.
//
// Encoding runs backwards: a coder for encoding starts with its position at
// the last octet of the buffer and every encoder writes its content last octet
// first, so an enclosing tag and length can be put in front of what it
// encloses without knowing the length in advance.  The finished PDU lies from
// position + 1 to limit - 1.  Decoding walks forwards from position 0; every
// read is bounded by the coder's limit (the input length) and by the length of
// the element it reads.
//
// Failures are single-bit error codes kept in the coder; an operation refuses
// to work while the error is set.  Nothing here throws or allocates.
#pragma once

#include <cstddef>
#include <cstdint>

// Error bits of a coder (bit n is 1 << n).
constexpr uint32_t BER_ERR_NO_ROOM = 1u << 0;  // no room to write / input ends early
constexpr uint32_t BER_ERR_NESTING = 1u << 1;  // nesting too deep, element beyond its enclosure
constexpr uint32_t BER_ERR_BAD_TAG = 1u << 9;  // unexpected tag, value that does not fit
constexpr uint32_t BER_ERR_SERVICE = 1u << 16; // service not negotiated / no association
constexpr uint32_t BER_ERR_BAD_OID = 1u << 19; // malformed object identifier or PDU

constexpr uint32_t BER_MODE_BER = 0;
constexpr uint32_t BER_MODE_SESSION = 2;

// Deepest nesting the token reader follows.
constexpr int BER_MAX_DEPTH = 35;

struct BerCoder {
    uint8_t* buffer;   // first octet
    uint32_t error;    // 0: no error
    uint16_t tag;      // decoding: tag just read; encoding: low two bits select the cursor
    uint16_t position; // read position or backward write cursor
    uint16_t length;   // decoding: length just read (0xFFFF indefinite); encoding: forward cursor / end mark
    uint16_t limit;    // buffer size (decoding: input length)
    uint8_t reserved[4];
    uint32_t mode; // BER_MODE_BER or BER_MODE_SESSION
};

// Cursor selectors (low two bits of the tag field while encoding).
constexpr uint16_t BER_CURSOR_BACK = 0;     // backwards at the position
constexpr uint16_t BER_CURSOR_FWD_POS = 1;  // forwards at the position
constexpr uint16_t BER_CURSOR_BACK_END = 2; // backwards at the end mark
constexpr uint16_t BER_CURSOR_FWD_END = 3;  // forwards at the end mark

// Sets up a coder for backward encoding into buffer[0..size).
void BerInitEncoder(BerCoder* c, uint8_t* buffer, uint16_t size);
// Sets up a coder for decoding the first size octets of buffer.
void BerInitDecoder(BerCoder* c, const uint8_t* buffer, uint16_t size);
// The encoded octets of a backward coder: start and count.
const uint8_t* BerEncodedData(const BerCoder* c);
uint16_t BerEncodedLength(const BerCoder* c);

// ---- encoding (each returns the octets written) ----
uint16_t BerPutOctet(uint8_t octet, BerCoder* c);
uint16_t BerPutTagLength(uint16_t tag, uint32_t contentLength, BerCoder* c);
uint16_t BerPutIntegerContent(int32_t value, BerCoder* c);
uint16_t BerPutUnsignedContent(uint32_t value, BerCoder* c);
uint16_t BerPutTaggedInteger(uint16_t tag, int32_t value, BerCoder* c);
uint16_t BerPutTaggedUnsigned(uint16_t tag, uint32_t value, BerCoder* c);
uint16_t BerPutOctets(const uint8_t* data, uint32_t count, BerCoder* c);
uint16_t BerPutString(const char* text, BerCoder* c);
uint16_t BerPutBitString(const uint8_t* bits, uint32_t bitCount, BerCoder* c);
uint16_t BerPutFloat(float value, BerCoder* c);

struct TMmsBTime;
struct TMmsUtcTime;
uint16_t BerPutTimeOfDay(const TMmsBTime* time, int octetCount, BerCoder* c);
uint16_t BerPutUtcTime(const TMmsUtcTime* time, int octetCount, BerCoder* c);
uint16_t BerPutObjectId(const uint32_t* arcs, int arcCount, BerCoder* c);

// ---- decoding (1 on success, 0 when refused; expected tag 0 = any) ----
int BerGetTagLength(BerCoder* c);
int BerGetInteger(BerCoder* c, int32_t* out, uint16_t tag);
int BerGetUnsigned(BerCoder* c, uint32_t* out, uint16_t tag);
int BerGetBitString(BerCoder* c, uint8_t* out, uint32_t bitCapacity, uint16_t tag);
int BerGetOctets(BerCoder* c, uint8_t* out, uint32_t capacity, uint16_t tag);
// Capacity is the most characters copied, not the buffer's size: the
// terminator goes after them, at out[capacity] at the latest, so the buffer
// holds capacity + 1 octets (pass sizeof(buffer) - 1).  A longer string is
// cut at capacity.
int BerGetString(BerCoder* c, char* out, uint32_t capacity, uint16_t tag);
int BerGetFloat(BerCoder* c, float* out, uint16_t tag);
int BerGetTimeOfDay(BerCoder* c, TMmsBTime* out, uint16_t tag);
int BerGetUtcTime(BerCoder* c, TMmsUtcTime* out, uint16_t tag);
int BerGetObjectId(BerCoder* c, int capacity, uint32_t* arcs, int* outCount, uint16_t tag);
// True when the coder stands exactly at the end of the element whose tag and
// length were read into the saved copy.
bool BerAtElementEnd(const BerCoder* saved, const BerCoder* c);

// Content-level readers: the coder has just read the element's tag and length
// (as a token snapshot has); they decode the content it points at.
int BerIntegerContent(const BerCoder* at, int32_t* out);
int BerUnsignedContent(const BerCoder* at, uint32_t* out);

// ---- token reading for the PDU parsers ----
struct BerTokenState {
    uint8_t noPush;
    int16_t depth;
    uint16_t ends[BER_MAX_DEPTH + 1]; // 0xFFFF: indefinite
};

struct BerToken {
    BerCoder at;    // coder copy after the tag and length were read
    uint16_t start; // position of the element's first tag octet
    bool constructed;
};

// Starts a token walk over the whole input of the coder.
void BerTokenReset(BerTokenState* s, const BerCoder* c);
// Token number base[class/form] + tag number; 0 at the end of input or on
// error; -1 when the service filter refuses (serviceBits, when given, holds
// 16 octets: tag numbers up to 127).  bases[0] + 10 is the
// end-of-element token.
int BerNextToken(const int* bases, BerTokenState* s, BerCoder* c, BerToken* info, const uint8_t* serviceBits);
// Moves past the rest of the constructed element of the last token.
void BerSkipConstructed(BerTokenState* s, BerCoder* c, const BerToken* info);

// ---- two-ended encoding (reports, name lists, responder PDUs) ----
uint16_t BerAppendShortElement(uint8_t tag, const uint8_t* data, uint8_t length, BerCoder* c);
struct TObjectName;
uint16_t BerAppendObjectName(const char* name, const char* domain, int extra, BerCoder* c);
uint16_t BerAppendVariableName(const char* name, const char* domain, BerCoder* c);
uint16_t BerAppendVariableListName(const char* name, const char* domain, BerCoder* c);
// Joins the forward part (reversed variable access specification at the start
// of the buffer) and the backward part (access results) into an unconfirmed
// InformationReport; wrap is called for the upper layers when not null.
// Returns the PDU length or 0.
typedef uint16_t (*BerWrapFn)(void* context, uint16_t pduLength, BerCoder* c);
uint16_t BerFinishInformationReport(void* context, int wrapList, BerCoder* c, BerWrapFn wrap);
