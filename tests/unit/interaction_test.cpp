// The interaction test: reference tables, the symmetries every table must
// keep, the table made from the code matrix, and the comparison with PLINK
// 1.9's --fast-epistasis boost on simulated filesets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "genotype/byte_matrix.h"
#include "stats/interaction.h"
#include "support/test_support.h"

namespace {

using pairscan::interaction_result;
using pairscan::interaction_table;
using pairscan::interaction_test;

using cells_3x3 = std::vector<std::vector<uint64_t>>;

interaction_table table_of(const cells_3x3& cases, const cells_3x3& controls) {
  interaction_table table;
  for (int g = 0; g < 3; ++g) {
    for (int h = 0; h < 3; ++h) {
      table.counts[pairscan::group_cases][g][h] = cases[g][h];
      table.counts[pairscan::group_controls][g][h] = controls[g][h];
    }
  }
  return table;
}

// The upper chi-square tail in closed form for 1 to 4 degrees of freedom, a
// check on the p-value that does not go through GSL:
//   Q(x; 1) = erfc(sqrt(x/2)),   Q(x; 3) = Q(x; 1) + sqrt(2x/pi) e^(-x/2),
//   Q(x; 2) = e^(-x/2),          Q(x; 4) = (1 + x/2) e^(-x/2).
double closed_form_tail(double x, int degrees_of_freedom) {
  const double pi = 3.14159265358979323846;
  switch (degrees_of_freedom) {
    case 1: return std::erfc(std::sqrt(x / 2));
    case 2: return std::exp(-x / 2);
    case 3: return std::erfc(std::sqrt(x / 2)) + std::sqrt(2 * x / pi) * std::exp(-x / 2);
    case 4: return (1 + x / 2) * std::exp(-x / 2);
    default: return 1.0;
  }
}

struct reference_case {
  const char* name;
  cells_3x3 cases;
  cells_3x3 controls;
  double statistic;
  int degrees_of_freedom;
};

void PrintTo(const reference_case& c, std::ostream* os) { *os << c.name; }

class InteractionReferenceTest : public ::testing::TestWithParam<reference_case> {};

// Expected statistics and degrees of freedom from an independent computation
// in Python with NumPy (/usr/bin/python3): the cells with a positive fit are
// those above 1e-3 after 30000 cycles of plain proportional fitting from a
// uniform start; the fit on them is the Poisson log-linear model with all
// two-way terms solved by Newton's method (not proportional fitting), and df
// is the number of those cells less the rank of the model's 14-column design
// matrix on them. Relative agreement to 1e-9 (1e-9 absolute near 0).
TEST_P(InteractionReferenceTest, StatisticDegreesOfFreedomAndPvalue) {
  const reference_case& c = GetParam();
  const interaction_result r = interaction_test(table_of(c.cases, c.controls));
  EXPECT_TRUE(r.converged);
  EXPECT_EQ(r.degrees_of_freedom, c.degrees_of_freedom);
  EXPECT_NEAR(r.statistic, c.statistic, 1e-9 * std::max(1.0, c.statistic));
  if (c.degrees_of_freedom == 0) {
    EXPECT_EQ(r.statistic, 0.0);
    EXPECT_EQ(r.pvalue, 1.0);
  } else {
    const double expected_p = closed_form_tail(r.statistic, c.degrees_of_freedom);
    EXPECT_NEAR(r.pvalue, expected_p, 1e-12 * expected_p + 1e-300);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, InteractionReferenceTest,
    ::testing::Values(
        // n[p][g][h] = x[p][g] y[p][h] z[g][h] with x = {{1,2,3},{2,1,1}},
        // y = {{2,3,1},{1,1,2}}, z = {{1,2,2},{3,1,2},{2,2,1}}: the table is
        // of the model's own form, so the fit is the table and G^2 = 0.
        reference_case{"product_form",
                       {{2, 6, 2}, {12, 6, 4}, {12, 18, 3}},
                       {{2, 4, 8}, {3, 1, 4}, {2, 2, 2}},
                       0.0, 4},
        reference_case{"dense",
                       {{31, 42, 17}, {25, 60, 22}, {9, 20, 14}},
                       {{40, 35, 10}, {30, 44, 30}, {6, 25, 21}},
                       6.32895862167773, 4},
        // The joint genotype (2, 2) in neither group: one degree less.
        reference_case{"joint_genotype_empty",
                       {{31, 42, 17}, {25, 60, 22}, {9, 20, 0}},
                       {{40, 35, 10}, {30, 44, 30}, {6, 25, 0}},
                       6.15752668487652, 3},
        // Genotype 2 absent from the first SNP: a 2 x 2 x 3 table, 2 df.
        reference_case{"first_snp_two_genotypes",
                       {{31, 42, 17}, {25, 60, 22}, {0, 0, 0}},
                       {{40, 35, 10}, {30, 44, 30}, {0, 0, 0}},
                       3.14779733189485, 2},
        reference_case{"both_snps_two_genotypes",
                       {{31, 42, 0}, {25, 60, 0}, {0, 0, 0}},
                       {{40, 35, 0}, {30, 44, 0}, {0, 0, 0}},
                       0.0137341238206238, 1},
        // The controls' (2, 2) has a zero margin (no control with genotype 2
        // at the second SNP), so the case at (2, 2) must stay there, which
        // empties the cases' (2, 1) although none of its margins is zero:
        // the joint genotypes (1, 1), (2, 1) and (2, 2) drop out, 1 df.
        // Plain fitting from a uniform start is still 2e-5 off after 1e5
        // cycles here.
        reference_case{"forced_zero_beyond_margins",
                       {{15, 6, 0}, {3, 1, 0}, {0, 1, 0}},
                       {{18, 6, 0}, {1, 0, 0}, {0, 0, 1}},
                       0.422958844808849, 1},
        // Forced zeros leave only the joint genotypes (0, 0), (0, 1) and
        // (1, 0), a tree: no parameter to test.
        reference_case{"nothing_left_to_test",
                       {{17, 4, 0}, {4, 0, 0}, {0, 0, 1}},
                       {{22, 3, 0}, {1, 0, 0}, {1, 0, 0}},
                       0.0, 0},
        reference_case{"strong_interaction",
                       {{400, 100, 900}, {100, 1200, 100}, {900, 100, 400}},
                       {{800, 600, 250}, {600, 1300, 600}, {250, 600, 800}},
                       2243.88013517584, 4},
        // By hand: no individual, or no control, leaves nothing to test.
        reference_case{"empty", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
                       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0.0, 0},
        reference_case{"no_controls", {{5, 1, 2}, {3, 9, 4}, {1, 2, 7}},
                       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0.0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A table read with the SNPs swapped, with a SNP's genotypes relabelled
// (g -> 2 - g), or with cases and controls swapped is the same question, and
// must give the same answer to rounding; every count times k multiplies G^2
// by k (the fit scales with the table). Random tables, dense and sparse.
TEST(InteractionSymmetryTest, RelabellingsAndScaling) {
  std::mt19937_64 random(11);
  const int scale = 3;
  for (int trial = 0; trial < 400; ++trial) {
    const uint64_t spread = trial % 2 == 0 ? 40 : 3;  // sparse tables too
    interaction_table table;
    for (auto& group : table.counts) {
      for (auto& row : group) {
        for (uint64_t& cell : row) cell = random() % 3 == 0 ? 0 : random() % spread;
      }
    }
    interaction_table swapped_snps, relabelled, swapped_groups, scaled;
    for (int p = 0; p < 2; ++p) {
      for (int g = 0; g < 3; ++g) {
        for (int h = 0; h < 3; ++h) {
          const uint64_t count = table.counts[p][g][h];
          swapped_snps.counts[p][h][g] = count;
          relabelled.counts[p][2 - g][h] = count;
          swapped_groups.counts[1 - p][g][h] = count;
          scaled.counts[p][g][h] = scale * count;
        }
      }
    }
    const interaction_result r = interaction_test(table);
    ASSERT_TRUE(r.converged) << "trial " << trial;
    const double tolerance = 1e-9 * std::max(1.0, r.statistic);
    for (const interaction_table& other : {swapped_snps, relabelled, swapped_groups}) {
      const interaction_result s = interaction_test(other);
      EXPECT_EQ(s.degrees_of_freedom, r.degrees_of_freedom) << "trial " << trial;
      EXPECT_NEAR(s.statistic, r.statistic, tolerance) << "trial " << trial;
    }
    const interaction_result k = interaction_test(scaled);
    EXPECT_EQ(k.degrees_of_freedom, r.degrees_of_freedom) << "trial " << trial;
    EXPECT_NEAR(k.statistic, scale * r.statistic, scale * tolerance) << "trial " << trial;
  }
}

// Five cases and four controls over three SNPs; 3 and 9 are missing codes.
TEST(InteractionTableTest, CountsTheRowsWithBothGenotypes) {
  const pairscan::matrix_shape shape{9, 3, 5, 4};
  const std::vector<std::vector<uint8_t>> rows = {
      {0, 1, 2}, {0, 1, 0}, {2, 3, 2}, {1, 2, 9}, {2, 0, 2},  // cases
      {0, 1, 1}, {3, 0, 0}, {1, 1, 1}, {0, 1, 1}};            // controls
  pairscan::byte_matrix matrix;
  ASSERT_TRUE(matrix.allocate(shape));
  for (uint64_t row = 0; row < rows.size(); ++row) matrix.store_individual(row, rows[row].data());

  const interaction_table first_third = pairscan::interaction_table_of(matrix, 0, 2);
  interaction_table expected;
  expected.counts[0][0][2] = 1;  // row 0
  expected.counts[0][0][0] = 1;  // row 1
  expected.counts[0][2][2] = 2;  // rows 2 and 4; row 3 misses SNP 2
  expected.counts[1][0][1] = 2;  // rows 5 and 8; row 6 misses SNP 0
  expected.counts[1][1][1] = 1;  // row 7
  for (int p = 0; p < 2; ++p) {
    for (int g = 0; g < 3; ++g) {
      for (int h = 0; h < 3; ++h) {
        EXPECT_EQ(first_third.counts[p][g][h], expected.counts[p][g][h])
            << "group " << p << " genotypes " << g << ", " << h;
      }
    }
  }
  // The same from the raw matrix, and the order of the SNPs transposes.
  const interaction_table reversed =
      pairscan::interaction_table_of(matrix.data(), shape, 2, 0);
  EXPECT_EQ(reversed.counts[0][2][0], 1u);
  EXPECT_EQ(reversed.counts[1][1][0], 2u);
}

// ---------------------------------------------------------------------------
// PLINK 1.9's --fast-epistasis boost.
//
// What its STAT column is, found by running it on these filesets (and by
// reproducing its values in NumPy): G^2 of the same log-linear models, fitted
// by proportional fitting from a uniform start (margins SNP1 x SNP2, then
// phenotype x SNP1, then phenotype x SNP2), stopping once a cycle changes the
// 18 fitted cells by less than 1e-3 in total. Its DF is
// (genotypes present at SNP1 - 1) x (genotypes present at SNP2 - 1) among the
// individuals with both genotypes; pairs where that is 0 are not listed.
// So where every cell of the present genotypes has a positive fit, both
// statistics are the same limit and agree to PLINK's six printed digits, and
// so do df and p. Where the data force further cells to zero, PLINK neither
// lowers its df nor reaches the limit of its fit: its statistic is then
// larger than ours (proportional fitting only ever lowers G^2), and its df
// larger.

constexpr double plink_fit_residue = 1e-6;

bool have_plink() { return std::system("command -v plink1.9 >/dev/null 2>&1") == 0; }

struct epistasis_scenario {
  const char* name;
  uint64_t cases;
  uint64_t controls;
  uint64_t snps;
  double maf_min;
  double maf_max;
  double missing_rate;
  double main_effect;         // log odds per allele at each planted SNP
  double interaction_effect;  // log odds per unit of (g - 1)(h - 1) at the planted pair
  uint64_t seed;
};

void PrintTo(const epistasis_scenario& s, std::ostream* os) { *os << s.name; }

constexpr uint64_t planted_first = 3;
constexpr uint64_t planted_second = 17;

// A uniform double in [0, 1) from the generator's raw bits, the same on
// every standard library (the <random> distributions are not).
double uniform(std::mt19937_64& random) {
  return static_cast<double>(random() >> 11) * 0x1p-53;
}

// Individuals drawn in Hardy-Weinberg proportions, each given a phenotype from
// a logistic model in the planted pair, kept until both groups are full;
// cases first. Then each genotype goes missing with the given rate.
pairscan_test::simulated_matrix simulate_phenotypes(const epistasis_scenario& s) {
  std::mt19937_64 random(s.seed);
  std::vector<double> frequency(s.snps);
  for (double& f : frequency) f = s.maf_min + (s.maf_max - s.maf_min) * uniform(random);
  std::vector<std::vector<uint8_t>> groups[2];
  while (groups[0].size() < s.cases || groups[1].size() < s.controls) {
    std::vector<uint8_t> codes(s.snps);
    for (uint64_t snp = 0; snp < s.snps; ++snp) {
      codes[snp] = static_cast<uint8_t>((uniform(random) < frequency[snp]) +
                                        (uniform(random) < frequency[snp]));
    }
    const double g = codes[planted_first], h = codes[planted_second];
    const double log_odds = s.main_effect * (g + h) + s.interaction_effect * (g - 1) * (h - 1);
    const int group = uniform(random) < 1 / (1 + std::exp(-log_odds)) ? 0 : 1;
    if (groups[group].size() < (group == 0 ? s.cases : s.controls)) {
      groups[group].push_back(std::move(codes));
    }
  }
  pairscan_test::simulated_matrix m;
  m.shape = {s.cases + s.controls, s.snps, s.cases, s.controls};
  for (const auto& group : groups) {
    for (const auto& codes : group) {
      for (const uint8_t code : codes) {
        m.codes.push_back(uniform(random) < s.missing_rate ? pairscan::missing_genotype : code);
      }
    }
  }
  return m;
}

void write_ped_map(const pairscan_test::simulated_matrix& m, const std::string& prefix) {
  static const char* const alleles[] = {" C C", " A C", " A A", " 0 0"};
  std::ofstream ped(prefix + ".ped");
  for (uint64_t row = 0; row < m.shape.individuals; ++row) {
    ped << "F" << row << " I" << row << " 0 0 0 " << (row < m.shape.cases ? 2 : 1);
    for (uint64_t snp = 0; snp < m.shape.snps; ++snp) ped << alleles[m.codes[row * m.shape.snps + snp]];
    ped << "\n";
  }
  std::ofstream map(prefix + ".map");
  for (uint64_t snp = 0; snp < m.shape.snps; ++snp) map << "1 rs" << snp << " 0 " << 1000 + snp << "\n";
}

struct plink_row {
  double statistic;
  int degrees_of_freedom;
  double pvalue;
};

// PREFIX.epi.cc: a header, then CHR1 SNP1 CHR2 SNP2 STAT DF P; SNP names
// rs<index>.
std::map<std::pair<uint64_t, uint64_t>, plink_row> read_epi_cc(const std::string& path) {
  std::map<std::pair<uint64_t, uint64_t>, plink_row> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string chr1, snp1, chr2, snp2;
    plink_row row;
    if (!(fields >> chr1 >> snp1 >> chr2 >> snp2 >> row.statistic >> row.degrees_of_freedom >>
          row.pvalue)) {
      ADD_FAILURE() << "unreadable line in " << path << ": " << line;
      continue;
    }
    rows[{std::stoull(snp1.substr(2)), std::stoull(snp2.substr(2))}] = row;
  }
  return rows;
}

// Half a unit in the last of `digits` significant digits of `printed`.
double printed_half_unit(double printed, int digits) {
  if (printed == 0.0) return 0.5 * std::pow(10.0, -digits);
  return 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(printed))) - (digits - 1));
}

// (genotypes present at SNP1 - 1) x (genotypes present at SNP2 - 1).
int present_genotypes_df(const interaction_table& table) {
  int first = 0, second = 0;
  for (int k = 0; k < 3; ++k) {
    uint64_t first_count = 0, second_count = 0;
    for (int p = 0; p < 2; ++p) {
      for (int other = 0; other < 3; ++other) {
        first_count += table.counts[p][k][other];
        second_count += table.counts[p][other][k];
      }
    }
    first += first_count > 0;
    second += second_count > 0;
  }
  return (first - 1) * (second - 1);
}

// Cells on a zero two-way margin: zero in the first cycle of any fit.
int cells_on_zero_margins(const interaction_table& table) {
  uint64_t group_first[2][3] = {}, group_second[2][3] = {}, first_second[3][3] = {};
  for (int p = 0; p < 2; ++p) {
    for (int g = 0; g < 3; ++g) {
      for (int h = 0; h < 3; ++h) {
        group_first[p][g] += table.counts[p][g][h];
        group_second[p][h] += table.counts[p][g][h];
        first_second[g][h] += table.counts[p][g][h];
      }
    }
  }
  int cells = 0;
  for (int p = 0; p < 2; ++p) {
    for (int g = 0; g < 3; ++g) {
      for (int h = 0; h < 3; ++h) {
        cells += group_first[p][g] == 0 || group_second[p][h] == 0 || first_second[g][h] == 0;
      }
    }
  }
  return cells;
}

class PlinkBoostTest : public ::testing::TestWithParam<epistasis_scenario> {};

TEST_P(PlinkBoostTest, SameStatisticAsPlinkWhereItsFitConverges) {
  if (!have_plink()) GTEST_SKIP() << "plink1.9 is not installed (Debian package plink1.9)";
  const epistasis_scenario& s = GetParam();
  const pairscan_test::temp_fileset fileset(std::string("epistasis-") + s.name);
  const std::string& prefix = fileset.prefix();
  const pairscan_test::simulated_matrix m = simulate_phenotypes(s);
  write_ped_map(m, prefix);
  // One thread: the tests run side by side.
  const std::string plink = "plink1.9 --allow-no-sex --threads 1 --out " + prefix;
  ASSERT_EQ(std::system((plink + " --file " + prefix + " --make-bed >/dev/null 2>&1").c_str()), 0);
  // --epi1 1: every pair, not only the significant ones.
  ASSERT_EQ(std::system((plink + " --bfile " + prefix +
                         " --fast-epistasis boost --epi1 1 >/dev/null 2>&1").c_str()),
            0);
  const auto plink_rows = read_epi_cc(prefix + ".epi.cc");

  pairscan::byte_matrix matrix;
  ASSERT_TRUE(matrix.allocate(m.shape));
  for (uint64_t row = 0; row < m.shape.individuals; ++row) {
    matrix.store_individual(row, &m.codes[row * m.shape.snps]);
  }
  // Pairs by how they compare: every cell of the present genotypes has a
  // positive fit; the only zeros of the fit are on zero margins (PLINK zeroes
  // them in its first cycle and converges, but keeps the df); the data force
  // further cells to zero.
  int same_df = 0, zero_margins_only = 0, forced_zeros = 0;
  std::pair<uint64_t, uint64_t> best_pair;
  double best_p = 2.0;
  for (uint64_t first = 0; first < s.snps; ++first) {
    for (uint64_t second = first + 1; second < s.snps; ++second) {
      const interaction_table table = pairscan::interaction_table_of(matrix, first, second);
      const interaction_result ours = interaction_test(table);
      ASSERT_TRUE(ours.converged);
      if (ours.pvalue < best_p) best_p = ours.pvalue, best_pair = {first, second};
      const int present_df = present_genotypes_df(table);
      const auto found = plink_rows.find({first, second});
      const std::string where = "pair " + std::to_string(first) + ", " + std::to_string(second);
      if (present_df == 0) {
        EXPECT_EQ(found, plink_rows.end()) << where << " is listed by PLINK without a genotype pair";
        EXPECT_EQ(ours.degrees_of_freedom, 0) << where;
        continue;
      }
      ASSERT_NE(found, plink_rows.end()) << where << " is missing from PLINK's output";
      const plink_row& theirs = found->second;
      EXPECT_EQ(theirs.degrees_of_freedom, present_df) << where;
      // PLINK's six digits, and what its stopping rule leaves in its
      // statistic: a second-order residue of its last cycle's 1e-3, seen up
      // to 1.2e-7 (and as -1.6e-15 where the fit is the data and ours is 0),
      // which matters only for statistics below about 1.
      const double rounding = printed_half_unit(theirs.statistic, 6) + plink_fit_residue;
      if (ours.degrees_of_freedom == present_df) {
        ++same_df;
        EXPECT_NEAR(ours.statistic, theirs.statistic, rounding) << where;
        // P to its four printed digits; PLINK computes it from its unrounded
        // statistic, whose own error moves it by far less.
        EXPECT_NEAR(ours.pvalue, theirs.pvalue, printed_half_unit(theirs.pvalue, 4)) << where;
        continue;
      }
      EXPECT_LT(ours.degrees_of_freedom, theirs.degrees_of_freedom) << where;
      if (ours.structural_zeros == cells_on_zero_margins(table)) {
        ++zero_margins_only;
        EXPECT_NEAR(ours.statistic, theirs.statistic, rounding) << where;
      } else {
        ++forced_zeros;
        EXPECT_GT(ours.structural_zeros, cells_on_zero_margins(table)) << where;
        EXPECT_LE(ours.statistic, theirs.statistic + rounding) << where;
      }
    }
  }
  EXPECT_EQ(static_cast<size_t>(same_df + zero_margins_only + forced_zeros), plink_rows.size());
  EXPECT_GT(same_df, 0);
  std::printf("%s: %zu pairs from PLINK: %d with the same df, %d with zeros on zero margins only, "
              "%d with cells forced to zero\n",
              s.name, plink_rows.size(), same_df, zero_margins_only, forced_zeros);
  if (s.interaction_effect != 0.0) {
    EXPECT_EQ(best_pair, std::make_pair(planted_first, planted_second))
        << "the planted pair does not have the smallest interaction p-value";
  } else if (s.main_effect != 0.0) {
    // Effects that add on the log-odds scale are in the model: no
    // interaction to find, however strong the pair's joint association.
    const interaction_result planted = interaction_test(
        pairscan::interaction_table_of(matrix, planted_first, planted_second));
    EXPECT_GT(planted.pvalue, 1e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Filesets, PlinkBoostTest,
    ::testing::Values(
        epistasis_scenario{"null", 500, 500, 30, 0.1, 0.5, 0.0, 0.0, 0.0, 1},
        epistasis_scenario{"interaction_only_missing", 700, 600, 30, 0.2, 0.5, 0.02, 0.0, 0.6, 2},
        // Both SNPs of the pair also raise the risk on their own: the 8-df
        // test flags every pair with either, the interaction test only the
        // pair.
        epistasis_scenario{"interaction_and_main_effects", 800, 800, 30, 0.2, 0.5, 0.05, 0.5,
                           0.5, 3},
        epistasis_scenario{"main_effects_only", 600, 600, 25, 0.2, 0.5, 0.03, 0.7, 0.0, 4},
        // Rare genotypes in few individuals: empty cells, absent genotypes
        // and cells forced to zero.
        epistasis_scenario{"sparse", 40, 40, 30, 0.02, 0.15, 0.05, 0.0, 0.0, 7}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
