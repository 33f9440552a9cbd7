// The program's runtime folder: the window sockets of platform/window and the
// named mutexes and events of NamedObjects.h live there.
//
// Usage: std::string why; const std::string dir = platform::win32::RuntimeFolder(&why);
//        if (dir.empty()) ...refused or not made: errno and `why` tell why...
//
// The folder is CORVANE_RUNTIME_DIR when set, else $XDG_RUNTIME_DIR/corvane,
// else corvane-<uid> in the system's temporary folder ($TMPDIR, else /tmp).
// A missing folder is made with mode 0700.  The folder is refused when it is
// no directory (a symbolic link included) or belongs to another user; the
// one in the shared temporary folder, which anyone may have made first, is
// refused as well when others have any access to it.  Nothing is made inside
// a refused folder.
#pragma once

#include <string>

namespace platform::win32 {

// The folder, or "" with errno set (EACCES for a refused folder) and the
// reason in words in *why.
std::string RuntimeFolder(std::string* why = nullptr);

} // namespace platform::win32
