// Number and text formatting.
#include "com/util/Format.h"

#include <locale>
#include <sstream>

namespace com::util {

namespace {

// Turns numbers into text on string streams set to the classic locale, so that a global locale
// cannot add digit grouping or a decimal comma. The callbacks pair each text with a flag telling
// whether the value counts as set, which decides whether optional pattern groups are kept.
std::ostringstream ClassicStream()
{
    std::ostringstream os;
    os.imbue(std::locale::classic());
    return os;
}

} // namespace

namespace text {

std::string format_callback<int>::Format(int value) const
{
    std::ostringstream os = ClassicStream();
    os << value;
    return os.str();
}

bool format_callback<int>::IsSet(int) const
{
    return true;
}

std::string format_callback<double>::Format(double value) const
{
    std::ostringstream os = ClassicStream();
    os << value;
    return os.str();
}

bool format_callback<double>::IsSet(double) const
{
    return true;
}

} // namespace text

std::string NonZeroFormat::Format(int value) const
{
    std::ostringstream os = ClassicStream();
    os.fill('0');
    if (m_width > 0) {
        // A minimum only: 123 in width 2 stays "123".
        os.width(m_width);
    }
    os << value;
    return os.str();
}

bool NonZeroFormat::IsSet(int value) const
{
    return value != 0;
}

std::string SignFormat::Format(int value) const
{
    return value >= 0 ? "+" : "-";
}

bool SignFormat::IsSet(int value) const
{
    return value < 0;
}

std::string ToString(double value, int precision)
{
    std::ostringstream os = ClassicStream();
    // In fixed notation the precision counts digits after the point; without it, significant
    // digits.
    os.setf(std::ios::fixed, std::ios::floatfield);
    os.precision(precision);
    os << value;
    return os.str();
}

std::string ToString(int value)
{
    std::ostringstream os = ClassicStream();
    os << value;
    return os.str();
}

} // namespace com::util
