#include "engine/cuda/cuda_engine.h"

#include <cuda_runtime.h>

#include <new>
#include <string>
#include <vector>

#include "engine/cuda/cuda_check.h"
#include "engine/cuda/cuda_kernels.h"
#include "engine/cuda/pair_device.h"
#include "engine/byte_matrix_engine.h"

namespace pairscan {

namespace {

// The literal form on the device: the whole byte matrix and the two result
// arrays, one launch per anchor, both arrays copied back whole.
class cuda_literal_engine final : public byte_matrix_engine {
 public:
  // The whole matrix and two result arrays must fit in the GPU's free
  // memory; the literal form has no panels.
  scan_status check_scan(scan_test /*test*/, const pair_rule& /*rule*/) override {
    return guarded([&] {
      size_t free_bytes = 0, total_bytes = 0;
      check(cudaMemGetInfo(&free_bytes, &total_bytes), "cudaMemGetInfo");
      const uint64_t needed = matrix_.size() + matrix_.shape().snps * (sizeof(float) + sizeof(uint64_t));
      if (needed > free_bytes) {
        throw device_failure("the literal form needs " + memory_text(needed) +
                             " on the GPU for the whole matrix, and it has " +
                             memory_text(free_bytes) +
                             " free; run pairscan-cuda, which holds panels of it");
      }
    });
  }
  scan_status scan(const scan_request& request, tile_sink& sink) override {
    if (request.test != scan_test::joint) {
      return scan_status::failure("the literal GPU form computes the joint test only");
    }
    scan_status status;
    const scan_status ran = guarded([&] {
      const matrix_shape& shape = matrix_.shape();
      const uint64_t snps = shape.snps;
      std::unique_ptr<pair_device> device = make_cuda_pair_device();
      device_array<uint8_t> d_genotypes(*device, matrix_.size());
      device_array<float> d_pair_chisq(*device, snps);
      device_array<uint64_t> d_pair_offset(*device, snps);
      if (matrix_.size() > 0) device->upload(d_genotypes.get(), matrix_.data(), matrix_.size());
      status = scan_by_anchor(request, sink, [&](uint64_t anchor, uint64_t first_offset,
                                                 uint64_t span, float* pair_chisq,
                                                 uint64_t* pair_offset) {
        check(static_cast<cudaError_t>(launch_literal_pair_kernel(
                  d_genotypes.get(), snps, shape.cases, shape.controls, span, anchor,
                  first_offset, d_pair_chisq.get(), d_pair_offset.get())),
              "the launch of the literal pair kernel");
        check(static_cast<cudaError_t>(wait_for_kernels()), "the literal pair kernel");
        check(cudaMemcpy(pair_chisq, d_pair_chisq.get(), snps * sizeof(float),
                         cudaMemcpyDeviceToHost),
              "cudaMemcpy");
        check(cudaMemcpy(pair_offset, d_pair_offset.get(), snps * sizeof(uint64_t),
                         cudaMemcpyDeviceToHost),
              "cudaMemcpy");
      });
    });
    return ran.ok ? status : ran;
  }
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
