#include "src/pqdif/Tpqdiflist.h"

#include <cstdlib>

namespace Mirel::PQDIFAPI {

int PhysicalTypeSize(uint8_t physicalType)
{
    switch (physicalType) {
    case ID_PHYS_TYPE_BOOLEAN1:
    case ID_PHYS_TYPE_CHAR1:
    case ID_PHYS_TYPE_INTEGER1:
    case ID_PHYS_TYPE_UNS_INTEGER1: return 1;
    case ID_PHYS_TYPE_BOOLEAN2:
    case ID_PHYS_TYPE_CHAR2:
    case ID_PHYS_TYPE_INTEGER2:
    case ID_PHYS_TYPE_UNS_INTEGER2: return 2;
    case ID_PHYS_TYPE_BOOLEAN4:
    case ID_PHYS_TYPE_INTEGER4:
    case ID_PHYS_TYPE_UNS_INTEGER4:
    case ID_PHYS_TYPE_REAL4: return 4;
    case ID_PHYS_TYPE_REAL8:
    case ID_PHYS_TYPE_COMPLEX8: return 8;
    case ID_PHYS_TYPE_TIMESTAMPPQDIF: return 12;
    case ID_PHYS_TYPE_COMPLEX16:
    case ID_PHYS_TYPE_GUID: return 16;
    default: return 0;
    }
}

TPqdifNode::~TPqdifNode()
{
    if (!IsCollection())
        std::free(Payload);
}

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
