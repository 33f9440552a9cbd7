// ReadXmlString against its peer, xmlReadMemory and a walk that fetches the
// same attributes and content, at about 150 B, 3 KB and 1 MB.
//
// Goal: ReadXmlString <= 1.5x the peer at each size.
#include "bench/Main.h"
#include "bench/LoopTime.h"
#include "com/xml/XmlDocument.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct TBenchNote {
    int m_iLevel = 0;
    std::string m_sText;
};

struct TBenchRecord {
    _GUID m_Guid{};
    int m_iCount = 0;
    std::string m_sTitle;
    TBenchNote m_Note;
};

} // namespace

namespace com {
namespace xml {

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
    AddElement(
        new TXmlElement<TBenchNote, std::string>("Note", &object->m_Note, &TBenchNote::m_sText, encoding));
}

} // namespace xml
} // namespace com

namespace {

std::string Message(size_t size)
{
    std::string head = "<BenchRecord MessageGUID=\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\" Count=\"42\" "
                       "Title=\"C:\\Data\\Station 7\"><Note Level=\"3\">";
    std::string tail = "</Note></BenchRecord>";
    std::string text;
    const size_t fill = size > head.size() + tail.size() ? size - head.size() - tail.size() : 1;
    for (size_t i = 0; text.size() < fill; ++i) {
        text += static_cast<char>('a' + i % 26);
        if (i % 61 == 60) {
            text += ' ';
        }
    }
    text.resize(fill);
    return head + text + tail;
}

void ReadWithBinding(benchmark::State& state)
{
    const std::string text = Message(static_cast<size_t>(state.range(0)));
    bool read = true;
    TimedLoop(state, "binding/" + std::to_string(state.range(0)), [&] {
        TBenchRecord record;
        read = read && com::xml::ReadXmlString(record, "BenchRecord", text);
        benchmark::DoNotOptimize(record.m_Note.m_sText.data());
    });
    if (!read)
        state.SkipWithError("message not read");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

std::string Prop(xmlNodePtr node, const char* name)
{
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

void ReadWithLibxml(benchmark::State& state)
{
    const std::string text = Message(static_cast<size_t>(state.range(0)));
    TimedLoop(state, "libxml/" + std::to_string(state.range(0)), [&] {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOBLANKS);
        xmlNodePtr root = xmlDocGetRootElement(doc);
        TBenchRecord record;
        const std::string guid = Prop(root, "MessageGUID");
        benchmark::DoNotOptimize(guid.data());
        record.m_iCount = static_cast<int>(std::strtol(Prop(root, "Count").c_str(), nullptr, 10));
        record.m_sTitle = Prop(root, "Title");
        xmlNodePtr note = root->children;
        record.m_Note.m_iLevel = static_cast<int>(std::strtol(Prop(note, "Level").c_str(), nullptr, 10));
        xmlChar* content = xmlNodeGetContent(note);
        record.m_Note.m_sText = reinterpret_cast<const char*>(content);
        xmlFree(content);
        xmlFreeDoc(doc);
        benchmark::DoNotOptimize(record.m_Note.m_sText.data());
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(ReadWithBinding)->Arg(150)->Arg(3 << 10)->Arg(1 << 20);
BENCHMARK(ReadWithLibxml)->Arg(150)->Arg(3 << 10)->Arg(1 << 20);

} // namespace

int main(int argc, char** argv)
{
    if (!RunBenchmarks(argc, argv))
        return 1;
    for (const int size : {150, 3 << 10, 1 << 20}) {
        const double binding = LoopSeconds()["binding/" + std::to_string(size)];
        const double libxml = LoopSeconds()["libxml/" + std::to_string(size)];
        std::printf("ReadXmlString / bare libxml2 parse and walk, %d bytes: %.2f (goal <= 1.5)\n", size,
                    libxml > 0 ? binding / libxml : 0.0);
    }
    return 0;
}
