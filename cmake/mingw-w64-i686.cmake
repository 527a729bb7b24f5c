# Windows, 32-bit, as the oldest machines the player loops on run it; wine32 runs its programs.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(triple i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
