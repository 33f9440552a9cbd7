// The server side of IEC 61850 over MMS: the object directory that a
// responder serves (domains, named variables, named variable lists, leaf
// descriptors and logical-node type trees), object names and their text
// form, the look-ups, the typed leaf codecs and the engine that reads,
// writes and describes variables for the responder.
//
// Handlers report failures as error bits in a coder (bit n is 1 << n);
// access failures become DataAccessErrors in the answer, the others replace
// the answer with an error PDU.  Nothing here allocates except through the
// directory's allocation callback, and nothing throws.
#pragma once

#include "src/mms/MmsTypes.h"

#include <cstdint>
#include <mutex>

// Access-failure bits of a coder (DataAccessError codes 0 to 11).
constexpr uint32_t MMS_E_OBJECT_INVALIDATED = 1u << 2;
constexpr uint32_t MMS_E_HARDWARE_FAULT = 1u << 3;
constexpr uint32_t MMS_E_TEMPORARILY_UNAVAILABLE = 1u << 4;
constexpr uint32_t MMS_E_ACCESS_DENIED = 1u << 5;
constexpr uint32_t MMS_E_OBJECT_UNDEFINED = 1u << 6;
constexpr uint32_t MMS_E_INVALID_ADDRESS = 1u << 7;
constexpr uint32_t MMS_E_TYPE_UNSUPPORTED = 1u << 8;
constexpr uint32_t MMS_E_TYPE_INCONSISTENT = 1u << 9;
constexpr uint32_t MMS_E_ATTRIBUTE_INCONSISTENT = 1u << 10;
constexpr uint32_t MMS_E_ACCESS_UNSUPPORTED = 1u << 11;
constexpr uint32_t MMS_E_NON_EXISTENT = 1u << 12;
constexpr uint32_t MMS_E_VALUE_INVALID = 1u << 17;
// PDU-level bits used by the engine.
constexpr uint32_t MMS_E_RESOURCE = 1u << 14; // resource, other
constexpr uint32_t MMS_E_SERVICE_OTHER = 1u << 15;
constexpr uint32_t MMS_E_INVALID_PDU = 1u << 19;

// Count and kind of a named variable: the low 12 bits a count, bits 12 to 14 array kinds.
constexpr uint32_t MMS_COUNT_MASK = 0x0FFF;
constexpr uint32_t MMS_KIND_ARRAY = 0x1000;        // array with a fixed element stride
constexpr uint32_t MMS_KIND_INDEXED_PART = 0x2000; // component indexed together with its parent
constexpr uint32_t MMS_KIND_PARALLEL = 0x4000;     // structure whose components are indexed together
constexpr uint32_t MMS_KIND_MASK = 0x7000;

struct NamedVariable;
struct Journal;
struct DatasetRuntime;
struct ControlBlock;

typedef uint16_t (*MmsReadFn)(void* context, int32_t size, void* data, BerCoder* c);
typedef void (*MmsWriteFn)(void* context, BerCoder* decoder, int32_t size, void* data, BerCoder* response);
typedef uint16_t (*MmsNameFn)(int* moreFollows, BerCoder* continueAfter, int32_t size, const NamedVariable* v,
                              BerCoder* c);
typedef uint16_t (*MmsDescribeFn)(void* context, int32_t size, void* data, BerCoder* c);
typedef uint8_t* (*MmsElementAddressFn)(uint32_t index, uint8_t* base, int32_t size);
// Change detector of a leaf: returns the number of changes and sets the reason bits.
typedef int (*MmsChangeDetector)(void* data, uint32_t countKind, void* previous, void* deadband, void* s,
                                 uint8_t* reason);

// A reference to a named variable: domain index and variable index.
struct MmsVarRef {
    uint16_t domain;
    uint16_t index;
};

// Read data of an array kind.
struct MmsArrayDesc {
    MmsVarRef element;
    MmsElementAddressFn address; // none: base + index * elementSize
    uint32_t elementSize;
};

struct NamedVariable {
    const char* name; // null: a free list slot or a hole
    uint32_t countKind;
    void* readData;
    MmsReadFn read; // none: structured, readData is its component references
    void* writeData;
    MmsWriteFn write;
    MmsNameFn nameList;
    void* nameData;
    uint32_t nameOffset; // offset of the last name component (own name of a component)
    void* describeData;
    MmsDescribeFn describe;
    int32_t typeIndex; // leaf descriptor, or logical-node type
    void* dataBlock;   // data of a logical-node variable
    uint32_t spare;
};

// Pointer-binding values (4 bits per user pointer).
constexpr uint32_t MMS_BIND_DATA = 0, MMS_BIND_NONE = 1, MMS_BIND_SELF = 2, MMS_BIND_PARENT = 4;

struct LeafDescriptor {
    uint32_t lead;
    int32_t size;
    void* readData;
    MmsReadFn read;
    void* writeData;
    MmsWriteFn write;
    MmsNameFn nameList;
    void* nameData;
    void* describeData;
    MmsDescribeFn describe;
    uint32_t spare;
    MmsChangeDetector detector;
    int32_t alignment; // 3: the previous-value slot needs no alignment
    uint32_t binding;  // bits 0-3 read, 4-7 write, 8-11 describe, 12-15 name slot
    uint32_t spare2[2];
    uint32_t valueSize; // octets of the previous-value slot
};

struct LnType {
    uint32_t lead;
    int32_t first; // first component node
    int32_t count;
    uint32_t spare[2];
    uint8_t flags; // bit 0: components lie at the data block itself
};

struct LnComponent {
    const char* name;
    uint32_t spare;
    int32_t child;   // >= 0 first child node; < 0 minus the leaf descriptor index
    int32_t leafArg; // size handed to the leaf's handlers
    int32_t offset;  // from the parent's data
    uint16_t childCount;
    uint8_t fc; // functional constraint, 0 for none
    uint8_t nameLength;
    uint8_t spare2;
    uint8_t sortPosition; // sibling number of the node at this position of the name order
    uint8_t spare3[2];
};

// Entry 0 is the VMD scope and carries the tables of the whole directory.
struct MmsDomain {
    const char* name;
    uint16_t variableCount;
    uint16_t listCapacity;
    NamedVariable* variables; // sorted by name
    NamedVariable* lists;     // list slots
    uint32_t* listIndex;      // slot numbers in name order, or none
    uint32_t firstDynamicList;
    LeafDescriptor* descriptors; // entry 0
    uint32_t descriptorCount;
    Journal* journals; // entry 0
    uint32_t journalCount;
    DatasetRuntime* runtimes;   // one per list slot
    ControlBlock* reportBlocks; // entry 0
    ControlBlock* logBlocks;    // entry 0
    uint32_t userData;
    LnType* lnTypes; // entry 0
    LnComponent* lnComponents;
    LeafDescriptor* lnDescriptors;
    std::recursive_mutex* mutex; // entry 0
    int32_t reportsPending;      // entry 0
};

// One variable of the request being answered.
struct MmsServerItem {
    MmsVarRef ref;
    int32_t resolved; // 1: ref names a variable (or list)
    BerCoder state;   // access failure found while parsing (error field)
    BerCoder data;    // writes: at the item's Data (tag octet); limit = end of the Data list
    int32_t hasData;
    BerCoder alt;  // at the AlternateAccess contents; error set when none was given
    BerCoder name; // at the item identifier element (the request-name decoder)
};

// Scratch of the responder's object services, one per association context.
struct MmsServerRequest {
    MmsServerItem items[MMS_MAX_ITEMS];
    int32_t itemCount;
    int32_t namedList; // the request named a variable list
    MmsVarRef list;    // domain and slot of that list
    int32_t currentDomain;
    const NamedVariable* currentEntry;
    BerCoder savedAlt; // alternate access handed to a leaf handler
    int32_t hasSavedAlt;
    int32_t listDomain; // deleteNamedVariableList with scope domain
};

// ---- object names ----
int ObjectNameFromText(const char* text, TObjectName* name);
int ObjectNameToText(const TObjectName* name, char* text);
void ClearObjectName(TObjectName* name);
uint16_t ReadObjectReference(void* context, int32_t size, void* name, BerCoder* c);
void WriteObjectReference(void* context, BerCoder* decoder, int32_t size, void* data, BerCoder* response);
uint16_t DescribeObjectReference(void* context, int32_t size, void* data, BerCoder* c);

// ---- installing a directory (tests, a server application) ----
// Sets the directory of an association context and its request scratch.
void MmsInstallDirectory(MmsConnection* mc, MmsDomain* domains, int32_t count, MmsServerRequest* scratch);
// The association context that owns a coder (its output coder).
MmsConnection* ContextOfCoder(BerCoder* c);

// A copy of an optional coder in the caller's local: the local, or null
// when none is given.
inline BerCoder* OptionalCopy(const BerCoder* from, BerCoder* local)
{
    if (!from)
        return nullptr;
    *local = *from;
    return local;
}

// ---- look-ups ----
int DomainIndexOf(MmsConnection* mc, const TObjectName* name);
// The directory's first domain (the logical device of the answers), or null
// when the connection has no directory.
MmsDomain* FirstDomain(MmsConnection* mc);
const NamedVariable* FindNamedVariable(MmsConnection* mc, const TObjectName* name, int* domain, int* index);
const NamedVariable* FindNamedList(MmsConnection* mc, const TObjectName* name, int* domain, int* position);
int FindVariableIndex(const char* item, const NamedVariable* variables, int count);
int FindNameInList(const char* text, const NamedVariable* entries, const uint32_t* order, int count);
const NamedVariable* FindComponentVariable(MmsConnection* mc, const NamedVariable* structured,
                                           const char* component);
int MakeVariableReadOnly(MmsConnection* mc, const char* domain, const char* item);
uint32_t DomainUserData(MmsConnection* mc, const char* domain);
uint32_t CurrentDomainUserData(BerCoder* c);
int CurrentLnName(BerCoder* c, const NamedVariable* v, const char** domain, char* text, int* length);
// Binary search with MatchName over entries sorted by name (through the index
// map when given); 0 exact (index set), 1 not found (index of the nearest
// greater entry), 2 past the end.
int FindEntry(const NamedVariable* entries, const uint32_t* map, int count, const char* name, int length,
              int* index);
int FindDomain(const MmsDomain* domains, int count, const char* name, int length, int* index);
// FindEntry with the name of a token (a coder at a VisibleString's tag):
// through the index map (ByToken) or without (InTable); a token in error
// gives 1 with index 0.
int FindEntryByToken(const NamedVariable* entries, const uint32_t* map, int count, const BerCoder* nameToken,
                     int* index);
int FindEntryInTable(const NamedVariable* entries, int count, const BerCoder* nameToken, int* index);
// A linear walk over an unsorted table for the exact name of a token (holes
// skipped): 0 with its index, 2 when no entry matches or the table is
// empty, 1 with index 0 for a token in error.
int FindNamedEntry(const NamedVariable* entries, int count, const BerCoder* nameToken, int* index);

const NamedVariable* VariableAt(MmsConnection* mc, MmsVarRef ref);
uint16_t ReadVariableInto(MmsConnection* mc, const NamedVariable* v, const BerCoder* alt, BerCoder* state);
void WriteVariableFrom(MmsConnection* mc, const NamedVariable* v, void* handlerContext, uint8_t* data,
                       BerCoder* decoder, BerCoder* response);
int DefaultDirectoryAlloc(void* pool, uint32_t size, void** out);
void DefaultDirectoryFree(void* pool, void* pointer);

// ---- logical-node variables ----
int BindLeafHandlers(void* parent, NamedVariable* record, const LeafDescriptor* d, void* data);
const LnComponent* FindLnComponent(MmsConnection* mc, const LnComponent* siblings, int count, uint8_t fc,
                                   const char* path, const NamedVariable* v, int32_t* offset);
uint16_t ReadLnVariable(void* requestName, int32_t fc, void* variable, BerCoder* c);
void WriteLnVariable(void* requestName, BerCoder* decoder, int32_t fc, void* variable, BerCoder* response);
uint16_t DescribeLnVariable(void* requestName, int32_t fc, void* variable, BerCoder* c);
uint16_t ListLnVariableNames(int* moreFollows, BerCoder* continueAfter, int32_t fc, const NamedVariable* v,
                             BerCoder* c);

// ---- association end ----
void ReleaseAssociationControlBlocks(MmsConnection* mc, TMmsAssociation* association);
void ReleaseCurrentTransport(MmsConnection* mc);

// ---- typed codecs: one family per basic type ----
#define MMS_CODEC_FAMILY(T)                                                                                  \
    uint16_t Read##T(void* context, int32_t size, void* data, BerCoder* c);                                  \
    void Write##T(void* context, BerCoder* decoder, int32_t size, void* data, BerCoder* response);           \
    uint16_t Describe##T(void* context, int32_t size, void* data, BerCoder* c);                              \
    uint8_t* Element##T(uint32_t index, uint8_t* base, int32_t size);
MMS_CODEC_FAMILY(Boolean)
MMS_CODEC_FAMILY(BitString)
MMS_CODEC_FAMILY(Integer)
MMS_CODEC_FAMILY(Integer32)
MMS_CODEC_FAMILY(Unsigned)
MMS_CODEC_FAMILY(Unsigned32)
MMS_CODEC_FAMILY(Float)
MMS_CODEC_FAMILY(OctetString)
MMS_CODEC_FAMILY(VisibleString)
MMS_CODEC_FAMILY(GeneralizedTime)
MMS_CODEC_FAMILY(BinaryTime)
MMS_CODEC_FAMILY(UtcTime)
MMS_CODEC_FAMILY(Bcd)
MMS_CODEC_FAMILY(ObjectId)
MMS_CODEC_FAMILY(MmsString)
#undef MMS_CODEC_FAMILY
uint16_t RefuseRead(void* context, int32_t size, void* data, BerCoder* c);
uint16_t RefuseDescribe(void* context, int32_t size, void* data, BerCoder* c);
void RefuseWrite(void* context, BerCoder* decoder, int32_t size, void* data, BerCoder* response);
void RefuseWriteOther(void* context, BerCoder* decoder, int32_t size, void* data, BerCoder* response);
uint16_t DescribeComponent(const char* name, uint16_t typeLength, BerCoder* c);
uint16_t DescribeStructureHeader(void* context, uint16_t componentsLength, void* data, BerCoder* c);
uint8_t* GenericElementAddress(uint32_t index, uint8_t* base, int32_t size);

// ---- variable access engine ----
uint16_t EncodeReadResults(MmsConnection* mc, int withSpecification, const BerCoder* requestSpecification);
uint16_t DecodeWriteItems(MmsConnection* mc);
uint16_t EncodeWriteResult(const BerCoder* saved, const BerCoder* itemState, const BerCoder* dataCoder,
                           BerCoder* c);
uint16_t EncodeListMembers(MmsConnection* mc, int count, const MmsVarRef* members, BerCoder* c);
uint16_t EncodeTypeDescription(MmsConnection* mc, void* handlerContext, uint32_t countKind, void* components,
                               BerCoder* c);
uint16_t ApplyAlternateAccess(MmsConnection* mc, int mode, uint8_t* base, void* handlerContext,
                              BerCoder* access, BerCoder* data, BerCoder* c, const NamedVariable* entry);
const NamedVariable* FindComponent(MmsConnection* mc, const NamedVariable* entry, const char* name, int mode,
                                   BerCoder* c);
// Reads or writes one variable (the engine's walks); base offsets the user pointers.
uint16_t ReadOneVariable(MmsConnection* mc, const NamedVariable* v, uint8_t* base, void* handlerContext,
                         BerCoder* alt, BerCoder* c);
void WriteOneVariable(MmsConnection* mc, const NamedVariable* v, uint8_t* base, void* handlerContext,
                      BerCoder* alt, BerCoder* data, BerCoder* c);

// ---- element walking of the request parsers ----
// The next element of a coder that stands inside [position, limit): element
// is left at its tag octet with its limit at the element's end.
bool MmsNextElement(BerCoder* c, BerCoder* element);
// A coder over the contents of an element given at its tag octet.
BerCoder MmsContents(const BerCoder& element);
uint16_t MmsTagOf(const BerCoder& element);
// An ObjectName element (at its tag) as a name; itemToken (optional) is left
// at the item identifier element.  0 when it is not an ObjectName.
int DecodeObjectName(const BerCoder& element, TObjectName* name, BerCoder* itemToken);

// ---- responder answers over the directory ----
// Answers one confirmed request of the object services; returns the body
// length (service tag included) or -1 when the service is not one of them.
int ServeDirectoryRequest(MmsConnection* mc, const BerCoder* service, uint16_t start, uint16_t end);
int BuildNameListResponse(MmsConnection* mc, int objectClass, int scope, const BerCoder* domain,
                          const BerCoder* continueAfter);
int BuildVariableAttributesResponse(MmsConnection* mc);
int BuildListAttributesResponse(MmsConnection* mc);
int BuildDomainAttributesResponse(const int32_t* attributes, BerCoder* c);
