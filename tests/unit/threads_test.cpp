// The scan's thread count: the request, cut to a few threads per hardware
// thread and to the anchors there are, never below one.
#include <gtest/gtest.h>

#include <ostream>

#include "scan/threads.h"

namespace {

struct thread_case {
  uint64_t requested;
  uint64_t hardware_threads;
  uint64_t anchors;
  int threads;
  bool cut_to_hardware;
};

void PrintTo(const thread_case& c, std::ostream* os) {
  *os << c.requested << " requested, " << c.hardware_threads << " hardware threads, "
      << c.anchors << " anchors";
}

class ThreadChoiceTest : public ::testing::TestWithParam<thread_case> {};

TEST_P(ThreadChoiceTest, IsTheSmallestOfRequestHardwareCapAndAnchors) {
  const thread_case& c = GetParam();
  const pairscan::thread_choice choice =
      pairscan::choose_scan_threads(c.requested, c.hardware_threads, c.anchors);
  EXPECT_EQ(choice.threads, c.threads);
  EXPECT_EQ(choice.cut_to_hardware, c.cut_to_hardware);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThreadChoiceTest,
    ::testing::Values(
        thread_case{2, 2, 1000, 2, false},          // the default: one per hardware thread
        thread_case{8, 2, 1000, 8, false},          // 4 per hardware thread is still granted
        thread_case{9, 2, 1000, 8, true},           // one more is cut
        thread_case{100000, 2, 1000, 8, true},      // the request that overflowed the stack
        thread_case{50000, 64, 1000000, 256, true},
        thread_case{100000, 2, 5, 5, true},         // cut to the hardware, then to the anchors
        thread_case{16, 16, 3, 3, false},           // more threads than anchors: no warning
        thread_case{16, 16, 0, 1, false},           // nothing to scan still takes one thread
        thread_case{0, 0, 1000, 1, false},          // nonsense counts are taken as 1
        thread_case{uint64_t{1} << 40, uint64_t{1} << 32, uint64_t{1} << 40, 2147483647,
                    true}));                        // never more than an int holds

}  // namespace
