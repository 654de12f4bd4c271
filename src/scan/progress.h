// Progress of the pair scan: pairs done, rate and time left. On a terminal
// the line is rewritten in place at most twice a second; elsewhere (a batch
// job's log) one line is written every 10 % of the pairs or every minute,
// whichever comes first, so that hours of work are never silent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace pairscan {

class progress_meter {
 public:
  // No progress is shown when `err` is null. `log`, when not null, gets the
  // lines of a log (every 10 % or minute) whatever `err` gets.
  progress_meter(std::FILE* err, uint64_t total_pairs, bool in_place = true,
                 std::FILE* log = nullptr);
  // Thread-safe.
  void add(uint64_t pairs);
  // The final line; call once, after the last add().
  void finish();

 private:
  void print(std::FILE* stream, uint64_t done, bool final_line);

  std::FILE* err_;
  std::FILE* log_;
  bool enabled_;
  bool in_place_;
  uint64_t total_;
  uint64_t next_line_at_ = 0;  // pairs done at which the next line is due
  uint64_t printed_ = 0;       // pairs done at the last line on err_
  uint64_t logged_ = 0;        // ... and on log_
  std::atomic<uint64_t> done_{0};
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_print_;
  std::chrono::steady_clock::time_point last_line_;
  std::mutex print_mutex_;
};

}  // namespace pairscan
