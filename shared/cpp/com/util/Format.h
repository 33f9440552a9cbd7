// Number and text formatting, and the format callbacks that make the
// arguments of the placeholder formatter (Formatter.h).
//
// Usage:
//   com::util::ToString(3.14159, 2)                       -> "3.14"
//   com::util::ToString(-12)                              -> "-12"
//   com::util::text::format_manip<int> arg(com::util::NonZeroFormat(2), 5);  // text "05", set
// A callback gives a value's text (Format) and whether the value counts as
// set (IsSet); optional groups of a pattern vanish when none of their
// arguments is set.  All texts use the classic locale.
#pragma once

#include <string>

namespace com::util {

namespace text {

template <class T>
class format_callback;

// Integers: decimal text, always set.
template <>
class format_callback<int> {
public:
    virtual ~format_callback() = default;
    virtual std::string Format(int value) const;
    virtual bool IsSet(int value) const;
};

// Doubles: general notation with 6 significant digits, always set.
template <>
class format_callback<double> {
public:
    virtual ~format_callback() = default;
    virtual std::string Format(double value) const;
    virtual bool IsSet(double value) const;
};

// One ready argument: the text and the flag, computed once.
template <class T>
class format_manip {
public:
    format_manip(const format_callback<T>& callback, const T& value)
        : m_text(callback.Format(value)), m_set(callback.IsSet(value))
    {}
    const std::string& Text() const { return m_text; }
    bool IsSet() const { return m_set; }

private:
    std::string m_text;
    bool m_set;
};

} // namespace text

// Decimal, zero-filled to at least width digits (the fill goes before a
// minus sign: -5 in width 3 is "0-5"); set when not 0.
class NonZeroFormat : public text::format_callback<int> {
public:
    explicit NonZeroFormat(int width) : m_width(width) {}
    std::string Format(int value) const override;
    bool IsSet(int value) const override;

private:
    int m_width;
};

// "+" for values >= 0, "-" below; set only for negative values.
class SignFormat : public text::format_callback<int> {
public:
    SignFormat() = default;
    std::string Format(int value) const override;
    bool IsSet(int value) const override;
};

// Fixed-point text with exactly precision digits after the point.
std::string ToString(double value, int precision);
// Decimal text.
std::string ToString(int value);

} // namespace com::util
