#include "engine/cuda/cuda_engine.h"

#include <cuda_runtime.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cuda/cuda_kernels.h"
#include "engine/cuda/cuda_plan.h"
#include "genotype/byte_matrix.h"
#include "genotype/genotype_planes.h"
#include "scan/pair_geometry.h"
#include "scan/selection.h"

namespace pairscan {

namespace {

// Pairs per launch of the kernel: about 2^26 threads keep every
// multiprocessor of a large GPU busy for many waves while one launch stays
// short. Anchors per launch: the grid's y extent can be at most 65535.
constexpr uint64_t pairs_per_launch = uint64_t{1} << 26;
constexpr uint64_t max_anchors_per_launch = 65535;
// Room for candidates before the first launch: 16 bytes each, 16 MiB in all;
// a batch that finds more grows the buffer to what it found and runs again.
constexpr uint64_t initial_candidate_capacity = uint64_t{1} << 20;
// With --out every pair of a launch comes back (for the best pair of each
// SNP and the histogram of the statistic): smaller launches keep that at
// 64 MiB of candidates.
constexpr uint64_t pairs_per_launch_copying_all = uint64_t{1} << 22;

// A failed runtime call ends the scan: no report is built from slots the
// kernel may not have written. Caught in scan() and handed to the driver.
struct cuda_failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void check(int status, const char* what) {
  if (status == cudaSuccess) return;
  throw cuda_failure(std::string("CUDA error in ") + what + ": " +
                     cudaGetErrorString(static_cast<cudaError_t>(status)));
}

template <class T>
class device_buffer {
 public:
  explicit device_buffer(uint64_t count) : count_(count) {
    check(cudaMalloc(reinterpret_cast<void**>(&data_), count > 0 ? count * sizeof(T) : 1),
          "cudaMalloc");
  }
  // A failure to free is not worth a word at the end of a scan whose
  // results are already checked.
  ~device_buffer() { cudaFree(data_); }
  device_buffer(const device_buffer&) = delete;
  device_buffer& operator=(const device_buffer&) = delete;
  T* get() const { return data_; }
  uint64_t count() const { return count_; }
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
  uint64_t count_;
};

// Runs `body`, turning a runtime failure or a lack of host memory into the
// scan's status.
template <class Body>
scan_status guarded(Body body) {
  try {
    body();
  } catch (const cuda_failure& failure) {
    return scan_status::failure(failure.what());
  } catch (const std::bad_alloc&) {
    return scan_status::memory_ran_out();
  }
  return scan_status::success();
}

class cuda_literal_engine final : public pair_engine {
 public:
  bool allocate(const matrix_shape& shape) override { return matrix_.allocate(shape); }
  genotype_sink& sink() override { return matrix_; }
  snp_genotype_counts snp_counts(uint64_t snp) const override { return matrix_.snp_counts(snp); }
  interaction_table pair_table(uint64_t first_snp, uint64_t second_snp) const override {
    return interaction_table_of(matrix_, first_snp, second_snp);
  }
  scan_status scan(report_tail& report) override {
    return guarded([&] { scan_anchors(report); });
  }

 private:
  void scan_anchors(report_tail& report) {
    const matrix_shape& shape = matrix_.shape();
    const uint64_t snps = shape.snps;
    device_buffer<uint8_t> d_genotypes(matrix_.size());
    device_buffer<float> d_pair_chisq(snps);
    device_buffer<uint64_t> d_pair_offset(snps);
    d_genotypes.upload(matrix_.data(), matrix_.size());
    std::vector<float> pair_chisq(snps);
    std::vector<uint64_t> pair_offset(snps);
    std::vector<candidate> candidates;
    best_pairs bests(report.wants_bests() ? snps : 0);
    statistic_histogram histogram(report.wants_bests());
    for (uint64_t anchor = 0; anchor < anchor_count(snps); ++anchor) {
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

class cuda_engine final : public pair_engine {
 public:
  bool allocate(const matrix_shape& shape) override {
    planes_ = genotype_planes::try_make(shape);
    return planes_ != nullptr;
  }
  genotype_sink& sink() override { return *planes_; }
  snp_genotype_counts snp_counts(uint64_t snp) const override { return planes_->snp_counts(snp); }
  interaction_table pair_table(uint64_t first_snp, uint64_t second_snp) const override {
    interaction_table table;
    planes_->joint_counts(first_snp, second_snp, table.counts);
    return table;
  }
  scan_status scan(report_tail& report) override {
    return guarded([&] { scan_batches(report); });
  }

 private:
  void scan_batches(report_tail& report) {
    const uint64_t snps = planes_->shape().snps;
    if (anchor_count(snps) == 0) return;
    // The per-SNP bests and the histogram need every statistic: the kernel
    // then hands back every pair, and the host offers them all.
    const bool track_bests = report.wants_bests();
    best_pairs bests(track_bests ? snps : 0);
    statistic_histogram histogram(track_bests);
    cuda_planes_host host = pack_for_device(*planes_);
    device_buffer<uint64_t> d_words(host.words.size());
    device_buffer<int32_t> d_counts(host.counts.size());
    d_words.upload(host.words.data(), host.words.size());
    d_counts.upload(host.counts.data(), host.counts.size());
    cuda_planes device_view = host.view;
    device_view.words = d_words.get();
    device_view.counts = d_counts.get();
    host = cuda_planes_host();  // the host copy is no longer needed

    auto d_candidates = std::make_unique<device_buffer<candidate>>(initial_candidate_capacity);
    device_buffer<unsigned long long> d_candidate_count(1);
    std::vector<candidate> candidates;
    for (const anchor_batch& batch :
         plan_anchor_batches(snps, track_bests ? pairs_per_launch_copying_all : pairs_per_launch,
                             max_anchors_per_launch)) {
      // Read for each batch: with --top it rises as the scan goes.
      const float threshold = track_bests ? 0.0f : report.threshold();
      unsigned long long found = 0;
      for (;;) {
        check(cudaMemset(d_candidate_count.get(), 0, sizeof(unsigned long long)), "cudaMemset");
        check(launch_cuda_pair_kernel(device_view, snps, batch, threshold, d_candidates->get(),
                                      d_candidates->count(), d_candidate_count.get()),
              "the launch of the pair kernel");
        check(wait_for_kernels(), "the pair kernel");
        d_candidate_count.download(&found, 1);
        if (found <= d_candidates->count()) break;
        // More candidates than room: make room for all of them and run the
        // batch again.
        d_candidates.reset();
        d_candidates = std::make_unique<device_buffer<candidate>>(found);
      }
      candidates.resize(found);
      d_candidates->download(candidates.data(), found);
      if (track_bests) offer_every_pair(candidates, bests, histogram);
      report.submit(batch.first, batch.first + batch.count, candidates);
    }
    if (track_bests) report.merge_bests(bests, histogram);
  }

  std::unique_ptr<genotype_planes> planes_;
};

}  // namespace

std::unique_ptr<pair_engine> make_cuda_engine() { return std::make_unique<cuda_engine>(); }

std::unique_ptr<pair_engine> make_cuda_literal_engine() {
  return std::make_unique<cuda_literal_engine>();
}

}  // namespace pairscan
