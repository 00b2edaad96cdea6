// Starting a thread as an operation that can fail: a limit on tasks (a
// pids cgroup, RLIMIT_NPROC, systemd's TasksMax) or memory too short for a
// thread's stack is a value to act on, never an exception that ends the
// process. No OS code.
#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "base/error.h"

// Starts `body` on a new thread, stored in *thread. When the system cannot
// start one, *thread stays without a thread and the error reads
// "start thread: " and the system's text ("Resource temporarily
// unavailable"), or "out of memory".
template <class Body>
Error startThread(std::thread* thread, Body&& body) {
  try {
    *thread = std::thread(std::forward<Body>(body));
    return Error();
  } catch (const std::system_error& e) {
    return Error::failure("start thread: " + e.code().message());
  } catch (const std::bad_alloc&) {
    return Error::outOfMemory();
  }
}
