// The POSIX side of Folders.h: drives from the mount table, entries from readdir.
#include "platform/files/Folders.h"

#include "platform/files/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace sonrel {

namespace {

std::string& MountTablePath() {
    static std::string path = "/proc/self/mounts";
    return path;
}

// True when path is folder or lies inside it, by whole components: "/a/bc" is not in "/a/b".
bool IsWithin(const std::string& path, const std::string& folder) {
    // A folder ending in '/' needs its own test: "/" holds "/home", though the character after the
    // prefix is 'h'. Indexing path is in range, since by then path starts with folder and differs
    // from it in length.
    return path.starts_with(folder) &&
           (path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/');
}

// Mount tables write a blank, tab, newline and backslash in a path as a backslash and 3 octal
// digits.
std::string DecodeMountPath(const std::string& field) {
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The length test comes first, so the three digits are looked at only when the field has
        // them; a backslash without them is copied as it stands.
        const bool escaped = field[i] == '\\' && i + 3 < field.size() &&
                             std::all_of(field.begin() + i + 1, field.begin() + i + 4,
                                         [](char c) { return c >= '0' && c <= '7'; });
        if (escaped) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0'));
            // Skips the three digits; the loop's own increment passes the backslash.
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

// Either the type or the place is enough to rule a mount out. tmpfs is not in the set, so one on
// "/tmp" stays a drive while one on "/dev/shm" is dropped for its place.
bool IsPseudoFileSystem(const std::string& type, const std::string& mountPoint) {
    static const std::set<std::string> pseudoTypes = {
        "autofs",     "binfmt_misc", "bpf",      "cgroup",   "cgroup2", "configfs",
        "debugfs",    "devpts",      "devtmpfs", "efivarfs", "fusectl", "hugetlbfs",
        "mqueue",     "nsfs",        "proc",     "pstore",   "ramfs",   "rpc_pipefs",
        "securityfs", "selinuxfs",   "sysfs",    "tracefs"};
    if (pseudoTypes.count(type) != 0)
        return true;
    // Run-time state of the system, not files of the user's.
    for (const char* system : {"/proc", "/sys", "/dev", "/run"}) {
        if (IsWithin(mountPoint, system))
            return true;
    }
    return false;
}

} // namespace

std::vector<std::string> ParseMountedDrives(std::string_view mountsText) {
    // "/" is put in before any line is read, so it is there even for empty text, and the search
    // for duplicates below keeps the table's own "/" line from adding it twice.
    std::vector<std::string> drives{"/"};
    std::istringstream lines{std::string(mountsText)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        // Only the first three fields matter; a blank or shorter line is skipped.
        if (!(fields >> device >> mountPoint >> type))
            continue;
        // Decoded only after the split, because a decoded blank would have cut the path in two.
        mountPoint = DecodeMountPath(mountPoint);
        if (IsPseudoFileSystem(type, mountPoint))
            continue;
        // Several file systems can be mounted on one point, which is then listed once.
        if (std::find(drives.begin(), drives.end(), mountPoint) == drives.end())
            drives.push_back(mountPoint);
    }
    std::sort(drives.begin(), drives.end());
    return drives;
}

std::vector<std::string> MountedDrives() {
    // A table that cannot be opened leaves the text empty, and the result is then "/" alone.
    std::ifstream mounts(MountTablePath());
    std::stringstream text;
    text << mounts.rdbuf();
    std::vector<std::string> drives = ParseMountedDrives(text.str());
    // A single file can be mounted too; a drive is a folder.
    drives.erase(std::remove_if(drives.begin(), drives.end(),
                                [](const std::string& drive) { return !FolderExists(drive); }),
                 drives.end());
    // Keeps "/" first whatever the folder test removed; StartFolder takes the front entry without
    // checking for an empty list.
    if (drives.empty() || drives.front() != "/")
        drives.insert(drives.begin(), "/");
    return drives;
}

std::string UseMountTable(const std::string& path) {
    // The old path is handed back so that a caller can restore it. MountedDrives reads the table
    // anew on each call, so the change shows at the next one.
    return std::exchange(MountTablePath(), path);
}

std::string DriveOf(const std::string& folder, const std::vector<std::string>& drives) {
    std::string best = "/";
    for (const std::string& drive : drives) {
        // The longest match wins whatever the order of drives: for "/mnt/data/a", "/mnt/data"
        // beats "/mnt". Only text is compared, so links and ".." are not followed.
        if (IsWithin(folder, drive) && drive.size() > best.size())
            best = drive;
    }
    return best;
}

std::vector<std::string> VisibleEntries(const std::string& folder) {
    std::vector<std::string> names;
    // Closes the directory on every way out; the deleter is not run for a null pointer.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        // The leading-dot test also drops the "." and ".." entries.
        if (!name.empty() && name[0] != '.')
            names.push_back(std::move(name));
    }
    return names;
}

void FolderMemory::Enter(const std::string& folder) {
    if (::chdir(folder.c_str()) != 0)
        throw std::runtime_error("Cannot enter " + folder + ": " + std::strerror(errno));
    // Reached only after chdir succeeded, so a folder that could not be entered does not replace
    // the one remembered.
    Remember(folder);
}

} // namespace sonrel
