// From the AND-popcounts of two SNPs' bit planes to the 2 x 9 table and its
// statistic, for eight partners at once (one vector lane each). Included by
// every kernel file and instantiated there with that file's vector types;
// everything here is `static` so no two kernels share compiled code.
#pragma once

#include <cstdint>

#include "stats/contingency.h"

namespace pairscan {
namespace fast {

typedef int32_t int_lanes __attribute__((vector_size(32)));
typedef float float_lanes __attribute__((vector_size(32)));

// Popcounts of one group for an anchor (planes P0, P1, MA) and eight
// partners (Q0, Q1, MB): the four genotype products, and the products with
// the missing planes where either side has missing genotypes (0 otherwise).
struct group_popcounts {
  int_lanes p0q0, p0q1, p1q0, p1q1;
  int_lanes p0mb, p1mb;  // anchor genotype with partner missing
  int_lanes maq0, maq1;  // anchor missing with partner genotype
  int_lanes mamb;        // both missing
};

// Per-SNP counts of one group: the anchor's (broadcast) and the partners'.
struct group_margins {
  int_lanes anchor0, anchor1, anchor_missing;
  int_lanes partner0, partner1, partner_missing;
  int_lanes group_size;
};

// The nine joint-genotype counts of one group, without pseudo-counts, in
// cell order g * 3 + h. Pairs with a missing genotype on either side are in
// none of them:
//   row g (g = 0, 1)  = |Pg| - |Pg & MB|      anchor g, partner present
//   col h (h = 0, 1)  = |Qh| - |MA & Qh|      partner h, anchor present
//   both present      = n - |MA| - |MB| + |MA & MB|
// and the cells with a 2 are what the row, column and total leave over.
static inline void joint_counts(const group_popcounts& c, const group_margins& m,
                                int_lanes* cells) {
  const int_lanes row0 = m.anchor0 - c.p0mb;
  const int_lanes row1 = m.anchor1 - c.p1mb;
  const int_lanes col0 = m.partner0 - c.maq0;
  const int_lanes col1 = m.partner1 - c.maq1;
  const int_lanes both = m.group_size - m.anchor_missing - m.partner_missing + c.mamb;
  cells[0] = c.p0q0;
  cells[1] = c.p0q1;
  cells[2] = row0 - c.p0q0 - c.p0q1;
  cells[3] = c.p1q0;
  cells[4] = c.p1q1;
  cells[5] = row1 - c.p1q0 - c.p1q1;
  cells[6] = col0 - c.p0q0 - c.p1q0;
  cells[7] = col1 - c.p0q1 - c.p1q1;
  cells[8] = both - (cells[0] + cells[1] + cells[2] + cells[3] + cells[4] + cells[5] +
                     cells[6] + cells[7]);
}

// The pair statistic of eight partners, through the one shared definition:
// pseudo-count 1 in each cell, integer totals, conversion to float rounding
// to nearest, then pair_chisq lane by lane.
static inline float_lanes lane_statistics(const group_popcounts& cases,
                                          const group_margins& case_margins,
                                          const group_popcounts& controls,
                                          const group_margins& control_margins) {
  int_lanes case_counts[joint_cells];
  int_lanes control_counts[joint_cells];
  joint_counts(cases, case_margins, case_counts);
  joint_counts(controls, control_margins, control_counts);
  float_lanes case_cells[joint_cells];
  float_lanes control_cells[joint_cells];
  int_lanes case_total = int_lanes{} + 0;
  int_lanes control_total = int_lanes{} + 0;
  for (int cell = 0; cell < joint_cells; ++cell) {
    case_counts[cell] += 1;
    control_counts[cell] += 1;
    case_total += case_counts[cell];
    control_total += control_counts[cell];
    case_cells[cell] = __builtin_convertvector(case_counts[cell], float_lanes);
    control_cells[cell] = __builtin_convertvector(control_counts[cell], float_lanes);
  }
  return pair_chisq(case_cells, control_cells, __builtin_convertvector(case_total, float_lanes),
                    __builtin_convertvector(control_total, float_lanes),
                    __builtin_convertvector(case_total + control_total, float_lanes));
}

}  // namespace fast
}  // namespace pairscan
