#include "engine/cuda/cuda_plan.h"

#include <algorithm>

#include "engine/cuda/tiled_pairs.h"
#include "scan/pair_geometry.h"

namespace pairscan {

namespace {

// Counters of candidates found, one per candidate buffer.
constexpr uint64_t counter_bytes = 2 * sizeof(unsigned long long);
// The least panel memory: two panels of one warp's columns.
constexpr uint64_t least_columns = 2 * warp_snps;

uint64_t round_up(uint64_t value, uint64_t step) { return (value + step - 1) / step * step; }

// Partners of `anchor` in `tile`; 0 if it has none there.
uint64_t partners_in(const pair_rule& rule, const pair_tile& tile, uint64_t anchor) {
  const uint64_t first = first_partner_in(rule, tile, anchor);
  return first < tile.partner_end ? tile.partner_end - first : 0;
}

}  // namespace

launch_grid grid_of(const pair_rule& rule, const pair_tile& tile) {
  launch_grid grid;
  grid.x = tile_blocks_x(rule, tile);
  grid.y = tile_blocks_y(tile);
  return grid;
}

uint64_t device_bytes_per_snp(const planes_view& planes) {
  const uint64_t word_rows = plane_count * (planes.group_words[0] + planes.group_words[1]);
  return word_rows * sizeof(uint64_t) + group_count * plane_count * sizeof(int32_t);
}

memory_plan plan_memory(uint64_t budget, uint64_t bytes_per_snp, uint64_t least_candidates,
                        uint64_t most_candidates) {
  memory_plan plan;
  // A buffer holds a launch of one pair, which cannot be halved.
  least_candidates = std::max<uint64_t>(least_candidates, 1);
  const uint64_t least_panels = least_columns * bytes_per_snp;
  plan.least_bytes = least_panels + 2 * least_candidates * candidate_bytes + counter_bytes;
  if (budget < plan.least_bytes) return plan;
  // An eighth of the budget for the candidates, within the bounds, and no
  // more than leaves room for the least panels.
  const uint64_t room = budget - least_panels - counter_bytes;
  uint64_t candidates = budget / 8 / 2 / candidate_bytes;
  candidates = std::min(std::max(candidates, least_candidates), most_candidates);
  candidates = std::min(candidates, room / 2 / candidate_bytes);
  const uint64_t panel_bytes = budget - 2 * candidates * candidate_bytes - counter_bytes;
  plan.columns = panel_bytes / bytes_per_snp / least_columns * least_columns;
  plan.max_candidates = candidates;
  plan.feasible = plan.columns >= least_columns && candidates >= least_candidates;
  return plan;
}

memory_plan halved_plan(const memory_plan& plan, uint64_t least_candidates) {
  least_candidates = std::max<uint64_t>(least_candidates, 1);
  memory_plan half = plan;
  half.columns = std::max(least_columns, plan.columns / 2 / least_columns * least_columns);
  half.max_candidates = std::max(least_candidates, plan.max_candidates / 2);
  half.feasible =
      plan.feasible && (half.columns < plan.columns || half.max_candidates < plan.max_candidates);
  return half;
}

uint64_t pairs_per_launch_for(uint64_t individuals, uint64_t pair_individuals,
                              uint64_t most_pairs) {
  const uint64_t pairs = pair_individuals / std::max<uint64_t>(individuals, 1);
  return std::max<uint64_t>(1, std::min(pairs, most_pairs));
}

std::vector<panel_pair> plan_panels(const pair_rule& rule, const scan_region& region,
                                    uint64_t columns, uint64_t store_columns,
                                    uint64_t partner_columns) {
  std::vector<panel_pair> pairs;
  const pair_tile& tile = region.tile;
  if (tile.partner_end <= tile.partner_begin) return pairs;
  // Anchors whose first partner is past the region have no partner in it.
  const uint64_t anchor_end = first_anchor_beyond(
      rule, tile.anchor_begin, std::min(tile.anchor_end, anchor_count(rule)), tile.partner_end - 1);
  if (anchor_end <= tile.anchor_begin) return pairs;
  const auto anchor_local = [&](uint64_t snp) {
    return region.anchor_local + (snp - tile.anchor_begin);
  };
  const auto partner_local = [&](uint64_t snp) {
    return region.partner_local + (snp - tile.partner_begin);
  };
  if (store_columns <= columns) {
    panel_pair one;
    one.tile = {tile.anchor_begin, anchor_end, tile.partner_begin, tile.partner_end};
    one.anchor_panel = {0, store_columns};
    one.partner_panel = one.anchor_panel;
    one.shared = true;
    // Columns are the local indices.
    one.anchor_origin = tile.anchor_begin - region.anchor_local;
    one.partner_origin = tile.partner_begin - region.partner_local;
    one.last_of_anchors = true;
    pairs.push_back(one);
    return pairs;
  }
  const uint64_t half = columns / 2;
  const uint64_t partners = partner_columns > 0 ? partner_columns : half;
  for (uint64_t anchor = tile.anchor_begin; anchor < anchor_end; anchor += half) {
    const uint64_t anchors_end = std::min(anchor + half, anchor_end);
    for (uint64_t partner = std::max(tile.partner_begin, first_partner(rule, anchor));
         partner < tile.partner_end; partner += partners) {
      panel_pair pair;
      pair.tile = {anchor, anchors_end, partner, std::min(partner + partners, tile.partner_end)};
      pair.anchor_panel = {anchor_local(anchor), anchor_local(anchors_end)};
      pair.partner_panel = {partner_local(partner), partner_local(pair.tile.partner_end)};
      pair.anchor_origin = anchor;
      pair.partner_origin = partner;
      pair.last_of_anchors = pair.tile.partner_end == tile.partner_end;
      pairs.push_back(pair);
    }
  }
  return pairs;
}

launch_cursor::launch_cursor(const pair_rule& rule, const pair_tile& tile, uint64_t pairs)
    : rule_(rule), tile_(tile), pairs_(std::max<uint64_t>(pairs, 1)), anchor_(tile.anchor_begin) {}

bool launch_cursor::next(pair_tile& launch) {
  if (anchor_ >= tile_.anchor_end) return false;
  // Partner counts fall with the anchor: none here, none after.
  if (partners_in(rule_, tile_, anchor_) == 0) return false;
  // The band: the anchors a block row of the kernel takes, no more than the
  // pairs of a launch, and each with a partner in the tile.
  uint64_t band = std::min<uint64_t>({tile_anchors, pairs_, tile_.anchor_end - anchor_});
  while (band > 1 && partners_in(rule_, tile_, anchor_ + band - 1) == 0) --band;
  const pair_tile band_tile = {anchor_, anchor_ + band, tile_.partner_begin, tile_.partner_end};
  if (splitting_ || pairs_of_tile(rule_, band_tile) > pairs_) {
    // The band against consecutive runs of partners, each run with the
    // band's anchors that have a partner in it.
    const uint64_t begin = splitting_ ? partner_ : first_partner_in(rule_, tile_, anchor_);
    const uint64_t end = std::min(begin + pairs_ / band, tile_.partner_end);
    uint64_t anchors = band;
    while (anchors > 1 && first_partner_in(rule_, tile_, anchor_ + anchors - 1) >= end) --anchors;
    launch = {anchor_, anchor_ + anchors, begin, end};
    splitting_ = end < tile_.partner_end;
    partner_ = end;
    if (!splitting_) anchor_ += band;
    return true;
  }
  // The most anchors from anchor_ on whose pairs stay within the budget:
  // pairs_of_tile grows with the anchor count, so a binary search.
  uint64_t fits = 1;
  uint64_t beyond = std::min(tile_.anchor_end - anchor_, max_grid_y) + 1;
  while (beyond - fits > 1) {
    const uint64_t middle = fits + (beyond - fits) / 2;
    const pair_tile trial = {anchor_, anchor_ + middle, tile_.partner_begin, tile_.partner_end};
    if (pairs_of_tile(rule_, trial) <= pairs_) {
      fits = middle;
    } else {
      beyond = middle;
    }
  }
  // No anchor without a partner in the tile.
  while (fits > 1 && partners_in(rule_, tile_, anchor_ + fits - 1) == 0) --fits;
  launch = {anchor_, anchor_ + fits, tile_.partner_begin, tile_.partner_end};
  anchor_ += fits;
  return true;
}

void halve(const pair_rule& rule, const pair_tile& launch, pair_tile& first, pair_tile& second) {
  first = launch;
  second = launch;
  if (launch.anchor_end - launch.anchor_begin > 1) {
    const uint64_t middle = launch.anchor_begin + (launch.anchor_end - launch.anchor_begin) / 2;
    first.anchor_end = middle;
    second.anchor_begin = middle;
    // Keep every anchor of a launch with a partner in it: the first half's
    // anchors have at least as many as the second's.
    return;
  }
  const uint64_t begin = first_partner_in(rule, launch, launch.anchor_begin);
  const uint64_t middle = begin + (launch.partner_end - begin) / 2;
  first.partner_begin = begin;
  first.partner_end = middle;
  second.partner_begin = middle;
}

panel_layout layout_of(const planes_view& planes, uint64_t columns) {
  panel_layout layout;
  layout.pitch = round_up(columns, warp_snps);
  layout.word_rows = plane_count * (planes.group_words[0] + planes.group_words[1]);
  return layout;
}

void pack_panel_rows(const planes_view& planes, const column_range& columns,
                     const panel_layout& layout, uint64_t row_begin, uint64_t row_end,
                     uint64_t* words) {
  // Row by row: each 64-byte row of a block of the planes is read once.
  for (uint64_t row = row_begin; row < row_end; ++row) {
    uint64_t* out = words + (row - row_begin) * layout.pitch;
    for (uint64_t column = 0; column < columns.size(); ++column) {
      const uint64_t snp = columns.begin + column;
      out[column] =
          planes.words[(snp / snp_lanes) * planes.block_words + row * snp_lanes + snp % snp_lanes];
    }
    std::fill(out + columns.size(), out + layout.pitch, uint64_t{0});
  }
}

void pack_panel_counts(const planes_view& planes, const column_range& columns,
                       const panel_layout& layout, int32_t* counts) {
  for (int group = 0; group < group_count; ++group) {
    for (int plane = 0; plane < plane_count; ++plane) {
      int32_t* out = counts + (group * plane_count + plane) * layout.pitch;
      std::copy(planes.counts[group][plane] + columns.begin,
                planes.counts[group][plane] + columns.end, out);
      std::fill(out + columns.size(), out + layout.pitch, 0);
    }
  }
}

cuda_planes panel_view(const planes_view& planes, const panel_layout& layout,
                       const uint64_t* d_words, const int32_t* d_counts) {
  cuda_planes view;
  view.words = d_words;
  view.counts = d_counts;
  view.pitch = layout.pitch;
  for (int group = 0; group < group_count; ++group) {
    view.group_words[group] = planes.group_words[group];
    view.row_offset[group] = planes.group_offset[group];
    view.group_size[group] = planes.group_size[group];
  }
  return view;
}

}  // namespace pairscan
