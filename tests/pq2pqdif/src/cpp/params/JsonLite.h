// A small JSON reader for the expected files of the fixture writers: objects,
// arrays, strings (with \u escapes of the Basic Multilingual Plane, kept as
// UTF-8), numbers, true, false and null.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace jsonlite {

// Turns a JSON text into a tree of values that callers index by key or by position. Parse runs a
// Parser over the text; its one cursor, m_i, only moves forward while ParseValue calls itself for
// nested members and elements. A Value has storage for each kind side by side, and type tells
// which one counts. A missing key or index throws, whereas Int, Num and Str read their field
// without checking type, so a value of another kind gives 0 or an empty string.
struct Value {
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<Value> a;
    std::map<std::string, Value> o;

    // The reference points into this Value and lives no longer than the tree it belongs to.
    const Value& operator[](const std::string& key) const
    {
        auto it = o.find(key);
        if (type != Object || it == o.end())
            throw std::runtime_error("no key " + key);
        return it->second;
    }
    const Value& operator[](size_t i) const
    {
        if (type != Array || i >= a.size())
            throw std::runtime_error("no index " + std::to_string(i));
        return a[i];
    }
    bool Has(const std::string& key) const { return type == Object && o.count(key) != 0; }
    size_t size() const { return type == Array ? a.size() : o.size(); }
    // Drops the fraction, so the number has to fit in an int. Larger unsigned values go through
    // Num and a cast, as ExpectQuantity does for its DWORD.
    int Int() const { return static_cast<int>(n); }
    double Num() const { return n; }
    const std::string& Str() const { return s; }
};

class Parser {
public:
    explicit Parser(const std::string& text) : m_t(text) {}

    Value Parse()
    {
        Value v = ParseValue();
        Skip();
        // ParseValue stops right after the first complete value, so "{} x" is refused here while
        // blanks at the end pass.
        if (m_i != m_t.size())
            throw std::runtime_error("trailing text in JSON");
        return v;
    }

private:
    void Skip()
    {
        while (m_i < m_t.size() &&
               (m_t[m_i] == ' ' || m_t[m_i] == '\n' || m_t[m_i] == '\r' || m_t[m_i] == '\t'))
            ++m_i;
    }
    // Skips blanks but leaves the character unread; callers that accept it advance m_i themselves.
    char Peek()
    {
        Skip();
        if (m_i >= m_t.size())
            throw std::runtime_error("JSON ends early");
        return m_t[m_i];
    }
    void Expect(char c)
    {
        if (Peek() != c)
            throw std::runtime_error(std::string("JSON: expected ") + c);
        ++m_i;
    }
    // Splits the code point into groups of six bits behind a lead byte: 0xE9 becomes C3 A9, and
    // 0x20AC becomes E2 82 AC.
    static void PutUtf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    std::string ParseString()
    {
        Expect('"');
        std::string out;
        // Reads m_t directly rather than through Peek, which would swallow the blanks inside the
        // string.
        while (m_i < m_t.size() && m_t[m_i] != '"') {
            char c = m_t[m_i++];
            if (c != '\\') {
                out += c;
                continue;
            }
            // at() throws std::out_of_range when the text ends right after the backslash.
            char e = m_t.at(m_i++);
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u':
                PutUtf8(out, static_cast<unsigned>(std::stoul(m_t.substr(m_i, 4), nullptr, 16)));
                m_i += 4;
                break;
            // A quote, backslash or slash after the backslash stands for itself.
            default: out += e; break;
            }
        }
        // The loop also stops at the end of the text; an unclosed string then fails here.
        Expect('"');
        return out;
    }
    Value ParseValue()
    {
        Value v;
        const char c = Peek();
        if (c == '{') {
            ++m_i;
            v.type = Value::Object;
            // The empty object is settled before the loop, which insists on a key. A comma before
            // the closing brace therefore fails in ParseString.
            if (Peek() == '}') {
                ++m_i;
                return v;
            }
            for (;;) {
                std::string key = ParseString();
                Expect(':');
                // With a repeated key the last value wins.
                v.o[key] = ParseValue();
                if (Peek() == ',') {
                    ++m_i;
                    continue;
                }
                Expect('}');
                return v;
            }
        }
        if (c == '[') {
            ++m_i;
            v.type = Value::Array;
            if (Peek() == ']') {
                ++m_i;
                return v;
            }
            for (;;) {
                v.a.push_back(ParseValue());
                if (Peek() == ',') {
                    ++m_i;
                    continue;
                }
                Expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.type = Value::String;
            v.s = ParseString();
            return v;
        }
        if (m_t.compare(m_i, 4, "true") == 0) {
            m_i += 4;
            v.type = Value::Bool;
            v.b = true;
            return v;
        }
        if (m_t.compare(m_i, 5, "false") == 0) {
            m_i += 5;
            v.type = Value::Bool;
            return v;
        }
        if (m_t.compare(m_i, 4, "null") == 0) {
            m_i += 4;
            // The type is already Null by default.
            return v;
        }
        const char* begin = m_t.c_str() + m_i;
        char* end = nullptr;
        v.n = std::strtod(begin, &end);
        if (end == begin)
            throw std::runtime_error("JSON: bad value");
        v.type = Value::Number;
        // strtod leaves end at the first character it did not use, so "88}" moves the cursor by 2.
        m_i += static_cast<size_t>(end - begin);
        return v;
    }

    // Only a reference: the text has to outlive the Parser.
    const std::string& m_t;
    size_t m_i = 0;
};

inline Value Parse(const std::string& text)
{
    return Parser(text).Parse();
}

} // namespace jsonlite
