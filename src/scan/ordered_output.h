// Writes pieces of the report that threads (or processes) finish in any
// order, in the order of the anchors they cover: the piece of anchors
// [begin, end) is written once every anchor before `begin` is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace pairscan {

class ordered_output {
 public:
  // Pieces start at anchor `first`.
  explicit ordered_output(std::FILE* out, uint64_t first = 0) : out_(out), next_(first) {}
  // Thread-safe. The ranges must tile `first` ... the last anchor without gaps or
  // overlaps, each submitted exactly once.
  void submit(uint64_t anchor_begin, uint64_t anchor_end, std::string&& text);
  // Whether every piece up to `anchor_end` has been written.
  bool written_up_to(uint64_t anchor_end);

 private:
  std::FILE* out_;
  std::mutex mutex_;
  // Waiting pieces by their first anchor: (end, text).
  std::map<uint64_t, std::pair<uint64_t, std::string>> pending_;
  uint64_t next_;
};

}  // namespace pairscan
