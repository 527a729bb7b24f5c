/*
 * Checks the path functions on a system with forward slashes. Joining, normalising and splitting
 * are tested as tables of input and expected text, with paths that need not exist. CurrentFolder,
 * FileExists and ResolveRelative depend on the disk, so their tests build a temporary folder
 * first, and two of them also move the process into it.
 */
#include "platform/files/Paths.h"

#include "tests/support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace sonrel {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

TEST(JoinPath, PutsOneSlashBetweenFolderAndName) {
    const struct {
        const char* folder;
        const char* name;
        const char* full;
    } cases[] = {
        {"/", "a.wav", "/a.wav"},
        {"/music", "a.wav", "/music/a.wav"},
        {"/music/", "a.wav", "/music/a.wav"},
        {"/music/live set", "b c.reg", "/music/live set/b c.reg"},
        {"", "a.wav", "a.wav"}, // no folder leaves a relative name relative
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinPath(c.folder, c.name), c.full) << c.folder;
}

// ".." stays because removing it by text can change the target: if /a is a link, /a/../b need not
// be /b. Names that merely begin with dots, such as "..x", are no dot segments. A path that
// shrinks to nothing becomes ".", while an empty one stays empty.
TEST(NormalPath, DropsDotSegmentsAndSpareSlashesOnly) {
    const struct {
        const char* path;
        const char* normal;
    } cases[] = {
        {"/", "/"},
        {"//", "/"},
        {"/a/b", "/a/b"},
        {"/a//b/", "/a/b"},
        {"/a/./b/.", "/a/b"},
        {"/a/../b", "/a/../b"},
        {"a/./b", "a/b"},
        {"./a", "a"},
        {".", "."},
        {"./", "."},
        {"", ""},
        {"/a/.hidden/..x", "/a/.hidden/..x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalPath(c.path), c.normal) << c.path;
}

TEST(CurrentFolder, IsTheProcesssFolderAndEmptyOnceThatIsRemoved) {
    TempFolder root;
    fs::create_directory(root / "gone");
    test::ScopedCurrentFolder cwd(root / "gone");
    // Read while the folder still exists, since the system can no longer name it after the rmdir.
    const std::string gone = fs::current_path().string(); // the temp folder may sit behind a link
    EXPECT_EQ(CurrentFolder(), gone);

    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    EXPECT_EQ(CurrentFolder(), "");
    // Resolving against "/" instead would find the system's own folder.
    EXPECT_EQ(ResolveRelative("etc", "list.lst"), "etc");
}

TEST(FileExists, OnlyForFiles) {
    // Links count as what they lead to, so to-file exists and to-dir does not; the name dir.wav
    // does not make a folder a file.
    TempFolder folder;
    folder.Write("a.wav", "x");
    fs::create_directory(folder / "dir.wav");
    fs::create_symlink(folder / "a.wav", folder / "to-file");
    fs::create_symlink(folder / "dir.wav", folder / "to-dir");
    const struct {
        std::string path;
        bool exists;
    } cases[] = {{folder / "a.wav", true},     {folder / "to-file", true},
                 {folder / "dir.wav", false},  {folder / "to-dir", false},
                 {folder / "none.wav", false}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
}

// Slash, backslash and colon all end the search for a dot, so "x.y:z" has no extension. The case
// is kept, a lone final dot is returned as ".", and a name such as .hidden is all extension.
TEST(ExtractFileExt, FromTheLastDotOfTheName) {
    const struct {
        std::string path;
        std::string ext;
    } cases[] = {{"song.wav", ".wav"},
                 {"/x/SONG.Wav", ".Wav"},
                 {"cut.reg", ".reg"},
                 {"/a.b/c", ""},
                 {"C:\\x.y\\z", ""},
                 {"x.y:z", ""},
                 {"a.", "."},
                 {"", ""},
                 {"/m/a.tar.gz", ".gz"},
                 {"/m/.hidden", ".hidden"}};
    for (const auto& c : cases)
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
}

// The root keeps its slash, as nothing would be left of it otherwise, and doubled slashes go
// together. "/a/b/" ends in an empty name, so its folder is all of /a/b.
TEST(ExtractFileDir, FolderWithoutTrailingSlash) {
    const struct {
        std::string path;
        std::string dir;
    } cases[] = {{"/a/b.lst", "/a"}, {"/b.lst", "/"}, {"b.lst", ""},
                 {"a/b.lst", "a"},   {"/a//b", "/a"}, {"/a/b/", "/a/b"}};
    for (const auto& c : cases)
        EXPECT_EQ(ExtractFileDir(c.path), c.dir) << c.path;
}

TEST(ResolveRelative, BesideTheHolderFirstThenTheCurrentFolder) {
    TempFolder root;
    fs::create_directories(root / "lists/sub");
    // both.wav exists beside the list and in the current folder with different full paths, so the
    // result shows which place was tried first.
    root.Write("lists/both.wav", "");
    root.Write("lists/sub/deep.wav", "");
    root.Write("both.wav", "");
    root.Write("cwd-only.wav", "");
    test::ScopedCurrentFolder cwd(root.Path());
    const std::string base = fs::current_path().string(); // the temp folder may sit behind a link

    // A path found in neither place, or already absolute, comes back as it was given. For the
    // holder "a.lst", which has no folder part, both places are the current folder. "both.wav/."
    // must not be normalised before the check, or it would turn into the file's own name and be
    // found.
    const struct {
        std::string path;
        std::string holder;
        std::string found;
    } cases[] = {
        {"both.wav", base + "/lists/a.lst", base + "/lists/both.wav"},
        {"both.wav", "lists/a.lst", base + "/lists/both.wav"}, // the holder itself is relative
        {"cwd-only.wav", base + "/lists/a.lst", base + "/cwd-only.wav"},
        {"./sub/deep.wav", "lists/a.lst", base + "/lists/sub/deep.wav"},
        {"both.wav", "a.lst", base + "/both.wav"},
        {"nowhere.wav", base + "/lists/a.lst", "nowhere.wav"},
        {"/abs/none.wav", base + "/lists/a.lst", "/abs/none.wav"},
        {"both.wav/.", base + "/lists/a.lst", "both.wav/."}, // a file is no folder

        {"", base + "/lists/a.lst", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveRelative(c.path, c.holder), c.found) << c.path << " in " << c.holder;
}

} // namespace
} // namespace sonrel
