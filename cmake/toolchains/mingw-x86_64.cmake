# Cross-build for 64-bit Windows: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake
# Tests run under Wine (ctest starts them through the emulator below).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MORVIK_MINGW_TRIPLE x86_64-w64-mingw32)
set(MORVIK_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Debian's wine64 keeps its 64-bit loader in Wine's library folder, off PATH.
find_program(MORVIK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT MORVIK_WINE64)
  find_program(MORVIK_WINE64 wine64)
endif()
if(MORVIK_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVIK_WINE64})
endif()
