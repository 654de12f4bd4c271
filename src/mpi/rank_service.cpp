// What every rank but rank 0 does: loads the SNPs of its piece (for a
// quantitative trait, with the trait and covariates the load command
// brings), scans its tiles on its threads while the main thread sends their
// candidates to rank 0, and stops when rank 0 says so. It prints nothing: rank 0 speaks
// for the job, and says which rank failed and why.
#include <omp.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>

#include "load/genotype_loader.h"
#include "mpi/mpi_job.h"
#include "mpi/rank_device.h"
#include "scan/partition.h"

namespace pairscan {

namespace {

// A rank's sink: the candidates of its tiles, gathered tile by tile for the
// main thread to send.
class queued_tiles final : public tile_sink {
 public:
  void take(uint64_t tile, std::vector<candidate>& candidates) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<candidate>& gathered = gathering_[tile];
    gathered.insert(gathered.end(), candidates.begin(), candidates.end());
  }
  void tile_done(uint64_t tile) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    tile_record record;
    record.tile = tile;
    record.done = true;
    const auto found = gathering_.find(tile);
    if (found != gathering_.end()) {
      record.candidates.swap(found->second);
      gathering_.erase(found);
    }
    done_.push_back(std::move(record));
  }
  bool stop_requested() const override { return stop.load(); }
  void merge_bests_and_histogram(const best_pairs& part,
                                 const statistic_histogram& histogram) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    bests.merge(part);
    this->histogram.merge(histogram);
  }
  // The tiles done since the last call.
  std::vector<tile_record> take_done() {
    std::vector<tile_record> taken;
    const std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(done_);
    return taken;
  }
  std::atomic<bool> stop{false};
  best_pairs bests;
  statistic_histogram histogram;

 private:
  std::mutex mutex_;
  std::unordered_map<uint64_t, std::vector<candidate>> gathering_;
  std::vector<tile_record> done_;
};

class rank_service {
 public:
  rank_service(const mpi_world& world, const mpi_program& program)
      : world_(world), program_(program) {}
  int run();

 private:
  // Each returns false when rank 0 said stop meanwhile.
  bool load(const load_command& command);
  // The partition, the device and the engine's store of its SNPs; false
  // with a message.
  bool prepare(const load_command& command, std::string& message);
  // The engine of the command's scan (a quantitative trait's, or the
  // program's own), shared by `sharers` ranks' device; false with a
  // message.
  bool make_engine(const load_command& command, int sharers, std::string& message);
  // Its SNPs' records of the fileset; false with a message.
  bool load_fileset_share(const load_command& command, std::string& message);
  // A quantitative trait's engine for the loaded share: its trait and
  // covariates; false with a message.
  bool set_trait(const load_command& command, std::string& message);
  bool receive_rows(bool store, std::string& message);
  bool scan(const scan_command& command);
  // The answers to a load or scan command that is not whole or not
  // consistent.
  bool refuse_load();
  bool refuse_scan();
  // Sends the records of `done` in messages of about message_bytes, each
  // tile's candidates in records of at most candidates_per_record(), the
  // last of them marked done.
  void send_tiles(std::vector<tile_record>& done, bool with_tables);
  void reduce();
  void report_loaded(bool ok, const std::string& message);
  // Whether rank 0 has said stop (a command waiting from it).
  bool stop_said();

  mpi_world world_;
  const mpi_program& program_;
  std::unique_ptr<pair_engine> engine_;
  // engine_ as a quantitative trait's engine, or null.
  quant_engine* quant_ = nullptr;
  matrix_shape shape_;
  // The scan's pairs, as rank 0 sent them; the partition's rule is of it.
  partner_table partners_;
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
    const command_code code = command_of(bytes);
    if (code == command_reduce) {
      reduce();
      continue;
    }
    load_command load_it;
    scan_command scan_it;
    bool go_on = false;
    if (code == command_load) {
      // A command it cannot read is a failure for rank 0 to report, which
      // then says stop.
      go_on = load_it.decode(bytes) ? load(load_it) : refuse_load();
    } else if (code == command_scan) {
      go_on = scan_it.decode(bytes) ? scan(scan_it) : refuse_scan();
    }
    if (!go_on) break;
  }
  quant_ = nullptr;
  engine_.reset();
  send_bytes({}, 0, tag_bye);
  return exit_success;
}

bool rank_service::stop_said() {
  int waiting = 0;
  MPI_Iprobe(0, tag_command, MPI_COMM_WORLD, &waiting, MPI_STATUS_IGNORE);
  return waiting != 0;
}

bool rank_service::refuse_load() {
  engine_.reset();
  quant_ = nullptr;
  loaded_ = false;
  report_loaded(false, "the load command it received is malformed");
  return true;
}

bool rank_service::refuse_scan() {
  send_bytes(rank_report{false, "the scan command it received is malformed"}.encode(), 0,
             tag_failed);
  return true;
}

void rank_service::report_loaded(bool ok, const std::string& message) {
  send_bytes(rank_report{ok, message}.encode(), 0, tag_loaded);
}

bool rank_service::prepare(const load_command& command, std::string& message) {
  try {
    if (command.cis) partners_ = partner_table(command.first_partners, shape_.snps);
    const pair_rule rule = command.cis ? partners_.rule() : file_order_rule(shape_.snps);
    partition_ = partition_tiles(rule, static_cast<uint64_t>(world_.size));
    held_ = partition_.piece_snps(static_cast<uint64_t>(world_.rank));
  } catch (const std::bad_alloc&) {
    message = "not enough memory for the partition of the scan";
    return false;
  }
  int sharers = 1;
  if (program_.device_count != nullptr) {
    const int count = program_.device_count();
    sharers = ranks_sharing_device(world_.local_rank, world_.local_ranks, count);
    const int32_t mine =
        count > 0 ? rank_device(command.device, world_.local_rank, count) : command.device;
    std::string reason;
    if (!program_.program.select_device(mine, reason)) {
      message = "cannot select device " + std::to_string(mine) + ": " + reason;
      return false;
    }
  }
  if (!make_engine(command, sharers, message)) return false;
  if (!engine_->allocate(shape_, &held_)) {
    message = "not enough memory for the genotypes of its " + std::to_string(held_.held()) +
              " SNPs (or its engine cannot hold a share of them)";
    return false;
  }
  return true;
}

bool rank_service::make_engine(const load_command& command, int sharers, std::string& message) {
  // The rank's engine scans the pieces it is sent, each request with the
  // partition's rule.
  const input_description input{command.path, command.fileset, command.selection,
                                command.device, command.test, nullptr, sharers};
  quant_ = nullptr;
  if (!command.quantitative) {
    engine_ = program_.program.make_engine(input);
    return true;
  }
  if (!program_.program.make_quant_engine) {
    engine_.reset();
    message = std::string(program_.program.name) + " cannot scan a quantitative trait";
    return false;
  }
  std::unique_ptr<quant_engine> quant = program_.program.make_quant_engine(input);
  quant_ = quant.get();
  engine_ = std::move(quant);
  return true;
}

bool rank_service::load_fileset_share(const load_command& command, std::string& message) {
  std::FILE* file = std::fopen(command.path.c_str(), "r");
  if (file == nullptr) {
    message = "cannot open '" + command.path + "': " + std::strerror(errno) +
              " (every rank reads the fileset itself: it must be on a file system that "
              "every node sees)";
    return false;
  }
  bool ok = false;
  source_status status = source_status::ok;
  std::vector<std::string> notes;
  auto fileset = std::make_shared<plink_fileset>();
  std::unique_ptr<genotype_source> source;
  if (read_selected_fileset(command.path, command.selection, *fileset, message)) {
    source = open_genotype_source(file, command.path, shape_, fileset_request(),
                                  std::move(fileset), status, message, notes);
  }
  try {
    ok = source != nullptr && source->load_held(engine_->sink(), held_, message, notes);
  } catch (const std::bad_alloc&) {
    message = "memory ran out while it loaded its SNPs";
  }
  std::fclose(file);
  return ok;
}

bool rank_service::set_trait(const load_command& command, std::string& message) {
  try {
    // As the driver sets rank 0's: the same values, quantised alike.
    quant_->set_trait(command.trait, command.pair_cutoff);
    if (command.covariate_count > 0) {
      std::vector<std::vector<double>> columns(command.covariate_count);
      const auto individuals = static_cast<std::ptrdiff_t>(shape_.individuals);
      for (uint64_t j = 0; j < command.covariate_count; ++j) {
        const auto begin =
            command.covariates.begin() + static_cast<std::ptrdiff_t>(j) * individuals;
        columns[j].assign(begin, begin + individuals);
      }
      quant_->set_covariates(columns);
    }
  } catch (const std::bad_alloc&) {
    message = "not enough memory for the sums of the trait over its SNPs";
    return false;
  }
  return true;
}

bool rank_service::load(const load_command& command) {
  shape_ = command.shape;
  std::string message;
  bool ok = prepare(command, message);
  if (!command.fileset) {
    // Rank 0 sends the rows whatever happened here: take them all.
    if (!receive_rows(ok, message)) return false;
    ok = ok && message.empty();
  } else if (ok) {
    ok = load_fileset_share(command, message);
  }
  if (ok && command.quantitative) ok = set_trait(command, message);
  // What stops its scan before it begins (a GPU too small for its panels)
  // stops the job before the report's header too.
  if (ok) {
    const scan_status ready = engine_->check_scan(command.test, partition_.rule);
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
    rows_batch rows;
    const bool good = rows.decode(bytes);
    if (good && rows.count == 0) break;
    const uint64_t held = held_.held();
    if (!store || !message.empty()) continue;
    if (!good || rows.first + rows.count > shape_.individuals ||
        rows.codes.size() != rows.count * held) {
      message = "rank 0 sent rows that do not fit its SNPs";
      continue;
    }
    const uint64_t first = rows.first;
    const uint64_t count = rows.count;
    try {
      for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* codes = rows.codes.data() + i * held;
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

void rank_service::send_tiles(std::vector<tile_record>& done, bool with_tables) {
  const uint64_t most = candidates_per_record(with_tables);
  byte_writer batch;
  for (tile_record& tile : done) {
    for (uint64_t begin = 0; begin == 0 || begin < tile.candidates.size(); begin += most) {
      tile_record record;
      record.tile = tile.tile;
      const uint64_t end = std::min<uint64_t>(begin + most, tile.candidates.size());
      record.done = end == tile.candidates.size();
      record.candidates.assign(tile.candidates.begin() + begin, tile.candidates.begin() + end);
      if (with_tables) {
        // The tables of the candidates, for the interaction test of the
        // hits, which rank 0 cannot count.
        for (const candidate& pair : record.candidates) {
          record.tables.push_back(engine_->pair_table(pair.anchor, pair.partner));
        }
      }
      tiles_batch::encode_record(record, batch);
      if (batch.bytes.size() >= message_bytes) {
        send_bytes(batch.bytes, 0, tag_tiles);
        batch.bytes.clear();
      }
    }
  }
  if (!batch.bytes.empty()) send_bytes(batch.bytes, 0, tag_tiles);
}

bool rank_service::scan(const scan_command& command) {
  if (!loaded_) return true;  // rank 0 knows already, and will say stop
  const std::atomic<float> threshold{command.threshold};
  scan_request request;
  request.threshold = &threshold;
  request.track_bests = command.track_bests;
  request.test = command.test;
  partition_.select_piece(static_cast<uint64_t>(world_.rank), request);
  queued_tiles queue;
  std::atomic<bool> done{false};
  scan_status status;
  std::thread scanner([&] {
    omp_set_num_threads(command.threads > 0 ? command.threads : 1);
    try {
      status = engine_->scan(request, queue);
    } catch (const std::bad_alloc&) {
      status = scan_status::memory_ran_out();
    }
    done = true;
  });
  bool stopped = false;
  patient_wait wait;
  for (;;) {
    const bool finished = done.load();
    std::vector<tile_record> ready = queue.take_done();
    if (!ready.empty()) {
      send_tiles(ready, command.with_tables);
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
    const std::string why = status.out_of_memory ? "memory ran out during its share of the scan"
                                                 : status.message;
    send_bytes(rank_report{false, why}.encode(), 0, tag_failed);
  }
  return true;
}

}  // namespace

int serve_rank_zero(const mpi_world& world, const mpi_program& program) {
  rank_service service(world, program);
  return service.run();
}

}  // namespace pairscan
