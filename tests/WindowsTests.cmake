# The core's tests built for Windows, run under wine: each program is one test, started in a wine
# prefix made afresh for the run. Sound tests play through wine's PulseAudio driver into the
# private PulseAudio server, whose null sink a recorder on this side writes to a file the tests read.
set(SONREL_PULSE_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/sound-servers")
set(wine_dir "${CMAKE_BINARY_DIR}/wine")
set(server_dir "${CMAKE_BINARY_DIR}/sound-servers/pulseaudio")

add_test(NAME wine_start COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/wine/prefix.sh" start "${wine_dir}")
add_test(NAME wine_stop COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/wine/prefix.sh" stop "${wine_dir}")
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine_prefix)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine_prefix)
add_test(NAME pulseaudio_start
  COMMAND "${SONREL_PULSE_SCRIPTS}/start-server.sh" "${server_dir}" pulseaudio)
add_test(NAME pulseaudio_stop COMMAND "${SONREL_PULSE_SCRIPTS}/stop-server.sh" "${server_dir}")
set_tests_properties(pulseaudio_start PROPERTIES FIXTURES_SETUP pulseaudio_server)
set_tests_properties(pulseaudio_stop PROPERTIES FIXTURES_CLEANUP pulseaudio_server)
add_test(NAME recorder_start
  COMMAND "${SONREL_PULSE_SCRIPTS}/recorder.sh" start "${server_dir}" "${wine_dir}/monitor")
add_test(NAME recorder_stop COMMAND "${SONREL_PULSE_SCRIPTS}/recorder.sh" stop "${server_dir}"
  "${wine_dir}/monitor")
set_tests_properties(recorder_start PROPERTIES FIXTURES_SETUP monitor_recorder
  FIXTURES_REQUIRED pulseaudio_server)
set_tests_properties(recorder_stop PROPERTIES FIXTURES_CLEANUP monitor_recorder)

add_library(sonrel_test_main INTERFACE)
target_link_libraries(sonrel_test_main INTERFACE GTest::gtest_main GTest::gmock)

# The recording as the tests under wine find it: the prefix's Z: drive is this system's root.
add_library(sonrel_monitor_recorder STATIC support/MonitorRecorderFile.cpp)
target_link_libraries(sonrel_monitor_recorder PUBLIC sonrel_platform)
target_compile_definitions(sonrel_monitor_recorder
  PUBLIC SONREL_MONITOR_RECORDING="Z:${wine_dir}/monitor/recording.raw")

# sonrel_add_test(NAME SOURCES file... LIBS lib... [LABELS label...] [PULSE] [DISPLAY]), as on
# Linux; PULSE tests run alone, with the private server and its recorder. DISPLAY: the test runs on
# an X server of its own, free of any other's, for the windows it opens.
function(sonrel_add_test name)
  cmake_parse_arguments(T "PULSE;DISPLAY" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE sonrel_test_main ${T_LIBS})
  if(T_DISPLAY)
    add_test(NAME ${name}
      COMMAND xvfb-run -a ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set(environment "WINEPREFIX=${wine_dir}/prefix" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")
  set(fixtures wine_prefix)
  if(T_PULSE)
    target_link_libraries(${name} PRIVATE sonrel_monitor_recorder)
    list(APPEND environment "PULSE_SERVER=unix:${server_dir}/native")
    list(APPEND fixtures pulseaudio_server monitor_recorder)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  else()
    list(APPEND environment "PULSE_SERVER=unix:/nonexistent/sonrel-no-server")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 300
    FIXTURES_REQUIRED "${fixtures}" LABELS "windows;${T_LABELS}")
endfunction()

# Tests of the Windows side of platform/, under the folders of the Linux ones.
sonrel_add_test(platform_wave_out_win32_tests SOURCES platform/WaveOutWin32Test.cpp
  LIBS sonrel_audio LABELS platform PULSE)
sonrel_add_test(audio_enh_wave_win32_tests SOURCES audio/EnhWaveWin32Test.cpp
  LIBS sonrel_audio LABELS audio PULSE)
sonrel_add_test(platform_message_window_tests SOURCES platform/MessageWindowTest.cpp
  LIBS sonrel_platform LABELS platform)
sonrel_add_test(platform_files_win32_tests SOURCES platform/FilesWin32Test.cpp
  LIBS sonrel_playlist LABELS platform)
# The headless player as a user starts it, a program of its own.
sonrel_add_test(e2e_headless_win32_tests SOURCES e2e/HeadlessWin32Test.cpp
  LIBS sonrel_platform PkgConfig::SNDFILE LABELS e2e PULSE DISPLAY)
target_compile_definitions(e2e_headless_win32_tests PRIVATE
  SONREL_HEADLESS_BINARY="Z:$<TARGET_FILE:sonrel-headless>")
add_dependencies(e2e_headless_win32_tests sonrel-headless)
sonrel_add_test(e2e_window_win32_tests SOURCES e2e/WindowWin32Test.cpp
  LIBS sonrel_platform PkgConfig::SNDFILE LABELS e2e PULSE DISPLAY)
target_compile_definitions(e2e_window_win32_tests PRIVATE
  SONREL_WINDOW_BINARY="Z:$<TARGET_FILE:sonrel>" SONREL_HEADLESS_BINARY="Z:$<TARGET_FILE:sonrel-headless>")
add_dependencies(e2e_window_win32_tests sonrel sonrel-headless)

# The shared tests of the core that build for Windows as they stand.
sonrel_add_test(player_long_file_tests SOURCES player/LongFilesTest.cpp LIBS sonrel_player
  LABELS player)
sonrel_add_test(player_reader_tests SOURCES player/PlaybackStateTest.cpp LIBS sonrel_player
  LABELS player)
sonrel_add_test(player_formats_tests SOURCES player/FormatsTest.cpp
  LIBS sonrel_player PkgConfig::SNDFILE LABELS player)
sonrel_add_test(playlist_tests SOURCES playlist/PlaylistCommandsTest.cpp LIBS sonrel_playlist
  LABELS playlist)
sonrel_add_test(form_browser_tests SOURCES form/BrowserListsTest.cpp LIBS sonrel_form LABELS form)
sonrel_add_test(cli_play_wait_tests SOURCES cli/PlayWaitTest.cpp LIBS sonrel_cli LABELS cli)
# Left out: names of bytes that are not UTF-8, a name's trailing blank (Windows drops it, so the
# file without it is found), and relative entries resolved to '/' paths (Windows gives '\').
string(JOIN ":" posix_list_cases *.SavedPlaylistLoadsBackByteForByte */EightBitName
  */TrailingBlankKept */AsLsWritesIt */RelativeBesideTheListThenCurrentFolder)
set_property(TEST playlist_tests APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${posix_list_cases}")
sonrel_add_test(platform_files_tests SOURCES platform/FilesTest.cpp LIBS sonrel_platform
  LABELS platform)
# Left out: a read error from /proc, permission bits (Windows keeps only a read-only attribute)
# and symlinks (wine makes none).
string(JOIN ":" posix_file_cases Files.ReadErrorEndsTheTextAndIsReported
  TextWriter.WritesExactBytesOverALongerFileKeepingItsPermissions
  TextWriter.NewFileGetsTheUsualPermissions TextWriter.SymlinkStaysALinkToTheNewFile)
set_property(TEST platform_files_tests APPEND PROPERTY ENVIRONMENT
  "GTEST_FILTER=-${posix_file_cases}")
sonrel_add_test(platform_paths_tests SOURCES platform/PathsTest.cpp LIBS sonrel_platform
  LABELS platform)
# The rest hold POSIX paths: '/' joins, symlinks, and a current folder that can be removed.
set_property(TEST platform_paths_tests APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=ExtractFile*")
