#include "app/Browser.h"

#include "app/MessageBoxes.h"

#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sonrel {

namespace {

constexpr int IndentStepPixels = 8;

// Mount tables write a blank, tab, newline and backslash in a path as a backslash and 3 octal
// digits.
std::string DecodeMountPath(const std::string& field) {
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const bool escaped = field[i] == '\\' && i + 3 < field.size() &&
                             std::all_of(field.begin() + i + 1, field.begin() + i + 4,
                                         [](char c) { return c >= '0' && c <= '7'; });
        if (escaped) {
            path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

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
        const std::string prefix = system;
        if (mountPoint == prefix || mountPoint.rfind(prefix + "/", 0) == 0)
            return true;
    }
    return false;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Folders are kept without doubled or trailing slashes, so equal folders compare equal.
std::string NormalFolder(const std::string& folder) {
    std::string normal;
    for (char c : folder) {
        if (c != '/' || normal.empty() || normal.back() != '/')
            normal += c;
    }
    if (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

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
    return lowerA != lowerB ? lowerA < lowerB : a < b;
}

// Names of the visible entries of folder for which keep(full path, name) holds, sorted.
template <typename Keep> std::vector<std::string> ListFolder(const std::string& folder, Keep keep) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        if (keep(JoinFolderAndName(folder, name), name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), ListedBefore);
    return names;
}

} // namespace

std::vector<std::string> ParseMountedDrives(std::string_view mountsText) {
    std::vector<std::string> drives{"/"};
    std::istringstream lines{std::string(mountsText)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        if (!(fields >> device >> mountPoint >> type))
            continue;
        mountPoint = DecodeMountPath(mountPoint);
        if (IsPseudoFileSystem(type, mountPoint))
            continue;
        if (std::find(drives.begin(), drives.end(), mountPoint) == drives.end())
            drives.push_back(mountPoint);
    }
    std::sort(drives.begin(), drives.end());
    return drives;
}

std::vector<std::string> MountedDrives() {
    std::ifstream mounts("/proc/self/mounts");
    std::stringstream text;
    text << mounts.rdbuf();
    std::vector<std::string> drives = ParseMountedDrives(text.str());
    // A single file can be mounted too; a drive is a folder.
    drives.erase(std::remove_if(drives.begin(), drives.end(),
                                [](const std::string& drive) { return !IsFolder(drive); }),
                 drives.end());
    if (drives.empty() || drives.front() != "/")
        drives.insert(drives.begin(), "/");
    return drives;
}

std::string DriveOf(const std::string& folder, const std::vector<std::string>& drives) {
    std::string best = "/";
    for (const std::string& drive : drives) {
        const bool holds =
            folder == drive ||
            (folder.rfind(drive, 0) == 0 && (drive.back() == '/' || folder[drive.size()] == '/'));
        if (holds && drive.size() > best.size())
            best = drive;
    }
    return best;
}

std::string JoinFolderAndName(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
    while (!mask.empty()) {
        const std::size_t end = std::min(mask.find(';'), mask.size());
        if (MatchesPattern(name, mask.substr(0, end)))
            return true;
        mask.remove_prefix(std::min(end + 1, mask.size()));
    }
    return false;
}

std::string FolderMemory::CurrentFolder() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

void FolderMemory::Enter(const std::string& folder) {
    if (::chdir(folder.c_str()) != 0)
        throw std::runtime_error("Cannot enter " + folder + ": " + std::strerror(errno));
    Remember(folder);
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

TDriveComboBox::TDriveComboBox(QWidget* parent)
    : QComboBox(parent), drives_(MountedDrives()),
      drive_(DriveOf(FolderMemory::CurrentFolder(), drives_)) {
    for (const std::string& drive : drives_)
        addItem(QString::fromLocal8Bit(drive));
    setCurrentIndex(
        static_cast<int>(std::find(drives_.begin(), drives_.end(), drive_) - drives_.begin()));
    connect(this, &QComboBox::activated, this, &TDriveComboBox::Picked);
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
    const std::string normal = NormalFolder(folder);
    if (normal == shown)
        return false;
    FolderMemory::Enter(normal);
    shown = normal;
    return true;
}

} // namespace

TDirectoryListBox::TDirectoryListBox(QWidget* parent)
    : TListBox(16, parent), directory_(FolderMemory::CurrentFolder()) {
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
        path = JoinFolderAndName(path, name);
        shown = addFolder(path, name, openFolder, ++depth);
        start = end + 1;
    }
    const auto subfolders = ListFolder(
        directory_, [](const std::string& full, const std::string&) { return IsFolder(full); });
    for (const std::string& name : subfolders)
        addFolder(JoinFolderAndName(directory_, name), name, closedFolder, depth + 1);
    setCurrentItem(shown);
}

TFileListBox::TFileListBox(QWidget* parent)
    : TListBox(13, parent), directory_(FolderMemory::CurrentFolder()) {
    Rebuild();
}

void TFileListBox::SetDirectory(const std::string& folder) {
    if (EnterFolder(directory_, folder))
        Rebuild();
}

std::string TFileListBox::FileName() const {
    const int row = SelectedIndex();
    return row < 0 ? std::string() : JoinFolderAndName(directory_, BytesAt(row));
}

void TFileListBox::Rebuild() {
    clear();
    const auto files =
        ListFolder(directory_, [this](const std::string& full, const std::string& name) {
            return MatchesMask(name, mask_) && IsFile(full);
        });
    for (const std::string& name : files)
        AddEntry(name, name);
}

} // namespace sonrel
