// The browser's lists apart from any widget, on this system's own paths: the folder list from the
// root down and its subfolders, a move by opening a row, the file list's matches and full names.
#include "form/Browser.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonrel::test {
namespace {

namespace fs = std::filesystem;

// A folder made the current one, as a browser starts in it, holding these subfolders and files.
class BrowserLists : public ::testing::Test {
protected:
    // base_ is read back from the system once the folder is current, not taken from
    // folder_.Path(), so the expected paths are spelled the way the lists get them even where the
    // temporary path runs through a link.
    BrowserLists() : current_(folder_.Path()), base_(fs::current_path()) {
        // Subfolders, d.wav included: a folder named like a sound file must show among the folders
        // and stay out of the file list. The hidden one must not show at all.
        for (const char* name : {"b", "A", ".hidden", "d.wav"})
            fs::create_directory(base_ / name);
        for (const char* name : {"x.WAV", "y.reg", "z.txt"})
            folder_.Write(name, "");
    }

    // Declaration order matters: the folder must exist before current_ enters it, and base_ reads
    // the path only after that. Destruction runs backwards, so current_ goes before the folder
    // does.
    const TempFolder folder_;
    const ScopedCurrentFolder current_;
    const fs::path base_;
};

TEST_F(BrowserLists, FolderListShowsThePathFromTheRootDownThenTheSubfoldersAndMovesToARowOpened) {
    FolderList folders;
    std::vector<FolderRow> expected;
    fs::path path = base_.root_path();
    expected.push_back({path.string(), path.string(), 0, true});
    for (const fs::path& part : base_.relative_path()) {
        path /= part;
        // The size is read before the row is added, so a row's depth equals its index: for /tmp/x
        // the rows "/", "/tmp" and "/tmp/x" get 0, 1 and 2.
        expected.push_back({path.string(), part.string(), static_cast<int>(expected.size()), true});
    }
    // The count of path rows serves twice: it is the depth of the subfolders and the index of the
    // first one, "A". The folder shown is the row before it.
    const int depth = static_cast<int>(expected.size());
    expected.push_back({(base_ / "A").string(), "A", depth, false});
    expected.push_back({(base_ / "b").string(), "b", depth, false});
    expected.push_back({(base_ / "d.wav").string(), "d.wav", depth, false});
    // An ASSERT, because the loop indexes Rows() by the expected count.
    ASSERT_EQ(folders.Rows().size(), expected.size());
    for (std::size_t row = 0; row < expected.size(); ++row) {
        EXPECT_EQ(folders.Rows()[row].path, expected[row].path) << row;
        EXPECT_EQ(folders.Rows()[row].name, expected[row].name) << row;
        EXPECT_EQ(folders.Rows()[row].depth, expected[row].depth) << row;
        EXPECT_EQ(folders.Rows()[row].open, expected[row].open) << row;
    }
    EXPECT_EQ(folders.CurrentRow(), depth - 1);

    int changes = 0;
    folders.OnChange = [&] { ++changes; };
    folders.OpenRow(-1);
    folders.OpenRow(static_cast<int>(expected.size()));
    folders.OpenRow(depth - 1);
    EXPECT_EQ(changes, 0) << "rows out of range, and the folder shown, move nothing";
    // Row depth is "A", so depth + 1 is "b".
    folders.OpenRow(depth + 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(folders.Directory(), (base_ / "b").string());
    EXPECT_EQ(fs::current_path(), base_ / "b");
    EXPECT_EQ(folders.Rows()[static_cast<std::size_t>(folders.CurrentRow())].name, "b");
    // The path rows stand next to each other, so the row before the current one is its parent. The
    // index is asked for anew because the move changed the rows.
    folders.OpenRow(folders.CurrentRow() - 1);
    EXPECT_EQ(folders.Directory(), base_.string()) << "the row above climbs back";
}

TEST_F(BrowserLists, FileListListsTheMatchingFilesAndNamesTheOneSelectedInFull) {
    FileList files;
    EXPECT_EQ(files.Names(), (std::vector<std::string>{"x.WAV", "y.reg"}));
    EXPECT_EQ(files.FileName(0), (base_ / "x.WAV").string());
    EXPECT_EQ(files.FileName(-1), "") << "no file selected";

    int changes = 0;
    files.OnChange = [&] { ++changes; };
    files.SetDirectory(base_.string());
    EXPECT_EQ(changes, 0) << "the folder shown already";
    EXPECT_THROW(files.SetDirectory((base_ / "missing").string()), std::runtime_error);
    EXPECT_EQ(files.Directory(), base_.string());
    EXPECT_EQ(files.Names().size(), 2u);
    files.SetDirectory((base_ / "A").string());
    // Still one after two calls: the one that threw announced nothing.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(files.Names().empty());
    EXPECT_EQ(fs::current_path(), base_ / "A");
}

} // namespace
} // namespace sonrel::test
