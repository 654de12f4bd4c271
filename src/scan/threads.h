// How many threads the pair scan runs on. OpenMP takes its request from
// OMP_NUM_THREADS (or the machine's core count); a request of tens of
// thousands of threads overflows libgomp's stack or fails to create them,
// after the report has begun. The scan has no use for more threads than
// there are anchors, nor for more than a few per hardware thread.
#pragma once

#include <cstdint>

namespace pairscan {

// Threads per hardware thread that a request may use: enough for anyone who
// oversubscribes on purpose, far below what breaks the thread library.
constexpr uint64_t threads_per_hardware_thread = 4;

struct thread_choice {
  int threads = 1;
  // The request was cut to threads_per_hardware_thread x hardware_threads
  // (and maybe further to the anchors): worth telling the user, unlike a cut
  // to the anchors alone, which only spares threads that would have idled.
  bool cut_to_hardware = false;
};

// min(requested, threads_per_hardware_thread x hardware_threads, anchors),
// at least 1. A request or hardware count of 0 counts as 1.
thread_choice choose_scan_threads(uint64_t requested, uint64_t hardware_threads,
                                  uint64_t anchors);

}  // namespace pairscan
