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
//   Isa::operands                    the form the products take (see
//                                    plain_operands): how an anchor's word and
//                                    a partner's row are prepared, how many
//                                    anchors one pass counts, and one product;
//                                    or carry_save_operands, with the steps
//                                    of carry-save adders that they need
// and may provide
//   Isa::float_reciprocal(x)         1 / x for eight floats, relative error at
//                                    most 2^-11: the joint test's prefilter is
//                                    then taken in single precision
//   Isa::interleaved_lanes(acc),     the lane sums narrowed into an order of
//   Isa::interleave(x),              the ISA's own, and eight lanes taken
//   Isa::deinterleave(keys)          into that order and back (lane_order)
#pragma once

#include <cstring>
#include <vector>

#include "engine/fast/kernels.h"
#include "engine/fast/pair_cells.h"
#include "genotype/planes_view.h"

namespace pairscan {
namespace fast {
namespace {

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
// Whether the ISA has a float reciprocal of relative error at most 2^-11
// (Isa::float_reciprocal) for the single-precision prefilter.
template <class Isa, class = void>
struct float_prefilter {
  static constexpr bool value = false;
  static float_lanes reciprocal(float_lanes x) { return x; }  // never called
};
template <class Isa>
struct float_prefilter<Isa, decltype(void(Isa::float_reciprocal(float_lanes{})))> {
  static constexpr bool value = true;
  static float_lanes reciprocal(float_lanes x) { return Isa::float_reciprocal(x); }
};

// How large the grand totals (pseudo-counts included) are, for the joint
// test's prefilter: below exact_float_total or float_prefilter_total it is
// taken in single precision where the ISA has a float reciprocal.
enum grand_totals { small_totals, medium_totals, large_totals };

static inline grand_totals totals_of(const planes_view& v) {
  const int64_t total = int64_t{v.group_size[0]} + v.group_size[1] + 2 * joint_cells;
  return total <= exact_float_total      ? small_totals
         : total < float_prefilter_total ? medium_totals
                                         : large_totals;
}

template <class Isa>
static inline float_lanes lane_keys(int_lanes* case_counts, int_lanes* control_counts,
                                    const kernel_test& test, grand_totals totals) {
  const bool filter = test.prefilter > 0.0;
  if (test.test == scan_test::interaction) {
    // The raw table's X^2, in single precision where the joint test's
    // prefilter takes it so (the same estimate without pseudo-counts).
    const bool may_bound =
        !filter ? true
        : !float_prefilter<Isa>::value || totals == large_totals
            ? any_lane_may_bound(case_counts, control_counts, test.prefilter, Isa::reciprocal)
        : totals == small_totals
            ? any_lane_may_reach_float<true, true>(case_counts, control_counts, test.prefilter,
                                                   float_prefilter<Isa>::reciprocal)
            : any_lane_may_reach_float<false, true>(case_counts, control_counts, test.prefilter,
                                                    float_prefilter<Isa>::reciprocal);
    if (!may_bound) return float_lanes{} + ruled_out;
    return lane_interaction_bounds(case_counts, control_counts, test.nlogn);
  }
  add_pseudo_counts(case_counts);
  add_pseudo_counts(control_counts);
  if (filter) {
    const bool may_reach =
        !float_prefilter<Isa>::value || totals == large_totals
            ? any_lane_may_reach(case_counts, control_counts, test.prefilter, Isa::reciprocal)
        : totals == small_totals
            ? any_lane_may_reach_float<true>(case_counts, control_counts, test.prefilter,
                                             float_prefilter<Isa>::reciprocal)
            : any_lane_may_reach_float<false>(case_counts, control_counts, test.prefilter,
                                              float_prefilter<Isa>::reciprocal);
    if (!may_reach) return float_lanes{} + ruled_out;
  }
  return lane_statistics(case_counts, control_counts);
}

// How a kernel forms its products when it has no form of its own: the
// anchor's word broadcast, the partners' row loaded, popcount of the AND.
// `Anchors` anchors are counted together in one pass over a partner plane.
template <class Isa, int Anchors>
struct plain_operands {
  typedef uint64_t anchor_word;
  typedef typename Isa::row anchor_row;
  typedef typename Isa::row partner_row;
  static constexpr int block_anchors = Anchors;
  static anchor_word prepare(uint64_t word) { return word; }
  static anchor_row anchor(const anchor_word& word) { return Isa::broadcast(word); }
  static partner_row partner(const uint64_t* p) { return Isa::load(p); }
  static typename Isa::counter add_product(const typename Isa::counter& c, const anchor_row& a,
                                           const partner_row& q) {
    return Isa::add_popcount(c, Isa::bit_and(a, q));
  }
};

// Products of `Anchors` anchors' two genotype planes (`forms[k]`: plane 0's
// `words` prepared words, then plane 1's) with partner planes [0,
// `partner_planes`) of a block (`partner_words`, a stride of snp_lanes between
// words and `plane_stride` between planes): one pass over each partner plane,
// each partner word loaded once for the 2 * Anchors products it takes part
// in. acc[k][i][j] = the popcounts of anchor k's plane i with partner plane
// j, for j below partner_planes; each word's products popcounted.
template <class Isa, int Anchors>
static inline void count_anchors_each_word(const typename Isa::operands::anchor_word* const* forms,
                                           const uint64_t* partner_words, uint64_t plane_stride,
                                           uint64_t words, int partner_planes,
                                           typename Isa::row (*acc)[2][3]) {
  typedef typename Isa::operands ops;
  const uint64_t step = Isa::counter_words;
  for (int j = 0; j < partner_planes; ++j) {
    const uint64_t* plane = partner_words + j * plane_stride;
    if (words == 0) {  // an empty group
      for (int k = 0; k < Anchors; ++k) acc[k][0][j] = acc[k][1][j] = Isa::zero();
    }
    for (uint64_t first = 0; first < words; first += step) {
      const uint64_t last = words - first < step ? words : first + step;
      typename Isa::counter c[Anchors][2];
      for (int k = 0; k < Anchors; ++k) c[k][0] = c[k][1] = Isa::empty();
      for (uint64_t word = first; word < last; ++word) {
        const typename ops::partner_row q = ops::partner(plane + word * snp_lanes);
        for (int k = 0; k < Anchors; ++k) {
          for (int i = 0; i < 2; ++i) {
            c[k][i] = ops::add_product(c[k][i], ops::anchor(forms[k][i * words + word]), q);
          }
        }
      }
      for (int k = 0; k < Anchors; ++k) {
        for (int i = 0; i < 2; ++i) {
          acc[k][i][j] = Isa::add_counter(first == 0 ? Isa::zero() : acc[k][i][j], c[k][i]);
        }
      }
    }
  }
}

// How a kernel forms its products where it counts them through carry-save
// adders (see count_anchors_carry_save): as plain_operands do, and the
// policy provides besides
//   Isa::carry_save(high, low, a, b, c)  low = a ^ b ^ c and high = the
//                                         majority of a, b, c, bit by bit
//   Isa::add_lanes(a, b), Isa::shift_lanes(a, bits)
//                                         64-bit lane sums added, shifted up
template <class Isa, int Anchors>
struct carry_save_operands : plain_operands<Isa, Anchors> {
  static constexpr bool carry_save = true;
};

// The words of one carry-save tree; groups of fewer words are counted word by
// word, with the register blocking of count_anchors_each_word.
constexpr uint64_t carry_save_words = 16;

template <class Ops, class = void>
struct counts_carry_save {
  static constexpr bool value = false;
};
template <class Ops>
struct counts_carry_save<Ops, decltype(void(Ops::carry_save))> {
  static constexpr bool value = Ops::carry_save;
};

// A product's running sum in carry-save form: the bit planes of weight 1, 2,
// 4 and 8 of each lane's count so far, and the popcounts of the weight-16
// planes carried out of them, as 64-bit lane sums.
template <class Isa>
struct carry_save_sum {
  typename Isa::row ones, twos, fours, eights, sixteens_count;
};

// Adds sixteen words' products (anchor's words, the partner plane's rows
// from `partner`, a stride of snp_lanes) into `sum`: fifteen carry-save
// adders, and one popcount, of the plane of weight 16 that comes out
// (Harley and Seal's tree, as Muła, Kurz and Lemire lay it out in "Faster
// population counts using AVX2 instructions", 2018).
template <class Isa>
static inline void add_sixteen_products(const typename Isa::operands::anchor_word* anchor,
                                        const uint64_t* partner, carry_save_sum<Isa>& sum) {
  typedef typename Isa::operands ops;
  typedef typename Isa::row row;
  const auto product = [&](int word) {
    return Isa::bit_and(ops::anchor(anchor[word]), ops::partner(partner + word * snp_lanes));
  };
  row twos_a, twos_b, fours_a, fours_b, eights_a, eights_b, sixteens;
  Isa::carry_save(twos_a, sum.ones, sum.ones, product(0), product(1));
  Isa::carry_save(twos_b, sum.ones, sum.ones, product(2), product(3));
  Isa::carry_save(fours_a, sum.twos, sum.twos, twos_a, twos_b);
  Isa::carry_save(twos_a, sum.ones, sum.ones, product(4), product(5));
  Isa::carry_save(twos_b, sum.ones, sum.ones, product(6), product(7));
  Isa::carry_save(fours_b, sum.twos, sum.twos, twos_a, twos_b);
  Isa::carry_save(eights_a, sum.fours, sum.fours, fours_a, fours_b);
  Isa::carry_save(twos_a, sum.ones, sum.ones, product(8), product(9));
  Isa::carry_save(twos_b, sum.ones, sum.ones, product(10), product(11));
  Isa::carry_save(fours_a, sum.twos, sum.twos, twos_a, twos_b);
  Isa::carry_save(twos_a, sum.ones, sum.ones, product(12), product(13));
  Isa::carry_save(twos_b, sum.ones, sum.ones, product(14), product(15));
  Isa::carry_save(fours_b, sum.twos, sum.twos, twos_a, twos_b);
  Isa::carry_save(eights_b, sum.fours, sum.fours, fours_a, fours_b);
  Isa::carry_save(sixteens, sum.eights, sum.eights, eights_a, eights_b);
  sum.sixteens_count =
      Isa::add_counter(sum.sixteens_count, Isa::add_popcount(Isa::empty(), sixteens));
}

// The 64-bit lane sums of an anchor plane's products (`words` prepared words)
// with one partner plane: sixteen words at a time through carry-save adders,
// the last words (fewer than sixteen) popcounted one by one with the plane of
// weight 1, and the planes of weight 2, 4 and 8 popcounted once at the end.
template <class Isa>
static inline typename Isa::row count_carry_save(const typename Isa::operands::anchor_word* anchor,
                                                 const uint64_t* partner, uint64_t words) {
  typedef typename Isa::operands ops;
  constexpr uint64_t tree_words = carry_save_words;
  static_assert(Isa::counter_words > tree_words, "a counter holds the last words and the ones");
  carry_save_sum<Isa> sum = {Isa::zero(), Isa::zero(), Isa::zero(), Isa::zero(), Isa::zero()};
  uint64_t word = 0;
  for (; word + tree_words <= words; word += tree_words) {
    add_sixteen_products<Isa>(anchor + word, partner + word * snp_lanes, sum);
  }
  typename Isa::counter low = Isa::add_popcount(Isa::empty(), sum.ones);
  for (; word < words; ++word) {
    low =
        ops::add_product(low, ops::anchor(anchor[word]), ops::partner(partner + word * snp_lanes));
  }
  const auto count = [](const typename Isa::row& plane) {
    return Isa::add_counter(Isa::zero(), Isa::add_popcount(Isa::empty(), plane));
  };
  typename Isa::row total = sum.sixteens_count;
  total = Isa::add_lanes(Isa::shift_lanes(total, 1), count(sum.eights));
  total = Isa::add_lanes(Isa::shift_lanes(total, 1), count(sum.fours));
  total = Isa::add_lanes(Isa::shift_lanes(total, 1), count(sum.twos));
  return Isa::add_counter(Isa::shift_lanes(total, 1), low);
}

// count_anchors_each_word's products through carry-save adders, each
// anchor plane against each partner plane in turn.
template <class Isa, int Anchors>
static inline void count_anchors_carry_save(const typename Isa::operands::anchor_word* const* forms,
                                            const uint64_t* partner_words, uint64_t plane_stride,
                                            uint64_t words, int partner_planes,
                                            typename Isa::row (*acc)[2][3]) {
  for (int j = 0; j < partner_planes; ++j) {
    for (int k = 0; k < Anchors; ++k) {
      for (int i = 0; i < 2; ++i) {
        acc[k][i][j] =
            count_carry_save<Isa>(forms[k] + i * words, partner_words + j * plane_stride, words);
      }
    }
  }
}

// acc[k][i][j] = the popcounts of anchor k's plane i with partner plane j
// (see count_anchors_each_word), in the way the ISA's operands count.
template <class Isa, int Anchors>
static inline void count_anchors(const typename Isa::operands::anchor_word* const* forms,
                                 const uint64_t* partner_words, uint64_t plane_stride,
                                 uint64_t words, int partner_planes,
                                 typename Isa::row (*acc)[2][3]) {
  if constexpr (counts_carry_save<typename Isa::operands>::value) {
    if (words >= carry_save_words) {
      count_anchors_carry_save<Isa, Anchors>(forms, partner_words, plane_stride, words,
                                             partner_planes, acc);
      return;
    }
  }
  count_anchors_each_word<Isa, Anchors>(forms, partner_words, plane_stride, words, partner_planes,
                                        acc);
}

// The order of the lanes that scan_blocks computes in: the ISA's own, where
// it narrows its 64-bit lane sums more cheaply into a permutation of the
// eight lanes (Isa::interleaved_lanes, with Isa::interleave and
// Isa::deinterleave taking eight lanes into that order and back); the
// natural order elsewhere. Every step between the popcounts and the keys is
// lane by lane, so only the partners' margins go in and the keys come out.
template <class Isa, class = void>
struct lane_order {
  static int_lanes lanes(const typename Isa::row& acc) { return Isa::lanes(acc); }
  static int_lanes in(int_lanes x) { return x; }
  static float_lanes out(float_lanes x) { return x; }
};
template <class Isa>
struct lane_order<Isa, decltype(void(Isa::interleaved_lanes(typename Isa::row{})))> {
  static int_lanes lanes(const typename Isa::row& acc) { return Isa::interleaved_lanes(acc); }
  static int_lanes in(int_lanes x) { return Isa::interleave(x); }
  static float_lanes out(float_lanes x) { return Isa::deinterleave(x); }
};

// What a kernel call keeps of one of its anchors.
template <class Isa>
struct prepared_anchor {
  const uint64_t* block;  // the anchor's words: a stride of snp_lanes between them
  const typename Isa::operands::anchor_word* forms[group_count];  // its genotype planes
  anchor_missing missing[group_count];
  group_margins margins[group_count];
};

// The anchors' missing-genotype products of one group: listed individuals,
// or the missing plane word by word, into maq0, maq1 and mamb.
template <class Isa, bool partner_missing>
static inline void count_anchor_missing(const uint64_t* anchor_words,
                                        const uint64_t* partner_words, uint64_t words,
                                        const anchor_missing& missing, typename Isa::row& maq0,
                                        typename Isa::row& maq1, typename Isa::row& mamb) {
  const uint64_t plane_stride = words * snp_lanes;
  if (missing.individuals) {
    count_missing_individuals<Isa, partner_missing>(partner_words, plane_stride,
                                                    missing.individuals, missing.count, maq0,
                                                    maq1, mamb);
    return;
  }
  const uint64_t step = Isa::counter_words;
  for (uint64_t first = 0; first < words; first += step) {
    typename Isa::counter q0 = Isa::empty(), q1 = Isa::empty(), mb = Isa::empty();
    const uint64_t last = words - first < step ? words : first + step;
    count_plane<Isa, partner_missing>(anchor_words + 2 * plane_stride, partner_words,
                                      plane_stride, first, last, q0, q1, mb);
    maq0 = Isa::add_counter(maq0, q0);
    maq1 = Isa::add_counter(maq1, q1);
    if (partner_missing) mamb = Isa::add_counter(mamb, mb);
  }
}

// Keys of anchors[0 .. count) against every partner lane of blocks
// [block_begin, block_end), anchor k's into statistics[k * (block_end -
// block_begin) * 8 + (block - block_begin) * 8 + lane]; a block none of whose
// pairs can pass the test's prefilter gets ruled_out instead. Each block of
// partners is counted against all the anchors while it is in L1, a few
// anchors (Isa::operands::block_anchors) in each pass over its words.
template <class Isa>
static void scan_blocks(const planes_view& v, const uint64_t* anchors, uint64_t count,
                        uint64_t block_begin, uint64_t block_end, const kernel_test& test,
                        float* statistics) {
  typedef typename Isa::operands ops;
  typedef typename Isa::row row;
  constexpr int block_anchors = ops::block_anchors;
  const uint64_t lanes_per_anchor = (block_end - block_begin) * snp_lanes;
  // The anchors' prepared words and listed missing genotypes, kept by the
  // thread from call to call.
  static thread_local std::vector<typename ops::anchor_word> form_store;
  static thread_local std::vector<uint32_t> listed_store;
  const uint64_t anchor_words = 2 * (v.group_words[0] + v.group_words[1]);
  if (form_store.size() < count * anchor_words) form_store.resize(count * anchor_words);
  if (listed_store.size() < count * group_count * listed_individuals) {
    listed_store.resize(count * group_count * listed_individuals);
  }
  prepared_anchor<Isa> prepared[kernel_anchors];
  const grand_totals totals = totals_of(v);
  for (uint64_t k = 0; k < count; ++k) {
    prepared_anchor<Isa>& a = prepared[k];
    const uint64_t anchor = anchors[k];
    a.block = v.words + (anchor / snp_lanes) * v.block_words + anchor % snp_lanes;
    typename ops::anchor_word* form = form_store.data() + k * anchor_words;
    for (int group = 0; group < group_count; ++group) {
      const uint64_t words = v.group_words[group];
      const uint64_t* group_words = a.block + v.group_offset[group] * snp_lanes;
      for (uint64_t word = 0; word < 2 * words; ++word) {
        form[word] = ops::prepare(group_words[word * snp_lanes]);
      }
      a.forms[group] = form;
      form += 2 * words;
      a.missing[group] = list_missing(group_words + 2 * words * snp_lanes, words,
                                      listed_store.data() + (k * group_count + group) *
                                                                listed_individuals);
      a.margins[group].anchor0 = broadcast_lanes(v.counts[group][plane_genotype0][anchor]);
      a.margins[group].anchor1 = broadcast_lanes(v.counts[group][plane_genotype1][anchor]);
      a.margins[group].anchor_missing = broadcast_lanes(v.counts[group][plane_missing][anchor]);
      a.margins[group].group_size = broadcast_lanes(v.group_size[group]);
    }
  }
  for (uint64_t block = block_begin; block < block_end; ++block) {
    const uint64_t* partner_block = v.words + block * v.block_words;
    const uint64_t lane0 = block * snp_lanes;
    group_popcounts popcounts[kernel_anchors][group_count];
    for (int group = 0; group < group_count; ++group) {
      typedef lane_order<Isa> order;
      const int_lanes partner0 = order::in(load_lanes(v.counts[group][plane_genotype0] + lane0));
      const int_lanes partner1 = order::in(load_lanes(v.counts[group][plane_genotype1] + lane0));
      const int_lanes partner_missing =
          order::in(load_lanes(v.counts[group][plane_missing] + lane0));
      for (uint64_t k = 0; k < count; ++k) {
        prepared[k].margins[group].partner0 = partner0;
        prepared[k].margins[group].partner1 = partner1;
        prepared[k].margins[group].partner_missing = partner_missing;
      }
      const uint64_t words = v.group_words[group];
      const uint64_t plane_stride = words * snp_lanes;
      const uint64_t* p = partner_block + v.group_offset[group] * snp_lanes;
      const bool missing = v.block_missing[group][block] != 0;
      const int partner_planes = missing ? 3 : 2;
      // acc[k][i][j]: anchor k's genotype plane i against partner plane j.
      row acc[kernel_anchors][2][3];
      if (partner_planes == 2) {
        for (uint64_t k = 0; k < count; ++k) acc[k][0][2] = acc[k][1][2] = Isa::zero();
      }
      uint64_t k = 0;
      for (; k + block_anchors <= count; k += block_anchors) {
        const typename ops::anchor_word* forms[block_anchors];
        for (int b = 0; b < block_anchors; ++b) forms[b] = prepared[k + b].forms[group];
        count_anchors<Isa, block_anchors>(forms, p, plane_stride, words, partner_planes,
                                          acc + k);
      }
      for (; k < count; ++k) {
        const typename ops::anchor_word* forms[1] = {prepared[k].forms[group]};
        count_anchors<Isa, 1>(forms, p, plane_stride, words, partner_planes, acc + k);
      }
      for (k = 0; k < count; ++k) {
        row maq0 = Isa::zero(), maq1 = Isa::zero(), mamb = Isa::zero();
        const uint64_t* a = prepared[k].block + v.group_offset[group] * snp_lanes;
        if (missing) {
          count_anchor_missing<Isa, true>(a, p, words, prepared[k].missing[group], maq0, maq1,
                                          mamb);
        } else {
          count_anchor_missing<Isa, false>(a, p, words, prepared[k].missing[group], maq0, maq1,
                                           mamb);
        }
        group_popcounts& out = popcounts[k][group];
        out.p0q0 = order::lanes(acc[k][0][0]);
        out.p0q1 = order::lanes(acc[k][0][1]);
        out.p0mb = order::lanes(acc[k][0][2]);
        out.p1q0 = order::lanes(acc[k][1][0]);
        out.p1q1 = order::lanes(acc[k][1][1]);
        out.p1mb = order::lanes(acc[k][1][2]);
        out.maq0 = order::lanes(maq0);
        out.maq1 = order::lanes(maq1);
        out.mamb = order::lanes(mamb);
      }
    }
    for (uint64_t k = 0; k < count; ++k) {
      int_lanes case_counts[joint_cells];
      int_lanes control_counts[joint_cells];
      joint_counts(popcounts[k][group_cases], prepared[k].margins[group_cases], case_counts);
      joint_counts(popcounts[k][group_controls], prepared[k].margins[group_controls],
                   control_counts);
      const float_lanes s =
          lane_order<Isa>::out(lane_keys<Isa>(case_counts, control_counts, test, totals));
      std::memcpy(statistics + k * lanes_per_anchor + (block - block_begin) * snp_lanes, &s,
                  sizeof s);
    }
  }
}

// The counting loop of scan_blocks alone (see counting_sweep in kernels.h):
// the limit that the kernel's counting approaches. The sweep_anchor_planes
// anchor planes are counted as anchors' genotype plane pairs, block_anchors
// anchors a pass, as scan_blocks counts them.
template <class Isa>
static uint64_t sweep_counting(const uint64_t* anchor_planes, const uint64_t* partner_words,
                               uint64_t words, uint64_t repeats) {
  typedef typename Isa::operands ops;
  typedef typename Isa::row row;
  constexpr int block_anchors = ops::block_anchors;
  constexpr uint64_t anchors = sweep_anchor_planes / 2;
  static_assert(anchors % block_anchors == 0, "the sweep's anchors fill whole passes");
  std::vector<typename ops::anchor_word> forms(sweep_anchor_planes * words);
  for (uint64_t word = 0; word < sweep_anchor_planes * words; ++word) {
    forms[word] = ops::prepare(anchor_planes[word * snp_lanes]);
  }
  row acc[anchors][2][3];
  int_lanes total_lanes = int_lanes{} + 0;
  for (uint64_t repeat = 0; repeat < repeats; ++repeat) {
    for (uint64_t k = 0; k < anchors; k += block_anchors) {
      const typename ops::anchor_word* pass[block_anchors];
      for (int b = 0; b < block_anchors; ++b) pass[b] = forms.data() + (k + b) * 2 * words;
      count_anchors<Isa, block_anchors>(pass, partner_words, words * snp_lanes, words, 3,
                                        acc + k);
    }
    for (auto& anchor : acc) {
      for (auto& plane : anchor) {
        for (const row& r : plane) total_lanes += Isa::lanes(r);
      }
    }
  }
  uint64_t total = 0;
  for (uint64_t lane = 0; lane < snp_lanes; ++lane) {
    total += static_cast<uint32_t>(total_lanes[lane]);
  }
  return total;
}

}  // namespace
}  // namespace fast
}  // namespace pairscan
