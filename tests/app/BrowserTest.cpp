// The drive, folder and file browser of the main window, driven in a fixture folder.
#include "platform/Folders.h"
#include "platform/Paths.h"
#include "tests/app/FormFixture.h"
#include "tests/app/ModalAnswers.h"

#include <QSignalSpy>
#include <unistd.h>

namespace sonrel::test {
namespace {

using Browser = FormTest;

// The folder list's rows for folder: the path from "/" down to it, then the subfolders given.
std::vector<std::string> FolderRows(const std::string& folder,
                                    const std::vector<std::string>& subfolders) {
    std::vector<std::string> rows = {"/"};
    for (std::size_t start = 1; start < folder.size();) {
        const std::size_t end = std::min(folder.find('/', start), folder.size());
        rows.push_back(folder.substr(start, end - start));
        start = end + 1;
    }
    rows.insert(rows.end(), subfolders.begin(), subfolders.end());
    return rows;
}

TEST_F(Browser, ListsOnlyTheMatchingFilesSortedWithoutFoldersOrHiddenOnes) {
    for (const char* name :
         {"b.wav", "A.WAV", "c.Reg", "notes.txt", "wav", ".hidden.wav", "x.wav.bak", "d.wave"})
        MakeFile(name);
    for (const char* name : {"sub.wav", "sub", ".git"})
        MakeFolder(name);
    TForm1& form = Form();

    EXPECT_EQ(form.FileListBox1->Directory(), root_);
    EXPECT_EQ(Texts(form.FileListBox1), (std::vector<std::string>{"A.WAV", "b.wav", "c.Reg"}));
    EXPECT_EQ(form.FileListBox1->SelectedIndex(), -1);
    EXPECT_EQ(form.FileListBox1->FileName(), "");
    EXPECT_EQ(form.DirectoryListBox1->Directory(), root_);
    EXPECT_EQ(Texts(form.DirectoryListBox1), FolderRows(root_, {"sub", "sub.wav"}));
    // Each folder on the path steps in one level deeper, its subfolders one level further.
    const int pathRows = static_cast<int>(FolderRows(root_, {}).size());
    for (int row = 0; row < form.DirectoryListBox1->count(); ++row) {
        const QListWidgetItem* item = form.DirectoryListBox1->item(row);
        EXPECT_EQ(item->data(FixedRowDelegate::IndentRole).toInt(), std::min(row, pathRows) * 8)
            << row;
        EXPECT_FALSE(item->icon().isNull()) << row;
    }
    EXPECT_EQ(form.DirectoryListBox1->currentRow(), pathRows - 1);
    EXPECT_EQ(form.DriveComboBox1->Drive(), DriveOf(root_, MountedDrives()));
    EXPECT_EQ(form.DriveComboBox1->itemText(0), QStringLiteral("/"));
}

TEST_F(Browser, OpeningAFolderMovesTheFileListAndTheCurrentFolder) {
    MakeFile("top.wav");
    MakeFolder("sub/inner");
    MakeFile("sub/x.wav");
    TForm1& form = Form();
    const std::string sub = Path("sub");

    DoubleClickRow(form.DirectoryListBox1, RowOf(form.DirectoryListBox1, "sub"));
    EXPECT_EQ(form.DirectoryListBox1->Directory(), sub);
    EXPECT_EQ(Texts(form.DirectoryListBox1), FolderRows(sub, {"inner"}));
    EXPECT_EQ(form.FileListBox1->Directory(), sub);
    EXPECT_EQ(Texts(form.FileListBox1), std::vector<std::string>{"x.wav"});
    EXPECT_EQ(CurrentFolder(), sub);
    EXPECT_EQ(FolderMemory::RememberedFolder(form.DirectoryListBox1->Drive()), sub);

    form.DirectoryListBox1->setCurrentRow(RowOf(form.DirectoryListBox1, "inner"));
    QTest::keyClick(form.DirectoryListBox1, Qt::Key_Return);
    EXPECT_EQ(form.DirectoryListBox1->Directory(), sub + "/inner");
    EXPECT_EQ(form.FileListBox1->count(), 0) << "a folder without such files lists nothing";
    EXPECT_EQ(CurrentFolder(), sub + "/inner");

    const std::string fixtureName = root_.substr(root_.rfind('/') + 1);
    DoubleClickRow(form.DirectoryListBox1, RowOf(form.DirectoryListBox1, fixtureName.c_str()));
    EXPECT_EQ(form.DirectoryListBox1->Directory(), root_);
    EXPECT_EQ(Texts(form.FileListBox1), std::vector<std::string>{"top.wav"});
    EXPECT_EQ(CurrentFolder(), root_);
}

TEST_F(Browser, ADoubleClickAppendsTheFullNameEveryTime) {
    MakeFile("a.wav");
    MakeFolder("sub");
    MakeFile("sub/x.reg");
    MakeFolder("empty");
    TForm1& form = Form();

    DoubleClickRow(form.FileListBox1, RowOf(form.FileListBox1, "a.wav"));
    DoubleClickRow(form.FileListBox1, RowOf(form.FileListBox1, "a.wav"));
    DoubleClickRow(form.DirectoryListBox1, RowOf(form.DirectoryListBox1, "sub"));
    DoubleClickRow(form.FileListBox1, RowOf(form.FileListBox1, "x.reg"));
    form.DirectoryListBox1->SetDirectory(Path("empty"));
    QTest::mouseDClick(form.FileListBox1->viewport(), Qt::LeftButton, {}, QPoint(20, 20));

    ASSERT_EQ(form.Count(), 4);
    EXPECT_EQ(form.Entry(0), Path("a.wav"));
    EXPECT_EQ(form.Entry(1), Path("a.wav"));
    EXPECT_EQ(form.Entry(2), Path("sub/x.reg"));
    EXPECT_EQ(form.Entry(3), "") << "nothing selected gives an empty entry";
}

TEST_F(Browser, AFolderThatCannotBeEnteredShowsTheErrorBoxAndNothingMoves) {
    MakeFile("a.wav");
    MakeFolder("gone");
    TForm1& form = Form();
    const auto folderRows = Texts(form.DirectoryListBox1);
    ASSERT_EQ(::rmdir(Path("gone").c_str()), 0);

    QSignalSpy moves(form.DirectoryListBox1, &TDirectoryListBox::Change);
    BoxSeen error;
    ModalAnswers answers({PressOk(error)});
    DoubleClickRow(form.DirectoryListBox1, RowOf(form.DirectoryListBox1, "gone"));

    ASSERT_TRUE(error.shown);
    EXPECT_EQ(error.title, QStringLiteral("Sonrel Wave Player"));
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_EQ(error.text.toStdString(),
              "Cannot enter " + Path("gone") + ": No such file or directory.");
    EXPECT_EQ(moves.count(), 0);
    EXPECT_EQ(form.DirectoryListBox1->Directory(), root_);
    EXPECT_EQ(Texts(form.DirectoryListBox1), folderRows);
    EXPECT_EQ(form.FileListBox1->Directory(), root_);
    EXPECT_EQ(Texts(form.FileListBox1), std::vector<std::string>{"a.wav"});
    EXPECT_EQ(CurrentFolder(), root_);
    EXPECT_EQ(form.Count(), 0);
}

TEST_F(Browser, PickingTheDriveShownChangesNothingAndADriveThatCannotBeEnteredMovesNothing) {
    MakeFolder("sub");
    TForm1& form = Form();
    DoubleClickRow(form.DirectoryListBox1, RowOf(form.DirectoryListBox1, "sub"));
    QSignalSpy driveChanges(form.DriveComboBox1, &TDriveComboBox::Change);
    QSignalSpy folderChanges(form.DirectoryListBox1, &TDirectoryListBox::Change);

    Q_EMIT form.DriveComboBox1->activated(form.DriveComboBox1->currentIndex());
    form.DirectoryListBox1->SetDrive(form.DirectoryListBox1->Drive());
    EXPECT_EQ(driveChanges.count(), 0);
    EXPECT_EQ(folderChanges.count(), 0);

    EXPECT_THROW(form.DirectoryListBox1->SetDrive("/no such drive"), std::runtime_error);
    EXPECT_EQ(folderChanges.count(), 0);
    EXPECT_EQ(form.DirectoryListBox1->Directory(), Path("sub"));
    EXPECT_EQ(form.FileListBox1->Directory(), Path("sub"));
    EXPECT_EQ(CurrentFolder(), Path("sub"));
}

} // namespace
} // namespace sonrel::test
