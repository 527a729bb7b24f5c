// Several rooms in step: the window plays through a private Snapcast server, and two clients,
// one a room, write what they play to files. Each test starts its own server and fresh clients,
// since a client writes silence for as long as it runs.
#include "tests/support/Snapcast.h"

#include "platform/sound/SnapcastSink.h"
#include "platform/sound/WaveSink.h"
#include "tests/app/FormFixture.h"
#include "tests/app/ModalAnswers.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Samples.h"

#include <QPushButton>
#include <algorithm>
#include <cstdio>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;
using Source = PrivateSnapserver::Source;

// One second of sound at 44,100 stereo frames of 16-bit samples (44,100 x 4 bytes), so byte counts
// divided by it read as seconds as well as blocks.
constexpr std::size_t BlockBytes = 176'400;
// Given to the server and to both kinds of sink alike, and the base of the wait after Stop, so a
// change here moves all of them together.
constexpr std::chrono::milliseconds ServerBuffer{400};

// What a room played: the file from its first sound on (the samples hold no zero byte).
std::string Heard(const std::string& file) {
    const std::size_t sound = file.find_first_not_of('\0');
    // A file still silent or empty gives an empty string, which RoomsHear counts as zero bytes;
    // substr at npos would throw.
    return sound == std::string::npos ? std::string() : file.substr(sound);
}

// Up to the last sound; what follows is the silence after it.
std::string WithoutTrailingSilence(const std::string& heard) {
    const std::size_t last = heard.find_last_not_of('\0');
    return last == std::string::npos ? std::string() : heard.substr(0, last + 1);
}

// Counts the bytes that agree from the start of heard and from byte at of the rotation. The caller
// keeps at within the rotation, since the unsigned subtraction would wrap past its end. Sound that
// outlasts the rotation counts only up to that end.
std::size_t CommonPrefix(const std::string& heard, const std::string& rotation, std::size_t at) {
    const std::size_t length = std::min(heard.size(), rotation.size() - at);
    return static_cast<std::size_t>(
        std::mismatch(heard.begin(), heard.begin() + length, rotation.begin() + at).first -
        heard.begin());
}

class SnapcastRooms : public FormTest, public ::testing::WithParamInterface<Source> {
protected:
    SnapcastRooms() : server_(GetParam(), ServerBuffer) {}

    // The factory keeps its own copy of the fifo path, or the port read at this moment. Both tests
    // call it after Start, and the restart test never builds a second one, so the restarted server
    // is reached through the same values.
    WaveSinkFactory Output() const {
        if (GetParam() == Source::Pipe)
            return [fifo = server_.Fifo()] { return MakeSnapcastPipeSink(fifo, ServerBuffer); };
        return SnapcastTcpSinkFactory("127.0.0.1", server_.TcpPort(), ServerBuffer);
    }

    // Two entries whose round is longer than a test plays, so a sound has one place in it.
    std::string AppendRotation() {
        const std::string a = NonZeroSamples(1'500'000, 31);
        const std::string b = NonZeroSamples(1'300'000, 32);
        Form().Append(WriteWav("a.wav", a));
        Form().Append(WriteWav("b.wav", b));
        // One round is 2,800,000 bytes, a little under 16 blocks. The second round lets a
        // comparison run on past the end of b.
        return a + b + a + b;
    }

    // Until each room has played this many bytes.
    bool RoomsHear(std::size_t bytes, std::chrono::milliseconds timeout = 20s) {
        return ProcessEventsUntil(
            [&] {
                // Silence after the first sound counts too, so this says how far a room has come,
                // not that its sound is right; the tests compare the bytes afterwards.
                return Heard(roomA_->Bytes()).size() >= bytes &&
                       Heard(roomB_->Bytes()).size() >= bytes;
            },
            timeout);
    }

    // Runs before Play, so both clients are already writing when the first block arrives and the
    // rotation can be checked from byte 0.
    void StartRooms() {
        roomA_.emplace(server_, "roomA");
        roomB_.emplace(server_, "roomB");
        ASSERT_TRUE(roomA_->WaitUntilPlaying());
        ASSERT_TRUE(roomB_->WaitUntilPlaying());
    }

    void Click() { QTest::mouseClick(Form().Button1, Qt::LeftButton); }

    // Declared before the rooms so that it is destroyed after them, as each client is built on
    // this server.
    PrivateSnapserver server_;
    std::optional<FileSnapclient> roomA_;
    std::optional<FileSnapclient> roomB_;
};

TEST_P(SnapcastRooms, BothRoomsPlayTheRotationExactlyFromItsFirstByteAndStopSilencesBoth) {
    ASSERT_TRUE(server_.Start());
    StartRooms();
    const ScopedWaveSinkFactory output(Output());
    const std::string rotation = AppendRotation();
    ModalAnswers answers({});

    Click();
    ASSERT_TRUE(Form().State().Playing());
    ASSERT_TRUE(RoomsHear(3 * BlockBytes)) << "the rooms never played three seconds";
    // Read before the click, so the figure printed below includes the time the click itself takes.
    const std::size_t writtenAtStop = roomA_->Bytes().size();
    Click();
    EXPECT_FALSE(Form().State().Playing());
    EXPECT_EQ(answers.Unexpected(), 0) << "a box appeared";

    // What the server holds plays out; then each room writes silence alone.
    ProcessEventsFor(ServerBuffer + 1500ms);
    // The shorter length serves as one starting point for both files; the further second then
    // gives each some bytes beyond it to check.
    const std::size_t silentFrom = std::min(roomA_->Bytes().size(), roomB_->Bytes().size());
    ProcessEventsFor(1s);
    for (const FileSnapclient* room : {&*roomA_, &*roomB_}) {
        const std::string file = room->Bytes();
        EXPECT_EQ(file.find_first_not_of('\0', silentFrom), std::string::npos)
            << "sound after Stop";
        // Only the silence at either end is cut. A gap in the middle stays, and as the samples
        // hold no zero byte, it ends the match there and fails the test.
        const std::string heard = WithoutTrailingSilence(Heard(file));
        const std::size_t matched = CommonPrefix(heard, rotation, 0);
        EXPECT_EQ(matched, heard.size()) << "the room's sound differs from the rotation at byte "
                                         << matched << " of " << heard.size();
        std::printf("[ figures  ] %s: %zu bytes of the rotation heard exactly, after %zu bytes of "
                    "silence\n",
                    GetParam() == Source::Pipe ? "pipe" : "tcp", matched,
                    file.find_first_not_of('\0'));
        // Room A alone, because writtenAtStop is a position in its file. A last sound ending
        // 70,560 bytes beyond it prints as 400 ms.
        if (room == &*roomA_)
            std::printf("[ figures  ] %s: sound went on for %zu ms after Stop\n",
                        GetParam() == Source::Pipe ? "pipe" : "tcp",
                        (file.find_last_not_of('\0') + 1 - writtenAtStop) * 1000 / BlockBytes);
    }
}

TEST_P(SnapcastRooms, AServerKilledAndStartedAgainGoesOnWithTheRotationInOrder) {
    ASSERT_TRUE(server_.Start());
    StartRooms();
    const ScopedWaveSinkFactory output(Output());
    const std::string rotation = AppendRotation();
    TForm1& form = Form();
    const QString caption = form.windowTitle();
    ModalAnswers answers({});
    int dones = 0;
    // The capture takes the handler already set before the assignment replaces it, so the window's
    // own handling still runs after each count.
    form.EnhWaveOut1->OnDone = [&dones, handler = form.EnhWaveOut1->OnDone](void* sender) {
        ++dones;
        handler(sender);
    };

    Click();
    ASSERT_TRUE(RoomsHear(2 * BlockBytes)) << "the rooms never played";
    testing::internal::CaptureStderr();
    server_.KillAtOnce();
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return form.windowTitle() == caption + QStringLiteral(" (no sound server)"); }, 10s))
        << "the window never showed the server gone";
    // Taken once the title shows the loss, not at the kill, so the two further blocks must come
    // back with no server there.
    const int donesAtKill = dones;
    EXPECT_TRUE(ProcessEventsUntil([&] { return dones >= donesAtKill + 2; }, 10s))
        << "blocks stopped coming back while the server was gone";

    ASSERT_TRUE(server_.Start());
    // With 5 blocks back by now, blocks 0 to 4 are spent, and the rooms may begin no earlier than
    // block 5, byte 882,000.
    const int donesAtRestart = dones;
    ASSERT_TRUE(ProcessEventsUntil([&] { return form.windowTitle() == caption; }, 10s))
        << "the window never showed the server back";
    // Comes before the byte count because each room's first file already held two blocks of sound.
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return roomA_->FilesOpened() >= 2 && roomB_->FilesOpened() >= 2; }, 10s))
        << "the rooms never found the server again\n"
        << roomA_->Log() << roomB_->Log() << server_.Log();
    ASSERT_TRUE(RoomsHear(3 * BlockBytes));
    EXPECT_TRUE(form.State().Playing());
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("sonrel: sound server lost: "), std::string::npos) << errors;

    for (const FileSnapclient* room : {&*roomA_, &*roomB_}) {
        const std::string heard = Heard(room->Bytes());
        // The first 64 bytes locate the sound. find returns the earliest match, so a sound from
        // the second round would be placed in the first; the test has to finish within one round.
        const std::size_t offset = rotation.find(heard.substr(0, 64));
        ASSERT_NE(offset, std::string::npos) << "the server started again plays no rotation";
        EXPECT_GE(offset / BlockBytes, static_cast<std::size_t>(donesAtRestart))
            << "a block that had come back was played again";
        const std::size_t matched = CommonPrefix(heard, rotation, offset);
        EXPECT_GE(matched, 3 * BlockBytes) << "the rotation differs at byte " << matched;
        std::printf("[ figures  ] killed after %d blocks, started again after %d; the room began "
                    "again at block %zu and played %zu bytes in order\n",
                    donesAtKill, donesAtRestart, offset / BlockBytes, matched);
    }
    Click();
    EXPECT_FALSE(form.State().Playing());
    EXPECT_EQ(answers.Unexpected(), 0) << "a box appeared";
}

INSTANTIATE_TEST_SUITE_P(Sources, SnapcastRooms, ::testing::Values(Source::Pipe, Source::Tcp),
                         [](const auto& info) {
                             return info.param == Source::Pipe ? "Pipe" : "Tcp";
                         });

} // namespace
} // namespace sonrel::test
