// ReadXmlString against its peer, xmlReadMemory and a walk that fetches the
// same attributes and content, at about 150 B, 3 KB and 1 MB, and a message
// of 3.3 KB in 32 small elements.
//
// Goal: ReadXmlString <= 1.5x the peer's time for the 1 MB message, <= 1.3x
// for the small ones (150 B, 3 KB, and the 32 elements); each figure the
// median of interleaved rounds in processor time.
#include "bench/Main.h"
#include "bench/Rounds.h"
#include "com/xml/XmlDocument.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The Note element: Level is an attribute, m_sText the text between its tags. That text is the
// padding made by Message, so this string carries nearly the whole megabyte of the largest
// message.
struct TBenchNote {
    int m_iLevel = 0;
    std::string m_sText;
};

// The target both record readers fill. They create a fresh one per message, so its construction
// and destruction count in the times of both sides alike.
struct TBenchRecord {
    _GUID m_Guid{};
    int m_iCount = 0;
    std::string m_sTitle;
    TBenchNote m_Note;
};

// A message of many small elements: a recorder's channel list.
constexpr int kFields = 32;

struct TBenchField {
    int m_iId = 0;
    std::string m_sName;
    std::string m_sUnit;
    std::string m_sValue;
};

// The slots have a fixed number, and m_iId starts at 0: a last slot that still holds 0 after a
// read tells the readers that fewer than kFields channels arrived.
struct TBenchFields {
    _GUID m_Guid{};
    int m_iCount = 0;
    TBenchField m_Fields[kFields];
};

} // namespace

namespace com {
namespace xml {

// This specialisation stands before that of TBenchRecord, which creates an element of this type:
// C++ wants an explicit specialisation declared ahead of the first use that would instantiate it.
template <>
void TXmlElement<TBenchNote, std::string>::DeclareBinding()
{
    AddAttribute(NewIntAttribute("Level", &object->m_iLevel, encoding));
}

template <>
void TXmlElement<TBenchRecord, void>::DeclareBinding()
{
    AddAttribute(NewGuidAttribute("MessageGUID", &object->m_Guid, encoding));
    AddAttribute(NewIntAttribute("Count", &object->m_iCount, encoding));
    AddAttribute(NewStringAttribute("Title", &object->m_sTitle, encoding));
    // The second template argument is the type of the element's text, and the member pointer says
    // where in the note it belongs. Elements without text use void and nullptr instead, as the
    // Channel elements do.
    AddElement(
        new TXmlElement<TBenchNote, std::string>("Note", &object->m_Note, &TBenchNote::m_sText, encoding));
}

template <>
void TXmlElement<TBenchField, void>::DeclareBinding()
{
    AddAttribute(NewIntAttribute("Id", &object->m_iId, encoding));
    AddAttribute(NewStringAttribute("Name", &object->m_sName, encoding));
    AddAttribute(NewStringAttribute("Unit", &object->m_sUnit, encoding));
    AddAttribute(NewStringAttribute("Value", &object->m_sValue, encoding));
}

template <>
void TXmlElement<TBenchFields, void>::DeclareBinding()
{
    AddAttribute(NewGuidAttribute("MessageGUID", &object->m_Guid, encoding));
    AddAttribute(NewIntAttribute("Count", &object->m_iCount, encoding));
    // The elements share one name and differ just in the slot they are bound to. The check of the
    // last Id in ReadFieldsWithBinding relies on the nth Channel of the message landing in slot n
    // - 1.
    for (TBenchField& field : object->m_Fields)
        AddElement(new TXmlElement<TBenchField, void>("Channel", &field, nullptr, encoding));
}

} // namespace xml
} // namespace com

namespace {

// Builds a record message of exactly size bytes by padding the note's text. Head and tail take 119
// + 21 = 140 bytes, so a size of 150 leaves 10 letters, "abcdefghij". A size of 140 or less still
// gets one letter and gives 141 bytes.
std::string Message(size_t size)
{
    std::string head = "<BenchRecord MessageGUID=\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\" Count=\"42\" "
                       "Title=\"C:\\Data\\Station 7\"><Note Level=\"3\">";
    std::string tail = "</Note></BenchRecord>";
    std::string text;
    // The comparison comes first because the lengths are unsigned: subtracting from a smaller size
    // would wrap round to a huge fill.
    const size_t fill = size > head.size() + tail.size() ? size - head.size() - tail.size() : 1;
    for (size_t i = 0; text.size() < fill; ++i) {
        text += static_cast<char>('a' + i % 26);
        if (i % 61 == 60) {
            text += ' ';
        }
    }
    // A step that adds a space appends two characters and can pass the target by one. With a fill
    // of 61, the letter at i = 60 reaches 61 and the space makes 62, which is cut back here.
    text.resize(fill);
    return head + text + tail;
}

bool ReadRecordWithBinding(const std::string& text)
{
    TBenchRecord record;
    const bool read = com::xml::ReadXmlString(record, "BenchRecord", text);
    // The text is otherwise unused, and the compiler could drop work whose result nobody looks at.
    benchmark::DoNotOptimize(record.m_Note.m_sText.data());
    return read;
}

// xmlGetProp returns a copy that the caller must free, or null for a missing attribute. The copy
// moves into a std::string before it is freed; a missing attribute becomes an empty string, which
// strtol then turns into 0.
std::string Prop(xmlNodePtr node, const char* name)
{
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

bool ReadRecordWithLibxml(const std::string& text)
{
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    TBenchRecord record;
    // The GUID is fetched as text and not converted to a _GUID, so the peer's time holds no cost
    // for that conversion.
    const std::string guid = Prop(root, "MessageGUID");
    benchmark::DoNotOptimize(guid.data());
    record.m_iCount = static_cast<int>(std::strtol(Prop(root, "Count").c_str(), nullptr, 10));
    record.m_sTitle = Prop(root, "Title");
    // The first child is the Note because Message writes no white space between the tags. Another
    // node placed ahead of it would be read in its place.
    xmlNodePtr note = root->children;
    record.m_Note.m_iLevel = static_cast<int>(std::strtol(Prop(note, "Level").c_str(), nullptr, 10));
    // Like an attribute's value, the content is a copy of its own: it needs xmlFree, and
    // xmlFreeDoc does not release it.
    xmlChar* content = xmlNodeGetContent(note);
    record.m_Note.m_sText = reinterpret_cast<const char*>(content);
    xmlFree(content);
    xmlFreeDoc(doc);
    benchmark::DoNotOptimize(record.m_Note.m_sText.data());
    return true;
}

void ReadWithBinding(benchmark::State& state)
{
    const std::string text = Message(static_cast<size_t>(state.range(0)));
    bool read = true;
    // The call stands left of && so that it still runs after a failed read; the other way round,
    // one failure would skip the remaining work and the time would look far too good.
    for (auto _ : state)
        read = ReadRecordWithBinding(text) && read;
    if (!read)
        state.SkipWithError("message not read");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ReadWithLibxml(benchmark::State& state)
{
    const std::string text = Message(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        ReadRecordWithLibxml(text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(ReadWithBinding)->Arg(150)->Arg(3 << 10)->Arg(1 << 20);
BENCHMARK(ReadWithLibxml)->Arg(150)->Arg(3 << 10)->Arg(1 << 20);

// The channel list of a recorder: 32 elements of four attributes, 3.3 KB.
std::string FieldsMessage()
{
    static const char* const units[] = {"V", "A", "Hz", "W", "var", "%"};
    // Count is written out here and does not follow kFields, so a change of that constant has to
    // be made in this text too.
    std::string text = "<BenchFields MessageGUID=\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\" Count=\"32\">";
    for (int i = 0; i < kFields; ++i) {
        char line[160];
        // The first line has Id 1, bay 1, feeder A, phase L1, unit V and value 230.0000. The last,
        // i = 31, has Id 32, bay 4, feeder H, phase L2, unit A and value 199.5489, as 31 * 7919 =
        // 245489 leaves 5489. The longest line has 104 characters and fits the buffer.
        std::snprintf(
            line, sizeof line,
            "<Channel Id=\"%d\" Name=\"Station 7 bay %d, feeder %c, phase L%d, RMS, 10-cycle\" Unit=\"%s\" "
            "Value=\"%d.%04d\"/>",
            i + 1, 1 + i / 8, 'A' + i % 8, 1 + i % 3, units[i % 6], 230 - i, (i * 7919) % 10000);
        text += line;
    }
    return text + "</BenchFields>";
}

bool ReadFieldsWithBinding(const std::string& text)
{
    TBenchFields fields;
    const bool read = com::xml::ReadXmlString(fields, "BenchFields", text);
    benchmark::DoNotOptimize(fields.m_Fields[kFields - 1].m_sValue.data());
    // The Id of the last slot is compared as well, since it equals kFields just when the final
    // channel of the message was stored there.
    return read && fields.m_Fields[kFields - 1].m_iId == kFields;
}

bool ReadFieldsWithLibxml(const std::string& text)
{
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    TBenchFields fields;
    const std::string guid = Prop(root, "MessageGUID");
    benchmark::DoNotOptimize(guid.data());
    fields.m_iCount = static_cast<int>(std::strtol(Prop(root, "Count").c_str(), nullptr, 10));
    int i = 0;
    // Children are taken by position, without a look at their names; the bound on i keeps a longer
    // list from writing past the array.
    for (xmlNodePtr c = root->children; c != nullptr && i < kFields; c = c->next, ++i) {
        TBenchField& f = fields.m_Fields[i];
        f.m_iId = static_cast<int>(std::strtol(Prop(c, "Id").c_str(), nullptr, 10));
        f.m_sName = Prop(c, "Name");
        f.m_sUnit = Prop(c, "Unit");
        f.m_sValue = Prop(c, "Value");
    }
    xmlFreeDoc(doc);
    benchmark::DoNotOptimize(fields.m_Fields[kFields - 1].m_sValue.data());
    return fields.m_Fields[kFields - 1].m_iId == kFields;
}

void ReadFields(benchmark::State& state)
{
    const std::string text = FieldsMessage();
    bool read = true;
    // Argument 0 is the binding here, whereas in the rounds of PrintFieldsGoal and main k = 0 is
    // libxml2.
    const bool binding = state.range(0) == 0;
    for (auto _ : state)
        read = (binding ? ReadFieldsWithBinding(text) : ReadFieldsWithLibxml(text)) && read;
    if (!read)
        state.SkipWithError("message not read");
    state.SetLabel(binding ? "ReadXmlString" : "libxml2");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(ReadFields)->Arg(0)->Arg(1);

// Each round reads the message a few thousand times by either way, the
// order alternating; the figure is the binding's time over the peer's (the
// times printed are those of one round).
void PrintFieldsGoal()
{
    const std::string text = FieldsMessage();
    constexpr int kReads = 3000;
    bool read = true;
    const RoundTimes t = InterleavedRounds(15, [&](int k) {
        const double start = ProcessorSeconds();
        for (int i = 0; i < kReads; ++i)
            read = (k == 0 ? ReadFieldsWithLibxml(text) : ReadFieldsWithBinding(text)) && read;
        return ProcessorSeconds() - start;
    });
    if (!read) {
        std::printf("ReadXmlString of the 32 elements failed\n");
        return;
    }
    char what[160];
    std::snprintf(what, sizeof what, "ReadXmlString / bare libxml2 parse and walk, %zu bytes in %d elements",
                  text.size(), kFields);
    // The order of the names must match the meaning of k in the lambda above, or the times would
    // be printed under the wrong reader.
    const char* const names[2] = {"libxml2", "ReadXmlString"};
    PrintRounds(what, "<= 1.3", names, t);
}

} // namespace

int main(int argc, char** argv)
{
    if (!RunBenchmarks(argc, argv))
        return 1;
    // Each size in interleaved rounds of a tenth of a second or so each way,
    // the order alternating; the figure is the binding's time over the peer's.
    const struct {
        // Fewer reads go with larger messages to keep the rounds short: 20000 of 150 bytes are 3
        // MB, 60 of 1 MiB about 63 MB.
        int size, reads;
    } sizes[] = {{150, 20000}, {3 << 10, 15000}, {1 << 20, 60}};
    for (const auto& [size, reads] : sizes) {
        // The message is built outside the lambda, so its making does not count in the measured
        // time.
        const std::string text = Message(static_cast<size_t>(size));
        bool read = true;
        const RoundTimes t = InterleavedRounds(9, [&](int k) {
            const double start = ProcessorSeconds();
            for (int i = 0; i < reads; ++i)
                read = (k == 0 ? ReadRecordWithLibxml(text) : ReadRecordWithBinding(text)) && read;
            return ProcessorSeconds() - start;
        });
        // A failed size gets this line in place of its figures, and the sizes after it are still
        // measured.
        if (!read) {
            std::printf("ReadXmlString of %d bytes failed\n", size);
            continue;
        }
        char what[120];
        std::snprintf(what, sizeof what, "ReadXmlString / bare libxml2 parse and walk, %d bytes", size);
        const char* const names[2] = {"libxml2", "ReadXmlString"};
        // The limit of 64 KiB parts the two goals: 150 and 3072 bytes fall under 1.3, 1048576
        // bytes under 1.5.
        PrintRounds(what, size > (64 << 10) ? "<= 1.5" : "<= 1.3", names, t);
    }
    PrintFieldsGoal();
    return 0;
}
