// Path.h - file names as the system's code spells them, on this platform.
//
// How to use: pass any name the program got from a user, a request file or
// its own constants through ResolvePath before handing it to the operating
// system; JoinPath puts a folder and a name together.  Both accept '\' and
// '/' as separators and give '/'.
#ifndef PLATFORM_WIN32_PATH_H
#define PLATFORM_WIN32_PATH_H

#include <string>

namespace platform::win32 {

// '\' becomes '/'; then every component that does not exist as spelt is
// matched without regard to letter case in its folder (the first match in
// the folder's listing), as on the system's own platform.  Components that
// match nothing are kept as spelt, so a file about to be created keeps its
// name.
std::string ResolvePath(const std::string& name);

// The folder and the name with exactly one '/' between them; an empty folder
// gives the name alone.
std::string JoinPath(const std::string& folder, const std::string& name);

// A folder in the form that a file name is appended to: '/' separators and
// one trailing '/' (however many separators it ended with); an empty or
// null folder stays empty (the current folder).
std::string FolderPath(const std::string& folder);
std::string FolderPath(const char* folder);

} // namespace platform::win32

#endif
