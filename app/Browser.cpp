/*
 * Shows the drives, folders and files as Qt widgets over list objects that do the real work. Each
 * widget passes the user's action to its list, and the list answers through OnChange, which
 * refills the widget, so a change made by code takes the same path as a click. List entries carry
 * their exact bytes in BytesRole beside the decoded text, and FixedRowDelegate gives the rows
 * their height and indent.
 */
#include "app/Browser.h"

#include "app/MessageBoxes.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace sonrel {

namespace {

constexpr int IndentStepPixels = 8;

} // namespace

FixedRowDelegate::FixedRowDelegate(int rowHeightPixels, QObject* parent)
    : QStyledItemDelegate(parent), rowHeightPixels_(rowHeightPixels) {}

QSize FixedRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    // The width includes the indent, so that the end of an indented name counts as part of the
    // row. A row with no IndentRole value reads as 0 and is not indented.
    return {QStyledItemDelegate::sizeHint(option, index).width() + index.data(IndentRole).toInt(),
            rowHeightPixels_};
}

void FixedRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // The option is const, so a copy is moved. Shifting its left edge moves the icon, text and
    // highlight together.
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
    // The size is passed explicitly, and the bytes are kept because decoding for display may lose
    // those that are not valid text.
    item->setData(BytesRole, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return item;
}

QListWidgetItem* TListBox::AddEntry(const std::string& bytes, const std::string& shown) {
    QListWidgetItem* item = MakeEntry(bytes, shown);
    addItem(item);
    return item;
}

// The row must exist, since item() returns null for any other.
std::string TListBox::BytesAt(int row) const {
    const QByteArray bytes = item(row)->data(BytesRole).toByteArray();
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

int TListBox::SelectedIndex() const {
    // Asks for the selection and not for the current row, because Qt can have a current row that
    // is not selected.
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base class goes first, so that the selection is up to date when DblClick is raised.
    QListWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        Q_EMIT DblClick();
}

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
    drives_.OnChange = [this](bool drivesChanged) { Show(drivesChanged); };
    Show(true);
    // Qt raises activated only for the user's choice, so the setCurrentIndex in Show does not come
    // back as a pick.
    connect(this, &QComboBox::activated, this, &TDriveComboBox::Picked);
}

void TDriveComboBox::Show(bool drivesChanged) {
    if (drivesChanged) {
        clear();
        for (const std::string& drive : drives_.Drives())
            addItem(QString::fromLocal8Bit(drive));
    }
    setCurrentIndex(drives_.Index());
}

void TDriveComboBox::Picked(int index) {
    if (drives_.Pick(index))
        Q_EMIT Change();
}

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : TListBox(16, parent) {
    folders_.OnChange = [this] {
        // The rows are rebuilt before Change is raised, so whoever hears it finds the new folder
        // already shown.
        Rebuild();
        Q_EMIT Change();
    };
    Rebuild();
    connect(this, &TListBox::DblClick, this, [this] { OpenRow(SelectedIndex()); });
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event) {
    // Qt tells the main Enter key from the one on the keypad, so both are tested. The key is not
    // passed on to the base class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OpenRow(currentRow());
        return;
    }
    TListBox::keyPressEvent(event);
}

void TDirectoryListBox::OpenRow(int row) {
    RunGuarded([&] { folders_.OpenRow(row); });
}

void TDirectoryListBox::Rebuild() {
    clear();
    const QIcon openFolder = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedFolder = style()->standardIcon(QStyle::SP_DirClosedIcon);
    // Each row is complete before it joins the box, so the box is told of it once.
    for (const FolderRow& row : folders_.Rows()) {
        QListWidgetItem* item = MakeEntry(row.path, row.name);
        item->setIcon(row.open ? openFolder : closedFolder);
        // At 8 pixels a level, a folder at depth 3 starts 24 pixels in.
        item->setData(FixedRowDelegate::IndentRole, row.depth * IndentStepPixels);
        addItem(item);
    }
    // Has to follow the loop, as clear() dropped the current row and the new one must exist first.
    setCurrentRow(folders_.CurrentRow());
}

TFileListBox::TFileListBox(QWidget* parent) : TListBox(13, parent) {
    files_.OnChange = [this] { Rebuild(); };
    Rebuild();
}

void TFileListBox::Rebuild() {
    clear();
    for (const std::string& name : files_.Names())
        AddEntry(name, name);
}

} // namespace sonrel
