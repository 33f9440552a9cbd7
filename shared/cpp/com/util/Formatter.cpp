// The placeholder formatter.
#include "com/util/Formatter.h"

#include <sstream>

namespace com::util::text {

// Collects arguments as text with a set flag and fills them into a pattern. Arguments are numbered
// from 0 in the order they were added. Format reads the pattern once, character by character,
// keeping a stack with one partial result per open group; closing a group merges it into the one
// around it or drops its text.
TFormatter& TFormatter::Add(const std::string& text, bool set)
{
    m_args.emplace_back(text, set);
    return *this;
}

TFormatter& operator<<(TFormatter& formatter, const format_manip<int>& argument)
{
    return formatter.Add(argument.Text(), argument.IsSet());
}

std::string TFormatter::Format(const std::string& pattern) const
{
    std::istringstream is(pattern);
    is.imbue(std::locale::classic());
    // One result per open group; the first is the text outside any group,
    // which is always kept.
    std::vector<TResult> levels(1);
    for (;;) {
        const int c = is.get();
        if (c == std::char_traits<char>::eof()) {
            if (levels.size() > 1) {
                throw bad_format(); // '[' without its ']'
            }
            break;
        }
        if (c == '[') {
            levels.emplace_back();
            continue;
        }
        if (c == ']') {
            if (levels.size() == 1) {
                throw bad_format(); // ']' without its '['
            }
            // Moved out first, because pop_back destroys the element.
            TResult inner = std::move(levels.back());
            levels.pop_back();
            if (inner.set) {
                levels.back().text += inner.text;
            }
            // Passing the flag outwards keeps an outer group whose only set argument lies in an
            // inner one.
            levels.back().set = levels.back().set || inner.set;
            continue;
        }
        if (c != '%') {
            levels.back().text += static_cast<char>(c);
            continue;
        }
        // A placeholder, "%#n%", or an escaped character.
        TResult& level = levels.back();
        const std::streampos start = is.tellg();
        bool silent = false;
        if (is.peek() == '#') {
            is.get();
            silent = true;
        }
        int n = 0;
        if (!(is >> n)) {
            // The failed read blocks the stream until it is cleared. Reading resumes right after
            // the "%", so "%#[" fails on its "#".
            is.clear();
            is.seekg(start);
            const int e = is.get();
            if (e == '%' || e == '[' || e == ']') {
                level.text += static_cast<char>(e);
                continue;
            }
            throw bad_format();
        }
        if (is.get() != '%') {
            throw bad_format();
        }
        // The cast turns a negative index into a huge one, so one comparison rejects both ends.
        if (static_cast<unsigned>(n) >= m_args.size()) {
            throw bad_format();
        }
        const auto& arg = m_args[static_cast<unsigned>(n)];
        if (!silent) {
            level.text += arg.first;
        }
        level.set = level.set || arg.second;
    }
    return levels.front().text;
}

} // namespace com::util::text
