// One PQDIF collection while it is being built in memory: an ordered list of
// elements, each holding its 28-byte element header exactly as it will stand
// in the file, plus its payload.
//
// Usage:
//   TPqdifList list(tagRecDataSource);
//   TPqdifNode* node = new TPqdifNode;      // caller fills node->Header
//   list.Append(node);                      // list owns the node now
//   list.ResolveLinks();                    // links relative to the body start
// A record is a tree of lists: a collection element's Payload points at its
// child list, which the node does not own (the writer frees record trees).
#pragma once

#include "platform/pqdif/format/PqdifFormat.h"
#include "platform/win32/Guid.h"

#include <cstdint>

namespace Mirel::PQDIFAPI {

class TPqdifList;

struct TPqdifNode {
    TPqdifNode() = default;
    ~TPqdifNode();
    TPqdifNode(const TPqdifNode&) = delete;
    TPqdifNode& operator=(const TPqdifNode&) = delete;

    TPqdifElementHeader Header = {};
    // Padded payload (owned), or the child TPqdifList of a collection element.
    void* Payload = nullptr;
    int32_t PayloadSize = 0; // multiple of 4; 0 for embedded elements and collections
    TPqdifNode* Prev = nullptr;
    TPqdifNode* Next = nullptr;

    bool IsCollection() const { return Header.ElementType == ID_ELEMENT_TYPE_COLLECTION; }
    TPqdifList* Child() const { return IsCollection() ? static_cast<TPqdifList*>(Payload) : nullptr; }
};

class TPqdifList {
public:
    explicit TPqdifList(const GUID& tag);
    ~TPqdifList();
    TPqdifList(const TPqdifList&) = delete;
    TPqdifList& operator=(const TPqdifList&) = delete;

    // Links the node after the tail; the list owns it from now on.
    void Append(TPqdifNode* node);
    // Adds 4 + 28 x count to the link of every element that is not embedded,
    // recursing into child collections first.
    void ResolveLinks();

    TPqdifNode* First() const { return m_Head->Next; }

    GUID Tag;
    TPqdifList* Nested = nullptr; // the array collection the writer descends into
    int32_t NextChildNumber = 0;
    int32_t Number = 0;
    int32_t PayloadOffset = 0; // padded payload bytes of the linked elements so far
    int32_t Size = 4;          // 4 + 28 per element + padded payloads
    uint32_t Checksum = 0;
    uint8_t IsArray = 0;
    int32_t SubtreeSize = 4; // with everything nested below
    int32_t Count = 0;

private:
    TPqdifNode* m_Head;
    TPqdifNode* m_Tail;
};

// The count rounded up to the next multiple of 4.
int32_t AlignTo4(int32_t count);

} // namespace Mirel::PQDIFAPI
