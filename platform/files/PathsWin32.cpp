// The Windows side of Paths.h: "\" separates folders and "/" is read as one too; a path starts with
// its drive ("C:\") or a share ("\\server\share\"), and the system's calls take it as UTF-16.
#include "platform/files/FileSystem.h"
#include "platform/files/Paths.h"

#include "platform/files/Utf16.h"

#include <string_view>

namespace sonrel {

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The length of the root a path starts with: "C:\", "\\server\share\", "\"; "C:" alone is a
// drive's current folder and counts as a root too.
std::size_t RootLength(const std::string& path) {
    // "C:\music" has a root of 3, while "C:music" has one of 2, as no separator follows the colon.
    if (path.size() >= 2 && path[1] == ':')
        return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        std::size_t end = 2;
        // Passes over the server and then the share, each with one separator after it. In
        // "\\server\share\music" the end moves from 2 to 9 and then to 15, where "music" starts.
        for (int part = 0; part < 2 && end < path.size(); ++part) {
            while (end < path.size() && !IsSeparator(path[end]))
                ++end;
            if (end < path.size())
                ++end;
        }
        return end;
    }
    return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

DWORD Attributes(const std::string& path) {
    // An empty path is answered as missing without asking the system.
    return path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(Utf16(path).c_str());
}

} // namespace

namespace files {

bool IsAbsolute(const std::string& path) {
    const std::size_t root = RootLength(path);
    // A root must end in a separator to count: "C:music" has a root but still depends on the
    // current folder of drive C.
    return root > 0 && IsSeparator(path[root - 1]);
}

std::string Absolute(const std::string& path) {
    const std::wstring wide = Utf16(path);
    // Asked with no buffer, the call returns the length including the terminator; the second call
    // returns it without, and the resize drops the extra character. For "C:\a" these are 5 and 4.
    // On failure the path comes back unchanged.
    const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return path;
    std::wstring full(length, L'\0');
    full.resize(::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr));
    return Utf8(full);
}

bool Exists(const std::string& path) {
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

} // namespace files

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    if (IsSeparator(folder.back()))
        return folder + name;
    return folder + '\\' + name;
}

std::string NormalPath(const std::string& path) {
    const std::size_t root = RootLength(path);
    std::string result = path.substr(0, root);
    // The root is copied rather than split into segments, so its slashes are turned here;
    // "C:/a//b/." becomes "C:\a\b".
    for (char& c : result) {
        if (c == '/')
            c = '\\';
    }
    std::size_t start = root;
    bool first = true;
    while (start < path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        const std::string_view segment(path.data() + start, end - start);
        if (!segment.empty() && segment != ".") {
            // No separator goes before the first segment: "C:\" brings its own, and "C:a" must not
            // become "C:\a", which names another place.
            if (!first)
                result += '\\';
            result += segment;
            first = false;
        }
        start = end + 1;
    }
    if (result.empty() && !path.empty())
        return "."; // a relative path of nothing but "." segments names the current folder
    return result;
}

std::string ExtractFileDir(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    const std::size_t root = RootLength(path);
    // The last separator belongs to the root, or there is none, so the root is the answer:
    // "C:\b.lst" gives "C:\", "C:b.lst" gives "C:" and "b.lst" gives an empty string.
    if (separator == std::string::npos || separator < root)
        return path.substr(0, root);
    const std::size_t end = path.find_last_not_of("\\/", separator);
    // Going back over repeated separators can run into the root, as in "C:\\b.lst"; the root is
    // then kept whole with its separator.
    if (end == std::string::npos || end < root)
        return path.substr(0, root);
    return path.substr(0, end + 1);
}

std::string ExtractFileName(const std::string& path) {
    // The colon ends a folder part too, so "C:song.wav" gives "song.wav".
    const std::size_t separator = path.find_last_of("\\/:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string CurrentFolder() {
    // Sized in the same two steps as in Absolute: the first length counts the terminator, the
    // second does not.
    const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
    if (length == 0)
        return {};
    std::wstring folder(length, L'\0');
    folder.resize(::GetCurrentDirectoryW(length, folder.data()));
    return Utf8(folder);
}

bool FileExists(const std::string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderExists(const std::string& path) {
    const DWORD attributes = Attributes(path);
    // The invalid value has all bits set, the directory bit among them, so without the first test
    // a missing path would pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace sonrel
