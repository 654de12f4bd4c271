#include "engine/engine.h"

#include "scan/tile_merger.h"

namespace pairscan {

scan_status scan_report(pair_engine& engine, report_tail& tail) {
  const std::vector<pair_tile> tiles =
      engine.plan_tiles(tail.rule(), {tail.anchor_begin(), tail.anchor_end()});
  tile_merger merger(tiles, tail);
  scan_request request;
  request.rule = tail.rule();
  request.tiles = &tiles;
  request.tile_end = tiles.size();
  request.threshold = &tail.rising_threshold();
  if (tail.ranks_top_pvalues()) {
    request.pvalue_cutoff = &tail.falling_pvalue_cutoff();
    request.pvalue_top = tail.top();
  }
  request.track_bests = tail.track_bests();
  request.test = tail.test();
  return engine.scan(request, merger);
}

scan_status check_tiles_held(const scan_request& request, const snp_subset* held,
                             uint64_t store_snps) {
  for (uint64_t index = request.tile_begin; index < request.tile_end; ++index) {
    const pair_tile& tile = (*request.tiles)[index];
    if (pairs_of_tile(request.rule, tile) == 0) continue;
    const bool holds = held != nullptr ? held->holds(tile.anchor_begin, tile.anchor_end) &&
                                             held->holds(tile.partner_begin, tile.partner_end)
                                       : tile.partner_end <= store_snps;
    if (!holds) {
      return scan_status::failure("a tile of the scan needs SNPs this process does not hold");
    }
  }
  return scan_status::success();
}

}  // namespace pairscan
