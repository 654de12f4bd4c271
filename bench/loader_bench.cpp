// The genotype text loader against the plain fscanf("%d") loop it replaces:
// megabytes of text per second on one core, into the fast engine's planes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/fast/genotype_planes.h"
#include "load/text_loader.h"
#include "unit/test_support.h"

namespace {

constexpr uint64_t loader_individuals = 1000;
constexpr uint64_t loader_snps = 10000;

const pairscan_test::temp_file& text_file() {
  static const pairscan_test::temp_file file = [] {
    const auto m = pairscan_test::simulate(500, 500, loader_snps, 0.01, 2, {});
    std::string text;
    text.reserve(m.codes.size() * 2 + 16);
    for (uint64_t row = 0; row < loader_individuals; ++row) {
      for (uint64_t snp = 0; snp < loader_snps; ++snp) {
        const uint8_t code = m.codes[row * loader_snps + snp];
        text += code < 3 ? static_cast<char>('0' + code) : '9';
        text += snp + 1 < loader_snps ? ' ' : '\n';
      }
    }
    return pairscan_test::temp_file(text);
  }();
  return file;
}

pairscan::matrix_shape loader_shape() { return {loader_individuals, loader_snps, 500, 500}; }

void scanner_bench(benchmark::State& state) {
  const auto& file = text_file();
  size_t bytes = 0;
  for (auto _ : state) {
    pairscan::genotype_planes planes(loader_shape());
    std::FILE* in = std::fopen(file.path().c_str(), "r");
    std::string message;
    if (!pairscan::load_genotype_text(in, file.path(), loader_shape(), planes, message)) {
      state.SkipWithError(message.c_str());
    }
    bytes += static_cast<size_t>(std::ftell(in));
    std::fclose(in);
  }
  state.counters["bytes_per_second"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}
BENCHMARK(scanner_bench)->Name("loader/scanner")->Unit(benchmark::kMillisecond);

void fscanf_bench(benchmark::State& state) {
  const auto& file = text_file();
  size_t bytes = 0;
  std::vector<uint8_t> matrix(loader_individuals * loader_snps);
  for (auto _ : state) {
    std::FILE* in = std::fopen(file.path().c_str(), "r");
    int value = 0;
    for (uint8_t& byte : matrix) {
      if (std::fscanf(in, "%d", &value) != 1) break;
      byte = static_cast<uint8_t>(value + 48);
    }
    bytes += static_cast<size_t>(std::ftell(in));
    std::fclose(in);
    benchmark::DoNotOptimize(matrix.data());
  }
  state.counters["bytes_per_second"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}
BENCHMARK(fscanf_bench)->Name("loader/fscanf")->Unit(benchmark::kMillisecond);

}  // namespace
