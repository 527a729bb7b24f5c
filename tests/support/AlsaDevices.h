#pragma once
// ALSA devices of a test's own, with no sound card: a private configuration (the system's
// alsa.conf, then the test's file) in force through ALSA_CONFIG_PATH for the life of the object.
// Each device keeps what it is given in a file of the test's folder:
//   sonrel_null   at once, keeping no time
//   sonrel_pulse  through the pulse plugin into the sound server PULSE_SERVER names, in real time
//   sonrel_four   takes 4 to 6 channels only, so 2 channels need ALSA's plug layer

#include "tests/support/ScopedVariable.h"
#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace sonrel::test {

class AlsaDevices {
public:
    explicit AlsaDevices(const TempFolder& folder) : folder_(folder) {
        const std::string config = folder.Write("asound.conf", R"(
pcm.sonrel_null {
    type file
    slave.pcm "null"
    file ")" + NullFile() + R"("
    format "raw"
}
pcm.sonrel_pulse {
    type file
    slave.pcm { type pulse }
    file ")" + PulseFile() + R"("
    format "raw"
}
pcm.sonrel_four {
    type vdownmix
    slave.pcm "sonrel_null"
}
)");
        configPath_.emplace("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + config);
    }
    AlsaDevices(const AlsaDevices&) = delete;
    AlsaDevices& operator=(const AlsaDevices&) = delete;

    std::string NullFile() const { return folder_ / "null.raw"; }
    std::string PulseFile() const { return folder_ / "pulse.raw"; }
    // For a child process: the configuration in force here.
    static std::string ConfigPath() { return std::getenv("ALSA_CONFIG_PATH"); }

private:
    const TempFolder& folder_;
    std::optional<ScopedVariable> configPath_;
};

} // namespace sonrel::test
