// A quantitative trait's scan: its least-squares tests against statsmodels,
// the fast sums against the literal ones on random data, the report of
// every engine and thread count against each other, and the options it
// refuses.
#include <gsl/gsl_cdf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cuda/device_quant_cells.h"
#include "engine/quant/covariate_sums.h"
#include "engine/quant/quant_engine.h"
#include "engine/quant/quant_sums.h"
#include "stats/additive_rank.h"
#include "stats/linear_tests.h"
#include "stats/quantitative_trait.h"
#include "support/host_pair_device.h"
#include "support/test_support.h"

namespace {

struct individual {
  int first;   // genotype of the first SNP
  int second;  // of the second
  double y;
};

// Each case's expected values are statsmodels 0.15's (OLS; compare_f_test of
// y ~ C(cell) against y ~ 1 and y ~ C(A) + C(B); y ~ A + B + A:B; y ~ C(A)
// against y ~ 1), printed to 12 digits by a script over the same data. NaN
// where statsmodels' model loses rank (no test left).
struct reference_case {
  const char* name;
  std::vector<individual> individuals;
  double joint_f;
  int joint_df;
  double joint_p;
  double int_f;
  int int_df;
  double int_p;
  int resid_df;
  double beta;
  double se;
  double beta_p;
  double snp_f;
  double snp_p;
};

const double nan = std::nan("");

const std::vector<reference_case> reference_cases = {
    {"planted",
     {{1, 2, 1.275}, {2, 1, 1.181}, {2, 1, 1.767}, {0, 0, 2.777}, {1, 2, 3.411}, {1, 1, 2.849},
      {0, 2, 2.238}, {2, 2, 2.975}, {0, 2, -0.89}, {1, 0, 2.016}, {1, 0, 4.023}, {2, 1, 4.121},
      {1, 2, 1.16},  {0, 2, 0.662}, {1, 0, 2.529}, {0, 0, 2.128}, {2, 2, 3.685}, {2, 2, 5.159},
      {1, 2, 0.925}, {2, 2, 2.992}, {1, 0, 2.697}, {2, 0, 1.492}, {2, 0, 0.422}, {1, 2, 1.283},
      {0, 1, 1.021}, {1, 2, 0.572}, {1, 1, 2.394}, {1, 2, 2.023}, {1, 1, 1.49},  {1, 2, 0.429},
      {1, 0, 3.263}, {2, 1, 1.722}, {1, 1, 1.105}, {2, 2, 2.593}, {0, 2, 1.331}, {1, 0, 2.649},
      {2, 1, 2.681}, {1, 1, 2.433}, {1, 2, 2.322}, {2, 0, 2.167}},
     3.58486764438,
     8,
     0.00470761208013,
     4.85250073776,
     4,
     0.00371719433237,
     31,
     1.00203517603,
     0.266609313946,
     0.000606189361435,
     2.62327333399,
     0.0860190074951},
    {"empty_cell",
     {{1, 2, 1.275}, {2, 1, 1.181}, {2, 1, 1.767}, {0, 0, 2.777}, {1, 2, 3.411}, {1, 1, 2.849},
      {0, 2, 2.238}, {0, 2, -0.89}, {1, 0, 2.016}, {1, 0, 4.023}, {2, 1, 4.121}, {1, 2, 1.16},
      {0, 2, 0.662}, {1, 0, 2.529}, {0, 0, 2.128}, {1, 2, 0.925}, {1, 0, 2.697}, {2, 0, 1.492},
      {2, 0, 0.422}, {1, 2, 1.283}, {0, 1, 1.021}, {1, 2, 0.572}, {1, 1, 2.394}, {1, 2, 2.023},
      {1, 1, 1.49},  {1, 2, 0.429}, {1, 0, 3.263}, {2, 1, 1.722}, {1, 1, 1.105}, {0, 2, 1.331},
      {1, 0, 2.649}, {2, 1, 2.681}, {1, 1, 2.433}, {1, 2, 2.322}, {2, 0, 2.167}},
     2.37276652032,
     7,
     0.050036050517,
     1.65957795406,
     3,
     0.199171103292,
     27,
     0.706782118914,
     0.335774339701,
     0.0435000396234,
     1.21083065008,
     0.311236427722},
    {"two_by_two",
     {{1, 1, 1.275}, {1, 1, 1.181}, {1, 1, 1.767}, {0, 0, 2.777}, {1, 1, 3.411}, {1, 1, 2.849},
      {0, 1, 2.238}, {1, 1, 2.975}, {0, 1, -0.89}, {1, 0, 2.016}, {1, 0, 4.023}, {1, 1, 4.121},
      {1, 1, 1.16},  {0, 1, 0.662}, {1, 0, 2.529}, {0, 0, 2.128}, {1, 1, 3.685}, {1, 1, 5.159},
      {1, 1, 0.925}, {1, 1, 2.992}, {1, 0, 2.697}, {1, 0, 1.492}, {1, 0, 0.422}, {1, 1, 1.283},
      {0, 1, 1.021}, {1, 1, 0.572}, {1, 1, 2.394}, {1, 1, 2.023}, {1, 1, 1.49},  {1, 1, 0.429},
      {1, 0, 3.263}, {1, 1, 1.722}, {1, 1, 1.105}, {1, 1, 2.593}, {0, 1, 1.331}, {1, 0, 2.649},
      {1, 1, 2.681}, {1, 1, 2.433}, {1, 1, 2.322}, {1, 0, 2.167}},
     2.25744979767,
     3,
     0.0983489131643,
     1.83552998214,
     1,
     0.183917458465,
     36,
     1.40755833333,
     1.03892850211,
     0.183917458465,
     3.70565066017,
     0.0617382299053},
    {"n_small",
     {{0, 0, 3.05},
      {0, 1, 0.374},
      {0, 2, 0.616},
      {1, 0, 1.432},
      {1, 1, 0.331},
      {1, 2, 3.264},
      {2, 0, -1.148},
      {2, 1, 2.21},
      {2, 2, 2.459},
      {1, 1, 0.25}},
     703.482437891,
     8,
     0.0291514863926,
     1158.37424427,
     4,
     0.0220322433582,
     1,
     1.51025,
     0.569800977072,
     0.0380038828177,
     0.0101264535056,
     0.989939120285},
    {"second_constant",
     {{1, 1, 1.275}, {2, 1, 1.181}, {2, 1, 1.767}, {0, 1, 2.777}, {1, 1, 3.411}, {1, 1, 2.849},
      {0, 1, 2.238}, {2, 1, 2.975}, {0, 1, -0.89}, {1, 1, 2.016}, {1, 1, 4.023}, {2, 1, 4.121},
      {1, 1, 1.16},  {0, 1, 0.662}, {1, 1, 2.529}, {0, 1, 2.128}, {2, 1, 3.685}, {2, 1, 5.159},
      {1, 1, 0.925}, {2, 1, 2.992}, {1, 1, 2.697}, {2, 1, 1.492}, {2, 1, 0.422}, {1, 1, 1.283},
      {0, 1, 1.021}, {1, 1, 0.572}, {1, 1, 2.394}, {1, 1, 2.023}, {1, 1, 1.49},  {1, 1, 0.429},
      {1, 1, 3.263}, {2, 1, 1.722}, {1, 1, 1.105}, {2, 1, 2.593}, {0, 1, 1.331}, {1, 1, 2.649},
      {2, 1, 2.681}, {1, 1, 2.433}, {1, 1, 2.322}, {2, 1, 2.167}},
     2.62327333399,
     2,
     0.0860190074951,
     nan,
     0,
     nan,
     37,
     nan,
     nan,
     nan,
     2.62327333399,
     0.0860190074951},
};

void PrintTo(const reference_case& c, std::ostream* os) { *os << c.name; }

// Equal to a relative 1e-8: the trait's quantisation moves y by at most
// 2^-31 of its range.
void expect_close(double value, double expected, const char* what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(value)) << what << " " << value;
    return;
  }
  EXPECT_NEAR(value, expected, 1e-8 * std::fabs(expected) + 1e-300) << what;
}

class LinearTestsTest : public ::testing::TestWithParam<reference_case> {};

TEST_P(LinearTestsTest, MatchStatsmodels) {
  const reference_case& c = GetParam();
  std::vector<double> values;
  for (const individual& one : c.individuals) values.push_back(one.y);
  const pairscan::quantised_trait trait = pairscan::quantise_trait(values);
  pairscan::quant_cells cells;
  pairscan::quant_snp_cells snp;
  for (size_t i = 0; i < c.individuals.size(); ++i) {
    const individual& one = c.individuals[i];
    const int64_t q = trait.values[i];
    ++cells.counts[one.first][one.second];
    cells.sums[one.first][one.second] += q;
    cells.sum_squares += static_cast<pairscan::square_sum>(q) * q;
    ++snp.counts[one.first];
    snp.sums[one.first] += q;
    snp.sum_squares += static_cast<pairscan::square_sum>(q) * q;
  }
  const pairscan::f_test joint = pairscan::joint_f_test(cells);
  expect_close(joint.statistic, c.joint_f, "joint F");
  expect_close(joint.pvalue, c.joint_p, "joint p");
  EXPECT_EQ(joint.df1, c.joint_df);
  EXPECT_EQ(joint.df2, c.resid_df);
  const pairscan::f_test interaction = pairscan::interaction_f_test(cells);
  expect_close(interaction.statistic, c.int_f, "interaction F");
  expect_close(interaction.pvalue, c.int_p, "interaction p");
  EXPECT_EQ(interaction.df1, c.int_df);
  // The scan's bound, by which it skips the additive fit, bounds it.
  const pairscan::f_test bound = pairscan::interaction_f_bound(cells);
  EXPECT_EQ(bound.df1, interaction.df1);
  if (!std::isnan(interaction.statistic)) {
    EXPECT_GE(bound.statistic, interaction.statistic);
  }
  const pairscan::product_term product = pairscan::product_term_test(cells, trait.exponent);
  expect_close(product.beta, c.beta, "product beta");
  expect_close(product.se, c.se, "product SE");
  expect_close(product.pvalue, c.beta_p, "product p");
  const pairscan::f_test single = pairscan::single_snp_f_test(snp);
  expect_close(single.statistic, c.snp_f, "single-SNP F");
  expect_close(single.pvalue, c.snp_p, "single-SNP p");
}

INSTANTIATE_TEST_SUITE_P(Table, LinearTestsTest, ::testing::ValuesIn(reference_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The additive model's rank from the cells present, for every one of the
// 512 patterns of a 3 x 3 table, is that of a union-find over the levels
// (levels present less connected components, less one), written out here
// as the definition.
TEST(AdditiveRankTest, EveryPatternOfCellsGivesTheUnionFindRank) {
  for (uint32_t present = 0; present < 512; ++present) {
    int parent[6] = {0, 1, 2, 3, 4, 5};
    const auto root = [&parent](int i) {
      while (parent[i] != i) i = parent[i];
      return i;
    };
    bool level[6] = {};
    for (int cell = 0; cell < 9; ++cell) {
      if (((present >> cell) & 1u) == 0) continue;
      const int a = cell / 3, b = 3 + cell % 3;
      level[a] = level[b] = true;
      parent[root(a)] = root(b);
    }
    int levels = 0, components = 0;
    for (int i = 0; i < 6; ++i) {
      levels += level[i];
      components += level[i] && root(i) == i;
    }
    EXPECT_EQ(pairscan::additive_rank_of(present), levels - components - 1) << present;
  }
}

// A trait of `individuals` values from `seed`: mostly within a few units,
// with a far outlier and a run of ties.
std::vector<double> random_trait(uint64_t individuals, uint64_t seed) {
  std::vector<double> values;
  uint64_t state = seed;
  for (uint64_t i = 0; i < individuals; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    values.push_back(static_cast<double>(state >> 40) / 1048576.0 - 8.0);
  }
  if (individuals > 3) {
    values[individuals / 2] = 1e6;
    values[1] = values[2] = values[3];
  }
  return values;
}

// A trait's integers do not depend on its units: scaled by a power of two,
// down to values below 2^-994 (where the scale 2^e is past the largest
// double) and up to values whose sum overflows, the same q (within one
// where the mean of the largest is taken by another route), and e moves by
// the power. The values lie in [1, 2), so that every scaled one is a normal
// double, the value itself times the power.
TEST(QuantisedTraitTest, PowersOfTwoOfTheUnitsGiveTheSameIntegers) {
  std::vector<double> values;
  uint64_t state = 5;
  for (int i = 0; i < 300; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    values.push_back(1.0 + static_cast<double>(state >> 44) / 1048576.0);
  }
  const pairscan::quantised_trait plain = pairscan::quantise_trait(values);
  for (const int power : {-1020, -600, 600, 1022}) {
    std::vector<double> scaled;
    for (const double value : values) scaled.push_back(std::ldexp(value, power));
    const pairscan::quantised_trait trait = pairscan::quantise_trait(scaled);
    EXPECT_EQ(trait.exponent, plain.exponent - power) << "2^" << power;
    EXPECT_TRUE(std::isfinite(trait.centre)) << "2^" << power;
    const int64_t slack = power == 1022 ? 1 : 0;  // the sum overflows
    for (size_t i = 0; i < values.size(); ++i) {
      ASSERT_LE(std::llabs(trait.values[i] - plain.values[i]), slack)
          << "2^" << power << ", individual " << i;
    }
  }
}

// The fast conversion of an exact 128-bit sum gives the compiler's own
// double, bit for bit: for values of every length from 1 to 127 bits, of
// both signs, random in their low bits, exactly halfway between two
// doubles (ties to even, either way), a unit above and below halfway, and
// the ends of the range.
TEST(NearestDoubleTest, EqualsTheCompilersConversion) {
  using wide = unsigned __int128;
  std::vector<pairscan::square_sum> values = {
      0, 1, -1, static_cast<pairscan::square_sum>(wide{1} << 127),
      static_cast<pairscan::square_sum>((wide{1} << 127) - 1)};
  uint64_t state = 11;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state;
  };
  for (int length = 1; length < 128; ++length) {
    const wide top = wide{1} << (length - 1);
    const wide low_bits = ((wide{next()} << 64) | next()) & (top - 1);
    std::vector<wide> sizes = {top, top | low_bits, (top << 1) - 1};
    if (length > 54) {
      // Halfway between two doubles: the last kept bit set or not, then
      // one above and one below.
      const int dropped = length - 53;
      const wide kept = (top | low_bits) >> dropped << dropped;
      for (const wide last : {wide{0}, wide{1} << dropped}) {
        const wide halfway = (kept & ~(wide{1} << dropped)) | last | (wide{1} << (dropped - 1));
        sizes.insert(sizes.end(), {halfway, halfway + 1, halfway - 1});
      }
    }
    for (const wide size : sizes) {
      values.push_back(static_cast<pairscan::square_sum>(size));
      values.push_back(-static_cast<pairscan::square_sum>(size));
    }
  }
  for (const pairscan::square_sum value : values) {
    const double expected = static_cast<double>(value), got = pairscan::nearest_double(value);
    uint64_t expected_bits, got_bits;
    std::memcpy(&expected_bits, &expected, sizeof expected);
    std::memcpy(&got_bits, &got, sizeof got);
    ASSERT_EQ(got_bits, expected_bits) << "value of size about " << std::fabs(expected);
  }
}

// Every SNP's cells, and every pair's from blocks of every kernel, equal
// the literal sums exactly: on groups on and off word, chunk and block
// boundaries, with no, few and many missing genotypes, the codes at missing
// genotypes spread a byte per individual or read from the planes.
TEST(QuantSumsTest, BlocksEqualTheLiteralSums) {
  const struct {
    uint64_t individuals, snps;
    double missing_rate;
  } shapes[] = {{1, 9, 0.0},      {63, 70, 0.02},  {64, 65, 0.0},
                {129, 131, 0.05}, {300, 140, 0.5}, {257, 200, 0.01}};
  for (const auto& shape : shapes) {
    const pairscan_test::simulated_matrix m =
        pairscan_test::simulate(0, shape.individuals, shape.snps, shape.missing_rate, 7, {});
    const auto planes = pairscan_test::planes_of(m);
    const pairscan::quantised_trait trait =
        pairscan::quantise_trait(random_trait(shape.individuals, shape.snps));
    for (const pairscan::quant_dot_choice& kernel : pairscan::supported_quant_dots()) {
      for (const uint64_t dense_up_to :
           {pairscan::quant_sums::dense_code_individuals, uint64_t{0}}) {
        const pairscan::quant_sums sums(*planes, trait, kernel, dense_up_to);
        // Each SNP's cells, individual by individual.
        for (uint64_t snp = 0; snp < shape.snps; ++snp) {
          pairscan::quant_snp_cells literal;
          for (uint64_t i = 0; i < shape.individuals; ++i) {
            const uint8_t code = planes->code(i, snp);
            if (code == pairscan::missing_genotype) continue;
            ++literal.counts[code];
            literal.sums[code] += trait.values[i];
            literal.sum_squares +=
                static_cast<pairscan::square_sum>(trait.values[i]) * trait.values[i];
          }
          const pairscan::quant_snp_cells cells = sums.snp(snp);
          ASSERT_EQ(0, std::memcmp(cells.counts, literal.counts, sizeof cells.counts)) << snp;
          ASSERT_EQ(0, std::memcmp(cells.sums, literal.sums, sizeof cells.sums)) << snp;
          ASSERT_TRUE(cells.sum_squares == literal.sum_squares) << snp;
        }
        pairscan::quant_sums::scratch work;
        const uint64_t side = pairscan::quant_block_side;
        for (uint64_t a = 0; a < shape.snps; a += side) {
          for (uint64_t p = 0; p < shape.snps; p += side) {
            const uint64_t a_end = std::min(a + side, shape.snps);
            const uint64_t p_end = std::min(p + side, shape.snps);
            std::vector<pairscan::quant_cells> cells((a_end - a) * (p_end - p));
            sums.block(a, a_end, p, p_end, work, cells.data());
            for (uint64_t anchor = a; anchor < a_end; ++anchor) {
              for (uint64_t partner = p; partner < p_end; ++partner) {
                const pairscan::quant_cells& fast = cells[(anchor - a) * (p_end - p) + partner - p];
                const pairscan::quant_cells literal = sums.literal(anchor, partner);
                ASSERT_EQ(0, std::memcmp(fast.counts, literal.counts, sizeof fast.counts))
                    << kernel.name << " " << shape.individuals << " " << anchor << " " << partner;
                ASSERT_EQ(0, std::memcmp(fast.sums, literal.sums, sizeof fast.sums))
                    << kernel.name << " " << shape.individuals << " " << anchor << " " << partner;
                ASSERT_TRUE(fast.sum_squares == literal.sum_squares)
                    << kernel.name << " " << anchor << " " << partner;
              }
            }
          }
        }
      }
    }
  }
}

// The PLINK code of a genotype (the count of A1 alleles; 3 missing).
uint8_t bed_code(uint8_t genotype) {
  switch (genotype) {
    case 2:
      return 0;  // homozygous A1
    case 1:
      return 2;
    case 0:
      return 3;
    default:
      return 1;  // missing
  }
}

// Writes `m` (every individual in one group) as a fileset with the trait
// `values` (NaN written -9).
void write_fileset(const std::string& prefix, const pairscan_test::simulated_matrix& m,
                   const std::vector<double>& values) {
  const uint64_t individuals = m.shape.individuals;
  std::ofstream fam(prefix + ".fam");
  for (uint64_t i = 0; i < individuals; ++i) {
    char value[64];
    std::snprintf(value, sizeof value, "%.9g", values[i]);
    fam << "f i" << i << " 0 0 1 " << (std::isnan(values[i]) ? "-9" : value) << "\n";
  }
  std::ofstream bim(prefix + ".bim");
  for (uint64_t snp = 0; snp < m.shape.snps; ++snp) {
    bim << "1 rs" << snp << " 0 " << (snp + 1) * 100 << " A G\n";
  }
  std::ofstream bed(prefix + ".bed", std::ios::binary);
  bed << std::string("\x6c\x1b\x01", 3);
  for (uint64_t snp = 0; snp < m.shape.snps; ++snp) {
    std::string bytes((individuals + 3) / 4, '\0');
    for (uint64_t i = 0; i < individuals; ++i) {
      bytes[i / 4] = static_cast<char>(
          bytes[i / 4] | (bed_code(m.codes[i * m.shape.snps + snp]) << (2 * (i % 4))));
    }
    bed << bytes;
  }
}

pairscan::program_info quant_program(bool literal, const char* name) {
  pairscan::program_info program{
      name, [](const pairscan::input_description&) { return pairscan::make_quant_engine(true); },
      pairscan::select_host_device, false};
  program.make_quant_engine = [literal](const pairscan::input_description&) {
    return pairscan::make_quant_engine(literal);
  };
  return program;
}

// A fileset with a quantitative trait whose planted pair interacts.
struct trait_fileset {
  pairscan_test::temp_fileset files{"quantitative"};
  pairscan_test::simulated_matrix m;
  // `twin`: SNP 4 a copy of SNP 3, so that the pairs of the two tie.
  trait_fileset(uint64_t individuals, uint64_t snps, double missing_rate, bool twin = false) {
    m = pairscan_test::simulate(0, individuals, snps, missing_rate, 11, {});
    for (uint64_t i = 0; twin && i < individuals; ++i)
      m.codes[i * snps + 4] = m.codes[i * snps + 3];
    std::vector<double> values = random_trait(individuals, 5);
    for (uint64_t i = 0; i < individuals; ++i) {
      const uint8_t a = m.codes[i * snps + 3], b = m.codes[i * snps + snps - 2];
      values[i] = values[i] / 4.0 + (a < 3 && b < 3 ? 1.5 * (a - 1.0) * (b - 1.0) : 0.0);
      if (i % 17 == 5) values[i] = nan;
    }
    values[individuals / 2] = 3.0;
    write_fileset(files.prefix(), m, values);
  }
};

// The report and the tables (pairs, SNPs, QQ) of the fast form, on 1 and 3
// threads, are those of the literal form, byte for byte; the planted pair
// is among them.
TEST(QuantScanTest, EveryFormAndThreadCountGivesTheSameReport) {
  const trait_fileset data(301, 230, 0.03);
  const std::string prefix = data.files.prefix();
  for (const char* test : {"joint", "interaction"}) {
    std::string reports[3], tables[3];
    const struct {
      bool literal;
      const char* threads;
    } forms[] = {{true, "1"}, {false, "1"}, {false, "3"}};
    for (int f = 0; f < 3; ++f) {
      const std::vector<std::string> args = {"--bfile",    prefix, "--test",    test,
                                             "--report-p", "1e-3", "--threads", forms[f].threads};
      const auto run =
          pairscan_test::run_assembled(args, quant_program(forms[f].literal, "pairscan"));
      ASSERT_EQ(run.status, 0) << run.err;
      reports[f] = run.out;
      std::vector<std::string> with_out = args;
      with_out.insert(with_out.end(), {"--out", prefix + "_out"});
      const auto tabled =
          pairscan_test::run_assembled(with_out, quant_program(forms[f].literal, "pairscan"));
      ASSERT_EQ(tabled.status, 0) << tabled.err;
      tables[f] = pairscan_test::read_file(prefix + "_out.pairs.tsv") +
                  pairscan_test::read_file(prefix + "_out.snps.tsv") +
                  pairscan_test::read_file(prefix + "_out.qq.tsv");
      ASSERT_FALSE(pairscan_test::read_file(prefix + "_out.qq.tsv").empty());
      // Lambda is of the fixed sample of pairs, and says so, for both tests.
      const std::string median =
          std::string("(median ") +
          (std::string(test) == "joint" ? "8-df joint statistic" : "4-df interaction statistic") +
          " of ";
      EXPECT_NE(tabled.err.find(median), std::string::npos) << tabled.err;
      EXPECT_NE(
          pairscan_test::read_file(prefix + "_out.log").find("lambda from: a fixed sample of "),
          std::string::npos);
    }
    EXPECT_EQ(reports[1], reports[0]) << test;
    EXPECT_EQ(reports[2], reports[0]) << test;
    EXPECT_EQ(tables[1], tables[0]) << test;
    EXPECT_EQ(tables[2], tables[0]) << test;
    EXPECT_NE(reports[0].find("\n3\t"), std::string::npos) << reports[0];
    EXPECT_NE(tables[0].find("\trs3\t"), std::string::npos);
  }
}

// The fast form's screen passes every pair the literal form reports, and
// each SNP's best pair: their reports and tables are the same bytes, on 2
// threads, for traits that loosen the screen's bound (a few extreme values)
// or pass many pairs through it (strong main effects of SNPs 3 and 140,
// every pair of theirs far past the cutoff), beside a planted interaction of
// the two.
TEST(QuantScanTest, ScreenedFormGivesTheLiteralReportOnHardTraits) {
  const uint64_t individuals = 400, snps = 160, first = 3, second = 140;
  const pairscan_test::simulated_matrix m =
      pairscan_test::simulate(0, individuals, snps, 0.04, 17, {});
  for (const char* kind : {"extreme", "main_effects"}) {
    pairscan_test::temp_fileset files{"screened"};
    std::vector<double> values = random_trait(individuals, 9);
    for (uint64_t i = 0; i < individuals; ++i) {
      const uint8_t a = m.codes[i * snps + first], b = m.codes[i * snps + second];
      values[i] = values[i] / 4.0 + (a < 3 && b < 3 ? 0.8 * (a - 1.0) * (b - 1.0) : 0.0);
      if (std::string(kind) == "extreme" && i % 53 == 1) values[i] = (i % 2 ? 300.0 : -250.0);
      if (std::string(kind) == "main_effects" && a < 3 && b < 3) values[i] += 3.0 * a - 2.0 * b;
      if (i % 19 == 4) values[i] = nan;
    }
    values[individuals / 2] = 1.0;
    write_fileset(files.prefix(), m, values);
    for (const char* test : {"joint", "interaction"}) {
      std::string outputs[2];
      for (const bool literal : {true, false}) {
        const pairscan::program_info program = quant_program(literal, "pairscan");
        const std::vector<std::string> args = {"--bfile",    files.prefix(), "--test",    test,
                                               "--report-p", "1e-2",         "--threads", "2"};
        const auto run = pairscan_test::run_assembled(args, program);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> with_out = args;
        with_out.insert(with_out.end(), {"--out", files.prefix() + "_out"});
        ASSERT_EQ(pairscan_test::run_assembled(with_out, program).status, 0);
        outputs[literal] = run.out + pairscan_test::read_file(files.prefix() + "_out.pairs.tsv") +
                           pairscan_test::read_file(files.prefix() + "_out.snps.tsv") +
                           pairscan_test::read_file(files.prefix() + "_out.qq.tsv");
      }
      EXPECT_EQ(outputs[false], outputs[true]) << kind << " " << test;
      // Many pairs reported; with the main effects, the effects' SNPs'.
      EXPECT_GT(std::count(outputs[true].begin(), outputs[true].end(), '\n'), 40) << kind;
      if (std::string(kind) == "main_effects") {
        EXPECT_NE(outputs[true].find("\trs140\t"), std::string::npos) << test;
      }
    }
  }
}

// The least memory of a stand-in device that `make` (a device_quant_cells
// on a stand-in of the given settings) takes, from the message of a device
// too small for it: a budget that holds a panel of a block's SNPs but not
// every SNP, where there are more than a panel's.
uint64_t least_device_bytes(
    const std::function<void(const pairscan::host_device_settings&)>& make) {
  pairscan::host_device_settings tiny;
  tiny.budget = 64;
  try {
    make(tiny);
  } catch (const pairscan::device_failure& failure) {
    const std::string message = failure.what();
    return std::stoull(message.substr(message.find("needs ") + 6));
  }
  ADD_FAILURE() << "a device of 64 bytes held the scan";
  return 0;
}

// The GPU's cells, run by the stand-in device in a scrambled order, equal
// the literal sums exactly for every pair of every block, tested or not,
// listed in any order; and its screen's record of each pair bounds the F of
// both tests from above, with their degrees of freedom, NaN just where the
// test has no degrees of freedom: on shapes on and off word and block
// boundaries, with no, some and half the genotypes missing, and traits of
// full range, of two values, of negative values only, and one that the
// joint genotypes of SNPs 5 and 6 explain (no residual).
TEST(DeviceQuantCellsTest, EqualTheLiteralSumsAndBoundTheTests) {
  const struct {
    uint64_t individuals, snps;
    double missing_rate;
    const char* trait;
  } shapes[] = {{1, 9, 0.0, "random"},     {63, 70, 0.02, "random"},   {129, 131, 0.05, "two"},
                {300, 140, 0.5, "random"}, {200, 66, 0.1, "negative"}, {150, 40, 0.0, "explained"}};
  uint64_t unbounded = 0;
  for (const auto& shape : shapes) {
    const pairscan_test::simulated_matrix m =
        pairscan_test::simulate(0, shape.individuals, shape.snps, shape.missing_rate, 7, {});
    const auto planes = pairscan_test::planes_of(m);
    std::vector<double> values = random_trait(shape.individuals, shape.snps);
    for (uint64_t i = 0; i < shape.individuals; ++i) {
      const std::string trait(shape.trait);
      if (trait == "two") values[i] = i % 3 == 0 ? 1.0 : 0.0;
      if (trait == "negative") values[i] = -1.0 - std::fabs(values[i]);
      if (trait == "explained") {
        values[i] = 1.5 * m.codes[i * shape.snps + 5] - 0.25 * m.codes[i * shape.snps + 6] +
                    (m.codes[i * shape.snps + 5] == 2 && m.codes[i * shape.snps + 6] == 0);
      }
    }
    const pairscan::quantised_trait trait = pairscan::quantise_trait(values);
    const pairscan::quant_sums sums(*planes, trait);
    const uint64_t least = least_device_bytes([&](const pairscan::host_device_settings& settings) {
      pairscan::device_quant_cells(std::make_unique<pairscan::host_pair_device>(settings),
                                   pairscan::source_data_of(*planes, trait, sums, nullptr));
    });
    // Every SNP on the device, and (beyond a panel's SNPs) a panel a block.
    for (const bool panel : {false, true}) {
      pairscan::host_device_settings settings;
      if (panel) settings.budget = least;
      auto owned = std::make_unique<pairscan::host_pair_device>(settings);
      const pairscan::host_pair_device& device = *owned;
      pairscan::device_quant_cells cells(std::move(owned),
                                         pairscan::source_data_of(*planes, trait, sums, nullptr));
      const uint64_t side = pairscan::quant_block_side;
      for (uint64_t a = 0; a < shape.snps; a += side) {
        for (uint64_t p = 0; p < shape.snps; p += side) {
          const uint64_t a_end = std::min(a + side, shape.snps);
          const uint64_t p_end = std::min(p + side, shape.snps);
          const uint64_t partners = p_end - p;
          const uint64_t pairs = (a_end - a) * partners;
          // Every pair, the last first.
          std::vector<uint32_t> listed(pairs);
          for (uint64_t t = 0; t < pairs; ++t) listed[t] = static_cast<uint32_t>(pairs - 1 - t);
          std::vector<pairscan::quant_cells> block(pairs);
          cells.exact_pairs(a, a_end, p, p_end, listed.data(), pairs, block.data());
          std::vector<pairscan::f_test> bounds[2] = {std::vector<pairscan::f_test>(pairs),
                                                     std::vector<pairscan::f_test>(pairs)};
          cells.screen_block(pairscan::scan_test::joint, a, a_end, p, p_end, bounds[0].data());
          cells.screen_block(pairscan::scan_test::interaction, a, a_end, p, p_end,
                             bounds[1].data());
          for (uint64_t t = 0; t < pairs; ++t) {
            const uint64_t anchor = a + listed[t] / partners, partner = p + listed[t] % partners;
            const pairscan::quant_cells& got = block[t];
            const pairscan::quant_cells literal = sums.literal(anchor, partner);
            ASSERT_EQ(0, std::memcmp(got.counts, literal.counts, sizeof got.counts))
                << shape.individuals << " " << anchor << " " << partner;
            ASSERT_EQ(0, std::memcmp(got.sums, literal.sums, sizeof got.sums))
                << shape.individuals << " " << anchor << " " << partner;
            ASSERT_TRUE(got.sum_squares == literal.sum_squares) << anchor << " " << partner;
            const pairscan::f_test exact[2] = {pairscan::joint_f_test(literal, false),
                                               pairscan::interaction_f_test(literal, false)};
            for (int k = 0; k < 2; ++k) {
              const pairscan::f_test& bound = bounds[k][listed[t]];
              EXPECT_EQ(bound.df1, exact[k].df1) << k << " " << anchor << " " << partner;
              EXPECT_EQ(bound.df2, exact[k].df2) << k << " " << anchor << " " << partner;
              EXPECT_EQ(std::isnan(bound.statistic), exact[k].df1 <= 0 || exact[k].df2 <= 0)
                  << k << " " << anchor << " " << partner;
              if (!std::isnan(exact[k].statistic)) {
                EXPECT_GE(bound.statistic, exact[k].statistic)
                    << k << " " << anchor << " " << partner;
                // Within the widening and a float's rounding of the joint F,
                // wherever the residual is not a tiny share of the total.
                if (k == 0 && exact[k].statistic < 1e6) {
                  EXPECT_LE(bound.statistic, exact[k].statistic * (1.0 + 1e-6) + 1e-30)
                      << anchor << " " << partner;
                }
              }
              unbounded += std::isinf(bound.statistic);
            }
          }
        }
      }
      EXPECT_EQ(device.record().races, 0u);
      EXPECT_EQ(device.record().uses_after_free, 0u);
      // A panel is uploaded for each block.
      if (panel && shape.snps > 2 * side) {
        EXPECT_GT(device.record().uploads, 9u) << shape.snps;
      }
    }
  }
  // The explained pair's tests have no residual but rounding: the screen
  // cannot bound them and passes them on.
  EXPECT_GT(unbounded, 0u);
}

// The covariates' sums from the GPU's listed cells, run by the stand-in
// device, make every pair's cells those of the literal sums exactly: on
// shapes on and off word and block boundaries, with no, some and half the
// genotypes missing, 1 and 5 covariates (one constant, one negative).
TEST(DeviceQuantCellsTest, CovariateSumsEqualTheLiteralSums) {
  const struct {
    uint64_t individuals, snps;
    double missing_rate;
    uint64_t covariates;
  } shapes[] = {{63, 70, 0.02, 1}, {129, 131, 0.05, 5}, {300, 80, 0.5, 5}};
  for (const auto& shape : shapes) {
    const pairscan_test::simulated_matrix m =
        pairscan_test::simulate(0, shape.individuals, shape.snps, shape.missing_rate, 9, {});
    const auto planes = pairscan_test::planes_of(m);
    const pairscan::quantised_trait trait =
        pairscan::quantise_trait(random_trait(shape.individuals, 3));
    std::vector<std::vector<double>> columns;
    for (uint64_t j = 0; j < shape.covariates; ++j) {
      columns.push_back(random_trait(shape.individuals, 11 + j));
      for (double& value : columns.back()) {
        if (j == 1) value = 2.0;
        if (j == 2) value = -3.0 - std::fabs(value);
      }
    }
    const pairscan::quantised_covariates quantised = pairscan::quantise_covariates(columns);
    const pairscan::quant_sums sums(*planes, trait);
    const pairscan::covariate_sums covariate(*planes, trait, quantised);
    const uint64_t least = least_device_bytes([&](const pairscan::host_device_settings& settings) {
      pairscan::device_quant_cells(std::make_unique<pairscan::host_pair_device>(settings),
                                   pairscan::source_data_of(*planes, trait, sums, &covariate));
    });
    for (const bool panel : {false, true}) {
      pairscan::host_device_settings settings;
      if (panel) settings.budget = least;
      auto owned = std::make_unique<pairscan::host_pair_device>(settings);
      const pairscan::host_pair_device& device = *owned;
      pairscan::device_quant_cells cells(std::move(owned),
                                         pairscan::source_data_of(*planes, trait, sums, &covariate));
      const uint64_t side = pairscan::quant_block_side;
      pairscan::covariate_sums::scratch work;
      for (uint64_t a = 0; a < shape.snps; a += side) {
        for (uint64_t p = 0; p < shape.snps; p += side) {
          const uint64_t a_end = std::min(a + side, shape.snps);
          const uint64_t p_end = std::min(p + side, shape.snps);
          const uint64_t pairs = (a_end - a) * (p_end - p);
          std::vector<double> products(pairs * 4 * covariate.stride());
          cells.covariate_products(a, a_end, p, p_end, products.data());
          std::vector<pairscan::covariate_cells> block(pairs);
          covariate.block_from(a, a_end, p, p_end, products.data(), work, block.data());
          for (uint64_t anchor = a; anchor < a_end; ++anchor) {
            for (uint64_t partner = p; partner < p_end; ++partner) {
              const pairscan::covariate_cells& got =
                  block[(anchor - a) * (p_end - p) + partner - p];
              const pairscan::covariate_cells literal = covariate.pair(anchor, partner);
              ASSERT_EQ(
                  0, std::memcmp(got.trait.counts, literal.trait.counts, sizeof got.trait.counts))
                  << anchor << " " << partner;
              ASSERT_EQ(0, std::memcmp(got.trait.sums, literal.trait.sums, sizeof got.trait.sums))
                  << anchor << " " << partner;
              ASSERT_EQ(got.sums, literal.sums) << anchor << " " << partner;
              ASSERT_TRUE(got.cross == literal.cross) << anchor << " " << partner;
            }
          }
        }
      }
      EXPECT_EQ(device.record().races, 0u);
      EXPECT_EQ(device.record().uses_after_free, 0u);
      if (panel && shape.snps > 2 * side) {
        EXPECT_GT(device.record().uploads, 9u) << shape.snps;
      }
    }
  }
}

// The parts of a job array (--parallel K N), their outputs end to end, are
// the whole run's report and pairs table.
TEST(QuantScanTest, PartsMakeTheWholeReport) {
  const trait_fileset data(150, 260, 0.02);
  const std::string prefix = data.files.prefix();
  const std::vector<std::string> args = {"--bfile", prefix, "--report-p", "0.05"};
  const pairscan::program_info program = quant_program(false, "pairscan");
  const auto whole = pairscan_test::run_assembled(args, program);
  ASSERT_EQ(whole.status, 0) << whole.err;
  std::vector<std::string> with_out = args;
  with_out.insert(with_out.end(), {"--out", prefix + "_whole"});
  ASSERT_EQ(pairscan_test::run_assembled(with_out, program).status, 0);
  std::string report, table;
  for (int part = 1; part <= 3; ++part) {
    std::vector<std::string> part_args = args;
    part_args.insert(part_args.end(), {"--parallel", std::to_string(part), "3"});
    const auto run = pairscan_test::run_assembled(part_args, program);
    ASSERT_EQ(run.status, 0) << run.err;
    report += run.out;
    part_args.insert(part_args.end(), {"--out", prefix + "_part"});
    ASSERT_EQ(pairscan_test::run_assembled(part_args, program).status, 0);
    table += pairscan_test::read_file(prefix + "_part.pairs.tsv");
  }
  EXPECT_EQ(report, whole.out);
  EXPECT_EQ(table, pairscan_test::read_file(prefix + "_whole.pairs.tsv"));
  EXPECT_GT(std::count(table.begin(), table.end(), '\n'), 10);
}

// A trait's single-SNP F test has the degrees of freedom of the genotypes
// present, and .snps.tsv says so: 2 for a SNP with all three, 1 for one
// without its second homozygote (its P the F(1, n - 2) tail, from GSL
// here), 0 (F 0, P 1) for one of a single genotype.
TEST(QuantScanTest, SnpsTableGivesTheDegreesOfTheGenotypesPresent) {
  pairscan_test::temp_fileset files("snp_degrees");
  pairscan_test::simulated_matrix m = pairscan_test::simulate(0, 80, 110, 0.0, 9, {});
  const uint64_t snps = m.shape.snps;
  for (uint64_t i = 0; i < 80; ++i) {
    uint8_t& two_genotypes = m.codes[i * snps + 5];
    if (two_genotypes == 2) two_genotypes = 1;
    m.codes[i * snps + 7] = 0;
  }
  write_fileset(files.prefix(), m, random_trait(80, 3));
  const auto run = pairscan_test::run_assembled(
      {"--bfile", files.prefix(), "--out", files.prefix()}, quant_program(false, "pairscan"));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto rows = pairscan_test::tsv_rows(pairscan_test::read_file(files.prefix() + ".snps.tsv"));
  ASSERT_EQ(rows.size(), snps + 1);
  ASSERT_EQ(rows[0][8], "DF");
  uint64_t all_three = 0;
  for (uint64_t snp = 0; snp < snps; ++snp) {
    const auto& row = rows[snp + 1];
    int present = 0;
    for (uint8_t g = 0; g < 3; ++g) {
      bool seen = false;
      for (uint64_t i = 0; i < 80; ++i) seen = seen || m.codes[i * snps + snp] == g;
      present += seen;
    }
    EXPECT_EQ(row[8], std::to_string(present > 1 ? present - 1 : 0)) << "SNP " << snp;
    all_three += present == 3;
  }
  EXPECT_GT(all_three, 0u);
  const auto& two = rows[5 + 1];
  EXPECT_EQ(two[8], "1");
  const double expected = gsl_cdf_fdist_Q(std::stod(two[7]), 1.0, 80.0 - 2.0);
  EXPECT_NEAR(std::stod(two[9]), expected, 1e-5 * expected);
  EXPECT_EQ(rows[7 + 1][8], "0");
  EXPECT_EQ(std::stod(rows[7 + 1][9]), 1.0);
}

// A trait of fewer than 10 individuals with a value, or of one value (as
// PLINK 1.9's --epistasis refuses a constant phenotype), is refused, naming
// the file and what is wrong, with exit status 1.
TEST(QuantScanTest, TooFewOrConstantValuesAreRefused) {
  pairscan_test::temp_fileset files("few_values");
  const pairscan_test::simulated_matrix m = pairscan_test::simulate(0, 12, 110, 0.0, 3, {});
  std::vector<double> few(12, nan);
  for (int i = 0; i < 9; ++i) few[i] = 0.5 * i;
  std::vector<double> same(12, 0.25);
  same[4] = nan;
  const struct {
    std::vector<double> values;
    std::string message;
  } cases[] = {
      {few, "gives a quantitative trait of 9 individuals; a quantitative scan needs at least 10"},
      {same,
       "gives a quantitative trait of the same value, 0.25, for all its 11 individuals; a "
       "quantitative scan needs a trait that varies"},
  };
  for (const auto& c : cases) {
    write_fileset(files.prefix(), m, c.values);
    const auto run =
        pairscan_test::run_assembled({"--bfile", files.prefix()}, quant_program(false, "pairscan"));
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_NE(run.err.find("pairscan: '" + files.prefix() + ".fam' " + c.message),
              std::string::npos)
        << run.err;
  }
}

// What a quantitative trait's scan does not take (or not yet) is refused
// before the banner, with exit status 2.
TEST(QuantScanTest, OptionsItDoesNotTakeAreRefused) {
  const trait_fileset data(40, 110, 0.0);
  const std::string prefix = data.files.prefix();
  const struct {
    std::vector<std::string> extra;
    const char* message;
  } cases[] = {
      {{"--top", "5", "--parallel", "1", "2"},
       "pairscan: --top K chooses the best pairs of the whole scan, which no part of --parallel "
       "sees"},
      {{"--top", "5", "--report-p", "0.1"},
       "pairscan: --top and --report-p each choose the pairs to report: give one of them"},
      {{"--int-p", "0.01", "--out", prefix + "_out"},
       "pairscan: --int-p keeps a case/control scan's pairs"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--bfile", prefix};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto run = pairscan_test::run_assembled(args, quant_program(false, "pairscan"));
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Individuals="), std::string::npos);
  }
  pairscan::program_info gpu = quant_program(false, "pairscan-cuda-literal");
  gpu.make_quant_engine = nullptr;
  const auto run = pairscan_test::run_assembled({"--bfile", prefix}, gpu);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("pairscan-cuda-literal: pairscan-cuda-literal cannot scan a quantitative "
                         "trait yet; pairscan, pairscan-mpi and pairscan-cuda can"),
            std::string::npos)
      << run.err;
}

// A covariate file for `data`'s individuals: PC1 (NA for every 19th), AGE
// (-9 for every 23rd) and a constant BATCH; every 29th individual left out.
std::string write_covariates(const trait_fileset& data) {
  const std::string path = data.files.prefix() + ".cov";
  std::ofstream file(path);
  file << "FID IID PC1 AGE BATCH\n";
  for (uint64_t i = 0; i < data.m.shape.individuals; ++i) {
    if (i % 29 == 3) continue;
    const double pc = std::cos(2.3 * static_cast<double>(i)) +
                      0.3 * (data.m.codes[i * data.m.shape.snps + 3] % 3);
    file << "f i" << i << " " << (i % 19 == 4 ? std::string("NA") : std::to_string(pc)) << " "
         << (i % 23 == 6 ? -9 : 20 + static_cast<int>(i * 7 % 50)) << " 1\n";
  }
  return path;
}

// With covariates, the report and tables of the literal form, of the fast
// form on 1 and 3 threads and of three parts (--parallel) end to end are
// the same, byte for byte; the log counts who is left out.
TEST(CovariateScanTest, EveryFormThreadCountAndPartGivesTheSameReport) {
  const trait_fileset data(180, 230, 0.03);
  const std::string prefix = data.files.prefix();
  const std::string covariates = write_covariates(data);
  for (const char* test : {"joint", "interaction"}) {
    const std::vector<std::string> args = {"--bfile",      prefix,     "--test",  test,
                                           "--report-p",   "0.01",     "--covar", covariates,
                                           "--covar-name", "PC1-BATCH"};
    std::string reports[3], tables[3];
    const struct {
      bool literal;
      const char* threads;
    } forms[] = {{true, "1"}, {false, "1"}, {false, "3"}};
    for (int f = 0; f < 3; ++f) {
      std::vector<std::string> with = args;
      with.insert(with.end(), {"--threads", forms[f].threads});
      const auto run =
          pairscan_test::run_assembled(with, quant_program(forms[f].literal, "pairscan"));
      ASSERT_EQ(run.status, 0) << run.err;
      reports[f] = run.out;
      with.insert(with.end(), {"--out", prefix + "_cov"});
      ASSERT_EQ(
          pairscan_test::run_assembled(with, quant_program(forms[f].literal, "pairscan")).status,
          0);
      tables[f] = pairscan_test::read_file(prefix + "_cov.pairs.tsv") +
                  pairscan_test::read_file(prefix + "_cov.snps.tsv");
    }
    EXPECT_EQ(reports[1], reports[0]) << test;
    EXPECT_EQ(reports[2], reports[0]) << test;
    EXPECT_EQ(tables[1], tables[0]) << test;
    EXPECT_EQ(tables[2], tables[0]) << test;
    EXPECT_NE(tables[0].find("\trs3\t"), std::string::npos) << tables[0];
    // Of the 170 with the trait: 7 not in the file (i % 29 == 3); 16 of the
    // 18 with PC1 or AGE missing (61 is not in the file, 175 has no trait).
    const std::string log = pairscan_test::read_file(prefix + "_cov.log");
    EXPECT_NE(log.find("--covar: 3 covariates from '" + covariates +
                       "'; 16 individuals with the "
                       "trait but a missing covariate (-9 or NA) and 7 individuals not in the "
                       "file are left out"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("warning: --covar: 'BATCH' is 1 for every one of the 147 individuals "
                       "analysed; a constant covariate adds nothing to the fits"),
              std::string::npos)
        << log;
    std::string parts;
    for (int part = 1; part <= 3; ++part) {
      std::vector<std::string> part_args = args;
      part_args.insert(part_args.end(), {"--parallel", std::to_string(part), "3"});
      const auto run = pairscan_test::run_assembled(part_args, quant_program(false, "pairscan"));
      ASSERT_EQ(run.status, 0) << run.err;
      parts += run.out;
    }
    EXPECT_EQ(parts, reports[0]);
  }
}

// A covariate that is the trait (twice it) leaves nothing to test: the
// scan warns so, and reports no pair, where pairs came out of rounding
// with p-values far below the cutoff (1e-38 on a fileset of 300).
TEST(CovariateScanTest, ACovariateThatIsTheTraitIsWarnedOfAndReportsNothing) {
  const trait_fileset data(180, 230, 0.03);
  const std::string prefix = data.files.prefix();
  std::istringstream fam(pairscan_test::read_file(prefix + ".fam"));
  std::ofstream file(prefix + ".twice");
  file << "FID IID TWICE\n";
  for (std::string family, individual, father, mother, sex, value;
       fam >> family >> individual >> father >> mother >> sex >> value;) {
    file << family << " " << individual << " "
         << (value == "-9" ? std::string("NA") : std::to_string(2.0 * std::stod(value))) << "\n";
  }
  file.close();
  const auto run = pairscan_test::run_assembled(
      {"--bfile", prefix, "--covar", prefix + ".twice", "--report-p", "0.01"},
      quant_program(false, "pairscan"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("warning: --covar: the covariates explain the quantitative trait"),
            std::string::npos)
      << run.err;
  // Nothing after the report's header.
  const std::string header_end = "########\n";
  ASSERT_NE(run.out.rfind(header_end), std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(run.out.rfind(header_end) + header_end.size()), "") << run.out;
}

// A covariate file that cannot be read as asked is refused with the file,
// line and column or the option at fault; a case/control phenotype whose
// covariates leave fewer than two cases or controls is refused with the
// counts. Exit status 1, nothing analysed.
TEST(CovariateScanTest, BadCovariatesAreRefused) {
  const trait_fileset data(40, 110, 0.0);
  const std::string prefix = data.files.prefix();
  const std::string path = prefix + ".bad";
  const struct {
    const char* text;
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {"FID IID PC1 SEX\nf i0 0.5 male\n",
       {},
       "--covar: '" + path + "', line 2, column 4 (SEX): 'male' is not a finite number"},
      {"FID IID PC1\nf i0 inf\n", {}, "line 2, column 3 (PC1): 'inf' is not a finite number"},
      {"FID IID PC1 AGE\nf i0 0.5\n",
       {},
       "--covar: '" + path + "', line 2: 3 fields where the first line has 4"},
      {"f i0 0.5 3\n",
       {"--covar-name", "PC1"},
       "--covar-name PC1: '" + path + "' has no header line"},
      {"FID IID PC1 AGE\n",
       {"--covar-name", "PC2"},
       "--covar-name PC2: 'PC2' is not a column named by the header line"},
      {"FID IID PC1 AGE\n", {"--covar-name", "AGE-PC1"}, "the range 'AGE-PC1' runs backwards"},
      {"FID IID PC1 AGE\n", {"--covar-name", "PC1,PC1"}, "column 'PC1' is named twice"},
      {"FID IID PC1 AGE\n", {"--covar-number", "3"}, "the covariate file has 2 covariate columns"},
  };
  for (const auto& c : cases) {
    std::ofstream(path) << c.text;
    std::vector<std::string> args = {"--bfile", prefix, "--covar", path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = pairscan_test::run_assembled(args, quant_program(false, "pairscan"));
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("\t"), std::string::npos) << run.out;
  }
  pairscan_test::temp_fileset binary("covar_binary");
  write_fileset(binary.prefix(), data.m, std::vector<double>(40, 2.0));
  {
    std::ofstream fam(binary.prefix() + ".fam");
    for (int i = 0; i < 40; ++i) fam << "f i" << i << " 0 0 1 " << (i % 2 + 1) << "\n";
  }
  std::ofstream(path) << "FID IID PC1\nf i0 0.5\nf i1 0.7\nf i2 NA\n";
  const auto run = pairscan_test::run_assembled({"--bfile", binary.prefix(), "--covar", path},
                                                quant_program(false, "pairscan"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("gives 1 case and 1 control after --covar (those without every "
                         "covariate left out); a case/control scan needs at least two of each"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("\t"), std::string::npos) << run.out;
}

// pairscan-cuda's quantitative engine, its cells from the stand-in device
// `settings` makes.
pairscan::program_info device_quant_program(const pairscan::host_device_settings& settings) {
  pairscan::program_info program = quant_program(false, "pairscan-cuda");
  program.make_quant_engine = [settings](const pairscan::input_description&) {
    std::unique_ptr<pairscan::quant_engine> engine = pairscan::make_quant_engine(false);
    engine->take_cells_from(pairscan::device_cells_from([settings] {
                              return std::make_unique<pairscan::host_pair_device>(settings);
                            }),
                            pairscan::device_cells_form(), pairscan::device_covariate_form());
    return engine;
  };
  return program;
}

// The report and the tables of a scan whose sums come from the device, on
// 1 thread, and on 3 from a device too small for every SNP, are those of
// the CPU's fast form, byte for byte, for
// both tests: without covariates and with them, with --top (whose cutoff
// falls as the scan goes), with --cis-kb's pairs and as a part of a job
// array; the log says where the sums came from.
TEST(DeviceQuantScanTest, GivesTheCpuReport) {
  const trait_fileset data(301, 230, 0.03);
  const std::string prefix = data.files.prefix();
  const std::string covariates = write_covariates(data);
  const std::vector<std::string> variants[] = {
      {"--report-p", "1e-3"},
      {"--report-p", "1e-3", "--covar", covariates, "--covar-name", "PC1-AGE"},
      {"--top", "7"},
      {"--report-p", "1e-2", "--cis-kb", "2"},
      {"--report-p", "1e-3", "--parallel", "2", "3"}};
  for (const std::vector<std::string>& variant : variants) {
    const bool adjusted = variant.size() > 2 && variant[2] == "--covar";
    const bool part = variant.size() > 2 && variant[2] == "--parallel";
    // Each variant's own files (a part writes no SNP or QQ table).
    const std::string out = prefix + "_" + variant[variant.size() > 2 ? 2 : 0].substr(2);
    for (const char* test : {"joint", "interaction"}) {
      std::vector<std::string> args = {"--bfile", prefix, "--test", test};
      args.insert(args.end(), variant.begin(), variant.end());
      // The CPU's; the device's on 1 thread; on 3 threads, a device that
      // holds only a panel of a block's SNPs (the least it takes: 230
      // SNPs are more than a panel's).
      pairscan::host_device_settings panel;
      panel.budget = 64;
      const auto refused = pairscan_test::run_assembled(args, device_quant_program(panel));
      ASSERT_NE(refused.err.find("needs "), std::string::npos) << refused.err;
      panel.budget = std::stoull(refused.err.substr(refused.err.find("needs ") + 6));
      std::string outputs[3];
      const char* const threads[3] = {"3", "1", "3"};
      for (int form = 0; form < 3; ++form) {
        const pairscan::program_info program =
            form == 0 ? quant_program(false, "pairscan")
                      : device_quant_program(form == 1 ? pairscan::host_device_settings{} : panel);
        std::vector<std::string> with = args;
        with.insert(with.end(), {"--threads", threads[form]});
        const auto run = pairscan_test::run_assembled(with, program);
        ASSERT_EQ(run.status, 0) << run.err;
        with.insert(with.end(), {"--out", out});
        const auto tabled = pairscan_test::run_assembled(with, program);
        ASSERT_EQ(tabled.status, 0) << tabled.err;
        outputs[form] = run.out + pairscan_test::read_file(out + ".pairs.tsv");
        if (!part) {
          outputs[form] += pairscan_test::read_file(out + ".snps.tsv") +
                           pairscan_test::read_file(out + ".qq.tsv");
        }
        const std::string log = pairscan_test::read_file(out + ".log");
        const char* const form_line =
            adjusted ? "two least common genotypes summed over their individuals on the GPU"
                     : "pair cells: every pair's cells summed exactly on the GPU";
        EXPECT_EQ(log.find(form_line) != std::string::npos, form != 0) << log;
      }
      EXPECT_EQ(outputs[1], outputs[0]) << test << " " << variant[0] << " " << adjusted;
      EXPECT_EQ(outputs[2], outputs[0]) << test << " " << variant[0] << " " << adjusted;
      if (!part) {
        EXPECT_NE(outputs[0].find("\trs3\t"), std::string::npos) << variant[0] << " " << adjusted;
      }
    }
  }
}

// A device that cannot hold the scan, or fails, stops it with the reason
// and exit status 1; one that cannot hold it, before the report's header.
TEST(DeviceQuantScanTest, ADeviceThatCannotScanIsReported) {
  const trait_fileset data(120, 150, 0.02);
  const std::string prefix = data.files.prefix();
  const std::string covariates = write_covariates(data);
  pairscan::host_device_settings small;
  small.budget = 4096;
  pairscan::host_device_settings failing;
  failing.failing_launch = 0;
  pairscan::host_device_settings lost_download;
  lost_download.failing_download = 0;
  const char* const too_small = "pairscan-cuda: the GPU scan of a quantitative trait needs ";
  const struct {
    pairscan::host_device_settings settings;
    bool adjusted;
    const char* message;
    bool before_header;
  } cases[] = {
      {small, false, too_small, true},
      {small, true, too_small, true},
      {failing, false, "pairscan-cuda: a launch of the cell kernel failed", false},
      {failing, true, "pairscan-cuda: a launch of the covariate kernel failed", false},
      {lost_download, false, "pairscan-cuda: a copy from the device failed", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--bfile", prefix, "--report-p", "0.5"};
    if (c.adjusted) args.insert(args.end(), {"--covar", covariates});
    const auto run = pairscan_test::run_assembled(args, device_quant_program(c.settings));
    EXPECT_EQ(run.status, 1) << c.message << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("#####") == std::string::npos, c.before_header) << run.out;
  }
}

// A report's pair lines (those after its two header lines), by (anchor,
// partner).
std::vector<std::string> pair_lines(const std::string& report) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < report.size()) {
    const size_t end = report.find('\n', at);
    const std::string text = report.substr(at, end - at);
    if (!text.empty() && text[0] >= '0' && text[0] <= '9' && text.find('\t') != std::string::npos)
      lines.push_back(text);
    at = end == std::string::npos ? report.size() : end + 1;
  }
  return lines;
}

// Field `index` (from 0) of a tab-separated line.
std::string field(const std::string& line, size_t index) {
  size_t begin = 0;
  for (size_t i = 0; i < index; ++i) begin = line.find('\t', begin) + 1;
  return line.substr(begin, line.find('\t', begin) - begin);
}

// The K lines of a report of every pair (`full`) with the smallest
// p-values, ties to the lower anchor and then the higher partner, in the
// report's order, each with its line end.
std::string smallest_pvalues(const std::string& full, size_t k) {
  struct ranked {
    double pvalue;
    uint64_t anchor, partner;
    size_t line;
  };
  const std::vector<std::string> lines = pair_lines(full);
  std::vector<ranked> pairs;
  for (size_t line = 0; line < lines.size(); ++line) {
    unsigned long long anchor = 0, partner = 0;
    double uni1 = 0, uni2 = 0, statistic = 0, pvalue = 0;
    EXPECT_EQ(std::sscanf(lines[line].c_str(), "%llu %lf %llu %lf %lf %lf", &anchor, &uni1,
                          &partner, &uni2, &statistic, &pvalue),
              6)
        << lines[line];
    pairs.push_back({pvalue, anchor, partner, line});
  }
  std::sort(pairs.begin(), pairs.end(), [](const ranked& x, const ranked& y) {
    if (x.pvalue != y.pvalue) return x.pvalue < y.pvalue;
    if (x.anchor != y.anchor) return x.anchor < y.anchor;
    return x.partner > y.partner;
  });
  if (pairs.size() > k) pairs.resize(k);
  std::sort(pairs.begin(), pairs.end(),
            [](const ranked& x, const ranked& y) { return x.line < y.line; });
  std::string chosen;
  for (const ranked& pair : pairs) chosen += lines[pair.line] + "\n";
  return chosen;
}

// --top K of a trait, without and with covariates, for both tests: the K
// pairs of the smallest p-values of a report of every pair (--report-p 1),
// ties (SNP 4 is SNP 3's twin) to the lower anchor, the same bytes from the
// literal and fast forms on 1 and 3 threads; a K beyond the pairs tested
// reports every pair.
TEST(QuantTopTest, TopIsTheSmallestPvaluesOfTheScan) {
  const trait_fileset data(150, 160, 0.03, true);
  const std::string prefix = data.files.prefix();
  const std::string covariates = write_covariates(data);
  for (const bool adjusted : {false, true}) {
    for (const char* test : {"joint", "interaction"}) {
      std::vector<std::string> args = {"--bfile", prefix, "--test", test, "--cis-kb", "1"};
      if (adjusted) args.insert(args.end(), {"--covar", covariates, "--covar-name", "PC1-BATCH"});
      std::vector<std::string> every = args;
      every.insert(every.end(), {"--report-p", "0.9999999"});
      const auto full = pairscan_test::run_assembled(every, quant_program(true, "pairscan"));
      ASSERT_EQ(full.status, 0) << full.err;
      ASSERT_GT(pair_lines(full.out).size(), 10000u) << full.out << full.err;
      for (const size_t k : {1, 2, 9, 60, 100000}) {
        const std::string expected = smallest_pvalues(full.out, k);
        const struct {
          bool literal;
          const char* threads;
        } forms[] = {{true, "1"}, {false, "1"}, {false, "3"}};
        for (const auto& form : forms) {
          std::vector<std::string> top = args;
          top.insert(top.end(), {"--top", std::to_string(k), "--threads", form.threads});
          const auto run =
              pairscan_test::run_assembled(top, quant_program(form.literal, "pairscan"));
          ASSERT_EQ(run.status, 0) << run.err;
          std::string got;
          for (const std::string& line : pair_lines(run.out)) got += line + "\n";
          EXPECT_EQ(got, expected) << test << " adjusted " << adjusted << " K " << k << " literal "
                                   << form.literal << " threads " << form.threads;
        }
      }
      // With --out: the pairs table holds the same 9 pairs, and the log says
      // how they were chosen.
      std::vector<std::string> tabled = args;
      tabled.insert(tabled.end(), {"--top", "9", "--out", prefix + "_top"});
      ASSERT_EQ(pairscan_test::run_assembled(tabled, quant_program(false, "pairscan")).status, 0);
      const std::string table = pairscan_test::read_file(prefix + "_top.pairs.tsv");
      EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 10) << table;
      std::string chosen, in_table;
      for (const std::string& line : pair_lines(smallest_pvalues(full.out, 9))) {
        chosen += field(line, 0) + " " + field(line, 2) + "\n";
      }
      for (size_t at = table.find('\n') + 1; at < table.size(); at = table.find('\n', at) + 1) {
        const std::string line = table.substr(at, table.find('\n', at) - at);
        in_table += field(line, 10) + " " + field(line, 11) + "\n";
      }
      EXPECT_EQ(in_table, chosen);
      EXPECT_NE(pairscan_test::read_file(prefix + "_top.log")
                    .find("pairs reported: the 9 with the smallest p-values of the scan (--top)"),
                std::string::npos);
      // The best pair is the planted one and its twin's: the lower anchor
      // wins the tie.
      const std::string best = smallest_pvalues(full.out, 2);
      EXPECT_EQ(best.substr(0, 2), "3\t") << best;
      EXPECT_NE(best.find("\n4\t"), std::string::npos) << best;
    }
  }
}

}  // namespace
