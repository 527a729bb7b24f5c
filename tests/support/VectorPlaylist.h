#pragma once
// The tests' playlist is the product's vector playlist, which stands in for the window's box.

#include "playlist/VectorPlaylist.h"

namespace sonrel::test {

using VectorPlaylist = sonrel::VectorPlaylist;

} // namespace sonrel::test
