// Sub-recorder parameter files of both series: the block search, the
// headers, every item with its record bytes, and the refusals.
#include "tests/pq2pqdif/src/cpp/params/ParamSupport.h"

#include "pq2pqdif/src/cpp/ParasorvLib.h"
#include "quillset/OrvKite.h"

#include <cstring>

using namespace paramtest;

namespace {

// One ReadConfiguration call as the tests keep it. The low 16 bits of result are the item kind,
// bits 16 to 23 its code and bits 24 to 31 its flags; hex is the complete output buffer.
struct Item {
    DWORD result;
    std::string hex;
};

// Reads items until the end item (at most 2000).
std::vector<Item> ReadItems(TParamFileSubOrv& par)
{
    // The end item goes into the list too, so the size counts it. If the limit of 2000 stops the
    // loop instead, the last element is not an end item and the size checks of the callers show
    // it.
    std::vector<Item> items;
    BYTE out[TParamFileSubOrv::kItemSize];
    for (int i = 0; i < 2000; ++i) {
        const DWORD r = par.ReadConfiguration(out, nullptr);
        // The whole buffer is compared, not just the bytes an item kind uses. Nothing clears out
        // between calls, so bytes left over from an earlier item would show up as a difference
        // from the writer's record.
        items.push_back({r, Hex(out, sizeof out)});
        if ((r & 0xFFFF) == TParamFileSubOrv::kEnd)
            break;
    }
    return items;
}

// Header and items of a file against the writer's expectation; the header
// item of the expectation is the information record.
void ExpectFile(const TempDir& dir, const std::string& name, const jsonlite::Value& exp, int model)
{
    // The parser gets a raw pointer, so the file is declared first and is destroyed after it.
    auto file = OpenRead(dir.File(name));
    TParamFileSubOrv par(file.get(), model);
    // No file offset is -1, so a GetHeader that leaves the position unwritten fails the comparison
    // below.
    int position = -1;
    // With false GetHeader searches for the parameter block itself; with true it reads where the
    // file stands, as HeaderReadAtThePosition shows.
    const BYTE* info = par.GetHeader(false, &position);
    EXPECT_EQ(exp["info_hex"].Str(), Hex(info, TParamFileSubOrv::kInfoSize)) << name;
    EXPECT_EQ(exp["offsets"]["header"].Int(), position) << name;
    // The channel count is a 16-bit value, low byte first: bytes 2 and 1 give 2 + 256 = 258.
    EXPECT_EQ(exp["channels"].Int(), info[20] | (info[21] << 8)) << name;
    std::vector<Item> got = ReadItems(par);
    const auto& want = exp["items"];
    // The header item was taken by GetHeader.
    ASSERT_EQ(want.size() - 1, got.size()) << name;
    // The sizes were asserted to match, which keeps want[i + 1] in range. Item 0 read here belongs
    // to entry 1 of the expectation.
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& w = want[i + 1];
        // For example, a result of 0x02010005 is kind 5, code 1, flags 2.
        const DWORD r = got[i].result;
        EXPECT_EQ(w["kind"].Int(), static_cast<int>(r & 0xFFFF)) << name << " item " << i;
        EXPECT_EQ(w["code"].Int(), static_cast<int>((r >> 16) & 0xFF)) << name << " item " << i;
        EXPECT_EQ(w["flags"].Int(), static_cast<int>(r >> 24)) << name << " item " << i;
        EXPECT_EQ(w["hex"].Str(), got[i].hex) << name << " item " << i << " kind " << w["kind"].Int();
    }
}

// Gives the failure that stops a complete read, as Catch reports it. The exceptions argument
// decides who reports a short read: off, the parser does with its own number; on, the file's error
// 50103 comes through.
Failure ReadToEnd(const TempDir& dir, const std::string& name, int model, bool exceptions = false,
                  TParamFileSubOrv** keep = nullptr)
{
    auto file = OpenRead(dir.File(name), exceptions);
    TParamFileSubOrv par(file.get(), model);
    // Opening the file and building the parser stay outside Catch, so what it reports comes from
    // GetHeader or from the items.
    return Catch([&] {
        par.GetHeader(false, nullptr);
        ReadItems(par);
    });
    (void)keep;
}

// ---- Wren ------------------------------------------------------------------

TEST(WrenSubRecorder, EveryLayoutVariant)
{
    // Each description names just the fields that differ from the writer's defaults, and {} is the
    // default file. Code 8 appears together with ramctrl 253 because the reader refuses it under
    // ramctrl 1 or 254.
    struct Case {
        const char* desc;
    } cases[] = {
        {R"({})"},
        {R"({"version": "B"})"},
        {R"({"version": "B", "file_code": "S"})"},
        {R"({"version": "D", "kind": 40})"},
        {R"({"version": "E", "kind": 41, "file_code": "S"})"},
        {R"({"version": "C", "file_code": "S", "kind": 40, "before": []})"},
        {R"({"version": "D", "blocks": [{"ramctrl": 1, "muldex": 2, "inputs": [{"code": 0},
             {"code": 1, "polarity": 8}, {"code": 0}, {"code": 6, "polarity": 12}, {"code": 0},
             {"code": 1, "polarity": 18}]}]})"},
        {R"({"version": "C", "blocks": [{"ramctrl": 253, "muldex": 1, "inputs": [{"code": 0},
             {"code": 8, "polarity": 4}, {"code": 0}, {"code": 2}]}]})"},
        {R"({"version": "B", "blocks": [{"ramctrl": 5, "inputs": [{"code": 0}, {"code": 1, "w10": 0},
             {"code": 0}, {"code": 1, "unit": "Volt", "polarity": 2}, {"code": 4}]}]})"},
    };
    // A new folder per case keeps the files of one layout away from the next, and the trace puts
    // the description into the message, since ExpectFile knows only the file name.
    for (const Case& c : cases) {
        TempDir dir;
        auto exp = WriteFixture(dir, "wren", "PARAM_M.1", c.desc);
        SCOPED_TRACE(c.desc);
        ExpectFile(dir, "PARAM_M.1", exp, ORV_TYPE_WREN);
    }
}

// Kind 22 puts one more byte between the start of the block and the header; kinds 40 and 41 do
// not. Reading that byte wrongly would shift every field of the header by one.
TEST(WrenSubRecorder, KindCodeDecidesTheExtraByte)
{
    for (int kind : {22, 40, 41}) {
        TempDir dir;
        auto exp = WriteFixture(dir, "wren", "PARAM_M.0", R"({"kind": )" + std::to_string(kind) + "}");
        auto file = OpenRead(dir.File("PARAM_M.0"));
        TParamFileSubOrv par(file.get(), ORV_TYPE_WREN);
        int position = 0;
        const BYTE* info = par.GetHeader(false, &position);
        // If the block starts at 100, the header is expected at 101 for kind 22 and at 100 for
        // kinds 40 and 41.
        EXPECT_EQ(exp["offsets"]["block"].Int() + (kind == 22 ? 1 : 0), position) << kind;
        // The information record begins with the version letter, and the writer's default version
        // is C. A header read one byte off would show a different byte here.
        EXPECT_EQ('C', info[0]);
    }
}

TEST(WrenSubRecorder, VersionBHasNoAnalogGroups)
{
    TempDir dir;
    // The byte is set to 3 although version B has no groups: a reader that took it for a count
    // would report 3 and then hand out group items.
    auto exp = WriteFixture(dir, "wren", "PARAM_M.0", R"({"version": "B", "analog_groups_byte": 3})");
    auto file = OpenRead(dir.File("PARAM_M.0"));
    TParamFileSubOrv par(file.get(), ORV_TYPE_WREN);
    const BYTE* info = par.GetHeader(false, nullptr);
    // The count must be cleared in the information record as well, because a caller may read it
    // there before the first item.
    EXPECT_EQ(0, info[TParamFileSubOrv::kInfoAnalogGroups]);
    for (const Item& item : ReadItems(par))
        EXPECT_NE(TParamFileSubOrv::kAnalogGroup, static_cast<int>(item.result & 0xFFFF));
}

TEST(WrenSubRecorder, UnrecordedBlockAndItsInputHeaders)
{
    TempDir dir;
    auto exp = WriteFixture(dir, "wren", "PARAM_M.0");
    // The second block (ramctrl 254) is not recorded: none of its inputs
    // is among those the record download adds.
    auto file = OpenRead(dir.File("PARAM_M.0"));
    // The default file is enough here, since its second block is the unrecorded one.
    TParamFileSubOrv par(file.get(), ORV_TYPE_WREN);
    par.GetHeader(false, nullptr);
    int recorded = 0;
    int blocks = 0;
    for (const Item& item : ReadItems(par)) {
        const int kind = item.result & 0xFFFF;
        const int code = (item.result >> 16) & 0xFF;
        if (kind == TParamFileSubOrv::kBlockStart)
            ++blocks;
        // The block's own start item has already raised the counter, so it is held to the rule
        // too. Bit 25 of the result is the value 2 in the flags byte.
        if (blocks == 2) {
            EXPECT_EQ(0u, item.result & (1u << 25)) << std::hex << item.result;
        }
        // Codes 0 and 4 are left out of the count even if bit 25 is set; code 0 is the input
        // header, not an input.
        if (kind == TParamFileSubOrv::kInput && code != 0 && code != 4 && (item.result & (1u << 25)))
            ++recorded;
    }
    EXPECT_EQ(3, recorded);
    // The writer's own list must agree with the fixed 3, so a change of the default file is
    // noticed on both sides.
    EXPECT_EQ(exp["recorded"].size(), static_cast<size_t>(recorded));

    // An input header of that block that carries a channel number.
    WriteFixture(dir, "wren", "bad.0",
                 R"({"blocks": [{"ramctrl": 254, "inputs": [{"code": 0, "word": 0}, {"code": 2}]}]})");
    // Word 0 would do for the first header of a recorded block, but under ramctrl 254 it is
    // refused.
    Failure f = ReadToEnd(dir, "bad.0", ORV_TYPE_WREN);
    EXPECT_EQ(2, f.kind);
    EXPECT_EQ(60001, f.number);
    EXPECT_EQ(1, f.code);
    // In a recorded block the word must be the next channel number.
    WriteFixture(
        dir, "wren", "bad.1",
        R"({"blocks": [{"ramctrl": 1, "inputs": [{"code": 0, "word": 0}, {"code": 0, "word": 5}]}]})");
    // Here the first word, 0, is accepted and the 5 that follows is out of sequence. The number
    // 60000 tells this apart from the 60001 of an unrecorded block.
    f = ReadToEnd(dir, "bad.1", ORV_TYPE_WREN);
    EXPECT_EQ(60000, f.number);
}

// Code 8 is tied to ramctrl 253: the first half reads such a block and checks its flags, the
// second half puts the same inputs under other ramctrl values and expects 60005.
TEST(WrenSubRecorder, SpecialBlockAndItsStructures)
{
    TempDir dir;
    WriteFixture(dir, "wren", "PARAM_M.0",
                 R"({"blocks": [{"ramctrl": 253, "inputs": [{"code": 0}, {"code": 8}]}]})");
    auto file = OpenRead(dir.File("PARAM_M.0"));
    TParamFileSubOrv par(file.get(), ORV_TYPE_WREN);
    par.GetHeader(false, nullptr);
    bool sawCode8 = false;
    for (const Item& item : ReadItems(par)) {
        const int kind = item.result & 0xFFFF;
        if (kind == TParamFileSubOrv::kBlockStart || kind == TParamFileSubOrv::kInput) {
            // Flags 6 are 2 + 4, which is bits 25 and 26 of the result. The comparison is exact,
            // so bit 24 must be clear as well.
            EXPECT_EQ(6u, item.result >> 24);
        }
        if (kind == TParamFileSubOrv::kInput && ((item.result >> 16) & 0xFF) == 8)
            sawCode8 = true;
    }
    // The loop would also pass if the code 8 item were missing, so its presence is checked
    // separately.
    EXPECT_TRUE(sawCode8);
    // 1 is a recorded block and 254 an unrecorded one; neither may hold code 8. The file bad.0 is
    // written anew in both rounds.
    for (int ramctrl : {1, 254}) {
        WriteFixture(dir, "wren", "bad.0",
                     R"({"blocks": [{"ramctrl": )" + std::to_string(ramctrl) +
                         R"(, "inputs": [{"code": 0}, {"code": 8}]}]})");
        Failure f = ReadToEnd(dir, "bad.0", ORV_TYPE_WREN);
        EXPECT_EQ(2, f.kind) << ramctrl;
        EXPECT_EQ(60005, f.number) << ramctrl;
    }
}

// The raw code 129 is 128 + 1 and must be read as code 1. The first block also sets its end field
// to 255 while the second keeps the writer's default, and the items of both must come out.
TEST(WrenSubRecorder, CodeBitSevenIgnoredAndBlockEnds)
{
    TempDir dir;
    auto exp = WriteFixture(dir, "wren", "PARAM_M.0",
                            R"({"blocks": [{"ramctrl": 1, "end": 255, "inputs": [{"code": 0},
                                {"code": 1, "raw_code": 129}]}, {"ramctrl": 2, "inputs": [{"code": 0}, {"code": 2}]}]})");
    ExpectFile(dir, "PARAM_M.0", exp, ORV_TYPE_WREN);
    // ExpectFile read the file through a parser of its own, so the closer look needs a new one
    // that starts from the beginning.
    auto file = OpenRead(dir.File("PARAM_M.0"));
    TParamFileSubOrv par(file.get(), ORV_TYPE_WREN);
    par.GetHeader(false, nullptr);
    std::vector<Item> items = ReadItems(par);
    int analogs = 0;
    for (const Item& item : items) {
        if ((item.result & 0xFFFF) == TParamFileSubOrv::kInput && ((item.result >> 16) & 0xFF) == 1) {
            ++analogs;
            // The record carries the code without its top bit as well: 01 and not 81.
            EXPECT_EQ("01", item.hex.substr(0, 2));
        }
    }
    // The second block holds a code 2 input, so just the one input with the raw code 129 counts.
    EXPECT_EQ(1, analogs);
    // The end item repeats.
    BYTE out[TParamFileSubOrv::kItemSize];
    // ReadItems has already consumed the end item. Further calls must answer the same, without
    // reading on and without an error.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(TParamFileSubOrv::kEnd, static_cast<int>(par.ReadConfiguration(out, nullptr) & 0xFFFF));
}

TEST(WrenSubRecorder, HeaderReadAtThePosition)
{
    TempDir dir;
    auto exp = WriteFixture(dir, "wren", "PARAM_M.0");
    // The header offset comes from the writer, because it depends on what stands before the
    // parameter block.
    const int at = exp["offsets"]["header"].Int();
    {
        auto file = OpenRead(dir.File("PARAM_M.0"));
        // The seek has to come before GetHeader(true), which does no search and takes the header
        // from the current position.
        file->Seek(at, 0);
        TParamFileSubOrv par(file.get(), ORV_TYPE_WREN);
        int position = 0;
        // 48 is the length of the same record that ExpectFile compares with kInfoSize.
        EXPECT_EQ(exp["info_hex"].Str(), Hex(par.GetHeader(true, &position), 48));
        EXPECT_EQ(at, position);
    }
    // Without GetHeader the first item is the header, read where the file is.
    auto file = OpenRead(dir.File("PARAM_M.0"));
    file->Seek(at, 0);
    TParamFileSubOrv par(file.get(), ORV_TYPE_WREN);
    BYTE out[TParamFileSubOrv::kItemSize];
    BYTE raw[TParamFileSubOrv::kItemSize];
    // A result of 0 means kind, code and flags are all 0, which is the header item. The second
    // buffer is optional; other tests pass null for it.
    EXPECT_EQ(0u, par.ReadConfiguration(out, raw));
    EXPECT_EQ(exp["info_hex"].Str(), Hex(out, 48));
    // The two buffers differ: raw holds the header as it stands in the file and begins with Q,
    // while out holds the information record, which begins with the version letter.
    EXPECT_EQ('Q', raw[0]);
    std::vector<Item> rest = ReadItems(par);
    // ReadConfiguration has used up the header item, so the rest is one shorter than the
    // expectation, just as after GetHeader.
    EXPECT_EQ(exp["items"].size() - 1, rest.size());
}

// The cut option keeps that many bytes of the file and poke overwrites bytes, in hex, at an
// offset. With "before" empty the parameter block comes first, which fixes the offsets used here:
// its tag at 8, its length at 10, the extra byte at 12 and the version at 14.
TEST(WrenSubRecorder, Refusals)
{
    // Kind 1 with code 14 stands for a file that ends too soon, kind 2 for content that is
    // refused. The last two cases fail at the same byte with the same number, 60180: with a stated
    // length of 4000 the file runs out first, otherwise the block does, which gives code 23 and a
    // longer text.
    struct Case {
        const char* what;
        std::string desc;
        std::string options;
        int kind, number, code;
        const char* text;
    } cases[] = {
        {"prefix short", "{}", "--cut 6", 1, 60130, 14, ""},
        {"Lark kind code", R"({"kind": 23})", "", 2, 60132, 25, ""},
        {"no F block", R"({"after_end_tag": false})", "--poke 16=4500", 2, 60135, 24, ""},
        {"end tag first", "{}", "--poke 8=6f00", 2, 60135, 24, ""},
        {"length missing", R"({"before": []})", "--cut 10", 1, 60250, 14, ""},
        {"extra byte missing", R"({"before": []})", "--cut 12", 1, 60136, 14, ""},
        {"header short", R"({"before": []})", "--cut 40", 1, 60100, 14,
         "Read error (header of parameters file)"},
        {"file code", R"({"before": [], "file_code": "X"})", "", 2, 60101, 25,
         "Bad file code in header: 58H"},
        {"version not a letter", R"({"before": []})", "--poke 14=35", 2, 60102, 26,
         "Bad file version in header: 35H"},
        {"version F", R"({"before": [], "version": "F"})", "", 2, 60112, 26,
         "Param file version F not supported"},
        {"information B short", R"({"before": [], "version": "B"})", "--cut 70", 1, 60110, 14,
         "Read error (information structure of parameters file)"},
        {"information C short", R"({"before": []})", "--cut 70", 1, 60111, 14,
         "Read error (information structure of parameters file)"},
        {"additional bytes short", R"({"before": [], "file_code": "S"})", "--cut 62", 1, 60111, 14,
         "Read error (additional bytes in header of parameters file)"},
        {"page title short", R"({"before": []})", "--cut 200", 1, 60150, 14,
         "Read error (page title in parameters file)"},
        {"input code", R"({"blocks": [{"ramctrl": 1, "inputs": [{"code": 3}]}]})", "", 2, 60201, 23,
         "Bad input structure code in parameters file: 03H"},
        {"ramctrl missing",
         R"({"blocks": [], "end_byte": null, "after_end_tag": false, "block_length": 4000})", "", 1, 60180,
         14, "Read error (ramctrl code byte in parameters file)"},
        {"ramctrl beyond the block", R"({"blocks": [], "end_byte": null})", "", 2, 60180, 23,
         "Item beyond the end of the parameter block: Read error (ramctrl code byte in parameters file)"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFixture(dir, "wren", "PARAM_M.0", c.desc, c.options);
        // File exceptions are off so that a short read reaches the parser, which reports it with
        // its own number and text.
        auto file = OpenRead(dir.File("PARAM_M.0"), false);
        // The parser is built outside Catch because its last-error functions are asked after the
        // failure; ReadToEnd would have destroyed it by then.
        TParamFileSubOrv par(file.get(), ORV_TYPE_WREN);
        Failure f = Catch([&] {
            par.GetHeader(false, nullptr);
            ReadItems(par);
        });
        EXPECT_EQ(c.kind, f.kind) << c.what;
        EXPECT_EQ(c.number, f.number) << c.what;
        EXPECT_EQ(c.code, f.code) << c.what;
        // An empty text leaves the parser's stored error unchecked and tests just the thrown one.
        if (*c.text) {
            EXPECT_EQ(c.text, par.GetLastErrorText()) << c.what;
            EXPECT_EQ(c.number, par.GetLastErrorNumber()) << c.what;
            EXPECT_EQ(c.code, par.GetLastErrorCode()) << c.what;
        }
    }
}

TEST(WrenSubRecorder, ReadsStayInsideTheParameterBlock)
{
    TempDir dir;
    // The whole file, but the block's length ends inside the first input
    // block: the structure that crosses it is refused, not read from what
    // follows the block.
    auto exp = WriteFixture(dir, "wren", "whole.0");
    // This is the true length, from the start of the block to its end. If it were 1500, the three
    // rounds would claim 1499, 1440 and 1200.
    const int blockLength = exp["offsets"]["block_end"].Int() - exp["offsets"]["block"].Int();
    for (int shorter : {1, 60, 300}) {
        WriteFixture(dir, "wren", "PARAM_M.0",
                     R"({"block_length": )" + std::to_string(blockLength - shorter) + "}");
        // The bytes are there in the file, so the file itself has nothing to report. The refusal
        // must come from the parser's own limit and be the same in both modes.
        for (bool exceptions : {false, true}) {
            auto file = OpenRead(dir.File("PARAM_M.0"), exceptions);
            TParamFileSubOrv par(file.get(), ORV_TYPE_WREN);
            Failure f = Catch([&] {
                par.GetHeader(false, nullptr);
                ReadItems(par);
            });
            EXPECT_EQ(2, f.kind) << shorter;
            EXPECT_EQ(23, f.code) << shorter;
            // The number depends on which structure the shortened end cuts through, so only its
            // lower limit is fixed.
            EXPECT_GE(f.number, 60100) << shorter;
        }
    }
    // A block too short for the header.
    WriteFixture(dir, "wren", "PARAM_M.0", R"({"block_length": 20})");
    Failure f = ReadToEnd(dir, "PARAM_M.0", ORV_TYPE_WREN);
    EXPECT_EQ(2, f.kind);
    // A file cut within the header gives the same number, 60100, but kind 1: there the file ends,
    // here the block does.
    EXPECT_EQ(60100, f.number);
}

TEST(WrenSubRecorder, ShortReadWithFileExceptionsOn)
{
    TempDir dir;
    WriteFixture(dir, "wren", "PARAM_M.0", R"({"before": []})", "--cut 200");
    // The refusal table makes the same cut with exceptions off and gets 60150. With them on, the
    // file's own error comes first and the parser's number does not appear.
    Failure f = ReadToEnd(dir, "PARAM_M.0", ORV_TYPE_WREN, true);
    EXPECT_EQ(-2, f.kind);
    EXPECT_EQ(50103, f.number);
}

// ---- Lark ------------------------------------------------------------------

TEST(LarkSubRecorder, WholeFile)
{
    struct Case {
        const char* desc;
    } cases[] = {
        {"{}"},
        {R"({"kind": 45, "fs_selector": 253})"},
        {R"({"kind": 46, "fs_selector": 254, "version": "L"})"},
        {R"({"groups": [{"page": 1, "pos": 16, "name": "G1"}, {"page": 2, "pos": 32, "name": "G2"}], "report": 1})"},
        {R"({"titles": ["Station", "One", "Two", "Three", "Four"], "pages": 2})"},
    };
    // ExpectFile serves both series. The model passed with the file selects the layout and the
    // kind codes accepted: 23 is refused for Wren and 22 for Lark.
    for (const Case& c : cases) {
        TempDir dir;
        auto exp = WriteFixture(dir, "lark", "PARAM_M.0", c.desc);
        SCOPED_TRACE(c.desc);
        ExpectFile(dir, "PARAM_M.0", exp, ORV_TYPE_LARK);
    }
}

TEST(LarkSubRecorder, MissingTitlesAreEmpty)
{
    TempDir dir;
    // Three pages but one page title: the station title comes first in the list and is not a page,
    // so pages 2 and 3 are left without a text.
    auto exp = WriteFixture(dir, "lark", "PARAM_M.0", R"({"titles": ["Station", "First page"], "pages": 3})");
    ExpectFile(dir, "PARAM_M.0", exp, ORV_TYPE_LARK);
    auto file = OpenRead(dir.File("PARAM_M.0"));
    TParamFileSubOrv par(file.get(), ORV_TYPE_LARK);
    par.GetHeader(false, nullptr);
    BYTE out[TParamFileSubOrv::kItemSize];
    std::vector<std::string> titles;
    // Kind 1 is a page title. The station title is not among these items; they begin with the
    // first page and there is one per page, even where the file has no text for it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(1u, par.ReadConfiguration(out, nullptr) & 0xFFFF);
        titles.push_back(reinterpret_cast<char*>(out));
    }
    EXPECT_EQ((std::vector<std::string>{"First page", "", ""}), titles);
}

TEST(LarkSubRecorder, UnitTextsAndScales)
{
    TempDir dir;
    auto exp = WriteFixture(dir, "lark", "PARAM_M.0", R"({"analogs": [
        {"page": 1, "pos": 1, "capo": 0, "fs": 2047, "scale": 1000, "name": "U", "unit": "  230 V"},
        {"page": 1, "pos": 2, "capo": 0, "fs": 2047, "scale": 1000, "name": "P", "unit": "Volt"},
        {"page": 1, "pos": 3, "capo": 0, "fs": 0, "scale": 9, "name": "Z", "unit": "10 A"},
        {"page": 1, "pos": 4, "capo": 0, "fs": 100, "scale": 50, "name": "W", "unit": "1234567890123456"}]})");
    ExpectFile(dir, "PARAM_M.0", exp, ORV_TYPE_LARK);
    auto file = OpenRead(dir.File("PARAM_M.0"));
    TParamFileSubOrv par(file.get(), ORV_TYPE_LARK);
    par.GetHeader(false, nullptr);
    // The unit text is split into a leading number, which becomes the maximum, and the unit. "
    // 230 V" gives 230 and V; "Volt" has no number and becomes 100 %; the 16 digits leave no unit.
    // For Z, fs is 0, so the maximum of 10 is still read but there is no scale.
    struct Want {
        const char* unit;
        float max;
        bool scaled;
    } want[] = {
        {"V", 230.0f, true}, {"%", 100.0f, true}, {"A", 10.0f, false}, {"", 1234567890123456.0f, true}};
    BYTE out[TParamFileSubOrv::kItemSize];
    int analog = 0;
    // The limit of 20 calls ends the loop if fewer than four analog items come; the count after
    // the loop then fails.
    for (int i = 0; i < 20 && analog < 4; ++i) {
        const DWORD r = par.ReadConfiguration(out, nullptr);
        if ((r & 0xFFFF) != TParamFileSubOrv::kLarkAnalog)
            continue;
        // The counter is raised here, so the messages below number the analogs from 1.
        const Want& w = want[analog++];
        // The unit field has 6 bytes and need not end with a zero, so the length is bounded by
        // strnlen.
        EXPECT_EQ(std::string(w.unit), std::string(reinterpret_cast<char*>(out + 24),
                                                   strnlen(reinterpret_cast<char*>(out + 24), 6)));
        float gain, offset, maximum;
        // The values are copied out of the byte buffer, because reading a float through a cast
        // pointer would depend on the alignment of out.
        std::memcpy(&gain, out + 32, 4);
        std::memcpy(&offset, out + 36, 4);
        std::memcpy(&maximum, out + 44, 4);
        EXPECT_FLOAT_EQ(w.max, maximum) << analog;
        if (w.scaled) {
            EXPECT_NE(0.0f, gain) << analog;
            EXPECT_EQ(0u, (r >> 24) & 1) << analog;
        } else {
            // Without a scale both factors must be 0, and the fact is marked twice: in bit 24 of
            // the result and in bit 0 of byte 56 of the record.
            EXPECT_EQ(0.0f, gain);
            EXPECT_EQ(0.0f, offset);
            EXPECT_EQ(1u, (r >> 24) & 1);
            EXPECT_EQ(1, out[56] & 1);
        }
    }
    EXPECT_EQ(4, analog);
}

TEST(LarkSubRecorder, AccentedLettersSurviveTheCleanUp)
{
    TempDir dir;
    auto exp = WriteFixture(dir, "lark", "PARAM_M.0", R"({"analogs": [
        {"page": 1, "pos": 1, "capo": 0, "fs": 2047, "scale": 1000, "name": "\u00c4\u00e9 \u00fc", "unit": "5 \u00b5A"}]})");
    ExpectFile(dir, "PARAM_M.0", exp, ORV_TYPE_LARK);
    auto file = OpenRead(dir.File("PARAM_M.0"));
    TParamFileSubOrv par(file.get(), ORV_TYPE_LARK);
    par.GetHeader(false, nullptr);
    BYTE out[TParamFileSubOrv::kItemSize];
    DWORD r = 0;
    // The loop also stops at the end item; if no analog came, the comparisons below fail instead
    // of the loop running on.
    do {
        r = par.ReadConfiguration(out, nullptr);
    } while ((r & 0xFFFF) != TParamFileSubOrv::kLarkAnalog && (r & 0xFFFF) != TParamFileSubOrv::kEnd);
    // "Äé ü" and "µA" in the ANSI code page.
    EXPECT_EQ(std::string("\xC4\xE9 \xFC"), std::string(reinterpret_cast<char*>(out + 8)));
    // The literal is split because A is a hex digit: "\xB5A" would be read as a single escape.
    EXPECT_EQ(std::string("\xB5"
                          "A"),
              std::string(reinterpret_cast<char*>(out + 24)));
}

TEST(LarkSubRecorder, Refusals)
{
    TempDir dir;
    // This file is written for its offsets alone; the cases below write PARAM_M.0.
    auto exp = WriteFixture(dir, "lark", "whole");
    // Positions behind the header and the three title strings of the
    // default file: 3 analogs and 1 event-group entry, N = 4.
    const int arrays = exp["offsets"]["header"].Int() + 64 + 3 * 128;
    // With N = 4, arrays + 2 ends the file inside the pages, + 12 inside fsCapo, + 26 inside the
    // low scale bytes and + 48 inside the names. The last case ends the block, not the file, 2
    // bytes into the pages: again 60010, but kind 2 and code 23 instead of 1 and 14.
    struct Case {
        const char* what;
        std::string desc;
        std::string options;
        int kind, number, code;
        const char* text;
    } cases[] = {
        {"Wren kind code", R"({"kind": 22})", "", 2, 60131, 25, ""},
        {"header short", "{}", "--cut 60", 1, 60120, 14, "Read error (header of parameters file)"},
        {"file code", R"({"file_code": 132})", "", 2, 60121, 25, "Bad file code in header: 04H"},
        {"version", R"({"version": "K"})", "", 2, 60122, 26, "Bad file version in header: 4BH"},
        {"title short", "{}", "--cut 300", 1, 60220, 14, "Read error (string in parameters file orvLark)"},
        {"pages short", "{}", "--cut " + std::to_string(arrays + 2), 1, 60010, 14,
         "Read error (array of pages in parameters file orvLark)"},
        {"fsCapo short", "{}", "--cut " + std::to_string(arrays + 12), 1, 60013, 14,
         "Read error (array of fsCapo in parameters file orvLark)"},
        {"scale low short", "{}", "--cut " + std::to_string(arrays + 16 + 10), 1, 60017, 14,
         "Read error (array of scale (low bytes) in parameters file orvLark)"},
        {"names short", "{}", "--cut " + std::to_string(arrays + 16 + 12 + 20), 1, 60220, 14,
         "Read error (string in parameters file orvLark)"},
        {"too many event groups", R"({"report": 2})", "", 2, 60020, 23,
         "Bad number of event groups in parameters file orvLark"},
        {"arrays beyond the block",
         R"({"block_length": )" + std::to_string(arrays - exp["offsets"]["block"].Int() + 2) + "}", "", 2,
         60010, 23, ""},
    };
    for (const Case& c : cases) {
        WriteFixture(dir, "lark", "PARAM_M.0", c.desc, c.options);
        auto file = OpenRead(dir.File("PARAM_M.0"), false);
        TParamFileSubOrv par(file.get(), ORV_TYPE_LARK);
        Failure f = Catch([&] {
            par.GetHeader(false, nullptr);
            ReadItems(par);
        });
        EXPECT_EQ(c.kind, f.kind) << c.what;
        EXPECT_EQ(c.number, f.number) << c.what;
        EXPECT_EQ(c.code, f.code) << c.what;
        // The text for file code 132 says 04H: 132 is 128 + 4, and the top bit is dropped before
        // the check.
        if (*c.text) {
            EXPECT_EQ(c.text, par.GetLastErrorText()) << c.what;
        }
    }
}

TEST(SubRecorder, MissingOutputBufferIsAProgrammingError)
{
    TempDir dir;
    WriteFixture(dir, "wren", "PARAM_M.0");
    auto file = OpenRead(dir.File("PARAM_M.0"));
    TParamFileSubOrv par(file.get(), ORV_TYPE_WREN);
    // While the trap lives, a failed assertion arrives as an AssertionHit that carries the text of
    // the expression.
    AssertionTrap trap;
    try {
        // Null is allowed for the second buffer, as ReadItems shows, but not for the first.
        par.ReadConfiguration(nullptr, nullptr);
        ADD_FAILURE() << "no assertion";
    } catch (const AssertionHit& hit) {
        EXPECT_EQ("pDestBuf", hit.expression);
    }
}

} // namespace
