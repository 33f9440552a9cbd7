// Helpers of the MMS stack tests: hex texts, running the independent
// decoders and the test peers of tools/.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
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

namespace mmstest {

// The same BER with every constructed element of indefinite length, closed
// by its end-of-contents mark (00 00); primitive elements stay as they are.
// Empty when the input is not a sequence of whole BER elements.
inline bool IndefiniteElements(const std::vector<uint8_t>& in, size_t pos, size_t end,
                               std::vector<uint8_t>* out)
{
    while (pos < end) {
        const size_t tagStart = pos;
        const uint8_t first = in[pos++];
        if ((first & 0x1F) == 0x1F)
            while (pos < end && (in[pos++] & 0x80)) {
            }
        const size_t tagEnd = pos;
        if (pos >= end)
            return false;
        size_t length = in[pos++];
        if (length & 0x80) {
            const size_t k = length & 0x7F;
            length = 0;
            for (size_t i = 0; i < k && pos < end; ++i)
                length = length << 8 | in[pos++];
        }
        if (pos + length > end)
            return false;
        out->insert(out->end(), in.begin() + long(tagStart), in.begin() + long(tagEnd));
        if (first & 0x20) {
            out->push_back(0x80);
            if (!IndefiniteElements(in, pos, pos + length, out))
                return false;
            out->push_back(0);
            out->push_back(0);
        } else {
            out->insert(out->end(), in.begin() + long(tagEnd), in.begin() + long(pos + length));
        }
        pos += length;
    }
    return true;
}

inline std::vector<uint8_t> IndefiniteTwin(const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out;
    if (!IndefiniteElements(in, 0, in.size(), &out))
        out.clear();
    return out;
}

// The element tree openssl asn1parse reads from the octets: one line per
// element with its depth, form and tag (contents of primitives included),
// end-of-contents marks and lengths left out, so a definite-length PDU and
// its indefinite twin give the same text.
inline std::string Asn1Tree(const std::vector<uint8_t>& octets, const std::string& file)
{
    {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(octets.data()), std::streamsize(octets.size()));
    }
    int status = 0;
    const std::string out = Run("openssl asn1parse -inform DER -in " + file + " 2>&1", &status);
    if (status != 0)
        return "openssl asn1parse failed: " + out;
    std::string tree;
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos)
            nl = out.size();
        const std::string line = out.substr(at, nl - at);
        at = nl + 1;
        const size_t d = line.find("d=");
        const size_t form =
            line.find_first_of("cp", line.find("l=") == std::string::npos ? 0 : line.find("l="));
        if (d == std::string::npos || form == std::string::npos || line.find("EOC") != std::string::npos)
            continue;
        std::string rest = line.substr(form);
        while (!rest.empty() && rest.back() == ' ')
            rest.pop_back();
        tree += line.substr(d, line.find(' ', d) - d) + " " + rest + "\n";
    }
    return tree;
}

} // namespace mmstest
