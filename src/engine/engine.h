// The interfaces every pair-scan engine offers: the literal engine, the fast
// CPU engine and the CUDA engines.
//
// An engine is a genotype store and a scanner. The driver has the store
// allocated and filled by a loader, reads the per-SNP genotype counts of the
// single-SNP tests from it, and then asks the scanner for the candidates of
// a set of tiles of the pair triangle: every tile of the scan in one
// process, a piece of them on an MPI rank. Whoever asked (the tile merger
// in front of the report tail, or a rank's queue to rank 0) takes them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "genotype/genotype_sink.h"
#include "genotype/snp_subset.h"
#include "scan/best_pairs.h"
#include "scan/partition.h"
#include "scan/report_tail.h"
#include "scan/selection.h"
#include "scan/statistic_histogram.h"
#include "scan/tile_sink.h"
#include "stats/interaction.h"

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

// Where an engine keeps the genotypes.
class genotype_store {
 public:
  virtual ~genotype_store() = default;
  // Reserves the store for the matrix of `shape`, or (with `held`) for the
  // SNPs of `held` alone, a share of a scan spread over processes: sink()
  // then takes the whole matrix and keeps the held SNPs, and snp_counts()
  // and pair_table() take held SNPs by their index in the whole matrix.
  // False if the memory cannot be had, or if the store cannot hold a share.
  // A store for an empty matrix is not a failure.
  virtual bool allocate(const matrix_shape& shape, const snp_subset* held = nullptr) = 0;
  // Receives the genotypes; valid after allocate().
  virtual genotype_sink& sink() = 0;
  // Genotype counts of one SNP, cases and controls apart.
  virtual snp_genotype_counts snp_counts(uint64_t snp) const = 0;
  // The 2 x 3 x 3 table of phenotype by the genotypes of two SNPs, for the
  // interaction test of a reported pair. Thread-safe after the load.
  virtual interaction_table pair_table(uint64_t first_snp, uint64_t second_snp) const = 0;
};

// What counts the pairs.
class pair_scanner {
 public:
  virtual ~pair_scanner() = default;
  // What can be known before the report's header that stops a scan by
  // `test` of the pairs of `rule` (the device cannot hold what it needs).
  // Called once, after the load.
  virtual scan_status check_scan(scan_test test, const pair_rule& rule) {
    (void)test;
    (void)rule;
    return scan_status::success();
  }
  // The tiles of a scan of the anchors of `anchors` in one process.
  virtual std::vector<pair_tile> plan_tiles(const pair_rule& rule, anchor_range anchors) const {
    return process_tiles(rule, anchors);
  }
  // Tests every pair of the requested tiles, whose SNPs the store holds, and
  // hands their candidates to `sink`.
  virtual scan_status scan(const scan_request& request, tile_sink& sink) = 0;
};

class pair_engine : public genotype_store, public pair_scanner {};

// Scans every pair of the anchors of `tail` in this process: the engine's
// tiles, through a tile merger into the tail. The tail is not finished.
scan_status scan_report(pair_engine& engine, report_tail& tail);

// A failure unless `held` (null: every SNP of the store) holds every SNP
// that each requested tile with pairs needs.
scan_status check_tiles_held(const scan_request& request, const snp_subset* held,
                             uint64_t store_snps);


}  // namespace pairscan
