// The counting loop of the fast CPU kernels, written once over an ISA policy
// and included by each kernel file (portable, NEON, AVX2, AVX-512BW,
// AVX-512), which compiles it with its own target flags. Everything is
// `static` or in the including file's anonymous namespace, so no compiled
// code is shared between ISAs.
//
// A policy `Isa` provides, for one row of eight 64-bit words (one word of
// eight SNPs):
//   Isa::row                         the register type
//   Isa::zero(), Isa::load(p), Isa::broadcast(w), Isa::bit_and(a, b)
//   Isa::counter, Isa::empty()       a partial count of up to counter_words
//                                    words (in bytes where the ISA has no
//                                    64-bit popcount)
//   Isa::add_popcount(c, x)          c += popcount of each 64-bit lane
//   Isa::add_counter(acc, c)         acc += c, acc a row of 64-bit lane sums
//   Isa::add_bit(acc, x, bit)        acc += (x >> bit) & 1 in each lane
//   Isa::lanes(acc)                  the eight lane sums as int_lanes
//   Isa::reciprocal(x)               1 / x for eight doubles, with a relative
//                                    error of at most 2^-11
#pragma once

#include <cstring>

#include "engine/fast/kernels.h"
#include "engine/fast/pair_cells.h"
#include "genotype/planes_view.h"

namespace pairscan {
namespace fast {
namespace {

// Partial counts of the products that a group's popcounts are made of.
template <class Isa>
struct product_counters {
  typename Isa::counter p0q0, p0q1, p1q0, p1q1, p0mb, p1mb, maq0, maq1, mamb;
};

// One of the anchor's planes, broadcast word by word over words [first,
// last), against the partners' genotype planes and, where the block misses
// genotypes, their missing plane. One plane at a time keeps the partial
// counts of an AVX2 row in registers where the block misses genotypes.
template <class Isa, bool partner_missing>
static inline void count_plane(const uint64_t* anchor_plane, const uint64_t* partner_words,
                               uint64_t plane_stride, uint64_t first, uint64_t last,
                               typename Isa::counter& q0, typename Isa::counter& q1,
                               typename Isa::counter& mb) {
  typedef typename Isa::row row;
  for (uint64_t word = first; word < last; ++word) {
    const uint64_t at = word * snp_lanes;
    const row p = Isa::broadcast(anchor_plane[at]);
    q0 = Isa::add_popcount(q0, Isa::bit_and(p, Isa::load(partner_words + at)));
    q1 = Isa::add_popcount(q1, Isa::bit_and(p, Isa::load(partner_words + plane_stride + at)));
    if (partner_missing) {
      mb = Isa::add_popcount(mb, Isa::bit_and(p, Isa::load(partner_words + 2 * plane_stride + at)));
    }
  }
}

// The anchor's missing plane, broadcast word by word over words [first,
// last), against the partners' planes: for an anchor that misses many
// genotypes.
template <class Isa, bool partner_missing>
static inline void count_missing_words(const uint64_t* anchor_missing,
                                       const uint64_t* partner_words, uint64_t plane_stride,
                                       uint64_t first, uint64_t last, product_counters<Isa>& c) {
  count_plane<Isa, partner_missing>(anchor_missing, partner_words, plane_stride, first, last,
                                    c.maq0, c.maq1, c.mamb);
}

// Both genotype planes of the anchor in one pass, against the partners'
// genotype planes, for a block that misses no genotype.
template <class Isa>
static inline void count_genotype_planes(const uint64_t* anchor_words, const uint64_t* partner_words,
                                         uint64_t plane_stride, uint64_t first, uint64_t last,
                                         product_counters<Isa>& c) {
  typedef typename Isa::row row;
  for (uint64_t word = first; word < last; ++word) {
    const uint64_t at = word * snp_lanes;
    const row p0 = Isa::broadcast(anchor_words[at]);
    const row p1 = Isa::broadcast(anchor_words[plane_stride + at]);
    const row q0 = Isa::load(partner_words + at);
    const row q1 = Isa::load(partner_words + plane_stride + at);
    c.p0q0 = Isa::add_popcount(c.p0q0, Isa::bit_and(p0, q0));
    c.p0q1 = Isa::add_popcount(c.p0q1, Isa::bit_and(p0, q1));
    c.p1q0 = Isa::add_popcount(c.p1q0, Isa::bit_and(p1, q0));
    c.p1q1 = Isa::add_popcount(c.p1q1, Isa::bit_and(p1, q1));
  }
}

// The anchor's missing genotypes one by one (`missing`, each the index of an
// individual in the group), against the partners' planes: each adds the
// partners' bits at that individual to the lane sums.
template <class Isa, bool partner_missing>
static inline void count_missing_individuals(const uint64_t* partner_words,
                                             uint64_t plane_stride, const uint32_t* missing,
                                             uint64_t count, typename Isa::row& maq0,
                                             typename Isa::row& maq1, typename Isa::row& mamb) {
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = (missing[i] / 64) * snp_lanes;
    const unsigned bit = missing[i] % 64;
    maq0 = Isa::add_bit(maq0, Isa::load(partner_words + at), bit);
    maq1 = Isa::add_bit(maq1, Isa::load(partner_words + plane_stride + at), bit);
    if (partner_missing) {
      mamb = Isa::add_bit(mamb, Isa::load(partner_words + 2 * plane_stride + at), bit);
    }
  }
}

// The anchor's missing genotypes in one group: listed one by one when they
// are few (`individuals`, `count` of them), or else (`individuals` null)
// counted from its missing plane word by word.
struct anchor_missing {
  const uint32_t* individuals;
  uint64_t count;
};

// Popcounts of one group: the anchor's planes (one lane of its block,
// `anchor_words`, a stride of snp_lanes between words) against a whole block
// of partners (`partner_words`). The products with the partners' missing
// plane are counted only when the block misses any genotype. Partial counts
// take Isa::counter_words words at most, and are then added to the lane
// sums.
template <class Isa, bool partner_missing>
static inline void count_group(const uint64_t* anchor_words, const uint64_t* partner_words,
                               uint64_t words, const anchor_missing& missing,
                               group_popcounts& out) {
  typedef typename Isa::row row;
  const uint64_t plane_stride = words * snp_lanes;
  const uint64_t step = Isa::counter_words;
  row p0q0 = Isa::zero(), p0q1 = Isa::zero(), p1q0 = Isa::zero(), p1q1 = Isa::zero(),
      p0mb = Isa::zero(), p1mb = Isa::zero(), maq0 = Isa::zero(), maq1 = Isa::zero(),
      mamb = Isa::zero();
  for (uint64_t first = 0; first < words; first += step) {
    product_counters<Isa> c{Isa::empty(), Isa::empty(), Isa::empty(), Isa::empty(), Isa::empty(),
                            Isa::empty(), Isa::empty(), Isa::empty(), Isa::empty()};
    const uint64_t last = words - first < step ? words : first + step;
    if (partner_missing) {
      count_plane<Isa, true>(anchor_words, partner_words, plane_stride, first, last, c.p0q0,
                             c.p0q1, c.p0mb);
      count_plane<Isa, true>(anchor_words + plane_stride, partner_words, plane_stride, first,
                             last, c.p1q0, c.p1q1, c.p1mb);
    } else {
      count_genotype_planes<Isa>(anchor_words, partner_words, plane_stride, first, last, c);
    }
    if (!missing.individuals) {
      count_missing_words<Isa, partner_missing>(anchor_words + 2 * plane_stride, partner_words,
                                                plane_stride, first, last, c);
    }
    p0q0 = Isa::add_counter(p0q0, c.p0q0);
    p0q1 = Isa::add_counter(p0q1, c.p0q1);
    p1q0 = Isa::add_counter(p1q0, c.p1q0);
    p1q1 = Isa::add_counter(p1q1, c.p1q1);
    if (partner_missing) {
      p0mb = Isa::add_counter(p0mb, c.p0mb);
      p1mb = Isa::add_counter(p1mb, c.p1mb);
    }
    if (!missing.individuals) {
      maq0 = Isa::add_counter(maq0, c.maq0);
      maq1 = Isa::add_counter(maq1, c.maq1);
      if (partner_missing) mamb = Isa::add_counter(mamb, c.mamb);
    }
  }
  if (missing.individuals) {
    count_missing_individuals<Isa, partner_missing>(partner_words, plane_stride,
                                                    missing.individuals, missing.count, maq0,
                                                    maq1, mamb);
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

// An anchor's missing genotypes are listed one by one, on the stack, while
// there are at most this many in a group and at most two a word (one
// individual costs about a third of a word of products).
constexpr uint64_t listed_individuals = 1024;

// Lists the anchor's missing genotypes of one group from its missing plane
// (a stride of snp_lanes between words) into `individuals`, or gives a null
// list where there are too many to list.
static inline anchor_missing list_missing(const uint64_t* missing_plane, uint64_t words,
                                          uint32_t* individuals) {
  const uint64_t most = 2 * words < listed_individuals ? 2 * words : listed_individuals;
  uint64_t count = 0;
  for (uint64_t word = 0; word < words; ++word) {
    for (uint64_t bits = missing_plane[word * snp_lanes]; bits != 0; bits &= bits - 1) {
      if (count == most) return {nullptr, 0};
      individuals[count++] = static_cast<uint32_t>(word * 64 + __builtin_ctzll(bits));
    }
  }
  return {individuals, count};
}

static inline int_lanes load_lanes(const int32_t* p) {
  int_lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

static inline int_lanes broadcast_lanes(int32_t x) { return int_lanes{} + x; }

// Value stored for the lanes of a block that the prefilter rules out: below
// every threshold, which is never negative.
constexpr float ruled_out = -1.0f;

// The keys of eight pairs from their raw joint counts, by the test: the
// joint test's statistic (pseudo-counts added here), or the interaction
// bound; ruled_out for a block that the prefilter rules out.
template <class Isa>
static inline float_lanes lane_keys(int_lanes* case_counts, int_lanes* control_counts,
                                    const kernel_test& test) {
  const bool filter = test.prefilter > 0.0;
  if (test.test == scan_test::interaction) {
    if (filter && !any_lane_may_bound(case_counts, control_counts, test.prefilter, Isa::reciprocal)) {
      return float_lanes{} + ruled_out;
    }
    return lane_interaction_bounds(case_counts, control_counts, test.nlogn);
  }
  add_pseudo_counts(case_counts);
  add_pseudo_counts(control_counts);
  if (filter && !any_lane_may_reach(case_counts, control_counts, test.prefilter, Isa::reciprocal)) {
    return float_lanes{} + ruled_out;
  }
  return lane_statistics(case_counts, control_counts);
}

// Keys of `anchor` against every partner lane of blocks [block_begin,
// block_end), into statistics[(block - block_begin) * 8 + lane]; a block
// none of whose pairs can pass the test's prefilter gets ruled_out instead.
template <class Isa>
static void scan_blocks(const planes_view& v, uint64_t anchor, uint64_t block_begin,
                        uint64_t block_end, const kernel_test& test, float* statistics) {
  const uint64_t* anchor_block = v.words + (anchor / snp_lanes) * v.block_words + anchor % snp_lanes;
  group_margins margins[group_count];
  uint32_t missing_individuals[group_count][listed_individuals];
  anchor_missing missing[group_count];
  for (int group = 0; group < group_count; ++group) {
    const uint64_t words = v.group_words[group];
    const uint64_t* missing_plane =
        anchor_block + (v.group_offset[group] + 2 * words) * snp_lanes;
    missing[group] = list_missing(missing_plane, words, missing_individuals[group]);
    margins[group].anchor0 = broadcast_lanes(v.counts[group][plane_genotype0][anchor]);
    margins[group].anchor1 = broadcast_lanes(v.counts[group][plane_genotype1][anchor]);
    margins[group].anchor_missing = broadcast_lanes(v.counts[group][plane_missing][anchor]);
    margins[group].group_size = broadcast_lanes(v.group_size[group]);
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
      if (partner_missing) {
        count_group<Isa, true>(a, p, words, missing[group], popcounts[group]);
      } else {
        count_group<Isa, false>(a, p, words, missing[group], popcounts[group]);
      }
    }
    int_lanes case_counts[joint_cells];
    int_lanes control_counts[joint_cells];
    joint_counts(popcounts[group_cases], margins[group_cases], case_counts);
    joint_counts(popcounts[group_controls], margins[group_controls], control_counts);
    const float_lanes s = lane_keys<Isa>(case_counts, control_counts, test);
    std::memcpy(statistics + (block - block_begin) * snp_lanes, &s, sizeof s);
  }
}

// The counting loop of count_group alone (see counting_sweep in kernels.h):
// the limit that the kernel's counting approaches.
template <class Isa>
static uint64_t sweep_counting(const uint64_t* anchor_plane, const uint64_t* partner_words,
                               uint64_t words, uint64_t repeats) {
  typedef typename Isa::row row;
  row q0 = Isa::zero(), q1 = Isa::zero(), mb = Isa::zero();
  const uint64_t step = Isa::counter_words;
  for (uint64_t repeat = 0; repeat < repeats; ++repeat) {
    for (uint64_t first = 0; first < words; first += step) {
      typename Isa::counter c0 = Isa::empty(), c1 = Isa::empty(), cm = Isa::empty();
      const uint64_t last = words - first < step ? words : first + step;
      count_plane<Isa, true>(anchor_plane, partner_words, words * snp_lanes, first, last, c0, c1,
                             cm);
      q0 = Isa::add_counter(q0, c0);
      q1 = Isa::add_counter(q1, c1);
      mb = Isa::add_counter(mb, cm);
    }
  }
  const int_lanes sums = Isa::lanes(q0) + Isa::lanes(q1) + Isa::lanes(mb);
  uint64_t total = 0;
  for (uint64_t lane = 0; lane < snp_lanes; ++lane) total += static_cast<uint32_t>(sums[lane]);
  return total;
}

}  // namespace
}  // namespace fast
}  // namespace pairscan
