// From the AND-popcounts of two SNPs' bit planes (genotype 0, genotype 1,
// missing) to the nine joint-genotype counts of one group. Written once for
// the CPU kernels (Int: a vector of eight lanes, one partner each) and the
// GPU kernel (Int: int32_t, one partner per thread).
#pragma once

#include <cstdint>

#include "common/hd.h"

namespace pairscan {

// Popcounts of one group for an anchor (planes P0, P1, MA) and a partner
// (Q0, Q1, MB): the four genotype products, and the products with the
// missing planes (0 where a side has no missing genotype).
template <class Int>
struct group_popcounts_of {
  Int p0q0, p0q1, p1q0, p1q1;
  Int p0mb, p1mb;  // anchor genotype with partner missing
  Int maq0, maq1;  // anchor missing with partner genotype
  Int mamb;        // both missing
};

// Per-SNP counts of one group, the anchor's and the partner's.
template <class Int>
struct group_margins_of {
  Int anchor0, anchor1, anchor_missing;
  Int partner0, partner1, partner_missing;
  Int group_size;
};

// The nine joint-genotype counts of one group, without pseudo-counts, in
// cell order g * 3 + h. Individuals with a missing genotype on either side
// are in none of them:
//   row g (g = 0, 1)  = |Pg| - |Pg & MB|      anchor g, partner present
//   col h (h = 0, 1)  = |Qh| - |MA & Qh|      partner h, anchor present
//   both present      = n - |MA| - |MB| + |MA & MB|
// and the cells with a 2 are what the row, column and total leave over.
template <class Int>
static inline HD void joint_counts(const group_popcounts_of<Int>& c,
                                   const group_margins_of<Int>& m, Int* cells) {
  const Int row0 = m.anchor0 - c.p0mb;
  const Int row1 = m.anchor1 - c.p1mb;
  const Int col0 = m.partner0 - c.maq0;
  const Int col1 = m.partner1 - c.maq1;
  const Int both = m.group_size - m.anchor_missing - m.partner_missing + c.mamb;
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

}  // namespace pairscan
