/*
 * Plays a list of files from Qt's event loop, with no window. RunHeadless fills the playlist,
 * builds the player and runs it; from then on the work happens in callbacks, for finished blocks,
 * keys, signals, autoplay and the optional remote. They share one transport, device and playback
 * state, and report through the same status display. Autoplay makes the first try at playing, and
 * Quit ends the loop, whose exit code goes back through Run.
 */
#include "headless/HeadlessPlayer.h"

#include "audio/EnhWave.h"
#include "cli/PlayWhenReady.h"
#include "headless/ConsoleStatus.h"
#include "headless/StopSignals.h"
#include "headless/TerminalKeys.h"
#include "platform/service/ServiceNotifier.h"
#include "player/PlaybackState.h"
#include "player/Transport.h"
#include "playlist/VectorPlaylist.h"
#include "remote/RemoteServer.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace sonrel {

namespace {

constexpr int VolumeStep = 5; // percent, a key press

class HeadlessPlayer {
public:
    HeadlessPlayer(VectorPlaylist& playlist, const OutputChoice& output, int volume)
        : playlist_(playlist), state_(playlist), status_(std::cout),
          transport_(state_, playlist, status_, device_),
          signals_([this](int signal) { OnSignal(signal); }),
          autoplay_([this] { PlayOrStop(); }, [this] { return state_.Playing(); }, [](bool) {},
                    AwaitedOutput(output)) {
        device_.channels = 2;
        device_.samples = 44100;
        device_.SampleBits = 16;
        // Report compares with its last line, so calling it after each block prints only when
        // something changed.
        device_.OnDone = [this](void*) {
            transport_.BlockDone();
            status_.Report();
        };
        device_.SetVolume(volume);
        // Set after the starting volume, so that applying it prints no line.
        device_.OnVolumeChange = [this](void*) {
            std::cout << "Volume: " << device_.Volume() << "%" << std::endl;
        };
        // With input from a pipe or a file keys_ stays empty, which is why OnSignal tests it
        // first.
        if (::isatty(STDIN_FILENO))
            keys_.emplace([this](Key key) { OnKey(key); });
    }

    // Throws std::runtime_error when the remote cannot be served.
    void ServeRemote(const RemoteOption& option) {
        remote_ = std::make_unique<RemoteServer>(
            RemotePlayer{state_, transport_, playlist_, device_, [this] { status_.Report(); },
                         [this] { autoplay_.EndWait(); }},
            ReadRemoteSettings(
                option.address, option.port, option.names,
                {option.passwordFile, option.listsFolder, option.tlsCertificate, option.tlsKey}));
        std::cout << "Remote: " << remote_->Url() << std::endl;
    }

    int Run() {
        autoplay_.Start();
        // After autoplay's first try, queued just before: by then it plays or waits for its output.
        QTimer::singleShot(0, [this] { service_.Ready(); });
        return QCoreApplication::exec();
    }

private:
    void PlayOrStop() {
        transport_.PlayOrStop();
        status_.Report();
    }

    void OnKey(Key key) {
        // Even a volume key makes playback the user's, so that autoplay does not start it later on
        // its own.
        if (key != Key::Quit)
            autoplay_.EndWait();
        switch (key) {
        case Key::PlayStop:
            // Caught here because an exception must not escape through Qt's event loop.
            try {
                PlayOrStop();
            } catch (const std::runtime_error& error) {
                std::cerr << "sonrel: " << error.what() << std::endl;
            }
            break;
        case Key::SeekBack:
            transport_.SeekBack();
            break;
        case Key::SeekForward:
            transport_.SeekForward();
            break;
        case Key::VolumeDown:
            // Held at the bottom: from 3 percent a press gives -2, which becomes 0.
            device_.SetVolume(std::max(device_.Volume() - VolumeStep, 0));
            break;
        case Key::VolumeUp:
            device_.SetVolume(std::min(device_.Volume() + VolumeStep, TEnhWaveOut::MaxVolume));
            break;
        case Key::Quit:
            Quit();
            break;
        }
    }

    void OnSignal(int signal) {
        switch (signal) {
        case SIGTSTP:
            // The terminal is the shell's while the player is stopped.
            if (keys_)
                keys_->Release();
            StopSignals::Suspend();
            // Suspend returns once the process is continued, so the keys are taken back here. If
            // SIGCONT is delivered as well, the second Take finds them taken and does nothing.
            [[fallthrough]];
        case SIGCONT:
            if (keys_)
                keys_->Take();
            break;
        default:
            Quit();
        }
    }

    // Resets the device before closing it, so the sound stops at once and with no click.
    void Quit() {
        transport_.WindowClose();
        // This only makes exec return; the terminal gets its settings back when keys_ is destroyed
        // with the player.
        QCoreApplication::exit(0);
    }

    // The order of these members matters: device, state and status are built before the transport
    // that is given them, and are destroyed after it.
    VectorPlaylist& playlist_;
    TEnhWaveOut device_;
    PlaybackState state_;
    ConsoleStatus status_;
    Transport transport_;
    StopSignals signals_;
    PlayWhenReady autoplay_;
    std::optional<TerminalKeys> keys_;
    ServiceNotifier service_;
    std::unique_ptr<RemoteServer> remote_; // gone before the player it steers
};

} // namespace

int RunHeadless(const CommandLine& line) {
    std::cout << "Output: " << DescribeOutput(line.output) << std::endl;
    // A reader of the status lines that went away ends the lines, not the sound.
    ::signal(SIGPIPE, SIG_IGN);
    // Declared before the player, which keeps a reference to it, so that it outlives the player.
    VectorPlaylist playlist;
    TakeFiles(playlist, line.files, std::cerr);
    if (playlist.Count() == 0) {
        std::cerr << "sonrel: none of the files can be played" << std::endl;
        return 1;
    }
    HeadlessPlayer player(playlist, line.output, line.volume);
    if (line.remote.Given()) {
        try {
            player.ServeRemote(line.remote);
        } catch (const std::runtime_error& error) {
            std::cerr << "sonrel: " << error.what() << std::endl;
            return 2;
        }
    }
    return player.Run();
}

} // namespace sonrel
