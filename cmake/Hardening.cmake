# The distribution's hardening flags, as dpkg-buildflags gives them with
# every hardening feature on (stack protector, fortified library calls,
# format checks, read-only relocations bound at start), and position-
# independent executables, so that the programs the Debian packages carry
# are built as Debian builds its own. The optimisation and debug flags it
# also gives are left out: the build type chooses those.
#
#   -DPLATESEP_HARDENING=OFF   builds without them
if(WIN32 OR PLATESEP_SANITIZE OR PLATESEP_FUZZ)
  return()
endif()
find_program(PLATESEP_DPKG_BUILDFLAGS dpkg-buildflags)
option(PLATESEP_HARDENING "Build with dpkg-buildflags' hardening flags and as PIE" ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
if(NOT PLATESEP_HARDENING)
  return()
endif()
if(NOT PLATESEP_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: built without the distribution's hardening flags")
  return()
endif()

function(platesep_buildflags variable out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${PLATESEP_DPKG_BUILDFLAGS} --get ${variable}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-O|^-g|^-ffile-prefix-map=")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

platesep_buildflags(CPPFLAGS cppflags)
platesep_buildflags(CXXFLAGS cxxflags)
platesep_buildflags(LDFLAGS ldflags)
add_compile_options(${cppflags} ${cxxflags})
add_link_options(${ldflags})
# What later dpkg versions add on amd64 and Debian 12's does not yet: probes
# that keep the stack from jumping over its guard page, and the processor's
# control-flow protection (hardening-check looks for both).
include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection=full)
  string(MAKE_C_IDENTIFIER "PLATESEP_HAS${flag}" has)
  check_cxx_compiler_flag(${flag} ${has})
  if(${has})
    add_compile_options(${flag})
  endif()
endforeach()
