/*
 * Keeps the state of the drive, folder and file lists and moves them together. SetDirectory on
 * either list goes through EnterFolder, which changes the process's current folder, then lists
 * anew and raises OnChange. The lists do not know one another: FollowDrive and FollowFolder carry
 * a move from one to the next.
 */
#include "form/Browser.h"

#include "platform/files/Folders.h"
#include "platform/files/Paths.h"

#include <algorithm>

namespace sonrel {

namespace {

// Enters folder, making it the process's current folder, unless shown already names it; throws,
// leaving shown as it was, when the folder cannot be entered. True when it moved.
bool EnterFolder(std::string& shown, const std::string& folder) {
    const std::string normal = NormalPath(folder);
    if (normal == shown)
        return false;
    // Enter comes before the assignment, so if it throws, shown still names the old folder.
    FolderMemory::Enter(normal);
    shown = normal;
    return true;
}

// A handler is optional, and calling an empty std::function would throw.
void Raise(const std::function<void()>& event) {
    if (event)
        event();
}

} // namespace

DriveList::DriveList() {
    ShowDriveOf(FolderMemory::StartFolder());
}

// If the drive is not among those listed, this gives their count, one past the last index.
int DriveList::Index() const {
    return static_cast<int>(std::find(drives_.begin(), drives_.end(), drive_) - drives_.begin());
}

void DriveList::ShowDriveOf(const std::string& folder) {
    std::vector<std::string> drives = MountedDrives();
    const bool drivesChanged = drives != drives_;
    if (drivesChanged)
        drives_ = std::move(drives);
    drive_ = DriveOf(folder, drives_);
    if (OnChange)
        OnChange(drivesChanged);
}

bool DriveList::Pick(int index) {
    // A negative index means that nothing is picked; one past the end is not checked for.
    if (index < 0 || drives_[static_cast<std::size_t>(index)] == drive_)
        return false;
    drive_ = drives_[static_cast<std::size_t>(index)];
    return true;
}

FolderList::FolderList() : directory_(FolderMemory::StartFolder()) {
    FolderMemory::Remember(directory_);
    List();
}

void FolderList::SetDirectory(const std::string& folder) {
    if (!EnterFolder(directory_, folder))
        return;
    List();
    Raise(OnChange);
}

std::string FolderList::Drive() const {
    return DriveOf(directory_, MountedDrives());
}

void FolderList::SetDrive(const std::string& drive) {
    if (drive != Drive())
        SetDirectory(FolderMemory::RememberedFolder(drive));
}

void FolderList::OpenRow(int row) {
    // The path is copied because List clears rows_, which would destroy the string SetDirectory
    // was given.
    if (row >= 0 && row < static_cast<int>(rows_.size()))
        SetDirectory(std::string(rows_[static_cast<std::size_t>(row)].path));
}

void FolderList::List() {
    // For "/home/music" the chain is "/home/music", "/home", "/". Read backwards it gives depths 0
    // to 2, so currentRow_ is 2 and the subfolders get depth 3.
    std::vector<std::string> chain{directory_}; // the folder, then each folder above it
    for (std::string above = ExtractFileDir(directory_); !above.empty() && above != chain.back();
         above = ExtractFileDir(above))
        chain.push_back(above);
    rows_.clear();
    int depth = 0;
    for (auto folder = chain.rbegin(); folder != chain.rend(); ++folder, ++depth) {
        const std::string name = depth == 0 ? *folder : ExtractFileName(*folder);
        rows_.push_back({*folder, name, depth, true});
    }
    currentRow_ = depth - 1;
    for (const std::string& name : ListSubfolders(directory_))
        rows_.push_back({JoinPath(directory_, name), name, depth, false});
}

FileList::FileList() : directory_(FolderMemory::StartFolder()) {
    List();
}

void FileList::SetDirectory(const std::string& folder) {
    if (!EnterFolder(directory_, folder))
        return;
    List();
    Raise(OnChange);
}

std::string FileList::FileName(int row) const {
    return row < 0 ? std::string() : JoinPath(directory_, names_[static_cast<std::size_t>(row)]);
}

void FileList::List() {
    names_ = ListFiles(directory_, mask_);
}

void FollowDrive(DriveList& drives, FolderList& folders) {
    try {
        folders.SetDrive(drives.Drive());
    } catch (...) {
        // Pick has already changed the box's drive, so it is set back before the caller sees the
        // error.
        drives.ShowDriveOf(folders.Directory());
        throw;
    }
    drives.ShowDriveOf(folders.Directory());
}

void FollowFolder(DriveList& drives, const FolderList& folders, FileList& files) {
    drives.ShowDriveOf(folders.Directory());
    files.SetDirectory(folders.Directory());
}

} // namespace sonrel
