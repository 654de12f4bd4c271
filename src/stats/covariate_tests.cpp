#include "stats/covariate_tests.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_linalg.h>

#include <cmath>
#include <limits>

namespace pairscan {

quantised_covariates quantise_covariates(const std::vector<std::vector<double>>& columns) {
  quantised_covariates covariates;
  covariates.count = columns.size();
  const uint64_t individuals = columns.empty() ? 0 : columns[0].size();
  covariates.values.assign(individuals * covariates.count, 0);
  for (uint64_t j = 0; j < covariates.count; ++j) {
    const quantised_trait column = quantise_trait(columns[j]);
    covariates.centres.push_back(column.centre);
    covariates.scales.push_back(column.scale);
    for (uint64_t i = 0; i < individuals; ++i) {
      covariates.values[i * covariates.count + j] = column.values[i];
    }
  }
  return covariates;
}

namespace {

using int128 = __int128;

const double not_available = std::numeric_limits<double>::quiet_NaN();

constexpr int cells_per_pair = genotype_codes * genotype_codes;

// A pivot |R_ii| of the unit-diagonal normal equations at or below this
// share of the first marks a column that depends on those before it (the
// same threshold as the unadjusted tests' elimination).
constexpr double dependent_pivot = 1e-10;

// A design column besides the intercept: its value in each joint genotype
// cell (3 g1 + g2).
using cell_column = int (*)(int first, int second);

// The centred normal equations M b = v of `design` (columns of cell values)
// and every covariate, times n: M = n X'X - t t', v = n X'q - t T, all
// exact integers before the conversion to double.
struct normal_system {
  uint64_t columns = 0;
  std::vector<double> m;  // columns x columns, row-major
  std::vector<double> v;
};

normal_system centred_system(const covariate_cells& cells, const std::vector<cell_column>& design) {
  const uint64_t k = cells.covariates;
  const uint64_t d = design.size();
  const uint64_t p = d + k;
  // Per column: its value's sums over every cell, its sum t, and with q.
  std::vector<int128> exact_m(p * p, 0), exact_v(p, 0), totals(p, 0);
  // cell_sum(c, j): the sum of column j over cell c.
  const auto cell_sum = [&](int cell, uint64_t j) -> int128 {
    if (j < d) {
      return static_cast<int128>(design[j](cell / genotype_codes, cell % genotype_codes)) *
             static_cast<int128>(cells.trait.counts[cell / genotype_codes][cell % genotype_codes]);
    }
    return cells.sums[cell * k + (j - d)];
  };
  int128 n = 0, y_total = 0;
  for (int cell = 0; cell < cells_per_pair; ++cell) {
    n += cells.trait.counts[cell / genotype_codes][cell % genotype_codes];
    y_total += cells.trait.sums[cell / genotype_codes][cell % genotype_codes];
    for (uint64_t j = 0; j < p; ++j) totals[j] += cell_sum(cell, j);
  }
  // Cross products of a design column with any column, and with q, go cell
  // by cell; of two covariates, and of a covariate with q, from `cross`.
  for (int cell = 0; cell < cells_per_pair; ++cell) {
    const int g1 = cell / genotype_codes, g2 = cell % genotype_codes;
    for (uint64_t j = 0; j < d; ++j) {
      const int128 x = design[j](g1, g2);
      if (x == 0) continue;
      exact_v[j] += x * cells.trait.sums[g1][g2];
      for (uint64_t l = 0; l < p; ++l) exact_m[j * p + l] += x * cell_sum(cell, l);
    }
  }
  for (uint64_t a = 0; a < k; ++a) {
    for (uint64_t l = 0; l < d; ++l) exact_m[(d + a) * p + l] = exact_m[l * p + d + a];
    for (uint64_t b = 0; b < k; ++b) exact_m[(d + a) * p + d + b] = cells.cross[a * (k + 1) + b];
    exact_v[d + a] = cells.cross[a * (k + 1) + k];
  }
  normal_system system;
  system.columns = p;
  system.m.resize(p * p);
  system.v.resize(p);
  for (uint64_t j = 0; j < p; ++j) {
    system.v[j] = static_cast<double>(n * exact_v[j] - totals[j] * y_total);
    for (uint64_t l = 0; l < p; ++l) {
      system.m[j * p + l] = static_cast<double>(n * exact_m[j * p + l] - totals[j] * totals[l]);
    }
  }
  return system;
}

// A least-squares fit of M b = v: its rank, v' b (n times the model's sum
// of squares about the mean) and b, 0 for the dropped columns.
struct fit_result {
  int rank = 0;
  double ss = 0.0;
  std::vector<double> solution;
};

fit_result solve_system(const normal_system& system) {
  fit_result fit;
  const uint64_t p = system.columns;
  fit.solution.assign(p, 0.0);
  // Columns with no spread among the pair's individuals are dropped here;
  // the others are scaled to a unit diagonal.
  std::vector<uint64_t> kept;
  std::vector<double> root;
  for (uint64_t j = 0; j < p; ++j) {
    if (system.m[j * p + j] > 0.0) {
      kept.push_back(j);
      root.push_back(std::sqrt(system.m[j * p + j]));
    }
  }
  const size_t size = kept.size();
  if (size == 0) return fit;
  gsl_matrix* a = gsl_matrix_alloc(size, size);
  gsl_vector* tau = gsl_vector_alloc(size);
  gsl_vector* rhs = gsl_vector_alloc(size);
  gsl_vector* norm = gsl_vector_alloc(size);
  gsl_permutation* order = gsl_permutation_alloc(size);
  for (size_t r = 0; r < size; ++r) {
    gsl_vector_set(rhs, r, system.v[kept[r]] / root[r]);
    for (size_t c = 0; c < size; ++c) {
      gsl_matrix_set(a, r, c, system.m[kept[r] * p + kept[c]] / (root[r] * root[c]));
    }
  }
  int signum = 0;
  gsl_linalg_QRPT_decomp(a, tau, order, &signum, norm);
  const double first = std::fabs(gsl_matrix_get(a, 0, 0));
  int rank = 0;
  while (rank < static_cast<int>(size) &&
         std::fabs(gsl_matrix_get(a, rank, rank)) > dependent_pivot * first) {
    ++rank;
  }
  gsl_linalg_QR_QTvec(a, tau, rhs);
  // Back substitution in R's leading rank x rank block.
  std::vector<double> u(rank, 0.0);
  for (int r = rank - 1; r >= 0; --r) {
    double value = gsl_vector_get(rhs, r);
    for (int c = r + 1; c < rank; ++c) value -= gsl_matrix_get(a, r, c) * u[c];
    u[r] = value / gsl_matrix_get(a, r, r);
  }
  fit.rank = rank;
  for (int r = 0; r < rank; ++r) {
    const size_t scaled = gsl_permutation_get(order, r);
    const uint64_t column = kept[scaled];
    const double b = u[r] / root[scaled];
    fit.solution[column] = b;
    fit.ss += b * system.v[column];
  }
  gsl_permutation_free(order);
  gsl_vector_free(norm);
  gsl_vector_free(rhs);
  gsl_vector_free(tau);
  gsl_matrix_free(a);
  return fit;
}

uint64_t individuals_of(const covariate_cells& cells) { return pair_individuals(cells.trait); }

// The sum of squares about the mean times n, n q'q - T^2.
double scaled_total_ss(const covariate_cells& cells) {
  const int128 n = static_cast<int128>(individuals_of(cells));
  int128 total = 0;
  for (int g1 = 0; g1 < genotype_codes; ++g1) {
    for (int g2 = 0; g2 < genotype_codes; ++g2) total += cells.trait.sums[g1][g2];
  }
  return static_cast<double>(n * cells.trait.sum_squares - total * total);
}

const std::vector<cell_column>& joint_columns() {
  static const std::vector<cell_column> columns = {
      [](int a, int b) { return static_cast<int>(a == 0 && b == 0); },
      [](int a, int b) { return static_cast<int>(a == 0 && b == 1); },
      [](int a, int b) { return static_cast<int>(a == 0 && b == 2); },
      [](int a, int b) { return static_cast<int>(a == 1 && b == 0); },
      [](int a, int b) { return static_cast<int>(a == 1 && b == 1); },
      [](int a, int b) { return static_cast<int>(a == 1 && b == 2); },
      [](int a, int b) { return static_cast<int>(a == 2 && b == 0); },
      [](int a, int b) { return static_cast<int>(a == 2 && b == 1); },
      [](int a, int b) { return static_cast<int>(a == 2 && b == 2); }};
  return columns;
}

const std::vector<cell_column>& additive_columns() {
  static const std::vector<cell_column> columns = {
      [](int a, int) { return static_cast<int>(a == 1); },
      [](int a, int) { return static_cast<int>(a == 2); },
      [](int, int b) { return static_cast<int>(b == 1); },
      [](int, int b) { return static_cast<int>(b == 2); }};
  return columns;
}

// The F test of `full` against `null` (each with the covariates and the
// intercept).
f_test nested_f_test(const covariate_cells& cells, const std::vector<cell_column>& full,
                     const std::vector<cell_column>& null, bool tail) {
  f_test test;
  test.statistic = test.pvalue = not_available;
  const uint64_t n = individuals_of(cells);
  if (n == 0) return test;
  const fit_result full_fit = solve_system(centred_system(cells, full));
  const fit_result null_fit = solve_system(centred_system(cells, null));
  test.df1 = full_fit.rank - null_fit.rank;
  test.df2 = static_cast<int64_t>(n) - (full_fit.rank + 1);
  // Sums of squares times n; the factor cancels in F.
  const double residual = scaled_total_ss(cells) - full_fit.ss;
  if (test.df1 <= 0 || test.df2 <= 0 || !(residual > 0.0)) return test;
  const double model = std::fmax(full_fit.ss - null_fit.ss, 0.0);
  test.statistic = (model / test.df1) / (residual / static_cast<double>(test.df2));
  test.pvalue =
      tail ? f_upper_tail(test.statistic, test.df1, static_cast<double>(test.df2)) : not_available;
  return test;
}

}  // namespace

f_test covariate_joint_test(const covariate_cells& cells, bool tail) {
  return nested_f_test(cells, joint_columns(), {}, tail);
}

f_test covariate_interaction_test(const covariate_cells& cells, bool tail) {
  return nested_f_test(cells, joint_columns(), additive_columns(), tail);
}

f_test covariate_pair_test(scan_test test, const covariate_cells& cells, bool tail) {
  return test == scan_test::interaction ? covariate_interaction_test(cells, tail)
                                        : covariate_joint_test(cells, tail);
}

f_test covariate_single_snp_test(const covariate_cells& cells) {
  return covariate_joint_test(cells, true);
}

product_term covariate_product_term(const covariate_cells& cells, double trait_scale) {
  product_term term;
  term.beta = term.se = term.pvalue = not_available;
  const uint64_t n = individuals_of(cells);
  if (n == 0) return term;
  // The product column last: its coefficient is (v_p - a'v_o) / s, with a
  // the other columns' fit to it and s what they leave of its spread.
  static const std::vector<cell_column> others = {[](int a, int) { return a; },
                                                  [](int, int b) { return b; }};
  static const std::vector<cell_column> product = {[](int a, int) { return a; },
                                                   [](int, int b) { return b; },
                                                   [](int a, int b) { return a * b; }};
  const normal_system system = centred_system(cells, product);
  const fit_result full_fit = solve_system(system);
  const uint64_t p = system.columns;
  const uint64_t last = 2;  // the product column's index
  normal_system reduced = centred_system(cells, others);
  const double own = system.m[last * p + last];
  const double own_v = system.v[last];
  // The product column as the reduced system's right-hand side.
  for (uint64_t j = 0, r = 0; j < p; ++j) {
    if (j == last) continue;
    reduced.v[r++] = system.m[j * p + last];
  }
  const fit_result on_product = solve_system(reduced);
  const double spread = own - on_product.ss;
  const int64_t residual_df = static_cast<int64_t>(n) - (full_fit.rank + 1);
  const double residual = scaled_total_ss(cells) - full_fit.ss;
  if (!(spread > dependent_pivot * own) || residual_df <= 0 || !(residual > 0.0)) return term;
  // a'v_o: the fit to the product column against the other columns' v.
  double fitted = 0.0;
  for (uint64_t j = 0, r = 0; j < p; ++j) {
    if (j == last) continue;
    fitted += on_product.solution[r++] * system.v[j];
  }
  const double beta = (own_v - fitted) / spread;
  // Both the residual and the spread are n times their sums of squares.
  const double variance = residual / static_cast<double>(residual_df);
  const double se = std::sqrt(variance / spread);
  term.beta = beta / trait_scale;
  term.se = se / trait_scale;
  term.pvalue = 2.0 * gsl_cdf_tdist_Q(std::fabs(beta / se), static_cast<double>(residual_df));
  return term;
}

}  // namespace pairscan
