// The pair statistic of the GPU's fast path, one thread per pair, over the
// bit planes in the GPU's layout. Plain C++ as well, so the tests run the
// same thread body on the host.
//
// Layout: for each group g (0 cases, 1 controls), plane p (genotype 0,
// genotype 1, missing) and word w of the group, one row of `pitch` words,
// one per SNP: row (row_offset[g] + p * group_words[g] + w). Threads of a
// warp take consecutive partners and so read consecutive words of a row;
// the anchor's word is the same for all of them.
#pragma once

#include <cstdint>

#include "common/bits.h"
#include "common/hd.h"
#include "genotype/genotype_codes.h"
#include "stats/contingency.h"
#include "stats/joint_counts.h"

namespace pairscan {

struct cuda_planes {
  const uint64_t* words = nullptr;
  // Per group and plane, one row of `pitch` counts: (g * 3 + p) * pitch + snp.
  const int32_t* counts = nullptr;
  uint64_t pitch = 0;
  uint64_t group_words[group_count] = {0, 0};
  uint64_t row_offset[group_count] = {0, 0};
  int32_t group_size[group_count] = {0, 0};
};

// Joint counts of one group of the pair, pseudo-counts included.
static inline HD void cuda_group_cells(const cuda_planes& v, int group, uint64_t anchor,
                                         uint64_t partner, int32_t* cells) {
  const uint64_t words = v.group_words[group];
  const uint64_t* rows = v.words + v.row_offset[group] * v.pitch;
  group_popcounts_of<int32_t> c = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (uint64_t word = 0; word < words; ++word) {
    const uint64_t* row0 = rows + word * v.pitch;
    const uint64_t* row1 = rows + (words + word) * v.pitch;
    const uint64_t* row_missing = rows + (2 * words + word) * v.pitch;
    const uint64_t p0 = row0[anchor], p1 = row1[anchor], ma = row_missing[anchor];
    const uint64_t q0 = row0[partner], q1 = row1[partner], mb = row_missing[partner];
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
  const int32_t* counts = v.counts + static_cast<uint64_t>(group) * plane_count * v.pitch;
  group_margins_of<int32_t> m;
  m.anchor0 = counts[anchor];
  m.anchor1 = counts[v.pitch + anchor];
  m.anchor_missing = counts[2 * v.pitch + anchor];
  m.partner0 = counts[partner];
  m.partner1 = counts[v.pitch + partner];
  m.partner_missing = counts[2 * v.pitch + partner];
  m.group_size = v.group_size[group];
  joint_counts(c, m, cells);
  for (int cell = 0; cell < joint_cells; ++cell) cells[cell] += 1;
}

static inline HD float cuda_pair_statistic(const cuda_planes& v, uint64_t anchor,
                                             uint64_t partner) {
  int32_t case_counts[joint_cells];
  int32_t control_counts[joint_cells];
  cuda_group_cells(v, group_cases, anchor, partner, case_counts);
  cuda_group_cells(v, group_controls, anchor, partner, control_counts);
  return pair_chisq_of_counts(case_counts, control_counts);
}

}  // namespace pairscan
