// The host side of the GPU scan that needs no GPU: launch geometry, how the
// device memory is shared among panels of SNPs and candidate buffers, which
// panel pairs a scan visits, the launches within a panel pair, and the
// device layout of a panel.
//
// Terms: a panel is a run of consecutive SNP columns of the store held on
// the device at once; a launch covers a rectangle of the pair triangle (a
// pair_tile, global SNP indices) whose anchors lie in one panel and whose
// partners lie in one panel.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cuda/cuda_pair.h"
#include "genotype/genotype_planes.h"
#include "scan/pair_tile.h"
#include "scan/selection.h"

namespace pairscan {

// Threads per block of both kernels: a multiple of the 32-thread warp, small
// enough that two blocks share a multiprocessor, what the literal launch
// geometry has always been and the tiled kernel's 16 x 16 register tiles.
constexpr uint64_t threads_per_block = 256;
// A grid's y extent (and z) can be at most 65535: at most that many anchors
// per launch (a tiled launch needs a 32nd of that).
constexpr uint64_t max_grid_y = 65535;
// Columns of a panel are padded to whole warps: the 32 threads of a warp
// read 32 consecutive words of a row, within the row and aligned.
constexpr uint64_t warp_snps = 32;

// Blocks of one literal launch of `span` partner slots: ceil(span / 256).
inline uint64_t literal_launch_blocks(uint64_t span) {
  return (span + threads_per_block - 1) / threads_per_block;
}

struct launch_grid {
  uint64_t x = 0;  // blocks over the partners of a block row's first anchor
  uint64_t y = 0;  // one block row per 32 anchors
};
// The grid of the tiled kernel's launch of `tile` (every anchor of which
// has a partner in it by `rule`): the first anchor has the most partners.
launch_grid grid_of(const pair_rule& rule, const pair_tile& tile);

// Device bytes of one SNP column in the GPU layout: three planes of words
// for each group, and six genotype counts.
uint64_t device_bytes_per_snp(const planes_view& planes);

constexpr uint64_t candidate_bytes = sizeof(candidate);

// How the device memory of a scan is shared out.
struct memory_plan {
  bool feasible = false;
  // SNP columns the panel memory holds in all (a multiple of 2 * 32): one
  // panel of all of them when a scan's columns fit, else an anchor panel
  // and a partner panel of half each.
  uint64_t columns = 0;
  // Candidates each of the two candidate buffers may grow to.
  uint64_t max_candidates = 0;
  // Least device memory a scan of this shape needs.
  uint64_t least_bytes = 0;
};
// The plan for `budget` bytes of device memory and columns of
// `bytes_per_snp`: an eighth of the budget (but at least `least_candidates`
// and at most `most_candidates` each) for the two candidate buffers, the
// rest for panels, of which there must be room for two of 32 columns.
memory_plan plan_memory(uint64_t budget, uint64_t bytes_per_snp, uint64_t least_candidates,
                        uint64_t most_candidates);

// `plan` with half its panel columns (a multiple of 2 * 32 still) and half
// its candidates, each down to its least, for another try when its
// allocation failed; infeasible when both were at their least.
memory_plan halved_plan(const memory_plan& plan, uint64_t least_candidates);

// Pairs per launch: about `pair_individuals` pair-individuals of work (the
// time of a launch grows with both), at most `most_pairs`, at least one.
uint64_t pairs_per_launch_for(uint64_t individuals, uint64_t pair_individuals,
                              uint64_t most_pairs);

// A rectangle of the scan in panels. `region` in global SNP indices; the
// store holds its anchors from local column anchor_local and its partners
// from partner_local on (equal to the global ones for a store of every SNP).
struct scan_region {
  pair_tile tile;
  uint64_t anchor_local = 0;
  uint64_t partner_local = 0;
};

// One panel pair of a region: a sub-rectangle and the local columns of the
// two panels it reads. When `shared`, one panel holds both ranges (its
// columns are [anchor_panel.begin, anchor_panel.end)).
struct column_range {
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t size() const { return end - begin; }
  bool operator==(const column_range& other) const {
    return begin == other.begin && end == other.end;
  }
};
struct panel_pair {
  pair_tile tile;
  column_range anchor_panel;
  column_range partner_panel;
  bool shared = false;
  // Global index less column in the panel, modulo 2^64: the anchor SNP a is
  // column a - anchor_origin of its panel, the partner p column p -
  // partner_origin of its.
  uint64_t anchor_origin = 0;
  uint64_t partner_origin = 0;
  // The last panel pair of its anchors: their candidates are complete after
  // it.
  bool last_of_anchors = false;
};

// The panel pairs of `region` of a store of `store_columns` SNPs, of the
// pairs of `rule`; `columns` as in memory_plan. When the whole store fits,
// one panel pair of one panel of every column (so that it is uploaded once
// for any number of regions); else anchors panel by panel, columns / 2 at a
// time, and for each anchor panel its partners panel by panel,
// `partner_columns` at a time (0: columns / 2). Every tested pair of the
// region is in exactly one of them, and each has a pair.
std::vector<panel_pair> plan_panels(const pair_rule& rule, const scan_region& region,
                                    uint64_t columns, uint64_t store_columns,
                                    uint64_t partner_columns = 0);

// The launches of one panel pair, one after another: consecutive anchors
// against every partner of the tile, at most `pairs` pairs and max_grid_y
// anchors, or, for a band of anchors (as many as a block row of the tiled
// kernel, 32, or `pairs` if fewer) with more than `pairs` pairs, that band
// against consecutive runs of pairs / band partners. Each anchor of a
// launch has a partner in it. `rule` must outlive the cursor.
class launch_cursor {
 public:
  launch_cursor(const pair_rule& rule, const pair_tile& tile, uint64_t pairs);
  // The next launch into `launch`; false when there are none left.
  bool next(pair_tile& launch);

 private:
  const pair_rule& rule_;
  pair_tile tile_;
  uint64_t pairs_;
  uint64_t anchor_;             // the next anchor
  bool splitting_ = false;       // within a band whose partners are split
  uint64_t partner_ = 0;         // then: its next partner
};

// Halves of a launch whose candidates overflow the most a buffer may hold:
// by anchors, or for one anchor by partners. Null pairs (a launch of one
// pair cannot be halved) are not asked for.
void halve(const pair_rule& rule, const pair_tile& launch, pair_tile& first, pair_tile& second);

// A panel's columns in the GPU's layout, built a slice of rows at a time
// from the one host copy of the planes so that the host never holds a
// second copy: for each group g, plane p and word w one row of `pitch`
// words, one per column (see cuda_pair.h); then the six count rows.
struct panel_layout {
  uint64_t pitch = 0;       // columns padded to whole warps
  uint64_t word_rows = 0;   // rows of words
  uint64_t words() const { return word_rows * pitch; }
  uint64_t counts() const { return group_count * plane_count * pitch; }
};
panel_layout layout_of(const planes_view& planes, uint64_t columns);
// Rows [row_begin, row_end) of the word rows of `columns` into `words`
// (row_end - row_begin rows of layout.pitch words each).
void pack_panel_rows(const planes_view& planes, const column_range& columns,
                     const panel_layout& layout, uint64_t row_begin, uint64_t row_end,
                     uint64_t* words);
// The count rows of `columns` into `counts` (layout.counts() values).
void pack_panel_counts(const planes_view& planes, const column_range& columns,
                       const panel_layout& layout, int32_t* counts);
// The view of a panel at `d_words` and `d_counts` (device pointers).
cuda_planes panel_view(const planes_view& planes, const panel_layout& layout,
                       const uint64_t* d_words, const int32_t* d_counts);

}  // namespace pairscan
