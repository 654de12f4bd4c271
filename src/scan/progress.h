// Progress of the pair scan: pairs done, rate and time left, rewritten in
// place at most twice a second. The driver asks for it only when standard
// error is a terminal, so logs and pipes stay clean.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace pairscan {

class progress_meter {
 public:
  // No progress is shown when `err` is null.
  progress_meter(std::FILE* err, uint64_t total_pairs);
  // Thread-safe.
  void add(uint64_t pairs);
  // The final line; call once, after the last add().
  void finish();

 private:
  void print(uint64_t done, bool final_line);

  std::FILE* err_;
  bool enabled_;
  uint64_t total_;
  std::atomic<uint64_t> done_{0};
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_print_;
  std::mutex print_mutex_;
};

}  // namespace pairscan
