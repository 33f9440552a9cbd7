// The class library's date-time value: days since 1899-12-30 00:00 as a
// double, the fraction being the time of day (0.25 = 06:00).
//
// Usage:
//   System::TDateTime t = Sysutils::EncodeDate(2012, 3, 15) + Sysutils::EncodeTime(14, 5, 9, 250);
//   unsigned short y, m, d; t.DecodeDate(&y, &m, &d);
//   System::TDateTime now = Sysutils::Now();            // local time, ms resolution
// Encoding fields out of range (month 13, hour 24, 30 February) raises
// Sysutils::EConvertError.  Decoding rounds to the millisecond; for values
// before 1899-12-30 the time of day is the fraction's absolute value, as in
// the class library.
#pragma once

#include "platform/vcl/Exception.h"

namespace System {

class TDateTime {
public:
    TDateTime() : Val(0.0) {}
    TDateTime(double value) : Val(value) {}
    TDateTime(unsigned short year, unsigned short month, unsigned short day);
    TDateTime(unsigned short hour, unsigned short minute, unsigned short second, unsigned short millisecond);

    operator double() const { return Val; }
    TDateTime& operator+=(double days)
    {
        Val += days;
        return *this;
    }
    TDateTime& operator-=(double days)
    {
        Val -= days;
        return *this;
    }

    void DecodeDate(unsigned short* year, unsigned short* month, unsigned short* day) const;
    void DecodeTime(unsigned short* hour, unsigned short* minute, unsigned short* second,
                    unsigned short* millisecond) const;

    static TDateTime CurrentDateTime();
    static TDateTime CurrentDate();
    static TDateTime CurrentTime();

    double Val;
};

} // namespace System

namespace Sysutils {

bool IsLeapYear(unsigned short year);
unsigned short DaysInMonth(unsigned short year, unsigned short month);
// Date at midnight; EConvertError "Invalid argument to date encode" when out of range.
System::TDateTime EncodeDate(unsigned short year, unsigned short month, unsigned short day);
// Time of day as a fraction; EConvertError "Invalid argument to time encode" when out of range.
System::TDateTime EncodeTime(unsigned short hour, unsigned short minute, unsigned short second,
                             unsigned short millisecond);
bool TryEncodeDate(unsigned short year, unsigned short month, unsigned short day, System::TDateTime& result);
bool TryEncodeTime(unsigned short hour, unsigned short minute, unsigned short second,
                   unsigned short millisecond, System::TDateTime& result);
void DecodeDate(System::TDateTime t, unsigned short& year, unsigned short& month, unsigned short& day);
void DecodeTime(System::TDateTime t, unsigned short& hour, unsigned short& minute, unsigned short& second,
                unsigned short& millisecond);
// The current local date and time, to the millisecond.
System::TDateTime Now();
System::TDateTime Date();
System::TDateTime Time();

} // namespace Sysutils
