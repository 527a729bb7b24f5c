// The password file: owner-only or refused, its first line taken, and never kept as text.
#include "remote/Password.h"

#include "tests/support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace sonrel::test {
namespace {

// Writes small password files and loads them with PasswordCheck::FromFile, which either throws a
// runtime_error that says why or gives a check whose Matches takes the exact text of the first
// line. A regular file, an owner-only mode and a first line that is not empty are the conditions,
// and the rows break them one at a time.
TEST(PasswordFile, OnlyAnOwnerOnlyFileWithAFirstLineIsTaken) {
    TempFolder folder;
    const struct {
        const char* content;
        mode_t mode;
        bool taken;
    } cases[] = {
        {"open sesame\n", 0600, true},  {"open sesame\r\nrest", 0400, true},
        {"open sesame", 0640, false},   {"open sesame", 0604, false},
        {"\nopen sesame", 0600, false}, {"", 0600, false},
    };
    for (const auto& c : cases) {
        const std::string path = folder.Write("password", c.content);
        ::chmod(path.c_str(), c.mode);
        if (!c.taken) {
            EXPECT_THROW(PasswordCheck::FromFile(path), std::runtime_error) << c.content;
            continue;
        }
        const PasswordCheck check = PasswordCheck::FromFile(path);
        EXPECT_TRUE(check.Matches("open sesame"));
        EXPECT_FALSE(check.Matches("open sesame\n"));
        EXPECT_FALSE(check.Matches("open sesam"));
        EXPECT_FALSE(check.Matches(""));
        // The 0400 row leaves a file that its owner cannot write, so it has to go before a later
        // row writes the same name.
        std::filesystem::remove(path);
    }
    try {
        const std::string path = folder.Write("shared", "x\n");
        ::chmod(path.c_str(), 0644);
        PasswordCheck::FromFile(path);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("owner only"), std::string::npos) << error.what();
    }
}

// A FIFO would hold an open that waits for a writer: each of these is refused at once, by kind.
TEST(PasswordFile, AFifoADeviceOrAFolderIsRefusedWithoutWaiting) {
    TempFolder folder;
    const std::string fifo = folder / "fifo";
    // Modes 0600 and 0700 meet the owner-only rule, so the FIFO and the folder can be refused only
    // for their kind. The device is normally open to everyone, so its message shows that the kind
    // is judged before the mode.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(folder / "folder");
    ::chmod((folder / "folder").c_str(), 0700);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {fifo, "must be a regular file, not a FIFO"},
        {folder / "folder", "must be a regular file, not a folder"},
        {"/dev/null", "must be a regular file, not a device"},
        {folder / "missing", "cannot be opened: No such file or directory"},
    };
    for (const auto& c : cases) {
        try {
            PasswordCheck::FromFile(c.path);
            // FAIL would return from the test and skip the remaining rows.
            ADD_FAILURE() << c.path << " was taken";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "the password file " + c.path + " " + c.reason);
        }
    }
}

TEST(SameBytes, ComparesWholeStrings) {
    EXPECT_TRUE(SameBytes("abc", "abc"));
    EXPECT_FALSE(SameBytes("abc", "abd"));
    // Equal as far as the shorter one goes, so the length must count too.
    EXPECT_FALSE(SameBytes("abc", "ab"));
    EXPECT_FALSE(SameBytes("", "a"));
    EXPECT_TRUE(SameBytes("", ""));
}

} // namespace
} // namespace sonrel::test
