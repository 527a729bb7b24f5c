#pragma once
// How many bytes a sound server may still play after a flush has been answered: the recording
// counts them. PulseAudio's pipe sink: 10 ms; a server that is heard one or two processing cycles
// late sets SONREL_FLUSH_SLACK_BYTES in its test fixture.

#include <cstddef>
#include <cstdlib>
#include <string>

namespace sonrel::test {

inline std::size_t FlushSlackBytes() {
    const char* set = std::getenv("SONREL_FLUSH_SLACK_BYTES");
    return set != nullptr && *set != '\0' ? static_cast<std::size_t>(std::stoul(set)) : 1764;
}

} // namespace sonrel::test
