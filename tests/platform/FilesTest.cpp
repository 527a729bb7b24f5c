/*
 * Checks line and number reading, byte reads and list saving against real files in a temporary
 * folder. Reading tests write chosen bytes, then compare what successive reads give, where a line
 * read stops at the line end and a separate skip passes it. Saving tests go through Create, Write
 * and Close and then look at the disk: the target's bytes, its mode and the names left in the
 * folder, so that a stray temporary file shows. Cases that hang on permissions run in a forked
 * child without root's rights, while those that need a mount are skipped unless root runs them.
 */
#include "platform/files/Files.h"

#include "tests/support/TempFolder.h"

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>
#ifndef _WIN32
#include "tests/support/FileSizeLimit.h"
#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sonrel {
namespace {

using test::ReadBytes;
using test::TempFolder;
namespace fs = std::filesystem;

// The run fills offsets 0 to 65534, so a CR put after it sits at 65535, the last byte of the first
// 64 KiB, and its LF at 65536 starts the next chunk.
const std::string ChunkSizedRun(65535, 'x'); // puts the CR of a CR LF on the last byte of a chunk

// Sorted because a directory iterator gives names in no set order, and callers compare the whole
// list. Hidden files and dangling links are listed too, but subfolders are not entered.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Text lines

struct LineCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

// GoogleTest finds this by argument lookup and prints the name in place of the fields, one of
// which holds 200000 bytes.
void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

class TextLines : public testing::TestWithParam<LineCase> {};

// Each round takes a line and then passes its line end, so the end test comes after the skip. For
// "a\r\n" that gives "a", then the skip reaches the end and no empty line is added.
TEST_P(TextLines, ReadsTheLinesTheRulesGive) {
    TempFolder folder;
    TextReader reader;
    ASSERT_TRUE(reader.Open(folder.Write("list.lst", GetParam().bytes)));
    std::vector<std::string> lines;
    while (!reader.Eof()) {
        lines.push_back(reader.ReadLine());
        reader.SkipLine();
    }
    EXPECT_EQ(lines, GetParam().lines);
    EXPECT_FALSE(reader.Failed());
}

// CR, LF and CR LF each end one line, and a CR takes only an LF directly behind it. In "a\n\rb"
// the LF ends "a" and the CR ends an empty line, but in "a\r\r\nb" the second CR pairs with the
// LF. Byte 0x1A ends the text wherever it stands. The literals are split after \x1a because a hex
// escape takes in all hex digits that follow, so the "cd" behind it would become part of the
// escape.
INSTANTIATE_TEST_SUITE_P(
    Files, TextLines,
    testing::Values(LineCase{"Empty", "", {}}, LineCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                    LineCase{"CrAlone", "a\rb\r", {"a", "b"}},
                    LineCase{"NoFinalLineEnd", "a\r\nb", {"a", "b"}},
                    LineCase{"NoEmptyLineAfterFinalLineEnd", "a\r\n", {"a"}},
                    LineCase{"LfAlone", "a\nb\nc\n", {"a", "b", "c"}},
                    LineCase{"LfAloneWithNoFinalLineEnd", "a\nb", {"a", "b"}},
                    LineCase{"LfAfterCrLfIsAnEmptyLine", "a\r\n\nb", {"a", "", "b"}},
                    LineCase{"LfCrIsTwoLineEnds", "a\n\rb", {"a", "", "b"}},
                    LineCase{"MixedLineEnds", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
                    LineCase{"CrCrLfGivesAnEmptyLine", "a\r\r\nb", {"a", "", "b"}},
                    LineCase{"EmptyLines", "\r\n\r\n", {"", ""}},
                    LineCase{"CtrlZInsideALine",
                             std::string("ab\x1a"
                                         "cd\r\nef"),
                             {"ab"}},
                    LineCase{"CtrlZFirst",
                             std::string("\x1a"
                                         "abc\r\n"),
                             {}},
                    LineCase{"CtrlZAfterLineEnd",
                             std::string("a\r\n\x1a"
                                         "b"),
                             {"a"}},
                    LineCase{"BlanksKept", " a \t\r\n", {" a \t"}},
                    LineCase{"EightBitBytesKept", "\xe9t\xe9\xff\r\n", {"\xe9t\xe9\xff"}},
                    LineCase{"CrLfAcrossChunks", ChunkSizedRun + "\r\nz", {ChunkSizedRun, "z"}},
                    LineCase{
                        "LongLine", std::string(200000, 'y') + "\r", {std::string(200000, 'y')}}),
    [](const auto& info) { return std::string(info.param.name); });

// The second ReadLine stands in front of the CR LF and so gives an empty string without moving on.
// Code that loops on ReadLine alone would therefore never get past the first line. At the end of
// the text both SkipLine and ReadLine do no harm.
TEST(TextReader, ReadLineStopsAtTheLineEndUntilSkipLine) {
    TempFolder folder;
    TextReader reader;
    ASSERT_TRUE(reader.Open(folder.Write("t.txt", "ab\r\ncd")));
    EXPECT_EQ(reader.ReadLine(), "ab");
    EXPECT_EQ(reader.ReadLine(), "");
    EXPECT_FALSE(reader.Eof());
    reader.SkipLine();
    EXPECT_EQ(reader.ReadLine(), "cd");
    EXPECT_TRUE(reader.Eof());
    reader.SkipLine();
    EXPECT_EQ(reader.ReadLine(), "");
}

// A number read stops right behind the digits, so the rest of the line, with its leading blank, is
// still there for ReadLine. The next number read passes over the empty line before 34. Past the
// end the result is 0, the same as for a real zero, so a caller needs Eof to tell the two apart.
TEST(TextReader, NumberThenTheRestOfItsLine) {
    TempFolder folder;
    TextReader reader;
    ASSERT_TRUE(reader.Open(folder.Write("t.reg", "/a.wav\r\n12 bytes\r\n\r\n34\r\n")));
    EXPECT_EQ(reader.ReadLine(), "/a.wav");
    reader.SkipLine();
    EXPECT_EQ(reader.ReadInteger(), 12);
    EXPECT_EQ(reader.ReadLine(), " bytes");
    reader.SkipLine();
    EXPECT_EQ(reader.ReadInteger(), 34);
    reader.SkipLine();
    EXPECT_TRUE(reader.Eof());
    EXPECT_EQ(reader.ReadInteger(), 0);
}

// Integers

struct IntegerCase {
    const char* name;
    std::string bytes;
    std::vector<std::int32_t> values; // from successive reads, after which the text has ended
};

void PrintTo(const IntegerCase& c, std::ostream* out) {
    *out << c.name;
}

class TextIntegers : public testing::TestWithParam<IntegerCase> {};

// The number of reads comes from the expected values, not from Eof, since a read at the end also
// gives a value: the empty text expects one 0. The end test afterwards shows that a malformed run
// such as "12abc" is consumed whole and not left for the next read.
TEST_P(TextIntegers, ReadsWellFormedIntegersAndZeroForTheRest) {
    TempFolder folder;
    TextReader reader;
    ASSERT_TRUE(reader.Open(folder.Write("n.txt", GetParam().bytes)));
    std::vector<std::int32_t> values;
    for (std::size_t i = 0; i < GetParam().values.size(); ++i)
        values.push_back(reader.ReadInteger());
    EXPECT_EQ(values, GetParam().values);
    EXPECT_TRUE(reader.Eof());
}

// Decimal values outside the signed 32-bit range give 0, while hex is taken as a 32-bit pattern:
// $FFFFFFFF is -1, and $100000000 with its ninth digit is 0. A sign in front of $ is malformed.
// One read takes at most 32 bytes, so 31 zeros and "12" split into a run ending in 1, which gives
// 1, and a leftover "2".
INSTANTIATE_TEST_SUITE_P(
    Files, TextIntegers,
    testing::Values(
        IntegerCase{"Hex", "$3E8", {1000}}, IntegerCase{"HexLowerCase", "$7fffffff", {INT_MAX}},
        IntegerCase{"MinusZero", "-0", {0}}, IntegerCase{"Plus", "+12", {12}},
        IntegerCase{"Negative", "-345", {-345}}, IntegerCase{"SignedHex", "-$10", {0}},
        IntegerCase{"PlusHex", "+$10", {0}}, IntegerCase{"HexWithMinusInside", "$-1", {0}},
        IntegerCase{"SignAlone", "-", {0}}, IntegerCase{"TwoSigns", "+-5", {0}},
        IntegerCase{"DollarAlone", "$", {0}}, IntegerCase{"CPrefix", "0x10", {0}},
        IntegerCase{"TrailingLetters", "12abc", {0}},
        IntegerCase{"EightBitByte",
                    "\xff"
                    "5",
                    {0}},
        IntegerCase{"Largest", "2147483647", {INT_MAX}},
        IntegerCase{"PastLargest", "2147483648", {0}},
        IntegerCase{"Smallest", "-2147483648", {INT_MIN}},
        IntegerCase{"PastSmallest", "-2147483649", {0}},
        IntegerCase{"FarPast", "99999999999999999999", {0}},
        IntegerCase{"HexAllOnesIsMinusOne", "$FFFFFFFF", {-1}},
        IntegerCase{"HexTopBit", "$80000000", {INT_MIN}},
        IntegerCase{"HexPast32Bits", "$100000000", {0}},
        IntegerCase{"ThirtyTwoByteRun", "00000000000000000000000000000042", {42}},
        IntegerCase{"ThirtyThreeByteRunSplits", std::string(31, '0') + "12", {1, 2}},
        IntegerCase{"BlankLinesBefore", "\r\n\r\n \t42", {42}},
        IntegerCase{"SeveralOnALine", "1 2\r\n3", {1, 2, 3}}, IntegerCase{"EmptyText", "", {0}},
        IntegerCase{"CtrlZEndsTheText",
                    std::string("7\x1a"
                                "8"),
                    {7, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Opening and reading errors

TEST(Files, OpenRefusesMissingFilesFoldersAndPipes) {
#ifdef _WIN32
    GTEST_SKIP() << "named pipes in a folder are POSIX's";
#else
    TempFolder folder;
    // A pipe with no writer would block a read for good.
    ASSERT_EQ(::mkfifo((folder / "pipe.wav").c_str(), 0600), 0);
    // Opening a folder for reading succeeds on Linux, so the folder and the pipe have to be
    // refused by the kind of file they are, not by a failing open. The first two reasons are the
    // system's own error texts.
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {{folder / "missing.lst", "No such file or directory"},
                 {folder.Path(), "Is a directory"},
                 {folder / "pipe.wav", "Not a regular file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ByteFile bytes;
        EXPECT_FALSE(bytes.Open(c.path));
        EXPECT_FALSE(bytes.IsOpen());
        EXPECT_EQ(bytes.LastError(), c.reason);
        TextReader text;
        EXPECT_FALSE(text.Open(c.path));
        EXPECT_FALSE(text.IsOpen());
        EXPECT_EQ(text.LastError(), c.reason);
        // A reader that never opened is at its end, so a loop that runs until Eof stops at once
        // after a failed Open.
        EXPECT_TRUE(text.Eof());
    }
#endif
}

TEST(Files, ReadErrorEndsTheTextAndIsReported) {
    // Reading this process's memory at address 0 fails with an I/O error.
    TextReader text;
    // The kernel shows this entry as a regular file, so it passes the check that turns folders and
    // pipes away, and the error comes with the first read.
    ASSERT_TRUE(text.Open("/proc/self/mem"));
    EXPECT_TRUE(text.Eof());
    // Eof is true after a read error as well, so Failed is what tells a broken file from an empty
    // one.
    EXPECT_TRUE(text.Failed());
    EXPECT_EQ(text.LastError(), "Input/output error");

    ByteFile bytes;
    ASSERT_TRUE(bytes.Open("/proc/self/mem"));
    char buffer[16];
    // An error gives 0 bytes just as the end of the file does; LastError has to be asked to tell
    // them apart.
    EXPECT_EQ(bytes.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(bytes.LastError(), "Input/output error");
}

// Byte files

TEST(ByteFile, ReadsSeeksAndStopsShortAtTheEnd) {
    TempFolder folder;
    ByteFile file;
    ASSERT_TRUE(file.Open(folder.Write("a.wav", "0123456789")));
    EXPECT_EQ(file.Size(), 10);
    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    ASSERT_TRUE(file.Seek(8));
    // From offset 8 of 10 only "89" is left, so a request for 8 bytes returns 2. The next one
    // returns 0 with no error set, because reaching the end is not a failure.
    EXPECT_EQ(file.Read(buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(file.Read(buffer, 8), 0);
    EXPECT_TRUE(file.LastError().empty());

    ASSERT_TRUE(file.Seek(0));
    // A count of zero or less reads nothing and leaves the position alone, which the one-byte read
    // after it proves by still getting '0'.
    EXPECT_EQ(file.Read(buffer, 0), 0);
    EXPECT_EQ(file.Read(buffer, -5), 0);
    EXPECT_EQ(file.Read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], '0');

    EXPECT_FALSE(file.Seek(-1));
    EXPECT_FALSE(file.LastError().empty());
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    // A closed file has size -1, which keeps it distinct from an open empty file of size 0.
    EXPECT_EQ(file.Size(), -1);
    EXPECT_EQ(file.Read(buffer, 4), 0);
}

// Text writer

TEST(TextWriter, WritesExactBytesOverALongerFileKeepingItsPermissions) {
    TempFolder folder;
    const std::string target = folder.Write("out.lst", std::string(1000, 'o'));
    ::chmod(target.c_str(), 0640);
    const std::string longText(100000, 'L'); // more than one write chunk

    TextWriter writer;
    ASSERT_TRUE(writer.Create(target));
    EXPECT_EQ(ReadBytes(target), std::string(1000, 'o')) << "the target is left alone until Close";
    EXPECT_TRUE(writer.Write("/a b.wav"));
    EXPECT_TRUE(writer.WriteLineEnd());
    // The length is given because the text holds a NUL byte, at which a plain C string would end.
    EXPECT_TRUE(writer.Write(std::string("\xff\0z", 3)));
    EXPECT_TRUE(writer.WriteLineEnd());
    EXPECT_TRUE(writer.Write(longText));
    ASSERT_TRUE(writer.Close()) << writer.LastError();

    EXPECT_EQ(ReadBytes(target), "/a b.wav\r\n" + std::string("\xff\0z", 3) + "\r\n" + longText);
    // The mode 0640 differs from the 0644 a new file would get under the common mask 022, so
    // finding it here means the old file's bits were carried over. The mask 07777 drops the file
    // type bits from st_mode.
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"out.lst"});
}

TEST(TextWriter, NewFileGetsTheUsualPermissions) {
    TempFolder folder;
    // The mask belongs to the whole process, so it is set to a known value and put back after
    // Close. With 022 the usual 0666 becomes 0644.
    const mode_t mask = ::umask(022);
    TextWriter writer;
    ASSERT_TRUE(writer.Create(folder / "new.lst"));
    ASSERT_TRUE(writer.Close());
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat((folder / "new.lst").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadBytes(folder / "new.lst"), "");
}

TEST(TextWriter, CreateFailsWhereNoFileCanBePut) {
    TempFolder folder;
    fs::create_directory(folder / "dir.lst");
    const struct {
        std::string path;
        // An empty reason means that some error text must be there but its wording is not fixed.
        std::string reason;
    } cases[] = {{folder / "no-such-folder/out.lst", "No such file or directory"},
                 {folder / "dir.lst", "Is a directory"},
                 {"/proc/self/out.lst", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TextWriter writer;
        EXPECT_FALSE(writer.Create(c.path));
        EXPECT_FALSE(writer.LastError().empty());
        if (!c.reason.empty()) {
            EXPECT_EQ(writer.LastError(), c.reason);
        }
        // After a failed Create the later calls fail too instead of crashing, so a caller that
        // checks only Close still learns that nothing was saved.
        EXPECT_FALSE(writer.Write("x"));
        EXPECT_FALSE(writer.Close());
    }
    EXPECT_TRUE(fs::is_directory(folder / "dir.lst"));
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"dir.lst"});
}

TEST(TextWriter, WriteErrorLeavesTheOldFileWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "a file size limit is POSIX's";
#else
    TempFolder folder;
    const std::string old = "/old/one.wav\r\n/old/two.wav\r\n";
    const std::string target = folder.Write("out.lst", old);
    TextWriter writer;
    {
        // The limit holds for the inner block only, so it is gone before the checks below. The
        // 200000 bytes cannot fit under 4096, wherever the writer puts them.
        test::FileSizeLimit limit(4096);
        ASSERT_TRUE(writer.Create(target));
        // The result is not checked here, since a buffering writer may not have met the error yet.
        // Close is the call that must report it.
        writer.Write(std::string(200000, 'n'));
        EXPECT_FALSE(writer.Close());
    }
    EXPECT_EQ(writer.LastError(), "File too large");
    EXPECT_EQ(ReadBytes(target), old);
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"out.lst"});
#endif
}

TEST(TextWriter, UnfinishedFileIsAbandoned) {
    TempFolder folder;
    const std::string target = folder.Write("out.lst", "old\r\n");
    {
        // The block ends without Close, so the writer's destructor has to drop the new text and
        // remove any temporary file before the folder is looked at.
        TextWriter writer;
        ASSERT_TRUE(writer.Create(target));
        writer.Write("new");
        writer.WriteLineEnd();
    }
    EXPECT_EQ(ReadBytes(target), "old\r\n");
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"out.lst"});
}

// Renaming a finished file over the link's own name would turn the link into a plain file, so the
// writer has to follow it to its target. The link texts are relative and count from the folder the
// link is in. The dangling link has no target yet, and saving through it must create
// real/later.lst.
TEST(TextWriter, SymlinkStaysALinkToTheNewFile) {
    TempFolder folder;
    fs::create_directory(folder / "real");
    const std::string real = folder.Write("real/list.lst", "old\r\n");
    fs::create_symlink("real/list.lst", folder / "link.lst");
    fs::create_symlink("real/later.lst", folder / "dangling.lst");

    for (const char* link : {"link.lst", "dangling.lst"}) {
        SCOPED_TRACE(link);
        TextWriter writer;
        ASSERT_TRUE(writer.Create(folder / link));
        writer.Write(link);
        ASSERT_TRUE(writer.Close()) << writer.LastError();
        EXPECT_TRUE(fs::is_symlink(folder / link));
        EXPECT_EQ(ReadBytes(folder / link), link);
    }
    EXPECT_EQ(ReadBytes(real), "link.lst");
    EXPECT_EQ(FolderNames(folder / "real"), (std::vector<std::string>{"later.lst", "list.lst"}));
}

// Users and permission bits are POSIX's; the Windows files test has the read-only attribute.
#ifndef _WIN32
// Permission bits bind every user but root, whom the tests run as: the cases that turn on them
// run in a child process that has become this unprivileged user first.
constexpr uid_t UnprivilegedId = 65534;

bool RunningAsRoot() {
    return ::geteuid() == 0;
}

// Makes a file or folder the unprivileged user's, with the given permission bits.
void GiveToUser(const std::string& path, mode_t mode) {
    // Only root may give a file away. For another user the file is already his own, and setting
    // the mode is enough.
    if (RunningAsRoot()) {
        ASSERT_EQ(::chown(path.c_str(), UnprivilegedId, UnprivilegedId), 0) << path;
    }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Runs body as the unprivileged user (as the user running the tests unless that is root) and
// returns the text it gives back.
std::string AsUnprivilegedUser(const std::function<std::string()>& body) {
    // The pipe carries the outcome back as text, because a check that fails inside the child is
    // recorded in the child's copy of the test state and the parent never sees it. The body should
    // therefore return what it found and leave the expectations to the caller.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "no pipe";
    // Root's rights are given up in a child because a process that has dropped them with setuid
    // cannot take them back, and the later tests still need them.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // The order matters: the groups and the group id go first, since after setuid the process
        // may no longer change them. The child leaves with _exit so that the parent's exit
        // handlers and buffered output are not run a second time.
        if (RunningAsRoot() && (::setgroups(0, nullptr) != 0 || ::setgid(UnprivilegedId) != 0 ||
                                ::setuid(UnprivilegedId) != 0))
            ::_exit(1);
        const std::string result = body();
        const bool sent = ::write(pipeFds[1], result.data(), result.size()) ==
                          static_cast<ssize_t>(result.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string result;
    char chunk[256];
    // The read returns 0 once all write ends are closed, which is why the parent closes its own
    // first. Reading comes before waitpid, as a child with more text than the pipe holds would
    // otherwise block and never exit.
    for (ssize_t got; (got = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        result.append(chunk, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that was killed or could not change user gives a text that matches no expected
    // result, so the test fails instead of passing by chance.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "the child failed";
}
#endif

// Users, permission bits and mounts are POSIX's, as above.
#ifndef _WIN32
// Writes text to path and closes it; "saved", or the reason it failed.
std::string Save(const std::string& path, const std::string& text) {
    TextWriter writer;
    // The chain stops at the first step that fails, so LastError speaks of that step. A writer
    // that did not get through Close is abandoned on return.
    if (!writer.Create(path) || !writer.Write(text) || !writer.WriteLineEnd() || !writer.Close())
        return writer.LastError();
    return "saved";
}

struct PermissionCase {
    const char* name;
    // Without the write bit, as in 0555, no file can be created or renamed in the folder, so a
    // save has to write into the existing file.
    mode_t folderMode;
    mode_t fileMode;    // 0: no file there before the save
    std::string result; // of the save
    bool written;       // the file holds the new text, else its old bytes
};

void PrintTo(const PermissionCase& c, std::ostream* out) {
    *out << c.name;
}

class SavePermissions : public testing::TestWithParam<PermissionCase> {};

TEST_P(SavePermissions, WhatTheUserMayWriteIsWrittenAndTheRestKeptWhole) {
    const PermissionCase& row = GetParam();
    TempFolder folder;
    const std::string old = "/old/a.wav\r\n/old/b.wav\r\n";
    const std::string target = folder / "out.lst";
    if (row.fileMode != 0) {
        folder.Write("out.lst", old);
        // The file is set up before the folder is closed to writing, because a test user other
        // than root could not create it afterwards.
        GiveToUser(target, row.fileMode);
    }
    struct stat before {};
    ::stat(target.c_str(), &before);
    GiveToUser(folder.Path(), row.folderMode);

    EXPECT_EQ(AsUnprivilegedUser([&] { return Save(target, "/new.wav"); }), row.result);
    ::chmod(folder.Path().c_str(), 0700);
    if (row.written) {
        EXPECT_EQ(ReadBytes(target), "/new.wav\r\n");
    } else if (row.fileMode != 0) {
        EXPECT_EQ(ReadBytes(target), old);
    }
    struct stat after {};
    if (row.fileMode != 0) {
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, row.fileMode);
        if (row.folderMode == 0555) {
            // A file renamed into place brings its own inode number, so an unchanged number shows
            // that the old file itself was written.
            EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
        }
    }
    EXPECT_EQ(FolderNames(folder.Path()),
              row.fileMode != 0 ? std::vector<std::string>{"out.lst"} : std::vector<std::string>{})
        << "a temporary file was left behind";
}

// A mode with no write bit at all counts as write-protected, even where the folder would allow a
// replacement. With 0466 others may write but the owner may not, and the system looks only at the
// owner's bits for the owner, so the reason is "Permission denied" instead.
INSTANTIATE_TEST_SUITE_P(
    TextWriter, SavePermissions,
    testing::Values(
        PermissionCase{"WritableFileInAWritableFolder", 0755, 0644, "saved", true},
        PermissionCase{"WriteProtectedFileIsRefused", 0755, 0444, "The file is write-protected",
                       false},
        PermissionCase{"WriteProtectedFileInAReadOnlyFolder", 0555, 0444,
                       "The file is write-protected", false},
        PermissionCase{"FileOnlyOthersMayWriteIsRefused", 0755, 0466, "Permission denied", false},
        PermissionCase{"WritableFileInAReadOnlyFolderIsWrittenInPlace", 0555, 0644, "saved", true},
        // In place the old bytes must be read back should the write fail.
        PermissionCase{"WriteOnlyFileInAReadOnlyFolder", 0555, 0200, "Permission denied", false},
        PermissionCase{"NewFileInAReadOnlyFolder", 0555, 0, "Permission denied", false}),
    [](const auto& info) { return std::string(info.param.name); });

// In place there is no second file to fall back on: the old bytes must survive a failed write.
TEST(TextWriter, InPlaceWriteErrorIsReportedAndTheOldFileKept) {
    constexpr rlim_t LimitBytes = 4096;
    std::string longOld;
    // The old list grows to at least 8192 bytes, twice the limit, so that a text of 6002 bytes
    // fails while still inside the old contents.
    while (longOld.size() < 2 * LimitBytes)
        longOld += "/old/entry" + std::to_string(longOld.size()) + ".wav\r\n";
    const struct {
        const char* name;
        std::string old;
        // Save adds CR LF, so 3000 becomes 3002 bytes and fits under 4096, while 10002 and 6002 do
        // not. When the 5-byte old file has grown, undoing means cutting it back; when the long
        // one is overwritten, its first bytes have to be put back.
        std::size_t textBytes;
        std::string result;
    } cases[] = {{"GrowsWithinTheLimit", "old\r\n", 3000, "saved"},
                 {"GrowsPastTheLimit", "old\r\n", 10000, "File too large"},
                 {"OverwritesPastTheLimit", longOld, 6000, "File too large"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string target = folder.Write("out.lst", c.old);
        GiveToUser(target, 0644);
        GiveToUser(folder.Path(), 0555);
        const std::string text(c.textBytes, 'n');
        const std::string result = AsUnprivilegedUser([&] {
            // The limit is set inside the child, so the parent's own file writes are not bound by
            // it.
            test::FileSizeLimit limit(LimitBytes);
            return Save(target, text);
        });
        ::chmod(folder.Path().c_str(), 0700);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(ReadBytes(target), c.result == "saved" ? text + "\r\n" : c.old);
        EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"out.lst"});
    }
}

// Root may write any file, but a file with no write bit at all is meant to stay as it is.
TEST(TextWriter, WriteProtectedFileIsRefusedToRootToo) {
    // The system does not hold root to the permission bits, so opening the file would succeed and
    // the refusal has to come from looking at its mode.
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs root: only root may write a file whose write bits are all clear";
    for (const mode_t mode : {0444, 0400}) {
        SCOPED_TRACE(mode);
        TempFolder folder;
        const std::string old = "/old/a.wav\r\n";
        const std::string target = folder.Write("out.lst", old);
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        EXPECT_EQ(Save(target, "/new.wav"), "The file is write-protected");
        EXPECT_EQ(ReadBytes(target), old);
        EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"out.lst"});
    }
}

// A small file system of the test's own (a tmpfs, which root may mount), to fill up or to make
// read-only, as an SD card in a board does after months of logs or a failing write.
class SmallCard {
public:
    // The mount can fail even for root, for instance in a container, so callers have to ask
    // Mounted before they rely on the size limit.
    explicit SmallCard(const std::string& path) : path_(path) {
        fs::create_directory(path);
        mounted_ = ::mount("sonrel-test-card", path.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
    }
    ~SmallCard() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same path a second time.
    SmallCard(const SmallCard&) = delete;
    SmallCard& operator=(const SmallCard&) = delete;

    bool Mounted() const { return mounted_; }
    // Writes a file until the card holds no more.
    void Fill() const {
        std::ofstream filler(path_ + "/filler", std::ios::binary);
        const std::string page(4096, 'f');
        // Flushing after each page brings the "no space" error into the stream's state at once,
        // which ends the loop. The filler file stays behind and keeps the space taken.
        while (filler.write(page.data(), static_cast<std::streamsize>(page.size())).flush()) {
        }
    }
    bool MakeReadOnly() const {
        return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST(TextWriter, FullOrReadOnlyCardSaysSoAndKeepsTheOldList) {
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs root to mount a small file system of its own";
    const std::string old = "/old/a.wav\r\n/old/b.wav\r\n";
    const std::string text(20000, 'n'); // more than the few pages a full card may still have
    enum class Card { Full, ReadOnly };
    const struct {
        const char* name;
        Card card;
        bool oldList;
        std::string result;
    } cases[] = {{"FullWithAList", Card::Full, true, "No space left on device"},
                 {"FullWithoutAList", Card::Full, false, "No space left on device"},
                 {"ReadOnlyWithAList", Card::ReadOnly, true, "Read-only file system"},
                 {"ReadOnlyWithoutAList", Card::ReadOnly, false, "Read-only file system"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        // Declared after the folder and so destroyed before it: the card must be unmounted before
        // the folder that holds it is deleted.
        const SmallCard card(folder / "card");
        ASSERT_TRUE(card.Mounted()) << "mount: " << std::strerror(errno);
        const std::string target = folder / "card/out.lst";
        // The old list has to be in place before the card is filled or made read-only, since it
        // could not be written afterwards.
        if (c.oldList)
            folder.Write("card/out.lst", old);
        if (c.card == Card::Full)
            card.Fill();
        else
            ASSERT_TRUE(card.MakeReadOnly()) << "remount: " << std::strerror(errno);
        // Taken after the filling, so the list includes the filler file and any difference later
        // comes from the save alone.
        const std::vector<std::string> before = FolderNames(folder / "card");

        EXPECT_EQ(Save(target, text), c.result);
        EXPECT_EQ(FolderNames(folder / "card"), before) << "a file was left behind or lost";
        if (c.oldList) {
            EXPECT_EQ(ReadBytes(target), old);
        }
    }
}
#endif

TEST(TextWriter, NameOfTheLongestLengthIsSaved) {
#ifdef _WIN32
    GTEST_SKIP() << "NAME_MAX is POSIX's; Windows counts a name's length in UTF-16";
#else
    TempFolder folder;
    // With NAME_MAX at 255 this is 251 letters and ".lst". A temporary name made by adding to the
    // target's name would be too long, so the writer cannot form it that way.
    const std::string name = std::string(NAME_MAX - 4, 'n') + ".lst";
    // The first save creates the file and the second replaces it, so both paths meet the long
    // name.
    for (const char* text : {"first", "second"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Save(folder / name, text), "saved");
        EXPECT_EQ(ReadBytes(folder / name), std::string(text) + "\r\n");
        EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{name});
    }
#endif
}

} // namespace
} // namespace sonrel
