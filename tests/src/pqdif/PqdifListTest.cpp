// The in-memory collection list: sizes, alignment and link resolution.
#include "src/pqdif/Tpqdiflist.h"

#include "OrvCommon/PqdifIdentifiers.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Mirel::PQDIFAPI;

namespace {

// Builds a node whose data lies outside its header. The payload comes from calloc, and the tests
// hand the node to a list and never free it themselves.
TPqdifNode* Linked(int32_t link, int32_t payload)
{
    auto* n = new TPqdifNode;
    n->Header.ElementType = ID_ELEMENT_TYPE_SCALAR;
    n->Header.Link = link;
    n->Header.Size = payload;
    n->Payload = std::calloc(1, static_cast<size_t>(payload));
    n->PayloadSize = payload;
    return n;
}

TPqdifNode* Embedded(int32_t value)
{
    auto* n = new TPqdifNode;
    n->Header.ElementType = ID_ELEMENT_TYPE_SCALAR;
    n->Header.Embedded = 1;
    n->Header.Link = value;
    return n;
}

} // namespace

TEST(PqdifList, SizeGrowsByHeaderAndPayload)
{
    TPqdifList list(tagRecDataSource);
    EXPECT_EQ(list.Count, 0);
    // An empty list takes 4 bytes, and each node adds 28 plus its payload: 4 + 28 + 16 = 48, then
    // 48 + 28 = 76 for the embedded one.
    EXPECT_EQ(list.Size, 4);
    EXPECT_EQ(list.First(), nullptr);
    list.Append(Linked(0, 16));
    EXPECT_EQ(list.Size, 48);
    list.Append(Embedded(7));
    EXPECT_EQ(list.Size, 76);
    EXPECT_EQ(list.Count, 2);
    EXPECT_EQ(list.First()->Next->Prev, list.First());
}

TEST(PqdifList, AlignTo4)
{
    const int32_t cases[][2] = {{0, 0}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {12, 12}, {13, 16}};
    for (auto& c : cases)
        EXPECT_EQ(AlignTo4(c[0]), c[1]) << c[0];
}

TEST(PqdifList, ResolveLinksAddsHeaderAreaToLinkedElementsOnly)
{
    TPqdifList list(tagContainer);
    list.Append(Linked(0, 16));
    list.Append(Embedded(1234));
    list.Append(Linked(16, 8));
    list.ResolveLinks();
    TPqdifNode* n = list.First();
    // The header area of three nodes is 4 + 3 * 28 = 88 bytes, so links 0 and 16 become 88 and
    // 104. The embedded 1234 is a value, not an offset, and must stay.
    EXPECT_EQ(n->Header.Link, 88);
    EXPECT_EQ(n->Next->Header.Link, 1234);
    EXPECT_EQ(n->Next->Next->Header.Link, 104);
}

TEST(PqdifList, CollectionNodeDoesNotFreeItsChildList)
{
    TPqdifList child(tagChannelDefns);
    {
        TPqdifList parent(tagRecDataSource);
        auto* n = new TPqdifNode;
        n->Header.ElementType = ID_ELEMENT_TYPE_COLLECTION;
        // The child lives on the stack, so the parent must not delete it when the inner scope
        // ends.
        n->Payload = &child;
        parent.Append(n);
    }
    EXPECT_EQ(child.Count, 0); // still alive (ASan would report a double free)
}
