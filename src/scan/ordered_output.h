// Writes pieces of the report that threads finish in any order, in the order
// of their indices: piece k is written once pieces 0 ... k - 1 are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace pairscan {

class ordered_output {
 public:
  explicit ordered_output(std::FILE* out) : out_(out) {}
  // Thread-safe. Each index from 0 on must be submitted exactly once.
  void submit(uint64_t index, std::string&& text);

 private:
  std::FILE* out_;
  std::mutex mutex_;
  std::map<uint64_t, std::string> pending_;
  uint64_t next_ = 0;
};

}  // namespace pairscan
