// The names of the temporary files that an interrupt must remove: a fixed
// table that a signal handler can walk without taking a lock or touching
// the heap. Pure logic, shared by both platforms' code; only they include
// it. Safe to use from several threads at once and from a signal handler.
//
// A file is made and its name added, or its name removed and the file
// moved or removed, under guard(); the thread that handles an interrupt
// takes it too, so that it never meets a file whose name is not (or no
// longer) in the list. A signal handler proper cannot take it: there a
// file made at that very moment by another thread may stay.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace platform {

class InterruptList {
 public:
  // Names no longer than this are kept; a longer one is not (its file is
  // then left by an interrupt, as it was before there was a list at all).
  static constexpr std::size_t kMostBytes = 4095;
  static constexpr std::size_t kSlots = 32;

  // Keeps `name` in a free slot and returns the slot, or -1 when the name
  // is too long or every slot is taken.
  int add(const char* name) {
    const std::size_t n = std::strlen(name);
    if (n > kMostBytes) return -1;
    for (std::size_t i = 0; i < kSlots; ++i) {
      int expected = kFree;
      if (!slots_[i].state.compare_exchange_strong(expected, kWriting)) continue;
      std::memcpy(slots_[i].name, name, n + 1);
      slots_[i].state.store(kActive);
      return static_cast<int>(i);
    }
    return -1;
  }

  // Frees slot `slot` (from add; -1 is ignored). The name's file is no
  // longer the interrupt's business: it has been moved or removed.
  void remove(int slot) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= kSlots) return;
    slots_[static_cast<std::size_t>(slot)].state.store(kFree);
  }

  // Calls f(name) for every name kept. Async-signal-safe when f is. A name
  // whose slot is being filled at that moment is passed over: its file has
  // only just been made, by a thread that the interrupt is about to end.
  template <class F>
  void forEach(F&& f) {
    for (Slot& s : slots_) {
      if (s.state.load() == kActive) f(static_cast<const char*>(s.name));
    }
  }

  // Recursive: a set of files moved together holds it over all the moves,
  // and each move takes it again.
  std::recursive_mutex& guard() { return guard_; }

 private:
  enum : int { kFree = 0, kWriting = 1, kActive = 2 };
  struct Slot {
    std::atomic<int> state{kFree};
    char name[kMostBytes + 1] = {};
  };
  static_assert(std::atomic<int>::is_always_lock_free);
  std::array<Slot, kSlots> slots_;
  std::recursive_mutex guard_;
};

// The one list of the process: every replacing file's temporary name while
// it has one. Ready before main runs (at compile time with glibc, whose
// mutex needs no code to be made), so a handler may use it at any moment.
inline InterruptList theInterruptList;
inline InterruptList& interruptList() { return theInterruptList; }

}  // namespace platform
