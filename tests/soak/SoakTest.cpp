// Hours of playback in seconds: the real transport, wave output component and device thread, with
// an output that finishes each block as soon as the test has checked it, over a playlist of good,
// converted, short, lying, empty, unreadable, missing and malformed entries that is edited, saved,
// reloaded, sought in and restarted at random between blocks. After every block the entry being
// read is in the playlist, two full blocks are queued, and the stream is what the model of the
// sources says.
// SONREL_SOAK_HOURS sets the hours of sound (a third of an hour unless given), SONREL_SOAK_SEED
// the random seed, which every failure names.

#include "audio/EnhWave.h"
#include "platform/sound/MemorySink.h"
#include "player/PlaybackState.h"
#include "player/StatusDisplay.h"
#include "player/Transport.h"
#include "playlist/PlaylistCommands.h"
#include "tests/player/ReaderFixtures.h"
#include "tests/soak/SourceModel.h"
#include "tests/support/EventLoop.h"
#include "tests/support/QueueWalk.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VectorPlaylist.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonrel::test {
namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// AppendEntry and LoadList keep to this limit. The playlist starts below it, with the 32 entries
// of SoakFiles. Without it the saved list, loaded back into the playlist it came from, could
// double the count each time.
constexpr int MaxEntries = 40;
// Restart picks from zero up to and including this number, so a fresh playlist can also be empty.
constexpr int MaxFreshEntries = 8;
// A block that takes this long to come back means playback hangs, however slow the machine.
constexpr std::chrono::seconds HangBound{60};

// SameBytes names the first difference; this leaves the byte-by-byte search to the rare failure.
AssertionResult Same(const std::string& actual, const std::string& expected) {
    return actual == expected ? AssertionSuccess() : SameBytes(actual, expected);
}

// Without a seed from outside, each run draws its own; the test prints it so that a failing run
// can be repeated.
struct Settings {
    double hours = 1.0 / 3;
    std::uint64_t seed = std::random_device{}();
};

// A variable that is set but does not start with a number, an empty one included, makes stod or
// stoull throw, which fails the test instead of quietly running with the defaults.
Settings FromEnvironment() {
    Settings settings;
    if (const char* hours = std::getenv("SONREL_SOAK_HOURS"))
        settings.hours = std::stod(hours);
    if (const char* seed = std::getenv("SONREL_SOAK_SEED"))
        settings.seed = std::stoull(seed);
    return settings;
}

// Sample, region and list files of every kind the player meets, in one folder.
class SoakFiles {
public:
    // The sizes are mostly odd or not a multiple of four, so that sources end in the middle of a
    // sample or frame. Entries go in one by one through Add, and nothing changes the list after
    // construction.
    SoakFiles() {
        const std::string longWav = Add("long.wav", CanonicalWav(Samples(2'170'000, 1)));
        Add("chunks.wav", Riff(FormatChunk() + Chunk("LIST", "INFOISFT" + Le32(3) + "abc") +
                               Chunk("data", Samples(1'000'001, 2)) + Chunk("junk", "tail")));
        Add("odd.wav", CanonicalWav(Samples(300'003, 3)));
        Add("short.wav", CanonicalWav(Samples(10, 4)));
        // The header promises 5,000,000 bytes, but only 200,000 follow.
        Add("liar.wav", CanonicalWav(Samples(200'000, 5), 5'000'000));
        Add("empty.wav", CanonicalWav(""));
        Add("tiny.wav", "RIFF\x04");
        // No RIFF header: 40 filler bytes and a four-byte size make up 44 bytes, the length of a
        // canonical header. The size is 2 bytes short of what follows here, and in rawsmall.wav it
        // says 8 where 60,002 follow.
        Add("raw.wav", std::string(40, 'h') + Le32(120'000) + Samples(120'002, 6));
        Add("rawsmall.wav", std::string(40, 'h') + Le32(8) + Samples(60'002, 10));
        // A data size of 0 with samples after it, and then another chunk behind them. crashed.wav
        // has the largest 32-bit number in the same field.
        Add("unfinished.wav", CanonicalWav(Samples(70'001, 11), 0) + Chunk("LIST", "INFO"));
        Add("crashed.wav", CanonicalWav(Samples(30'002, 12), 0xFFFFFFFFu));
        Add("LOUD.WAV", CanonicalWav(Samples(50'000, 7)));
        Add("notes.txt", CanonicalWav(Samples(40'000, 8)));
        // A region file has three lines: the source, the start and the length. Here the start is
        // odd.
        Add("cut.reg", longWav + "\r\n1001\r\n1000003\r\n");
        Add("rel.reg", "chunks.wav\r\n4\r\n900000\r\n");
        Add("big.reg", "long.wav\r\n0\r\n2000000\r\n");
        Add("negstart.reg", "long.wav\r\n-4\r\n100\r\n");
        Add("neglength.reg", "long.wav\r\n4\r\n-100\r\n");
        // Starts at 400,000 in a file that holds only 300,003 bytes of samples.
        Add("past.reg", "odd.wav\r\n400000\r\n100\r\n");
        Add("missing.reg", "absent.wav\r\n0\r\n100\r\n");
        Add("nopath.reg", "\r\n0\r\n100\r\n");
        Add("lf.reg", "long.wav\n0\n100\n");
        // The region ends at 41,000, which is within the 60,002 bytes present but far beyond the 8
        // that the header declares.
        Add("rawcut.reg", "rawsmall.wav\r\n1000\r\n40000\r\n");
        // The region would end at 100,000, but the source has only 70,001 bytes of samples.
        Add("unfinishedcut.reg", "unfinished.wav\r\n60000\r\n40000\r\n");
        Add("crumb.reg", "long.wav\r\n4000\r\n8\r\n");
        // Converted without resampling or dither, so the model can say each output byte.
        Add("mono.wav", Riff(PcmFormatChunk(1, 44100, 16) + Chunk("data", Samples(150'001, 13))));
        Add("bytes.wav", Riff(PcmFormatChunk(2, 44100, 8) + Chunk("data", Samples(90'001, 14))));
        Add("monocut.reg", "mono.wav\r\n1001\r\n100001\r\n");
        // Folders that carry the names of playable files: they exist, but cannot be read as files.
        for (const char* folder : {"folder.wav", "folder.reg"}) {
            std::filesystem::create_directory(dir / folder);
            entries_.push_back(dir / folder);
        }
        entries_.push_back(dir / "absent.wav");
        vanishing_ = Add("vanish.wav", CanonicalWav(Samples(90'000, 9)));

        // The lists differ in their line ends and in what they name: CRLF, CR alone without a
        // final one, LF alone, a 0x1A byte in the middle, and a mix of blank, unplayable and
        // absent entries. The saved list is included before it exists, and LoadList allows for
        // that.
        lists_ = {
            dir.Write("crlf.lst", "long.wav\r\ncut.reg\r\nodd.wav\r\n"),
            dir.Write("cr.lst", "rel.reg\rliar.wav\rshort.wav"),
            dir.Write("lf.lst", "long.wav\nodd.wav\n"),
            dir.Write("ctrlz.lst", "chunks.wav\r\nraw.wav\x1a\r\nlong.wav\r\n"),
            dir.Write("mixed.lst", longWav + "\r\n\r\nfolder.wav\r\nabsent.wav\r\nvanish.wav\r\n" +
                                       "negstart.reg\r\nempty.wav\r\n"),
            SavedList(),
        };
    }

    const std::vector<std::string>& Entries() const { return entries_; }
    const std::vector<std::string>& Lists() const { return lists_; }
    std::string SavedList() const { return dir / "saved.lst"; }

    // The vanishing entry comes and goes, as a file deleted and restored behind the player's back.
    void ToggleVanishing() {
        if (std::filesystem::exists(vanishing_))
            std::filesystem::remove(vanishing_);
        else
            dir.Write("vanish.wav", CanonicalWav(Samples(90'000, 9)));
    }

    TempFolder dir;

private:
    // Returns a copy, because a reference into entries_ would dangle once a later push_back moves
    // the strings.
    std::string Add(const std::string& name, const std::string& bytes) {
        entries_.push_back(dir.Write(name, bytes));
        return entries_.back();
    }

    std::vector<std::string> entries_;
    std::vector<std::string> lists_;
    std::string vanishing_;
};

// Keeps the last value shown for what NextBlock and CheckState compare, and drops the caption and
// the length, which they do not look at.
class LastStatus : public StatusDisplay {
public:
    void SetPlayCaption(const std::string&) override {}
    void SetProgress(int percent) override { progress = percent; }
    void SetEntryText(const std::string& text) override { entry = text; }
    void SetLengthText(const std::string&) override {}
    void SetNumberText(const std::string& text) override { number = text; }
    void SetCountText(const std::string& text) override { count = text; }

    int progress = 0;
    std::string entry, number, count;
};

// Used for the closing report; blocks also ends the test's loop, and is compared with blocksPlayed
// at the end.
struct Figures {
    long long blocks = 0;
    long long blocksPlayed = 0; // blocks the device started, each matched with the one written
    long long edits = 0;
    long long seeks = 0;
    long long seeksMoved = 0;
    long long restarts = 0;
    double slowestBlockSeconds = 0; // from letting a block finish to the next one checked
};

// Runs the real transport and the model side by side: each step is done to both, and then they are
// compared. Expected blocks go into pending_ when written and leave it when the device starts
// them, so each block is checked twice, once in the queue and once as played.
class Soak {
public:
    explicit Soak(std::uint64_t seed) : random_(seed) {
        device_.channels = 2;
        device_.samples = 44100;
        device_.SampleBits = 16;
        // Playing() is asked before BlockDone, because a block that returns during playback is
        // refilled and written again, while one returned by Stop is not. That keeps written_ equal
        // to the number of blocks that must come back in the end.
        device_.OnDone = [this](void*) {
            ++dones_;
            if (state_->Playing())
                ++written_;
            transport_.BlockDone();
        };
        std::vector<std::string> entries = files_.Entries();
        // The same seed gives the same order and the same later choices, as long as the standard
        // library is the same: shuffle and the distributions are not fixed by the standard.
        std::shuffle(entries.begin(), entries.end(), random_);
        for (const std::string& entry : entries)
            playlist_.Append(entry);
    }

    // Also runs when a failed ASSERT leaves the test during playback. Playback is closed here
    // while all members still exist, since the done callback uses several of them.
    ~Soak() { transport_.WindowClose(); }

    // Must be called while stopped, because PlayOrStop would otherwise stop playback. An empty
    // playlist must not start, and that counts as success, so a caller has to ask state_ whether
    // anything plays.
    AssertionResult Play() {
        const bool empty = playlist_.Count() == 0;
        transport_.PlayOrStop();
        if (empty)
            return state_->Playing() ? AssertionFailure() << "an empty playlist played"
                                     : AssertionSuccess();
        if (!state_->Playing())
            return AssertionFailure() << "Play did not start";
        // The two blocks that starting playback queues. The done callback counts only those
        // written after them.
        written_ += 2;
        model_.Play();
        const std::vector<std::string> queued = QueuedBlocks(device_);
        if (queued.size() != 2)
            return AssertionFailure() << "Play queued " << queued.size() << " blocks";
        // The model is filled once for each queued block, in queue order, because every Fill moves
        // it on through the sources.
        for (const std::string& block : queued) {
            pending_.push_back(model_.Fill());
            if (AssertionResult same = Same(block, pending_.back()); !same)
                return same << " in a block that Play queued";
        }
        return CheckState();
    }

    // One round: let a block finish, wait until it has come back and been refilled, then compare
    // the queue, the status, the device's output and the state with the model.
    AssertionResult NextBlock() {
        const auto start = std::chrono::steady_clock::now();
        const long long target = dones_ + 1;
        // Taken before Fill, which may move the model on to the next entry, while the status must
        // still show the earlier one. If Fill goes from index 3 to 4, the number shown must be 4,
        // that is 3 + 1.
        const std::int16_t shownIndex = model_.Index();
        sink_.CompleteBlocks(1);
        if (!ProcessEventsUntil([&] { return dones_ >= target; }, HangBound))
            return AssertionFailure() << "block " << figures_.blocks << " never came back";
        ++figures_.blocks;
        pending_.push_back(model_.Fill());
        // Two blocks must be queued again, the older one and the one just written. Only the last
        // is compared, as the other was checked when it was queued.
        const std::vector<std::string> queued = QueuedBlocks(device_);
        if (queued.size() != 2)
            return AssertionFailure()
                   << queued.size() << " blocks queued after block " << figures_.blocks;
        if (AssertionResult same = Same(queued.back(), pending_.back()); !same)
            return same << " in block " << figures_.blocks;
        if (status_.entry != playlist_.Entry(shownIndex) ||
            status_.number != std::to_string(shownIndex + 1) ||
            status_.count != std::to_string(playlist_.Count()))
            return AssertionFailure() << "the status shows entry " << status_.number << " of "
                                      << status_.count << ", expected " << shownIndex + 1;
        // Comes after the new block has been added to pending_, which must hold everything the
        // device could have started.
        if (AssertionResult played = CheckPlayed(); !played)
            return played;
        figures_.slowestBlockSeconds = std::max(
            figures_.slowestBlockSeconds,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return CheckState();
    }

    AssertionResult Stop() {
        transport_.PlayOrStop();
        model_.Stop();
        // An index of -1 stands for no entry being read.
        if (state_->Playing() || state_->CurrentIndex() != -1)
            return AssertionFailure() << "Stop left playback running";
        // Every block written comes back once, also those the reset returns unplayed.
        if (!ProcessEventsUntil([&] { return dones_ >= written_; }, HangBound))
            return AssertionFailure()
                   << dones_ << " of " << written_ << " blocks came back after Stop";
        // The blocks that did start must be matched before pending_ is cleared, or they would
        // later count as never written.
        if (AssertionResult played = CheckPlayed(); !played)
            return played;
        pending_.clear(); // written but cut off by the reset before they started
        if (device_.Queue() != nullptr)
            return AssertionFailure() << "blocks left queued after Stop";
        return AssertionSuccess();
    }

    // A few random edits, list-file loads and saves, seeks or a restart, as a user might make
    // between two blocks.
    AssertionResult RandomSteps() {
        // None, one or two steps. Of 100 rolls, 25 append, 20 remove, 7 load, 6 save, 16 seek
        // back, 16 seek forward, 3 toggle the vanishing file, 2 try to clear and 2 restart; 97 to
        // 99 do nothing. The steps need playback to be running, and Restart leaves it so when it
        // succeeds.
        const int steps = Pick(3);
        for (int step = 0; step < steps; ++step) {
            const int roll = Pick(100);
            AssertionResult done = AssertionSuccess();
            if (roll < 25)
                done = AppendEntry();
            else if (roll < 45)
                done = RemoveEntry();
            else if (roll < 52)
                done = LoadList();
            else if (roll < 58)
                done = SaveList();
            else if (roll < 74)
                done = Seek(false);
            else if (roll < 90)
                done = Seek(true);
            else if (roll < 93)
                files_.ToggleVanishing();
            else if (roll < 95)
                done = ClearWhilePlaying();
            else if (roll < 97)
                done = Restart();
            if (!done)
                return done;
        }
        return AssertionSuccess();
    }

    const Figures& Counts() const { return figures_; }

private:
    // Both ends are included, so Pick(3) gives 0, 1 or 2. The argument must be at least 1.
    int Pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }

    // The device must play the blocks written, each once, in the order written.
    AssertionResult CheckPlayed() {
        // Edits and seeks do not touch pending_: a block already written must play as it was, even
        // if its entry has been removed since.
        for (const std::string& block : sink_.TakeStarted()) {
            if (pending_.empty())
                return AssertionFailure() << "the device played a block never written";
            if (AssertionResult same = Same(block, pending_.front()); !same)
                return same << " in the device's block " << figures_.blocksPlayed;
            pending_.pop_front();
            ++figures_.blocksPlayed;
        }
        return AssertionSuccess();
    }

    // Only valid during playback, since the index of -1 after Stop would fail it.
    AssertionResult CheckState() const {
        const int count = playlist_.Count();
        if (state_->CurrentIndex() < 0 || state_->CurrentIndex() >= count)
            return AssertionFailure() << "CurrentIndex " << state_->CurrentIndex() << " outside "
                                      << count << " entries";
        if (state_->CurrentIndex() != model_.Index())
            return AssertionFailure()
                   << "reading entry " << state_->CurrentIndex() << ", expected " << model_.Index();
        // A negative length or position turns into a huge unsigned number here, and so fails the
        // comparison too.
        if (static_cast<std::size_t>(state_->SourceLength()) != model_.SourceBytes() ||
            static_cast<std::size_t>(state_->SourcePosition()) != model_.PositionBytes())
            return AssertionFailure()
                   << "source at " << state_->SourcePosition() << " of " << state_->SourceLength()
                   << ", expected " << model_.PositionBytes() << " of " << model_.SourceBytes();
        if (status_.progress < 0 || status_.progress > 100)
            return AssertionFailure() << "progress " << status_.progress;
        return AssertionSuccess();
    }

    // Draws from all the entries, unplayable ones included. The reference stays valid because the
    // list is fixed after construction.
    const std::string& AnyEntry() {
        return files_.Entries()[static_cast<std::size_t>(Pick(int(files_.Entries().size())))];
    }

    AssertionResult AppendEntry() {
        if (playlist_.Count() < MaxEntries) {
            playlist_.Append(AnyEntry());
            ++figures_.edits;
        }
        return AssertionSuccess();
    }

    AssertionResult RemoveEntry() {
        const int count = playlist_.Count();
        // With five entries, Pick(6) - 1 gives -1 to 4.
        const int selected = Pick(count + 1) - 1; // -1: nothing selected
        const std::int16_t reading = state_->CurrentIndex();
        playlist_.Select(selected);
        RemoveSelected(playlist_, *state_);
        ++figures_.edits;
        // The entry being read must stay in the playlist, so selecting it leaves the count
        // unchanged, just like selecting nothing.
        const bool removed = selected >= 0 && selected != reading;
        if (playlist_.Count() != count - (removed ? 1 : 0))
            return AssertionFailure()
                   << "removing entry " << selected << " while reading " << reading << " left "
                   << playlist_.Count() << " of " << count;
        // The model must hear of the removal, because later entries move up: with entry 2 removed
        // while 5 is read, the index being read becomes 4, and CheckState expects both sides to
        // agree on it.
        if (removed)
            model_.Removed(selected);
        return CheckState();
    }

    AssertionResult LoadList() {
        const std::string& list =
            files_.Lists()[static_cast<std::size_t>(Pick(int(files_.Lists().size())))];
        const std::vector<std::string> named = model::ListFileEntries(list);
        const int before = playlist_.Count();
        // The whole list is skipped if it would not fit: 38 entries and a list of 3 would make 41.
        if (before + int(named.size()) > MaxEntries)
            return AssertionSuccess();
        try {
            LoadListFile(playlist_, list);
        } catch (const std::runtime_error& error) {
            // A load may fail only because the list file does not exist, as with the saved list
            // before its first save.
            if (std::filesystem::exists(list))
                return AssertionFailure() << "loading " << list << " failed: " << error.what();
            return AssertionSuccess(); // no list saved yet
        }
        ++figures_.edits;
        if (playlist_.Count() != before + int(named.size()))
            return AssertionFailure() << list << " appended " << playlist_.Count() - before
                                      << " entries, expected " << named.size();
        for (std::size_t i = 0; i < named.size(); ++i) {
            std::error_code error;
            // Compares which file is meant, not how the path is spelled. With the error argument,
            // a path that cannot be looked up gives false, and so a failure with both names,
            // instead of an exception.
            if (!std::filesystem::equivalent(playlist_.Entry(before + int(i)), named[i], error))
                return AssertionFailure()
                       << list << " appended " << playlist_.Entry(before + int(i)) << ", expected "
                       << named[i];
        }
        return CheckState();
    }

    // The file must hold each entry followed by CRLF, the last one included. It is also one of the
    // lists that LoadList picks from, so what is saved here gets read back later.
    AssertionResult SaveList() {
        SaveListFile(playlist_, files_.SavedList());
        ++figures_.edits;
        std::string expected;
        for (const std::string& entry : playlist_.Entries())
            expected += entry + "\r\n";
        if (AssertionResult same = Same(ReadBytes(files_.SavedList()), expected); !same)
            return same << " in the saved list file";
        return AssertionSuccess();
    }

    // A seek that does not move is still compared with the model. The two counters show in the
    // report how many of the seeks had any effect.
    AssertionResult Seek(bool forward) {
        const std::size_t before = model_.PositionBytes();
        if (forward) {
            transport_.SeekForward();
            model_.SeekForward();
        } else {
            transport_.SeekBack();
            model_.SeekBack();
        }
        ++figures_.seeks;
        if (model_.PositionBytes() != before)
            ++figures_.seeksMoved;
        return CheckState();
    }

    // The request must have no effect while playing; the count and the place in the source stay as
    // they were.
    AssertionResult ClearWhilePlaying() {
        const int count = playlist_.Count();
        ClearPlaylist(playlist_, *state_);
        if (playlist_.Count() != count)
            return AssertionFailure() << "the playlist was cleared during playback";
        return CheckState();
    }

    // Stop; perhaps start over from a fresh playlist, which may hold nothing playable; play again.
    AssertionResult Restart() {
        ++figures_.restarts;
        if (AssertionResult stopped = Stop(); !stopped)
            return stopped;
        // Half of the restarts keep the playlist as it was edited, and the other half build a new
        // one of 0 to 8 entries.
        if (Pick(2) == 0) {
            ClearPlaylist(playlist_, *state_);
            if (playlist_.Count() != 0)
                return AssertionFailure() << "the playlist was not cleared while stopped";
            for (int fresh = Pick(MaxFreshEntries + 1); fresh > 0; --fresh)
                playlist_.Append(AnyEntry());
        }
        if (AssertionResult played = Play(); !played)
            return played;
        // Play succeeds without starting only if the playlist is empty. One entry is then added
        // and Play must start, even if that entry is unplayable.
        if (state_->Playing())
            return AssertionSuccess();
        playlist_.Append(AnyEntry());
        return Play();
    }

    std::mt19937_64 random_;
    SoakFiles files_;
    // Keeps only the blocks not yet taken, so hours of sound fit in memory.
    MemorySink sink_{MemorySink::Pace::OnDemand, MemorySink::Keep::UntilTaken};
    VectorPlaylist playlist_;
    // The members from here on are built from those above them, so the order of declaration
    // matters: state_ needs the playlist, and transport_ needs the state, the status and the
    // device.
    std::unique_ptr<PlaybackState> state_ = std::make_unique<PlaybackState>(playlist_);
    LastStatus status_;
    TEnhWaveOut device_;
    Transport transport_{*state_, playlist_, status_, device_};
    model::PlaybackModel model_{playlist_};
    std::deque<std::string> pending_; // written, not yet seen played
    // Both totals run on across restarts and are never reset. Stop waits until they meet, so that
    // no late block from one playback is counted in the next.
    long long dones_ = 0;
    long long written_ = 0;
    Figures figures_;
};

TEST(Soak, HoursOfEditedPlaybackStreamWhatTheSourcesHold) {
    const Settings settings = FromEnvironment();
    // One block counts as one second of sound, so a third of an hour is 1,200 blocks. Rounding
    // matters because 1.0 / 3 is not exact. With 0 hours, the test only plays and stops.
    const long long blocks = std::llround(settings.hours * 3600);
    // Set before the first check, so that each failure below carries the seed.
    SCOPED_TRACE("SONREL_SOAK_SEED=" + std::to_string(settings.seed));
    std::printf("soak: %lld blocks (%.2f hours of sound), seed %llu\n", blocks, settings.hours,
                static_cast<unsigned long long>(settings.seed));

    const auto start = std::chrono::steady_clock::now();
    Soak soak(settings.seed);
    ASSERT_TRUE(soak.Play());
    while (soak.Counts().blocks < blocks) {
        // The block is checked before the random steps change anything, so a mismatch comes from
        // the steps of an earlier round.
        ASSERT_TRUE(soak.NextBlock());
        ASSERT_TRUE(soak.RandomSteps());
    }
    ASSERT_TRUE(soak.Stop());

    const Figures& figures = soak.Counts();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("soak: %lld blocks, %lld played and matched, %lld edits, %lld seeks (%lld moved), "
                "%lld restarts, %.1f s (slowest block %.3f s)\n",
                figures.blocks, figures.blocksPlayed, figures.edits, figures.seeks,
                figures.seeksMoved, figures.restarts, seconds, figures.slowestBlockSeconds);
    // Each counted block had to start before it could finish, and those started but cut off by a
    // stop come on top, so the number played can be higher but not lower.
    EXPECT_GE(figures.blocksPlayed, figures.blocks);
}

} // namespace
} // namespace sonrel::test
