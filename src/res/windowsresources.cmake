# Windows resources of MorvikLauncher.exe: the dialog template, string tables
# and manifest of launcher.rc, with 24-bit bitmaps and the icon rendered from
# the SVG drawings (rsvg-convert, then ImageMagick's convert).
find_program(IMAGEMAGICK_CONVERT convert PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT IMAGEMAGICK_CONVERT)
  find_program(IMAGEMAGICK_CONVERT convert REQUIRED)
endif()
enable_language(RC)

# Each picture exists for 100%, 150% and 200%, so that the window copies it
# pixel for pixel at those scales instead of stretching the 100% one.
set(res_files "")
set(icon_png ${CMAKE_CURRENT_BINARY_DIR}/icon.png)
add_custom_command(OUTPUT ${icon_png}
  COMMAND ${RSVG_CONVERT} --format=png --output=${icon_png} ${CMAKE_CURRENT_SOURCE_DIR}/icon.svg
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/icon.svg
  VERBATIM)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/icon.ico
  COMMAND ${IMAGEMAGICK_CONVERT} ${icon_png} ${CMAKE_CURRENT_BINARY_DIR}/icon.ico
  DEPENDS ${icon_png}
  VERBATIM)
list(APPEND res_files ${CMAKE_CURRENT_BINARY_DIR}/icon.ico)
foreach(percent 100 150 200)
  if(percent EQUAL 100)
    set(suffix "")
    set(zoom 1)
  elseif(percent EQUAL 150)
    set(suffix "-150")
    set(zoom 1.5)
  else()
    set(suffix "-200")
    set(zoom 2)
  endif()
  foreach(name background logo logo-brand)
    set(png ${CMAKE_CURRENT_BINARY_DIR}/${name}${suffix}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${RSVG_CONVERT} --format=png --zoom=${zoom} --output=${png} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.svg
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.svg
      VERBATIM)
  endforeach()
  set(background_png ${CMAKE_CURRENT_BINARY_DIR}/background${suffix}.png)
  # Plain 24-bit bitmaps without alpha, as LoadImage and BitBlt expect them.
  set(out ${CMAKE_CURRENT_BINARY_DIR}/background${suffix}.bmp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${IMAGEMAGICK_CONVERT} ${background_png} -background white -alpha remove -type TrueColor BMP3:${out}
    DEPENDS ${background_png}
    VERBATIM)
  list(APPEND res_files ${out})
  # A logo is copied unblended onto the background, so its transparent parts
  # get the background from under the logo's place (dialog units 134,50,
  # pixels 234,88 of the 581 x 400 background, 144 x 144).
  math(EXPR logo_x "234 * ${percent} / 100")
  math(EXPR logo_y "88 * ${percent} / 100")
  math(EXPR logo_size "144 * ${percent} / 100")
  foreach(name logo logo-brand)
    set(png ${CMAKE_CURRENT_BINARY_DIR}/${name}${suffix}.png)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}${suffix}.bmp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${IMAGEMAGICK_CONVERT} ${background_png} ${png} -geometry +${logo_x}+${logo_y} -composite
        -crop ${logo_size}x${logo_size}+${logo_x}+${logo_y} +repage -alpha off -type TrueColor BMP3:${out}
      DEPENDS ${png} ${background_png}
      VERBATIM)
    list(APPEND res_files ${out})
  endforeach()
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
