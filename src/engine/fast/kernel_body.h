// The counting loop of the fast CPU kernels, written once over an ISA policy
// and included by each kernel file (portable, AVX2, AVX-512), which compiles
// it with its own target flags. Everything is `static` or in the including
// file's anonymous namespace, so no compiled code is shared between ISAs.
//
// A policy `Isa` provides, for one row of eight 64-bit words (one word of
// eight SNPs):
//   Isa::row                         the register type
//   Isa::zero(), Isa::load(p), Isa::broadcast(w), Isa::bit_and(a, b)
//   Isa::add_popcount(acc, x)        acc += popcount of each 64-bit lane
//   Isa::lanes(acc)                  the eight lane sums as int_lanes
#pragma once

#include <cstring>

#include "engine/fast/planes_view.h"
#include "engine/fast/pair_cells.h"

namespace pairscan {
namespace fast {
namespace {

// Popcounts of one group: the anchor's planes (one lane of its block,
// `anchor_words`, a stride of snp_lanes between words) against a whole block
// of partners (`partner_words`). The missing-plane products are counted only
// where the missing planes hold anything; otherwise they stay 0.
template <class Isa, bool anchor_missing, bool partner_missing>
static inline void count_group(const uint64_t* anchor_words, const uint64_t* partner_words,
                               uint64_t words, group_popcounts& out) {
  typename Isa::row p0q0 = Isa::zero(), p0q1 = Isa::zero(), p1q0 = Isa::zero(),
                    p1q1 = Isa::zero(), p0mb = Isa::zero(), p1mb = Isa::zero(),
                    maq0 = Isa::zero(), maq1 = Isa::zero(), mamb = Isa::zero();
  const uint64_t plane_stride = words * snp_lanes;
  for (uint64_t word = 0; word < words; ++word) {
    const uint64_t at = word * snp_lanes;
    const typename Isa::row p0 = Isa::broadcast(anchor_words[at]);
    const typename Isa::row p1 = Isa::broadcast(anchor_words[plane_stride + at]);
    const typename Isa::row q0 = Isa::load(partner_words + at);
    const typename Isa::row q1 = Isa::load(partner_words + plane_stride + at);
    p0q0 = Isa::add_popcount(p0q0, Isa::bit_and(p0, q0));
    p0q1 = Isa::add_popcount(p0q1, Isa::bit_and(p0, q1));
    p1q0 = Isa::add_popcount(p1q0, Isa::bit_and(p1, q0));
    p1q1 = Isa::add_popcount(p1q1, Isa::bit_and(p1, q1));
    if (partner_missing) {
      const typename Isa::row mb = Isa::load(partner_words + 2 * plane_stride + at);
      p0mb = Isa::add_popcount(p0mb, Isa::bit_and(p0, mb));
      p1mb = Isa::add_popcount(p1mb, Isa::bit_and(p1, mb));
      if (anchor_missing) {
        const typename Isa::row ma = Isa::broadcast(anchor_words[2 * plane_stride + at]);
        mamb = Isa::add_popcount(mamb, Isa::bit_and(ma, mb));
      }
    }
    if (anchor_missing) {
      const typename Isa::row ma = Isa::broadcast(anchor_words[2 * plane_stride + at]);
      maq0 = Isa::add_popcount(maq0, Isa::bit_and(ma, q0));
      maq1 = Isa::add_popcount(maq1, Isa::bit_and(ma, q1));
    }
  }
  out.p0q0 = Isa::lanes(p0q0);
  out.p0q1 = Isa::lanes(p0q1);
  out.p1q0 = Isa::lanes(p1q0);
  out.p1q1 = Isa::lanes(p1q1);
  out.p0mb = Isa::lanes(p0mb);
  out.p1mb = Isa::lanes(p1mb);
  out.maq0 = Isa::lanes(maq0);
  out.maq1 = Isa::lanes(maq1);
  out.mamb = Isa::lanes(mamb);
}

static inline int_lanes load_lanes(const int32_t* p) {
  int_lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

static inline int_lanes broadcast_lanes(int32_t x) { return int_lanes{} + x; }

// Statistics of `anchor` against every partner lane of blocks
// [block_begin, block_end), into statistics[(block - block_begin) * 8 + lane].
template <class Isa>
static void scan_blocks(const planes_view& v, uint64_t anchor, uint64_t block_begin,
                        uint64_t block_end, float* statistics) {
  const uint64_t* anchor_block = v.words + (anchor / snp_lanes) * v.block_words + anchor % snp_lanes;
  group_margins margins[group_count];
  bool anchor_missing[group_count];
  for (int group = 0; group < group_count; ++group) {
    margins[group].anchor0 = broadcast_lanes(v.counts[group][plane_genotype0][anchor]);
    margins[group].anchor1 = broadcast_lanes(v.counts[group][plane_genotype1][anchor]);
    margins[group].anchor_missing = broadcast_lanes(v.counts[group][plane_missing][anchor]);
    margins[group].group_size = broadcast_lanes(v.group_size[group]);
    anchor_missing[group] = v.counts[group][plane_missing][anchor] > 0;
  }
  for (uint64_t block = block_begin; block < block_end; ++block) {
    const uint64_t* partner_block = v.words + block * v.block_words;
    group_popcounts popcounts[group_count];
    for (int group = 0; group < group_count; ++group) {
      const uint64_t lane0 = block * snp_lanes;
      margins[group].partner0 = load_lanes(v.counts[group][plane_genotype0] + lane0);
      margins[group].partner1 = load_lanes(v.counts[group][plane_genotype1] + lane0);
      margins[group].partner_missing = load_lanes(v.counts[group][plane_missing] + lane0);
      const uint64_t* a = anchor_block + v.group_offset[group] * snp_lanes;
      const uint64_t* p = partner_block + v.group_offset[group] * snp_lanes;
      const uint64_t words = v.group_words[group];
      const bool partner_missing = v.block_missing[group][block] != 0;
      if (anchor_missing[group]) {
        if (partner_missing) {
          count_group<Isa, true, true>(a, p, words, popcounts[group]);
        } else {
          count_group<Isa, true, false>(a, p, words, popcounts[group]);
        }
      } else if (partner_missing) {
        count_group<Isa, false, true>(a, p, words, popcounts[group]);
      } else {
        count_group<Isa, false, false>(a, p, words, popcounts[group]);
      }
    }
    const float_lanes s = lane_statistics(popcounts[group_cases], margins[group_cases],
                                          popcounts[group_controls], margins[group_controls]);
    std::memcpy(statistics + (block - block_begin) * snp_lanes, &s, sizeof s);
  }
}

}  // namespace
}  // namespace fast
}  // namespace pairscan
