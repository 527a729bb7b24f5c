#pragma once
// The player without a window: the window's playback, playlist commands and sound output driven
// from the command line, the terminal and signals. Needs only a QCoreApplication.

#include "cli/CommandLine.h"

namespace sonrel {

// Names the output, takes the files, plays them round and round, and prints one line each time
// the entry being read changes, until SIGINT, SIGTERM, SIGHUP, SIGQUIT or q ends it. Returns the
// exit code.
int RunHeadless(const CommandLine& line);

} // namespace sonrel
