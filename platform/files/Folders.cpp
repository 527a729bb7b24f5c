/*
 * Lists a folder's subfolders or mask-matching files in browser order, and keeps the last folder
 * of each drive. Both listings go through ListFolder, which takes names from VisibleEntries, hands
 * the joined path and bare name to the caller's test, and sorts what passes. Remember files a
 * folder under the string DriveOf gives, so RememberedFolder must be asked with that same string.
 * The map behind them is shared by the whole process.
 */
#include "platform/files/Folders.h"

#include "platform/files/Paths.h"

#include <algorithm>
#include <utility>

namespace sonrel {

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
    std::size_t n = 0, p = 0;
    std::size_t starPattern = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starName = n;
        } else if (starPattern != std::string_view::npos) {
            // Backtracks to the last star and lets it take one more character of name. With
            // "*.wav" and "a.b.wav" the dot at 1 matches, 'b' then fails against 'w', and the
            // retries from 2 and 3 end with ".wav" matched.
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool ListedBefore(const std::string& a, const std::string& b) {
    std::string lowerA = a, lowerB = b;
    std::transform(lowerA.begin(), lowerA.end(), lowerA.begin(), LowerAscii);
    std::transform(lowerB.begin(), lowerB.end(), lowerB.begin(), LowerAscii);
    // The byte comparison separates names equal but for case, so "A" comes before "a"; std::sort
    // alone promises no order for equal elements.
    return lowerA != lowerB ? lowerA < lowerB : a < b;
}

// The visible entries of folder whose full path and name keep holds for, in the browser's order.
template <typename Keep> std::vector<std::string> ListFolder(const std::string& folder, Keep keep) {
    std::vector<std::string> names;
    for (std::string& name : VisibleEntries(folder)) {
        if (keep(JoinPath(folder, name), name))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), ListedBefore);
    return names;
}

} // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
    while (!mask.empty()) {
        const std::size_t end = std::min(mask.find(';'), mask.size());
        if (MatchesPattern(name, mask.substr(0, end)))
            return true;
        // The last pattern has no ';' after it, so the cut is capped: of the 11 characters in
        // "*.wav;*.mp3" first 6 go, then the remaining 5. An empty mask never enters the loop and
        // matches nothing.
        mask.remove_prefix(std::min(end + 1, mask.size()));
    }
    return false;
}

std::vector<std::string> ListSubfolders(const std::string& folder) {
    return ListFolder(
        folder, [](const std::string& full, const std::string&) { return FolderExists(full); });
}

std::vector<std::string> ListFiles(const std::string& folder, std::string_view mask) {
    return ListFolder(folder, [mask](const std::string& full, const std::string& name) {
        // The mask is tested first, so the file system is asked only about names that match.
        return MatchesMask(name, mask) && FileExists(full);
    });
}

std::string FolderMemory::StartFolder() {
    const std::string folder = CurrentFolder();
    return folder.empty() ? MountedDrives().front() : folder;
}

void FolderMemory::Remember(const std::string& folder) {
    ByDrive()[DriveOf(folder, MountedDrives())] = folder;
}

std::string FolderMemory::RememberedFolder(const std::string& drive) {
    const auto found = ByDrive().find(drive);
    return found != ByDrive().end() ? found->second : drive;
}

std::map<std::string, std::string>& FolderMemory::ByDrive() {
    static std::map<std::string, std::string> folders;
    return folders;
}

} // namespace sonrel
