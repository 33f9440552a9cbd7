// The identifier header against the table of standard values.
#include "OrvCommon/PqdifIdentifiers.h"

#include "PqdifTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

// Checks the compiled-in PqdifIdentifierTable against the tab-separated file in the source tree
// and checks its maker GUIDs for clashes. The first test walks the file, finds the entry of each
// row by name and compares GUID or number, and its closing row count covers the opposite
// direction. The second test works on the compiled table alone, collecting the maker GUIDs as text
// before it looks for them among the standard ones.
TEST(PqdifIdentifiers, HeaderEqualsTheTable)
{
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/tools/pqdif-identifiers.tsv");
    ASSERT_TRUE(in.good());
    std::string line;
    size_t rows = 0, makers = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("name\t", 0) == 0)
            continue;
        std::vector<std::string> cols;
        size_t start = 0, tab;
        while ((tab = line.find('\t', start)) != std::string::npos) {
            cols.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        // No tab follows the last column, so it is added after the loop; "a\tb\tc" gives three
        // columns.
        cols.push_back(line.substr(start));
        ASSERT_GE(cols.size(), 3u) << line;
        const PqdifIdentifier_t* entry = nullptr;
        for (const PqdifIdentifier_t& e : PqdifIdentifierTable) {
            if (cols[0] == e.Name)
                entry = &e;
        }
        ASSERT_NE(entry, nullptr) << cols[0];
        ++rows;
        // The file's value column is not compared for a maker row; the entry must merely be
        // flagged and have a GUID.
        if (cols[2] == "maker") {
            ++makers;
            EXPECT_TRUE(entry->Maker) << cols[0];
            ASSERT_NE(entry->Guid, nullptr) << cols[0];
        } else if (cols[1].size() > 0 && cols[1][0] == '{') {
            EXPECT_FALSE(entry->Maker) << cols[0];
            ASSERT_NE(entry->Guid, nullptr) << cols[0];
            EXPECT_EQ(corvane::test::GuidText(*entry->Guid), cols[1]) << cols[0];
        } else {
            EXPECT_EQ(entry->Guid, nullptr) << cols[0];
            EXPECT_EQ(std::to_string(entry->Number), cols[1]) << cols[0];
        }
    }
    // The loop finds rows the header lacks; the equal count finds header entries the file lacks.
    EXPECT_EQ(rows, sizeof PqdifIdentifierTable / sizeof PqdifIdentifierTable[0]);
    EXPECT_EQ(makers, 42u);
}

TEST(PqdifIdentifiers, MakerGuidsAreDistinctFromEachOtherAndTheStandard)
{
    std::set<std::string> seen;
    for (const PqdifIdentifier_t& e : PqdifIdentifierTable) {
        if (e.Guid == nullptr || std::string(e.Name) == "record_signature")
            continue;
        if (e.Maker) {
            EXPECT_TRUE(seen.insert(corvane::test::GuidText(*e.Guid)).second) << e.Name;
        }
    }
    for (const PqdifIdentifier_t& e : PqdifIdentifierTable) {
        if (e.Guid != nullptr && !e.Maker) {
            EXPECT_EQ(seen.count(corvane::test::GuidText(*e.Guid)), 0u) << e.Name;
        }
    }
    EXPECT_STREQ(PqdifIdentifierName(tagNameDS), "tagNameDS");
    EXPECT_STREQ(PqdifIdentifierName(ID_QT_MAKER_EVENT), "ID_QT_MAKER_EVENT");
    // With false as second argument a maker identifier yields null, although the default call
    // names it.
    EXPECT_EQ(PqdifIdentifierName(ID_QT_MAKER_EVENT, false), nullptr);
    EXPECT_EQ(PqdifIdentifierName(GUID_NULL), nullptr);
}
