// The transport names the device's sound after the entry each block starts in, once per change,
// through the real wave output component playing into memory.

#include "platform/sound/MemorySink.h"
#include "tests/player/PlayerParts.h"
#include "tests/player/ReaderFixtures.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sonrel::test {
namespace {

class StreamNameTest : public ::testing::Test {
protected:
    StreamNameTest() { std::filesystem::create_directory(dir / "sub"); }

    void FinishBlocks(int count) {
        const int target = player.doneEvents + count;
        sink.CompleteBlocks(static_cast<std::size_t>(count));
        ASSERT_TRUE(ProcessEventsUntil([&] { return player.doneEvents >= target; }));
    }

    // The names the device has handed on, once it has handed on at least `count`.
    std::vector<std::string> Names(std::size_t count) {
        ProcessEventsUntil([&] { return sink.StreamNames().size() >= count; });
        return sink.StreamNames();
    }

    TempFolder dir;
    MemorySink sink;
    PlayerParts player;
};

// One and a half blocks each, so blocks start in a, a, b, a, a, b ...
TEST_F(StreamNameTest, EachEntryIsNamedOnceWhenABlockStartsInIt) {
    const std::string second = "sub/b\xff\xfe.wav"; // a file name is bytes, not always UTF-8
    player.playlist.Append(dir.Write("a.wav", CanonicalWav(Samples(BufferSize * 3 / 2, 1))));
    player.playlist.Append(dir.Write(second, CanonicalWav(Samples(BufferSize * 3 / 2, 2))));

    player.transport.PlayOrStop();
    EXPECT_EQ(Names(1), (std::vector<std::string>{"a.wav"}));
    // Per done: the name of the entry the block it queues starts in, if that entry is new.
    const char* const newNames[] = {"b\xff\xfe.wav", "a.wav", nullptr, "b\xff\xfe.wav"};
    std::vector<std::string> expected{"a.wav"};
    for (const char* newName : newNames) {
        FinishBlocks(1);
        if (newName != nullptr)
            expected.emplace_back(newName);
        EXPECT_EQ(Names(expected.size()), expected) << "after done " << player.doneEvents;
    }
    ProcessEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(sink.StreamNames(), expected) << "no entry is named twice in a row";
}

// A new playback makes a new stream, which is named even when the last name given was the same.
TEST_F(StreamNameTest, EveryPlayNamesItsFirstEntry) {
    player.playlist.Append(dir.Write("only.wav", CanonicalWav(Samples(BufferSize * 3, 3))));

    player.transport.PlayOrStop();
    EXPECT_EQ(Names(1), (std::vector<std::string>{"only.wav"}));
    FinishBlocks(1);
    player.transport.PlayOrStop();
    player.transport.PlayOrStop();
    EXPECT_EQ(Names(2), (std::vector<std::string>{"only.wav", "only.wav"}));
}

} // namespace
} // namespace sonrel::test
