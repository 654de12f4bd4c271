#include "engine/cuda/cuda_engine.h"

#include <cuda_runtime.h>

#include <new>
#include <string>
#include <vector>

#include "engine/cuda/cuda_kernels.h"
#include "engine/cuda/pair_device.h"
#include "genotype/byte_matrix.h"
#include "scan/pair_geometry.h"
#include "scan/selection.h"

namespace pairscan {

namespace {

void check(int status, const char* what) {
  if (status == cudaSuccess) return;
  cudaGetLastError();
  throw device_failure(std::string("CUDA error in ") + what + ": " +
                       cudaGetErrorString(static_cast<cudaError_t>(status)));
}

template <class T>
class device_buffer {
 public:
  explicit device_buffer(uint64_t count) {
    check(cudaMalloc(reinterpret_cast<void**>(&data_), count > 0 ? count * sizeof(T) : 1),
          "cudaMalloc");
  }
  ~device_buffer() { cudaFree(data_); }
  device_buffer(const device_buffer&) = delete;
  device_buffer& operator=(const device_buffer&) = delete;
  T* get() const { return data_; }
  void upload(const T* host, uint64_t count) {
    if (count == 0) return;
    check(cudaMemcpy(data_, host, count * sizeof(T), cudaMemcpyHostToDevice), "cudaMemcpy");
  }
  void download(T* host, uint64_t count) const {
    if (count == 0) return;
    check(cudaMemcpy(host, data_, count * sizeof(T), cudaMemcpyDeviceToHost), "cudaMemcpy");
  }

 private:
  T* data_ = nullptr;
};

class cuda_literal_engine final : public pair_engine {
 public:
  bool allocate(const matrix_shape& shape) override { return matrix_.allocate(shape); }
  genotype_sink& sink() override { return matrix_; }
  snp_genotype_counts snp_counts(uint64_t snp) const override { return matrix_.snp_counts(snp); }
  interaction_table pair_table(uint64_t first_snp, uint64_t second_snp) const override {
    return interaction_table_of(matrix_, first_snp, second_snp);
  }
  // The whole matrix and two result arrays must fit in the GPU's free
  // memory; the literal form has no panels.
  scan_status check_scan() override {
    return guarded([&] {
      size_t free_bytes = 0, total_bytes = 0;
      check(cudaMemGetInfo(&free_bytes, &total_bytes), "cudaMemGetInfo");
      const uint64_t needed = matrix_.size() + matrix_.shape().snps * (sizeof(float) + sizeof(uint64_t));
      if (needed > free_bytes) {
        throw device_failure("the literal form needs " + std::to_string(needed >> 20) +
                             " MiB on the GPU for the whole matrix, and it has " +
                             std::to_string(free_bytes >> 20) +
                             " MiB free; run pairscan-cuda, which holds panels of it");
      }
    });
  }
  scan_status scan(report_tail& report) override {
    return guarded([&] { scan_anchors(report); });
  }

 private:
  void scan_anchors(report_tail& report) {
    const matrix_shape& shape = matrix_.shape();
    const uint64_t snps = shape.snps;
    const uint64_t range_begin = report.anchor_begin();
    const uint64_t range_end = std::min(report.anchor_end(), anchor_count(snps));
    if (range_end <= range_begin) return;
    device_buffer<uint8_t> d_genotypes(matrix_.size());
    device_buffer<float> d_pair_chisq(snps);
    device_buffer<uint64_t> d_pair_offset(snps);
    d_genotypes.upload(matrix_.data(), matrix_.size());
    std::vector<float> pair_chisq(snps);
    std::vector<uint64_t> pair_offset(snps);
    std::vector<candidate> candidates;
    best_pairs bests(report.wants_bests() ? snps : 0);
    statistic_histogram histogram(report.wants_bests());
    for (uint64_t anchor = range_begin; anchor < range_end; ++anchor) {
      const uint64_t span = snps - anchor;
      check(launch_literal_pair_kernel(d_genotypes.get(), snps, shape.cases, shape.controls,
                                       span, anchor, d_pair_chisq.get(), d_pair_offset.get()),
            "the launch of the literal pair kernel");
      check(wait_for_kernels(), "the literal pair kernel");
      d_pair_chisq.download(pair_chisq.data(), snps);
      d_pair_offset.download(pair_offset.data(), snps);
      candidates.clear();
      append_slot_candidates(anchor, span, pair_chisq.data(), pair_offset.data(), candidates);
      if (!bests.empty()) offer_every_pair(candidates, bests, histogram);
      report.submit(anchor, anchor + 1, candidates);
    }
    if (!bests.empty()) report.merge_bests(bests, histogram);
  }

  byte_matrix matrix_;
};

}  // namespace

std::unique_ptr<pair_engine> make_cuda_engine() { return make_cuda_engine(panel_engine_options()); }

std::unique_ptr<pair_engine> make_cuda_engine(const panel_engine_options& options) {
  return make_panel_engine(make_cuda_pair_device(), options);
}

std::unique_ptr<pair_engine> make_cuda_literal_engine() {
  return std::make_unique<cuda_literal_engine>();
}

}  // namespace pairscan
