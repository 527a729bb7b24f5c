// The Windows side of Folders.h: the drives are the system's drive letters, entries come from
// FindFirstFileW, and the system keeps the current folder.
#include "platform/files/Folders.h"

#include "platform/files/Paths.h"
#include "platform/files/Utf16.h"

#include <stdexcept>

namespace sonrel {

namespace {

char FoldedPathChar(char c) {
    if (c == '/')
        return '\\';
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// "C:\" holds "c:/music" and "C:" itself; letters and separators compare loosely, as the system's.
bool OnDrive(const std::string& folder, const std::string& drive) {
    const std::size_t named = drive.size() - 1; // the drive without its trailing separator
    if (folder.size() < named)
        return false;
    for (std::size_t i = 0; i < named; ++i) {
        if (FoldedPathChar(folder[i]) != FoldedPathChar(drive[i]))
            return false;
    }
    return folder.size() == named || FoldedPathChar(folder[named]) == '\\';
}

} // namespace

std::vector<std::string> MountedDrives() {
    std::vector<std::string> drives;
    const DWORD letters = ::GetLogicalDrives();
    for (int letter = 0; letter < 26; ++letter) {
        if ((letters & (1u << letter)) != 0)
            drives.push_back(std::string(1, static_cast<char>('A' + letter)) + ":\\");
    }
    return drives;
}

std::string DriveOf(const std::string& folder, const std::vector<std::string>& drives) {
    for (const std::string& drive : drives) {
        if (OnDrive(folder, drive))
            return drive;
    }
    return drives.empty() ? std::string() : drives.front();
}

std::vector<std::string> VisibleEntries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(Utf16(JoinPath(folder, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L".." && (found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) == 0 &&
            name.front() != L'.')
            names.push_back(Utf8(name));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

void FolderMemory::Enter(const std::string& folder) {
    if (!::SetCurrentDirectoryW(Utf16(folder).c_str()))
        throw std::runtime_error("Cannot enter " + folder + ": " +
                                 SystemErrorText(::GetLastError()));
    Remember(folder);
}

} // namespace sonrel
