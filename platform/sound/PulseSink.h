#pragma once
// The product's output: a playback stream on the default sound server and sink (PULSE_SERVER is
// honoured), kept open from the device's open to its close. The program installs it at start-up.

#include "platform/sound/WaveSink.h"

#include <memory>

namespace sonrel {

std::unique_ptr<WaveSink> MakePulseSink();

} // namespace sonrel
