// The sums of a quantitative trait's tests with covariates (the cells' sums
// of q and of each covariate, engine/quant/covariate_sums.h) per kernel, on
// one core: every pair of a 256-SNP matrix with 10 covariates, block by
// block as the scan takes them. Counters "pairs" and "pair_individuals" per
// second; run side by side in one process, so their ratios are what to read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/quant/covariate_sums.h"
#include "support/test_support.h"

namespace {

constexpr uint64_t covariate_snps = 256;
constexpr uint64_t covariate_count = 10;

struct covariate_fixture {
  pairscan_test::simulated_matrix matrix;
  std::unique_ptr<pairscan::genotype_planes> planes;
  pairscan::quantised_trait trait;
  pairscan::quantised_covariates covariates;
  covariate_fixture(uint64_t individuals, double missing_rate) {
    matrix = pairscan_test::simulate(0, individuals, covariate_snps, missing_rate, 7, {});
    planes = pairscan_test::planes_of(matrix);
    std::vector<double> y(individuals);
    std::vector<std::vector<double>> columns(covariate_count, std::vector<double>(individuals));
    for (uint64_t i = 0; i < individuals; ++i) {
      y[i] = std::sin(1.7 * static_cast<double>(i));
      for (uint64_t j = 0; j < covariate_count; ++j) {
        columns[j][i] = std::sin(0.37 * static_cast<double>(i * (j + 1)) + static_cast<double>(j));
      }
    }
    trait = pairscan::quantise_trait(y);
    covariates = pairscan::quantise_covariates(columns);
  }
};

const covariate_fixture& covariate_data(uint64_t individuals, int missing_per_mille) {
  static std::map<std::pair<uint64_t, int>, std::unique_ptr<covariate_fixture>> cache;
  auto& slot = cache[{individuals, missing_per_mille}];
  if (!slot) {
    slot = std::make_unique<covariate_fixture>(individuals, missing_per_mille / 1000.0);
  }
  return *slot;
}

void covariate_bench(benchmark::State& state, pairscan::quant_dot_choice kernel) {
  const uint64_t individuals = static_cast<uint64_t>(state.range(0));
  const covariate_fixture& f = covariate_data(individuals, static_cast<int>(state.range(1)));
  const pairscan::covariate_sums sums(*f.planes, f.trait, f.covariates, uint64_t{1} << 30, kernel);
  pairscan::covariate_sums::scratch work;
  constexpr uint64_t side = pairscan::quant_block_side;
  std::vector<pairscan::covariate_cells> cells(side * side);
  uint64_t pairs = 0;
  for (auto _ : state) {
    for (uint64_t a = 0; a < covariate_snps; a += side) {
      for (uint64_t p = 0; p < covariate_snps; p += side) {
        sums.block(a, a + side, p, p + side, work, cells.data());
        benchmark::DoNotOptimize(cells.data());
      }
    }
    pairs += covariate_snps * covariate_snps;
  }
  state.counters["pairs"] =
      benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
  state.counters["pair_individuals"] = benchmark::Counter(
      static_cast<double>(pairs) * static_cast<double>(individuals), benchmark::Counter::kIsRate);
}

const int registered = [] {
  for (const pairscan::quant_dot_choice& kernel : pairscan::supported_quant_dots()) {
    benchmark::RegisterBenchmark((std::string("covariate_cells/") + kernel.name).c_str(),
                                 covariate_bench, kernel)
        ->Args({2000, 10})
        ->Args({2000, 0})
        ->Args({10000, 10});
  }
  return 0;
}();

}  // namespace
