#include "app/Browser.h"

#include "app/MessageBoxes.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>

namespace sonrel {

namespace {

constexpr int IndentStepPixels = 8;

} // namespace

FixedRowDelegate::FixedRowDelegate(int rowHeightPixels, QObject* parent)
    : QStyledItemDelegate(parent), rowHeightPixels_(rowHeightPixels) {}

QSize FixedRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    return {QStyledItemDelegate::sizeHint(option, index).width() + index.data(IndentRole).toInt(),
            rowHeightPixels_};
}

void FixedRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem indented(option);
    indented.rect.adjust(index.data(IndentRole).toInt(), 0, 0, 0);
    QStyledItemDelegate::paint(painter, indented, index);
}

TListBox::TListBox(int itemHeightPixels, QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setItemDelegate(new FixedRowDelegate(itemHeightPixels, this));
}

QListWidgetItem* TListBox::MakeEntry(const std::string& bytes, const std::string& shown) {
    auto* item = new QListWidgetItem(QString::fromLocal8Bit(shown));
    item->setData(BytesRole, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return item;
}

QListWidgetItem* TListBox::AddEntry(const std::string& bytes, const std::string& shown) {
    QListWidgetItem* item = MakeEntry(bytes, shown);
    addItem(item);
    return item;
}

std::string TListBox::BytesAt(int row) const {
    const QByteArray bytes = item(row)->data(BytesRole).toByteArray();
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

int TListBox::SelectedIndex() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        Q_EMIT DblClick();
}

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
    ShowDriveOf(FolderMemory::StartFolder());
    connect(this, &QComboBox::activated, this, &TDriveComboBox::Picked);
}

void TDriveComboBox::ShowDriveOf(const std::string& folder) {
    std::vector<std::string> drives = MountedDrives();
    if (drives != drives_) {
        drives_ = std::move(drives);
        clear();
        for (const std::string& drive : drives_)
            addItem(QString::fromLocal8Bit(drive));
    }
    drive_ = DriveOf(folder, drives_);
    setCurrentIndex(
        static_cast<int>(std::find(drives_.begin(), drives_.end(), drive_) - drives_.begin()));
}

void TDriveComboBox::Picked(int index) {
    if (index < 0 || drives_[static_cast<std::size_t>(index)] == drive_)
        return;
    drive_ = drives_[static_cast<std::size_t>(index)];
    Q_EMIT Change();
}

namespace {

// Enters folder, making it the process's current folder, unless shown already names it; throws,
// leaving shown as it was, when the folder cannot be entered. True when it moved.
bool EnterFolder(std::string& shown, const std::string& folder) {
    const std::string normal = NormalPath(folder);
    if (normal == shown)
        return false;
    FolderMemory::Enter(normal);
    shown = normal;
    return true;
}

} // namespace

TDirectoryListBox::TDirectoryListBox(QWidget* parent)
    : TListBox(16, parent), directory_(FolderMemory::StartFolder()) {
    FolderMemory::Remember(directory_);
    Rebuild();
    connect(this, &TListBox::DblClick, this, [this] { OpenRow(SelectedIndex()); });
}

void TDirectoryListBox::SetDirectory(const std::string& folder) {
    if (!EnterFolder(directory_, folder))
        return;
    Rebuild();
    Q_EMIT Change();
}

std::string TDirectoryListBox::Drive() const {
    return DriveOf(directory_, MountedDrives());
}

void TDirectoryListBox::SetDrive(const std::string& drive) {
    if (drive != Drive())
        SetDirectory(FolderMemory::RememberedFolder(drive));
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OpenRow(currentRow());
        return;
    }
    TListBox::keyPressEvent(event);
}

void TDirectoryListBox::OpenRow(int row) {
    if (row < 0 || row >= count())
        return;
    const std::string folder = BytesAt(row);
    RunGuarded([&] { SetDirectory(folder); });
}

void TDirectoryListBox::Rebuild() {
    clear();
    const QIcon openFolder = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedFolder = style()->standardIcon(QStyle::SP_DirClosedIcon);
    // Each row is complete before it joins the box, so the box is told of it once.
    const auto addFolder = [this](const std::string& path, const std::string& name,
                                  const QIcon& icon, int depth) {
        QListWidgetItem* item = MakeEntry(path, name);
        item->setIcon(icon);
        item->setData(FixedRowDelegate::IndentRole, depth * IndentStepPixels);
        addItem(item);
        return item;
    };
    int depth = 0;
    std::string path = "/";
    QListWidgetItem* shown = addFolder(path, path, openFolder, depth);
    for (std::size_t start = 1; start < directory_.size();) {
        const std::size_t end = std::min(directory_.find('/', start), directory_.size());
        const std::string name = directory_.substr(start, end - start);
        path = JoinPath(path, name);
        shown = addFolder(path, name, openFolder, ++depth);
        start = end + 1;
    }
    for (const std::string& name : ListSubfolders(directory_))
        addFolder(JoinPath(directory_, name), name, closedFolder, depth + 1);
    setCurrentItem(shown);
}

TFileListBox::TFileListBox(QWidget* parent)
    : TListBox(13, parent), directory_(FolderMemory::StartFolder()) {
    Rebuild();
}

void TFileListBox::SetDirectory(const std::string& folder) {
    if (EnterFolder(directory_, folder))
        Rebuild();
}

std::string TFileListBox::FileName() const {
    const int row = SelectedIndex();
    return row < 0 ? std::string() : JoinPath(directory_, BytesAt(row));
}

void TFileListBox::Rebuild() {
    clear();
    for (const std::string& name : ListFiles(directory_, mask_))
        AddEntry(name, name);
}

} // namespace sonrel
