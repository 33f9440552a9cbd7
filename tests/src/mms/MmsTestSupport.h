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

} // namespace mmstest

namespace mmstest {

// TSDUs as one DT each behind a CR/CC, written as a capture and dissected by
// tshark; returns the summary lines followed by the full dissection.
inline std::string DissectTsdus(const std::vector<std::pair<bool, std::vector<uint8_t>>>& tsdus,
                                const std::string& folder)
{
    std::string text = "O 0000 03 00 00 16 11 e0 00 00 00 01 00 c0 01 0a c2 02 00 01 c1 02 00 00\n"
                       "I 0000 03 00 00 0e 09 d0 00 01 42 42 00 c0 01 0a\n";
    for (const auto& t : tsdus) {
        std::vector<uint8_t> f = {
            3, 0, uint8_t((t.second.size() + 7) >> 8), uint8_t(t.second.size() + 7), 2, 0xF0, 0x80};
        f.insert(f.end(), t.second.begin(), t.second.end());
        text += t.first ? "O 0000" : "I 0000";
        char h[4];
        for (uint8_t b : f) {
            std::snprintf(h, sizeof(h), " %02x", b);
            text += h;
        }
        text += "\n";
    }
    std::string in = folder + "/tsdus.txt", pcap = folder + "/tsdus.pcap";
    FILE* f = std::fopen(in.c_str(), "w");
    if (!f)
        return "";
    std::fputs(text.c_str(), f);
    std::fclose(f);
    Run("text2pcap -q -D -4 127.0.0.2,127.0.0.1 -T 102,40000 " + in + " " + pcap + " 2>&1");
    return Run("tshark -r " + pcap + " 2>&1") + Run("tshark -r " + pcap + " -V 2>&1");
}

} // namespace mmstest
