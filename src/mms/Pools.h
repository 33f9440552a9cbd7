// Fixed pools with reference counts and the sequenced queues of TSDU nodes.
//
// Every record of the transport path comes from a pool filled once; nothing
// on the data path allocates from the heap.  Each pool entry starts with a
// header (free link, kind, reference count, entry number) and the user part
// follows.  Kinds: 1 receive, 2 send, 3 other; the availability rule keeps
// one entry back for the other direction while that direction holds none.
#pragma once

#include <cstdint>
#include <mutex>

struct PoolEntryHeader {
    PoolEntryHeader* next;
    uint8_t kind;
    uint8_t refs;
    uint32_t number;
    uint32_t pad;
};
static_assert(sizeof(PoolEntryHeader) % 8 == 0, "user parts stay aligned");

struct BufferPool;

struct PoolOps {
    void (*init)(BufferPool*);
    void* (*allocate)(BufferPool*, int kind);
    int (*available)(BufferPool*, int kind);
    void (*free)(BufferPool*, void* user);
    void (*addRef)(void* user);
    void (*release)(void* user);
    uint32_t bufferSize;
    uint8_t flag;
};

struct BufferPool {
    PoolEntryHeader* freeHead = nullptr;
    int32_t freeCount = 0;
    int32_t inUse[4] = {0, 0, 0, 0}; // by kind & 3
    int32_t total = 0;
    PoolOps ops{};
    std::recursive_mutex mutex;
};

void PoolInit(BufferPool* pool, const PoolOps* tmpl);
void PoolAdd(PoolEntryHeader* entry, BufferPool* pool);
void* PoolAllocate(BufferPool* pool, int kind);
int PoolAvailable(BufferPool* pool, int kind);
void PoolFree(BufferPool* pool, void* user);
void PoolAddRef(void* user);
void PoolRelease(void* user);
PoolEntryHeader* PoolHeader(void* user);
// Fills a pool from a static array of count entries of entrySize octets
// (header included).
void PoolFill(BufferPool* pool, void* entries, uint32_t count, uint32_t entrySize);

// ---- buffers and nodes ----
constexpr uint32_t TP_BUFFER_SIZE = 1033;

struct BufferHandle {
    BufferPool* pool;
    uint8_t* start;
    uint8_t* cursor;
    uint32_t size;
    uint32_t offset; // first data octet
    uint32_t count;  // data octets
    uint8_t flag;
};

bool BufferAttach(BufferHandle* h, BufferPool* pool, int kind);
void BufferDetach(BufferHandle* h, BufferPool* pool);

struct TsduNode {
    TsduNode* next;
    int32_t seq;
    uint8_t flag;
    BufferHandle buf;
    uint8_t eot;
    uint8_t partlySent;
};

struct SeqRing {
    int32_t head;
    int32_t tail;
    int32_t modulus;
    int32_t capacity;
    int32_t count;
};

struct SeqQueue {
    SeqRing ring{};
    BufferPool* nodePool = nullptr;
    int32_t discipline = 0;
    TsduNode* first = nullptr;
    TsduNode* last = nullptr;
    int32_t nodeCount = 0;
    std::recursive_mutex mutex;
};

void QueueInit(SeqQueue* q, BufferPool* nodePool, const SeqRing* ring, int32_t discipline);
int32_t QueuePut(SeqQueue* q, TsduNode* node);
TsduNode* QueueTake(SeqQueue* q, int32_t* outSequence);
TsduNode* QueuePeek(SeqQueue* q);
int32_t QueueRoom(SeqQueue* q);

// ---- address records: a length octet and the address octets ----
bool ParseDottedAddress(const char* text, uint8_t* record);
int FormatDottedAddress(const uint8_t* record, char* text, int capacity);
