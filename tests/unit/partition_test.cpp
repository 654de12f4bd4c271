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
#include "scan/tile_merger.h"
#include "stats/single_snp.h"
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

// Collects a piece's tiles into the merger, as rank 0 of an MPI job does.
class merging_sink final : public pairscan::tile_sink {
 public:
  merging_sink(pairscan::tile_merger& merger, uint64_t first) : merger_(merger), first_(first) {}
  void tile_done(uint64_t tile, std::vector<pairscan::candidate>& candidates) override {
    merger_.add(first_ + tile, candidates);
  }

 private:
  pairscan::tile_merger& merger_;
  uint64_t first_;
};

TEST(SharedScanTest, PiecesOfSubsetStoresMakeTheWholeReport) {
  const uint64_t snps = 700;
  const pairscan_test::simulated_matrix m =
      pairscan_test::simulate(150, 170, snps, 0.03, 11, pairscan_test::planted_for(snps));
  auto whole = pairscan::make_fast_engine();
  pairscan_test::fill(*whole, m);
  std::vector<float> uni(snps);
  for (uint64_t snp = 0; snp < snps; ++snp) {
    uni[snp] = pairscan::single_snp_pvalue(whole->snp_counts(snp));
  }
  for (double cutoff : {1e-6, 0.3}) {
    const std::string expected = pairscan_test::scan_report(*whole, m, cutoff);
    for (uint64_t pieces : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{5}}) {
      SCOPED_TRACE(std::to_string(pieces) + " pieces, cutoff " + std::to_string(cutoff));
      const pairscan::tile_partition partition = pairscan::partition_tiles(snps, pieces);
      pairscan::scan_request request;
      request.pair_cutoff = cutoff;
      request.uni_pvalues = uni.data();
      std::FILE* out = std::tmpfile();
      pairscan::report_tail tail(request, snps, out);
      pairscan::tile_merger merger(partition, tail);
      // The last piece first: rows complete out of order.
      for (uint64_t piece = pieces; piece-- > 0;) {
        auto engine = pairscan::make_fast_engine();
        ASSERT_TRUE(engine->allocate_subset(m.shape, partition.piece_snps(piece)));
        // Alternately by individuals and by SNPs, as the two loaders store.
        if (piece % 2 == 0) {
          for (uint64_t row = 0; row < m.shape.individuals; ++row) {
            engine->sink().store_individual(row, &m.codes[row * snps]);
          }
        } else {
          std::vector<uint8_t> column(m.shape.individuals);
          for (uint64_t snp = 0; snp < snps; ++snp) {
            for (uint64_t row = 0; row < m.shape.individuals; ++row) {
              column[row] = m.codes[row * snps + snp];
            }
            engine->sink().store_snp(snp, column.data());
          }
        }
        engine->sink().finish_load();
        const uint64_t first = partition.piece_begin[piece];
        const std::vector<pair_tile> tiles(partition.tiles.begin() + first,
                                           partition.tiles.begin() + partition.piece_begin[piece + 1]);
        merging_sink sink(merger, first);
        ASSERT_TRUE(engine->scan_tiles(tiles, tail.threshold(), sink).ok);
        // A held SNP's counts are the whole store's.
        const pairscan::snp_subset held = partition.piece_snps(piece);
        for (const pairscan::snp_range& range : held.ranges()) {
          EXPECT_EQ(pairscan::single_snp_pvalue(engine->snp_counts(range.begin)),
                    uni[range.begin]);
        }
      }
      EXPECT_TRUE(merger.complete());
      ASSERT_TRUE(tail.finish());
      std::fflush(out);
      EXPECT_EQ(pairscan_test::read_all(out), expected);
      std::fclose(out);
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
