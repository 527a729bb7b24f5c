# `cmake --build <dir> --target package` makes a Debian package of the program and its files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sonrel)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "The Sonrel developers <sonrel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play a playlist of WAV files round and round")
set(CPACK_PACKAGE_DESCRIPTION
  "Sonrel Wave Player plays WAV audio gaplessly in one-second blocks of 44,100 Hz\n\
16-bit stereo (other formats converted), the playlist round and round until it\n\
is stopped: through PulseAudio or PipeWire, or, where no sound server runs,\n\
straight to the sound card through ALSA. Region files play one part of a long\n\
recording as an entry of their own; playlists are saved as list files. A\n\
player without a window and systemd units run it unattended.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://sonrel.example.org")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
