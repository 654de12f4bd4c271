// A stand-in for a GPU, on the CPU: device memory is host memory under a
// limit, a launch runs its kernel's own block body (the tiled CUDA-core
// kernel's, tiled_pairs.h, or the tensor-core kernel's, tensor_pairs.h,
// with its warps' mma emulated by the fragment layouts of the PTX ISA) for
// every block of its grid, phase by phase between the barriers, and
// appends the candidates in a scrambled order, as the atomic counter of the
// kernel may, and any operation can be made to fail. The tests drive the
// GPU engine's logic through it without a GPU; it also checks what a GPU
// would not: that every copy and launch stays within live allocations and
// the grid's limits.
//
// It is as asynchronous as a GPU may be: a launch and a download are queued
// on their stream, an asynchronous upload on the copy stream, events are
// recorded and waited for in the streams' queues, and the work queued runs
// only at a wait (a download waits for its stream, synchronize_event for
// its event, wait_all for all three, each running whatever its stream
// waits for on the others, in a scrambled interleaving), so a launch runs
// after whatever the host did to its buffers since it was queued, a result
// read without its wait is stale, and a copy from a staging buffer copies
// what the buffer holds when it runs. A synchronous upload is copied at
// once. Where an upload and a launch that reads its bytes run in the
// opposite order to the host's calls, it counts a race (on a GPU either
// order could happen). A freed buffer is poisoned and kept, so that work
// still queued on it reads poison and is counted. A failure of a copy or a
// launch is sticky, as a GPU's context is lost: every later call reports
// it, and the queued work never runs; a failed allocation is not, as
// cudaMalloc's is not.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/cuda/pair_device.h"
#include "engine/cuda/tiled_pairs.h"

namespace pairscan {

struct host_device_settings {
  // What memory_budget() answers, and the most that may be allocated at
  // once (an allocation beyond it fails as out of memory).
  uint64_t budget = uint64_t{1} << 30;
  uint64_t memory_limit = uint64_t{1} << 30;
  // Whether the device has the tensor-core kernel (compute capability 8.0
  // and later): the engine's launches then run its block body
  // (tensor_pairs.h), the mma emulated from the PTX ISA's fragment layouts
  // (support/binary_mma.h); else the tiled CUDA-core body's.
  bool tensor_cores = false;
  // The n-th call (counted from 0) of each kind fails; -1: none does.
  int64_t failing_allocation = -1;
  int64_t failing_upload = -1;
  int64_t failing_launch = -1;
  int64_t failing_download = -1;
  // The n-th launch throws std::bad_alloc, as a host allocation would.
  int64_t host_memory_at_launch = -1;
  bool budget_fails = false;
};

// What the stand-in saw, for the tests to check.
struct host_device_record {
  uint64_t allocations = 0;
  uint64_t uploads = 0;
  uint64_t uploaded_bytes = 0;
  // Of them, those copied from pinned host buffers.
  uint64_t pinned_uploaded_bytes = 0;
  uint64_t pinned_in_use = 0;
  uint64_t launches = 0;
  // Of them, those of the tensor-core kernel, and its warp-wide mma run.
  uint64_t tensor_launches = 0;
  uint64_t mma_instructions = 0;
  uint64_t downloads = 0;
  uint64_t downloaded_bytes = 0;
  uint64_t bytes_in_use = 0;
  uint64_t peak_bytes = 0;
  // The largest launch, in pairs.
  uint64_t most_pairs = 0;
  uint64_t overflowed_launches = 0;
  // Releases of what was not allocated, or twice.
  uint64_t bad_releases = 0;
  // Queued launches and downloads that ran on a buffer freed after they
  // were queued.
  uint64_t uses_after_free = 0;
  // Of the uploads, those queued on the copy stream, and of them those
  // queued while a launch was queued and had not run.
  uint64_t async_uploads = 0;
  uint64_t overlapped_uploads = 0;
  // An upload and a launch that reads its bytes run in the opposite order
  // to the host's calls: the launch before the copy it needed (it did not
  // wait for it), or after the copy of the next panel (the copy did not
  // wait for it).
  uint64_t races = 0;
};

class host_pair_device final : public pair_device {
 public:
  explicit host_pair_device(const host_device_settings& settings) : settings_(settings) {}
  ~host_pair_device() override;

  uint64_t memory_budget() override;
  bool has_tensor_kernel() override;
  void* allocate(uint64_t bytes) override;
  void release(void* d_buffer) noexcept override;
  void* allocate_pinned(uint64_t bytes) override;
  void release_pinned(void* buffer) noexcept override;
  void upload(void* d_destination, const void* source, uint64_t bytes) override;
  void upload_async(void* d_destination, const void* source, uint64_t bytes) override;
  void record_event(int event, int stream) override;
  void wait_event(int stream, int event) override;
  void synchronize_event(int event) override;
  void launch_pairs(const pair_launch& launch, int stream) override;
  void launch_quant_cells(const quant_launch& launch, int stream) override;
  void launch_covariate_products(const covariate_launch& launch, int stream) override;
  void download(void* destination, const void* d_source, uint64_t bytes, int stream) override;
  void wait_all() override;

  const host_device_record& record() const { return record_; }

  // The bytes of one live allocation.
  struct allocation {
    const char* begin = nullptr;
    const char* end = nullptr;
  };

 private:
  // The live allocation that holds `address`, or std::logic_error.
  allocation allocation_of(const void* address) const;
  // Throws std::logic_error unless [address, address + bytes) is within one
  // live allocation.
  void check_inside(const void* address, uint64_t bytes, const char* what) const;

  // A queued launch at its turn, and its blocks through `body`.
  void run_launch(const pair_launch& launch);
  void run_blocks(const pair_launch& launch, const std::function<void(const tile_block&)>& body);
  // Whether [address, address + bytes) lies in a live allocation; counts a
  // use after free otherwise.
  bool still_live(const void* address, uint64_t bytes);
  // Whether the first work queued on `stream` can run (it is not a wait
  // for an event not yet reached), and runs it.
  bool runnable(int stream) const;
  void run_head(int stream);
  // Runs queued work until `done`: that of `preferred` whenever it can run,
  // else of another stream, a scrambled choice.
  void run_until(const std::function<bool()>& done, int preferred = -1);
  // Runs the work queued on `stream`, in order, and what it waits for.
  void drain(int stream);
  // Whether [source, source + bytes) lies in one pinned host buffer.
  bool pinned(const void* source, uint64_t bytes) const;
  // The device bytes a launch reads: its panels' words and counts.
  std::vector<allocation> reads_of(const pair_launch& launch) const;
  std::vector<allocation> reads_of(const quant_launch& launch) const;
  std::vector<allocation> reads_of(const covariate_launch& launch) const;
  // A launch of `threads` threads over the pairs of `block` of `pitch`
  // columns, reading `reads` and writing `written`: its checks, and then its
  // queued run, `thread_body` for every thread in a scrambled order.
  void launch_pair_threads(const char* kernel, const pair_block& block, uint64_t pitch,
                           uint64_t threads, const std::vector<allocation>& reads,
                           allocation written, std::function<void(uint64_t thread)> thread_body,
                           int stream);
  // The upload or launch of host order `order` on `ranges` runs: a race for
  // each launch or upload on them queued before it and not yet run.
  void check_order(uint64_t order, bool upload, const std::vector<allocation>& ranges);
  // Throws the sticky failure, if one happened.
  void check_sticky() const;
  // Makes `message` the sticky failure, drops the queued work, and throws.
  [[noreturn]] void fail(const std::string& message);

  host_device_settings settings_;
  host_device_record record_;
  std::map<const char*, uint64_t> live_;   // address -> bytes
  std::map<const char*, uint64_t> freed_;  // poisoned, kept until the end
  std::map<const char*, uint64_t> pinned_;  // host buffers said to be pinned
  // Work queued on the two streams and the copy stream; a wait for an
  // event's record (event >= 0) holds its stream until the record is
  // reached.
  static constexpr int all_streams = stream_count + 1;
  struct queued {
    std::function<void()> work;
    int event = -1;
    uint64_t generation = 0;
  };
  std::deque<queued> queues_[all_streams];
  // Records of each event queued, and reached.
  uint64_t recorded_[event_count] = {};
  uint64_t reached_[event_count] = {};
  // Uploads and launches not yet run, by the order of the host's calls.
  struct pending_work {
    uint64_t order;
    bool upload;
    std::vector<allocation> ranges;
  };
  std::vector<pending_work> pending_;
  uint64_t order_ = 0;
  std::string failure_;
  uint64_t scramble_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace pairscan
