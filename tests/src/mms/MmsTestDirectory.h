// The object directory the responder tests install: one logical device LD0
// with LLN0 (Mod, a data set, a buffered report control block, a log with
// its journal) and logical nodes, plain variables for the access engine
// (a structure, an array, a read-only leaf), and the responder as a peer
// sees it behind an accepted association.
#pragma once

#include "src/mms/MmsClient.h"
#include "src/mms/MmsDataSets.h"
#include "src/mms/MmsDirectory.h"
#include "src/mms/MmsJournal.h"
#include "src/mms/MmsPdu.h"

#include "MmsTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mmstest {

// Functional-constraint codes of this directory.
constexpr uint8_t FC_ST = 1, FC_MX = 2, FC_CF = 3;

// Services: status, name list, identify, read, write, attributes, the list
// services, domain attributes and the journal services.
const uint8_t kServerServices[11] = {0xEE, 0x1C, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x78, 0x00, 0x00};

// The field offsets 0, 4 and 8 are repeated by hand in comps[0] to comps[2], so moving or resizing
// a field means changing those numbers too.
struct LnData {
    int32_t modStVal;
    float anInMag;
    int16_t cntStVal;
};

// Compares raw octets, so it serves any four-octet value: the float descriptor uses it too, where
// 0.0f to -0.0f counts as a change. Without a change it returns 0 and leaves previous and reason
// as they were.
inline int ChangedInt32(void* data, uint32_t, void* previous, void*, void*, uint8_t* reason)
{
    if (std::memcmp(data, previous, 4) == 0)
        return 0;
    // The next call must compare with this value; without the copy it would report the same change
    // again.
    std::memcpy(previous, data, 4);
    *reason |= TRG_DATA_CHANGE;
    return 1;
}

// Works as ChangedInt32 does, but on two octets, because an int16_t value ends there and a wider
// compare would take in the memory behind it.
inline int ChangedInt16(void* data, uint32_t, void* previous, void*, void*, uint8_t* reason)
{
    if (std::memcmp(data, previous, 2) == 0)
        return 0;
    std::memcpy(previous, data, 2);
    *reason |= TRG_DATA_CHANGE;
    return 1;
}

constexpr int kBigMembers = 30;

// Owns the values and the tables built over them. The tables hold raw pointers into this object
// and into its vectors, so no vector may grow once the constructor is done. The mutex and the
// unique_ptr already rule out copying.
struct TestDirectory {
    // Values.
    LnData ln{};
    // Separate from ln.modStVal: LLN0 is bound to this 1 while the GGIO1 variables are bound to
    // ln, which holds 3, so a mixed-up binding shows in the value.
    int32_t modStVal = 1;
    float magF = 1.0f;
    int16_t cntStVal = -2;
    int32_t arr[4] = {10, 20, 30, 40};
    int32_t recA = 7;
    float recB = 2.5f;
    int32_t readOnly = 5;
    // Room for eight characters and the terminator, in step with the size -8 of the Text leaf.
    char text[9] = "abc";
    uint8_t bits[2] = {0xA0, 0x00};
    int32_t big[kBigMembers] = {};
    // A NamedVariable keeps only the pointer to its name, so the generated names need storage that
    // lives as long as vars.
    char bigNames[kBigMembers][24] = {};
    ControlBlock brcb{};
    ControlBlock lcb{};
    SettingGroupControl sgcb{};
    DatasetRuntime runtimes[4]{};
    uint8_t journalBuffer[4000];
    uint8_t logBuffer[4000];
    Journal journals[2]{};
    NamedVariable lists[4];
    uint32_t listIndex[4] = {0, 1, 2, 3};
    MmsVarRef ds1Members[3];
    std::recursive_mutex mutex;
    // Tables.
    std::vector<NamedVariable> vmdVars;
    std::vector<NamedVariable> vars;
    // Their data() pointers become the member lists of structured variables, so each vector is
    // filled completely before its address is taken.
    std::vector<MmsVarRef> brcbRefs, lcbRefs, sgRefs, recRefs;
    MmsArrayDesc arrDesc{};
    LeafDescriptor lnDescriptors[4]{};
    // Plain leaves pick an entry by the type argument of Leaf: 0 for int32, 1 for float, 2 for
    // int16. The default -1 selects none.
    LeafDescriptor descriptors[3]{};
    LnComponent comps[6]{};
    LnType types[1]{};
    MmsDomain domains[2]{};
    std::unique_ptr<MmsServerRequest> scratch{new MmsServerRequest};

    // The size lands in countKind, whose meaning depends on the entry: a value size for a leaf, a
    // member count for a structure, the array flag with the element count, or a constraint code. A
    // negative size keeps its bit pattern, so -8 becomes 0xFFFFFFF8.
    static NamedVariable Leaf(const char* name, MmsReadFn r, MmsWriteFn w, MmsDescribeFn d, void* data,
                              int32_t size, int32_t type = -1)
    {
        NamedVariable v{};
        v.name = name;
        v.countKind = uint32_t(size);
        v.read = r;
        v.write = w;
        v.describe = d;
        v.readData = v.writeData = v.describeData = data;
        const char* last = std::strrchr(name, '$');
        // Start of the last name part: in GGIO2$MX$AnIn$mag$f the last '$' is at 17, which gives
        // 18 for "f". A name without '$', such as Rec, gives 0.
        v.nameOffset = last ? uint32_t(last - name + 1) : 0;
        v.typeIndex = type;
        return v;
    }

    // Exact match by linear search, -1 when absent. The callers below use the result as an index
    // at once, so a name must be in vars before it is looked up.
    int IndexOf(const char* name) const
    {
        for (size_t i = 0; i < vars.size(); ++i)
            if (std::strcmp(vars[i].name, name) == 0)
                return int(i);
        return -1;
    }

    // The order matters: first each name gets its final index in the sorted vars, then the entries
    // are filled in by name, and last the domains take the addresses of the finished tables.
    TestDirectory()
    {
        ln = LnData{3, 1.0f, -2};
        // Logical-node type: Mod{stVal} (ST), AnIn{mag{f}} (MX), Cnt{stVal} (ST).
        auto leafDesc = [](MmsReadFn r, MmsWriteFn w, MmsDescribeFn d) {
            LeafDescriptor x{};
            x.read = r;
            x.write = w;
            x.describe = d;
            x.binding = 0; // every pointer at the component's data
            return x;
        };
        // Leaf components select a descriptor by a negative number, -1 to -3 for slots 1 to 3.
        // Slot 0 stays empty because 0 cannot carry a sign.
        lnDescriptors[1] = leafDesc(ReadInteger32, WriteInteger32, DescribeInteger32);
        lnDescriptors[2] = leafDesc(ReadFloat, WriteFloat, DescribeFloat);
        lnDescriptors[3] = leafDesc(ReadInteger, WriteInteger, DescribeInteger);
        // components: 0 Mod, 1 AnIn, 2 Cnt (LN level); 3 Mod.stVal, 4 AnIn.mag.f, 5 Cnt.stVal
        comps[0] = LnComponent{"Mod", 0, 3, 0, 0, 1, FC_ST, 3, 0, 2, {0, 0}};
        // The 4 before the zero is the index of the child comps[4], and the second 4 is the offset
        // of anInMag in LnData.
        comps[1] = LnComponent{"AnIn", 0, 4, 0, 4, 1, FC_MX, 4, 0, 1, {0, 0}};
        comps[2] = LnComponent{"Cnt", 0, 5, 0, 8, 1, FC_ST, 3, 0, 0, {0, 0}};
        // name order: AnIn(1), Cnt(2), Mod(0) -> sort positions of positions 0,1,2
        comps[0].sortPosition = 1;
        // Slot i holds the index of the component that comes i-th by name, not the rank of
        // component i: slot 0 holds 1 because AnIn sorts first, slot 2 holds 0 because Mod sorts
        // last.
        comps[1].sortPosition = 2;
        comps[2].sortPosition = 0;
        comps[3] = LnComponent{"stVal", 0, -1, 4, 0, 0, FC_ST, 5, 0, 0, {0, 0}};
        // One component stands for both levels mag and f, so the name contains the separator.
        comps[4] = LnComponent{"mag$f", 0, -2, 4, 0, 0, FC_MX, 5, 0, 0, {0, 0}};
        comps[5] = LnComponent{"stVal", 0, -3, 2, 0, 0, FC_ST, 5, 0, 0, {0, 0}};
        // The 3 counts the top-level components only; comps[3] to comps[5] are reached through
        // their parents.
        types[0] = LnType{0, 0, 3, {0, 0}, 0};
        // Leaf descriptors of plain leaves (change detectors for data sets).
        descriptors[0] = leafDesc(ReadInteger32, WriteInteger32, DescribeInteger32);
        descriptors[0].detector = ChangedInt32;
        descriptors[0].valueSize = 4;
        descriptors[1] = leafDesc(ReadFloat, WriteFloat, DescribeFloat);
        descriptors[1].detector = ChangedInt32;
        // Must equal the number of octets the detector compares and copies, here 4 for
        // ChangedInt32.
        descriptors[1].valueSize = 4;
        descriptors[2] = leafDesc(ReadInteger, WriteInteger, DescribeInteger);
        descriptors[2].detector = ChangedInt16;
        descriptors[2].valueSize = 2;

        // Variables of LD0 in name order.
        std::vector<const char*> names = {
            "Arr",
            "Arr$el",
            "GGIO1$MX!",
            "GGIO1$ST!",
            "GGIO2$MX$AnIn$mag$f",
            "GGIO2$ST$Cnt$stVal",
            "LLN0$BR$brcb01",
            "LLN0$BR$brcb01$BufTm",
            "LLN0$BR$brcb01$ConfRev",
            "LLN0$BR$brcb01$DatSet",
            "LLN0$BR$brcb01$EntryID",
            "LLN0$BR$brcb01$GI",
            "LLN0$BR$brcb01$IntgPd",
            "LLN0$BR$brcb01$OptFlds",
            "LLN0$BR$brcb01$PurgeBuf",
            "LLN0$BR$brcb01$Resv",
            "LLN0$BR$brcb01$RptEna",
            "LLN0$BR$brcb01$RptID",
            "LLN0$BR$brcb01$SqNum",
            "LLN0$BR$brcb01$TimeofEntry",
            "LLN0$BR$brcb01$TrgOps",
            "LLN0$LG$log01",
            "LLN0$LG$log01$DatSet",
            "LLN0$LG$log01$LogEna",
            "LLN0$LG$log01$LogRef",
            "LLN0$LG$log01$NewEnt",
            "LLN0$LG$log01$OldEnt",
            "LLN0$SP$SGCB",
            "LLN0$SP$SGCB$ActSG",
            "LLN0$SP$SGCB$EditSG",
            "LLN0$SP$SGCB$NumOfSG",
            "LLN0$ST$Mod$stVal",
            "ReadOnly",
            "Rec",
            "Rec$a",
            "Rec$b",
            "Text",
        };
        // Two digits keep byte order and number order the same: v02 sorts before v10, whereas v2
        // would sort after it.
        for (int i = 0; i < kBigMembers; ++i) {
            std::snprintf(bigNames[i], sizeof(bigNames[i]), "Big$v%02d", i);
            names.push_back(bigNames[i]);
        }
        // Without the comparison function the pointers would be ordered by address. In byte order
        // the 30 Big names move from the end to indexes 2 to 31, right after Arr$el, and GGIO1$MX!
        // lands at 32.
        std::sort(names.begin(), names.end(),
                  [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
        // Empty entries reserve the index of every name first, so the references made below stay
        // right in whatever order the entries are filled.
        for (const char* n : names) {
            NamedVariable v = Leaf(n, nullptr, nullptr, nullptr, nullptr, 0);
            vars.push_back(v);
        }
        // Replaces the whole entry including its name, so the new value must carry the same name
        // or the sorted order breaks. Later changes to single fields must come after this call.
        auto set = [&](const char* n, const NamedVariable& v) { vars[size_t(IndexOf(n))] = v; };
        // Position of LD0 in domains; every MmsVarRef made here carries it.
        uint16_t ld = 1;
        // Array of 4 int32.
        arrDesc = MmsArrayDesc{MmsVarRef{ld, uint16_t(IndexOf("Arr$el"))}, nullptr, 4};
        // The data pointer leads to the array descriptor, not to values. The descriptor names
        // Arr$el as the element, and that entry is bound to arr.
        NamedVariable arrv = Leaf("Arr", nullptr, nullptr, nullptr, &arrDesc, int32_t(MMS_KIND_ARRAY | 4));
        set("Arr", arrv);
        set("Arr$el", Leaf("Arr$el", ReadInteger32, WriteInteger32, DescribeInteger32, arr, 4));
        NamedVariable lnMx =
            Leaf("GGIO1$MX!", ReadLnVariable, WriteLnVariable, DescribeLnVariable, nullptr, FC_MX, 0);
        // The first field has the address of ln itself, the base from which the component offsets
        // 0, 4 and 8 count.
        lnMx.dataBlock = &ln.modStVal;
        lnMx.nameList = ListLnVariableNames;
        // The copy shares data block and handlers; only the name and the constraint code differ.
        // nameOffset stays 6, which fits both names.
        NamedVariable lnSt = lnMx;
        lnSt.name = "GGIO1$ST!";
        lnSt.countKind = FC_ST;
        set("GGIO1$MX!", lnMx);
        set("GGIO1$ST!", lnSt);
        set("GGIO2$MX$AnIn$mag$f",
            Leaf("GGIO2$MX$AnIn$mag$f", ReadFloat, WriteFloat, DescribeFloat, &magF, 4, 1));
        set("GGIO2$ST$Cnt$stVal",
            Leaf("GGIO2$ST$Cnt$stVal", ReadInteger, WriteInteger, DescribeInteger, &cntStVal, 2, 2));
        set("LLN0$ST$Mod$stVal",
            Leaf("LLN0$ST$Mod$stVal", ReadInteger32, WriteInteger32, DescribeInteger32, &modStVal, 4, 0));
        set("ReadOnly", Leaf("ReadOnly", ReadInteger32, WriteInteger32, DescribeInteger32, &readOnly, 4));
        set("Rec$a", Leaf("Rec$a", ReadInteger32, WriteInteger32, DescribeInteger32, &recA, 4));
        set("Rec$b", Leaf("Rec$b", ReadFloat, WriteFloat, DescribeFloat, &recB, 4));
        // Filled before recRefs.data() is taken for Rec, whose countKind 2 is the length of this
        // list.
        recRefs = {MmsVarRef{ld, uint16_t(IndexOf("Rec$a"))}, MmsVarRef{ld, uint16_t(IndexOf("Rec$b"))}};
        set("Rec", Leaf("Rec", nullptr, nullptr, nullptr, recRefs.data(), 2));
        set("Text", Leaf("Text", ReadVisibleString, WriteVisibleString, DescribeVisibleString, text, -8));
        for (int i = 0; i < kBigMembers; ++i) {
            // Each member holds its own number, so an answer with members swapped or missing is
            // easy to spot.
            big[i] = i;
            set(bigNames[i],
                Leaf(bigNames[i], ReadInteger32, WriteInteger32, DescribeInteger32, &big[i], 4, 0));
        }
        // The buffered report control block and its attributes.
        std::strcpy(brcb.name, "LLN0$BR$brcb01");
        struct Attr {
            const char* n;
            MmsReadFn r;
            MmsWriteFn w;
            MmsDescribeFn d;
            int32_t size;
        };
        // Binds each attribute to the same block and appends its reference in table order. The
        // structure entry is set only afterwards, since push_back may move the list.
        auto attach = [&](const Attr* a, size_t count, void* block, std::vector<MmsVarRef>* refs) {
            for (size_t i = 0; i < count; ++i) {
                set(a[i].n, Leaf(a[i].n, a[i].r, a[i].w, a[i].d, block, a[i].size));
                refs->push_back(MmsVarRef{ld, uint16_t(IndexOf(a[i].n))});
            }
        };
        // The rows follow the name order of vars, so the members of the structure come in the same
        // order as a name list.
        const Attr brcbAttrs[] = {
            {"LLN0$BR$brcb01$BufTm", ReadCbBufferTime, WriteCbBufferTime, DescribeUnsigned32, 4},
            {"LLN0$BR$brcb01$ConfRev", ReadCbConfRevision, WriteCbConfRevision, DescribeUnsigned32, 4},
            {"LLN0$BR$brcb01$DatSet", ReadCbDataSet, WriteCbDataSet, DescribeObjectReference, 0},
            {"LLN0$BR$brcb01$EntryID", ReadCbEntryId, WriteCbEntryId, DescribeOctetString, 4},
            {"LLN0$BR$brcb01$GI", ReadCbGeneralInterrogation, WriteCbGeneralInterrogation, DescribeBoolean,
             1},
            {"LLN0$BR$brcb01$IntgPd", ReadCbIntegrityPeriod, WriteCbIntegrityPeriod, DescribeUnsigned32, 4},
            {"LLN0$BR$brcb01$OptFlds", ReadCbOptions, WriteCbOptions, DescribeBitString, 10},
            {"LLN0$BR$brcb01$PurgeBuf", ReadCbPurgeBuffer, WriteCbPurgeBuffer, DescribeBoolean, 1},
            {"LLN0$BR$brcb01$Resv", ReadCbReservation, WriteCbReservation, DescribeBoolean, 1},
            {"LLN0$BR$brcb01$RptEna", ReadCbEnableBuffered, WriteCbEnableBuffered, DescribeBoolean, 1},
            {"LLN0$BR$brcb01$RptID", ReadCbReportId, WriteCbReportId, DescribeVisibleString, -65},
            {"LLN0$BR$brcb01$SqNum", ReadCbSequence, WriteCbSequence, DescribeUnsigned, 1},
            {"LLN0$BR$brcb01$TimeofEntry", ReadCbTimeOfEntry, WriteCbTimeOfEntry, DescribeBinaryTime, 6},
            {"LLN0$BR$brcb01$TrgOps", ReadCbTriggerOptions, WriteCbTriggerOptions, DescribeBitString, 6},
        };
        attach(brcbAttrs, sizeof(brcbAttrs) / sizeof(brcbAttrs[0]), &brcb, &brcbRefs);
        set("LLN0$BR$brcb01",
            Leaf("LLN0$BR$brcb01", nullptr, nullptr, nullptr, brcbRefs.data(), int32_t(brcbRefs.size())));
        std::strcpy(lcb.name, "LLN0$LG$log01");
        const Attr lcbAttrs[] = {
            {"LLN0$LG$log01$DatSet", ReadCbLogDataSet, WriteCbLogDataSet, DescribeObjectReference, 0},
            {"LLN0$LG$log01$LogEna", ReadCbLogEnable, WriteCbLogEnable, DescribeBoolean, 1},
            {"LLN0$LG$log01$LogRef", ReadCbLogReference, WriteCbLogReference, DescribeVisibleString, -65},
            {"LLN0$LG$log01$NewEnt", ReadCbNewestEntry, WriteCbNewestEntry, DescribeOctetString, 4},
            {"LLN0$LG$log01$OldEnt", ReadCbOldestEntry, WriteCbOldestEntry, DescribeOctetString, 4},
        };
        attach(lcbAttrs, sizeof(lcbAttrs) / sizeof(lcbAttrs[0]), &lcb, &lcbRefs);
        set("LLN0$LG$log01",
            Leaf("LLN0$LG$log01", nullptr, nullptr, nullptr, lcbRefs.data(), int32_t(lcbRefs.size())));
        sgcb = SettingGroupControl{4, 1, 2, 0, {0, 0, 0}};
        const Attr sgAttrs[] = {
            {"LLN0$SP$SGCB$ActSG", ReadCbSgActive, WriteCbSgActive, DescribeUnsigned, 1},
            {"LLN0$SP$SGCB$EditSG", ReadCbSgEdited, WriteCbSgEdited, DescribeUnsigned, 1},
            {"LLN0$SP$SGCB$NumOfSG", ReadCbSgGroups, WriteCbSgGroups, DescribeUnsigned, 1},
        };
        attach(sgAttrs, sizeof(sgAttrs) / sizeof(sgAttrs[0]), &sgcb, &sgRefs);
        set("LLN0$SP$SGCB",
            Leaf("LLN0$SP$SGCB", nullptr, nullptr, nullptr, sgRefs.data(), int32_t(sgRefs.size())));
        // Has to follow the set call for ReadOnly, which installed WriteInteger32 and would
        // overwrite this. Reading and describing keep working.
        vars[size_t(IndexOf("ReadOnly"))].write = RefuseWrite;
        for (const char* n : {"GGIO1$MX!", "GGIO1$ST!"}) {
            NamedVariable& v = vars[size_t(IndexOf(n))];
            // The handlers get the entry itself as their data. This must be the element inside
            // vars, not the local lnMx or lnSt, and it must come after set, which would put the
            // null pointers back.
            v.readData = v.writeData = v.describeData = &v;
        }
        // The data set LLN0$DS1 (configured) and three dynamic slots.
        std::memset(lists, 0, sizeof(lists));
        // These three leaves were given types 1, 2 and 0, so each has a descriptor with a change
        // detector.
        ds1Members[0] = MmsVarRef{ld, uint16_t(IndexOf("GGIO2$MX$AnIn$mag$f"))};
        ds1Members[1] = MmsVarRef{ld, uint16_t(IndexOf("GGIO2$ST$Cnt$stVal"))};
        ds1Members[2] = MmsVarRef{ld, uint16_t(IndexOf("LLN0$ST$Mod$stVal"))};
        lists[0].name = "LLN0$DS1";
        lists[0].countKind = 3;
        // Points into this object and not to the heap, which is why the destructor leaves slot 0
        // alone.
        lists[0].readData = lists[0].writeData = lists[0].describeData = ds1Members;
        // Journals: "Log1" served to the peer; the log control block's "Log2".
        journals[0].name = "Log1";
        CreateJournal(&journals[0], journalBuffer, sizeof(journalBuffer));
        journals[1].name = "Log2";
        CreateJournal(&journals[1], logBuffer, sizeof(logBuffer));

        // Domain 0 (VMD) carries the whole directory's tables.
        vmdVars.push_back(Leaf("X", ReadInteger32, WriteInteger32, DescribeInteger32, &recA, 4));
        // Its single variable X is bound to recA, the same value as Rec$a in LD0, so a write to
        // one shows in the other.
        MmsDomain& vmd = domains[0];
        vmd.name = "";
        vmd.variables = vmdVars.data();
        vmd.variableCount = uint16_t(vmdVars.size());
        vmd.descriptors = descriptors;
        vmd.descriptorCount = 3;
        vmd.journals = journals;
        vmd.journalCount = 2;
        vmd.reportBlocks = &brcb;
        vmd.logBlocks = &lcb;
        vmd.lnTypes = types;
        vmd.lnComponents = comps;
        vmd.lnDescriptors = lnDescriptors;
        vmd.mutex = &mutex;
        MmsDomain& d = domains[1];
        d.name = "LD0";
        // Taken when all 67 entries are in place; a later push_back could move them and leave this
        // pointer, and those the GGIO1 entries hold to themselves, dangling.
        d.variables = vars.data();
        d.variableCount = uint16_t(vars.size());
        d.lists = lists;
        d.listCapacity = 4;
        d.listIndex = listIndex;
        // Splits the four slots: 0 is configured, 1 to 3 are free for sets defined by a peer. The
        // destructor relies on the same border.
        d.firstDynamicList = 1;
        d.runtimes = runtimes;
        d.userData = 42;
    }
    // Gives back what was attached at run time: the runtime blocks, where null is harmless to
    // free, and the member lists of dynamic sets still defined.
    ~TestDirectory()
    {
        for (auto& r : runtimes)
            std::free(r.block);
        // Starting at 0 would pass ds1Members to free. A null name marks an unused slot.
        for (uint32_t s = domains[1].firstDynamicList; s < 4; ++s)
            if (lists[s].name)
                std::free(lists[s].readData);
    }
    // The runtime of the configured data set (its report buffer, trigger entries).
    void BuildRuntimes(MmsConnection* mc) { BuildDatasetRuntime(mc, 1, 0, &runtimes[0]); }

    // Both domains go in together, so that index 1 in the references means LD0.
    void Install(MmsConnection* mc) { MmsInstallDirectory(mc, domains, 2, scratch.get()); }
};

// The responder behind an accepted association: requests go in as data of
// the MMS presentation context, answers come back without the upper layers.
class ServerFixture {
public:
    // Brings the connection to the associated state, so a test can call Request at once. The
    // directory is installed before the runtimes are built, because these are addressed by domain
    // and list index.
    ServerFixture()
    {
        ClockInit();
        m_table.localCbb[0] = 0xF1;
        std::memcpy(m_table.localServices, kServerServices, 11);
        m_table.defineList = DefineNamedList;
        m_table.deleteList = DeleteNamedLists;
        // TestDirectory releases dynamic lists with std::free, so an allocator put here must hand
        // out memory that free accepts.
        m_table.directoryAlloc = DefaultDirectoryAlloc;
        m_table.directoryFree = DefaultDirectoryFree;
        m_mc.reset(new MmsConnection);
        MmsConnectionReset(m_mc.get());
        m_mc->responder = &m_table;
        m_mc->authMode = 0;
        m_mc->localMaxPdu = 8192;
        m_dir.Install(m_mc.get());
        m_dir.BuildRuntimes(m_mc.get());
        // associate
        std::unique_ptr<MmsConnection> caller(new MmsConnection);
        MmsConnectionReset(caller.get());
        MmsInitiateParams ip = MmsDefaultInitiateParams(8192);
        MmsAssociationParams ap = MmsDefaultAssociationParams("op:secret");
        uint8_t buf[2048];
        BerCoder c;
        BerInitEncoder(&c, buf, sizeof(buf));
        EncodeInitiateRequest(caller.get(), &ip, &ap, &c);
        std::vector<uint8_t> in(BerEncodedData(&c), BerEncodedData(&c) + BerEncodedLength(&c));
        Raw(in);
    }
    // Feeds one TSDU to the responder and copies the answer, so the next call may reuse m_out. The
    // answer is located through the coder m_mc->out, not at the start of m_out. The length is
    // passed as 16 bits, so the input must stay below 65536 octets.
    std::vector<uint8_t> Raw(const std::vector<uint8_t>& in)
    {
        MmsDispatchIncoming(m_mc.get(), in.data(), uint16_t(in.size()), m_out, sizeof(m_out));
        return std::vector<uint8_t>(BerEncodedData(&m_mc->out),
                                    BerEncodedData(&m_mc->out) + BerEncodedLength(&m_mc->out));
    }
    // Wraps content in a one-octet tag and the shortest definite length: 5 gives 05, 200 gives 81
    // C8, 300 gives 82 01 2C. Two length octets reach up to 65535.
    static std::vector<uint8_t> TlvBytes(uint8_t tag, const std::vector<uint8_t>& content)
    {
        std::vector<uint8_t> v = {tag};
        size_t n = content.size();
        if (n >= 256) {
            v.insert(v.end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
        } else if (n >= 128) {
            v.insert(v.end(), {0x81, uint8_t(n)});
        } else {
            v.push_back(uint8_t(n));
        }
        v.insert(v.end(), content.begin(), content.end());
        return v;
    }
    // A confirmed request with invoke id 1 around the service (hex); the MMS
    // answer (hex) without the presentation and session layers.
    std::string Request(const std::string& service)
    {
        // Built from the inside out, since each length must be known before its wrapper. A
        // two-octet service grows to 7 octets in the confirmed request, 9 in A0, 14 in 30, 16 in
        // 61 and 20 with the session prefix.
        std::vector<uint8_t> pdu = Bytes("02 01 01");
        std::vector<uint8_t> s = Bytes(service);
        pdu.insert(pdu.end(), s.begin(), s.end());
        pdu = TlvBytes(0xA0, pdu);
        // Presentation context 3, an INTEGER of three octets; the stripping loop below skips the
        // same three.
        std::vector<uint8_t> pdv = Bytes("02 01 03");
        std::vector<uint8_t> inner = TlvBytes(0xA0, pdu);
        pdv.insert(pdv.end(), inner.begin(), inner.end());
        std::vector<uint8_t> ud = TlvBytes(0x61, TlvBytes(0x30, pdv));
        std::vector<uint8_t> in = Bytes("01 00 01 00");
        in.insert(in.end(), ud.begin(), ud.end());
        std::vector<uint8_t> out = Raw(in);
        // Kept whole, so a test can still look at the layers that are stripped from the result.
        m_lastTsdu = out;
        // Strip the session prefix, then 61 L 30 L 02 01 03 A0 L.
        size_t p = out.size() >= 4 && out[0] == 1 && out[1] == 0 ? 4 : 0;
        // One round per wrapper: 61, then 30 with the context id behind it, then A0. The bounds
        // checks end the loop early on a short answer.
        for (int k = 0; k < 3 && p < out.size(); ++k) {
            ++p; // tag
            if (p >= out.size())
                break;
            // In the long form the low seven bits count the length octets that follow: for 82 01
            // 2C, p moves on by two more.
            uint8_t l = out[p++];
            if (l & 0x80)
                p += l & 0x7F;
            if (k == 1)
                p += 3; // context id
        }
        // No answer, or nothing inside the wrappers, gives an empty text.
        if (p >= out.size())
            return "";
        return Hex(out.data() + p, out.size() - p);
    }
    // Declared before m_mc and thus destroyed after it, so the connection never outlives the
    // tables it was given.
    TestDirectory m_dir;
    MmsResponderTable m_table{};
    std::unique_ptr<MmsConnection> m_mc;
    uint8_t m_out[MMS_PDU_BUFFER + 1024];
    std::vector<uint8_t> m_lastTsdu;
};

} // namespace mmstest
