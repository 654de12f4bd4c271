// What every rank but rank 0 does: loads the SNPs of its piece, scans its
// tiles on its threads while the main thread sends their candidates to
// rank 0, and stops when rank 0 says so. It prints nothing: rank 0 speaks
// for the job, and says which rank failed and why.
#include <omp.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "load/genotype_loader.h"
#include "mpi/mpi_job.h"
#include "mpi/rank_device.h"
#include "scan/partition.h"

namespace pairscan {

namespace {

// Finished tiles, for the main thread to send.
class queued_tiles final : public tile_sink {
 public:
  explicit queued_tiles(uint64_t first) : first_(first) {}
  void tile_done(uint64_t tile, std::vector<candidate>& candidates) override {
    std::vector<candidate> taken;
    taken.swap(candidates);
    const std::lock_guard<std::mutex> lock(mutex_);
    done_.emplace_back(first_ + tile, std::move(taken));
  }
  bool stop_requested() const override { return stop.load(); }
  bool wants_bests() const override { return wants; }
  void merge_bests(const best_pairs& part, const statistic_histogram& histogram) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    bests.merge(part);
    this->histogram.merge(histogram);
  }
  std::vector<std::pair<uint64_t, std::vector<candidate>>> take() {
    std::vector<std::pair<uint64_t, std::vector<candidate>>> taken;
    const std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(done_);
    return taken;
  }
  std::atomic<bool> stop{false};
  bool wants = false;
  best_pairs bests;
  statistic_histogram histogram;

 private:
  uint64_t first_;
  std::mutex mutex_;
  std::vector<std::pair<uint64_t, std::vector<candidate>>> done_;
};

class rank_service {
 public:
  rank_service(const mpi_world& world, const mpi_program& program)
      : world_(world), program_(program) {}
  int run();

 private:
  // Each returns false when rank 0 said stop meanwhile.
  bool load(byte_reader& command);
  bool receive_rows(bool store, std::string& message);
  bool scan(byte_reader& command);
  void reduce();
  void report_loaded(bool ok, const std::string& message);
  // Whether rank 0 has said stop (a command waiting from it).
  bool stop_said();

  mpi_world world_;
  const mpi_program& program_;
  std::unique_ptr<pair_engine> engine_;
  matrix_shape shape_;
  tile_partition partition_;
  snp_subset held_;
  bool loaded_ = false;
  // The last scan's bests and histogram, for rank 0's reduction.
  best_pairs bests_;
  statistic_histogram histogram_;
};

void rank_service::reduce() {
  if (bests_.size() != shape_.snps) bests_ = best_pairs(shape_.snps);
  if (histogram_.empty()) histogram_ = statistic_histogram(true);
  reduce_to_rank_zero(bests_.keys(), bests_.size(), MPI_MAX, false);
  reduce_to_rank_zero(histogram_.counts(), histogram_.count_slots(), MPI_SUM, false);
}

int rank_service::run() {
  std::vector<uint8_t> bytes;
  for (;;) {
    int source = 0, tag = 0;
    receive_next(0, source, tag, bytes);
    if (tag != tag_command) continue;
    byte_reader command(bytes);
    const uint8_t code = command.get<uint8_t>();
    if (code == command_reduce) {
      reduce();
      continue;
    }
    const bool go_on = code == command_load ? load(command)
                       : code == command_scan ? scan(command)
                                              : false;
    if (!go_on) break;
  }
  engine_.reset();
  send_bytes({}, 0, tag_bye);
  return exit_success;
}

bool rank_service::stop_said() {
  int waiting = 0;
  MPI_Iprobe(0, tag_command, MPI_COMM_WORLD, &waiting, MPI_STATUS_IGNORE);
  return waiting != 0;
}

void rank_service::report_loaded(bool ok, const std::string& message) {
  byte_writer loaded;
  loaded.put<uint8_t>(ok);
  loaded.put_string(message);
  send_bytes(loaded.bytes, 0, tag_loaded);
}

bool rank_service::load(byte_reader& command) {
  shape_.cases = command.get<uint64_t>();
  shape_.controls = command.get<uint64_t>();
  shape_.snps = command.get<uint64_t>();
  shape_.individuals = shape_.cases + shape_.controls;
  const bool fileset = command.get<uint8_t>() != 0;
  const bool autosome = command.get<uint8_t>() != 0;
  const int32_t device = command.get<int32_t>();
  const std::string path = command.get_string();
  std::string message;
  bool ok = true;
  try {
    partition_ = partition_tiles(shape_.snps, static_cast<uint64_t>(world_.size));
    held_ = partition_.piece_snps(static_cast<uint64_t>(world_.rank));
  } catch (const std::bad_alloc&) {
    ok = false;
    message = "not enough memory for the partition of the scan";
  }
  if (ok && program_.device_count != nullptr) {
    const int count = program_.device_count();
    const int32_t mine = count > 0 ? rank_device(device, world_.local_rank, count) : device;
    std::string reason;
    if (!program_.program.select_device(mine, reason)) {
      ok = false;
      message = "cannot select device " + std::to_string(mine) + ": " + reason;
    }
  }
  if (ok) {
    engine_ = program_.program.make_engine();
    if (!engine_->allocate_subset(shape_, held_)) {
      ok = false;
      message = "not enough memory for the genotypes of its " + std::to_string(held_.held()) +
                " SNPs (or its engine cannot hold a share of them)";
    }
  }
  if (!fileset) {
    // Rank 0 sends the rows whatever happened here: take them all.
    if (!receive_rows(ok, message)) return false;
    ok = ok && message.empty();
  } else if (ok) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
      ok = false;
      message = "cannot open '" + path + "': " + std::strerror(errno) +
                " (every rank reads the fileset itself: it must be on a file system that "
                "every node sees)";
    } else {
      source_status status = source_status::ok;
      std::vector<std::string> notes;
      std::unique_ptr<genotype_source> source =
          open_genotype_source(file, path, shape_, autosome, status, message, notes);
      try {
        ok = source != nullptr && source->load_held(engine_->sink(), held_, message, notes);
      } catch (const std::bad_alloc&) {
        ok = false;
        message = "memory ran out while it loaded its SNPs";
      }
      std::fclose(file);
    }
  }
  // What stops its scan before it begins (a GPU too small for its panels)
  // stops the job before the report's header too.
  if (ok) {
    const scan_status ready = engine_->check_scan();
    if (!ready.ok) {
      ok = false;
      message = ready.out_of_memory ? "not enough memory for its share of the scan"
                                    : ready.message;
    }
  }
  loaded_ = ok;
  report_loaded(ok, message);
  return true;
}

bool rank_service::receive_rows(bool store, std::string& message) {
  std::vector<uint8_t> row(store ? shape_.snps : 0, 0);
  std::vector<uint8_t> bytes;
  for (;;) {
    int source = 0, tag = 0;
    receive_next(0, source, tag, bytes);
    if (tag == tag_command) return false;  // stop: rank 0 failed
    if (tag != tag_rows) continue;
    byte_reader reader(bytes);
    const uint64_t first = reader.get<uint64_t>();
    const uint64_t count = reader.get<uint64_t>();
    if (count == 0) break;
    const uint64_t held = held_.held();
    if (!store || !message.empty()) continue;
    if (first + count > shape_.individuals || reader.left() != count * held) {
      message = "rank 0 sent rows that do not fit its SNPs";
      continue;
    }
    try {
      for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* codes = reader.here() + i * held;
        for (const snp_range& range : held_.ranges()) {
          std::memcpy(row.data() + range.begin, codes, range.end - range.begin);
          codes += range.end - range.begin;
        }
        engine_->sink().store_individual(first + i, row.data());
      }
    } catch (const std::bad_alloc&) {
      message = "memory ran out while it loaded its SNPs";
    }
  }
  if (store && message.empty()) engine_->sink().finish_load();
  return true;
}

bool rank_service::scan(byte_reader& command) {
  const float threshold = command.get<float>();
  const int threads = command.get<int32_t>();
  const bool wants_bests = command.get<uint8_t>() != 0;
  if (!loaded_) return true;  // rank 0 knows already, and will say stop
  const uint64_t rank = static_cast<uint64_t>(world_.rank);
  const std::vector<pair_tile> tiles(partition_.tiles.begin() + partition_.piece_begin[rank],
                                     partition_.tiles.begin() + partition_.piece_begin[rank + 1]);
  queued_tiles queue(partition_.piece_begin[rank]);
  queue.wants = wants_bests;
  std::atomic<bool> done{false};
  scan_status status;
  std::thread scanner([&] {
    omp_set_num_threads(threads > 0 ? threads : 1);
    try {
      status = engine_->scan_tiles(tiles, threshold, queue);
    } catch (const std::bad_alloc&) {
      status = scan_status::memory_ran_out();
    }
    done = true;
  });
  bool stopped = false;
  patient_wait wait;
  for (;;) {
    const bool finished = done.load();
    auto ready = queue.take();
    if (!ready.empty()) {
      // In messages of message_bytes at most (one large tile may make a
      // larger one).
      byte_writer batch;
      for (auto& tile : ready) {
        batch.put<uint64_t>(tile.first);
        batch.put<uint64_t>(tile.second.size());
        const auto* begin = reinterpret_cast<const uint8_t*>(tile.second.data());
        batch.bytes.insert(batch.bytes.end(), begin, begin + tile.second.size() * sizeof(candidate));
        if (wants_bests) {
          // The tables of the candidates, for the interaction test of the
          // hits, which rank 0 cannot count.
          for (const candidate& pair : tile.second) {
            batch.put(engine_->pair_table(pair.anchor, pair.partner));
          }
        }
        if (batch.bytes.size() >= message_bytes) {
          send_bytes(batch.bytes, 0, tag_tiles);
          batch.bytes.clear();
        }
      }
      if (!batch.bytes.empty()) send_bytes(batch.bytes, 0, tag_tiles);
      wait.reset();
    } else if (finished) {
      break;
    } else {
      wait.nap();
    }
    if (!stopped && stop_said()) {
      stopped = true;
      queue.stop = true;
    }
  }
  scanner.join();
  bests_ = std::move(queue.bests);
  histogram_ = std::move(queue.histogram);
  if (!status.ok && !stopped) {
    byte_writer failed;
    failed.put_string(status.out_of_memory ? "memory ran out during its share of the scan"
                                           : status.message);
    send_bytes(failed.bytes, 0, tag_failed);
  }
  return true;
}

}  // namespace

int serve_rank_zero(const mpi_world& world, const mpi_program& program) {
  rank_service service(world, program);
  return service.run();
}

}  // namespace pairscan
