// The headless player on Windows: the same playback and lines as on Linux, with the system's own
// loop in place of Qt's. Ctrl+C, Ctrl+Break and the console's closing end it as the signals do on
// Linux; space and the arrows steer it from a console, q ends it.
#include "audio/EnhWave.h"
#include "cli/PlayWait.h"
#include "headless/ConsoleStatus.h"
#include "headless/HeadlessPlayer.h"
#include "player/PlaybackState.h"
#include "player/Transport.h"
#include "playlist/VectorPlaylist.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <windows.h>

namespace sonrel {

namespace {

HANDLE stopRequested = nullptr;

// Runs on a thread of the system's: the GUI thread does the stopping. After a close, a logoff or a
// shutdown the system ends the process as soon as this returns, so it waits for the GUI thread.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    ::SetEvent(stopRequested);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

enum class Key { PlayStop, SeekBack, SeekForward, Quit };

std::optional<Key> KeyOf(const KEY_EVENT_RECORD& event) {
    if (!event.bKeyDown)
        return std::nullopt;
    switch (event.wVirtualKeyCode) {
    case VK_SPACE:
        return Key::PlayStop;
    case VK_LEFT:
        return Key::SeekBack;
    case VK_RIGHT:
        return Key::SeekForward;
    case 'Q':
        return Key::Quit;
    default:
        return std::nullopt;
    }
}

class HeadlessPlayer {
public:
    HeadlessPlayer(VectorPlaylist& playlist, int volume)
        : state_(playlist), status_(std::cout), transport_(state_, playlist, status_, device_) {
        device_.channels = 2;
        device_.samples = 44100;
        device_.SampleBits = 16;
        device_.SetVolume(volume);
        device_.OnDone = [this](void*) {
            transport_.BlockDone();
            status_.Report();
        };
        DWORD mode = 0;
        const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        if (::GetConsoleMode(input, &mode))
            console_ = input;
    }

    int Run() {
        autoplay_.Try();
        while (true) {
            HANDLE waitFor[2] = {stopRequested, console_};
            const DWORD count = console_ != nullptr ? 2 : 1;
            const DWORD woken = ::MsgWaitForMultipleObjects(
                count, waitFor, FALSE, autoplay_.Waiting() ? PlayWait::RetryIntervalMs : INFINITE,
                QS_ALLINPUT);
            ProcessPendingMessages();
            if (woken == WAIT_OBJECT_0 || (woken == WAIT_OBJECT_0 + 1 && ReadKeys()))
                break;
            if (woken == WAIT_TIMEOUT)
                autoplay_.Try();
        }
        // Resets the device before closing it, so the sound stops at once and with no click.
        transport_.WindowClose();
        return 0;
    }

private:
    void PlayOrStop() {
        transport_.PlayOrStop();
        status_.Report();
    }

    // True once q was pressed.
    bool ReadKeys() {
        INPUT_RECORD records[16];
        DWORD read = 0;
        if (!::ReadConsoleInputW(console_, records, 16, &read))
            return false;
        for (DWORD i = 0; i < read; ++i) {
            if (records[i].EventType != KEY_EVENT)
                continue;
            const std::optional<Key> key = KeyOf(records[i].Event.KeyEvent);
            if (!key)
                continue;
            if (*key == Key::Quit)
                return true;
            autoplay_.EndWait(); // playback is the user's from now on
            if (*key == Key::PlayStop) {
                try {
                    PlayOrStop();
                } catch (const std::runtime_error& error) {
                    std::cerr << "sonrel: " << error.what() << std::endl;
                }
            } else if (*key == Key::SeekBack) {
                transport_.SeekBack();
            } else {
                transport_.SeekForward();
            }
        }
        return false;
    }

    TEnhWaveOut device_;
    PlaybackState state_;
    ConsoleStatus status_;
    Transport transport_;
    HANDLE console_ = nullptr;
    PlayWait autoplay_{[this] { PlayOrStop(); }, [this] { return state_.Playing(); }, [](bool) {},
                       AwaitedOutput(OutputChoice{})};
};

} // namespace

int RunHeadless(const CommandLine& line) {
    std::cout << "Output: " << DescribeOutput(line.output) << std::endl;
    VectorPlaylist playlist;
    TakeFiles(playlist, line.files, std::cerr);
    if (playlist.Count() == 0) {
        std::cerr << "sonrel: none of the files can be played" << std::endl;
        return 1;
    }
    stopRequested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    HeadlessPlayer player(playlist, line.volume);
    return player.Run();
}

} // namespace sonrel
