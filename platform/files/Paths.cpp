// What the path rules of both systems share; the rest is in PathsPosix.cpp and PathsWin32.cpp.
#include "platform/files/Paths.h"

#include "platform/files/FileSystem.h"

namespace sonrel {

using namespace files;

std::string ExtractFileExt(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of("/\\:", dot) != std::string::npos)
        return {};
    return path.substr(dot);
}

std::string AbsolutePath(const std::string& path) {
    return NormalPath(Absolute(path));
}

std::string ResolveRelative(const std::string& path, const std::string& holderPath) {
    if (path.empty() || IsAbsolute(path))
        return path;
    // Tested as written: tidying first would make "a.wav/." name a.wav, which the system refuses.
    const std::string besideHolder = JoinPath(ExtractFileDir(Absolute(holderPath)), path);
    if (Exists(besideHolder))
        return NormalPath(besideHolder);
    const std::string inCurrentFolder = Absolute(path);
    if (Exists(inCurrentFolder))
        return NormalPath(inCurrentFolder);
    return path;
}

} // namespace sonrel
