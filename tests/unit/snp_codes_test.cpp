// The copy of the genotypes that a case/control scan with covariates
// refits from: whichever way the loader hands them over (a .bed into an
// engine's planes, or into a byte matrix; SNP by SNP; individual by
// individual), the copy holds every code, and the engine's own store gets
// what it would have got without it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "genotype/byte_matrix.h"
#include "genotype/genotype_planes.h"
#include "genotype/snp_codes.h"
#include "load/plink_bed.h"
#include "support/test_support.h"

namespace {

constexpr uint64_t fam_individuals = 150;
constexpr uint64_t snps = 9;

// A .fam's groups (some individuals in none), random codes per SNP and
// individual of the .fam (3 missing), and the codes in analysis order:
// the cases, then the controls, each in .fam order.
struct fixture {
  pairscan::fam_phenotypes fam;
  std::vector<std::vector<uint8_t>> fam_codes;       // [snp][fam individual]
  std::vector<std::vector<uint8_t>> analysis_codes;  // [snp][analysed individual]
  pairscan::matrix_shape shape;
};

fixture make_fixture() {
  fixture f;
  std::mt19937_64 random(21);
  f.fam.individuals = fam_individuals;
  for (uint64_t i = 0; i < fam_individuals; ++i) {
    const int8_t group = random() % 5 == 0 ? int8_t{-1} : static_cast<int8_t>(random() % 2);
    f.fam.group.push_back(group);
    f.fam.cases += group == 0;
    f.fam.controls += group == 1;
  }
  f.shape = {f.fam.cases + f.fam.controls, snps, f.fam.cases, f.fam.controls};
  f.fam_codes.assign(snps, std::vector<uint8_t>(fam_individuals));
  f.analysis_codes.assign(snps, {});
  for (uint64_t snp = 0; snp < snps; ++snp) {
    for (uint8_t& code : f.fam_codes[snp]) code = static_cast<uint8_t>(random() % 4);
    for (const int8_t group : {int8_t{0}, int8_t{1}}) {
      for (uint64_t i = 0; i < fam_individuals; ++i) {
        if (f.fam.group[i] == group) f.analysis_codes[snp].push_back(f.fam_codes[snp][i]);
      }
    }
  }
  return f;
}

// The fixture's .bed: genotype 0 is 11, 1 is 10, 2 is 00, missing 01.
void write_bed(const fixture& f, const std::string& path) {
  const uint8_t bits[4] = {3, 2, 0, 1};
  std::string bytes = {0x6c, 0x1b, 0x01};
  for (uint64_t snp = 0; snp < snps; ++snp) {
    std::string record((fam_individuals + 3) / 4, '\0');
    for (uint64_t i = 0; i < fam_individuals; ++i) {
      record[i / 4] = static_cast<char>(record[i / 4] | bits[f.fam_codes[snp][i]] << (2 * (i % 4)));
    }
    bytes += record;
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

void expect_copy(const pairscan::snp_codes& copy, const fixture& f, const char* path) {
  std::vector<uint8_t> codes(f.shape.individuals);
  for (uint64_t snp = 0; snp < snps; ++snp) {
    copy.codes_of(snp, codes.data());
    EXPECT_EQ(codes, f.analysis_codes[snp]) << path << ", SNP " << snp;
  }
}

void expect_matrix(const pairscan::byte_matrix& matrix, const fixture& f, const char* path) {
  for (uint64_t snp = 0; snp < snps; ++snp) {
    for (uint64_t i = 0; i < f.shape.individuals; ++i) {
      EXPECT_EQ(matrix.data()[i * snps + snp], f.analysis_codes[snp][i]) << path;
    }
  }
}

bool load_bed(const fixture& f, const std::string& path, pairscan::genotype_sink& sink) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::string message;
  const bool ok =
      pairscan::load_bed_snps(file, path, snps, pairscan::make_bed_groups(f.fam), sink, message);
  std::fclose(file);
  return ok && message.empty();
}

TEST(SnpCodesTest, HoldsEveryCodeWhateverTheLoaderCalls) {
  const fixture f = make_fixture();
  ASSERT_GT(f.shape.cases, 10u);
  ASSERT_GT(f.shape.controls, 10u);
  ASSERT_LT(f.shape.individuals, fam_individuals);
  const pairscan_test::temp_fileset files("snp_codes");
  const std::string bed = files.prefix() + ".bed";
  write_bed(f, bed);

  // A .bed into an engine's planes: the loader writes them in place.
  auto planes = pairscan::genotype_planes::try_make(f.shape);
  ASSERT_TRUE(planes);
  pairscan::snp_codes into_planes(f.shape, *planes);
  ASSERT_TRUE(load_bed(f, bed, into_planes));
  into_planes.finish_load();
  expect_copy(into_planes, f, "planes written in place");
  for (uint64_t snp = 0; snp < snps; ++snp) {
    for (uint64_t i = 0; i < f.shape.individuals; ++i) {
      EXPECT_EQ(planes->code(i, snp), f.analysis_codes[snp][i]) << "the engine's planes";
    }
  }

  // A .bed into a byte matrix, which keeps no planes: handed over as planes.
  const auto byte_path = [&f](const char* path,
                              const std::function<void(pairscan::snp_codes&)>& load) {
    pairscan::byte_matrix matrix;
    ASSERT_TRUE(matrix.allocate(f.shape));
    pairscan::snp_codes copy(f.shape, matrix);
    load(copy);
    copy.finish_load();
    expect_copy(copy, f, path);
    expect_matrix(matrix, f, path);
  };
  byte_path("planes handed over", [&](pairscan::snp_codes& copy) {
    EXPECT_TRUE(load_bed(f, bed, copy));
  });
  byte_path("SNP by SNP", [&](pairscan::snp_codes& copy) {
    for (uint64_t snp = 0; snp < snps; ++snp) copy.store_snp(snp, f.analysis_codes[snp].data());
  });
  byte_path("individual by individual", [&](pairscan::snp_codes& copy) {
    std::vector<uint8_t> row(snps);
    for (uint64_t i = 0; i < f.shape.individuals; ++i) {
      for (uint64_t snp = 0; snp < snps; ++snp) row[snp] = f.analysis_codes[snp][i];
      copy.store_individual(i, row.data());
    }
  });
}

}  // namespace
