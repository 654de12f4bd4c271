// A scan shared among processes, within one: each piece of the tiles
// scanned from a store of its own SNPs, merged into the one report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/fast/fast_engine.h"
#include "scan/partition.h"
#include "scan/tile_merger.h"
#include "stats/single_snp.h"
#include "support/test_support.h"

namespace {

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
      const pairscan::tile_partition partition =
          pairscan::partition_tiles(pairscan::file_order_rule(snps), pieces);
      pairscan::report_settings settings;
      settings.pair_cutoff = cutoff;
      settings.uni_pvalues = uni.data();
      std::FILE* out = std::tmpfile();
      pairscan::report_tail tail(settings, pairscan::file_order_rule(snps), out);
      pairscan::tile_merger merger(partition.tiles, tail);
      // The last piece first: rows complete out of order.
      for (uint64_t piece = pieces; piece-- > 0;) {
        auto engine = pairscan::make_fast_engine();
        const pairscan::snp_subset held = partition.piece_snps(piece);
        ASSERT_TRUE(engine->allocate(m.shape, &held));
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
        pairscan::scan_request request;
        request.threshold = &tail.rising_threshold();
        partition.select_piece(piece, request);
        ASSERT_TRUE(engine->scan(request, merger).ok);
        // A held SNP's counts are the whole store's.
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
