// Helpers of the PQDIF tests: the files are read back through the
// independent reader tools/pqdif_dump.py, whose JSON is parsed here.
//
// Usage:
//   TDump d = DumpPqdif(path);          // d.ok: reader found no fault
//   const TJson& ds = d.Record(1);      // second record's "body"
//   ds.Elem("tagNameDS")["text"].Str()  // "Recorder 7"
#pragma once

#include "com/util/Guid.h"
#include "platform/win32/Guid.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::test {

// One JSON value of any kind, with a field for each; kind tells which one is filled. The accessors
// do not check it, so Str() of a number is empty and Num() of most strings is 0. Missing keys,
// elements and indexes throw, which ends a test with a message naming what was sought.
class TJson {
public:
    enum Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Null;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<TJson> a;
    // Members stay in file order as pairs; if a key occurs twice, the lookups find the first.
    std::vector<std::pair<std::string, TJson>> o;

    static TJson Parse(const std::string& text)
    {
        // The parse position, shared by reference through all nested calls. Parsing ends after the
        // first complete value.
        size_t at = 0;
        TJson v = ParseValue(text, at);
        return v;
    }
    bool Has(const std::string& key) const
    {
        for (auto& kv : o)
            if (kv.first == key)
                return true;
        return false;
    }
    const TJson& operator[](const std::string& key) const
    {
        for (auto& kv : o)
            if (kv.first == key)
                return kv.second;
        throw std::runtime_error("no key " + key);
    }
    const TJson& operator[](size_t i) const
    {
        if (i >= a.size())
            throw std::runtime_error("index " + std::to_string(i) + " past " + std::to_string(a.size()));
        return a[i];
    }
    // Members for an object, entries for an array, and 0 for other kinds.
    size_t Size() const { return kind == Array ? a.size() : o.size(); }
    double Num() const
    {
        // JSON has no literal for NaN, so the string "NaN" stands for it and is turned back into a
        // number here.
        if (kind == String && s == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        return n;
    }
    long long Int() const { return static_cast<long long>(n); }
    const std::string& Str() const { return s; }

    // Elements of a collection element with the tag, in order.
    std::vector<const TJson*> Elems(const std::string& tag) const
    {
        // The pointers lead into this tree and are valid only while it exists.
        std::vector<const TJson*> r;
        // Throws if this value has no "elements" key, so HasElem too may be asked only of a
        // collection.
        for (auto& e : (*this)["elements"].a)
            if (e["tag"].Str() == tag)
                r.push_back(&e);
        return r;
    }
    // The one element of the tag; throws when missing.
    const TJson& Elem(const std::string& tag, size_t index = 0) const
    {
        auto r = Elems(tag);
        if (index >= r.size())
            throw std::runtime_error("no element " + tag);
        return *r[index];
    }
    bool HasElem(const std::string& tag) const { return !Elems(tag).empty(); }
    // Numbers of a vector value.
    std::vector<double> Nums() const
    {
        std::vector<double> r;
        for (auto& x : (*this)["value"].a)
            r.push_back(x.Num());
        return r;
    }

private:
    static void Ws(const std::string& t, size_t& i)
    {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t'))
            ++i;
    }
    // Recursive descent: reads the value at i, which may contain further values, and leaves i just
    // past it. White space in front is skipped here, white space behind a value by the caller.
    static TJson ParseValue(const std::string& t, size_t& i)
    {
        Ws(t, i);
        TJson v;
        if (i >= t.size())
            throw std::runtime_error("JSON ends early");
        char c = t[i];
        if (c == '{') {
            v.kind = Object;
            ++i;
            Ws(t, i);
            // An empty object is handled first, since the loop below expects a key. At the end of
            // the text t[i] is the terminating null, which matches no bracket and ends in a throw.
            if (t[i] == '}') {
                ++i;
                return v;
            }
            for (;;) {
                // The key is read like any other value, and only its string is used.
                TJson key = ParseValue(t, i);
                Ws(t, i);
                if (t[i++] != ':')
                    throw std::runtime_error("JSON: ':' expected");
                v.o.emplace_back(key.s, ParseValue(t, i));
                Ws(t, i);
                if (t[i] == ',') {
                    ++i;
                    continue;
                }
                if (t[i++] != '}')
                    throw std::runtime_error("JSON: '}' expected");
                return v;
            }
        }
        if (c == '[') {
            v.kind = Array;
            ++i;
            Ws(t, i);
            if (t[i] == ']') {
                ++i;
                return v;
            }
            for (;;) {
                v.a.push_back(ParseValue(t, i));
                Ws(t, i);
                if (t[i] == ',') {
                    ++i;
                    continue;
                }
                if (t[i++] != ']')
                    throw std::runtime_error("JSON: ']' expected");
                return v;
            }
        }
        if (c == '"') {
            v.kind = String;
            ++i;
            while (t[i] != '"') {
                if (t[i] == '\\') {
                    char e = t[i + 1];
                    if (e == 'u') {
                        v.s.push_back(static_cast<char>(std::stoi(t.substr(i + 2, 4), nullptr, 16)));
                        i += 6;
                    } else {
                        v.s.push_back(e == 'n' ? '\n' : e);
                        i += 2;
                    }
                } else {
                    v.s.push_back(t[i++]);
                }
            }
            ++i;
            return v;
        }
        if (t.compare(i, 4, "true") == 0) {
            v.kind = Bool;
            v.b = true;
            i += 4;
            return v;
        }
        if (t.compare(i, 5, "false") == 0) {
            v.kind = Bool;
            // b keeps its initial false; null below likewise keeps the initial kind.
            i += 5;
            return v;
        }
        if (t.compare(i, 4, "null") == 0) {
            i += 4;
            return v;
        }
        v.kind = Number;
        const char* begin = t.c_str() + i;
        char* end = nullptr;
        // strtod returns a denormal where std::stod may throw, and it reports through end how far
        // the number reached.
        v.n = std::strtod(begin, &end); // denormals too
        if (end == begin)
            throw std::runtime_error("JSON: value expected");
        i += static_cast<size_t>(end - begin);
        return v;
    }
};

// The record types of a generated file as the dump names them.
inline const std::string DS = "tagRecDataSource", MS = "tagRecMonitorSettings", OBS = "tagRecObservation";

// The sample lines of comtrade_read.py --csv, without the header row that
// comes first ("sample,time_us,..."); a text without it is returned whole,
// so that a comparison shows it.
inline std::string CsvBody(const std::string& text)
{
    // 15 is the length of "sample,time_us,".
    if (text.compare(0, 15, "sample,time_us,") != 0)
        return text;
    const size_t end = text.find('\n');
    // A header row without a line break after it has no samples, so the body is empty.
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

// The rows of a CSV text (comtrade_read.py --csv without its header row, a
// simulated recorder's --print-record) as numbers.
inline std::vector<std::vector<double>> CsvRows(const std::string& text)
{
    std::vector<std::vector<double>> rows;
    std::istringstream in(CsvBody(text));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::istringstream fields(line);
        std::string f;
        // A field that is not a number becomes 0, because strtod reports no error here.
        while (std::getline(fields, f, ','))
            row.push_back(std::strtod(f.c_str(), nullptr));
        rows.push_back(row);
    }
    return rows;
}

// Returns what the command writes to standard output; error output is included only if the command
// redirects it. The status is the exit code, or -1 if the command could not be started or did not
// end by itself.
inline std::string RunCommand(const std::string& command, int& status)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    // Reads up to the end of output before pclose waits for the command, so the command cannot
    // hang on a full pipe. The explicit length keeps null bytes.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int rc = ::pclose(p);
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

struct TDump {
    bool ok = false;
    int status = -1;
    std::string text;
    // Stays Null when the reader printed nothing; Records() then throws for the missing key.
    TJson json;
    const TJson& Records() const { return json["records"]; }
    size_t RecordCount() const { return Records().Size(); }
    // The body collection of record i.
    const TJson& Record(size_t i) const { return Records()[i]["body"]; }
    // The whole record, for the fields beside the body such as "type" and "next".
    const TJson& Header(size_t i) const { return Records()[i]; }
    std::string Errors() const
    {
        std::string r;
        // Tolerates a dump without JSON, because the text is also wanted for the message of a
        // failed read.
        if (json.kind == TJson::Object && json.Has("errors"))
            for (auto& e : json["errors"].a)
                r += e.Str() + "\n";
        return r;
    }
};

// The reader's view of a file; without layout the own dumper over the
// element classes must print exactly the same.
inline TDump DumpPqdif(const std::string& path, bool layout = false)
{
    TDump d;
    if (!layout) {
        int status = -1;
        std::string own =
            RunCommand(std::string(CORVANE_BINARY_DIR) + "/bin/pqdif_dump '" + path + "'", status);
        std::string other = RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                           "/tools/pqdif_dump.py '" + path + "'",
                                       d.status);
        // Compares the raw text, so differences in order or number format count as well. A
        // mismatch fails the calling test but still returns the Python reader's view.
        EXPECT_EQ(own, other) << "the two dumpers disagree on " << path;
        EXPECT_EQ(status, d.status);
        d.text = other;
        // Parsing an empty text would throw and hide the exit status, so json is left Null.
        if (!d.text.empty())
            d.json = TJson::Parse(d.text);
        d.ok = d.status == 0;
        return d;
    }
    // With layout only the Python reader runs, and nothing is compared.
    std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/pqdif_dump.py " +
                      (layout ? "--layout " : "") + "'" + path + "'";
    d.text = RunCommand(cmd, d.status);
    if (!d.text.empty())
        d.json = TJson::Parse(d.text);
    d.ok = d.status == 0;
    return d;
}

// Uses the stream operator for GUIDs, so that expected values have the same text form as the
// reader's strings.
inline std::string GuidText(const GUID& g)
{
    std::ostringstream os;
    os << g;
    return os.str();
}

} // namespace corvane::test
