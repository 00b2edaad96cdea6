// The versions of the libraries the decoders are built over, for a
// program's --version.
#pragma once

#include <string>

namespace codecs {

// One line for each: "libjpeg-turbo 2.1.5\nlibzstd 1.5.4\nliblzma 5.4.1\n".
// libzstd and liblzma tell their own version as loaded; libjpeg-turbo has no
// such call, so its line gives the version the program was built with.
std::string libraryVersions();

}  // namespace codecs
