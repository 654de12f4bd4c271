// A quantitative trait's tests with covariates: against statsmodels, the
// sums of the pairs against a direct sum, and the same bits whatever the
// order of the pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/quant/covariate_sums.h"
#include "stats/covariate_tests.h"
#include "stats/quantitative_trait.h"
#include "support/test_support.h"

namespace {

struct individual {
  int first;   // genotype of the first SNP
  int second;  // of the second
  double y;
  std::vector<double> covariates;
};

// The expected values are statsmodels 0.15.0's (OLS from formulas;
// compare_f_test of y ~ C + C(cell) against y ~ C and y ~ C + C(A) + C(B);
// the a:b term of y ~ C + a + b + a:b; y ~ C + C(A) against y ~ C), printed
// to 12 digits by a script over the same data (simulated: a PC that shifts
// the first SNP's allele frequency and the trait, an age, a planted
// interaction). The cases: with a cell or two empty, one cell dropped by
// design, a constant covariate, a covariate that is the sum of PC and twice
// age, and a lone constant covariate; statsmodels' rank-deficient fits give
// the degrees of freedom from the ranks present.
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
  int snp_df;
  double snp_p;
};

const std::vector<reference_case> reference_cases = {
    {"planted",
     {{0, 0, 2.34, {0.468, 48.0}},    {1, 1, 0.701, {-0.488, 20.0}},
      {0, 0, 0.056, {0.134, 32.0}},   {1, 1, 3.911, {0.701, 60.0}},
      {1, 2, 1.013, {-0.445, 51.0}},  {0, 1, 2.08, {-0.299, 59.0}},
      {1, 1, 1.74, {-0.294, 46.0}},   {1, 1, 2.811, {-1.344, 55.0}},
      {0, 2, 1.626, {0.812, 38.0}},   {1, 1, 1.942, {-0.252, 64.0}},
      {2, 0, 1.409, {1.211, 30.0}},   {0, 1, 0.704, {0.034, 31.0}},
      {1, 0, -1.661, {-1.062, 21.0}}, {0, 0, 0.161, {-0.709, 26.0}},
      {2, 1, 0.852, {-0.963, 59.0}},  {0, 1, 1.558, {0.709, 56.0}},
      {1, 1, 2.279, {1.178, 45.0}},   {1, 2, 1.998, {-1.148, 66.0}},
      {0, 2, 1.137, {-0.09, 26.0}},   {1, 1, 3.439, {0.12, 40.0}},
      {1, 0, 2.868, {1.142, 28.0}},   {0, 0, 2.076, {-0.769, 51.0}},
      {0, 1, 0.915, {-0.368, 45.0}},  {1, 1, 2.979, {-0.784, 68.0}},
      {1, 1, 2.668, {-0.405, 69.0}},  {0, 1, -1.224, {-0.66, 23.0}},
      {0, 1, 1.718, {0.242, 37.0}},   {1, 1, 2.731, {-1.149, 35.0}},
      {2, 0, 2.397, {1.596, 45.0}},   {0, 1, 0.471, {-2.187, 49.0}},
      {1, 0, -0.73, {-1.059, 30.0}},  {0, 1, 0.052, {-0.823, 33.0}},
      {0, 2, 0.41, {0.054, 61.0}},    {1, 0, 1.046, {0.298, 22.0}},
      {1, 2, 2.465, {-1.015, 31.0}},  {2, 1, 2.649, {0.375, 66.0}},
      {2, 1, 0.032, {-0.198, 20.0}},  {1, 1, 4.095, {1.059, 51.0}},
      {0, 0, 1.029, {-0.718, 52.0}},  {0, 1, 2.096, {0.11, 23.0}},
      {0, 1, -0.415, {-1.187, 42.0}}, {1, 1, 1.373, {-0.814, 29.0}},
      {0, 1, 3.021, {1.219, 36.0}},   {0, 1, 1.125, {-0.91, 67.0}},
      {0, 1, 0.449, {-0.637, 47.0}},  {1, 2, 2.542, {-0.224, 65.0}},
      {0, 1, 0.861, {-0.813, 45.0}},  {0, 1, 3.987, {1.25, 54.0}},
      {1, 1, 2.791, {0.865, 39.0}},   {0, 0, 0.29, {0.068, 38.0}},
      {0, 1, -0.283, {0.027, 22.0}},  {1, 2, 3.169, {1.388, 23.0}},
      {2, 1, 4.85, {1.327, 56.0}},    {1, 1, 3.472, {1.157, 61.0}},
      {1, 2, 2.601, {-0.056, 55.0}},  {0, 1, 0.196, {-1.751, 38.0}},
      {0, 0, -0.305, {-2.883, 34.0}}, {0, 0, -0.435, {-1.331, 49.0}},
      {0, 0, 1.007, {-0.194, 50.0}},  {1, 1, 1.002, {-1.642, 50.0}}},
     3.57181425525,
     7,
     0.00343053332097,
     1.89254626908,
     3,
     0.142846937702,
     50,
     0.718756773182,
     0.329195802235,
     0.0333736864486,
     7.15841105089,
     2,
     0.00172548526739},
    {"empty_cell",
     {{1, 1, 2.467, {0.334, 28.0}},   {0, 0, -0.584, {-0.974, 24.0}},
      {0, 1, -0.059, {-2.206, 28.0}}, {0, 1, 1.135, {-0.71, 47.0}},
      {0, 1, 1.579, {-1.148, 47.0}},  {0, 1, 0.788, {-1.17, 51.0}},
      {0, 0, 0.469, {-0.201, 23.0}},  {0, 0, -0.092, {-1.623, 58.0}},
      {0, 1, 0.225, {0.249, 40.0}},   {1, 1, 3.532, {1.282, 23.0}},
      {1, 2, 0.833, {-0.256, 28.0}},  {0, 1, 0.834, {-0.326, 42.0}},
      {0, 1, 4.962, {1.787, 50.0}},   {1, 1, 0.98, {-0.197, 21.0}},
      {0, 1, 2.002, {-0.089, 62.0}},  {0, 1, 1.522, {0.811, 31.0}},
      {1, 1, 3.955, {1.947, 61.0}},   {0, 2, 1.306, {-1.257, 63.0}},
      {0, 1, 1.912, {0.329, 68.0}},   {1, 2, -0.156, {0.809, 21.0}},
      {1, 0, 1.059, {-0.409, 65.0}},  {0, 2, 2.11, {0.697, 55.0}},
      {0, 1, 3.037, {0.009, 44.0}},   {0, 0, 2.995, {-0.093, 65.0}},
      {0, 1, 1.671, {0.306, 57.0}},   {0, 1, 1.331, {-0.629, 54.0}},
      {1, 2, 4.199, {0.785, 41.0}},   {0, 1, -0.861, {-1.553, 21.0}},
      {1, 1, 2.982, {-0.565, 64.0}},  {0, 2, 1.122, {-1.506, 63.0}},
      {1, 1, 3.952, {-0.389, 65.0}},  {0, 0, 1.265, {-1.119, 46.0}},
      {0, 1, -1.446, {0.256, 32.0}},  {1, 2, 3.299, {0.463, 22.0}},
      {0, 1, -1.468, {-2.449, 58.0}}, {0, 1, 2.451, {-0.238, 32.0}},
      {1, 0, 3.197, {2.79, 28.0}},    {1, 0, 4.006, {0.111, 60.0}},
      {1, 2, 0.56, {-1.947, 59.0}},   {1, 0, 0.548, {-0.74, 51.0}},
      {0, 1, 2.501, {0.609, 56.0}},   {1, 1, 1.184, {0.085, 35.0}},
      {0, 0, 1.156, {-0.45, 64.0}},   {1, 0, 0.812, {0.385, 21.0}},
      {1, 1, -0.591, {-1.024, 39.0}}, {0, 0, 0.342, {-0.77, 20.0}},
      {1, 1, 2.882, {0.184, 68.0}},   {0, 0, 3.083, {0.804, 42.0}},
      {0, 1, 4.121, {0.534, 52.0}},   {0, 1, -0.251, {-0.262, 46.0}}},
     0.6129516936,
     5,
     0.69047273461,
     0.666764075291,
     2,
     0.518716480821,
     42,
     0.477700023647,
     0.505214842718,
     0.349547869417,
     1.53905726803,
     1,
     0.221048535279},
    {"constant_covariate",
     {{0, 0, 2.34, {0.468, 5.0}},    {1, 1, 0.701, {-0.488, 5.0}}, {0, 0, 0.056, {0.134, 5.0}},
      {1, 1, 3.911, {0.701, 5.0}},   {1, 2, 1.013, {-0.445, 5.0}}, {0, 1, 2.08, {-0.299, 5.0}},
      {1, 1, 1.74, {-0.294, 5.0}},   {1, 1, 2.811, {-1.344, 5.0}}, {0, 2, 1.626, {0.812, 5.0}},
      {1, 1, 1.942, {-0.252, 5.0}},  {2, 0, 1.409, {1.211, 5.0}},  {0, 1, 0.704, {0.034, 5.0}},
      {1, 0, -1.661, {-1.062, 5.0}}, {0, 0, 0.161, {-0.709, 5.0}}, {2, 1, 0.852, {-0.963, 5.0}},
      {0, 1, 1.558, {0.709, 5.0}},   {1, 1, 2.279, {1.178, 5.0}},  {1, 2, 1.998, {-1.148, 5.0}},
      {0, 2, 1.137, {-0.09, 5.0}},   {1, 1, 3.439, {0.12, 5.0}},   {1, 0, 2.868, {1.142, 5.0}},
      {0, 0, 2.076, {-0.769, 5.0}},  {0, 1, 0.915, {-0.368, 5.0}}, {1, 1, 2.979, {-0.784, 5.0}},
      {1, 1, 2.668, {-0.405, 5.0}},  {0, 1, -1.224, {-0.66, 5.0}}, {0, 1, 1.718, {0.242, 5.0}},
      {1, 1, 2.731, {-1.149, 5.0}},  {2, 0, 2.397, {1.596, 5.0}},  {0, 1, 0.471, {-2.187, 5.0}},
      {1, 0, -0.73, {-1.059, 5.0}},  {0, 1, 0.052, {-0.823, 5.0}}, {0, 2, 0.41, {0.054, 5.0}},
      {1, 0, 1.046, {0.298, 5.0}},   {1, 2, 2.465, {-1.015, 5.0}}, {2, 1, 2.649, {0.375, 5.0}},
      {2, 1, 0.032, {-0.198, 5.0}},  {1, 1, 4.095, {1.059, 5.0}},  {0, 0, 1.029, {-0.718, 5.0}},
      {0, 1, 2.096, {0.11, 5.0}}},
     3.8157887744,
     7,
     0.00423426714198,
     3.43068162747,
     3,
     0.0289578485165,
     31,
     1.11839921626,
     0.479704063934,
     0.0256139653902,
     3.97263535812,
     2,
     0.0276074578746},
    {"collinear",
     {{0, 0, 2.34, {0.468, 48.0, 96.468}},    {1, 1, 0.701, {-0.488, 20.0, 39.512}},
      {0, 0, 0.056, {0.134, 32.0, 64.134}},   {1, 1, 3.911, {0.701, 60.0, 120.701}},
      {1, 2, 1.013, {-0.445, 51.0, 101.555}}, {0, 1, 2.08, {-0.299, 59.0, 117.701}},
      {1, 1, 1.74, {-0.294, 46.0, 91.706}},   {1, 1, 2.811, {-1.344, 55.0, 108.656}},
      {0, 2, 1.626, {0.812, 38.0, 76.812}},   {1, 1, 1.942, {-0.252, 64.0, 127.748}},
      {2, 0, 1.409, {1.211, 30.0, 61.211}},   {0, 1, 0.704, {0.034, 31.0, 62.034}},
      {1, 0, -1.661, {-1.062, 21.0, 40.938}}, {0, 0, 0.161, {-0.709, 26.0, 51.291}},
      {2, 1, 0.852, {-0.963, 59.0, 117.037}}, {0, 1, 1.558, {0.709, 56.0, 112.709}},
      {1, 1, 2.279, {1.178, 45.0, 91.178}},   {1, 2, 1.998, {-1.148, 66.0, 130.852}},
      {0, 2, 1.137, {-0.09, 26.0, 51.91}},    {1, 1, 3.439, {0.12, 40.0, 80.12}},
      {1, 0, 2.868, {1.142, 28.0, 57.142}},   {0, 0, 2.076, {-0.769, 51.0, 101.231}},
      {0, 1, 0.915, {-0.368, 45.0, 89.632}},  {1, 1, 2.979, {-0.784, 68.0, 135.216}},
      {1, 1, 2.668, {-0.405, 69.0, 137.595}}, {0, 1, -1.224, {-0.66, 23.0, 45.34}},
      {0, 1, 1.718, {0.242, 37.0, 74.242}},   {1, 1, 2.731, {-1.149, 35.0, 68.851}},
      {2, 0, 2.397, {1.596, 45.0, 91.596}},   {0, 1, 0.471, {-2.187, 49.0, 95.813}},
      {1, 0, -0.73, {-1.059, 30.0, 58.941}},  {0, 1, 0.052, {-0.823, 33.0, 65.177}},
      {0, 2, 0.41, {0.054, 61.0, 122.054}},   {1, 0, 1.046, {0.298, 22.0, 44.298}},
      {1, 2, 2.465, {-1.015, 31.0, 60.985}},  {2, 1, 2.649, {0.375, 66.0, 132.375}},
      {2, 1, 0.032, {-0.198, 20.0, 39.802}},  {1, 1, 4.095, {1.059, 51.0, 103.059}},
      {0, 0, 1.029, {-0.718, 52.0, 103.282}}, {0, 1, 2.096, {0.11, 23.0, 46.11}},
      {0, 1, -0.415, {-1.187, 42.0, 82.813}}, {1, 1, 1.373, {-0.814, 29.0, 57.186}},
      {0, 1, 3.021, {1.219, 36.0, 73.219}},   {0, 1, 1.125, {-0.91, 67.0, 133.09}},
      {0, 1, 0.449, {-0.637, 47.0, 93.363}}},
     3.19941773996,
     7,
     0.0100092201887,
     2.13958504471,
     3,
     0.112807064154,
     35,
     0.885952558184,
     0.414652633325,
     0.0389594909429,
     6.08123302401,
     2,
     0.00494353400314},
    {"no_covariate_spread",
     {{0, 0, 2.34, {1.5}},   {1, 1, 0.701, {1.5}},  {0, 0, 0.056, {1.5}}, {1, 1, 3.911, {1.5}},
      {1, 2, 1.013, {1.5}},  {0, 1, 2.08, {1.5}},   {1, 1, 1.74, {1.5}},  {1, 1, 2.811, {1.5}},
      {0, 2, 1.626, {1.5}},  {1, 1, 1.942, {1.5}},  {2, 0, 1.409, {1.5}}, {0, 1, 0.704, {1.5}},
      {1, 0, -1.661, {1.5}}, {0, 0, 0.161, {1.5}},  {2, 1, 0.852, {1.5}}, {0, 1, 1.558, {1.5}},
      {1, 1, 2.279, {1.5}},  {1, 2, 1.998, {1.5}},  {0, 2, 1.137, {1.5}}, {1, 1, 3.439, {1.5}},
      {1, 0, 2.868, {1.5}},  {0, 0, 2.076, {1.5}},  {0, 1, 0.915, {1.5}}, {1, 1, 2.979, {1.5}},
      {1, 1, 2.668, {1.5}},  {0, 1, -1.224, {1.5}}, {0, 1, 1.718, {1.5}}, {1, 1, 2.731, {1.5}},
      {2, 0, 2.397, {1.5}},  {0, 1, 0.471, {1.5}}},
     1.61147265975,
     7,
     0.184432477469,
     1.74412411427,
     3,
     0.187293992638,
     22,
     0.30153264095,
     0.560491827907,
     0.59516746577,
     2.61898869363,
     2,
     0.091294728363},
};

class CovariateTestsTest : public ::testing::TestWithParam<reference_case> {};

void expect_close(double actual, double expected, const char* what) {
  EXPECT_NEAR(actual, expected, 1e-8 * std::fabs(expected) + 1e-13) << what;
}

// The cells of `c`, summed individual by individual; the first SNP alone
// when `snp_only`.
pairscan::covariate_cells cells_of(const reference_case& c, bool snp_only, int& trait_exponent) {
  std::vector<double> y;
  const uint64_t k = c.individuals[0].covariates.size();
  std::vector<std::vector<double>> columns(k);
  for (const individual& one : c.individuals) {
    y.push_back(one.y);
    for (uint64_t j = 0; j < k; ++j) columns[j].push_back(one.covariates[j]);
  }
  const pairscan::quantised_trait trait = pairscan::quantise_trait(y);
  const pairscan::quantised_covariates covariates = pairscan::quantise_covariates(columns);
  trait_exponent = trait.exponent;
  pairscan::covariate_cells cells;
  cells.covariates = k;
  cells.sums.assign(9 * k, 0);
  cells.cross.assign((k + 1) * (k + 1), 0);
  for (size_t i = 0; i < c.individuals.size(); ++i) {
    const int first = c.individuals[i].first;
    const int second = snp_only ? 0 : c.individuals[i].second;
    const int64_t q = trait.values[i];
    ++cells.trait.counts[first][second];
    cells.trait.sums[first][second] += q;
    cells.trait.sum_squares += static_cast<pairscan::square_sum>(q) * q;
    std::vector<int64_t> row(covariates.values.begin() + i * k,
                             covariates.values.begin() + (i + 1) * k);
    row.push_back(q);
    for (uint64_t j = 0; j < k; ++j) cells.sums[(first * 3 + second) * k + j] += row[j];
    for (uint64_t a = 0; a <= k; ++a) {
      for (uint64_t b = 0; b <= k; ++b) {
        cells.cross[a * (k + 1) + b] += static_cast<pairscan::square_sum>(row[a]) * row[b];
      }
    }
  }
  return cells;
}

TEST_P(CovariateTestsTest, MatchesStatsmodels) {
  const reference_case& c = GetParam();
  int exponent = 0;
  const pairscan::covariate_cells cells = cells_of(c, false, exponent);
  const pairscan::f_test joint = pairscan::covariate_joint_test(cells);
  expect_close(joint.statistic, c.joint_f, "joint F");
  expect_close(joint.pvalue, c.joint_p, "joint p");
  EXPECT_EQ(joint.df1, c.joint_df);
  EXPECT_EQ(joint.df2, c.resid_df);
  const pairscan::f_test interaction = pairscan::covariate_interaction_test(cells);
  expect_close(interaction.statistic, c.int_f, "interaction F");
  expect_close(interaction.pvalue, c.int_p, "interaction p");
  EXPECT_EQ(interaction.df1, c.int_df);
  EXPECT_EQ(interaction.df2, c.resid_df);
  const pairscan::product_term product = pairscan::covariate_product_term(cells, exponent);
  expect_close(product.beta, c.beta, "product beta");
  expect_close(product.se, c.se, "product SE");
  expect_close(product.pvalue, c.beta_p, "product p");
  const pairscan::f_test single = pairscan::covariate_single_snp_test(cells_of(c, true, exponent));
  expect_close(single.statistic, c.snp_f, "single-SNP F");
  expect_close(single.pvalue, c.snp_p, "single-SNP p");
  EXPECT_EQ(single.df1, c.snp_df);
}

INSTANTIATE_TEST_SUITE_P(Table, CovariateTestsTest, ::testing::ValuesIn(reference_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The direct sums of a pair (or of one SNP, `second` < 0) over the
// individuals with both genotypes.
pairscan::covariate_cells direct_cells(const pairscan::genotype_planes& planes,
                                       const pairscan::quantised_trait& trait,
                                       const pairscan::quantised_covariates& covariates,
                                       uint64_t first, int64_t second) {
  const uint64_t k = covariates.count;
  pairscan::covariate_cells cells;
  cells.covariates = k;
  cells.sums.assign(9 * k, 0);
  cells.cross.assign((k + 1) * (k + 1), 0);
  for (uint64_t i = 0; i < trait.values.size(); ++i) {
    const uint8_t a = planes.code(i, first);
    const uint8_t b = second < 0 ? 0 : planes.code(i, static_cast<uint64_t>(second));
    if (a == pairscan::missing_genotype || b == pairscan::missing_genotype) continue;
    const int64_t q = trait.values[i];
    ++cells.trait.counts[a][b];
    cells.trait.sums[a][b] += q;
    std::vector<int64_t> row(covariates.values.begin() + i * k,
                             covariates.values.begin() + (i + 1) * k);
    row.push_back(q);
    for (uint64_t j = 0; j < k; ++j) cells.sums[(a * 3 + b) * k + j] += row[j];
    for (uint64_t x = 0; x <= k; ++x) {
      for (uint64_t y = 0; y <= k; ++y) {
        cells.cross[x * (k + 1) + y] += static_cast<pairscan::square_sum>(row[x]) * row[y];
      }
    }
  }
  cells.trait.sum_squares = cells.cross[k * (k + 1) + k];
  return cells;
}

bool same_cells(const pairscan::covariate_cells& x, const pairscan::covariate_cells& y) {
  return std::memcmp(x.trait.counts, y.trait.counts, sizeof x.trait.counts) == 0 &&
         std::memcmp(x.trait.sums, y.trait.sums, sizeof x.trait.sums) == 0 &&
         x.trait.sum_squares == y.trait.sum_squares && x.sums == y.sums && x.cross == y.cross;
}

// Every pair's and SNP's sums, one individual at a time and from the blocks
// of every kernel, with the codes and the missing genotypes' cross products
// held or read from the planes one individual at a time, equal the direct
// sums exactly: with no, few and many missing genotypes, on groups on and
// off word, chunk and block boundaries, in one pass over the individuals
// and in two (more than 2,048), with an even and an odd number of
// covariates and with more than a kernel's walk takes at once (17), and each genotype the most
// common at some SNPs (every third SNP's alleles swapped).
TEST(CovariateSumsTest, EqualTheDirectSums) {
  const struct {
    uint64_t individuals, snps, covariates;
  } shapes[] = {{131, 24, 3}, {64, 70, 2}, {257, 67, 1}, {2200, 9, 2}, {150, 12, 17}};
  for (const auto& shape : shapes) {
    for (const double missing_rate : {0.0, 0.03, 0.4}) {
      const uint64_t individuals = shape.individuals, snps = shape.snps;
      pairscan_test::simulated_matrix m =
          pairscan_test::simulate(0, individuals, snps, missing_rate, 3, {});
      for (uint64_t i = 0; i < m.codes.size(); ++i) {
        uint8_t& code = m.codes[i];
        if (i % snps % 3 == 0 && code != pairscan::missing_genotype) code = 2 - code;
      }
      const auto planes = pairscan_test::planes_of(m);
      std::vector<double> y;
      std::vector<std::vector<double>> columns(shape.covariates);
      for (uint64_t i = 0; i < individuals; ++i) {
        y.push_back(std::sin(1.7 * i) * 100.0);
        const double values[] = {std::cos(0.3 * i), static_cast<double>(20 + i % 50),
                                 i % 2 == 0 ? 1e6 : -3.0};
        for (uint64_t j = 0; j < shape.covariates; ++j) {
          columns[j].push_back(j < 3 ? values[j] : std::round(std::sin(0.1 * i * j) * 1000.0));
        }
      }
      const pairscan::quantised_trait trait = pairscan::quantise_trait(y);
      const pairscan::quantised_covariates covariates = pairscan::quantise_covariates(columns);
      for (const pairscan::quant_dot_choice& kernel : pairscan::supported_quant_dots()) {
        for (const uint64_t held : {uint64_t{1} << 30, uint64_t{0}}) {
          const pairscan::covariate_sums sums(*planes, trait, covariates, held, kernel);
          const std::string where = std::to_string(individuals) + " " +
                                    std::to_string(missing_rate) + " " + kernel.name + " " +
                                    std::to_string(held);
          for (uint64_t a = 0; a < snps; ++a) {
            ASSERT_TRUE(same_cells(sums.snp(a), direct_cells(*planes, trait, covariates, a, -1)))
                << where << " " << a;
            for (uint64_t b = a + 1; b < snps; ++b) {
              ASSERT_TRUE(same_cells(sums.pair(a, b), direct_cells(*planes, trait, covariates, a,
                                                                   static_cast<int64_t>(b))))
                  << where << " " << a << " " << b;
            }
          }
          pairscan::covariate_sums::scratch work;
          std::vector<pairscan::covariate_cells> cells;
          const uint64_t side = pairscan::quant_block_side;
          for (uint64_t a = 0; a < snps; a += side) {
            for (uint64_t p = 0; p < snps; p += side) {
              const uint64_t a_end = std::min(a + side, snps), p_end = std::min(p + side, snps);
              cells.resize((a_end - a) * (p_end - p));
              sums.block(a, a_end, p, p_end, work, cells.data());
              for (uint64_t anchor = a; anchor < a_end; ++anchor) {
                for (uint64_t partner = p; partner < p_end; ++partner) {
                  ASSERT_TRUE(same_cells(cells[(anchor - a) * (p_end - p) + partner - p],
                                         direct_cells(*planes, trait, covariates, anchor,
                                                      static_cast<int64_t>(partner))))
                      << where << " block " << anchor << " " << partner;
                }
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// The interaction test's bound never lets a pair through that the test
// would report: on every pair of random genotypes (no, few and many
// missing) with a covariate that follows a SNP, one that is constant and
// one of noise, the bound's p-value on its degrees of freedom is at most
// the test's, with the same df2; and it is finite for most pairs, so it
// spares them the additive model's fit.
TEST(CovariateBoundTest, NeverAboveTheInteractionTest) {
  for (const double missing_rate : {0.0, 0.03, 0.3}) {
    const uint64_t individuals = 150, snps = 30;
    const pairscan_test::simulated_matrix m =
        pairscan_test::simulate(0, individuals, snps, missing_rate, 11, {});
    const auto planes = pairscan_test::planes_of(m);
    std::vector<double> y;
    std::vector<std::vector<double>> columns(3);
    for (uint64_t i = 0; i < individuals; ++i) {
      const double genotype = m.codes[i * snps + 4] % 3;
      y.push_back(std::sin(2.1 * i) + 0.5 * genotype);
      columns[0].push_back(genotype + 0.1 * std::cos(1.3 * i));
      columns[1].push_back(7.0);
      columns[2].push_back(std::cos(0.7 * i * i));
    }
    const pairscan::quantised_trait trait = pairscan::quantise_trait(y);
    const pairscan::quantised_covariates covariates = pairscan::quantise_covariates(columns);
    const pairscan::covariate_sums sums(*planes, trait, covariates);
    uint64_t finite = 0, pairs = 0;
    for (uint64_t a = 0; a < snps; ++a) {
      for (uint64_t b = a + 1; b < snps; ++b) {
        const pairscan::covariate_cells cells = sums.pair(a, b);
        const pairscan::f_test exact = pairscan::covariate_interaction_test(cells);
        const pairscan::f_test bound = pairscan::covariate_interaction_f_bound(cells);
        if (std::isnan(exact.statistic)) continue;
        ++pairs;
        ASSERT_EQ(bound.df2, exact.df2) << missing_rate << " " << a << " " << b;
        ASSERT_LE(bound.df1, exact.df1) << missing_rate << " " << a << " " << b;
        if (std::isinf(bound.statistic)) continue;
        ++finite;
        const double bound_p =
            pairscan::f_upper_tail(bound.statistic, bound.df1, static_cast<double>(bound.df2));
        ASSERT_LE(bound_p, exact.pvalue) << missing_rate << " " << a << " " << b;
      }
    }
    EXPECT_GT(finite, pairs / 2) << missing_rate;
  }
}

}  // namespace

namespace {

// A trait that the covariates explain (one of them is the trait, or the
// trait is a sum of them) leaves only rounding to test: every pair's joint
// and interaction tests and product term and every SNP's test are not
// available, where they were F tests of rounding (F of 35 and p-values of
// 1e-38 on a real fileset). A trait that differs from the covariate by a
// little noise has the tests that a trait of the noise alone has (most of
// them; a pair without the interaction's degrees of freedom has none).
TEST(CovariateTestsTest, ATraitTheCovariatesExplainHasNoTests) {
  const uint64_t individuals = 200, snps = 12;
  const pairscan_test::simulated_matrix m =
      pairscan_test::simulate(0, individuals, snps, 0.02, 13, {});
  const auto planes = pairscan_test::planes_of(m);
  std::vector<std::vector<double>> columns(2);
  std::vector<double> noise;
  for (uint64_t i = 0; i < individuals; ++i) {
    const double x = static_cast<double>(i);
    columns[0].push_back(std::sin(0.9 * x) + 0.4 * std::cos(3.3 * x));
    columns[1].push_back(std::cos(0.2 * x));
    noise.push_back(std::sin(7.1 * x));
  }
  const pairscan::quantised_covariates covariates = pairscan::quantise_covariates(columns);
  // Per SNP and pair, whether each test has a p-value.
  const auto available = [&](const std::vector<double>& y) {
    const pairscan::quantised_trait trait = pairscan::quantise_trait(y);
    const pairscan::covariate_sums sums(*planes, trait, covariates);
    std::vector<bool> tested;
    for (uint64_t a = 0; a < snps; ++a) {
      tested.push_back(!std::isnan(pairscan::covariate_single_snp_test(sums.snp(a)).pvalue));
      for (uint64_t b = a + 1; b < snps; ++b) {
        const pairscan::covariate_cells cells = sums.pair(a, b);
        tested.push_back(!std::isnan(pairscan::covariate_joint_test(cells).pvalue));
        tested.push_back(!std::isnan(pairscan::covariate_interaction_test(cells).pvalue));
        tested.push_back(!std::isnan(pairscan::covariate_product_term(cells, 0).pvalue));
      }
    }
    return tested;
  };
  const std::vector<bool> of_noise = available(noise);
  EXPECT_GT(std::count(of_noise.begin(), of_noise.end(), true), of_noise.size() * 9 / 10);
  std::vector<double> same = columns[0], near = columns[0];
  for (uint64_t i = 0; i < individuals; ++i) near[i] += 1e-3 * noise[i];
  const std::vector<bool> of_same = available(same);
  EXPECT_EQ(std::count(of_same.begin(), of_same.end(), true), 0);
  EXPECT_EQ(available(near), of_noise);
  // What the covariates leave of each trait over all its individuals, the
  // log's warning: the near trait's share is the noise's, about 1e-6.
  const auto share = [&](const std::vector<double>& y) {
    const pairscan::quantised_trait trait = pairscan::quantise_trait(y);
    return pairscan::covariate_residual_share(
        pairscan::covariate_sums(*planes, trait, covariates).all());
  };
  EXPECT_LE(share(same), pairscan::dependent_trait_share);
  EXPECT_GT(share(near), 1e-7);
  EXPECT_LT(share(near), 1e-5);
  EXPECT_GT(share(noise), 0.5);
}

}  // namespace
