// Rank 0's engine: it has every rank load the SNPs of its piece of the
// tiled triangle, keeps the per-SNP counts of the whole matrix for the
// single-SNP tests, scans its own piece on a thread of its own and merges
// the candidates of every piece, row of tiles by row, into the report.
#include <omp.h>

#include <mutex>
#include <new>
#include <unordered_map>

#include "mpi/mpi_job.h"
#include "mpi/rank_zero_scan.h"
#include "scan/partition.h"

namespace pairscan {

namespace {

class shared_scan_engine;

// The loader's sink on rank 0: the whole matrix passes through it. It
// counts each SNP's genotypes, keeps rank 0's SNPs, and sends the others'
// SNPs of a text matrix on to them.
class rank_zero_sink final : public genotype_sink {
 public:
  rank_zero_sink(const matrix_shape& shape, genotype_sink& local, bool forward,
                 const tile_partition& partition, int ranks);

  void store_individual(uint64_t individual, const uint8_t* codes) override;
  void store_snp(uint64_t snp, const uint8_t* codes) override;
  void store_snp_planes(uint64_t snp, const uint64_t* const planes[group_count][plane_count],
                        const uint64_t counts[group_count][plane_count]) override;
  bool plane_slots(uint64_t snp, uint64_t* out[group_count][plane_count],
                   uint64_t& stride) override {
    return local_.plane_slots(snp, out, stride);
  }
  void planes_written(uint64_t snp, const uint64_t counts[group_count][plane_count]) override;
  void finish_load() override;

  snp_genotype_counts counts(uint64_t snp) const;

 protected:
  const matrix_shape& sink_shape() const override { return shape_; }

 private:
  void count_code(uint64_t individual, uint64_t snp, uint8_t code);
  void record(uint64_t snp, const uint64_t counts[group_count][plane_count]);
  // Sends the rows buffered for rank `rank` (an empty batch ends them).
  void flush(int rank);

  matrix_shape shape_;
  genotype_sink& local_;
  bool forward_;
  // Per group and plane (genotype 0, genotype 1, missing), per SNP.
  std::vector<uint32_t> counts_[group_count][plane_count];
  // Text input: each other rank's SNPs, and its rows waiting to be sent.
  struct outgoing {
    snp_subset held;
    uint64_t held_snps = 0;
    rows_batch rows;
  };
  std::vector<outgoing> ranks_;
};

rank_zero_sink::rank_zero_sink(const matrix_shape& shape, genotype_sink& local, bool forward,
                               const tile_partition& partition, int ranks)
    : shape_(shape), local_(local), forward_(forward) {
  for (auto& group : counts_) {
    for (auto& plane : group) plane.assign(shape.snps, 0);
  }
  if (forward_) {
    ranks_.resize(static_cast<size_t>(ranks));
    for (int rank = 1; rank < ranks; ++rank) {
      ranks_[rank].held = partition.piece_snps(rank);
      ranks_[rank].held_snps = ranks_[rank].held.held();
    }
  }
}

void rank_zero_sink::count_code(uint64_t individual, uint64_t snp, uint8_t code) {
  const int group = individual < shape_.cases ? group_cases : group_controls;
  if (code == 0) ++counts_[group][plane_genotype0][snp];
  else if (code == 1) ++counts_[group][plane_genotype1][snp];
  else if (code != 2) ++counts_[group][plane_missing][snp];
}

void rank_zero_sink::store_individual(uint64_t individual, const uint8_t* codes) {
  for (uint64_t snp = 0; snp < shape_.snps; ++snp) count_code(individual, snp, codes[snp]);
  local_.store_individual(individual, codes);
  for (size_t rank = 1; rank < ranks_.size(); ++rank) {
    rows_batch& rows = ranks_[rank].rows;
    if (rows.count == 0) rows.first = individual;
    for (const snp_range& range : ranks_[rank].held.ranges()) {
      rows.codes.insert(rows.codes.end(), codes + range.begin, codes + range.end);
    }
    ++rows.count;
    if (rows.codes.size() + ranks_[rank].held_snps > message_bytes) flush(static_cast<int>(rank));
  }
}

void rank_zero_sink::flush(int rank) {
  rows_batch& rows = ranks_[static_cast<size_t>(rank)].rows;
  send_bytes(rows.encode(), rank, tag_rows);
  rows = rows_batch();
}

void rank_zero_sink::store_snp(uint64_t snp, const uint8_t* codes) {
  for (uint64_t individual = 0; individual < shape_.individuals; ++individual) {
    count_code(individual, snp, codes[individual]);
  }
  local_.store_snp(snp, codes);
}

void rank_zero_sink::record(uint64_t snp, const uint64_t counts[group_count][plane_count]) {
  for (int group = 0; group < group_count; ++group) {
    for (int plane = 0; plane < plane_count; ++plane) {
      counts_[group][plane][snp] = static_cast<uint32_t>(counts[group][plane]);
    }
  }
}

void rank_zero_sink::store_snp_planes(uint64_t snp,
                                      const uint64_t* const planes[group_count][plane_count],
                                      const uint64_t counts[group_count][plane_count]) {
  record(snp, counts);
  local_.store_snp_planes(snp, planes, counts);
}

void rank_zero_sink::planes_written(uint64_t snp, const uint64_t counts[group_count][plane_count]) {
  record(snp, counts);
  local_.planes_written(snp, counts);
}

void rank_zero_sink::finish_load() {
  local_.finish_load();
  for (size_t rank = 1; rank < ranks_.size(); ++rank) {
    if (ranks_[rank].rows.count > 0) flush(static_cast<int>(rank));
    flush(static_cast<int>(rank));  // the empty batch: no more rows
  }
}

snp_genotype_counts rank_zero_sink::counts(uint64_t snp) const {
  uint32_t counts[group_count][plane_count];
  for (int group = 0; group < group_count; ++group) {
    for (int plane = 0; plane < plane_count; ++plane) counts[group][plane] = counts_[group][plane][snp];
  }
  return counts_of_planes(shape_, counts);
}

// Rank 0's engine: the other ranks' candidates and its own go to the
// driver's sink, the tile merger.
class shared_scan_engine final : public pair_engine {
 public:
  shared_scan_engine(const mpi_world& world, const input_description& input,
                     std::unique_ptr<pair_engine> local)
      : world_(world), input_(input), local_(std::move(local)) {}

  // Rank 0 holds its own piece's SNPs of the whole matrix of `shape`.
  bool allocate(const matrix_shape& shape, const snp_subset* held) override;
  genotype_sink& sink() override { return *sink_; }
  snp_genotype_counts snp_counts(uint64_t snp) const override { return sink_->counts(snp); }
  // For the results table's interaction test of a hit: rank 0 holds its own
  // SNPs, and the other ranks send the table of each candidate with it.
  interaction_table pair_table(uint64_t first_snp, uint64_t second_snp) const override {
    if (own_.holds(first_snp, first_snp + 1) && own_.holds(second_snp, second_snp + 1)) {
      return local_->pair_table(first_snp, second_snp);
    }
    // For the joint test each hit's table is asked for once, as its line is
    // written: it is needed no longer. The interaction test fits each
    // candidate's table before the line takes it again.
    const std::lock_guard<std::mutex> lock(tables_mutex_);
    const auto found = tables_.find(pair_key(first_snp, second_snp));
    if (found == tables_.end()) return interaction_table();
    const interaction_table table = found->second;
    if (input_.test == scan_test::joint) tables_.erase(found);
    return table;
  }
  scan_status check_scan(scan_test test, const pair_rule& rule) override;
  // The job's tiles, each rank's piece of them.
  std::vector<pair_tile> plan_tiles(const pair_rule& /*rule*/,
                                    anchor_range /*anchors*/) const override {
    return partition_.tiles;
  }
  // The request must be of plan_tiles(), with a threshold that stays as it
  // is (no --top).
  scan_status scan(const scan_request& request, tile_sink& sink) override;

 private:
  static uint64_t pair_key(uint64_t first, uint64_t second) { return first << 32 | second; }
  // Keeps the table of another rank's candidate for pair_table().
  void keep_table(const candidate& pair, const interaction_table& table) {
    const std::lock_guard<std::mutex> lock(tables_mutex_);
    tables_[pair_key(pair.anchor, pair.partner)] = table;
  }

  mpi_world world_;
  input_description input_;
  std::unique_ptr<pair_engine> local_;
  tile_partition partition_;
  snp_subset own_;
  std::unique_ptr<rank_zero_sink> sink_;
  mutable std::mutex tables_mutex_;
  mutable std::unordered_map<uint64_t, interaction_table> tables_;
};

bool shared_scan_engine::allocate(const matrix_shape& shape, const snp_subset* /*held*/) {
  try {
    const pair_rule rule =
        input_.partners ? input_.partners->rule() : file_order_rule(shape.snps);
    partition_ = partition_tiles(rule, static_cast<uint64_t>(world_.size));
    // Every other rank loads its share meanwhile.
    const load_command load = load_command_of(input_, shape, false);
    const std::vector<uint8_t> bytes = load.encode();
    for (int rank = 1; rank < world_.size; ++rank) send_bytes(bytes, rank, tag_command);
    own_ = partition_.piece_snps(0);
    if (!local_->allocate(shape, &own_)) return false;
    sink_ = std::make_unique<rank_zero_sink>(shape, local_->sink(), !input_.fileset, partition_,
                                             world_.size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

scan_status shared_scan_engine::check_scan(scan_test test, const pair_rule& /*rule*/) {
  // Each rank says whether it loaded its share.
  const std::string failure = wait_for_loads(world_);
  if (!failure.empty()) return scan_status::failure(failure);
  return local_->check_scan(test, partition_.rule);
}

scan_status shared_scan_engine::scan(const scan_request& request, tile_sink& sink) {
  scan_command command;
  command.threshold = request.current_threshold();
  command.threads = omp_get_max_threads();
  command.track_bests = request.track_bests;
  command.test = request.test;
  command.with_tables = request.track_bests || request.test == scan_test::interaction;
  const scan_status status = scan_every_piece(
      world_, partition_, request, command, sink,
      [this](const scan_request& own, tile_sink& own_sink) { return local_->scan(own, own_sink); },
      [this](const candidate& pair, const interaction_table& table) { keep_table(pair, table); });
  if (status.ok && request.track_bests) {
    gather_bests(world_, partition_.snps, request.test, true, sink);
  }
  return status;
}

}  // namespace

std::unique_ptr<pair_engine> make_shared_scan_engine(const mpi_world& world,
                                                     const input_description& input,
                                                     std::unique_ptr<pair_engine> local) {
  return std::make_unique<shared_scan_engine>(world, input, std::move(local));
}

}  // namespace pairscan
