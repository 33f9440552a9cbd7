// Collects the trace lines written while it lives, through a filter stream
// attached to the process's fan-out trace stream.
#pragma once

#include "com/util/Trace.h"

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace xml_test {

struct TraceLine {
    char level;
    bool located; // "(file@line)" in place of the process id
    std::string message;
};

class TraceCapture {
public:
    explicit TraceCapture(const char* letters = "E") : m_filter(&m_text, letters)
    {
        com::util::logging::TraceStream().AddStream(&m_filter);
    }
    ~TraceCapture() { com::util::logging::TraceStream().Remove(&m_filter); }

    std::vector<TraceLine> Lines() const
    {
        static const std::regex form(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (\[\d+\] )?\[(.)\] (\([^)]*@\d+\) )?(.*)$)");
        std::vector<TraceLine> out;
        std::istringstream is(m_text.str());
        std::string line;
        while (std::getline(is, line)) {
            std::smatch m;
            if (std::regex_match(line, m, form))
                out.push_back(TraceLine{m[2].str()[0], m[3].matched && !m[1].matched, m[4].str()});
            else
                out.push_back(TraceLine{0, false, line});
        }
        return out;
    }

    // The messages of the lines, in order.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> out;
        for (const TraceLine& l : Lines())
            out.push_back(l.message);
        return out;
    }

    std::string Text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    com::util::logging::ofilterstream m_filter;
};

} // namespace xml_test
