/*
 * Gathers the status fields as the setters deliver them, and prints a line only when its text
 * differs from the last one printed.
 */
#include "headless/ConsoleStatus.h"

#include "player/PlaybackState.h"

#include <cstdio>

namespace sonrel {

void ConsoleStatus::Report() {
    std::string line = "stopped";
    if (!number_.empty()) {
        char seconds[32];
        // length_ must hold a number once number_ is set, as std::stod throws on other text.
        std::snprintf(seconds, sizeof seconds, "%.1f",
                      std::stod(length_) / static_cast<double>(BufferSize));
        line = number_ + "/" + count_ + "  " + length_ + " bytes (" + seconds + " s)  " +
               (format_.empty() ? "" : format_ + "  ") + entry_;
    }
    // Before the first entry "stopped" is not worth a line.
    if (line == reported_ || (reported_.empty() && number_.empty()))
        return;
    reported_ = line;
    out_ << line << std::endl;
}

} // namespace sonrel
