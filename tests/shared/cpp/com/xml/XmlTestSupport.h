// Helpers of the XML tests: GUIDs from and to their text, and xmllint as an
// independent judge of what the binding writes.
#pragma once

#include "com/xml/XmlBinding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace xml_test {

inline _GUID Guid(const std::string& text)
{
    _GUID g{};
    std::istringstream is(text);
    com::xml::detail::ReadValue(is, g);
    EXPECT_FALSE(is.fail()) << text;
    return g;
}

inline std::string GuidText(const _GUID& g)
{
    std::ostringstream os;
    com::xml::detail::WriteValue(os, g);
    return os.str();
}

// What xmllint --noout says about a text: empty when it is well-formed XML.
inline std::string Xmllint(const std::string& text)
{
    char name[] = "/tmp/corvane-xmllint-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        return "cannot create a temporary file";
    ::close(fd);
    {
        std::ofstream out(name, std::ios::binary);
        out << text;
    }
    const std::string command = std::string("xmllint --noout '") + name + "' 2>&1";
    std::string result;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
            result.append(buf, n);
        const int status = ::pclose(pipe);
        if (status != 0 && result.empty())
            result = "xmllint failed with status " + std::to_string(status);
    } else {
        result = "cannot run xmllint";
    }
    ::unlink(name);
    return result;
}

} // namespace xml_test
