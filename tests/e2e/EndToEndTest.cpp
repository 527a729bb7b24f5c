// The whole player as a user drives it, playing through the private sound server: files appended
// from the browser, Play, two full rounds of the playlist heard byte for byte on the null sink's
// monitor, the status fields following the reading, Stop silencing the sound at once, and a
// window kept busy for a while without a gap in the sound.
#include "platform/sound/PulseSink.h"
#include "platform/sound/WaveSink.h"
#include "tests/app/FormFixture.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FlushSlack.h"
#include "tests/support/HeardInOrder.h"
#include "tests/support/MonitorRecorder.h"

#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t BlockBytes = 176400;       // one second of sound: what each fill reads
constexpr std::size_t SilenceAfterBytes = 26460; // 150 ms watched after the sound ends

struct Entry {
    std::string name;
    std::string samples;
};

// What the status fields show while playing.
struct Shown {
    std::string number, entry, length, count;
    bool operator==(const Shown&) const = default;
};

class EndToEnd : public FormTest {
protected:
    // Notes what the status fields show whenever it differs from the last note.
    void NoteStatus() {
        TForm1& form = Form();
        Shown now{form.Edit4->text().toStdString(), form.Edit1->text().toStdString(),
                  form.Edit3->text().toStdString(), form.Edit5->text().toStdString()};
        if (statuses.empty() || !(statuses.back() == now))
            statuses.push_back(std::move(now));
    }

    // Appends the entries through the browser, as a user does; returns one round of their bytes.
    std::string AppendFromBrowser(const std::vector<Entry>& entries) {
        std::string round;
        for (const Entry& entry : entries) {
            WriteWav(entry.name, entry.samples);
            round += entry.samples;
        }
        TForm1& form = Form();
        for (const Entry& entry : entries) {
            const int row = RowOf(form.FileListBox1, entry.name.c_str());
            EXPECT_GE(row, 0) << entry.name;
            DoubleClickRow(form.FileListBox1, row);
        }
        return round;
    }

    // Where `head` first begins in the recording, once it holds `length` bytes from there on.
    static std::size_t HeardFrom(const MonitorRecorder& recorder, const std::string& head,
                                 std::size_t length, const std::function<void()>& meanwhile) {
        std::size_t start = std::string::npos;
        const bool heard = ProcessEventsUntil(
            [&] {
                meanwhile();
                const std::size_t size = recorder.Size();
                if (size < length)
                    return false;
                if (start == std::string::npos)
                    start = recorder.Bytes().find(head);
                return start != std::string::npos && size >= start + length;
            },
            15s);
        return heard ? start : std::string::npos;
    }

    std::vector<Shown> statuses;

private:
    const ScopedWaveSinkFactory output_{&MakePulseSink};
};

// The status each fill leaves, in order, with duplicates in a row dropped: the entry whose
// source the fill ended in. Every fill reads a whole block, so this follows from the lengths.
std::vector<Shown> ExpectedStatuses(const std::vector<Entry>& entries,
                                    const std::vector<std::string>& paths, std::size_t fills) {
    std::size_t roundBytes = 0;
    for (const Entry& e : entries)
        roundBytes += e.samples.size();
    std::vector<Shown> out;
    for (std::size_t fill = 1; fill <= fills; ++fill) {
        std::size_t at = fill * BlockBytes % roundBytes;
        std::size_t index = 0;
        while (at >= entries[index].samples.size()) {
            at -= entries[index].samples.size();
            ++index;
        }
        const Shown shown{std::to_string(index + 1), paths[index],
                          std::to_string(entries[index].samples.size()),
                          std::to_string(entries.size())};
        if (out.empty() || !(out.back() == shown))
            out.push_back(shown);
    }
    return out;
}

TEST_F(EndToEnd, PlaysTheListRoundAndRoundExactlyAndFallsSilentAtStop) {
    // Lengths that end inside blocks and one shorter than a block, all whole frames.
    const std::vector<Entry> entries = {{"a.wav", NonZeroSamples(100004, 1)},
                                        {"b.wav", NonZeroSamples(250000, 2)},
                                        {"c.wav", NonZeroSamples(180000, 3)}};
    const std::string round = AppendFromBrowser(entries);
    std::vector<std::string> paths;
    for (const Entry& entry : entries)
        paths.push_back(Path(entry.name));
    const std::string twoRounds = round + round;
    TForm1& form = Form();
    ASSERT_EQ(form.Count(), 3);
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(form.Entry(static_cast<int>(i)), paths[i]);

    MonitorRecorder recorder;
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    ASSERT_TRUE(form.State().Playing());
    ASSERT_EQ(form.Button1->text(), QStringLiteral("Stop"));

    // Two rounds from the first byte of a, the recorder's lead-in of silence before it.
    const std::size_t start = HeardFrom(recorder, entries[0].samples.substr(0, 64),
                                        twoRounds.size(), [&] { NoteStatus(); });
    ASSERT_NE(start, std::string::npos) << "two rounds never reached the monitor";

    const std::size_t recordedAtStop = recorder.Size();
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_FALSE(form.State().Playing());
    EXPECT_EQ(form.Button1->text(), QStringLiteral("Play"));
    EXPECT_TRUE(form.Edit1->text().isEmpty() && form.Edit4->text().isEmpty());
    ProcessEventsUntil([&] { return recorder.Size() >= recordedAtStop + BlockBytes; }, 5s);

    const std::string recording = recorder.Bytes();
    ASSERT_GE(recording.size(), start + twoRounds.size());
    EXPECT_TRUE(std::all_of(recording.begin(),
                            recording.begin() + static_cast<std::ptrdiff_t>(start),
                            [](char c) { return c == '\0'; }))
        << "only silence before the first entry";
    // The sound is the rounds going on until Stop cut them, then silence to the end.
    const InOrder heard =
        WalkInOrder(recording, start, Rounds(round, recording.size() - start + round.size()));
    const std::size_t matched = std::min(heard.matched, twoRounds.size());
    EXPECT_EQ(matched, twoRounds.size()) << "a+b+c+a+b+c differs at byte " << matched;
    PrintLosses(heard);
    const std::size_t soundEnd = heard.end;
    const std::size_t afterStop = soundEnd > recordedAtStop ? soundEnd - recordedAtStop : 0;
    EXPECT_LE(afterStop, FlushSlackBytes()) << "sound went on after Stop";
    EXPECT_GE(recording.size() - soundEnd, SilenceAfterBytes);
    EXPECT_TRUE(std::all_of(recording.begin() + static_cast<std::ptrdiff_t>(soundEnd),
                            recording.end(), [](char c) { return c == '\0'; }))
        << "something was played after Stop";

    const std::size_t fillsSeen = heard.matched / BlockBytes;
    const std::vector<Shown> expected = ExpectedStatuses(entries, paths, fillsSeen + 2);
    ASSERT_GE(statuses.size(), 4u) << "the fields hardly changed while playing";
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        ASSERT_LT(i, expected.size());
        EXPECT_EQ(statuses[i].number, expected[i].number) << "status " << i;
        EXPECT_EQ(statuses[i].entry, expected[i].entry) << "status " << i;
        EXPECT_EQ(statuses[i].length, expected[i].length) << "status " << i;
        EXPECT_EQ(statuses[i].count, "3") << "status " << i;
    }

    const long long endVersusClick =
        static_cast<long long>(soundEnd) - static_cast<long long>(recordedAtStop);
    std::printf("[ figures  ] %zu of %zu bytes matched in order (two rounds of %zu), %zu bytes "
                "off, after %zu bytes of lead-in silence; Stop: the sound ended %lld bytes "
                "(%.1f ms) from what was recorded at the click, then %zu bytes of silence; "
                "%zu status changes\n",
                matched, twoRounds.size(), round.size(), twoRounds.size() - matched, start,
                endVersusClick, static_cast<double>(endVersusClick) * 1000.0 / 176400.0,
                recording.size() - soundEnd, statuses.size());
}

// The server holds the block still queued, so a window that refills late loses no sound.
TEST_F(EndToEnd, AWindowBusyRightAfterABlockDoneLeavesNoGap) {
    const std::vector<Entry> entries = {{"a.wav", NonZeroSamples(300000, 4)},
                                        {"b.wav", NonZeroSamples(200000, 5)}};
    const std::string round = AppendFromBrowser(entries);
    const std::string rounds = round + round;
    TForm1& form = Form();
    int dones = 0;
    form.EnhWaveOut1->OnDone = [&dones, handler = form.EnhWaveOut1->OnDone](void* sender) {
        if (++dones == 1)
            std::this_thread::sleep_for(800ms);
        handler(sender);
    };

    MonitorRecorder recorder;
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    ASSERT_TRUE(form.State().Playing());
    const std::size_t heardBytes = 4 * BlockBytes;
    const std::size_t start = HeardFrom(recorder, round.substr(0, 64), heardBytes, [] {});
    ASSERT_NE(start, std::string::npos) << "four blocks never reached the monitor";
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_GE(dones, 2);

    const InOrder heard = WalkInOrder(recorder.Bytes(), start, rounds.substr(0, heardBytes));
    EXPECT_TRUE(heard.Whole()) << "the sound differs (a gap?) at byte " << heard.matched;
    PrintLosses(heard);
}

} // namespace
} // namespace sonrel::test
