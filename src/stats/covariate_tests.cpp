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
    covariates.exponents.push_back(column.exponent);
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
constexpr double dependent_pivot = dependent_trait_share;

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

void centred_system(const covariate_cells& cells, const std::vector<cell_column>& design,
                    normal_system& system) {
  const uint64_t k = cells.covariates;
  const uint64_t d = design.size();
  const uint64_t p = d + k;
  // Per column: its value's sums over every cell, its sum t, and with q.
  thread_local std::vector<int128> exact_m, exact_v, totals;
  exact_m.assign(p * p, 0);
  exact_v.assign(p, 0);
  totals.assign(p, 0);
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
  system.columns = p;
  system.m.resize(p * p);
  system.v.resize(p);
  for (uint64_t j = 0; j < p; ++j) {
    system.v[j] = nearest_double(n * exact_v[j] - totals[j] * y_total);
    for (uint64_t l = 0; l < p; ++l) {
      system.m[j * p + l] = nearest_double(n * exact_m[j * p + l] - totals[j] * totals[l]);
    }
  }
}

normal_system centred_system(const covariate_cells& cells, const std::vector<cell_column>& design) {
  normal_system system;
  centred_system(cells, design, system);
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

const std::vector<cell_column>& additive_columns() {
  static const std::vector<cell_column> columns = {
      [](int a, int) { return static_cast<int>(a == 1); },
      [](int a, int) { return static_cast<int>(a == 2); },
      [](int, int b) { return static_cast<int>(b == 1); },
      [](int, int b) { return static_cast<int>(b == 2); }};
  return columns;
}

// A least-squares fit from centred normal equations, by elimination with
// diagonal pivoting: M (p x p, rows `stride` apart, symmetric) and v are
// scaled by `scaling` (by the square roots of each column's own spread
// among the pair's individuals; a column without any is left out), then
// the column whose remaining diagonal is largest is eliminated next until
// none is above dependent_pivot: what is left of such a column's spread
// after the columns before it is at most that share of it, so it depends
// on them and is dropped. Returns the rank and v' M^-1 v over the kept columns. A fixed
// order of operations: the same bits on every engine and thread.
struct elimination_fit {
  int rank = 0;
  double ss = 0.0;
};

// The columns a fit keeps (those with a spread) and each one's scale,
// 1 / sqrt(spread): the same for the fits that share the spreads.
struct column_scaling {
  std::vector<uint64_t> kept;
  std::vector<double> root;
};

void scale_columns(const double* spread, uint64_t p, column_scaling& scaling) {
  scaling.kept.clear();
  scaling.root.clear();
  for (uint64_t j = 0; j < p; ++j) {
    if (!(spread[j] > 0.0)) continue;
    scaling.kept.push_back(j);
    scaling.root.push_back(1.0 / std::sqrt(spread[j]));
  }
}

elimination_fit pivoted_fit(const double* m, uint64_t stride, const double* v,
                            const column_scaling& scaling) {
  elimination_fit fit;
  thread_local std::vector<double> a, w;
  const std::vector<uint64_t>& kept = scaling.kept;
  const std::vector<double>& root = scaling.root;
  const uint64_t r = kept.size();
  a.resize(r * r);
  w.resize(r);
  for (uint64_t i = 0; i < r; ++i) {
    w[i] = v[kept[i]] * root[i];
    const double* row = m + kept[i] * stride;
    for (uint64_t j = 0; j < r; ++j) a[i * r + j] = row[kept[j]] * (root[i] * root[j]);
  }
  for (uint64_t k = 0; k < r; ++k) {
    uint64_t best = k;
    for (uint64_t j = k + 1; j < r; ++j) {
      if (a[j * r + j] > a[best * r + best]) best = j;
    }
    if (best != k) {
      for (uint64_t j = 0; j < r; ++j) std::swap(a[k * r + j], a[best * r + j]);
      for (uint64_t j = 0; j < r; ++j) std::swap(a[j * r + k], a[j * r + best]);
      std::swap(w[k], w[best]);
    }
    const double d = a[k * r + k];
    if (!(d > dependent_pivot)) break;
    ++fit.rank;
    fit.ss += w[k] * w[k] / d;
    const double inverse = 1.0 / d;
    for (uint64_t i = k + 1; i < r; ++i) {
      const double factor = a[i * r + k] * inverse;
      w[i] -= factor * w[k];
      for (uint64_t j = k + 1; j < r; ++j) a[i * r + j] -= factor * a[k * r + j];
    }
  }
  return fit;
}

// The scatter of the covariates and q among the pair's individuals, times
// n: T = n C'C - t t' (exact 128-bit integers, then double), and the part
// of it within the nine joint genotype cells, W = T - B with B = sum over
// the cells of d_c d_c' / (n_c n), d_c = n t_c - n_c t (n times the cell's
// sums about the means; exact, then double). Both (k + 1) x (k + 1), q
// last. W's covariates against q give the full model y ~ C + class, whose
// cells absorb their own means; T's give y ~ C.
struct pair_scatter {
  uint64_t side = 0;
  std::vector<double> total, within;
  int cells = 0;  // with individuals
  // The covariates' scaling by their spreads, T's diagonal: both fits'.
  column_scaling covariates;
};

void scatter_of(const covariate_cells& cells, pair_scatter& scatter) {
  const uint64_t k = cells.covariates;
  const uint64_t side = k + 1;
  scatter.side = side;
  // Every entry of both is written below.
  scatter.total.resize(side * side);
  scatter.within.resize(side * side);
  scatter.cells = 0;
  const auto cell_sum = [&](int cell, uint64_t j) -> int64_t {
    return j < k ? cells.sums[cell * k + j]
                 : cells.trait.sums[cell / genotype_codes][cell % genotype_codes];
  };
  const auto cell_count = [&](int cell) {
    return cells.trait.counts[cell / genotype_codes][cell % genotype_codes];
  };
  // Every sum and count is below 2^53 in size (a column's sum over at most
  // 2^22 individuals), so their products are single 64 x 64-bit ones.
  thread_local std::vector<int64_t> totals;
  totals.assign(side, 0);
  int64_t n = 0;
  for (int cell = 0; cell < cells_per_pair; ++cell) {
    n += static_cast<int64_t>(cell_count(cell));
    const int64_t* sums = &cells.sums[cell * k];
    for (uint64_t j = 0; j < k; ++j) totals[j] += sums[j];
    totals[k] += cell_sum(cell, k);
  }
  for (uint64_t a = 0; a < side; ++a) {
    for (uint64_t b = a; b < side; ++b) {
      const double value = nearest_double(n * cells.cross[a * side + b] -
                                          static_cast<int128>(totals[a]) * totals[b]);
      scatter.total[a * side + b] = scatter.total[b * side + a] = value;
    }
  }
  thread_local std::vector<double> between, centred, scaled;
  between.assign(side * side, 0.0);
  centred.resize(side);
  scaled.resize(side);
  const double individuals = static_cast<double>(n);
  for (int cell = 0; cell < cells_per_pair; ++cell) {
    const uint64_t count = cell_count(cell);
    if (count == 0) continue;
    ++scatter.cells;
    for (uint64_t j = 0; j < side; ++j) {
      centred[j] = nearest_double(static_cast<int128>(n) * cell_sum(cell, j) -
                                  static_cast<int128>(count) * totals[j]);
    }
    const double weight = static_cast<double>(count) * individuals;
    for (uint64_t a = 0; a < side; ++a) scaled[a] = centred[a] / weight;
    for (uint64_t a = 0; a < side; ++a) {
      for (uint64_t b = a; b < side; ++b) between[a * side + b] += scaled[a] * centred[b];
    }
  }
  for (uint64_t a = 0; a < side; ++a) {
    for (uint64_t b = a; b < side; ++b) {
      scatter.within[a * side + b] = scatter.within[b * side + a] =
          scatter.total[a * side + b] - between[a * side + b];
    }
  }
  // B's q x q term, kept apart so that the model's sum of squares below is
  // not the difference of two residuals.
  scatter.within.push_back(between[side * side - 1]);
  thread_local std::vector<double> spread;
  spread.resize(k);
  for (uint64_t a = 0; a < k; ++a) spread[a] = scatter.total[a * side + a];
  scale_columns(spread.data(), k, scatter.covariates);
}

// The fit of q on the covariates, from a (k + 1)-square scatter (q last),
// each covariate scaled by its spread among the pair's individuals.
elimination_fit covariates_fit(const std::vector<double>& scatter, const pair_scatter& pair) {
  const uint64_t k = pair.side - 1;
  thread_local std::vector<double> v;
  v.resize(k);
  for (uint64_t a = 0; a < k; ++a) v[a] = scatter[a * pair.side + k];
  return pivoted_fit(scatter.data(), pair.side, v.data(), pair.covariates);
}

// The fit of y ~ C + A + B, each SNP's genotype a factor, times n.
elimination_fit additive_fit(const covariate_cells& cells) {
  thread_local normal_system system;
  centred_system(cells, additive_columns(), system);
  thread_local std::vector<double> spread;
  spread.resize(system.columns);
  for (uint64_t j = 0; j < system.columns; ++j) spread[j] = system.m[j * system.columns + j];
  thread_local column_scaling scaling;
  scale_columns(spread.data(), system.columns, scaling);
  return pivoted_fit(system.m.data(), system.columns, system.v.data(), scaling);
}

// The null models of the pair tests.
enum class null_model { covariates, additive, covariates_for_bound };

// The interaction test's bound: its additive model y ~ C + A + B holds
// y ~ C, so its sum of squares is at least y ~ C's and the interaction's
// at most the joint's; y ~ C + A + B has at most 4 columns more than
// y ~ C (the additive rank of two SNPs), so the interaction's degrees of
// freedom are at least the joint's less 4. The F of the joint's model sum
// of squares on those fewer degrees of freedom then bounds the
// interaction's from above, and its p-value the interaction's from below:
// for a fixed sum of squares s and residual mean square, Q(s / df1; df1,
// df2) grows with df1 (chi-square_{df1 + 1} is chi-square_df1 plus an
// independent chi-square_1). The two null fits round differently; each
// pivot stays above dependent_pivot of its column's spread, which bounds
// either fit's rounding far below 1e-4 of the sums of squares it adds and
// subtracts, and that share of them is added to the bound's numerator.
constexpr int additive_columns_at_most = 4;
constexpr double null_fit_slack = 1e-4;

// The F test of y ~ C + class against y ~ C (joint) or y ~ C + A + B
// (interaction), or the interaction's bound. The model's sum of squares
// (times n) is B_qq + the within fit's less the null fit's, the residual's
// T_qq - B_qq - the within fit's.
f_test class_f_test(const covariate_cells& cells, null_model null, bool tail) {
  f_test test;
  test.statistic = test.pvalue = not_available;
  const uint64_t n = individuals_of(cells);
  if (n == 0) return test;
  thread_local pair_scatter scatter;
  scatter_of(cells, scatter);
  const uint64_t side = scatter.side;
  const double between_qq = scatter.within.back();
  const double total_qq = scatter.total[side * side - 1];
  const elimination_fit within_fit = covariates_fit(scatter.within, scatter);
  const int full_rank = (scatter.cells - 1) + within_fit.rank;
  const elimination_fit null_fit =
      null == null_model::additive ? additive_fit(cells) : covariates_fit(scatter.total, scatter);
  test.df1 = full_rank - null_fit.rank;
  test.df2 = static_cast<int64_t>(n) - (full_rank + 1);
  const double residual = (total_qq - between_qq) - within_fit.ss;
  const bool bound = null == null_model::covariates_for_bound;
  if (bound) test.df1 -= additive_columns_at_most;
  // A trait that the full model leaves no more of than a dependent
  // column's share of its spread depends on the model's columns (a
  // covariate that is the trait, say): what is left is rounding, and no
  // test.
  if (test.df2 <= 0 || !(residual > dependent_pivot * total_qq)) return test;
  if (test.df1 <= 0) {
    // No bound: the exact test decides.
    if (bound) test.statistic = HUGE_VAL;
    return test;
  }
  double model = std::fmax((between_qq + within_fit.ss) - null_fit.ss, 0.0);
  if (bound) model += null_fit_slack * (between_qq + within_fit.ss + null_fit.ss);
  test.statistic = (model / test.df1) / (residual / static_cast<double>(test.df2));
  test.pvalue = tail && !bound
                    ? f_upper_tail(test.statistic, test.df1, static_cast<double>(test.df2))
                    : not_available;
  return test;
}

}  // namespace

f_test covariate_joint_test(const covariate_cells& cells, bool tail) {
  return class_f_test(cells, null_model::covariates, tail);
}

f_test covariate_interaction_test(const covariate_cells& cells, bool tail) {
  return class_f_test(cells, null_model::additive, tail);
}

f_test covariate_interaction_f_bound(const covariate_cells& cells) {
  return class_f_test(cells, null_model::covariates_for_bound, false);
}

f_test covariate_pair_test(scan_test test, const covariate_cells& cells, bool tail) {
  return test == scan_test::interaction ? covariate_interaction_test(cells, tail)
                                        : covariate_joint_test(cells, tail);
}

f_test covariate_single_snp_test(const covariate_cells& cells) {
  return covariate_joint_test(cells, true);
}

product_term covariate_product_term(const covariate_cells& cells, int trait_exponent) {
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
  const double total = scaled_total_ss(cells);
  const double residual = total - full_fit.ss;
  // As in the F tests: a trait the model leaves only rounding of, no test.
  if (!(spread > dependent_pivot * own) || residual_df <= 0 ||
      !(residual > dependent_pivot * total)) {
    return term;
  }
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
  term.beta = std::ldexp(beta, -trait_exponent);
  term.se = std::ldexp(se, -trait_exponent);
  term.pvalue = 2.0 * gsl_cdf_tdist_Q(std::fabs(beta / se), static_cast<double>(residual_df));
  return term;
}

double covariate_residual_share(const covariate_cells& cells) {
  thread_local pair_scatter scatter;
  scatter_of(cells, scatter);
  const uint64_t side = scatter.side;
  const double total_qq = scatter.total[side * side - 1];
  if (!(total_qq > 0.0)) return 1.0;
  return (total_qq - covariates_fit(scatter.total, scatter).ss) / total_qq;
}

}  // namespace pairscan
