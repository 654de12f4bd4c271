// screen_f_statistic() of four pairs at a time, one pair in each lane of
// an AVX2 vector of doubles. Each lane does the IEEE operations of the
// scalar definition (stats/linear_tests.cpp) in the same order, each
// correctly rounded (multiply, add, divide, square root); this file is
// built without FMA and without contraction, so the bits are the scalar
// ones. The integers the scalar form takes exactly in int64 (d_c = n S_c -
// S n_c: n <= 2^22, |S_c| <= 127 n_c, so n S_c and S n_c below 2^51 and
// d_c below 2^52) are exact in double too, and so is every step of them.
#include <immintrin.h>

#include <cmath>

#include "stats/linear_tests.h"

namespace pairscan {

namespace {

constexpr int lanes = 4;

__m256d from_four(double a, double b, double c, double d) { return _mm256_setr_pd(a, b, c, d); }

// Each lane's up or down nudge, as nudged_up() and nudged_down().
__m256d nudge(__m256d x, double factor) { return _mm256_mul_pd(x, _mm256_set1_pd(factor)); }

// The between sum (nudged up) and within sum (nudged down) of screen_squares().
void lane_squares(const quant_cells* cells, __m256d n, __m256d total, const double* reciprocals,
                  __m256d& between_up, __m256d& within_down) {
  __m256d between = _mm256_setzero_pd(), cell_means = _mm256_setzero_pd();
  const __m256d zero = _mm256_setzero_pd();
  for (int g1 = 0; g1 < genotype_codes; ++g1) {
    for (int g2 = 0; g2 < genotype_codes; ++g2) {
      double count[lanes], sum[lanes], reciprocal[lanes];
      for (int lane = 0; lane < lanes; ++lane) {
        const uint64_t k = cells[lane].counts[g1][g2];
        count[lane] = static_cast<double>(k);
        sum[lane] = static_cast<double>(cells[lane].sums[g1][g2]);
        reciprocal[lane] = reciprocals[k];
      }
      const __m256d c = _mm256_loadu_pd(count), s = _mm256_loadu_pd(sum);
      const __m256d d = _mm256_sub_pd(_mm256_mul_pd(n, s), _mm256_mul_pd(total, c));
      const __m256d r = _mm256_loadu_pd(reciprocal);
      // An empty cell adds nothing, as the scalar form skips it.
      const __m256d empty = _mm256_cmp_pd(c, zero, _CMP_EQ_OQ);
      const __m256d between_term = _mm256_mul_pd(_mm256_mul_pd(d, d), r);
      const __m256d mean_term = _mm256_mul_pd(_mm256_mul_pd(s, s), r);
      between = _mm256_add_pd(between, _mm256_andnot_pd(empty, between_term));
      cell_means = _mm256_add_pd(cell_means, _mm256_andnot_pd(empty, mean_term));
    }
  }
  between_up = nudge(_mm256_div_pd(between, _mm256_mul_pd(n, n)), 1.0 + 0x1p-40);
  const __m256d squares = from_four(
      static_cast<double>(cells[0].sum_squares), static_cast<double>(cells[1].sum_squares),
      static_cast<double>(cells[2].sum_squares), static_cast<double>(cells[3].sum_squares));
  within_down = nudge(_mm256_sub_pd(squares, nudge(cell_means, 1.0 + 0x1p-40)), 1.0 - 0x1p-40);
}

// The bound from the two sums, each lane as screen_f_statistic()'s tail.
__m256d lane_bound(__m256d between, __m256d within, __m256d df1, __m256d df2,
                   const trait_split& split) {
  const double up = 1.0 + 0x1p-40, down = 1.0 - 0x1p-40;
  const __m256d scale = _mm256_set1_pd(std::ldexp(1.0, split.shift));
  const __m256d rest = _mm256_set1_pd(split.rest_norm);
  const __m256d zero = _mm256_setzero_pd(), huge = _mm256_set1_pd(HUGE_VAL);
  const __m256d numerator =
      nudge(_mm256_add_pd(_mm256_mul_pd(_mm256_sqrt_pd(between), scale), rest), up);
  const __m256d positive = _mm256_cmp_pd(within, zero, _CMP_GT_OQ);
  const __m256d low = nudge(
      _mm256_sub_pd(nudge(_mm256_mul_pd(_mm256_sqrt_pd(within), scale), down), rest), down);
  const __m256d denominator = _mm256_and_pd(positive, low);
  const __m256d ratio = nudge(_mm256_div_pd(numerator, denominator), up);
  const __m256d f =
      nudge(_mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(ratio, ratio), df2), df1), up);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d margin = _mm256_mul_pd(
      _mm256_set1_pd(0x1p-45), _mm256_add_pd(one, _mm256_div_pd(_mm256_mul_pd(f, df1), df2)));
  const __m256d widened = nudge(
      _mm256_mul_pd(f, _mm256_add_pd(one, _mm256_mul_pd(_mm256_set1_pd(2.0), margin))), up);
  const __m256d bounded = _mm256_cmp_pd(margin, _mm256_set1_pd(0.5), _CMP_LT_OQ);
  const __m256d statistic = _mm256_blendv_pd(huge, widened, bounded);
  const __m256d denominator_positive = _mm256_cmp_pd(denominator, zero, _CMP_GT_OQ);
  return _mm256_blendv_pd(huge, statistic, denominator_positive);
}

}  // namespace

void screen_f_statistics_avx2(const quant_cells* screen_cells, const int64_t* individuals,
                              const int64_t* totals, const trait_split& split, f_test* bounds) {
  const __m256d n = from_four(
      static_cast<double>(individuals[0]), static_cast<double>(individuals[1]),
      static_cast<double>(individuals[2]), static_cast<double>(individuals[3]));
  const __m256d total =
      from_four(static_cast<double>(totals[0]), static_cast<double>(totals[1]),
                static_cast<double>(totals[2]), static_cast<double>(totals[3]));
  __m256d between, within;
  lane_squares(screen_cells, n, total, split.reciprocals.data(), between, within);
  double df1[lanes], df2[lanes];
  for (int lane = 0; lane < lanes; ++lane) {
    df1[lane] = static_cast<double>(bounds[lane].df1);
    df2[lane] = static_cast<double>(bounds[lane].df2);
  }
  double statistic[lanes];
  _mm256_storeu_pd(statistic,
                   lane_bound(between, within, _mm256_loadu_pd(df1), _mm256_loadu_pd(df2), split));
  for (int lane = 0; lane < lanes; ++lane) {
    if (!std::isnan(bounds[lane].statistic)) bounds[lane].statistic = statistic[lane];
  }
}

}  // namespace pairscan
