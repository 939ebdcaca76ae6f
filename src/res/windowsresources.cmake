# Windows resources of MorvikLauncher.exe: the dialog template, string tables
# and manifest of launcher.rc, with 24-bit bitmaps and the icon rendered from
# the SVG drawings (rsvg-convert, then ImageMagick's convert).
find_program(IMAGEMAGICK_CONVERT convert PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT IMAGEMAGICK_CONVERT)
  find_program(IMAGEMAGICK_CONVERT convert REQUIRED)
endif()
enable_language(RC)

set(res_files "")
foreach(name background logo logo-brand icon)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/${name}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${RSVG_CONVERT} --format=png --output=${png} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.svg
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.svg
    VERBATIM)
  if(name STREQUAL "icon")
    set(out ${CMAKE_CURRENT_BINARY_DIR}/icon.ico)
    add_custom_command(OUTPUT ${out}
      COMMAND ${IMAGEMAGICK_CONVERT} ${png} ${out}
      DEPENDS ${png}
      VERBATIM)
  elseif(name STREQUAL "background")
    # Plain 24-bit bitmaps without alpha, as LoadImage and BitBlt expect them.
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.bmp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${IMAGEMAGICK_CONVERT} ${png} -background white -alpha remove -type TrueColor BMP3:${out}
      DEPENDS ${png}
      VERBATIM)
  else()
    # A logo is copied unblended onto the background, so its transparent
    # parts get the background from under the logo's place (dialog units
    # 134,50, pixels 234,88 of the 581 x 400 background).
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.bmp)
    set(background_png ${CMAKE_CURRENT_BINARY_DIR}/background.png)
    add_custom_command(OUTPUT ${out}
      COMMAND ${IMAGEMAGICK_CONVERT} ${background_png} ${png} -geometry +234+88 -composite
        -crop 144x144+234+88 +repage -alpha off -type TrueColor BMP3:${out}
      DEPENDS ${png} ${background_png}
      VERBATIM)
  endif()
  list(APPEND res_files ${out})
endforeach()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/launcher.manifest ${CMAKE_CURRENT_BINARY_DIR}/launcher.manifest COPYONLY)
add_custom_target(morvik_windows_artwork DEPENDS ${res_files})

set(rc ${CMAKE_CURRENT_SOURCE_DIR}/launcher.rc)
target_sources(MorvikLauncher PRIVATE ${rc})
# windres looks for the files the script names in its include directories.
target_include_directories(MorvikLauncher PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
set_source_files_properties(${rc} DIRECTORY ${PROJECT_SOURCE_DIR}/src/app PROPERTIES
  OBJECT_DEPENDS "${res_files};${CMAKE_CURRENT_SOURCE_DIR}/launcher.manifest;${PROJECT_SOURCE_DIR}/src/platform/win32/resourceids.h")
add_dependencies(MorvikLauncher morvik_windows_artwork)
