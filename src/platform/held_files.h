// Files that are about to lose their last name, held so that the system
// frees their disk space later and elsewhere, not in the call that replaces
// or removes them. Freeing a large file can keep a process waiting for a
// long time: ext4 on a disk that discards freed blocks waits for the disk
// at every freed extent, on this project's machines 0.1 to 0.15 s for each
// 144 MB plate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class HeldFiles {
 public:
  HeldFiles() = default;
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;
  // Lets go of whatever is still held, as letGo() does.
  ~HeldFiles();

  // Holds the file that stands under `path` now, if there is one: renamed
  // over or removed later, it keeps its disk space until it is let go. Only
  // a help: where nothing can be held (no file there, a system without the
  // means), nothing is, and nothing fails.
  void hold(const std::string& path);

  // Lets go of every held file without waiting for the system to free any.
  // Those that lost their last name meanwhile are handed to a small process
  // of their own that outlives this one: it keeps none of this process's
  // other files, pipes or console (whoever reads this process's output sees
  // its end when this process ends), waits for this process to end, and then
  // lets go of them. Their space is given back then, shortly after this
  // process ended; a helper that is killed gives it back at once. Where no
  // such process can be started the files are freed here, before this
  // returns. Files that still have a name are let go here; that frees
  // nothing. Safe to call while other threads run; hold() may be used again
  // afterwards.
  void letGo();

 private:
  std::vector<std::intptr_t> held_;  // the system's handles of the held files
};

}  // namespace platform
