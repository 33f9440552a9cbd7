// Path.h - folder and file-name helpers of Quillset.
//
// How to use: FolderPath() turns a caller's folder argument into the form the
// families keep (separators as '/', one trailing separator, empty for none);
// folder + name then gives a file's path.  OpenName() is what the file layer
// hands to the run-time library: '\' becomes '/', and a name that does not
// exist as spelled falls back to a case-insensitive match in its folder (for
// opening and for creating, so that an existing file is found), as
// on the recorders' own platform.
#ifndef QUILLSET_PATH_H
#define QUILLSET_PATH_H

#include <string>

namespace quillset {

std::string FolderPath(const char* folder);
std::string OpenName(const std::string& path);

}  // namespace quillset

#endif
