#pragma once
// An output straight to a sound card, for machines that run no sound server: an ALSA playback
// device ("default", "hw:1", "plughw:CARD=Device"), kept open from the device's open to its close.

#include "platform/sound/WaveSink.h"

#include <memory>
#include <string>

namespace sonrel {

std::unique_ptr<WaveSink> MakeAlsaSink(const std::string& device);

// Empty when ALSA's configuration defines the device, though a card it names may come later
// ("hw:1" before the card is there); otherwise why it never plays, with the names of the
// devices there are (those `aplay -L` lists), for a user to read.
std::string AlsaDeviceProblem(const std::string& device);

} // namespace sonrel
