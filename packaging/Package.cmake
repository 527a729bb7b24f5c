# `cmake --build <dir> --target package` makes the package of the programs and their files: a
# Debian package on Linux, an installer (NSIS) from the Windows build.
set(CPACK_PACKAGE_NAME sonrel)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "The Sonrel developers <sonrel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play a playlist of WAV files round and round")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  # sonrel-<version>-win64.exe or -win32.exe, as the programs are, installing for every user into
  # Program Files\Sonrel (on 64-bit Windows, a 32-bit installer into Program Files (x86)\Sonrel).
  set(CPACK_GENERATOR NSIS)
  # The values reach the installer's script as written here, backslashes and quotes included.
  set(CPACK_VERBATIM_VARIABLES ON)
  set(CPACK_PACKAGE_VENDOR "The Sonrel developers")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY Sonrel)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Sonrel)
  set(CPACK_NSIS_PACKAGE_NAME "Sonrel Wave Player")
  set(CPACK_NSIS_DISPLAY_NAME "Sonrel Wave Player")
  set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
  # The program files folder of the installer's own kind; in a 64-bit installer NSIS reads
  # $PROGRAMFILES64 from the 32-bit registry view, which names Program Files (x86).
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
  set(CPACK_NSIS_MUI_ICON "${SONREL_WINDOWS_ICON}")
  set(CPACK_NSIS_MUI_UNIICON "${SONREL_WINDOWS_ICON}")
  set(CPACK_NSIS_INSTALLED_ICON_NAME sonrel.ico)
  set(CPACK_NSIS_URL_INFO_ABOUT "https://sonrel.example.org")
  set(CPACK_NSIS_CONTACT "sonrel@example.org")
  # The programs' own install rules put them in the top folder; the window is the Start menu's.
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
  set(CPACK_PACKAGE_EXECUTABLES sonrel "Sonrel Wave Player")
  # An installer of the programs' own kind: a 64-bit one sees the 64-bit Program Files and
  # registry, a 32-bit one runs on 32-bit Windows too.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(target amd64-unicode)
  else()
    set(target x86-unicode)
  endif()
  set(CPACK_NSIS_DEFINES "Target ${target}\n!include \"${CMAKE_CURRENT_LIST_DIR}/open-with.nsh\"")
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!insertmacro SonrelOpenWithRegister")
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro SonrelOpenWithUnregister")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_DESCRIPTION
    "Sonrel Wave Player plays WAV audio gaplessly in one-second blocks of 44,100 Hz\n\
16-bit stereo (other formats converted), the playlist round and round until it\n\
is stopped: through PulseAudio or PipeWire, or, where no sound server runs,\n\
straight to the sound card through ALSA. Region files play one part of a long\n\
recording as an entry of their own; playlists are saved as list files. A\n\
player without a window and systemd units run it unattended.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://sonrel.example.org")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
