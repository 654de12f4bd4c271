// A rank for the MPI tests whose share of the scan fails after its first
// tile, as a GPU that faults part-way does. Run beside pairscan-mpi in one
// job (mpirun -np 1 pairscan-mpi ... : -np 1 failing_rank ...).
#include <memory>
#include <string>

#include "device/device.h"
#include "engine/fast/fast_engine.h"
#include "mpi/mpi_job.h"

namespace {

constexpr const char* failure = "a simulated device failure after the first tile";

class failing_share final : public pairscan::pair_engine {
 public:
  bool allocate(const pairscan::matrix_shape& shape) override { return inner_->allocate(shape); }
  bool allocate_subset(const pairscan::matrix_shape& shape,
                       const pairscan::snp_subset& held) override {
    return inner_->allocate_subset(shape, held);
  }
  pairscan::genotype_sink& sink() override { return inner_->sink(); }
  pairscan::snp_genotype_counts snp_counts(uint64_t snp) const override {
    return inner_->snp_counts(snp);
  }
  pairscan::interaction_table pair_table(uint64_t first, uint64_t second) const override {
    return inner_->pair_table(first, second);
  }
  pairscan::scan_status scan(pairscan::report_tail& report) override {
    return inner_->scan(report);
  }
  pairscan::scan_status scan_tiles(const std::vector<pairscan::pair_tile>& tiles,
                                   float threshold, pairscan::tile_sink& sink) override {
    const std::vector<pairscan::pair_tile> first(tiles.begin(),
                                                 tiles.begin() + (tiles.empty() ? 0 : 1));
    const pairscan::scan_status status = inner_->scan_tiles(first, threshold, sink);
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
      {"pairscan-mpi", make_failing_share, pairscan::select_host_device, false, nullptr},
      nullptr};
  return pairscan::run_mpi_program(argc, argv, program);
}
