/*
 * Offers the files of one folder by name. Listing passes each name through Find, so both apply the
 * same rules about what counts as a list. File system errors give an empty or shorter result
 * instead of an exception.
 */
#include "remote/ListsFolder.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace sonrel {

namespace fs = std::filesystem;

namespace {

bool PlainName(const std::string& name) {
    // The explicit length 2 keeps the zero byte in the search set; a name holding one would be cut
    // short when passed on as a C string.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Tried, not worked out from the mode: whoever we run as, only an open says.
bool Readable(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path has become a FIFO since Find
    // looked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

} // namespace

std::vector<std::string> ListsFolder::Names() const {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (const std::optional<std::string> path = Find(name); path && Readable(*path))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> ListsFolder::Find(const std::string& name) const {
    if (!PlainName(name))
        return std::nullopt;
    std::error_code error;
    // The folder is resolved too, or a folder reached through a link would never equal the parent
    // of a resolved file.
    const fs::path folder = fs::canonical(folder_, error);
    if (error)
        return std::nullopt;
    const fs::path file = fs::canonical(folder / name, error);
    // Only direct children pass: a link to a file in a subfolder is refused, while one to a
    // neighbour yields the neighbour's path.
    if (error || file.parent_path() != folder || !fs::is_regular_file(file, error) || error)
        return std::nullopt;
    return file.string();
}

std::string DefaultListsFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME.
    const fs::path base = config != nullptr && *config == '/' ? fs::path(config)
                          : home != nullptr                   ? fs::path(home) / ".config"
                                                              : fs::path(".config");
    const fs::path folder = base / "sonrel" / "lists";
    // Made as the user's first save would need it; a folder that cannot be made lists nothing.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return folder.string();
}

} // namespace sonrel
