// The password file: owner-only or refused, its first line taken, and never kept as text.
#include "remote/Password.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace sonrel::test {
namespace {

// Both outcomes run through one table. The file mode decides before the content can: a good first
// line with 0640 or 0604 still throws, because group or others may read it.
TEST(PasswordFile, OnlyAnOwnerOnlyFileWithAFirstLineIsTaken) {
    TempFolder folder;
    const struct {
        const char* content;
        mode_t mode;
        bool taken;
    } cases[] = {
        {"open sesame\n", 0600, true}, {"open sesame\r\nrest", 0400, true},
        {"open sesame", 0640, false},  {"open sesame", 0604, false},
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
        // The line end is not part of the password, and a shorter prefix does not match either.
        EXPECT_FALSE(check.Matches("open sesame\n"));
        EXPECT_FALSE(check.Matches("open sesam"));
        EXPECT_FALSE(check.Matches(""));
        // The second case leaves a 0400 file, which an ordinary user could not open for writing
        // when the next case writes to the same path.
        std::filesystem::remove(path);
    }
    try {
        const std::string path = folder.Write("shared", "x\n");
        ::chmod(path.c_str(), 0644);
        // FAIL() is reached only when this returns without throwing.
        PasswordCheck::FromFile(path);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("owner only"), std::string::npos) << error.what();
    }
}

// A common prefix is not enough, as "ab" against "abc" shows, and two empty strings count as
// equal.
TEST(SameBytes, ComparesWholeStrings) {
    EXPECT_TRUE(SameBytes("abc", "abc"));
    EXPECT_FALSE(SameBytes("abc", "abd"));
    EXPECT_FALSE(SameBytes("abc", "ab"));
    EXPECT_FALSE(SameBytes("", "a"));
    EXPECT_TRUE(SameBytes("", ""));
}

} // namespace
} // namespace sonrel::test
