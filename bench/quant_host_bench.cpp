// The host's share of a GPU scan of a quantitative trait: the CPU's whole
// scan (its screen and exact sums) beside the scan whose cells come from a
// source as the device's do, whole blocks of exact cells copied in, here
// from cells summed before the timing starts, so that only what the host
// does with a device's cells is timed (the copy from the staging buffer,
// every pair's test, the candidates, best pairs and sample). On one thread,
// the joint and the interaction test, 2,000
// individuals x 1,024 SNPs with 1 % missing genotypes (pairs more than 100
// apart), with --out's records (`_out`) and without; counter "pairs" per
// second. Run side by side in one process, so
// their ratio is what to read: no GPU can make its scan faster than the
// host takes its cells.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/quant/quant_engine.h"
#include "scan/pair_geometry.h"
#include "support/test_support.h"

namespace {

constexpr uint64_t trait_individuals = 2000;
constexpr uint64_t trait_snps = 1024;

// Every block's cells, summed by the CPU when first asked for, then copied.
class summed_cells final : public pairscan::quant_cell_source {
 public:
  explicit summed_cells(const pairscan::quant_sums& sums) : sums_(sums) {}
  void block(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
             uint64_t partner_end, pairscan::quant_cells* out) override {
    std::vector<pairscan::quant_cells>& kept = kept_[{anchor_begin, partner_begin}];
    if (kept.empty()) {
      kept.resize((anchor_end - anchor_begin) * (partner_end - partner_begin));
      sums_.block(anchor_begin, anchor_end, partner_begin, partner_end, work_, kept.data());
    }
    std::copy(kept.begin(), kept.end(), out);
  }
  void covariate_products(uint64_t, uint64_t, uint64_t, uint64_t, double*) override {}

 private:
  const pairscan::quant_sums& sums_;
  pairscan::quant_sums::scratch work_;
  std::map<std::pair<uint64_t, uint64_t>, std::vector<pairscan::quant_cells>> kept_;
};

struct trait_fixture {
  pairscan_test::simulated_matrix matrix;
  std::vector<double> values;
  trait_fixture() {
    matrix = pairscan_test::simulate(0, trait_individuals, trait_snps, 0.01, 5, {});
    for (uint64_t i = 0; i < trait_individuals; ++i) {
      values.push_back(10.0 + std::sin(1.7 * static_cast<double>(i)) + 0.001 * (i % 997));
    }
  }
};

const trait_fixture& trait_data() {
  static const trait_fixture fixture;
  return fixture;
}

// `tables`: with --out's records (each SNP's best pair, the sample), else
// the report's candidates alone.
void trait_scan_bench(benchmark::State& state, pairscan::scan_test test, bool device_cells,
                      bool tables) {
  const trait_fixture& f = trait_data();
  pairscan::quant_engine engine(false, pairscan::best_quant_dot(), 1);
  pairscan_test::fill(engine, f.matrix);
  engine.set_trait(f.values, 1e-6);
  if (device_cells) {
    engine.take_cells_from(
        [](const pairscan::genotype_planes&, const pairscan::quantised_trait&,
           const pairscan::quant_sums& sums,
           const pairscan::covariate_sums*) { return std::make_unique<summed_cells>(sums); },
        "summed before", "");
  }
  const auto scan = [&] {
    if (tables) {
      benchmark::DoNotOptimize(pairscan_test::scan_bests(engine, f.matrix, test));
    } else {
      benchmark::DoNotOptimize(pairscan_test::scan_report(engine, f.matrix, 1e-6, test));
    }
  };
  scan();  // once before the timing: the source's cells summed
  for (auto _ : state) scan();
  const double pairs =
      static_cast<double>(pairscan::tested_pair_count(pairscan::file_order_rule(trait_snps)));
  state.counters["pairs"] = benchmark::Counter(pairs * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(trait_scan_bench, joint / cpu_screen, pairscan::scan_test::joint, false, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(trait_scan_bench, joint / host_of_device, pairscan::scan_test::joint, true, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(trait_scan_bench, joint_out / cpu_screen, pairscan::scan_test::joint, false, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(trait_scan_bench, joint_out / host_of_device, pairscan::scan_test::joint, true,
                  true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(trait_scan_bench, interaction / cpu_screen, pairscan::scan_test::interaction,
                  false, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(trait_scan_bench, interaction / host_of_device, pairscan::scan_test::interaction,
                  true, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(trait_scan_bench, interaction_out / cpu_screen, pairscan::scan_test::interaction,
                  false, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(trait_scan_bench, interaction_out / host_of_device,
                  pairscan::scan_test::interaction, true, true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
