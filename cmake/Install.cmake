# Installation and packages.
#
#   cmake --install build [--prefix DIR]     bin/platesep, bin/platesep-direct,
#                                            and on Linux the ImageMagick 6
#                                            wrapper with its policy
#   cpack --config build/CPackConfig.cmake   on Linux two Debian packages,
#                                            platesep-direct and platesep; on
#                                            Windows a zip (cpack -G DEB / ZIP)
#
# Two install components, one per Debian package: "direct" (platesep-direct,
# which needs no ImageMagick) and "platesep" (platesep, the wrapper and its
# policy, which need ImageMagick).
#
# The wrapper lives where helper programs go (libexec/platesep/magick-im6)
# and its resource policy with the data (share/platesep/im6-policy/).
# platesep finds it there, from where its own program lies, when no magick
# is on PATH; nothing else sees it, so installing platesep changes no other
# program's magick. It is put on PATH under the name magick only where the
# user asks for it (PLATESEP_INSTALL_MAGICK_LINK, never in a package), since
# a bin/magick would stand in front of every other magick.
include(GNUInstallDirs)

option(PLATESEP_INSTALL_MAGICK_LINK
       "Install bin/magick, a link to the ImageMagick 6 wrapper (Linux; never packaged)" OFF)

install(TARGETS platesep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT platesep)
if(TARGET platesep-direct)
  install(TARGETS platesep-direct RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT direct)
endif()

if(WIN32)
  # Windows runs ImageMagick 7's own magick.exe; the zip holds the program
  # and the README.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT direct)
else()
  # Each package has its documents in a folder of its own name.
  set(direct_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/platesep-direct)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT platesep)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${direct_docdir} COMPONENT direct)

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
  install(PROGRAMS ${installed_wrapper_file} DESTINATION ${wrapper_dir} COMPONENT platesep)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/im6-policy/ DESTINATION ${policy_dir}
          COMPONENT platesep)

  # Manual pages, gzipped as Debian wants them (man reads them so on every
  # Linux); also the package's copyright file and changelog beside the README.
  # gzip -n leaves out the name and time, so the same page gives the same
  # bytes in every build.
  find_program(PLATESEP_GZIP gzip REQUIRED)
  set(debian_dir ${PROJECT_SOURCE_DIR}/packaging/debian)
  file(STRINGS ${debian_dir}/changelog top_entry LIMIT_COUNT 1)
  if(NOT top_entry MATCHES "^platesep \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog begins with '${top_entry}', not with an entry "
                        "for version ${PROJECT_VERSION}; add one for the package")
  endif()
  foreach(page platesep.1 platesep-direct.1)
    file(STRINGS ${PROJECT_SOURCE_DIR}/man/${page} title REGEX "^\\.TH ")
    if(NOT title MATCHES "\"platesep ${PROJECT_VERSION}\"")
      message(FATAL_ERROR "man/${page}: its title line '${title}' names another version than "
                          "${PROJECT_VERSION}")
    endif()
  endforeach()
  set(gzipped_dir ${CMAKE_BINARY_DIR}/install/gz)
  file(MAKE_DIRECTORY ${gzipped_dir})
  foreach(source ${PROJECT_SOURCE_DIR}/man/platesep.1 ${PROJECT_SOURCE_DIR}/man/platesep-direct.1
                 ${debian_dir}/changelog)
    get_filename_component(name ${source} NAME)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    execute_process(COMMAND ${PLATESEP_GZIP} -9n INPUT_FILE ${source} OUTPUT_FILE ${gzipped_dir}/${name}.gz
                    RESULT_VARIABLE gzip_status)
    if(NOT gzip_status EQUAL 0)
      message(FATAL_ERROR "gzip ${source}: ${gzip_status}")
    endif()
  endforeach()
  install(FILES ${gzipped_dir}/platesep.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT platesep)
  install(FILES ${gzipped_dir}/platesep-direct.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT direct)
  install(FILES ${debian_dir}/copyright ${gzipped_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT platesep)
  install(FILES ${debian_dir}/copyright ${gzipped_dir}/changelog.gz DESTINATION ${direct_docdir}
          COMPONENT direct)

  # lintian's overrides, each for what the compiler does and the package
  # cannot help (see the files).
  install(FILES ${debian_dir}/lintian-overrides/platesep-direct
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT direct)
  install(FILES ${debian_dir}/lintian-overrides/platesep
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT platesep)
  # The compiler's version note (.comment) is of no use in an installed
  # program; Debian's own packaging strips it too.
  if(CMAKE_OBJCOPY)
    foreach(program_component platesep:platesep platesep-direct:direct)
      string(REPLACE ":" ";" pc ${program_component})
      list(GET pc 0 program)
      list(GET pc 1 component)
      install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")"
              COMPONENT ${component})
    endforeach()
  endif()

  if(PLATESEP_INSTALL_MAGICK_LINK)
    # A relative link, so that it holds under any prefix and in the package.
    file(RELATIVE_PATH link_target
         ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR}/platesep/magick-im6)
    file(CREATE_LINK ${link_target} ${CMAKE_BINARY_DIR}/install/magick SYMBOLIC)
    install(FILES ${CMAKE_BINARY_DIR}/install/magick DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT magick-link)
  else()
    file(REMOVE ${CMAKE_BINARY_DIR}/install/magick)
  endif()
endif()

set(CPACK_PACKAGE_NAME platesep)
set(CPACK_PACKAGE_VENDOR platesep)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Splits a CMYK scan into seven gray plates, moving yellow to free screen angles")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "platesep developers <platesep@example.org>")
endif()
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_COMPONENTS_ALL direct platesep)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  # The link to the wrapper is never packaged.
  set(CPACK_COMPONENTS_ALL direct platesep)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  # The C++ runtime's packages and the decoding libraries, found by
  # dpkg-shlibdeps for each package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The package installs under /usr; the wrapper's path to its policy and
  # platesep's path to the wrapper are relative, so they hold there as under
  # any prefix.
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

  set(CPACK_DEBIAN_DIRECT_PACKAGE_NAME platesep-direct)
  # Lines of at most 80 columns, as Debian's control file wants them.
  string(JOIN "\n" CPACK_COMPONENT_DIRECT_DESCRIPTION
    "Seven gray separation plates straight from a CMYK TIFF or JPEG scan"
    "platesep-direct reads a CMYK TIFF, BigTIFF or JPEG file itself, band by"
    "band, and writes the four process plates C, M, Y, K and three extra yellow"
    "plates, Y-angle-C, Y-angle-M and Y-angle-K, which carry the yellow wherever"
    "black, cyan or magenta prints no ink, so that it can be screened at that"
    "ink's angle. It takes several files at a time, can write the plates into"
    "a folder of their own and a JSON report with each plate's ink coverage."
    "It needs no ImageMagick.")

  set(CPACK_DEBIAN_PLATESEP_PACKAGE_NAME platesep)
  set(CPACK_DEBIAN_PLATESEP_PACKAGE_DEPENDS imagemagick)
  string(JOIN "\n" CPACK_COMPONENT_PLATESEP_DESCRIPTION
    "Seven gray separation plates from any CMYK image ImageMagick reads"
    "platesep makes the same seven plates as platesep-direct (C, M, Y, K and"
    "the three Y-angle plates) from any image ImageMagick can split into its"
    "CMYK channels, running ImageMagick for the split. On Debian 12, whose"
    "ImageMagick 6 has no magick program, it runs a wrapper of its own that"
    "only platesep uses; the system's magick, where there is one, comes first.")
  # An upgrade from a version that offered the wrapper as the system's
  # magick takes that offer back.
  set(MAGICK_WRAPPER ${CPACK_PACKAGING_INSTALL_PREFIX}/${wrapper_dir}/magick-im6)
  configure_file(${debian_dir}/postinst.in ${CMAKE_BINARY_DIR}/install/debian/postinst @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PLATESEP_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/install/debian/postinst)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
