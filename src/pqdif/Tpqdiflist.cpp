/*
 * Keeps the elements of one collection in a doubly linked list, frees them together with the list,
 * and shifts payload links to their place behind the headers.
 */
#include "src/pqdif/Tpqdiflist.h"

#include <cstdlib>

namespace Mirel::PQDIFAPI {

TPqdifNode::~TPqdifNode()
{
    if (!IsCollection())
        std::free(Payload);
}

// The head is a dummy node without payload, so Append needs no case for an empty list.
TPqdifList::TPqdifList(const GUID& tag) : Tag(tag), m_Head(new TPqdifNode), m_Tail(m_Head) {}

TPqdifList::~TPqdifList()
{
    TPqdifNode* node = m_Head;
    while (node != nullptr) {
        TPqdifNode* next = node->Next;
        delete node;
        node = next;
    }
}

void TPqdifList::Append(TPqdifNode* node)
{
    node->Prev = m_Tail;
    node->Next = nullptr;
    m_Tail->Next = node;
    m_Tail = node;
    ++Count;
    Size += 28 + node->PayloadSize;
}

void TPqdifList::ResolveLinks()
{
    for (TPqdifNode* node = First(); node != nullptr; node = node->Next) {
        if (TPqdifList* child = node->Child())
            child->ResolveLinks();
        if (!node->Header.Embedded)
            node->Header.Link += 4 + 28 * Count;
    }
}

int32_t AlignTo4(int32_t count)
{
    return (count + 3) & ~3;
}

} // namespace Mirel::PQDIFAPI
