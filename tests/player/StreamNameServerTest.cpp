// The player's stream as the sound server lists it: `pactl list sink-inputs` reads back the
// application's properties and the name of the entry being read, also on a stream made again.

#include "platform/sound/PulseSink.h"
#include "platform/sound/WaveSink.h"
#include "tests/player/PlayerParts.h"
#include "tests/player/ReaderFixtures.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TempFolder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct SinkInput {
    std::string index;
    std::map<std::string, std::string> properties;
};

// What a command prints, its errors too.
std::string Output(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            output.append(chunk, got);
        ::pclose(pipe);
    }
    return output;
}

// The streams of `pactl list sink-inputs` ("Sink Input #N", then `key = "value"` properties).
std::vector<SinkInput> ParseSinkInputs(const std::string& listing) {
    std::vector<SinkInput> inputs;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("Sink Input #")) {
            inputs.push_back({line.substr(12), {}});
            continue;
        }
        const std::size_t equals = line.find(" = \"");
        if (inputs.empty() || equals == std::string::npos || !line.ends_with('"'))
            continue;
        const std::size_t key = line.find_first_not_of('\t');
        const std::size_t value = equals + 4;
        inputs.back().properties[line.substr(key, equals - key)] =
            line.substr(value, line.size() - 1 - value);
    }
    return inputs;
}

class StreamNameOnTheServer : public ::testing::Test {
protected:
    // This process's one stream once `wanted` holds for it; the listing goes into the failure.
    template <typename Wanted> std::optional<SinkInput> AwaitStream(Wanted wanted) {
        const std::string pid = std::to_string(::getpid());
        const auto deadline = Clock::now() + 10s;
        do {
            lastListing_ = Output("pactl list sink-inputs");
            std::vector<SinkInput> ours;
            for (SinkInput& input : ParseSinkInputs(lastListing_))
                if (input.properties["application.process.id"] == pid)
                    ours.push_back(std::move(input));
            if (ours.size() == 1 && wanted(ours.front()))
                return ours.front();
            ProcessEventsFor(50ms);
        } while (Clock::now() < deadline);
        ADD_FAILURE() << "pactl list sink-inputs:\n" << lastListing_;
        return std::nullopt;
    }

    static auto Named(const std::string& name) {
        return [name](SinkInput& input) { return input.properties["media.name"] == name; };
    }

    TempFolder dir;
    const ScopedWaveSinkFactory output{&MakePulseSink};
    PlayerParts player;

private:
    std::string lastListing_;
};

bool OnPipeWire() {
    const char* server = std::getenv("SONREL_SOUND_SERVER");
    return server != nullptr && std::string_view(server) == "pipewire";
}

// A second and a half each: blocks start in the first, the first, the second, the first ...
TEST_F(StreamNameOnTheServer, CarriesTheApplicationAndFollowsTheEntries) {
    player.playlist.Append(dir.Write("first.wav", CanonicalWav(Samples(BufferSize * 3 / 2, 1))));
    // Not UTF-8, which the server would refuse: the byte reaches it as a stand-in character.
    player.playlist.Append(
        dir.Write("second\xff.wav", CanonicalWav(Samples(BufferSize * 3 / 2, 2))));
    player.transport.PlayOrStop();
    ASSERT_TRUE(player.device.Opened()) << waveOutOpenErrorText();

    const std::optional<SinkInput> first = AwaitStream(Named("first.wav"));
    ASSERT_TRUE(first);
    const std::map<std::string, std::string> expected = {
        {"application.name", "Sonrel Wave Player"},
        {"application.id", "sonrel"},
        {"application.icon_name", "sonrel"},
        {"media.role", "music"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(first->properties.at(key), value) << key;
    if (OnPipeWire()) {
        // Renaming a playing stream makes PipeWire drop sound: there it keeps its first name.
        player.transport.PlayOrStop();
        return;
    }

    const std::optional<SinkInput> second = AwaitStream(Named("second_.wav"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->index, first->index) << "the same stream, renamed";
    EXPECT_TRUE(AwaitStream(Named("first.wav"))) << "back to the first entry after the second";
    player.transport.PlayOrStop();
}

// A server of the test's own in a folder, which PULSE_SERVER names while it lives; stopped at the
// end, whatever the test left it in.
class OwnServer {
public:
    explicit OwnServer(std::string dir)
        : dir_(std::move(dir)), shared_(std::getenv("PULSE_SERVER")) {
        ::setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
    }
    ~OwnServer() {
        Stop();
        ::setenv("PULSE_SERVER", shared_.c_str(), 1);
    }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    bool Start() const { return Script("start-server.sh"); }
    bool Stop() const { return Script("stop-server.sh"); }

private:
    bool Script(const char* name) const {
        const std::string command =
            std::string("'") + SONREL_PULSE_SCRIPTS + "/" + name + "' '" + dir_ + "' >/dev/null";
        return std::system(command.c_str()) == 0;
    }

    std::string dir_;
    std::string shared_;
};

// The server stops and starts again; the device connects and makes the stream anew, under the
// entry's name, which the transport gives only once, when it begins to read it.
TEST_F(StreamNameOnTheServer, AStreamMadeAgainKeepsTheName) {
    const OwnServer server(dir / "server");
    ASSERT_TRUE(server.Start());
    player.playlist.Append(dir.Write("only.wav", CanonicalWav(Samples(BufferSize * 20, 3))));
    player.transport.PlayOrStop();
    ASSERT_TRUE(player.device.Opened()) << waveOutOpenErrorText();
    ASSERT_TRUE(AwaitStream(Named("only.wav")));

    ASSERT_TRUE(server.Stop());
    ASSERT_TRUE(ProcessEventsUntil([&] { return player.device.OutputLost(); }));
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(ProcessEventsUntil([&] { return !player.device.OutputLost(); }, 10s));
    const std::optional<SinkInput> after = AwaitStream([](const SinkInput&) { return true; });
    ASSERT_TRUE(after);
    EXPECT_EQ(after->properties.at("media.name"), "only.wav");
    EXPECT_EQ(after->properties.at("media.role"), "music");
    EXPECT_EQ(after->properties.at("application.id"), "sonrel");
    player.transport.PlayOrStop();
}

} // namespace
} // namespace sonrel::test
