# Windows with Debian's MinGW-w64 cross compiler for the triple the including file names: its
# posix-thread variant, which std::thread needs. The runtime is linked in, so a program runs with
# no DLL beside it; wine runs the programs built, tests included. The converter's libraries are
# those scripts/mingw-libs cross-builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
if(DEFINED ENV{XDG_CACHE_HOME})
  set(SONREL_MINGW_LIBS "$ENV{XDG_CACHE_HOME}/sonrel-mingw/${triple}")
else()
  set(SONREL_MINGW_LIBS "$ENV{HOME}/.cache/sonrel-mingw/${triple}")
endif()
