// The host's share of a GPU scan of a quantitative trait: the CPU's whole
// scan (its screen and exact sums) beside the scan whose screen records and
// listed cells come from a source as the device's do, here from records and
// cells made before the timing starts, so that only what the host does with
// a device's is timed (each record read, the listing, the listed pairs'
// tests, the candidates, best pairs and sample). On one thread,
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

#include "engine/cuda/quant_pair.h"
#include "engine/quant/quant_engine.h"
#include "scan/pair_geometry.h"
#include "support/test_support.h"

namespace {

constexpr uint64_t trait_individuals = 2000;
constexpr uint64_t trait_snps = 1024;

// Every block's cells and screen records, made by the CPU when first asked
// for, then copied as the device's are.
class summed_cells final : public pairscan::quant_cell_source {
 public:
  explicit summed_cells(const pairscan::quant_source_data& data)
      : sums_(*data.planes, *data.trait) {}
  void screen_block(pairscan::scan_test test, uint64_t anchor_begin, uint64_t anchor_end,
                    uint64_t partner_begin, uint64_t partner_end,
                    pairscan::f_test* bounds) override {
    const kept_block& block = kept(anchor_begin, anchor_end, partner_begin, partner_end, test);
    for (size_t pair = 0; pair < block.records.size(); ++pair) {
      bounds[pair].statistic = static_cast<double>(block.records[pair].bound);
      bounds[pair].df1 = block.records[pair].df1;
      bounds[pair].df2 = block.records[pair].df2;
    }
  }
  void exact_pairs(uint64_t anchor_begin, uint64_t /*anchor_end*/, uint64_t partner_begin,
                   uint64_t /*partner_end*/, const uint32_t* pairs, uint64_t count,
                   pairscan::quant_cells* out) override {
    const kept_block& block = blocks_.at({anchor_begin, partner_begin});
    for (uint64_t t = 0; t < count; ++t) out[t] = block.cells[pairs[t]];
  }
  void covariate_products(uint64_t, uint64_t, uint64_t, uint64_t, double*) override {}

 private:
  struct kept_block {
    std::vector<pairscan::quant_cells> cells;
    std::vector<pairscan::quant_screen_record> records;
  };
  const kept_block& kept(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                         uint64_t partner_end, pairscan::scan_test test) {
    kept_block& block = blocks_[{anchor_begin, partner_begin}];
    if (block.cells.empty()) {
      block.cells.resize((anchor_end - anchor_begin) * (partner_end - partner_begin));
      sums_.block(anchor_begin, anchor_end, partner_begin, partner_end, work_, block.cells.data());
      for (const pairscan::quant_cells& cells : block.cells) {
        block.records.push_back(pairscan::quant_screen_bound(test, cells));
      }
    }
    return block;
  }

  const pairscan::quant_sums sums_;
  pairscan::quant_sums::scratch work_;
  std::map<std::pair<uint64_t, uint64_t>, kept_block> blocks_;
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
        [](const pairscan::quant_source_data& data) {
          return std::make_unique<summed_cells>(data);
        },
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
