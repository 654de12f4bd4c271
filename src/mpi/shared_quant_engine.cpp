// Rank 0's engine for a quantitative trait: the CPU quant engine over every
// SNP, for the single-SNP tests and the exact sums of each reported pair,
// which scans only its own piece of the tiled triangle; every other rank
// loads the SNPs of its piece with the trait and covariates the load
// command brings, and scans that piece with its own quant engine. Rank 0
// merges the candidates of every piece, row of tiles by row, into the
// report, and the ranks' sampled pairs and SNPs' best pairs into the tables
// of --out.
#include <omp.h>

#include <new>

#include "mpi/mpi_job.h"
#include "mpi/rank_zero_scan.h"
#include "scan/partition.h"

namespace pairscan {

namespace {

class shared_quant_engine final : public quant_engine {
 public:
  shared_quant_engine(const mpi_world& world, const input_description& input)
      : quant_engine(false, best_quant_dot(), 0), world_(world), input_(input) {}

  // Rank 0 holds every SNP of the matrix of `shape`.
  bool allocate(const matrix_shape& shape, const snp_subset* held) override;
  scan_status check_scan(scan_test test, const pair_rule& rule) override;
  // The job's tiles, each rank's piece of them.
  std::vector<pair_tile> plan_tiles(const pair_rule& /*rule*/,
                                    anchor_range /*anchors*/) const override {
    return partition_.tiles;
  }
  // The request must be of plan_tiles().
  scan_status scan(const scan_request& request, tile_sink& sink) override;

 private:
  mpi_world world_;
  input_description input_;
  tile_partition partition_;
};

bool shared_quant_engine::allocate(const matrix_shape& shape, const snp_subset* /*held*/) {
  try {
    const pair_rule rule =
        input_.partners ? input_.partners->rule() : file_order_rule(shape.snps);
    partition_ = partition_tiles(rule, static_cast<uint64_t>(world_.size));
    // Every other rank loads its share meanwhile, from the fileset itself.
    const std::vector<uint8_t> bytes = load_command_of(input_, shape, true).encode();
    for (int rank = 1; rank < world_.size; ++rank) send_bytes(bytes, rank, tag_command);
    // Only the ranks needed the trait and covariates of the description;
    // the driver sets rank 0's own.
    input_.trait = std::vector<double>();
    input_.covariates = std::vector<std::vector<double>>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return quant_engine::allocate(shape, nullptr);
}

scan_status shared_quant_engine::check_scan(scan_test test, const pair_rule& rule) {
  // Each rank says whether it loaded its share and summed its trait.
  const std::string failure = wait_for_loads(world_);
  if (!failure.empty()) return scan_status::failure(failure);
  return quant_engine::check_scan(test, rule);
}

scan_status shared_quant_engine::scan(const scan_request& request, tile_sink& sink) {
  scan_command command;
  command.threshold = request.current_threshold();
  command.threads = omp_get_max_threads();
  command.track_bests = request.track_bests;
  command.test = request.test;
  // Rank 0 holds every SNP: the candidates need no tables.
  command.with_tables = false;
  const scan_status status = scan_every_piece(
      world_, partition_, request, command, sink,
      [this](const scan_request& own, tile_sink& own_sink) {
        return quant_engine::scan(own, own_sink);
      },
      nullptr);
  if (status.ok && request.track_bests) {
    gather_bests(world_, partition_.snps, request.test, true, sink);
  }
  return status;
}

}  // namespace

std::unique_ptr<quant_engine> make_shared_quant_engine(const mpi_world& world,
                                                       const input_description& input) {
  return std::make_unique<shared_quant_engine>(world, input);
}

}  // namespace pairscan
