// Rank 0's engine: it has every rank load the SNPs of its piece of the
// tiled triangle, keeps the per-SNP counts of the whole matrix for the
// single-SNP tests, scans its own piece on a thread of its own and merges
// the candidates of every piece, row of tiles by row, into the report.
#include <omp.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "mpi/mpi_job.h"
#include "scan/partition.h"
#include "scan/tile_merger.h"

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
    byte_writer rows;
    uint64_t first = 0;
    uint64_t count = 0;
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
    outgoing& to = ranks_[rank];
    if (to.count == 0) {
      to.rows.bytes.clear();
      to.rows.put<uint64_t>(individual);
      to.rows.put<uint64_t>(0);  // the count, filled in by flush()
      to.first = individual;
    }
    for (const snp_range& range : to.held.ranges()) {
      to.rows.bytes.insert(to.rows.bytes.end(), codes + range.begin, codes + range.end);
    }
    ++to.count;
    if (to.rows.bytes.size() + to.held_snps > message_bytes) flush(static_cast<int>(rank));
  }
}

void rank_zero_sink::flush(int rank) {
  outgoing& to = ranks_[static_cast<size_t>(rank)];
  if (to.count == 0) {
    to.rows.bytes.clear();
    to.rows.put<uint64_t>(0);
    to.rows.put<uint64_t>(0);
  } else {
    std::memcpy(to.rows.bytes.data() + sizeof(uint64_t), &to.count, sizeof(uint64_t));
  }
  send_bytes(to.rows.bytes, rank, tag_rows);
  to.count = 0;
  to.rows.bytes.clear();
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
    if (ranks_[rank].count > 0) flush(static_cast<int>(rank));
    flush(static_cast<int>(rank));  // the empty batch: no more rows
  }
}

snp_genotype_counts rank_zero_sink::counts(uint64_t snp) const {
  snp_genotype_counts result;
  for (int group = 0; group < group_count; ++group) {
    uint64_t* target = group == group_cases ? result.cases : result.controls;
    const uint64_t size = group == group_cases ? shape_.cases : shape_.controls;
    const uint64_t zero = counts_[group][plane_genotype0][snp];
    const uint64_t one = counts_[group][plane_genotype1][snp];
    const uint64_t missing = counts_[group][plane_missing][snp];
    target[0] = zero;
    target[1] = one;
    target[2] = size - zero - one - missing;
  }
  return result;
}

// Rank 0's own tiles go straight to the merger.
class merging_sink final : public tile_sink {
 public:
  merging_sink(tile_merger& merger, report_tail& report, uint64_t first,
               const std::atomic<bool>& stop)
      : merger_(merger), report_(report), first_(first), stop_(stop) {}
  void tile_done(uint64_t tile, std::vector<candidate>& candidates) override {
    merger_.add(first_ + tile, candidates);
  }
  bool stop_requested() const override { return stop_.load(); }
  bool wants_bests() const override { return report_.wants_bests(); }
  void merge_bests(const best_pairs& bests, const statistic_histogram& histogram) override {
    report_.merge_bests(bests, histogram);
  }

 private:
  tile_merger& merger_;
  report_tail& report_;
  uint64_t first_;
  const std::atomic<bool>& stop_;
};

class shared_scan_engine final : public pair_engine {
 public:
  shared_scan_engine(const mpi_world& world, std::unique_ptr<pair_engine> local)
      : world_(world), local_(std::move(local)) {}

  void describe_input(const input_description& input) override { input_ = input; }
  bool allocate(const matrix_shape& shape) override;
  genotype_sink& sink() override { return *sink_; }
  snp_genotype_counts snp_counts(uint64_t snp) const override { return sink_->counts(snp); }
  // For the results table's interaction test of a hit: rank 0 holds its own
  // SNPs, and the other ranks send the table of each candidate with it.
  interaction_table pair_table(uint64_t first_snp, uint64_t second_snp) const override {
    if (own_.holds(first_snp, first_snp + 1) && own_.holds(second_snp, second_snp + 1)) {
      return local_->pair_table(first_snp, second_snp);
    }
    // Each hit's table is asked for once, as its line is written: it is
    // needed no longer.
    const std::lock_guard<std::mutex> lock(tables_mutex_);
    const auto found = tables_.find(pair_key(first_snp, second_snp));
    if (found == tables_.end()) return interaction_table();
    const interaction_table table = found->second;
    tables_.erase(found);
    return table;
  }
  scan_status check_scan() override;
  scan_status scan(report_tail& report) override;

 private:
  std::vector<pair_tile> piece_tiles(int rank) const {
    return std::vector<pair_tile>(partition_.tiles.begin() + partition_.piece_begin[rank],
                                  partition_.tiles.begin() + partition_.piece_begin[rank + 1]);
  }

  static uint64_t pair_key(uint64_t first, uint64_t second) { return first << 32 | second; }
  // Merges every other rank's bests and histogram into the report's.
  void gather_bests(report_tail& report);

  mpi_world world_;
  std::unique_ptr<pair_engine> local_;
  input_description input_;
  tile_partition partition_;
  snp_subset own_;
  std::unique_ptr<rank_zero_sink> sink_;
  mutable std::mutex tables_mutex_;
  mutable std::unordered_map<uint64_t, interaction_table> tables_;
};

void shared_scan_engine::gather_bests(report_tail& report) {
  byte_writer reduce;
  reduce.put<uint8_t>(command_reduce);
  for (int rank = 1; rank < world_.size; ++rank) send_bytes(reduce.bytes, rank, tag_command);
  best_pairs bests(partition_.snps);
  statistic_histogram histogram(true);
  reduce_to_rank_zero(bests.keys(), bests.size(), MPI_MAX, true);
  reduce_to_rank_zero(histogram.counts(), histogram.count_slots(), MPI_SUM, true);
  report.merge_bests(bests, histogram);
}

bool shared_scan_engine::allocate(const matrix_shape& shape) {
  try {
    partition_ = partition_tiles(shape.snps, static_cast<uint64_t>(world_.size));
    // Every other rank loads its share meanwhile.
    byte_writer load;
    load.put<uint8_t>(command_load);
    load.put<uint64_t>(shape.cases);
    load.put<uint64_t>(shape.controls);
    load.put<uint64_t>(shape.snps);
    load.put<uint8_t>(input_.fileset);
    load.put<uint8_t>(input_.autosome);
    load.put<int32_t>(input_.device);
    load.put_string(input_.path);
    for (int rank = 1; rank < world_.size; ++rank) send_bytes(load.bytes, rank, tag_command);
    own_ = partition_.piece_snps(0);
    if (!local_->allocate_subset(shape, own_)) return false;
    sink_ = std::make_unique<rank_zero_sink>(shape, local_->sink(), !input_.fileset, partition_,
                                             world_.size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

scan_status shared_scan_engine::check_scan() {
  // Each rank says whether it loaded its share.
  std::string failure;
  int waiting = world_.size - 1;
  std::vector<uint8_t> bytes;
  while (waiting > 0) {
    int source = 0, tag = 0;
    receive_next(MPI_ANY_SOURCE, source, tag, bytes);
    if (tag != tag_loaded) continue;
    --waiting;
    byte_reader reader(bytes);
    const bool ok = reader.get<uint8_t>() != 0;
    const std::string message = reader.get_string();
    if (!ok && failure.empty()) failure = "rank " + std::to_string(source) + ": " + message;
  }
  if (!failure.empty()) return scan_status::failure(failure);
  return local_->check_scan();
}

scan_status shared_scan_engine::scan(report_tail& report) {
  const float threshold = report.threshold();
  const int threads = omp_get_max_threads();
  const bool wants_bests = report.wants_bests();
  byte_writer command;
  command.put<uint8_t>(command_scan);
  command.put<float>(threshold);
  command.put<int32_t>(threads);
  command.put<uint8_t>(wants_bests);
  for (int rank = 1; rank < world_.size; ++rank) send_bytes(command.bytes, rank, tag_command);

  tile_merger merger(partition_, report);
  std::atomic<bool> stop{false};
  std::atomic<bool> local_done{false};
  scan_status local_status;
  std::thread own([&] {
    omp_set_num_threads(threads);
    merging_sink sink(merger, report, partition_.piece_begin[0], stop);
    try {
      local_status = local_->scan_tiles(piece_tiles(0), threshold, sink);
    } catch (const std::bad_alloc&) {
      local_status = scan_status::memory_ran_out();
    }
    local_done = true;
  });

  std::string failure;
  patient_wait wait;
  std::vector<uint8_t> bytes;
  std::vector<candidate> candidates;
  while (failure.empty() && !(local_done && merger.complete())) {
    if (local_done && !local_status.ok) break;
    int source = 0, tag = 0;
    if (!receive_if_any(MPI_ANY_SOURCE, source, tag, bytes)) {
      wait.nap();
      continue;
    }
    wait.reset();
    byte_reader reader(bytes);
    if (tag == tag_failed) {
      failure = "rank " + std::to_string(source) + ": " + reader.get_string();
    } else if (tag == tag_tiles) {
      while (reader.left() > 0) {
        const uint64_t tile = reader.get<uint64_t>();
        const uint64_t count = reader.get<uint64_t>();
        const uint64_t each = sizeof(candidate) + (wants_bests ? sizeof(interaction_table) : 0);
        if (!reader.good() || tile >= partition_.tiles.size() || count > reader.left() / each) {
          failure = "rank " + std::to_string(source) + " sent a malformed message of candidates";
          break;
        }
        candidates.resize(count);
        if (count > 0) std::memcpy(candidates.data(), reader.here(), count * sizeof(candidate));
        reader.skip(count * sizeof(candidate));
        if (wants_bests) {
          // Each candidate's table, for the interaction test of the hits.
          const std::lock_guard<std::mutex> lock(tables_mutex_);
          for (const candidate& pair : candidates) {
            interaction_table table;
            std::memcpy(&table, reader.here(), sizeof table);
            reader.skip(sizeof table);
            tables_[pair_key(pair.anchor, pair.partner)] = table;
          }
        }
        merger.add(tile, candidates);
      }
    }
  }
  stop = true;
  own.join();
  if (!local_status.ok) return local_status;
  if (!failure.empty()) return scan_status::failure(failure);
  if (wants_bests) gather_bests(report);
  return scan_status::success();
}

}  // namespace

std::unique_ptr<pair_engine> make_shared_scan_engine(const mpi_world& world,
                                                     std::unique_ptr<pair_engine> local) {
  return std::make_unique<shared_scan_engine>(world, std::move(local));
}

}  // namespace pairscan
