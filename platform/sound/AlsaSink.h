#pragma once
// An output straight to a sound card, for machines that run no sound server: an ALSA playback
// device ("default", "hw:1", "plughw:CARD=Device"), kept open from the device's open to its close.

#include "platform/sound/WaveSink.h"

#include <memory>
#include <string>

namespace sonrel {

std::unique_ptr<WaveSink> MakeAlsaSink(const std::string& device);

} // namespace sonrel
