# Fails when a source file includes a path that climbs out with "../": every
# include names a module's folder from the top ("codecs/lzw.h"), so that the
# build's include folders, one per module, decide what a module may see.
#   cmake -DROOT=<source folder> -P cmake/CheckIncludes.cmake
file(GLOB_RECURSE sources LIST_DIRECTORIES false
     ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/fuzz/*.h ${ROOT}/fuzz/*.cpp
     ${ROOT}/bench/*.h ${ROOT}/bench/*.cpp)
set(found "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
  foreach(line ${lines})
    file(RELATIVE_PATH name ${ROOT} ${source})
    string(APPEND found "  ${name}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes with ../:\n${found}")
endif()
