// The POSIX side of Paths.h: "/" separates folders, and a path starting with one is absolute.
#include "platform/files/FileSystem.h"
#include "platform/files/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace sonrel {

namespace files {

std::string Absolute(const std::string& path) {
    if (IsAbsolute(path))
        return path;
    // When the process has no current folder, JoinPath gets an empty folder and the path comes
    // back still relative.
    return JoinPath(CurrentFolder(), path);
}

bool IsAbsolute(const std::string& path) {
    return path.starts_with('/');
}

bool Exists(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link whose target is gone counts as missing.
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace files

namespace {

bool HasType(const std::string& path, mode_t type) {
    struct stat info {};
    // The type is that of a link's target, and an exact match is asked for: a pipe or device is
    // neither a file nor a folder here.
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type;
}

} // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + '/' + name;
}

std::string NormalPath(const std::string& path) {
    const bool absolute = path.starts_with('/');
    std::string result = absolute ? "/" : "";
    std::size_t start = 0;
    while (start < path.size()) {
        // Without a further slash the segment runs to the end of the path. "/a//b/./c/" yields
        // "a", "", "b", "." and "c", and the result is "/a/b/c".
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view segment(path.data() + start, slash - start);
        if (!segment.empty() && segment != ".") {
            // The root already ends in a slash, so the first segment after it gets none.
            if (!result.empty() && result.back() != '/')
                result += '/';
            result += segment;
        }
        start = slash + 1;
    }
    if (result.empty() && !path.empty())
        return "."; // a relative path of nothing but "." segments names the current folder
    return result;
}

std::string ExtractFileDir(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    // Steps back over a run of slashes: "/a//b.lst" gives "/a". When nothing but slashes stands
    // before the name, as in "/b.lst", the folder is the root.
    const std::size_t end = path.find_last_not_of('/', slash);
    if (end == std::string::npos)
        return "/";
    return path.substr(0, end + 1);
}

std::string ExtractFileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CurrentFolder() {
    std::string folder(256, '\0');
    // ERANGE means the buffer is too small, so it doubles from 256 until the path fits; another
    // error gives the empty result.
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE)
            return {};
        folder.resize(folder.size() * 2);
    }
    // Cuts the string at the terminator getcwd wrote, dropping the unused rest of the buffer.
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

bool FileExists(const std::string& path) {
    return HasType(path, S_IFREG);
}

bool FolderExists(const std::string& path) {
    return HasType(path, S_IFDIR);
}

} // namespace sonrel
