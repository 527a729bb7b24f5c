# The application icon, a green loudspeaker sending yellow rays, drawn at build time from the one
# SVG in packaging/ into a PNG of size x size pixels: the Linux package's icons and the Windows
# programs' icon are all made so.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(SONREL_ICON_SVG "${PROJECT_SOURCE_DIR}/packaging/sonrel.svg")

function(sonrel_draw_icon size png)
  get_filename_component(folder "${png}" DIRECTORY)
  add_custom_command(OUTPUT "${png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND "${RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${SONREL_ICON_SVG}"
    DEPENDS "${SONREL_ICON_SVG}"
    VERBATIM)
endfunction()
