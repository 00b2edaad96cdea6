# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix thread model)
# and run the results under wine:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
# The plain compiler names are alternatives links that may point at the
# win32 thread model, which has no std::thread with GCC 12.
set(CMAKE_C_COMPILER /usr/bin/${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${MINGW_PREFIX}-windres)

# libjpeg-turbo, libzstd and liblzma, which Debian ships for Linux only:
# tools/setup --windows cross-builds them into this prefix (static
# libraries and their pkg-config files), where pkg-config looks and nowhere
# else.
if(DEFINED ENV{PLATESEP_MINGW_PREFIX})
  set(PLATESEP_MINGW_PREFIX $ENV{PLATESEP_MINGW_PREFIX})
else()
  set(PLATESEP_MINGW_PREFIX /opt/platesep-mingw)
endif()
set(ENV{PKG_CONFIG_LIBDIR} ${PLATESEP_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX} ${PLATESEP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libz.a rather than the import library: the program must not need
# zlib1.dll, which a Windows machine does not have.
set(ZLIB_USE_STATIC_LIBS ON)

# ctest and gtest_discover_tests run the .exe files through wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)
