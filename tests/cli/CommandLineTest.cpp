// Command lines as a user types them: which entries the playlist gets, what is said on standard
// output and error, and when the program ends at once with which exit code.
#include "cli/CommandLine.h"

#include "tests/support/TempFolder.h"
#include "tests/support/VectorPlaylist.h"

#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace sonrel::test {
namespace {

// In a row, "@" stands for the test's folder, which is the current folder.
struct Row {
    const char* what;
    std::vector<std::string> args;
    bool headlessProgram; // sonrel-headless rather than sonrel
    // No value means the command line was accepted and the program would go on, so the files are
    // then taken. 0 is a value too, an end at once with success, which is why "{}" and "0" in the
    // rows are not the same.
    std::optional<int> exitCode;
    std::vector<std::string> entries;
    std::vector<std::string> errorLines; // "USAGE" stands for the usage text
    // Compared whole and given no line end, so the --version row carries its own "\n".
    std::string output;                  // standard output, "USAGE" for the usage text
    // Compared just for rows without an exit code; in the others the value says nothing.
    bool play;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace;
// without it a failing row would be shown as raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.what;
}

// The fields are given by position, and a row's index becomes its test name, so a row put in the
// middle renames those after it. Paths are compared as text: "./sub/.//c.wav" on the command line
// is expected as "@/sub/c.wav", while "../a.wav" in a list keeps its dots as "@/sub/../a.wav".
const Row Rows[] = {
    {"no arguments: the window starts empty", {}, false, {}, {}, {}, "", false},
    {"WAV and region files, any case, relative and absolute",
     {"a.wav", "@/B.WAV", "r.Reg", "./sub/.//c.wav"},
     false,
     {},
     {"@/a.wav", "@/B.WAV", "@/r.Reg", "@/sub/c.wav"},
     {},
     "",
     false},
    {"a list file: relative lines beside it, then in the current folder, missing ones skipped",
     {"sub/list.lst"},
     false,
     {},
     {"@/sub/c.wav", "@/sub/../a.wav", "@/here.wav"},
     {},
     "",
     false},
    {"missing and other files are named and the rest still taken",
     {"gone.wav", "notes.txt", "a.wav", "folder.wav", "sub/gone.lst", "r.Reg"},
     false,
     {},
     {"@/a.wav", "@/r.Reg"},
     {"sonrel: gone.wav: no such file", "sonrel: notes.txt: not a WAV, region or list file",
      "sonrel: folder.wav: no such file", "sonrel: sub/gone.lst: no such file"},
     "",
     false},
    {"--play with files", {"--play", "a.wav"}, false, {}, {"@/a.wav"}, {}, "", true},
    {"-- ends the options",
     {"--", "--play"},
     false,
     {},
     {},
     {"sonrel: --play: no such file"},
     "",
     false},
    {"an unknown option: one line, the usage, exit 2",
     {"a.wav", "--loop"},
     false,
     2,
     {},
     {"sonrel: unknown option '--loop'", "USAGE"},
     "",
     false},
    {"--help", {"--help", "--loop"}, false, 0, {}, {}, "USAGE", false},
    {"--version", {"--version"}, false, 0, {}, {}, "sonrel " SONREL_VERSION "\n", false},
    {"--headless without files: the usage, exit 2",
     {"--headless", "--play"},
     false,
     2,
     {},
     {"sonrel: give the files to play (WAV, region or list files)", "USAGE"},
     "",
     false},
    {"sonrel-headless without files: the usage, exit 2",
     {},
     true,
     2,
     {},
     {"sonrel: give the files to play (WAV, region or list files)", "USAGE"},
     "",
     false},
    {"sonrel-headless with a file", {"a.wav"}, true, {}, {"@/a.wav"}, {}, "", false},
    {"a --remote-name that is not a host name: exit 2",
     {"--remote", "8080", "--remote-name", "evil/name", "a.wav"},
     false,
     2,
     {},
     {"sonrel: bad --remote-name 'evil/name': give a name such as sonrel.local, with :PORT or not",
      "USAGE"},
     "",
     false},
    {"a remote file option without its file: exit 2",
     {"a.wav", "--remote", "8080", "--remote-tls-cert"},
     false,
     2,
     {},
     {"sonrel: give the file after --remote-tls-cert", "USAGE"},
     "",
     false},
    {"a TLS key without its certificate: exit 2",
     {"--remote", "8080", "--remote-tls-key", "key.pem", "a.wav"},
     false,
     2,
     {},
     {"sonrel: --remote-tls-cert and --remote-tls-key go together", "USAGE"},
     "",
     false},
    {"--remote-name without --remote: exit 2",
     {"--remote-name=sonrel.local", "a.wav"},
     false,
     2,
     {},
     {"sonrel: the --remote-... options need --remote", "USAGE"},
     "",
     false},
};

// Works on its own copy, so the shared rows stay as written. With the folder /tmp/x, "@/B.WAV"
// becomes "/tmp/x/B.WAV"; text without "@" comes back unchanged.
std::string Expand(std::string text, const std::string& folder) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1))
        text.replace(at, 1, folder);
    return text;
}

// Ends each line with a newline but adds the usage as it is. An empty list gives an empty text, so
// a row without error lines also checks that nothing was written to standard error.
std::string ExpectedText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line == "USAGE" ? UsageText() : line + "\n";
    return text;
}

class CommandLineTable : public testing::TestWithParam<Row> {
protected:
    // Runs anew for each row, as GoogleTest builds a fresh fixture per test.
    void SetUp() override {
        folder.Write("a.wav", "RIFF");
        folder.Write("B.WAV", "RIFF");
        folder.Write("r.Reg", "a.wav\r\n0\r\n4\r\n");
        folder.Write("notes.txt", "hello");
        // A folder with a WAV file's ending, so a check of the name alone would wrongly accept it.
        std::filesystem::create_directories(folder / "folder.wav");
        std::filesystem::create_directories(folder / "sub");
        folder.Write("sub/c.wav", "RIFF");
        // Lies in the current folder and not in sub, so the list's "here.wav" is found just by the
        // second place looked in.
        folder.Write("here.wav", "RIFF");
        // One line for each case: beside the list, a path upwards, the current folder, found
        // nowhere, and empty. The last two are expected to leave neither an entry nor a message.
        folder.Write("sub/list.lst", "c.wav\r\n../a.wav\r\nhere.wav\r\nnowhere.wav\r\n\r\n");
    }

    TempFolder folder;
};

TEST_P(CommandLineTable, TakesWhatTheCommandLineNames) {
    const Row& row = GetParam();
    // Has to be in place before the files are taken, as the rows use relative names. Being a
    // local, it ends before the fixture's folder does.
    ScopedCurrentFolder inFolder(folder.Path());
    std::vector<std::string> args;
    for (const std::string& arg : row.args)
        args.push_back(Expand(arg, folder.Path()));

    CommandLine line;
    // Set before the reading, which depends on it: without arguments sonrel goes on with an empty
    // playlist, but sonrel-headless ends with 2.
    line.headless = row.headlessProgram;
    std::ostringstream out, err;
    VectorPlaylist playlist;
    const std::optional<int> exitCode = ReadCommandLine(args, line, out, err);
    // An exit code leaves the playlist untouched, so a row such as "a.wav --loop" expects no
    // entries although the file exists.
    if (!exitCode)
        TakeFiles(playlist, line.files, err);

    EXPECT_EQ(exitCode, row.exitCode);
    std::vector<std::string> entries;
    for (const std::string& entry : row.entries)
        entries.push_back(Expand(entry, folder.Path()));
    EXPECT_EQ(playlist.Entries(), entries);
    EXPECT_EQ(err.str(), ExpectedText(row.errorLines));
    EXPECT_EQ(out.str(), row.output == "USAGE" ? UsageText() : row.output);
    if (!exitCode) {
        EXPECT_EQ(line.play, row.play);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandLineTable, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<Row>& info) {
                             // Test names may hold just letters, digits and underscores, which
                             // rules out the descriptions in "what".
                             return "row" + std::to_string(info.index);
                         });

// A volume the player cannot play is an error, never clamped without a word.
TEST(CommandLine, VolumeIsAWholePercentFromNoneToAll) {
    const struct {
        std::vector<std::string> args;
        std::optional<int> volume; // none: refused with exit 2
    } cases[] = {
        {{}, 100},
        {{"--volume", "50"}, 50},
        {{"--volume=0"}, 0},
        {{"--volume", "100"}, 100},
        {{"--volume", "101"}, std::nullopt},
        {{"--volume", "-5"}, std::nullopt},
        {{"--volume", "50%"}, std::nullopt},
        {{"--volume", "0.5"}, std::nullopt},
        {{"--volume", ""}, std::nullopt},
        {{"--volume"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string given = testing::PrintToString(c.args);
        // A new line for each case, so a volume read earlier cannot pass for the default of 100.
        CommandLine line;
        std::ostringstream out, err;
        const std::optional<int> exitCode = ReadCommandLine(c.args, line, out, err);
        // Asks whether a volume is expected, not whether it is above zero: the case "--volume=0"
        // holds 0 and goes this way.
        if (c.volume) {
            EXPECT_EQ(exitCode, std::nullopt) << given << err.str();
            EXPECT_EQ(line.volume, *c.volume) << given;
        } else {
            EXPECT_EQ(exitCode, 2) << given;
            // Compares the start alone, leaving the explanation after it free to change.
            EXPECT_TRUE(err.str().starts_with("sonrel: bad --volume")) << given << err.str();
        }
    }
}

TEST(CommandLine, TheEntryPastTheLimitIsRefusedAsTheBoxRefusesItAndNothingMoreIsTaken) {
    TempFolder folder;
    const std::string a = folder.Write("a.wav", "RIFF");
    const std::string list = folder.Write("l.lst", "a.wav\r\na.wav\r\n");
    // Leaves exactly one free place.
    VectorPlaylist playlist(std::vector<std::string>(MaxPlaylistEntries - 1, "x.wav"));
    std::ostringstream err;

    // The first file takes the last place, the list is refused at its first entry, and the third
    // file is not tried.
    TakeFiles(playlist, {a, list, a}, err);

    EXPECT_EQ(playlist.Count(), MaxPlaylistEntries);
    EXPECT_EQ(playlist.Entry(MaxPlaylistEntries - 1), a);
    // The whole text is compared, so a second message for the last file would fail here. The
    // message names the list, not the entry inside it that found no room.
    EXPECT_EQ(err.str(), "sonrel: " + list + ": The playlist is full (32768 entries)\n");
}

} // namespace
} // namespace sonrel::test
