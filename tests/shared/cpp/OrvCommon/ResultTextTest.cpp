// Every result code the sources name has its text: the constants of the
// result families (..._RC_..., ERR_..., ..._RESULT_..., MMS_STATUS_...) found
// in the headers and sources of the program and its libraries, each looked
// up in the string table as a response shows it.
#include "OrvCommon/Exceptions.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

struct ResultConstant {
    std::string name;
    std::string file;
};

bool WordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A constant's name: upper-case words joined by underscores ("LINK_RC_BUSY").
bool ConstantName(const std::string& w)
{
    if (w.empty() || !std::isupper(static_cast<unsigned char>(w[0])) || w.back() == '_' ||
        w.find('_') == std::string::npos || w.find("__") != std::string::npos)
        return false;
    for (char c : w)
        if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// Every "NAME = digits" of a text, the name a whole word, the number ending
// where the word does. Scanned by hand: a regular expression over the whole
// tree is slow enough to matter in the sanitizer build.
void Definitions(const std::string& text, const std::function<void(const std::string&, long)>& found)
{
    for (size_t eq = text.find('='); eq != std::string::npos; eq = text.find('=', eq + 1)) {
        size_t end = eq;
        while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])))
            --end;
        size_t begin = end;
        while (begin > 0 && WordChar(text[begin - 1]))
            --begin;
        size_t digits = eq + 1;
        while (digits < text.size() && std::isspace(static_cast<unsigned char>(text[digits])))
            ++digits;
        size_t last = digits;
        while (last < text.size() && std::isdigit(static_cast<unsigned char>(text[last])))
            ++last;
        if (begin == end || last == digits || (last < text.size() && WordChar(text[last])))
            continue;
        const std::string name = text.substr(begin, end - begin);
        if (ConstantName(name))
            found(name, std::stol(text.substr(digits, last - digits)));
    }
}

// Result code -> the first constant of that value found.
std::map<int, ResultConstant> ResultConstants()
{
    // A result family: the name's words say so; the equation parser's own
    // error numbers are not results, nor are bases, offsets and sizes.
    static const std::regex family(R"((^|_)(RC|RESULT)_|^([A-Z0-9]+_)?ERR_|^MMS_STATUS_)");
    static const std::regex notAResult(R"(^EQ_ERR_|_(BASE|OFFSET|SIZE)$)");
    std::map<int, ResultConstant> found;
    const fs::path root(CORVANE_SOURCE_DIR);
    for (const char* folder : {"src", "shared", "platform", "LibSrc", "SharedUnit", "quillset", "gaugebook",
                               "pq2pqdif", "tools"}) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root / folder, ec), end; it != end; it.increment(ec)) {
            const std::string ext = it->path().extension().string();
            if (ext != ".h" && ext != ".cpp")
                continue;
            const std::string text = corvane::test::ReadFile(it->path().string());
            Definitions(text, [&](const std::string& name, long value) {
                // 0 is success and 1 the tracking code; the table holds 16000 + code below 2000.
                if (value < 2 || value >= 2000 || !std::regex_search(name, family) ||
                    std::regex_search(name, notAResult))
                    return;
                found.emplace(static_cast<int>(value),
                              ResultConstant{name, fs::relative(it->path(), root).string()});
            });
        }
    }
    return found;
}

TEST(ResultTexts, EveryResultConstantHasItsText)
{
    const std::map<int, ResultConstant> constants = ResultConstants();
    const std::string none = OrvCommon::GetErrorText(1);
    for (const auto& [code, c] : constants)
        EXPECT_NE(OrvCommon::GetErrorText(code), none) << code << " " << c.name << " (" << c.file << ")";
    // The walk finds the families it should: links, modem line, MMS link,
    // remote control, PQ download, request file.
    for (int code : {1008, 1021, 1042, 1080, 1084, 1213, 1227, 1266, 1280, 1287, 1289})
        EXPECT_EQ(constants.count(code), 1u) << code;
}

// Results the link code gives as numbers of their own: the dial-up
// connection's, the MMS request's and a refusal code of the recorder's
// instruction table that has no name.
TEST(ResultTexts, NumberedResultsHaveTheirTexts)
{
    struct {
        int code;
        const char* text;
    } cases[] = {{1028, "Unable to make RAS connection"},
                 {1029, "Undefined connection error"},
                 {1214, "Instruction refused by Orv"},
                 {1267, "The Orv station does not answer"},
                 {1285, "Orv not linked"},
                 {1286, "Unable to prepare MMS request"},
                 {1289, "Timeout while accessing Orv variable"}};
    for (const auto& c : cases)
        EXPECT_EQ(OrvCommon::GetErrorText(c.code), c.text) << c.code;
}

// The PQ download's day results: a day without data names the day (text 0).
TEST(ResultTexts, PqDayResultsHaveTheirTexts)
{
    EXPECT_EQ(OrvCommon::GetErrorText(1110), "No event available on %1");
    EXPECT_EQ(OrvCommon::GetErrorText(1084), "Fault reception aborted due to communication error");
}

} // namespace
