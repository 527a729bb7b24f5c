// The product's output once the sound server it played on has gone, with a socket in its place
// that answers a client's greeting and no question after: each attempt to reach a server again
// runs its course, however the player writes and renames meanwhile, and a reset or a close cuts
// one short at once, even while it asks the server who it is.
#include "platform/sound/PulseSink.h"
#include "platform/sound/WaveOut.h"
#include "platform/sound/WaveSink.h"
#include "platform/window/MessageWindow.h"
#include "tests/support/EventLoop.h"
#include "tests/support/SoundServer.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

constexpr UINT HeaderSize = sizeof(WAVEHDR);
// What an attempt asks of a server that answers its greeting: who it is, its name, then the
// server's own name, which never comes. A stream asked for after that was asked past a wake.
constexpr int AttemptRequests = 3;

class PulseSinkReconnect : public ::testing::Test {
protected:
    PulseSinkReconnect()
        : window_(AllocateHWnd([this](TMessage& message) { received_.push_back(message.Msg); })) {}
    ~PulseSinkReconnect() override {
        if (handle_ != 0) {
            waveOutReset(handle_);
            waveOutClose(handle_);
        }
        DeallocateHWnd(window_);
    }

    // Plays two-second blocks on a private server, then ends it and listens in its place with a
    // socket that answers only the greeting, until the device says the output is lost.
    void PlayThenLoseTheServer() {
        ASSERT_TRUE(server_.Start());
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        ASSERT_EQ(waveOutOpen(&handle_, WAVE_MAPPER, &format, window_, 0, CALLBACK_WINDOW),
                  MMSYSERR_NOERROR);
        for (auto& block : blocks_) {
            block.bytes.assign(352800, '\1');
            block.header.lpData = block.bytes.data();
            block.header.dwBufferLength = static_cast<std::uint32_t>(block.bytes.size());
            ASSERT_EQ(waveOutPrepareHeader(handle_, &block.header, HeaderSize), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(handle_, &block.header, HeaderSize), MMSYSERR_NOERROR);
        }
        testing::internal::CaptureStderr();
        server_.Kill();
        std::filesystem::remove(server_.SocketPath());
        standIn_ = std::make_unique<GreetingOnlyServer>(server_.SocketPath());
        ASSERT_TRUE(standIn_->Listening());
        ASSERT_TRUE(ProcessEventsUntil([&] { return Received(MM_WOM_OUTPUT_LOST); }, 10s))
            << "the device never said the server was lost";
    }

    bool Received(UINT msg) const {
        return std::find(received_.begin(), received_.end(), msg) != received_.end();
    }

    // Writes again each block that came back, as the player does on each done.
    void WriteBlocksThatCameBack() {
        for (auto& block : blocks_)
            if ((block.header.dwFlags & WHDR_DONE) != 0)
                waveOutWrite(handle_, &block.header, HeaderSize);
    }

    std::vector<GreetingOnlyServer::Connection> Closed() const {
        std::vector<GreetingOnlyServer::Connection> closed;
        for (const auto& connection : standIn_->Connections())
            if (connection.closed)
                closed.push_back(connection);
        return closed;
    }

    struct Block {
        std::string bytes;
        WAVEHDR header{};
    };

    PrivateServer server_;
    const ScopedPulseServer pointed_{server_.Address()};
    const ScopedWaveSinkFactory output_{&MakePulseSink};
    std::unique_ptr<GreetingOnlyServer> standIn_;
    std::vector<UINT> received_;
    const HWND window_;
    HWAVEOUT handle_ = 0;
    Block blocks_[2];
};

TEST_F(PulseSinkReconnect, WritesAndRenamesWhileLostCutNoAttemptShort) {
    ASSERT_NO_FATAL_FAILURE(PlayThenLoseTheServer());
    const std::size_t attempts = 4;
    int names = 0;
    const bool attempted = ProcessEventsUntil(
        [&] {
            WriteBlocksThatCameBack();
            waveOutSetStreamName(handle_, "entry " + std::to_string(++names));
            return Closed().size() >= attempts;
        },
        20s);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(attempted) << "fewer than " << attempts << " attempts to reach the server";
    const auto closed = Closed();
    for (std::size_t i = 0; i < closed.size(); ++i)
        EXPECT_EQ(closed[i].requests, AttemptRequests)
            << "attempt " << i << " of " << closed.size() << ", after " << names << " renames";
}

// What comes while an attempt waits for the server's name: a reset, or a close after one.
class PulseSinkInterruption : public PulseSinkReconnect,
                              public testing::WithParamInterface<bool> {};

TEST_P(PulseSinkInterruption, EndsAnAttemptWhileItAsksTheServersName) {
    const bool closing = GetParam();
    ASSERT_NO_FATAL_FAILURE(PlayThenLoseTheServer());
    if (closing) { // a device closes only with no block queued
        ASSERT_EQ(waveOutReset(handle_), MMSYSERR_NOERROR);
    }
    std::size_t asking = 0;
    ASSERT_TRUE(ProcessEventsUntil(
        [&] {
            const auto connections = standIn_->Connections();
            for (asking = 0; asking < connections.size(); ++asking)
                if (!connections[asking].closed && connections[asking].requests == AttemptRequests)
                    return true;
            return false;
        },
        20s))
        << "no attempt asked the server's name";

    EXPECT_EQ(closing ? waveOutClose(handle_) : waveOutReset(handle_), MMSYSERR_NOERROR);
    if (closing)
        handle_ = 0;
    ASSERT_TRUE(ProcessEventsUntil([&] { return standIn_->Connections()[asking].closed; }));
    EXPECT_EQ(standIn_->Connections()[asking].requests, AttemptRequests)
        << "the attempt went on after the interruption";
    ProcessEventsFor(50ms);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(Received(MM_WOM_OUTPUT_BACK));
    EXPECT_EQ(errors.find("back"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(ResetOrClose, PulseSinkInterruption, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Close" : "Reset";
                         });

} // namespace
} // namespace sonrel::test
