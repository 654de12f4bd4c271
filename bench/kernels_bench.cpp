// Counting kernels per instruction set, each kernel's counting loop alone
// (its limit), and the literal form, on one core:
// pair tables per second and pair tables x individuals per second
// (counter "pair_individuals"). Run side by side in one process, so their
// ratios are what to read.
#include <benchmark/benchmark.h>

#include <vector>

#include "genotype/genotype_planes.h"
#include "engine/fast/kernels.h"
#include "engine/literal/literal_engine.h"
#include "support/test_support.h"

namespace {

constexpr uint64_t bench_snps = 2048;

struct fixture {
  pairscan_test::simulated_matrix matrix;
  std::unique_ptr<pairscan::genotype_planes> planes;
  explicit fixture(uint64_t individuals, double missing_rate) {
    matrix = pairscan_test::simulate(individuals / 2, individuals - individuals / 2, bench_snps,
                                     missing_rate, 1, {});
    planes = pairscan_test::planes_of(matrix);
  }
};

const fixture& data(uint64_t individuals, int missing_per_mille) {
  static std::map<std::pair<uint64_t, int>, std::unique_ptr<fixture>> cache;
  auto& slot = cache[{individuals, missing_per_mille}];
  if (!slot) slot = std::make_unique<fixture>(individuals, missing_per_mille / 1000.0);
  return *slot;
}

void report_rates(benchmark::State& state, uint64_t pairs, uint64_t individuals) {
  state.counters["pairs"] = benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
  state.counters["pair_individuals"] = benchmark::Counter(
      static_cast<double>(pairs) * static_cast<double>(individuals), benchmark::Counter::kIsRate);
}

void kernel_bench(benchmark::State& state, pairscan::pair_kernel kernel) {
  const uint64_t individuals = static_cast<uint64_t>(state.range(0));
  const fixture& f = data(individuals, static_cast<int>(state.range(1)));
  const pairscan::planes_view& v = f.planes->view();
  std::vector<float> statistics(pairscan::kernel_anchors * v.blocks * pairscan::snp_lanes);
  pairscan::kernel_test test;
  test.prefilter = pairscan::prefilter_for(static_cast<float>(state.range(2)), individuals + 18);
  uint64_t pairs = 0;
  uint64_t first = 0;
  // As the engine calls it: kernel_anchors anchors a call.
  uint64_t anchors[pairscan::kernel_anchors];
  for (auto _ : state) {
    for (uint64_t k = 0; k < pairscan::kernel_anchors; ++k) anchors[k] = first + k;
    kernel(v, anchors, pairscan::kernel_anchors, 0, v.blocks, test, statistics.data());
    benchmark::DoNotOptimize(statistics.data());
    pairs += pairscan::kernel_anchors * v.blocks * pairscan::snp_lanes;
    first = (first + pairscan::kernel_anchors) % 64;
  }
  report_rates(state, pairs, individuals);
}

void literal_bench(benchmark::State& state) {
  const uint64_t individuals = static_cast<uint64_t>(state.range(0));
  const fixture& f = data(individuals, static_cast<int>(state.range(1)));
  std::vector<float> chisq(bench_snps);
  std::vector<uint64_t> offset(bench_snps);
  uint64_t pairs = 0;
  for (auto _ : state) {
    pairscan::literal_pair_launch(f.matrix.codes.data(), bench_snps, f.matrix.shape.cases,
                                  f.matrix.shape.controls, bench_snps, 0, chisq.data(),
                                  offset.data());
    benchmark::DoNotOptimize(chisq.data());
    pairs += bench_snps - 101;
  }
  report_rates(state, pairs, individuals);
}

// Arguments: individuals, missing genotypes per thousand, candidate threshold
// the prefilter is made for (0: every statistic exact; 40: a typical report
// threshold).
void shapes(benchmark::internal::Benchmark* b) {
  b->Args({2000, 10, 0})->Args({2000, 10, 40})->Args({2000, 0, 40})->Args({10000, 10, 40})->Args({500, 10, 40});
}

// A kernel's counting loop alone on one L1-resident group of 16 words (1,000
// individuals): sweep_anchor_planes anchor planes (four anchors') against a
// block's three planes, the AND + popcount + add sequence the kernel is made
// of, with its register blocking. Counter "pair_individuals"
// is the rate a kernel would reach if it did nothing else: a pair of a block
// with missing genotypes takes six such products per word (four with the
// genotype planes, two with the missing plane), so it is the rate of products
// x 8 lanes x 64 individuals / 6.
void limit_bench(benchmark::State& state, pairscan::counting_sweep sweep) {
  constexpr uint64_t words = 16;
  constexpr uint64_t repeats = 1000;
  std::vector<uint64_t> anchor(pairscan::sweep_anchor_planes * words * pairscan::snp_lanes);
  std::vector<uint64_t> partner(3 * words * pairscan::snp_lanes);
  uint64_t x = 0x9e3779b97f4a7c15u;
  for (auto* v : {&anchor, &partner}) {
    for (uint64_t& word : *v) word = (x = x * 6364136223846793005u + 1442695040888963407u);
  }
  uint64_t products = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sweep(anchor.data(), partner.data(), words, repeats));
    products += repeats * words * 3 * pairscan::sweep_anchor_planes;
  }
  state.counters["row_products"] =
      benchmark::Counter(static_cast<double>(products), benchmark::Counter::kIsRate);
  state.counters["pair_individuals"] = benchmark::Counter(
      static_cast<double>(products) * pairscan::snp_lanes * 64 / 6, benchmark::Counter::kIsRate);
}

const int registered = [] {
  for (const auto& k : pairscan::supported_kernels()) {
    benchmark::RegisterBenchmark((std::string("kernel/") + k.name).c_str(), kernel_bench, k.kernel)
        ->Apply(shapes);
    benchmark::RegisterBenchmark((std::string("limit/") + k.name).c_str(), limit_bench, k.sweep);
  }
  benchmark::RegisterBenchmark("kernel/literal", literal_bench)->Args({2000, 10, 0});
  return 0;
}();

}  // namespace
