#include "stats/linear_tests.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>

#include <cmath>
#include <limits>

#include "stats/additive_rank.h"

namespace pairscan {

namespace {

using int128 = __int128;

const double not_available = std::numeric_limits<double>::quiet_NaN();

// GSL's default handler aborts where a tail underflows; 0 is the answer.
const bool gsl_handler_off = [] {
  gsl_set_error_handler_off();
  return true;
}();

// The cells with individuals, in the order (0,0), (0,1), ... (2,2), with
// their genotypes.
constexpr int max_cells = genotype_codes * genotype_codes;
struct cell_list {
  int size = 0;
  uint64_t count[max_cells];
  int64_t sum[max_cells];
  int first[max_cells];
  int second[max_cells];
  uint64_t individuals = 0;
  int64_t total = 0;
  square_sum sum_squares = 0;
};

cell_list list_cells(const quant_cells& cells) {
  cell_list list;
  for (int g1 = 0; g1 < genotype_codes; ++g1) {
    for (int g2 = 0; g2 < genotype_codes; ++g2) {
      if (cells.counts[g1][g2] == 0) continue;
      list.count[list.size] = cells.counts[g1][g2];
      list.sum[list.size] = cells.sums[g1][g2];
      list.first[list.size] = g1;
      list.second[list.size] = g2;
      list.individuals += cells.counts[g1][g2];
      list.total += cells.sums[g1][g2];
      ++list.size;
    }
  }
  list.sum_squares = cells.sum_squares;
  return list;
}

// n times cell c's sum of the centred trait: n S_c - S n_c, exactly.
int128 centred_sum(const cell_list& list, int c) {
  return static_cast<int128>(list.individuals) * list.sum[c] -
         static_cast<int128>(list.total) * static_cast<int128>(list.count[c]);
}

// The total sum of squares about the mean, (n T - S^2) / n, from exact
// integers.
double total_ss(const cell_list& list) {
  const int128 scaled = static_cast<int128>(list.individuals) * list.sum_squares -
                        static_cast<int128>(list.total) * list.total;
  return static_cast<double>(scaled) / static_cast<double>(list.individuals);
}

// The sum of squares between the cells, sum of n_c (mean_c - mean)^2 =
// sum of d_c^2 / (n_c n^2), d_c = centred_sum(): positive terms only.
double between_cells_ss(const cell_list& list) {
  const double n = static_cast<double>(list.individuals);
  double ss = 0.0;
  for (int c = 0; c < list.size; ++c) {
    const double d = static_cast<double>(centred_sum(list, c));
    ss += d * d / (static_cast<double>(list.count[c]) * n * n);
  }
  return ss;
}

// The columns of a model besides the intercept, as functions of a cell's
// genotypes.
constexpr int max_columns = 4;
using column_value = int (*)(int first, int second);

// Elimination of the centred normal equations M b = v (M = n X'X about the
// means, exact integers; v = n X'y) with diagonal pivoting when `pivot`:
// a column whose pivot falls below 1e-10 of the largest diagonal depends on
// those before it and is dropped. `ss` is v' M^-1 v over the kept columns;
// `last_pivot` and `last_w` are those of the last column eliminated (in
// order, without pivoting: the product term's). `steps` < `columns` stops
// after that many columns: `ss` is then a part of the whole one's, a sum of
// the same first terms, each >= 0 (a pivot is > 0), so never above it in
// floating point either.
struct elimination {
  double ss = 0.0;
  int rank = 0;
  double last_pivot = 0.0;
  double last_w = 0.0;
};

constexpr double dependent_pivot = 1e-10;

elimination eliminate(double m[max_columns][max_columns], double w[max_columns], int columns,
                      bool pivot, int steps = max_columns) {
  elimination result;
  double largest = 0.0;
  for (int j = 0; j < columns; ++j) largest = std::fmax(largest, m[j][j]);
  const double tolerance = dependent_pivot * largest;
  for (int k = 0; k < columns && k < steps; ++k) {
    if (pivot) {
      int best = k;
      for (int j = k + 1; j < columns; ++j) {
        if (m[j][j] > m[best][best]) best = j;
      }
      if (best != k) {
        for (int j = 0; j < columns; ++j) std::swap(m[k][j], m[best][j]);
        for (int j = 0; j < columns; ++j) std::swap(m[j][k], m[j][best]);
        std::swap(w[k], w[best]);
      }
    }
    const double d = m[k][k];
    if (!(d > tolerance)) break;
    ++result.rank;
    result.ss += w[k] * w[k] / d;
    result.last_pivot = d;
    result.last_w = w[k];
    for (int i = k + 1; i < columns; ++i) {
      const double factor = m[i][k] / d;
      w[i] -= factor * w[k];
      for (int j = k + 1; j < columns; ++j) m[i][j] -= factor * m[k][j];
    }
  }
  return result;
}

// The exact integer sums over a model's columns: of each column, of each
// product of two, and of each with the centred trait (times n).
struct column_sums {
  int128 totals[max_columns] = {};
  int128 cross[max_columns][max_columns] = {};
  int128 with_y[max_columns] = {};

  // M (n times the cross products about the means) and v.
  void equations(const cell_list& list, int columns, double m[max_columns][max_columns],
                 double w[max_columns]) const {
    const int128 n = static_cast<int128>(list.individuals);
    for (int j = 0; j < columns; ++j) {
      w[j] = static_cast<double>(with_y[j]);
      for (int k = 0; k < columns; ++k) {
        m[j][k] = static_cast<double>(n * cross[j][k] - totals[j] * totals[k]);
      }
    }
  }
};

// M and v of `columns` over the cells of `list`.
void normal_equations(const cell_list& list, const column_value* column, int columns,
                      double m[max_columns][max_columns], double w[max_columns]) {
  column_sums sums;
  for (int c = 0; c < list.size; ++c) {
    const int128 count = static_cast<int128>(list.count[c]);
    const int128 centred = centred_sum(list, c);
    for (int j = 0; j < columns; ++j) {
      const int xj = column[j](list.first[c], list.second[c]);
      sums.totals[j] += count * xj;
      sums.with_y[j] += centred * xj;
      for (int k = 0; k < columns; ++k) {
        sums.cross[j][k] += count * xj * column[k](list.first[c], list.second[c]);
      }
    }
  }
  sums.equations(list, columns, m, w);
}

// normal_equations() of the additive model's columns [A = 1], [A = 2],
// [B = 1], [B = 2], the same exact integers, without a call per column: an
// indicator's products are the counts of the cells where it is 1.
void additive_normal_equations(const cell_list& list, double m[max_columns][max_columns],
                               double w[max_columns]) {
  column_sums sums;
  for (int c = 0; c < list.size; ++c) {
    const int128 count = static_cast<int128>(list.count[c]);
    const int128 centred = centred_sum(list, c);
    const int first = list.first[c] - 1;        // column 0 or 1, or none
    const int second = list.second[c] - 1 + 2;  // column 2 or 3, or none
    const bool has_first = list.first[c] != 0, has_second = list.second[c] != 0;
    if (has_first) {
      sums.totals[first] += count;
      sums.with_y[first] += centred;
      sums.cross[first][first] += count;
    }
    if (has_second) {
      sums.totals[second] += count;
      sums.with_y[second] += centred;
      sums.cross[second][second] += count;
    }
    if (has_first && has_second) {
      sums.cross[first][second] += count;
      sums.cross[second][first] += count;
    }
  }
  sums.equations(list, max_columns, m, w);
}

f_test make_f_test(double model_ss, int df1, double residual_ss, int64_t df2, bool tail = true) {
  f_test test;
  test.df1 = df1;
  test.df2 = df2;
  if (df1 <= 0 || df2 <= 0 || !(residual_ss > 0.0)) {
    test.statistic = test.pvalue = not_available;
    return test;
  }
  const double mean_model = std::fmax(model_ss, 0.0) / df1;
  const double mean_residual = residual_ss / static_cast<double>(df2);
  test.statistic = mean_model / mean_residual;
  test.pvalue = tail ? f_upper_tail(test.statistic, df1, static_cast<double>(df2)) : not_available;
  return test;
}

// The additive model's rank over the cells with individuals.
int additive_rank(const cell_list& list) {
  uint32_t present = 0;
  for (int c = 0; c < list.size; ++c) {
    present |= 1u << (genotype_codes * list.first[c] + list.second[c]);
  }
  return additive_rank_of(present);
}

}  // namespace

uint64_t pair_individuals(const quant_cells& cells) {
  uint64_t n = 0;
  for (int g1 = 0; g1 < genotype_codes; ++g1) {
    for (int g2 = 0; g2 < genotype_codes; ++g2) n += cells.counts[g1][g2];
  }
  return n;
}

double f_upper_tail(double statistic, double df1, double df2) {
  (void)gsl_handler_off;
  return gsl_cdf_fdist_Q(statistic, df1, df2);
}

f_test joint_f_test(const quant_cells& cells, bool tail) {
  const cell_list list = list_cells(cells);
  if (list.individuals == 0) return make_f_test(0.0, 0, 0.0, 0);
  const double between = between_cells_ss(list);
  const double residual = total_ss(list) - between;
  return make_f_test(between, list.size - 1, residual,
                     static_cast<int64_t>(list.individuals) - list.size, tail);
}

f_test interaction_f_test(const quant_cells& cells, bool tail) {
  const cell_list list = list_cells(cells);
  if (list.individuals == 0) return make_f_test(0.0, 0, 0.0, 0);
  double m[max_columns][max_columns];
  double w[max_columns];
  additive_normal_equations(list, m, w);
  const elimination fit = eliminate(m, w, max_columns, true);
  const double n = static_cast<double>(list.individuals);
  const double additive_ss = fit.ss / n;
  const double between = between_cells_ss(list);
  const double residual = total_ss(list) - between;
  return make_f_test(between - additive_ss, (list.size - 1) - additive_rank(list), residual,
                     static_cast<int64_t>(list.individuals) - list.size, tail);
}

f_test interaction_f_bound(const quant_cells& cells) {
  const cell_list list = list_cells(cells);
  if (list.individuals == 0) return make_f_test(0.0, 0, 0.0, 0, false);
  // interaction_f_test()'s additive fit, its first column alone.
  double m[max_columns][max_columns];
  double w[max_columns];
  additive_normal_equations(list, m, w);
  const elimination first = eliminate(m, w, max_columns, true, 1);
  const double between = between_cells_ss(list);
  const double residual = total_ss(list) - between;
  return make_f_test(between - first.ss / static_cast<double>(list.individuals),
                     (list.size - 1) - additive_rank(list), residual,
                     static_cast<int64_t>(list.individuals) - list.size, false);
}

namespace {

// Nudged up or down by far more than the rounding of the few operations
// (each within a relative 2^-53 of its exact result) that formed x >= 0,
// and of the nudge itself: fl(x (1 + 2^-40)) >= x (1 + 2^-40)(1 - 2^-53),
// above x (1 + 2^-41), and likewise down.
double nudged_up(double x) { return x * (1.0 + 0x1p-40); }
double nudged_down(double x) { return x * (1.0 - 0x1p-40); }

// Of the cells of u (n individuals, sum S): an upper bound of the sum of
// squares between the cells (sum of d_c^2 / n_c, over n^2; d_c = n S_c -
// S n_c) and a lower bound of the sum of squares within them (sum of u^2
// less sum of S_c^2 / n_c). The integers are exact in int64 and double:
// |S_c| <= 127 n_c and n <= 2^22 put n S_c, S n_c and d_c below 2^52, and
// sum of u^2 below 2^36. Each term rounds three times (square, reciprocal,
// product), the nine terms' sums eight times more and the division by n^2
// twice: a relative 14 x 2^-53 in all, far within the nudge.
void screen_squares(const quant_cells& cells, int64_t individuals, int64_t total,
                    const double* reciprocals, double& between_up, double& within_down) {
  const double n = static_cast<double>(individuals);
  double between = 0.0, cell_means = 0.0;
  for (int g1 = 0; g1 < genotype_codes; ++g1) {
    for (int g2 = 0; g2 < genotype_codes; ++g2) {
      const int64_t count = static_cast<int64_t>(cells.counts[g1][g2]);
      if (count == 0) continue;
      const int64_t sum = cells.sums[g1][g2];
      const double d = static_cast<double>(individuals * sum - total * count);
      const double reciprocal = reciprocals[count];
      between += d * d * reciprocal;
      cell_means += static_cast<double>(sum) * static_cast<double>(sum) * reciprocal;
    }
  }
  between_up = nudged_up(between / (n * n));
  within_down = nudged_down(static_cast<double>(cells.sum_squares) - nudged_up(cell_means));
}

}  // namespace

// With q = 2^s u + r over the pair's individuals, P the projection that
// gives the test's numerator (the cells' means less the overall mean; the
// interaction test's bound takes the same) and Q that of the residual:
//   ||P q|| <= 2^s ||P u|| + ||r||,   ||Q q|| >= 2^s ||Q u|| - ||r||
// (triangle inequality; a projection shortens), and ||r|| over the pair's
// individuals is at most the split's rest_norm over all. So the exact F,
// F_t = (||P q||^2 / df1) / (||Q q||^2 / df2), is at most
//   ((2^s ||P u|| + ||r||) / (2^s ||Q u|| - ||r||))^2 df2 / df1,
// each step rounded toward the bound (nudged_up(), nudged_down()).
// The F that joint_f_test() (or interaction_f_bound()) computes, F_c,
// differs from F_t by its rounding: its total sum of squares within
// 2 x 2^-53, its between sum within 12 x 2^-53, so its residual within
// 14 x 2^-53 SST of the exact one, and SST / RSS = 1 + F_t df1 / df2; with
// four more roundings F_c <= F_t (1 + 20 x 2^-53) / (1 - y),
// y = 14 x 2^-53 (1 + F_t df1 / df2). x = 2^-45 (1 + F df1 / df2) is 18
// times y or more, so where x < 1/2, F_c <= F (1 + 2 x); elsewhere nothing
// is bounded.
namespace {

// screen_f_degrees() into `bound` (every field written): screen_f_bounds()
// writes its pairs' in place, not through a returned copy.
inline void screen_degrees_into(scan_test test, const quant_cells& screen_cells,
                                int64_t& individuals, int64_t& total, f_test& bound) {
  bound.pvalue = not_available;
  individuals = 0;
  total = 0;
  int filled = 0;
  for (int g1 = 0; g1 < genotype_codes; ++g1) {
    for (int g2 = 0; g2 < genotype_codes; ++g2) {
      individuals += static_cast<int64_t>(screen_cells.counts[g1][g2]);
      total += screen_cells.sums[g1][g2];
      filled += screen_cells.counts[g1][g2] != 0;
    }
  }
  // Every cell filled: the additive model's full rank, 4.
  constexpr int full_additive_rank = 4;
  const int additive = test != scan_test::interaction ? 0
                       : filled == max_cells          ? full_additive_rank
                                                      : additive_rank(list_cells(screen_cells));
  bound.df1 = (filled - 1) - additive;
  bound.df2 = individuals - filled;
  const bool open = individuals != 0 && bound.df1 > 0 && bound.df2 > 0;
  bound.statistic = open ? 0.0 : not_available;
}

}  // namespace

f_test screen_f_degrees(scan_test test, const quant_cells& screen_cells, int64_t& individuals,
                        int64_t& total) {
  f_test bound;
  screen_degrees_into(test, screen_cells, individuals, total, bound);
  return bound;
}

double screen_f_statistic(const quant_cells& screen_cells, const f_test& degrees,
                          int64_t individuals, int64_t total, const trait_split& split) {
  double between = 0.0, within = 0.0;
  screen_squares(screen_cells, individuals, total, split.reciprocals.data(), between, within);
  const double scale = std::ldexp(1.0, split.shift);
  const double numerator = nudged_up(std::sqrt(between) * scale + split.rest_norm);
  const double denominator =
      within > 0.0 ? nudged_down(nudged_down(std::sqrt(within) * scale) - split.rest_norm) : 0.0;
  if (!(denominator > 0.0)) return HUGE_VAL;
  const double df1 = static_cast<double>(degrees.df1), df2 = static_cast<double>(degrees.df2);
  const double ratio = nudged_up(numerator / denominator);
  const double f = nudged_up(ratio * ratio * df2 / df1);
  const double margin = 0x1p-45 * (1.0 + f * df1 / df2);
  return margin < 0.5 ? nudged_up(f * (1.0 + 2.0 * margin)) : HUGE_VAL;
}

namespace {

// The sum of squares of u on the additive model's first pivot column (the
// column of the largest n t - t^2, t its individuals: counts alone, so the
// q cells' fit pivots on it too), nudged down; 0 where the pivot is 0.
// W = sum of n S_c - S n_c over its cells is exact in int64 (three terms
// below 2^52); its conversion, square and two divisions round four times,
// far within the nudge.
double first_column_squares_down(const quant_cells& cells, int64_t individuals, int64_t total) {
  int64_t best_pivot = 0;
  int best = -1;
  for (int column = 0; column < 4; ++column) {
    const bool of_first = column < 2;
    const int level = column % 2 + 1;
    int64_t t = 0;
    for (int other = 0; other < genotype_codes; ++other) {
      t += static_cast<int64_t>(of_first ? cells.counts[level][other] : cells.counts[other][level]);
    }
    const int64_t pivot = individuals * t - t * t;
    // eliminate()'s choice: the first of the largest.
    if (best < 0 || pivot > best_pivot) {
      best = column;
      best_pivot = pivot;
    }
  }
  if (!(best_pivot > 0)) return 0.0;
  const bool of_first = best < 2;
  const int level = best % 2 + 1;
  int64_t w = 0;
  for (int other = 0; other < genotype_codes; ++other) {
    const int g1 = of_first ? level : other, g2 = of_first ? other : level;
    w += individuals * cells.sums[g1][g2] - total * static_cast<int64_t>(cells.counts[g1][g2]);
  }
  const double wd = static_cast<double>(w);
  return nudged_down(wd * wd / static_cast<double>(best_pivot) / static_cast<double>(individuals));
}

}  // namespace

// With P' = P - P_b, P_b the projection on the first pivot column b (within
// the cells' span): ||P' q|| <= 2^s ||P' u|| + ||r|| as above, and ||P' q||^2
// is the true numerator of interaction_f_bound(), between - ss_b. Its
// computed F_c: the between sum within 12 x 2^-53, ss_b within 4 x 2^-53
// (no larger than between), so the numerator within 16 x 2^-53 between of
// the true one, and with the residual as above F_c <= (F' + 2^-49 F_b)
// (1 + 2 x), F' the true F of the numerator and F_b that of between, which
// the plain bound's f bounds; x as there.
double screen_interaction_f_tighter(const quant_cells& screen_cells, const f_test& bound,
                                    const trait_split& split) {
  if (std::isnan(bound.statistic)) return bound.statistic;
  int64_t individuals = 0, total = 0;
  for (int g1 = 0; g1 < genotype_codes; ++g1) {
    for (int g2 = 0; g2 < genotype_codes; ++g2) {
      individuals += static_cast<int64_t>(screen_cells.counts[g1][g2]);
      total += screen_cells.sums[g1][g2];
    }
  }
  double between = 0.0, within = 0.0;
  screen_squares(screen_cells, individuals, total, split.reciprocals.data(), between, within);
  const double scale = std::ldexp(1.0, split.shift);
  const double denominator =
      within > 0.0 ? nudged_down(nudged_down(std::sqrt(within) * scale) - split.rest_norm) : 0.0;
  if (!(denominator > 0.0)) return HUGE_VAL;
  const double df1 = static_cast<double>(bound.df1), df2 = static_cast<double>(bound.df2);
  const auto f_of = [&](double squares) {
    const double numerator = nudged_up(std::sqrt(squares) * scale + split.rest_norm);
    const double ratio = nudged_up(numerator / denominator);
    return nudged_up(ratio * ratio * df2 / df1);
  };
  const double rest =
      std::fmax(between - first_column_squares_down(screen_cells, individuals, total), 0.0);
  const double plain = f_of(between);
  const double tighter = f_of(nudged_up(rest));
  const double margin = 0x1p-45 * (1.0 + plain * df1 / df2);
  return margin < 0.5 ? nudged_up(nudged_up(tighter + 0x1p-48 * plain) * (1.0 + 2.0 * margin))
                      : HUGE_VAL;
}

f_test screen_f_bound(scan_test test, const quant_cells& screen_cells, const trait_split& split) {
  int64_t individuals = 0, total = 0;
  f_test bound = screen_f_degrees(test, screen_cells, individuals, total);
  if (std::isnan(bound.statistic)) return bound;
  bound.statistic = screen_f_statistic(screen_cells, bound, individuals, total, split);
  return bound;
}

namespace {

bool screen_vectors_supported() {
#if defined(PAIRSCAN_X86_KERNELS)
  __builtin_cpu_init();
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
#else
  return false;
#endif
}

}  // namespace

void screen_f_bounds(scan_test test, const quant_cells* screen_cells, uint64_t pairs,
                     const trait_split& split, f_test* bounds, bool vectors) {
  uint64_t pair = 0;
#if defined(PAIRSCAN_X86_KERNELS)
  if (vectors && screen_vectors_supported()) {
    for (; pair + 4 <= pairs; pair += 4) {
      int64_t individuals[4], totals[4];
      for (int lane = 0; lane < 4; ++lane) {
        screen_degrees_into(test, screen_cells[pair + lane], individuals[lane], totals[lane],
                            bounds[pair + lane]);
      }
      screen_f_statistics_avx2(screen_cells + pair, individuals, totals, split, bounds + pair);
    }
  }
#else
  (void)vectors;
#endif
  for (; pair < pairs; ++pair) bounds[pair] = screen_f_bound(test, screen_cells[pair], split);
}

product_term product_term_test(const quant_cells& cells, int trait_exponent) {
  product_term term;
  term.beta = term.se = term.pvalue = not_available;
  const cell_list list = list_cells(cells);
  constexpr int columns = 3;
  const int64_t residual_df = static_cast<int64_t>(list.individuals) - (columns + 1);
  if (residual_df <= 0) return term;
  static const column_value product[] = {[](int first, int) { return first; },
                                         [](int, int second) { return second; },
                                         [](int first, int second) { return first * second; }};
  double m[max_columns][max_columns];
  double w[max_columns];
  normal_equations(list, product, columns, m, w);
  const elimination fit = eliminate(m, w, columns, false);
  if (fit.rank < columns) return term;
  const double n = static_cast<double>(list.individuals);
  const double residual = total_ss(list) - fit.ss / n;
  if (!(residual > 0.0)) return term;
  const double variance = residual / static_cast<double>(residual_df);
  const double beta = fit.last_w / fit.last_pivot;
  const double se = std::sqrt(variance * n / fit.last_pivot);
  term.beta = std::ldexp(beta, -trait_exponent);
  term.se = std::ldexp(se, -trait_exponent);
  (void)gsl_handler_off;
  term.pvalue = 2.0 * gsl_cdf_tdist_Q(std::fabs(beta / se), static_cast<double>(residual_df));
  return term;
}

f_test quant_pair_test(scan_test test, const quant_cells& cells, bool tail) {
  return test == scan_test::interaction ? interaction_f_test(cells, tail)
                                        : joint_f_test(cells, tail);
}

double f_critical_below(double pvalue, double df1, double df2) {
  (void)gsl_handler_off;
  if (!(pvalue > 0.0)) return HUGE_VAL;
  if (!(pvalue < 1.0)) return 0.0;
  const double critical = gsl_cdf_fdist_Qinv(pvalue, df1, df2);
  // A relative 1e-3 below covers any wobble of the inversion's last bits
  // many times over and costs only a few exact tails.
  if (!(critical > 0.0) || std::isinf(critical)) return 0.0;
  return critical * (1.0 - 1e-3);
}

f_test single_snp_f_test(const quant_snp_cells& snp) {
  // A SNP's cells are a pair's with one genotype for the second SNP.
  quant_cells cells;
  for (int g = 0; g < genotype_codes; ++g) {
    cells.counts[g][0] = snp.counts[g];
    cells.sums[g][0] = snp.sums[g];
  }
  cells.sum_squares = snp.sum_squares;
  return joint_f_test(cells);
}

}  // namespace pairscan
