#pragma once
// The drive, folder and file browser on the left of the main window. Drives are the mounted file
// systems; folders and file names are byte strings, shown decoded.

#include <QComboBox>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sonrel {

// Mount points of the file systems that hold files, read from the text of /proc/self/mounts;
// pseudo file systems are left out and "/" is always among them.
std::vector<std::string> ParseMountedDrives(std::string_view mountsText);
std::vector<std::string> MountedDrives();
// The mount point that is the longest prefix of folder ("/" when none is).
std::string DriveOf(const std::string& folder, const std::vector<std::string>& drives);

// A selected file's full name: its folder, a "/" unless the folder already ends with one, its name.
std::string JoinFolderAndName(const std::string& folder, const std::string& name);
// True when name matches one of the ";"-separated patterns ("*" and "?"), ignoring ASCII case.
bool MatchesMask(std::string_view name, std::string_view mask);

// The process's current folder, kept per drive as the system keeps one current folder per drive.
class FolderMemory {
public:
    static std::string CurrentFolder();
    // Makes folder the process's current folder; throws "Cannot enter FOLDER: REASON" on failure.
    static void Enter(const std::string& folder);
    // Notes folder as its drive's last folder, as entering it does.
    static void Remember(const std::string& folder);
    // The last folder entered on drive, or the drive's root when none was.
    static std::string RememberedFolder(const std::string& drive);

private:
    static std::map<std::string, std::string>& ByDrive();
};

// Rows of a fixed height in pixels, indented by the pixels held in IndentRole.
class FixedRowDelegate : public QStyledItemDelegate {
public:
    static constexpr int IndentRole = Qt::UserRole + 1;
    FixedRowDelegate(int rowHeightPixels, QObject* parent);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    int rowHeightPixels_;
};

// A single-selection list whose double-click anywhere in the box raises DblClick.
class TListBox : public QListWidget {
    Q_OBJECT
public:
    static constexpr int BytesRole = Qt::UserRole; // an entry's exact bytes
    TListBox(int itemHeightPixels, QWidget* parent);
    // Adds an entry at the end that keeps bytes and shows shown, decoded.
    QListWidgetItem* AddEntry(const std::string& bytes, const std::string& shown);
    std::string BytesAt(int row) const;
    int SelectedIndex() const; // -1 when no entry is selected

Q_SIGNALS:
    void DblClick();

protected:
    // An entry in no box yet: made inside a box, Qt searches the whole box on each change to it.
    static QListWidgetItem* MakeEntry(const std::string& bytes, const std::string& shown);
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class TDriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget* parent);
    const std::string& Drive() const { return drive_; }

Q_SIGNALS:
    // Only when the user picks a drive other than the one shown.
    void Change();

private:
    void Picked(int index);

    std::vector<std::string> drives_;
    std::string drive_;
};

class TDirectoryListBox : public TListBox {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* parent);
    const std::string& Directory() const { return directory_; }
    // Enters folder, lists it and raises Change; throws and leaves everything as it was when the
    // folder cannot be entered. Setting the folder shown does nothing.
    void SetDirectory(const std::string& folder);
    std::string Drive() const;
    // Moves to the drive's remembered folder unless the folder shown is on that drive already.
    void SetDrive(const std::string& drive);

Q_SIGNALS:
    void Change();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OpenRow(int row);
    void Rebuild();

    std::string directory_;
};

class TFileListBox : public TListBox {
    Q_OBJECT
public:
    explicit TFileListBox(QWidget* parent);
    const std::string& Directory() const { return directory_; }
    // Enters folder and lists it anew with no file selected; throws when it cannot be entered.
    // Setting the folder shown does nothing.
    void SetDirectory(const std::string& folder);
    const std::string& Mask() const { return mask_; }
    // The selected file's full name; empty when no file is selected.
    std::string FileName() const;

private:
    void Rebuild();

    std::string directory_;
    std::string mask_ = "*.wav;*.reg";
};

} // namespace sonrel
