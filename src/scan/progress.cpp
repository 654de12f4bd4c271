#include "scan/progress.h"

#include <cinttypes>

namespace pairscan {

namespace {
constexpr std::chrono::milliseconds print_interval(500);
}

progress_meter::progress_meter(std::FILE* err, uint64_t total_pairs)
    : err_(err),
      enabled_(err != nullptr && total_pairs > 0),
      total_(total_pairs),
      start_(std::chrono::steady_clock::now()),
      last_print_(start_) {}

void progress_meter::add(uint64_t pairs) {
  const uint64_t done = done_.fetch_add(pairs) + pairs;
  if (!enabled_) return;
  std::unique_lock<std::mutex> lock(print_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (std::chrono::steady_clock::now() - last_print_ < print_interval) return;
  print(done, false);
}

void progress_meter::finish() {
  if (!enabled_) return;
  const std::lock_guard<std::mutex> lock(print_mutex_);
  print(done_.load(), true);
}

void progress_meter::print(uint64_t done, bool final_line) {
  const auto now = std::chrono::steady_clock::now();
  last_print_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0.0;
  std::fprintf(err_,
               "\rpair scan: %5.1f%% of %" PRIu64 " pairs, %.3g pairs/s, %.0f s elapsed, %.0f s left  %s",
               100.0 * static_cast<double>(done) / static_cast<double>(total_), total_, rate,
               seconds, left, final_line ? "\n" : "");
  std::fflush(err_);
}

}  // namespace pairscan
