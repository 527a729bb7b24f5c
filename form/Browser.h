#pragma once
// The drive, folder and file browser on the left of the main window, apart from its widgets: what
// each list holds, where it moves, and how the three follow one another. A widget draws its list
// from one of these and draws it again on its OnChange.

#include <functional>
#include <string>
#include <vector>

namespace sonrel {

// The drive box: the mounted drives and the one shown.
class DriveList {
public:
    DriveList(); // shows the drive of the folder a browser starts in
    // Raised when the drive shown changed; drivesChanged when the drives listed did too.
    std::function<void(bool drivesChanged)> OnChange;

    const std::vector<std::string>& Drives() const { return drives_; }
    const std::string& Drive() const { return drive_; }
    int Index() const; // of Drive() in Drives()
    // Shows the drive that holds folder; the drives are read afresh, so one mounted since is
    // listed too.
    void ShowDriveOf(const std::string& folder);
    // The user picked the drive at index: true when it is another than the one shown, which it
    // then is.
    bool Pick(int index);

private:
    std::vector<std::string> drives_;
    std::string drive_;
};

// A row of the folder list: the path from the drive's root down to the folder shown (open), then
// that folder's subfolders.
struct FolderRow {
    std::string path;
    std::string name;
    int depth;
    bool open;
};

class FolderList {
public:
    FolderList();                   // at the folder a browser starts in
    std::function<void()> OnChange; // raised after each move, with the rows already new

    const std::string& Directory() const { return directory_; }
    // Enters folder, making it the process's current folder, and lists it; throws, leaving
    // everything as it was, when it cannot be entered. Setting the folder shown does nothing.
    void SetDirectory(const std::string& folder);
    std::string Drive() const;
    // Moves to the drive's remembered folder unless the folder shown is on that drive already.
    void SetDrive(const std::string& drive);
    // Moves to the folder of the row the user opened; a row out of range does nothing.
    void OpenRow(int row);
    const std::vector<FolderRow>& Rows() const { return rows_; }
    int CurrentRow() const { return currentRow_; } // the folder shown

private:
    void List();

    std::string directory_;
    std::vector<FolderRow> rows_;
    int currentRow_ = 0;
};

// The file list: the files of its folder that match its mask.
class FileList {
public:
    FileList();                     // at the folder a browser starts in
    std::function<void()> OnChange; // raised when it lists another folder

    const std::string& Directory() const { return directory_; }
    // Enters folder and lists it anew; throws when it cannot be entered. Setting the folder shown
    // does nothing.
    void SetDirectory(const std::string& folder);
    const std::string& Mask() const { return mask_; }
    const std::vector<std::string>& Names() const { return names_; }
    // The full name of the file in row; empty for row -1, when no file is selected.
    std::string FileName(int row) const;

private:
    void List();

    std::string directory_;
    std::string mask_ = "*.wav;*.reg";
    std::vector<std::string> names_;
};

// A drive picked in the drive box: the folder list moves to that drive's remembered folder. A
// drive that cannot be entered moves nothing, and the box shows the folder list's drive again.
void FollowDrive(DriveList& drives, FolderList& folders);
// The folder list moved: the drive box shows its drive (it can climb out of a drive, or into one
// mounted below it), and the file list lists its folder.
void FollowFolder(DriveList& drives, const FolderList& folders, FileList& files);

} // namespace sonrel
