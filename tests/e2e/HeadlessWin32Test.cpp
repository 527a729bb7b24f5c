// sonrel-headless.exe under wine, into the private sound server: it plays a list of WAVs and a
// region round and round exactly, and prints a line as each entry starts.
#include "tests/support/MonitorRecorder.h"
#include "tests/support/Samples.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFiles.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

std::wstring Wide(const std::string& text) {
    return FileSystemPath(text).wstring();
}

// The player with its lines going to a file. Wine gives a test no console that console events or
// keys could reach, so the player is ended by force.
class Headless {
public:
    Headless(const std::vector<std::string>& args, const std::string& outputPath) {
        std::wstring line = L"\"" + Wide(SONREL_HEADLESS_BINARY) + L"\"";
        for (const std::string& arg : args)
            line += L" \"" + Wide(arg) + L"\"";
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        output_ = ::CreateFileW(Wide(outputPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output_;
        startup.hStdError = output_;
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &process_))
            throw std::runtime_error("cannot start " + std::string(SONREL_HEADLESS_BINARY));
    }
    ~Headless() {
        ::TerminateProcess(process_.hProcess, 0);
        ::WaitForSingleObject(process_.hProcess, 10000);
        ::CloseHandle(process_.hThread);
        ::CloseHandle(process_.hProcess);
        ::CloseHandle(output_);
    }
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

private:
    HANDLE output_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION process_{};
};

TEST(Headless, PlaysAListAndARegionRoundAndRoundExactly) {
    const TempFolder folder;
    const std::string a = Samples(100004, 1), b = Samples(250000, 2), c = Samples(400000, 3);
    folder.Write("a.wav", CanonicalWav(a));
    folder.Write("b.wav", CanonicalWav(b));
    folder.Write("c.wav", CanonicalWav(c));
    const std::string region = folder.Write("r.reg", "c.wav\r\n100000\r\n200000\r\n");
    const std::string list = folder.Write("l.lst", "a.wav\r\nb.wav\r\n");
    const std::string round = a + b + c.substr(100000, 200000);

    MonitorRecorder recorder;
    const std::string outputPath = folder.Path() + "\\out.txt";
    const Headless player({list, region}, outputPath);
    const std::string head = round.substr(0, 64);
    std::size_t start = std::string::npos;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string bytes = recorder.Bytes();
        start = bytes.find(head);
        if (start != std::string::npos && bytes.size() >= start + 2 * round.size())
            break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(start, std::string::npos) << "the first entry was never heard";
    const std::string heard = recorder.Bytes().substr(start, 2 * round.size());
    ASSERT_EQ(heard.size(), 2 * round.size()) << "two rounds were never heard";
    const std::string rounds = round + round;
    const auto cut = std::mismatch(heard.begin(), heard.end(), rounds.begin()).first - heard.begin();
    const std::size_t at = static_cast<std::size_t>(cut);
    // Where the sound a little later came from in the rounds tells a repeat from a loss.
    const std::size_t later = std::min(at + 4096, heard.size());
    EXPECT_EQ(at, rounds.size()) << "the rounds differ from the files at byte " << at << "; byte "
                                 << later << " was heard as byte "
                                 << rounds.find(heard.substr(later, 64)) << " of the rounds";

    const std::string output = ReadBytes(outputPath);
    EXPECT_NE(output.find("2/3  250000 bytes"), std::string::npos) << output;
    EXPECT_NE(output.find("3/3  200000 bytes"), std::string::npos) << output;
    EXPECT_EQ(output.find("sonrel:"), std::string::npos) << output;
}

} // namespace
} // namespace sonrel::test
