/*
 * Splits one value text into items and converts them to integers, floats, dates, versions,
 * keywords and quoted strings. A cursor in TStrDecode marks the next item: the Parse methods read
 * at a given position and leave it alone, while the item getters hand over to Skip, which finds
 * the comma that ends an item. A slash ahead of that comma ends the whole value. Integers, date
 * fields and version parts go through ReadInteger. Failures come back as result codes, so callers
 * must test them before using the outputs. On a "key=value" line TakeValue has to run before items
 * are read.
 */
#include "gaugebook/StrDecode.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

bool IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Reads "[blanks][sign]digits" at pos; fails on no digit or on a value outside
// [lo, hi].  Characters behind the digits are ignored.
bool ReadInteger(const std::string& s, size_t pos, int64_t lo, int64_t hi, int64_t* out)
{
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t'))
        ++pos;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        negative = s[pos] == '-';
        ++pos;
    }
    if (pos >= s.size() || !IsDecimalDigit(s[pos]))
        return false;
    // Accumulate as a negative number so that the lowest value fits as well.
    int64_t value = 0;
    // The bound of 2^40 lies outside every range passed in, the widest ending at 4294967295.
    // Testing it after each digit stops a long run of digits before the 64-bit value can overflow.
    const int64_t limit = -(int64_t(1) << 40);
    for (; pos < s.size() && IsDecimalDigit(s[pos]); ++pos) {
        value = value * 10 - (s[pos] - '0');
        if (value < limit)
            return false;
    }
    if (!negative)
        value = -value;
    if (value < lo || value > hi)
        return false;
    *out = value;
    return true;
}

// Rough decimal exponent of a number "digits[.digits][e[sign]digits]": the
// position of its first significant digit relative to the units (0 for 1-9,
// -1 for 0.1-0.9), plus the exponent.  Only its sign is used.
int64_t DecimalMagnitude(const char* begin, const char* end)
{
    int64_t intDigits = 0, leadingFractionZeros = 0;
    bool found = false, fraction = false;
    const char* c = begin;
    for (; c < end && *c != 'e' && *c != 'E'; ++c) {
        if (*c == '.') {
            fraction = true;
        } else if (fraction) {
            if (!found && *c == '0')
                ++leadingFractionZeros;
            else
                found = true;
        } else if (found || *c != '0') {
            found = true;
            ++intDigits;
        }
    }
    if (!found)
        return -1; // zero
    // "120" has three integer digits and gives 2; "0.05" has none and one leading fraction zero,
    // so it gives -2.
    const int64_t magnitude = intDigits > 0 ? intDigits - 1 : -(leadingFractionZeros + 1);
    int64_t exponent = 0;
    bool negative = false;
    if (c < end) {
        ++c;
        if (c < end && (*c == '+' || *c == '-'))
            negative = *c++ == '-';
        // The loop stops once the exponent reaches a million, so it never exceeds 9999999 however
        // many digits follow.
        for (; c < end && exponent < 1000000; ++c)
            exponent = exponent * 10 + (*c - '0');
    }
    return magnitude + (negative ? -exponent : exponent);
}

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1 to 12;
// days past the month's end simply count on).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the very end of a year.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Negative years are shifted first because integer
    // division rounds towards zero, not down.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year: March starts at 0, April at (153 + 2) / 5 = 31, May at 308 / 5
    // = 61.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01. For that date itself era is 4 and doe
    // 135080, and 584388 + 135080 - 719468 gives 0.
    return era * 146097 + doe - 719468;
}

} // namespace

// ---------------------------------------------------------------- TString

void TString::TrimLeft()
{
    size_t p = find_first_not_of(' ');
    if (p != npos && p > 0)
        erase(0, p);
}

void TString::TrimRight()
{
    size_t p = find_last_not_of(' ');
    if (p != npos && p + 1 < size())
        erase(p + 1);
}

void TString::Trim()
{
    TrimLeft();
    TrimRight();
}

TString TString::KeyPart() const
{
    size_t p = find('=');
    if (p == npos || p == 0)
        return TString();
    TString key(substr(0, p));
    key.Trim();
    return key;
}

TString TString::ValuePart() const
{
    if (empty())
        return TString();
    size_t p = find('=');
    if (p == npos)
        return *this;
    // "Key=" has an empty value: the key itself is not a value to decode.
    return TString(substr(p + 1));
}

void TString::SetNumbered(const char* prefix, uint16_t n)
{
    // A null prefix counts as empty, which leaves the number alone as the text.
    assign(prefix ? prefix : "");
    append(std::to_string(n));
}

int32_t TString::NumberAfter(const char* prefix, int32_t count) const
{
    if (!prefix || count < 0)
        return -1;
    size_t n = size_t(count);
    // The length of prefix is tested first, so that compare never reads beyond its end when count
    // is too large.
    if (std::strlen(prefix) < n || size() < n || compare(0, n, prefix, n) != 0)
        return -1;
    // ReadInteger would also take blanks and a sign, so a digit is demanded here: with prefix
    // "Sensor" and count 6, "Sensor12" gives 12 but "Sensor+12" gives -1.
    if (size() == n || !IsDecimalDigit((*this)[n]))
        return -1;
    int64_t v = 0;
    if (!ReadInteger(*this, n, 0, 65535, &v))
        return -1;
    return int32_t(v);
}

uint8_t TString::GetDate64(int64_t* time) const
{
    *time = 0;
    int64_t part[3] = {0, 0, 0};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= size() || (*this)[pos] != '/')
                return 1;
            ++pos;
        }
        if (pos >= size() || !IsDecimalDigit((*this)[pos]))
            return 1;
        int64_t v = 0;
        if (!ReadInteger(*this, pos, 0, 4294967295LL, &v))
            return 1;
        part[i] = v;
        // ReadInteger does not tell how far it read, so the digits are stepped over here to land
        // on the next slash. Whatever follows the day is ignored.
        while (pos < size() && IsDecimalDigit((*this)[pos]))
            ++pos;
    }
    int64_t year = part[0];
    const int64_t month = part[1], day = part[2];
    // The day is checked against 31 in every month, and a surplus runs into the next one:
    // 2023/2/30 gives the same time as 2023/3/2.
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return 1;
    // Two-digit years pivot at 90: 89 becomes 2089 and 90 becomes 1990.
    if (year < 90)
        year += 2000;
    else if (year < 1900)
        year += 1900;
    *time = (DaysFromCivil(year, month, 1) + day - 1) * 86400;
    return 0;
}

uint8_t TString::GetDate(int32_t* time) const
{
    *time = 0;
    int64_t t = 0;
    if (GetDate64(&t) != 0)
        return 1;
    // 2038/1/19 gives 2147472000 and still fits; one day later gives 2147558400, above the limit
    // of 2147483647.
    if (t < 0 || t > std::numeric_limits<int32_t>::max())
        *time = -1;
    else
        *time = int32_t(t);
    return 0;
}

// ---------------------------------------------------------------- TStrDecode

int32_t TStrDecode::Remaining() const
{
    int32_t len = int32_t(size());
    // A cursor outside the text, negative included, counts as nothing left. Callers rely on this
    // to index at the cursor without a further check.
    return (m_iCursor >= 0 && m_iCursor < len) ? len - m_iCursor : 0;
}

void TStrDecode::Reset()
{
    m_bDecoded = 0;
    m_bError = 0;
    m_iCursor = 0;
}

void TStrDecode::TakeValue()
{
    TString value = ValuePart();
    // The new text makes the old cursor and flags meaningless, hence the reset. A later
    // DecodeIfNeeded will decode again.
    assign(value);
    Reset();
}

void TStrDecode::Quote()
{
    // Makes the text start with a quote so that GetQuoted can read it: Probe becomes "Probe". Text
    // that already starts with one keeps its quotes as they are, so calling this twice does no
    // harm.
    size_t p = find_first_not_of(" \t");
    if (p != npos && p > 0) {
        erase(0, p);
        Reset();
    }
    if (empty() || (*this)[0] != '"') {
        insert(size_t(0), 1, '"');
        push_back('"');
    }
}

// Moves n characters on, then behind the next comma and the blanks after it. Passing the length of
// an item already read keeps commas inside that item from being taken for separators. In "12,
// 3.5", Skip(0) at 0 finds the comma at 2 and stops at 4.
void TStrDecode::Skip(int32_t n)
{
    const int32_t len = int32_t(size());
    if (m_iCursor < 0)
        m_iCursor = 0;
    m_iCursor += n;
    if (m_iCursor >= len) {
        m_iCursor = len;
        return;
    }
    size_t comma = find(',', size_t(m_iCursor));
    if (comma == npos) {
        m_iCursor = len;
        return;
    }
    // A slash before the comma starts a trailing remark, so a comma inside the remark must not
    // open another item.
    size_t slash = find('/', size_t(m_iCursor));
    if (slash != npos && slash < comma) {
        m_iCursor = len;
        return;
    }
    m_iCursor = int32_t(comma) + 1;
    SkipBlanks();
}

void TStrDecode::SkipBlanks()
{
    const int32_t len = int32_t(size());
    if (m_iCursor < 0)
        m_iCursor = 0;
    while (m_iCursor < len && IsBlankOrTab((*this)[size_t(m_iCursor)]))
        ++m_iCursor;
    if (m_iCursor > len)
        m_iCursor = len;
}

void TStrDecode::SetEnd()
{
    m_iCursor = int32_t(size());
}

// Returns the raw text up to the next comma, or for the last item up to a slash or the end. Blanks
// before the separator stay in the result, so callers trim it if they need to.
TString TStrDecode::GetItem(bool advance)
{
    TString item;
    if (Remaining() > 0) {
        const size_t cur = size_t(m_iCursor);
        size_t comma = find(',', cur);
        if (comma != npos && comma > cur) {
            item = substr(cur, comma - cur);
        } else {
            size_t slash = find('/', cur);
            if (slash != npos && slash > cur)
                item = substr(cur, slash - cur);
            else
                item = substr(cur);
        }
    }
    if (advance)
        Skip(0);
    return item;
}

int32_t TStrDecode::FindKeyword(const char* const* table, int32_t count, bool advance, bool digitMayFollow)
{
    // Cleared before any return, so that a failed search never leaves the length of an earlier
    // match to FindKeywordNumber or FindKeywordSet.
    m_iLastKeywordLength = 0;
    const int32_t remaining = Remaining();
    if (remaining <= 0)
        return -1;
    const size_t cur = size_t(m_iCursor);
    int32_t found = -1;
    for (int32_t i = 0; i < count && found < 0; ++i) {
        const char* kw = table[i];
        const size_t len = std::strlen(kw);
        if (len == 0 || len > size_t(remaining))
            continue;
        bool equal = true;
        // The case of letters is ignored. The length test above keeps cur + k inside the text.
        for (size_t k = 0; k < len && equal; ++k)
            equal = Lower((*this)[cur + k]) == Lower(kw[k]);
        if (!equal)
            continue;
        // The keyword must end where the word in the text ends: "Volt" does not match "Voltage".
        // The search then goes on, so a longer entry later in the table can still match.
        if (cur + len < size()) {
            const char next = (*this)[cur + len];
            if (IsLetter(next) || next == '_' || (IsDecimalDigit(next) && !digitMayFollow))
                continue;
        }
        found = i;
        m_iLastKeywordLength = int32_t(len);
    }
    // Without a match the length is 0, and the cursor still moves past the unknown item.
    if (advance)
        Skip(m_iLastKeywordLength);
    return found;
}

int32_t TStrDecode::FindKeywordNumber(const char* const* table, int32_t count, int32_t* number)
{
    *number = -1;
    // Kept because FindKeyword moves the cursor to the next item, while the number sits directly
    // behind the keyword in this one.
    const int32_t start = m_iCursor < 0 ? 0 : m_iCursor;
    int32_t index = FindKeyword(table, count, true, true);
    if (index >= 0) {
        uint32_t v = 0;
        // A missing or oversized number leaves *number at -1, but the keyword's index is still
        // returned, so callers have to check both.
        if (ParseUnsigned(&v, start + m_iLastKeywordLength) == 0 &&
            v <= uint32_t(std::numeric_limits<int32_t>::max()))
            *number = int32_t(v);
    }
    return index;
}

// Reads keywords joined by "|" into a bit set, bit i standing for table[i]; *first holds the bit
// of the one named first. With a table of A, B, C the text "C|A" gives set 5 and *first 4. An
// unknown word ends the reading but keeps the bits found so far.
int32_t TStrDecode::FindKeywordSet(const char* const* table, int32_t count, int32_t* first)
{
    uint32_t set = 0;
    *first = 0;
    // The set has 32 bits, so entries beyond that could not be represented and the shift would be
    // undefined.
    if (count > 32)
        count = 32;
    for (;;) {
        int32_t index = FindKeyword(table, count, false, false);
        if (index < 0)
            break;
        set |= uint32_t(1) << index;
        if (*first == 0)
            *first = int32_t(uint32_t(1) << index);
        if (m_iLastKeywordLength >= Remaining())
            break;
        m_iCursor += m_iLastKeywordLength;
        SkipBlanks();
        if (Remaining() <= 0 || (*this)[size_t(m_iCursor)] != '|')
            break;
        ++m_iCursor;
        SkipBlanks();
    }
    // The cursor may stand on or inside the item here; this moves it to the next one.
    Skip(0);
    return int32_t(set);
}

// Returns the length of the text between the quotes, 0 for an absent item or an empty pair of
// quotes, and -1 for unquoted text or a missing closing quote. *out is written only when both
// quotes are found.
int32_t TStrDecode::GetQuoted(TString* out, bool advance)
{
    int32_t result = 0;
    int32_t consumed = 0;
    if (Remaining() > 0) {
        const size_t cur = size_t(m_iCursor);
        const char c = (*this)[cur];
        if (c == '"') {
            size_t close = find('"', cur + 1);
            if (close == npos) {
                // Without a closing quote no later item can be told apart, so the cursor goes to
                // the end even when advance is false.
                SetEnd();
                result = -1;
            } else {
                out->assign(substr(cur + 1, close - cur - 1));
                result = int32_t(close - cur - 1);
                // Adds the two quotes, so that Skip starts its search for a comma behind the
                // closing one and "a,b" stays a single item.
                consumed = result + 2;
            }
        } else if (c != ',') {
            result = -1;
        }
    }
    if (advance)
        Skip(consumed);
    return result;
}

uint8_t TStrDecode::ParseSigned(int32_t* v, int32_t position) const
{
    if (position < 0 || size_t(position) >= size())
        return 1;
    const char c = (*this)[size_t(position)];
    // Refuses the leading blanks that ReadInteger would skip: the number has to start exactly at
    // position.
    if (c != '-' && c != '+' && !IsDecimalDigit(c))
        return 1;
    int64_t value = 0;
    if (!ReadInteger(*this, size_t(position), std::numeric_limits<int32_t>::min(),
                     std::numeric_limits<int32_t>::max(), &value))
        return 1;
    *v = int32_t(value);
    return 0;
}

uint8_t TStrDecode::ParseUnsigned(uint32_t* v, int32_t position) const
{
    // Demanding a digit first rules out a sign, so "-0" and "+5" are malformed here.
    if (position < 0 || size_t(position) >= size() || !IsDecimalDigit((*this)[size_t(position)]))
        return 1;
    int64_t value = 0;
    if (!ReadInteger(*this, size_t(position), 0, std::numeric_limits<uint32_t>::max(), &value))
        return 1;
    *v = uint32_t(value);
    return 0;
}

uint8_t TStrDecode::ParseFloat(float* v, int32_t position) const
{
    if (position < 0 || size_t(position) >= size())
        return 1;
    size_t p = size_t(position);
    const char c = (*this)[p];
    if (!IsDecimalDigit(c) && c != '+' && c != '-' && c != '.' && c != 'E' && c != 'e')
        return 1;
    // Decimal form only: [sign] digits [. digits] [e [sign] digits].
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        ++p;
    }
    // The extent of the number is found by hand and only that part is converted. This keeps out
    // "inf" and "nan" and lets other text follow. The sign is left out because std::from_chars
    // does not accept a "+".
    const size_t start = p;
    size_t mantissaDigits = 0;
    while (p < size() && IsDecimalDigit((*this)[p])) {
        ++p;
        ++mantissaDigits;
    }
    if (p < size() && (*this)[p] == '.') {
        ++p;
        while (p < size() && IsDecimalDigit((*this)[p])) {
            ++p;
            ++mantissaDigits;
        }
    }
    // At least one digit is needed on either side of the point: ".5" and "5." pass, while "." and
    // "e5" are refused.
    if (mantissaDigits == 0)
        return 1;
    if (p < size() && ((*this)[p] == 'e' || (*this)[p] == 'E')) {
        size_t q = p + 1;
        if (q < size() && ((*this)[q] == '+' || (*this)[q] == '-'))
            ++q;
        // An "e" without digits behind it is not part of the number, so "3em" reads as 3.
        if (q < size() && IsDecimalDigit((*this)[q])) {
            while (q < size() && IsDecimalDigit((*this)[q]))
                ++q;
            p = q;
        }
    }
    double value = 0;
    auto res = std::from_chars(data() + start, data() + p, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Out of double range: too small to represent is zero, too large is
        // refused.  Tell them apart by the decimal magnitude of the text.
        if (DecimalMagnitude(data() + start, data() + p) >= 0)
            return 1;
        value = 0;
    } else if (res.ec != std::errc()) {
        return 1;
    }
    if (negative)
        value = -value;
    // Checked while still a double, since converting a value beyond the float range is undefined:
    // "1e39" fits a double but is refused here.
    if (!std::isfinite(value) || std::fabs(value) > double(std::numeric_limits<float>::max()))
        return 1;
    *v = float(value);
    return 0;
}

template <typename T, typename Parse>
uint8_t TStrDecode::GetTyped(T* v, Parse parse)
{
    *v = 0;
    uint8_t result = 255;
    // The parse leaves the cursor at the start of the item, so the one Skip below serves good,
    // malformed and empty items alike. "12,,3" answers 0, 255 and 0, with the values 12, 0 and 3.
    if (Remaining() > 0 && (*this)[size_t(m_iCursor)] != ',')
        result = (this->*parse)(v, m_iCursor);
    if (result != 0)
        *v = 0;
    Skip(0);
    return result;
}

uint8_t TStrDecode::GetSigned(int32_t* v)
{
    return GetTyped(v, &TStrDecode::ParseSigned);
}
uint8_t TStrDecode::GetUnsigned(uint32_t* v)
{
    return GetTyped(v, &TStrDecode::ParseUnsigned);
}

uint8_t TStrDecode::GetBool(uint32_t* v)
{
    // The cursor has already moved on here, so a number above 1 is malformed but still consumed.
    uint8_t result = GetUnsigned(v);
    if (result == 0 && *v > 1) {
        *v = 0;
        result = 1;
    }
    return result;
}

uint8_t TStrDecode::GetFloat(float* v)
{
    return GetTyped(v, &TStrDecode::ParseFloat);
}

// Accepts either UnitsChannel with a number from 1 to 255 or a non-empty quoted text. Returns 0
// when read, 1 when malformed and -1 when absent. On success either byChannel is non-zero or
// szText holds the unit, never both.
int32_t TStrDecode::GetUnit(OrvKiteSensUnit_t* unit)
{
    static const char* const kUnitsChannel[] = {"UnitsChannel"};
    unit->byChannel = 0;
    unit->szText[0] = 0;
    SkipBlanks();
    if (Remaining() <= 0 || (*this)[size_t(m_iCursor)] == ',') {
        Skip(0);
        return -1;
    }
    const int32_t start = m_iCursor;
    int32_t number = -1;
    if (FindKeywordNumber(kUnitsChannel, 1, &number) == 0) {
        if (number < 1 || number > 255)
            return 1;
        unit->byChannel = uint8_t(number);
        return 0;
    }
    // The failed keyword search has already moved the cursor past this item, so it is put back to
    // read the same item as quoted text.
    m_iCursor = start;
    TString text;
    if (GetQuoted(&text, true) < 1)
        return 1;
    std::memset(unit->szText, 0, sizeof unit->szText);
    // Copies at most 24 bytes; a longer text is cut.
    std::memcpy(unit->szText, text.data(), text.size() < 24 ? text.size() : 24);
    unit->byTerminator = 0;
    return 0;
}

// Reads items of the form "label"=number until the text ends or max is reached, and returns how
// many were stored. A label without "=" or a valid number gives -1, though entries stored earlier
// stay in items.
int32_t TStrDecode::GetEnumItems(OrvKiteSensEnumItem_t* items, int32_t max)
{
    int32_t count = 0;
    while (count < max) {
        TString label;
        int32_t length = GetQuoted(&label, false);
        if (length <= 0)
            return count;
        // GetQuoted was told not to advance, since Skip would run past the "=". In "Off"=0 the
        // length 3 plus two quotes leads to the "=" at 5.
        m_iCursor += length + 2;
        SkipBlanks();
        if (Remaining() <= 0 || (*this)[size_t(m_iCursor)] != '=')
            return -1;
        ++m_iCursor;
        SkipBlanks();
        int32_t value = 0;
        if (ParseSigned(&value, m_iCursor) != 0)
            return -1;
        OrvKiteSensEnumItem_t& item = items[count];
        std::memset(&item, 0, sizeof item);
        item.iValue = value;
        std::memcpy(item.szLabel, label.data(), label.size() < 24 ? label.size() : 24);
        ++count;
        Skip(0);
    }
    return count;
}

uint8_t TStrDecode::GetVersion(int16_t* major, int16_t* minor) const
{
    *major = 0;
    *minor = 0;
    if (empty())
        return 1;
    // Each part must be a plain decimal number (blanks around it allowed); a part
    // holding anything else makes the version unreadable.
    auto number = [](std::string part, int64_t* out) {
        TString t(part);
        t.Trim();
        // Needed because ReadInteger ignores what follows the digits: "1.2.3" leaves "2.3" as the
        // second part and is refused.
        if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos)
            return false;
        return ReadInteger(t, 0, 0, 65535, out);
    };
    size_t p = find('.');
    int64_t v = 0;
    if (p == npos) {
        if (!number(*this, &v))
            return 1;
        *major = int16_t(uint16_t(v));
        return 0;
    }
    const std::string before = substr(0, p), after = substr(p + 1);
    // One side of the point may be missing and then counts as 0: ".5" is 0 and 5, "5." is 5 and 0.
    const bool hasBefore = !TString(before).empty(), hasAfter = !after.empty();
    if (!hasBefore && !hasAfter)
        return 1;
    // Both parts are read before either output is set, so a malformed version leaves both at 0.
    // Parts above 32767 keep their 16 bits and come out negative: 40000 is stored as -25536.
    int64_t ma = 0, mi = 0;
    if (hasBefore && !number(before, &ma))
        return 1;
    if (hasAfter && !number(after, &mi))
        return 1;
    *major = int16_t(uint16_t(ma));
    *minor = int16_t(uint16_t(mi));
    return 0;
}

// ---------------------------------------------------------------- TStrMultiString

int32_t TStrMultiString::GetList(std::list<TString>* out)
{
    if (empty())
        return 0;
    // Lets an unquoted value count as a list of one string.
    Quote();
    int32_t count = 0;
    for (;;) {
        TString item;
        int32_t r = GetQuoted(&item, true);
        // Strings appended before the malformed one stay in *out, so callers should look at the
        // result before using the list.
        if (r == -1) {
            SetError();
            return -1;
        }
        if (r <= 0)
            break;
        out->push_back(item);
        ++count;
    }
    return count;
}

TString TStrMultiString::GetQuotedItem(int32_t n)
{
    if (n < 0)
        return TString();
    // Strip a "Key=" in front; an "=" inside the quoted texts is part of them.
    const size_t equals = find('='), quote = find('"');
    // This changes the stored text, yet a repeated call is harmless: Quote below puts a quote in
    // front, so an "=" left in the value comes after it and is not taken for a key again.
    if (equals != npos && (quote == npos || equals < quote))
        TakeValue();
    Quote();
    size_t pos = 0;
    for (int32_t pair = 0;; ++pair) {
        // Quotes are counted in pairs from the start of the text, without the cursor, and whatever
        // stands between the pairs is ignored. An empty pair counts as an item too.
        size_t open = find('"', pos);
        if (open == npos)
            break;
        size_t close = find('"', open + 1);
        if (close == npos)
            break;
        if (pair == n)
            return TString(substr(open + 1, close - open - 1));
        pos = close + 1;
    }
    return TString();
}

// ---------------------------------------------------------------- TStrSensClassDescr

void TStrSensClassDescr::Decode()
{
    // Starts from the front whatever was read before. A missing item leaves its member empty and
    // does not set the error flag.
    m_iCursor = 0;
    m_First = GetItem(true);
    m_First.Trim();
    m_Second = GetItem(true);
    m_Second.Trim();
    SetDecoded();
}
