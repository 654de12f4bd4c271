// The counting loop of the fast CPU kernels, written once over an ISA policy
// and included by each kernel file (portable, AVX2, AVX-512), which compiles
// it with its own target flags. Everything is `static` or in the including
// file's anonymous namespace, so no compiled code is shared between ISAs.
//
// A policy `Isa` provides, for one row of eight 64-bit words (one word of
// eight SNPs):
//   Isa::row                         the register type
//   Isa::zero(), Isa::load(p), Isa::broadcast(w), Isa::bit_and(a, b)
//   Isa::counter, Isa::empty()       a partial count of up to counter_words
//   Isa::add_popcount(c, x)          words, c += popcount of each 64-bit lane
//   Isa::add_counter(acc, c)         acc += c, acc a row of 64-bit lane sums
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
// counts of an AVX2 row in registers.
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

// The anchor's missing plane against the partners' planes over the listed
// words [first, last) of missing_words.
template <class Isa, bool partner_missing>
static inline void count_listed(const uint64_t* anchor_words, const uint64_t* partner_words,
                                uint64_t plane_stride, const uint32_t* missing_words,
                                uint64_t first, uint64_t last, product_counters<Isa>& c) {
  typedef typename Isa::row row;
  for (uint64_t i = first; i < last; ++i) {
    const uint64_t at = missing_words[i] * snp_lanes;
    const row ma = Isa::broadcast(anchor_words[2 * plane_stride + at]);
    c.maq0 = Isa::add_popcount(c.maq0, Isa::bit_and(ma, Isa::load(partner_words + at)));
    c.maq1 =
        Isa::add_popcount(c.maq1, Isa::bit_and(ma, Isa::load(partner_words + plane_stride + at)));
    if (partner_missing) {
      const row mb = Isa::load(partner_words + 2 * plane_stride + at);
      c.mamb = Isa::add_popcount(c.mamb, Isa::bit_and(ma, mb));
    }
  }
}

// Popcounts of one group: the anchor's planes (one lane of its block,
// `anchor_words`, a stride of snp_lanes between words) against a whole block
// of partners (`partner_words`). The products with the partners' missing
// plane are counted only when the block misses any genotype; the products
// with the anchor's missing plane only over the words where the anchor has
// missing genotypes at all (`missing_words`, `missing_word_count` of them),
// since it is broadcast and usually sparse. Partial counts take
// Isa::counter_words words at most, and are then added to the lane sums.
template <class Isa, bool partner_missing>
static inline void count_group(const uint64_t* anchor_words, const uint64_t* partner_words,
                               uint64_t words, uint64_t main_words,
                               const uint32_t* missing_words, uint64_t missing_word_count,
                               group_popcounts& out) {
  typedef typename Isa::row row;
  const uint64_t plane_stride = words * snp_lanes;
  const uint64_t step = Isa::counter_words;
  const uint64_t longest = main_words > missing_word_count ? main_words : missing_word_count;
  row p0q0 = Isa::zero(), p0q1 = Isa::zero(), p1q0 = Isa::zero(), p1q1 = Isa::zero(),
      p0mb = Isa::zero(), p1mb = Isa::zero(), maq0 = Isa::zero(), maq1 = Isa::zero(),
      mamb = Isa::zero();
  for (uint64_t first = 0; first < longest; first += step) {
    product_counters<Isa> c{Isa::empty(), Isa::empty(), Isa::empty(), Isa::empty(), Isa::empty(),
                            Isa::empty(), Isa::empty(), Isa::empty(), Isa::empty()};
    const uint64_t main_last = main_words - first < step ? main_words : first + step;
    const uint64_t listed_last =
        missing_word_count - first < step ? missing_word_count : first + step;
    if (first < main_words) {
      count_plane<Isa, partner_missing>(anchor_words, partner_words, plane_stride, first,
                                        main_last, c.p0q0, c.p0q1, c.p0mb);
      count_plane<Isa, partner_missing>(anchor_words + plane_stride, partner_words, plane_stride,
                                        first, main_last, c.p1q0, c.p1q1, c.p1mb);
    }
    if (first < missing_word_count) {
      count_listed<Isa, partner_missing>(anchor_words, partner_words, plane_stride,
                                         missing_words, first, listed_last, c);
    }
    p0q0 = Isa::add_counter(p0q0, c.p0q0);
    p0q1 = Isa::add_counter(p0q1, c.p0q1);
    p1q0 = Isa::add_counter(p1q0, c.p1q0);
    p1q1 = Isa::add_counter(p1q1, c.p1q1);
    p0mb = Isa::add_counter(p0mb, c.p0mb);
    p1mb = Isa::add_counter(p1mb, c.p1mb);
    maq0 = Isa::add_counter(maq0, c.maq0);
    maq1 = Isa::add_counter(maq1, c.maq1);
    mamb = Isa::add_counter(mamb, c.mamb);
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

// The same where the anchor misses genotypes in more words than fit in the
// list: every word takes part, a list of listed_words at a time.
template <class Isa>
static inline void count_group_dense(const uint64_t* anchor_words, const uint64_t* partner_words,
                                     uint64_t words, bool partner_missing, group_popcounts& out);

// Words of a group in which the anchor misses a genotype are listed on the
// stack up to this many words per plane (16384 individuals a group); past
// that every word is listed, in chunks.
constexpr uint64_t listed_words = 256;

template <class Isa>
static inline void count_group_dense(const uint64_t* anchor_words, const uint64_t* partner_words,
                                     uint64_t words, bool partner_missing, group_popcounts& out) {
  uint32_t all_words[listed_words];
  group_popcounts part;
  out = group_popcounts{};
  // Split the missing-plane products into chunks of listed words; the main
  // products are counted once, with the first chunk.
  for (uint64_t first = 0; first < words; first += listed_words) {
    const uint64_t count = words - first < listed_words ? words - first : listed_words;
    for (uint64_t i = 0; i < count; ++i) all_words[i] = static_cast<uint32_t>(first + i);
    const uint64_t main_words = first == 0 ? words : 0;
    if (partner_missing) {
      count_group<Isa, true>(anchor_words, partner_words, words, main_words, all_words, count,
                             part);
    } else {
      count_group<Isa, false>(anchor_words, partner_words, words, main_words, all_words, count,
                              part);
    }
    out.p0q0 += part.p0q0;
    out.p0q1 += part.p0q1;
    out.p1q0 += part.p1q0;
    out.p1q1 += part.p1q1;
    out.p0mb += part.p0mb;
    out.p1mb += part.p1mb;
    out.maq0 += part.maq0;
    out.maq1 += part.maq1;
    out.mamb += part.mamb;
  }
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
  uint32_t missing_words[group_count][listed_words];
  uint64_t missing_word_count[group_count];
  for (int group = 0; group < group_count; ++group) {
    const uint64_t words = v.group_words[group];
    const uint64_t* missing_plane =
        anchor_block + (v.group_offset[group] + 2 * words) * snp_lanes;
    missing_word_count[group] = 0;
    for (uint64_t word = 0; word < words && missing_word_count[group] <= listed_words; ++word) {
      if (missing_plane[word * snp_lanes] != 0) {
        if (missing_word_count[group] < listed_words) {
          missing_words[group][missing_word_count[group]] = static_cast<uint32_t>(word);
        }
        ++missing_word_count[group];
      }
    }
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
      if (missing_word_count[group] <= listed_words) {
        if (partner_missing) {
          count_group<Isa, true>(a, p, words, words, missing_words[group],
                                 missing_word_count[group], popcounts[group]);
        } else {
          count_group<Isa, false>(a, p, words, words, missing_words[group],
                                  missing_word_count[group], popcounts[group]);
        }
      } else {
        count_group_dense<Isa>(a, p, words, partner_missing, popcounts[group]);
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

}  // namespace
}  // namespace fast
}  // namespace pairscan
