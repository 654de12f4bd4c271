// The binary tensor-core kernel's block body (compute capability 8.0 and
// later), plain C++ as well: the same blocks as the tiled CUDA-core kernel
// (tiled_pairs.h: 32 anchors by 16 partners, the same grid), but the nine
// popcounts of every anchor x partner pair counted as binary matrix
// products of the one-hot planes, by the warp-wide instruction
//
//   mma.sync.aligned.m16n8k256.row.col.s32.b1.b1.s32.and.popc  d, a, b, c
//
// which adds to each element of a 16 x 8 accumulator the popcount of the
// AND of a 256-bit row of A and a 256-bit column of B. With the rows of A
// an anchor plane of 16 anchors and the columns of B a partner plane of 8
// partners over 256 individuals, each element is one of the nine
// popcounts of one pair (group_popcounts_of, stats/joint_counts.h): plane
// (genotype 0, genotype 1, missing) of the anchor against plane of the
// partner. A block's 512 pairs take 4 such tiles of pairs by 9 plane
// products, 36 instructions per 256 individuals of a group (40 issued:
// below).
//
// Only the count differs from the CUDA-core body: the popcounts are
// scattered from the accumulators to shared memory, where each thread
// reads those of its pairs (the CUDA-core body's, thread_pair) for
// finish_pairs (tiled_pairs.h), which makes the joint counts, the key, the
// candidates and the records: one definition for both.
//
// The executor (tiled_pairs.h) provides, besides each/copy/commit/waits/
// barrier, the warp-wide step
//   warp_mma(f)   f(thread, state, issue) for each thread of the block,
//                 where issue(a, b, c) is the mma above with the thread's
//                 fragments a (4 registers) and b (2), and c (4) its
//                 accumulators, in and out: on the GPU the instruction
//                 itself (cuda_kernels.cu), on the host an emulation of
//                 the warp's instruction from the fragment layouts of the
//                 PTX ISA (tests/support/binary_mma.*), run once every lane
//                 of the warp has issued it.
// f may only issue: it reads nothing that an issue writes.
#pragma once

#include <cstdint>

#include "common/hd.h"
#include "engine/cuda/tiled_pairs.h"

namespace pairscan {

// Individuals of one mma (its k), and the words of them a stage holds: a
// stage is one mma's worth of every product.
constexpr int tensor_k = 256;
constexpr int tensor_stage_words = tensor_k / 64;
// The warps of a block: 8, each on one tile of 16 anchors (m) by 8
// partners (n) of the block's 32 x 16, and one of two sets of the nine
// plane products, so that warps w and w + 4 (one multiprocessor quarter's
// scheduler: warp w % 4) share a tile and issue all nine of its products.
constexpr int warp_lanes = 32;
constexpr int tensor_m = 16;
constexpr int tensor_n = 8;
constexpr int tensor_warps = tile_threads / warp_lanes;
static_assert(tensor_warps == 2 * (tile_anchors / tensor_m) * (tile_partners / tensor_n),
              "two warps per tile of a block's pairs");
static_assert(stage_words == tensor_stage_words,
              "a stage of the same individuals as the tiled body");
// Products k = anchor plane * 3 + partner plane, in shared memory in that
// order. Both sets run the same code, five products: anchor plane a[j]
// (j = product / 3) against partner plane b[q] (q = product % 3) for
// products 0 ... 4, with the planes of set 0 a = (0, 1), b = (0, 1, 2): k 0,
// 1, 2, 3, 4; of set 1 a = (2, 1), b = (2, 0, 1): k 8, 6, 7, 5, and its
// last again k 3, which set 0 keeps. One mma in ten is spent on that
// repeat; in return no warp branches or predicates on its set.
constexpr int set_products = 5;
static inline HD int set_anchor_plane(int set, int j) { return j == 1 ? 1 : 2 * set; }
static inline HD int set_partner_plane(int set, int q) { return (q + 2 * set) % plane_count; }
// The k of the set's product, or -1 for set 1's repeat.
static inline HD int set_product(int set, int product) {
  if (set == 1 && product == set_products - 1) return -1;
  return set_anchor_plane(set, product / plane_count) * plane_count +
         set_partner_plane(set, product % plane_count);
}

// Words of one stage: [plane][column][word], a column's words of a plane
// side by side, so that a warp's loads of its fragments (lane 4g + t reads
// word t of column g) are 32 consecutive words, without bank conflict; the
// anchors' 32 columns, then the partners' 16.
constexpr int anchor_stage_words = plane_count * tile_anchors * tensor_stage_words;
struct tensor_stage {
  uint64_t words[plane_count * tile_sides * tensor_stage_words];
};
static inline HD int anchor_slot(int plane, int column, int word) {
  return (plane * tile_anchors + column) * tensor_stage_words + word;
}
static inline HD int partner_slot(int plane, int column, int word) {
  return anchor_stage_words + (plane * tile_partners + column) * tensor_stage_words + word;
}
// 45 KiB a block: two stages (9 KiB), the popcounts scattered from the
// accumulators (18 KiB) and the cases' joint counts (18 KiB).
struct tensor_shared {
  tensor_stage stages[2];
  // [product][anchor slot][partner slot]
  int32_t popcounts[joint_cells][tile_anchors][tile_partners];
  case_cell_table case_cells;
};

static inline HD int tensor_warp(int thread) { return thread / warp_lanes; }
static inline HD int tensor_set(int thread) { return tensor_warp(thread) / 4; }
// The warp's tile: anchor slots from tensor_anchor_base, partner slots from
// tensor_partner_base.
static inline HD int tensor_anchor_base(int thread) {
  return tensor_warp(thread) % 4 / 2 * tensor_m;
}
static inline HD int tensor_partner_base(int thread) { return tensor_warp(thread) % 2 * tensor_n; }

// One of a thread's copies of each stage of a group, planned once for the
// group: the device word it copies in the group's first stage (null for a
// slot beyond the block's columns, which stays zero), its slot in the stage
// and its word of the stage (for the group's last, partial stage).
struct tensor_copy {
  const uint64_t* from;
  int16_t slot;
  int16_t word;
};

// One thread's state: its copies, and its lane's share of its warp's
// fragments and accumulators.
struct tensor_thread {
  tensor_copy copies[copies_per_thread];
  // A: the set's two anchor planes; B: the three partner planes.
  uint32_t a[2][4];
  uint32_t b[plane_count][2];
  int32_t accumulators[set_products][4];
};

// The thread's copies of `group`: copy c is word c % 4 of column c / 4 % 48
// of plane c / 192 (anchors, then partners), so that a warp's 32 copies are
// 8 columns' 4 words, four runs of 64 consecutive bytes of device memory
// into 256 consecutive bytes of shared memory.
static inline HD void plan_copies(const pair_launch& launch, const tile_block& block, int group,
                                  int thread, tensor_copy (&copies)[copies_per_thread]) {
  const uint64_t words = launch.anchors.group_words[group];
  HD_UNROLL
  for (int share = 0; share < copies_per_thread; ++share) {
    const int copy = thread + share * tile_threads;
    tensor_copy& planned = copies[share];
    const int word = copy % tensor_stage_words;
    const int column = copy / tensor_stage_words % tile_sides;
    const int plane = copy / tensor_stage_words / tile_sides;
    const bool anchor_side = column < tile_anchors;
    const cuda_planes& panel = anchor_side ? launch.anchors : launch.partners;
    const int side_column = anchor_side ? column : column - tile_anchors;
    const int side_columns = anchor_side ? block.anchors : block.partners;
    planned.word = static_cast<int16_t>(word);
    planned.slot = static_cast<int16_t>(anchor_side ? anchor_slot(plane, side_column, word)
                                                    : partner_slot(plane, side_column, word));
    planned.from = nullptr;
    if (copy >= stage_copies || side_column >= side_columns) continue;
    const uint64_t row = panel.row_offset[group] + plane * words + word;
    const uint64_t first = anchor_side ? block.anchor_column : block.partner_column;
    planned.from = panel.words + row * panel.pitch + first + side_column;
  }
}

// The thread's copies of the next stage of a group, `left` of whose words
// remain, into `to`; each planned word then moves on a stage's words (the
// stage words times the panel's pitch). Slots beyond the block's columns
// or the group's words are zero, and add nothing to a popcount.
template <class Executor>
static inline HD void copy_tensor_stage(const pair_launch& launch,
                                        tensor_copy (&copies)[copies_per_thread], uint64_t left,
                                        tensor_stage& to, int thread, Executor& executor) {
  HD_UNROLL
  for (int share = 0; share < copies_per_thread; ++share) {
    if (thread + share * tile_threads >= stage_copies) break;
    tensor_copy& planned = copies[share];
    uint64_t& slot = to.words[planned.slot];
    if (planned.from == nullptr || static_cast<uint64_t>(planned.word) >= left) {
      slot = 0;
      continue;
    }
    executor.copy(slot, planned.from);
    const uint64_t pitch =
        planned.slot < anchor_stage_words ? launch.anchors.pitch : launch.partners.pitch;
    planned.from += tensor_stage_words * pitch;
  }
}

static inline HD uint32_t low_half(uint64_t word) { return static_cast<uint32_t>(word); }
static inline HD uint32_t high_half(uint64_t word) { return static_cast<uint32_t>(word >> 32); }

// The lane's fragments of one stage. The layouts are those of PTX ISA
// 9.7.14.5.13 (Matrix Fragments for mma.m16n8k256), with groupID g = lane /
// 4 and threadID_in_group t = lane % 4: register a0 holds row g of A over k
// 32t ... 32t + 31, a1 row g + 8 over the same k, a2 and a3 those rows over
// k 128 + 32t ...; b0 holds column g of B over k 32t ..., b1 over k 128 +
// 32t .... Which individuals are which k is this body's choice, the same
// for A and B: k 32t + i are bits i of word t of the stage, k 128 + 32t + i
// its bits 32 + i. So a lane reads word t of anchors g and g + 8 and of
// partner g, and each 64-bit word gives two registers.
static inline HD void load_fragments(const tensor_stage& stage, int thread, tensor_thread& state) {
  const int lane = thread % warp_lanes;
  const int g = lane / 4;
  const int t = lane % 4;
  const int set = tensor_set(thread);
  const int anchor = tensor_anchor_base(thread) + g;
  const int partner = tensor_partner_base(thread) + g;
  HD_UNROLL
  for (int j = 0; j < 2; ++j) {
    const int plane = set_anchor_plane(set, j);
    const uint64_t row_g = stage.words[anchor_slot(plane, anchor, t)];
    const uint64_t row_g8 = stage.words[anchor_slot(plane, anchor + 8, t)];
    state.a[j][0] = low_half(row_g);
    state.a[j][1] = low_half(row_g8);
    state.a[j][2] = high_half(row_g);
    state.a[j][3] = high_half(row_g8);
  }
  HD_UNROLL
  for (int q = 0; q < plane_count; ++q) {
    const uint64_t column = stage.words[partner_slot(set_partner_plane(set, q), partner, t)];
    state.b[q][0] = low_half(column);
    state.b[q][1] = high_half(column);
  }
}

// The set's five products, into their accumulators: every register index
// a constant.
template <class Issue>
static inline HD void issue_products(tensor_thread& state, Issue& issue) {
  HD_UNROLL
  for (int product = 0; product < set_products; ++product) {
    issue(state.a[product / plane_count], state.b[product % plane_count],
          state.accumulators[product]);
  }
}

// The accumulators into shared memory: c0, c1 are row g and columns 2t,
// 2t + 1 of D; c2, c3 row g + 8 (PTX ISA 9.7.14.5.13, accumulators).
static inline HD void scatter_products(int thread, const tensor_thread& state,
                                       tensor_shared& shared) {
  const int lane = thread % warp_lanes;
  const int g = lane / 4;
  const int t = lane % 4;
  const int set = tensor_set(thread);
  const int anchor = tensor_anchor_base(thread) + g;
  const int partner = tensor_partner_base(thread) + 2 * t;
  HD_UNROLL
  for (int product = 0; product < set_products; ++product) {
    const int k = set_product(set, product);
    if (k < 0) continue;
    const int32_t* c = state.accumulators[product];
    shared.popcounts[k][anchor][partner] = c[0];
    shared.popcounts[k][anchor][partner + 1] = c[1];
    shared.popcounts[k][anchor + 8][partner] = c[2];
    shared.popcounts[k][anchor + 8][partner + 1] = c[3];
  }
}

// A thread's pair (i, j)'s popcounts, from shared memory (none for a group
// without words), for finish_pairs (tiled_pairs.h). Read there, one pair
// at a time, the popcounts take no registers between the count and the
// statistic.
struct shared_popcounts {
  const tensor_shared* shared;
  int thread;
  bool counted;
  HD group_popcounts_of<int32_t> operator()(int i, int j) const {
    group_popcounts_of<int32_t> c = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (!counted) return c;
    const int anchor = thread_row(thread) + i * tile_rows;
    const int partner = thread_column(thread) + j * tile_columns;
    const auto product = [&](int k) { return shared->popcounts[k][anchor][partner]; };
    c.p0q0 = product(0);
    c.p0q1 = product(1);
    c.p0mb = product(2);
    c.p1q0 = product(3);
    c.p1q1 = product(4);
    c.p1mb = product(5);
    c.maq0 = product(6);
    c.maq1 = product(7);
    c.mamb = product(8);
    return c;
  }
};

// One group's stages, as count_group's (tiled_pairs.h): stage s + 1 copied
// while stage s is counted; then the warps' accumulators into shared
// memory, and a barrier before the threads read them.
template <class Executor>
static inline HD void tensor_count_group(const pair_launch& launch, const tile_block& block,
                                         int group, tensor_shared& shared, Executor& executor) {
  const uint64_t words = launch.anchors.group_words[group];
  const uint64_t stages = (words + tensor_stage_words - 1) / tensor_stage_words;
  if (stages == 0) return;
  executor.each([](int, tensor_thread& state) {
    HD_UNROLL
    for (int product = 0; product < set_products; ++product) {
      HD_UNROLL
      for (int i = 0; i < 4; ++i) state.accumulators[product][i] = 0;
    }
  });
  executor.each([&, group, words](int thread, tensor_thread& state) {
    plan_copies(launch, block, group, thread, state.copies);
    copy_tensor_stage(launch, state.copies, words, shared.stages[0], thread, executor);
  });
  executor.commit();
  for (uint64_t stage = 0; stage < stages; ++stage) {
    if (stage + 1 < stages) {
      const uint64_t left = words - (stage + 1) * tensor_stage_words;
      executor.each([&, left, stage](int thread, tensor_thread& state) {
        copy_tensor_stage(launch, state.copies, left, shared.stages[(stage + 1) % 2], thread,
                          executor);
      });
      executor.commit();
      executor.wait_for_prior();
    } else {
      executor.wait_for_all();
    }
    executor.barrier();
    executor.each([&, stage](int thread, tensor_thread& state) {
      load_fragments(shared.stages[stage % 2], thread, state);
    });
    // Every lane of a warp issues the same products.
    executor.warp_mma([](int, tensor_thread& state, auto& issue) { issue_products(state, issue); });
    executor.barrier();
  }
  executor.each([&](int thread, tensor_thread& state) { scatter_products(thread, state, shared); });
  executor.barrier();
}

// The whole block: both groups, then every pair's key, as run_tile_block.
// Between a group's reads of the popcounts and the next group's scatter of
// its own lie that group's stage barriers; a group without words scatters
// nothing and reads none.
template <class Executor>
static inline HD void run_tensor_block(const pair_launch& launch, const tile_block& block,
                                       tensor_shared& shared, Executor& executor) {
  for (int group = 0; group < group_count; ++group) {
    tensor_count_group(launch, block, group, shared, executor);
    const bool counted = launch.anchors.group_words[group] > 0;
    executor.each([&, group, counted](int thread, tensor_thread&) {
      finish_pairs<1>(launch, block, group, thread, shared_popcounts{&shared, thread, counted},
                      shared.case_cells);
    });
  }
}

}  // namespace pairscan
