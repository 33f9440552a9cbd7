// The program's settings (environment variables CORVANE_...), checked as
// the keys of a request file are: at the start, before any order or link,
// a setting that is set but is no value of its kind, or empty, is refused
// in one line that names it and says what it takes
// ("CORVANE_ORV_TCP_PORT=99999 is not a TCP port (1 to 65535)").  The
// readers of the settings keep their defaults for a setting that is not
// set.
//
// Usage:
//   if (const std::string r = SettingRefusal(); !r.empty()) ... refuse r
#pragma once

#include <string>

// The first setting of the program that is refused, in the order of the
// README's table, or empty when every one set is a value of its kind.
std::string SettingRefusal();

// The refusal of one setting's value (empty: it is one of its kind), for a
// setting of the program; a name the program does not read gives none.
std::string SettingValueRefusal(const std::string& name, const std::string& value);
