// How a scan is cut into pieces of about equal numbers of pairs, for the
// parts of a job array (--parallel) and for the processes of an MPI job.
// The triangle of pairs narrows with the anchor, so equal anchor counts
// would be far from equal work.
#pragma once

#include <cstdint>
#include <vector>

#include "genotype/snp_subset.h"
#include "scan/pair_tile.h"
#include "scan/tile_sink.h"

namespace pairscan {

struct anchor_range {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// `parts` consecutive ranges of whole anchors covering 0 ...
// anchor_count(rule) - 1, boundary k at the anchor nearest to k / parts of
// the pairs. A part can be no finer than one anchor's partners, so with many
// parts of few SNPs some are empty or uneven; the tiles below are not.
std::vector<anchor_range> anchor_parts(const pair_rule& rule, uint64_t parts);

// The scan as square tiles of `side` SNPs (a multiple of snp_lanes) in the
// order band by band (bands of about one piece's height), and within a band
// column by column; piece k is tiles piece_begin[k] ... piece_begin[k + 1]
// - 1, the tiles whose middle pair falls in its k / pieces ... (k + 1) /
// pieces of the pairs. A piece is then a compact patch of the triangle and
// needs the SNPs of few rows and columns.
struct tile_partition {
  // The rule of the scan, whose table must outlive the partition.
  pair_rule rule;
  uint64_t snps = 0;
  uint64_t side = 0;
  std::vector<pair_tile> tiles;
  std::vector<uint64_t> piece_begin;  // pieces + 1 entries

  uint64_t pieces() const { return piece_begin.size() - 1; }
  // The pairs of piece k.
  uint64_t piece_pairs(uint64_t piece) const;
  // The SNPs piece k needs: its tiles' anchors and partners.
  snp_subset piece_snps(uint64_t piece) const;
  // Points `request` at the tiles of piece k.
  void select_piece(uint64_t piece, scan_request& request) const {
    request.rule = rule;
    request.tiles = &tiles;
    request.tile_begin = piece_begin[piece];
    request.tile_end = piece_begin[piece + 1];
  }
};

constexpr uint64_t max_tile_side = 16384;
// The least side of the tiles of a scan in one process: a GPU launch or a
// thread's unit of work over a tile is then long enough to cost little to
// start.
constexpr uint64_t least_process_tile_side = 256;

// The tiles of one process's scan of the anchors of `range`: squares row by
// row (a row is a band of `side` anchors from range.begin on, its tiles
// column by column), so that the rows complete, and the report grows, in
// order. The side is that of partition_tiles() for one piece, and at least
// least_process_tile_side.
std::vector<pair_tile> process_tiles(const pair_rule& rule, anchor_range range);

// Tiles small enough that one is at most half a percent of a piece, so the
// largest piece is within 1 % of the mean, and no larger than
// max_tile_side; no smaller than `min_side`.
tile_partition partition_tiles(const pair_rule& rule, uint64_t pieces,
                               uint64_t min_side = snp_lanes);

}  // namespace pairscan
