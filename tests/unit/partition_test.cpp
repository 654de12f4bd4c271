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

// The cis rule's table against the pairs its labels give, pair by pair:
// each anchor's first partner, and the pairs of anchor ranges and of any
// rectangle.
TEST(PairTileTest, CisRuleCountsThePairsOfItsPositions) {
  std::mt19937_64 random(11);
  for (const uint64_t snps : {uint64_t{1}, uint64_t{2}, uint64_t{40}, uint64_t{700}}) {
    for (const uint64_t distance : {uint64_t{0}, uint64_t{1}, uint64_t{5000}, uint64_t{1} << 40}) {
      const pairscan_test::cis_fixture cis(snps, snps + distance, distance);
      const pairscan::pair_rule rule = cis.table.rule();
      std::vector<uint64_t> before(snps + 1, 0);  // pairs of the anchors before each
      for (uint64_t a = 0; a < snps; ++a) {
        uint64_t first = snps, pairs = 0;
        for (uint64_t b = snps; b-- > a + 1;) {
          if (cis.tested(a, b)) {
            first = b;
            ++pairs;
          }
        }
        before[a + 1] = before[a] + pairs;
        if (pairs == 0) continue;
        ASSERT_LT(a, pairscan::anchor_count(rule));
        ASSERT_EQ(pairscan::first_partner(rule, a), first) << snps << " SNPs, anchor " << a;
        ASSERT_EQ(pairscan::partner_count(rule, a), pairs) << "contiguous partners";
      }
      EXPECT_EQ(pairscan::tested_pair_count(rule), before[snps]) << snps << ", " << distance;
      for (int i = 0; i < 300; ++i) {
        pair_tile tile;
        tile.anchor_begin = random() % (snps + 1);
        tile.anchor_end = std::min<uint64_t>(snps, tile.anchor_begin + random() % 200);
        tile.partner_begin = random() % (snps + 1);
        tile.partner_end = std::min<uint64_t>(snps, tile.partner_begin + random() % 200);
        uint64_t brute = 0;
        for (uint64_t a = tile.anchor_begin; a < tile.anchor_end; ++a) {
          for (uint64_t b = std::max(a + 1, tile.partner_begin); b < tile.partner_end; ++b) {
            brute += cis.tested(a, b);
          }
        }
        ASSERT_EQ(pairscan::pairs_of_tile(rule, tile), brute)
            << tile.anchor_begin << ".." << tile.anchor_end << " x " << tile.partner_begin
            << ".." << tile.partner_end;
        const uint64_t anchors_end = std::max(tile.anchor_begin, tile.anchor_end);
        ASSERT_EQ(pairscan::pairs_of_anchors(rule, tile.anchor_begin, anchors_end),
                  before[anchors_end] - before[tile.anchor_begin]);
      }
    }
  }
}

// Every pair in exactly one piece, by the file-order rule and by a cis rule.
TEST(PartitionTest, EveryPairIsInExactlyOnePiece) {
  for (const auto& [snps, by_cis] : std::vector<std::pair<uint64_t, bool>>{
           {102, false}, {103, false}, {150, false}, {333, false}, {1000, false}, {2345, false},
           {2, true}, {150, true}, {1000, true}, {2345, true}}) {
    const pairscan_test::cis_fixture cis(snps, snps);
    const pairscan::pair_rule rule = by_cis ? cis.table.rule() : pairscan::file_order_rule(snps);
    const auto tested = [&](uint64_t a, uint64_t p) {
      return by_cis ? a < p && cis.tested(a, p) : p >= a + 101;
    };
    for (uint64_t pieces : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{5}, uint64_t{17}}) {
      SCOPED_TRACE(std::to_string(snps) + " SNPs, " + std::to_string(pieces) + " pieces" +
                   (by_cis ? ", cis" : ""));
      const uint64_t anchors = pairscan::anchor_count(rule);
      // The job array's parts: consecutive anchor ranges, in order.
      const auto parts = pairscan::anchor_parts(rule, pieces);
      ASSERT_EQ(parts.size(), pieces);
      EXPECT_EQ(parts.front().begin, 0u);
      EXPECT_EQ(parts.back().end, anchors);
      for (size_t k = 1; k < parts.size(); ++k) EXPECT_EQ(parts[k].begin, parts[k - 1].end);

      // The tiles: each pair once, each tile's SNPs held by its piece.
      const pairscan::tile_partition partition = pairscan::partition_tiles(rule, pieces);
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
            for (uint64_t p = pairscan::first_partner_in(rule, tile, a); p < tile.partner_end;
                 ++p) {
              ++seen[a * snps + p];
            }
          }
        }
      }
      for (uint64_t a = 0; a < snps; ++a) {
        for (uint64_t p = 0; p < snps; ++p) {
          ASSERT_EQ(seen[a * snps + p], tested(a, p) ? 1 : 0) << "pair " << a << ", " << p;
        }
      }
    }
  }
}

TEST(PartitionTest, TilePiecesAreWithinOnePercentOfTheMean) {
  for (uint64_t snps : {uint64_t{100000}, uint64_t{1000000}, uint64_t{10000000}}) {
    for (uint64_t pieces = 2; pieces <= 4096; pieces *= 2) {
      const pairscan::tile_partition partition =
          pairscan::partition_tiles(pairscan::file_order_rule(snps), pieces);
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
      const std::vector<pair_tile> tiles =
          pairscan::process_tiles(pairscan::file_order_rule(snps), range);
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

// Each rank's count of the ranks of its node on its device is what the
// mapping of every rank of the node gives.
TEST(RankDeviceTest, RanksSharingADeviceAreThoseMappedToIt) {
  for (int ranks = 1; ranks <= 9; ++ranks) {
    for (int devices = 0; devices <= 4; ++devices) {
      for (int rank = 0; rank < ranks; ++rank) {
        int sharing = 0;
        for (int other = 0; other < ranks; ++other) {
          sharing +=
              pairscan::rank_device(2, other, devices) == pairscan::rank_device(2, rank, devices);
        }
        EXPECT_EQ(pairscan::ranks_sharing_device(rank, ranks, devices), devices > 0 ? sharing : 1)
            << rank << " of " << ranks << ", " << devices << " devices";
      }
    }
  }
}

}  // namespace
