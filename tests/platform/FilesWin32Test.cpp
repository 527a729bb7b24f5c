// Files, folders and drives on the Windows side: names beyond ASCII reach the system as UTF-16, and
// list files keep their bytes.
#include "platform/files/Files.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "playlist/PlaylistCommands.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VectorPlaylist.h"

#include <algorithm>
#include <windows.h>
#include <gtest/gtest.h>

namespace sonrel {
namespace {

using test::ReadBytes;
using test::TempFolder;

TEST(Drives, AreTheSystemsDriveLettersAndHoldTheirFolders) {
    const std::vector<std::string> drives = MountedDrives();
    ASSERT_FALSE(drives.empty());
    EXPECT_NE(std::find(drives.begin(), drives.end(), "C:\\"), drives.end());
    for (const std::string& drive : drives) {
        EXPECT_TRUE(FolderExists(drive)) << drive;
        EXPECT_EQ(DriveOf(drive, drives), drive);
    }
    EXPECT_EQ(DriveOf("c:/windows/system32", drives), "C:\\");
    EXPECT_EQ(DriveOf("C:", drives), "C:\\");
    EXPECT_EQ(DriveOf(AbsolutePath("."), drives), DriveOf(CurrentFolder(), drives));
}

TEST(Paths, TakeEitherSlashAndGiveTheSystemsOwn) {
    EXPECT_EQ(JoinPath("C:\\Music", "a.wav"), "C:\\Music\\a.wav");
    EXPECT_EQ(JoinPath("C:\\", "a.wav"), "C:\\a.wav");
    EXPECT_EQ(JoinPath("C:/Music/", "a.wav"), "C:/Music/a.wav");
    EXPECT_EQ(NormalPath("C:/Music//./Live\\a.wav"), "C:\\Music\\Live\\a.wav");
    EXPECT_EQ(NormalPath("..\\a\\.\\b"), "..\\a\\b");
    EXPECT_EQ(ExtractFileDir("C:\\Music\\a.wav"), "C:\\Music");
    EXPECT_EQ(ExtractFileDir("C:\\a.wav"), "C:\\");
    EXPECT_EQ(ExtractFileName("C:\\Music/a.wav"), "a.wav");
    EXPECT_EQ(ExtractFileExt("C:\\Mu.sic\\a"), "");
    EXPECT_EQ(AbsolutePath("C:\\Music\\..\\a.wav"), "C:\\a.wav");
}

TEST(Files, NamesBeyondAsciiAreFoundReadListedAndEntered) {
    const TempFolder folder;
    const std::string name = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x99\xAA \xF0\x9F\x8E\xB5.wav"; // 4-byte UTF-8
    const std::string path = folder.Write(name, "RIFF");
    EXPECT_TRUE(FileExists(path));
    ByteFile file;
    ASSERT_TRUE(file.Open(path)) << file.LastError();
    char bytes[8] = {};
    EXPECT_EQ(file.Read(bytes, 8), 4);
    EXPECT_EQ(std::string(bytes, 4), "RIFF");
    EXPECT_EQ(ListFiles(folder.Path(), "*.WAV"), std::vector<std::string>{name});

    const std::string sub = JoinPath(folder.Path(), "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0");
    ASSERT_TRUE(std::filesystem::create_directory(test::FileSystemPath(sub)));
    const test::ScopedCurrentFolder restored(folder.Path()); // so the folder can go at the end
    FolderMemory::Enter(sub);
    EXPECT_EQ(CurrentFolder(), NormalPath(sub));
    EXPECT_EQ(FolderMemory::RememberedFolder(DriveOf(sub, MountedDrives())), sub);
    EXPECT_THROW(FolderMemory::Enter(JoinPath(folder.Path(), "missing")), std::runtime_error);
}

TEST(ListFiles, SavedAndLoadedBackKeepEveryEntryExactly) {
    const TempFolder folder;
    const std::string first = folder.Write("\xC3\xA9t\xC3\xA9.wav", "x");
    const std::string second = folder.Write("plain.wav", "x");
    VectorPlaylist saved({first, second});
    const std::string list = JoinPath(folder.Path(), "\xC3\xA9t\xC3\xA9.lst");
    SaveListFile(saved, list);
    EXPECT_EQ(ReadBytes(list), first + "\r\n" + second + "\r\n");
    SaveListFile(saved, list); // over the file it wrote
    VectorPlaylist loaded;
    LoadListFile(loaded, list);
    EXPECT_EQ(loaded.Entries(), saved.Entries());
    // Only the list itself: the file written beside it went over it whole.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(test::FileSystemPath(folder.Path())))
        names.push_back(entry.path().extension().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".lst", ".wav", ".wav"}));
}

// A list an editor wrote with bare line feeds, as on Linux, loads as one with CR LF.
TEST(ListFiles, LineFeedsAloneEndLinesToo) {
    const TempFolder folder;
    const std::vector<std::string> entries = {folder.Write("a.wav", "x"), folder.Write("b.wav", "x")};
    const std::string list = folder.Write("lf.lst", entries[0] + "\n" + entries[1] + "\n");
    VectorPlaylist loaded;
    LoadListFile(loaded, list);
    EXPECT_EQ(loaded.Entries(), entries);
}

// The read-only attribute says keep the file as it is: a save is refused, and the file kept.
TEST(TextWriter, ReadOnlyFileIsRefusedAndKept) {
    const TempFolder folder;
    const std::string old = "C:\\old.wav\r\n";
    const std::string target = folder.Write("kept.lst", old);
    const std::wstring wide = test::FileSystemPath(target).wstring();
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
    TextWriter writer;
    const bool created = writer.Create(target) && writer.Write("C:\\new.wav") && writer.Close();
    EXPECT_FALSE(created);
    EXPECT_EQ(writer.LastError(), "The file is write-protected");
    ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL); // so the folder can go
    EXPECT_EQ(ReadBytes(target), old);
}

} // namespace
} // namespace sonrel
