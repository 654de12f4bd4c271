#include "scan/progress.h"

#include <algorithm>
#include <cinttypes>

namespace pairscan {

namespace {
constexpr std::chrono::milliseconds print_interval(500);
constexpr std::chrono::seconds line_interval(60);
constexpr uint64_t line_steps = 10;  // a line every tenth of the pairs
}

progress_meter::progress_meter(std::FILE* err, uint64_t total_pairs, bool in_place,
                               std::FILE* log)
    : err_(err),
      log_(log),
      enabled_((err != nullptr || log != nullptr) && total_pairs > 0),
      in_place_(in_place),
      total_(total_pairs),
      next_line_at_(total_pairs / line_steps),
      start_(std::chrono::steady_clock::now()),
      last_print_(start_),
      last_line_(start_) {}

void progress_meter::add(uint64_t pairs) {
  const uint64_t done = done_.fetch_add(pairs) + pairs;
  if (!enabled_) return;
  std::unique_lock<std::mutex> lock(print_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const auto now = std::chrono::steady_clock::now();
  const bool line_due = done >= next_line_at_ || now - last_line_ >= line_interval;
  if (line_due) {
    while (next_line_at_ <= done) next_line_at_ += std::max<uint64_t>(1, total_ / line_steps);
    last_line_ = now;
  }
  if (in_place_ && err_ != nullptr && now - last_print_ >= print_interval) {
    print(err_, done, false);
  } else if (!in_place_ && err_ != nullptr && line_due) {
    print(err_, done, false);
  }
  if (log_ != nullptr && line_due) print(log_, done, false);
}

void progress_meter::finish() {
  if (!enabled_) return;
  const std::lock_guard<std::mutex> lock(print_mutex_);
  const uint64_t done = done_.load();
  // Unless a line already says where the scan ended.
  if (err_ != nullptr && (in_place_ || printed_ != done)) print(err_, done, true);
  if (log_ != nullptr && logged_ != done) print(log_, done, true);
}

void progress_meter::print(std::FILE* stream, uint64_t done, bool final_line) {
  const auto now = std::chrono::steady_clock::now();
  const bool in_place = in_place_ && stream == err_;
  if (stream == err_) {
    last_print_ = now;
    printed_ = done;
  } else {
    logged_ = done;
  }
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0.0;
  std::fprintf(stream,
               "%spair scan: %5.1f%% of %" PRIu64 " pairs, %.3g pairs/s, %.0f s elapsed, %.0f s left%s",
               in_place ? "\r" : "", 100.0 * static_cast<double>(done) / static_cast<double>(total_),
               total_, rate, seconds, left, in_place ? (final_line ? "  \n" : "  ") : "\n");
  std::fflush(stream);
}

}  // namespace pairscan
