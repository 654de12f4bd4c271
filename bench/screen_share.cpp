// The share of pairs that the quantitative scan's screen passes on to exact
// sums, at the Bonferroni cutoff of bench/run_quant_bench.sh's scan (0.05
// over its 7,998,000 pairs), on genotypes of the same shape (2,000
// individuals, 1 % missing genotypes; 1,024 SNPs, every pair) and its trait
// (10 + sin(1.7 i) + 0.001 (i mod 997)), and on a normal-looking trait with
// a few extreme values. Prints a Markdown table.
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/quant/quant_engine.h"
#include "engine/quant/quant_sums.h"
#include "stats/linear_tests.h"
#include "stats/quantitative_trait.h"
#include "support/test_support.h"

namespace {

constexpr uint64_t individuals = 2000;
constexpr uint64_t snps = 1024;
constexpr double pair_cutoff = 0.05 / 7998000.0;

// Pairs passed of pairs tested, for `test`.
double passed_share(const pairscan::genotype_planes& planes, const std::vector<double>& values,
                    pairscan::scan_test test) {
  const pairscan::quantised_trait trait = pairscan::quantise_trait(values);
  const pairscan::trait_split split = pairscan::split_trait(trait);
  const pairscan::quant_sums sums(planes, trait, pairscan::best_quant_dot(),
                                  pairscan::quant_sums::dense_code_individuals, &split);
  pairscan::quant_sums::scratch work;
  pairscan::critical_f critical(pair_cutoff);
  const uint64_t side = pairscan::quant_block_side;
  std::vector<pairscan::quant_cells> cells(side * side);
  uint64_t passed = 0, pairs = 0;
  for (uint64_t a = 0; a < snps; a += side) {
    for (uint64_t p = a; p < snps; p += side) {
      sums.screen_block(a, a + side, p, p + side, work, cells.data());
      for (uint64_t anchor = a; anchor < a + side; ++anchor) {
        for (uint64_t partner = std::max(p, anchor + 1); partner < p + side; ++partner) {
          const pairscan::f_test bound =
              pairscan::screen_f_bound(test, cells[(anchor - a) * side + partner - p], split);
          passed += bound.statistic >= critical.below(bound.df1, bound.df2);
          ++pairs;
        }
      }
    }
  }
  return static_cast<double>(passed) / static_cast<double>(pairs);
}

}  // namespace

int main() {
  const pairscan_test::simulated_matrix m =
      pairscan_test::simulate(0, individuals, snps, 0.01, 5, {});
  const auto planes = pairscan_test::planes_of(m);
  std::vector<double> bench_trait, extreme_trait;
  uint64_t state = 1;
  for (uint64_t i = 0; i < individuals; ++i) {
    const double line = static_cast<double>(i + 1);
    bench_trait.push_back(10 + std::sin(line * 1.7) + 0.001 * static_cast<double>((i + 1) % 997));
    double sum = 0.0;
    for (int t = 0; t < 4; ++t) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      sum += static_cast<double>(state >> 40) / 16777216.0;
    }
    extreme_trait.push_back(i % 400 == 7 ? 40.0 : sum - 2.0);
  }
  std::printf("| trait | --test joint | --test interaction |\n|---|---|---|\n");
  const struct {
    const char* name;
    const std::vector<double>& values;
  } traits[] = {{"run_quant_bench.sh's", bench_trait},
                {"sum of 4 uniforms, 5 values at +40", extreme_trait}};
  for (const auto& trait : traits) {
    std::printf("| %s | %.2e | %.2e |\n", trait.name,
                passed_share(*planes, trait.values, pairscan::scan_test::joint),
                passed_share(*planes, trait.values, pairscan::scan_test::interaction));
  }
  return 0;
}
