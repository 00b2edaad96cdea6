// Independent pieces of work run side by side on the standard library's
// threads: the four channel files are decoded at once, one task per file,
// and the same helper serves any set of tasks that share nothing but their
// inputs. No OS code; the threads block in join, they never spin.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

// The number of threads worth running at once: the hardware's, at least 1.
inline unsigned availableCores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// Calls task(i) once for every i in [0, count), on at most `threads` threads
// at once, the calling thread among them. Indices are handed out in
// increasing order as threads come free, so with one thread every call runs
// in order on the caller's thread. Returns when every call has returned.
// When no further thread can be started, the threads already running do the
// rest. `task` must not throw, and calls with different indices must not
// share anything they change.
inline void parallelFor(std::size_t count, unsigned threads,
                        const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  const auto work = [&next, count, &task] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
  };
  const std::size_t helpersWanted =
      std::min<std::size_t>(count, std::max(threads, 1u)) - (count > 0);
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(helpersWanted);
    for (std::size_t t = 0; t < helpersWanted; ++t) helpers.emplace_back(work);
  } catch (const std::exception&) {
    // Out of threads or memory: fewer hands, same work.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}
