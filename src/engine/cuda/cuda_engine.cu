#include "engine/cuda/cuda_engine.h"

#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/cuda/batching.h"
#include "engine/cuda/cuda_kernels.h"
#include "engine/fast/genotype_planes.h"
#include "engine/reference/byte_matrix.h"
#include "engine/reference/reference_engine.h"
#include "scan/progress.h"
#include "scan/selection.h"

namespace pairscan {

namespace {

// Pairs per launch of the fast kernel, and anchors (the grid's y extent).
constexpr uint64_t pairs_per_launch = uint64_t{1} << 26;
constexpr uint64_t max_anchors_per_launch = 65535;
constexpr uint64_t initial_record_capacity = uint64_t{1} << 20;

// A failed runtime call ends the run: no report is built from slots the
// kernel may not have written.
void check(int status, const char* call) {
  if (status == cudaSuccess) return;
  std::fflush(stdout);
  std::fprintf(stderr, "pairscan-cuda: CUDA error in %s: %s\n", call,
               cudaGetErrorString(static_cast<cudaError_t>(status)));
  std::exit(1);
}

template <class T>
class device_buffer {
 public:
  explicit device_buffer(uint64_t count) : count_(count) {
    check(cudaMalloc(reinterpret_cast<void**>(&data_), count > 0 ? count * sizeof(T) : 1),
          "cudaMalloc");
  }
  ~device_buffer() { check(cudaFree(data_), "cudaFree"); }
  device_buffer(const device_buffer&) = delete;
  device_buffer& operator=(const device_buffer&) = delete;
  T* get() const { return data_; }
  uint64_t count() const { return count_; }
  void upload(const T* host, uint64_t count) {
    check(cudaMemcpy(data_, host, count * sizeof(T), cudaMemcpyHostToDevice), "cudaMemcpy");
  }
  void download(T* host, uint64_t count) const {
    check(cudaMemcpy(host, data_, count * sizeof(T), cudaMemcpyDeviceToHost), "cudaMemcpy");
  }

 private:
  T* data_ = nullptr;
  uint64_t count_;
};

class cuda_literal_engine final : public pair_engine {
 public:
  bool allocate(const matrix_shape& shape) override { return matrix_.allocate(shape); }
  genotype_sink& sink() override { return matrix_; }
  snp_genotype_counts snp_counts(uint64_t snp) const override { return matrix_.snp_counts(snp); }

  void scan(const scan_request& request, std::FILE* out) override {
    const matrix_shape& shape = matrix_.shape();
    const uint64_t snps = shape.snps;
    device_buffer<uint8_t> d_genotypes(matrix_.size());
    device_buffer<float> d_pair_chisq(snps);
    device_buffer<uint64_t> d_pair_offset(snps);
    d_genotypes.upload(matrix_.data(), matrix_.size());
    std::vector<float> pair_chisq(snps);
    std::vector<uint64_t> pair_offset(snps);
    std::string lines;
    progress_meter progress(stderr, request.show_progress, tested_pair_count(snps));
    for (uint64_t anchor = 0; anchor < anchor_count(snps); ++anchor) {
      const uint64_t span = snps - anchor;
      check(launch_literal_pair_kernel(d_genotypes.get(), snps, shape.cases, shape.controls,
                                       span, anchor, d_pair_chisq.get(), d_pair_offset.get()),
            "the launch of the literal pair kernel");
      // These synchronous copies wait for the kernel.
      d_pair_chisq.download(pair_chisq.data(), snps);
      d_pair_offset.download(pair_offset.data(), snps);
      lines.clear();
      literal_select_hits(anchor, span, pair_chisq.data(), pair_offset.data(),
                          request.pair_cutoff, request.uni_pvalues, lines);
      std::fputs(lines.c_str(), out);
      progress.add(span - min_partner_offset);
    }
    progress.finish();
  }

 private:
  byte_matrix matrix_;
};

class cuda_packed_engine final : public pair_engine {
 public:
  bool allocate(const matrix_shape& shape) override {
    planes_ = genotype_planes::try_make(shape);
    return planes_ != nullptr;
  }
  genotype_sink& sink() override { return *planes_; }
  snp_genotype_counts snp_counts(uint64_t snp) const override { return planes_->snp_counts(snp); }

  void scan(const scan_request& request, std::FILE* out) override {
    const uint64_t snps = planes_->shape().snps;
    if (anchor_count(snps) == 0) return;
    const float threshold = candidate_threshold(request.pair_cutoff);
    packed_planes_host host = pack_for_device(*planes_);
    device_buffer<uint64_t> d_words(host.words.size());
    device_buffer<int32_t> d_counts(host.counts.size());
    d_words.upload(host.words.data(), host.words.size());
    d_counts.upload(host.counts.data(), host.counts.size());
    packed_planes device_view = host.view;
    device_view.words = d_words.get();
    device_view.counts = d_counts.get();
    host = packed_planes_host();  // the host copy is no longer needed

    auto d_records = std::make_unique<device_buffer<candidate_record>>(initial_record_capacity);
    device_buffer<unsigned long long> d_record_count(1);
    std::vector<candidate_record> records;
    std::string lines;
    progress_meter progress(stderr, request.show_progress, tested_pair_count(snps));
    for (const anchor_batch& batch :
         plan_anchor_batches(snps, pairs_per_launch, max_anchors_per_launch)) {
      unsigned long long found = 0;
      for (;;) {
        check(cudaMemset(d_record_count.get(), 0, sizeof(unsigned long long)), "cudaMemset");
        check(launch_packed_pair_kernel(device_view, snps, batch, threshold, d_records->get(),
                                        d_records->count(), d_record_count.get()),
              "the launch of the packed pair kernel");
        d_record_count.download(&found, 1);
        if (found <= d_records->count()) break;
        // More candidates than room: make room for all of them and run the
        // batch again.
        d_records.reset();
        d_records = std::make_unique<device_buffer<candidate_record>>(found);
      }
      records.resize(found);
      d_records->download(records.data(), found);
      lines.clear();
      append_batch_hits(records, request.pair_cutoff, request.uni_pvalues, lines);
      std::fputs(lines.c_str(), out);
      uint64_t pairs = 0;
      for (uint64_t anchor = batch.first; anchor < batch.first + batch.count; ++anchor) {
        pairs += snps - anchor - min_partner_offset;
      }
      progress.add(pairs);
    }
    progress.finish();
  }

 private:
  std::unique_ptr<genotype_planes> planes_;
};

}  // namespace

std::unique_ptr<pair_engine> make_cuda_engine() { return std::make_unique<cuda_packed_engine>(); }

std::unique_ptr<pair_engine> make_cuda_literal_engine() {
  return std::make_unique<cuda_literal_engine>();
}

}  // namespace pairscan
