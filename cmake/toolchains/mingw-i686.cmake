# Cross-build for 32-bit Windows: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake
# Built and linked only: 32-bit Windows programs cannot run under this machine's Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MORVIK_MINGW_TRIPLE i686-w64-mingw32)
set(MORVIK_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
