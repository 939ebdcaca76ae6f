# Shared part of the mingw-w64 toolchain files; the including file sets
# MORVIK_MINGW_TRIPLE and MORVIK_MINGW_ARCH first.
#
# The posix thread model compilers are the ones with std::thread, std::mutex
# and std::condition_variable. Executables link statically, so they need no
# libstdc++, libgcc or winpthread DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MORVIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVIK_MINGW_TRIPLE}-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries that Debian does not package for mingw, cross-built from Debian's
# source packages by scripts/setup-windows. "current" points at the build
# that matches this machine's package versions.
set(MORVIK_WINDOWS_DEPS "/var/cache/morvik/windows/${MORVIK_MINGW_ARCH}/current"
  CACHE PATH "Prefix of the cross-built Windows libraries")

set(CMAKE_FIND_ROOT_PATH /usr/${MORVIK_MINGW_TRIPLE} ${MORVIK_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the cross-built .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${MORVIK_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
