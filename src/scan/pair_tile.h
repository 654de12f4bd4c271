// A rectangle of the pair triangle: anchors [anchor_begin, anchor_end) by
// partners [partner_begin, partner_end), SNP indices of the whole scan. Its
// pairs are those the scan's rule tests: anchor a with the partners from
// max(partner_begin, first_partner(rule, a)) on. Usable from host and device
// code.
#pragma once

#include <cstdint>

#include "common/hd.h"
#include "scan/pair_geometry.h"

namespace pairscan {

struct pair_tile {
  uint64_t anchor_begin = 0;
  uint64_t anchor_end = 0;
  uint64_t partner_begin = 0;
  uint64_t partner_end = 0;
};

// The first partner of `anchor` within `tile`, by the file-order rule.
static inline HD uint64_t first_partner_in(const pair_tile& tile, uint64_t anchor) {
  const uint64_t first = first_partner(anchor);
  return first > tile.partner_begin ? first : tile.partner_begin;
}

// Tested pairs of `tile` by the file-order rule, in closed form: the anchors whose first partner
// is before the tile have every partner of it; the rest an arithmetic
// series that falls by one from anchor to anchor.
static inline HD uint64_t pairs_of_tile(const pair_tile& tile) {
  if (tile.anchor_end <= tile.anchor_begin || tile.partner_end <= tile.partner_begin) return 0;
  // Anchors below `full` have all partner_end - partner_begin partners.
  const uint64_t full_end = tile.partner_begin >= min_partner_offset - 1
                                ? tile.partner_begin - (min_partner_offset - 1)
                                : 0;
  // Anchors from `full_end` on have partner_end - anchor - 101 partners,
  // while that is positive.
  const uint64_t some_end = tile.partner_end >= min_partner_offset
                                ? tile.partner_end - min_partner_offset
                                : 0;
  uint64_t pairs = 0;
  const uint64_t full_last = full_end < tile.anchor_end ? full_end : tile.anchor_end;
  if (full_last > tile.anchor_begin) {
    pairs += (full_last - tile.anchor_begin) * (tile.partner_end - tile.partner_begin);
  }
  const uint64_t series_begin = full_end > tile.anchor_begin ? full_end : tile.anchor_begin;
  const uint64_t series_end = some_end < tile.anchor_end ? some_end : tile.anchor_end;
  if (series_end > series_begin) {
    const uint64_t most = tile.partner_end - series_begin - min_partner_offset;
    const uint64_t least = tile.partner_end - (series_end - 1) - min_partner_offset;
    const uint64_t anchors = series_end - series_begin;
    pairs += (most + least) % 2 == 0 ? (most + least) / 2 * anchors
                                     : (most + least) * (anchors / 2);
  }
  return pairs;
}

// The first partner of `anchor` within `tile`, by `rule`.
static inline HD uint64_t first_partner_in(const pair_rule& rule, const pair_tile& tile,
                                           uint64_t anchor) {
  const uint64_t first = first_partner(rule, anchor);
  return first > tile.partner_begin ? first : tile.partner_begin;
}

// Tested pairs of `tile` by `rule`. The anchors whose first partner is at or
// before the tile's first have every partner of it, those whose first
// partner is within it the rest of it, and those beyond it none.
static inline HD uint64_t pairs_of_tile(const pair_rule& rule, const pair_tile& tile) {
  if (rule.first == nullptr) return pairs_of_tile(tile);
  const uint64_t anchor_end = tile.anchor_end < rule.anchors ? tile.anchor_end : rule.anchors;
  if (anchor_end <= tile.anchor_begin || tile.partner_end <= tile.partner_begin) return 0;
  const uint64_t full_end =
      first_anchor_beyond(rule, tile.anchor_begin, anchor_end, tile.partner_begin);
  const uint64_t some_end = first_anchor_beyond(rule, full_end, anchor_end, tile.partner_end - 1);
  return (full_end - tile.anchor_begin) * (tile.partner_end - tile.partner_begin) +
         (some_end - full_end) * tile.partner_end -
         (rule.first_sums[some_end] - rule.first_sums[full_end]);
}

}  // namespace pairscan
