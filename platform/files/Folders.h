#pragma once
// Drives, file masks, folder listings and the folder kept per drive: what the browser shows,
// apart from its widgets. Drives are the mounted file systems that hold files.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sonrel {

// Mount points of the file systems that hold files, from the text of a mount table such as
// /proc/self/mounts; pseudo file systems are left out and "/" is always among them, sorted.
std::vector<std::string> ParseMountedDrives(std::string_view mountsText);
// The drives of the mount table in use that are folders.
std::vector<std::string> MountedDrives();
// Drives are read from the mount table at path from now on ("/proc/self/mounts" at start); returns
// the path used before.
std::string UseMountTable(const std::string& path);
// The mount point that holds folder: the longest drive that is folder or one of its parents
// ("/" when none is); "/mnt/data2" is not on "/mnt/data".
std::string DriveOf(const std::string& folder, const std::vector<std::string>& drives);

// The names in folder that a browser may show, unsorted: hidden ones (a leading dot, or the system's
// hidden mark) are left out. A folder that cannot be read has none.
std::vector<std::string> VisibleEntries(const std::string& folder);
// True when name matches one of the ";"-separated patterns ("*" and "?"), ignoring ASCII case.
bool MatchesMask(std::string_view name, std::string_view mask);
// The visible subfolders of folder (hidden ones start with a dot), in the browser's order: ASCII
// case ignored, then bytes. A folder that cannot be read lists nothing.
std::vector<std::string> ListSubfolders(const std::string& folder);
// The visible files of folder whose names match mask, in the same order.
std::vector<std::string> ListFiles(const std::string& folder, std::string_view mask);

// The process's current folder, kept per drive as the system keeps one current folder per drive.
class FolderMemory {
public:
    // Where a browser starts: the current folder, or "/" when the process has none.
    static std::string StartFolder();
    // Makes folder the process's current folder; throws "Cannot enter FOLDER: REASON" on failure.
    static void Enter(const std::string& folder);
    // Notes folder as its drive's last folder, as entering it does.
    static void Remember(const std::string& folder);
    // The last folder entered on drive, or the drive's root when none was.
    static std::string RememberedFolder(const std::string& drive);

private:
    static std::map<std::string, std::string>& ByDrive();
};

} // namespace sonrel
