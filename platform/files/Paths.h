#pragma once
// Path rules: "/" separates folders, paths are byte strings, and a relative path is taken against
// the process's current folder. Nothing here throws.

#include <string>

namespace sonrel {

// folder, a "/" unless folder is empty or already ends with one, then name.
std::string JoinPath(const std::string& folder, const std::string& name);
// Without "." segments, doubled slashes or a trailing slash, so equal paths compare equal; ".."
// is kept, since through a symlink it may not name the folder above.
std::string NormalPath(const std::string& path);
// The folder of a file name, without a trailing '/' except for the root: "/a/b.lst" -> "/a".
std::string ExtractFileDir(const std::string& path);
// The last component of a path: the text after its last '/', or all of it when it has none.
std::string ExtractFileName(const std::string& path);
// From the last dot, provided no '/', '\' or ':' stands after it; else empty.
std::string ExtractFileExt(const std::string& path);

// The path as an absolute one, against the current folder, tidied as NormalPath tidies it.
std::string AbsolutePath(const std::string& path);
// The process's current folder; empty when it has none (its folder was removed).
std::string CurrentFolder();
bool FileExists(const std::string& path); // an existing file, not a folder
bool FolderExists(const std::string& path);
// A relative path is looked for beside the file that names it, then in the current folder; the
// absolute path found is returned. An absolute path, or one found in neither, comes back as given.
std::string ResolveRelative(const std::string& path, const std::string& holderPath);

} // namespace sonrel
