/*
 * Runs rank 0's side of a shared scan as an exchange of messages: build a load command, await the
 * load reports, send a scan command and merge results while rank 0 scans piece 0. During the scan
 * one thread computes and the calling thread receives; they share `sink`, a stop flag and a done
 * flag. The steps must keep that order, because each receiving loop drops messages with tags it
 * does not expect. Gathering comes last, and its reductions need every rank to join in.
 */
#include "mpi/rank_zero_scan.h"

#include <omp.h>

#include <atomic>
#include <new>
#include <thread>

namespace pairscan {

load_command load_command_of(const input_description& input, const matrix_shape& shape,
                             bool quantitative) {
  load_command load;
  load.shape = shape;
  load.fileset = input.fileset;
  load.selection = input.selection;
  load.device = input.device;
  load.path = input.path;
  load.test = input.test;
  load.cis = input.partners != nullptr;
  if (input.partners) load.first_partners = input.partners->first();
  if (quantitative) {
    load.quantitative = true;
    load.trait = input.trait;
    load.covariate_count = input.covariates.size();
    // Columns are laid end to end, so `covariate_count` is needed to split them again: two columns
    // of three values become six values, the first three from column 0.
    for (const std::vector<double>& column : input.covariates) {
      load.covariates.insert(load.covariates.end(), column.begin(), column.end());
    }
    load.pair_cutoff = input.pair_cutoff;
  }
  return load;
}

std::string wait_for_loads(const mpi_world& world) {
  std::string failure;
  int waiting = world.size - 1;
  std::vector<uint8_t> bytes;
  // Goes on after a failure until each other rank has reported, keeping the first failure
  // received. With a single rank it returns empty at once.
  while (waiting > 0) {
    int source = 0, tag = 0;
    receive_next(MPI_ANY_SOURCE, source, tag, bytes);
    if (tag != tag_loaded) continue;
    --waiting;
    rank_report loaded;
    if (!loaded.decode(bytes)) loaded = {false, "sent a malformed report of its load"};
    if (!loaded.ok && failure.empty()) {
      failure = "rank " + std::to_string(source) + ": " + loaded.message;
    }
  }
  return failure;
}

void gather_bests(const mpi_world& world, uint64_t snps, scan_test test, bool bests,
                  tile_sink& sink) {
  const std::vector<uint8_t> reduce = encode_command(command_reduce);
  // Sent before the reductions because they are collective: the other ranks must enter them too,
  // in the same order, keys and then counts.
  for (int rank = 1; rank < world.size; ++rank) send_bytes(reduce, rank, tag_command);
  best_pairs merged(snps);
  statistic_histogram histogram(true, test == scan_test::interaction ? 4 : 8);
  // Every rank takes part in both reductions, whether or not its engine
  // looked for bests.
  reduce_to_rank_zero(merged.keys(), merged.size(), MPI_MAX, true);
  reduce_to_rank_zero(histogram.counts(), histogram.count_slots(), MPI_SUM, true);
  sink.merge_bests_and_histogram(bests ? merged : best_pairs(), histogram);
}

namespace {

// Takes one message of a rank's tiles, counting the tiles it finishes in
// `done`; false, with `failure` set, if it is malformed.
bool take_tiles(const tile_partition& partition, int source, const std::vector<uint8_t>& bytes,
                tile_sink& sink, const table_keeper& keep_table, std::string& failure,
                uint64_t& done) {
  tiles_batch batch;
  bool good = batch.decode(bytes);
  for (tile_record& record : batch.records) {
    // Checked record by record, so records ahead of a bad tile index have already reached the
    // sink; the caller then ends the scan on `failure`.
    if (!good || record.tile >= partition.tiles.size()) {
      good = false;
      break;
    }
    // Tables go first, while `candidates` is intact: take() gets the vector by non-const reference
    // and may change it.
    if (keep_table) {
      for (size_t i = 0; i < record.tables.size(); ++i) {
        keep_table(record.candidates[i], record.tables[i]);
      }
    }
    if (!record.candidates.empty()) sink.take(record.tile, record.candidates);
    if (record.done) {
      sink.tile_done(record.tile);
      ++done;
    }
  }
  if (!good) failure = "rank " + std::to_string(source) + " sent a malformed message of candidates";
  return good;
}

// The driver's sink for rank 0's own scan, which stops it when another
// rank has failed.
class stoppable_sink final : public tile_sink {
 public:
  stoppable_sink(tile_sink& inner, const std::atomic<bool>& stop) : inner_(inner), stop_(stop) {}
  void take(uint64_t tile, std::vector<candidate>& candidates) override {
    inner_.take(tile, candidates);
  }
  void tile_done(uint64_t tile) override { inner_.tile_done(tile); }
  bool stop_requested() const override { return stop_.load() || inner_.stop_requested(); }
  void merge_bests_and_histogram(const best_pairs& bests,
                                 const statistic_histogram& histogram) override {
    inner_.merge_bests_and_histogram(bests, histogram);
  }

 private:
  tile_sink& inner_;
  const std::atomic<bool>& stop_;
};

}  // namespace

scan_status scan_every_piece(const mpi_world& world, const tile_partition& partition,
                             const scan_request& request, const scan_command& command,
                             tile_sink& sink, const own_scan& scan_own,
                             const table_keeper& keep_table) {
  const std::vector<uint8_t> command_bytes = command.encode();
  for (int rank = 1; rank < world.size; ++rank) send_bytes(command_bytes, rank, tag_command);

  std::atomic<bool> stop{false};
  std::atomic<bool> local_done{false};
  scan_status local_status;
  std::thread own([&] {
    // The OpenMP thread count is set per calling thread, so it has to be set inside this new one.
    omp_set_num_threads(command.threads);
    stoppable_sink own_sink(sink, stop);
    scan_request own_request = request;
    partition.select_piece(0, own_request);
    try {
      local_status = scan_own(own_request, own_sink);
    } catch (const std::bad_alloc&) {
      local_status = scan_status::memory_ran_out();
    }
    local_done = true;
  });

  // The tiles of the other ranks' pieces.
  const uint64_t remote_tiles = partition.tiles.size() - partition.piece_begin[1];
  uint64_t remote_done = 0;
  std::string failure;
  patient_wait wait;
  std::vector<uint8_t> bytes;
  while (failure.empty() && !(local_done && remote_done == remote_tiles)) {
    // `local_status` is read only once `local_done` is true, since the scanning thread writes it
    // before setting the flag.
    if (local_done && !local_status.ok) break;
    int source = 0, tag = 0;
    // Polls instead of blocking, as the end of rank 0's own scan may be what finishes the loop,
    // and it sends no message.
    if (!receive_if_any(MPI_ANY_SOURCE, source, tag, bytes)) {
      wait.nap();
      continue;
    }
    wait.reset();
    if (tag == tag_failed) {
      rank_report failed;
      if (!failed.decode(bytes)) failed.message = "sent a malformed report of its failure";
      failure = "rank " + std::to_string(source) + ": " + failed.message;
    } else if (tag == tag_tiles) {
      uint64_t done = 0;
      if (take_tiles(partition, source, bytes, sink, keep_table, failure, done)) {
        remote_done += done;
      }
    }
  }
  // Lets the own scan end early after a remote failure. The join must precede any return, as the
  // thread uses this function's locals by reference.
  stop = true;
  own.join();
  if (!local_status.ok) return local_status;
  if (!failure.empty()) return scan_status::failure(failure);
  return scan_status::success();
}

}  // namespace pairscan
