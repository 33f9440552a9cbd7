/*
 * Hands out fixed-size records from free lists, and keeps FIFO queues of nodes numbered by a
 * wrapping sequence. A pool is set up by PoolInit, then filled, and only then allocated from; what
 * callers hold is the part behind each entry's header, and PoolHeader steps back to the header
 * when the entry returns. Buffer handles borrow such a part until they are detached. Queues link
 * nodes that the caller supplies, and consult their node pool only to work out the room left. Pool
 * lists and queues are each changed under their own mutex.
 */
#include "src/mms/Pools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void DefaultInit(BufferPool*) {}

const PoolOps kDefaultOps = {
    DefaultInit, PoolAllocate, PoolAvailable, PoolFree, PoolAddRef, PoolRelease, 0, 0};

} // namespace

PoolEntryHeader* PoolHeader(void* user)
{
    return reinterpret_cast<PoolEntryHeader*>(static_cast<uint8_t*>(user) - sizeof(PoolEntryHeader));
}

// Forgets entries added earlier, so PoolAdd or PoolFill must follow. The operations are copied, so
// tmpl need not outlive the call.
void PoolInit(BufferPool* pool, const PoolOps* tmpl)
{
    std::lock_guard<std::recursive_mutex> g(pool->mutex);
    pool->freeHead = nullptr;
    pool->freeCount = 0;
    for (int& n : pool->inUse)
        n = 0;
    pool->total = 0;
    pool->ops = tmpl ? *tmpl : kDefaultOps;
}

void PoolAdd(PoolEntryHeader* entry, BufferPool* pool)
{
    std::lock_guard<std::recursive_mutex> g(pool->mutex);
    entry->kind = 0;
    entry->refs = 0;
    entry->number = uint32_t(pool->total);
    entry->next = pool->freeHead;
    pool->freeHead = entry;
    ++pool->freeCount;
    ++pool->total;
}

void PoolFill(BufferPool* pool, void* entries, uint32_t count, uint32_t entrySize)
{
    uint8_t* p = static_cast<uint8_t*>(entries);
    // Runs backwards because PoolAdd pushes at the head: the first array entry ends up first to be
    // allocated. Numbers therefore run against the array: of 3 entries, index 2 gets number 0 and
    // index 0 gets number 2.
    for (uint32_t i = count; i-- > 0;)
        PoolAdd(reinterpret_cast<PoolEntryHeader*>(p + size_t(i) * entrySize), pool);
}

void* PoolAllocate(BufferPool* pool, int kind)
{
    std::lock_guard<std::recursive_mutex> g(pool->mutex);
    PoolEntryHeader* e = pool->freeHead;
    if (!e)
        return nullptr;
    pool->freeHead = e->next;
    e->next = nullptr;
    --pool->freeCount;
    ++pool->inUse[kind & 3];
    e->kind = uint8_t(kind & 3);
    e->refs = 0;
    return reinterpret_cast<uint8_t*>(e) + sizeof(PoolEntryHeader);
}

// Only an estimate for the caller: PoolAllocate does not apply this rule and gives out the last
// entry to any kind. With one entry free and no send entry out, a receive caller is told 0.
int PoolAvailable(BufferPool* pool, int kind)
{
    std::lock_guard<std::recursive_mutex> g(pool->mutex);
    int n = pool->freeCount;
    if (n <= 0)
        return 0;
    switch (kind) {
    case 1: return pool->inUse[2] == 0 ? n - 1 : n;
    case 2: return (pool->inUse[3] == 0 && pool->inUse[1] == 0) ? n - 1 : n;
    case 3: return pool->inUse[2] != 0 ? 1 : n - 1;
    default: return 0;
    }
}

void PoolFree(BufferPool* pool, void* user)
{
    if (!user)
        return;
    PoolEntryHeader* e = PoolHeader(user);
    // A referenced entry stays out of the free list. PoolRelease only lowers the count, so
    // PoolFree has to be called again after the last release.
    if (e->refs != 0)
        return;
    std::lock_guard<std::recursive_mutex> g(pool->mutex);
    --pool->inUse[e->kind & 3];
    ++pool->freeCount;
    e->kind = 0;
    e->next = pool->freeHead;
    pool->freeHead = e;
}

void PoolAddRef(void* user)
{
    PoolEntryHeader* e = PoolHeader(user);
    if (e->refs < 255)
        ++e->refs;
}

void PoolRelease(void* user)
{
    PoolEntryHeader* e = PoolHeader(user);
    if (e->refs > 0)
        --e->refs;
}

bool BufferAttach(BufferHandle* h, BufferPool* pool, int kind)
{
    void* p = PoolAllocate(pool, kind);
    if (!p)
        return false;
    h->pool = pool;
    h->start = static_cast<uint8_t*>(p);
    h->cursor = h->start;
    // The size is fixed and not taken from the pool, so each entry needs at least this many octets
    // behind its header.
    h->size = TP_BUFFER_SIZE;
    h->offset = 0;
    h->count = 0;
    h->flag = 0;
    return true;
}

void BufferDetach(BufferHandle* h, BufferPool* pool)
{
    if (h->start)
        PoolFree(pool ? pool : h->pool, h->start);
    std::memset(h, 0, sizeof(*h));
}

void QueueInit(SeqQueue* q, BufferPool* nodePool, const SeqRing* ring, int32_t discipline)
{
    std::lock_guard<std::recursive_mutex> g(q->mutex);
    q->ring = *ring;
    q->ring.head = 0;
    q->ring.tail = 0;
    q->ring.count = 0;
    q->nodePool = nodePool;
    q->discipline = discipline;
    q->first = q->last = nullptr;
    q->nodeCount = 0;
}

int32_t QueuePut(SeqQueue* q, TsduNode* node)
{
    std::lock_guard<std::recursive_mutex> g(q->mutex);
    SeqRing& r = q->ring;
    if (r.count >= r.capacity)
        return -3;
    int32_t next = r.head + 1 >= r.modulus ? 0 : r.head + 1;
    // Keeps head from running into tail, even if capacity allows more: with modulus 8, tail 0 and
    // head 7, next wraps to 0 and the put is refused.
    if (next == r.tail && r.count > 0)
        return -3;
    node->seq = r.head;
    r.head = next;
    ++r.count;
    node->next = nullptr;
    if (q->last)
        q->last->next = node;
    else
        q->first = node;
    q->last = node;
    ++q->nodeCount;
    node->flag = 0;
    return node->seq;
}

TsduNode* QueueTake(SeqQueue* q, int32_t* outSequence)
{
    std::lock_guard<std::recursive_mutex> g(q->mutex);
    TsduNode* n = q->first;
    if (!n)
        return nullptr;
    q->first = n->next;
    if (!q->first)
        q->last = nullptr;
    n->next = nullptr;
    if (outSequence)
        *outSequence = n->seq;
    --q->nodeCount;
    --q->ring.count;
    q->ring.tail = n->seq + 1 >= q->ring.modulus ? 0 : n->seq + 1;
    return n;
}

TsduNode* QueuePeek(SeqQueue* q)
{
    std::lock_guard<std::recursive_mutex> g(q->mutex);
    return q->first;
}

int32_t QueueRoom(SeqQueue* q)
{
    std::lock_guard<std::recursive_mutex> g(q->mutex);
    int32_t room = q->ring.capacity - q->ring.count;
    // Takes the pool's mutex while holding the queue's, so code needing both must lock the queue
    // first.
    int32_t nodes = q->nodePool ? PoolAvailable(q->nodePool, 2) : room;
    return room < nodes ? room : nodes;
}

bool ParseDottedAddress(const char* text, uint8_t* record)
{
    if (!text)
        return false;
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        char* end;
        long v = std::strtol(p, &end, 10);
        if (end == p)
            return false;
        record[1 + i] = uint8_t(v);
        p = end;
        if (i < 3) {
            if (*p != '.')
                return false;
            ++p;
        }
    }
    record[0] = 4;
    return true;
}

int FormatDottedAddress(const uint8_t* record, char* text, int capacity)
{
    int len = record[0];
    // Four characters per octet cover three digits and a dot; the last octet has no dot, which
    // leaves room for the terminator: 16 for four octets.
    if (capacity < 4 * len)
        return -1;
    int n = 0;
    text[0] = 0;
    for (int i = 0; i < len; ++i)
        n += std::snprintf(text + n, size_t(capacity - n), i ? ".%u" : "%u", unsigned(record[1 + i]));
    return n;
}
