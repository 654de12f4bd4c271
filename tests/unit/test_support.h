// Helpers shared by the tests: temporary files and in-process runs of the
// program's driver with captured standard output and standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/fast/genotype_planes.h"
#include "load/genotype_sink.h"

namespace pairscan_test {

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

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the driver with argv = {"pairscan", args...} and the given engine.
run_result run_program(const std::vector<std::string>& args,
                       std::unique_ptr<pairscan::pair_engine> (*make_engine)());

// The same with the reference engine.
run_result run_reference(const std::vector<std::string>& args);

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

// `m` as the fast engines' bit planes, loaded row by row.
std::unique_ptr<pairscan::genotype_planes> planes_of(const simulated_matrix& m);

// Loads `m` into `engine` row by row, as the text loader would.
void fill(pairscan::pair_engine& engine, const simulated_matrix& m);

// The whole report of `engine` (hit lines only) for `m`.
std::string scan_report(pairscan::pair_engine& engine, const simulated_matrix& m,
                        double pair_cutoff);

}  // namespace pairscan_test
