// The cuts of a scan into pieces: the closed form of a tile's pairs, every
// pair in exactly one piece, the balance of the pieces, and a scan shared
// among stores that each hold only their piece's SNPs, which must make the
// whole scan's report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/fast/fast_engine.h"
#include "mpi/rank_device.h"
#include "scan/pair_geometry.h"
#include "scan/partition.h"
#include "support/test_support.h"

namespace {

using pairscan::pair_tile;

uint64_t brute_pairs(const pair_tile& tile) {
  uint64_t pairs = 0;
  for (uint64_t a = tile.anchor_begin; a < tile.anchor_end; ++a) {
    for (uint64_t p = tile.partner_begin; p < tile.partner_end; ++p) pairs += p >= a + 101;
  }
  return pairs;
}

TEST(PairTileTest, ClosedFormCountsThePairsOfAnyRectangle) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    pair_tile tile;
    tile.anchor_begin = random() % 400;
    tile.anchor_end = tile.anchor_begin + random() % 150;
    tile.partner_begin = random() % 600;
    tile.partner_end = tile.partner_begin + random() % 150;
    ASSERT_EQ(pairscan::pairs_of_tile(tile), brute_pairs(tile))
        << tile.anchor_begin << ".." << tile.anchor_end << " x " << tile.partner_begin << ".."
        << tile.partner_end;
  }
}

TEST(PartitionTest, EveryPairIsInExactlyOnePiece) {
  for (uint64_t snps : {uint64_t{102}, uint64_t{103}, uint64_t{150}, uint64_t{333},
                        uint64_t{1000}, uint64_t{2345}}) {
    for (uint64_t pieces : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{5}, uint64_t{17}}) {
      SCOPED_TRACE(std::to_string(snps) + " SNPs, " + std::to_string(pieces) + " pieces");
      const uint64_t anchors = pairscan::anchor_count(snps);
      // The job array's parts: consecutive anchor ranges, in order.
      const auto parts = pairscan::anchor_parts(snps, pieces);
      ASSERT_EQ(parts.size(), pieces);
      EXPECT_EQ(parts.front().begin, 0u);
      EXPECT_EQ(parts.back().end, anchors);
      for (size_t k = 1; k < parts.size(); ++k) EXPECT_EQ(parts[k].begin, parts[k - 1].end);

      // The tiles: each pair once, each tile's SNPs held by its piece.
      const pairscan::tile_partition partition = pairscan::partition_tiles(snps, pieces);
      ASSERT_EQ(partition.pieces(), pieces);
      EXPECT_EQ(partition.side % pairscan::snp_lanes, 0u);
      std::vector<uint8_t> seen(snps * snps, 0);
      for (uint64_t piece = 0; piece < pieces; ++piece) {
        const pairscan::snp_subset held = partition.piece_snps(piece);
        for (uint64_t t = partition.piece_begin[piece]; t < partition.piece_begin[piece + 1];
             ++t) {
          const pair_tile& tile = partition.tiles[t];
          EXPECT_TRUE(held.holds(tile.anchor_begin, tile.anchor_end));
          EXPECT_TRUE(held.holds(tile.partner_begin, tile.partner_end));
          for (uint64_t a = tile.anchor_begin; a < tile.anchor_end; ++a) {
            for (uint64_t p = pairscan::first_partner_in(tile, a); p < tile.partner_end; ++p) {
              ++seen[a * snps + p];
            }
          }
        }
      }
      for (uint64_t a = 0; a < snps; ++a) {
        for (uint64_t p = 0; p < snps; ++p) {
          ASSERT_EQ(seen[a * snps + p], p >= a + 101 ? 1 : 0) << "pair " << a << ", " << p;
        }
      }
    }
  }
}

TEST(PartitionTest, TilePiecesAreWithinOnePercentOfTheMean) {
  for (uint64_t snps : {uint64_t{100000}, uint64_t{1000000}, uint64_t{10000000}}) {
    for (uint64_t pieces = 2; pieces <= 4096; pieces *= 2) {
      const pairscan::tile_partition partition = pairscan::partition_tiles(snps, pieces);
      const double mean = static_cast<double>(pairscan::tested_pair_count(snps)) / pieces;
      uint64_t largest = 0;
      for (uint64_t piece = 0; piece < pieces; ++piece) {
        largest = std::max(largest, partition.piece_pairs(piece));
      }
      EXPECT_LE(largest / mean, 1.01) << snps << " SNPs, " << pieces << " pieces";
    }
  }
}

TEST(SnpSubsetTest, LocalIndicesKeepEachRangeOnWholeBlocks) {
  const pairscan::snp_subset subset =
      pairscan::snp_subset::of_ranges({{300, 310}, {13, 20}, {18, 40}, {100, 101}}, 305);
  // 13 widens to 8, 100 to 96 and 300 to 296; 310 is cut to the matrix.
  ASSERT_EQ(subset.ranges().size(), 3u);
  EXPECT_EQ(subset.ranges()[0].begin, 8u);
  EXPECT_EQ(subset.ranges()[0].end, 40u);
  EXPECT_EQ(subset.ranges()[1].begin, 96u);
  EXPECT_EQ(subset.ranges()[2].end, 305u);
  EXPECT_EQ(subset.local(8), 0u);
  EXPECT_EQ(subset.local(96), 32u);  // 8 ... 39 padded to 32 slots
  EXPECT_EQ(subset.local(300), 44u);  // 96 ... 100 padded to 8 slots
  EXPECT_EQ(subset.local(41), pairscan::snp_subset::none());
  EXPECT_EQ(subset.global(33), 97u);
  EXPECT_EQ(subset.global(38), pairscan::snp_subset::none());  // padding after 100
  EXPECT_EQ(subset.local_snps(), 49u);  // no padding after the last
  EXPECT_TRUE(subset.holds(10, 40));
  EXPECT_FALSE(subset.holds(30, 97));
}

// One process's tiles: every pair of the anchors once, rows of tiles that
// start together and follow one another, partner columns on whole blocks.
TEST(ProcessTilesTest, EveryPairOfTheAnchorsIsInExactlyOneTile) {
  for (const uint64_t snps : {uint64_t{0}, uint64_t{101}, uint64_t{102}, uint64_t{400},
                              uint64_t{3000}, uint64_t{20000}}) {
    const uint64_t anchors = pairscan::anchor_count(snps);
    for (const pairscan::anchor_range range :
         {pairscan::anchor_range{0, anchors}, pairscan::anchor_range{anchors / 3, anchors / 2},
          pairscan::anchor_range{0, ~uint64_t{0}}}) {
      const std::vector<pair_tile> tiles = pairscan::process_tiles(snps, range);
      const uint64_t end = std::min(range.end, anchors);
      uint64_t pairs = 0;
      std::vector<uint64_t> covered(snps, 0);
      for (size_t t = 0; t < tiles.size(); ++t) {
        const pair_tile& tile = tiles[t];
        EXPECT_GT(pairs_of_tile(tile), 0u);
        EXPECT_EQ(tile.partner_begin % pairscan::snp_lanes, 0u);
        EXPECT_GE(tile.anchor_begin, range.begin);
        EXPECT_LE(tile.anchor_end, end);
        if (t > 0 && tile.anchor_begin != tiles[t - 1].anchor_begin) {
          EXPECT_EQ(tile.anchor_begin, tiles[t - 1].anchor_end) << "rows in order";
        } else if (t > 0) {
          EXPECT_EQ(tile.partner_begin, tiles[t - 1].partner_end) << "columns in order";
        }
        pairs += pairs_of_tile(tile);
        if (snps <= 3000) {
          for (uint64_t anchor = tile.anchor_begin; anchor < tile.anchor_end; ++anchor) {
            const uint64_t first = pairscan::first_partner_in(tile, anchor);
            if (first < tile.partner_end) covered[anchor] += tile.partner_end - first;
          }
        }
      }
      EXPECT_EQ(pairs, pairscan::pairs_of_anchors(snps, std::min(range.begin, end), end))
          << snps << " SNPs";
      if (snps <= 3000) {
        for (uint64_t anchor = range.begin; anchor < end; ++anchor) {
          ASSERT_EQ(covered[anchor], pairscan::partner_count(snps, anchor)) << anchor;
        }
      }
    }
  }
}

}  // namespace

namespace {

TEST(RankDeviceTest, RanksOfANodeSpreadOverItsDevicesFromCudaDevice) {
  struct mapping {
    int32_t cuda_device;
    int local_rank;
    int devices;
    int32_t expected;
  };
  for (const mapping& m : {mapping{0, 0, 4, 0}, mapping{0, 3, 4, 3}, mapping{1, 3, 4, 0},
                           mapping{2, 5, 4, 3}, mapping{0, 7, 1, 0}, mapping{3, 0, 2, 1}}) {
    EXPECT_EQ(pairscan::rank_device(m.cuda_device, m.local_rank, m.devices), m.expected)
        << "CUDA_DEVICE " << m.cuda_device << ", local rank " << m.local_rank << ", "
        << m.devices << " devices";
  }
}

}  // namespace
