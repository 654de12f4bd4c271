#include "scan/partition.h"

#include <algorithm>
#include <cmath>

#include "scan/pair_geometry.h"

namespace pairscan {

std::vector<anchor_range> anchor_parts(const pair_rule& rule, uint64_t parts) {
  const uint64_t anchors = anchor_count(rule);
  const uint64_t total = tested_pair_count(rule);
  std::vector<uint64_t> bounds(parts + 1, anchors);
  bounds[0] = 0;
  for (uint64_t k = 1; k < parts; ++k) {
    // The pairs before boundary k should be k / parts of the total; the
    // pairs before anchor a rise with a, so a binary search finds the
    // first anchor at or past the target, and the nearer of it and the one
    // before is the boundary.
    const long double target = static_cast<long double>(total) * k / parts;
    uint64_t low = 0, high = anchors;
    while (low < high) {
      const uint64_t middle = low + (high - low) / 2;
      if (static_cast<long double>(pairs_of_anchors(rule, 0, middle)) < target) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    uint64_t bound = low;
    if (bound > 0 && target - static_cast<long double>(pairs_of_anchors(rule, 0, bound - 1)) <
                         static_cast<long double>(pairs_of_anchors(rule, 0, bound)) - target) {
      --bound;
    }
    bounds[k] = std::max(bound, bounds[k - 1]);
  }
  std::vector<anchor_range> ranges(parts);
  for (uint64_t k = 0; k < parts; ++k) ranges[k] = {bounds[k], bounds[k + 1]};
  return ranges;
}

uint64_t tile_partition::piece_pairs(uint64_t piece) const {
  uint64_t pairs = 0;
  for (uint64_t t = piece_begin[piece]; t < piece_begin[piece + 1]; ++t) {
    pairs += pairs_of_tile(rule, tiles[t]);
  }
  return pairs;
}

snp_subset tile_partition::piece_snps(uint64_t piece) const {
  std::vector<snp_range> ranges;
  for (uint64_t t = piece_begin[piece]; t < piece_begin[piece + 1]; ++t) {
    ranges.push_back({tiles[t].anchor_begin, tiles[t].anchor_end});
    ranges.push_back({tiles[t].partner_begin, tiles[t].partner_end});
  }
  return snp_subset::of_ranges(std::move(ranges), snps);
}

namespace {

// Square tiles of `side` small enough that one is at most half a percent of
// `piece_pairs` pairs, within [min_side, max_tile_side], a multiple of
// snp_lanes.
uint64_t tile_side_for(double piece_pairs, uint64_t min_side) {
  const uint64_t lanes = snp_lanes;
  const uint64_t side = static_cast<uint64_t>(std::sqrt(0.005 * piece_pairs)) / lanes * lanes;
  min_side = std::max<uint64_t>((min_side + lanes - 1) / lanes * lanes, lanes);
  // No larger than max_tile_side: rows of tiles complete, and the report
  // grows, often enough on a large scan.
  return std::max(std::min(side, max_tile_side), min_side);
}

}  // namespace

std::vector<pair_tile> process_tiles(const pair_rule& rule, anchor_range range) {
  const uint64_t snps = rule.snps;
  range.end = std::min(range.end, anchor_count(rule));
  std::vector<pair_tile> tiles;
  if (range.end <= range.begin) return tiles;
  const double pairs = static_cast<double>(pairs_of_anchors(rule, range.begin, range.end));
  const uint64_t side = tile_side_for(pairs, least_process_tile_side);
  for (uint64_t row = range.begin; row < range.end; row += side) {
    pair_tile tile;
    tile.anchor_begin = row;
    tile.anchor_end = std::min(row + side, range.end);
    // Columns start on a block of snp_lanes SNPs, as the stores lay them out.
    const uint64_t first_column = first_partner(rule, row) / snp_lanes * snp_lanes;
    for (uint64_t column = first_column; column < snps; column += side) {
      tile.partner_begin = column;
      tile.partner_end = std::min(column + side, snps);
      tiles.push_back(tile);
    }
  }
  return tiles;
}

tile_partition partition_tiles(const pair_rule& rule, uint64_t pieces, uint64_t min_side) {
  const uint64_t snps = rule.snps;
  tile_partition partition;
  partition.rule = rule;
  partition.snps = snps;
  pieces = std::max<uint64_t>(pieces, 1);
  const uint64_t anchors = anchor_count(rule);
  const uint64_t total = tested_pair_count(rule);
  const double piece_pairs = static_cast<double>(total) / static_cast<double>(pieces);
  // A tile of side s has at most s^2 pairs.
  const uint64_t side = tile_side_for(piece_pairs, min_side);
  partition.side = side;
  // A band about as tall as a square piece is wide.
  const uint64_t band_rows =
      std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(std::sqrt(piece_pairs) /
                                                               static_cast<double>(side))));
  const uint64_t tile_rows = (anchors + side - 1) / side;
  const uint64_t tile_columns = (snps + side - 1) / side;
  for (uint64_t band = 0; band < tile_rows; band += band_rows) {
    const uint64_t band_end = std::min(band + band_rows, tile_rows);
    for (uint64_t column = 0; column < tile_columns; ++column) {
      for (uint64_t row = band; row < band_end; ++row) {
        pair_tile tile;
        tile.anchor_begin = row * side;
        tile.anchor_end = std::min(tile.anchor_begin + side, anchors);
        tile.partner_begin = column * side;
        tile.partner_end = std::min(tile.partner_begin + side, snps);
        if (pairs_of_tile(rule, tile) > 0) partition.tiles.push_back(tile);
      }
    }
  }
  // Each tile to the piece of its middle pair.
  partition.piece_begin.assign(pieces + 1, partition.tiles.size());
  partition.piece_begin[0] = 0;
  uint64_t before = 0;
  uint64_t piece = 0;
  for (uint64_t t = 0; t < partition.tiles.size(); ++t) {
    const uint64_t pairs = pairs_of_tile(rule, partition.tiles[t]);
    const unsigned __int128 middle = 2 * static_cast<unsigned __int128>(before) + pairs;
    // The piece of the middle pair: floor(middle / 2 * pieces / total).
    const uint64_t owner = total == 0 ? 0
                                      : static_cast<uint64_t>(middle * pieces /
                                                              (2 * static_cast<unsigned __int128>(total)));
    while (piece < std::min(owner, pieces - 1)) partition.piece_begin[++piece] = t;
    before += pairs;
  }
  return partition;
}

}  // namespace pairscan
