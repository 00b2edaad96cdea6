// Held files on Windows: none. A file held open could not be replaced by
// the move at all, and NTFS frees a replaced file's clusters quickly, so a
// replaced file is freed by the move itself.
#include "platform/held_files.h"

namespace platform {

HeldFiles::~HeldFiles() = default;

void HeldFiles::hold(const std::string&) {}

void HeldFiles::letGo() {}

}  // namespace platform
