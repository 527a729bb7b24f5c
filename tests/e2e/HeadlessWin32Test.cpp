// sonrel-headless.exe under wine, into the private sound server: it plays a list of WAVs and a
// region round and round exactly, and prints a line as each entry starts.
#include "tests/e2e/WinePrograms.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sonrel::test {
namespace {

// The player with its lines going to a file. Wine gives a test no console that console events or
// keys could reach, so the player is ended by force.
class Headless {
public:
    Headless(const std::vector<std::string>& args, const std::string& outputPath)
        : output_(OpenOutput(outputPath)),
          program_(SONREL_HEADLESS_BINARY, args, Startup(output_), true) {}
    ~Headless() { ::CloseHandle(output_); }
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

private:
    static HANDLE OpenOutput(const std::string& path) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        return ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    static STARTUPINFOW Startup(HANDLE output) {
        STARTUPINFOW startup{};
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output;
        startup.hStdError = output;
        return startup;
    }

    HANDLE output_;
    StartedProgram program_;
};

TEST(Headless, PlaysAListAndARegionRoundAndRoundExactly) {
    const TempFolder folder;
    const ListAndRegion files(folder);

    MonitorRecorder recorder;
    const std::string outputPath = folder.Path() + "\\out.txt";
    const Headless player({files.list, files.region}, outputPath);
    const TwoRounds heard = ListenForTwoRounds(recorder, files.round);
    ASSERT_TRUE(heard.started) << "the first entry was never heard";
    EXPECT_TRUE(heard.Whole()) << heard.Parting();

    const std::string output = ReadBytes(outputPath);
    EXPECT_NE(output.find("2/3  250000 bytes"), std::string::npos) << output;
    EXPECT_NE(output.find("3/3  200000 bytes"), std::string::npos) << output;
    EXPECT_EQ(output.find("sonrel:"), std::string::npos) << output;
}

} // namespace
} // namespace sonrel::test
