#pragma once
// The drive, folder and file browser on the left of the main window: the widgets that draw
// form/Browser.h's lists. Folders and file names are byte strings, shown decoded.

#include "form/Browser.h"

#include <QComboBox>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <string>
#include <vector>

namespace sonrel {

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
    DriveList& Drives() { return drives_; }
    const std::string& Drive() const { return drives_.Drive(); }
    // Shows the drive that holds folder and raises nothing; the drives are read afresh, so that
    // one mounted since is listed too.
    void ShowDriveOf(const std::string& folder) { drives_.ShowDriveOf(folder); }

Q_SIGNALS:
    // Only when the user picks a drive other than the one shown.
    void Change();

private:
    void Show(bool drivesChanged);
    void Picked(int index);

    DriveList drives_;
};

class TDirectoryListBox : public TListBox {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* parent);
    FolderList& Folders() { return folders_; }
    const std::string& Directory() const { return folders_.Directory(); }
    // Enters folder, lists it and raises Change; throws and leaves everything as it was when the
    // folder cannot be entered. Setting the folder shown does nothing.
    void SetDirectory(const std::string& folder) { folders_.SetDirectory(folder); }
    std::string Drive() const { return folders_.Drive(); }
    // Moves to the drive's remembered folder unless the folder shown is on that drive already.
    void SetDrive(const std::string& drive) { folders_.SetDrive(drive); }

Q_SIGNALS:
    void Change();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OpenRow(int row);
    void Rebuild();

    FolderList folders_;
};

class TFileListBox : public TListBox {
    Q_OBJECT
public:
    explicit TFileListBox(QWidget* parent);
    FileList& Files() { return files_; }
    const std::string& Directory() const { return files_.Directory(); }
    // Enters folder and lists it anew with no file selected; throws when it cannot be entered.
    // Setting the folder shown does nothing.
    void SetDirectory(const std::string& folder) { files_.SetDirectory(folder); }
    const std::string& Mask() const { return files_.Mask(); }
    // The selected file's full name; empty when no file is selected.
    std::string FileName() const { return files_.FileName(SelectedIndex()); }

private:
    void Rebuild();

    FileList files_;
};

} // namespace sonrel
