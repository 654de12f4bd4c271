// The GPU engine's launches on simulated data: the time of each launch (run
// one at a time here, each waited for) and the device memory the scan
// holds at most, with its budget. For whoever has a GPU:
//
//   pairscan-gpu-launch-bench INDIVIDUALS SNPS [DEVICE]
//
// prints one tab-separated line: individuals, SNPs, launches, mean and
// longest launch in ms, peak device memory and budget in MiB.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "device/device.h"
#include "engine/cuda/cuda_engine.h"
#include "engine/cuda/pair_device.h"
#include "support/test_support.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The CUDA device, with every launch waited for and timed, and the bytes
// allocated counted.
class timed_device final : public pairscan::pair_device {
 public:
  explicit timed_device(std::unique_ptr<pairscan::pair_device> inner) : inner_(std::move(inner)) {}
  uint64_t memory_budget() override { return budget_ = inner_->memory_budget(); }
  bool has_tensor_kernel() override { return inner_->has_tensor_kernel(); }
  void* allocate(uint64_t bytes) override {
    void* buffer = inner_->allocate(bytes);
    sizes_[buffer] = bytes;
    in_use_ += bytes;
    peak_ = std::max(peak_, in_use_);
    return buffer;
  }
  void release(void* d_buffer) noexcept override {
    const auto found = sizes_.find(d_buffer);
    if (found != sizes_.end()) {
      in_use_ -= found->second;
      sizes_.erase(found);
    }
    inner_->release(d_buffer);
  }
  void* allocate_pinned(uint64_t bytes) override { return inner_->allocate_pinned(bytes); }
  void release_pinned(void* buffer) noexcept override { inner_->release_pinned(buffer); }
  void upload(void* d_destination, const void* source, uint64_t bytes) override {
    inner_->upload(d_destination, source, bytes);
  }
  void upload_async(void* d_destination, const void* source, uint64_t bytes) override {
    inner_->upload_async(d_destination, source, bytes);
  }
  void record_event(int event, int stream) override { inner_->record_event(event, stream); }
  void wait_event(int stream, int event) override { inner_->wait_event(stream, event); }
  void synchronize_event(int event) override { inner_->synchronize_event(event); }
  void launch_quant_cells(const pairscan::quant_launch& launch, int stream) override {
    inner_->launch_quant_cells(launch, stream);
  }
  void launch_covariate_products(const pairscan::covariate_launch& launch, int stream) override {
    inner_->launch_covariate_products(launch, stream);
  }
  void launch_pairs(const pairscan::pair_launch& launch, int stream) override {
    inner_->wait_all();
    const auto start = clock_type::now();
    inner_->launch_pairs(launch, stream);
    inner_->wait_all();
    const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
    ++launches_;
    total_ms_ += ms;
    longest_ms_ = std::max(longest_ms_, ms);
  }
  void download(void* destination, const void* d_source, uint64_t bytes, int stream) override {
    inner_->download(destination, d_source, bytes, stream);
  }
  void wait_all() override { inner_->wait_all(); }

  uint64_t launches_ = 0;
  double total_ms_ = 0.0;
  double longest_ms_ = 0.0;
  uint64_t peak_ = 0;
  uint64_t budget_ = 0;

 private:
  std::unique_ptr<pairscan::pair_device> inner_;
  std::map<void*, uint64_t> sizes_;
  uint64_t in_use_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INDIVIDUALS SNPS [DEVICE]\n", argv[0]);
    return 2;
  }
  const uint64_t individuals = std::strtoull(argv[1], nullptr, 10);
  const uint64_t snps = std::strtoull(argv[2], nullptr, 10);
  std::string reason;
  if (!pairscan::select_cuda_device(argc > 3 ? std::atoi(argv[3]) : 0, reason)) {
    std::fprintf(stderr, "%s: the GPU cannot be selected: %s\n", argv[0], reason.c_str());
    return 1;
  }
  const auto m = pairscan_test::simulate(individuals / 2, individuals - individuals / 2, snps,
                                         0.01, 1, {{10, snps / 2}});
  auto device = std::make_unique<timed_device>(pairscan::make_cuda_pair_device());
  timed_device& timed = *device;
  auto engine = pairscan::make_panel_engine(std::move(device), pairscan::panel_engine_options());
  pairscan_test::fill(*engine, m);
  const pairscan::scan_status ready =
      engine->check_scan(pairscan::scan_test::joint, pairscan::file_order_rule(snps));
  if (!ready.ok) {
    std::fprintf(stderr, "%s: %s\n", argv[0], ready.message.c_str());
    return 1;
  }
  try {
    pairscan_test::scan_report(*engine, m, 1e-6);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
    return 1;
  }
  const double mebibyte = 1024.0 * 1024.0;
  std::printf("%llu\t%llu\t%llu\t%.2f\t%.2f\t%.1f\t%.1f\n",
              static_cast<unsigned long long>(individuals), static_cast<unsigned long long>(snps),
              static_cast<unsigned long long>(timed.launches_),
              timed.launches_ > 0 ? timed.total_ms_ / static_cast<double>(timed.launches_) : 0.0,
              timed.longest_ms_, static_cast<double>(timed.peak_) / mebibyte,
              static_cast<double>(timed.budget_) / mebibyte);
  return 0;
}
