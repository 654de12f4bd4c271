// Reference tables for the two statistics and their p-values. Each expected
// value is the table evaluated independently in IEEE single precision in the
// fixed order of operations of stats/contingency.h (NumPy float32, one
// rounding per operation; the single-SNP values also by hand), with the
// exact value beside it where it helps to see that the bits are close.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/literal/literal_engine.h"
#include "load/text_loader.h"
#include "stats/chisq_tail.h"
#include "stats/literal_pair.h"
#include "stats/single_snp.h"
#include "support/test_support.h"

namespace {

using pairscan::snp_genotype_counts;

std::string percent_e(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%e", value);
  return text;
}

snp_genotype_counts counts(std::vector<uint64_t> cases, std::vector<uint64_t> controls) {
  snp_genotype_counts c;
  for (int g = 0; g < 3; ++g) {
    c.cases[g] = cases[g];
    c.controls[g] = controls[g];
  }
  return c;
}

// Seven individuals, three SNPs, three cases; the 7 counts nowhere.
TEST(SingleSnpTest, WorkedExampleThroughTheLoader) {
  const pairscan_test::temp_file file(pairscan_test::matrix_text(
      {{0, 2, 1}, {1, 2, 7}, {2, 2, 1}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {0, 0, 1}}));
  auto engine = pairscan::make_literal_engine();
  const pairscan::matrix_shape shape{7, 3, 3, 4};
  ASSERT_TRUE(engine->allocate(shape));
  std::FILE* in = std::fopen(file.path().c_str(), "r");
  std::string message;
  ASSERT_TRUE(pairscan::load_genotype_text(in, file.path(), shape, engine->sink(), message))
      << message;
  std::fclose(in);

  const float expected_statistic[] = {0.928571463f, 3.87936544f, 0.171428576f};
  const float expected_pvalue[] = {0.628583908f, 0.14374955f, 0.917856455f};
  const char* printed[] = {"6.285839e-01", "1.437495e-01", "9.178565e-01"};
  for (int snp = 0; snp < 3; ++snp) {
    const snp_genotype_counts c = engine->snp_counts(snp);
    EXPECT_EQ(pairscan::single_snp_statistic(c), expected_statistic[snp]) << "SNP " << snp;
    EXPECT_EQ(pairscan::single_snp_pvalue(c), expected_pvalue[snp]) << "SNP " << snp;
    EXPECT_EQ(percent_e(pairscan::single_snp_pvalue(c)), printed[snp]);
  }
  EXPECT_EQ(engine->snp_counts(2).cases[1], 2u);  // the 7 is in no count
}

struct single_snp_case {
  const char* name;
  snp_genotype_counts counts;
  float statistic;
  const char* printed_pvalue;
};

void PrintTo(const single_snp_case& c, std::ostream* os) { *os << c.name; }

class SingleSnpTableTest : public ::testing::TestWithParam<single_snp_case> {};

TEST_P(SingleSnpTableTest, StatisticAndPrintedPvalue) {
  const single_snp_case& c = GetParam();
  EXPECT_EQ(pairscan::single_snp_statistic(c.counts), c.statistic);
  EXPECT_EQ(percent_e(pairscan::single_snp_pvalue(c.counts)), c.printed_pvalue);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SingleSnpTableTest,
    ::testing::Values(
        // No genotype at all: every expected count is 1, S = 0, p = 1.
        single_snp_case{"empty", counts({0, 0, 0}, {0, 0, 0}), 0.0f, "1.000000e+00"},
        // Ten cases of genotype 2 and no controls: the pseudo-counts alone.
        single_snp_case{"no_controls", counts({0, 0, 10}, {0, 0, 0}), 3.41880345f,
                        "1.809740e-01"},
        // The mirror image sums the same six terms in another order and
        // lands one unit in the last place lower.
        single_snp_case{"mirrored", counts({0, 0, 0}, {0, 0, 10}), 3.41880322f,
                        "1.809741e-01"},
        // The tail is a subnormal float, kept as such.
        single_snp_case{"subnormal", counts({0, 0, 100}, {100, 0, 0}), 196.07843f,
                        "2.648454e-43"},
        // The tail is below 2^-150 and narrows to 0.
        single_snp_case{"underflow", counts({0, 0, 110}, {110, 0, 0}), 216.071426f,
                        "0.000000e+00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SingleSnpTest, CountsKeepCountingPastTwoToTheTwentyFour) {
  // A float counter would stop at 2^24; the integer one goes on, and only the
  // conversion rounds: 2^24 + 2 is a float, 2^24 + 1 is not.
  const uint64_t big = uint64_t{1} << 24;
  const float at_limit = pairscan::single_snp_statistic(counts({big - 1, 0, 0}, {0, 0, 0}));
  const float past_limit = pairscan::single_snp_statistic(counts({big + 1, 0, 0}, {0, 0, 0}));
  EXPECT_NE(at_limit, past_limit);
}

TEST(ChisqTailTest, HugeStatisticGivesZeroInsteadOfAborting) {
  EXPECT_EQ(pairscan::chisq_upper_tail(1e7, pairscan::pair_degrees_of_freedom), 0.0);
  EXPECT_EQ(pairscan::chisq_upper_tail(1e7, pairscan::single_snp_degrees_of_freedom), 0.0);
  EXPECT_EQ(percent_e(pairscan::chisq_upper_tail(60.0, 8.0)), "4.661032e-10");
}

// Builds a matrix of `rows` individuals x `snps` SNPs, all missing except the
// two columns given.
std::vector<uint8_t> two_column_matrix(uint64_t snps, uint64_t anchor, uint64_t partner,
                                       const std::vector<std::pair<int, int>>& rows) {
  std::vector<uint8_t> m(rows.size() * snps, pairscan::missing_genotype);
  for (size_t r = 0; r < rows.size(); ++r) {
    m[r * snps + anchor] = static_cast<uint8_t>(rows[r].first);
    m[r * snps + partner] = static_cast<uint8_t>(rows[r].second);
  }
  return m;
}

struct pair_case {
  const char* name;
  uint64_t cases, controls;
  std::vector<std::pair<int, int>> rows;  // (anchor, partner) genotypes
  uint32_t statistic_bits;                // the float's bits
};

void PrintTo(const pair_case& c, std::ostream* os) { *os << c.name; }

class PairStatisticTableTest : public ::testing::TestWithParam<pair_case> {};

// Columns 0 and 105 of a 110-SNP matrix hold the rows; any row beyond the
// controls is never read, and a code of 3 or more is missing.
TEST_P(PairStatisticTableTest, ExactBits) {
  const pair_case& c = GetParam();
  const auto m = two_column_matrix(110, 0, 105, c.rows);
  const float s = pairscan::literal_pair_statistic(m.data(), 110, c.cases, c.controls, 0, 105);
  uint32_t bits;
  std::memcpy(&bits, &s, sizeof bits);
  EXPECT_EQ(bits, c.statistic_bits) << s;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, PairStatisticTableTest,
    ::testing::Values(
        // Five cases, three controls and a ninth row that is not read; the 3
        // is missing. Exactly 175/117 = 1.49572649...: 1.4957267f.
        pair_case{"worked_example", 5, 3,
                  {{0, 0}, {0, 1}, {1, 1}, {2, 2}, {1, 3}, {0, 0}, {0, 0}, {1, 0}, {2, 2}},
                  0x3fbf73f9},
        // Ten cases (2, 2), ten controls (0, 0): exactly 50/3, 16.666666f.
        pair_case{"strong_pattern", 10, 10,
                  {{2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2},
                   {2, 2}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
                   {0, 0}, {0, 0}},
                  0x41855555},
        // Every row misses a genotype on one side: the pseudo-counts alone.
        pair_case{"all_missing", 2, 2, {{3, 0}, {0, 3}, {9, 9}, {1, 200}}, 0},
        // No individuals at all.
        pair_case{"no_individuals", 0, 0, {}, 0},
        // Cases and controls with the same table.
        pair_case{"equal_tables", 3, 3, {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiteralLaunchTest, WritesExactlyTheSlotsOfItsPartners) {
  const uint64_t snps = 230;
  const auto m = pairscan_test::simulate(6, 5, snps, 0.1, 3, {});
  const float sentinel = -7.0f;
  for (const uint64_t anchor : {0, 100, 128, 129}) {
    const uint64_t span = snps - anchor;
    std::vector<float> chisq(snps, sentinel);
    std::vector<uint64_t> offset(snps, 99999);
    pairscan::literal_pair_launch(m.codes.data(), snps, 6, 5, span, anchor, chisq.data(),
                                  offset.data());
    for (uint64_t slot = 0; slot < snps; ++slot) {
      const bool written = slot >= 101 && slot < span;
      if (written) {
        EXPECT_EQ(offset[slot], slot);
        EXPECT_EQ(chisq[slot],
                  pairscan::literal_pair_statistic(m.codes.data(), snps, 6, 5, anchor, slot));
      } else {
        EXPECT_EQ(chisq[slot], sentinel) << "anchor " << anchor << " slot " << slot;
        EXPECT_EQ(offset[slot], 99999u);
      }
    }
  }
}

}  // namespace
