// Drives, masks, listings and the per-drive folder memory, in a temporary folder with a mount
// table of the test's own.
#include "platform/files/Folders.h"

#include "platform/files/Paths.h"
#include "tests/support/ScopedMountTable.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sonrel {
namespace {

using test::ScopedMountTable;
using test::TempFolder;
namespace fs = std::filesystem;

// A temporary folder, by its real path, that the test runs in.
class InTempFolder : public ::testing::Test {
protected:
    // Members initialise in declaration order: the folder is made, then entered, and only then
    // does root_ read the current path. Moving root_ above cwd_ would record the folder the tests
    // were started from.
    InTempFolder() : cwd_(temp_.Path()), root_(fs::current_path().string()) {}

    // Takes names relative to root_, not to temp_.Path(), so that results compare equal to what
    // the system reports even when the temporary folder is reached through a link.
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

    TempFolder temp_;
    test::ScopedCurrentFolder cwd_;
    const std::string root_; // the temp folder may sit behind a link
};

// The parser picks by file system type and place: proc, sysfs, devpts and cgroup2 drop out, and of
// the two tmpfs lines /tmp stays while the one under /run goes. The table has no line for the root
// and names /home twice, yet the result holds "/" and a single /home, sorted.
TEST(Drives, AreTheMountedFileSystemsThatHoldFiles) {
    // A mount table separates its fields by spaces, so a space inside a path is written as the
    // octal escape \040 and has to be decoded.
    const char* mounts = "proc /proc proc rw 0 0\n"
                         "sysfs /sys sysfs rw 0 0\n"
                         "/dev/sda2 /home ext4 rw 0 0\n"
                         "devpts /dev/pts devpts rw 0 0\n"
                         "tmpfs /tmp tmpfs rw 0 0\n"
                         "tmpfs /run/user/1000 tmpfs rw 0 0\n"
                         "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
                         "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
                         "/dev/sda2 /home ext4 rw 0 0\n";
    EXPECT_EQ(ParseMountedDrives(mounts),
              (std::vector<std::string>{"/", "/home", "/media/usb stick", "/tmp"}));
    EXPECT_EQ(ParseMountedDrives(""), std::vector<std::string>{"/"});

    // The drives nest, and the deepest one that holds the folder wins: /home/u/nas/music lies
    // under "/", "/home" and "/home/u/nas" and belongs to the last.
    const std::vector<std::string> drives = {"/", "/home", "/home/u/nas", "/media/usb stick"};
    const struct {
        const char* folder;
        const char* drive;
    } cases[] = {
        {"/", "/"},
        {"/etc", "/"},
        {"/home", "/home"},
        {"/home/u/x", "/home"},
        {"/homework", "/"},
        {"/home/u/nas/music", "/home/u/nas"},
        {"/media/usb stick/a", "/media/usb stick"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriveOf(c.folder, drives), c.drive) << c.folder;
}

// A plain text prefix is not enough: /mnt/data2 begins with /mnt/data but is its sibling, so it
// falls back to "/".
TEST(Drives, AreWholePathComponents) {
    const std::vector<std::string> drives = {"/", "/mnt/data"};
    const struct {
        const char* folder;
        const char* drive;
    } cases[] = {
        {"/mnt/data", "/mnt/data"}, {"/mnt/data/x", "/mnt/data"},
        {"/mnt/data2", "/"},        {"/mnt/data2/x", "/"},
        {"/mnt/dat", "/"},          {"/mnt", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriveOf(c.folder, drives), c.drive) << c.folder;
    // The same rule guards the /run exclusion: /run/x is dropped, while /runtime only shares its
    // first letters and stays.
    EXPECT_EQ(ParseMountedDrives("tmpfs /runtime tmpfs rw 0 0\ntmpfs /run/x tmpfs rw 0 0\n"),
              (std::vector<std::string>{"/", "/runtime"}));
}

using MountedDrivesTest = InTempFolder;

TEST_F(MountedDrivesTest, AreTheFoldersOfTheMountTableInUse) {
    fs::create_directories(Path("data/inner"));
    temp_.Write("image", "");
    // Only the first line can become a drive: image is a file, missing does not exist, and /proc
    // is a real folder that goes because of its type.
    ScopedMountTable table(Path("mounts"), ScopedMountTable::Line(Path("data")) +
                                               ScopedMountTable::Line(Path("image"), "ext4") +
                                               ScopedMountTable::Line(Path("missing")) +
                                               ScopedMountTable::Line("/proc", "proc"));
    EXPECT_EQ(MountedDrives(), (std::vector<std::string>{"/", Path("data")}));

    // A table that cannot be read counts as an empty one, so the root is still offered.
    UseMountTable(Path("no such table"));
    EXPECT_EQ(MountedDrives(), std::vector<std::string>{"/"});
}

// Patterns are parted by semicolons and one match is enough. Empty patterns are skipped, so
// ";;*.WAV;" works as "*.WAV", and an empty mask matches nothing.
TEST(MatchesMask, AnyOfThePatternsIgnoringAsciiCase) {
    // For "abcb" against "a*b" the star must be able to grow: stopping at the first b leaves "cb"
    // over, and only the last b ends the name. In the final row the letters differ in their second
    // byte, 84 against a4, which ASCII folding leaves alone.
    const struct {
        const char* name;
        const char* mask;
        bool matches;
    } cases[] = {
        {"a.wav", "*.wav;*.reg", true},   {"A.WAV", "*.wav;*.reg", true},
        {"c.Reg", "*.wav;*.reg", true},   {"x.wav.bak", "*.wav;*.reg", false},
        {"d.wave", "*.wav;*.reg", false}, {"wav", "*.wav;*.reg", false},
        {".wav", "*.wav", true},          {"a.wav", "?.wav", true},
        {"ab.wav", "?.wav", false},       {"a.b.wav", "*.*.wav", true},
        {"abc", "a*b*c", true},           {"abcb", "a*b", true},
        {"acb", "a*b*c", false},          {"a.wav", "", false},
        {"a.wav", ";;*.WAV;", true},      {"\xc3\x84.WAV", "\xc3\xa4.wav", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " against " << c.mask;
}

using Listing = InTempFolder;

TEST_F(Listing, VisibleFilesByMaskAndSubfoldersInTheBrowsersOrder) {
    for (const char* name : {"b.wav", "a.wav", "A.WAV", "c.Reg", "notes.txt", ".hidden.wav"})
        temp_.Write(name, "");
    // The folder sub.wav fits the file mask, so it shows that the listing checks the kind of entry
    // and not just the name.
    for (const char* name : {"sub.wav", "Sub", "a", ".git"})
        fs::create_directory(Path(name));
    // Links are followed to decide the kind: link.wav lists as a file, to-a as a subfolder, and
    // dead.wav, which leads nowhere, as neither.
    fs::create_symlink(Path("b.wav"), Path("link.wav"));
    fs::create_symlink(Path("a"), Path("to-a"));
    fs::create_symlink(Path("none"), Path("dead.wav"));
    // A pipe fits the mask too but is neither file nor folder, and so must stay out of both lists.
    ASSERT_EQ(::mkfifo(Path("pipe.wav").c_str(), 0600), 0);

    EXPECT_EQ(ListFiles(root_, "*.wav;*.reg"),
              (std::vector<std::string>{"A.WAV", "a.wav", "b.wav", "c.Reg", "link.wav"}));
    EXPECT_EQ(ListFiles(root_ + "/", "*.txt"), std::vector<std::string>{"notes.txt"});
    // Case is ignored in the order: by bytes "Sub" would come before "a", since capitals sort
    // first.
    EXPECT_EQ(ListSubfolders(root_), (std::vector<std::string>{"a", "Sub", "sub.wav", "to-a"}));
    EXPECT_EQ(ListSubfolders(Path("a")), std::vector<std::string>{});
    // A folder that is missing, or a path that is really a file, gives an empty list and no
    // exception.
    EXPECT_EQ(ListFiles(Path("missing"), "*"), std::vector<std::string>{});
    EXPECT_EQ(ListSubfolders(Path("b.wav")), std::vector<std::string>{});
}

using Memory = InTempFolder;

TEST_F(Memory, KeepsTheLastFolderEnteredOnEachDrive) {
    // data becomes a drive through the mount table below; data2 shares its first letters but stays
    // on "/", so the two folders land in separate memories.
    fs::create_directories(Path("data/inner"));
    fs::create_directories(Path("data2"));
    ScopedMountTable table(Path("mounts"), ScopedMountTable::Line(Path("data")));
    EXPECT_EQ(FolderMemory::RememberedFolder(Path("data")), Path("data"))
        << "a drive never entered gives its root";

    FolderMemory::Enter(Path("data/inner"));
    EXPECT_EQ(CurrentFolder(), Path("data/inner"));
    FolderMemory::Enter(Path("data2"));
    EXPECT_EQ(CurrentFolder(), Path("data2"));
    EXPECT_EQ(FolderMemory::RememberedFolder(Path("data")), Path("data/inner"));
    // Entering data2 changed the entry for "/" alone, which is why the line above still finds
    // data/inner.
    EXPECT_EQ(FolderMemory::RememberedFolder("/"), Path("data2"));

    FolderMemory::Remember(Path("data"));
    EXPECT_EQ(FolderMemory::RememberedFolder(Path("data")), Path("data"));
    EXPECT_EQ(CurrentFolder(), Path("data2")) << "remembering enters nothing";
}

// Enter must change folder before it records anything; the other way round, a failed call would
// leave the drive remembering a place that cannot be entered.
TEST_F(Memory, AFolderThatCannotBeEnteredThrowsAndMovesNothing) {
    fs::create_directories(Path("data"));
    ScopedMountTable table(Path("mounts"), ScopedMountTable::Line(Path("data")));
    FolderMemory::Enter(Path("data"));

    // Two ways to fail: a folder that does not exist, and the mount table's path, which is a file.
    for (const std::string& folder : {Path("data/missing"), Path("mounts")}) {
        SCOPED_TRACE(folder);
        try {
            FolderMemory::Enter(folder);
            ADD_FAILURE() << "entered";
        } catch (const std::runtime_error& error) {
            // rfind with position 0 can match only at the start, so this tests the prefix and
            // leaves the system's own reason after the colon open.
            EXPECT_EQ(std::string(error.what()).rfind("Cannot enter " + folder + ": ", 0), 0u)
                << error.what();
        }
        EXPECT_EQ(CurrentFolder(), Path("data"));
        EXPECT_EQ(FolderMemory::RememberedFolder(Path("data")), Path("data"));
    }
}

TEST_F(Memory, ABrowserStartsInTheCurrentFolderOrAtTheRootWhenThatIsGone) {
    fs::create_directories(Path("gone"));
    EXPECT_EQ(FolderMemory::StartFolder(), root_);
    FolderMemory::Enter(Path("gone"));
    // The process still stands in this folder when it is removed, which leaves it without a
    // current path, and StartFolder falls back to "/".
    ASSERT_EQ(::rmdir(Path("gone").c_str()), 0);
    EXPECT_EQ(FolderMemory::StartFolder(), "/");
}

} // namespace
} // namespace sonrel
