// The playlist commands through the window: removing by double-click, New, and list files through
// the real dialogs, while idle and while the device plays into memory.
#include "tests/app/ModalAnswers.h"
#include "tests/app/PlaybackFixture.h"

#include <QDir>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonrel::test {
namespace {

using WindowPlaylist = PlaybackTest;

// Opened without the Text flag, so the \r\n line ends reach the comparison unchanged. EXPECT is
// used because ASSERT can't return from a function with a result; if opening fails, the caller
// gets an empty string.
std::string ReadFile(const std::string& path) {
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll().toStdString();
}

// Replaces an existing file. A failed ASSERT leaves just this function, not the calling test. The
// size is passed along, so empty content and zero bytes are written as they are.
void WriteFile(const std::string& path, const std::string& bytes) {
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path;
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::vector<std::string> Entries(const TForm1& form) {
    std::vector<std::string> entries;
    for (int i = 0; i < form.Count(); ++i)
        entries.push_back(form.Entry(i));
    return entries;
}

// Five entries of 100,000 bytes: Play's two fills end 52,800 bytes into the fourth (index 3).
class FiveEntries : public PlaybackTest {
protected:
    static constexpr std::size_t EntryBytes = 100000;
    // Holds as long as Play's two blocks end inside the fourth entry: 352,800 must lie between
    // 300,000 and 400,000. With larger entries the unsigned subtraction would wrap round.
    static constexpr std::size_t ReadOfFourth = 2 * BufferSize - 3 * EntryBytes;

    // The second argument to Samples differs for each entry, so a block taken from the wrong one
    // doesn't compare equal.
    void SetUp() override {
        PlaybackTest::SetUp();
        for (std::uint32_t i = 0; i < 5; ++i) {
            data.push_back(Samples(EntryBytes, 20 + i));
            paths.push_back(WriteWav("e" + std::to_string(i) + ".wav", data.back()));
            Form().Append(paths.back());
        }
    }

    void Play() {
        Click(Form().Button1);
        // ExpectedStream relies on reading having stopped in this entry, so a change in the block
        // size or the entries shows up here first.
        ASSERT_EQ(Form().State().CurrentIndex(), 3);
    }

    // What the device plays over Play's two blocks and `more` blocks after them, when the
    // playlist has become `remaining` (indices of the first five) once Play returned.
    std::string ExpectedStream(const std::vector<std::size_t>& remaining, int more) const {
        // For a remaining playlist of {0, 2, 3, 4} this collects four entries and finds the one
        // being read at position 2. Index 3 has to be in the list, or reading would be taken to go
        // on in the first entry.
        std::vector<std::string> now;
        std::size_t readIndex = 0;
        for (std::size_t i : remaining) {
            if (i == 3)
                readIndex = now.size();
            now.push_back(data[i]);
        }
        // The first part uses the full playlist, because those two blocks were filled before
        // anything was removed. The second goes on from byte 52,800 of the entry being read,
        // through the entries that are left.
        return Cycle(data, 2 * BufferSize) +
               RoundFrom(now, readIndex, ReadOfFourth, static_cast<std::size_t>(more) * BufferSize);
    }

    // Both use the same index: paths[i] is the file that holds data[i].
    std::vector<std::string> data, paths;
};

// One double-click during playback: the row hit, the original indices still in the playlist, and
// the index at which the entry being read must then stand.
struct RemoveCase {
    int row;
    std::vector<std::size_t> remaining;
    std::int16_t currentIndexAfter;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// RemoveCase; without it, failures would show the parameter as raw bytes.
void PrintTo(const RemoveCase& c, std::ostream* out) {
    *out << "double-click on row " << c.row;
}

class RemoveDuringPlayback : public FiveEntries,
                             public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveDuringPlayback, KeepsTheEntryBeingReadAndThePlayGoesOnWithTheRest) {
    const RemoveCase& c = GetParam();
    TForm1& form = Form();
    Play();

    // Play's two blocks are already queued here, so the removal can affect just the refills after
    // them.
    DoubleClickRow(form.ListBox1, c.row);
    std::vector<std::string> expected;
    for (std::size_t i : c.remaining)
        expected.push_back(paths[i]);
    EXPECT_EQ(Entries(form), expected);
    EXPECT_EQ(form.State().CurrentIndex(), c.currentIndexAfter);
    // The index may have moved, but it must still lead to the same file.
    EXPECT_EQ(form.Entry(form.State().CurrentIndex()), paths[3]);

    // Three dones make five blocks filled and the fourth one playing. That is why the comparison
    // covers Play's two blocks and two more.
    FinishBlocks(3);
    ASSERT_TRUE(sink.WaitForBlocksStarted(4));
    EXPECT_TRUE(SameBytes(sink.Bytes(), ExpectedStream(c.remaining, 2)));
    EXPECT_EQ(Shown().count, std::to_string(c.remaining.size()));
}

// Row 3 is being read, so it stays and nothing changes. Rows 0 and 1 lie before it and move the
// index from 3 to 2; row 4 lies after it and leaves the index alone. The lambda names the cases
// Row3, Row1 and so on.
INSTANTIATE_TEST_SUITE_P(FiveEntriesReadingTheFourth, RemoveDuringPlayback,
                         ::testing::Values(RemoveCase{3, {0, 1, 2, 3, 4}, 3},
                                           RemoveCase{1, {0, 2, 3, 4}, 2},
                                           RemoveCase{0, {1, 2, 3, 4}, 2},
                                           RemoveCase{4, {0, 1, 2, 3}, 3}),
                         [](const auto& info) { return "Row" + std::to_string(info.param.row); });

using RemoveAll = FiveEntries;

TEST_F(RemoveAll, ButTheEntryBeingReadLeavesOneEntryThatRepeats) {
    TForm1& form = Form();
    Play();
    // Rows close up after each removal: three double-clicks on row 0 take entries 0, 1 and 2. The
    // entry being read is then row 0, and the last one is row 1.
    for (int row : {0, 0, 0, 1})
        DoubleClickRow(form.ListBox1, row);
    EXPECT_EQ(Entries(form), std::vector<std::string>{paths[3]});
    EXPECT_EQ(form.State().CurrentIndex(), 0);

    // The first refill starts at byte 52,800 and wraps twice, ending at 29,200. The second reads
    // the remaining 70,800, a whole round and 5,600 more, which is the reading the third done
    // shows.
    FinishBlocks(3);
    ASSERT_TRUE(sink.WaitForBlocksStarted(4));
    EXPECT_TRUE(SameBytes(sink.Bytes(), ExpectedStream({3}, 2)));
    // The third done shows the fill before it, which wrapped twice and read 5,600 bytes.
    EXPECT_EQ(Shown(), (Status{"Stop", paths[3], "100000", "1", "1", 5}));
}

// Without playback no entry is protected, and the index stays at -1 instead of being shifted.
TEST_F(RemoveAll, WhileStoppedTakesTheSelectedEntryAndLeavesCurrentIndexIdle) {
    TForm1& form = Form();
    DoubleClickRow(form.ListBox1, 2);
    EXPECT_EQ(Entries(form), (std::vector<std::string>{paths[0], paths[1], paths[3], paths[4]}));
    EXPECT_EQ(form.State().CurrentIndex(), -1);
    EXPECT_TRUE(sink.Calls().empty());
}

// Two blocks reach 52,800 bytes into the second entry, hence index 1 during playback; the ignored
// New must not disturb it.
TEST_F(WindowPlaylist, NewIsIgnoredWhilePlayingAndEmptiesThePlaylistWhenStopped) {
    const std::string a = WriteWav("a.wav", Samples(300000, 30));
    const std::string b = WriteWav("b.wav", Samples(300000, 31));
    TForm1& form = Form();
    form.Append(a);
    form.Append(b);
    ModalAnswers answers({});
    Click(form.Button1);

    form.New1->trigger();
    EXPECT_EQ(Entries(form), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(form.State().Playing());
    EXPECT_EQ(form.State().CurrentIndex(), 1);

    Click(form.Button1);
    form.New1->trigger();
    EXPECT_EQ(form.Count(), 0);
    EXPECT_EQ(form.State().CurrentIndex(), -1);
    EXPECT_EQ(answers.Answered() + answers.Unexpected(), 0) << "New shows nothing";
}

// Saves a playlist, empties the window and loads it again, with a cancelled and a failing Open in
// between and after.
TEST_F(WindowPlaylist, ListFilesGoOutAndComeBackThroughTheDialogs) {
    // A space in a folder name and an upper-case extension have to survive the round trip.
    MakeFolder("sub dir");
    const std::vector<std::string> entries = {Path("a.wav"), Path("sub dir/b.WAV"), Path("c.reg")};
    // Loading a list skips entries whose file doesn't exist, so the files have to be there; they
    // may be empty.
    for (const std::string& entry : entries)
        WriteFile(entry, "");
    TForm1& form = Form();
    for (const std::string& entry : entries)
        form.Append(entry);

    BoxSeen missing;
    // Used up in this order: Save As, the cancelled Open, the Open that succeeds, then the Open of
    // a missing list and the error box it brings up.
    ModalAnswers answers({TypeAndConfirm("mix"), Cancel(), TypeAndConfirm("mix.lst"),
                          TypeAndConfirm("gone.lst"), PressOk(missing)});
    // The name was typed as mix, so the window has to add the .lst ending itself.
    form.SaveAs1->trigger();
    EXPECT_EQ(ReadFile(Path("mix.lst")),
              entries[0] + "\r\n" + entries[1] + "\r\n" + entries[2] + "\r\n");

    form.Open1->trigger();
    EXPECT_EQ(Entries(form), entries) << "a cancelled Open changes nothing";

    // Open adds to what is there, so the playlist is emptied first; otherwise the three entries
    // would appear twice.
    form.New1->trigger();
    form.Open1->trigger();
    EXPECT_EQ(Entries(form), entries);

    form.Open1->trigger();
    ASSERT_TRUE(missing.shown);
    EXPECT_EQ(missing.icon, QMessageBox::Critical);
    // Just the start is compared; what follows the colon is left open.
    EXPECT_TRUE(missing.text.startsWith(QStringLiteral("Cannot open the list file ") +
                                        QString::fromStdString(Path("gone.lst")) +
                                        QStringLiteral(": ")))
        << missing.text.toStdString();
    EXPECT_EQ(Entries(form), entries);
    // All five answers were used, so no expected dialog failed to appear.
    EXPECT_EQ(answers.Answered(), 5);
    EXPECT_EQ(answers.Unexpected(), 0);
}

TEST_F(WindowPlaylist, SaveAsWithAnEmptyPlaylistShowsNoDialog) {
    TForm1& form = Form();
    ModalAnswers answers({});
    form.SaveAs1->trigger();
    EXPECT_EQ(answers.Answered() + answers.Unexpected(), 0);
    // The folder must hold no files either, so an empty list wasn't written silently.
    EXPECT_TRUE(QDir(QString::fromStdString(root_)).entryList(QDir::Files).isEmpty());
}

// File access as a user without root's right to write anywhere, for as long as the object lives.
class WithoutRootsFileRights {
public:
    // Root passes over permission bits, so a read-only folder wouldn't stop its writes. On Linux,
    // moving the file-system user id away from 0 also drops the capabilities that allow this, for
    // the calling thread alone. The effective id stays 0, which is how the destructor knows what
    // to go back to. For an ordinary user nothing changes.
    WithoutRootsFileRights() {
        if (::geteuid() == 0) {
            ::setfsgid(Nobody);
            ::setfsuid(Nobody);
        }
    }
    ~WithoutRootsFileRights() {
        ::setfsuid(::geteuid());
        ::setfsgid(::getegid());
    }
    // A copy's destructor would bring the rights back while the first object is still meant to
    // hold them off.
    WithoutRootsFileRights(const WithoutRootsFileRights&) = delete;
    WithoutRootsFileRights& operator=(const WithoutRootsFileRights&) = delete;

private:
    static constexpr uid_t Nobody = 65534;
};

// A failed save must leave the old list byte for byte, leave no stray file beside it and keep the
// playlist.
TEST_F(WindowPlaylist, ASaveIntoAFolderThatCannotBeWrittenShowsTheErrorBoxAndKeepsTheOldFile) {
    // The two music files needn't exist: the list is never loaded, just compared with what is on
    // disk afterwards.
    const std::string old = "/music/one.wav\r\n/music/two.wav\r\n";
    MakeFolder("locked");
    WriteFile(Path("locked/old.lst"), old);
    const std::string entry = Path("new.wav");
    WriteFile(entry, "");
    // Other users need to pass through this folder to reach the locked one; otherwise the save
    // would fail for a different reason.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    // Readable and open to enter, but no file can be created or replaced inside it.
    ASSERT_EQ(::chmod(Path("locked").c_str(), 0555), 0);
    TForm1& form = Form();
    form.Append(entry);

    BoxSeen error;
    ModalAnswers answers({TypeAndConfirm(Path("locked/old.lst")), PressOk(error)});
    {
        // Covers just the save. The rights are back at the end of the scope, before the folder's
        // mode is restored, which needs its owner or root.
        WithoutRootsFileRights user;
        form.SaveAs1->trigger();
    }
    ::chmod(Path("locked").c_str(), 0755);

    // Comes after the mode is restored: a failed ASSERT returns at once and would otherwise leave
    // a folder whose files can't be removed.
    ASSERT_TRUE(error.shown);
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_EQ(error.title, QStringLiteral("Sonrel Wave Player"));
    EXPECT_TRUE(error.text.startsWith(QStringLiteral("Cannot save the list file ") +
                                      QString::fromStdString(Path("locked/old.lst")) +
                                      QStringLiteral(": ")))
        << error.text.toStdString();
    EXPECT_EQ(ReadFile(Path("locked/old.lst")), old);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be
    // noticed.
    EXPECT_EQ(QDir(QString::fromStdString(Path("locked"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("old.lst")});
    EXPECT_EQ(Entries(form), std::vector<std::string>{entry});
    EXPECT_EQ(answers.Unexpected(), 0);
}

// The new entries join the rotation without a restart: reading goes on in the first entry and
// reaches the loaded ones after the second.
TEST_F(WindowPlaylist, EntriesLoadedDuringPlaybackFollowTheOldLastEntryInTheRotation) {
    const std::vector<std::string> data = {Samples(100000, 40), Samples(60000, 41),
                                           Samples(80000, 42), Samples(50000, 43)};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < data.size(); ++i)
        paths.push_back(WriteWav("l" + std::to_string(i) + ".wav", data[i]));
    // Written by hand with full paths, in the same form that Save As produces.
    WriteFile(Path("more.lst"), paths[2] + "\r\n" + paths[3] + "\r\n");
    TForm1& form = Form();
    form.Append(paths[0]);
    form.Append(paths[1]);
    Click(form.Button1);
    // Two rounds of 160,000 bytes and 32,800 bytes into the first entry.
    ASSERT_EQ(form.State().CurrentIndex(), 0);

    ModalAnswers answers({TypeAndConfirm("more.lst")});
    form.Open1->trigger();
    EXPECT_EQ(Entries(form), paths);
    EXPECT_TRUE(form.State().Playing());

    // The first refill takes the last 67,200 bytes of entry 0, all 60,000 of entry 1 and 49,200 of
    // entry 2. The second takes the other 30,800, the 50,000 of entry 3 and 95,600 of entry 0, so
    // both the new entries and the wrap are heard.
    FinishBlocks(3);
    ASSERT_TRUE(sink.WaitForBlocksStarted(4));
    const std::string expected =
        Cycle({data[0], data[1]}, 2 * BufferSize) + RoundFrom(data, 0, 32800, 2 * BufferSize);
    EXPECT_TRUE(SameBytes(sink.Bytes(), expected));
    EXPECT_EQ(Shown().count, "4");
}

} // namespace
} // namespace sonrel::test
