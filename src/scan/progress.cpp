#include "scan/progress.h"

#include <algorithm>
#include <cinttypes>

namespace pairscan {

namespace {
constexpr std::chrono::milliseconds print_interval(500);
constexpr std::chrono::seconds line_interval(60);
constexpr uint64_t line_steps = 10;  // a line every tenth of the pairs
}

progress_meter::progress_meter(std::FILE* err, uint64_t total_pairs, bool in_place)
    : err_(err),
      enabled_(err != nullptr && total_pairs > 0),
      in_place_(in_place),
      total_(total_pairs),
      next_line_at_(total_pairs / line_steps),
      start_(std::chrono::steady_clock::now()),
      last_print_(start_) {}

void progress_meter::add(uint64_t pairs) {
  const uint64_t done = done_.fetch_add(pairs) + pairs;
  if (!enabled_) return;
  std::unique_lock<std::mutex> lock(print_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const auto since = std::chrono::steady_clock::now() - last_print_;
  if (in_place_) {
    if (since < print_interval) return;
  } else {
    if (done < next_line_at_ && since < line_interval) return;
    while (next_line_at_ <= done) next_line_at_ += std::max<uint64_t>(1, total_ / line_steps);
  }
  print(done, false);
}

void progress_meter::finish() {
  if (!enabled_) return;
  const std::lock_guard<std::mutex> lock(print_mutex_);
  // A line already says where the scan ended.
  if (!in_place_ && printed_ == done_.load()) return;
  print(done_.load(), true);
}

void progress_meter::print(uint64_t done, bool final_line) {
  const auto now = std::chrono::steady_clock::now();
  last_print_ = now;
  printed_ = done;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0.0;
  std::fprintf(err_,
               "%spair scan: %5.1f%% of %" PRIu64 " pairs, %.3g pairs/s, %.0f s elapsed, %.0f s left%s",
               in_place_ ? "\r" : "", 100.0 * static_cast<double>(done) / static_cast<double>(total_),
               total_, rate, seconds, left, in_place_ ? (final_line ? "  \n" : "  ") : "\n");
  std::fflush(err_);
}

}  // namespace pairscan
