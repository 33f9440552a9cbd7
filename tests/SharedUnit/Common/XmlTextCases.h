// The texts that both XML bindings (the program's and the library's own
// copy) are tried with: each C0 control, overlong forms, surrogates, the
// two non-characters, characters of one to four bytes and markup, each
// between "a" and "z"; and whether XML carries it, as libxml2's parser of a
// document holding the text (its markup characters escaped) tells.
#pragma once

#include <libxml/parser.h>

#include <string>
#include <vector>

namespace xml_text_cases {

inline std::vector<std::string> Texts()
{
    std::vector<std::string> texts;
    for (int c = 1; c < 0x20; ++c)
        texts.push_back("a" + std::string(1, static_cast<char>(c)) + "z");
    for (const char* m : {"\x7F",
                          "\xC3\xA9",
                          "\xE2\x82\xAC",
                          "\xF0\x9F\x98\x80",
                          "\xC0\x80",
                          "\xC0\xAF",
                          "\xC1\xBF",
                          "\xE0\x80\xAF",
                          "\xE0\x9F\xBF",
                          "\xF0\x80\x80\xAF",
                          "\xF0\x8F\xBF\xBF",
                          "\xED\xA0\x80",
                          "\xED\xBF\xBF",
                          "\xED\xA0\xBD\xED\xB8\x80",
                          "\xEF\xBF\xBD",
                          "\xEF\xBF\xBE",
                          "\xEF\xBF\xBF",
                          "\xF4\x90\x80\x80",
                          "\xF8\x88\x80\x80\x80",
                          "\xC3",
                          "\x80",
                          " & < > \"",
                          "\r\n",
                          "\t\r"})
        texts.push_back(std::string("a") + m + "z");
    return texts;
}

// What may stand before a text, so that its character comes at every place
// of an eight-byte word, after plain words, after a tab or a character of
// two bytes, and after a long plain run that a line break splits.
inline std::vector<std::string> Leads()
{
    std::vector<std::string> leads;
    for (size_t n = 0; n < 9; ++n)
        leads.push_back(std::string(n, 'b'));
    for (const char* m : {"\t", "\xC3\xA9", "\xE2\x82\xAC"})
        leads.push_back(std::string(9, 'b') + m + std::string(5, 'b'));
    leads.push_back(std::string(16, 'b') + "\n" + std::string(13, 'b'));
    return leads;
}

inline bool XmlCarries(const std::string& text)
{
    std::string escaped;
    for (char c : text)
        escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
    const std::string doc = "<R>" + escaped + "</R>";
    xmlDocPtr tree = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, 0);
    xmlFreeDoc(tree);
    return tree != nullptr;
}

} // namespace xml_text_cases
