// The drive, folder and file browser of the main window, driven in a fixture folder.
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "tests/app/FormFixture.h"
#include "tests/app/ModalAnswers.h"
#include "tests/support/ScopedMountTable.h"

#include <QSignalSpy>
#include <optional>
#include <unistd.h>

namespace sonrel::test {
namespace {

using Browser = FormTest;

// The folder list's rows for folder: the path from "/" down to it, then the subfolders given.
std::vector<std::string> FolderRows(const std::string& folder,
                                    const std::vector<std::string>& subfolders) {
    // "/tmp/x" with the subfolder "a" gives "/", "tmp", "x", "a".
    std::vector<std::string> rows = {"/"};
    for (std::size_t start = 1; start < folder.size();) {
        // The last part has no slash after it, so the search result is cut to the length of the
        // path; start then passes the end and the loop stops.
        const std::size_t end = std::min(folder.find('/', start), folder.size());
        rows.push_back(folder.substr(start, end - start));
        start = end + 1;
    }
    rows.insert(rows.end(), subfolders.begin(), subfolders.end());
    return rows;
}

// The names cover both sides of the filter: the case of the extension does not matter, while a
// bare "wav", a longer extension, a further ".bak" and a leading dot each keep a file out. The
// folder "sub.wav" has a matching name but belongs in the folder list.
TEST_F(Browser, ListsOnlyTheMatchingFilesSortedWithoutFoldersOrHiddenOnes) {
    for (const char* name :
         {"b.wav", "A.WAV", "c.Reg", "notes.txt", "wav", ".hidden.wav", "x.wav.bak", "d.wave"})
        MakeFile(name);
    for (const char* name : {"sub.wav", "sub", ".git"})
        MakeFolder(name);
    TForm1& form = Form();

    EXPECT_EQ(form.FileListBox1->Directory(), root_);
    EXPECT_EQ(Texts(form.FileListBox1), (std::vector<std::string>{"A.WAV", "b.wav", "c.Reg"}));
    // Nothing is selected at the start, and the file name is then empty.
    EXPECT_EQ(form.FileListBox1->SelectedIndex(), -1);
    EXPECT_EQ(form.FileListBox1->FileName(), "");
    EXPECT_EQ(form.DirectoryListBox1->Directory(), root_);
    EXPECT_EQ(Texts(form.DirectoryListBox1), FolderRows(root_, {"sub", "sub.wav"}));
    // Each folder on the path steps in one level deeper, its subfolders one level further.
    const int pathRows = static_cast<int>(FolderRows(root_, {}).size());
    for (int row = 0; row < form.DirectoryListBox1->count(); ++row) {
        const QListWidgetItem* item = form.DirectoryListBox1->item(row);
        // With three path rows the indents are 0, 8 and 16, and every subfolder stands at 24.
        EXPECT_EQ(item->data(FixedRowDelegate::IndentRole).toInt(), std::min(row, pathRows) * 8)
            << row;
        EXPECT_FALSE(item->icon().isNull()) << row;
    }
    // The current row is the open folder itself, the last of the path rows.
    EXPECT_EQ(form.DirectoryListBox1->currentRow(), pathRows - 1);
    EXPECT_EQ(form.DriveComboBox1->Drive(), DriveOf(root_, MountedDrives()));
    EXPECT_EQ(form.DriveComboBox1->itemText(0), QStringLiteral("/"));
}

// Goes down by double click, further down by the Return key and back up by a path row. After each
// step the file list and the process's current folder must have followed.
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
    // Entering a folder also records it as the last one used on its drive.
    EXPECT_EQ(FolderMemory::RememberedFolder(form.DirectoryListBox1->Drive()), sub);

    form.DirectoryListBox1->setCurrentRow(RowOf(form.DirectoryListBox1, "inner"));
    QTest::keyClick(form.DirectoryListBox1, Qt::Key_Return);
    EXPECT_EQ(form.DirectoryListBox1->Directory(), sub + "/inner");
    EXPECT_EQ(form.FileListBox1->count(), 0) << "a folder without such files lists nothing";
    EXPECT_EQ(CurrentFolder(), sub + "/inner");

    // The fixture folder's row shows only the last part of its path, so that part is cut out to
    // find the row.
    const std::string fixtureName = root_.substr(root_.rfind('/') + 1);
    DoubleClickRow(form.DirectoryListBox1, RowOf(form.DirectoryListBox1, fixtureName.c_str()));
    EXPECT_EQ(form.DirectoryListBox1->Directory(), root_);
    EXPECT_EQ(Texts(form.FileListBox1), std::vector<std::string>{"top.wav"});
    EXPECT_EQ(CurrentFolder(), root_);
}

// Entries must hold full paths, since the list outlives the folder shown: two come from the first
// folder and one from "sub". The same file twice gives two entries.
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
    // An empty folder leaves the file list without rows, so the double click below lands on none.
    form.DirectoryListBox1->SetDirectory(Path("empty"));
    QTest::mouseDClick(form.FileListBox1->viewport(), Qt::LeftButton, {}, QPoint(20, 20));

    ASSERT_EQ(form.Count(), 4);
    EXPECT_EQ(form.Entry(0), Path("a.wav"));
    EXPECT_EQ(form.Entry(1), Path("a.wav"));
    EXPECT_EQ(form.Entry(2), Path("sub/x.reg"));
    EXPECT_EQ(form.Entry(3), "") << "nothing selected gives an empty entry";
}

// Entering must fail as a whole: the lists, the current folder and the playlist are compared with
// their state before the click.
TEST_F(Browser, AFolderThatCannotBeEnteredShowsTheErrorBoxAndNothingMoves) {
    MakeFile("a.wav");
    MakeFolder("gone");
    TForm1& form = Form();
    const auto folderRows = Texts(form.DirectoryListBox1);
    // Removed only after the form has listed it, so its row is still there to be clicked.
    ASSERT_EQ(::rmdir(Path("gone").c_str()), 0);

    QSignalSpy moves(form.DirectoryListBox1, &TDirectoryListBox::Change);
    BoxSeen error;
    // The answer is lined up before the double click that brings up the box.
    ModalAnswers answers({PressOk(error)});
    DoubleClickRow(form.DirectoryListBox1, RowOf(form.DirectoryListBox1, "gone"));

    // The checks of the title, icon and text mean something only if the box came up, so the test
    // stops here otherwise.
    ASSERT_TRUE(error.shown);
    EXPECT_EQ(error.title, QStringLiteral("Sonrel Wave Player"));
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_EQ(error.text.toStdString(),
              "Cannot enter " + Path("gone") + ": No such file or directory.");
    // No signal may go out either, as listeners would take it for a move.
    EXPECT_EQ(moves.count(), 0);
    EXPECT_EQ(form.DirectoryListBox1->Directory(), root_);
    EXPECT_EQ(Texts(form.DirectoryListBox1), folderRows);
    EXPECT_EQ(form.FileListBox1->Directory(), root_);
    EXPECT_EQ(Texts(form.FileListBox1), std::vector<std::string>{"a.wav"});
    EXPECT_EQ(CurrentFolder(), root_);
    EXPECT_EQ(form.Count(), 0);
}

// Starts in "sub" rather than at the top, so that a drive wrongly entered again would show as a
// changed folder.
TEST_F(Browser, PickingTheDriveShownChangesNothingAndADriveThatCannotBeEnteredMovesNothing) {
    MakeFolder("sub");
    TForm1& form = Form();
    DoubleClickRow(form.DirectoryListBox1, RowOf(form.DirectoryListBox1, "sub"));
    QSignalSpy driveChanges(form.DriveComboBox1, &TDriveComboBox::Change);
    QSignalSpy folderChanges(form.DirectoryListBox1, &TDirectoryListBox::Change);

    // The signal is sent by hand with the index already current, as when a user opens the box and
    // picks the same drive.
    Q_EMIT form.DriveComboBox1->activated(form.DriveComboBox1->currentIndex());
    form.DirectoryListBox1->SetDrive(form.DirectoryListBox1->Drive());
    EXPECT_EQ(driveChanges.count(), 0);
    EXPECT_EQ(folderChanges.count(), 0);

    // Called directly, the list throws to its caller, and must do so before it has changed
    // anything.
    EXPECT_THROW(form.DirectoryListBox1->SetDrive("/no such drive"), std::runtime_error);
    EXPECT_EQ(folderChanges.count(), 0);
    EXPECT_EQ(form.DirectoryListBox1->Directory(), Path("sub"));
    EXPECT_EQ(form.FileListBox1->Directory(), Path("sub"));
    EXPECT_EQ(CurrentFolder(), Path("sub"));
}

// A browser over a mount table of the test's own: "data" in the test's folder is a drive of its
// own, "data2" beside it is not.
class BrowserOnTwoDrives : public Browser {
protected:
    void SetUp() override {
        Browser::SetUp();
        MakeFolder("data/inner");
        // Its name begins with that of the drive beside it, so matching drives by bare text would
        // wrongly count it as part of "data".
        MakeFolder("data2");
        // The table is put in place before a test creates its form, so the drive box is filled
        // from it.
        mounts_.emplace(Path("mounts"), ScopedMountTable::Line(Path("data")));
    }

    // The drive box's drive, and the text it shows, as one.
    static std::string DriveShown(const TForm1& form) {
        // The drive and the text are checked in one comparison: when they differ, the result
        // starts with "box says" and equals no expected path.
        const std::string text = form.DriveComboBox1->currentText().toStdString();
        return form.DriveComboBox1->Drive() == text ? text : "box says " + text;
    }

    // A user picks the drive below or above the one shown with the arrow keys.
    static void PickNextDrive(TForm1& form, Qt::Key key) {
        QTest::keyClick(form.DriveComboBox1, key);
    }

private:
    std::optional<ScopedMountTable> mounts_;
};

// Follows one walk into the drive, out of it and between the two drives. The steps build on each
// other, because each drive's remembered folder comes from the moves before.
TEST_F(BrowserOnTwoDrives, TheDriveBoxShowsTheDriveOfTheFolderListsFolder) {
    TForm1& form = Form();
    // The two are "/" and "data"; the later steps rely on that order, where Down leads from the
    // first to the second.
    ASSERT_EQ(form.DriveComboBox1->count(), 2);
    EXPECT_EQ(form.DriveComboBox1->itemText(1).toStdString(), Path("data"));
    EXPECT_EQ(DriveShown(form), "/");

    DoubleClickRow(form.DirectoryListBox1, RowOf(form.DirectoryListBox1, "data"));
    EXPECT_EQ(DriveShown(form), Path("data"));
    DoubleClickRow(form.DirectoryListBox1, RowOf(form.DirectoryListBox1, "inner"));
    EXPECT_EQ(form.DirectoryListBox1->Directory(), Path("data/inner"));
    // A folder deeper in the drive still belongs to it.
    EXPECT_EQ(DriveShown(form), Path("data"));
    EXPECT_EQ(FolderMemory::RememberedFolder(Path("data")), Path("data/inner"));

    // Climbing out of the drive by the path rows.
    const std::string fixtureName = root_.substr(root_.rfind('/') + 1);
    DoubleClickRow(form.DirectoryListBox1, RowOf(form.DirectoryListBox1, fixtureName.c_str()));
    EXPECT_EQ(DriveShown(form), "/");
    DoubleClickRow(form.DirectoryListBox1, RowOf(form.DirectoryListBox1, "data2"));
    EXPECT_EQ(form.DirectoryListBox1->Directory(), Path("data2"));
    // Still "/", although the path starts with the text of the other drive's path.
    EXPECT_EQ(DriveShown(form), "/");
    EXPECT_EQ(FolderMemory::RememberedFolder("/"), Path("data2"));
    // Moving about on "/" must not disturb what is remembered for the other drive.
    EXPECT_EQ(FolderMemory::RememberedFolder(Path("data")), Path("data/inner"));

    // Each drive picked goes back to its own last folder.
    PickNextDrive(form, Qt::Key_Down);
    // The pick opens "data/inner", the folder last used there, and not the top of the drive.
    EXPECT_EQ(form.DirectoryListBox1->Directory(), Path("data/inner"));
    EXPECT_EQ(form.FileListBox1->Directory(), Path("data/inner"));
    EXPECT_EQ(DriveShown(form), Path("data"));
    PickNextDrive(form, Qt::Key_Up);
    // Going back likewise opens "data2" and not "/".
    EXPECT_EQ(form.DirectoryListBox1->Directory(), Path("data2"));
    EXPECT_EQ(CurrentFolder(), Path("data2"));
    EXPECT_EQ(DriveShown(form), "/");
}

// The failing folder here is the remembered one, reached by picking its drive and not by clicking
// a row.
TEST_F(BrowserOnTwoDrives, ADriveThatCannotBeEnteredShowsTheErrorBoxAndTheDriveBoxStaysPut) {
    TForm1& form = Form();
    // This visit makes "data/inner" the folder remembered for its drive; the next call returns to
    // "/" so that the drive can be picked again.
    form.DirectoryListBox1->SetDirectory(Path("data/inner"));
    form.DirectoryListBox1->SetDirectory(root_);
    ASSERT_EQ(::rmdir(Path("data/inner").c_str()), 0);

    BoxSeen error;
    ModalAnswers answers({PressOk(error)});
    PickNextDrive(form, Qt::Key_Down);

    ASSERT_TRUE(error.shown);
    // The message names the remembered folder, which shows that the pick tried it and not "data",
    // which still exists.
    EXPECT_EQ(error.text.toStdString(),
              "Cannot enter " + Path("data/inner") + ": No such file or directory.");
    EXPECT_EQ(form.DirectoryListBox1->Directory(), root_);
    EXPECT_EQ(form.FileListBox1->Directory(), root_);
    EXPECT_EQ(CurrentFolder(), root_);
    // The arrow key had asked for the other drive, so the box's text as well as its drive must be
    // back at "/".
    EXPECT_EQ(DriveShown(form), "/");
}

} // namespace
} // namespace sonrel::test
