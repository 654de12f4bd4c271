// The tiled pair kernel's block body, plain C++ as well: a block takes a
// tile of tile_anchors anchors by tile_partners partners of a launch, stages
// their words in shared memory a few words of the individuals at a time
// (two stages, so that the copy of the next overlaps the count of this
// one), and each thread counts a register tile of thread_anchors by
// thread_partners pairs from them. A word copied from device memory serves
// a row or column of 32 pairs instead of one.
//
// The body is written as phases between the block's barriers, each phase a
// function of one thread (`each`), over an executor that says how a phase
// runs: on the GPU every thread runs its own part (cuda_kernels.cu); on the
// host (the stand-in device) the threads run their phases of each interval
// between barriers one thread after another, so that the host runs the same
// code in an order the barriers allow. A phase may run after the code that
// follows its `each` call, up to the next barrier (on the host): it takes
// the loop counters and locals it reads by value. An executor provides
//   each(f)            f(thread, state) for its thread(s), state the
//                      thread's own (a tile_thread here; the tensor-core
//                      body's tensor_thread, tensor_pairs.h)
//   copy(to, from)     one word from device to shared memory, possibly
//                      asynchronous
//   commit()           closes the copies issued so far into a group
//   wait_for_prior()   waits for every group but the last committed one
//   wait_for_all()     waits for every group
//   barrier()          the block's barrier
// Counts are those of cuda_pair_key (cuda_pair.h), so the keys are its keys
// bit for bit.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/bits.h"
#include "common/hd.h"
#include "engine/cuda/cuda_pair.h"
#include "engine/cuda/pair_device.h"
#include "genotype/genotype_codes.h"
#include "scan/best_pairs.h"
#include "scan/interaction_sample.h"
#include "scan/pair_tile.h"
#include "scan/statistic_histogram.h"
#include "stats/chisq_tail.h"
#include "stats/joint_counts.h"

namespace pairscan {

// A block's tile: 32 anchors by 16 partners. Each thread's pairs: 2
// anchors by 1 partner, 9 popcounts each of the group being counted (the
// cases' joint counts wait in shared memory), within the 128 registers that
// let two blocks of 256 threads share a multiprocessor (65536 registers):
// a tile of 2 by 2 pairs, or the cases' counts in registers, and the count
// loop's operands and the key of a pair (some 70 registers) spill.
constexpr int tile_anchors = 32;
constexpr int tile_partners = 16;
constexpr int thread_anchors = 2;
constexpr int thread_partners = 1;
// Threads side by side along the partners: a warp's 32 threads are 16
// partner columns (consecutive words of shared memory, no bank conflict)
// by 2 anchor rows (the same word for 16 threads: a broadcast).
constexpr int tile_columns = tile_partners / thread_partners;
constexpr int tile_rows = tile_anchors / thread_anchors;
constexpr int tile_threads = tile_columns * tile_rows;
// Words of the individuals per stage (256 individuals of a group): 4.5 KiB
// a stage, two stages and the cases' counts 27 KiB a block. A word copied
// from device memory serves 16 or 32 pairs.
constexpr int stage_words = 4;
constexpr int tile_sides = tile_anchors + tile_partners;
constexpr int stage_copies = plane_count * stage_words * tile_sides;
constexpr int copies_per_thread = (stage_copies + tile_threads - 1) / tile_threads;

// Words of one stage: [plane][word][column], the anchors' and the
// partners'.
struct tile_stage {
  uint64_t anchor_words[plane_count][stage_words][tile_anchors];
  uint64_t partner_words[plane_count][stage_words][tile_partners];
};
constexpr int thread_pairs = thread_anchors * thread_partners;
// The cases' joint counts of each thread's pairs while the controls are
// counted, out of the registers that the count needs (18 KiB):
// [cell][pair][thread], consecutive threads in consecutive banks.
using case_cell_table = int32_t[joint_cells][thread_pairs][tile_threads];
struct tile_shared {
  tile_stage stages[2];
  case_cell_table case_cells;
};

// One thread's register tile: the popcounts of the group being counted.
struct tile_thread {
  group_popcounts_of<int32_t> popcounts[thread_anchors][thread_partners];
};

// A block of a launch: its first anchor and partner (global SNP indices),
// their columns in the launch's panels, and how many of each of its slots
// lie in the launch's tile.
struct tile_block {
  uint64_t anchor_begin = 0;
  uint64_t partner_begin = 0;
  uint64_t anchor_column = 0;
  uint64_t partner_column = 0;
  int anchors = 0;
  int partners = 0;
};

// Blocks of a launch of `tile`: along y the anchors tile_anchors at a time;
// along x the partners tile_partners at a time, from the first partner of
// each block's first anchor. The tile's first anchor has the most partners,
// since first partners do not fall from anchor to anchor.
static inline HD uint64_t tile_blocks_x(const pair_rule& rule, const pair_tile& tile) {
  const uint64_t first = first_partner_in(rule, tile, tile.anchor_begin);
  const uint64_t partners = first < tile.partner_end ? tile.partner_end - first : 0;
  return (partners + tile_partners - 1) / tile_partners;
}
static inline HD uint64_t tile_blocks_y(const pair_tile& tile) {
  return (tile.anchor_end - tile.anchor_begin + tile_anchors - 1) / tile_anchors;
}

// Block (x, y) of `launch`; false for a block without pairs, which ends at
// once (the blocks beyond the partners of an anchor row).
static inline HD bool tile_block_of(const pair_launch& launch, uint64_t x, uint64_t y,
                                    tile_block& block) {
  const pair_tile& tile = launch.tile;
  block.anchor_begin = tile.anchor_begin + y * tile_anchors;
  block.partner_begin = first_partner_in(launch.rule, tile, block.anchor_begin) + x * tile_partners;
  if (block.anchor_begin >= tile.anchor_end || block.partner_begin >= tile.partner_end) {
    return false;
  }
  const uint64_t anchors = tile.anchor_end - block.anchor_begin;
  const uint64_t partners = tile.partner_end - block.partner_begin;
  block.anchors = anchors < tile_anchors ? static_cast<int>(anchors) : tile_anchors;
  block.partners = partners < tile_partners ? static_cast<int>(partners) : tile_partners;
  block.anchor_column = block.anchor_begin - launch.anchor_origin;
  block.partner_column = block.partner_begin - launch.partner_origin;
  return true;
}

// The thread's share of the copy of the stage of `group` from word
// `word_begin` into `stage`: words tile_threads apart, so that consecutive
// threads copy consecutive words of a row. Slots beyond
// the block's columns or the group's words are zero.
template <class Executor>
static inline HD void copy_stage(const pair_launch& launch, const tile_block& block, int group,
                                 uint64_t word_begin, int thread, tile_stage& stage,
                                 Executor& executor) {
  const uint64_t words = launch.anchors.group_words[group];
  HD_UNROLL
  for (int share = 0; share < copies_per_thread; ++share) {
    const int copy = thread + share * tile_threads;
    if (copy >= stage_copies) break;
    const int column = copy % tile_sides;
    const int plane = copy / tile_sides / stage_words;
    const int word = copy / tile_sides % stage_words;
    const bool anchor_side = column < tile_anchors;
    const cuda_planes& panel = anchor_side ? launch.anchors : launch.partners;
    const int side_column = anchor_side ? column : column - tile_anchors;
    uint64_t& slot = anchor_side ? stage.anchor_words[plane][word][side_column]
                                 : stage.partner_words[plane][word][side_column];
    const int side_columns = anchor_side ? block.anchors : block.partners;
    if (side_column >= side_columns || word_begin + word >= words) {
      slot = 0;
      continue;
    }
    const uint64_t row = panel.row_offset[group] + plane * words + word_begin + word;
    const uint64_t first = anchor_side ? block.anchor_column : block.partner_column;
    executor.copy(slot, panel.words + row * panel.pitch + first + side_column);
  }
}

static inline HD void clear_popcounts(tile_thread& state) {
  HD_UNROLL
  for (int i = 0; i < thread_anchors; ++i) {
    HD_UNROLL
    for (int j = 0; j < thread_partners; ++j) state.popcounts[i][j] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  }
}

// The thread's pairs are anchor slots row + i * tile_rows and partner
// slots column + j * tile_columns.
static inline HD int thread_row(int thread) { return thread / tile_columns; }
static inline HD int thread_column(int thread) { return thread % tile_columns; }

// The thread's popcounts over the first `words` words of `stage`.
static inline HD void count_stage(const tile_stage& stage, int words, int thread,
                                  tile_thread& state) {
  const int row = thread_row(thread);
  const int column = thread_column(thread);
  for (int word = 0; word < words; ++word) {
    uint64_t a[thread_anchors][plane_count];
    uint64_t b[thread_partners][plane_count];
    HD_UNROLL
    for (int plane = 0; plane < plane_count; ++plane) {
      HD_UNROLL
      for (int i = 0; i < thread_anchors; ++i) {
        a[i][plane] = stage.anchor_words[plane][word][row + i * tile_rows];
      }
      HD_UNROLL
      for (int j = 0; j < thread_partners; ++j) {
        b[j][plane] = stage.partner_words[plane][word][column + j * tile_columns];
      }
    }
    HD_UNROLL
    for (int i = 0; i < thread_anchors; ++i) {
      HD_UNROLL
      for (int j = 0; j < thread_partners; ++j) {
        group_popcounts_of<int32_t>& c = state.popcounts[i][j];
        c.p0q0 += word_popcount(a[i][0] & b[j][0]);
        c.p0q1 += word_popcount(a[i][0] & b[j][1]);
        c.p1q0 += word_popcount(a[i][1] & b[j][0]);
        c.p1q1 += word_popcount(a[i][1] & b[j][1]);
        c.p0mb += word_popcount(a[i][0] & b[j][2]);
        c.p1mb += word_popcount(a[i][1] & b[j][2]);
        c.maq0 += word_popcount(a[i][2] & b[j][0]);
        c.maq1 += word_popcount(a[i][2] & b[j][1]);
        c.mamb += word_popcount(a[i][2] & b[j][2]);
      }
    }
  }
}

// Whether the thread's pair (i, j) is one of the launch's, and its SNPs.
static inline HD bool thread_pair(const pair_launch& launch, const tile_block& block, int thread,
                                  int i, int j, uint64_t& anchor, uint64_t& partner) {
  const int anchor_slot = thread_row(thread) + i * tile_rows;
  const int partner_slot = thread_column(thread) + j * tile_columns;
  if (anchor_slot >= block.anchors || partner_slot >= block.partners) return false;
  anchor = block.anchor_begin + anchor_slot;
  partner = block.partner_begin + partner_slot;
  return partner >= first_partner_in(launch.rule, launch.tile, anchor);
}

// Appends a pair whose key reaches the launch's threshold to its
// candidates, as far as they hold; *d_found counts them all.
static inline HD void append_candidate(const pair_launch& launch, const candidate& found) {
#if defined(__CUDA_ARCH__)
  const unsigned long long slot = atomicAdd(launch.d_found, 1ULL);
#else
  const unsigned long long slot = (*launch.d_found)++;
#endif
  if (slot < launch.capacity) launch.d_candidates[slot] = found;
}

static inline HD void record_pair(const pair_launch& launch, uint64_t anchor, uint64_t partner,
                                  float key) {
  const int degrees_of_freedom = static_cast<int>(pair_degrees_of_freedom);
  const unsigned long long anchor_key = best_pair_key(partner, key, degrees_of_freedom);
  const unsigned long long partner_key = best_pair_key(anchor, key, degrees_of_freedom);
  const uint64_t bin = histogram_bin(key);
#if defined(__CUDA_ARCH__)
  atomicMax(launch.d_best_keys + anchor, anchor_key);
  atomicMax(launch.d_best_keys + partner, partner_key);
  atomicAdd(launch.d_histogram + bin, 1ULL);
#else
  if (anchor_key > launch.d_best_keys[anchor]) launch.d_best_keys[anchor] = anchor_key;
  if (partner_key > launch.d_best_keys[partner]) launch.d_best_keys[partner] = partner_key;
  ++launch.d_histogram[bin];
#endif
}

// Whether the host's records of --out of the interaction test need the
// pair (the launch's second pass): it may be the best of either SNP, or it
// is in the histogram's sample.
static inline HD bool recorded_on_host(const pair_launch& launch, uint64_t anchor, uint64_t partner,
                                       float key) {
  if (launch.d_snp_thresholds == nullptr) return false;
  const float anchor_threshold = launch.d_snp_thresholds[anchor];
  const float partner_threshold = launch.d_snp_thresholds[partner];
  return key >= anchor_threshold || key >= partner_threshold ||
         in_interaction_sample(anchor, partner, launch.sample_every);
}

// What comes of a pair's key: --out's records on the device, and the
// candidates (those that reach the launch's threshold, and those the
// host's records need).
static inline HD void offer_key(const pair_launch& launch, uint64_t anchor, uint64_t partner,
                                float key) {
  if (launch.d_best_keys != nullptr) record_pair(launch, anchor, partner, key);
  if (key >= launch.threshold || recorded_on_host(launch, anchor, partner, key)) {
    append_candidate(launch, candidate{anchor, partner, key});
  }
}

// After the thread's popcounts of `group`, popcounts(i, j) those of its
// pair (i, j): the cases' joint counts kept in shared memory, or after the
// controls each pair's key, the candidates and the records. Both kernels'
// (the tensor-core body reads its popcounts from shared memory), so one
// definition of the statistic. The loop over the thread's anchors is
// unrolled `pair_unroll` times on the GPU: wholly where the popcounts are
// registers indexed by it (the CUDA-core body), once where they are not,
// so that one pair's statistic at a time holds registers. Each key waits
// in its pair's first case cell, which it no longer needs, and the keys go
// to offer_key after the last: out of the registers of the counts, which
// they would otherwise spill (the CUDA-core body is at its 128).
template <int pair_unroll, class Popcounts>
static inline HD void finish_pairs(const pair_launch& launch, const tile_block& block, int group,
                                   int thread, const Popcounts& popcounts,
                                   case_cell_table& case_cells) {
#if defined(__CUDA_ARCH__)
#pragma unroll pair_unroll
#endif
  for (int i = 0; i < thread_anchors; ++i) {
    HD_UNROLL
    for (int j = 0; j < thread_partners; ++j) {
      uint64_t anchor = 0, partner = 0;
      if (!thread_pair(launch, block, thread, i, j, anchor, partner)) continue;
      const group_margins_of<int32_t> margins =
          cuda_group_margins(launch.anchors, anchor - launch.anchor_origin, launch.partners,
                             partner - launch.partner_origin, group);
      const int pair = i * thread_partners + j;
      int32_t case_counts[joint_cells];
      if (group == group_cases) {
        joint_counts(popcounts(i, j), margins, case_counts);
        HD_UNROLL
        for (int cell = 0; cell < joint_cells; ++cell) {
          case_cells[cell][pair][thread] = case_counts[cell];
        }
        continue;
      }
      HD_UNROLL
      for (int cell = 0; cell < joint_cells; ++cell) {
        case_counts[cell] = case_cells[cell][pair][thread];
      }
      int32_t control_counts[joint_cells];
      joint_counts(popcounts(i, j), margins, control_counts);
      const float key = cuda_key_of_cells(case_counts, control_counts, launch.d_nlogn);
      std::memcpy(&case_cells[0][pair][thread], &key, sizeof key);
    }
  }
  if (group == group_cases) return;
#if defined(__CUDA_ARCH__)
#pragma unroll pair_unroll
#endif
  for (int i = 0; i < thread_anchors; ++i) {
    HD_UNROLL
    for (int j = 0; j < thread_partners; ++j) {
      uint64_t anchor = 0, partner = 0;
      if (!thread_pair(launch, block, thread, i, j, anchor, partner)) continue;
      float key;
      std::memcpy(&key, &case_cells[0][i * thread_partners + j][thread], sizeof key);
      offer_key(launch, anchor, partner, key);
    }
  }
}
// The CUDA-core body's: the popcounts in the thread's registers.
static inline HD void finish_group(const pair_launch& launch, const tile_block& block, int group,
                                   int thread, const tile_thread& state,
                                   case_cell_table& case_cells) {
  finish_pairs<thread_anchors>(
      launch, block, group, thread,
      [&state](int i, int j) -> const group_popcounts_of<int32_t>& {
        return state.popcounts[i][j];
      },
      case_cells);
}

// One group's stages: stage s + 1 is copied while stage s is counted; the
// barrier after a stage's copy makes it visible to every thread, the one
// after its count frees its buffer for the copy two stages on.
template <class Executor>
static inline HD void count_group(const pair_launch& launch, const tile_block& block, int group,
                                  tile_shared& shared, Executor& executor) {
  const uint64_t words = launch.anchors.group_words[group];
  const uint64_t stages = (words + stage_words - 1) / stage_words;
  executor.each([&](int, tile_thread& state) { clear_popcounts(state); });
  if (stages == 0) return;
  executor.each([&](int thread, tile_thread&) {
    copy_stage(launch, block, group, 0, thread, shared.stages[0], executor);
  });
  executor.commit();
  for (uint64_t stage = 0; stage < stages; ++stage) {
    if (stage + 1 < stages) {
      executor.each([&, stage](int thread, tile_thread&) {
        copy_stage(launch, block, group, (stage + 1) * stage_words, thread,
                   shared.stages[(stage + 1) % 2], executor);
      });
      executor.commit();
      executor.wait_for_prior();
    } else {
      executor.wait_for_all();
    }
    executor.barrier();
    const uint64_t left = words - stage * stage_words;
    const int stage_length = left < stage_words ? static_cast<int>(left) : stage_words;
    executor.each([&, stage, stage_length](int thread, tile_thread& state) {
      count_stage(shared.stages[stage % 2], stage_length, thread, state);
    });
    executor.barrier();
  }
}

// The whole block: both groups, then every pair's key.
template <class Executor>
static inline HD void run_tile_block(const pair_launch& launch, const tile_block& block,
                                     tile_shared& shared, Executor& executor) {
  for (int group = 0; group < group_count; ++group) {
    count_group(launch, block, group, shared, executor);
    executor.each([&, group](int thread, tile_thread& state) {
      finish_group(launch, block, group, thread, state, shared.case_cells);
    });
  }
}

}  // namespace pairscan
