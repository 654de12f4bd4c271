// The logistic refit of a case/control pair with covariates: against
// statsmodels, with the edge cases that lose rank or separate, and the same
// bits whatever the pair's order of fitting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "stats/logistic_tests.h"

namespace {

const double not_available = std::numeric_limits<double>::quiet_NaN();

// One row of a data set. In a given set each row carries the same number of covariates, because
// input_of turns the rows into columns and takes the column count from the first row alone.
struct individual {
  int first;   // genotype of the first SNP (3 missing)
  int second;  // of the second
  // Either 1 or 0: input_of adds these up to count the cases, and some_cell_one_sided reads them
  // as a truth value.
  int is_case;
  std::vector<double> covariates;
};

// The expected values are statsmodels 0.15.0's (GLM Binomial from formulas,
// IRLS to a deviance change below 1e-13; the likelihood-ratio tests twice
// the llf differences of y ~ C + C(cell) against y ~ C and against
// y ~ C + C(a) + C(b), on the differences of df_model; the a:b term's
// params, bse and pvalues of y ~ C + a + b + a:b), printed to 12 digits by
// tests/golden/logistic_cases.py over the same data (simulated: a PC that
// shifts the first SNP's allele frequency and the odds, an age, a planted
// interaction; cases first). The cases: missing genotypes (3), one cell
// dropped by design, a constant covariate, a covariate that is PC plus twice
// age (statsmodels' rank-deficient fits give the degrees of freedom from the
// ranks present), and quasi-complete separation (every individual of cell
// (1, 1) a case), whose likelihood-ratio tests are at the likelihood's limit
// (the product model cannot pick out one cell, and its Wald test stands).
struct reference_case {
  // Serves both as the lookup key of case_named and as the suffix of the generated test name, so
  // it must be unique and hold only letters, digits and underscores, which is what GoogleTest
  // accepts there.
  const char* name;
  // The cases must precede the controls. input_of hands the library only the number of cases, not
  // the flag of each row, so a case placed after a control would be fitted with the wrong outcome.
  std::vector<individual> individuals;
  // The rows with both genotypes known, not the size of the set. In constant_covariate 7 of the 80
  // rows have a 3 for one SNP, which leaves 73.
  uint64_t pair_individuals;
  double joint_chisq;
  // One less than the number of occupied genotype cells, since the intercept takes up one of them:
  // 8 when all nine cells have somebody, 7 when one is empty.
  int joint_df;
  double joint_p;
  double int_chisq;
  // The joint degrees of freedom less those of the two main effects, which take two each: 8 - 4 =
  // 4 with nine occupied cells, 7 - 4 = 3 with eight.
  int int_df;
  double int_p;
  // The Wald p-value follows from beta and se as a two-sided normal tail. For planted_missing
  // 1.0594 / 0.5617 is about 1.886, which gives the 0.0593 stored in beta_p.
  double beta;
  double se;
  double beta_p;
};

// The constant_covariate and collinear sets reuse the first 80 and 90 rows of planted_missing,
// changing or adding a covariate. Both stop before its only (2, 0) individual, so they occupy
// eight cells and have 7 and 3 degrees of freedom instead of 8 and 4. The covariate that loses
// rank does not change these numbers, because it drops out of both models being compared. The
// third collinear covariate of the first row is 0.448 + 2 * 42 = 84.448.
const std::vector<reference_case> reference_cases = {
    {"planted_missing",
     {{1, 0, 1, {0.448, 42.0}}, {0, 3, 1, {0.057, 23.0}}, {1, 0, 1, {-0.779, 46.0}}, {0, 2, 1, {-0.567, 39.0}}, {0, 1, 1, {0.362, 44.0}}, {1, 1, 1, {0.403, 61.0}}, {1, 0, 1, {-0.446, 57.0}}, {1, 2, 1, {0.716, 69.0}}, {2, 2, 1, {0.524, 55.0}}, {0, 2, 1, {0.737, 44.0}}, {3, 0, 1, {-0.758, 43.0}}, {1, 1, 1, {2.48, 27.0}}, {1, 0, 1, {1.359, 22.0}}, {1, 1, 1, {0.351, 64.0}}, {2, 1, 1, {-0.778, 56.0}}, {0, 1, 1, {0.284, 64.0}}, {1, 0, 1, {0.268, 47.0}}, {0, 0, 1, {0.124, 68.0}}, {3, 0, 1, {-0.298, 53.0}}, {1, 2, 1, {1.015, 62.0}}, {0, 0, 1, {0.208, 66.0}}, {0, 1, 1, {0.514, 64.0}}, {1, 0, 1, {0.478, 33.0}}, {1, 0, 1, {0.384, 67.0}}, {1, 2, 1, {0.667, 52.0}}, {1, 0, 1, {0.789, 36.0}}, {1, 1, 1, {0.094, 53.0}}, {1, 1, 1, {0.769, 55.0}}, {1, 1, 1, {0.571, 30.0}}, {1, 2, 1, {0.599, 44.0}}, {0, 0, 1, {-0.419, 46.0}}, {0, 0, 1, {-1.351, 50.0}}, {1, 1, 1, {0.595, 49.0}}, {0, 0, 1, {0.035, 38.0}}, {1, 0, 1, {0.372, 59.0}}, {0, 0, 1, {0.744, 20.0}}, {2, 1, 1, {1.25, 23.0}}, {1, 2, 1, {0.025, 44.0}}, {0, 1, 1, {-0.267, 45.0}}, {1, 1, 1, {0.135, 65.0}}, {2, 2, 1, {0.136, 56.0}}, {3, 1, 1, {0.147, 59.0}}, {1, 0, 1, {-0.404, 59.0}}, {2, 1, 1, {0.511, 61.0}}, {0, 3, 1, {0.2, 34.0}}, {0, 0, 1, {-0.708, 57.0}}, {0, 0, 1, {-0.223, 40.0}}, {1, 0, 1, {1.619, 56.0}}, {2, 1, 1, {3.296, 54.0}}, {0, 0, 1, {0.512, 53.0}}, {0, 0, 1, {-0.387, 58.0}}, {1, 1, 1, {0.38, 25.0}}, {0, 0, 1, {0.143, 67.0}}, {0, 1, 1, {-0.566, 43.0}}, {0, 1, 1, {0.974, 69.0}}, {0, 1, 1, {0.67, 21.0}}, {2, 1, 1, {1.44, 26.0}}, {0, 1, 1, {0.753, 21.0}}, {0, 1, 1, {0.711, 66.0}}, {1, 0, 1, {-1.004, 36.0}}, {1, 0, 1, {0.062, 43.0}}, {1, 0, 1, {0.009, 38.0}}, {1, 2, 1, {-1.236, 61.0}}, {1, 1, 1, {1.657, 38.0}}, {0, 2, 1, {-0.559, 53.0}}, {1, 0, 0, {0.575, 26.0}}, {0, 1, 0, {-0.417, 23.0}}, {1, 3, 0, {0.975, 27.0}}, {1, 3, 0, {-0.076, 38.0}}, {0, 0, 0, {0.141, 50.0}}, {0, 1, 0, {-0.888, 63.0}}, {0, 2, 0, {-0.916, 64.0}}, {1, 0, 0, {-0.797, 31.0}}, {1, 2, 0, {-1.341, 26.0}}, {1, 1, 0, {-0.725, 50.0}}, {0, 1, 0, {0.871, 44.0}}, {0, 1, 0, {-0.217, 36.0}}, {0, 2, 0, {0.825, 31.0}}, {1, 2, 0, {-0.676, 36.0}}, {1, 1, 0, {1.986, 55.0}}, {0, 2, 0, {-0.039, 54.0}}, {1, 0, 0, {0.414, 65.0}}, {0, 1, 0, {0.134, 30.0}}, {1, 0, 0, {0.183, 24.0}}, {1, 1, 0, {0.432, 21.0}}, {0, 1, 0, {-0.932, 42.0}}, {0, 2, 0, {0.198, 59.0}}, {1, 1, 0, {0.029, 20.0}}, {2, 1, 0, {1.521, 31.0}}, {3, 1, 0, {-0.943, 35.0}}, {0, 2, 0, {-0.318, 46.0}}, {0, 0, 0, {1.138, 34.0}}, {0, 1, 0, {0.447, 34.0}}, {0, 2, 0, {-1.041, 24.0}}, {0, 0, 0, {-1.131, 23.0}}, {2, 0, 0, {0.707, 23.0}}, {1, 0, 0, {-0.354, 23.0}}, {1, 2, 0, {-0.37, 28.0}}, {0, 1, 0, {1.135, 22.0}}, {1, 1, 0, {0.112, 36.0}}, {0, 2, 0, {-0.492, 21.0}}, {1, 1, 0, {1.211, 43.0}}, {1, 0, 0, {-0.876, 41.0}}, {0, 0, 0, {-1.239, 22.0}}, {1, 0, 0, {-0.09, 64.0}}, {0, 1, 0, {-0.346, 28.0}}, {1, 2, 0, {0.528, 44.0}}, {0, 2, 0, {-0.249, 20.0}}, {0, 0, 0, {-2.593, 21.0}}, {1, 0, 0, {-0.903, 34.0}}, {1, 0, 0, {-1.446, 26.0}}, {1, 1, 0, {-0.745, 30.0}}, {1, 0, 0, {0.45, 52.0}}, {0, 3, 0, {-0.449, 30.0}}, {1, 1, 0, {-0.01, 26.0}}, {0, 1, 0, {-0.118, 40.0}}, {0, 0, 0, {-0.422, 20.0}}, {3, 3, 0, {1.176, 46.0}}, {1, 1, 0, {-0.721, 43.0}}, {1, 1, 0, {0.994, 67.0}}},
     110, 9.30131397831, 8, 0.317518610777, 5.51477501827, 4, 0.238433793011, 1.05938679134, 0.561746061842, 0.0593108565008},
    {"empty_cell",
     {{0, 0, 1, {-0.6, 43.0}}, {2, 0, 1, {1.579, 58.0}}, {1, 0, 1, {1.242, 55.0}}, {0, 0, 1, {-0.231, 64.0}}, {0, 0, 1, {-0.957, 55.0}}, {0, 0, 1, {-0.351, 49.0}}, {1, 0, 1, {0.738, 60.0}}, {0, 1, 1, {-0.641, 69.0}}, {0, 1, 1, {0.066, 59.0}}, {0, 0, 1, {-0.68, 67.0}}, {0, 0, 1, {-0.229, 54.0}}, {1, 0, 1, {-0.327, 35.0}}, {0, 1, 1, {-1.082, 42.0}}, {2, 1, 1, {0.901, 59.0}}, {1, 1, 1, {1.009, 52.0}}, {0, 1, 1, {-0.539, 67.0}}, {1, 0, 1, {0.834, 58.0}}, {1, 0, 1, {0.243, 42.0}}, {1, 1, 1, {0.628, 64.0}}, {0, 1, 1, {0.398, 51.0}}, {2, 1, 1, {-0.425, 60.0}}, {1, 1, 1, {-0.887, 25.0}}, {0, 0, 1, {-0.38, 68.0}}, {0, 1, 1, {-1.633, 53.0}}, {2, 1, 1, {0.794, 58.0}}, {0, 1, 1, {-0.284, 52.0}}, {0, 0, 1, {-0.646, 54.0}}, {0, 1, 1, {0.201, 34.0}}, {0, 0, 1, {1.206, 67.0}}, {1, 1, 1, {-0.409, 53.0}}, {1, 1, 1, {-1.174, 30.0}}, {0, 0, 1, {0.597, 30.0}}, {2, 0, 1, {-0.592, 59.0}}, {1, 0, 1, {0.316, 51.0}}, {1, 0, 0, {2.128, 41.0}}, {1, 1, 0, {-0.465, 29.0}}, {0, 2, 0, {0.226, 66.0}}, {0, 1, 0, {-1.127, 34.0}}, {1, 0, 0, {0.107, 25.0}}, {1, 1, 0, {-0.238, 39.0}}, {2, 1, 0, {0.314, 20.0}}, {1, 0, 0, {-1.589, 28.0}}, {2, 1, 0, {-0.067, 67.0}}, {1, 2, 0, {1.109, 68.0}}, {1, 0, 0, {-0.21, 39.0}}, {0, 1, 0, {-1.452, 59.0}}, {2, 0, 0, {0.186, 45.0}}, {1, 1, 0, {0.724, 20.0}}, {0, 1, 0, {-0.887, 68.0}}, {0, 1, 0, {-1.265, 20.0}}, {0, 2, 0, {0.277, 66.0}}, {1, 1, 0, {-0.545, 36.0}}, {0, 1, 0, {-0.331, 29.0}}, {1, 0, 0, {0.385, 44.0}}, {1, 0, 0, {-0.095, 42.0}}, {0, 1, 0, {-0.087, 31.0}}, {0, 1, 0, {0.901, 40.0}}, {1, 2, 0, {1.193, 53.0}}, {1, 1, 0, {-0.753, 33.0}}, {1, 2, 0, {-0.127, 33.0}}, {0, 0, 0, {-1.014, 45.0}}, {1, 0, 0, {0.292, 38.0}}, {1, 2, 0, {0.833, 43.0}}, {0, 0, 0, {-0.251, 58.0}}, {0, 0, 0, {0.089, 55.0}}, {2, 1, 0, {0.414, 39.0}}, {1, 1, 0, {-0.285, 58.0}}, {0, 0, 0, {-0.956, 22.0}}, {0, 1, 0, {0.261, 43.0}}, {0, 1, 0, {-1.322, 53.0}}, {0, 1, 0, {-1.162, 21.0}}, {0, 0, 0, {-0.679, 31.0}}, {1, 2, 0, {0.922, 32.0}}, {0, 2, 0, {1.43, 43.0}}, {0, 2, 0, {0.521, 50.0}}, {0, 1, 0, {-1.066, 58.0}}, {1, 0, 0, {-0.204, 22.0}}, {0, 1, 0, {-0.331, 36.0}}, {0, 1, 0, {-1.191, 69.0}}, {0, 1, 0, {1.05, 20.0}}, {1, 1, 0, {-0.947, 29.0}}, {0, 0, 0, {-1.46, 41.0}}, {1, 1, 0, {0.611, 57.0}}, {1, 1, 0, {0.698, 20.0}}, {1, 1, 0, {-0.613, 28.0}}, {0, 0, 0, {0.154, 42.0}}, {0, 0, 0, {-1.653, 29.0}}, {0, 0, 0, {-0.774, 22.0}}, {0, 1, 0, {-2.693, 45.0}}, {1, 1, 0, {-1.243, 58.0}}},
     90, 16.8865852632, 7, 0.0181423228114, 0.231968455957, 3, 0.97227060473, 0.295684226176, 0.661898833012, 0.655076389068},
    {"constant_covariate",
     {{1, 0, 1, {0.448, 5.0}}, {0, 3, 1, {0.057, 5.0}}, {1, 0, 1, {-0.779, 5.0}}, {0, 2, 1, {-0.567, 5.0}}, {0, 1, 1, {0.362, 5.0}}, {1, 1, 1, {0.403, 5.0}}, {1, 0, 1, {-0.446, 5.0}}, {1, 2, 1, {0.716, 5.0}}, {2, 2, 1, {0.524, 5.0}}, {0, 2, 1, {0.737, 5.0}}, {3, 0, 1, {-0.758, 5.0}}, {1, 1, 1, {2.48, 5.0}}, {1, 0, 1, {1.359, 5.0}}, {1, 1, 1, {0.351, 5.0}}, {2, 1, 1, {-0.778, 5.0}}, {0, 1, 1, {0.284, 5.0}}, {1, 0, 1, {0.268, 5.0}}, {0, 0, 1, {0.124, 5.0}}, {3, 0, 1, {-0.298, 5.0}}, {1, 2, 1, {1.015, 5.0}}, {0, 0, 1, {0.208, 5.0}}, {0, 1, 1, {0.514, 5.0}}, {1, 0, 1, {0.478, 5.0}}, {1, 0, 1, {0.384, 5.0}}, {1, 2, 1, {0.667, 5.0}}, {1, 0, 1, {0.789, 5.0}}, {1, 1, 1, {0.094, 5.0}}, {1, 1, 1, {0.769, 5.0}}, {1, 1, 1, {0.571, 5.0}}, {1, 2, 1, {0.599, 5.0}}, {0, 0, 1, {-0.419, 5.0}}, {0, 0, 1, {-1.351, 5.0}}, {1, 1, 1, {0.595, 5.0}}, {0, 0, 1, {0.035, 5.0}}, {1, 0, 1, {0.372, 5.0}}, {0, 0, 1, {0.744, 5.0}}, {2, 1, 1, {1.25, 5.0}}, {1, 2, 1, {0.025, 5.0}}, {0, 1, 1, {-0.267, 5.0}}, {1, 1, 1, {0.135, 5.0}}, {2, 2, 1, {0.136, 5.0}}, {3, 1, 1, {0.147, 5.0}}, {1, 0, 1, {-0.404, 5.0}}, {2, 1, 1, {0.511, 5.0}}, {0, 3, 1, {0.2, 5.0}}, {0, 0, 1, {-0.708, 5.0}}, {0, 0, 1, {-0.223, 5.0}}, {1, 0, 1, {1.619, 5.0}}, {2, 1, 1, {3.296, 5.0}}, {0, 0, 1, {0.512, 5.0}}, {0, 0, 1, {-0.387, 5.0}}, {1, 1, 1, {0.38, 5.0}}, {0, 0, 1, {0.143, 5.0}}, {0, 1, 1, {-0.566, 5.0}}, {0, 1, 1, {0.974, 5.0}}, {0, 1, 1, {0.67, 5.0}}, {2, 1, 1, {1.44, 5.0}}, {0, 1, 1, {0.753, 5.0}}, {0, 1, 1, {0.711, 5.0}}, {1, 0, 1, {-1.004, 5.0}}, {1, 0, 1, {0.062, 5.0}}, {1, 0, 1, {0.009, 5.0}}, {1, 2, 1, {-1.236, 5.0}}, {1, 1, 1, {1.657, 5.0}}, {0, 2, 1, {-0.559, 5.0}}, {1, 0, 0, {0.575, 5.0}}, {0, 1, 0, {-0.417, 5.0}}, {1, 3, 0, {0.975, 5.0}}, {1, 3, 0, {-0.076, 5.0}}, {0, 0, 0, {0.141, 5.0}}, {0, 1, 0, {-0.888, 5.0}}, {0, 2, 0, {-0.916, 5.0}}, {1, 0, 0, {-0.797, 5.0}}, {1, 2, 0, {-1.341, 5.0}}, {1, 1, 0, {-0.725, 5.0}}, {0, 1, 0, {0.871, 5.0}}, {0, 1, 0, {-0.217, 5.0}}, {0, 2, 0, {0.825, 5.0}}, {1, 2, 0, {-0.676, 5.0}}, {1, 1, 0, {1.986, 5.0}}},
     73, 6.3879847609, 7, 0.495245302316, 0.685808498342, 3, 0.876536748415, 0.766011606048, 0.806716895137, 0.342345001172},
    {"collinear",
     {{1, 0, 1, {0.448, 42.0, 84.448}}, {0, 3, 1, {0.057, 23.0, 46.057}}, {1, 0, 1, {-0.779, 46.0, 91.221}}, {0, 2, 1, {-0.567, 39.0, 77.433}}, {0, 1, 1, {0.362, 44.0, 88.362}}, {1, 1, 1, {0.403, 61.0, 122.403}}, {1, 0, 1, {-0.446, 57.0, 113.554}}, {1, 2, 1, {0.716, 69.0, 138.716}}, {2, 2, 1, {0.524, 55.0, 110.524}}, {0, 2, 1, {0.737, 44.0, 88.737}}, {3, 0, 1, {-0.758, 43.0, 85.242}}, {1, 1, 1, {2.48, 27.0, 56.48}}, {1, 0, 1, {1.359, 22.0, 45.359}}, {1, 1, 1, {0.351, 64.0, 128.351}}, {2, 1, 1, {-0.778, 56.0, 111.222}}, {0, 1, 1, {0.284, 64.0, 128.284}}, {1, 0, 1, {0.268, 47.0, 94.268}}, {0, 0, 1, {0.124, 68.0, 136.124}}, {3, 0, 1, {-0.298, 53.0, 105.702}}, {1, 2, 1, {1.015, 62.0, 125.015}}, {0, 0, 1, {0.208, 66.0, 132.208}}, {0, 1, 1, {0.514, 64.0, 128.514}}, {1, 0, 1, {0.478, 33.0, 66.478}}, {1, 0, 1, {0.384, 67.0, 134.384}}, {1, 2, 1, {0.667, 52.0, 104.667}}, {1, 0, 1, {0.789, 36.0, 72.789}}, {1, 1, 1, {0.094, 53.0, 106.094}}, {1, 1, 1, {0.769, 55.0, 110.769}}, {1, 1, 1, {0.571, 30.0, 60.571}}, {1, 2, 1, {0.599, 44.0, 88.599}}, {0, 0, 1, {-0.419, 46.0, 91.581}}, {0, 0, 1, {-1.351, 50.0, 98.649}}, {1, 1, 1, {0.595, 49.0, 98.595}}, {0, 0, 1, {0.035, 38.0, 76.035}}, {1, 0, 1, {0.372, 59.0, 118.372}}, {0, 0, 1, {0.744, 20.0, 40.744}}, {2, 1, 1, {1.25, 23.0, 47.25}}, {1, 2, 1, {0.025, 44.0, 88.025}}, {0, 1, 1, {-0.267, 45.0, 89.733}}, {1, 1, 1, {0.135, 65.0, 130.135}}, {2, 2, 1, {0.136, 56.0, 112.136}}, {3, 1, 1, {0.147, 59.0, 118.147}}, {1, 0, 1, {-0.404, 59.0, 117.596}}, {2, 1, 1, {0.511, 61.0, 122.511}}, {0, 3, 1, {0.2, 34.0, 68.2}}, {0, 0, 1, {-0.708, 57.0, 113.292}}, {0, 0, 1, {-0.223, 40.0, 79.777}}, {1, 0, 1, {1.619, 56.0, 113.619}}, {2, 1, 1, {3.296, 54.0, 111.296}}, {0, 0, 1, {0.512, 53.0, 106.512}}, {0, 0, 1, {-0.387, 58.0, 115.613}}, {1, 1, 1, {0.38, 25.0, 50.38}}, {0, 0, 1, {0.143, 67.0, 134.143}}, {0, 1, 1, {-0.566, 43.0, 85.434}}, {0, 1, 1, {0.974, 69.0, 138.974}}, {0, 1, 1, {0.67, 21.0, 42.67}}, {2, 1, 1, {1.44, 26.0, 53.44}}, {0, 1, 1, {0.753, 21.0, 42.753}}, {0, 1, 1, {0.711, 66.0, 132.711}}, {1, 0, 1, {-1.004, 36.0, 70.996}}, {1, 0, 1, {0.062, 43.0, 86.062}}, {1, 0, 1, {0.009, 38.0, 76.009}}, {1, 2, 1, {-1.236, 61.0, 120.764}}, {1, 1, 1, {1.657, 38.0, 77.657}}, {0, 2, 1, {-0.559, 53.0, 105.441}}, {1, 0, 0, {0.575, 26.0, 52.575}}, {0, 1, 0, {-0.417, 23.0, 45.583}}, {1, 3, 0, {0.975, 27.0, 54.975}}, {1, 3, 0, {-0.076, 38.0, 75.924}}, {0, 0, 0, {0.141, 50.0, 100.141}}, {0, 1, 0, {-0.888, 63.0, 125.112}}, {0, 2, 0, {-0.916, 64.0, 127.084}}, {1, 0, 0, {-0.797, 31.0, 61.203}}, {1, 2, 0, {-1.341, 26.0, 50.659}}, {1, 1, 0, {-0.725, 50.0, 99.275}}, {0, 1, 0, {0.871, 44.0, 88.871}}, {0, 1, 0, {-0.217, 36.0, 71.783}}, {0, 2, 0, {0.825, 31.0, 62.825}}, {1, 2, 0, {-0.676, 36.0, 71.324}}, {1, 1, 0, {1.986, 55.0, 111.986}}, {0, 2, 0, {-0.039, 54.0, 107.961}}, {1, 0, 0, {0.414, 65.0, 130.414}}, {0, 1, 0, {0.134, 30.0, 60.134}}, {1, 0, 0, {0.183, 24.0, 48.183}}, {1, 1, 0, {0.432, 21.0, 42.432}}, {0, 1, 0, {-0.932, 42.0, 83.068}}, {0, 2, 0, {0.198, 59.0, 118.198}}, {1, 1, 0, {0.029, 20.0, 40.029}}, {2, 1, 0, {1.521, 31.0, 63.521}}, {3, 1, 0, {-0.943, 35.0, 69.057}}},
     82, 8.08412446437, 7, 0.325234412966, 3.24990213503, 3, 0.35467641961, 1.23101271321, 0.757859684693, 0.104305822409},
    {"separated",
     {{0, 0, 1, {0.922, 47.0}}, {0, 2, 1, {0.768, 68.0}}, {1, 0, 1, {0.599, 59.0}}, {1, 0, 1, {2.475, 27.0}}, {2, 1, 1, {1.282, 21.0}}, {1, 2, 1, {-0.328, 49.0}}, {1, 2, 1, {0.094, 51.0}}, {2, 1, 1, {0.553, 26.0}}, {1, 1, 1, {0.355, 24.0}}, {2, 1, 1, {-0.297, 26.0}}, {2, 1, 1, {0.622, 37.0}}, {1, 0, 1, {1.788, 40.0}}, {1, 2, 1, {1.005, 63.0}}, {1, 2, 1, {1.606, 58.0}}, {1, 1, 1, {0.253, 27.0}}, {1, 1, 1, {1.941, 69.0}}, {1, 1, 1, {-0.281, 65.0}}, {1, 0, 1, {0.372, 40.0}}, {1, 0, 1, {0.209, 67.0}}, {1, 0, 1, {-0.837, 55.0}}, {1, 1, 1, {1.932, 42.0}}, {1, 2, 1, {-0.182, 47.0}}, {0, 1, 1, {-0.958, 67.0}}, {1, 1, 1, {0.303, 42.0}}, {0, 0, 1, {1.742, 54.0}}, {0, 2, 1, {1.42, 42.0}}, {0, 0, 1, {1.792, 25.0}}, {2, 1, 1, {0.475, 64.0}}, {0, 1, 1, {-0.743, 60.0}}, {0, 1, 1, {1.128, 57.0}}, {1, 1, 1, {-0.066, 22.0}}, {2, 0, 1, {1.601, 31.0}}, {1, 1, 1, {2.14, 35.0}}, {1, 0, 1, {1.825, 42.0}}, {1, 1, 1, {0.071, 60.0}}, {0, 1, 1, {-0.889, 33.0}}, {1, 1, 1, {1.171, 27.0}}, {2, 2, 1, {-0.593, 33.0}}, {1, 0, 1, {-0.086, 52.0}}, {2, 1, 1, {0.784, 50.0}}, {2, 1, 1, {1.299, 49.0}}, {1, 1, 1, {0.115, 34.0}}, {0, 0, 1, {1.269, 30.0}}, {0, 2, 1, {0.581, 48.0}}, {1, 0, 1, {-0.34, 50.0}}, {0, 0, 1, {-0.128, 48.0}}, {0, 0, 1, {1.042, 30.0}}, {1, 1, 1, {2.328, 62.0}}, {0, 0, 1, {0.294, 55.0}}, {1, 1, 1, {-0.196, 41.0}}, {0, 0, 1, {0.936, 45.0}}, {2, 1, 1, {1.316, 61.0}}, {0, 0, 1, {0.162, 41.0}}, {2, 1, 0, {0.903, 22.0}}, {0, 1, 0, {-1.617, 24.0}}, {0, 1, 0, {0.043, 21.0}}, {1, 0, 0, {0.546, 59.0}}, {0, 1, 0, {-1.399, 56.0}}, {0, 1, 0, {0.778, 29.0}}, {0, 1, 0, {-0.343, 42.0}}, {0, 0, 0, {-0.159, 34.0}}, {0, 1, 0, {-0.822, 24.0}}, {0, 2, 0, {-1.128, 64.0}}, {0, 1, 0, {-0.975, 37.0}}, {0, 2, 0, {-0.245, 31.0}}, {1, 0, 0, {-1.044, 27.0}}, {0, 2, 0, {-0.3, 36.0}}, {1, 0, 0, {-0.323, 40.0}}, {0, 1, 0, {0.298, 38.0}}, {1, 0, 0, {-0.261, 69.0}}, {0, 1, 0, {-0.634, 57.0}}, {0, 2, 0, {-2.658, 50.0}}, {0, 0, 0, {0.641, 54.0}}, {1, 0, 0, {-1.048, 44.0}}, {1, 2, 0, {0.268, 51.0}}, {0, 1, 0, {-1.051, 37.0}}, {2, 1, 0, {-1.872, 38.0}}, {1, 0, 0, {-0.023, 39.0}}, {0, 1, 0, {-2.305, 38.0}}, {0, 0, 0, {-0.173, 62.0}}, {0, 1, 0, {-1.225, 60.0}}, {0, 2, 0, {-0.374, 38.0}}, {0, 1, 0, {-0.689, 46.0}}, {2, 2, 0, {-0.322, 23.0}}, {1, 0, 0, {1.227, 43.0}}, {0, 1, 0, {-1.599, 42.0}}, {0, 1, 0, {-1.127, 24.0}}, {2, 1, 0, {-0.219, 39.0}}, {0, 0, 0, {-1.712, 67.0}}, {2, 1, 0, {-0.493, 29.0}}, {1, 0, 0, {-1.156, 30.0}}, {0, 1, 0, {0.129, 44.0}}, {0, 1, 0, {0.04, 69.0}}, {1, 0, 0, {-0.216, 23.0}}, {0, 2, 0, {0.834, 39.0}}, {2, 1, 0, {-0.456, 44.0}}, {2, 1, 0, {-0.221, 39.0}}, {0, 2, 0, {-0.972, 50.0}}, {0, 1, 0, {-0.624, 22.0}}, {1, 0, 0, {-1.081, 57.0}}},
     100, 19.4651071392, 8, 0.0125607053955, 13.0527892905, 4, 0.0110207158646, 0.883683447422, 0.587879081751, 0.132794664189},
};

// Empty, as it only carries the parameter for TEST_P. The plain TESTs further down share its name
// but derive from testing::Test, so they have no GetParam and fetch their data through case_named.
class LogisticTestsTest : public ::testing::TestWithParam<reference_case> {};

// Compares with a relative tolerance and treats NaN as the expected answer when the reference is
// NaN. It uses EXPECT checks, so the caller goes on to its other values after a failure; the
// failure is reported at a line in this helper, which is why the caller passes a label.
void expect_close(double actual, double expected, double tolerance, const char* what) {
  // NaN needs its own branch: a difference with NaN is NaN and compares false with any tolerance,
  // so EXPECT_NEAR would fail even when both sides are NaN.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << " is " << actual << ", not NA";
    return;
  }
  // The tolerance scales with the expected value, so 9.3013 at 1e-6 allows about 9.3e-6; the added
  // 1e-12 keeps the bound above zero when the expected value is 0. A NaN result against a finite
  // reference fails here.
  EXPECT_NEAR(actual, expected, tolerance * std::fabs(expected) + 1e-12) << what;
}

// Owns everything that one call of logistic_pair_tests reads. The tests pass raw pointers into the
// two vectors, so this object has to outlive the call.
struct pair_input {
  pairscan::logistic_covariates covariates;
  // One byte per individual in the same order as the covariate rows; the three must stay aligned
  // by index.
  std::vector<uint8_t> first, second;
};

// Turns a reference case into library input by transposing the rows into covariate columns,
// counting the cases and standardising. The case must hold at least one individual, since the
// first one is read without a check.
pair_input input_of(const reference_case& c) {
  pair_input input;
  const size_t k = c.individuals[0].covariates.size();
  // One vector per covariate, the layout that standardise_covariates takes.
  std::vector<std::vector<double>> columns(k);
  uint64_t cases = 0;
  for (const individual& one : c.individuals) {
    // The missing code 3 is passed on unchanged: such rows stay in the vectors, so the indices
    // still match the covariates, and excluding them is left to the pair test.
    input.first.push_back(static_cast<uint8_t>(one.first));
    input.second.push_back(static_cast<uint8_t>(one.second));
    cases += one.is_case;
    for (size_t j = 0; j < k; ++j) columns[j].push_back(one.covariates[j]);
  }
  pairscan::matrix_shape shape;
  shape.individuals = c.individuals.size();
  shape.cases = cases;
  // Cannot wrap below zero, as cases counts a subset of the rows.
  shape.controls = shape.individuals - cases;
  // The references were computed on the raw covariates, yet stay comparable. With an intercept in
  // the model, shifting and scaling a covariate leaves the space spanned by the columns unchanged,
  // and with it the likelihoods and the coefficient of the product term.
  input.covariates = pairscan::standardise_covariates(columns, shape);
  return input;
}

TEST_P(LogisticTestsTest, MatchesStatsmodels) {
  const reference_case& c = GetParam();
  const pair_input input = input_of(c);
  const pairscan::logistic_pair_results results =
      pairscan::logistic_pair_tests(input.covariates, input.first.data(), input.second.data());
  EXPECT_EQ(results.individuals, c.pair_individuals);
  // Both fits stop at a deviance change of about 1e-10 to 1e-13 of the
  // deviance: the statistics agree to far better than 1e-6.
  expect_close(results.joint.statistic, c.joint_chisq, 1e-6, "joint chi-square");
  // The p-values get ten times the tolerance of the statistics because the tail magnifies an
  // error. At 19.465 with 8 degrees of freedom, a relative change of 1e-6 in the statistic moves
  // the p-value by about 7e-6 of itself.
  expect_close(results.joint.pvalue, c.joint_p, 1e-5, "joint p");
  // Degrees of freedom are integers derived from ranks, so they must match exactly; one off means
  // that a model kept or dropped a wrong column.
  EXPECT_EQ(results.joint.df, c.joint_df);
  expect_close(results.interaction.statistic, c.int_chisq, 1e-6, "interaction chi-square");
  expect_close(results.interaction.pvalue, c.int_p, 1e-5, "interaction p");
  EXPECT_EQ(results.interaction.df, c.int_df);
  expect_close(results.product.beta, c.beta, 1e-6, "product beta");
  expect_close(results.product.se, c.se, 1e-6, "product SE");
  expect_close(results.product.pvalue, c.beta_p, 1e-5, "product p");
  // This holds for the separated sets too: there some coefficients grow without bound while the
  // deviance settles, and the fit has to count that as converged.
  EXPECT_FALSE(results.notes.not_converged);
}

// The generator puts the case's name after the slash, giving names such as
// Table/LogisticTestsTest.MatchesStatsmodels/planted_missing. A new row in reference_cases is
// therefore tested without any change here.
INSTANTIATE_TEST_SUITE_P(Table, LogisticTestsTest, ::testing::ValuesIn(reference_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The reference points into the constant table and stays valid for the whole run. A name that is
// not in the table throws, which fails the calling test instead of letting it run on other data.
const reference_case& case_named(const char* name) {
  for (const reference_case& c : reference_cases) {
    // Compares the characters; == on two const char* would compare addresses.
    if (std::strcmp(c.name, name) == 0) return c;
  }
  throw std::runtime_error(name);
}

// Whether some cell of the pair with individuals holds only cases or only
// controls: the cells model then separates (quasi-completely).
bool some_cell_one_sided(const reference_case& c) {
  // Indexed by 3 * first + second, so cell (1, 1) is entry 4 and (2, 2) is entry 8.
  int cases[9] = {}, controls[9] = {};
  for (const individual& one : c.individuals) {
    // Missing genotypes have to be skipped before the index is formed: (0, 3) would be counted as
    // entry 3, which is cell (1, 0), and (3, 0) would give entry 9, past the end.
    if (one.first > 2 || one.second > 2) continue;
    ++(one.is_case ? cases : controls)[one.first * 3 + one.second];
  }
  for (int cell = 0; cell < 9; ++cell) {
    // True when exactly one group is present. An empty cell has neither and does not count. In
    // planted_missing cell (2, 0) holds one control and no case, so that set is one-sided as well.
    if ((cases[cell] > 0) != (controls[cell] > 0)) return true;
  }
  return false;
}

// What the log counts: a constant or collinear covariate loses rank in
// every model, a dropped cell in the models of the cells; a cell of one
// group alone separates, and nothing else does in these data.
TEST(LogisticTestsTest, NotesRankLossAndSeparation) {
  // Gives only the expected loss of rank by hand. The expected separation is computed from the
  // genotypes in the loop, so a change to a data set carries over to it.
  const struct {
    const char* name;
    bool rank_lost;
  } expected[] = {{"planted_missing", false},
                  {"empty_cell", true},
                  {"constant_covariate", true},
                  {"collinear", true},
                  {"separated", false}};
  // Checks the data before the library: if an edit put a control into each one-sided cell of this
  // set, it would no longer exercise separation.
  EXPECT_TRUE(some_cell_one_sided(case_named("separated")));
  for (const auto& row : expected) {
    const reference_case& c = case_named(row.name);
    const pair_input input = input_of(c);
    const pairscan::logistic_pair_results results =
        pairscan::logistic_pair_tests(input.covariates, input.first.data(), input.second.data());
    EXPECT_EQ(results.notes.rank_lost, row.rank_lost) << row.name;
    // All five sets have a one-sided cell, so the note is expected for each of them: for example
    // (0, 2) has no case in empty_cell, and (2, 2) has no control in constant_covariate and
    // collinear.
    EXPECT_EQ(results.notes.separated, some_cell_one_sided(c)) << row.name;
  }
}

// A covariate that divides the cases from the controls separates every
// model: the likelihood-ratio tests compare likelihoods that all reach 1
// and find nothing, and the product term's Wald test is NA.
TEST(LogisticTestsTest, CovariateThatSeparatesGivesNoTest) {
  // A copy, since the rows are changed below and the other tests read the same table. The stored
  // reference values no longer apply to it.
  reference_case c = case_named("planted_missing");
  for (individual& one : c.individuals) {
    // Cases get at least 1 and controls exactly -1, so any threshold in between divides them. The
    // first case, with 0.448, gets 1.200704. The square makes the value vary among the cases, so
    // the covariate is not merely a copy of the outcome.
    one.covariates.push_back(one.is_case ? 1.0 + one.covariates[0] * one.covariates[0] : -1.0);
  }
  const pair_input input = input_of(c);
  const pairscan::logistic_pair_results results =
      pairscan::logistic_pair_tests(input.covariates, input.first.data(), input.second.data());
  EXPECT_TRUE(results.notes.separated);
  // Separation must end in its own note and not in a fit that runs out of iterations.
  EXPECT_FALSE(results.notes.not_converged);
  // Both deviances of a comparison approach 0, so their difference does too, and a chi-square near
  // 0 has a p-value near 1.
  EXPECT_GT(results.joint.pvalue, 0.999);
  EXPECT_GT(results.interaction.pvalue, 0.999);
  EXPECT_TRUE(std::isnan(results.product.beta));
  EXPECT_TRUE(std::isnan(results.product.se));
  EXPECT_TRUE(std::isnan(results.product.pvalue));
}

// A pair with only cases, or with no individual at all, ends in NA tests,
// never a crash or a p-value that could be reported.
TEST(LogisticTestsTest, PairsWithoutBothGroupsAreNotTested) {
  pair_input input = input_of(case_named("planted_missing"));
  // Coding the first SNP as missing throughout is enough to leave nobody in the pair, even though
  // the second SNP keeps its genotypes.
  std::vector<uint8_t> missing(input.first.size(), 3);
  const pairscan::logistic_pair_results none =
      pairscan::logistic_pair_tests(input.covariates, missing.data(), input.second.data());
  EXPECT_EQ(none.individuals, 0u);
  EXPECT_TRUE(std::isnan(none.joint.pvalue));
  EXPECT_TRUE(std::isnan(none.interaction.pvalue));
  EXPECT_TRUE(std::isnan(none.product.pvalue));
  // Only the cases genotyped: every model fits them perfectly (deviance 0),
  // so no test has anything to compare.
  std::vector<uint8_t> cases_only = input.first;
  // Relies on the cases coming first: from index covariates.cases onwards there are only controls,
  // and setting them to 3 takes them out of the pair.
  for (size_t i = input.covariates.cases; i < cases_only.size(); ++i) cases_only[i] = 3;
  const pairscan::logistic_pair_results one_group =
      pairscan::logistic_pair_tests(input.covariates, cases_only.data(), input.second.data());
  // Either note is accepted, as the test does not fix which way a fit with a single outcome has to
  // end.
  EXPECT_TRUE(one_group.notes.separated || one_group.notes.not_converged);
  // Written as a negated comparison so that NaN passes: NaN < 1e-3 is false. EXPECT_GE would
  // reject the NaN that is a valid outcome here.
  EXPECT_FALSE(one_group.joint.pvalue < 1e-3);
  EXPECT_FALSE(one_group.interaction.pvalue < 1e-3);
}

// The same bits for a pair whatever was fitted before it (no state carries
// over), and with the SNPs' roles swapped the likelihood-ratio tests are
// the same models and so the same to rounding.
TEST(LogisticTestsTest, SameBitsWhateverCameBefore) {
  const pair_input input = input_of(case_named("planted_missing"));
  const pairscan::logistic_pair_results first =
      pairscan::logistic_pair_tests(input.covariates, input.first.data(), input.second.data());
  // The result is discarded on purpose. This call only puts a different fit between the two being
  // compared, so that any leftover starting value or buffer would show up in the second.
  pairscan::logistic_pair_tests(input.covariates, input.second.data(), input.first.data());
  const pairscan::logistic_pair_results again =
      pairscan::logistic_pair_tests(input.covariates, input.first.data(), input.second.data());
  // Compares the bytes, which is stricter than ==: it tells 0.0 from -0.0, and it accepts two NaNs
  // of the same pattern, which == never does.
  const auto same_bits = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  EXPECT_TRUE(same_bits(first.joint.statistic, again.joint.statistic));
  EXPECT_TRUE(same_bits(first.joint.pvalue, again.joint.pvalue));
  EXPECT_TRUE(same_bits(first.interaction.statistic, again.interaction.statistic));
  EXPECT_TRUE(same_bits(first.interaction.pvalue, again.interaction.pvalue));
  EXPECT_TRUE(same_bits(first.product.beta, again.product.beta));
  EXPECT_TRUE(same_bits(first.product.se, again.product.se));
  EXPECT_TRUE(same_bits(first.product.pvalue, again.product.pvalue));
  const pairscan::logistic_pair_results swapped =
      pairscan::logistic_pair_tests(input.covariates, input.second.data(), input.first.data());
  // Only near equality is asked for here, because swapping the SNPs reorders the columns and with
  // them the rounding of the sums. The product of the two genotypes is symmetric, so its
  // coefficient should agree as well.
  EXPECT_NEAR(swapped.interaction.statistic, first.interaction.statistic, 1e-8);
  EXPECT_NEAR(swapped.product.beta, first.product.beta, 1e-8);
}

// Covariates in any units are standardised alike: a column scaled by a
// power of two up to values whose squares overflow, or down to values whose
// squares underflow, gives the same standardised values (to rounding), not a
// column of zeros that every model then drops as constant.
TEST(LogisticTestsTest, StandardisedCovariatesDoNotDependOnTheUnits) {
  pairscan::matrix_shape shape;
  shape.individuals = 40;
  shape.cases = 15;
  shape.controls = 25;
  std::vector<double> column;
  // The values lie between 2 and 4, so the column is neither constant nor close to zero, and its
  // scaled versions keep a known range.
  for (uint64_t i = 0; i < shape.individuals; ++i) column.push_back(std::sin(1.7 * i) + 3.0);
  const pairscan::logistic_covariates plain = pairscan::standardise_covariates({column}, shape);
  // The powers are chosen so that the values themselves survive: 4 * 2^1000 is still finite and 2
  // * 2^-1000 is still a normal double. Their squares do not, being near 2^1200 or 2^2000 on one
  // side and below the smallest subnormal, 2^-1074, on the other.
  for (const int power : {-1000, -600, 600, 1000}) {
    std::vector<double> scaled;
    // Scaling by a power of two changes only the exponent, so scaled is an exact multiple of
    // column and any difference found below comes from the standardisation.
    for (const double value : column) scaled.push_back(std::ldexp(value, power));
    const pairscan::logistic_covariates covariates =
        pairscan::standardise_covariates({scaled}, shape);
    for (uint64_t i = 0; i < shape.individuals; ++i) {
      // With a single covariate, values is indexed by the individual alone. The tolerance can be
      // absolute because standardised values do not carry the scale of the input.
      EXPECT_NEAR(covariates.values[i], plain.values[i], 1e-12) << "2^" << power << ", " << i;
    }
  }
}

}  // namespace
