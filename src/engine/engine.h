// The interface every pair-scan engine offers to the driver: the literal
// engine, the fast CPU engine and the CUDA engines.
//
// The driver has the engine allocate its genotype store, has a loader fill
// it, asks it for the per-SNP genotype counts of the single-SNP test and then
// has it count every pair and hand the candidates to the report tail, which
// writes the report.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "genotype/genotype_sink.h"
#include "genotype/snp_subset.h"
#include "scan/pair_tile.h"
#include "scan/report_tail.h"
#include "stats/interaction.h"
#include "stats/single_snp.h"

namespace pairscan {

// How a scan ended. On failure the report is incomplete and `message` says
// why, for the driver to print after the program's name.
struct scan_status {
  bool ok = true;
  std::string message;
  // The failure was a lack of host memory, which the driver reports as such.
  bool out_of_memory = false;

  static scan_status success() { return {}; }
  static scan_status failure(std::string why) { return {false, std::move(why), false}; }
  static scan_status memory_ran_out() {
    return {false, "memory ran out during the pair scan", true};
  }
};

// Where an engine that scans tiles hands over each tile's candidates:
// every pair of the tile whose statistic reaches the threshold, in any
// order, SNP indices of the whole matrix. Thread-safe; tiles come in any
// order, each once.
class tile_sink {
 public:
  virtual ~tile_sink() = default;
  virtual void tile_done(uint64_t tile, std::vector<candidate>& candidates) = 0;
  // Set when the candidates are no longer wanted (another process failed):
  // the engine may stop between tiles.
  virtual bool stop_requested() const { return false; }
  // Whether every tested pair is wanted for the best pair of each SNP and
  // the histogram of the statistic (--out): the engine then computes every
  // statistic exactly, offers each pair to a best_pairs of the whole
  // matrix's SNPs and a histogram, and merges them here before it returns.
  virtual bool wants_bests() const { return false; }
  // Thread-safe.
  virtual void merge_bests(const best_pairs& /*bests*/, const statistic_histogram& /*histogram*/) {}
};

// Where the run's genotypes come from, for an engine whose share of the
// work other processes load too.
struct input_description {
  std::string path;
  bool fileset = false;   // a PLINK .bed, read at its SNPs' offsets
  bool autosome = false;  // --autosome
  int32_t device = 0;     // CUDA_DEVICE
};

class pair_engine {
 public:
  virtual ~pair_engine() = default;

  // Told before allocate(); most engines need not know.
  virtual void describe_input(const input_description& /*input*/) {}

  // Reserves the genotype store for `shape`; false if the memory cannot be
  // had. A store for an empty matrix is not a failure.
  virtual bool allocate(const matrix_shape& shape) = 0;
  // Receives the genotypes; valid after allocate().
  virtual genotype_sink& sink() = 0;
  // Genotype counts of one SNP, cases and controls apart.
  virtual snp_genotype_counts snp_counts(uint64_t snp) const = 0;
  // The 2 x 3 x 3 table of phenotype by the genotypes of two SNPs, for the
  // interaction test of a reported pair. Thread-safe after the load.
  virtual interaction_table pair_table(uint64_t first_snp, uint64_t second_snp) const = 0;
  // Tests every pair (anchor, anchor + offset), offset >= 101, and hands the
  // candidates of every anchor to `report`.
  virtual scan_status scan(report_tail& report) = 0;

  // What can be known before the report's header that stops the scan (the
  // device cannot hold what it needs, another process could not load its
  // share). Called once, after the load.
  virtual scan_status check_scan() { return scan_status::success(); }

  // A share of a scan spread over processes. The store holds only the SNPs
  // of `held`; sink() then takes the whole matrix of `shape` and keeps the
  // held SNPs, and snp_counts() and pair_table() take held SNPs by their
  // index in the whole matrix. False if the memory cannot be had, or if the
  // engine cannot hold a subset.
  virtual bool allocate_subset(const matrix_shape& /*shape*/, const snp_subset& /*held*/) {
    return false;
  }
  // Tests every pair of each of `tiles` (whose SNPs are held) and hands the
  // candidates of each, those reaching `threshold`, to `sink` under the
  // tile's index in `tiles`.
  virtual scan_status scan_tiles(const std::vector<pair_tile>& /*tiles*/, float /*threshold*/,
                                 tile_sink& /*sink*/) {
    return scan_status::failure("this engine cannot scan a share of the pairs");
  }
};

}  // namespace pairscan
