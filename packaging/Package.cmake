# `cmake --build <dir> --target package` makes a Debian package of the program and its files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sonrel)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "The Sonrel developers <sonrel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play a playlist of WAV files round and round")
set(CPACK_PACKAGE_DESCRIPTION
  "Sonrel Wave Player plays uncompressed PCM WAV audio (44,100 Hz, 16-bit, stereo)\n\
gaplessly in one-second blocks through PulseAudio or PipeWire, the playlist\n\
round and round until it is stopped. Region files play one part of a long\n\
recording as an entry of their own; playlists are saved as list files.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://sonrel.example.org")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
