// Helpers shared by the tests: temporary files and in-process runs of the
// program's driver with captured standard output and standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "cli/driver.h"
#include "engine/engine.h"
#include "genotype/genotype_planes.h"
#include "genotype/genotype_sink.h"

namespace pairscan_test {

// The directory for temporary files: $TMPDIR, or /tmp.
std::string temp_directory();

// A file under the test temporary directory, removed with the object.
class temp_file {
 public:
  explicit temp_file(const std::string& contents);
  ~temp_file();
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// All of `file`, from its start.
std::string read_all(std::FILE* file);
// All of the file at `path`; empty if it cannot be read.
std::string read_file(const std::string& path);
// The rows of tab-separated text, each split at its tabs.
std::vector<std::vector<std::string>> tsv_rows(const std::string& text);

// A prefix under the test temporary directory for a set of files (a PLINK
// fileset and what is made from it); every file of the set, whatever its
// extension, is removed with the object.
class temp_fileset {
 public:
  explicit temp_fileset(const std::string& name);
  ~temp_fileset();
  temp_fileset(const temp_fileset&) = delete;
  temp_fileset& operator=(const temp_fileset&) = delete;
  const std::string& prefix() const { return prefix_; }

 private:
  std::string prefix_;
};

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the driver with argv = {name, args...} and the given engine, on the
// host device.
run_result run_program(const std::vector<std::string>& args,
                       std::unique_ptr<pairscan::pair_engine> (*make_engine)(),
                       const char* name = "pairscan");

// Runs the driver as `program` is assembled.
run_result run_assembled(const std::vector<std::string>& args,
                         const pairscan::program_info& program);

// The same with the literal engine.
run_result run_literal(const std::vector<std::string>& args);

// An engine that passes everything to `inner`, for a test's engine to
// change what it must (a scan that fails, a store that refuses).
class engine_wrapper : public pairscan::pair_engine {
 public:
  explicit engine_wrapper(std::unique_ptr<pairscan::pair_engine> inner) : inner_(std::move(inner)) {}
  bool allocate(const pairscan::matrix_shape& shape, const pairscan::snp_subset* held) override {
    return inner_->allocate(shape, held);
  }
  pairscan::genotype_sink& sink() override { return inner_->sink(); }
  pairscan::snp_genotype_counts snp_counts(uint64_t snp) const override {
    return inner_->snp_counts(snp);
  }
  pairscan::interaction_table pair_table(uint64_t first_snp, uint64_t second_snp) const override {
    return inner_->pair_table(first_snp, second_snp);
  }
  pairscan::scan_status check_scan(pairscan::scan_test test,
                                   const pairscan::pair_rule& rule) override {
    return inner_->check_scan(test, rule);
  }
  std::vector<pairscan::pair_tile> plan_tiles(const pairscan::pair_rule& rule,
                                              pairscan::anchor_range anchors) const override {
    return inner_->plan_tiles(rule, anchors);
  }
  pairscan::scan_status scan(const pairscan::scan_request& request,
                             pairscan::tile_sink& sink) override {
    return inner_->scan(request, sink);
  }

 protected:
  std::unique_ptr<pairscan::pair_engine> inner_;
};

// The message of the engine below.
extern const char* const failing_engine_message;

// An engine whose scan fails part-way, as the GPU engine does when a kernel
// faults: the literal engine's store, the first tile handed over empty, then
// failing_engine_message.
std::unique_ptr<pairscan::pair_engine> make_failing_engine();

// Matrix text, one individual per line.
std::string matrix_text(const std::vector<std::vector<int>>& rows);

// Simulated data for engine comparisons: codes 0..2 and missing_genotype,
// individual-major, with the given missing rate, and `planted` pairs made to
// interact in the cases.
struct simulated_matrix {
  pairscan::matrix_shape shape;
  std::vector<uint8_t> codes;
};
simulated_matrix simulate(uint64_t cases, uint64_t controls, uint64_t snps,
                          double missing_rate, uint64_t seed,
                          const std::vector<std::pair<uint64_t, uint64_t>>& planted);

// The data shapes every engine comparison runs over: group sizes on and off
// word and 512-bit boundaries, empty groups, no missing genotypes at all and
// many of them.
struct data_shape {
  const char* name;
  uint64_t cases;
  uint64_t controls;
  uint64_t snps;
  double missing_rate;
};
const std::vector<data_shape>& engine_shapes();

// Pairs to plant in a matrix of `snps` SNPs (at least 102): near the ends
// and at the smallest distance.
std::vector<std::pair<uint64_t, uint64_t>> planted_for(uint64_t snps);

// `m` as the fast engines' bit planes, loaded row by row.
std::unique_ptr<pairscan::genotype_planes> planes_of(const simulated_matrix& m);

// Loads `m` into `engine` row by row, as the text loader would.
void fill(pairscan::pair_engine& engine, const simulated_matrix& m);

// The whole report of `engine` (hit lines only) for `m`, of the pairs of
// `rule` (null: the file-order rule); the scan must succeed.
std::string scan_report(pairscan::pair_engine& engine, const simulated_matrix& m,
                        double pair_cutoff, pairscan::scan_test test = pairscan::scan_test::joint,
                        uint64_t top = 0, const pairscan::pair_rule* rule = nullptr);

// Each SNP's best pair by `test` from a scan of `engine` over `m` with --out
// (track_bests), of the pairs of `rule` (null: the file-order rule), and
// into `histogram` (unless null) the scan's histogram; the scan must
// succeed.
pairscan::best_pairs scan_bests(pairscan::pair_engine& engine, const simulated_matrix& m,
                                pairscan::scan_test test = pairscan::scan_test::joint,
                                const pairscan::pair_rule* rule = nullptr,
                                pairscan::statistic_histogram* histogram = nullptr);

// Collects the candidates of a scan of tiles, and with `snps` > 0 its bests
// and histogram, from any thread.
class collecting_sink final : public pairscan::tile_sink {
 public:
  explicit collecting_sink(uint64_t snps = 0) : bests(snps), histogram(snps > 0) {}
  void take(uint64_t tile, std::vector<pairscan::candidate>& candidates) override;
  void tile_done(uint64_t tile) override;
  void merge_bests_and_histogram(const pairscan::best_pairs& part,
                                 const pairscan::statistic_histogram& part_histogram) override;
  // (anchor, partner, statistic) of every candidate, sorted.
  std::vector<std::tuple<uint64_t, uint64_t, float>> sorted() const;
  // The bests and the histogram, as text.
  std::string bests_text() const;

  std::vector<pairscan::candidate> all;
  uint64_t tiles_done = 0;
  pairscan::best_pairs bests;
  pairscan::statistic_histogram histogram;

 private:
  std::mutex mutex_;
};

// Scans the pairs of `rule` in tiles [begin, end) of `tiles` with `engine` at the fixed
// `threshold` into `sink`, with the bests when the sink has room for them.
pairscan::scan_status scan_tiles(pairscan::pair_engine& engine, const pairscan::pair_rule& rule,
                                 const std::vector<pairscan::pair_tile>& tiles, uint64_t begin,
                                 uint64_t end, float threshold, collecting_sink& sink);

// SNPs on a few chromosomes at sorted positions of a random walk (runs at
// one position among them, and gaps of any size), with the cis rule of
// `distance` base pairs over them, and whether that rule tests a pair,
// worked out from the labels alone.
struct cis_fixture {
  cis_fixture(uint64_t snps, uint64_t seed, uint64_t distance = 5000);
  // Whether (a, b), a < b, is on two chromosomes or `distance` apart.
  bool tested(uint64_t a, uint64_t b) const;

  uint64_t distance;
  std::vector<pairscan::snp_label> labels;
  pairscan::partner_table table;
};

}  // namespace pairscan_test
