// The genotype text loader against the plain fscanf("%d") loop it replaces:
// megabytes of text per second on one core, into the fast engine's planes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "genotype/genotype_planes.h"
#include "load/plink_bed.h"
#include "load/text_loader.h"
#include "support/test_support.h"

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
    auto store = pairscan::genotype_planes::try_make(loader_shape());
    pairscan::genotype_planes& planes = *store;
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

namespace {

// A PLINK .bed of 2,000 individuals (cases and controls interleaved, a few
// without phenotype) x 20,000 SNPs, read from the page cache into the planes.
constexpr uint64_t bed_individuals = 2000;
constexpr uint64_t bed_snps = 20000;

struct bed_fixture {
  pairscan::fam_phenotypes fam;
  std::unique_ptr<pairscan_test::temp_file> file;
  bed_fixture() {
    std::mt19937_64 random(5);
    fam.individuals = bed_individuals;
    for (uint64_t i = 0; i < bed_individuals; ++i) {
      const int8_t group = i % 50 == 7 ? -1 : static_cast<int8_t>(random() % 2);
      fam.group.push_back(group);
      fam.cases += group == 0;
      fam.controls += group == 1;
    }
    std::string bytes("\x6c\x1b\x01", 3);
    const uint64_t snp_bytes = (bed_individuals + 3) / 4;
    bytes.reserve(3 + bed_snps * snp_bytes);
    for (uint64_t i = 0; i < bed_snps * snp_bytes; ++i) bytes += static_cast<char>(random());
    file = std::make_unique<pairscan_test::temp_file>(bytes);
  }
};

void bed_bench(benchmark::State& state) {
  static const bed_fixture fixture;
  const pairscan::bed_groups groups = pairscan::make_bed_groups(fixture.fam);
  const pairscan::matrix_shape shape{fixture.fam.cases + fixture.fam.controls, bed_snps,
                                     fixture.fam.cases, fixture.fam.controls};
  size_t bytes = 0;
  for (auto _ : state) {
    auto store = pairscan::genotype_planes::try_make(shape);
    pairscan::genotype_planes& planes = *store;
    std::FILE* in = std::fopen(fixture.file->path().c_str(), "rb");
    std::fseek(in, pairscan::bed_header_bytes, SEEK_SET);
    std::string message;
    if (!pairscan::load_bed_snps(in, fixture.file->path(), bed_snps, groups, planes, message)) {
      state.SkipWithError(message.c_str());
    }
    bytes += 3 + bed_snps * groups.layout.snp_bytes;
    std::fclose(in);
  }
  state.counters["bytes_per_second"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}
BENCHMARK(bed_bench)->Name("loader/bed")->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The same .bed only read from the page cache in 4 MiB blocks, nothing
// decoded: how fast the file itself can come in, for comparison.
void bed_read_bench(benchmark::State& state) {
  static const bed_fixture fixture;
  std::vector<char> block(size_t{1} << 22);
  size_t bytes = 0;
  for (auto _ : state) {
    std::FILE* in = std::fopen(fixture.file->path().c_str(), "rb");
    size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), in)) > 0) bytes += got;
    std::fclose(in);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["bytes_per_second"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}
BENCHMARK(bed_read_bench)->Name("loader/bed_read_only")->Unit(benchmark::kMillisecond);

}  // namespace
