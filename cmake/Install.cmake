# Installation and packages.
#
#   cmake --install build [--prefix DIR]     bin/platesep, and on Linux the
#                                            ImageMagick 6 wrapper with its policy
#   cpack --config build/CPackConfig.cmake   a Debian package on Linux, a zip on
#                                            Windows (cpack -G DEB / -G ZIP)
#
# The wrapper lives where helper programs go (libexec/platesep/magick-im6)
# and its resource policy with the data (share/platesep/im6-policy/). It is
# put on PATH under the name magick only where the user asks for it
# (PLATESEP_INSTALL_MAGICK_LINK), since a bin/magick would stand in front of
# an ImageMagick 7 installed later.
include(GNUInstallDirs)

option(PLATESEP_INSTALL_MAGICK_LINK
       "Install bin/magick, a link to the ImageMagick 6 wrapper (Linux)" OFF)

install(TARGETS platesep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET platesep-direct)
  install(TARGETS platesep-direct RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(WIN32)
  # Windows runs ImageMagick 7's own magick.exe; the zip holds the program
  # and the README.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(wrapper_dir ${CMAKE_INSTALL_LIBEXECDIR}/platesep)
  set(policy_dir ${CMAKE_INSTALL_DATADIR}/platesep/im6-policy)
  # The wrapper finds its policy relative to where it lies (it resolves
  # links to itself first), so the installed tree can move as a whole. In
  # the source tree the policy sits beside it; the installed copy gets the
  # path from libexec to share written in.
  file(RELATIVE_PATH policy_from_wrapper
       ${CMAKE_INSTALL_FULL_LIBEXECDIR}/platesep ${CMAKE_INSTALL_FULL_DATADIR}/platesep/im6-policy)
  set(wrapper_source ${PROJECT_SOURCE_DIR}/tools/magick-im6)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${wrapper_source})
  file(READ ${wrapper_source} wrapper)
  set(policy_line [[policy_dir=$here/im6-policy]])
  string(FIND "${wrapper}" "\n${policy_line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "tools/magick-im6 no longer sets '${policy_line}' on a line of its own; "
                        "cmake/Install.cmake rewrites that line for the installed copy")
  endif()
  string(REPLACE "\n${policy_line}\n" "\npolicy_dir=\$here/${policy_from_wrapper}\n"
         installed_wrapper "${wrapper}")
  set(installed_wrapper_file ${CMAKE_BINARY_DIR}/install/magick-im6)
  set(previous "")
  if(EXISTS ${installed_wrapper_file})
    file(READ ${installed_wrapper_file} previous)
  endif()
  if(NOT previous STREQUAL installed_wrapper)
    file(WRITE ${installed_wrapper_file} "${installed_wrapper}")
  endif()
  install(PROGRAMS ${installed_wrapper_file} DESTINATION ${wrapper_dir})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/im6-policy/ DESTINATION ${policy_dir})

  if(PLATESEP_INSTALL_MAGICK_LINK)
    # A relative link, so that it holds under any prefix and in the package.
    file(RELATIVE_PATH link_target
         ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR}/platesep/magick-im6)
    file(CREATE_LINK ${link_target} ${CMAKE_BINARY_DIR}/install/magick SYMBOLIC)
    install(FILES ${CMAKE_BINARY_DIR}/install/magick DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    file(REMOVE ${CMAKE_BINARY_DIR}/install/magick)
  endif()
endif()

set(CPACK_PACKAGE_NAME platesep)
set(CPACK_PACKAGE_VENDOR platesep)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Splits a CMYK scan into seven gray plates, moving yellow to free screen angles")
set(CPACK_PACKAGE_DESCRIPTION
    "platesep writes the four process plates C, M, Y, K of a CMYK image and three extra yellow plates, Y-angle-C, Y-angle-M and Y-angle-K, which carry the yellow wherever black, cyan or magenta prints no ink, so that it can be screened at that ink's angle. It runs ImageMagick to split the image.")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "platesep developers <platesep@example.org>")
endif()
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  # The C++ runtime's packages, found by dpkg-shlibdeps; ImageMagick is what
  # the program runs (ImageMagick 6's convert through the wrapper on Debian 12).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS imagemagick)
endif()
include(CPack)
