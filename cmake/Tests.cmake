# Unit tests sit beside their code as *_test.cpp and form one GoogleTest
# binary; end-to-end tests under tests/e2e run the built program.
if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  block()
    # Outside code: its warnings are not the project's to make errors of.
    set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endblock()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# What the tests share: scratch folders, files as bytes, memory sources and
# sinks, a TIFF builder, a JPEG encoder (over libjpeg), the test binary as a
# child process of its own.
platesep_module(testing
  SOURCES test_support.cpp child_process.cpp
  DEPS platesep_platform platesep_tiffformat platesep_codecs platesep_sources platesep_plates GTest::gtest
       ZLIB::ZLIB PkgConfig::JPEG)

file(GLOB_RECURSE UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*_test.cpp)
add_executable(unit_tests ${UNIT_TEST_SOURCES})
target_link_libraries(unit_tests PRIVATE
  platesep_driver platesep_extraction platesep_plates platesep_screen platesep_codecs platesep_sources
  platesep_testing
  GTest::gtest_main GTest::gmock)
# GoogleTest's header costs more to compile than most test files' own code,
# and every test file includes it: compiled once, the test binary builds in
# about half the time on a machine with few cores.
target_precompile_headers(unit_tests PRIVATE <gtest/gtest.h> <cstdint> <memory> <string> <vector>)
# With the header precompiled, GCC 12 inlines std::string further into the
# tests at -O3 and then warns of copies past the end of a string that the
# code cannot make ("t" + std::to_string(n) and the like): false alarms of
# that compiler's string warnings, in test code only, so they are off here.
target_compile_options(unit_tests PRIVATE
  $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds>)
# libtiff reads back the plates of every layout, as a reader of the plates
# would (not in the Windows build, which has no libtiff).
if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBTIFF IMPORTED_TARGET libtiff-4)
  if(LIBTIFF_FOUND)
    target_link_libraries(unit_tests PRIVATE PkgConfig::LIBTIFF)
    target_compile_definitions(unit_tests PRIVATE PLATESEP_HAVE_LIBTIFF)
  endif()
endif()
# The codecs' tests make their data with the same libraries' encoders.
target_link_libraries(unit_tests PRIVATE PkgConfig::JPEG PkgConfig::ZSTD PkgConfig::LZMA)
if(WIN32)
  target_compile_definitions(unit_tests PRIVATE LZMA_API_STATIC)
endif()
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "PLATESEP_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")

# No include climbs out of its folder with "../" (see the script).
add_test(NAME source.includes
         COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/CheckIncludes.cmake)

# Every C++ file is laid out as .clang-format says (where clang-format is
# there to tell).
find_program(CLANG_FORMAT clang-format)
if(CLANG_FORMAT AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME source.format COMMAND ${CMAKE_SOURCE_DIR}/tools/check-format ${CMAKE_SOURCE_DIR})
  set_tests_properties(source.format PROPERTIES ENVIRONMENT "CLANG_FORMAT=${CLANG_FORMAT}")
endif()

# End-to-end tests: each tests/e2e/test_*.py is one CTest test, run with the
# built program's path (and the build folder and cmake, for the test that
# installs the build). Windows builds run them through wine (see tools/).
if(NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  file(GLOB E2E_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py)
  foreach(test ${E2E_TESTS})
    get_filename_component(name ${test} NAME_WE)
    add_test(NAME e2e.${name} COMMAND Python3::Interpreter ${test})
    set_tests_properties(e2e.${name} PROPERTIES
      ENVIRONMENT "PLATESEP=$<TARGET_FILE:platesep>;PLATESEP_DIRECT=$<TARGET_FILE:platesep-direct>;PLATESEP_SOURCE=${CMAKE_SOURCE_DIR};PLATESEP_BUILD=${CMAKE_BINARY_DIR};PLATESEP_CMAKE=${CMAKE_COMMAND}"
      TIMEOUT 600)
  endforeach()
  # It installs the package on this machine, so a /usr/bin/magick exists
  # while it runs: no other test runs beside it.
  set_tests_properties(e2e.test_package PROPERTIES RUN_SERIAL ON)
endif()
