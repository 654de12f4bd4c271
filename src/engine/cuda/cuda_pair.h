// The pair statistic of the GPU's fast path over two panels of bit planes
// in the GPU's layout, the anchor's and the partner's (which may be the same
// panel): the per-SNP counts and the key of a pair's joint counts, which the
// tiled kernel (tiled_pairs.h) shares, and the whole count of one pair, its
// reference. Plain C++ as well, so the tests and the host's stand-in for a
// device run the same code on the CPU.
//
// Layout of a panel: for each group g (0 cases, 1 controls), plane p
// (genotype 0, genotype 1, missing) and word w of the group, one row of
// `pitch` words, one per column (SNP) of the panel: row (row_offset[g] + p *
// group_words[g] + w). A run of consecutive columns of a row is a run of
// consecutive words, which the tiled kernel's blocks copy whole.
#pragma once

#include <cstdint>

#include "common/bits.h"
#include "common/hd.h"
#include "genotype/genotype_codes.h"
#include "stats/contingency.h"
#include "stats/interaction_bound.h"
#include "stats/joint_counts.h"

namespace pairscan {

struct cuda_planes {
  const uint64_t* words = nullptr;  // rows of `pitch` words
  // Per group and plane, one row of `pitch` counts: (g * 3 + p) * pitch + snp.
  const int32_t* counts = nullptr;
  uint64_t pitch = 0;
  uint64_t group_words[group_count] = {0, 0};
  uint64_t row_offset[group_count] = {0, 0};
  int32_t group_size[group_count] = {0, 0};
};

// The per-SNP counts of one group of the pair: column `anchor` of panel
// `a` and column `partner` of panel `b`.
static inline HD group_margins_of<int32_t> cuda_group_margins(const cuda_planes& a, uint64_t anchor,
                                                              const cuda_planes& b,
                                                              uint64_t partner, int group) {
  const int32_t* counts_a = a.counts + static_cast<uint64_t>(group) * plane_count * a.pitch;
  const int32_t* counts_b = b.counts + static_cast<uint64_t>(group) * plane_count * b.pitch;
  group_margins_of<int32_t> m;
  m.anchor0 = counts_a[anchor];
  m.anchor1 = counts_a[a.pitch + anchor];
  m.anchor_missing = counts_a[2 * a.pitch + anchor];
  m.partner0 = counts_b[partner];
  m.partner1 = counts_b[b.pitch + partner];
  m.partner_missing = counts_b[2 * b.pitch + partner];
  m.group_size = a.group_size[group];
  return m;
}

// Joint counts of one group of the pair, without pseudo-counts: the anchor
// is column `anchor` of panel `a`, the partner column `partner` of panel
// `b`.
static inline HD void cuda_group_cells(const cuda_planes& a, uint64_t anchor,
                                         const cuda_planes& b, uint64_t partner, int group,
                                         int32_t* cells) {
  const uint64_t words = a.group_words[group];
  const uint64_t* rows_a = a.words + a.row_offset[group] * a.pitch;
  const uint64_t* rows_b = b.words + b.row_offset[group] * b.pitch;
  group_popcounts_of<int32_t> c = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (uint64_t word = 0; word < words; ++word) {
    const uint64_t p0 = rows_a[word * a.pitch + anchor];
    const uint64_t p1 = rows_a[(words + word) * a.pitch + anchor];
    const uint64_t ma = rows_a[(2 * words + word) * a.pitch + anchor];
    const uint64_t q0 = rows_b[word * b.pitch + partner];
    const uint64_t q1 = rows_b[(words + word) * b.pitch + partner];
    const uint64_t mb = rows_b[(2 * words + word) * b.pitch + partner];
    c.p0q0 += word_popcount(p0 & q0);
    c.p0q1 += word_popcount(p0 & q1);
    c.p1q0 += word_popcount(p1 & q0);
    c.p1q1 += word_popcount(p1 & q1);
    c.p0mb += word_popcount(p0 & mb);
    c.p1mb += word_popcount(p1 & mb);
    c.maq0 += word_popcount(ma & q0);
    c.maq1 += word_popcount(ma & q1);
    c.mamb += word_popcount(ma & mb);
  }
  joint_counts(c, cuda_group_margins(a, anchor, b, partner, group), cells);
}

// The key of a pair from its joint counts without pseudo-counts (both
// arrays are changed) for the scan's test (stats/scan_test.h): the joint
// test's statistic, pseudo-counts added here, or with `nlogn` (the
// interaction test's table of n ln n) the interaction bound.
static inline HD float cuda_key_of_cells(int32_t* case_counts, int32_t* control_counts,
                                         const double* nlogn) {
  if (nlogn != nullptr) {
    return static_cast<float>(interaction_bound(case_counts, control_counts, nlogn));
  }
  HD_UNROLL
  for (int cell = 0; cell < joint_cells; ++cell) {
    case_counts[cell] += 1;
    control_counts[cell] += 1;
  }
  return pair_chisq_of_counts(case_counts, control_counts);
}

// The key of the pair of column `anchor` of panel `a` and column `partner`
// of panel `b`, one pair at a time: the reference the tiled kernel
// (tiled_pairs.h) is tested against. Both panels come from one store, so
// they share the group sizes and row offsets.
static inline HD float cuda_pair_key(const cuda_planes& a, uint64_t anchor, const cuda_planes& b,
                                     uint64_t partner, const double* nlogn) {
  int32_t case_counts[joint_cells];
  int32_t control_counts[joint_cells];
  cuda_group_cells(a, anchor, b, partner, group_cases, case_counts);
  cuda_group_cells(a, anchor, b, partner, group_controls, control_counts);
  return cuda_key_of_cells(case_counts, control_counts, nlogn);
}

}  // namespace pairscan
