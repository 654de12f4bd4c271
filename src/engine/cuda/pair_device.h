// What the GPU engine needs of a device: memory, pinned host memory, copies,
// the pair kernel over a panel pair, two streams and its memory budget. A plain header (no CUDA
// headers): the engine logic is plain C++ over it, run by pairscan-cuda on a
// GPU and by the tests on the CPU through a stand-in.
//
// Every operation either succeeds or throws device_failure with a message
// that says what failed, for the program to print after its name.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "common/hd.h"
#include "engine/cuda/covariate_pair.h"
#include "engine/cuda/cuda_pair.h"
#include "engine/cuda/cuda_plan.h"
#include "engine/cuda/quant_pair.h"
#include "engine/engine.h"
#include "scan/pair_tile.h"
#include "scan/selection.h"

namespace pairscan {

struct device_failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// An allocation the device had no room for; the device stays usable.
struct device_out_of_memory : device_failure {
  using device_failure::device_failure;
};

// A size of device memory for a message: exact below 10 MiB (where a GPU's
// memory is at stake only in tests), whole MiB rounded down above.
inline std::string memory_text(uint64_t bytes) {
  constexpr uint64_t mebibyte = uint64_t{1} << 20;
  if (bytes < 10 * mebibyte) return std::to_string(bytes) + " bytes";
  return std::to_string(bytes / mebibyte) + " MiB";
}

// Runs `body`, turning a device failure or a lack of host memory into the
// scan's status.
template <class Body>
scan_status guarded(Body body) {
  try {
    body();
  } catch (const device_failure& failure) {
    return scan_status::failure(failure.what());
  } catch (const std::bad_alloc&) {
    return scan_status::memory_ran_out();
  }
  return scan_status::success();
}

// The two streams: a launch on one runs while the host takes the results of
// the launch before it from the other.
constexpr int stream_count = 2;
// A third stream, of copies to the device that run beside the launches
// (the next partner panel's), ordered against them by events.
constexpr int copy_stream = stream_count;
// Events, by number: an event records a point of a stream's work, which
// later work of another stream, or the host, may wait for.
constexpr int event_count = 8;

// The pair kernels, the same counts and so the same keys bit for bit: the
// tiled kernel on CUDA cores (tiled_pairs.h), on every GPU, and the binary
// tensor-core kernel (tensor_pairs.h), on compute capability 8.0 and later.
enum class gpu_kernel { cuda_cores, tensor_cores };

// One launch of the pair kernel: every pair of `tile` (global SNP indices),
// the anchor a at column a - anchor_origin of `anchors`, the partner p at
// column p - partner_origin of `partners` (modulo 2^64). Every anchor of the
// tile has a partner in it. Pairs whose statistic reaches `threshold` go to
// d_candidates, up to `capacity` of them, in any order; *d_found counts them
// all, from its value before the launch.
struct pair_launch {
  gpu_kernel kernel = gpu_kernel::cuda_cores;
  pair_tile tile;
  // The scan's rule, its table on the device; and the grid, which the host
  // works out by the rule before the launch.
  pair_rule rule;
  launch_grid grid;
  cuda_planes anchors;
  cuda_planes partners;
  uint64_t anchor_origin = 0;
  uint64_t partner_origin = 0;
  float threshold = 0.0f;
  // The interaction test's table of n ln n on the device; null for the
  // joint test.
  const double* d_nlogn = nullptr;
  candidate* d_candidates = nullptr;
  uint64_t capacity = 0;
  unsigned long long* d_found = nullptr;
  // --out of the joint test, reduced on the device: every pair's key offered
  // to both SNPs' best keys (best_pair_key, one per SNP of the matrix, by
  // global index) and counted in its histogram bin (histogram_bin, bins + 1
  // counters); both null otherwise.
  unsigned long long* d_best_keys = nullptr;
  unsigned long long* d_histogram = nullptr;
  // The second pass of --out of the interaction test: a pair also goes to
  // d_candidates where its key reaches the key threshold of either SNP's
  // best statistic so far (one per SNP of the matrix, by global index), or
  // where it is in the histogram's sample of every sample_every-th pair
  // (scan/interaction_sample.h); null otherwise.
  const float* d_snp_thresholds = nullptr;
  uint64_t sample_every = 1;
};

// A block of pairs of a quantitative trait's launches: columns
// anchor_begin ... anchor_begin + anchors - 1 by partner_begin ...
// partner_begin + partners - 1, its pair (a, p) at index (a - anchor_begin)
// * partners + p - partner_begin.
struct pair_block {
  uint64_t anchor_begin = 0;
  uint64_t anchors = 0;
  uint64_t partner_begin = 0;
  uint64_t partners = 0;
  HD uint64_t pairs() const { return anchors * partners; }
  HD uint64_t anchor(uint64_t pair) const { return anchor_begin + pair / partners; }
  HD uint64_t partner(uint64_t pair) const { return partner_begin + pair % partners; }
};

// The block of [anchor_begin, anchor_end) x [partner_begin, partner_end).
inline pair_block block_of(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                           uint64_t partner_end) {
  return {anchor_begin, anchor_end - anchor_begin, partner_begin, partner_end - partner_begin};
}

// One launch of a quantitative trait's cell kernel over `block` of
// `planes`: with d_records, every pair's screen record (quant_pair.h) by
// `test` at d_records[index], whether the scan tests the pair or not; else
// the exact cells of the `count` pairs of indices d_pairs[0 ... count),
// pair d_pairs[t] at d_cells[t].
struct quant_launch {
  quant_device_planes planes;
  pair_block block;
  scan_test test = scan_test::joint;
  quant_screen_record* d_records = nullptr;
  const uint32_t* d_pairs = nullptr;
  uint64_t count = 0;
  quant_cells* d_cells = nullptr;
  HD uint64_t threads() const { return d_records != nullptr ? block.pairs() : count; }
};

// Thread `thread` (< launch.threads()) of the cell kernel, on the GPU and
// in the stand-in device alike.
static inline HD void run_quant_cell_thread(const quant_launch& launch, uint64_t thread) {
  const bool screen = launch.d_records != nullptr;
  const uint64_t pair = screen ? thread : launch.d_pairs[thread];
  quant_cells cells;
  quant_pair_cells(launch.planes, launch.block.anchor(pair), launch.block.partner(pair), cells);
  if (screen) {
    launch.d_records[pair] = quant_screen_bound(launch.test, cells);
  } else {
    launch.d_cells[thread] = cells;
  }
}

// One launch of the covariate sums' kernel: the listed cells' sums
// (covariate_pair.h) of every pair of `block`, pair index i's 4 stride
// values at d_products + i * 4 stride.
struct covariate_launch {
  covariate_device_rows rows;
  pair_block block;
  double* d_products = nullptr;
};

// Thread `thread` (< launch.block.pairs()) of the covariate kernel.
static inline HD void run_covariate_thread(const covariate_launch& launch, uint64_t thread) {
  covariate_pair_products(launch.rows, launch.block.anchor(thread), launch.block.partner(thread),
                          launch.d_products + thread * 4 * launch.rows.stride);
}

class pair_device {
 public:
  virtual ~pair_device() = default;
  // Bytes a scan may take on the device: its free memory less a margin for
  // the runtime and for other users.
  virtual uint64_t memory_budget() = 0;
  // Whether the tensor-core kernel runs here: compute capability 8.0 or
  // later, and the program has its code for the device.
  virtual bool has_tensor_kernel() = 0;
  // A buffer of `bytes` (> 0) device bytes; device_out_of_memory where
  // there is no room for it.
  virtual void* allocate(uint64_t bytes) = 0;
  // Frees a buffer of allocate(), or nothing for null. Never fails.
  virtual void release(void* d_buffer) noexcept = 0;
  // Host memory of `bytes` (> 0) that the device copies from directly
  // (page-locked), for the panels' staging; std::bad_alloc where there is
  // none.
  virtual void* allocate_pinned(uint64_t bytes) = 0;
  // Frees a buffer of allocate_pinned(), or nothing for null.
  virtual void release_pinned(void* buffer) noexcept = 0;
  // Copies to the device, returning once the host buffer may be reused.
  // After the launches on every stream have finished (wait_all()).
  virtual void upload(void* d_destination, const void* source, uint64_t bytes) = 0;
  // Queues a copy to the device on the copy stream and returns at once:
  // `source`, pinned (allocate_pinned), must not change until an event
  // recorded on the copy stream after it has been waited for
  // (synchronize_event), and launches that read `d_destination` must wait
  // for such an event (wait_event); the copy itself waits for nothing but
  // the copy stream's work before it, and whatever that stream was made to
  // wait for.
  virtual void upload_async(void* d_destination, const void* source, uint64_t bytes) = 0;
  // Records event `event` (0 ... event_count - 1) at this point of the work
  // queued on `stream` (0, 1 or copy_stream), replacing its last record.
  virtual void record_event(int event, int stream) = 0;
  // The work queued on `stream` from now on waits for the last record of
  // `event` (none: no wait).
  virtual void wait_event(int stream, int event) = 0;
  // Returns once the last record of `event` has been reached.
  virtual void synchronize_event(int event) = 0;
  // Sets *d_found to 0, then queues `launch` on `stream`; returns at once.
  virtual void launch_pairs(const pair_launch& launch, int stream) = 0;
  // Queues `launch` on `stream`; returns at once.
  virtual void launch_quant_cells(const quant_launch& launch, int stream) = 0;
  virtual void launch_covariate_products(const covariate_launch& launch, int stream) = 0;
  // Copies from the device once the work queued on `stream` has finished;
  // returns when the host buffer holds the data. `bytes` > 0.
  virtual void download(void* destination, const void* d_source, uint64_t bytes,
                        int stream) = 0;
  // Waits for everything queued on every stream, the copy stream's too.
  virtual void wait_all() = 0;
};

// A device buffer of `count` T, freed with its owner.
template <class T>
class device_array {
 public:
  device_array() = default;
  device_array(pair_device& device, uint64_t count)
      : device_(&device),
        data_(static_cast<T*>(device.allocate(count > 0 ? count * sizeof(T) : 1))),
        count_(count) {}
  ~device_array() { reset(); }
  device_array(const device_array&) = delete;
  device_array& operator=(const device_array&) = delete;
  device_array(device_array&& other) noexcept { *this = std::move(other); }
  device_array& operator=(device_array&& other) noexcept {
    if (this != &other) {
      reset();
      device_ = other.device_;
      data_ = other.data_;
      count_ = other.count_;
      other.data_ = nullptr;
      other.count_ = 0;
    }
    return *this;
  }
  void reset() noexcept {
    if (device_ != nullptr) device_->release(data_);
    data_ = nullptr;
    count_ = 0;
  }
  T* get() const { return data_; }
  uint64_t count() const { return count_; }

 private:
  pair_device* device_ = nullptr;
  T* data_ = nullptr;
  uint64_t count_ = 0;
};

// A pinned host buffer of `count` T, freed with its owner.
template <class T>
class pinned_array {
 public:
  pinned_array(pair_device& device, uint64_t count)
      : device_(device),
        data_(static_cast<T*>(device.allocate_pinned(count > 0 ? count * sizeof(T) : 1))),
        count_(count) {}
  ~pinned_array() { device_.release_pinned(data_); }
  pinned_array(const pinned_array&) = delete;
  pinned_array& operator=(const pinned_array&) = delete;
  T* get() const { return data_; }
  uint64_t count() const { return count_; }

 private:
  pair_device& device_;
  T* data_;
  uint64_t count_;
};

// The CUDA runtime's device (the one selected for the run); defined in the
// CUDA programs only.
std::unique_ptr<pair_device> make_cuda_pair_device();

}  // namespace pairscan
