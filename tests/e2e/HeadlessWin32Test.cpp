// sonrel-headless.exe under wine, into the private sound server: it plays a list of WAVs and a
// region round and round exactly, and prints a line as each entry starts.
#include "tests/support/HeardUnderWine.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/Samples.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFiles.h"

#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <stdexcept>
#include <string>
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
    const Heard heard = WaitUntilHeard(recorder, round + round, 30s);
    EXPECT_TRUE(heard.complete) << "of two rounds, " << heard.matchedBytes
                                << " bytes were heard in order"
                                << (heard.faulty ? ", then other sound" : "");
    std::cout << "heard " << heard.matchedBytes << " bytes in order; wine put in "
              << heard.insertedFrames << " frames of silence ("
              << HeardMilliseconds(heard.insertedFrames) << " ms)\n";
    RecordProperty("inserted_silence_frames", static_cast<int>(heard.insertedFrames));

    const std::string output = ReadBytes(outputPath);
    EXPECT_NE(output.find("2/3  250000 bytes"), std::string::npos) << output;
    EXPECT_NE(output.find("3/3  200000 bytes"), std::string::npos) << output;
    EXPECT_EQ(output.find("sonrel:"), std::string::npos) << output;
}

} // namespace
} // namespace sonrel::test
