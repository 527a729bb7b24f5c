/*
 * Loads, saves and edits playlists through real files in temporary folders, with a vector standing
 * in for the playlist. The load table writes list text with @ for the fixture folder, puts in the
 * real path before the load, and compares the entries byte for byte, so file names need not be
 * UTF-8. Failures are expected as std::runtime_error with the whole message compared, and
 * afterwards the playlist or the old file is checked too. The remove and clear tests first put a
 * PlaybackState on an entry, because those commands change the playlist and the current index
 * together.
 */
#include "playlist/PlaylistCommands.h"

#include "tests/support/TempFolder.h"
#include "tests/support/VectorPlaylist.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>
#ifndef _WIN32
#include "tests/support/FileSizeLimit.h"
#include <sys/stat.h>
#endif

namespace sonrel {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::VectorPlaylist;
using Entries = std::vector<std::string>;
namespace fs = std::filesystem;

std::string Replaced(std::string text, const std::string& base) {
    // The search goes on behind the inserted path, so an @ in the path itself is left alone
    // instead of being replaced for ever. With base /t, @/one.wav becomes /t/one.wav and the
    // search resumes at 2.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
        text.replace(at, 1, base), at += base.size();
    return text;
}

// Counts this process's open descriptors on Linux. The directory being listed holds one itself,
// which is in both counts, so only the difference between two calls has meaning.
std::size_t OpenFileCount() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Loading list files

struct LoadCase {
    const char* name;
    std::string bytes; // '@' stands for the fixture folder
    Entries entries;   // likewise
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

// A folder holding good files, a folder named like one, and list files in lists/; the current
// folder is cwd/, which holds a file of its own.
class LoadListFiles : public testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override {
        // The current folder is reported with symbolic links resolved, so the base must be too;
        // otherwise an entry found through cwd/ could differ in text from the expected one.
        base_ = fs::canonical(folder_.Path()).string();
        // both.wav lies in lists/ and in cwd/, to show which one wins; rel.wav and cwd.wav lie in
        // one of them each. The trailing blank in blank.wav is part of its name.
        for (const char* name :
             {"one.wav", "two.wav", "blank.wav ", "lists/rel.wav", "lists/both.wav",
              "cwd/both.wav", "cwd/cwd.wav"}) {
            fs::create_directories(fs::path(base_ + '/' + name).parent_path());
            folder_.Write(name, "RIFF");
        }
#ifndef _WIN32
        // Bytes that are not UTF-8 make a name only on POSIX file systems.
        folder_.Write("\xe9t\xe9.wav", "RIFF");
#endif
        fs::create_directory(base_ + "/dir.wav");
    }

    TempFolder folder_;
    std::string base_;
};

TEST_P(LoadListFiles, AppendsTheLinesThatNameFiles) {
    test::ScopedCurrentFolder cwd(base_ + "/cwd");
    VectorPlaylist playlist({"kept"});
    LoadListFile(playlist, folder_.Write("lists/list.lst", Replaced(GetParam().bytes, base_)));
    Entries expected{"kept"};
    for (const std::string& entry : GetParam().entries)
        expected.push_back(Replaced(entry, base_));
    EXPECT_EQ(playlist.Entries(), expected);
}

// CR, LF or both end a line, and the last needs no end. A Ctrl-Z ends the whole list: the name
// before it counts and two.wav after it does not. A relative line is looked up beside the list
// first, then in the current folder, so both.wav gives the one in lists/; ./rel.wav loses its dot,
// while the double slash of an absolute line stays. A line that names no file is dropped without
// an error, as is one.wav with a blank after it.
INSTANTIATE_TEST_SUITE_P(
    Playlist, LoadListFiles,
    testing::Values(
        LoadCase{"CrLf", "@/one.wav\r\n@/two.wav\r\n", {"@/one.wav", "@/two.wav"}},
        LoadCase{"CrAlone", "@/one.wav\r@/two.wav\r", {"@/one.wav", "@/two.wav"}},
        LoadCase{"NoFinalLineEnd", "@/one.wav\r\n@/two.wav", {"@/one.wav", "@/two.wav"}},
        LoadCase{"LfAlone", "@/one.wav\n@/two.wav\n", {"@/one.wav", "@/two.wav"}},
        LoadCase{"AsLsWritesIt", "both.wav\nrel.wav\n", {"@/lists/both.wav", "@/lists/rel.wav"}},
        LoadCase{"EmptyFile", "", {}},
        LoadCase{"SkipsEmptyFolderAndMissing",
                 "@/one.wav\r\n\r\n@/dir.wav\r\n@/missing.wav\r\n@/two.wav\r\n",
                 {"@/one.wav", "@/two.wav"}},
        LoadCase{"CtrlZInsideALine",
                 std::string("@/one.wav\x1a"
                             "\r\n@/two.wav\r\n"),
                 {"@/one.wav"}},
        LoadCase{"TrailingBlankKept", "@/blank.wav \r\n@/one.wav \r\n", {"@/blank.wav "}},
        LoadCase{"EightBitName", "@/\xe9t\xe9.wav\r\n", {"@/\xe9t\xe9.wav"}},
        LoadCase{"RepeatedLine", "@/one.wav\r\n@/one.wav\r\n", {"@/one.wav", "@/one.wav"}},
        LoadCase{"RelativeBesideTheListThenCurrentFolder",
                 "rel.wav\r\nboth.wav\r\ncwd.wav\r\nnowhere.wav\r\n./rel.wav\r\n",
                 {"@/lists/rel.wav", "@/lists/both.wav", "@/cwd/cwd.wav", "@/lists/rel.wav"}},
        LoadCase{"AbsoluteLineKeptAsWritten", "@//one.wav\r\n", {"@//one.wav"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadListFile, SameFileTwiceAppendsTwice) {
    TempFolder folder;
    const std::string wav = folder.Write("a.wav", "");
    const std::string list = folder.Write("a.lst", wav + "\r\n");
    VectorPlaylist playlist;
    LoadListFile(playlist, list);
    LoadListFile(playlist, list);
    EXPECT_EQ(playlist.Entries(), (Entries{wav, wav}));
}

TEST(LoadListFile, FilesThatCannotBeReadAreReportedByName) {
    TempFolder folder;
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {folder / "missing.lst",
         "Cannot open the list file " + (folder / "missing.lst") + ": No such file or directory"},
        {folder.Path(), "Cannot open the list file " + folder.Path() + ": Is a directory"},
#ifndef _WIN32
        // Reading this process's memory at address 0 fails with an I/O error.
        {"/proc/self/mem", "Cannot read the list file /proc/self/mem: Input/output error"},
#endif
    };
    for (const auto& c : cases) {
        VectorPlaylist playlist({"kept"});
        try {
            LoadListFile(playlist, c.path);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_EQ(playlist.Entries(), Entries{"kept"});
    }
}

TEST(LoadListFile, FullPlaylistStopsTheLoadAndKeepsWhatCameBefore) {
    TempFolder folder;
    const std::string wav = folder.Write("a.wav", "");
    std::string lines;
    // With <= this writes 32,769 lines, one more than fits.
    for (int i = 0; i <= MaxPlaylistEntries; ++i)
        lines += wav + "\r\n";
    const std::string list = folder.Write("big.lst", lines);
    const std::size_t filesBefore = OpenFileCount();

    VectorPlaylist playlist;
    try {
        LoadListFile(playlist, list);
        ADD_FAILURE() << "the 32,769th entry was not refused";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The playlist is full (32768 entries)");
    }
    // The entries taken before the refusal stay; the last has index 32,767, the largest a
    // std::int16_t can hold.
    EXPECT_EQ(playlist.Count(), MaxPlaylistEntries);
    EXPECT_EQ(playlist.Entry(MaxPlaylistEntries - 1), wav);
    EXPECT_EQ(OpenFileCount(), filesBefore) << "the list file was left open";
}

// Saving list files

TEST(SaveListFile, WritesEachEntryAndCrLfOverALongerFile) {
    TempFolder folder;
    // Longer than the new list, so an old byte left behind the new text would show.
    const std::string list = folder.Write("out.lst", std::string(5000, 'o'));
    const VectorPlaylist playlist({"/m/a.wav", "rel b .reg", "/m/\xe9\xff.wav"});
    SaveListFile(playlist, list);
    EXPECT_EQ(ReadBytes(list), "/m/a.wav\r\nrel b .reg\r\n/m/\xe9\xff.wav\r\n");
}

// With no entries the save neither empties an existing file nor creates a new one.
TEST(SaveListFile, EmptyPlaylistWritesNothing) {
    TempFolder folder;
    const std::string list = folder.Write("out.lst", "old\r\n");
    SaveListFile(VectorPlaylist(), list);
    SaveListFile(VectorPlaylist(), folder / "new.lst");
    EXPECT_EQ(ReadBytes(list), "old\r\n");
    EXPECT_FALSE(fs::exists(folder / "new.lst"));
}

TEST(SaveListFile, FailureThrowsAndKeepsTheOldFile) {
#ifdef _WIN32
    GTEST_SKIP() << "a file size limit and permission bits are POSIX's; the Windows files test "
                    "refuses a read-only file";
#else
    TempFolder folder;
    const std::string old = "/old/a.wav\r\n";
    const std::string list = folder.Write("out.lst", old);
    const VectorPlaylist playlist({std::string(100000, 'n')});

    try {
        // The one entry is far above the 4,096-byte limit, so the write fails for real. The limit
        // object is destroyed as the exception leaves the block, before the handler and the checks
        // after it run.
        test::FileSizeLimit limit(4096);
        SaveListFile(playlist, list);
        ADD_FAILURE() << "the write error went unnoticed";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "Cannot save the list file " + list + ": File too large");
    }
    EXPECT_EQ(ReadBytes(list), old);

    const std::string nowhere = folder / "no-such-folder/out.lst";
    try {
        SaveListFile(playlist, nowhere);
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(),
                  "Cannot save the list file " + nowhere + ": No such file or directory");
    }

    // No write bit at all: refused to every user, root included.
    ASSERT_EQ(::chmod(list.c_str(), 0444), 0);
    // The bits themselves must be looked at: root may open such a file for writing, so waiting for
    // the system to refuse would not be enough.
    try {
        SaveListFile(playlist, list);
        ADD_FAILURE() << "saved over a write-protected file";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "Cannot save the list file " + list + ": The file is write-protected");
    }
    EXPECT_EQ(ReadBytes(list), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1)
        << "a temporary file was left behind";
#endif
}

TEST(SaveListFile, SavedPlaylistLoadsBackByteForByte) {
    TempFolder folder;
    Entries entries;
    // Names that are not UTF-8 or end in a blank survive the round trip.
    for (const char* name : {"\xe9t\xe9.wav", "b\xff\xfe.reg", "blank .wav"})
        entries.push_back(folder.Write(name, ""));
    // A repeated entry must come back twice. The files were really written above, since the load
    // drops names without a file.
    entries.push_back(entries.front());
    const std::string list = folder / "round.lst";

    SaveListFile(VectorPlaylist(entries), list);
    VectorPlaylist loaded;
    LoadListFile(loaded, list);
    EXPECT_EQ(loaded.Entries(), entries);
}

// Remove and clear

struct RemoveCase {
    const char* name;
    int selected;
    std::int16_t currentIndex;
    Entries remaining;
    std::int16_t currentIndexAfter;
};

void PrintTo(const RemoveCase& c, std::ostream* out) {
    *out << c.name;
}

// Puts playback on entry index, as reading it would (-1: idle).
void ReadingEntry(PlaybackState& playback, std::int16_t index) {
    // With -1 the state stays as built, which has no current entry. Names such as e2 have no WAV
    // or region extension, yet the index still moves to them, and the index is what the commands
    // work on.
    if (index >= 0)
        playback.OpenEntry(index, EntryRule::Reader);
}

class RemoveCommand : public testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveCommand, KeepsTheEntryBeingRead) {
    VectorPlaylist playlist({"e0", "e1", "e2", "e3", "e4"});
    playlist.Select(GetParam().selected);
    PlaybackState playback(playlist);
    ReadingEntry(playback, GetParam().currentIndex);
    RemoveSelected(playlist, playback);
    EXPECT_EQ(playlist.Entries(), GetParam().remaining);
    EXPECT_EQ(playback.CurrentIndex(), GetParam().currentIndexAfter);
}

// With entry 3 being read, removing entry 1 moves e3 down, so the index follows it to 2; removing
// entry 4 leaves it at 3. Selecting entry 3 itself changes nothing. Without playback -1 stays -1
// and must not be counted down.
INSTANTIATE_TEST_SUITE_P(
    Playlist, RemoveCommand,
    testing::Values(
        RemoveCase{"StoppedRemovesTheSelected", 2, -1, {"e0", "e1", "e3", "e4"}, -1},
        RemoveCase{"StoppedNothingSelected", -1, -1, {"e0", "e1", "e2", "e3", "e4"}, -1},
        RemoveCase{"PlayingEntryBeingReadStays", 3, 3, {"e0", "e1", "e2", "e3", "e4"}, 3},
        RemoveCase{"PlayingEarlierEntryMovesTheIndex", 1, 3, {"e0", "e2", "e3", "e4"}, 2},
        RemoveCase{"PlayingFirstEntry", 0, 3, {"e1", "e2", "e3", "e4"}, 2},
        RemoveCase{"PlayingLaterEntry", 4, 3, {"e0", "e1", "e2", "e3"}, 3},
        RemoveCase{"PlayingNothingSelected", -1, 3, {"e0", "e1", "e2", "e3", "e4"}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemoveSelected, RemovingAllButTheEntryBeingReadLeavesIt) {
    VectorPlaylist playlist({"e0", "e1", "e2", "e3", "e4"});
    PlaybackState playback(playlist);
    ReadingEntry(playback, 2);
    // From index 2: removing 4 leaves 2; removing 0 gives e1 e2 e3 and 1; removing 2 drops e3;
    // removing 0 leaves e2 alone at 0. The last 0 then selects the entry being read and is
    // refused.
    for (int selected : {4, 0, 2, 0, 0}) {
        playlist.Select(selected);
        RemoveSelected(playlist, playback);
    }
    EXPECT_EQ(playlist.Entries(), Entries{"e2"});
    EXPECT_EQ(playback.CurrentIndex(), 0);
}

// Clearing during playback is refused: the window's and the soak's tests play for real.
TEST(ClearPlaylist, WhileStoppedLeavesNoEntryBeingRead) {
    VectorPlaylist playlist({"e0", "e1"});
    PlaybackState playback(playlist);
    // Left on entry 1, as a window closed during playback leaves it, so only the clear can reset
    // it.
    ReadingEntry(playback, 1);
    ClearPlaylist(playlist, playback);
    EXPECT_EQ(playlist.Count(), 0);
    // An index left at 1 would point past the end of the now empty playlist.
    EXPECT_EQ(playback.CurrentIndex(), -1);
}

} // namespace
} // namespace sonrel
