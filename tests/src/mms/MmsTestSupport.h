// Helpers of the MMS stack tests: hex texts, running the independent
// decoders and the test peers of tools/.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mmstest {

inline std::string Hex(const uint8_t* p, size_t n)
{
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

inline std::vector<uint8_t> Bytes(const std::string& hex)
{
    std::vector<uint8_t> v;
    std::string digits;
    for (char ch : hex)
        if (isxdigit(static_cast<unsigned char>(ch)))
            digits += ch;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        v.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return v;
}

inline std::string Run(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* f = ::popen(command.c_str(), "r");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    int st = ::pclose(f);
    if (status)
        *status = st;
    return out;
}

inline std::string Tool(const std::string& name)
{
    return std::string(CORVANE_SOURCE_DIR) + "/tools/" + name;
}

inline std::string Python()
{
    return CORVANE_PYTHON;
}

}  // namespace mmstest
