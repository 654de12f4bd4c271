// From the AND-popcounts of two SNPs' bit planes to the 2 x 9 table and its
// statistic, for eight partners at once (one vector lane each). Included by
// every kernel file and instantiated there with that file's vector types;
// everything here is `static` so no two kernels share compiled code.
#pragma once

#include <cstdint>
#include <cstring>

#include "stats/contingency.h"
#include "stats/interaction_bound.h"
#include "stats/joint_counts.h"

namespace pairscan {
namespace fast {

typedef int32_t int_lanes __attribute__((vector_size(32)));
typedef float float_lanes __attribute__((vector_size(32)));

typedef group_popcounts_of<int_lanes> group_popcounts;
typedef group_margins_of<int_lanes> group_margins;

// Pseudo-count 1 in each cell of both groups' joint counts.
static inline void add_pseudo_counts(int_lanes* cells) {
  for (int cell = 0; cell < joint_cells; ++cell) cells[cell] += 1;
}

static inline int_lanes lane_total(const int_lanes* cells) {
  int_lanes total = int_lanes{} + 0;
  for (int cell = 0; cell < joint_cells; ++cell) total += cells[cell];
  return total;
}

// The pair statistic of eight partners from their cells (pseudo-counts
// included), through the one shared definition: integer totals, conversion to
// float rounding to nearest, then pair_chisq lane by lane.
static inline float_lanes lane_statistics(const int_lanes* case_counts,
                                          const int_lanes* control_counts) {
  float_lanes case_cells[joint_cells];
  float_lanes control_cells[joint_cells];
  for (int cell = 0; cell < joint_cells; ++cell) {
    case_cells[cell] = __builtin_convertvector(case_counts[cell], float_lanes);
    control_cells[cell] = __builtin_convertvector(control_counts[cell], float_lanes);
  }
  const int_lanes case_total = lane_total(case_counts);
  const int_lanes control_total = lane_total(control_counts);
  return pair_chisq(case_cells, control_cells, __builtin_convertvector(case_total, float_lanes),
                    __builtin_convertvector(control_total, float_lanes),
                    __builtin_convertvector(case_total + control_total, float_lanes));
}

typedef double double_lanes __attribute__((vector_size(64)));
typedef int64_t long_lanes __attribute__((vector_size(64)));

// Whether any of the eight pairs may have a statistic of at least the one
// that `prefilter` was made for (see prefilter_for() in kernels.h). With
// D = A * rb - B * ra and c = A + B per cell, the chi-square of a 2 x k
// table is exactly
//   S = sum (D^2 / c) / (ra * rb),
// which needs no expected counts. Here it is evaluated in double with an
// approximate reciprocal of c (relative error at most 2^-11, `Reciprocal`),
// so it differs from the true S by a small relative error only: every term
// is positive, and D is an exact integer in double while the grand total
// stays below 2^26. The engine turns the filter off above that.
template <class Reciprocal>
static inline bool any_lane_may_reach(const int_lanes* case_counts,
                                      const int_lanes* control_counts, double prefilter,
                                      Reciprocal reciprocal) {
  const double_lanes ra = __builtin_convertvector(lane_total(case_counts), double_lanes);
  const double_lanes rb = __builtin_convertvector(lane_total(control_counts), double_lanes);
  double_lanes sum = double_lanes{} + 0.0;
  for (int cell = 0; cell < joint_cells; ++cell) {
    const double_lanes a = __builtin_convertvector(case_counts[cell], double_lanes);
    const double_lanes b = __builtin_convertvector(control_counts[cell], double_lanes);
    const double_lanes d = a * rb - b * ra;
    sum += (d * d) * reciprocal(a + b);
  }
  const long_lanes reach = sum >= prefilter * (ra * rb);
  long_lanes any = reach;
  for (int lane = 1; lane < 8; ++lane) any[0] |= reach[lane];
  return any[0] != 0;
}

// any_lane_may_reach in single precision, for grand totals N below
// float_prefilter_total. D is an exact integer: below exact_float_total it is
// computed in float (each product at most ra * rb <= N^2 / 4 <= 2^24, so
// exact, and so is their difference), else in int32 (|D| <= N^2 / 4 < 2^30);
// its conversion to float rounds by at most u = 2^-24, and c is exact in
// float. `Reciprocal` (relative error at most 2^-11) is taken in float. Each
// term then has a relative error below 2^-11 + 4u, and the sum of the 18
// positive terms below 2^-11 + 22u; the right side, prefilter * ra * rb,
// rounds up by at most 3u. So a block passes whenever some lane has
// S >= prefilter (1 + 2^-10), which is what prefilter_for() in kernels.h
// needs (it leaves a margin of 2^-9). With `raw_counts` (no pseudo-counts,
// the interaction test's), an empty column's reciprocal is taken of 1, as
// any_lane_may_bound() takes it: its D is 0, so it adds nothing.
constexpr int32_t float_prefilter_total = 1 << 16;
constexpr int32_t exact_float_total = 1 << 13;

template <bool float_products, bool raw_counts = false, class Reciprocal>
static inline bool any_lane_may_reach_float(const int_lanes* case_counts,
                                            const int_lanes* control_counts, double prefilter,
                                            Reciprocal reciprocal) {
  const int_lanes ra = lane_total(case_counts);
  const int_lanes rb = lane_total(control_counts);
  const float_lanes fra = __builtin_convertvector(ra, float_lanes);
  const float_lanes frb = __builtin_convertvector(rb, float_lanes);
  float_lanes sum = float_lanes{} + 0.0f;
  for (int cell = 0; cell < joint_cells; ++cell) {
    const float_lanes a = __builtin_convertvector(case_counts[cell], float_lanes);
    const float_lanes b = __builtin_convertvector(control_counts[cell], float_lanes);
    const float_lanes d =
        float_products
            ? a * frb - b * fra
            : __builtin_convertvector(case_counts[cell] * rb - control_counts[cell] * ra,
                                      float_lanes);
    const float_lanes c = a + b;
    if (raw_counts) {
      const int_lanes empty = case_counts[cell] + control_counts[cell] == 0;
      sum += (d * d) * reciprocal(c + __builtin_convertvector(-empty, float_lanes));
    } else {
      sum += (d * d) * reciprocal(c);
    }
  }
  const float_lanes bound = static_cast<float>(prefilter) * (fra * frb);
  const int_lanes reach = sum >= bound;
  int32_t any = 0;
  for (int lane = 0; lane < 8; ++lane) any |= reach[lane];
  return any != 0;
}

// Whether any of the eight pairs may have an interaction bound of at least
// the one that `prefilter` was made for (see interaction_prefilter_for() in
// kernels.h), from their raw counts. The bound is at most the raw 2 x 9
// table's G^2, and G^2 = 2N KL(observed || independence) <= 2N chi^2-
// divergence = 2 X^2, Pearson's statistic of the raw table (KL <= log(1 +
// chi^2) by Jensen); X^2 = sum (D^2 / c) / (ra * rb) as above, an empty
// column adding nothing (its D is 0, and its reciprocal is taken of 1).
template <class Reciprocal>
static inline bool any_lane_may_bound(const int_lanes* case_counts,
                                      const int_lanes* control_counts, double prefilter,
                                      Reciprocal reciprocal) {
  const double_lanes ra = __builtin_convertvector(lane_total(case_counts), double_lanes);
  const double_lanes rb = __builtin_convertvector(lane_total(control_counts), double_lanes);
  double_lanes sum = double_lanes{} + 0.0;
  for (int cell = 0; cell < joint_cells; ++cell) {
    const double_lanes a = __builtin_convertvector(case_counts[cell], double_lanes);
    const double_lanes b = __builtin_convertvector(control_counts[cell], double_lanes);
    const double_lanes c = a + b;
    const double_lanes d = a * rb - b * ra;
    const long_lanes empty = c == 0.0;
    sum += (d * d) * reciprocal(c + __builtin_convertvector(-empty, double_lanes));
  }
  const long_lanes reach = sum >= prefilter * (ra * rb);
  long_lanes any = reach;
  for (int lane = 1; lane < 8; ++lane) any[0] |= reach[lane];
  return any[0] != 0;
}

// interaction_bound() lane by lane, for eight pairs at once: each lane does
// the scalar definition's operations in the same order (no contraction), its
// skipped Kirkwood terms added as +0, which leaves a sum >= 0 as it was, so
// every lane's bound is the scalar one's to the bit; only the table's reads
// are one lane at a time.
static inline double_lanes lane_nlogn(const int_lanes& n, const double* nlogn) {
  double_lanes v;
  for (int lane = 0; lane < 8; ++lane) v[lane] = nlogn[n[lane]];
  return v;
}

static inline double_lanes as_doubles(const int_lanes& n) {
  return __builtin_convertvector(n, double_lanes);
}

// bound_log() of x > 0, each lane normal: frexp() as the bits give it.
static inline double_lanes lane_bound_log(const double_lanes& x) {
  long_lanes bits;
  std::memcpy(&bits, &x, sizeof bits);
  constexpr int64_t exponent_bits = int64_t{0x7ff} << 52;
  long_lanes exponent = ((bits & exponent_bits) >> 52) - 1022;
  const long_lanes mantissa_bits = (bits & ~exponent_bits) | (int64_t{1022} << 52);
  double_lanes m;
  std::memcpy(&m, &mantissa_bits, sizeof m);  // [0.5, 1)
  const long_lanes low = m < 0.70710678118654752440;
  m = low ? m * 2.0 : m;
  exponent = low ? exponent - 1 : exponent;
  const double_lanes s = (m - 1.0) / (m + 1.0);
  const double_lanes s2 = s * s;
  double_lanes series = double_lanes{} + 1.0 / 23.0;
  for (int k = 21; k >= 1; k -= 2) series = 1.0 / k + s2 * series;
  return 0.69314718055994530942 * __builtin_convertvector(exponent, double_lanes) +
         2.0 * s * series;
}

// kirkwood_g2() of eight pairs.
static inline double_lanes lane_kirkwood_g2(const int_lanes* case_counts,
                                            const int_lanes* control_counts,
                                            const double_lanes& rest, const double* nlogn) {
  const int_lanes* groups[2] = {case_counts, control_counts};
  const int_lanes group_totals[2] = {lane_total(case_counts), lane_total(control_counts)};
  const double_lanes rows = (double_lanes{} + 0.0 + lane_nlogn(group_totals[0], nlogn)) +
                            lane_nlogn(group_totals[1], nlogn);
  const int_lanes total = group_totals[0] + group_totals[1];
  double_lanes eta = double_lanes{} + 0.0;
  for (int p = 0; p < 2; ++p) {
    const int_lanes* group = groups[p];
    for (int g = 0; g < 3; ++g) {
      const int_lanes first = group[3 * g] + group[3 * g + 1] + group[3 * g + 2];
      const int_lanes column_g = case_counts[3 * g] + case_counts[3 * g + 1] +
                                 case_counts[3 * g + 2] + control_counts[3 * g] +
                                 control_counts[3 * g + 1] + control_counts[3 * g + 2];
      for (int h = 0; h < 3; ++h) {
        const int_lanes second = group[h] + group[3 + h] + group[6 + h];
        const int_lanes joint = case_counts[3 * g + h] + control_counts[3 * g + h];
        const int_lanes column_h = case_counts[h] + case_counts[3 + h] + case_counts[6 + h] +
                                   control_counts[h] + control_counts[3 + h] +
                                   control_counts[6 + h];
        const double_lanes term =
            (as_doubles(joint) * as_doubles(first) * as_doubles(second)) /
            (as_doubles(column_g) * as_doubles(column_h) * as_doubles(group_totals[p]));
        const long_lanes skipped =
            __builtin_convertvector((first == 0) | (second == 0) | (joint == 0), long_lanes);
        eta = eta + (skipped ? 0.0 : term);
      }
    }
  }
  const double_lanes value =
      2.0 * (((rest + rows) - lane_nlogn(total, nlogn)) + as_doubles(total) * lane_bound_log(eta));
  return __builtin_convertvector(total == 0, long_lanes) ? 0.0 : value;
}

// interaction_bound() of eight pairs from their raw counts.
static inline double_lanes lane_interaction_bound_values(const int_lanes* case_counts,
                                                         const int_lanes* control_counts,
                                                         const double* nlogn) {
  double_lanes cells = double_lanes{} + 0.0, joint_columns = double_lanes{} + 0.0;
  for (int cell = 0; cell < joint_cells; ++cell) {
    cells = cells + (lane_nlogn(case_counts[cell], nlogn) + lane_nlogn(control_counts[cell], nlogn));
    joint_columns = joint_columns + lane_nlogn(case_counts[cell] + control_counts[cell], nlogn);
  }
  double_lanes first_cells = double_lanes{} + 0.0, first_columns = double_lanes{} + 0.0;
  double_lanes second_cells = double_lanes{} + 0.0, second_columns = double_lanes{} + 0.0;
  for (int g = 0; g < 3; ++g) {
    const int_lanes case_first = case_counts[3 * g] + case_counts[3 * g + 1] + case_counts[3 * g + 2];
    const int_lanes control_first =
        control_counts[3 * g] + control_counts[3 * g + 1] + control_counts[3 * g + 2];
    const int_lanes case_second = case_counts[g] + case_counts[3 + g] + case_counts[6 + g];
    const int_lanes control_second =
        control_counts[g] + control_counts[3 + g] + control_counts[6 + g];
    first_cells = first_cells + (lane_nlogn(case_first, nlogn) + lane_nlogn(control_first, nlogn));
    first_columns = first_columns + lane_nlogn(case_first + control_first, nlogn);
    second_cells =
        second_cells + (lane_nlogn(case_second, nlogn) + lane_nlogn(control_second, nlogn));
    second_columns = second_columns + lane_nlogn(case_second + control_second, nlogn);
  }
  const double_lanes joint = cells - joint_columns;
  const double_lanes first = first_cells - first_columns;
  const double_lanes second = second_cells - second_columns;
  const double_lanes nested = 2.0 * (joint - (first > second ? first : second));
  // kirkwood_g2()'s sum before its rows: the same additions in its order.
  const double_lanes rest =
      ((((cells - joint_columns) - first_cells) - second_cells) + first_columns) + second_columns;
  const double_lanes kirkwood = lane_kirkwood_g2(case_counts, control_counts, rest, nlogn);
  const double_lanes bound = kirkwood < nested ? kirkwood : nested;
  return bound > 0.0 ? bound : 0.0;
}

// The interaction keys of eight pairs from their raw counts: the bound of
// stats/interaction_bound.h, in double, stored as a float.
static inline float_lanes lane_interaction_bounds(const int_lanes* case_counts,
                                                  const int_lanes* control_counts,
                                                  const double* nlogn) {
  return __builtin_convertvector(
      lane_interaction_bound_values(case_counts, control_counts, nlogn), float_lanes);
}

}  // namespace fast
}  // namespace pairscan
