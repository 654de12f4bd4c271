// A rank for the MPI tests whose share of the scan fails after its first
// tile, as a GPU that faults part-way does. Run beside pairscan-mpi in one
// job (mpirun -np 1 pairscan-mpi ... : -np 1 failing_rank ...).
#include <algorithm>
#include <memory>
#include <string>

#include "device/device.h"
#include "engine/fast/fast_engine.h"
#include "mpi/mpi_job.h"

namespace {

constexpr const char* failure = "a simulated device failure after the first tile";

class failing_share final : public pairscan::pair_engine {
 public:
  bool allocate(const pairscan::matrix_shape& shape, const pairscan::snp_subset* held) override {
    return inner_->allocate(shape, held);
  }
  pairscan::genotype_sink& sink() override { return inner_->sink(); }
  pairscan::snp_genotype_counts snp_counts(uint64_t snp) const override {
    return inner_->snp_counts(snp);
  }
  pairscan::interaction_table pair_table(uint64_t first, uint64_t second) const override {
    return inner_->pair_table(first, second);
  }
  pairscan::scan_status scan(const pairscan::scan_request& request,
                             pairscan::tile_sink& sink) override {
    pairscan::scan_request first = request;
    first.tile_end = std::min(request.tile_end, request.tile_begin + 1);
    const pairscan::scan_status status = inner_->scan(first, sink);
    return status.ok ? pairscan::scan_status::failure(failure) : status;
  }

 private:
  std::unique_ptr<pairscan::pair_engine> inner_ = pairscan::make_fast_engine();
};

std::unique_ptr<pairscan::pair_engine> make_failing_share() {
  return std::make_unique<failing_share>();
}

}  // namespace

int main(int argc, char** argv) {
  const pairscan::mpi_program program{
      {"pairscan-mpi", [](const pairscan::input_description&) { return make_failing_share(); },
       pairscan::select_host_device, false, nullptr},
      nullptr};
  return pairscan::run_mpi_program(argc, argv, program);
}
